// The renumbering rules of the table dispatcher against the layouts they
// map: a column mapped as a number must hold one, a column mapped by name
// must be a text. A number read from a text's slot is the bytes of its
// buffer, and one written there overwrites them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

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

// Every column that holds a changelist or a traitlot is renumbered by its
// table's mask, or is one of these. A column missing from both keeps the
// right side's old number in the output, where it names another entity.
struct UnmappedColumn {
  int table;
  const char *column;
  const char *why;
};
constexpr UnmappedColumn kUnmappedColumns[] = {
    {kTableRemote, "RMfetch", "a remote's history keeps its own numbers"},
    {kTableRemote, "RMpush", "a remote's history keeps its own numbers"},
    {kTableTemplate, "TVchange", "the template rule maps it"},
    {kTableTemplatesx, "TSshelf", "the template rule maps it"},
    {kTableTemplatesx, "TSwchange", "the template rule maps it"},
    {kTableTemplatesx, "TSochange", "the template rule maps it"},
    {kTableTemplatewx, "TWwchange", "the template rule maps it"},
    {kTableTemplatewx, "TWochange", "the template rule maps it"},
    {kTableWorkingx, "WOchange", "the shelved-file rule maps it"},
    {kTableWorkingx, "WOtraitlot", "the shelved-file rule maps it"},
    {kTableBodresolve, "BRfromchange", "the resolve rule maps it"},
    {kTableBodresolve, "BRbasechange", "the resolve rule maps it"},
    {kTableRevstg, "REchange", "skipped: the output rebuilds it"},
    {kTableRevstg, "REtraitlot", "skipped: the output rebuilds it"},
    {kTableSendq, "SQchange", "skipped: a queue of the running server"},
    {kTableSendqPt, "SQchange", "skipped: a queue of the running server"},
};

bool NamesAChangeOrTraitLot(const DbAttr &attr) {
  const char *type = attr.type->TypeName();
  return std::strcmp(type, "change") == 0 || std::strcmp(type, "traitlot") == 0;
}

TEST(RenumberRulesTest, EveryChangeAndTraitLotColumnIsMappedOrExempt) {
  std::set<std::pair<int, std::string>> exempt;
  for (const UnmappedColumn &u : kUnmappedColumns) {
    exempt.emplace(u.table, u.column);
  }
  std::set<std::pair<int, std::string>> exempt_seen;
  int mapped = 0;
  for (int table = 0; table <= kTableMonitor; ++table) {
    const DbTableDesc &desc = GetDbTableList()[table];
    SCOPED_TRACE(desc.name);
    int32_t columns[kRenumberColumnCount];
    Error e;
    Merger::FindRenumberColumns(TableRenumberMask(table), *desc.recordIo,
                                StrPtr(desc.name), columns, &e);
    ASSERT_FALSE(e.Failed());
    for (int c = 0; c < desc.recordIo->Count(); ++c) {
      const DbAttr &attr = desc.recordIo->Attr(c);
      if (!NamesAChangeOrTraitLot(attr)) continue;
      bool is_mapped = false;
      for (int i = 0; i < kRenumberColumnCount; ++i) {
        is_mapped = is_mapped || columns[i] == c;
      }
      const std::pair<int, std::string> key(table, attr.name);
      if (exempt.count(key)) {
        EXPECT_FALSE(is_mapped) << attr.name << " is mapped: not exempt";
        exempt_seen.insert(key);
      } else {
        EXPECT_TRUE(is_mapped) << attr.name << " is neither mapped nor exempt";
        mapped += is_mapped;
      }
    }
  }
  // An exemption whose column is gone would hide nothing but itself.
  EXPECT_EQ(exempt_seen, exempt);
  EXPECT_GT(mapped, 50);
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
