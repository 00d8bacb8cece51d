/*
 * Tests StrBuf growth, editing and self-referencing appends. It also covers the free helpers for
 * decimal formatting, integer parsing, numeric checks, and case-mode, folded and natural
 * comparisons. Table cases set the case mode through CaseModeGuard and compare only the sign of a
 * result, through Sign. An empty StrBuf shares one empty text with no capacity until it is first
 * written.
 */
#include "foundation/strbuf.h"
#include "tests/support/testkit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>

namespace {

using testkit::CaseModeGuard;
using testkit::Sign;

TEST(StrBufGrowth, FollowsTheGrowthRule) {
  StrBuf empty;
  EXPECT_EQ(empty.Length(), 0u);
  EXPECT_EQ(empty.Capacity(), 0u);
  EXPECT_TRUE(empty.IsShared());
  EXPECT_STREQ(empty.Text(), "");

  StrBuf abc;
  abc.AppendText("abc");
  // The first allocation here gives two bytes beyond the length: "abc" gets 5, and the empty
  // append below gets 2.
  EXPECT_EQ(abc.Capacity(), 5u);
  EXPECT_EQ(abc.Length(), 3u);
  EXPECT_STREQ(abc.Text(), "abc");

  std::string big4094(4094, 'x'), big4095(4095, 'y');
  StrBuf a, b;
  a.AppendBytes(big4094.data(), 4094);
  b.AppendBytes(big4095.data(), 4095);
  // Lengths 4094 and 4095 both land on 4096, and the byte after the 4095-byte text is its NUL.
  EXPECT_EQ(a.Capacity(), 4096u);
  EXPECT_EQ(b.Capacity(), 4096u);
  EXPECT_EQ(b.Text()[4095], 0);

  // Capacity 5 holding 'abcd' growing to length 10 gets (3*10+90)/2.
  StrBuf g;
  g.AppendText("abc");
  g.AppendChar('d');
  ASSERT_EQ(g.Capacity(), 5u);
  g.Alloc(6);
  EXPECT_EQ(g.Capacity(), 60u);
  EXPECT_EQ(std::string(g.Text(), 4), "abcd");

  // An empty append still allocates for the NUL.
  StrBuf e;
  e.AppendText("");
  EXPECT_EQ(e.Capacity(), 2u);
  EXPECT_FALSE(e.IsShared());

  // The shared empty text is never written by clearing or trimming.
  StrBuf t;
  t.TrimLineEnd();
  t.TrimBlanks();
  EXPECT_TRUE(t.IsShared());
  EXPECT_STREQ(StrBuf().Text(), "");
}

TEST(StrBufGrowth, LengthPastThirtyTwoBitsFailsAsAllocation) {
  StrBuf b;
  b.AppendText("abc");
  // A request that would push the length past 32 bits throws bad_alloc and leaves the text and
  // length untouched.
  EXPECT_THROW(b.Alloc(UINT32_MAX - 1), std::bad_alloc);
  EXPECT_EQ(b.Length(), 3u);
  EXPECT_STREQ(b.Text(), "abc");
}

TEST(StrBufGrowth, AppendingItsOwnTextSurvivesGrowth) {
  StrBuf b;
  b.AppendText("abc");
  // Each round doubles the length, from 3 to 192 over six rounds, so the append must read its
  // source before growth frees it.
  for (int i = 0; i < 6; ++i) b.AppendStr(b);  // grows on most rounds
  EXPECT_EQ(b.Length(), 3u * 64);
  EXPECT_EQ(std::string(b.Text(), 6), "abcabc");
  EXPECT_EQ(b.Text()[b.Length()], 0);
  // AppendRaw from inside its own text must copy the two bytes before any growth moves them.
  b.AppendRaw(b.Text() + 1, 2);
  EXPECT_EQ(std::string(b.Text() + b.Length() - 2, 2), "bc");
}

TEST(StrBufEdits, SetCopiesRatherThanBorrows) {
  std::string outside = "borrowed?";
  StrBuf b;
  // Only 8 bytes are taken, so the '?' is left out.
  b.Set(outside.data(), 8);
  EXPECT_NE(b.Text(), outside.data());
  EXPECT_STREQ(b.Text(), "borrowed");
  b.Set(StrPtr("again"));
  EXPECT_STREQ(b.Text(), "again");
  // Set takes its source from its own text, which overlaps the destination.
  b.Set(b.Text() + 1, 3);  // from its own text
  EXPECT_STREQ(b.Text(), "gai");
}

TEST(StrBufGrowth, EnlargeExactKeepsRawBytes) {
  StrBuf b;
  b.AppendText("hello");
  b.SetLength(3);
  // EnlargeExact sets the capacity to exactly the size asked for, and the bytes past the shortened
  // length stay.
  b.EnlargeExact(3);
  EXPECT_EQ(b.Capacity(), 3u);
  EXPECT_EQ(std::string(b.Text(), 3), "hel");
}

TEST(StrBufEdits, AppendAssignTrim) {
  StrBuf b;
  b.AppendInt(-42);
  b.AppendChar(',');
  b.AppendUnsigned(4000000000u);
  b.AppendChar(',');
  b.AppendInt64(INT64_MIN);
  // The numeric appends leave no NUL of their own, so the text is terminated before it is
  // compared.
  b.NulTerminate();
  EXPECT_STREQ(b.Text(), "-42,4000000000,-9223372036854775808");

  b.AssignText("ab");
  b.Data()[1] = 0;  // a NUL in the middle: recounting stops there
  b.AssignText(b.Text());
  EXPECT_EQ(b.Length(), 1u);
  // AssignFrom returns the buffer itself, here assigned from its own text.
  EXPECT_EQ(&b.AssignFrom(b.Text()), &b);
  EXPECT_STREQ(b.Text(), "a");

  b.AssignText("  mid  dle  ");
  b.TrimBlanks();
  EXPECT_STREQ(b.Text(), "mid  dle");

  b.AssignText("x\r\n");
  b.TrimLineEnd();
  EXPECT_STREQ(b.Text(), "x");
  b.AssignText("x\n\r");
  b.TrimLineEnd();
  EXPECT_STREQ(b.Text(), "x\n");  // one LF, then one CR: a lone final CR goes

  b.AssignText("abc   ");
  // TrimTrailingBlanks returns where the blanks began, and null once there are none left to
  // remove.
  char *cut = TrimTrailingBlanks(b);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut, b.Data() + 3);
  EXPECT_STREQ(b.Text(), "abc");
  EXPECT_EQ(TrimTrailingBlanks(b), nullptr);

  b.AssignInt64(7);
  EXPECT_STREQ(b.Text(), "7");

  StrBuf copy(b), moved(std::move(copy));
  EXPECT_STREQ(moved.Text(), "7");
  // The moved-from copy falls back to the shared empty text.
  EXPECT_TRUE(copy.IsShared());
}

TEST(StrPtrTest, StartsAndEnds) {
  StrPtr p("prefix.tail");
  EXPECT_TRUE(p.StartsWith("pre", 3));
  EXPECT_TRUE(p.StartsWith("", 0));
  // A prefix longer than the text never matches.
  EXPECT_FALSE(p.StartsWith("prefix.tail!", 12));
  EXPECT_TRUE(p.EndsWith("tail", 4));
  EXPECT_FALSE(p.EndsWith("tall", 4));
}

TEST(DecimalText, FormatAndPad) {
  struct Case {
    int64_t v;
    const char *text;
  };
  const Case kCases[] = {{0, "0"},
                         {-1, "-1"},
                         {1234567890123, "1234567890123"},
                         {INT64_MIN, "-9223372036854775808"},
                         {INT64_MAX, "9223372036854775807"}};
  for (const Case &c : kCases) {
    char buf[24];
    // FormatDecimalBackwards writes so that the text ends at the pointer given and returns its
    // start; 24 bytes fit the 20 characters of INT64_MIN plus a NUL.
    EXPECT_STREQ(FormatDecimalBackwards(c.v, buf + sizeof(buf)), c.text);
    EXPECT_STREQ(NumText(c.v).Text(), c.text);
  }
  // Numbers are padded to twelve digits, and a longer number is kept whole.
  EXPECT_STREQ(PaddedDecimal12(42).Text(), "000000000042");
  EXPECT_STREQ(PaddedDecimal12(1234567890123).Text(), "1234567890123");

  // Eight slots per thread: the ninth call reuses the first's.
  StrPtr first = PaddedDecimal12(1);
  for (int i = 2; i <= 8; ++i) PaddedDecimal12(i);
  EXPECT_STREQ(first.Text(), "000000000001");
  StrPtr ninth = PaddedDecimal12(9);
  EXPECT_EQ(first.Text(), ninth.Text());
}

TEST(NumberParsing, Table) {
  EXPECT_EQ(ParseInt64(" -42x"), -42);
  EXPECT_EQ(ParseInt64("+7"), 7);
  EXPECT_EQ(ParseInt64("abc"), 0);
  EXPECT_EQ(ParseInt64(""), 0);
  EXPECT_EQ(ParseInt64("\xA0" "5"), 0);  // a high byte stops the blank skip
  // Overflow wraps silently, never undefined behaviour.
  EXPECT_EQ(ParseInt64("99999999999999999999"),
            static_cast<int64_t>(7766279631452241919ll));

  struct Case {
    const char *text;
    bool whole;
    bool checked;
    int64_t value;
  };
  // The "0x" hex and leading-zero octal prefixes are read. Whole is true only when every byte is
  // consumed. Checked is false only on overflow, where it clamps to INT64_MAX or INT64_MIN. Both
  // write the value even when they return false.
  const Case kCases[] = {
      {"0x1F", true, true, 31},
      {"017", true, true, 15},
      {" -5", true, true, -5},
      {"12 ", false, true, 12},
      {"", false, true, 0},
      {"x", false, true, 0},
      {"99999999999999999999", false, false, INT64_MAX},
      {"-99999999999999999999", false, false, INT64_MIN},
  };
  for (const Case &c : kCases) {
    int64_t v = -1;
    EXPECT_EQ(ParseInt64Whole(c.text, &v), c.whole) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    v = -1;
    EXPECT_EQ(ParseInt64Checked(c.text, &v), c.checked) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(NumberParsing, IsNumericText) {
  struct Case {
    const char *text;
    bool fraction;
    bool expected;
  };
  // A fraction allows one '.', even on its own; leading blanks are accepted but trailing ones are
  // not.
  const Case kCases[] = {
      {"-12", false, true}, {"+3", false, true},   {"1.5", true, true},
      {".5", true, true},   {"5.", true, true},    {".", true, true},
      {"1.5", false, false}, {" 12 ", false, false}, {"", false, false},
      {"-", false, false},  {"  7", false, true},
  };
  for (const Case &c : kCases)
    EXPECT_EQ(IsNumericText(StrPtr(c.text), c.fraction), c.expected) << c.text;
}

TEST(Comparison, CaseModes) {
  struct Case {
    int mode;
    const char *a;
    const char *b;
    int sign;
  };
  // Mode 0 compares raw bytes, mode 1 folds case, and mode 2 folds first and puts upper case
  // before lower only on a tie, so "abD" beats "ABc" on the folded d against c.
  const Case kCases[] = {
      {0, "Foo", "foo", -1}, {0, "foz", "fpa", -1}, {0, "abc", "abc", 0},
      {1, "Foo", "foo", 0},  {1, "FOZ", "foa", 1},  {1, "a", "ab", -1},
      {2, "Foo", "foo", -1}, {2, "Foo", "foz", -1}, {2, "ABC", "abc", -1},
      {2, "abc", "ABC", 1},  {2, "abD", "ABc", 1},  {2, "same", "same", 0},
      {1, "\xE9", "A", 1},   // unsigned bytes
  };
  for (const Case &c : kCases) {
    CaseModeGuard g(c.mode);
    EXPECT_EQ(Sign(CompareByCaseMode(c.a, c.b)), c.sign)
        << c.mode << " " << c.a << " " << c.b;
    // Where the other text is no longer, the counted form agrees.
    if (std::strlen(c.a) >= std::strlen(c.b)) {
      EXPECT_EQ(Sign(StrPtr(c.a).CompareByCaseModeN(StrPtr(c.b))), c.sign)
          << c.mode << " " << c.a << " " << c.b;
    }
  }
  {
    CaseModeGuard g(1);
    // The counted form compares only over the left text's length, so "ab" matches the start of
    // "ABCD".
    EXPECT_EQ(StrPtr("ab").CompareByCaseModeN(StrPtr("ABCD")), 0);
    EXPECT_TRUE(CharsEqualByCaseMode('A', 'a'));
    EXPECT_NE(CompareCharByCaseMode('A', 'b'), 0);
    EXPECT_EQ(CompareCharByCaseMode('A', 'a'), 0);
  }
  for (int mode : {0, 2}) {
    CaseModeGuard g(mode);
    EXPECT_FALSE(CharsEqualByCaseMode('A', 'a'));
  }
  {
    CaseModeGuard g(2);
    EXPECT_EQ(CompareCharByCaseMode('A', 'a'), 0);  // no tie-break for bytes
  }
  EXPECT_EQ(CompareFolded("ABC", "abc"), 0);
  EXPECT_LT(CompareFolded("abc", "ABD"), 0);
  EXPECT_EQ(CompareFoldedN("abcX", "ABCy", 3), 0);
  // Both texts ending before n bytes still compares as equal.
  EXPECT_EQ(CompareFoldedN("ab", "AB", 5), 0);
}

TEST(Comparison, Natural) {
  struct Case {
    const char *a;
    const char *b;
    int sign;
  };
  // Digit runs compare by value unless they start with zero, when they compare digit by digit:
  // "a2" < "a10", but "a02" > "a010" as 2 > 1, and "a01" < "a1"; blanks and case are ignored.
  const Case kCases[] = {
      {"a2", "a10", -1},     {"a02", "a010", 1},  {"a 1", "a1", 0},
      {"", "a", -1},         {"file9", "file10", -1}, {"x1.05", "x1.5", -1},
      {"ABC", "abc", 0},     {"a10b", "a10c", -1}, {"a007", "a007", 0},
      {"10", "9", 1},        {"a01", "a1", -1},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(Sign(CompareNatural(c.a, c.b)), c.sign) << c.a << " " << c.b;
    // Swapping the arguments must negate the sign.
    EXPECT_EQ(Sign(CompareNatural(c.b, c.a)), -c.sign) << c.b << " " << c.a;
  }
}

TEST(ByteBlockTest, ResizeDropsContents) {
  ByteBlock b;
  b.Resize(16);
  char *first = b.Data();
  b.Resize(16);
  // Resizing to the same size keeps the same block.
  EXPECT_EQ(b.Data(), first);
  b.Resize(32);
  EXPECT_EQ(b.Size(), 32u);
}

}  // namespace
