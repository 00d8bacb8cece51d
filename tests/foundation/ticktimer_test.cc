/*
 * Tests two small timing helpers: text for a millisecond count written as seconds, and elapsed
 * time from a 32-bit tick counter.
 */
#include "foundation/ticktimer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The text keeps four characters while it can and truncates rather than rounds, as 1234 becomes
// "1.23" and 99999 becomes "99.9"; from 100000 the point is dropped and only whole seconds remain.
TEST(TickTimer, MillisAsSecondsKeepsThreeTruncatedDigits) {
  struct Case {
    int32_t ms;
    const char *text;
  } const kCases[] = {
      {0, ".000"},
      {7, ".007"},
      {234, ".234"},
      {999, ".999"},
      {1000, "1.00"},
      {1234, "1.23"},
      {9999, "9.99"},
      {10000, "10.0"},
      {12345, "12.3"},
      {99999, "99.9"},
      {100000, "100"},
      {123456, "123"},
      {2147483647, "2147483"},
  };
  for (const Case &c : kCases) {
    NumText out;
    EXPECT_EQ(std::string(FormatMillisAsSeconds(c.ms, &out).Text()), c.text)
        << c.ms;
  }
}

// Elapsed time is the unsigned difference now minus start, so one wrap still counts right: from
// 0xFFFFFF00 to 0x100 is 0x100 plus 0x100, that is 512, and from 4294967000 to 1000 is 296 plus
// 1000, that is 1296.
TEST(TickTimer, ElapsedSurvivesOneWrapOfTheCounter) {
  struct Case {
    uint32_t start, now;
    int elapsed;
  } const kCases[] = {
      {1500, 4250, 2750},
      {0xFFFFFF00u, 0x100u, 512},
      {0xFFFFFFFFu, 0u, 1},
      {4294967000u, 1000u, 1296},
  };
  for (const Case &c : kCases) {
    TickTimer t;
    t.StartAt(c.start);
    EXPECT_EQ(t.ElapsedMillisAt(c.now), c.elapsed) << c.start << " " << c.now;
  }
}

}  // namespace
