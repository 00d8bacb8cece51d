// The ownership declaration against the table list: every column of every
// merged table, whatever its type (key, text and repo-name columns too), is
// placed: by the renumbering rules, as naming an owner of some kind, as
// naming an entity that does not own the row, or as naming nothing, each
// with its reason; a table that is never merged is declared whole. A table
// or column added without a place fails here, before a merge can lose or
// graft its rows.
#include "tool/ownership.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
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

// Files, revisions and repos: a row naming one leaves when it does.
constexpr const char *kReferenceTypes[] = {"file", "rev", "reponame"};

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

// The columns of a plain entry.
std::vector<std::string> Columns(const PlainColumns &p) {
  std::vector<std::string> names;
  std::istringstream words(p.columns);
  for (std::string word; words >> word;) names.push_back(word);
  return names;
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

// What the walk leaves out of the declarations, to show that it finds it.
struct LeftOut {
  const OwnerColumn *entry = nullptr;
  const PlainColumns *plain = nullptr;
  std::string plain_column;
};

// Whether the declarations place column of table (as an entry's column or
// the revision columns of its file, as one of a plain entry's columns), or
// the whole table.
bool Declared(int table, const char *column, const LeftOut &left_out) {
  for (const OwnerColumn &c : OwnershipDeclaration()) {
    if (c.table != table || &c == left_out.entry) continue;
    if (!c.column || Names(c.column, column) || Names(c.rev, column) ||
        Names(c.rev_end, column)) {
      return true;
    }
  }
  for (const PlainColumns &p : PlainColumnDeclaration()) {
    if (p.table != table) continue;
    for (const std::string &name : Columns(p)) {
      if (name == column &&
          !(&p == left_out.plain && name == left_out.plain_column)) {
        return true;
      }
    }
  }
  return false;
}

// The columns no rule or declaration places, as "table column".
std::set<std::string> Unaccounted(const LeftOut &left_out = {}) {
  std::set<std::string> missing;
  for (int table = 0; table <= kTableMonitor; ++table) {
    const DbTableDesc &desc = GetDbTableList()[table];
    const std::set<std::string> renumbered = RenumberedColumns(table);
    for (int c = 0; c < desc.recordIo->Count(); ++c) {
      const DbAttr &attr = desc.recordIo->Attr(c);
      if (renumbered.count(attr.name) || Declared(table, attr.name, left_out)) {
        continue;
      }
      missing.insert(std::string(desc.name) + " " + attr.name);
    }
  }
  return missing;
}

TEST(OwnershipTest, EveryColumnOfEveryTableIsPlaced) {
  EXPECT_EQ(Unaccounted(), std::set<std::string>());
}

// The walk itself finds what it is meant to: each kind of column, taken
// out of the declarations, shows as missing, and nothing else does.
TEST(OwnershipTest, TheWalkFindsEachKindOfColumn) {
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
      {kTableRev, "REafile", {}},         // a revision's archive
      {kTableWorking, "WOmfile", {}},     // a moved file's other half
      {kTableDomain, "DOserverid", {}},   // a server named, kept by name
      {kTableGraphperm, "GPrepo", {}},    // a permission line's repo
      {kTableRef, "RFrepo", {}},          // a repo
      {kTableRepo, "RPforked", {}},       // the repo a fork came from
      {kTableGraphindex, "GIname", {}},   // a graph repo's file
      {kTableNameval, "COname", {}},      // a key's own row, of type key
      {kTableConfig, "CFsname", {}},      // a server, named in a key
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.column);
    const DbRecordIo *io = GetDbTableList()[c.table].recordIo;
    const int index = io->IndexOf(c.column);
    ASSERT_GE(index, 0);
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
    LeftOut out;
    out.entry = entry;
    EXPECT_EQ(Unaccounted(out), expected);
  }
  // Columns that name nothing, of every type: each of a plain entry's
  // columns is missed on its own.
  const struct {
    int table;
    const char *column;
  } kPlainCases[] = {
      {kTableRev, "REdigest"},   // a digest
      {kTableRef, "RFname"},     // a ref name, a key of its table
      {kTableChange, "CHdesc"},  // a text
      {kTableView, "VIseq"},     // a key's number
  };
  for (const auto &c : kPlainCases) {
    SCOPED_TRACE(c.column);
    const PlainColumns *entry = nullptr;
    for (const PlainColumns &p : PlainColumnDeclaration()) {
      for (const std::string &name : Columns(p)) {
        if (p.table == c.table && name == c.column) entry = &p;
      }
    }
    ASSERT_NE(entry, nullptr);
    LeftOut out;
    out.plain = entry;
    out.plain_column = c.column;
    EXPECT_EQ(
        Unaccounted(out),
        std::set<std::string>{std::string(GetDbTableList()[c.table].name) +
                              " " + c.column});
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
    const bool names_kept = c.kind == OwnerKind::kNamesKept;
    const bool explained = c.kind == OwnerKind::kNotOwner ||
                           c.kind == OwnerKind::kOwnRenumbering ||
                           c.kind == OwnerKind::kReliesOn || names_kept;
    EXPECT_EQ(c.why != nullptr, explained);
    // A lock's opened file is named with its client, a moved file's other
    // half with its client or shelf; an entity's own record that only names
    // another names its own entity too, and so does a row the force log
    // names for what it names.
    const bool moved = c.kind == OwnerKind::kMovedFile;
    EXPECT_EQ(c.client != nullptr,
              c.kind == OwnerKind::kOpenedDepotFile || moved);
    EXPECT_TRUE(!c.entity || c.kind == OwnerKind::kReliesOn || names_kept);
    EXPECT_EQ(c.entity != nullptr && names_kept, names_kept);
    EXPECT_EQ(c.names != OwnerRealm::kNone, names_kept);
    const bool relies = c.kind == OwnerKind::kReliesOn;
    EXPECT_TRUE(!c.word || names_kept || relies);
    // A row relying on a stream is named in the force log by its own
    // entity: its entity's or the one it is of.
    EXPECT_TRUE(!c.of || (relies && !c.entity));
    if (relies) {
      EXPECT_TRUE(c.entity || c.of) << c.column;
    }
    if (moved) {
      EXPECT_STREQ(desc.recordIo->Attr(index).type->TypeName(), "file");
    }
    for (const char *other : {c.client, c.entity, c.of}) {
      if (!other) continue;
      const int at = desc.recordIo->IndexOf(other);
      ASSERT_GE(at, 0) << other;
      const std::string type = desc.recordIo->Attr(at).type->TypeName();
      if (names_kept) continue;  // a group's name is a value of its own
      // An integration record's stream is its key.
      EXPECT_TRUE(type == "domain" || (moved && type == "change") ||
                  (other == c.of && type == "key"))
          << other;
    }
    // A column the renumbering rules map needs no entry: two places for one
    // column would drift apart.
    EXPECT_FALSE(RenumberedColumns(c.table).count(c.column));
  }
  // A column named as naming nothing exists, is placed once, with a
  // reason, in a table that is merged, and is of no type whose values name
  // an owner or a reference: those say what they name in the first
  // declaration, even when it owns nothing.
  for (const PlainColumns &p : PlainColumnDeclaration()) {
    ASSERT_GE(p.table, 0);
    ASSERT_LE(p.table, kTableMonitor);
    const DbTableDesc &desc = GetDbTableList()[p.table];
    SCOPED_TRACE(desc.name);
    EXPECT_TRUE(TableIsMerged(p.table));
    EXPECT_TRUE(p.why && *p.why);
    const std::vector<std::string> names = Columns(p);
    EXPECT_FALSE(names.empty());
    for (const std::string &name : names) {
      const int index = desc.recordIo->IndexOf(name.c_str());
      ASSERT_GE(index, 0) << name;
      EXPECT_TRUE(seen.emplace(p.table, name).second) << name;
      EXPECT_FALSE(NamesOwner(desc.recordIo->Attr(index))) << name;
      EXPECT_FALSE(RenumberedColumns(p.table).count(name)) << name;
    }
  }
}

}  // namespace
