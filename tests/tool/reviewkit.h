// What the tests of the code-review calls share: a left and a right test
// root, the process case mode kept around each test, a merger over the two
// roots into a fresh output root, the output rows of a table, and the
// captured output streams.
#ifndef QF_TESTS_TOOL_REVIEWKIT_H_
#define QF_TESTS_TOOL_REVIEWKIT_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/strbuf.h"
#include "schema/tablelist.h"
#include "tests/support/rootbuilder.h"
#include "tests/support/rootkit.h"
#include "tests/support/testkit.h"
#include "tool/merger.h"
#include "tool/reviewhooks.h"

// Sends the process reporter to standard output and captures both
// streams, as the program runs with its reporter on standard output.
class Captured {
 public:
  Captured() {
    ProcessErrorReporter().SetTarget("stdout");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  ~Captured() {
    if (!done_) Finish();
  }
  void Finish() {
    std::fflush(stdout);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    ProcessErrorReporter().SetTarget("stderr");
    done_ = true;
  }
  std::string out;
  std::string err;

 private:
  bool done_ = false;
};

class ReviewRootsTest : public testkit::TempDirTest {
 protected:
  explicit ReviewRootsTest(const char *name) : TempDirTest(name) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    saved_case_mode_ = CaseMode::Get();
    saved_case_fixed_ = CaseMode::IsFixed();
  }

  void TearDown() override {
    CaseMode::Set(saved_case_mode_);
    CaseMode::SetFixed(saved_case_fixed_);
    TempDirTest::TearDown();
  }

  // The merger of merge_type over the two roots into a fresh "out", at
  // verbosity 0, with hooks in code-review mode mode; null with *e failed.
  std::unique_ptr<Merger> MakeMerger(int32_t merge_type, int32_t offset,
                                     bool offset_given, int32_t mode,
                                     ReviewHooks *hooks, Error *e) {
    std::filesystem::remove_all(Path("out"));
    std::filesystem::create_directory(Path("out"));
    // Every merger starts as the program does, the case mode not yet fixed
    // by an earlier merger's roots.
    CaseMode::SetFixed(false);
    CaseMode::Set(0);
    std::unique_ptr<Merger> merger(CreateMerger(
        StrPtr(left_.Dir().c_str()), StrPtr(right_.Dir().c_str()),
        StrPtr(Path("out").c_str()), merge_type, offset, offset_given, e));
    if (!merger) return merger;
    merger->verbosity = 0;
    merger->job_side = kSideNotGiven;
    merger->merge_type = merge_type;
    merger->review_mode = mode;
    merger->SetReviewHooks(hooks);
    return merger;
  }

  // Both roots at upgrade level 60 with changelist 1 and its counter.
  void PutChangeOne() {
    for (RootBuilder *root : {&left_, &right_}) {
      for (const auto &[name, value] :
           {std::pair{"change", "1"}, {"upgrade", "60"}}) {
        ASSERT_TRUE(
            root->Put("db.counters", {{"COname", name}, {"COvalue", value}}));
      }
      ASSERT_TRUE(root->Put("db.change", {{"CHchange", "1"}, {"CHkey", "1"}}));
    }
  }

  // Loads the maps and merges every table; returns the error text.
  static std::string LoadAndMerge(Merger *merger, Error *e) {
    if (!e->Failed()) merger->LoadCounters(e);
    if (!e->Failed()) merger->LoadChanges(e);
    if (!e->Failed()) merger->LoadTraits(e);
    if (!e->Failed()) merger->LoadJobs(e);
    if (!e->Failed()) merger->MergeTables(e);
    return testkit::Text(*e);
  }

  // The output rows of table, each the named columns joined by a blank.
  std::vector<std::string> OutRows(int table,
                                   const std::vector<std::string> &columns) {
    std::vector<std::string> rows;
    rootkit::RootSession session(Path("out"), 1);
    EXPECT_EQ(session.Failure(), "");
    const DbRecordIo *io = GetDbTableList()[table].recordIo;
    EXPECT_EQ(session.ScanRows(table,
                               [&](char *row) {
                                 std::string line;
                                 for (const std::string &c : columns) {
                                   if (!line.empty()) line += " ";
                                   line += rootkit::FormatValue(
                                       io->Attr(io->IndexOf(c.c_str())), row);
                                 }
                                 rows.push_back(line);
                               }),
              "");
    return rows;
  }

  RootBuilder left_{0};
  RootBuilder right_{0};

 private:
  int saved_case_mode_ = 0;
  bool saved_case_fixed_ = false;
};

// Hands one "vetra-" key of a side to hooks, which must not fail, and
// takes back key and value as the hooks left them; returns whether they
// changed.
inline bool HandleReviewKey(ReviewHooks *hooks, std::string *key,
                            std::string *value, bool right) {
  StrBuf k(StrPtr(key->data(), static_cast<uint32_t>(key->size())));
  StrBuf v(StrPtr(value->data(), static_cast<uint32_t>(value->size())));
  Error e;
  const bool changed = hooks->handleKey(&k, &v, right, &e);
  EXPECT_FALSE(e.Failed()) << *key;
  *key = testkit::Str(k);
  *value = testkit::Str(v);
  return changed;
}

#endif  // QF_TESTS_TOOL_REVIEWKIT_H_
