/*
 * Tests the text-template routines: ExpandFormat with placeholders and optional sections,
 * UnquoteFormat, ExpandVariables with its record of unresolved names, the two-hex-digit
 * shared-tail coding of paths, SplitWords, ReplaceAll, FirstPathComponent and TrimToCommonPath.
 * Most inputs go through ExactText, so that a read past the counted length leaves the heap block.
 * Several cases pass a buffer's own text as the source.
 */
#include "foundation/strtemplate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/strdict.h"
#include "tests/support/testkit.h"

namespace {

using testkit::CaseModeGuard;
using testkit::Str;

// A text in a heap block of exactly its size, with no NUL after it, so that
// the sanitizer build catches any read past its counted length.
class ExactText {
 public:
  // An empty text still gets a one-byte block, while its length stays 0.
  explicit ExactText(const std::string &s)
      : bytes_(new char[s.size() ? s.size() : 1]), size_(s.size()) {
    std::memcpy(bytes_.get(), s.data(), s.size());
  }
  StrPtr Ptr() const {
    return StrPtr(bytes_.get(), static_cast<uint32_t>(size_));
  }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_;
};

// --- Format expansion ---

TEST(TemplateExpandFormat, PlaceholderSyntax) {
  BufferDict vars;
  vars.StoreText("argc", "2");
  vars.StoreText("empty", "");
  vars.StoreText("name", "x");
  vars.StoreText(std::string(63, 'n').c_str(), "cut");
  struct Case {
    const char *format;
    const char *want;
  };
  // A section "[...|alt]" gives its text without brackets when its placeholder has a non-empty
  // value, and otherwise the text after "|"; unset and empty values count alike.
  const Case kCases[] = {
      {"[%argc% - no|No] such archive storage.",
       "2 - no such archive storage."},
      {"[%unset% - no|No] such archive storage.", "No such archive storage."},
      {"[%empty% - no|No] such archive storage.", "No such archive storage."},
      {"a[ (%name%)] b", "a (x) b"},
      {"a[ (%unset%)] b", "a b"},          // no "|": nothing
      {"x [y %name% z", "x [y %name% z"},  // unclosed "[": rest as is
      {"50%% done", "50% done"},
      {"a % b", "a % b"},  // unclosed "%"
      {"%'--force'% needs %name%", "--force needs x"},
      {"%'[a|b]'% %name%", "[a|b] x"},  // quotes hide brackets
      {"%'open", "%'open"},             // unclosed quote
      {"%name%%name%", "xx"},
      {"%unset%!", "!"},
      {"[%name%|alt] and [%unset%|alt]", "x and alt"},
      {"[%name% and %name%]", "x and %name%"},  // one placeholder a section
      {"", ""},
  };
  for (const Case &c : kCases) {
    StrBuf out;
    // The ExactText temporary lives until the end of this full expression, long enough for
    // ExpandFormat to read it.
    out.ExpandFormat(ExactText(c.format).Ptr(), &vars);
    EXPECT_EQ(Str(out), c.want) << c.format;
  }

  // Names are cut to 63 characters for the look-up.
  StrBuf cut;
  // Sixty-three "n" followed by "extra" is cut to its first 63 characters, which match the stored
  // key.
  cut.ExpandFormat(StrPtr(("%" + std::string(63, 'n') + "extra%").c_str()),
                   &vars);
  EXPECT_EQ(Str(cut), "cut");

  StrBuf no_dict("pre:");
  // With no dictionary every placeholder counts as unset, and the output is appended after "pre:".
  no_dict.ExpandFormat(StrPtr("[%a%|none] %b%."), nullptr);
  EXPECT_EQ(Str(no_dict), "pre:none .");

  // Expanding a buffer's own text into itself.
  StrBuf self("v=%name% ");
  // The result is the original text followed by its expansion, so appending to the same buffer
  // does not disturb the source.
  self.ExpandFormat(self, &vars);
  EXPECT_EQ(Str(self), "v=%name% v=x ");
}

TEST(TemplateUnquote, RemovesOnlyQuotes) {
  struct Case {
    const char *format;
    const char *want;
  };
  // Only %'...'% quotes are unwrapped; "%%" and placeholders pass through unchanged.
  const Case kCases[] = {
      {"%'--force'% needs %arg%", "--force needs %arg%"},
      {"100%% %'a'%%'b'%", "100%% ab"},
      {"%'not closed", "%'not closed"},
      {"%'x%y'%", "%'x%y'%"},  // "'" must close right before the next "%"
      {"%'%", "%'%"},
      {"lone %", "lone %"},
  };
  for (const Case &c : kCases) {
    StrBuf out;
    out.UnquoteFormat(ExactText(c.format).Ptr());
    EXPECT_EQ(Str(out), c.want) << c.format;
  }
}

TEST(TemplateExpandVariables, CommandTemplates) {
  StrBufDict values;
  values.StoreText("cmd", "ls");
  struct Case {
    const char *templ;
    const char *want;
    std::vector<std::string> missing;
  };
  // Known names are replaced; unknown ones stay as written and are added to missing with an empty
  // value; a lone "%" is dropped while "%%" gives one "%".
  const Case kCases[] = {
      {"run %cmd% %x%", "run ls %x%", {"x"}},
      {"100% sure", "100 sure", {}},
      {"50%%", "50%", {}},
      {"%a%%b%%cmd%", "%a%%b%ls", {"a", "b"}},
  };
  for (const Case &c : kCases) {
    StrBuf out("> ");
    StrBufDict missing;
    ExpandVariables(&out, StrPtr(c.templ), &values, &missing);
    EXPECT_EQ(Str(out), std::string("> ") + c.want) << c.templ;
    ASSERT_EQ(missing.Count(), static_cast<int>(c.missing.size()));
    for (const std::string &m : c.missing) {
      ASSERT_NE(missing.LookupText(m.c_str()), nullptr) << m;
      EXPECT_EQ(missing.LookupText(m.c_str())->Length(), 0u);
    }
  }
  StrBuf out;
  ExpandVariables(&out, StrPtr("%x% %cmd%"), &values, nullptr);
  EXPECT_EQ(Str(out), "%x% ls");
  // Read up to the template's NUL.
  out.Clear();
  // The counted length is 12, but expansion stops at the embedded NUL.
  ExpandVariables(&out, StrPtr("a%cmd%\0%cmd%", 12), &values, nullptr);
  EXPECT_EQ(Str(out), "als");
}

// --- Shared-tail coding ---

TEST(TemplateSharedTail, RoundTrips) {
  struct Case {
    const char *reference;
    const char *path;
    int offset;
    const char *coded;
  };
  // Worked example: the reference's "//depot/main" is 12 bytes, and from there both paths end in
  // "/src/file.c"; the path is coded as 12 in two hex digits, 0C, followed by what lies between
  // the "//" marker and the shared tail, "depot/rel".
  const Case kCases[] = {
      {"//depot/main/src/file.c", "//depot/rel/src/file.c", 12, "0Cdepot/rel"},
      {"//depot/main/a.c", "//ws/x/main/a.c", 7, "07ws/x"},
      // The tail would reach into the marker by one byte: one byte less.
      {"//depot/a/x", "//a/x", 8, "08"},
  };
  for (const Case &c : kCases) {
    ExactText ref(c.reference);
    StrBuf p(c.path);
    EXPECT_EQ(p.CompressSharedTail(ref.Ptr(), "//"), c.offset) << c.path;
    EXPECT_EQ(Str(p), c.coded) << c.path;
    EXPECT_EQ(p.ExpandSharedTail(ref.Ptr(), "//"), c.offset) << c.path;
    EXPECT_EQ(Str(p), c.path);
    // Restoring twice leaves a restored path alone.
    EXPECT_EQ(p.ExpandSharedTail(ref.Ptr(), "//"), 0);
    EXPECT_EQ(Str(p), c.path);
  }
}

TEST(TemplateSharedTail, PathsLeftUncoded) {
  struct Case {
    const char *reference;
    const char *path;
    int result;
  };
  // A result of 0 leaves the path uncoded, -1 means the shared tail would cover the whole path,
  // and a positive result is the offset used.
  const Case kCases[] = {
      {"//depot/main/x.c", "ws/main/x.c", 0},  // no marker
      {"//depot/main/x.c", "//other/y.h", 0},  // no shared tail
      {"//depot", "//depot", 0},               // no "/" after position 2
      {"//d/x", "", 0},
      {"", "//a", 0},
      {"//depot//a/x", "//a/x", -1},  // the whole path is the tail
      {"//depot/a/x", "//depot/a/x", 7},
  };
  for (const Case &c : kCases) {
    StrBuf p(c.path);
    EXPECT_EQ(p.CompressSharedTail(ExactText(c.reference).Ptr(), "//"),
              c.result)
        << c.path;
    if (c.result <= 0) {
      EXPECT_EQ(Str(p), c.path);
    }
  }

  // An offset past 255 cannot be coded in two digits.
  const std::string far = "//" + std::string(300, 'd') + "/x.c";
  StrBuf p("//w/x.c");
  EXPECT_EQ(p.CompressSharedTail(ExactText(far).Ptr(), "//"), 0);
  EXPECT_EQ(Str(p), "//w/x.c");
}

TEST(TemplateSharedTail, DamagedCodedPathsAreRefused) {
  const ExactText ref("//depot/main/src/file.c");  // 23 bytes
  struct Case {
    const char *path;
    int result;
  };
  // 0 marks a path that is not coded and -1 one that looks coded but cannot be restored; either
  // way the text is kept.
  const Case kCases[] = {
      {"//depot/x", 0},                   // not coded
      {"0", 0},                           // too short to be coded
      {"", 0},          {"ZZdepot", -1},  // not hexadecimal
      {"0Gdepot", -1},  {"02depot", -1},  // offset below 3
      {"18depot", -1},                    // offset 24 lies past the reference
      {"FFdepot", -1},
  };
  for (const Case &c : kCases) {
    StrBuf p(c.path);
    EXPECT_EQ(p.ExpandSharedTail(ref.Ptr(), "//"), c.result) << c.path;
    EXPECT_EQ(Str(p), c.path) << "damaged paths are left as they were";
  }
  StrBuf p("0cdepot/rel");  // lower-case digits read too
  EXPECT_EQ(p.ExpandSharedTail(ref.Ptr(), "//"), 12);
  EXPECT_EQ(Str(p), "//depot/rel/src/file.c");
  StrBuf end("17x");  // offset 23: the whole reference is used up
  EXPECT_EQ(end.ExpandSharedTail(ref.Ptr(), "//"), 23);
  EXPECT_EQ(Str(end), "//x");

  StrBuf any("0Cdepot");
  // An empty reference supplies no tail, so even a well-formed code is refused.
  EXPECT_EQ(any.ExpandSharedTail(StrPtr(""), "//"), -1);
}

// --- Words, replacement, paths ---

TEST(TemplateSplitWords, QuotesAndLimits) {
  struct Case {
    const char *text;
    int max;
    std::vector<std::string> words;
  };
  // Inside quotes a doubled quote yields one literal quote, an unclosed quote runs to the end, and
  // words past max are ignored.
  const Case kCases[] = {
      {"a \"b c\" d\"\"e", 10, {"a", "b c", "d\"e"}},
      {"  lead  trail  ", 10, {"lead", "trail"}},
      {"one two three", 2, {"one", "two"}},
      {"", 4, {}},
      {"   ", 4, {}},
      {"\"\"", 4, {"\""}},
      {"\"open quote", 4, {"open quote"}},
      {"x", 0, {}},
  };
  for (const Case &c : kCases) {
    StrBuf work("stale contents");
    char *words[10];
    int n = SplitWords(&work, c.text, words, c.max, ' ');
    ASSERT_EQ(n, static_cast<int>(c.words.size())) << c.text;
    for (int i = 0; i < n; ++i) EXPECT_EQ(words[i], c.words[i]) << c.text;
  }

  // The words stay where they were written: the buffer never moves.
  StrBuf work;
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "w" + std::to_string(i) + ",";
  char *words[200];
  // The pointers to early words must still read correctly after all 200 words have been written
  // into the one buffer.
  ASSERT_EQ(SplitWords(&work, long_text.c_str(), words, 200, ','), 200);
  EXPECT_STREQ(words[0], "w0");
  EXPECT_STREQ(words[199], "w199");
}

TEST(TemplateReplaceAll, LeftToRightWithoutOverlap) {
  struct Case {
    const char *text;
    const char *pattern;
    const char *replacement;
    const char *want;
  };
  // Matching resumes after each replacement, so "aaa" with "aa" gives "b" and the left-over "a";
  // the buffer's old contents are replaced, not appended to.
  const Case kCases[] = {
      {"aaa", "aa", "b", "ba"},
      {"a.b.c", ".", "::", "a::b::c"},
      {"abc", "x", "y", "abc"},
      {"abc", "abcd", "y", "abc"},
      {"abab", "ab", "", ""},
      {"abc", "", "y", "abc"},  // an empty pattern replaces nothing
  };
  for (const Case &c : kCases) {
    StrBuf out("old");
    ReplaceAll(&out, ExactText(c.text).Ptr(), StrPtr(c.pattern), c.replacement);
    EXPECT_EQ(Str(out), c.want) << c.text << " / " << c.pattern;
  }
  StrBuf self("x-y-z");
  // Source and destination are the same buffer.
  ReplaceAll(&self, self, StrPtr("-"), "--");
  EXPECT_EQ(Str(self), "x--y--z");
}

TEST(TemplatePaths, FirstPathComponent) {
  struct Case {
    const char *path;
    const char *want;
  };
  // Only a path starting with exactly "//" and with a "/" after its first component yields a name;
  // anything else appends nothing.
  const Case kCases[] = {
      {"//depot/main/x", "depot"},
      {"//depot", ""},
      {"/depot/x", ""},
      {"//", ""},
      {"", ""},
      {"///x", ""},
  };
  for (const Case &c : kCases) {
    StrBuf out("<");
    FirstPathComponent(c.path, &out);
    EXPECT_EQ(Str(out), std::string("<") + c.want) << c.path;
  }
}

TEST(TemplatePaths, TrimToCommonPath) {
  // Case mode 1 compares without regard to case, as the "//Depot/Main" call below shows.
  CaseModeGuard mode(1);
  StrBuf acc;
  int flag = 0;
  // From an empty accumulator this path gives "//depot/main/a/", while a name without "/" gives
  // only its first character, as the last case shows.
  TrimToCommonPath(&acc, &flag, StrPtr("//depot/main/a/x.c"));
  EXPECT_EQ(Str(acc), "//depot/main/a/");
  EXPECT_EQ(flag, 0);
  // The shared part is cut back to its last "/", and the flag becomes 1.
  TrimToCommonPath(&acc, &flag, StrPtr("//Depot/Main/b/y.c"));
  EXPECT_EQ(Str(acc), "//depot/main/");
  EXPECT_EQ(flag, 1);

  // A final "." of the shared part is dropped once a "/" has been seen.
  StrBuf dotted("//d/a.b/");
  int dot_flag = 0;
  TrimToCommonPath(&dotted, &dot_flag, StrPtr("//d/a.c/"));
  EXPECT_EQ(Str(dotted), "//d/a");

  // Without a "/" in either remainder the flag stays 0.
  StrBuf plain("abc");
  int plain_flag = 0;
  TrimToCommonPath(&plain, &plain_flag, StrPtr("abd"));
  EXPECT_EQ(Str(plain), "ab");
  EXPECT_EQ(plain_flag, 0);

  StrBuf first;
  int f = 0;
  TrimToCommonPath(&first, &f, StrPtr("name"));
  EXPECT_EQ(Str(first), "n");
}

TEST(TemplatePaths, TrimToCommonPathExactCase) {
  // Case mode 0 compares exactly, so "d" against "D" ends the shared part right after "//".
  CaseModeGuard mode(0);
  StrBuf acc("//depot/main/");
  int flag = 0;
  TrimToCommonPath(&acc, &flag, StrPtr("//Depot/main/"));
  EXPECT_EQ(Str(acc), "//");
}

}  // namespace
