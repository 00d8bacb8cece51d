/*
 * Exercises the merger that combines two source database roots into an empty output root: its
 * creation and refusal of bad roots, the locks it holds, counter and map loading, the pre-merge
 * checks with their -o offset and code-review options, the upgrade steps of a whole run, and
 * writes that meet a symbolic link. Most tests build the two roots from RootBuilder rows, create
 * the merger through CreateMerger, set its public side and mode fields, then call one phase method
 * and check the Error, the printed lines or the maps. The MergerTest fixture owns one merger at a
 * time and saves and restores the global case mode; tables of cases call StartCase first so each
 * begins with no merger and case mode 0 unfixed. CanWriteLockNow probes locks from a separate
 * session of the same process, and StdoutCapture redirects descriptor 1 so that plain stdio output
 * printed during Run is caught in a file.
 */
#include "tool/merger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbtablelocker.h"
#include "schema/tablelist.h"
#include "tests/support/rootbuilder.h"
#include "tests/support/rootkit.h"
#include "tests/support/testkit.h"
#include "tool/msgquillfuse.h"
#include "tool/reviewhooks.h"

namespace {

// Fills a fixed PATH_MAX buffer; when getcwd fails, for instance on a path longer than the buffer,
// the result is the empty string.
std::string CurrentDir() {
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? cwd : "";
}

// Two source roots made by the test, an empty output root, and the merger
// over them. Case mode and current directory are put back afterwards.
class MergerTest : public testkit::TempDirTest {
 protected:
  MergerTest() : TempDirTest("merger") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    // The case mode and whether it is fixed are read before any test body changes them, so
    // TearDown can put both back even after a run over mode-1 roots has changed them.
    saved_case_mode_ = CaseMode::Get();
    saved_case_fixed_ = CaseMode::IsFixed();
    // left_ and right_ are members, built before SetUp runs; Ok() reports whether their
    // construction worked, so a broken root stops the test here.
    ASSERT_TRUE(left_.Ok() && right_.Ok());
    output_ = Path("out");
    // The output root must exist and hold no database, since RefusedRoots shows that a directory
    // already holding one is refused.
    std::filesystem::create_directory(output_);
  }
  void TearDown() override {
    // Destroying the merger first releases what it holds on all three roots before the case mode
    // is restored and the base teardown runs.
    merger_.reset();
    CaseMode::Set(saved_case_mode_);
    CaseMode::SetFixed(saved_case_fixed_);
    TempDirTest::TearDown();
  }

  // Both sources get "change" and "upgrade" counters unless told not to.
  void AddCounters(RootBuilder *root, const std::string &change) {
    // The change value differs per test while upgrade is always 60. ASSERT inside a helper returns
    // only from the helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(root->Put("db.counters",
                          {{"COname", "change"}, {"COvalue", change}}));
    ASSERT_TRUE(
        root->Put("db.counters", {{"COname", "upgrade"}, {"COvalue", "60"}}));
  }

  void Create(int type, Error *e) {
    // The arguments after the type are an offset of 0 and false for whether -o was given; on
    // failure CreateMerger returns null and fills e, so merger_ may be left empty.
    merger_.reset(CreateMerger(StrPtr(left_.Dir().c_str()),
                               StrPtr(right_.Dir().c_str()),
                               StrPtr(output_.c_str()), type, 0, false, e));
    // Quiet by default; tests that read printed progress raise verbosity to 2 themselves.
    if (merger_) merger_->verbosity = 0;
  }

  // Every case of a table starts as the fixture does: no merger, case mode
  // 0 unfixed.
  void StartCase() {
    // The previous case's merger is destroyed before the mode changes and before that case's local
    // roots are replaced.
    merger_.reset();
    // Both settings are reset because a run over mode-1 roots, as in
    // ASecondRunInTheProcessMeetsNoTableOfTheFirst, leaves the mode changed.
    CaseMode::SetFixed(false);
    CaseMode::Set(0);
  }

  std::string Counter(const char *name) {
    // Looks the name up in the merger's loaded counter table; a missing name gives "(none)", which
    // cases use to say a counter must not appear.
    StrPtr *v = merger_->Counters()->LookupText(name);
    return v ? testkit::Str(*v) : "(none)";
  }

  // The argument is the case mode the root is built with, as
  // ASecondRunInTheProcessMeetsNoTableOfTheFirst passes 0 and 1.
  RootBuilder left_{0};
  RootBuilder right_{0};
  std::string output_;
  std::unique_ptr<Merger> merger_;
  int saved_case_mode_ = 0;
  bool saved_case_fixed_ = false;
};

// Whether a write lock on table of the root at dir can be had at once by a
// second table set of this process.
bool CanWriteLockNow(const std::string &dir, int table) {
  // A fresh session on dir gives a second table set, so the lock attempt competes with the
  // merger's own locks instead of sharing them.
  rootkit::RootSession session(dir, 0);
  EXPECT_EQ(session.Failure(), "");
  DbTableLocker locker(session.Set());
  locker.GetDb(table, DbTable::kWrite);
  Error e;
  // kNoWait makes LockAll return at once instead of blocking on a held lock; a result of 1 is
  // taken as the single requested table being locked.
  const int locked = locker.LockAll(&e, DbTableLocker::kNoWait);
  // A busy lock is not an error here; only a failing attempt is reported.
  EXPECT_FALSE(e.Failed()) << testkit::Text(e);
  return locked == 1;
}

TEST_F(MergerTest, RootsStayLockedWhileTheMergerLives) {
  ASSERT_NO_FATAL_FAILURE(AddCounters(&left_, "3"));
  ASSERT_NO_FATAL_FAILURE(AddCounters(&right_, "4"));
  ASSERT_TRUE(left_.Put("db.rev", {{"REdfile", "//depot/a"}, {"RErev", "1"}}));
  // The right root loses its db.rev file so the check below can show that creating the merger does
  // not make one there.
  ASSERT_TRUE(std::filesystem::remove(right_.Dir() + "/db.rev"));
  const std::string start = CurrentDir();
  Error e;
  Create(kMergeTypeMerge, &e);
  ASSERT_FALSE(e.Failed()) << testkit::Text(e);
  ASSERT_NE(merger_, nullptr);
  // Creating the merger must leave the process in the directory it started in.
  EXPECT_EQ(CurrentDir(), start);
  // The module-level path getters return the roots that were passed to CreateMerger.
  EXPECT_EQ(testkit::Str(MergeOutputRootPath()), output_);
  EXPECT_EQ(testkit::Str(MergeLeftRootPath()), left_.Dir());

  for (const std::string &dir : {left_.Dir(), right_.Dir(), output_}) {
    EXPECT_FALSE(std::filesystem::exists(dir + "/db.monitor")) << dir;
  }
  // A source gains no table file it did not have.
  EXPECT_FALSE(std::filesystem::exists(right_.Dir() + "/db.rev"));

  // The merger holds left's db.rev, which has a row, so a second table set cannot lock it.
  EXPECT_FALSE(CanWriteLockNow(left_.Dir(), kTableRev));
  int output_files = 0;
  // Only tables whose file exists are probed; a fresh output root is expected to hold more than
  // 100 such files, each locked.
  for (int table = 0; table < kDbTableCount; ++table) {
    // Retired tables get no file in a new root.
    const std::string name = GetDbTableList()[table].name;
    if (!std::filesystem::exists(output_ + "/" + name)) continue;
    ++output_files;
    EXPECT_FALSE(CanWriteLockNow(output_, table)) << name;
  }
  EXPECT_GT(output_files, 100);

  // Destroying the merger must release its locks; the left table and four tables of the output are
  // probed.
  merger_.reset();
  EXPECT_TRUE(CanWriteLockNow(left_.Dir(), kTableRev));
  for (int table : {kTableCounters, kTableRev, kTableJob, kTableProtect}) {
    EXPECT_TRUE(CanWriteLockNow(output_, table))
        << GetDbTableList()[table].name;
  }
}

TEST_F(MergerTest, RefusedRoots) {
  ASSERT_NO_FATAL_FAILURE(AddCounters(&left_, "3"));
  ASSERT_NO_FATAL_FAILURE(AddCounters(&right_, "4"));
  {
    // The left root given as the output root too.
    Error e;
    // The left root given again as output is refused with a fatal error and no merger.
    merger_.reset(CreateMerger(left_.Dir().c_str(), right_.Dir().c_str(),
                               left_.Dir().c_str(), kMergeTypeAppend, 0,
                               false, &e));
    EXPECT_EQ(merger_, nullptr);
    EXPECT_EQ(e.Severity(), kSeverityFatal);
    EXPECT_EQ(testkit::Text(e),
              "Output path " + left_.Dir() + " already contains a database!");
  }
  {
    Error e;
    // MakeFile creates the file and fopen with "w" truncates it, leaving an empty regular file
    // where a directory is expected as the left root.
    const std::string file = Path("plain-file");
    ASSERT_TRUE(testkit::MakeFile(file, kFileTypeText) != nullptr);
    FILE *f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    merger_.reset(CreateMerger(file.c_str(), right_.Dir().c_str(),
                               output_.c_str(), kMergeTypeMerge, 0, false,
                               &e));
    EXPECT_EQ(merger_, nullptr);
    // The message joins the failed open with the chdir error, so the left root is entered by
    // changing directory, and the output is never reached.
    EXPECT_EQ(testkit::Text(e), "Opening the left database " + file +
                                    " failed.\nchdir: " + file +
                                    ": Not a directory");
    // Nothing after the left root was touched.
    EXPECT_TRUE(std::filesystem::is_empty(output_));
  }
}

TEST_F(MergerTest, LoadCounters) {
  // Each case lists counter rows for both sides, the counters expected afterwards, and whether
  // LoadCounters must refuse.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> left, right;
    std::vector<std::pair<std::string, std::string>> want;
    bool refused;
  };
  // Accepted cases expect change 1000 whatever the sources hold and journal 9 from the pair 7 and
  // 9; lefty and righty, each on one side, are kept while logger, only on the right, is expected
  // absent. Refusal comes when the right has no change counter, when the left's is 0, or when
  // neither side has one.
  const Case kCases[] = {
      {"both sides",
       {{"change", "120"}, {"journal", "7"}, {"upgrade", "60"}},
       {{"change", "80"}, {"journal", "9"}, {"upgrade", "60"},
        {"logger", "12"}},
       {{"change", "1000"}, {"journal", "9"}, {"upgrade", "60"},
        {"logger", "(none)"}},
       false},
      {"one side only",
       {{"change", "5"}, {"lefty", "4"}},
       {{"change", "6"}, {"righty", "8"}},
       {{"change", "1000"}, {"lefty", "4"}, {"righty", "8"}},
       false},
      {"no right change", {{"change", "5"}}, {{"job", "3"}}, {}, true},
      {"left change 0", {{"change", "0"}}, {{"change", "3"}}, {}, true},
      {"no change at all", {{"job", "1"}}, {{"job", "3"}}, {}, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // Fresh roots per case, so rows from one case never reach the next.
    RootBuilder left(0), right(0);
    for (const auto &[name, value] : c.left) {
      ASSERT_TRUE(left.Put("db.counters", {{"COname", name}, {"COvalue", value}}));
    }
    for (const auto &[name, value] : c.right) {
      ASSERT_TRUE(
          right.Put("db.counters", {{"COname", name}, {"COvalue", value}}));
    }
    // &c - kCases is the index of the case in the array, giving each case its own output directory
    // such as out-0 or out-1.
    const std::string out = Path("out-" + std::to_string(&c - kCases));
    std::filesystem::create_directory(out);
    Error e;
    merger_.reset(CreateMerger(left.Dir().c_str(), right.Dir().c_str(),
                               out.c_str(), kMergeTypeMerge, 0, false, &e));
    ASSERT_NE(merger_, nullptr) << testkit::Text(e);
    // Called directly, without Run, so only counter loading is exercised.
    merger_->LoadCounters(&e);
    if (c.refused) {
      EXPECT_EQ(testkit::Text(e),
                "Source servers have missing change counters, aborting "
                "merge.");
      // The refusal has error severity, not fatal.
      EXPECT_EQ(e.Severity(), kSeverityError);
    } else {
      EXPECT_FALSE(e.Failed()) << testkit::Text(e);
    }
    for (const auto &[name, value] : c.want) {
      EXPECT_EQ(Counter(name.c_str()), value) << name;
    }
    // Released before this iteration's local roots go out of scope.
    merger_.reset();
  }
}

TEST_F(MergerTest, LoadChangesTraitsAndJobs) {
  // Equal change counters on both sides; each side gets change 12, the left dated 50 and the right
  // 40, so the maps must order by date, not by side.
  ASSERT_NO_FATAL_FAILURE(AddCounters(&left_, "13"));
  ASSERT_NO_FATAL_FAILURE(AddCounters(&right_, "13"));
  for (RootBuilder *root : {&left_, &right_}) {
    ASSERT_TRUE(root->Put("db.change", {{"CHchange", "12"},
                                        {"CHkey", "12"},
                                        {"CHdate", root == &left_ ? "50" : "40"}}));
  }
  // The left holds lot 4 under two names plus lot 9, and the right holds lot 4; rows of one lot
  // share a number, so three mapped lots are expected, not four.
  ASSERT_TRUE(left_.Put("db.traits", {{"TTtraitlot", "4"}, {"TTname", "a"}}));
  ASSERT_TRUE(left_.Put("db.traits", {{"TTtraitlot", "4"}, {"TTname", "b"}}));
  ASSERT_TRUE(left_.Put("db.traits", {{"TTtraitlot", "9"}, {"TTname", "a"}}));
  ASSERT_TRUE(right_.Put("db.traits", {{"TTtraitlot", "4"}, {"TTname", "c"}}));
  // Job names differ per side so job_side can select which are loaded.
  ASSERT_TRUE(left_.Put("db.job", {{"JOjob", "job000002"}}));
  ASSERT_TRUE(right_.Put("db.job", {{"JOjob", "job000001"}}));

  struct Case {
    int32_t job_side;
    int jobs;
  };
  // With no side given both jobs load; with one side given only that side's job.
  for (const Case c : {Case{kSideNotGiven, 2}, Case{kSideLeft, 1},
                       Case{kSideRight, 1}}) {
    SCOPED_TRACE(c.job_side);
    // Each case needs an empty output root, since one already holding a database is refused.
    std::filesystem::remove_all(output_);
    std::filesystem::create_directory(output_);
    Error e;
    Create(kMergeTypeMerge, &e);
    ASSERT_NE(merger_, nullptr) << testkit::Text(e);
    // Set before the loads, which run as separate calls in the order changes, traits, jobs.
    merger_->job_side = c.job_side;
    merger_->LoadChanges(&e);
    merger_->LoadTraits(&e);
    merger_->LoadJobs(&e);
    ASSERT_FALSE(e.Failed()) << testkit::Text(e);

    ChangeMap *changes = merger_->Changes();
    EXPECT_EQ(changes->Count(), 2);
    // The right one is older: it comes first.
    EXPECT_EQ(changes->MapNumber(kRowRight, 12, &e), 1);
    EXPECT_EQ(changes->MapNumber(kRowLeft, 12, &e), 2);

    TraitMap *traits = merger_->Traits();
    EXPECT_EQ(traits->Count(), 3);
    // Lots are numbered left first in lot order, then right: left 4 becomes 1, left 9 becomes 2,
    // right 4 becomes 3.
    EXPECT_EQ(traits->MapTraitLot(kRowLeft, 4, &e), 1);
    EXPECT_EQ(traits->MapTraitLot(kRowLeft, 9, &e), 2);
    EXPECT_EQ(traits->MapTraitLot(kRowRight, 4, &e), 3);
    EXPECT_FALSE(e.Failed());

    EXPECT_EQ(merger_->Jobs()->Count(), c.jobs);
    StrBuf name;
    // Mapping the left job is expected to fail only when the right side alone was loaded.
    merger_->Jobs()->MapName(kRowLeft, "job000002", &name, &e);
    EXPECT_EQ(e.Failed(), c.job_side == kSideRight);
    merger_.reset();
  }
}

// Standard output sent to a file while it lives; Text() reads it back.
class StdoutCapture {
 public:
  // Standard output is flushed before the swap so text buffered earlier still reaches the real
  // stream; dup keeps the original descriptor for Restore, and after dup2 the opened fd is a spare
  // copy and is closed.
  explicit StdoutCapture(const std::string &path) : path_(path) {
    std::fflush(stdout);
    saved_ = dup(1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  ~StdoutCapture() { Restore(); }
  // Restores first, which flushes stdio into the file and ends the capture; a second call just
  // reads the same file again.
  std::string Text() {
    Restore();
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  // saved_ of -1 marks the capture already ended, so the destructor after Text() does not restore
  // twice.
  void Restore() {
    if (saved_ < 0) return;
    // Flushed before switching back so captured text lands in the file, not the terminal.
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  // -1 until the constructor saves descriptor 1, and again once restored.
  int saved_ = -1;
};

// An error message of the test's own; AddArgText fills %step% with the step's name, giving for
// example "BuildStorage191 failed.".
constexpr MessageId kStepFailed = {MessageCode(kSeverityError, 1, 1, 18, 997),
                                   "%step% failed."};

// Fails the step named, runs none.
class FailingUpgrades : public MergeUpgradeRunner {
 public:
  // failing is the one step name that fails; every other step is recorded and passes.
  explicit FailingUpgrades(const char *failing) : failing_(failing) {}
  // Begin and End are counted so the test can check each runs once even when a step fails.
  void Begin(Merger *, Error *) override { ++begun; }
  // Steps are recorded in call order, the failing one included.
  void RunStep(Merger *, const char *step, Error *e) override {
    steps.push_back(step);
    if (steps.back() == failing_) {
      e->AddMessage(kStepFailed).AddArgText(step);
    }
  }
  void End(Merger *) override { ++ended; }
  std::string failing_;
  std::vector<std::string> steps;
  int begun = 0;
  int ended = 0;
};

// A failing upgrade step stops later steps, yet Begin and End each still run once, and the run
// skips saving details and the summary changelist.
TEST_F(MergerTest, AFailedUpgradeStepEndsTheRun) {
  ASSERT_NO_FATAL_FAILURE(AddCounters(&left_, "3"));
  ASSERT_NO_FATAL_FAILURE(AddCounters(&right_, "4"));
  struct Case {
    const char *failing;
    std::vector<std::string> steps;
    bool storage_line;
  };
  // The first case fails at the first step; the second lets BuildHaveMaps pass so the storage step
  // runs and prints its line.
  const Case kCases[] = {
      {"BuildHaveMaps", {"BuildHaveMaps"}, false},
      {"BuildStorage191", {"BuildHaveMaps", "BuildStorage191"}, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.failing);
    std::filesystem::remove_all(output_);
    std::filesystem::create_directory(output_);
    Error e;
    Create(kMergeTypeMerge, &e);
    ASSERT_NE(merger_, nullptr) << testkit::Text(e);
    FailingUpgrades upgrades(c.failing);
    // The runner is a local; the merger is reset at the end of each iteration, before the runner
    // goes out of scope.
    merger_->SetUpgradeRunner(&upgrades);
    // Verbosity 2 makes Run print the progress lines searched below.
    merger_->verbosity = 2;
    merger_->job_side = kSideNotGiven;
    merger_->config_side = kSideNotGiven;
    std::string out;
    {
      // Text() ends the capture before the checks, so failure messages go to the real stdout.
      StdoutCapture capture(Path("stdout"));
      // Run returns true here alongside the step failure in e, while the clean runs in later tests
      // return false.
      EXPECT_TRUE(merger_->Run(&e));
      out = capture.Text();
    }
    EXPECT_EQ(testkit::Text(e), std::string(c.failing) + " failed.");
    EXPECT_EQ(upgrades.steps, c.steps);
    EXPECT_EQ(upgrades.begun, 1);
    EXPECT_EQ(upgrades.ended, 1);
    // Tables are merged before the upgrade steps, so this line appears in both cases.
    EXPECT_NE(out.find("  Merging db.monitor\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  Rebuilding haveMap entries...\n"), std::string::npos);
    EXPECT_EQ(out.find("Rebuilding storage entries...") != std::string::npos,
              c.storage_line);
    EXPECT_EQ(out.find("Saving merge details"), std::string::npos) << out;
    EXPECT_EQ(out.find("summary changelist"), std::string::npos) << out;
    merger_.reset();
  }
}

// The upgrade steps and the summary lock tables of the output through
// lockers of their own; "db.archmap" is removed under the run's lock. When
// the merger goes, every table of the output can be had again.
TEST_F(MergerTest, AWholeRunLeavesNoOutputTableLocked) {
  ASSERT_NO_FATAL_FAILURE(AddCounters(&left_, "3"));
  ASSERT_NO_FATAL_FAILURE(AddCounters(&right_, "4"));
  // The single revision row has depot and archive file and revision fields filled.
  ASSERT_TRUE(left_.Put("db.rev", {{"REdfile", "//depot/a"},
                                   {"RErev", "1"},
                                   {"REafile", "//depot/a"},
                                   {"REarev", "1.1"}}));
  Error e;
  Create(kMergeTypeMerge, &e);
  ASSERT_NE(merger_, nullptr) << testkit::Text(e);
  merger_->job_side = kSideNotGiven;
  merger_->config_side = kSideNotGiven;
  // The program runs in the output root, where the map file's archive goes.
  const std::string start = CurrentDir();
  ASSERT_EQ(chdir(output_.c_str()), 0);
  {
    StdoutCapture capture(Path("stdout"));
    // false is the result the tests expect from a run with no failure.
    EXPECT_FALSE(merger_->Run(&e)) << testkit::Text(e);
  }
  ASSERT_EQ(chdir(start.c_str()), 0);
  // The map file's archive is expected under depot/quillfuse, relative to the output root the
  // process ran in.
  EXPECT_TRUE(std::filesystem::exists(output_ + "/depot/quillfuse"));
  EXPECT_FALSE(std::filesystem::exists(output_ + "/db.archmap"));
  // While the merger lives, db.change of the output stays locked.
  EXPECT_FALSE(CanWriteLockNow(output_, kTableChange));

  merger_.reset();
  // After destruction every existing table file of the output must be lockable.
  for (int table = 0; table < kDbTableCount; ++table) {
    const std::string name = GetDbTableList()[table].name;
    if (!std::filesystem::exists(output_ + "/" + name)) continue;
    EXPECT_TRUE(CanWriteLockNow(output_, table)) << name;
  }
}

// A process may run more than one merge: the tables kept in shared memory
// belong to each run's roots, so a run over roots of the other case mode
// does not meet the tables the run before it made.
TEST_F(MergerTest, ASecondRunInTheProcessMeetsNoTableOfTheFirst) {
  // Saved once; every iteration changes back here before the next.
  const std::string start = CurrentDir();
  for (const int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    // Each mode starts with case mode 0 unfixed and no merger.
    StartCase();
    RootBuilder left(mode), right(mode);
    ASSERT_NO_FATAL_FAILURE(AddCounters(&left, "3"));
    ASSERT_NO_FATAL_FAILURE(AddCounters(&right, "4"));
    const std::string out = Path("out-" + std::to_string(mode));
    std::filesystem::create_directory(out);
    Error e;
    merger_.reset(CreateMerger(left.Dir().c_str(), right.Dir().c_str(),
                               out.c_str(), kMergeTypeMerge, 0, false, &e));
    ASSERT_NE(merger_, nullptr) << testkit::Text(e);
    merger_->verbosity = 0;
    merger_->job_side = kSideNotGiven;
    merger_->config_side = kSideNotGiven;
    ASSERT_EQ(chdir(out.c_str()), 0);
    {
      StdoutCapture capture(Path("stdout-" + std::to_string(mode)));
      EXPECT_FALSE(merger_->Run(&e)) << testkit::Text(e);
    }
    ASSERT_EQ(chdir(start.c_str()), 0);
    // After the run the global case mode equals the roots' mode, so for mode 1 the run changed it
    // from the 0 StartCase set.
    EXPECT_EQ(CaseMode::Get(), mode);
    merger_.reset();
  }
}

// Records what the merger hands to the code-review merger.
class RecordingHooks : public ReviewHooks {
 public:
  // Records each offset pair handed over; OffsetCheck expects exactly one call, with both values
  // equal to the offset.
  void SetOffsets(int64_t change_offset, int64_t job_offset) override {
    calls.push_back({change_offset, job_offset});
  }
  // The remaining hooks do nothing and handleKey answers false for every key; only the offsets are
  // observed.
  void computeOffsets() override {}
  bool handleKey(StrBuf *, StrBuf *, bool, Error *) override { return false; }
  void fixRevAttachment(char *, bool) override {}
  void fixRevcxAttachment(char *, bool) override {}
  void fixDescAttachment(char *, bool) override {}
  std::vector<std::pair<int64_t, int64_t>> calls;
};

using CounterRows = std::vector<std::pair<std::string, std::string>>;

// Puts row into table of the two sources where the case says so.
bool PutOnSides(RootBuilder *roots, bool left, bool right,
                const std::string &table, const RootBuilder::Values &row) {
  // roots[0] is the left and roots[1] the right; a side not asked for is skipped by short-circuit,
  // and false comes back as soon as a requested Put fails.
  return (!left || roots[0].Put(table, row)) &&
         (!right || roots[1].Put(table, row));
}

// A merger of type over two roots holding the counters given.
Merger *NewMerger(const std::string &dir, const CounterRows &left,
                  const CounterRows &right, int type, int32_t offset,
                  bool given, RootBuilder *roots, Error *e) {
  // Each side gets upgrade 60, then its own counters; an empty list leaves that side without a
  // change counter.
  for (int side = 0; side < 2; ++side) {
    EXPECT_TRUE(roots[side].Put("db.counters",
                                {{"COname", "upgrade"}, {"COvalue", "60"}}));
    for (const auto &[name, value] : side ? right : left) {
      EXPECT_TRUE(roots[side].Put("db.counters",
                                  {{"COname", name}, {"COvalue", value}}));
    }
  }
  // The output directory is made here; callers pick a distinct one per case.
  std::filesystem::create_directory(dir);
  // Returns the new merger, or null with e filled; the caller takes ownership.
  return CreateMerger(roots[0].Dir().c_str(), roots[1].Dir().c_str(),
                      dir.c_str(), type, offset, given, e);
}

TEST_F(MergerTest, OffsetCheck) {
  // The check's result is printed after this title on the same line; the test reads what follows
  // the last occurrence.
  const std::string kTitle =
      "  Checking job and change counters against offset...   ";
  struct Case {
    std::string name;
    CounterRows left, right;
    int32_t offset;
    bool given;
    int64_t want;
    std::string result;  // the offset line's result, or the failure
  };
  // Expected offsets follow the largest counter rounded down to a thousand, plus 10000: 12345
  // gives 12000 + 10000 = 22000, 5001 gives 15000, 1073731999 gives 1073741000. With -o given, a
  // counter below it keeps the offset, as 4999 under 5000, and -o 0 turns the bump off. A want of
  // -1 marks a refusal.
  const Case kCases[] = {
      {"left change", {{"change", "12345"}}, {}, 0, false, 22000,
       "OK (increased to 22000)"},
      {"left job", {{"job", "12345"}}, {{"change", "3"}}, 0, false, 22000,
       "OK (increased to 22000)"},
      {"right change", {}, {{"change", "12345"}}, 0, false, 22000,
       "OK (increased to 22000)"},
      {"right job", {{"job", "17"}}, {{"job", "12345"}}, 0, false, 22000,
       "OK (increased to 22000)"},
      {"no counters", {{"journal", "99999"}}, {}, 0, false, 0, "OK"},
      {"zero counters", {{"change", "0"}}, {{"job", "0"}}, 0, false, 0,
       "OK"},
      {"-o clears them", {{"change", "4999"}}, {}, 5000, true, 5000, "OK"},
      {"-o below one", {}, {{"job", "5001"}}, 5000, true, 15000,
       "OK (increased to 15000)"},
      {"-o 0", {{"change", "12345"}}, {{"change", "7"}}, 0, true, 0,
       "OK (explicit -o 0; auto-bump disabled)"},
      // The "change" counter, twice the offset, stays within 32 bits.
      {"largest that fits", {{"change", "1073731999"}}, {}, 0, false,
       1073741000, "OK (increased to 1073741000)"},
      {"counter past 32 bits", {{"change", "1073732000"}}, {}, 0, false, -1,
       "Change or job counters of the source servers are too large for an "
       "offset merge: the offset would be 1073742000."},
      {"past 32 bits", {{"change", "2147474000"}}, {}, 0, false, -1,
       "Change or job counters of the source servers are too large for an "
       "offset merge: the offset would be 2147484000."},
      {"job past 32 bits", {}, {{"job", "5000000000"}}, 0, false, -1,
       "Change or job counters of the source servers are too large for an "
       "offset merge: the offset would be 5000010000."},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartCase());
    RootBuilder roots[2] = {RootBuilder(0), RootBuilder(0)};
    // The right side holds change 1 and job000042 so their numbering can be checked against the
    // offset below.
    ASSERT_TRUE(roots[1].Put("db.change", {{"CHchange", "1"}, {"CHkey", "1"}}));
    ASSERT_TRUE(roots[1].Put("db.job", {{"JOjob", "job000042"}}));
    Error e;
    merger_.reset(NewMerger(Path("out-" + std::to_string(&c - kCases)), c.left,
                            c.right, kMergeTypeOffset, c.offset, c.given,
                            roots, &e));
    ASSERT_NE(merger_, nullptr) << testkit::Text(e);
    // A merger made with kMergeTypeOffset is treated as an OffsetMerger so that Offset() can be
    // read.
    auto *offset_merger = static_cast<OffsetMerger *>(merger_.get());
    RecordingHooks hooks;
    merger_->SetReviewHooks(&hooks);
    merger_->verbosity = 2;
    merger_->job_side = kSideNotGiven;
    // gtest's capture is used here; PreMergeChecks output is read back whole.
    testing::internal::CaptureStdout();
    merger_->PreMergeChecks(&e);
    const std::string out = testing::internal::GetCapturedStdout();
    const size_t line = out.rfind(kTitle);
    ASSERT_NE(line, std::string::npos) << out;
    // A refusal prints FAIL and puts in e the offset that would have been used, e.g. 1073742000,
    // whose double 2147484000 passes 2^31 - 1 = 2147483647, while 1073741000 doubles to 2147482000
    // and fits. The hooks hear of no offset, and the map checks are skipped.
    if (c.want < 0) {
      EXPECT_EQ(out.substr(line + kTitle.size()), "FAIL\n");
      EXPECT_EQ(testkit::Text(e), c.result);
      EXPECT_TRUE(hooks.calls.empty());
      continue;
    }
    EXPECT_EQ(out.substr(line + kTitle.size()), c.result + "\n");
    ASSERT_FALSE(e.Failed()) << testkit::Text(e);
    EXPECT_EQ(offset_merger->Offset(), c.want);
    ASSERT_EQ(hooks.calls.size(), 1u);
    EXPECT_EQ(hooks.calls[0], std::make_pair(c.want, c.want));
    // The maps number the right side with the offset in force.
    merger_->LoadChanges(&e);
    merger_->LoadJobs(&e);
    ASSERT_FALSE(e.Failed()) << testkit::Text(e);
    // The right's change 1 is numbered past the offset: with offset 22000 it becomes 22001.
    EXPECT_EQ(merger_->Changes()->MapNumber(kRowRight, 1, &e), c.want + 1);
    StrBuf job;
    merger_->Jobs()->MapName(kRowRight, StrPtr("job000042"), &job, &e);
    // The expected name is 42 plus the offset in six digits, so offset 22000 gives job022042.
    char want_job[32];
    std::snprintf(want_job, sizeof want_job, "job%06lld",
                  static_cast<long long>(42 + c.want));
    // Compared only while the sum still fits in six digits; the largest offset case does not.
    if (c.want < 1000000 - 42) {
      EXPECT_EQ(testkit::Str(job), want_job);
    }
    EXPECT_FALSE(e.Failed()) << testkit::Text(e);
  }
}

TEST_F(MergerTest, ForceSkipsTheCollisionChecks) {
  ASSERT_NO_FATAL_FAILURE(AddCounters(&left_, "3"));
  ASSERT_NO_FATAL_FAILURE(AddCounters(&right_, "4"));
  // A conflicting depot, shared user and configuration that would fail.
  ASSERT_TRUE(left_.Put("db.depot", {{"DPname", "main"}, {"DPtype", "0"}}));
  ASSERT_TRUE(right_.Put("db.depot", {{"DPname", "main"}, {"DPtype", "4"}}));
  ASSERT_TRUE(left_.Put("db.user", {{"USuser", "ann"}}));
  ASSERT_TRUE(right_.Put("db.user", {{"USuser", "ann"}}));
  ASSERT_TRUE(left_.Put("db.graphindex", {{"GIid", "1"}, {"GIname", "a"}}));
  Error e;
  Create(kMergeTypeAppend, &e);
  ASSERT_NE(merger_, nullptr) << testkit::Text(e);
  // force, with user and config sides chosen, skips the collision, configuration and depot checks,
  // while the job naming check still prints its OK line.
  merger_->force = true;
  merger_->user_side = kSideLeft;
  merger_->config_side = kSideLeft;
  merger_->job_side = kSideNotGiven;
  merger_->verbosity = 2;
  testing::internal::CaptureStdout();
  merger_->PreMergeChecks(&e);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(e.Failed()) << testkit::Text(e);
  EXPECT_EQ(out.find("collisions"), std::string::npos) << out;
  EXPECT_EQ(out.find("server configuration"), std::string::npos) << out;
  EXPECT_EQ(out.find("depot specification"), std::string::npos) << out;
  EXPECT_NE(out.find("Checking job naming scheme ...   OK\n"),
            std::string::npos);
  // Where the graph data lies is still found: the left's alone is copied.
  EXPECT_EQ(merger_->repo_side, 0);
}

TEST_F(MergerTest, RepoSideFromGraphIndexRows) {
  struct Case {
    std::string name;
    bool left, right, conflict;
    int32_t want;
  };
  // repo_side is expected to be 0 for left only, 1 for right only, 2 for neither and 3 for both;
  // the same db.repo row on both sides makes CheckReposQuery fail and leaves 2.
  const Case kCases[] = {
      {"neither", false, false, false, 2},
      {"left only", true, false, false, 0},
      {"right only", false, true, false, 1},
      {"both", true, true, false, 3},
      {"both, repo conflict", true, true, true, 2},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartCase());
    RootBuilder roots[2] = {RootBuilder(0), RootBuilder(0)};
    for (int side = 0; side < 2; ++side) {
      if (side ? c.right : c.left) {
        ASSERT_TRUE(roots[side].Put("db.graphindex",
                                    {{"GIid", "1"}, {"GIname", "x"}}));
      }
      if (c.conflict) {
        ASSERT_TRUE(roots[side].Put("db.repo", {{"RPrepo", "//g/r"}}));
      }
    }
    Error e;
    merger_.reset(NewMerger(Path("out-" + std::to_string(&c - kCases)), {},
                            {}, kMergeTypeMerge, 0, false, roots, &e));
    ASSERT_NE(merger_, nullptr) << testkit::Text(e);
    testing::internal::CaptureStdout();
    merger_->CheckReposQuery(&e);
    // Printed output is discarded; only e and repo_side are checked.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.Failed(), c.conflict) << testkit::Text(e);
    EXPECT_EQ(merger_->repo_side, c.want);
  }
}

TEST_F(MergerTest, CodeReviewNamesAreLeftToTheReviewMerge) {
  // Shared code-review keys and properties conflict only without -s.
  ASSERT_TRUE(left_.Put("db.nameval", {{"COname", "vetra-7"}, {"COvalue", "a"}}));
  ASSERT_TRUE(right_.Put("db.nameval", {{"COname", "vetra-7"}, {"COvalue", "b"}}));
  ASSERT_TRUE(left_.Put("db.property", {{"PXname", "ZQ.Vetra.url"}}));
  ASSERT_TRUE(right_.Put("db.property", {{"PXname", "ZQ.Vetra.url"}}));
  Error e;
  Create(kMergeTypeMerge, &e);
  ASSERT_NE(merger_, nullptr) << testkit::Text(e);
  // Every -s mode other than not given lets both checks pass over the same shared key and
  // property; e is reset after each call so each check is judged on its own.
  for (int32_t mode : {kReviewNotGiven, kReviewRemove, kReviewLeft,
                       kReviewRight, kReviewBoth}) {
    SCOPED_TRACE(mode);
    merger_->review_mode = mode;
    testing::internal::CaptureStdout();
    merger_->CheckKeysQuery(&e);
    EXPECT_EQ(e.Failed(), mode == kReviewNotGiven) << testkit::Text(e);
    e.Reset();
    merger_->CheckPropertiesQuery(&e);
    EXPECT_EQ(e.Failed(), mode == kReviewNotGiven) << testkit::Text(e);
    e.Reset();
    testing::internal::GetCapturedStdout();
  }
}

// The left gets upgrade and change counters, the right both from AddCounters, and both hold the
// same db.server row. Exactly one check is expected to fail, after which the offset check never
// runs: no line printed, offset 0, no hook call.
TEST_F(MergerTest, FailedBaseChecksSkipTheOffsetCheck) {
  ASSERT_NO_FATAL_FAILURE(AddCounters(&right_, "4"));
  ASSERT_TRUE(left_.Put("db.counters", {{"COname", "upgrade"}, {"COvalue", "60"}}));
  ASSERT_TRUE(left_.Put("db.server", {{"SVid", "edge"}}));
  ASSERT_TRUE(right_.Put("db.server", {{"SVid", "edge"}}));
  ASSERT_TRUE(left_.Put("db.counters", {{"COname", "change"}, {"COvalue", "12345"}}));
  Error e;
  merger_.reset(CreateMerger(left_.Dir().c_str(), right_.Dir().c_str(),
                             output_.c_str(), kMergeTypeOffset, 0, false, &e));
  ASSERT_NE(merger_, nullptr) << testkit::Text(e);
  RecordingHooks hooks;
  merger_->SetReviewHooks(&hooks);
  merger_->verbosity = 2;
  testing::internal::CaptureStdout();
  merger_->PreMergeChecks(&e);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(testkit::Text(e),
            "1 pre-merge check(s) failed. See the errors above. Aborting "
            "merge.");
  EXPECT_EQ(out.find("against offset"), std::string::npos) << out;
  EXPECT_EQ(static_cast<OffsetMerger *>(merger_.get())->Offset(), 0);
  EXPECT_TRUE(hooks.calls.empty());
}

TEST_F(MergerTest, UnicodeRootsTakeTheLeftConfiguration) {
  // Both sides set unicode and monitor to 1 for any server; CheckUnicode is expected to set
  // unicode to 1, and CheckConfig, with no side given, then picks the left.
  for (RootBuilder *root : {&left_, &right_}) {
    for (const char *name : {"unicode", "monitor"}) {
      ASSERT_TRUE(root->Put("db.config", {{"CFsname", "any"},
                                          {"CFname", name},
                                          {"CFvalue", "1"}}));
    }
  }
  Error e;
  Create(kMergeTypeMerge, &e);
  ASSERT_NE(merger_, nullptr) << testkit::Text(e);
  merger_->CheckUnicode(&e);
  ASSERT_FALSE(e.Failed()) << testkit::Text(e);
  EXPECT_EQ(merger_->unicode, 1);
  merger_->config_side = kSideNotGiven;
  merger_->CheckConfig(&e);
  EXPECT_FALSE(e.Failed()) << testkit::Text(e);
  EXPECT_EQ(merger_->config_side, kSideLeft);
}

TEST(RenumberColumnsTest, EverySelectedSuffixNeedsItsColumn) {
  const DbRecordIo *rev = GetDbTableList()[kTableRev].recordIo;
  const DbRecordIo *stream = GetDbTableList()[kTableStream].recordIo;
  int32_t columns[kRenumberColumnCount];
  Error e;
  // 0x701 sets bits 0, 8, 9 and 10, exactly the column slots filled here with the change, copychg,
  // mergechg and highchg columns of db.stream; slot 1, not selected, holds -1.
  Merger::FindRenumberColumns(0x701, *stream, "db.stream", columns, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(columns[0], stream->IndexOf("STchange"));
  EXPECT_EQ(columns[8], stream->IndexOf("STcopychg"));
  EXPECT_EQ(columns[9], stream->IndexOf("STmergechg"));
  EXPECT_EQ(columns[10], stream->IndexOf("SThighchg"));
  EXPECT_EQ(columns[1], -1);

  // Change and traitlot are there; job and copychg are not.
  Merger::FindRenumberColumns(0x10b, *rev, "db.rev", columns, &e);
  // 0x10b sets bits 0, 1, 3 and 8; both missing fields are reported in one error, and the columns
  // that do exist are still filled.
  EXPECT_EQ(e.Severity(), kSeverityError);
  EXPECT_EQ(testkit::Text(e),
            "No 'copychg' field in db.rev records.\n"
            "No 'job' field in db.rev records.");
  EXPECT_EQ(columns[0], rev->IndexOf("REchange"));
  EXPECT_EQ(columns[1], rev->IndexOf("REtraitlot"));
}

}  // namespace

namespace {

TEST_F(MergerTest, JobNamingLooksOnlyAtTheSidesLoaded) {
  // Only the right side holds a name outside the scheme.
  ASSERT_TRUE(left_.Put("db.job", {{"JOjob", "job000001"}}));
  ASSERT_TRUE(right_.Put("db.job", {{"JOjob", "fix-login"}}));
  Error e;
  Create(kMergeTypeMerge, &e);
  ASSERT_NE(merger_, nullptr) << testkit::Text(e);
  struct Case {
    int32_t job_side;
    bool fails;
  };
  // The left alone passes; any selection that loads the right job fails with kJobNamingScheme as
  // its first message. One merger serves all three cases, and e is reset after each.
  for (const Case &c : {Case{kSideLeft, false}, Case{kSideRight, true},
                        Case{kSideNotGiven, true}}) {
    SCOPED_TRACE(c.job_side);
    merger_->job_side = c.job_side;
    merger_->CheckJobNaming(&e);
    EXPECT_EQ(e.Failed(), c.fails) << testkit::Text(e);
    if (c.fails) {
      EXPECT_EQ(e.MessageAt(0)->code, MsgQuillfuse::kJobNamingScheme.code);
    }
    e.Reset();
  }
}

}  // namespace

namespace {

TEST_F(MergerTest, JobsOfOneSideChooseThatSide) {
  struct Case {
    std::string name;
    bool left, right;
    int32_t want;
  };
  // With job_side not given, CheckJobSpecs picks the one side holding jobs; with jobs on both
  // sides or neither it stays not given, and it never fails.
  const Case kCases[] = {
      {"neither", false, false, kSideNotGiven},
      {"left only", true, false, kSideLeft},
      {"right only", false, true, kSideRight},
      {"both", true, true, kSideNotGiven},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartCase());
    RootBuilder roots[2] = {RootBuilder(0), RootBuilder(0)};
    ASSERT_TRUE(PutOnSides(roots, c.left, c.right, "db.job",
                           {{"JOjob", "job000001"}}));
    Error e;
    merger_.reset(NewMerger(Path("out-" + std::to_string(&c - kCases)), {},
                            {}, kMergeTypeMerge, 0, false, roots, &e));
    ASSERT_NE(merger_, nullptr) << testkit::Text(e);
    merger_->job_side = kSideNotGiven;
    merger_->CheckJobSpecs(&e);
    EXPECT_FALSE(e.Failed()) << testkit::Text(e);
    EXPECT_EQ(merger_->job_side, c.want);
  }
}

}  // namespace

namespace {

// Code-review data against the -s modes and merge types: what the check
// answers, and what it prints.
TEST_F(MergerTest, CodeReviewDataAgainstModes) {
  // takes is what CheckVetra returns; warns_left and warns_right say which "Will not merge" lines
  // must appear on standard error.
  struct Case {
    std::string name;
    bool left, right;
    int32_t mode, type;
    bool takes;
    bool warns_left, warns_right;
  };
  // With no -s mode, keys are warned about and not taken; -sz drops the left's with a warning; -sl
  // with offset takes data and warns about the right; -sb takes both sides without a warning.
  const Case kCases[] = {
      {"none, no keys", false, false, kReviewNotGiven, kMergeTypeMerge, false,
       false, false},
      {"none, keys on both sides", true, true, kReviewNotGiven,
       kMergeTypeMerge, false, true, true},
      {"-sz, left keys", true, false, kReviewRemove, kMergeTypeAppend, false,
       true, false},
      {"-sl, offset, keys on both sides", true, true, kReviewLeft,
       kMergeTypeOffset, true, false, true},
      {"-sl, merge", true, false, kReviewLeft, kMergeTypeMerge, true, false, false},
      {"-sb, append", true, true, kReviewBoth, kMergeTypeAppend, true, false, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartCase());
    RootBuilder roots[2] = {RootBuilder(0), RootBuilder(0)};
    ASSERT_TRUE(PutOnSides(roots, c.left, c.right, "db.nameval",
                           {{"COname", "vetra-review-1"}, {"COvalue", "x"}}));
    Error e;
    merger_.reset(NewMerger(Path("out-" + std::to_string(&c - kCases)), {},
                            {}, c.type, 0, false, roots, &e));
    ASSERT_NE(merger_, nullptr) << testkit::Text(e);
    merger_->review_mode = c.mode;
    merger_->merge_type = c.type;
    // The warnings go to standard error, so only it is captured; no "error:" text may appear in
    // it.
    testing::internal::CaptureStderr();
    const bool takes = merger_->CheckVetra(&e);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("\tWill not merge Vetra data found on the left "
                       "side.\n") != std::string::npos,
              c.warns_left)
        << out;
    EXPECT_EQ(out.find("\tWill not merge Vetra data found on the right "
                       "side.\n") != std::string::npos,
              c.warns_right)
        << out;
    EXPECT_EQ(out.find("error:"), std::string::npos) << out;
    EXPECT_FALSE(e.Failed()) << testkit::Text(e);
    EXPECT_EQ(takes, c.takes);
  }
}

TEST_F(MergerTest, CodeReviewOptionsThatCannotBeMetEndTheChecks) {
  struct Case {
    std::string name;
    const char *left_key;  // null: none
    int32_t mode, type;
    std::string message;
  };
  // Each case must be refused fatally: -sb with no left keys, -sr with a plain merge, and a left
  // attachment key under -sl when no archives were given.
  const Case kCases[] = {
      {"-sb without left keys", nullptr, kReviewBoth, kMergeTypeAppend,
       "Option -sb or -sl is set incorrectly"},
      {"-sr with merge", "vetra-1", kReviewRight, kMergeTypeMerge,
       "contain Vetra data. Only offset or append type merges"},
      {"left attachments without archives", "vetra-attachment-9", kReviewLeft,
       kMergeTypeAppend, "Did you provide left side vetra archives?"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartCase());
    RootBuilder roots[2] = {RootBuilder(0), RootBuilder(0)};
    if (c.left_key) {
      ASSERT_TRUE(roots[0].Put("db.nameval",
                               {{"COname", c.left_key}, {"COvalue", "x"}}));
    }
    // The right side always holds a code-review key.
    ASSERT_TRUE(roots[1].Put("db.nameval",
                             {{"COname", "vetra-2"}, {"COvalue", "y"}}));
    Error e;
    merger_.reset(NewMerger(Path("out-" + std::to_string(&c - kCases)), {},
                            {}, c.type, 0, false, roots, &e));
    ASSERT_NE(merger_, nullptr) << testkit::Text(e);
    merger_->review_mode = c.mode;
    merger_->merge_type = c.type;
    merger_->verbosity = 0;
    EXPECT_FALSE(merger_->CheckVetra(&e));
    EXPECT_EQ(e.Severity(), kSeverityFatal);
    EXPECT_NE(testkit::Text(e).find(c.message), std::string::npos)
        << testkit::Text(e);
    // The checks stop there, with the refusal left for the run to report.
    Error checks;
    // A fresh Error shows that PreMergeChecks meets the same refusal, stops with it and prints
    // nothing.
    testing::internal::CaptureStdout();
    merger_->PreMergeChecks(&checks);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testkit::Text(checks), testkit::Text(e));
    EXPECT_EQ(out, "");
  }
}

}  // namespace

namespace {

// Every entry below dir with a file's bytes, links as links.
std::set<std::string> TreeContents(const std::string &dir) {
  // Each entry becomes its path relative to dir; a link adds its target, a regular file adds its
  // bytes, and a directory stands as its path alone. With ec passed, a missing dir yields an empty
  // set instead of an exception.
  std::set<std::string> found;
  std::error_code ec;
  // Default options do not descend through links to directories, so a link is listed, not walked.
  for (const auto &entry :
       std::filesystem::recursive_directory_iterator(dir, ec)) {
    std::string line = entry.path().lexically_relative(dir).string();
    if (entry.is_symlink()) {
      line += " -> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      line += ": " + bytes.str();
    }
    found.insert(line);
  }
  return found;
}


// The output root held no link when it was taken; one placed there during
// the run makes the write that meets it fail, naming the file, and nothing
// is written where it leads.
TEST_F(MergerTest, ALinkPlacedInTheOutputDuringTheRunFailsTheWrite) {
  // Both lie beside the output root in the test directory, so the links ../outside and ../victim
  // made inside it point at them.
  const std::string outside = Path("outside");
  const std::string victim = Path("victim");
  struct Case {
    std::string name;
    std::string link, target;
    // What the run does once the link is there; the failure it reports.
    std::function<std::string(Merger *)> act;
  };
  // Captured by reference in the first lambda and outlives kCases.
  const std::string stdout_path = Path("stdout");
  const Case kCases[] = {
      {"the summary archive's depot", "depot", "../outside",
       [&](Merger *merger) {
         Error e;
         // The capture ends when the lambda returns, before the failure text is checked.
         StdoutCapture capture(stdout_path);
         merger->Run(&e);
         return testkit::Text(e);
       }},
      {"the force log", "quillfuse-force.log", "../victim",
       [](Merger *merger) {
         // Reported, not returned: the run goes on without its log.
         Error e;
         testing::internal::CaptureStdout();
         testing::internal::CaptureStderr();
         // The failed write is reported on the printed streams, not in e, so both streams are
         // joined and returned.
         merger->LogForced(StrPtr("blasted a key"), &e);
         EXPECT_FALSE(e.Failed());
         return testing::internal::GetCapturedStdout() +
                testing::internal::GetCapturedStderr();
       }},
  };
  const std::string start = CurrentDir();
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    StartCase();
    std::filesystem::remove_all(output_);
    std::filesystem::remove_all(outside);
    std::filesystem::create_directory(output_);
    std::filesystem::create_directory(outside);
    // The victim file is written fresh each case; its first line must be unchanged after the run.
    std::ofstream(victim) << "the user's own\n";
    RootBuilder left(0), right(0);
    ASSERT_TRUE(left.Ok() && right.Ok());
    ASSERT_NO_FATAL_FAILURE(AddCounters(&left, "3"));
    ASSERT_NO_FATAL_FAILURE(AddCounters(&right, "4"));
    Error e;
    // Roots and merger are made before the link exists, so the output held no link when it was
    // taken.
    merger_.reset(CreateMerger(StrPtr(left.Dir().c_str()),
                               StrPtr(right.Dir().c_str()),
                               StrPtr(output_.c_str()), kMergeTypeMerge, 0,
                               false, &e));
    ASSERT_NE(merger_, nullptr) << testkit::Text(e);
    merger_->verbosity = 0;
    merger_->job_side = kSideNotGiven;
    merger_->config_side = kSideNotGiven;
    // The link is placed after creation, under the name the run writes to.
    std::filesystem::create_symlink(c.target, output_ + "/" + c.link);
    // Relative paths the run uses resolve inside the output root.
    ASSERT_EQ(chdir(output_.c_str()), 0);
    const std::string said = c.act(merger_.get());
    ASSERT_EQ(chdir(start.c_str()), 0);
    // The reported failure must name the link and carry the system's wording for ELOOP.
    EXPECT_NE(said.find(c.link), std::string::npos) << said;
    EXPECT_NE(said.find("Too many levels of symbolic links"),
              std::string::npos)
        << said;
    merger_.reset();
    // Nothing may have been written through the directory link.
    EXPECT_TRUE(TreeContents(outside).empty());
    std::ifstream in(victim);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "the user's own");
  }
}

}  // namespace
