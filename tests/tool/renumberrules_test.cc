// The renumbering rules of the table dispatcher against the layouts they
// map: a column mapped as a number must hold one, a column mapped by name
// must be a text. A number read from a text's slot is the bytes of its
// buffer, and one written there overwrites them.
#include <gtest/gtest.h>

#include <string>

#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "schema/tablelist.h"
#include "tool/merger.h"
#include "tool/rowvalues.h"

namespace {

TEST(RenumberRulesTest, EveryMappedColumnHasTheTypeItsEntryReads) {
  int checked = 0;
  for (int table = 0; table <= kTableMonitor; ++table) {
    const uint32_t mask = TableRenumberMask(table);
    if (!mask) continue;
    const DbTableDesc &desc = GetDbTableList()[table];
    SCOPED_TRACE(desc.name);
    int32_t columns[kRenumberColumnCount];
    Error e;
    Merger::FindRenumberColumns(mask, *desc.recordIo, StrPtr(desc.name),
                                columns, &e);
    EXPECT_FALSE(e.Failed());
    for (int i = 0; i < kRenumberColumnCount; ++i) {
      if (columns[i] < 0) continue;
      const DbAttr &attr = desc.recordIo->Attr(columns[i]);
      SCOPED_TRACE(attr.name);
      if (kRenumberColumnTable[i].by_name) {
        EXPECT_TRUE(attr.type->IsText());
      } else {
        EXPECT_TRUE(HoldsNumber(attr));
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 50);
}

TEST(RenumberRulesTest, NumbersAreNeverReadFromOrWrittenToAText) {
  const DbRecordIo *io = GetDbTableList()[kTableStreamviewx].recordIo;
  const DbAttr &change = io->Attr(io->IndexOf("SXchange"));
  const DbAttr &path = io->Attr(io->IndexOf("SXpath"));
  RowBuffer row(io);
  TextValue(change, row.Data()).Set(StrPtr("77"));
  EXPECT_EQ(NumberValue(change, row.Data()), 0);
  SetNumberValue(change, row.Data(), 10077);
  EXPECT_EQ(std::string(TextValue(change, row.Data()).Text()), "77");
  // A number column still reads and writes.
  SetNumberValue(path, row.Data(), 24);
  EXPECT_EQ(NumberValue(path, row.Data()), 24);
}

}  // namespace
