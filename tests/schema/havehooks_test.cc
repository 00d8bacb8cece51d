#include "schema/havehooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/dbrecordio.h"
#include "foundation/strbuf.h"
#include "schema/layouts.h"
#include "schema/tablelist.h"
#include "tests/support/rootbuilder.h"

namespace {

class HaveHooksTest : public ::testing::Test {
 protected:
  HaveHooksTest() : row_(layout_.NewRow()) {}
  ~HaveHooksTest() override { layout_.FreeRow(row_); }

  StrBuf *Text(char *row, const char *name) {
    const DbAttr &a = layout_.Attr(layout_.IndexOf(name));
    return a.type->GetText(row + a.offset);
  }
  void SetPaths(const char *client, const char *depot) {
    Text(row_, "HAcfile")->AssignText(client);
    Text(row_, "HAdfile")->AssignText(depot);
  }
  std::string Depot(char *row) { return Text(row, "HAdfile")->Text(); }

  const DbRecordIo &layout_ = DbHaveRpRecordIo;
  char *row_;
};

TEST_F(HaveHooksTest, EveryHaveTableCarriesTheHooks) {
  for (int t : {kTableHaveRp, kTableHavePt, kTableHave}) {
    const DbRecordIo *io = DbTableList[t].recordIo;
    EXPECT_EQ(io->WriteHook(), &HavePackHook);
    EXPECT_EQ(io->ReadHook(), &HaveUnpackHook);
  }
}

TEST_F(HaveHooksTest, DepotPathIsStoredAgainstTheClientPath) {
  struct Case {
    const char *client;
    const char *depot;
    const char *stored;
  };
  const Case kCases[] = {
      {"//ws/a/b.c", "//depot/a/b.c", "04depot"},
      {"//ws/x.c", "//depot/y.c", "06depot/y"},    // shared end ".c"
      {"//ws/x.c", "//depot/y.h", "//depot/y.h"},  // nothing shared
      {"//ws", "//depot/ws", "//depot/ws"},        // no "/" in the client
      {"//ws//depot/a.c", "//depot/a.c", "//depot/a.c"},  // all of it shared
      {"//ws/x/depot/a.c", "//depot/a.c", "07"},  // all but the first "/"
      {"//ws/a/b.c", "", ""},                     // no depot path
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.depot);
    SetPaths(c.client, c.depot);
    HavePackHook(row_);
    EXPECT_EQ(Depot(row_), c.stored);
    HaveUnpackHook(row_);
    EXPECT_EQ(Depot(row_), c.depot);
    // The read hook runs after the key part and after the whole row.
    HaveUnpackHook(row_);
    EXPECT_EQ(Depot(row_), c.depot);
  }
}

TEST_F(HaveHooksTest, UnpackLeavesWhatItCannotRestore) {
  struct Case {
    const char *client;
    const char *stored;
  };
  const Case kCases[] = {
      {"", "04depot"},        // no client path to restore from
      {"//ws/a", "02depot"},  // offset below 3
      {"//ws/a", "zzdepot"},  // not a coded path
      {"//ws/a", "/"},        // too short to be coded
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.stored);
    SetPaths(c.client, c.stored);
    HaveUnpackHook(row_);
    EXPECT_EQ(Depot(row_), c.stored);
  }
}

// Through the layout: the stored data part holds the coded path, the row
// being stored keeps the whole one, and reading restores it.
TEST_F(HaveHooksTest, LayoutCodesTheStoredRowOnly) {
  SetPaths("//ws/a/b.c", "//depot/a/b.c");
  StrBuf data;
  layout_.PackFields(row_, 1, layout_.Count(), &data, nullptr);
  EXPECT_EQ(Depot(row_), "//depot/a/b.c");
  EXPECT_STREQ(data.Text(), "04depot");

  char *back = layout_.NewRow();
  Text(back, "HAcfile")->AssignText("//ws/a/b.c");
  int position = 1;
  EXPECT_TRUE(
      layout_.UnpackFields(data, nullptr, &position, layout_.Count(), back));
  EXPECT_EQ(Depot(back), "//depot/a/b.c");
  EXPECT_EQ(layout_.Compare(row_, back, nullptr, nullptr, 0), 0);
  layout_.FreeRow(back);
}

// Rows of version 3 code the depot path as the current version does; rows
// of versions 0 to 2 store it whole and are read without the read hook, so
// a stored path that looks coded stays as it is.
TEST_F(HaveHooksTest, VersionThreeCodesThePathOlderVersionsStoreItWhole) {
  struct Path {
    const char *client;
    const char *depot;
    const char *stored;  // in version 3 and the current version
  };
  const Path kPaths[] = {
      {"//ws/a/b.c", "//depot/a/b.c", "04depot"},
      {"//ws/x.c", "//depot/y.c", "06depot/y"},
      {"//ws/x.c", "//depot/y.h", "//depot/y.h"},
  };
  for (int version : {4, 3, 2, 1, 0}) {
    const DbRecordIo *io = layout_.FindVersion(static_cast<uint32_t>(version));
    ASSERT_NE(io, nullptr);
    for (const Path &p : kPaths) {
      SCOPED_TRACE(std::to_string(version) + " " + p.depot);
      char *row = io->NewRow();
      Text(row, "HAcfile")->AssignText(p.client);
      Text(row, "HAdfile")->AssignText(p.depot);
      StrBuf data;
      io->PackFields(row, 1, io->Count(), &data, nullptr);
      EXPECT_STREQ(data.Text(), version >= 3 ? p.stored : p.depot);
      EXPECT_EQ(Depot(row), p.depot);
      io->FreeRow(row);

      RootBuilder root;
      ASSERT_TRUE(root.PutVersion(
          "db.have", version, {{"HAcfile", p.client}, {"HAdfile", p.depot}}));
      std::vector<std::string> rows;
      ASSERT_TRUE(root.Rows("db.have", {"HAdfile"}, &rows));
      EXPECT_EQ(rows, std::vector<std::string>{p.depot});
    }
    if (version < 3) {
      SCOPED_TRACE(version);
      RootBuilder root;
      ASSERT_TRUE(
          root.PutVersion("db.have", version,
                          {{"HAcfile", "//ws/a/b.c"}, {"HAdfile", "04depot"}}));
      std::vector<std::string> rows;
      ASSERT_TRUE(root.Rows("db.have", {"HAdfile"}, &rows));
      EXPECT_EQ(rows, std::vector<std::string>{"04depot"});
    }
  }
}

}  // namespace
