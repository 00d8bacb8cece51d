#include "foundation/utf8fold.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/strbuf.h"
#include "tests/support/testkit.h"

namespace utf8fold_test {

using testkit::Str;

// Folds a copy of bytes held in a heap block of exactly their size (no NUL
// behind them), so that the sanitizer build catches any read past the text.
int FoldTight(const std::string &bytes, StrBuf *out) {
  std::unique_ptr<char[]> tight(new char[bytes.size() ? bytes.size() : 1]);
  std::memcpy(tight.get(), bytes.data(), bytes.size());
  return FoldUtf8ToLower(
      StrPtr(tight.get(), static_cast<uint32_t>(bytes.size())), out);
}

// The shortest UTF-8 form of a code point up to U+1FFFFF.
std::string Utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

struct Case {
  const char *name;
  std::string in;
  int result;
  std::string out;  // what *out holds afterwards (it starts empty)
};

TEST(Utf8Fold, FoldsByTheTables) {
  const Case kCases[] = {
      {"ascii", "ABC/Def", 0, "abc/def"},
      {"ascii with NUL", std::string("A\0Z", 3), 0, std::string("a\0z", 3)},
      {"empty", "", 0, ""},
      {"two-byte capital", "\xC3\x84", 0, "\xC3\xA4"},
      {"dotted capital I has no simple folding", "\xC4\xB0", 0, "\xC4\xB0"},
      {"micro sign", "\xC2\xB5", 0, "\xCE\xBC"},
      {"final sigma", "\xCF\x82", 0, "\xCF\x83"},
      {"capital sharp s", "\xE1\xBA\x9E", 0, "\xC3\x9F"},
      {"georgian capital", "\xE1\x82\xA0", 0, "\xE2\xB4\x80"},
      {"last basic pair", "\xEF\xBC\xBA", 0, "\xEF\xBD\x9A"},
      {"long s folds to one byte", "\xC5\xBF", 0, "s"},
      {"kelvin sign folds to one byte", "\xE2\x84\xAA", 0, "k"},
      {"deseret capital", "\xF0\x90\x90\x80", 0, "\xF0\x90\x90\xA8"},
      {"last deseret capital", "\xF0\x90\x90\xA7", 0, "\xF0\x90\x91\x8F"},
      {"unpaired supplementary", "\xF0\xA0\x90\x80", 0, "\xF0\xA0\x90\x80"},
      {"surrogate kept", "\xED\xA0\x80", 0, "\xED\xA0\x80"},
      {"past U+10FFFF kept", "\xF7\xBF\xBF\xBF", 0, "\xF7\xBF\xBF\xBF"},
      {"mixed", "Gr\xC3\x96\xC3\x9F/E\xCE\xA3", 0,
       "gr\xC3\xB6\xC3\x9F/e\xCF\x83"},
      // Bad sequences: what came before them stays folded.
      {"lone continuation", "\x80", 1, ""},
      {"continuation after text", "Ab\x80", 1, "ab"},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", 1, ""},
      {"six-byte lead", "X\xFC\x84\x80\x80\x80\x80", 1, "x"},
      {"two-byte lead at the end", "ab\xC3", 1, "ab"},
      {"three-byte sequence cut", "\xC3\x84\xE2\x84", 1, "\xC3\xA4"},
      {"four-byte sequence cut", "\xF0\x90\x90", 1, ""},
      {"slash is no continuation", "A\xC3/b", 1, "a"},
      {"next lead is no continuation", "\xE2\x84\xC3\x84", 1, ""},
      {"overlong two-byte slash", "\xC0\xAF", 1, ""},
      {"overlong two-byte A", "\xC1\x81", 1, ""},
      {"overlong three-byte", "\xE0\x80\xAF", 1, ""},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", 1, ""},
  };
  for (const Case &c : kCases) {
    StrBuf out;
    EXPECT_EQ(FoldTight(c.in, &out), c.result) << c.name;
    EXPECT_EQ(Str(out), c.out) << c.name;
    EXPECT_EQ(out.Text()[out.Length()], 0) << c.name;
  }
}

TEST(Utf8Fold, AppendsAndFoldsItsOwnBuffer) {
  StrBuf out("keep:");
  EXPECT_EQ(FoldUtf8ToLower(StrPtr("\xC3\x84X"), &out), 0);
  EXPECT_EQ(Str(out), "keep:\xC3\xA4x");

  // Folding out into itself: growth must not pull the text from under us.
  StrBuf self("\xC3\x84\xC3\x96\xC3\x9C-ABCDEFGHIJKLMNOP");
  EXPECT_EQ(FoldUtf8ToLower(self, &self), 0);
  EXPECT_EQ(Str(self),
            "\xC3\x84\xC3\x96\xC3\x9C-ABCDEFGHIJKLMNOP"
            "\xC3\xA4\xC3\xB6\xC3\xBC-abcdefghijklmnop");
}

// Every code point of the first three planes (no later one has a folding) is
// folded at most once: the count of code points that change is the tables'
// size (an unsorted or damaged table loses rows), and folding a folded text
// changes nothing.
TEST(Utf8Fold, EveryPlaneFoldsItsPairsOnce) {
  int basic = 0, supplementary = 0;
  for (uint32_t cp = 0x80; cp <= 0x2FFFF; ++cp) {
    const std::string in = Utf8(cp);
    StrBuf once, twice;
    ASSERT_EQ(FoldTight(in, &once), 0) << std::hex << cp;
    if (Str(once) == in) continue;
    (cp <= 0xFFFF ? basic : supplementary)++;
    ASSERT_EQ(FoldTight(Str(once), &twice), 0) << std::hex << cp;
    EXPECT_EQ(Str(twice), Str(once)) << std::hex << cp;
  }
  EXPECT_EQ(basic, 975);
  EXPECT_EQ(supplementary, 40);
}

}  // namespace
