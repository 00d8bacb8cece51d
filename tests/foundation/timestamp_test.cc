/*
 * Tests the timestamp parsers and formatters under POSIX TZ rules set per case, so that local time
 * depends only on the rule strings. The fixture saves the process TZ in SetUp and puts it back in
 * TearDown, and UseZone switches zones between cases. ExpectInvalid states the single error that
 * every refusal must carry, naming the offending text through its "date" variable. The cases cover
 * free-form dates, epoch seconds with a zone, mail-style dates, formatting back to local text,
 * zone offsets and nanosecond timestamps.
 */
#include "foundation/timestamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "foundation/error.h"
#include "foundation/msgdate.h"

namespace {

// A POSIX rule with offset zero and no daylight saving.
constexpr const char *kUtc = "UTC0";
// Central Europe: +1, daylight saving (+2) from the last Sunday of March to
// the last Sunday of October. A POSIX rule needs no zone database.
constexpr const char *kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// 2024-03-05 00:00:00 UTC.
constexpr int64_t kMarch5 = 1709596800;

// Every case sets TZ; the fixture puts the process's TZ back.
class TimestampTest : public ::testing::Test {
 protected:
  // Records whether TZ existed at all, so that TearDown can tell an unset TZ from an empty one.
  void SetUp() override {
    const char *tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_tz_ = tz;
  }
  // tzset is needed after changing TZ, or the C library keeps converting with the zone it read
  // last.
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // Each call takes effect at once for the next local-time conversion, through tzset.
  static void UseZone(const char *tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

  // The refusal, with the text the message names.
  static void ExpectInvalid(const Error &e, const char *date) {
    ASSERT_TRUE(e.Failed());
    EXPECT_EQ(e.Severity(), kSeverityError);
    EXPECT_EQ(e.Generic(), 1);
    ASSERT_EQ(e.MessageCount(), 1);
    EXPECT_EQ(e.MessageAt(0)->code, 0x31010402u);
    EXPECT_STREQ(e.MessageAt(0)->fmt, "Invalid date '%date%'.");
    // The message text holds a %date% placeholder, so the named text is read back from the error's
    // variables rather than from the format.
    StrPtr *value = e.Variables()->Lookup("date");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value->Text(), date);
  }

 private:
  bool had_tz_ = false;
  std::string saved_tz_;
};

// A bare number is epoch seconds in any zone; a date alone means local midnight and marks a whole
// day; a date with a time does not. 37230 is 10*3600 + 20*60 + 30. In Berlin in March the zone is
// an hour ahead, hence the minus 3600. An explicit offset replaces the local zone: 10:20:30 at
// -0500 is 15:20:30 UTC, so 37230 + 18000 = 55230, and 12:00 at -0130 is 13:30 UTC, so plus 5400.
TEST_F(TimestampTest, ParseReadsDatesTimesAndZones) {
  struct Case {
    const char *tz;
    const char *text;
    int64_t seconds;
    bool whole_day;
  };
  const Case kCases[] = {
      {kUtc, "12345", 12345, false},
      {kBerlin, "12345", 12345, false},
      {kUtc, "0", 0, false},
      {kUtc, "2024/03/05", kMarch5, true},
      {kBerlin, "2024/03/05", kMarch5 - 3600, true},
      {kBerlin, "2024-03-05", kMarch5 - 3600, true},
      {kBerlin, "03/05/2024", kMarch5 - 3600, true},
      {kUtc, "2024/03/05 10:20:30", kMarch5 + 37230, false},
      {kUtc, "2024-03-05 10:20:30", kMarch5 + 37230, false},
      {kUtc, "2024/03/05:10:20:30", kMarch5 + 37230, false},
      {kBerlin, "2024/03/05 10:20:30", kMarch5 + 37230 - 3600, false},
      {kBerlin, "2024/03/05:10:20:30", kMarch5 + 37230 - 3600, false},
      {kUtc, "124/03/05", kMarch5, true},  // a year taken as counted from 1900
      // Daylight saving: local midnight of 1 July is 22:00 UTC the day before.
      {kBerlin, "2024/07/01", 1719792000 - 7200, true},
      {kBerlin, "2024/07/01 12:00:00", 1719835200 - 7200, false},
      // A zone overrides the local zone, with or without daylight saving.
      {kUtc, "2024/03/05 10:20:30 -0500 EST", kMarch5 + 55230, false},
      {kBerlin, "2024/03/05 10:20:30 -0500 EST", kMarch5 + 55230, false},
      {kUtc, "2024/03/05 10:20:30 0000 ", kMarch5 + 37230, false},
      {kBerlin, "2024/03/05 10:20:30 0000 ", kMarch5 + 37230, false},
      {kBerlin, "2024/07/01 12:00:00 0200 CEST", 1719835200 - 7200, false},
      {kUtc, "2024/07/01 12:00:00 0200 CEST", 1719835200 - 7200, false},
      {kBerlin, "2024/07/01 12:00:00 -0130 X", 1719835200 + 5400, false},
  };
  // SCOPED_TRACE names the zone and the text in any failure, since several cases share the same
  // text.
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.tz) + " '" + c.text + "'");
    UseZone(c.tz);
    Timestamp t;
    Error e;
    t.Parse(c.text, &e);
    EXPECT_FALSE(e.Failed());
    EXPECT_EQ(t.Seconds(), c.seconds);
    EXPECT_EQ(t.IsWholeDay(), c.whole_day);
  }
}

// An offset with a plus sign, an offset with no following name, an offset of three digits and
// trailing text after the time are all refused. For overflow the 19th digit of twenty nines passes
// the 64-bit range, so the message names the last "99"; in the 21-digit case the 20th digit
// overflows, leaving "01".
TEST_F(TimestampTest, ParseRefusesBadTexts) {
  struct Case {
    const char *text;
    const char *named;  // the text the message names
  };
  const Case kCases[] = {
      {"now ", "now "},
      {"2024/03/05 10:20:30 -0500", "2024/03/05 10:20:30 -0500"},
      {"2024/03/05 10:20:30 +0500 X", "2024/03/05 10:20:30 +0500 X"},
      {"2024/03/05 10:20:30 -050 X", "2024/03/05 10:20:30 -050 X"},
      {"2024/03/05 10:20:30x", "2024/03/05 10:20:30x"},
      {"1969/12/31", "1969/12/31"},  // before 1970 in UTC
      // Overflow names the text from the digit that overflowed.
      {"99999999999999999999", "99"},
      {"123456789012345678901", "01"},
      {"2024/99999999999999999999/05", "99/05"},
      // Fields past what the calendar functions take.
      {"2024/03/9999999999", "2024/03/9999999999"},
      {"2024/03/05 99999999999:00:00", "2024/03/05 99999999999:00:00"},
  };
  // Refusals are checked in UTC only, which makes 1969/12/31 fall before 1970.
  UseZone(kUtc);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    Timestamp t;
    Error e;
    t.Parse(c.text, &e);
    ExpectInvalid(e, c.named);
  }
}

// "now" is bracketed by two readings of the clock, since its exact value cannot be known.
TEST_F(TimestampTest, ParseOfNowAndOfNothing) {
  UseZone(kBerlin);
  Timestamp t;
  Error e;
  int64_t before = Timestamp::CurrentSeconds();
  t.Parse("now", &e);
  int64_t after = Timestamp::CurrentSeconds();
  EXPECT_FALSE(e.Failed());
  EXPECT_GE(t.Seconds(), before);
  EXPECT_LE(t.Seconds(), after);
  EXPECT_FALSE(t.IsWholeDay());

  t.Parse("2024/03/05", &e);
  ASSERT_TRUE(t.IsWholeDay());
  // A null text resets the value to zero and clears the whole-day flag left by the previous parse,
  // without an error.
  t.Parse(nullptr, &e);
  EXPECT_EQ(t.Seconds(), 0);
  EXPECT_FALSE(t.IsWholeDay());
  EXPECT_FALSE(e.Failed());
}

// Whatever FormatSeconds writes, Parse must read back to the same second, in UTC and in a zone
// with daylight saving.
TEST_F(TimestampTest, FormatAndParseRoundTrip) {
  for (const char *tz : {kUtc, kBerlin}) {
    UseZone(tz);
    for (int64_t s : {int64_t{0} + 86400, kMarch5 + 37230, int64_t{1719835200},
                      int64_t{4102444799}}) {
      // kFormatSize is the buffer size FormatSeconds expects.
      char text[Timestamp::kFormatSize];
      Timestamp::FormatSeconds(s, text);
      Timestamp back;
      Error e;
      back.Parse(text, &e);
      EXPECT_FALSE(e.Failed()) << tz << " " << text;
      EXPECT_EQ(back.Seconds(), s) << tz << " " << text;
    }
  }
}

// Text is in the current local zone: 10:20:30 UTC is 11:20:30 in Berlin in March and 12:00 UTC is
// 14:00 in July. Seconds from year 10000 on, and INT64_MAX, write only "1970/01/01", while the
// last second of 9999 still formats.
TEST_F(TimestampTest, FormatSecondsWritesLocalTime) {
  struct Case {
    const char *tz;
    int64_t seconds;
    const char *text;
  };
  const Case kCases[] = {
      {kUtc, 0, "1970/01/01 00:00:00"},
      {kUtc, kMarch5 + 37230, "2024/03/05 10:20:30"},
      {kBerlin, kMarch5 + 37230, "2024/03/05 11:20:30"},
      {kBerlin, 1719835200, "2024/07/01 14:00:00"},
      {kUtc, INT64_MAX, "1970/01/01"},
      {kUtc, 253402300800, "1970/01/01"},  // year 10000
      {kUtc, 253402300799, "9999/12/31 23:59:59"},
  };
  for (const Case &c : kCases) {
    UseZone(c.tz);
    char text[Timestamp::kFormatSize];
    Timestamp::FormatSeconds(c.seconds, text);
    EXPECT_STREQ(text, c.text) << c.tz << " " << c.seconds;
  }
}

// The offset is in seconds east of UTC, so "EST5", five hours west, gives -18000. dst starts at -1
// so the test shows it is always written; the call without a pointer must give the same offset. An
// out-of-range time gives offset 0.
TEST_F(TimestampTest, LocalOffsetFollowsDaylightSaving) {
  struct Case {
    const char *tz;
    int64_t seconds;
    int offset;
    int dst;
  };
  const Case kCases[] = {
      {kUtc, kMarch5, 0, 0},
      {kBerlin, kMarch5, 3600, 0},
      {kBerlin, 1719835200, 7200, 1},
      {"EST5", kMarch5, -18000, 0},
  };
  for (const Case &c : kCases) {
    UseZone(c.tz);
    int dst = -1;
    EXPECT_EQ(Timestamp(c.seconds).LocalOffset(&dst), c.offset) << c.tz;
    EXPECT_EQ(dst, c.dst) << c.tz;
    EXPECT_EQ(Timestamp(c.seconds).LocalOffset(), c.offset) << c.tz;
  }
  EXPECT_EQ(Timestamp(INT64_MAX).LocalOffset(), 0);
}

// The text is epoch seconds, one space and a four-digit offset with optional sign; the offset
// never changes the seconds. On a refusal the seconds already read stay in place (1700000000 for a
// bad offset), and 0 for empty or overflowing text; the message names the whole text.
TEST_F(TimestampTest, ParseEpochZone) {
  struct Case {
    const char *text;
    bool ok;
    int64_t seconds;
  };
  const Case kCases[] = {
      {"1700000000 +0100", true, 1700000000},
      {"1700000000 -0530", true, 1700000000},
      {"1700000000 0000", true, 1700000000},
      {"0 +0000", true, 0},
      {"1700000000+0100", false, 1700000000},
      {"1700000000 +01", false, 1700000000},
      {"1700000000 +01x0", false, 1700000000},
      {"1700000000", false, 1700000000},
      {"", false, 0},
      {"99999999999999999999 +0000", false, 0},
  };
  UseZone(kBerlin);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    int64_t seconds = -1;
    Error e;
    Timestamp::ParseEpochZone(&seconds, c.text, &e);
    EXPECT_EQ(seconds, c.seconds);
    if (c.ok) {
      EXPECT_FALSE(e.Failed());
    } else {
      ExpectInvalid(e, c.text);
    }
  }
}

// Day and month names are matched without regard to case, and the weekday is not checked against
// the date (a Monday passes for a Sunday). Whatever follows the time is not applied as a zone: in
// Berlin the "GMT" time is read as local, hence minus 3600. Fields have fixed widths and
// separators; any slip or a year before 1970 is refused with seconds set to 0.
TEST_F(TimestampTest, ParseMailDate) {
  const int64_t kNov6 = 784111777;  // 1994-11-06 08:49:37 UTC
  struct Case {
    const char *tz;
    const char *text;
    bool ok;
    int64_t seconds;
  };
  const Case kCases[] = {
      {kUtc, "Sun, 06 Nov 1994 08:49:37 GMT", true, kNov6},
      {kBerlin, "Sun, 06 Nov 1994 08:49:37 GMT", true, kNov6 - 3600},
      {kUtc, "sun, 06 NOV 1994 08:49:37", true, kNov6},
      {kUtc, "Mon, 06 Nov 1994 08:49:37 whatever", true, kNov6},
      {kUtc, "Sun,06 Nov 1994 08:49:37 GMT", false, 0},
      {kUtc, "Sun, 06 Nov 1994 08:49:3", false, 0},
      {kUtc, "Sux, 06 Nov 1994 08:49:37 GMT", false, 0},
      {kUtc, "Sun, 06 Nox 1994 08:49:37 GMT", false, 0},
      {kUtc, "Sun, 6  Nov 1994 08:49:37 GMT", false, 0},
      {kUtc, "Sun, 06 Nov 1994 08-49:37 GMT", false, 0},
      {kUtc, "Sun, 06 Nov 1969 08:49:37 GMT", false, 0},
      {kUtc, "", false, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.tz) + " '" + c.text + "'");
    UseZone(c.tz);
    int64_t seconds = -1;
    Error e;
    Timestamp::ParseMailDate(&seconds, c.text, &e);
    EXPECT_EQ(seconds, c.seconds);
    if (c.ok) {
      EXPECT_FALSE(e.Failed());
    } else {
      ExpectInvalid(e, c.text);
    }
  }
}

// Nanoseconds are written as nine zero-padded digits after the time; an out-of-range time writes
// only the date fallback. IsLater compares seconds first, then nanoseconds, and equal is not
// later. SetToNow gives whole milliseconds, so nanoseconds are a multiple of 1000000.
TEST_F(TimestampTest, PreciseTimestamp) {
  UseZone(kUtc);
  char text[PreciseTimestamp::kFormatSize];
  PreciseTimestamp(kMarch5 + 37230, 5).Format(text);
  EXPECT_STREQ(text, "2024/03/05 10:20:30 000000005");
  PreciseTimestamp(kMarch5, 999999999).Format(text);
  EXPECT_STREQ(text, "2024/03/05 00:00:00 999999999");
  PreciseTimestamp(INT64_MAX, 1).Format(text);
  EXPECT_STREQ(text, "1970/01/01");

  struct Case {
    int64_t s1;
    int32_t n1;
    int64_t s2;
    int32_t n2;
    bool later;
  };
  const Case kCases[] = {
      {10, 0, 9, 999999999, true},  {10, 5, 10, 4, true},
      {10, 5, 10, 5, false},        {10, 5, 10, 6, false},
      {9, 999999999, 10, 0, false},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(
        PreciseTimestamp(c.s1, c.n1).IsLater(PreciseTimestamp(c.s2, c.n2)),
        c.later);
  }

  int64_t before = Timestamp::CurrentSeconds();
  PreciseTimestamp now;
  now.SetToNow();
  int64_t after = Timestamp::CurrentSeconds();
  EXPECT_GE(now.Seconds(), before);
  EXPECT_LE(now.Seconds(), after);
  EXPECT_EQ(now.Nanoseconds() % 1000000, 0);
  EXPECT_GE(now.Nanoseconds(), 0);
  EXPECT_LT(now.Nanoseconds(), 1000000000);
}

// With exact epoch seconds both corrections leave the value as it is, even in a zone away from
// UTC.
TEST_F(TimestampTest, ZoneCorrectionKeepsExactEpochSeconds) {
  UseZone(kBerlin);
  EXPECT_EQ(AddZoneCorrection(kMarch5), kMarch5);
  EXPECT_EQ(SubtractZoneCorrection(kMarch5), kMarch5);
}

}  // namespace
