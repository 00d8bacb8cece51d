// A number option whose value is no number, or one out of its range, an
// option given twice with different values, and an empty root argument stop
// the run before it writes: the output root stays as it was, the sources
// too, and a later run with a good value takes the root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/mergeroots.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"

namespace optionvalues_test {

namespace fs = std::filesystem;
using e2e::Dump;
using e2e::Listing;

class OptionValuesTest : public e2e::MergeRootsTest {
 protected:
  void SetUp() override {
    e2e::MergeRootsTest::SetUp();
    // Both sides hold change 1 and job000001: read as -o 0, "abc" would
    // send the right side's to rejects.jnl.
    for (RootBuilder *root : {left_.get(), right_.get()}) {
      ASSERT_NO_FATAL_FAILURE(Counter(root, "change", "1"));
      ASSERT_NO_FATAL_FAILURE(Counter(root, "job", "1"));
      ASSERT_NO_FATAL_FAILURE(Counter(root, "upgrade", "60"));
      ASSERT_TRUE(root->Put("db.change", {{"CHchange", "1"},
                                          {"CHkey", "1"},
                                          {"CHdate", "100"},
                                          {"CHstatus", "1"},
                                          {"CHdesc", "one"}}));
      ASSERT_TRUE(root->Put("db.job", {{"JOjob", "job000001"}}));
    }
  }
};

TEST_F(OptionValuesTest, ABadNumberStopsTheRunBeforeItWrites) {
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const Case kCases[] = {
      {{"-t", "offset", "-o", "abc"},
       "Option -o takes a whole decimal number, not 'abc'."},
      {{"-t", "offset", "-o", "12x"},
       "Option -o takes a whole decimal number, not '12x'."},
      {{"-t", "merge", "-v", "x"},
       "Option -v takes a whole decimal number, not 'x'."},
      {{"-t", "merge", "-C", "7"},
       "Option -C takes a number from 0 to 2, not 7."},
      {{"-t", "offset", "-o", "0", "-o", "7"},
       "Option -o is given twice, as '0' and as '7'."},
      {{"-t", "merge", "-jr", "-jl"},
       "Option -j is given twice, as 'r' and as 'l'."},
  };
  const std::string sources[] = {Dump(left_->Dir()), Dump(right_->Dir())};
  const std::set<std::string> before = Listing(out_->Dir());
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.message);
    const e2e::ProgramResult r = Run(c.options);
    EXPECT_EQ(r.status, 1);
    // The reason first, on standard error; then the usage alone.
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(r.out.rfind("quillfuse info:\n\t\nUsage:\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(Listing(out_->Dir()), before);
    EXPECT_EQ(Dump(left_->Dir()), sources[0]);
    EXPECT_EQ(Dump(right_->Dir()), sources[1]);
  }

  // The root is still free for a run whose offset is a number.
  const e2e::ProgramResult r = Run({"-t", "offset", "-o", "12", "-S", "none"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(OutRows("db.change", {"CHchange"}), (e2e::Rows{"13", "1"}));
  EXPECT_EQ(Rejects(), "");
  EXPECT_EQ(Dump(left_->Dir()), sources[0]);
  EXPECT_EQ(Dump(right_->Dir()), sources[1]);
}

// An empty root argument (an unset variable in a script) names no folder:
// the run stops before it reads or writes anything, the current folder
// included, naming the root.
TEST_F(OptionValuesTest, AnEmptyRootIsAUsageError) {
  e2e::TempDir run_dir;
  ASSERT_FALSE(run_dir.path().empty());
  std::ofstream(run_dir.path() + "/notes.txt") << "the user's own\n";
  struct Case {
    std::string left, right, out;
    std::string side;
  };
  const Case kCases[] = {
      {left_->Dir(), right_->Dir(), "", "output"},
      {"", right_->Dir(), out_->Dir(), "left"},
      {left_->Dir(), "", out_->Dir(), "right"},
      {"", "", "", "left"},
  };
  const std::string sources[] = {Dump(left_->Dir()), Dump(right_->Dir())};
  const std::set<std::string> before = Listing(out_->Dir());
  const std::set<std::string> here = Listing(run_dir.path());
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.side);
    const e2e::ProgramResult r = e2e::RunMergeIn(
        run_dir.path(), {"-t", "merge"}, c.left, c.right, c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "The " + c.side +
                         " root is an empty argument: name its folder.\n");
    EXPECT_EQ(r.out.rfind("quillfuse info:\n\t\nUsage:\n", 0), 0u) << r.out;
    EXPECT_EQ(Listing(run_dir.path()), here);
    EXPECT_EQ(e2e::FileText(run_dir.path() + "/notes.txt"), "the user's own\n");
    EXPECT_EQ(Listing(out_->Dir()), before);
    EXPECT_EQ(Dump(left_->Dir()), sources[0]);
    EXPECT_EQ(Dump(right_->Dir()), sources[1]);
  }
}

}  // namespace optionvalues_test
