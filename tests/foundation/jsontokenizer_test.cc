/*
 * Checks the JSON tokenizer and the readers built on it. JsonTokenizer::Parse splits text into
 * flat tokens, each with a kind, byte offsets into the text, a child count and a parent index, and
 * returns a token count or one of its kNoRoom, kIncomplete or kBadSyntax results. JsonUnescape
 * decodes string contents into a StrBuf. ReadJsonNumberedTexts and ReadJsonPatternList turn a list
 * value into items and report failures through Error with fixed message texts. Most tests are case
 * tables run in a loop with a fresh tokenizer, list and Error per case, and the reader error tests
 * repeat each call with a null list to check that validation alone fails the same way.
 */
#include "foundation/jsontokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/msgjson.h"
#include "tests/support/testkit.h"

namespace jsontokenizer_test {

using testkit::Str;

using testkit::Text;

// Wraps s's data pointer and length for the APIs under test; the texts test shows results point
// into s, so s must stay alive and unchanged while they are used.
StrPtr Ptr(const std::string &s) {
  return StrPtr(s.data(), static_cast<uint32_t>(s.size()));
}

// A JSON array of n atoms: n + 1 tokens.
std::string Atoms(int n) {
  // For n = 3 this builds "[1,1,1]", the array plus three atoms; Atoms(49) gives exactly 50 tokens
  // and Atoms(50) gives 51, one past the numbered-text limit.
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? ",1" : "1");
  return s + "]";
}

// A JSON array of n strings: n + 1 tokens.
std::string Strings(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? ",\"x\"" : "\"x\"");
  return s + "]";
}

// Token numbers in this message are 0-based: for "{}" the offending object is token 0, and in [1,
// "a", [2]] the inner array is token 3.
const char kTypeText[] =
    "JSON error: token not expected type. Token number %d Expected type %s "
    "Observed type %s.";

std::string TypeMessage(int index, const char *expected, const char *observed) {
  // The format plus two short kind names and an index fit well inside 200 bytes; snprintf would
  // truncate anything longer instead of overrunning buf.
  char buf[200];
  snprintf(buf, sizeof(buf), kTypeText, index, expected, observed);
  return buf;
}

TEST(JsonTokenizerParse, TokensOfANestedValue) {
  const std::string text = R"({"a": [1, "x"], "b": true})";
  JsonToken tokens[10];
  JsonTokenizer tokenizer;
  // Tokens come in document order and string tokens span their contents without the quotes; a key
  // has one child, its value, so "b" (token 5) parents true (token 6) while the object counts its
  // two keys as children.
  ASSERT_EQ(tokenizer.Parse(text.data(), text.size(), tokens, 10), 7);
  struct Expect {
    int32_t kind;
    const char *text;
    int32_t children;
    int32_t parent;
  };
  const Expect kExpect[] = {
      {kJsonObject, R"({"a": [1, "x"], "b": true})", 2, -1},
      {kJsonString, "a", 1, 0},
      {kJsonArray, R"([1, "x"])", 2, 1},
      {kJsonAtom, "1", 0, 2},
      {kJsonString, "x", 0, 2},
      {kJsonString, "b", 1, 0},
      {kJsonAtom, "true", 0, 5},
  };
  for (int i = 0; i < 7; ++i) {
    const JsonToken &t = tokens[i];
    EXPECT_EQ(t.kind, kExpect[i].kind) << i;
    EXPECT_EQ(text.substr(t.start, t.end - t.start), kExpect[i].text) << i;
    EXPECT_EQ(t.children, kExpect[i].children) << i;
    EXPECT_EQ(t.parent, kExpect[i].parent) << i;
  }
}

TEST(JsonTokenizerParse, Results) {
  struct Case {
    std::string text;
    uint32_t capacity;
    int result;
  };
  const Case kCases[] = {
      {"", 10, 0},
      {" \t\r\n", 10, 0},
      {"[1, 2, 3]", 10, 4},
      {"[1, 2, 3]", 3, JsonTokenizer::kNoRoom},
      {"[\"a\", \"b\"]", 2, JsonTokenizer::kNoRoom},
      {"[1, 2", 10, JsonTokenizer::kIncomplete},
      {"[\"abc]", 10, JsonTokenizer::kIncomplete},
      {"[\"ab\\u12", 10, JsonTokenizer::kIncomplete},
      {"[12", 10, JsonTokenizer::kIncomplete},  // an atom needs its end
      {"{", 10, JsonTokenizer::kIncomplete},
      {"]", 10, JsonTokenizer::kBadSyntax},
      {"[}", 10, JsonTokenizer::kBadSyntax},
      {"[]]", 10, JsonTokenizer::kBadSyntax},
      {"{1: 2}", 10, JsonTokenizer::kBadSyntax},        // atom as a key
      {"{\"a\": 1 2}", 10, JsonTokenizer::kBadSyntax},  // a second value
      {"[\"a\\q\"]", 10, JsonTokenizer::kBadSyntax},
      {"[\"\\u12G4\"]", 10, JsonTokenizer::kBadSyntax},
      {"[tr\x01ue]", 10, JsonTokenizer::kBadSyntax},
      {"[1\xc3\xa9]", 10, JsonTokenizer::kBadSyntax},
      {"[@]", 10, JsonTokenizer::kBadSyntax},
      {"[\"\\u00e9\", \"\\\"\"]", 10, 3},
      {std::string("[1]\0garbage", 11), 10, 2},  // a NUL ends the text
      {"[tru]", 10, 2},                          // atoms are not checked
      // A ":" hangs what follows on the token before it, which must stand in
      // the open container: never on a closed one or a token inside it.
      {"[\"a\": \"b\": \"c\"]", 10, 4},
      {"[: \"x\"]", 10, 2},
      {"[] : \"x\"", 10, JsonTokenizer::kBadSyntax},
      {"[[] : \"x\"]", 10, JsonTokenizer::kBadSyntax},
      {"[\"a\"] : , \"b\"", 10, JsonTokenizer::kBadSyntax},
      {"[1 : 2 , : , 3]", 10, JsonTokenizer::kBadSyntax},
  };
  // The resume test shows a tokenizer carrying work from one Parse call into the next, so each
  // case gets a fresh one.
  for (const Case &c : kCases) {
    std::vector<JsonToken> tokens(c.capacity);
    JsonTokenizer tokenizer;
    EXPECT_EQ(tokenizer.Parse(c.text.data(), c.text.size(), tokens.data(),
                              c.capacity),
              c.result)
        << c.text;
  }
}

TEST(JsonTokenizerParse, CountsWithoutTokensAndResumes) {
  const std::string text = "[1, [2, \"x\"], {\"k\": null}]";
  JsonTokenizer counter;
  // With a null token array and zero capacity Parse only counts: 8 here, for the outer array, 1,
  // the inner array, 2, "x", the object, "k" and null.
  EXPECT_EQ(counter.Parse(text.data(), text.size(), nullptr, 0), 8);

  JsonToken tokens[8];
  JsonTokenizer tokenizer;
  ASSERT_EQ(tokenizer.Parse(text.data(), text.size(), tokens, 4),
            JsonTokenizer::kNoRoom);
  // The same tokenizer, called again after kNoRoom with room for 8, finishes the text; the outer
  // array still ends with its 3 children.
  EXPECT_EQ(tokenizer.Parse(text.data(), text.size(), tokens, 8), 8);
  EXPECT_EQ(tokens[7].kind, kJsonAtom);
  EXPECT_EQ(text.substr(tokens[7].start, tokens[7].end - tokens[7].start),
            "null");
  EXPECT_EQ(tokens[0].children, 3);
}

TEST(JsonUnescapeTest, Decodes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case kCases[] = {
      {"plain", "plain"},
      {"\\u00e9", "\xc3\xa9"},
      {"\\u00E9", "\xc3\xa9"},
      {"\\u20ac", "\xe2\x82\xac"},
      {"\\u0041", "A"},
      {"a\\u0000b", "ab"},  // nothing for code point 0
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
      {"\\uD83D\\uDE00!", "\xf0\x9f\x98\x80!"},
      {"\\ud83dx", "\xed\xa0\xbdx"},  // a lone surrogate: by itself
      {"\\ude00\\ud83d", "\xed\xb8\x80\xed\xa0\xbd"},
      {"\\ud83d\\u0041",
       "\xed\xa0\xbd"
       "A"},
      {"a\\u12x4", "ax4"},  // broken: dropped, on at the non-hex character
      {"a\\u12", "a"},
      {"\\\"\\/\\\\\\b\\f\\n\\r\\t", "\"/\\\b\f\n\r\t"},
      {"a\\qb", "ab"},
      {"a\tb\x01"
       "c",
       "abc"},  // control characters are dropped
      {"abc\\", "abc"},
      {"", ""},
  };
  for (const Case &c : kCases) {
    StrBuf out;
    JsonUnescape(c.in.data(), static_cast<uint32_t>(c.in.size()), &out);
    EXPECT_EQ(Str(out), c.out) << c.in;
    // The output stays NUL-terminated just past its length in every case, the empty input
    // included.
    EXPECT_EQ(out.Text()[out.Length()], '\0');
  }
  // JsonUnescape appends to what the buffer already holds and hands back the buffer it wrote, so
  // the result can be read directly.
  StrBuf out("keep ");
  EXPECT_EQ(Str(JsonUnescape("\\n", 2, &out)), "keep \n");
}

TEST(JsonMessages, Codes) {
  EXPECT_EQ(MsgJson::kBadSyntax.code, 0x3024053bu);
  // All three JSON messages share the same high part, 1 << 10, in UniqueCode and differ only in
  // the low number.
  EXPECT_EQ(MsgJson::kMissingTokens.UniqueCode(), (1 << 10) | 316);
  EXPECT_EQ(MsgJson::kTooManyTokens.UniqueCode(), (1 << 10) | 314);
  EXPECT_EQ(MsgJson::kTokenType.UniqueCode(), (1 << 10) | 312);
  EXPECT_EQ(MsgJson::kTokenType.Generic(), 36);
  EXPECT_EQ(MsgJson::kTokenType.Severity(), kSeverityError);
}

// Items of a numbered-text list as (number, text) pairs.
std::vector<std::pair<int, std::string>> Items(
    const JsonNumberedTextList &list) {
  // Flattening to pairs lets each case compare with == and have gtest print both lists on failure.
  std::vector<std::pair<int, std::string>> v;
  for (int i = 0; i < list.Count(); ++i) {
    v.emplace_back(list.At(i)->number, Str(list.At(i)->text));
  }
  return v;
}

TEST(ReadJsonNumberedTextsTest, Lists) {
  using Items_ = std::vector<std::pair<int, std::string>>;
  struct Case {
    std::string value;
    Items_ items;
  };
  // A number applies to every following string until another number replaces it, so 503 labels
  // both "SlowDown" and "Throttled"; strings before any number get 0. Every list ends with an
  // extra {0, ""} item, even an empty one. Other number forms are converted: 4e2 gives 400, true
  // gives 0, 1.9 gives 1.
  const Case kCases[] = {
      {R"([404, "NoSuchKey", 503, "SlowDown", "Throttled"])",
       {{404, "NoSuchKey"}, {503, "SlowDown"}, {503, "Throttled"}, {0, ""}}},
      {"", {{0, ""}}},
      {"[]", {{0, ""}}},
      {R"(["first", -7, "", "a\"b"])",
       {{0, "first"}, {-7, ""}, {-7, "a\\\"b"}, {0, ""}}},  // raw contents
      {R"([4e2, "x", true, "y", 1.9, "z"])",
       {{400, "x"}, {0, "y"}, {1, "z"}, {0, ""}}},
      {R"(["a": "b", "c"])", {{0, "a"}, {0, ""}}},  // a keyed value ends it
      {Atoms(49), {{0, ""}}},                       // 50 tokens fit
  };
  for (const Case &c : kCases) {
    JsonNumberedTextList list;
    Error e;
    StrPtr value = Ptr(c.value);
    ReadJsonNumberedTexts(&value, &list, &e);
    EXPECT_FALSE(e.Failed()) << c.value << ": " << Text(e);
    EXPECT_EQ(Items(list), c.items) << c.value;
  }

  // Texts point into the value.
  const std::string value = R"([1, "abc"])";
  StrPtr ptr = Ptr(value);
  JsonNumberedTextList list;
  Error e;
  ReadJsonNumberedTexts(&ptr, &list, &e);
  ASSERT_EQ(list.Count(), 2);
  // Offset 5 is the first byte after the opening quote of "abc", so the item's text borrows the
  // caller's string instead of holding its own copy.
  EXPECT_EQ(list.At(0)->text.Text(), value.data() + 5);

  // An absent value is an empty one.
  JsonNumberedTextList absent;
  ReadJsonNumberedTexts(nullptr, &absent, &e);
  EXPECT_EQ(Items(absent), (Items_{{0, ""}}));
}

TEST(ReadJsonNumberedTextsTest, Errors) {
  using Items_ = std::vector<std::pair<int, std::string>>;
  struct Case {
    std::string value;
    std::string message;
    Items_ kept;  // items made before the failure (no final item)
  };
  // Failures Parse reports keep no items, while a bad item met later keeps the items before it
  // without the closing {0, ""}: "a" survives before 4x. Atoms(50) has 51 tokens against a limit
  // of 50. Whitespace-only text fails here though Parse returns 0 for it, and tru and 99999999999,
  // which Parse accepts, are rejected as bad syntax.
  const Case kCases[] = {
      {"{}", TypeMessage(0, "array", "object"), {}},
      {"\"x\"", TypeMessage(0, "array", "string"), {}},
      {R"([1, "a", [2]])", TypeMessage(3, "string", "array"), {{1, "a"}}},
      {R"(["a", {}])", TypeMessage(2, "string", "object"), {{0, "a"}}},
      {Atoms(50),
       "JSON error: parse failed, input has too many tokens. Limit is 50.",
       {}},
      {Strings(80),
       "JSON error: parse failed, input has too many tokens. Limit is 50.",
       {}},
      {R"(["NoSuchKey)", "JSON error: parse failed, missing tokens.", {}},
      {"[1, 2", "JSON error: parse failed, missing tokens.", {}},
      {"   ", "JSON error: parse failed, bad syntax.", {}},
      {"[1, @]", "JSON error: parse failed, bad syntax.", {}},
      {R"(["a", 4x, "b"])",
       "JSON error: parse failed, bad syntax.",
       {{0, "a"}}},
      {R"([tru, "b"])", "JSON error: parse failed, bad syntax.", {}},
      {R"([99999999999, "b"])", "JSON error: parse failed, bad syntax.", {}},
      {R"([] : "x")", "JSON error: parse failed, bad syntax.", {}},
  };
  for (const Case &c : kCases) {
    JsonNumberedTextList list;
    Error e;
    StrPtr value = Ptr(c.value);
    ReadJsonNumberedTexts(&value, &list, &e);
    EXPECT_EQ(Text(e), c.message) << c.value;
    EXPECT_EQ(Items(list), c.kept) << c.value;
    Error validate_only;
    // A null list means validation only; the same input must still fail with the same message.
    ReadJsonNumberedTexts(&value, nullptr, &validate_only);
    EXPECT_EQ(Text(validate_only), c.message) << c.value;
  }
}

TEST(ReadJsonPatternListTest, CompilesTheBuiltInPatternFirst) {
  struct Case {
    std::string value;
    int count;
    std::string matches;  // matched by the last expression
    std::string misses;   // not matched by it
  };
  const Case kCases[] = {
      {"", 1, "x.lck", "x.lckx"},
      {R"(["\\.tmp$"])", 2, "a.tmp", "atmp"},
      {R"(["^a\u0000b$"])", 2, "ab", "a"},  // NUL dropped, not cut at
      {R"(["\ud83d\ude00+"])", 2, "\xf0\x9f\x98\x80", "\xed\xa0\xbd"},
      {Strings(19), 20, "x", "y"},  // 20 tokens fit
  };
  for (const Case &c : kCases) {
    CompiledRegexpList list;
    Error e;
    StrPtr value = Ptr(c.value);
    ReadJsonPatternList(&value, &list, &e);
    EXPECT_FALSE(e.Failed()) << c.value << ": " << Text(e);
    ASSERT_EQ(list.Count(), c.count) << c.value;
    // The built-in expression is the same in every case, the empty value included: it matches
    // db.map but not db.rev.
    EXPECT_EQ(list.At(0)->Match("db.map"), 1);
    EXPECT_EQ(list.At(0)->Match("db.rev"), 0);
    CompiledRegexp *last = list.At(c.count - 1);
    EXPECT_EQ(last->Match(Ptr(c.matches)), 1) << c.value;
    EXPECT_EQ(last->Match(Ptr(c.misses)), 0) << c.value;
  }
  CompiledRegexpList absent;
  Error e;
  ReadJsonPatternList(nullptr, &absent, &e);
  // A null value still yields the built-in expression alone.
  EXPECT_EQ(absent.Count(), 1);
}

TEST(ReadJsonPatternListTest, Errors) {
  struct Case {
    std::string value;
    std::string message;
    int kept;  // expressions compiled before the failure
  };
  // The built-in expression stays compiled even when the JSON is rejected, so kept is at least 1;
  // with ["a", "b**", "c"] the first string compiles, the second fails and the third is never
  // reached. Strings(20) is 21 tokens, one past the limit of 20.
  const Case kCases[] = {
      {R"(["("])", "Regular expression error: unmatched ()", 1},
      {R"(["a", "b**", "c"])", "Regular expression error: nested *?+", 2},
      {R"(["\\"])", "Regular expression error: trailing \\", 1},
      {"[1]", TypeMessage(1, "string", "atom"), 1},
      {"{\"a\": \"b\"}", TypeMessage(0, "array", "object"), 1},
      {Strings(20),
       "JSON error: parse failed, input has too many tokens. Limit is 20.", 1},
      {R"(["abc)", "JSON error: parse failed, missing tokens.", 1},
      {"x", "JSON error: parse failed, bad syntax.", 1},
  };
  for (const Case &c : kCases) {
    CompiledRegexpList list;
    Error e;
    StrPtr value = Ptr(c.value);
    ReadJsonPatternList(&value, &list, &e);
    EXPECT_EQ(Text(e), c.message) << c.value;
    EXPECT_EQ(list.Count(), c.kept) << c.value;
    Error validate_only;
    ReadJsonPatternList(&value, nullptr, &validate_only);
    EXPECT_EQ(Text(validate_only), c.message) << c.value;
  }
}

}  // namespace
