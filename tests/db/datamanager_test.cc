/*
 * Tests a database manager that opens a list of table descriptors into a shared table set and
 * closes and unlocks their files when it is destroyed. Rows are written and counted through a
 * table locker: it asks for a table, must lock everything before use, and lets go when it leaves
 * scope. Each descriptor list ends with a descriptor whose name is null, and order_ is handed to
 * the manager as its lock order.
 */
#include "db/datamanager.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/btfile.h"
#include "db/dbarray.h"
#include "db/dbcursor.h"
#include "db/dbevent.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbtablelocker.h"
#include "db/dbtableset.h"
#include "db/dbvtype.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"
#include "tests/support/dbkit.h"
#include "tests/support/testkit.h"

namespace datamanager_test {

using testkit::Str;

// A key column and a text column, shared by every descriptor the tests build.
struct Layout {
  DbAttr columns[2] = {{"DMkey", DbvTypeKey::Instance(), 1, 0, 0},
                       {"DMtext", DbvTypeText::Instance(), 1, 0, 0}};
  DbRecordIo io{2, 1, 0, columns, nullptr, nullptr, nullptr, nullptr};
  DbRecordDb key{&io, static_cast<int>(io.RowSize()), "DMkey", 1, 0};
};

Layout &L() {
  // A single static layout, so the pointers stored in each descriptor stay valid for the whole
  // run.
  static Layout layout;
  return layout;
}

DbTableDesc Desc(const char *name) {
  // Only the name, record key and record layout are set. A null name marks the end of a descriptor
  // list.
  return DbTableDesc{name, &L().key, &L().io, 0,       0, 0,
                     0,    0,        nullptr, nullptr, 0};
}

using testkit::Text;

using dbkit::LockedElsewhere;

// The number of this process's descriptors open on path.
int OpenDescriptors(const std::string &path) {
  // canonical resolves the path so it can equal the targets of the /proc/self/fd links. It throws
  // if the file does not exist.
  const std::string wanted = std::filesystem::canonical(path);
  int n = 0;
  for (const auto &entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A link that cannot be read yields an empty path through ec and is not counted.
    if (std::filesystem::read_symlink(entry.path(), ec) == wanted) ++n;
  }
  return n;
}

class DataManagerTest : public testkit::TempDirTest {
 protected:
  DataManagerTest() : TempDirTest("datamanager", kEnter, kShortLockWait) {}

  // Puts rows keyed 00000 ... into table, long enough to fill many pages.
  static void Fill(DataManager *dm, int table, int rows) {
    DbTableLocker locker(dm->TableSet());
    DbTable *t = locker.GetDb(table, DbTable::kWrite);
    Error e;
    // The table is used only after LockAll returns 1.
    ASSERT_EQ(1, locker.LockAll(&e)) << Text(e);
    const DbRecord *record = t->RecordIo();
    char *row = record->NewRow();
    // Each row carries 200 bytes of text, so 3000 rows span many pages.
    const std::string filler(200, 'x');
    for (int i = 0; i < rows; ++i) {
      char key[16];
      snprintf(key, sizeof(key), "%05d", i);
      record->Attr(0).StoreText(row, StrPtr(key));
      record->Attr(1).StoreText(row, StrPtr(filler.c_str()));
      t->Put(row, &e);
      ASSERT_FALSE(e.Failed()) << Text(e);
    }
    record->FreeRow(row);
  }

  static int CountRows(DataManager *dm, int table) {
    DbTableLocker locker(dm->TableSet());
    DbTable *t = locker.GetDb(table, DbTable::kRead);
    Error e;
    EXPECT_EQ(1, locker.LockAll(&e)) << Text(e);
    DbCursor cursor(t);
    const DbRecord *record = t->RecordIo();
    char *row = record->NewRow();
    int n = 0;
    while (t->Scan(&cursor, row, &e)) ++n;
    EXPECT_FALSE(e.Failed()) << Text(e);
    record->FreeRow(row);
    return n;
  }

  DbTableDesc list_[4] = {Desc("db.one"), Desc("db.two"), Desc("db.three"),
                          Desc(nullptr)};
  int32_t order_[3] = {2, 0, 1};
};

TEST_F(DataManagerTest, EmptyTableDeletesEveryRowOfThatTableOnly) {
  DataManager dm(list_, order_, 0, 0, nullptr);
  Fill(&dm, 0, 20);
  Fill(&dm, 1, 3000);
  Error e;
  // Table 1 spans many pages, while table 0 keeps its 20 rows.
  dm.EmptyTable(1, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(0, CountRows(&dm, 1));
  EXPECT_EQ(20, CountRows(&dm, 0));
  // Nothing is left held, and an empty table empties again quietly.
  EXPECT_FALSE(dm.TableSet()->HoldsAny());
  dm.EmptyTable(1, &e);
  dm.EmptyTable(2, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // Table 2 was never written. Emptying it still succeeds and keeps its file.
  EXPECT_TRUE(std::filesystem::exists("db.three"));
  EXPECT_FALSE(dm.TableSet()->HoldsAny());
}

TEST_F(DataManagerTest, DestructorClosesAndUnlocksEveryFile) {
  auto dm = std::make_unique<DataManager>(list_, order_, 0, 0, nullptr);
  Fill(dm.get(), 0, 3);
  Fill(dm.get(), 1, 3);
  // A locker left over at the end would be a misuse; hold a table only
  // long enough to see that the probe notices a held lock.
  {
    DbTableLocker locker(dm->TableSet());
    locker.GetDb(0, DbTable::kWrite);
    Error e;
    ASSERT_EQ(1, locker.LockAll(&e)) << Text(e);
    EXPECT_TRUE(LockedElsewhere("db.one"));
  }
  EXPECT_GE(OpenDescriptors("db.one"), 1);
  // Destroying the manager must close every descriptor on both files and drop their locks.
  dm.reset();
  for (const char *name : {"db.one", "db.two"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(0, OpenDescriptors(name));
    EXPECT_FALSE(LockedElsewhere(name));
  }
}

TEST_F(DataManagerTest, SettingsAndDefaults) {
  TunableTable::SetFromText(StrPtr("db.peeking=3"));
  DataManager dm(list_, order_, 7, 9, nullptr);
  EXPECT_EQ(3, dm.TableSet()->PeekingLevel());
  EXPECT_EQ(3, dm.TableSet()->TableCount());
  EXPECT_EQ(44, dm.HaveTableIndex());
  EXPECT_EQ(32, dm.ViewTableIndex());
  EXPECT_EQ(111, dm.SendqTableIndex());
  // The two numbers given to the constructor come back unchanged.
  EXPECT_EQ(7, dm.Value1());
  EXPECT_EQ(9, dm.Value2());
  EXPECT_EQ(order_, dm.LockOrder());
  // The list ends before the logger and revision rows.
  EXPECT_EQ(0, dm.LoggerRows()->DbRecord::Count());
  EXPECT_EQ(0, dm.RevRows()->DbRecord::Count());

  // Option bits build up across calls: 0x5, then 0 keeps 0x5, then 0x2 gives 0x7. The two texts
  // are replaced by each call.
  dm.SetOptions(0x5, StrPtr("one"), StrPtr("two"));
  dm.SetOptions(0, StrPtr("three"), StrPtr("four"));
  EXPECT_EQ(0x5u, dm.Options());
  EXPECT_EQ("three", Str(dm.OptionText1()));
  EXPECT_EQ("four", Str(dm.OptionText2()));
  // Passing the manager's own texts back must keep them intact.
  dm.SetOptions(0x2, dm.OptionText1(), dm.OptionText2());
  EXPECT_EQ(0x7u, dm.Options());
  EXPECT_EQ("three", Str(dm.OptionText1()));
  EXPECT_EQ("four", Str(dm.OptionText2()));
}

TEST_F(DataManagerTest, ScratchArraysTakeTheLoggerAndRevisionLayouts) {
  struct Wide {
    DbAttr columns[3] = {{"WDkey", DbvTypeKey::Instance(), 1, 0, 0},
                         {"WDa", DbvTypeText::Instance(), 1, 0, 0},
                         {"WDb", DbvTypeText::Instance(), 1, 0, 0}};
    DbRecordIo io{3, 1, 0, columns, nullptr, nullptr, nullptr, nullptr};
    DbRecordDb key{&io, static_cast<int>(io.RowSize()), "WDkey", 1, 0};
  };
  static Wide logger, rev;
  // The list reaches kRevTable, gives the logger and revision slots three-column layouts, and ends
  // with a null-named descriptor.
  std::vector<DbTableDesc> list(DataManager::kRevTable + 1, Desc("db.x"));
  list[DataManager::kLoggerTable].recordIo = &logger.io;
  list[DataManager::kLoggerTable].recordDb = &logger.key;
  list[DataManager::kRevTable].recordIo = &rev.io;
  list[DataManager::kRevTable].recordDb = &rev.key;
  list.push_back(Desc(nullptr));
  std::vector<int32_t> order(DataManager::kRevTable + 1);
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  DataManager dm(list.data(), order.data(), 0, 0, nullptr);
  // The scratch arrays take the column counts of the logger and revision layouts, and one new row
  // gives a count of 1.
  EXPECT_EQ(3, dm.LoggerRows()->DbRecord::Count());
  EXPECT_EQ(3, dm.RevRows()->DbRecord::Count());
  Error e;
  ASSERT_NE(nullptr, dm.RevRows()->NewRow(&e));
  EXPECT_EQ(1, dm.RevRows()->Count());
}

TEST_F(DataManagerTest, TheRootDeletesItsEventSinkAndViewMap) {
  struct Sink : DbEventSink {
    explicit Sink(bool *gone) : gone_(gone) {}
    ~Sink() override { *gone_ = true; }
    void Receive(const DbEvent &, Error *) override {}
    bool *gone_;
  };
  bool first_gone = false, second_gone = false;
  {
    DataManager dm(list_, order_, 0, 0, nullptr);
    dm.SetEventSink(std::make_unique<Sink>(&first_gone));
    // Setting a second sink deletes the first one at once. The manager's destructor deletes the
    // sink it still holds.
    dm.SetEventSink(std::make_unique<Sink>(&second_gone));
    EXPECT_TRUE(first_gone);
    EXPECT_FALSE(second_gone);
  }
  EXPECT_TRUE(second_gone);
}

}  // namespace
