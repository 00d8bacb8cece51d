// The named-table rules and the sorted merge as the code-review merger sees
// them: what each hands to the hooks, in which order and in which state,
// and the clash rules that a whole run of the program cannot reach (a repo
// clash, which -f never lets the repo check find).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/dbrecordio.h"
#include "foundation/error.h"
#include "schema/tablelist.h"
#include "tests/support/rootbuilder.h"
#include "tests/support/rootkit.h"
#include "tests/support/testkit.h"
#include "tool/merger.h"
#include "tool/reviewhooks.h"
#include "tool/rowvalues.h"

namespace nameclash_test {

using Rows = std::vector<std::string>;
using Events = std::vector<std::string>;

std::string Column(int table, const char *name, const char *row) {
  const DbRecordIo *io = GetDbTableList()[table].recordIo;
  return rootkit::FormatValue(io->Attr(io->IndexOf(name)), row);
}

void SetText(int table, const char *name, char *row, const std::string &text) {
  const DbRecordIo *io = GetDbTableList()[table].recordIo;
  TextValue(io->Attr(io->IndexOf(name)), row).Set(text.c_str(), text.size());
}

const char *Side(bool right) { return right ? "r" : "l"; }

constexpr MessageId kKeyFailed = {MessageCode(kSeverityError, 1, 1, 18, 998),
                                  "%key% could not be handled."};

// Records every call in one sequence; rewrites what it is handed so that
// the test can see the rewritten row stored.
class RecordingHooks : public ReviewHooks {
 public:
  void SetOffsets(int64_t, int64_t) override {}
  void computeOffsets() override { events.push_back("offsets"); }
  bool handleKey(StrBuf *key, StrBuf *value, bool right, Error *e) override {
    events.push_back(std::string("key ") + Side(right) + " " +
                     testkit::Str(*key));
    if (testkit::Str(*key) == "vetra-bad") {
      e->AddMessage(kKeyFailed).AddArgText("bad key");
    }
    key->AppendText(right ? "-moved" : "-kept");
    value->Set("handled", 7);
    return true;
  }
  void fixRevAttachment(char *row, bool right) override {
    events.push_back(std::string("rev ") + Side(right) + " " +
                     Column(kTableRevdx, "REdfile", row) + " " +
                     Column(kTableRevdx, "REchange", row));
    SetText(kTableRevdx, "REafile", row, "fixed");
  }
  void fixRevcxAttachment(char *row, bool right) override {
    events.push_back(std::string("revcx ") + Side(right) + " " +
                     Column(kTableRevcx, "RXchange", row));
    SetText(kTableRevcx, "RXdfile", row, "//fixed");
  }
  void fixDescAttachment(char *row, bool right) override {
    events.push_back(std::string("desc ") + Side(right) + " " +
                     Column(kTableDesc, "DEkey", row));
    SetText(kTableDesc, "DEdesc", row, "fixed");
  }
  Events events;
};

class NameClashTest : public testkit::TempDirTest {
 protected:
  NameClashTest() : TempDirTest("nameclash") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    saved_case_mode_ = CaseMode::Get();
    saved_case_fixed_ = CaseMode::IsFixed();
  }
  void TearDown() override {
    merger_.reset();
    CaseMode::Set(saved_case_mode_);
    CaseMode::SetFixed(saved_case_fixed_);
    TempDirTest::TearDown();
  }

  // Sources with the counters a merge needs, the left side's changes 1 and
  // 2 and the right side's 1000 (an append makes it 3).
  void NewSources() {
    merger_.reset();
    CaseMode::SetFixed(false);
    CaseMode::Set(0);
    for (auto &root : roots_) {
      root = std::make_unique<RootBuilder>(0);
      ASSERT_TRUE(root->Ok());
      ASSERT_TRUE(root->Put("db.counters",
                            {{"COname", "upgrade"}, {"COvalue", "60"}}));
    }
    ASSERT_TRUE(roots_[0]->Put("db.counters",
                               {{"COname", "change"}, {"COvalue", "2"}}));
    ASSERT_TRUE(roots_[1]->Put("db.counters",
                               {{"COname", "change"}, {"COvalue", "1000"}}));
    for (const char *n : {"1", "2"}) {
      ASSERT_TRUE(Left()->Put("db.change", {{"CHchange", n}, {"CHkey", n}}));
    }
    ASSERT_TRUE(
        Right()->Put("db.change", {{"CHchange", "1000"}, {"CHkey", "1000"}}));
  }

  RootBuilder *Left() { return roots_[0].get(); }
  RootBuilder *Right() { return roots_[1].get(); }

  // Loads the maps and merges every table into a fresh output root
  // (append), without the checks; returns what was printed on standard
  // output and, through *reported, on the error reporter's standard error.
  std::string Merge(int32_t review_mode, RecordingHooks *hooks,
                    int32_t repo_side, std::string *reported) {
    merger_.reset();
    output_ = std::make_unique<RootBuilder>(0);
    Error e;
    merger_.reset(CreateMerger(StrPtr(Left()->Dir().c_str()),
                               StrPtr(Right()->Dir().c_str()),
                               StrPtr(output_->Dir().c_str()),
                               kMergeTypeAppend, 0, false, &e));
    EXPECT_NE(merger_, nullptr) << testkit::Text(e);
    if (!merger_) return "";
    merger_->verbosity = 2;
    merger_->review_mode = review_mode;
    merger_->force = true;
    merger_->repo_side = repo_side;
    merger_->job_side = kSideNotGiven;
    merger_->SetReviewHooks(hooks);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    merger_->LoadCounters(&e);
    merger_->LoadChanges(&e);
    merger_->LoadTraits(&e);
    merger_->LoadJobs(&e);
    merger_->MergeTables(&e);
    *reported = testing::internal::GetCapturedStderr();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(e.Failed()) << testkit::Text(e);
    return printed;
  }

  // Rows of the output root once the merger has let go of it.
  Rows OutRows(const std::string &table,
               const std::vector<std::string> &columns) {
    merger_.reset();
    Rows rows;
    EXPECT_TRUE(output_->Rows(table, columns, &rows));
    return rows;
  }

  std::unique_ptr<RootBuilder> roots_[2];
  std::unique_ptr<RootBuilder> output_;
  std::unique_ptr<Merger> merger_;
  int saved_case_mode_ = 0;
  bool saved_case_fixed_ = false;
};

TEST_F(NameClashTest, CodeReviewDataReachesTheHooksInModesThatMergeIt) {
  struct Case {
    const char *name;
    int32_t mode;
    Rows keys;  // COname COvalue
    std::string reported;
    bool hooked;
  };
  const std::string failure =
      "bad key could not be handled.\n";
  const Rows handled = {"other r",
                        "plain l",
                        "vetra-a-kept handled",
                        "vetra-bad-moved handled",
                        "vetra-c-kept handled",
                        "vetra-c-moved handled"};
  const Case kCases[] = {
      // Under -f a key of both sides is a clash like any other.
      {"no -s", kReviewNotGiven,
       {"other r", "plain l", "vetra-a l", "vetra-bad r", "vetra-c l"}, "",
       false},
      {"-sz", kReviewRemove, {"other r", "plain l"}, "", false},
      // -sl hands the right keys on for its report, then leaves them out.
      {"-sl", kReviewLeft,
       {"other r", "plain l", "vetra-a-kept handled", "vetra-c-kept handled"},
       failure, true},
      {"-sb", kReviewBoth, handled, failure, true},
  };
  // Rows of every table the hooks see: the old numbers of the right side
  // (1000, made 3) show that they come before the renumbering.
  const Events kHookEvents = {
      "key l vetra-a",        "key l vetra-c",        "offsets",
      "key r vetra-bad",      "key r vetra-c",        "rev r //r/rev 1000",
      "revcx r 1000",
      "rev l //l/d 2",        "rev r //r/d 1000",     "rev r //r/h 1000",
      "rev l //l/b 1",        "desc r 1000",
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(NewSources());
    for (const char *key : {"vetra-a", "vetra-c", "plain"}) {
      ASSERT_TRUE(Left()->Put("db.nameval", {{"COname", key}, {"COvalue", "l"}}));
    }
    for (const char *key : {"vetra-bad", "vetra-c", "plain", "other"}) {
      ASSERT_TRUE(
          Right()->Put("db.nameval", {{"COname", key}, {"COvalue", "r"}}));
    }
    ASSERT_TRUE(Left()->Put("db.desc", {{"DEkey", "1"}, {"DEdesc", "l"}}));
    ASSERT_TRUE(Right()->Put("db.desc", {{"DEkey", "1000"}, {"DEdesc", "r"}}));
    ASSERT_TRUE(Left()->Put("db.revcx", {{"RXchange", "1"},
                                         {"RXdfile", "//l/f"}}));
    ASSERT_TRUE(Right()->Put("db.revcx", {{"RXchange", "1000"},
                                          {"RXdfile", "//r/f"}}));
    ASSERT_TRUE(Left()->Put("db.revdx", {{"REdfile", "//l/d"},
                                         {"REchange", "2"}}));
    ASSERT_TRUE(Right()->Put("db.revdx", {{"REdfile", "//r/d"},
                                          {"REchange", "1000"}}));
    ASSERT_TRUE(Right()->Put("db.revhx", {{"REdfile", "//r/h"},
                                          {"REchange", "1000"}}));
    ASSERT_TRUE(Left()->Put("db.revbx", {{"REdfile", "//l/b"},
                                         {"REchange", "1"}}));
    // The revision rule hands its rows to the hooks as well.
    ASSERT_TRUE(Right()->Put("db.rev", {{"REdfile", "//r/rev"},
                                        {"REchange", "1000"}}));

    RecordingHooks hooks;
    std::string reported;
    Merge(c.mode, &hooks, 2, &reported);
    EXPECT_EQ(hooks.events, c.hooked ? kHookEvents : Events{});
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(OutRows("db.nameval", {"COname", "COvalue"}), c.keys);
    const std::string fixed = c.hooked ? "fixed" : "";
    EXPECT_EQ(OutRows("db.desc", {"DEkey", "DEdesc"}),
              (Rows{"3 " + (c.hooked ? fixed : "r"), "1 l"}));
    EXPECT_EQ(OutRows("db.revcx", {"RXchange", "RXdfile"}),
              (Rows{"3 " + std::string(c.hooked ? "//fixed" : "//r/f"),
                    "1 //l/f"}));
    EXPECT_EQ(OutRows("db.revdx", {"REdfile", "REchange", "REafile"}),
              (Rows{"//l/d 2 " + fixed, "//r/d 3 " + fixed}));
    EXPECT_EQ(OutRows("db.rev", {"REdfile", "REchange", "REafile"}),
              Rows{"//r/rev 3 " + fixed});
  }
}

// The rules whose clashes a whole run does not show: remotes and
// properties beside the others, and repos, whose rule -f settles wherever
// the graph data lies; their graph ids are zeroed only where both sides'
// graph indexes are dropped.
TEST_F(NameClashTest, ForcedClashesOfRemotesPropertiesAndRepos) {
  ASSERT_NO_FATAL_FAILURE(NewSources());
  for (RootBuilder *root : {Left(), Right()}) {
    const std::string side = root == Left() ? "l" : "r";
    ASSERT_TRUE(root->Put("db.remote", {{"RMid", "rm"}, {"RMdesc", side}}));
    // A property clashes on its name alone.
    ASSERT_TRUE(root->Put("db.property", {{"PXname", "p"},
                                          {"PXsequence", side == "l" ? "1" : "2"},
                                          {"PXvalue", side}}));
    ASSERT_TRUE(root->Put("db.repo", {{"RPrepo", "//g/r"},
                                      {"RPid", side == "l" ? "5" : "7"},
                                      {"RPdesc", side}}));
  }
  ASSERT_TRUE(Right()->Put("db.repo", {{"RPrepo", "//g/s"}, {"RPid", "9"}}));
  const Rows kLines = {
      "remote spec 'rm': kept the left-side remote spec, blasted the "
      "conflicting right-side one",
      "repo spec '//g/r': kept the left-side repo spec, blasted the "
      "conflicting right-side one",
      "property 'p': kept the left-side property, blasted the conflicting "
      "right-side one",
  };
  struct Case {
    int32_t repo_side;
    Rows lines;
    Rows repos;
  };
  const Case kCases[] = {
      {3, kLines, {"//g/r 0 l", "//g/s 0 "}},
      {2, kLines, {"//g/r 5 l", "//g/s 9 "}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.repo_side);
    std::string reported;
    const std::string printed = Merge(kReviewNotGiven, nullptr, c.repo_side,
                                      &reported);
    size_t at = 0;
    for (const std::string &line : c.lines) {
      at = printed.find("  -f: " + line + "\n", at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << printed;
    }
    EXPECT_EQ(merger_->ForcedActions(), static_cast<int32_t>(c.lines.size()));
    EXPECT_EQ(reported, "");
    EXPECT_EQ(OutRows("db.remote", {"RMid", "RMdesc"}), Rows{"rm l"});
    EXPECT_EQ(OutRows("db.property", {"PXname", "PXvalue"}), Rows{"p l"});
    EXPECT_EQ(OutRows("db.repo", {"RPrepo", "RPid", "RPdesc"}), c.repos);
  }
}

}  // namespace
