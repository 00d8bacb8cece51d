// The code-review tables: the list's rows, their layouts and keys, and the
// attachments directory.
#include "schema/vetratables.h"

#include <gtest/gtest.h>

#include <string>

#include "db/dbrecord.h"
#include "db/dbrecordio.h"

namespace {

// Each expected row gives, in list order, the table name, the name of its first column (which is
// also its only key column) and the record row size in bytes.
TEST(VetraTablesTest, ListRowsLayoutsAndKeys) {
  struct Row {
    const char *name;
    const char *first_column;
    uint32_t row_size;
  };
  const Row kRows[kVetraTableCount] = {
      {"vdb.review", "RVid", 32},       {"vdb.activity", "ACid", 32},
      {"vdb.comment", "CMid", 32},      {"vdb.workflow", "WFid", 32},
      {"vdb.testrun", "TRid", 32},      {"vdb.testdef", "TDid", 32},
      {"vdb.fileinfo", "FIid", 56},     {"vdb.shortlink", "SLid", 32},
      {"vdb.user", "USname", 48},       {"vdb.group", "GPname", 48},
      {"vdb.project", "PRname", 48},    {"vdb.counter", "SCname", 32},
      {"vdb.attachment", "ATid", 32},   {"vdb.ai", "AIid", 32},
      {"vdb.cache", "CAname", 48},      {"vdb.slock", "LKname", 48},
      {"vdb.jira", "JIid", 32},         {"vdb.table", "STattr", 104},
  };
  const DbTableDesc *list = GetVetraTableList();
  ASSERT_EQ(list, VetraTableList);
  int walked = 0;
  // The list ends at an entry whose name is null; walking to it must count exactly
  // kVetraTableCount rows, and that end entry carries no row layout.
  for (const DbTableDesc *row = list; row->name; ++row) ++walked;
  EXPECT_EQ(walked, kVetraTableCount);
  EXPECT_EQ(list[kVetraTableCount].recordIo, nullptr);

  for (int i = 0; i < kVetraTableCount; ++i) {
    const Row &want = kRows[i];
    const DbTableDesc &row = list[i];
    SCOPED_TRACE(want.name);
    EXPECT_STREQ(row.name, want.name);
    const std::string name = want.name;
    // vdb.table has 5 columns, vdb.fileinfo 3, and every other table 2.
    const int columns =
        name == "vdb.table" ? 5 : name == "vdb.fileinfo" ? 3 : 2;
    ASSERT_NE(row.recordIo, nullptr);
    EXPECT_EQ(row.recordIo->Count(), columns);
    EXPECT_EQ(row.recordIo->Version(), 0u);
    EXPECT_EQ(row.recordIo->RowSize(), want.row_size);
    EXPECT_STREQ(row.recordIo->Attr(0).name, want.first_column);
    // The key orders by the first column alone, ascending.
    ASSERT_NE(row.recordDb, nullptr);
    ASSERT_EQ(row.recordDb->Count(), 1);
    EXPECT_STREQ(row.recordDb->Attr(0).name, want.first_column);
    EXPECT_EQ(row.recordDb->Attr(0).direction, 1);
    // The key layout is built on the row layout itself: its base is the same object as the table's
    // recordIo.
    EXPECT_EQ(row.recordDb->Base(), row.recordIo);
    EXPECT_EQ(row.tableClass, 1u);
    // OR-ing the fields checks in one comparison that every one of them is zero.
    EXPECT_EQ(row.flags | row.levelIntroduced, 0u);
    EXPECT_EQ(row.levelRetired | row.cacheKind | row.sharedPages, 0);
  }
  // vdb.table must be the last entry, at index 17, just before the null end entry.
  EXPECT_STREQ(list[17].name, "vdb.table");
}

TEST(VetraTablesTest, AttachmentsDirectory) {
  // Comparing text together with length makes a missing or extra trailing character fail the
  // check.
  EXPECT_EQ(std::string(AttachmentsDir.Text(), AttachmentsDir.Length()),
            ".vetra/attachments");
}

}  // namespace
