/*
 * Checks how the merge maps give changes, jobs and trait lots from the left and right roots one
 * shared numbering. Each test builds rows in the table's record layout through Row, then feeds
 * them to a map with AddChange, AddJob or AddTraitLot. Most tests then call Renumber before asking
 * MapNumber, MapName, MapNumberNearest or MapTraitLot, or printing a node. NewChangeMap and
 * NewJobMap let one case table cover the merge, append and offset types. Errors build up in one
 * Error, so tests call Reset before each check on severity or text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "schema/tablelist.h"
#include "tests/support/rootkit.h"
#include "tests/support/testkit.h"
#include "tool/changemap.h"
#include "tool/commandline.h"
#include "tool/counterformulas.h"
#include "tool/jobmap.h"
#include "tool/msgquillfuse.h"
#include "tool/traitmap.h"

namespace {

// Every map gets both roots, and a miss warning names the root of the side it was asked about,
// e.g. "in database /roots/right".
const StrPtr kLeftPath("/roots/left");
const StrPtr kRightPath("/roots/right");

// A row of a table's current layout, filled by column name.
class Row {
 public:
  // Takes the record layout of the table at that index in the table list and allocates one empty
  // row from it, which the destructor gives back.
  explicit Row(int table)
      : io_(GetDbTableList()[table].recordIo), row_(io_->NewRow()) {}
  ~Row() { io_->FreeRow(row_); }
  // Row owns row_, so a copy would free the same buffer twice.
  Row(const Row &) = delete;
  Row &operator=(const Row &) = delete;

  // A column name the layout lacks fails the test with that name and leaves the row as it was.
  // Otherwise the text is scanned into the row, and any result other than "" is a failure. Returns
  // *this so calls chain.
  Row &Set(const char *column, const std::string &text) {
    const int i = io_->IndexOf(column);
    EXPECT_GE(i, 0) << column;
    if (i >= 0) {
      EXPECT_EQ(rootkit::ScanValue(io_->Attr(i), text, row_), "");
    }
    return *this;
  }
  // The buffer lives only as long as this Row, so the helpers pass it to the map before they
  // return.
  const char *Data() const { return row_; }

 private:
  // Not owned; it comes from the table list.
  const DbRecordIo *io_;
  char *row_;
};

// Fills CHchange, CHkey and CHdate. The map then decides whether the key adds an entry of its own.
// Failures go to e and do not stop the caller.
void AddChange(ChangeMap *map, int32_t side, int64_t change, int64_t key,
               int64_t date, Error *e) {
  Row row(kTableChange);
  row.Set("CHchange", std::to_string(change))
      .Set("CHkey", std::to_string(key))
      .Set("CHdate", std::to_string(date));
  map->AddChange(side, row.Data(), e);
}

void AddJob(JobMap *map, int32_t side, const std::string &name, Error *e) {
  Row row(kTableJob);
  row.Set("JOjob", name);
  map->AddJob(side, row.Data(), e);
}

// Any type other than merge or append, kMergeTypeOffset included, gets the offset map, and only
// that map uses offset.
std::unique_ptr<ChangeMap> NewChangeMap(int type, int64_t offset = 0) {
  switch (type) {
    case kMergeTypeMerge:
      return std::make_unique<SimpleChangeMap>(kLeftPath, kRightPath);
    case kMergeTypeAppend:
      return std::make_unique<AppendChangeMap>(kLeftPath, kRightPath);
    default:
      return std::make_unique<OffsetChangeMap>(kLeftPath, kRightPath, offset);
  }
}

std::unique_ptr<JobMap> NewJobMap(int type, int64_t offset = 0) {
  switch (type) {
    case kMergeTypeMerge:
      return std::make_unique<SimpleJobMap>(kLeftPath, kRightPath);
    case kMergeTypeAppend:
      return std::make_unique<AppendJobMap>(kLeftPath, kRightPath);
    default:
      return std::make_unique<OffsetJobMap>(kLeftPath, kRightPath, offset);
  }
}

// Change 12 was keyed as 9, so it gives entries under both 9 and 12, each dated 777. Change 13 has
// its own number as key and gives one entry, for a count of 3. The iterator walks them in
// old-number order, and side prints as 1 for kRowRight.
TEST(MergeMapsTest, ChangeRowWithAnEarlierKeyGivesTwoEntries) {
  SimpleChangeMap map(kLeftPath, kRightPath);
  Error e;
  AddChange(&map, kRowRight, 12, 9, 777, &e);
  AddChange(&map, kRowRight, 13, 13, 800, &e);
  ASSERT_FALSE(e.Failed()) << testkit::Text(e);
  EXPECT_EQ(map.Count(), 3);
  AVLIterator it(&map);
  std::vector<std::string> seen;
  while (void *p = it.Next(&e)) {
    const ChangeMapEntry *x = static_cast<ChangeMapEntry *>(p);
    seen.push_back(std::to_string(x->side) + "/" +
                   std::to_string(x->old_change) + "@" +
                   std::to_string(x->date));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1/9@777", "1/12@777",
                                            "1/13@800"}));
}

// Each kind of miss gets its own answer: a change gives INT64_MAX, a job leaves the caller's
// buffer as it was, and a trait lot gives -1. Each miss also leaves a warning naming the kind, the
// value and the asked side's root.
TEST(MergeMapsTest, MissesWarnAndAnswerNoValue) {
  SimpleChangeMap changes(kLeftPath, kRightPath);
  SimpleJobMap jobs(kLeftPath, kRightPath);
  TraitMap traits(kLeftPath, kRightPath);
  Error e;
  AddChange(&changes, kRowLeft, 5, 5, 100, &e);
  AddJob(&jobs, kRowLeft, "job000001", &e);
  traits.AddTraitLot(kRowLeft, 4, 1, &e);
  changes.Renumber(&e);
  jobs.Renumber(&e);
  ASSERT_FALSE(e.Failed());

  // The only left change is 5, so after Renumber it becomes 1.
  EXPECT_EQ(changes.MapNumber(kRowLeft, 5, &e), 1);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(changes.MapNumber(kRowRight, 5, &e), INT64_MAX);
  EXPECT_EQ(e.Severity(), kSeverityWarning);
  EXPECT_EQ(testkit::Text(e),
            "No mapping for change 5 in database /roots/right. Rejecting.");
  e.Reset();

  StrBuf name("caller's");
  jobs.MapName(kRowRight, "job000001", &name, &e);
  EXPECT_EQ(testkit::Str(name), "caller's");
  EXPECT_EQ(e.Severity(), kSeverityWarning);
  EXPECT_EQ(testkit::Text(e),
            "No mapping for job job000001 in database /roots/right. "
            "Rejecting.");
  e.Reset();
  // A hit overwrites the buffer. The sole standard job becomes job000001 again.
  jobs.MapName(kRowLeft, "job000001", &name, &e);
  EXPECT_EQ(testkit::Str(name), "job000001");

  EXPECT_EQ(traits.MapTraitLot(kRowLeft, 4, &e), 1);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(traits.MapTraitLot(kRowLeft, 9, &e), -1);
  EXPECT_EQ(e.Severity(), kSeverityWarning);
  EXPECT_EQ(testkit::Text(e),
            "No mapping for traitLot 9 in database /roots/left. Rejecting.");
  e.Reset();

  // Through the base: each map answers only its own kind of look-up.
  MergeMap *job_base = &jobs;
  MergeMap *trait_base = &traits;
  MergeMap *change_base = &changes;
  // The job and trait maps answer 0 to a number look-up. The change map leaves the name as it was
  // and adds no error.
  EXPECT_EQ(job_base->MapNumber(kRowLeft, 5, &e), 0);
  EXPECT_EQ(trait_base->MapNumber(kRowLeft, 4, &e), 0);
  name = "untouched";
  change_base->MapName(kRowLeft, "job000001", &name, &e);
  EXPECT_EQ(testkit::Str(name), "untouched");
  EXPECT_EQ(e.Severity(), kSeverityEmpty);
}

// The look-up index must answer as the tree does: for a dense side, a
// side too sparse for slots, numbers around and between the entries, and
// entries added after a look-up.
TEST(MergeMapsTest, ChangeLookUpsAgreeWithTheTree) {
  // In append mode the left keeps 3, 4, 6 and 7, and the right follows the left's highest number,
  // 7. Right change 5000000000 keyed as 90 gives two entries, so 1 becomes 8, 90 becomes 9 and
  // 5000000000 becomes 10. Left 5 is a gap, and 2, 8 and INT64_MIN lie outside the left's range.
  // Right 2 falls between 1 and 90.
  AppendChangeMap map(kLeftPath, kRightPath);
  Error e;
  for (int64_t n : {3, 4, 6, 7}) AddChange(&map, kRowLeft, n, n, n, &e);
  // Right: far apart, and one key below its change.
  AddChange(&map, kRowRight, 1, 1, 1, &e);
  AddChange(&map, kRowRight, 5000000000LL, 90, 2, &e);
  map.Renumber(&e);
  ASSERT_FALSE(e.Failed()) << testkit::Text(e);
  struct Case {
    int32_t side;
    int64_t number;
    int64_t mapped;  // INT64_MAX: a miss, with its warning
  };
  const Case kCases[] = {
      {kRowLeft, 3, 3},          {kRowLeft, 7, 7},
      {kRowLeft, 5, INT64_MAX},  {kRowLeft, 2, INT64_MAX},
      {kRowLeft, 8, INT64_MAX},  {kRowLeft, INT64_MIN, INT64_MAX},
      {kRowRight, 1, 8},         {kRowRight, 90, 9},
      {kRowRight, 5000000000LL, 10}, {kRowRight, 2, INT64_MAX},
  };
  // Each look-up runs twice, so an answer given once must be given the same way again.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case &c : kCases) {
      SCOPED_TRACE(std::to_string(pass) + " " + std::to_string(c.side) + "/" +
                   std::to_string(c.number));
      EXPECT_EQ(map.MapNumber(c.side, c.number, &e), c.mapped);
      // Every miss must set an error, and every hit must leave none.
      EXPECT_EQ(e.Failed(), c.mapped == INT64_MAX);
      e.Reset();
    }
  }
  // An entry added later is found too.
  AddChange(&map, kRowLeft, 5, 5, 5, &e);
  ASSERT_FALSE(e.Failed());
  // Found but numbered before it was added, so it answers 0 and gives no warning.
  EXPECT_EQ(map.MapNumber(kRowLeft, 5, &e), 0);  // not numbered yet
  EXPECT_FALSE(e.Failed());
}

// Numbering follows date: left 10 at 100 becomes 1, right 15 at 200 becomes 2, and left 20 at 300
// becomes 3. A missing number takes the nearest number at or below it on its side, and the side's
// first number when it is below all of them. So left 15 gives 1, left 5 gives 1, left 25 gives 3
// and right 1 gives 2. A side with no entries gives INT64_MAX. The offset map keeps left 15 and
// moves right 15 to 1015 with no entries at all. None of these cases warns.
TEST(MergeMapsTest, NearestMapping) {
  SimpleChangeMap map(kLeftPath, kRightPath);
  SimpleChangeMap right_only(kLeftPath, kRightPath);
  OffsetChangeMap offset(kLeftPath, kRightPath, 1000);
  Error e;
  AddChange(&map, kRowLeft, 10, 10, 100, &e);
  AddChange(&map, kRowLeft, 20, 20, 300, &e);
  AddChange(&map, kRowRight, 15, 15, 200, &e);  // 10 -> 1, r15 -> 2, 20 -> 3
  AddChange(&right_only, kRowRight, 10, 10, 100, &e);
  map.Renumber(&e);
  right_only.Renumber(&e);
  ASSERT_FALSE(e.Failed());
  struct Case {
    BaseChangeMap *map;
    int32_t side;
    int64_t number;
    int64_t want;
  };
  const Case kCases[] = {
      {&map, kRowLeft, 10, 1},          {&map, kRowLeft, 15, 1},
      {&map, kRowLeft, 5, 1},           {&map, kRowLeft, 25, 3},
      {&map, kRowLeft, 20, 3},          {&map, kRowRight, 1, 2},
      {&right_only, kRowLeft, 10, INT64_MAX},
      {&offset, kRowLeft, 15, 15},      {&offset, kRowRight, 15, 1015},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.side) + "/" + std::to_string(c.number));
    EXPECT_EQ(c.map->MapNumberNearest(c.side, c.number, &e), c.want);
    EXPECT_EQ(e.Severity(), kSeverityEmpty);
  }
}

// Side is passed straight to the maps as 0 or 1, and 1 is what the first test prints for
// kRowRight.
struct Change {
  int32_t side;
  int64_t change;
  int64_t key;
  int64_t date;
};
struct Job {
  int32_t side;
  std::string name;
};
// Both values are strings so one list can hold change numbers and job names alike.
struct Mapped {
  int32_t side;
  std::string old_value;
  std::string new_value;
};

// Merge orders by date, and on equal dates puts the left first, then lower old numbers first. Left
// change 10 keyed as 7 at date 50 gives 7 as 1 and 10 as 2, then left 8 becomes 3 and right 4
// becomes 4. Append keeps the left numbers and puts the right after the left maximum (5 gives 6
// and 7), or starts at 1 with no left. Offset adds the offset to the right only. Standard job
// names are renumbered the same way, e.g. 10 plus 1 gives job000011, while other names pass
// through. With offset 2147483647, 5 becomes 2147483652 and job 42 becomes job2147483689.
TEST(MergeMapsTest, NumberingOfEveryMergeType) {
  struct Case {
    std::string name;
    int type;
    int64_t offset;
    std::vector<Change> changes;
    std::vector<Job> jobs;
    std::vector<Mapped> want;  // changes as numbers, jobs as names
  };
  const int kMerge = kMergeTypeMerge;
  const int kAppend = kMergeTypeAppend;
  const int kOffset = kMergeTypeOffset;
  const Case kCases[] = {
      {"merge by date",
       kMerge,
       0,
       {{0, 1, 1, 100}, {0, 2, 2, 300}, {1, 1, 1, 200}},
       {},
       {{0, "1", "1"}, {1, "1", "2"}, {0, "2", "3"}}},
      {"merge, equal dates: left first, then old numbers",
       kMerge,
       0,
       {{1, 4, 4, 100}, {0, 8, 8, 100}, {0, 10, 7, 50}},
       {},
       {{0, "7", "1"}, {0, "10", "2"}, {0, "8", "3"}, {1, "4", "4"}}},
      {"append",
       kAppend,
       0,
       {{0, 1, 1, 500}, {0, 2, 2, 100}, {0, 5, 5, 50}, {1, 1, 1, 1},
        {1, 2, 2, 2}},
       {},
       {{0, "1", "1"}, {0, "2", "2"}, {0, "5", "5"}, {1, "1", "6"},
        {1, "2", "7"}}},
      {"append without left changelists",
       kAppend,
       0,
       {{1, 3, 3, 10}, {1, 8, 8, 5}},
       {},
       {{1, "3", "1"}, {1, "8", "2"}}},
      {"offset 10000",
       kOffset,
       10000,
       {{0, 7, 7, 1}, {1, 7, 7, 1}},
       {},
       {{0, "7", "7"}, {1, "7", "10007"}}},
      {"merge jobs",
       kMerge,
       0,
       {},
       {{0, "job000005"}, {1, "job000005"}, {0, "fix-login"},
        {1, "fix-login"}},
       {{0, "job000005", "job000001"},
        {1, "job000005", "job000002"},
        {0, "fix-login", "fix-login"},
        {1, "fix-login", "fix-login"}}},
      {"append jobs",
       kAppend,
       0,
       {},
       {{0, "job000003"}, {0, "job000010"}, {1, "job000001"},
        {1, "fix-login"}},
       {{0, "job000003", "job000003"},
        {0, "job000010", "job000010"},
        {1, "job000001", "job000011"},
        {1, "fix-login", "fix-login"}}},
      {"offset 1000 jobs",
       kOffset,
       1000,
       {},
       {{0, "job000042"}, {1, "job000042"}, {1, "Job000042"}},
       {{0, "job000042", "job000042"},
        {1, "job000042", "job001042"},
        {1, "Job000042", "Job000042"}}},
      {"offset past 32 bits stays a true number",
       kOffset,
       2147483647,
       {{1, 5, 5, 1}},
       {{1, "job000042"}},
       {{1, "5", "2147483652"}, {1, "job000042", "job2147483689"}}},
  };
  // Case mode 0 keeps job000042 and Job000042 as separate keys, which the offset job case needs.
  testkit::CaseModeGuard case_mode(0);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ChangeMap> changes = NewChangeMap(c.type, c.offset);
    std::unique_ptr<JobMap> jobs = NewJobMap(c.type, c.offset);
    Error e;
    for (const Change &ch : c.changes) {
      AddChange(changes.get(), ch.side, ch.change, ch.key, ch.date, &e);
    }
    for (const Job &j : c.jobs) AddJob(jobs.get(), j.side, j.name, &e);
    changes->Renumber(&e);
    jobs->Renumber(&e);
    ASSERT_FALSE(e.Failed()) << testkit::Text(e);
    for (const Mapped &m : c.want) {
      SCOPED_TRACE(std::to_string(m.side) + "/" + m.old_value);
      // Names that start with "job", or whose first character sorts above '9' as letters do, go to
      // the job map. Digit strings go to the change map.
      if (m.old_value.rfind("job", 0) == 0 || m.old_value[0] > '9') {
        StrBuf got;
        jobs->MapName(m.side, m.old_value.c_str(), &got, &e);
        EXPECT_EQ(testkit::Str(got), m.new_value);
      } else {
        EXPECT_EQ(changes->MapNumber(m.side, std::stoll(m.old_value), &e),
                  std::stoll(m.new_value));
      }
      EXPECT_FALSE(e.Failed()) << testkit::Text(e);
    }
  }
}

// Going by these cases, a standard name is lowercase "job" followed by exactly six digits.
TEST(MergeMapsTest, StandardJobNames) {
  const struct {
    const char *name;
    bool standard;
  } kCases[] = {
      {"job000001", true},  {"job999999", true},   {"job00001", false},
      {"job0000001", false}, {"Job000001", false}, {"job00000a", false},
      {"jobs00001", false}, {"", false},
  };
  for (const auto &c : kCases) {
    EXPECT_EQ(MergeMap::IsStandardJobName(c.name), c.standard) << c.name;
  }
}

TEST(MergeMapsTest, JobNamesDifferingInCaseUnderFoldedCase) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    testkit::CaseModeGuard case_mode(mode);
    SimpleJobMap jobs(kLeftPath, kRightPath);
    Error e;
    AddJob(&jobs, kRowLeft, "Fix-Login", &e);
    AddJob(&jobs, kRowLeft, "fix-login", &e);
    // In case mode 1 the second name clashes with the first on the same side and is refused with a
    // duplicate-key error.
    if (mode == 1) {
      EXPECT_EQ(testkit::Text(e), "Can't insert duplicate key.");
      EXPECT_EQ(jobs.Count(), 1);
    } else {
      EXPECT_FALSE(e.Failed());
      EXPECT_EQ(jobs.Count(), 2);
    }
    // The other side's name is a key of its own either way.
    e.Reset();
    AddJob(&jobs, kRowRight, "fix-login", &e);
    EXPECT_FALSE(e.Failed());
  }
}

// For the rounded formula, 1234 + 567 = 1801 rounds up to the next thousand, 2000, while "next"
// gives 1802. An exact 2000 goes on to 3000. The offset formula ignores left and rounds right up
// to a multiple of the offset, then adds one offset: 4321 gives 5000 + 5000 = 10000. "Next" there
// gives 5000 + 4321 + 1. With offset 0 both cases give one more than the larger counter. A right
// of INT64_MAX stays INT64_MAX.
TEST(MergeMapsTest, CounterFormulas) {
  struct Case {
    const char *name;
    bool offset_type;
    int64_t offset;
    int32_t summary;
    int64_t left, right, want;
  };
  const Case kCases[] = {
      {"rounded", false, 0, kSummaryOffset, 1234, 567, 2000},
      {"rounded, none", false, 0, kSummaryNone, 1234, 567, 2000},
      {"rounded, next", false, 0, kSummaryNext, 1234, 567, 1802},
      {"rounded, exact thousand", false, 0, kSummaryOffset, 1000, 1000, 3000},
      {"rounded, 1999", false, 0, kSummaryOffset, 1000, 999, 2000},
      {"offset, below", true, 5000, kSummaryOffset, 99999, 4321, 10000},
      {"offset, just above", true, 5000, kSummaryOffset, 0, 5001, 15000},
      {"offset, twice", true, 5000, kSummaryOffset, 0, 10000, 15000},
      {"offset, twice and one", true, 5000, kSummaryOffset, 0, 10001, 20000},
      {"offset, next", true, 5000, kSummaryNext, 0, 4321, 9322},
      {"offset 0", true, 0, kSummaryOffset, 7, 9, 10},
      {"offset 0, next", true, 0, kSummaryNext, 9, 7, 10},
      {"offset, huge right", true, 1, kSummaryOffset, 0, INT64_MAX,
       INT64_MAX},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const int64_t got =
        c.offset_type ? NextOffsetCounter(c.left, c.right, c.summary, c.offset)
                      : NextCounterRounded(c.left, c.right, c.summary);
    EXPECT_EQ(got, c.want);
  }
}

// Entries refused by one tree or both: nothing may be left behind (the
// sanitizer build's leak check sees to that) and the numbering stays.
TEST(MergeMapsTest, RefusedEntriesAreFreedAndNumberingStays) {
  testkit::CaseModeGuard case_mode(0);
  SimpleChangeMap changes(kLeftPath, kRightPath);
  Error e;
  // The sort map ends with 10@100, 10@200 and 12@200, which are numbered 1, 2 and 3. The main tree
  // holds 10 and 12.
  AddChange(&changes, kRowLeft, 10, 10, 100, &e);
  // Submitted as 12 from pending 10 on another date: its key entry
  // (left, 10) is a second entry of the sort map only.
  AddChange(&changes, kRowLeft, 12, 10, 200, &e);
  // The same changelist again: neither tree takes it.
  AddChange(&changes, kRowLeft, 10, 10, 100, &e);
  // A refused duplicate change adds no error.
  EXPECT_EQ(e.Severity(), kSeverityEmpty);
  changes.Renumber(&e);
  EXPECT_EQ(changes.Count(), 2);
  EXPECT_EQ(changes.SortMap()->Count(), 3);
  EXPECT_EQ(changes.MapNumber(kRowLeft, 10, &e), 1);
  // The unfound entry took number 2.
  EXPECT_EQ(changes.MapNumber(kRowLeft, 12, &e), 3);

  SimpleJobMap jobs(kLeftPath, kRightPath);
  AddJob(&jobs, kRowLeft, "job000001", &e);
  // A duplicate job is refused with an error, and neither tree grows.
  AddJob(&jobs, kRowLeft, "job000001", &e);
  EXPECT_EQ(testkit::Text(e), "Can't insert duplicate key.");
  EXPECT_EQ(jobs.Count(), 1);
  EXPECT_EQ(jobs.SortMap()->Count(), 1);

  TraitMap traits(kLeftPath, kRightPath);
  e.Reset();
  // A repeated trait lot returns false with no error, and the first mapping, 1, stays.
  EXPECT_TRUE(traits.AddTraitLot(kRowLeft, 4, 1, &e));
  EXPECT_FALSE(traits.AddTraitLot(kRowLeft, 4, 2, &e));
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(traits.MapTraitLot(kRowLeft, 4, &e), 1);
}

TEST(MergeMapsTest, PrintedEntries) {
  testkit::CaseModeGuard case_mode(0);
  // There are no left jobs, so the right's job000007 is appended as job000001. Each node prints as
  // kind, side/old value, and the new value in brackets.
  AppendJobMap jobs(kLeftPath, kRightPath);
  TraitMap traits(kLeftPath, kRightPath);
  Error e;
  AddJob(&jobs, kRowRight, "job000007", &e);
  jobs.Renumber(&e);
  traits.AddTraitLot(kRowRight, 9, 3, &e);
  StrBuf text;
  AVLIterator jit(&jobs);
  jobs.PrintNode(jit.Next(&e), &text);
  text.AppendText(";");
  AVLIterator tit(&traits);
  traits.PrintNode(tit.Next(&e), &text);
  EXPECT_EQ(testkit::Str(text), "Job: 1/job000007 (job000001);Trait: 1/9 (3)");
}

}  // namespace
