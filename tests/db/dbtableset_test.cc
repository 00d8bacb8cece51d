/*
 * Exercises DbTableSet together with DbTableLocker. Each test builds an array of DbTableDesc
 * entries ended by one with a null name, plus an order array of table indexes, and makes a set
 * over them. Tables are reached only through a locker's GetDb, and LockAll takes the locks the
 * locker has asked for. All descriptions share one two-column record layout, so the key and record
 * I/O pointers they hold stay valid in every test. The cases cover partition paths, when
 * partitioned tables journal, skipped tables, the summary printed when a set is destroyed, and
 * tables kept in shared memory for each server root.
 */
#include "db/dbtableset.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "db/dbcursor.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbtablelocker.h"
#include "db/dbvtype.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;

// Each member's initializer reads the members declared above it: io is built over columns, and key
// names a column of io. Reordering the three members would hand a constructor an object not yet
// made.
struct Layout {
  DbAttr columns[2] = {{"STkey", DbvTypeKey::Instance(), 1, 0, 0},
                       {"STtext", DbvTypeText::Instance(), 1, 0, 0}};
  DbRecordIo io{2, 1, 0, columns, nullptr, nullptr, nullptr, nullptr};
  DbRecordDb key{&io, static_cast<int>(io.RowSize()), "STkey", 1, 0};
};

// One Layout for the whole process, made on first use. Descriptions keep pointers into it, so it
// must outlive every DbTableSet the tests build.
Layout &L() {
  static Layout layout;
  return layout;
}

// Only the name, flags and shared page count vary between descriptions. A null name marks the end
// of a description list.
DbTableDesc Desc(const char *name, uint32_t flags = 0,
                 int32_t shared_pages = 0) {
  return DbTableDesc{name, &L().key, &L().io, 0,       0,           flags,
                     0,    0,        nullptr, nullptr, shared_pages};
}

using testkit::Text;

// A temporary server root as the current directory; the tunables and the
// directory are put back afterwards.
class DbTableSetTest : public testkit::TempDirTest {
 protected:
  DbTableSetTest() : TempDirTest("dbtableset", kEnter) {}
};

constexpr uint32_t kPart = kDbTablePartitioned;

// The first two tables keep the paths given to them, but the third reads back empty. An index past
// the end, here 7, also reads back empty rather than failing.
TEST_F(DbTableSetTest, OnlyTwoTablesHavePartitionPaths) {
  DbTableDesc list[] = {Desc("db.have.pt", kPart), Desc("db.sendq.pt", kPart),
                        Desc("db.other.pt", kPart), Desc(nullptr)};
  const int32_t order[] = {0, 1, 2};
  // TableCount is 3 here, for the three named descriptions ahead of the null one.
  DbTableSet set(list, order, nullptr);
  EXPECT_EQ(3, set.TableCount());
  EXPECT_EQ(-1, set.PeekingLevel());
  set.SetPartitionPath(0, StrPtr("1/db.have.pt"));
  set.SetPartitionPath(1, StrPtr("2/db.sendq.pt"));
  set.SetPartitionPath(2, StrPtr("3/db.other.pt"));
  EXPECT_EQ("1/db.have.pt", Str(set.PartitionPath(0)));
  EXPECT_EQ("2/db.sendq.pt", Str(set.PartitionPath(1)));
  EXPECT_EQ("", Str(set.PartitionPath(2)));
  EXPECT_EQ("", Str(set.PartitionPath(7)));

  // A table made without a path takes the set's; one asked for another
  // path is made anew.
  DbTableLocker locker(&set);
  DbTable *have = locker.GetDb(0, 0);
  EXPECT_EQ("1/db.have.pt", Str(have->FilePath()));
  StrPtr other("9/db.have.pt");
  DbTable *moved = locker.GetDb(0, 0, &other);
  EXPECT_EQ("9/db.have.pt", Str(moved->FilePath()));
  // The replacement is stored in the set at index 0. A repeat request with the same path returns
  // that object instead of making a third.
  EXPECT_EQ(moved, set.Table(0));
  EXPECT_EQ(moved, locker.GetDb(0, 0, &other));
  // Index 3 is past the three tables, so GetDb returns null.
  EXPECT_EQ(nullptr, locker.GetDb(3, 0));

  // Not while a locker holds the partition in use.
  DbTableDesc plain[] = {Desc("db.have.pt", kPart), Desc(nullptr)};
  DbTableSet held_set(plain, order, nullptr);
  DbTableLocker holder(&held_set);
  StrPtr first("db.have.pt");
  // holder asks for write mode. LockAll returns 1 when every requested lock is taken and reports
  // failures through e.
  DbTable *held = holder.GetDb(0, DbTable::kWrite, &first);
  Error e;
  ASSERT_EQ(1, holder.LockAll(&e)) << Text(e);
  DbTableLocker second(&held_set);
  // While holder's lock stands, a request with another path cannot swap the table. GetDb returns
  // null and the set keeps held, yet asking with the held table's own path still returns it.
  EXPECT_EQ(nullptr, second.GetDb(0, DbTable::kRead, &other));
  EXPECT_EQ(held, held_set.Table(0));
  EXPECT_EQ(held, second.GetDb(0, DbTable::kRead, &first));
  // A negative index is refused as well.
  EXPECT_EQ(nullptr, locker.GetDb(-1, 0));
}

TEST_F(DbTableSetTest, PartitionedTablesJournalOnlyWhenTheOwnerSaysSo) {
  struct Case {
    const char *name;
    int journal_partitioned;
    bool with_path;
    bool no_journal;  // the description's bit once the object is made
  };
  // Taken together, the cases show two rules. db.have.pt journals whenever SetJournalPartitioned
  // is 1. db.sendq.pt journals only when that is 1 and GetDb was also given a path. In every other
  // case the no-journal bit ends set.
  const Case kCases[] = {
      {"db.have.pt", 0, false, true},  {"db.have.pt", 1, false, false},
      {"db.sendq.pt", 1, false, true}, {"db.sendq.pt", 1, true, false},
      {"db.sendq.pt", 0, true, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " +
                 std::to_string(c.journal_partitioned) + " " +
                 std::to_string(c.with_path));
    // Start from the opposite of what is expected.
    uint32_t start = c.no_journal ? 0u : uint32_t{kDbTableNoJournal};
    DbTableDesc list[] = {Desc(c.name, kPart | start), Desc(nullptr)};
    const int32_t order[] = {0};
    DbTableSet set(list, order, nullptr);
    set.SetJournalPartitioned(c.journal_partitioned);
    DbTableLocker locker(&set);
    StrPtr path("5/db.part");
    locker.GetDb(0, 0, c.with_path ? &path : nullptr);
    // The set changes the flags in the caller's description array, which is why list[0] is read
    // after GetDb rather than anything on the table.
    EXPECT_EQ(c.no_journal, (list[0].flags & kDbTableNoJournal) != 0);
  }
}

// With open level 2 and skip 1, both tables are asked for reading. After LockAll only table 1
// reports a held read level; table 0 is still returned by GetDb, but its held level stays 0.
TEST_F(DbTableSetTest, SkippedTablesAreHandedOutUnrequested) {
  DbTableDesc list[] = {Desc("db.quiet", kDbTableNoJournal), Desc("db.loud"),
                        Desc(nullptr)};
  const int32_t order[] = {0, 1};
  DbTableSet set(list, order, nullptr);
  set.SetOpenLevel(2);
  set.SetSkip(1);
  DbTableLocker locker(&set);
  EXPECT_NE(nullptr, locker.GetDb(0, DbTable::kRead));
  locker.GetDb(1, DbTable::kRead);
  Error e;
  ASSERT_EQ(1, locker.LockAll(&e)) << Text(e);
  EXPECT_EQ(0, set.HeldLevel(0));
  EXPECT_EQ(DbTable::kRead, set.HeldLevel(1));
}

TEST_F(DbTableSetTest, DestroyingTheSetReportsTheTablesEverLocked) {
  // The expected trace lines and summary below appear with the db tunable set to 2. The fixture
  // puts the tunables back afterwards.
  TunableTable::SetFromText(StrPtr("db=2"));
  DbTableDesc list[] = {Desc("db.alpha"), Desc("db.beta"), Desc("db.gamma"),
                        Desc(nullptr)};
  const int32_t order[] = {0, 1, 2};
  // Capture spans the inner block, so the summary printed when the set is destroyed at its closing
  // brace is included in out.
  testing::internal::CaptureStdout();
  {
    DbTableSet set(list, order, nullptr);
    DbTableLocker outer(&set);
    outer.GetDb(0, DbTable::kWrite);
    outer.GetDb(2, DbTable::kRead);
    Error e;
    ASSERT_EQ(1, outer.LockAll(&e)) << Text(e);
    // inner locks gamma again while outer still holds it, which gives gamma a maximum depth of 2.
    // alpha, locked once, ends at depth 1.
    DbTableLocker inner(&set);
    inner.GetDb(2, DbTable::kRead);
    ASSERT_EQ(1, inner.LockAll(&e)) << Text(e);
    inner.GetDb(1, 0);  // made, never locked
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos,
            out.find("Table db.alpha maxdepth 1 maxlocklevel 3\n"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("Table db.gamma maxdepth 2 maxlocklevel 2\n"))
      << out;
  // beta was only made, never locked, so it gets no summary line.
  EXPECT_EQ(std::string::npos, out.find("Table db.beta")) << out;
  EXPECT_NE(std::string::npos, out.find("Unlocking db.alpha.\n")) << out;
  EXPECT_NE(std::string::npos, out.find("GetDb db.gamma mode 2\n")) << out;
}

// Puts a row keyed key into table 0 of set, a table kept in shared memory.
void PutKey(DbTableSet *set, const char *key) {
  DbTableLocker locker(set);
  DbTable *t = locker.GetDb(0, DbTable::kWrite);
  Error e;
  // A failed ASSERT in a void helper returns only from the helper. Callers wrap it in
  // ASSERT_NO_FATAL_FAILURE so that the test stops too.
  ASSERT_TRUE(t && locker.LockAll(&e) == 1) << Text(e);
  // The row comes from the shared layout's record I/O and is freed before the error is checked, so
  // it is released even when Put fails.
  char *row = L().io.NewRow();
  L().io.Attr(0).StoreText(row, StrPtr(key));
  t->Put(row, &e);
  L().io.FreeRow(row);
  EXPECT_FALSE(e.Failed()) << Text(e);
}

// The keys of table 0 of set in order.
std::vector<std::string> Keys(DbTableSet *set) {
  std::vector<std::string> keys;
  DbTableLocker locker(set);
  DbTable *t = locker.GetDb(0, DbTable::kRead);
  Error e;
  EXPECT_TRUE(t && locker.LockAll(&e) == 1) << Text(e);
  // Returns an empty list when the table could not be got or locked. The caller's comparison then
  // fails as well, alongside the EXPECT above.
  if (!t || e.Failed()) return keys;
  char *row = L().io.NewRow();
  DbCursor cursor(t);
  // Scan fills row with the next record and returns 1 while there is one. The key is read through
  // its column type at the column's offset.
  while (t->Scan(&cursor, row, &e) == 1) {
    const DbAttr &key = L().io.Attr(0);
    keys.push_back(Str(*key.type->GetText(row + key.offset)));
  }
  L().io.FreeRow(row);
  EXPECT_FALSE(e.Failed()) << Text(e);
  return keys;
}

// A table kept in shared memory has one block per table file: the sets of
// the process over that file share it while any of them lives, and a set
// over another root (a second run of the process) meets a table of its own.
TEST_F(DbTableSetTest, SharedMemoryTablesBelongToTheirRoot) {
  // A nonzero shared_pages, here 16, is what makes db.shm a table kept in shared memory.
  DbTableDesc list[] = {Desc("db.shm", 0, 16), Desc(nullptr)};
  const int32_t order[] = {0};
  ASSERT_EQ(0, mkdir("other", 0700));
  using Want = std::vector<std::string>;
  {
    DbTableSet first(list, order, nullptr);
    ASSERT_NO_FATAL_FAILURE(PutKey(&first, "a"));
    // second is made while first still lives, so it meets first's block and sees the row "a".
    DbTableSet second(list, order, nullptr);
    EXPECT_EQ(Want{"a"}, Keys(&second));

    // In the other directory the same table name refers to a different file, so elsewhere starts
    // with an empty table.
    ASSERT_EQ(0, chdir("other"));
    DbTableSet elsewhere(list, order, nullptr);
    EXPECT_EQ(Want{}, Keys(&elsewhere));
    ASSERT_NO_FATAL_FAILURE(PutKey(&elsewhere, "b"));
    ASSERT_EQ(0, chdir(".."));
    // An open table keeps its block wherever the process is.
    EXPECT_EQ(Want{"b"}, Keys(&elsewhere));
    EXPECT_EQ(Want{"a"}, Keys(&first));
  }
  // Every set over the first root was destroyed at the closing brace. A new set over the same file
  // therefore finds an empty table.
  DbTableSet later(list, order, nullptr);
  EXPECT_EQ(Want{}, Keys(&later));
}

}  // namespace
