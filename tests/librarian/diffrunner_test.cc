/*
 * Tests the line diff runner end to end. Each case goes through RunDiff, which writes the two
 * texts to files "a" and "b" in the temp directory, and the test checks the error, the script and
 * the command count against fixed values. Where a `diff` tool is installed, the script is also
 * compared with GNU diff's "-n" output, with command lines ending in CR LF. Random pairs check
 * that applying the script rebuilds B and deletes and adds as many lines as GNU diff's minimal
 * script; a small search budget checks that the cut-down search still rebuilds B. Further tests
 * parse option texts and use armed native faults to make Setup, OpenOutput and Close fail.
 */
#include "librarian/diffrunner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/charset.h"
#include "foundation/error.h"
#include "foundation/filesys.h"
#include "librarian/diffoptions.h"
#include "foundation/tunabletable.h"
#include "librarian/lcssearch.h"
#include "platform/nativefile.h"
#include "tests/librarian/diffkit.h"
#include "tests/support/testkit.h"

namespace {

using diffkit::RunDiff;

class DiffRunnerTest : public testkit::TempDirTest {
 protected:
  DiffRunnerTest() : TempDirTest("diffrunner") {}
  // Armed faults and the token limit are process-wide, so they are reset here and cannot leak into
  // the next test.
  void TearDown() override {
    platform::ClearNativeFaults();
    // Sets the limit back to 0, undoing the 300 that TokenCountPastTheIndexRange sets.
    Sequence::SetMaxTokens(0);
    TempDirTest::TearDown();
  }

  // GNU diff's "-n" script of the two files last written by RunDiff (with
  // -d when minimal), command lines ending in CR LF.
  std::string GnuScript(bool minimal = false) {
    std::vector<std::string> args = {"diff", "-n", Path("a"), Path("b")};
    // "-d" goes right after "diff" so that the two paths stay the last arguments.
    if (minimal) args.insert(args.begin() + 1, "-d");
    return diffkit::CommandsToCrLf(diffkit::RunTool(args));
  }
};

TEST_F(DiffRunnerTest, ScriptsOfTheBasicCases) {
  struct Case {
    const char *name;
    std::string a, b;
    std::string script;
    int count;
  };
  // In a script, "dN M" deletes M lines of A starting at line N, and "aN M" adds the M lines that
  // follow it after line N of A. For example, "middle changed" becomes "d2 1" then "a2 1" with
  // "TWO", which is two commands. A line's ending is part of the line, so "x\n" against "x\r\n",
  // or a final line that loses its LF, is a replacement.
  const Case kCases[] = {
      {"identical", "one\ntwo\nthree\n", "one\ntwo\nthree\n", "", 0},
      {"both empty", "", "", "", 0},
      {"first line kept", "one\ntwo\nthree\n", "one\n", "d2 2\r\n", 1},
      {"empty first", "", "one\ntwo\n", "a0 2\r\none\ntwo\n", 1},
      {"middle changed", "one\ntwo\nthree\n", "one\nTWO\nthree\n",
       "d2 1\r\na2 1\r\nTWO\n", 2},
      {"last line without LF", "one\n", "one\ntwo",
       "a1 1\r\ntwo", 1},
      {"LF dropped from the last line", "one\ntwo\n", "one\ntwo",
       "d2 1\r\na2 1\r\ntwo", 2},
      {"all deleted", "one\ntwo\n", "", "d1 2\r\n", 1},
      {"added text keeps CR LF", "x\n", "x\r\ny\r\n",
       "d1 1\r\na1 2\r\nx\r\ny\r\n", 2},
  };
  // Without the tool, the fixed scripts are still checked.
  const bool gnu = diffkit::HaveTool("diff");
  if (!gnu) std::printf("GNU diff is missing: scripts not compared with it\n");
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const diffkit::DiffResult r = RunDiff(dir_, c.a, c.b);
    EXPECT_EQ("", r.error);
    EXPECT_EQ(c.script, r.script);
    EXPECT_EQ(c.count, r.count);
    if (gnu) {
      EXPECT_EQ(GnuScript(), r.script);
    }
  }
}

// Random pairs drawn from a few lines (so that many repeat), some without a
// final LF and some holding CR: the script turns A into B, and it is as
// short as GNU diff's minimal one.
TEST_F(DiffRunnerTest, RandomPairsApplyAndAreMinimal) {
  const std::vector<std::string> kLines = {
      "alpha\n", "beta\n", "gamma\n", "alpha\r\n", "\n", "\r\n",
      "de\rlta\n", "  alpha\n", "beta  \n", "x\n"};
  const bool gnu = diffkit::HaveTool("diff");
  if (!gnu) std::printf("GNU diff is missing: minimality not compared\n");
  // A fixed seed makes a failing round repeat on every run.
  std::mt19937 rng(20261214);
  auto text = [&](int lines) {
    std::string t;
    for (int i = 0; i < lines; ++i) t += kLines[rng() % kLines.size()];
    // One in four non-empty texts loses its last byte. A text that ended in "\r\n" then ends in a
    // bare CR.
    if (!t.empty() && rng() % 4 == 0) t.pop_back();  // no final LF
    return t;
  };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const std::string a = text(static_cast<int>(rng() % 201));
    std::string b;
    // One round in three diffs two unrelated texts; the others diff A against an edited copy of
    // itself.
    if (rng() % 3 == 0) {
      b = text(static_cast<int>(rng() % 201));
    } else {
      // A near copy: a few lines changed, dropped or added.
      std::vector<std::string> lines = diffkit::Lines(a);
      const int edits = static_cast<int>(rng() % 12);
      for (int i = 0; i < edits; ++i) {
        // The index runs from 0 to size inclusive so that an insertion can append. Erase and
        // replace skip the index equal to size. When there are no lines, no random number is drawn
        // for the index.
        const size_t at = lines.empty() ? 0 : rng() % (lines.size() + 1);
        switch (rng() % 3) {
          case 0:
            if (at < lines.size()) lines.erase(lines.begin() + at);
            break;
          case 1:
            lines.insert(lines.begin() + at, kLines[rng() % kLines.size()]);
            break;
          default:
            if (at < lines.size()) lines[at] = kLines[rng() % kLines.size()];
            break;
        }
      }
      for (const std::string &l : lines) b += l;
    }
    const diffkit::DiffResult r = RunDiff(dir_, a, b, round % 2);
    ASSERT_EQ("", r.error);
    long deleted = 0, added = 0;
    // Apply reads command lines ending in "\r\n" and counts the lines the script deletes and adds.
    ASSERT_EQ(b, diffkit::Apply(a, r.script, "\r\n", &deleted, &added));
    if (gnu) {
      long gnu_deleted = 0, gnu_added = 0;
      const std::string gnu_script = GnuScript(true);
      ASSERT_EQ(b, diffkit::Apply(a, gnu_script, "\r\n", &gnu_deleted,
                                  &gnu_added));
      // Only the counts are compared, since two scripts of equal length can differ in which lines
      // they pick.
      EXPECT_EQ(gnu_deleted, deleted);
      EXPECT_EQ(gnu_added, added);
    }
  }
}

// With a small budget the search cuts large rectangles at their centre: the
// script is then longer than the shortest but still turns A into B.
TEST_F(DiffRunnerTest, OverBudgetSearchStillTransforms) {
  // Lowers the search budget so that texts of 1500 lines from an eight-line alphabet go past it.
  TunableTable::SetFromText("diff.slimit1=10000");
  std::mt19937 rng(152);
  const std::vector<std::string> kLines = {"a\n", "b\n", "c\n", "d\n",
                                           "e\n", "f\n", "g\n", "h\n"};
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::string a, b;
    for (int i = 0; i < 1500; ++i) a += kLines[rng() % kLines.size()];
    for (int i = 0; i < 1500; ++i) b += kLines[rng() % kLines.size()];
    const diffkit::DiffResult r = RunDiff(dir_, a, b, 1);
    ASSERT_EQ("", r.error);
    long deleted = 0, added = 0;
    ASSERT_EQ(b, diffkit::Apply(a, r.script, "\r\n", &deleted, &added));
    // B has 1500 lines, so the net change of the script applied to A's 1500 lines must be zero.
    EXPECT_EQ(1500, 1500 - deleted + added);
  }
}

TEST_F(DiffRunnerTest, OptionTexts) {
  struct Case {
    const char *text;  // null: no text at all
    int output, mode, style;
    int32_t context;
  };
  // A null text leaves every field 0. Any text, even an empty one, sets context to -1 unless it
  // holds digits. For mode and output, the later of two letters wins ("lw" gives 4, "cu" gives 2).
  // "x" with "g" gives style 4 in either order. The context value stops at INT32_MAX instead of
  // wrapping.
  const Case kCases[] = {
      {nullptr, 0, 0, 0, 0},
      {"", 0, 0, 0, -1},
      {"c", 1, 0, 0, -1},
      {"U5", 2, 0, 0, 5},
      {"n", 3, 0, 0, -1},
      {"h", 4, 1, 0, -1},
      {"H", 4, 1, 0, -1},
      {"v", 4, 5, 0, -1},
      {"s", 5, 0, 0, -1},
      {"l", 0, 2, 0, -1},
      {"b", 0, 3, 0, -1},
      {"w", 0, 4, 0, -1},
      {"lw", 0, 4, 0, -1},  // a later letter wins
      {"cu", 2, 0, 0, -1},
      {"t", 0, 0, 2, -1},
      {"g", 0, 0, 1, -1},
      {"xg", 0, 0, 4, -1},
      {"gx", 0, 0, 4, -1},
      {"X", 0, 0, 3, -1},
      {"tG", 0, 0, 1, -1},
      {"1c2u3", 2, 0, 0, 123},  // digits accumulate over the whole text
      {"-?z", 0, 0, 0, -1},     // other characters are ignored
      {"99999999999", 0, 0, 0, INT32_MAX},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    DiffOptions o;
    o.Parse(c.text);
    EXPECT_EQ(c.output, o.output);
    EXPECT_EQ(c.mode, o.mode);
    EXPECT_EQ(c.style, o.style);
    EXPECT_EQ(c.context, o.context);
  }
}

TEST_F(DiffRunnerTest, UnreadableFirstFileStopsSetup) {
  diffkit::WriteBytes(Path("a"), "one\n");
  diffkit::WriteBytes(Path("b"), "two\n");
  auto fa = testkit::MakeFile(Path("a"), kFileTypeBinary);
  auto fb = testkit::MakeFile(Path("b"), kFileTypeBinary);
  // Opening "a" fails with EACCES. The error names the full path, and Search then returns null, so
  // nothing is searched after a failed Setup.
  platform::ArmNativeFault(platform::NativeOp::kOpen, EACCES, -1, "/a");
  DiffOptions options;
  options.Parse("");
  DiffRunner runner;
  Error e;
  runner.Setup(fa.get(), fb.get(), &options, &e);
  EXPECT_EQ("open for read: " + Path("a") + ": Permission denied",
            testkit::Text(e));
  EXPECT_EQ(nullptr, runner.Search());
}

// A file that cannot be read to its end is not taken for a shorter file.
TEST_F(DiffRunnerTest, ReadErrorStopsSetup) {
  diffkit::WriteBytes(Path("a"), "one\n");
  diffkit::WriteBytes(Path("b"), "two\n");
  auto fa = testkit::MakeFile(Path("a"), kFileTypeBinary);
  auto fb = testkit::MakeFile(Path("b"), kFileTypeBinary);
  // The fault hits a read, not the open. Setup must report it instead of diffing a truncated "a".
  platform::ArmNativeFault(platform::NativeOp::kRead, EIO, 1);
  DiffOptions options;
  options.Parse("");
  DiffRunner runner;
  Error e;
  runner.Setup(fa.get(), fb.get(), &options, &e);
  EXPECT_EQ("read: " + Path("a") + ": Input/output error", testkit::Text(e));
  EXPECT_EQ(nullptr, runner.Search());
}

TEST_F(DiffRunnerTest, OutputFailures) {
  diffkit::WriteBytes(Path("a"), "one\n");
  diffkit::WriteBytes(Path("b"), "two\n");
  DiffOptions options;
  options.Parse("");
  {
    SCOPED_TRACE("a directory");
    DiffRunner runner;
    Error e;
    // Opening the temp directory itself as the output is reported as a write error with that path.
    // Close is still called after the failure.
    runner.OpenOutput(StrPtr(dir_.c_str()), &e);
    EXPECT_EQ("write: " + dir_ + ": Is a directory", testkit::Text(e));
    runner.Close(&e);
  }
  // Here OpenOutput succeeds and the script is written, but the write failure shows up only at
  // Close, and the error names "diff", not the device. "one" against "two" gives a delete and an
  // add, so there are 2 commands.
  if (FileExists("/dev/full")) {
    SCOPED_TRACE("a full device");
    auto fa = testkit::MakeFile(Path("a"), kFileTypeBinary);
    auto fb = testkit::MakeFile(Path("b"), kFileTypeBinary);
    DiffRunner runner;
    Error e;
    runner.Setup(fa.get(), fb.get(), &options, &e);
    runner.OpenOutput("/dev/full", &e);
    ASSERT_FALSE(e.Failed()) << testkit::Text(e);
    runner.WriteRcsScript();
    EXPECT_EQ(2, runner.CommandCount());
    runner.Close(&e);
    EXPECT_EQ("write: diff: No space left on device", testkit::Text(e));
  } else {
    std::printf("/dev/full is missing: the full-device case is skipped\n");
  }
}

// Under a Unicode character set the path's UTF-16 form is held to 520
// bytes; up to that the path opens by its own bytes.
TEST_F(DiffRunnerTest, UnicodePathLimit) {
  // The limit applies only under this Unicode character set, which ClearThreadCharSet undoes at
  // the end of the test.
  SetThreadCharSet(kCharSetUtf8);
  // 260 characters give 520 bytes of UTF-16; 261 give 522.
  const std::string fits = Path(std::string(260 - dir_.size() - 1, 'f'));
  const std::string too_long = Path(std::string(261 - dir_.size() - 1, 'g'));
  {
    DiffRunner runner;
    Error e;
    runner.OpenOutput(StrPtr(fits.c_str()), &e);
    EXPECT_FALSE(e.Failed()) << testkit::Text(e);
    runner.Close(&e);
    EXPECT_TRUE(FileExists(fits.c_str()));
  }
  {
    DiffRunner runner;
    Error e;
    runner.OpenOutput(StrPtr(too_long.c_str()), &e);
    EXPECT_EQ("write: " + too_long + ": File name too long",
              testkit::Text(e));
    EXPECT_FALSE(FileExists(too_long.c_str()));
  }
  ClearThreadCharSet();
}

// A file with more tokens than the search's indices hold is refused, not
// wrapped round.
TEST_F(DiffRunnerTest, TokenCountPastTheIndexRange) {
  // With at most 300 tokens, a file of 301 lines is refused as an allocation failure. Removing one
  // "line\n" (5 bytes) leaves 300 lines, which are diffed into 2 commands against "x\n".
  Sequence::SetMaxTokens(300);
  std::string many;
  for (int i = 0; i < 301; ++i) many += "line\n";
  diffkit::DiffResult r = RunDiff(dir_, many, "x\n");
  EXPECT_EQ("new: out of memory: Cannot allocate memory", r.error);
  many.resize(many.size() - 5);
  r = RunDiff(dir_, many, "x\n");
  EXPECT_EQ("", r.error);
  EXPECT_EQ(2, r.count);
}

}  // namespace
