/*
 * Tests SpecData's line handling. SetLine splits a field's value into words and checks their count
 * against the field's words and maxwords before handing them to SetWords. GetLine gets words
 * through GetWords and joins them with JoinWords, and the base class's own Set and Get fail.
 * WordsData stands in for a concrete spec by recording what SetWords gets and handing out fixed
 * words from GetWords. The Store calls show how extra tags are written into a dictionary.
 */
#include "server/specdata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/msgspec.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;
using testkit::Text;

// Keeps the words of the last SetWords, and gives back the words it was
// given to GetWords.
class WordsData : public SpecData {
 public:
  // Walks the null-ended word array that SetLine passes.
  void SetWords(SpecFormField *, int, char **words, Error *) override {
    got.clear();
    for (char **w = words; *w; ++w) got.push_back(*w);
  }
  // Fills the caller's array from give and returns nonzero only when there is at least one word;
  // it writes no null after the last word.
  int GetWords(SpecFormField *, int, char **words, const char **) override {
    for (size_t i = 0; i < give.size(); ++i) {
      words[i] = const_cast<char *>(give[i].c_str());
    }
    return !give.empty();
  }
  std::vector<std::string> got;
  std::vector<std::string> give;
};

SpecFormField Field(int type, int words, int maxwords) {
  SpecFormField f;
  f.tag = "F";
  f.type = type;
  // The counts are narrowed to int8_t, which holds every count used here, up to 100.
  f.words = static_cast<int8_t>(words);
  f.maxwords = static_cast<int8_t>(maxwords);
  return f;
}

TEST(SpecDataTest, SetLineSplitsAndCountsWords) {
  using Words = std::vector<std::string>;
  struct Case {
    const char *name;
    int type;
    int words;
    int maxwords;
    std::string value;
    Words got;
    std::string error;
  };
  const std::string eleven = "1 2 3 4 5 6 7 8 9 10 11";
  const Words ten = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
  // Blanks are space, tab, CR, LF, VT and FF. Quotes group a word that may hold blanks or be
  // empty; an open quote takes the rest, and a closing quote ends a word even without a blank.
  // Splitting stops at ten words, so eleven words for a ten-word field pass as the first ten. Any
  // other count outside words..maxwords (exactly words when maxwords is 0) fails, and line and
  // text values pass whole.
  const Case kCases[] = {
      {"quoted word", kSpecTypeWlist, 2, 0, "\"a b\" c", {"a b", "c"}, ""},
      {"blanks of every kind",
       kSpecTypeWord,
       2,
       0,
       " \ta\r\n\v\fb\t ",
       {"a", "b"},
       ""},
      {"high bytes are never white space",
       kSpecTypeWord,
       2,
       0,
       "\x85x\xa0y z",
       {"\x85x\xa0y", "z"},
       ""},
      {"empty quoted word", kSpecTypeSelect, 2, 0, "\"\" x", {"", "x"}, ""},
      {"quote left open", kSpecTypeWord, 1, 0, "\"a b", {"a b"}, ""},
      {"text right after a closing quote",
       kSpecTypeWlist,
       2,
       0,
       "\"a b\"c",
       {"a b", "c"},
       ""},
      {"at most ten words are taken", kSpecTypeWlist, 10, 0, eleven, ten, ""},
      {"eleven words for two",
       kSpecTypeWlist,
       2,
       0,
       eleven,
       {},
       "Wrong number of words for field 'F'."},
      {"too few",
       kSpecTypeWlist,
       2,
       0,
       "a",
       {},
       "Wrong number of words for field 'F'."},
      {"nothing for one",
       kSpecTypeWord,
       1,
       0,
       "  ",
       {},
       "Wrong number of words for field 'F'."},
      {"up to maxwords", kSpecTypeWlist, 2, 3, "a b c", {"a", "b", "c"}, ""},
      {"past maxwords",
       kSpecTypeWlist,
       2,
       3,
       "a b c d",
       {},
       "Wrong number of words for field 'F'."},
      {"a line is one text",
       kSpecTypeLine,
       1,
       0,
       " a  \"b\" # c",
       {" a  \"b\" # c"},
       ""},
      {"a text block is one text",
       kSpecTypeText,
       1,
       0,
       "x\ny\n",
       {"x\ny\n"},
       ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    SpecFormField f = Field(c.type, c.words, c.maxwords);
    WordsData data;
    Error e;
    StrPtr value(c.value.c_str());
    data.SetLine(&f, 0, &value, &e);
    // On an error got stays empty, since SetWords is never reached.
    EXPECT_EQ(c.got, data.got);
    EXPECT_EQ(c.error, Text(e));
  }
}

TEST(SpecDataTest, JoinWords) {
  struct Case {
    std::vector<const char *> words;  // a null entry is a missing word
    int count;
    const char *joined;
  };
  // Words that are empty or hold a blank or '#' are quoted, and words past count are left out. A
  // null word within count leaves nothing appended, and count 0 appends nothing.
  const Case kCases[] = {
      {{"a", "", "b c"}, 3, "a \"\" \"b c\""},
      {{"x#y", "z"}, 2, "\"x#y\" z"},
      {{"a", "b", "c"}, 2, "a b"},
      {{"a", nullptr}, 2, ""},
      {{"a"}, 0, ""},
  };
  for (const Case &c : kCases) {
    std::vector<char *> words;
    for (const char *w : c.words) words.push_back(const_cast<char *>(w));
    // JoinWords appends, so the "keep:" prefix must survive every case.
    StrBuf out("keep:");
    JoinWords(words.data(), c.count, &out);
    EXPECT_EQ(std::string("keep:") + c.joined, Str(out));
  }
  // More words than a list holds are never read.
  char *eleven[SpecData::kMaxWords + 1] = {};
  StrBuf out;
  JoinWords(eleven, SpecData::kMaxWords + 5, &out);
  EXPECT_EQ("", Str(out));
}

TEST(SpecDataTest, GetLineJoinsTheExpectedWords) {
  using Words = std::vector<std::string>;
  struct Case {
    const char *name;
    int type;
    int words;
    int maxwords;
    Words give;
    const char *line;  // null: no line
  };
  // The count joined is maxwords when GetWords gives that many, and words otherwise. Fewer than
  // words gives an empty line, not a null one. A line field gives its first word unquoted, and
  // null comes back only when GetWords gives no words.
  const Case kCases[] = {
      {"words", kSpecTypeWlist, 2, 0, {"a", "b c"}, "a \"b c\""},
      {"maxwords when present", kSpecTypeWlist, 2, 3, {"a", "b", "c"}, "a b c"},
      {"words when maxwords is not", kSpecTypeWlist, 2, 3, {"a", "b"}, "a b"},
      {"a missing word", kSpecTypeWord, 2, 0, {"a"}, ""},
      {"maxwords past the list", kSpecTypeWlist, 1, 100, {"a"}, "a"},
      {"a line is the first word", kSpecTypeLine, 1, 0, {"x y", "z"}, "x y"},
      {"no entry", kSpecTypeWord, 1, 0, {}, nullptr},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    SpecFormField f = Field(c.type, c.words, c.maxwords);
    WordsData data;
    data.give = c.give;
    StrPtr *line = data.GetLine(&f, 0, nullptr);
    if (!c.line) {
      EXPECT_EQ(nullptr, line);
    } else {
      ASSERT_NE(nullptr, line);
      EXPECT_EQ(c.line, Str(*line));
    }
  }
}

TEST(SpecDataTest, BaseSetIsFatalInTheCallersError) {
  SpecData data;
  SpecFormField f = Field(kSpecTypeWord, 1, 0);
  Error e;
  StrPtr value("x");
  // The base SetLine reaches the base Set, which puts a fatal error into the caller's error.
  data.SetLine(&f, 0, &value, &e);
  EXPECT_EQ(kSeverityFatal, e.Severity());
  EXPECT_EQ("SpecData::Set called!", Text(e));

  // A comment goes nowhere in the base.
  Error quiet;
  data.SetComment(&f, 0, &value, true, &quiet);
  EXPECT_FALSE(quiet.Failed());
  EXPECT_EQ(99999, data.MaxCode());
}

TEST(SpecDataDeathTest, BaseGetEndsTheProcess) {
  // The base Get ends the process with exit code 255 and writes its message to stderr, where
  // EXPECT_EXIT matches it.
  EXPECT_EXIT(
      {
        SpecData data;
        SpecFormField f = Field(kSpecTypeWord, 1, 0);
        data.GetLine(&f, 0, nullptr);
      },
      testing::ExitedWithCode(255), "SpecData::Get called!");
}

TEST(SpecDataTest, StoresNameTheirExtraTag) {
  SpecData data;
  StrBufDict dict;
  // A non-negative index writes extraTag<index> and extraTagType<index> before the value, while
  // Byte, at -1, writes only its value. The expected text follows the order of the calls, and 1 <<
  // 40 appears as 1099511627776.
  data.StoreInt64(&dict, "Big", 0, "word", int64_t{1} << 40);
  data.StoreInt(&dict, "Small", 3, "word", -7);
  data.StoreByte(&dict, "Byte", -1, "word", 200);
  data.StoreText(&dict, "Text", 4, "line", StrPtr("hello"));
  std::string all;
  StrPtr name, value;
  for (int i = 0; dict.EntryAt(i, &name, &value); ++i) {
    all += Str(name) + "=" + Str(value) + ";";
  }
  EXPECT_EQ(
      "extraTag0=Big;extraTagType0=word;Big=1099511627776;"
      "extraTag3=Small;extraTagType3=word;Small=-7;Byte=200;"
      "extraTag4=Text;extraTagType4=line;Text=hello;",
      all);
}

}  // namespace
