#include "foundation/compiledregexp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/msgregexp.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;

using testkit::Text;

// Compiles pattern and returns the error text ("" on success).
std::string CompileError(CompiledRegexp *re, const char *pattern) {
  Error e;
  re->Compile(pattern, &e);
  EXPECT_EQ(re->HasProgram(), !e.Failed()) << (pattern ? pattern : "null");
  return Text(e);
}

std::string Groups(int n, char c) {
  std::string s;
  for (int i = 0; i < n; ++i) s += '(';
  s += c;
  for (int i = 0; i < n; ++i) s += ')';
  return s;
}

TEST(CompiledRegexpCompile, ErrorTable) {
  struct Case {
    const char *pattern;
    const char *error;  // the %text% of the message; null: compiles
  };
  const std::string nine = Groups(9, 'a');
  const std::string ten = Groups(10, 'a');
  const std::string ten_in_a_row = "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)";
  const Case kCases[] = {
      {nullptr, "NULL argument"},
      {"\\.(lck|map)$", nullptr},
      {"a**", "nested *?+"},
      {"a+?", "nested *?+"},
      {"(ab)*+", "nested *?+"},
      {"(a*)*", "*+ operand could be empty"},
      {"(a|)+", "*+ operand could be empty"},
      {"()*", "*+ operand could be empty"},
      {"^*", "*+ operand could be empty"},
      {"(a*)?", nullptr},  // "?" of an empty-able atom is fine
      {"*a", "?+* follows nothing"},
      {"a|+b", "?+* follows nothing"},
      {"(?)", "?+* follows nothing"},
      {"[z-a]", "invalid [] range"},
      {"[a-a]", nullptr},
      {"[abc", "unmatched []"},
      {"[", "unmatched []"},
      {"[]", "unmatched []"},  // "]" first is a member
      {"[]a]", nullptr},
      {"[-a]", nullptr},
      {"[a-]", nullptr},
      {"[^]]", nullptr},
      {"(abc", "unmatched ()"},
      {"((a)", "unmatched ()"},
      {"abc)", "unmatched ()"},
      {")", "unmatched ()"},
      {"abc\\", "trailing \\"},
      {"\\", "trailing \\"},
      {"a\\<b\\>", nullptr},
      {nine.c_str(), nullptr},
      {ten.c_str(), "too many ()"},
      {ten_in_a_row.c_str(), "too many ()"},
      {"", nullptr},
      {"a||b\n", nullptr},
  };
  for (const Case &c : kCases) {
    CompiledRegexp re;
    std::string expected =
        c.error ? std::string("Regular expression error: ") + c.error : "";
    EXPECT_EQ(CompileError(&re, c.pattern), expected)
        << (c.pattern ? c.pattern : "null");
  }
}

TEST(CompiledRegexpCompile, MessageIdAndFailureDropsTheOldProgram) {
  CompiledRegexp re;
  Error e;
  re.Compile("abc", &e);
  ASSERT_TRUE(re.HasProgram());
  re.Compile("(", &e);
  EXPECT_FALSE(re.HasProgram());
  EXPECT_EQ(re.ProgramSize(), 0);
  EXPECT_EQ(re.Match("abc"), 0);
  EXPECT_TRUE(e.FirstMessageIs(MsgRegexp::kRegexpError));
  EXPECT_EQ(MsgRegexp::kRegexpError.code, 0x3101041eu);
  EXPECT_EQ(e.Severity(), kSeverityError);
  EXPECT_EQ(e.Generic(), 1);
}

TEST(CompiledRegexpCompile, ProgramOfAbcStar) {
  CompiledRegexp re;
  ASSERT_EQ(CompileError(&re, "abc*"), "");
  // The run keeps "ab"; "c" becomes an atom of its own under the star.
  const std::vector<unsigned char> kProgram = {
      0x9C,                      // magic
      6,    0, 17,               // 1: branch, next: end at 18
      8,    0, 6,  'a', 'b', 0,  // 4: literal "ab", next: star at 10
      10,   0, 8,                // 10: star, next: end at 18
      8,    0, 0,  'c', 0,       // 13: its operand, literal "c"
      0,    0, 0,                // 18: end
  };
  ASSERT_EQ(re.ProgramSize(), static_cast<int>(kProgram.size()));
  EXPECT_EQ(
      std::vector<unsigned char>(re.Program(), re.Program() + re.ProgramSize()),
      kProgram);
  const RegexpRecord *r = re.Record();
  EXPECT_EQ(r->required_first, 'a');
  EXPECT_EQ(r->anchored, 0);
  EXPECT_EQ(r->required_literal, nullptr);
}

TEST(CompiledRegexpCompile, Hints) {
  struct Case {
    const char *pattern;
    char first;
    int anchored;
    const char *literal;  // null: none
  };
  const Case kCases[] = {
      {"^ab", 0, 1, nullptr},
      {"ab|cd", 0, 0, nullptr},           // two alternatives: no hints
      {"x*hello.*wor", 0, 0, "hello"},    // starts with a star item
      {"x*ab.*cd", 0, 0, "cd"},           // the later one on equal lengths
      {"(ab)*cde", 0, 0, "cde"},          // after the loop, on the chain
      {"x*(hello)", 0, 0, nullptr},       // inside a group: off the chain
      {"hello.*world", 'h', 0, nullptr},  // no star at the start
  };
  for (const Case &c : kCases) {
    CompiledRegexp re;
    ASSERT_EQ(CompileError(&re, c.pattern), "") << c.pattern;
    const RegexpRecord *r = re.Record();
    EXPECT_EQ(r->required_first, c.first) << c.pattern;
    EXPECT_EQ(r->anchored, c.anchored) << c.pattern;
    if (c.literal) {
      ASSERT_NE(r->required_literal, nullptr) << c.pattern;
      EXPECT_EQ(std::string(r->required_literal, r->required_length),
                c.literal);
    } else {
      EXPECT_EQ(r->required_literal, nullptr) << c.pattern;
    }
  }
}

TEST(CompiledRegexpCompile, SizeLimit) {
  // A literal run of k characters needs 11 + k bytes with the magic byte,
  // the branch, the literal node with its NUL and the end node.
  CompiledRegexp re;
  std::string fits(32766 - 11, 'a');
  ASSERT_EQ(CompileError(&re, fits.c_str()), "");
  EXPECT_EQ(re.ProgramSize(), 32766);
  EXPECT_EQ(re.Match(StrPtr(fits.c_str())), 1);

  std::string too_big(32767 - 11, 'a');
  EXPECT_EQ(CompileError(&re, too_big.c_str()),
            "Regular expression error: regexp too big");

  // Ranges multiply the size: far past the limit, still only a message.
  std::string classes;
  for (int i = 0; i < 20000; ++i) classes += "[\x01-\xff]";
  EXPECT_EQ(CompileError(&re, classes.c_str()),
            "Regular expression error: regexp too big");

  // Offsets of branches and loops far apart still fit in two bytes.
  std::string loop = "(" + std::string(30000, 'q') + "|z)*w";
  ASSERT_EQ(CompileError(&re, loop.c_str()), "");
  EXPECT_EQ(re.Match("azzw"), 1);
  StrPtr g;
  ASSERT_TRUE(re.Group(0, &g));
  EXPECT_EQ(Str(g), "zzw");
}

TEST(CompiledRegexpMatch, Cases) {
  struct Case {
    const char *pattern;
    std::string text;
    int result;
    const char *match;   // group 0
    const char *group1;  // null: not checked
  };
  const Case kCases[] = {
      {"abc*", "xxabccc", 1, "abccc", nullptr},
      {"abc*", "xxab", 1, "ab", nullptr},
      {"abc*", "xxac", 0, nullptr, nullptr},
      {"\\.(lck|map)$", "depot/file.map", 1, ".map", "map"},
      {"\\.(lck|map)$", "file.lck", 1, ".lck", "lck"},
      {"\\.(lck|map)$", "file.mapx", 0, nullptr, nullptr},
      {"\\.(lck|map)$", "fileXmap", 0, nullptr, nullptr},
      {"^ab", "cab", 0, nullptr, nullptr},
      {"^ab", "abc", 1, "ab", nullptr},
      {"a|b\nc", "xxc", 1, "c", nullptr},
      {"[^0-9]+", "123abc4", 1, "abc", nullptr},
      {"[]a]+", "x]a]", 1, "]a]", nullptr},
      {"(ab)+c", "xababc", 1, "ababc", "ab"},
      {"(a|ab)(c|bcd)d*", "abcd", 1, "abcd", "a"},
      {"x?y", "y", 1, "y", nullptr},
      {"a\\*b", "a*b", 1, "a*b", nullptr},
      {"a\\.*b", "a...b", 1, "a...b", nullptr},
      {"\\<foo\\>", "a foo b", 1, "foo", nullptr},
      {"\\<foo\\>", "afoo b", 0, nullptr, nullptr},
      {"\\<foo\\>", "foobar", 0, nullptr, nullptr},
      {"$", "abc", 1, "", nullptr},
      {"b", std::string("a\0b", 3), 1, "b", nullptr},  // past a NUL
      {"a.c", std::string("a\0c", 3), 1, nullptr, nullptr},
      {"x*hello", "xxhelp", 0, nullptr, nullptr},
      {"(a)|b", "b", 1, "b", nullptr},
  };
  for (const Case &c : kCases) {
    CompiledRegexp re;
    ASSERT_EQ(CompileError(&re, c.pattern), "") << c.pattern;
    StrPtr text(c.text.data(), static_cast<uint32_t>(c.text.size()));
    EXPECT_EQ(re.Match(text), c.result) << c.pattern << " on " << c.text;
    StrPtr g;
    if (c.match) {
      ASSERT_TRUE(re.Group(0, &g)) << c.pattern;
      EXPECT_EQ(Str(g), c.match) << c.pattern;
    }
    if (c.group1) {
      ASSERT_TRUE(re.Group(1, &g)) << c.pattern;
      EXPECT_EQ(Str(g), c.group1) << c.pattern;
    }
  }
  // Group 1 took no part in matching "b".
  CompiledRegexp re;
  ASSERT_EQ(CompileError(&re, "(a)|b"), "");
  ASSERT_EQ(re.Match("b"), 1);
  StrPtr g;
  EXPECT_FALSE(re.Group(1, &g));
  EXPECT_FALSE(re.Group(10, &g));
}

TEST(CompiledRegexpMatch, GivesUpInsteadOfRunningAway) {
  struct Case {
    const char *pattern;
    std::string text;
  };
  const Case kCases[] = {
      {"(a|a)*b", std::string(60, 'a') + "cb"},  // exponential backtracking
      {"(ab)*c",
       [] {  // deep nesting of loops
         std::string s;
         for (int i = 0; i < 50000; ++i) s += "ab";
         return s + "c";
       }()},
  };
  for (const Case &c : kCases) {
    CompiledRegexp re;
    ASSERT_EQ(CompileError(&re, c.pattern), "");
    StrPtr text(c.text.data(), static_cast<uint32_t>(c.text.size()));
    EXPECT_EQ(re.Match(text), -1) << c.pattern;
  }
}

}  // namespace
