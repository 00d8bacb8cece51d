/*
 * Checks how the program's entry point turns argument words into merge settings, using a launcher
 * that only records what it is handed, so no merge runs. Each test starts in a fresh temporary
 * directory's "work" subfolder, so relative source paths resolve against a known place. The
 * process-wide state that parsing changes is put back afterwards: case mode, error reporter and
 * working directory. A refused command line must return 1 without launching, and a real launcher's
 * failure must end the process with status 255.
 */
#include "tool/entrypoint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/errorreporter.h"
#include "foundation/strbuf.h"
#include "tool/mergelauncher.h"
#include "tool/msgquillfuse.h"
#include "tool/termsprompt.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;

// Keeps a copy of what the entry point handed over.
class RecordingLauncher : public MergeLauncher {
 public:
  // Leaves the error untouched, so Main sees every launch as a success and returns 0.
  void Launch(const MergeSettings &settings, Error *) override {
    ++calls;
    received = settings;
    // Reads the case mode at launch time, so a test can show that -C was applied before the merge
    // began rather than after.
    case_mode_seen = CaseMode::Get();
  }
  int calls = 0;
  MergeSettings received;
  int case_mode_seen = -1;
};

// Sends standard output and error to /dev/null while it lives, so that
// refusals printed by the entry point stay out of the test log.
class QuietStreams {
 public:
  QuietStreams() {
    // Flushes first so output buffered before the swap still reaches the real stdout, not
    // /dev/null.
    std::fflush(stdout);
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    close(null_fd);
  }
  ~QuietStreams() {
    // Flushes while fd 1 is still /dev/null so output buffered during the quiet span is discarded
    // instead of leaking into the restored stream.
    std::fflush(stdout);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
  }

 private:
  int saved_out_;
  int saved_err_;
};

// Runs the entry point inside a temporary directory, and puts back the
// process-wide state it changes.
class EntryPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_mode_ = CaseMode::Get();
    saved_fixed_ = CaseMode::IsFixed();
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    saved_cwd_ = cwd;
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a
    // literal.
    char pattern[] = "/tmp/qf-entry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char real[PATH_MAX];
    // Resolves links in the temporary path so expected paths built from dir_ match the absolute
    // paths the entry point computes.
    ASSERT_NE(realpath(pattern, real), nullptr);
    dir_ = real;
    std::filesystem::create_directory(dir_ + "/work");
    // With the working directory at dir_/work, "left" resolves to dir_/work/left and "../right" to
    // dir_/right.
    ASSERT_EQ(chdir((dir_ + "/work").c_str()), 0);
  }
  void TearDown() override {
    CaseMode::Set(saved_mode_);
    CaseMode::SetFixed(saved_fixed_);
    ProcessErrorReporter().SetTag("Error");
    ProcessErrorReporter().SetTarget("stderr");
    EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    std::filesystem::remove_all(dir_);
  }

  // Prepends the program name as argv[0] and null-terminates the pointer list; words and pointers
  // live in members so argv stays valid for the whole Main call.
  int Run(std::vector<std::string> words, MergeLauncher &launcher) {
    words.insert(words.begin(), "quillfuse");
    words_ = std::move(words);
    ptrs_.clear();
    for (std::string &w : words_) ptrs_.push_back(w.data());
    ptrs_.push_back(nullptr);
    return EntryPoint::Main(static_cast<int>(words_.size()), ptrs_.data(),
                            launcher);
  }

  std::string dir_;

 private:
  // Placeholder values; SetUp overwrites both before any test runs.
  int saved_mode_ = 1;
  bool saved_fixed_ = false;
  std::string saved_cwd_;
  std::vector<std::string> words_;
  std::vector<char *> ptrs_;
};

TEST_F(EntryPointTest, SettingsReachTheLauncher) {
  RecordingLauncher launcher;
  ASSERT_EQ(
      Run({"-y", "-sb", "-v", "6", "-o", "0", "-t", "offset", "-C", "2", "-cr",
           "-ul", "-jr", "-S", "next", "-f", "left", "../right", "/abs/out"},
          launcher),
      0);
  ASSERT_EQ(launcher.calls, 1);
  const MergeSettings &s = launcher.received;
  EXPECT_EQ(s.merge_type, kMergeTypeOffset);
  EXPECT_EQ(s.offset, 0);
  EXPECT_TRUE(s.offset_given);
  EXPECT_EQ(s.verbosity, 6);
  EXPECT_EQ(s.review_mode, kReviewBoth);
  EXPECT_EQ(s.config_side, kSideRight);
  EXPECT_EQ(s.user_side, kSideLeft);
  EXPECT_EQ(s.job_side, kSideRight);
  EXPECT_EQ(s.summary_mode, kSummaryNext);
  EXPECT_TRUE(s.force);
  EXPECT_TRUE(s.review.make);
  EXPECT_TRUE(s.review.relocate_right);
  EXPECT_EQ(s.review.print_mask, 97);
  // -C is in force before the merge opens any table.
  EXPECT_EQ(launcher.case_mode_seen, 2);
  // -C also fixes the case mode, which TearDown undoes with the saved flag.
  EXPECT_TRUE(CaseMode::IsFixed());

  EXPECT_EQ(Str(s.left_arg), "left");
  EXPECT_EQ(Str(s.right_arg), "../right");
  EXPECT_EQ(Str(s.output_arg), "/abs/out");
  EXPECT_EQ(Str(s.left_path), dir_ + "/work/left");
  EXPECT_EQ(Str(s.right_path), dir_ + "/right");
  EXPECT_EQ(Str(s.output_path), "/abs/out");
  EXPECT_EQ(Str(s.review.left_root), dir_ + "/work/left");
  EXPECT_EQ(Str(s.review.right_root), dir_ + "/right");
  EXPECT_EQ(Str(s.review.output_root), "/abs/out");
}

TEST_F(EntryPointTest, ModeZAndNoModeMakeNoReviewMerger) {
  // None of these three options may ask for the review merger, so review.make stays false.
  for (const char *mode : {"-slz", "-sz", "-v2"}) {
    SCOPED_TRACE(mode);
    RecordingLauncher launcher;
    ASSERT_EQ(Run({"-y", mode, "-t", "merge", "a", "b", "c"}, launcher), 0);
    ASSERT_EQ(launcher.calls, 1);
    EXPECT_FALSE(launcher.received.review.make);
  }
}

TEST_F(EntryPointTest, RefusedCommandLinesNeverReachTheLauncher) {
  const std::vector<std::string> kCases[] = {
      {"-y", "-t", "merge", "a", "b"},
      {"-y", "-t", "merge", "a", "b", "c", "d"},
      {"-y", "a", "b", "c"},
      {"-y", "-t", "Merge", "a", "b", "c"},
      {"-y", "-t", "merge", "-S", "Next", "a", "b", "c"},
      {"-y", "-t", "merge", "-s", "q", "a", "b", "c"},
      {"-y", "-t", "offset", "-o", "abc", "a", "b", "c"},
      {"-y", "-t", "offset", "-o", "12x", "a", "b", "c"},
      {"-y", "-t", "merge", "-v", "x", "a", "b", "c"},
      {"-y", "-t", "merge", "-C", "7", "a", "b", "c"},
  };
  // One QuietStreams lives across every case, keeping each refusal message out of the log.
  QuietStreams quiet;
  for (const std::vector<std::string> &c : kCases) {
    RecordingLauncher launcher;
    EXPECT_EQ(Run(c, launcher), 1);
    EXPECT_EQ(launcher.calls, 0);
  }
  RecordingLauncher launcher;
  // -V and -h end with status 0 even before a valid command line, and still never launch.
  EXPECT_EQ(Run({"-V", "-t", "merge", "a", "b", "c"}, launcher), 0);
  EXPECT_EQ(Run({"-h", "-y", "-t", "merge", "a", "b", "c"}, launcher), 0);
  EXPECT_EQ(launcher.calls, 0);
}

TEST_F(EntryPointTest, ProgramLauncherFailuresEndWithStatus255) {
  // The threadsafe style re-runs the test binary to reach this test, so the child gets its own
  // fresh temporary directory where "a" does not exist and chdir fails.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(Run({"-y", "-t", "merge", "a", "b", "c"}, ProgramMergeLauncher()),
              ::testing::ExitedWithCode(255),
              "chdir: .*/a: No such file or directory");
  // Code-review options are taken like any other: the roots stop the run.
  EXPECT_EXIT(
      Run({"-y", "-f", "-sb", "-t", "offset", "a", "b", "c"},
          ProgramMergeLauncher()),
      ::testing::ExitedWithCode(255), "chdir: .*/a: No such file or directory");
}

TEST(EntryPointVersionTest, RecordHoldsBuildAndTerms) {
  StrBuf banner;
  kQuillfuseVersion.FormatBanner(&banner, VersionInfo::kThreadingBuiltIn);
  const std::string text = Str(banner);
  EXPECT_NE(text.find("Parallel sync threading built-in.\n"),
            std::string::npos);
  const std::string rev = "Rev. QUILLFUSE/NTX64/2026.1/3036235 (2026/08/12).\n";
  // Guards substr, which would throw if the banner were shorter than the revision line.
  ASSERT_GE(text.size(), rev.size());
  EXPECT_EQ(text.substr(text.size() - rev.size()), rev);
  EXPECT_STREQ(kQuillfuseVersion.Terms(), TermsPrompt::kTerms);
}

}  // namespace
