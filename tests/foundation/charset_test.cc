#include "foundation/charset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Restores the calling thread's set and the process default.
class CharSetGuard {
 public:
  CharSetGuard() : saved_default_(DefaultNow()) {}
  ~CharSetGuard() {
    SetDefaultCharSet(saved_default_);
    ClearThreadCharSet();
  }

 private:
  static int DefaultNow() {
    ClearThreadCharSet();
    return CurrentCharSet();
  }
  int saved_default_;
};

TEST(CharSetNames, NumbersAndNamesRoundTrip) {
  EXPECT_STREQ(CharSetApi::Name(0), "none");
  EXPECT_STREQ(CharSetApi::Name(4), "shiftjis");
  EXPECT_STREQ(CharSetApi::Name(26), "utf8unchecked-bom");
  EXPECT_STREQ(CharSetApi::Name(37), "iso8859-2");
  EXPECT_EQ(CharSetApi::Name(-1), nullptr);
  EXPECT_EQ(CharSetApi::Name(38), nullptr);
  for (int i = 0; i < kCharSetCount; ++i) {
    EXPECT_EQ(CharSetApi::Lookup(CharSetApi::Name(i)), i) << i;
  }
  EXPECT_EQ(CharSetApi::Lookup("UTF8"), -1);
  EXPECT_EQ(CharSetApi::Lookup(nullptr), -1);
}

TEST(CharSetNames, UnicodeSets) {
  std::string unicode;
  for (int i = -1; i <= kCharSetCount; ++i) {
    if (IsUnicodeCharSet(i)) unicode += std::to_string(i) + " ";
  }
  EXPECT_EQ(unicode, "1 3 13 14 15 16 17 18 19 20 21 22 23 24 25 26 ");
}

TEST(CharSetCurrent, ThreadSetOverridesDefaultOnThatThreadOnly) {
  CharSetGuard guard;
  EXPECT_EQ(CurrentCharSet(), kCharSetNone);
  SetThreadCharSet(kCharSetShiftJis);
  EXPECT_EQ(CurrentCharSet(), kCharSetShiftJis);
  int other = -1;
  std::thread([&other] { other = CurrentCharSet(); }).join();
  EXPECT_EQ(other, kCharSetNone);

  SetDefaultCharSet(kCharSetUtf8);
  EXPECT_EQ(CurrentCharSet(), kCharSetShiftJis);
  ClearThreadCharSet();
  EXPECT_EQ(CurrentCharSet(), kCharSetUtf8);
}

TEST(CharSetTable, LookupFindsEveryKeyAndDefaultsOtherwise) {
  const TablePair16 table[] = {
      {0x20, 1}, {0x41, 2}, {0x80, 3}, {0x1234, 4}, {0xFFFF, 5}};
  for (const TablePair16 &row : table) {
    EXPECT_EQ(TableLookup16(row.key, table, 5, -1), row.value);
  }
  EXPECT_EQ(TableLookup16(0x42, table, 5, 0xFFFE), 0xFFFE);
  EXPECT_EQ(TableLookup16(0, table, 5, 7), 7);
  EXPECT_EQ(TableLookup16(0x41, table, 0, 7), 7);
}

// The positions a stepper visits over a text, as offsets.
std::vector<int> Steps(int set, const std::string &text, bool bounded) {
  const char *begin = text.c_str();
  const char *end = begin + text.size();
  std::unique_ptr<CharStep> step(
      CharStep::New(begin, set, bounded ? end : nullptr));
  std::vector<int> offsets;
  while (step->Ptr() < end) offsets.push_back(int(step->Next() - begin));
  return offsets;
}

TEST(CharStepKinds, StepOverWholeCharacters) {
  struct Case {
    int set;
    std::string text;
    std::vector<int> offsets;
  };
  const Case kCases[] = {
      {kCharSetNone, "\x82\xA0z", {1, 2, 3}},
      {kCharSetIso8859_1, "\xE9\xE9", {1, 2}},
      {kCharSetUtf8,
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!",
       {1, 3, 6, 10, 11}},
      // Only the lead byte decides: a stray continuation is one byte.
      {kCharSetUtf8, "\x80\xFE\xFF", {1, 2, 3}},
      {kCharSetShiftJis,
       "\x82\xA0\x95\x5C"
       "a\xE0\x40\xA1",
       {2, 4, 5, 7, 8}},
      // A NUL second byte is not swallowed.
      {kCharSetShiftJis, std::string("\x82\x00z", 3), {1, 2, 3}},
      {kCharSetEucJp, "\xA4\xA2\x8E\xB1\x8F\xB0\xA1x", {2, 4, 7, 8}},
      {kCharSetEucJp, std::string("\x8F\xB0\x00x", 4), {2, 3, 4}},
      {kCharSetEucJp, std::string("\x8F\x00x", 3), {1, 2, 3}},
      {kCharSetCp949,
       "\xB0\xA1\xC9\x81\x41"
       "a",
       {2, 3, 5, 6}},
      {kCharSetCp949, std::string("\xFD\x00", 2), {1, 2}},
      {kCharSetCp949, "\xFE\xA1", {1, 2}},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(Steps(c.set, c.text, false), c.offsets)
        << "set " << c.set << " text " << c.text;
    EXPECT_EQ(Steps(c.set, c.text, true), c.offsets)
        << "bounded, set " << c.set;
  }
}

TEST(CharStepKinds, BoundedStepsStopAtTheEnd) {
  // A text cut inside a sequence: without an end the UTF-8 step passes it,
  // with one it stops there and reads nothing beyond.
  std::string text = "a\xE2\x82";
  EXPECT_EQ(Steps(kCharSetUtf8, text, false), (std::vector<int>{1, 4}));
  EXPECT_EQ(Steps(kCharSetUtf8, text, true), (std::vector<int>{1, 3}));

  // A Shift-JIS lead as the last byte of a window into a longer buffer must
  // not take the byte after the window as its trail.
  std::string buffer = "\x82\xA0";
  std::unique_ptr<CharStep> step(
      CharStep::New(buffer.data(), kCharSetShiftJis, buffer.data() + 1));
  EXPECT_EQ(step->Next(), buffer.data() + 1);
  EXPECT_EQ(step->Next(), buffer.data() + 1);
}

struct ValidCase {
  std::string bytes;
  int result;
  int position;
};

class CharSetUTF8ValidTest : public ::testing::Test {
 protected:
  int Check(const std::string &bytes, int *position) {
    const char *at = nullptr;
    int r = valid_.Check(bytes.data(), int(bytes.size()), &at);
    *position = int(at - bytes.data());
    return r;
  }
  CharSetUTF8Valid valid_;
};

TEST_F(CharSetUTF8ValidTest, AcceptsExactlyWellFormedSequences) {
  const ValidCase kCases[] = {
      {"", 1, 0},
      {std::string("a\0b", 3), 1, 3},
      {"\xC2\x80\xDF\xBF", 1, 4},
      {"\xE0\xA0\x80\xEF\xBF\xBF", 1, 6},
      {"\xED\x9F\xBF", 1, 3},  // U+D7FF, the last before the surrogates
      {"\xEE\x80\x80", 1, 3},  // U+E000, the first after them
      {"\xF0\x90\x80\x80", 1, 4},
      {"\xF4\x8F\xBF\xBF", 1, 4},  // U+10FFFF
      // Overlongs.
      {"x\xC0\x80", 0, 1},
      {"\xC1\xBF", 0, 0},
      {"ab\xE0\x9F\xBF", 0, 2},
      {"\xF0\x8F\xBF\xBF", 0, 0},
      // Surrogates.
      {"\xED\xA0\x80", 0, 0},
      {"\xED\xBF\xBF", 0, 0},
      // Past U+10FFFF.
      {"\xF4\x90\x80\x80", 0, 0},
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xFF", 0, 0},
      // Continuation bytes out of place.
      {"a\x80", 0, 1},
      {"\xC3\xA9\xC3"
       "a",
       0, 2},
      {"\xE2\x82\xAC\xE2\x82"
       "b",
       0, 3},
      // Incomplete at the end of the call.
      {"ok\xE2\x82", 3, 2},
      {"\xF0\x9F\x98", 3, 0},
  };
  for (const ValidCase &c : kCases) {
    valid_.Reset();
    int position = -1;
    EXPECT_EQ(Check(c.bytes, &position), c.result) << c.bytes;
    EXPECT_EQ(position, c.position) << c.bytes;
  }
}

TEST_F(CharSetUTF8ValidTest, CompletesACharacterSplitAcrossCalls) {
  int position = -1;
  EXPECT_EQ(Check("\xE2\x82", &position), 3);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(Check("\xAC", &position), 1);
  EXPECT_EQ(position, 1);

  // The narrowed range of the lead carries over too: F4 then 90 is past
  // U+10FFFF even when 90 comes in the next call.
  EXPECT_EQ(Check("\xF4", &position), 3);
  EXPECT_EQ(Check("\x90\x80\x80", &position), 0);
  EXPECT_EQ(position, 0);

  valid_.Reset();
  EXPECT_EQ(Check("\xED", &position), 3);
  EXPECT_EQ(Check("\x9F", &position), 3);
  EXPECT_EQ(Check("\xBFz", &position), 1);
  EXPECT_EQ(position, 2);
}

TEST_F(CharSetUTF8ValidTest, ResetForgetsTheSequenceInProgress) {
  int position = -1;
  EXPECT_EQ(Check("\xE2\x82", &position), 3);
  valid_.Reset();
  EXPECT_EQ(Check("\xAC", &position), 0);
  valid_.Reset();
  EXPECT_EQ(Check("A", &position), 1);
}

TEST_F(CharSetUTF8ValidTest, ReadsOnlyTheGivenBytes) {
  // Heap buffers of exactly the checked size: the sanitizer build catches a
  // read past them.
  const std::string kTexts[] = {"\xE2\x82", "\xF4", "abc\xC3"};
  for (const std::string &t : kTexts) {
    std::unique_ptr<char[]> exact(new char[t.size()]);
    t.copy(exact.get(), t.size());
    valid_.Reset();
    const char *at = nullptr;
    EXPECT_EQ(valid_.Check(exact.get(), int(t.size()), &at), 3);
  }
}

}  // namespace
