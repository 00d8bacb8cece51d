// The ownership declaration against the table list: every column whose type
// names an owner (a change, domain entity, job, traitlot, remote, server or
// user), every client-path column and every file and revision column of
// every table is accounted for, by the declaration or by the renumbering
// rules. A table or column added without a place in either fails here,
// before a merge can lose or graft its rows.
#include "tool/ownership.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "schema/tablelist.h"
#include "tool/merger.h"

namespace {

// The layout types whose values name an owner.
constexpr const char *kOwnerTypes[] = {"change",   "domain",   "job",
                                       "traitlot", "remoteID", "serverID",
                                       "user"};

// File columns that hold client paths; their names say so, save the
// resolve records' to-files.
bool IsClientPathColumn(const char *name) {
  const std::string column(name);
  auto ends_with = [&](const char *suffix) {
    const size_t n = std::strlen(suffix);
    return column.size() >= n &&
           column.compare(column.size() - n, n, suffix) == 0;
  };
  return ends_with("cfile") || ends_with("clientfile") || column == "RStfile";
}

// Files and revisions: a row naming one leaves when it does.
constexpr const char *kReferenceTypes[] = {"file", "rev"};

bool NamesOwner(const DbAttr &attr) {
  for (const char *type : kOwnerTypes) {
    if (std::strcmp(attr.type->TypeName(), type) == 0) return true;
  }
  for (const char *type : kReferenceTypes) {
    if (std::strcmp(attr.type->TypeName(), type) == 0) return true;
  }
  return IsClientPathColumn(attr.name);
}

bool Names(const char *entry, const char *column) {
  return entry && std::strcmp(entry, column) == 0;
}

// The columns of table the renumbering rules map.
std::set<std::string> RenumberedColumns(int table) {
  std::set<std::string> names;
  const uint32_t mask = TableRenumberMask(table);
  if (!mask) return names;
  const DbTableDesc &desc = GetDbTableList()[table];
  int32_t columns[kRenumberColumnCount];
  Error e;
  Merger::FindRenumberColumns(mask, *desc.recordIo, StrPtr(desc.name), columns,
                              &e);
  for (int32_t c : columns) {
    if (c >= 0) names.insert(desc.recordIo->Attr(c).name);
  }
  return names;
}

// Whether the declaration places column of table (as an entry's column
// or the revision columns of its file), or the whole table; without the
// entry left_out, when given.
bool Declared(int table, const char *column,
              const OwnerColumn *left_out = nullptr) {
  for (const OwnerColumn &c : OwnershipDeclaration()) {
    if (c.table != table || &c == left_out) continue;
    if (!c.column || Names(c.column, column) || Names(c.rev, column) ||
        Names(c.rev_end, column)) {
      return true;
    }
  }
  return false;
}

// The owner columns no rule accounts for, as "table column".
std::set<std::string> Unaccounted(const OwnerColumn *left_out = nullptr) {
  std::set<std::string> missing;
  for (int table = 0; table <= kTableMonitor; ++table) {
    const DbTableDesc &desc = GetDbTableList()[table];
    const std::set<std::string> renumbered = RenumberedColumns(table);
    for (int c = 0; c < desc.recordIo->Count(); ++c) {
      const DbAttr &attr = desc.recordIo->Attr(c);
      if (!NamesOwner(attr) || renumbered.count(attr.name) ||
          Declared(table, attr.name, left_out)) {
        continue;
      }
      missing.insert(std::string(desc.name) + " " + attr.name);
    }
  }
  return missing;
}

TEST(OwnershipTest, EveryOwnerColumnOfEveryTableIsAccountedFor) {
  EXPECT_EQ(Unaccounted(), std::set<std::string>());
}

// The walk itself finds what it is meant to: each kind of owner column,
// taken out of the declaration, shows as missing, and nothing else does.
TEST(OwnershipTest, TheWalkFindsEachKindOfOwnerColumn) {
  struct Case {
    int table;
    const char *column;
    std::vector<const char *> revs;  // the revision columns it places
  };
  const Case kCases[] = {
      {kTableView, "VIname", {}},          // a domain entity
      {kTableHave, "HAcfile", {}},         // a client path
      {kTableResolve, "RStfile", {}},      // an opened file's client path
      {kTableRmtview, "VRid", {}},         // a remote
      {kTableSvrview, "SFid", {}},         // a server
      {kTableReview, "RVuser", {}},        // a user
      {kTableRemote, "RMfetch", {}},       // a change no rule maps
      {kTableResolvex, "RStfile", {}},     // a shelf path
      {kTableHave, "HAdfile", {"HArev"}},  // a revision
      {kTableInteged, "INffile", {"INsfrev", "INefrev"}},  // a range
      {kTableLocks, "LOdfile", {}},       // a lock's opened file
      {kTableStream, "STparent", {}},     // a stream only named
      {kTableDomain, "DOstream", {}},     // a client's stream, only named
      {kTableRev, "REdfile", {"RErev"}},  // a revision's own row
      {kTableRev, "REafile", {}},         // a file owning nothing
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.column);
    const DbRecordIo *io = GetDbTableList()[c.table].recordIo;
    const int index = io->IndexOf(c.column);
    ASSERT_GE(index, 0);
    EXPECT_TRUE(NamesOwner(io->Attr(index)));
    EXPECT_FALSE(RenumberedColumns(c.table).count(c.column));
    const OwnerColumn *entry = nullptr;
    for (const OwnerColumn &d : OwnershipDeclaration()) {
      if (d.table == c.table && d.column &&
          std::strcmp(d.column, c.column) == 0) {
        entry = &d;
      }
    }
    ASSERT_NE(entry, nullptr);
    const std::string table(GetDbTableList()[c.table].name);
    std::set<std::string> expected{table + " " + c.column};
    for (const char *rev : c.revs) expected.insert(table + " " + rev);
    EXPECT_EQ(Unaccounted(entry), expected);
  }
  // The renumbering rules account for the change columns they map.
  EXPECT_TRUE(RenumberedColumns(kTableChange).count("CHchange"));
  EXPECT_TRUE(RenumberedColumns(kTableFix).count("FXjob"));
  EXPECT_TRUE(RenumberedColumns(kTableTraits).count("TTtraitlot"));
}

// Every entry names a column its table has, says why when it owns nothing,
// and covers a whole table only when the table is never merged; no column
// is placed twice.
TEST(OwnershipTest, EveryEntryIsSound) {
  std::set<std::pair<int, std::string>> seen;
  for (const OwnerColumn &c : OwnershipDeclaration()) {
    ASSERT_GE(c.table, 0);
    ASSERT_LE(c.table, kTableMonitor);
    const DbTableDesc &desc = GetDbTableList()[c.table];
    SCOPED_TRACE(std::string(desc.name) + " " + (c.column ? c.column : "*"));
    EXPECT_TRUE(seen.emplace(c.table, c.column ? c.column : "").second);
    if (!c.column) {
      EXPECT_FALSE(TableIsMerged(c.table));
      EXPECT_EQ(c.kind, OwnerKind::kNotOwner);
      continue;
    }
    const int index = desc.recordIo->IndexOf(c.column);
    ASSERT_GE(index, 0);
    // A file's revisions are named by revision columns of its row: one, or
    // a range's two.
    const bool file =
        c.kind == OwnerKind::kDepotPath || c.kind == OwnerKind::kRevision;
    EXPECT_TRUE(!c.rev_end || c.rev);
    EXPECT_TRUE(file || !c.rev);
    if (file) {
      EXPECT_STREQ(desc.recordIo->Attr(index).type->TypeName(), "file");
    }
    for (const char *rev : {c.rev, c.rev_end}) {
      if (!rev) continue;
      const int at = desc.recordIo->IndexOf(rev);
      ASSERT_GE(at, 0) << rev;
      EXPECT_STREQ(desc.recordIo->Attr(at).type->TypeName(), "rev") << rev;
      EXPECT_TRUE(seen.emplace(c.table, rev).second) << rev;
    }
    const bool explained = c.kind == OwnerKind::kNotOwner ||
                           c.kind == OwnerKind::kOwnRenumbering ||
                           c.kind == OwnerKind::kReliesOn;
    EXPECT_EQ(c.why != nullptr, explained);
    // A lock's opened file is named with its client; an entity's own record
    // that only names another names its own entity too.
    EXPECT_EQ(c.client != nullptr, c.kind == OwnerKind::kOpenedDepotFile);
    EXPECT_TRUE(!c.entity || c.kind == OwnerKind::kReliesOn);
    for (const char *other : {c.client, c.entity}) {
      if (!other) continue;
      const int at = desc.recordIo->IndexOf(other);
      ASSERT_GE(at, 0) << other;
      EXPECT_STREQ(desc.recordIo->Attr(at).type->TypeName(), "domain") << other;
    }
    // A column the renumbering rules map needs no entry: two places for one
    // column would drift apart.
    EXPECT_FALSE(RenumberedColumns(c.table).count(c.column));
  }
}

}  // namespace
