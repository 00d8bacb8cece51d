/*
 * Tests how debug levels combine a process-wide tunable with per-thread overrides, and how the
 * installed ZQDebugConfig hook turns TunableTable::DebugPrint calls into output. Text is buffered
 * in the hook until a newline ends a line. The whole line then goes to a callback, to a reporter,
 * or to standard output when no hook is installed. The fixture clears this thread's overrides
 * before and after each test, and puts back whichever hook was installed when the fixture was
 * built.
 */
#include "foundation/debug.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/errorreporter.h"

namespace {

// Saves the table and this thread's overrides and hook slot.
class DebugTest : public ::testing::Test {
 protected:
  void SetUp() override { DebugOverrides::Clear(); }
  void TearDown() override {
    DebugOverrides::Clear();
    ZQDebugConfig::Install(saved_hook_);
  }

  TunableSnapshot saved_tunables_;
  // Members are initialized when the fixture is constructed, before SetUp and the test body, so
  // this holds the hook that was current before the test installed its own.
  ZQDebugConfig *saved_hook_ = ZQDebugConfig::Current();
};

// Collects every line a hook hands out.
struct Lines {
  std::vector<std::string> got;
  // Has the plain function shape SetCallback takes, with the collector passed back as context;
  // copying by Length keeps the line exactly as the hook buffered it.
  static void Take(void *context, StrBuf *text) {
    static_cast<Lines *>(context)->got.emplace_back(text->Text(),
                                                    text->Length());
  }
};

// The result is the larger of the table's level and the override, and an override below zero
// counts as none: "map=5" with 3 gives 5, "map=1" with 3 gives 3, and "map=2" with -2 stays 2.
TEST_F(DebugTest, OverrideRaisesButNeverLowersTheProcessLevel) {
  struct Case {
    const char *levels;
    int override_level;
    int expected;
  } const kCases[] = {
      {"map=1", -1, 1}, {"map=1", 3, 3},  {"map=5", 3, 5},
      {"map=0", 0, 0},  {"map=2", -2, 2},
  };
  for (const Case &c : kCases) {
    TunableTable::SetFromText(c.levels);
    DebugOverrides::Set(kDebugMap, c.override_level);
    EXPECT_EQ(DebugLevel(kDebugMap), c.expected)
        << c.levels << " override " << c.override_level;
    // Level on this thread already includes the override, so it agrees with DebugLevel.
    EXPECT_EQ(TunableTable::Level(kDebugMap), c.expected);
  }
  // track starts at -1: an override of -1 means "none", not a level.
  DebugOverrides::Set(kDebugTrack, -1);
  EXPECT_EQ(DebugLevel(kDebugTrack), -1);
  DebugOverrides::Set(kDebugTrack, 0);
  EXPECT_EQ(DebugLevel(kDebugTrack), 0);
}

TEST_F(DebugTest, OverridesBelongToOneThread) {
  TunableTable::SetFromText("db=1");
  DebugOverrides::Set(kDebugDb, 4);
  int other_override = 0, other_level = 0;
  // A fresh thread sees no override (-1) and only the table's 1, while the setting thread still
  // reads 4.
  std::thread t([&] {
    other_override = DebugOverrides::Get(kDebugDb);
    other_level = TunableTable::Level(kDebugDb);
  });
  t.join();
  EXPECT_EQ(other_override, -1);
  EXPECT_EQ(other_level, 1);
  EXPECT_EQ(TunableTable::Level(kDebugDb), 4);
}

TEST_F(DebugTest, HookCollectsUntilALineEnds) {
  Lines lines;
  ZQDebugConfig hook;
  hook.SetCallback(&Lines::Take, &lines);
  ZQDebugConfig::Install(&hook);

  // No newline yet, so the text stays in the hook's buffer and the callback is not called.
  TunableTable::DebugPrint("a=%d", 1);
  EXPECT_TRUE(lines.got.empty());
  TunableTable::DebugPrint(" b%s\n", "c");
  // Each piece is 300 bytes, so the line is 603 bytes with the separator and newline; it must
  // still arrive whole in a single callback call.
  std::string big(300, 'x');
  TunableTable::DebugPrint("%s|%s\n", big.c_str(), big.c_str());
  TunableTable::DebugPrint("short\n");

  ASSERT_EQ(lines.got.size(), 3u);
  EXPECT_EQ(lines.got[0], "a=1 bc\n");
  EXPECT_EQ(lines.got[1], big + "|" + big + "\n");
  EXPECT_EQ(lines.got[2], "short\n");
  // Handing out a line empties the buffer, so nothing is left behind after the last newline.
  EXPECT_EQ(hook.Buffer()->Length(), 0u);
}

TEST_F(DebugTest, DebugPrintKeepsTheLastError) {
  ZQDebugConfig hook;
  Lines lines;
  hook.SetCallback(&Lines::Take, &lines);
  ZQDebugConfig::Install(&hook);
  // errno is set before printing and checked after, on both the hook path and the plain
  // standard-output path.
  errno = EACCES;
  TunableTable::DebugPrint("%s\n", "with hook");
  EXPECT_EQ(errno, EACCES);

  ZQDebugConfig::Install(nullptr);
  testing::internal::CaptureStdout();
  errno = ENOENT;
  TunableTable::DebugPrint("plain %d\n", 7);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain 7\n");
}

// Before "time=1" a line goes out bare; after it, each line is preceded by the date, time, a
// nine-digit field and the pid.
TEST_F(DebugTest, OutputGoesToTheReporterWithThePrefixWhenTimed) {
  ZQDebugConfig hook;
  ErrorReporter *reporter = new ErrorReporter;
  reporter->SetTarget("stdout");
  hook.SetReporter(reporter, true);
  ZQDebugConfig::Install(&hook);

  testing::internal::CaptureStdout();
  TunableTable::DebugPrint("untimed\n");
  TunableTable::SetFromText("time=1");
  TunableTable::DebugPrint("timed\n");
  std::string out = testing::internal::GetCapturedStdout();

  std::regex expected(
      "untimed\n"
      "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{9} "
      "pid [0-9]+: timed\n");
  EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

TEST_F(DebugTest, ReserveTracksTheHighWaterMark) {
  ZQDebugConfig hook;
  // The expected values trace as follows: 10 from empty, still 10 when asking for less, 6 once 4
  // bytes are buffered and 2 are asked for, then 20.
  EXPECT_EQ(hook.Reserve(10), 10);
  EXPECT_EQ(hook.Reserve(5), 10);
  hook.Buffer()->AppendText("abcd");
  EXPECT_EQ(hook.Reserve(2), 6);
  EXPECT_EQ(hook.Reserve(20), 20);
}

TEST_F(DebugTest, CloneCopiesOnlyTheReporter) {
  ZQDebugConfig plain;
  Lines lines;
  plain.SetCallback(&Lines::Take, &lines);
  // The copy gets neither the callback nor its context, so its Output falls back to standard
  // output and the collector stays empty.
  ZQDebugConfig *plain_copy = plain.Clone();
  EXPECT_EQ(plain_copy->Reporter(), nullptr);
  // No callback was copied: output of the copy reaches standard output.
  plain_copy->Buffer()->AppendText("copy\n");
  testing::internal::CaptureStdout();
  plain_copy->Output();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "copy\n");
  EXPECT_TRUE(lines.got.empty());
  delete plain_copy;

  ErrorReporter reporter;
  reporter.SetTag("tagged");
  reporter.SetTarget("stdout");
  ZQDebugConfig with_reporter;
  with_reporter.SetReporter(&reporter, false);
  ZQDebugConfig *copy = with_reporter.Clone();
  ASSERT_NE(copy->Reporter(), nullptr);
  // The copy holds its own reporter object with the same tag and target, not the original's
  // pointer.
  EXPECT_NE(copy->Reporter(), &reporter);
  EXPECT_STREQ(copy->Reporter()->Tag(), "tagged");
  EXPECT_EQ(copy->Reporter()->TargetKind(), ErrorReporter::kTargetStdout);
  delete copy;
}

TEST_F(DebugTest, DeletingTheInstalledHookEmptiesTheSlot) {
  ZQDebugConfig *installed = new ZQDebugConfig;
  ZQDebugConfig::Install(installed);
  ZQDebugConfig *other = new ZQDebugConfig;
  // Deleting a hook that is not installed leaves the slot alone; only deleting the installed one
  // clears it.
  delete other;
  EXPECT_EQ(ZQDebugConfig::Current(), installed);
  delete installed;
  EXPECT_EQ(ZQDebugConfig::Current(), nullptr);

  // Output of a hook that never buffered anything writes nothing.
  ZQDebugConfig empty;
  testing::internal::CaptureStdout();
  empty.Output();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(DebugTest, PrefixNamesTimeAndThread) {
  StrBuf prefix;
  prefix.AppendText("old");
  // The old "old" text must be gone, since regex_match needs the whole buffer to be just the
  // prefix.
  FormatDebugPrefix(&prefix);
  std::regex expected(
      "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{9} "
      "pid [0-9]+: ");
  EXPECT_TRUE(std::regex_match(std::string(prefix.Text()), expected))
      << prefix.Text();

  Lines lines;
  ZQDebugConfig hook;
  hook.SetCallback(&Lines::Take, &lines);
  ZQDebugConfig::Install(&hook);
  // The prefix waits in the hook's buffer without a newline, so it and the next line reach the
  // callback as one line.
  TunableTable::DebugPrintPrefix();
  TunableTable::DebugPrint("line\n");
  ASSERT_EQ(lines.got.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(lines.got[0], std::regex(".* pid [0-9]+: line\n")))
      << lines.got[0];
}

}  // namespace
