// The program's run on real roots made by the test kit: how roots are
// refused and what each verbosity prints.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/dbtabledesc.h"
#include "schema/tablelist.h"
#include "tests/e2e/checklines.h"
#include "tests/e2e/mergeroots.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"

namespace mergerun_test {

namespace fs = std::filesystem;
using e2e::Listing;

// A left and a right root with the counters and rows of a small server,
// and a run directory holding an empty output root "out".
class MergeRunTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(left_.Ok() && right_.Ok());
    ASSERT_FALSE(run_dir_.path().empty());
    out_ = run_dir_.path() + "/out";
    fs::create_directory(out_);
    for (RootBuilder *root : {&left_, &right_}) {
      const bool left = root == &left_;
      ASSERT_TRUE(root->Replay(
          std::string("@pv@ 1 @db.counters@ @change@ @") +
          (left ? "120" : "80") + "@ \n" +
          "@pv@ 1 @db.counters@ @upgrade@ @60@ \n"
          "@pv@ 1 @db.counters@ @logger@ @3@ \n"));
    }
    ASSERT_TRUE(left_.Put("db.change", {{"CHchange", "1"}, {"CHkey", "1"},
                                        {"CHdate", "100"}}));
    ASSERT_TRUE(left_.Put("db.change", {{"CHchange", "2"}, {"CHkey", "2"},
                                        {"CHdate", "300"}}));
    ASSERT_TRUE(right_.Put("db.change", {{"CHchange", "1"}, {"CHkey", "1"},
                                         {"CHdate", "200"}}));
    ASSERT_TRUE(right_.Put("db.traits", {{"TTtraitlot", "3"}, {"TTname", "x"}}));
    ASSERT_TRUE(left_.Put("db.job", {{"JOjob", "job000001"}}));
    ASSERT_TRUE(right_.Put("db.job", {{"JOjob", "job000001"}}));
    ASSERT_TRUE(right_.Put("db.job", {{"JOjob", "fix-login"}}));
  }

  e2e::ProgramResult Run(std::vector<std::string> options,
                         const std::string &left, const std::string &right,
                         const std::string &out) {
    return e2e::RunMergeIn(run_dir_.path(), std::move(options), left, right,
                           out);
  }
  e2e::ProgramResult Run(const std::vector<std::string> &options) {
    return Run(options, left_.Dir(), right_.Dir(), "out");
  }

  RootBuilder left_;
  RootBuilder right_;
  e2e::TempDir run_dir_;
  std::string out_;
};

TEST_F(MergeRunTest, RefusedRoots) {
  // An output root that already holds a database.
  RootBuilder used;
  ASSERT_TRUE(used.Put("db.counters", {{"COname", "change"}, {"COvalue", "1"}}));
  const std::string plain = run_dir_.path() + "/plain";
  std::ofstream(plain) << "not a root\n";
  struct Case {
    std::string name;
    std::string left, output;
    std::string message;
  };
  const Case kCases[] = {
      {"output holds a database", left_.Dir(), used.Dir(),
       "Output path " + used.Dir() + " already contains a database!"},
      {"left root as output", left_.Dir(), left_.Dir(),
       "Output path " + left_.Dir() + " already contains a database!"},
      {"left root is a file", plain, out_,
       "Opening the left database " + plain + " failed.\n\tchdir: " + plain +
           ": Not a directory"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::set<std::string> before[] = {
        Listing(left_.Dir()), Listing(right_.Dir()), Listing(used.Dir()),
        Listing(out_)};
    e2e::ProgramResult r = Run({"-t", "merge"}, c.left, right_.Dir(), c.output);
    const std::string report = "quillfuse error:\n\t" + c.message + "\n";
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, report);
    EXPECT_EQ(r.err, report);
    EXPECT_EQ(Listing(left_.Dir()), before[0]);
    EXPECT_EQ(Listing(right_.Dir()), before[1]);
    EXPECT_EQ(Listing(used.Dir()), before[2]);
    EXPECT_EQ(Listing(out_), before[3]);
  }
}

// The right side's "fix-login" job lies outside the job naming scheme: the
// run warns at every verbosity and goes on.
const std::string kNamingWarning =
    "quillfuse error:\n\tNot all jobs use the standard Quillmar naming "
    "convention.\n\tThe merge will continue, but conflicting job names may "
    "cause\n\tproblems later on.\n";

TEST_F(MergeRunTest, OutputRootWithOtherFilesIsAccepted) {
  std::ofstream(out_ + "/notes.txt") << "kept\n";
  e2e::ProgramResult r = Run({"-t", "append", "-v", "0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kNamingWarning + e2e::kUpgradeSteps);
  const std::set<std::string> files = Listing(out_);
  EXPECT_EQ(files.count("notes.txt"), 1u);
  EXPECT_EQ(files.count("db.counters"), 1u);
  EXPECT_EQ(files.count("rejects.jnl"), 1u);
  EXPECT_EQ(files.count("db.monitor"), 0u);
  std::ifstream notes(out_ + "/notes.txt");
  std::string line;
  std::getline(notes, line);
  EXPECT_EQ(line, "kept");
}

TEST_F(MergeRunTest, StepLinesByVerbosity) {
  const std::string checks = kNamingWarning;
  std::string titles = e2e::CheckLines({});
  const std::string naming_ok =
      e2e::Passed("Checking job naming scheme ... ");
  titles.replace(titles.find(naming_ok), naming_ok.size(),
                 "  Checking job naming scheme ...   FAIL\n" + kNamingWarning);
  // The steps print their own descriptions at every verbosity.
  const std::string upgrades = e2e::kUpgradeSteps;
  const std::string summary =
      "Saving merge details to changelist...\n"
      "Merge details saved to change 1000\n";
  std::string tables;
  for (int table = 0; table < kDbTableCount; ++table) {
    tables += "  Merging " + std::string(GetDbTableList()[table].name) + "\n";
  }
  const std::string steps_to_merging =
      "Running pre-merge sanity checks...\n" + checks +
      "Pre-loading merge data...\n"
      "Loading counters...\n"
      "Loading and resequencing changelists...\n"
      "Loading and resequencing traits (attributes)...\n"
      "Loading and resequencing jobs...\n"
      "Merging...\n";
  struct Case {
    std::vector<std::string> options;
    std::string out;
  };
  const Case kCases[] = {
      {{"-v", "0"}, kNamingWarning + upgrades},
      {{"-v", "1"},
       steps_to_merging + "Re-running required upgrades ...\n" + upgrades +
           summary},
      {{"-v", "1", "-S", "none"},
       steps_to_merging + "Re-running required upgrades ...\n" + upgrades},
      {{"-v", "2", "-S", "next"},
       "Running pre-merge sanity checks...\n" + titles +
           "Pre-loading merge data...\n"
           "Loading counters...\n"
           "Loading and resequencing changelists...\n"
           "  Loaded and sorted 3 changes\n"
           "Loading and resequencing traits (attributes)...\n"
           "  Loaded and sorted 1 attributes\n"
           "Loading and resequencing jobs...\n"
           "  Loaded and sorted 3 jobs\n"
           "Merging...\n" +
           tables + e2e::VerboseTail("201")},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.options[1]);
    fs::remove_all(out_);
    fs::create_directory(out_);
    std::vector<std::string> options = {"-t", "merge"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    e2e::ProgramResult r = Run(options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(fs::exists(out_ + "/rejects.jnl"));
    EXPECT_EQ(fs::file_size(out_ + "/rejects.jnl"), 0u);
  }
  // Only the left side's jobs with -jl.
  fs::remove_all(out_);
  fs::create_directory(out_);
  e2e::ProgramResult r = Run({"-t", "merge", "-v", "2", "-jl"});
  EXPECT_NE(r.out.find("  Loaded and sorted 1 jobs\n"), std::string::npos)
      << r.out;
}

TEST_F(MergeRunTest, MissingChangeCounterAbortsTheRun) {
  RootBuilder right;
  ASSERT_TRUE(right.Replay("@pv@ 1 @db.counters@ @change@ @0@ \n"
                           "@pv@ 1 @db.counters@ @upgrade@ @60@ \n"));
  e2e::ProgramResult r = Run({"-t", "merge", "-v", "0"}, left_.Dir(),
                             right.Dir(), "out");
  const std::string report =
      "quillfuse error:\n\tSource servers have missing change counters, "
      "aborting merge.\n";
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, report);
  EXPECT_EQ(r.err, report);
}

}  // namespace
