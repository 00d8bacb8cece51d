/*
 * Tests the database librarian. Each revision is one row of "tiny.db", keyed by the file path, a
 * slash and the revision, with the revision's bytes as the value. The fixture's Make builds kDb
 * librarians, optionally with case folding, and TinyRows reads the table directly through DbTable
 * and a cursor to show what the librarian stored. The tests cover write, read, replace, delete, a
 * revision that is not stored, and the folded lookup and storage of keys.
 */
#include "librarian/lbrdb.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/dbcursor.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbvtype.h"
#include "foundation/error.h"
#include "server/serverenvironment.h"
#include "tests/librarian/lbrkit.h"
#include "tests/support/testkit.h"

namespace {

using lbrkit::ReadRevision;
using lbrkit::WriteRevision;
using testkit::Text;
using Rows = std::vector<std::string>;

class LbrDbTest : public testkit::TempDirTest {
 protected:
  LbrDbTest() : TempDirTest("lbrdb", kEnter) {}

  std::unique_ptr<Lbr> Make(const std::string &file, const std::string &rev,
                            bool fold = false) {
    Error e;
    auto lbr = lbrkit::Make(&env_, Lbr::kDb, file, rev, &e);
    EXPECT_TRUE(lbr) << Text(e);
    if (lbr && fold) lbr->FoldCase();
    return lbr;
  }

  // Every row of "tiny.db" as "key=value", read through the engine.
  static Rows TinyRows() {
    // Opens the table with a read lock, collects attribute 0 (the key) and attribute 1 (the value)
    // of each row in scan order, frees the row, and then unlocks. The unlock uses its own Error so
    // that only open, lock and scan errors are checked.
    DbTable table(LbrDb::TinyDesc(), nullptr, StrPtr());
    Error e;
    table.Open(1, &e);
    table.Lock(DbTable::kRead, 0, &e);
    const DbRecordIo &io = DbKeyValueRecordIo;
    char *row = io.NewRow();
    Rows rows;
    {
      DbCursor cursor(&table);
      while (table.Scan(&cursor, row, &e)) {
        rows.push_back(
            testkit::Str(*DbvTypeOctets::Buf(row + io.Attr(0).offset)) + "=" +
            testkit::Str(*DbvTypeOctets::Buf(row + io.Attr(1).offset)));
      }
    }
    io.FreeRow(row);
    Error unlock;
    table.Lock(DbTable::kUnlocked, 0, &unlock);
    EXPECT_EQ("", Text(e));
    return rows;
  }

  testkit::CaseModeGuard case_mode_{0};
  ServerEnvironment env_;
};

TEST_F(LbrDbTest, RevisionsAreRowsOfTinyDb) {
  auto writer = Make("depot/a.txt", "1.1");
  ASSERT_EQ("", WriteRevision(writer.get(), {"a", "bc"}));
  auto reader = Make("depot/a.txt", "1.1");
  Error e;
  reader->Open(0, &e);
  char buffer[8];
  // Both chunks come back in a single read of 3 bytes. The next read returns 0 at the end.
  EXPECT_EQ(3, reader->Read(buffer, sizeof(buffer), &e));
  EXPECT_EQ("abc", std::string(buffer, 3));
  EXPECT_EQ(0, reader->Read(buffer, sizeof(buffer), &e));
  reader->Close(&e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ(Rows{"depot/a.txt/1.1=abc"}, TinyRows());

  // A later check-in of the key replaces the row; bytes of any kind pass.
  const std::string binary("x\0y\r\n@", 6);
  ASSERT_EQ("", WriteRevision(Make("depot/a.txt", "1.1").get(), {binary}));
  EXPECT_EQ(binary, ReadRevision(Make("depot/a.txt", "1.1").get(), 1));

  // A revision that is not stored fails with its key. Exists is still true for a revision or file
  // that has no row.
  EXPECT_EQ("ERROR: RCS checkout depot/a.txt/1.9 failed!",
            ReadRevision(Make("depot/a.txt", "1.9").get()));
  EXPECT_TRUE(Make("depot/a.txt", "1.9")->Exists());
  EXPECT_TRUE(Make("depot/none.txt", "1.1")->Exists());

  auto gone = Make("depot/a.txt", "1.1");
  gone->Delete(&e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ(Rows{}, TinyRows());
}

TEST_F(LbrDbTest, FoldCaseTriesTheLowerCasedKeyFirst) {
  ASSERT_EQ("", WriteRevision(Make("Depot/A.txt", "1.1").get(), {"mixed"}));
  // A folded read of "Depot/A.txt" finds the mixed-case row when it is the only one. An unfolded
  // read of the lower-cased key does not find it.
  EXPECT_EQ("mixed", ReadRevision(Make("Depot/A.txt", "1.1", true).get()));
  EXPECT_EQ("ERROR: RCS checkout depot/a.txt/1.1 failed!",
            ReadRevision(Make("depot/a.txt", "1.1").get()));

  // With both keys stored the lower-cased one wins.
  ASSERT_EQ("", WriteRevision(Make("depot/a.txt", "1.1").get(), {"lower"}));
  EXPECT_EQ("lower", ReadRevision(Make("Depot/A.txt", "1.1", true).get()));

  // A folded check-in writes the lower-cased key.
  ASSERT_EQ("", WriteRevision(Make("Depot/A.txt", "1.2", true).get(), {"new"}));
  // Rows come in byte order, so "Depot" sorts before "depot".
  EXPECT_EQ((Rows{"Depot/A.txt/1.1=mixed", "depot/a.txt/1.1=lower",
                  "depot/a.txt/1.2=new"}),
            TinyRows());

  Error e;
  Make("DEPOT/a.TXT", "1.2", true)->Delete(&e);
  // The folded delete of "DEPOT/a.TXT" 1.2 removes the lower-cased 1.2 row. The folded delete of
  // "Depot/A.txt" 1.1 removes the mixed-case row and leaves the lower-cased 1.1 row.
  Make("Depot/A.txt", "1.1", true)->Delete(&e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ(Rows{"depot/a.txt/1.1=lower"}, TinyRows());
}

}  // namespace
