/*
 * Tests the map scan and map check pipes over a real table "db.mp" in a scratch directory, on
 * their own and stacked. A Recorder sits between each stage and the table pipe and logs every row
 * handed out and every position, so the tests can check where the scan starts reading and where it
 * stops. Set() builds the table set lazily, Fill and FillRevs write rows under their own
 * short-lived locker, Source() opens a read-locked table pipe under a Recorder, and Drain takes
 * ownership of the outermost pipe into pipe_. Cases that need an empty table call TearDown then
 * SetUp, which works because every reset in TearDown is harmless on null. Death tests use their
 * own fixture.
 */
#include "db/dbpipemap.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/dbpipe.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbtablelocker.h"
#include "db/dbtableset.h"
#include "db/dbvtype.h"
#include "db/msgdbpipe.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/mapstrings.h"
#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"
#include "foundation/viewmap.h"
#include "tests/support/testkit.h"

namespace dbpipemap_test {

using testkit::Str;
using Paths = std::vector<std::string>;

// Rows of a path (key), a revision (key, descending, as revision columns
// are) and a text.
struct Layout {
  // The -1 in MPrev's entry gives the descending order: within one path, higher revisions come
  // first (see SubdirectorySkipKeepsRowsOfTheNextPath).
  DbAttr columns[3] = {{"MPpath", DbvTypeKey::Instance(), 1, 0, 0},
                       {"MPrev", DbvTypeInt::Instance(), -1, 0, 0},
                       {"MPtext", DbvTypeText::Instance(), 1, 0, 0}};
  // io keeps a pointer to columns, so a Layout must stay where it was built; L() keeps the only
  // one in a function-local static.
  DbRecordIo io{3, 1, 0, columns, nullptr, nullptr, nullptr, nullptr};
  DbRecordDb key{&io, static_cast<int>(io.RowSize()), "MPpath,MPrev", 1, 0};
};

// One shared static instance lets every fixture's table list point at the same key and io, and
// keeps their addresses stable for the whole run.
Layout &L() {
  static Layout layout;
  return layout;
}

// Str copies the text, so the path stays valid after the row buffer is freed or reused.
std::string PathOf(const char *row) {
  const DbAttr &a = L().io.Attr(0);
  return Str(*a.type->GetText(const_cast<char *>(row) + a.offset));
}

int RevOf(const char *row) {
  const DbAttr &a = L().io.Attr(1);
  return a.type->GetInt(row + a.offset);
}

// MPtext is left as it is, so rows written by FillRevs carry whatever text the reused buffer held.
void SetRow(char *row, const std::string &path, int rev) {
  L().io.Attr(0).StoreText(row, StrPtr(path.c_str()));
  L().io.Attr(1).type->SetInt(row + L().io.Attr(1).offset, rev);
}

using testkit::Text;

// Passes rows through and records what its source hands out and where it
// is positioned: the map scan's reading bound shows here.
class Recorder : public DbPipeThru {
 public:
  explicit Recorder(DbPipe *source) : DbPipeThru(source) {}

  // count_ and read change only when the source gave a row, so both reflect exactly what was
  // passed upward.
  int Get(char *row, Error *e) override {
    if (!source_->Get(row, e)) return 0;
    read.push_back(PathOf(row));
    ++count_;
    return 1;
  }
  // Only the path is logged, not the revision, which is why the expected positions are plain
  // paths.
  void Position(const char *row) override {
    positions.push_back(PathOf(row));
    source_->Position(row);
  }

  Paths read;
  Paths positions;
};

// A map of the given left sides (a leading "-" makes an exclusion), each to
// "//r" plus the rest of its text.
std::unique_ptr<ViewMap> MapOf(const Paths &lefts) {
  // Each entry must be non-empty, because l[0] is read. Example: "//a/..." maps to "//r/a/...",
  // and "-//a/..." adds "//a/..." as an exclusion to the same right side.
  auto map = std::make_unique<ViewMap>();
  for (const std::string &l : lefts) {
    bool exclude = l[0] == '-';
    std::string left = exclude ? l.substr(1) : l;
    std::string right = "//r" + left.substr(1);
    map->AddLine(StrPtr(left.c_str()), StrPtr(right.c_str()),
                 exclude ? kMapFlagExclusion : kMapFlagMap);
  }
  return map;
}

// A scratch server root with one table "db.mp" as the current directory;
// the tunables and the directory are put back afterwards.
class DbPipeMapTest : public testkit::TempDirTest {
 protected:
  DbPipeMapTest() : TempDirTest("dbpipemap", kEnter, kShortLockWait) {}
  // pipe_ goes first because the table pipe inside it uses locker_, and locker_ before set_, which
  // it was built from. All three are released before the base class leaves and clears the
  // directory.
  void TearDown() override {
    pipe_.reset();
    locker_.reset();
    set_.reset();
    TempDirTest::TearDown();
  }

  // Puts rows of the given paths, each with revision 1.
  void Fill(const Paths &paths) {
    std::vector<std::pair<std::string, int>> rows;
    for (const std::string &p : paths) rows.emplace_back(p, 1);
    FillRevs(rows);
  }
  void FillRevs(const std::vector<std::pair<std::string, int>> &rows) {
    // The write lock ends when this locker goes out of scope at return, before any Source() takes
    // its read lock.
    DbTableLocker locker(Set());
    DbTable *table = locker.GetDb(0, DbTable::kWrite);
    Error e;
    ASSERT_TRUE(table);
    ASSERT_EQ(1, locker.LockAll(&e)) << Text(e);
    // A single row buffer is reused for every Put; SetRow overwrites only the path and revision.
    char *row = L().io.NewRow();
    for (const auto &[path, rev] : rows) {
      SetRow(row, path, rev);
      table->Put(row, &e);
      ASSERT_FALSE(e.Failed()) << Text(e);
    }
    L().io.FreeRow(row);
  }

  // A table pipe on db.mp under a recorder, with the table read-locked.
  Recorder *Source() {
    // This replaces any earlier locker, so callers reset pipe_ first; the loops do so before each
    // new Source().
    locker_ = std::make_unique<DbTableLocker>(Set());
    // The Recorder is returned raw and is owned by whichever stage wraps it. The locking happens
    // after the pipe is made, as in Fill.
    auto *recorder = new Recorder(new DbPipeDb(locker_.get(), 0, 2, 0));
    Error e;
    EXPECT_EQ(1, locker_->LockAll(&e)) << Text(e);
    return recorder;
  }

  // Every row the pipe gives until it ends; the pipe is kept in pipe_.
  Paths Drain(DbPipe *pipe, Error *e, bool with_rev = false) {
    // If the caller has already put this pipe in pipe_, it is not reset again, which avoids
    // deleting it twice.
    if (pipe_.get() != pipe) pipe_.reset(pipe);
    Paths out;
    char *row = pipe->Record()->NewRow();
    while (pipe->Get(row, e)) {
      out.push_back(with_rev ? PathOf(row) + "#" + std::to_string(RevOf(row))
                             : PathOf(row));
    }
    pipe->Record()->FreeRow(row);
    return out;
  }

  DbTableSet *Set() {
    // Rebuilt on first use after TearDown has cleared set_, so every SetUp starts from a fresh
    // set.
    if (!set_) set_ = std::make_unique<DbTableSet>(list_, order_, nullptr);
    return set_.get();
  }

  // The entry with a null name ends the list.
  DbTableDesc list_[2] = {DbTableDesc{"db.mp", &L().key, &L().io, 0, 0, 0, 0, 0,
                                      nullptr, nullptr, 0},
                          DbTableDesc{nullptr, &L().key, &L().io, 0, 0, 0, 0, 0,
                                      nullptr, nullptr, 0}};
  int32_t order_[1] = {0};
  std::unique_ptr<DbTableSet> set_;
  std::unique_ptr<DbTableLocker> locker_;
  std::unique_ptr<DbPipe> pipe_;
};

// --- Map scan ---

TEST_F(DbPipeMapTest, ScanReadsOnlyUnderThePrefixes) {
  struct Case {
    const char *name;
    Paths lines;
    Paths rows;
    Paths want;       // what the scan returns
    Paths read;       // what the table pipe hands out
    Paths positions;  // where the table pipe is positioned
  };
  // In the first case the scan reads one row past each prefix: "//b/1" ends "//a/" and makes the
  // scan position at "//c/", and "//d/1" ends the last prefix.
  const Case kCases[] = {
      {"two prefixes, one row past each",
       {"//a/...", "//c/..."},
       {"//a/1", "//b/1", "//b/2", "//c/1", "//d/1", "//d/2"},
       {"//a/1", "//c/1"},
       {"//a/1", "//b/1", "//c/1", "//d/1"},
       {"//a/", "//c/"}},
      {"a prefix whose lines stay in its directory skips subdirectories",
       {"//a/*"},
       {"//a/x/1", "//a/x/2", "//a/y"},
       {"//a/x/1", "//a/y"},
       {"//a/x/1", "//a/y"},
       {"//a/", "//a/x0"}},
      {"one row per subdirectory",
       {"//a/*"},
       {"//a/x/1", "//a/y/1", "//a/y/2", "//a/z", "//b/1"},
       {"//a/x/1", "//a/y/1", "//a/z"},
       {"//a/x/1", "//a/y/1", "//a/z", "//b/1"},
       {"//a/", "//a/x0", "//a/y0"}},
      {"a line reaching below reads the subdirectories",
       {"//a/*", "//a/x/*"},
       {"//a/x/1", "//a/x/2", "//a/y"},
       {"//a/x/1", "//a/x/2", "//a/y"},
       {"//a/x/1", "//a/x/2", "//a/y"},
       {"//a/"}},
      {"rows between prefixes are passed over",
       {"//b/...", "//d/..."},
       {"//a/1", "//b/1", "//c/1", "//c/2", "//d/1"},
       {"//b/1", "//d/1"},
       {"//b/1", "//c/1", "//d/1"},
       {"//b/", "//d/"}},
      {"a map of exclusions only reads nothing",
       {"-//a/..."},
       {"//a/1"},
       {},
       {},
       {}},
  };
  // TearDown then SetUp gives each case an empty table and a fresh locker.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Fill(c.rows);
    auto map = MapOf(c.lines);
    Recorder *source = Source();
    auto *scan = new DbPipeMapScan(source, "MPpath", map.get(), 0);
    Error e;
    EXPECT_EQ(c.want, Drain(scan, &e));
    EXPECT_FALSE(e.Failed()) << Text(e);
    EXPECT_EQ(c.read, source->read);
    EXPECT_EQ(c.positions, source->positions);
    EXPECT_EQ(DbPipeMapScan::kEmpty, scan->StateIndex());
    EXPECT_EQ(static_cast<int>(c.want.size()), scan->Count());
    // Once EMPTY it stays so.
    char *row = L().io.NewRow();
    // A second Get after the end must not read from the source again.
    EXPECT_EQ(0, scan->Get(row, &e));
    L().io.FreeRow(row);
    pipe_.reset();
  }
}

// The subdirectory jump lands before every row of the path "<subdir>0",
// whatever the revisions of the row it jumped from.
TEST_F(DbPipeMapTest, SubdirectorySkipKeepsRowsOfTheNextPath) {
  // From "//a/x/1#3" the scan jumps to "//a/x0". Both rows of "//a/x0", #5 and #1, still come out,
  // while "//a/x/1#2" is skipped.
  FillRevs({{"//a/x/1", 3}, {"//a/x/1", 2}, {"//a/x0", 5}, {"//a/x0", 1}});
  auto map = MapOf({"//a/*"});
  Recorder *source = Source();
  Error e;
  EXPECT_EQ((Paths{"//a/x/1#3", "//a/x0#5", "//a/x0#1"}),
            Drain(new DbPipeMapScan(source, "MPpath", map.get(), 0), &e, true));
  EXPECT_FALSE(e.Failed()) << Text(e);
}

TEST_F(DbPipeMapTest, PositionStartsAtTheFirstPrefixAtOrAfterTheRow) {
  struct Case {
    const char *at;
    int state;
    Paths positions;
    Paths want;
  };
  // A row before a prefix, such as "//a/0", positions at that prefix ("//b/"). A row inside a
  // prefix, such as "//b/2", positions at the row itself. A row past every prefix ("//e/") leaves
  // the scan kEmpty with no position at all.
  const Case kCases[] = {
      {"//a/0", DbPipeMapScan::kFetch, {"//b/"}, {"//b/1", "//b/2", "//d/1"}},
      {"//", DbPipeMapScan::kFetch, {"//b/"}, {"//b/1", "//b/2", "//d/1"}},
      {"//b/2", DbPipeMapScan::kFetch, {"//b/2"}, {"//b/2", "//d/1"}},
      {"//b/", DbPipeMapScan::kFetch, {"//b/"}, {"//b/1", "//b/2", "//d/1"}},
      {"//c/0", DbPipeMapScan::kFetch, {"//d/"}, {"//d/1"}},
      {"//d/9", DbPipeMapScan::kFetch, {"//d/9"}, {}},
      {"//e/", DbPipeMapScan::kEmpty, {}, {}},
  };
  Fill({"//a/1", "//b/1", "//b/2", "//c/1", "//d/1", "//e/1"});
  auto map = MapOf({"//b/...", "//d/..."});
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.at);
    Recorder *source = Source();
    auto *scan = new DbPipeMapScan(source, "MPpath", map.get(), 0);
    // Held in pipe_ before Drain, so Drain sees the same pipe and does not reset it.
    pipe_.reset(scan);
    char *at = L().io.NewRow();
    SetRow(at, c.at, 1);
    scan->Position(at);
    L().io.FreeRow(at);
    EXPECT_EQ(c.state, scan->StateIndex());
    EXPECT_EQ(c.positions, source->positions);
    Error e;
    EXPECT_EQ(c.want, Drain(scan, &e));
    EXPECT_FALSE(e.Failed()) << Text(e);
    pipe_.reset();
  }
}

TEST_F(DbPipeMapTest, StagesWithoutAMapReturnNothing) {
  Fill({"//a/1", "//b/1"});
  Error e;
  Recorder *source = Source();
  // With no map the scan starts out kEmpty. Neither Position nor Get reaches the source, which the
  // empty read and positions lists confirm.
  auto *scan = new DbPipeMapScan(source, "MPpath", nullptr, 0);
  EXPECT_EQ(DbPipeMapScan::kEmpty, scan->StateIndex());
  EXPECT_EQ(nullptr, scan->Prefixes());
  char *at = L().io.NewRow();
  SetRow(at, "//a/", 0);
  scan->Position(at);
  L().io.FreeRow(at);
  EXPECT_EQ(Paths{}, Drain(scan, &e));
  EXPECT_EQ(DbPipeMapScan::kEmpty, scan->StateIndex());
  EXPECT_EQ(Paths{}, source->read);
  EXPECT_EQ(Paths{}, source->positions);

  // Drops the scan and its Recorder before Source() replaces the locker they use.
  pipe_.reset();
  source = Source();
  EXPECT_EQ(Paths{},
            Drain(new DbPipeMapCheck(source, "MPpath", nullptr, 0), &e));
  EXPECT_EQ(Paths{}, source->read);
  EXPECT_FALSE(e.Failed());
}

using testkit::TraceCapture;

TEST_F(DbPipeMapTest, ALabelledScanTracesItsStates) {
  Fill({"//a/x/1", "//a/x/2", "//a/y"});
  auto map = MapOf({"//a/*"});
  TraceCapture capture;
  auto *scan = new DbPipeMapScan(Source(), "MPpath", map.get(), 0);
  scan->SetTrace(StrPtr("ms"));
  pipe_.reset(scan);
  char *row = L().io.NewRow();
  SetRow(row, "//", 1);
  scan->Position(row);
  Error e;
  EXPECT_EQ(1, scan->Get(row, &e));
  EXPECT_EQ(1, scan->Get(row, &e));
  L().io.FreeRow(row);
  // Position maps "//" to the first prefix "//a/". After returning "//a/x/1", the scan jumps to
  // "//a/x0", so "//a/x/2" is never fetched.
  EXPECT_EQ(
      "ms pos: // -> //a/\n"
      "ms MapScan FETCH\nms get: //a/x/1\n"
      "ms MapScan COMPARE\nms subDirPos: //a/x0\nms ret: //a/x/1\n"
      "ms MapScan FETCH\nms get: //a/y\n"
      "ms MapScan COMPARE\nms ret: //a/y\n",
      capture.text());
}

// --- Map check ---

TEST_F(DbPipeMapTest, CheckDropsUnmappedRowsWithoutLimitByDefault) {
  // Dropping 150 unmapped "//b/" rows, plus the excluded secret row, does not refuse the check, so
  // without a budget there is no cap on rejects.
  Paths rows = {"//a/1", "//a/secret/x", "//a/2"};
  for (int i = 0; i < 150; ++i) rows.push_back("//b/" + std::to_string(i));
  rows.push_back("//c/1");
  Fill(rows);
  auto map = MapOf({"//a/...", "-//a/secret/...", "//c/*"});
  Error e;
  EXPECT_EQ((Paths{"//a/1", "//a/2", "//c/1"}),
            Drain(new DbPipeMapCheck(Source(), "MPpath", map.get(), 0), &e));
  EXPECT_FALSE(e.Failed()) << Text(e);
}

// The budget has no setter; a subclass sets it to show the refusal.
class BudgetedCheck : public DbPipeMapCheck {
 public:
  BudgetedCheck(DbPipe *source, ViewMap *map, int budget, int limit)
      : DbPipeMapCheck(source, "MPpath", map, 0) {
    // Protected members, set here after the base constructor has run.
    reject_budget_ = budget;
    budget_limit_ = limit;
  }
};

TEST_F(DbPipeMapTest, CheckRefusesOnceTheBudgetIsSpent) {
  struct Case {
    const char *name;
    int budget;
    int limit;
    Paths rows;
    Paths want;
    bool refused;
  };
  // With budget 1, the reject of "//b/1" uses up the budget, and "//b/2" then refuses the check,
  // so only "//a/1" comes out. With limit 1, once "//a/1" has passed, later rejects no longer
  // count, while a reject before that, as of "//b/1" in the third case, refuses at once.
  const Case kCases[] = {
      {"the second reject overspends a budget of one",
       1,
       10,
       {"//a/1", "//b/1", "//b/2", "//c/1"},
       {"//a/1"},
       true},
      {"a budget of one allows one reject",
       1,
       10,
       {"//a/1", "//b/1", "//c/1"},
       {"//a/1", "//c/1"},
       false},
      {"no budget left before the limit", 0, 1, {"//b/1", "//c/1"}, {}, true},
      {"past the limit rejects are free",
       0,
       1,
       {"//a/1", "//b/1", "//b/2", "//c/1"},
       {"//a/1", "//c/1"},
       false},
  };
  auto map = MapOf({"//a/...", "//c/..."});
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Fill(c.rows);
    Error e;
    EXPECT_EQ(
        c.want,
        Drain(new BudgetedCheck(Source(), map.get(), c.budget, c.limit), &e));
    EXPECT_EQ(c.refused, e.Failed());
    if (c.refused) {
      EXPECT_TRUE(e.FirstMessageIs(MsgDbPipe::kMapCheckRejected));
      EXPECT_EQ(3, e.Severity());
      EXPECT_EQ("MapCheck rejected too many rows.", Text(e));
    }
    pipe_.reset();
  }
}

// --- The stack and its explanation ---

// Table pipe, map scan and map check together, matched on the right side.
TEST_F(DbPipeMapTest, ScanAndCheckGiveExactlyTheMappedRows) {
  // The final argument 1 matches the map's right side. The scan still reads "//c/a/secret/k" and
  // "//c/b/sub/g" under its prefixes, then jumps over "//c/b/sub/h". The check drops the excluded
  // and deeper rows.
  Fill({"//c/a/1", "//c/a/secret/k", "//c/a/z/2", "//c/b/f", "//c/b/sub/g",
        "//c/b/sub/h", "//c/c/1"});
  ViewMap map;
  map.AddLine("//d/a/...", "//c/a/...", kMapFlagMap);
  map.AddLine("//d/b/*", "//c/b/*", kMapFlagMap);
  map.AddLine("//d/a/secret/...", "//c/a/secret/...", kMapFlagExclusion);
  Recorder *source = Source();
  Error e;
  EXPECT_EQ(
      (Paths{"//c/a/1", "//c/a/z/2", "//c/b/f"}),
      Drain(new DbPipeMapCheck(new DbPipeMapScan(source, "MPpath", &map, 1),
                               "MPpath", &map, 1),
            &e));
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ((Paths{"//c/a/1", "//c/a/secret/k", "//c/a/z/2", "//c/b/f",
                   "//c/b/sub/g", "//c/c/1"}),
            source->read);
}

TEST_F(DbPipeMapTest, WhyGivesTheMapsEmptyReason) {
  static const MessageId kNoView{0x30000001, "Nothing in view."};
  Fill({"//a/1", "//b/1", "//b/2"});
  Error e;
  {
    // A map without mapping lines explains an empty result.
    ViewMap map;
    map.AddLine("//a/...", "//r/a/...", kMapFlagExclusion);
    map.SetEmptyReason(&kNoView);
    auto *check = new DbPipeMapCheck(Source(), "MPpath", &map, 0);
    EXPECT_EQ(Paths{}, Drain(check, &e));
    // Asking a second time gives the same reason.
    EXPECT_EQ(&kNoView, check->Why(1));
    EXPECT_EQ(&kNoView, check->Why(1));
    pipe_.reset();
  }
  {
    // So does a map that dropped rows the source gave.
    auto map = MapOf({"//a/..."});
    map->SetEmptyReason(&kNoView);
    auto *check = new DbPipeMapCheck(Source(), "MPpath", map.get(), 0);
    EXPECT_EQ(Paths{"//a/1"}, Drain(check, &e));
    // With Why(0) fewer rows were wanted than the one that came, so null. With Why(2), two were
    // wanted, one came and a row was dropped, so the map's reason.
    EXPECT_EQ(nullptr, check->Why(0));  // fewer were wanted than came
    EXPECT_EQ(&kNoView, check->Why(2));
    pipe_.reset();
  }
  {
    // A map that dropped nothing leaves the answer to the source.
    auto map = MapOf({"//a/..."});
    map->SetEmptyReason(&kNoView);
    auto *check = new DbPipeMapCheck(Source(), "MPpath", map.get(), 0);
    pipe_.reset(check);
    // No rows have been read or dropped here, so the question falls through to the table pipe.
    EXPECT_EQ(nullptr, check->Why(5));
    pipe_.reset();
  }
  EXPECT_FALSE(e.Failed());
}

// A source with a record and no rows, for the fatal case.
class NoRows : public DbPipe {
 public:
  // Uses L().io, which has no MPnone column, and whose MPrev is an int rather than a path column.
  NoRows() : DbPipe(&L().io) {}
  int Get(char *, Error *) override { return 0; }
  void Release() override {}
  int CountQuery() override { return 0; }
};

// The process runs an interrupt watcher thread, so the dying children are
// started afresh.
class DbPipeMapFatal : public testing::Test {
 protected:
  void SetUp() override {
    saved_style_ = GTEST_FLAG_GET(death_test_style);
    // The "threadsafe" style re-runs the test binary for each death test; the old value is kept so
    // TearDown can put it back.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  void TearDown() override { GTEST_FLAG_SET(death_test_style, saved_style_); }

 private:
  std::string saved_style_;
};

TEST_F(DbPipeMapFatal, AMissingPathColumnEndsTheProcess) {
  ViewMap map;
  map.AddLine("//a/...", "//r/a/...", kMapFlagMap);
  EXPECT_EXIT(DbPipeMapScan(new NoRows, "MPnone", &map, 0),
              ::testing::ExitedWithCode(255), "Bad type attr MPnone!");
  EXPECT_EXIT(DbPipeMapCheck(new NoRows, "MPrev", &map, 0),
              ::testing::ExitedWithCode(255), "Bad type attr MPrev!");
  // Without a map no column is needed.
  DbPipeMapCheck check(new NoRows, "MPnone", nullptr, 0);
  // The constructor accepts a missing column when there is no map, and Map() reports the null map.
  EXPECT_EQ(nullptr, check.Map());
}

}  // namespace
