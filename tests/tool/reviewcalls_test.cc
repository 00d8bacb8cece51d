// What the revision and index-entry rules hand to the code-review merger,
// in which code-review modes and in what order, seen through a recording
// ReviewHooks over real roots.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "schema/tablelist.h"
#include "tests/support/testkit.h"
#include "tests/tool/reviewkit.h"
#include "tool/merger.h"
#include "tool/reviewhooks.h"
#include "tool/rowvalues.h"

namespace reviewcalls_test {

constexpr MessageId kHookFailed = {MessageCode(kSeverityError, 0, 1, 18, 999),
                                   "The hook failed."};

const DbAttr &RevColumn(const char *name) {
  const DbRecordIo *io = GetDbTableList()[kTableRev].recordIo;
  return io->Attr(io->IndexOf(name));
}

// Notes every call as a line; rewrites right rows so that the stored rows
// show the rewrite, and fails on an index value "fail".
class RecordingHooks : public ReviewHooks {
 public:
  void SetOffsets(int64_t, int64_t) override {}
  void fixRevAttachment(char *row, bool right) override {
    calls.push_back(Side(right) + "rev " +
                    testkit::Str(TextValue(RevColumn("REdfile"), row)) + " " +
                    std::to_string(NumberValue(RevColumn("REchange"), row)));
    if (right) TextValue(RevColumn("REafile"), row).Set("hooked", 6);
  }
  bool handleIndexEntry(StrBuf *word, int32_t id, StrBuf *value, bool right,
                        Error *e) override {
    calls.push_back(Side(right) + "ix " + std::to_string(id) + " " +
                    testkit::Str(*word) + " " + testkit::Str(*value));
    if (testkit::Str(*value) == "fail") e->AddMessage(kHookFailed);
    if (!right) return false;
    value->AppendText("-moved");
    return true;
  }
  void printSideReport(bool right) override {
    calls.push_back(Side(right) + "report");
  }

  std::vector<std::string> calls;

 private:
  static std::string Side(bool right) { return right ? "R " : "L "; }
};

class ReviewCallsTest : public ReviewRootsTest {
 protected:
  ReviewCallsTest() : ReviewRootsTest("reviewcalls") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ReviewRootsTest::SetUp());
    // Right change 1 becomes 2.
    for (RootBuilder *root : {&left_, &right_}) {
      const bool left = root == &left_;
      for (const auto &[name, value] :
           {std::pair{"change", "1"}, {"upgrade", "60"}}) {
        ASSERT_TRUE(
            root->Put("db.counters", {{"COname", name}, {"COvalue", value}}));
      }
      ASSERT_TRUE(root->Put("db.change", {{"CHchange", "1"},
                                          {"CHkey", "1"},
                                          {"CHdate", left ? "100" : "200"}}));
      ASSERT_TRUE(root->Put("db.rev", {{"REdfile", left ? "//a" : "//b"},
                                       {"RErev", "1"},
                                       {"REchange", "1"}}));
    }
    ASSERT_TRUE(right_.Put("db.revsh", {{"REdfile", "//s"},
                                        {"RErev", "1"},
                                        {"REchange", "1"}}));
    // Index entries of the code-review fields and past them.
    ASSERT_TRUE(
        left_.Put("db.ixtext", {{"ITword", "lw"}, {"ITattr", "300"},
                                {"ITvalue", "lv"}}));
    for (const auto &[word, field] :
         {std::pair{"r1", "200"}, {"r2", "1708"}, {"r3", "1709"}}) {
      ASSERT_TRUE(right_.Put(
          "db.ixtext", {{"ITword", word}, {"ITattr", field}, {"ITvalue", "v"}}));
    }
    // A table after the index entries.
    ASSERT_TRUE(left_.Put("db.protect", {{"PRseq", "0"}, {"PRuser", "u"}}));
  }

  // Loads the maps and merges every table with hooks in review mode, into
  // a fresh output root; returns the merge's error text.
  std::string Merge(int32_t mode, RecordingHooks *hooks) {
    Error e;
    std::unique_ptr<Merger> merger =
        MakeMerger(kMergeTypeMerge, 0, false, mode, hooks, &e);
    if (!merger) return testkit::Text(e);
    return LoadAndMerge(merger.get(), &e);
  }
};

TEST_F(ReviewCallsTest, RevisionsAndIndexEntriesByMode) {
  const std::vector<std::string> kRevisions = {"L rev //a 1", "R rev //b 1",
                                               "R rev //s 1"};
  struct Case {
    int32_t mode;
    std::vector<std::string> entries_left, entries_right;
    std::vector<std::string> ixtext;  // ITword ITvalue
  };
  const Case kCases[] = {
      // -sl leaves out the right side's code-review entries (fields 1001
      // to 1801); field 200 is none.
      {kReviewLeft, {}, {}, {"lw lv", "r1 v"}},
      {kReviewRight,
       {"L ix 300 lw lv"},
       {"R ix 200 r1 v", "R ix 1708 r2 v"},
       {"lw lv", "r1 v-moved", "r2 v-moved", "r3 v"}},
      {kReviewBoth,
       {"L ix 300 lw lv"},
       {"R ix 200 r1 v", "R ix 1708 r2 v"},
       {"lw lv", "r1 v-moved", "r2 v-moved", "r3 v"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.mode);
    RecordingHooks hooks;
    EXPECT_EQ(Merge(c.mode, &hooks), "");
    // Each revision before it is renumbered; the left report just before
    // the first right index entry, the right one after the last.
    std::vector<std::string> calls = kRevisions;
    calls.insert(calls.end(), c.entries_left.begin(), c.entries_left.end());
    calls.push_back("L report");
    calls.insert(calls.end(), c.entries_right.begin(), c.entries_right.end());
    calls.push_back("R report");
    EXPECT_EQ(hooks.calls, calls);
    EXPECT_EQ(OutRows(kTableRev, {"REdfile", "REchange", "REafile"}),
              (std::vector<std::string>{"//a 1 ", "//b 2 hooked"}));
    EXPECT_EQ(OutRows(kTableRevsh, {"REdfile", "REchange", "REafile"}),
              std::vector<std::string>{"//s 2 hooked"});
    EXPECT_EQ(OutRows(kTableIxtext, {"ITword", "ITvalue"}), c.ixtext);
  }
}

TEST_F(ReviewCallsTest, AFailureOfTheIndexEntryHookEndsTheTableMerge) {
  ASSERT_TRUE(right_.Put("db.ixtext", {{"ITword", "r1"}, {"ITattr", "200"},
                                       {"ITvalue", "fail"}}));
  RecordingHooks hooks;
  EXPECT_EQ(Merge(kReviewBoth, &hooks), "The hook failed.");
  EXPECT_EQ(std::vector<std::string>(hooks.calls.begin() + 3, hooks.calls.end()),
            (std::vector<std::string>{"L ix 300 lw lv", "L report",
                                      "R ix 200 r1 fail", "R report"}));
  EXPECT_EQ(OutRows(kTableIxtext, {"ITword", "ITvalue"}),
            std::vector<std::string>{"lw lv"});
  EXPECT_EQ(OutRows(kTableProtect, {"PRuser"}), std::vector<std::string>{});
}

}  // namespace
