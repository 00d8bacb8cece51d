/*
 * Tests the staged row pipelines over one temporary table, "db.pipe": the table scan and the
 * restricting, key-range restricting, selecting, unique-key and probe stages. It also covers
 * key-text parsing in DbKeyPairs, reading a pipe into a DbArray, and misuse that ends the process.
 * The fixture fills the table under a write lock, while Reader builds a read stage on a locker
 * that is locked only after the pipe exists. Drain pulls rows through Get until it returns 0 and
 * renders each with Show as "name/rev/text", so each test compares lists of strings. ListPipe
 * feeds rows from memory to a stage that cannot be positioned, and EvenRevs, RowWatcher and
 * TenRows hook selection, keep-alive reports and array growth.
 */
#include "db/dbpipe.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/dbarray.h"
#include "db/dbkeepalive.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbtablelocker.h"
#include "db/dbtableset.h"
#include "db/dbvtype.h"
#include "db/msgdbpipe.h"
#include "db/msgdbtable.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"
#include "tests/support/dbkit.h"
#include "tests/support/testkit.h"

namespace dbpipe_test {

using testkit::Str;

// The table "db.pipe": PIname (key), PIrev (int), PItext (text), keyed by
// "PIname,PIrev". Key rows of probes use KYname (key) and KYrev (int).
struct Layout {
  DbAttr columns[3] = {{"PIname", DbvTypeKey::Instance(), 1, 0, 0},
                       {"PIrev", DbvTypeInt::Instance(), 1, 0, 0},
                       {"PItext", DbvTypeText::Instance(), 1, 0, 0}};
  DbRecordIo io{3, 1, 0, columns, nullptr, nullptr, nullptr, nullptr};
  // The key record takes io and its row size, so key rows share the table row layout; the key text
  // orders the table by name, then revision, which is the order the scans below return.
  DbRecordDb key{&io, static_cast<int>(io.RowSize()), "PIname,PIrev", 1, 0};
  DbAttr key_columns[2] = {{"KYname", DbvTypeKey::Instance(), 1, 0, 0},
                           {"KYrev", DbvTypeInt::Instance(), 1, 0, 0}};
  DbRecordIo key_io{2, 1, 0, key_columns, nullptr, nullptr, nullptr, nullptr};
};

// Built once on first call and shared by every test; making it writes trace output, which is why
// the level-three trace test calls L() before its capture starts.
Layout &L() {
  static Layout layout;
  return layout;
}

// Used by the hooks and selectors below to fail or explain a result, so tests can look for it with
// HasMessage or compare it by pointer.
const MessageId kTestReason{0x30000000, "No rows wanted here."};

struct Spec {
  const char *name;
  int rev;
  const char *text;
};

// A row of a layout with name, number and (for the table's layout) text.
class Row {
 public:
  // Each Row owns one row from its record's NewRow and frees it on destruction; copying is deleted
  // so the row is freed once. The default record is the table layout.
  explicit Row(const DbRecord *record = &L().io)
      : record_(record), p_(record->NewRow()) {}
  Row(const char *name, int rev, const char *text = "") : Row() {
    Set(name, rev, text);
  }
  ~Row() { record_->FreeRow(p_); }
  Row(const Row &) = delete;
  Row &operator=(const Row &) = delete;

  // Name goes in as text and rev through attribute 1's type at its offset; text is stored only
  // when the layout has a third column, so rows of the two-column key layout ignore it.
  void Set(const char *name, int rev, const char *text = "") {
    record_->Attr(0).StoreText(p_, StrPtr(name));
    record_->Attr(1).type->SetInt(p_ + record_->Attr(1).offset, rev);
    if (record_->Count() > 2) record_->Attr(2).StoreText(p_, StrPtr(text));
  }
  char *p() const { return p_; }

 private:
  const DbRecord *record_;
  char *p_;
};

// "name/rev/text" of a row of the table's layout.
std::string Show(const char *row) {
  // Reads the three columns of a table-layout row; GetText is given a non-const pointer, hence the
  // casts. A row holding a, 1 and A shows as "a/1/A".
  const DbRecord &r = L().io;
  return Str(*r.Attr(0).type->GetText(const_cast<char *>(row) +
                                      r.Attr(0).offset)) +
         "/" + std::to_string(r.Attr(1).type->GetInt(row + r.Attr(1).offset)) +
         "/" +
         Str(*r.Attr(2).type->GetText(const_cast<char *>(row) +
                                      r.Attr(2).offset));
}

using testkit::Text;

// Every row the pipe still gives, shown.
std::vector<std::string> Drain(DbPipe *pipe, Error *e) {
  std::vector<std::string> rows;
  // One scratch row serves every call: each Get overwrites it and Show copies it into a string
  // first. Get returning 0 ends the loop, whether the rows ran out or the stage stopped on a
  // failure.
  Row row;
  while (pipe->Get(row.p(), e)) rows.push_back(Show(row.p()));
  return rows;
}

using Rows = std::vector<std::string>;

using testkit::TraceCapture;

// Rows handed in by the test: a stage that cannot be positioned.
class ListPipe : public DbPipe {
 public:
  // Built on the table layout, matching the rows Show reads.
  explicit ListPipe(std::vector<Spec> rows)
      : DbPipe(&L().io), rows_(std::move(rows)) {}
  // Gives nothing once e has failed or every spec is used; otherwise builds a temporary row from
  // the next spec, copies it into the caller's row and bumps count_, which Count() then reports.
  int Get(char *row, Error *e) override {
    if (e->Failed() || at_ >= rows_.size()) return 0;
    const Spec &s = rows_[at_++];
    Row r(s.name, s.rev, s.text);
    record_->CopyRecord(row, r.p());
    ++count_;
    return 1;
  }
  // Position is not overridden, so positioning this stage, or a stage that forwards to it, ends
  // the process, as the misuse tests expect.
  void Release() override {}
  int CountQuery() override { return 0; }

 private:
  std::vector<Spec> rows_;
  size_t at_ = 0;
};

// Keeps rows with an even PIrev; gives a reason when asked to.
class EvenRevs : public DbPipeSelector {
 public:
  explicit EvenRevs(const MessageId *reason = nullptr) : reason_(reason) {}
  const MessageId *Start() override { return reason_; }
  // Keeps a row when its PIrev is even: of the standard rows a/1, b/1, b/2 and c/3, only b/2
  // passes.
  int Accept(const char *row) override {
    return L().io.Attr(1).type->GetInt(row + L().io.Attr(1).offset) % 2 == 0;
  }

 private:
  const MessageId *reason_;
};

// Records the row reports of table pipes; fails the one at fail_at rows.
class RowWatcher : public DbKeepAliveTarget {
 public:
  // Ignores every kind but the two pipe-row reports, logs each kept one as "kind:amount", and adds
  // kTestReason when the amount equals fail_at; the default -1 matches none of the amounts the
  // tests see.
  void Report(int kind, int amount, Error *e) override {
    if (kind != DbKeepAlive::kPipeRows && kind != DbKeepAlive::kPipeRowsKept) {
      return;
    }
    log.push_back(std::to_string(kind) + ":" + std::to_string(amount));
    if (amount == fail_at) e->AddMessage(kTestReason);
  }
  int Ask(int) override { return 0; }
  int Progress(DbTableLocker *, DbTableSet *, int, int, Error *) override {
    return 0;
  }
  std::vector<std::string> log;
  int fail_at = -1;
};

// A temporary server root with the one table "db.pipe" as the current
// directory; tunables and directory are put back afterwards.
class DbPipeTest : public dbkit::TableSetTest {
 protected:
  DbPipeTest() : TableSetTest("dbpipe", list_, order_) {}

  // One Row is reused for every Put under a write lock on table 0. A failed ASSERT returns only
  // from Fill, so the calling test carries on with what was written.
  void Fill(const std::vector<Spec> &rows) {
    DbTableLocker locker(set_.get());
    DbTable *table = locker.GetDb(0, DbTable::kWrite);
    Error e;
    ASSERT_EQ(1, locker.LockAll(&e)) << Text(e);
    Row row;
    for (const Spec &s : rows) {
      row.Set(s.name, s.rev, s.text);
      table->Put(row.p(), &e);
      ASSERT_FALSE(e.Failed()) << Text(e);
    }
  }

  // The standard rows: a/1, b/1, b/2, c/3.
  void FillAbc() {
    Fill({{"a", 1, "A"}, {"b", 1, "B"}, {"b", 2, "B"}, {"c", 3, "C"}});
  }

  // Entry 0 is "db.pipe", the table index every DbPipeDb here uses; the all-null entry ends the
  // list.
  DbTableDesc list_[2] = {
      {"db.pipe", &L().key, &L().io, 0, 0, 0, 0, 0, nullptr, nullptr, 0},
      {nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, 0}};
  int32_t order_[1] = {0};
};

// A read pipeline over db.pipe with its locker, locked once built.
struct Reader {
  explicit Reader(DbTableSet *set) : locker(set) {}
  // Locks the locker's tables; the pipe must have been made first.
  void Lock() {
    Error e;
    ASSERT_EQ(1, locker.LockAll(&e)) << Text(e);
  }
  // A new table pipe on entry 0 in read mode, put into a unique_ptr or a wrapping stage at each
  // call site. keep_alive picks which kind of row report the locker's target hears, as the
  // keep-alive test shows.
  DbPipeDb *Table(int keep_alive = 0) {
    return new DbPipeDb(&locker, 0, DbTable::kRead, keep_alive);
  }
  DbTableLocker locker;
};

// --- The table pipe ---

TEST_F(DbPipeTest, EmptyTableEndsAtOnceWithoutReason) {
  Reader r(set_.get());
  std::unique_ptr<DbPipe> pipe(r.Table());
  r.Lock();
  Error e;
  EXPECT_EQ(Rows{}, Drain(pipe.get(), &e));
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(0, pipe->Count());
  EXPECT_EQ(0, pipe->CountQuery());

  // With a trace name set, Why writes one line with the name, the stage class, the rows returned
  // and the rows wanted: here 0 returned of 1 wanted.
  pipe->SetTrace(StrPtr("scan"));
  TraceCapture trace;
  EXPECT_EQ(nullptr, pipe->Why(1));
  EXPECT_EQ("scan DbPipeDb 0/1: (no reason)\n", trace.text());
}

TEST_F(DbPipeTest, TablePipeScansInKeyOrderAndRestartsWherePositioned) {
  // Rows are written out of order; the scan still returns them in key order.
  Fill({{"c", 3, "C"}, {"a", 1, "A"}, {"b", 2, "B"}, {"b", 1, "B"}});
  Reader r(set_.get());
  std::unique_ptr<DbPipe> pipe(r.Table());
  r.Lock();
  Error e;
  EXPECT_EQ((Rows{"a/1/A", "b/1/B", "b/2/B", "c/3/C"}), Drain(pipe.get(), &e));
  EXPECT_EQ(4, pipe->Count());

  Row at("b", 2);
  pipe->Position(at.p());
  EXPECT_EQ((Rows{"b/2/B", "c/3/C"}), Drain(pipe.get(), &e));
  Row absent("bb", 0);
  // "bb" is not in the table, so the scan starts at the next key above it, c/3.
  pipe->Position(absent.p());
  EXPECT_EQ((Rows{"c/3/C"}), Drain(pipe.get(), &e));
  pipe->Position(nullptr);
  EXPECT_EQ((Rows{"a/1/A", "b/1/B", "b/2/B", "c/3/C"}), Drain(pipe.get(), &e));
  EXPECT_FALSE(e.Failed()) << Text(e);
  // Count sums every row returned across the four drains: 4 + 2 + 1 + 4 = 11.
  EXPECT_EQ(11, pipe->Count());

  // Why: the reason (none) while wanted reaches the count, else null.
  EXPECT_EQ(nullptr, pipe->Why(20));
  EXPECT_EQ(nullptr, pipe->Why(1));
}

TEST_F(DbPipeTest, PipeOnATableOutsideTheListGivesNoRows) {
  FillAbc();
  Reader r(set_.get());
  // Index 7 names no entry of list_, so the pipe has no table or record, Get gives nothing without
  // failing, and neither Position nor Release ends the process.
  std::unique_ptr<DbPipeDb> pipe(new DbPipeDb(&r.locker, 7, DbTable::kRead, 0));
  r.Lock();
  EXPECT_EQ(nullptr, pipe->Table());
  EXPECT_EQ(nullptr, pipe->Record());
  Row row;
  Error e;
  EXPECT_EQ(0, pipe->Get(row.p(), &e));
  EXPECT_FALSE(e.Failed());
  pipe->Position(nullptr);
  EXPECT_EQ(0, pipe->Get(row.p(), &e));
  pipe->Release();
}

TEST_F(DbPipeTest, KeepAliveHearsEveryTenthRowAndCanStopTheScan) {
  std::vector<Spec> rows;
  std::vector<std::string> names;
  for (int i = 0; i < 25; ++i) {
    names.push_back("r" + std::to_string(100 + i));
  }
  // names keeps the strings alive so the c_str pointers in each Spec stay valid until Fill has
  // written them.
  for (const std::string &n : names) rows.push_back({n.c_str(), 0, ""});
  Fill(rows);

  struct Case {
    int keep_alive;
    int fail_at;
    int rows;
    std::vector<std::string> log;
  };
  // Reports come at rows 0, 10 and 20, and keep_alive changes the reported kind. A fail_at of 10
  // fails the report at ten rows, so the scan stops there and the report at 20 never comes.
  const Case kCases[] = {
      {0, -1, 25, {"5:0", "5:10", "5:20"}},
      {1, -1, 25, {"0:0", "0:10", "0:20"}},
      {0, 10, 10, {"5:0", "5:10"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.fail_at);
    RowWatcher watcher;
    watcher.fail_at = c.fail_at;
    // The watcher becomes the locker's keep-alive target, the object whose log records the table
    // pipe's row reports.
    DbTableLocker locker(set_.get(), &watcher);
    std::unique_ptr<DbPipe> pipe(
        new DbPipeDb(&locker, 0, DbTable::kRead, c.keep_alive));
    Error e;
    ASSERT_EQ(1, locker.LockAll(&e));
    EXPECT_EQ(static_cast<size_t>(c.rows), Drain(pipe.get(), &e).size());
    EXPECT_EQ(c.rows, pipe->Count());
    EXPECT_EQ(c.log, watcher.log);
    EXPECT_EQ(c.fail_at >= 0, e.HasMessage(kTestReason));
  }
}

TEST_F(DbPipeTest, ReleaseGivesTheTableBackEarly) {
  FillAbc();
  Reader r(set_.get());
  std::unique_ptr<DbPipeDb> pipe(r.Table());
  r.Lock();
  Error e;
  Row row;
  ASSERT_EQ(1, pipe->Get(row.p(), &e));
  EXPECT_EQ(0, pipe->TableIndex());
  // Release gives the lock up at once: the index becomes -1 and the table is unlocked, though
  // Table() still returns it, and a later Get fails with kScanNoReadLock instead of reading on.
  pipe->Release();
  EXPECT_EQ(-1, pipe->TableIndex());
  EXPECT_EQ(DbTable::kUnlocked, pipe->Table()->LockLevel());
  EXPECT_EQ(0, pipe->Get(row.p(), &e));
  EXPECT_TRUE(e.HasMessage(MsgDbTable::kScanNoReadLock)) << Text(e);
}

// --- Key texts ---

struct PairView {
  std::string left;
  std::string right;
  int code;
  int direction;
};

// One view per pair, with names from both records and the direction from the left side; the check
// confirms both sides carry the same direction.
std::vector<PairView> View(const DbKeyPairs &pairs) {
  std::vector<PairView> out;
  for (int i = 0; i < pairs.count; ++i) {
    out.push_back({pairs.left.Attr(i).name, pairs.right.Attr(i).name,
                   pairs.codes[i], pairs.left.Attr(i).direction});
    EXPECT_EQ(pairs.left.Attr(i).direction, pairs.right.Attr(i).direction);
  }
  return out;
}

// Lets EXPECT_EQ compare vectors of PairView.
bool operator==(const PairView &a, const PairView &b) {
  return a.left == b.left && a.right == b.right && a.code == b.code &&
         a.direction == b.direction;
}

TEST(DbKeyPairs, KeyTextsGivePairsModifiersAndPositioning) {
  struct Case {
    const char *text;
    bool key_on_right;  // right record: the probe key layout
    std::vector<PairView> pairs;
    bool can_position;
  };
  // From the cases: "=d" sets direction -1, and "left/right" pairs a column with one of the right
  // record, while with no right record each column pairs with itself. Pairs with codes 0 to 2
  // allow positioning; codes 3 to 5, or no pairs at all, do not.
  const Case kCases[] = {
      {"", false, {}, false},
      {"PIname", false, {{"PIname", "PIname", 0, 1}}, true},
      {"PIname=d,PIrev",
       false,
       {{"PIname", "PIname", 0, -1}, {"PIrev", "PIrev", 0, 1}},
       true},
      {"PIname/KYname=G", true, {{"PIname", "KYname", 2, 1}}, true},
      {"PIrev=g", false, {{"PIrev", "PIrev", 1, 1}}, true},
      {"PIrev=gGl", false, {{"PIrev", "PIrev", 3, 1}}, false},
      {"PIrev=L", false, {{"PIrev", "PIrev", 4, 1}}, false},
      {"PIrev=xL!", false, {{"PIrev", "PIrev", 5, 1}}, false},
      {"PIrev=ld", false, {{"PIrev", "PIrev", 3, -1}}, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    DbKeyPairs pairs;
    pairs.Parse(&L().io, c.key_on_right ? &L().key_io : nullptr, c.text);
    EXPECT_EQ(c.pairs, View(pairs));
    EXPECT_EQ(c.can_position, pairs.CanPosition());
  }

  // Parsing again replaces the pairs; attribute offsets address the rows of
  // the records parsed against.
  DbKeyPairs pairs;
  pairs.Parse(&L().io, &L().key_io, "PIname/KYname,PIrev/KYrev");
  // The second Parse leaves one pair, PIrev with KYrev, whose offsets are those of each side's own
  // record.
  pairs.Parse(&L().io, &L().key_io, "PIrev/KYrev=!");
  ASSERT_EQ(1, pairs.count);
  EXPECT_EQ(L().io.Attr(1).offset, pairs.left.Attr(0).offset);
  EXPECT_EQ(L().key_io.Attr(1).offset, pairs.right.Attr(0).offset);
}

TEST(DbKeyPairs, ParsingIsTracedAtLevelThree) {
  L();  // the layouts trace their own making: make them before the capture
  std::string text;
  {
    // Captures db debug output at level 3, where Parse writes its SetOrder lines.
    TraceCapture trace(kDebugDb, 3);
    DbKeyPairs pairs;
    pairs.Parse(&L().key_io, &L().io, "KYname/PIname,KYrev/PIrev=g");
    text = trace.text();
  }
  // One tab-indented line per pair, left record first, since key_io was passed on the left here.
  EXPECT_EQ(
      "SetOrder:\n"
      "\tKYname 0 + 24 PIname 0 + 24\n"
      "\tKYrev 24 + 4 PIrev 24 + 4\n",
      text);
}

// --- Restricting ---

TEST_F(DbPipeTest, RestrictKeepsRowsThatMeetTheConditions) {
  FillAbc();
  struct Case {
    const char *text;
    const char *name;
    int rev;
    Rows rows;
  };
  const Case kCases[] = {
      {"PIname", "b", 0, {"b/1/B", "b/2/B"}},
      {"PIrev=g", "", 2, {"b/2/B", "c/3/C"}},
      {"PIrev=G", "", 2, {"c/3/C"}},
      {"PIrev=l", "", 1, {"a/1/A", "b/1/B"}},
      {"PIrev=L", "", 2, {"a/1/A", "b/1/B"}},
      {"PIname=!", "b", 0, {"a/1/A", "c/3/C"}},
      {"PIname,PIrev=g", "b", 2, {"b/2/B"}},
      {"PIname", "x", 0, {}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    Reader r(set_.get());
    // Each case makes a fresh compare row and passes it with 1, leaving it to the stage, since the
    // test never frees it. Against a compare rev of 2, "g" keeps revs 2 and 3, "G" only 3 and "L"
    // only 1; against rev 1, "l" keeps 1. "!" keeps names other than b.
    char *compare = L().io.NewRow();
    L().io.Attr(0).StoreText(compare, StrPtr(c.name));
    L().io.Attr(1).type->SetInt(compare + L().io.Attr(1).offset, c.rev);
    std::unique_ptr<DbPipe> pipe(
        new DbPipeRestrict(r.Table(), compare, c.text, 1));
    r.Lock();
    Error e;
    EXPECT_EQ(c.rows, Drain(pipe.get(), &e));
    EXPECT_EQ(static_cast<int>(c.rows.size()), pipe->Count());
  }

  // A compare row the stage does not own stays with the caller.
  Row compare("c", 0);
  {
    Reader r(set_.get());
    std::unique_ptr<DbPipe> pipe(
        new DbPipeRestrict(r.Table(), compare.p(), "PIname", 0));
    r.Lock();
    Error e;
    EXPECT_EQ((Rows{"c/3/C"}), Drain(pipe.get(), &e));
  }
  // The stage, given 0, left the row as it was: c, 0 and no text.
  EXPECT_EQ("c/0/", Show(compare.p()));
}

TEST_F(DbPipeTest, RestrictKeyStopsAtTheEndOfItsRange) {
  Fill({{"a", 1, "A"},
        {"b", 1, "B"},
        {"b", 2, "B"},
        {"b", 3, "B"},
        {"c", 3, "C"}});
  struct Case {
    const char *text;
    const char *name;
    int rev;
    Rows rows;
  };
  // Position uses the whole row, so "b" at rev 2 starts at b/2 and runs to b/3. "bb" and "d" find
  // no row in range and give nothing. "PIname,PIrev=l" at b/0 ends at once, since b/1's rev 1 is
  // above 0.
  const Case kCases[] = {
      {"PIname", "b", 0, {"b/1/B", "b/2/B", "b/3/B"}},
      {"PIname", "b", 2, {"b/2/B", "b/3/B"}},
      {"PIname", "bb", 0, {}},
      {"PIname,PIrev=l", "b", 0, {}},
      {"PIname", "a", 0, {"a/1/A"}},
      {"PIname", "d", 0, {}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " at " + c.name);
    Reader r(set_.get());
    std::unique_ptr<DbPipe> pipe(new DbPipeRestrictKey(r.Table(), c.text));
    r.Lock();
    Row at(c.name, c.rev);
    pipe->Position(at.p());
    Error e;
    EXPECT_EQ(c.rows, Drain(pipe.get(), &e));
    EXPECT_FALSE(e.Failed());
  }

  // Positioned again, the range starts afresh.
  Reader r(set_.get());
  std::unique_ptr<DbPipe> pipe(new DbPipeRestrictKey(r.Table(), "PIname"));
  r.Lock();
  Error e;
  Row at("c", 0);
  pipe->Position(at.p());
  EXPECT_EQ((Rows{"c/3/C"}), Drain(pipe.get(), &e));
  at.Set("a", 0);
  pipe->Position(at.p());
  EXPECT_EQ((Rows{"a/1/A"}), Drain(pipe.get(), &e));
  // Count adds the one row of each positioning: 1 + 1 = 2.
  EXPECT_EQ(2, pipe->Count());
}

// --- Selecting ---

TEST_F(DbPipeTest, SelectKeepsAcceptedRowsAndExplainsShortResults) {
  FillAbc();
  Reader r(set_.get());
  DbPipe *table = r.Table();
  // The same rows pass two EvenRevs stages, and only the inner one carries a reason, which
  // Reason() reports for it and not for the outer stage. The table gives 4 rows; each stage passes
  // only b/2.
  DbPipe *inner = new DbPipeSelect(table, new EvenRevs(&kTestReason));
  std::unique_ptr<DbPipe> pipe(new DbPipeSelect(inner, new EvenRevs()));
  r.Lock();
  Error e;
  EXPECT_EQ((Rows{"b/2/B"}), Drain(pipe.get(), &e));
  EXPECT_EQ(1, pipe->Count());
  EXPECT_EQ(4, table->Count());
  EXPECT_EQ(&kTestReason, inner->Reason());
  EXPECT_EQ(nullptr, pipe->Reason());

  pipe->SetTrace(StrPtr("outer"));
  inner->SetTrace(StrPtr("inner"));
  TraceCapture trace;
  // The inner stage has no answer from the table and gives its own reason;
  // the outer one passes it on.
  EXPECT_EQ(&kTestReason, pipe->Why(5));
  // Fewer wanted than returned: nothing to explain.
  EXPECT_EQ(nullptr, pipe->Why(0));
  EXPECT_EQ(nullptr, inner->Why(0));
  EXPECT_EQ(
      "inner empty 1 rows (wanted 5) No rows wanted here.\n"
      "outer source 1 rows (wanted 5) No rows wanted here.\n"
      "outer returned 1 rows allrows\n"
      "inner returned 1 rows allrows\n",
      trace.text());
}

// --- Unique keys ---

TEST_F(DbPipeTest, UniqDropsRepeatedKeys) {
  Fill({{"a", 1, "A"},
        {"a", 2, "A"},
        {"b", 1, "B"},
        {"b", 2, "B"},
        {"c", 1, "A"}});
  struct Case {
    const char *text;
    Rows rows;
  };
  // Repeats are checked against the previous row only: texts A, A, B, B, A keep a/1, b/1 and c/1,
  // since c's A follows a B. With "PIrev=d" the revs 1, 2, 1, 2, 1 never repeat back to back, so
  // every row stays.
  const Case kCases[] = {
      {"PItext", {"a/1/A", "b/1/B", "c/1/A"}},
      {"PIname", {"a/1/A", "b/1/B", "c/1/A"}},
      {"PIname,PIrev", {"a/1/A", "a/2/A", "b/1/B", "b/2/B", "c/1/A"}},
      {"PIrev=d", {"a/1/A", "a/2/A", "b/1/B", "b/2/B", "c/1/A"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    Reader r(set_.get());
    std::unique_ptr<DbPipe> pipe(new DbPipeUniq(r.Table(), c.text));
    r.Lock();
    Error e;
    EXPECT_EQ(c.rows, Drain(pipe.get(), &e));
    EXPECT_EQ(static_cast<int>(c.rows.size()), pipe->Count());
  }

  // Positioning forgets the last key.
  Reader r(set_.get());
  std::unique_ptr<DbPipe> pipe(new DbPipeUniq(r.Table(), "PItext"));
  r.Lock();
  Error e;
  EXPECT_EQ(3u, Drain(pipe.get(), &e).size());
  // Positioned at a/2 after a full drain, the stage returns a/2 even though its text A was the
  // last key seen before.
  Row at("a", 2);
  pipe->Position(at.p());
  EXPECT_EQ((Rows{"a/2/A", "b/1/B", "c/1/A"}), Drain(pipe.get(), &e));
}

TEST_F(DbPipeTest, UniqReturnsAFirstRowWhoseKeyIsTheStartValue) {
  Fill({{"a", 1, ""}, {"b", 1, ""}, {"c", 1, "X"}});
  Reader r(set_.get());
  std::unique_ptr<DbPipe> pipe(new DbPipeUniq(r.Table(), "PItext"));
  r.Lock();
  Error e;
  // a/1 is kept, b/1 has the same text and is dropped, and c/1 with X differs.
  EXPECT_EQ((Rows{"a/1/", "c/1/X"}), Drain(pipe.get(), &e));
}

// --- Probing ---

TEST_F(DbPipeTest, ProbeReturnsTheRowsOfEachKey) {
  Fill({{"a", 1, "A"},
        {"a", 2, "A"},
        {"b", 1, "B"},
        {"b", 2, "B"},
        {"c", 1, "C"}});
  Reader r(set_.get());
  // The probe key uses the two-column key layout; "KYname/PIname" matches its name against the
  // table's PIname.
  Row key(&L().key_io);
  key.Set("b", 0);
  std::unique_ptr<DbPipe> pipe(
      new DbPipeProbe(&L().key_io, r.Table(), "KYname/PIname", key.p()));
  r.Lock();
  Error e;
  EXPECT_EQ((Rows{"b/1/B", "b/2/B"}), Drain(pipe.get(), &e));

  struct Case {
    const char *name;
    Rows rows;
  };
  const Case kCases[] = {
      {"c", {"c/1/C"}},
      {"a", {"a/1/A", "a/2/A"}},  // backwards: the source is positioned
      {"bb", {}},
      {"d", {}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    key.Set(c.name, 0);
    pipe->Probe(key.p());
    EXPECT_EQ(c.rows, Drain(pipe.get(), &e));
  }
  EXPECT_FALSE(e.Failed());
  // 2 rows for b, then 1 + 2 + 0 + 0 for the cases, gives 5.
  EXPECT_EQ(5, pipe->Count());

  // Positioned before the key, the stage starts at the key.
  key.Set("b", 0);
  pipe->Probe(key.p());
  Row at("a", 0);
  pipe->Position(at.p());
  EXPECT_EQ((Rows{"b/1/B", "b/2/B"}), Drain(pipe.get(), &e));
  // Positioned at the start, it starts at the key.
  pipe->Position(nullptr);
  EXPECT_EQ((Rows{"b/1/B", "b/2/B"}), Drain(pipe.get(), &e));
  // Positioned inside the key's rows, it starts there.
  at.Set("b", 2);
  pipe->Position(at.p());
  EXPECT_EQ((Rows{"b/2/B"}), Drain(pipe.get(), &e));
}

TEST_F(DbPipeTest, ProbeThatCannotPositionReadsFromWhereTheSourceIs) {
  FillAbc();
  struct Case {
    const char *text;
    const char *key;
    Rows rows;
  };
  const Case kCases[] = {
      // No pairs: every row compares equal.
      {"", "b", {"a/1/A", "b/1/B", "b/2/B", "c/3/C"}},
      // "at most": the key gives no lower bound, so the scan starts at the
      // beginning and skips the rows the key is above.
      {"KYname/PIname=l", "b", {"b/1/B", "b/2/B", "c/3/C"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    Reader r(set_.get());
    Row key(&L().key_io);
    key.Set(c.key, 0);
    std::unique_ptr<DbPipe> pipe(
        new DbPipeProbe(&L().key_io, r.Table(), c.text, key.p()));
    r.Lock();
    Error e;
    EXPECT_EQ(c.rows, Drain(pipe.get(), &e));
  }
}

// --- Reading a whole pipe ---

// Fails the array's growth report at 10 rows.
class TenRows : public DbKeepAlive {
 public:
  // From ten rows held on, the array's report adds kTestReason, so the fill below keeps ten.
  void RowSeen(int kind, int64_t amount, Error *e) override {
    if (kind == kRowsHeld && amount >= 10) e->AddMessage(kTestReason);
  }
};

TEST_F(DbPipeTest, FillArrayAndReadAllCollectEveryRow) {
  FillAbc();
  {
    Reader r(set_.get());
    std::unique_ptr<DbPipe> pipe(new DbPipeRestrictKey(r.Table(), "PIname"));
    r.Lock();
    Row at("b", 0);
    pipe->Position(at.p());
    Error e;
    // ReadAll gathers the rest of the positioned b range, b/1 and b/2, into a new array that the
    // test deletes.
    std::unique_ptr<DbArray> all(pipe->ReadAll(&e));
    EXPECT_FALSE(e.Failed());
    ASSERT_EQ(2, all->Count());
    EXPECT_EQ("b/1/B", Show(all->Row(0)));
    EXPECT_EQ("b/2/B", Show(all->Row(1)));
  }
  {
    // FillArray appends behind the rows the array has.
    ListPipe pipe({{"x", 1, "X"}, {"y", 2, "Y"}});
    DbArray array(&L().io, nullptr);
    Row first("w", 0, "W");
    array.Put(first.p(), nullptr);
    Error e;
    // FillArray returns the array it was given, now holding w followed by x and y.
    EXPECT_EQ(&array, pipe.FillArray(&array, &e));
    ASSERT_EQ(3, array.Count());
    EXPECT_EQ("w/0/W", Show(array.Row(0)));
    EXPECT_EQ("y/2/Y", Show(array.Row(2)));
  }
  {
    // A refused row ends the fill; the rows added before stay.
    std::vector<Spec> rows(15, Spec{"r", 1, "R"});
    ListPipe pipe(rows);
    TenRows hook;
    DbArray array(&L().io, &hook);
    Error e;
    pipe.FillArray(&array, &e);
    EXPECT_TRUE(e.HasMessage(kTestReason));
    EXPECT_EQ(10, array.Count());
    // Once the report at ten rows fails, ListPipe::Get stops giving rows, so both the array and
    // the stage count ten of the fifteen.
    EXPECT_EQ(10, pipe.Count());
  }
}

// --- Misuse ---

// Death tests re-run the test in a fresh child (the process may hold a
// watcher thread); the style is put back afterwards.
class DeathStyle {
 public:
  DeathStyle() : saved_(GTEST_FLAG_GET(death_test_style)) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  // Restores the saved style so later tests in the process use it again.
  ~DeathStyle() { GTEST_FLAG_SET(death_test_style, saved_); }

 private:
  std::string saved_;
};

TEST(DbPipeMisuse, FaultsOfKeyTextsAndStagesEndTheProcess) {
  DeathStyle style;
  // Six keys is more than Parse accepts; the two pairs after it join a key column with an int
  // column and with a text column.
  EXPECT_EXIT(
      {
        DbKeyPairs pairs;
        pairs.Parse(&L().io, nullptr,
                    "PIname,PIrev,PItext,PIname,PIrev,PItext");
      },
      testing::ExitedWithCode(255), "Too many keys!");
  EXPECT_EXIT(
      {
        DbKeyPairs pairs;
        pairs.Parse(&L().io, &L().key_io, "PIname/KYrev");
      },
      testing::ExitedWithCode(255),
      "Keys PIname KYrev have incompatible base types!");
  EXPECT_EXIT(
      {
        DbKeyPairs pairs;
        pairs.Parse(&L().io, nullptr, "PIname/PItext");
      },
      testing::ExitedWithCode(255),
      "Keys PIname PItext have incompatible base types!");
  // The unknown column PInope ends construction of the restrict stage.
  EXPECT_EXIT(DbPipeRestrict(new ListPipe({}), nullptr, "PIname,PInope", 0),
              testing::ExitedWithCode(255), "Bad type attr PInope!");
  EXPECT_EXIT(
      {
        Row at("a", 0);
        ListPipe pipe({});
        pipe.Position(at.p());
      },
      testing::ExitedWithCode(255), "Position against non-positionable pipe!");
  EXPECT_EXIT(
      {
        // A pass-through stage forwards to a source that cannot position.
        Row at("a", 0);
        DbPipeUniq pipe(new ListPipe({}), "PIname");
        pipe.Position(at.p());
      },
      testing::ExitedWithCode(255), "Position against non-positionable pipe!");
  EXPECT_EXIT(
      {
        Row key("a", 0);
        DbPipeSelect pipe(new ListPipe({}), new EvenRevs());
        pipe.Probe(key.p());
      },
      testing::ExitedWithCode(255), "Probe against non-probing pipe!");
  EXPECT_EXIT(
      {
        DbPipeSelect pipe(new ListPipe({}), new EvenRevs());
        pipe.GetIndex();
      },
      testing::ExitedWithCode(255), "GetIndex\\(\\) call without an array!");
}

TEST_F(DbPipeTest, MisuseOfATablePipeEndsTheProcess) {
  DeathStyle style;
  FillAbc();
  // Each child removes its own root before it dies.
  const auto drop_root = [this] {
    std::string cmd = "rm -rf '" + dir_ + "'";
    // The child dies by exit, so its fixture teardown never runs. If removing the root fails, the
    // child exits with 3, which the 255 expectation then rejects.
    if (std::system(cmd.c_str()) != 0) std::exit(3);
  };
  EXPECT_EXIT(
      {
        Reader r(set_.get());
        std::unique_ptr<DbPipe> pipe(r.Table());
        r.Lock();
        pipe->Release();
        drop_root();
        pipe->Release();
      },
      testing::ExitedWithCode(255), "Double DbPipeDb::Release\\(\\)!");
  // The pipe is never locked here; Probe is refused because a table pipe does not probe, as the
  // message says.
  EXPECT_EXIT(
      {
        Reader r(set_.get());
        std::unique_ptr<DbPipe> pipe(r.Table());
        Row key("a", 0);
        drop_root();
        pipe->Probe(key.p());
      },
      testing::ExitedWithCode(255), "Probe against non-probing pipe!");
  EXPECT_EXIT(
      {
        Reader r(set_.get());
        std::unique_ptr<DbPipe> pipe(r.Table());
        drop_root();
        pipe->GetIndex();
      },
      testing::ExitedWithCode(255), "GetIndex\\(\\) call without an array!");
}

TEST(MsgDbPipe, MapCheckRefusalKeepsItsCode) {
  // The refusal's code and format are pinned; the rendered text drops the %'...'% marks around
  // MapCheck.
  EXPECT_EQ(0x30271048u, MsgDbPipe::kMapCheckRejected.code);
  EXPECT_STREQ("%'MapCheck'% rejected too many rows.",
               MsgDbPipe::kMapCheckRejected.fmt);
  Error e;
  e.AddMessage(MsgDbPipe::kMapCheckRejected);
  EXPECT_EQ("MapCheck rejected too many rows.", Text(e));
}

}  // namespace
