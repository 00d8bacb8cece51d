// Whole runs over entities and jobs that both sources name alike: the right
// side's rows never land on the left entity or job of that name, but go to
// "rejects.jnl" (and, under -f, the entity's force line counts them); and
// graph data, which -f drops only when both sides hold it. Every run checks
// that the rows of each table add up (left + right - rejected = output) and
// that the sources are left as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/mergeroots.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"

namespace divertedrows_test {

namespace fs = std::filesystem;
using e2e::Rows;
using Counts = std::map<std::string, int>;

using e2e::kForceLogHeader;
using namespace e2e::domain;

class DivertedRowsTest : public e2e::CountedRootsTest {
 protected:
  // The output's view lines of other kinds, as "name seq vfile".
  Rows ViewLines() {
    Rows lines;
    for (const std::string &row :
         OutRows("db.view", {"VImapflag", "VIname", "VIseq", "VIvfile"})) {
      if (row.rfind("3 ", 0) != 0)
        lines.push_back(row.substr(row.find(' ') + 1));
    }
    return lines;
  }

  std::string Log() {
    const std::string log = e2e::FileText(out_->Dir() + "/quillfuse-force.log");
    if (log.rfind(kForceLogHeader, 0) != 0) return "<no header> " + log;
    return log.substr(sizeof kForceLogHeader - 1);
  }
};

// -f keeps the left client, label and stream; the right ones' view lines,
// have list, label contents and stream spec go to the rejects journal, not
// onto the left ones. A right client of a name of its own keeps its rows.
TEST_F(DivertedRowsTest, RowsOfEntitiesForceBlastsGoToTheRejects) {
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    const bool l = root == left_.get();
    const std::string side = l ? "left" : "right";
    ASSERT_TRUE(
        root->Put("db.domain",
                  {{"DOname", "ws"}, {"DOtype", kClient}, {"DOdesc", side}}));
    ASSERT_TRUE(
        root->Put("db.domain",
                  {{"DOname", "lab"}, {"DOtype", kLabel}, {"DOdesc", side}}));
    ASSERT_TRUE(root->Put(
        "db.domain",
        {{"DOname", "//s/main"}, {"DOtype", kStream}, {"DOdesc", side}}));
    ASSERT_TRUE(root->Put(
        "db.stream", {{"STstream", "//s/main"}, {"STparent", "//s/" + side}}));
    ASSERT_TRUE(root->Put("db.view", {{"VIname", "ws"},
                                      {"VIseq", "0"},
                                      {"VIvfile", "//d/" + side + "/..."},
                                      {"VIdfile", "//ws/..."}}));
    ASSERT_TRUE(root->Put(
        "db.have", {{"HAcfile", "//ws/" + side}, {"HAdfile", "//d/" + side}}));
    ASSERT_TRUE(root->Put(
        "db.label",
        {{"LAname", "lab"}, {"LAfile", "//d/" + side}, {"LArev", "1"}}));
  }
  ASSERT_TRUE(right_->Put("db.view", {{"VIname", "ws"},
                                      {"VIseq", "1"},
                                      {"VIvfile", "//d/x/..."},
                                      {"VIdfile", "//ws/x/..."}}));
  ASSERT_TRUE(right_->Put(
      "db.have", {{"HAcfile", "//ws/right2"}, {"HAdfile", "//d/right2"}}));
  ASSERT_TRUE(right_->Put(
      "db.domain",
      {{"DOname", "ws2"}, {"DOtype", kClient}, {"DOdesc", "right"}}));
  ASSERT_TRUE(right_->Put("db.view", {{"VIname", "ws2"},
                                      {"VIseq", "0"},
                                      {"VIvfile", "//d/r/..."},
                                      {"VIdfile", "//ws2/..."}}));
  ASSERT_TRUE(
      right_->Put("db.have", {{"HAcfile", "//ws2/f"}, {"HAdfile", "//d/f"}}));

  e2e::ProgramResult r =
      RunCounted({"-t", "offset", "-f", "-S", "none", "-v", "0"},
                 {"db.stream", "db.view", "db.have", "db.label"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Log(),
            "domain '//s/main': kept left-side entity, blasted conflicting "
            "right-side domain of the same name; its rows went to "
            "rejects.jnl: 1 of db.stream\r\n"
            "domain 'lab': kept left-side entity, blasted conflicting "
            "right-side domain of the same name; its rows went to "
            "rejects.jnl: 1 of db.label\r\n"
            "domain 'ws': kept left-side entity, blasted conflicting "
            "right-side domain of the same name; its rows went to "
            "rejects.jnl: 2 of db.view, 2 of db.have\r\n");
  EXPECT_EQ(OutRows("db.domain", {"DOname", "DOdesc"}),
            (Rows{"//s/main left", "lab left", "ws left", "ws2 right"}));
  EXPECT_EQ(OutRows("db.stream", {"STstream", "STparent"}),
            Rows{"//s/main //s/left"});
  EXPECT_EQ(ViewLines(), (Rows{"ws 0 //d/left/...", "ws2 0 //d/r/..."}));
  // Each client's have map comes from its own have list alone.
  EXPECT_EQ(HaveMapLines(), (Rows{"ws 1", "ws2 1"}));
  EXPECT_EQ(OutRows("db.have", {"HAcfile"}), (Rows{"//ws/left", "//ws2/f"}));
  EXPECT_EQ(OutRows("db.label", {"LAname", "LAfile"}), Rows{"lab //d/left"});
  // The rows went without a word of their own: the force lines say it.
  EXPECT_EQ(r.out, e2e::kUpgradeSteps);
}

class JobTest : public DivertedRowsTest {
 protected:
  // A job with its description, texts, index entry and a fix by change 1.
  static void PutJob(RootBuilder *root, const std::string &job,
                     const std::string &word) {
    ASSERT_TRUE(root->Put("db.job", {{"JOjob", job}, {"JOdesc", word}}));
    ASSERT_TRUE(root->Put("db.jobdesc", {{"JDjob", job}, {"JDdesc", word}}));
    ASSERT_TRUE(root->Put(
        "db.bodtext", {{"BTkey", job}, {"BTattr", "101"}, {"BTtext", job}}));
    ASSERT_TRUE(root->Put(
        "db.bodtext", {{"BTkey", job}, {"BTattr", "105"}, {"BTtext", word}}));
    ASSERT_TRUE(root->Put(
        "db.ixtext", {{"ITword", word}, {"ITattr", "105"}, {"ITvalue", job}}));
    ASSERT_TRUE(root->Put(
        "db.fix", {{"FXjob", job}, {"FXchange", "1"}, {"FXclient", word}}));
  }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DivertedRowsTest::SetUp());
    for (RootBuilder *root : {left_.get(), right_.get()}) {
      ASSERT_TRUE(root->Put("db.change", {{"CHchange", "1"}, {"CHkey", "1"}}));
    }
    ASSERT_NO_FATAL_FAILURE(PutJob(left_.get(), "fix-login", "lefty"));
    ASSERT_NO_FATAL_FAILURE(PutJob(right_.get(), "fix-login", "righty"));
    ASSERT_NO_FATAL_FAILURE(PutJob(right_.get(), "other", "otherly"));
  }

  const std::vector<std::string> kJobTables = {
      "db.job", "db.jobdesc", "db.fix", "db.fixrev", "db.bodtext", "db.ixtext"};
};

// A name that is not renumbered and that both sides hold: the left job
// stays whole, each right row of it is rejected with a warning naming it,
// and a right job of a name of its own comes through.
TEST_F(JobTest, AJobOfBothSidesKeepsTheLeftRows) {
  e2e::ProgramResult r =
      RunCounted({"-t", "offset", "-S", "none", "-v", "0"}, kJobTables);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(OutRows("db.job", {"JOjob", "JOdesc"}),
            (Rows{"fix-login lefty", "other otherly"}));
  EXPECT_EQ(OutRows("db.jobdesc", {"JDjob", "JDdesc"}),
            (Rows{"fix-login lefty", "other otherly"}));
  EXPECT_EQ(OutRows("db.bodtext", {"BTkey", "BTattr", "BTtext"}),
            (Rows{"fix-login 101 fix-login", "fix-login 105 lefty",
                  "other 101 other", "other 105 otherly"}));
  EXPECT_EQ(OutRows("db.ixtext", {"ITword", "ITvalue"}),
            (Rows{"lefty fix-login", "otherly other"}));
  EXPECT_EQ(OutRows("db.fix", {"FXjob", "FXclient"}),
            (Rows{"fix-login lefty", "other otherly"}));
  for (const char *table :
       {"db.job", "db.jobdesc", "db.fix", "db.bodtext", "db.ixtext"}) {
    const std::string warning = "Job fix-login of database " + right_->Dir() +
                                " has the name of a job of the other side. "
                                "Rejecting its " +
                                table + " row.";
    EXPECT_NE(r.out.find(warning), std::string::npos) << warning << r.out;
  }
  // The closing count takes them with the other jobs whose names met.
  EXPECT_NE(r.out.find("6 row(s) of the right side belong to jobs whose "
                       "names in the merge were other jobs' names"),
            std::string::npos)
      << r.out;
}

// -jl and -jr: only the chosen side's rows of a job are written, a job
// whose name has no digit included; the other side's go to rejects.jnl,
// counted, so that every row adds up.
TEST_F(JobTest, OnlyTheChosenSidesJobTextsAreWritten) {
  struct Case {
    const char *option;
    Rows texts;
    const char *count;  // the closing line's count and side
  };
  const Case kCases[] = {
      {"-jl",
       {"fix-login 101 fix-login", "fix-login 105 lefty"},
       "12 row(s) of job data of the right side"},
      {"-jr",
       {"fix-login 101 fix-login", "fix-login 105 righty", "other 101 other",
        "other 105 otherly"},
       "6 row(s) of job data of the left side"},
  };
  // A text that belongs to no job passes from both sides.
  ASSERT_TRUE(left_->Put("db.bodtext", {{"BTkey", "spec-l"}, {"BTtext", "l"}}));
  ASSERT_TRUE(
      right_->Put("db.bodtext", {{"BTkey", "spec-r"}, {"BTtext", "r"}}));
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.option);
    e2e::ProgramResult r = RunCounted(
        {"-t", "offset", c.option, "-S", "none", "-v", "0"},
        {"db.job", "db.jobdesc", "db.fix", "db.bodtext", "db.ixtext"});
    EXPECT_EQ(r.status, 0) << r.out;
    Rows want = c.texts;
    want.push_back("spec-l 0 l");
    want.push_back("spec-r 0 r");
    EXPECT_EQ(OutRows("db.bodtext", {"BTkey", "BTattr", "BTtext"}), want);
    EXPECT_NE(r.out.find(std::string("\t") + c.count +
                         " were not merged and were written to "
                         "rejects.jnl.\n"),
              std::string::npos)
        << r.out;
  }
}

// Graph data of one side is copied with or without -f; -f drops that of
// both sides, and says so.
TEST_F(DivertedRowsTest, GraphDataOfOneSideIsCopiedUnderForce) {
  struct Case {
    const char *name;
    bool left, right;
    Rows index;
    Rows counter;
    std::string log;
  };
  const Case kCases[] = {
      {"left", true, false, {"1 //g/l"}, {"11"}, ""},
      {"right", false, true, {"2 //g/r"}, {"22"}, ""},
      {"both",
       true,
       true,
       {},
       {},
       "graph data: both servers hold it; blasted the db.graphindex rows and "
       "the counter maxRepoGraphIndexID of both sides\r\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(NewSources());
    if (c.left) {
      ASSERT_TRUE(
          left_->Put("db.graphindex", {{"GIid", "1"}, {"GIname", "//g/l"}}));
      ASSERT_NO_FATAL_FAILURE(
          Counter(left_.get(), "maxRepoGraphIndexID", "11"));
    }
    if (c.right) {
      ASSERT_TRUE(
          right_->Put("db.graphindex", {{"GIid", "2"}, {"GIname", "//g/r"}}));
      ASSERT_NO_FATAL_FAILURE(
          Counter(right_.get(), "maxRepoGraphIndexID", "22"));
    }
    e2e::ProgramResult r =
        RunCounted({"-t", "offset", "-f", "-S", "none", "-v", "0"},
                   c.log.empty() ? std::vector<std::string>{"db.graphindex"}
                                 : std::vector<std::string>{});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(OutRows("db.graphindex", {"GIid", "GIname"}), c.index);
    Rows counter;
    EXPECT_TRUE(out_->Rows("db.counters", {"COname", "COvalue"}, &counter));
    Rows graph_counter;
    for (const std::string &row : counter) {
      if (row.rfind("maxRepoGraphIndexID ", 0) == 0) {
        graph_counter.push_back(row.substr(row.find(' ') + 1));
      }
    }
    EXPECT_EQ(graph_counter, c.counter);
    if (c.log.empty()) {
      EXPECT_FALSE(fs::exists(out_->Dir() + "/quillfuse-force.log"));
    } else {
      EXPECT_EQ(Log(), c.log);
    }
  }
}

}  // namespace divertedrows_test
