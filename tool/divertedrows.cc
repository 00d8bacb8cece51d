// Rows taken out of the merge before their table's rule sees them
// (tool/divertedrows.h says which and why). The rules stay as they are: the
// dispatcher hands each rule pipes that send such rows to the rejects
// journal and pass the others on, so every rule, whatever way it reads,
// meets only rows it may write.
#include "tool/divertedrows.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "db/dbtableset.h"
#include "db/dmvtype.h"
#include "db/dmvutil.h"
#include "depot/depotmap.h"
#include "schema/tablelist.h"
#include "tool/jobtext.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/rowvalues.h"
#include "tool/traitmap.h"

namespace {

struct JobTable {
  int table;
  const char *column;
};

// The tables whose rows belong to one job, by the column naming it. An
// index entry belongs to a job only up to the last job field.
constexpr JobTable kJobTables[] = {
    {kTableJob, "JOjob"},      {kTableJobpend, "JOjob"},
    {kTableJobdesc, "JDjob"},  {kTableFix, "FXjob"},
    {kTableFixrev, "FXjob"},   {kTableBodtext, "BTkey"},
    {kTableIxtext, "ITvalue"},
};

const JobTable *JobTableOf(int table) {
  for (const JobTable &t : kJobTables) {
    if (t.table == table) return &t;
  }
  return nullptr;
}

const DbRecordIo *Layout(int table) { return GetDbTableList()[table].recordIo; }

const DbAttr &Column(int table, const char *name) {
  const DbRecordIo *io = Layout(table);
  return io->Attr(io->IndexOf(name));
}

// The columns of one table through which its rows leave with an entity
// that side loses: those naming an owner of a realm the side loses one of,
// a revision, opened file or shelved file that leaves, and, when it loses
// pending changelists, the change columns and shelf paths.
struct TableOwners {
  struct Named {
    const DbAttr *attr;
    OwnerKind kind;
    const DbAttr *rev = nullptr;
    const DbAttr *rev_end = nullptr;
    const DbAttr *client = nullptr;  // kOpenedDepotFile's, kMovedFile's
    // The column naming the row's own entity, whose record its table's
    // rule may settle (DivertedEntity::record_by_rule).
    bool entity_record = false;
    // A revision's own row in a table that does not hold its archive: it
    // leaves with the revision when that is a lazy copy whose archive's
    // depot leaves.
    bool archive_lookup = false;
  };
  int table = -1;
  std::vector<Named> names;
  std::vector<const DbAttr *> changes;
  std::vector<const DbAttr *> shelves;
  // The table's traitlot columns: the traitlots of rows that leave may
  // leave too.
  std::vector<const DbAttr *> traitlots;
  // The look-ups' key, its storage reused from row to row.
  mutable std::string key;
  // The look-ups of the revisions rows name.
  mutable LeavingRevisions::Cursors revisions;
  bool Empty() const {
    return names.empty() && changes.empty() && shelves.empty();
  }
};

bool IsColumnOfType(const DbAttr &attr, const char *type) {
  return std::strcmp(attr.type->TypeName(), type) == 0;
}

bool IsChangeColumn(const DbAttr &attr) {
  return IsColumnOfType(attr, "change");
}

bool LosesNamedEntities(const DivertedSide &side) {
  for (const auto &names : side.realms) {
    if (!names.empty()) return true;
  }
  return false;
}

// Whether table's rows name the archive their content is stored in.
bool HoldsArchive(int table) {
  for (const OwnerColumn &c : OwnershipDeclaration()) {
    if (c.table == table && c.kind == OwnerKind::kArchiveFile) return true;
  }
  return false;
}

TableOwners OwnersOf(int table, const DivertedSide &side) {
  TableOwners owners;
  owners.table = table;
  const DbRecordIo *io = Layout(table);
  if (!io) return owners;
  for (const OwnerColumn &c : OwnershipDeclaration()) {
    if (c.table != table || !c.column) continue;
    const int index = io->IndexOf(c.column);
    if (index < 0) continue;
    const DbAttr &attr = io->Attr(index);
    const OwnerRealm realm = RealmOf(c.kind);
    const bool files =
        c.kind == OwnerKind::kDepotPath || c.kind == OwnerKind::kRevision;
    const bool named =
        (realm != OwnerRealm::kNone && !side.Of(realm).empty()) ||
        (files && !side.whole_files.empty()) ||
        (c.kind == OwnerKind::kRepo && !side.Of(OwnerRealm::kDepot).empty()) ||
        (c.kind == OwnerKind::kRevision && !side.revisions.Empty()) ||
        (c.kind == OwnerKind::kOpenedDepotFile &&
         (!side.revisions.Empty() || !side.opened.empty())) ||
        (c.kind == OwnerKind::kOpenedFile && !side.opened.empty()) ||
        (c.kind == OwnerKind::kShelfPath && !side.shelved.empty()) ||
        (c.kind == OwnerKind::kMovedFile && !side.moved_halves.empty()) ||
        (c.kind == OwnerKind::kShelvedFile && !side.shelved_archives.empty());
    if (named) {
      TableOwners::Named n{&attr, c.kind};
      n.entity_record =
          table == kTableRepo && std::strcmp(c.column, "RPrepo") == 0;
      if (c.rev) n.rev = &io->Attr(io->IndexOf(c.rev));
      if (c.rev_end) n.rev_end = &io->Attr(io->IndexOf(c.rev_end));
      if (c.client) n.client = &io->Attr(io->IndexOf(c.client));
      n.archive_lookup = c.kind == OwnerKind::kDepotPath && c.rev &&
                         side.revisions.ByArchive() && !HoldsArchive(table);
      owners.names.push_back(n);
    }
    if (c.kind == OwnerKind::kShelfPath && !side.pending.empty()) {
      owners.shelves.push_back(&attr);
    } else if (c.kind == OwnerKind::kOwnRenumbering && !side.pending.empty() &&
               IsChangeColumn(attr)) {
      owners.changes.push_back(&attr);
    }
  }
  if (table != kTableTraits) {
    for (int c = 0; c < io->Count(); ++c) {
      if (IsColumnOfType(io->Attr(c), "traitlot")) {
        owners.traitlots.push_back(&io->Attr(c));
      }
    }
  }
  if (side.pending.empty()) return owners;
  // The change columns the renumbering rules map.
  if (const uint32_t mask = TableRenumberMask(table)) {
    int32_t columns[kRenumberColumnCount];
    Error ignored;
    Merger::FindRenumberColumns(mask, *io, StrPtr(GetDbTableList()[table].name),
                                columns, &ignored);
    for (int i = 0; i < kRenumberColumnCount; ++i) {
      const RenumberColumn &entry = kRenumberColumnTable[i];
      if (columns[i] < 0 || entry.by_name ||
          entry.kind == kRenumberTraitLotKind) {
        continue;
      }
      owners.changes.push_back(&io->Attr(columns[i]));
    }
  }
  return owners;
}

// The first component of a "//" path, as (start, length); length 0 for
// none.
std::pair<const char *, size_t> FirstComponent(const StrBuf &text) {
  if (text.Length() < 3 || text[0] != '/' || text[1] != '/') return {"", 0};
  const char *start = text.Text() + 2;
  const char *end =
      static_cast<const char *>(std::memchr(start, '/', text.Length() - 2));
  return {start, static_cast<size_t>((end ? end : text.Text() + text.Length()) -
                                     start)};
}

// The key of one half of a moved file of table: its depot file and what
// the halves share (a client's name, a shelf's change), which group names.
std::string MovedHalfKey(int table, const StrPtr &depot_file,
                         const DbAttr &group, const char *row) {
  std::string key = std::to_string(table);
  key.push_back('\n');
  if (HoldsNumber(group)) {
    key.append(std::to_string(NumberValue(group, row)));
  } else {
    const StrBuf &text = TextValue(group, row);
    std::string name;
    AssignCaseModeKey(text.Text(), text.Length(), &name);
    key.append(name);
  }
  key.push_back('\n');
  std::string file;
  AssignCaseModeKey(depot_file.Text(), depot_file.Length(), &file);
  key.append(file);
  return key;
}

// A row's owner that leaves, and the column naming it; for an opened or
// shelved file that leaves, the file.
struct Owner {
  DivertedEntity *entity = nullptr;
  const TableOwners::Named *named = nullptr;
  const LeavingFile *file = nullptr;
};

// The revision a row leaving with a dropped revision is worded by: the one
// its column names, or the one the opened or shelved file it names was.
std::pair<std::string, int64_t> DroppedRevisionOf(const Owner &owner,
                                                  const char *row) {
  if (owner.file) return {owner.file->depot_file, owner.file->rev};
  const TableOwners::Named &n = *owner.named;
  const StrBuf &text = TextValue(*n.attr, row);
  return {std::string(text.Text(), text.Length()),
          n.rev ? NumberValue(*(n.rev_end ? n.rev_end : n.rev), row) : 0};
}

// The entity side loses that owns row, or that a revision, opened file or
// shelf the row names leaves with; none when a look-up failed (*e says
// why).
Owner OwnerOf(const TableOwners &owners, DivertedSide &side, const char *row,
              Error *e) {
  std::string &key = owners.key;
  for (const TableOwners::Named &n : owners.names) {
    const StrBuf &text = TextValue(*n.attr, row);
    if (!text.Length()) continue;
    const OwnerRealm realm = RealmOf(n.kind);
    if (realm != OwnerRealm::kNone && !side.Of(realm).empty()) {
      auto &names = side.Of(realm);
      const bool path =
          n.kind == OwnerKind::kClientPath || n.kind == OwnerKind::kDepotPath ||
          n.kind == OwnerKind::kRevision || n.kind == OwnerKind::kOpenedFile ||
          n.kind == OwnerKind::kOpenedDepotFile ||
          n.kind == OwnerKind::kArchiveFile;
      const auto [start, length] =
          path ? FirstComponent(text)
               : std::pair<const char *, size_t>(text.Text(), text.Length());
      if (length) {
        AssignCaseModeKey(start, length, &key);
        auto entity = names.find(key);
        // A blasted repo's record is its rule's to blast.
        if (entity != names.end() && n.entity_record &&
            entity->second.record_by_rule && !entity->second.leaves_with) {
          continue;
        }
        // A row only naming an entity leaves with it when no namesake
        // stays to answer the name.
        if (entity != names.end() && (n.kind != OwnerKind::kReliesOn ||
                                      entity->second.takes_dependents)) {
          DivertedEntity *found = &entity->second;
          return {found->leaves_with ? found->leaves_with : found, &n};
        }
      }
    }
    // A repo is its depot's, as every "//" path is.
    if (n.kind == OwnerKind::kRepo) {
      auto &depots = side.Of(OwnerRealm::kDepot);
      const auto [start, length] = FirstComponent(text);
      if (!depots.empty() && length) {
        AssignCaseModeKey(start, length, &key);
        auto depot = depots.find(key);
        if (depot != depots.end()) return {&depot->second, &n};
      }
      continue;
    }
    if ((n.kind == OwnerKind::kDepotPath || n.kind == OwnerKind::kRevision) &&
        !side.whole_files.empty()) {
      AssignCaseModeKey(text.Text(), text.Length(), &key);
      auto file = side.whole_files.find(key);
      if (file != side.whole_files.end()) return {file->second, &n};
    }
    if (n.archive_lookup) {
      const int64_t rev = NumberValue(*n.rev, row);
      DivertedEntity *entity =
          side.revisions.Between(text, rev, rev, &owners.revisions, e, true);
      if (e->Failed()) return {};
      if (entity) return {entity, &n};
    }
    if ((n.kind == OwnerKind::kRevision ||
         n.kind == OwnerKind::kOpenedDepotFile) &&
        !side.revisions.Empty()) {
      DivertedEntity *entity = nullptr;
      if (n.rev) {
        // A range names the revisions after its first number.
        const int64_t high = NumberValue(*(n.rev_end ? n.rev_end : n.rev), row);
        const int64_t low =
            n.rev_end ? std::min(NumberValue(*n.rev, row) + 1, high) : high;
        entity = side.revisions.Between(text, low, high, &owners.revisions, e);
        if (e->Failed()) return {};
      } else {
        entity = side.revisions.Whole(text);
      }
      if (entity) return {entity, &n};
    }
    if (n.kind == OwnerKind::kOpenedDepotFile &&
        !side.opened_by_depot_file.empty()) {
      key = FileClientKey(text, TextValue(*n.client, row));
      auto file = side.opened_by_depot_file.find(key);
      if (file != side.opened_by_depot_file.end()) {
        return {file->second.entity, &n, &file->second};
      }
    } else if (n.kind == OwnerKind::kOpenedFile && !side.opened.empty()) {
      AssignCaseModeKey(text.Text(), text.Length(), &key);
      auto file = side.opened.find(key);
      if (file != side.opened.end()) {
        return {file->second.entity, &n, &file->second};
      }
    } else if (n.kind == OwnerKind::kShelfPath && !side.shelved.empty()) {
      AssignCaseModeKey(text.Text(), text.Length(), &key);
      auto file = side.shelved.find(key);
      if (file != side.shelved.end()) {
        return {file->second.entity, &n, &file->second};
      }
    } else if (n.kind == OwnerKind::kShelvedFile &&
               !side.shelved_archives.empty()) {
      AssignCaseModeKey(text.Text(), text.Length(), &key);
      auto file = side.shelved_archives.find(key);
      if (file != side.shelved_archives.end()) return {file->second, &n};
    } else if (n.kind == OwnerKind::kMovedFile && !side.moved_halves.empty()) {
      key = MovedHalfKey(owners.table, text, *n.client, row);
      auto half = side.moved_halves.find(key);
      if (half != side.moved_halves.end()) {
        return {half->second.entity, &n, &half->second};
      }
    }
  }
  auto &clients = side.Of(OwnerRealm::kDomain);
  auto pending = [&](int64_t change) -> DivertedEntity * {
    auto client = side.pending.find(change);
    if (client == side.pending.end()) return nullptr;
    auto entity = clients.find(client->second);
    if (entity == clients.end()) return nullptr;
    // A client leaving with a stream it is of is counted on the line of
    // what took the stream out.
    return entity->second.leaves_with ? entity->second.leaves_with
                                      : &entity->second;
  };
  for (const DbAttr *attr : owners.shelves) {
    const StrBuf &path = TextValue(*attr, row);
    if (!HasNumericFirstComponent(path)) continue;
    if (DivertedEntity *entity = pending(ParseInt64(path.Text() + 2))) {
      return {entity, nullptr};
    }
  }
  for (const DbAttr *attr : owners.changes) {
    if (DivertedEntity *entity = pending(NumberValue(*attr, row))) {
      return {entity, nullptr};
    }
  }
  return {};
}

// The extensions depot, without its closing "/".
constexpr char kExtensionsDepot[] = "//.zq-extensions";

// Each row of table of root whose depot file (at column file) lies in the
// extensions depot, through each(row). The tables are keyed by depot file
// first, so only that range is read.
template <typename Each>
void ForEachExtensionRow(MergeRoot *root, int table, int file, Error *e,
                         Each each) {
  const StrPtr depot(kExtensionsDepot);
  std::unique_ptr<DbPipe> pipe(root->OpenPipe(table));
  if (!pipe->Record()) return;
  const DbAttr &dfile = Layout(table)->Attr(file);
  RowBuffer row(pipe->Record());
  TextValue(dfile, row.Data()).Set(depot);
  pipe->Position(row.Data());
  while (!e->Failed() && pipe->Get(row.Data(), e)) {
    const StrBuf &name = TextValue(dfile, row.Data());
    const uint32_t length =
        name.Length() < depot.Length() ? name.Length() : depot.Length();
    const int order = StrPtr(name.Text(), length).CompareByCaseModeN(depot);
    if (order > 0) break;
    if (order < 0 || !name.StartsWith(kExtensionsDepot, depot.Length())) {
      continue;
    }
    each(static_cast<const char *>(row.Data()));
  }
}

// Whether a force line counts the rows leaving with entity: not for a
// change -o 0 rejects, a label naming no change or a dropped extension
// revision, whose rows are worded or counted otherwise.
bool OnForceLine(const DivertedEntity &entity) {
  return !entity.rejected_change && !entity.names_no_change &&
         !entity.dropped_revision;
}

// The entity on whose force line the traits of traitlot count, as the rows
// naming it that leave with that entity do; null when they stay or are
// counted otherwise.
DivertedEntity *TraitsLine(const DivertedSide &side, int64_t traitlot) {
  auto t = side.traitlots.find(traitlot);
  if (t == side.traitlots.end() || t->second) return nullptr;
  auto owner = side.traitlot_owners.find(traitlot);
  return owner != side.traitlot_owners.end() && OnForceLine(*owner->second)
             ? owner->second
             : nullptr;
}

// One more row of table in entity's counts, which a force line lists in
// table order.
void CountRow(DivertedEntity *entity, int table) {
  auto &counts = entity->counts;
  auto at = std::lower_bound(
      counts.begin(), counts.end(), table,
      [](const std::pair<int, int64_t> &c, int t) { return c.first < t; });
  if (at == counts.end() || at->first != table) {
    at = counts.insert(at, {table, 0});
  }
  ++at->second;
}

// The job that owns a row of a job table; empty for none.
std::string JobOf(const JobTable &t, const char *row) {
  if (t.table == kTableIxtext &&
      NumberValue(Column(t.table, "ITattr"), row) > kLastJobField) {
    return {};
  }
  const StrBuf &text = TextValue(Column(t.table, t.column), row);
  return std::string(text.Text(), text.Length());
}

// A table of opened or shelved files, by the column holding the path the
// rows naming one of its files hold.
struct FileTable {
  int table;
  const char *column;
  bool shelved;
};

// The opened files' tables, then those the declaration says hold shelved
// files.
const std::vector<FileTable> &FileTables() {
  static const std::vector<FileTable> tables = [] {
    std::vector<FileTable> t{{kTableWorking, "WOcfile", false},
                             {kTableWorkingg, "WOcfile", false}};
    for (const OwnerColumn &c : OwnershipDeclaration()) {
      if (c.kind == OwnerKind::kShelvedFile) {
        t.push_back({c.table, c.column, true});
      }
    }
    return t;
  }();
  return tables;
}

// The column of table naming the other half of a moved file; null for
// none.
const OwnerColumn *MovedFileColumn(int table) {
  for (const OwnerColumn &c : OwnershipDeclaration()) {
    if (c.table == table && c.kind == OwnerKind::kMovedFile) return &c;
  }
  return nullptr;
}

// A stream's name, as the domain table holds it ("//<depot>/<stream>"):
// the only names the columns that rely on an entity hold.
bool IsStreamName(std::string_view name) {
  return name.size() > 2 && name[0] == '/' && name[1] == '/';
}

// Whether two depot files are one under the process case mode, as the
// tables' keys compare them.
bool SameFile(const StrPtr &a, const StrPtr &b) {
  return a.Length() == b.Length() && a.CompareByCaseModeN(b) == 0;
}

// A table's first column of changes; null for none.
const DbAttr *ChangeColumn(int table) {
  const DbRecordIo *layout = Layout(table);
  for (int c = 0; c < layout->Count(); ++c) {
    if (IsChangeColumn(layout->Attr(c))) return &layout->Attr(c);
  }
  return nullptr;
}
}  // namespace

const std::vector<int> &LeavingRevisions::Tables() {
  static const std::vector<int> tables = [] {
    std::vector<int> found;
    for (int table = 0; table < kDbTableCount; ++table) {
      const RevisionColumns columns = RevisionColumns::Of(table);
      if (columns.file < 0 || columns.by_file || table == kTableRevsh ||
          !TableIsMerged(table) || !ChangeColumn(table)) {
        continue;
      }
      if (std::strcmp(GetDbTableList()[table].recordDb->Attr(0).name,
                      Layout(table)->Attr(columns.file).name) == 0) {
        found.push_back(table);
      }
    }
    return found;
  }();
  return tables;
}

void LeavingRevisions::AddWholeFile(const StrPtr &file,
                                    DivertedEntity *entity) {
  whole_[CaseModeKey(file)] = entity;
}

void LeavingRevisions::FindTables(MergeRoot *root, Error *e) {
  root_ = root;
  if (tables_found_) return;
  tables_found_ = true;
  // A table without rows holds no revision to look up.
  for (int table : Tables()) {
    std::unique_ptr<DbPipe> pipe(root->OpenPipe(table));
    if (!pipe->Record()) continue;
    RowBuffer row(pipe->Record());
    if (pipe->Get(row.Data(), e)) tables_.push_back(table);
    if (e->Failed()) return;
  }
}

void LeavingRevisions::AddRejectedChanges(
    MergeRoot *root, const RejectedEntities *rejected,
    std::unordered_map<int64_t, DivertedEntity> *entities, Error *e) {
  rejected_ = rejected;
  entities_ = entities;
  FindTables(root, e);
}

void LeavingRevisions::AddLeavingArchives(
    MergeRoot *root, std::unordered_map<std::string, DivertedEntity> *depots,
    Error *e) {
  FindTables(root, e);
  // Each row naming a revision is looked up only when some revision
  // outside those depots is a lazy copy of one of their files: one read of
  // the tables spares the look-ups of every row of a side without one.
  std::string key;
  auto leaves = [&](const StrBuf &path) {
    const auto [start, length] = FirstComponent(path);
    if (!length) return false;
    AssignCaseModeKey(start, length, &key);
    return depots->count(key) != 0;
  };
  bool any = false;
  for (int table : tables_) {
    const DbRecordIo *layout = Layout(table);
    const DbAttr &file = layout->Attr(RevisionColumns::Of(table).file);
    for (const OwnerColumn &c : OwnershipDeclaration()) {
      if (any || e->Failed()) break;
      if (c.table != table || c.kind != OwnerKind::kArchiveFile) continue;
      const DbAttr &archive = Column(table, c.column);
      root->ForEachRow(table, e, [&](const DbRecord *, const char *row) {
        any = leaves(TextValue(archive, row)) && !leaves(TextValue(file, row));
        return !any;
      });
    }
  }
  if (any && !e->Failed()) depots_ = depots;
}

void LeavingRevisions::Open(Cursors *cursors) const {
  cursors->opened_ = true;
  for (int table : tables_) {
    const RevisionColumns columns = RevisionColumns::Of(table);
    const DbRecordIo *layout = Layout(table);
    Cursors::Table t;
    t.pipe.reset(root_->OpenPipe(table));
    if (!t.pipe->Record()) continue;
    t.row = std::make_unique<RowBuffer>(t.pipe->Record());
    t.file = &layout->Attr(columns.file);
    t.rev = &layout->Attr(columns.rev);
    t.change = ChangeColumn(table);
    t.archive = nullptr;
    for (const OwnerColumn &c : OwnershipDeclaration()) {
      if (c.table == table && c.kind == OwnerKind::kArchiveFile) {
        t.archive = &layout->Attr(layout->IndexOf(c.column));
      }
    }
    t.descending = GetDbTableList()[table].recordDb->Attr(1).direction < 0;
    cursors->tables_.push_back(std::move(t));
  }
}

DivertedEntity *LeavingRevisions::Whole(const StrPtr &file) {
  if (whole_.empty()) return nullptr;
  AssignCaseModeKey(file.Text(), file.Length(), &key_);
  auto found = whole_.find(key_);
  return found == whole_.end() ? nullptr : found->second;
}

DivertedEntity *LeavingRevisions::Between(const StrPtr &file, int64_t low,
                                          int64_t high, Cursors *cursors,
                                          Error *e, bool archives_only) {
  if (!archives_only) {
    if (DivertedEntity *entity = Whole(file)) return entity;
  }
  if (tables_.empty()) return nullptr;
  if (!cursors->opened_) Open(cursors);
  const bool changes = rejected_ && !archives_only;
  // The lowest revision of the range whose change leaves, over every
  // table; a revision two tables hold goes by the first. Failing that, the
  // depot the archive of one of them is in, when it leaves.
  int64_t first = 0;
  int64_t change = 0;
  DivertedEntity *archive = nullptr;
  for (Cursors::Table &t : cursors->tables_) {
    char *row = t.row->Data();
    TextValue(*t.file, row).Set(file);
    SetNumberValue(*t.rev, row, t.descending ? high : low);
    t.pipe->Position(row);
    while (t.pipe->Get(row, e)) {
      const int64_t rev = NumberValue(*t.rev, row);
      if (!SameFile(TextValue(*t.file, row), file) ||
          (t.descending ? rev < low : rev > high)) {
        break;
      }
      if (depots_ && t.archive && !archive) {
        const auto [start, length] = FirstComponent(TextValue(*t.archive, row));
        if (length) {
          AssignCaseModeKey(start, length, &key_);
          auto depot = depots_->find(key_);
          if (depot != depots_->end()) archive = &depot->second;
        }
      }
      if (!changes || (change && rev >= first)) continue;
      if (const int64_t n = NumberValue(*t.change, row);
          rejected_->HasChange(n)) {
        first = rev;
        change = n;
        if (!t.descending) break;
      }
    }
    if (e->Failed()) return nullptr;
  }
  if (!change) return archive;
  DivertedEntity &entity = (*entities_)[change];
  entity.rejected_change = change;
  return &entity;
}

void Merger::FindLeavingRevisions(Error *e) {
  DivertedSide &right = diverted_->sides[kRowRight];
  // Extension files both sides hold: the revision rule keeps the left's
  // revisions and drops every right one of the file.
  const RevisionColumns rev = RevisionColumns::Of(kTableRev);
  const DbRecordIo *io = Layout(kTableRev);
  if (rev.file >= 0) {
    const DbAttr &file = io->Attr(rev.file);
    const DbAttr &number = io->Attr(rev.rev);
    std::unordered_set<std::string> left_files;
    ForEachExtensionRow(Root(kLeftRoot), kTableRev, rev.file, e,
                        [&](const char *row) {
                          left_files.insert(CaseModeKey(TextValue(file, row)));
                        });
    if (!left_files.empty()) {
      ForEachExtensionRow(
          Root(kRightRoot), kTableRev, rev.file, e, [&](const char *row) {
            const StrBuf &name = TextValue(file, row);
            if (!left_files.count(CaseModeKey(name))) return;
            rejected_.AddDroppedRevision(name, NumberValue(number, row));
            right.revisions.AddWholeFile(name, &right.dropped);
          });
    }
  }
  if (e->Failed()) return;
  const int count = Root(kLeftRoot)->TableSet()->TableCount();
  if (rejected_.AnyDroppedRevision()) {
    // The traitlots the dropped revisions name, in every revision table
    // the revision rule's filter reads.
    for (int table = 0; table < count && !e->Failed(); ++table) {
      const RevisionColumns columns = RevisionColumns::Of(table);
      if (columns.file < 0 || table == kTableRevsh || !TableIsMerged(table)) {
        continue;
      }
      const DbRecordIo *layout = Layout(table);
      const int traitlot = layout->IndexOf("REtraitlot");
      if (traitlot < 0) continue;
      ForEachExtensionRow(
          Root(kRightRoot), table, columns.file, e, [&](const char *row) {
            if (!IsRowOfDroppedRevision(columns, layout, row)) return;
            if (const int64_t t = TraitLotOf(layout->Attr(traitlot), row)) {
              right.traitlots.emplace(t, false);
            }
          });
    }
  }
  if (e->Failed()) return;
  // The lazy copies of the files of a depot that leaves.
  for (int32_t side : {kRowLeft, kRowRight}) {
    DivertedSide &taken = diverted_->sides[side];
    auto &depots = taken.Of(OwnerRealm::kDepot);
    if (depots.empty()) continue;
    taken.revisions.AddLeavingArchives(Root(side), &depots, e);
    if (e->Failed()) return;
    // A shelved revision stores its content as any revision does, and
    // leaves with its archive's depot as the table's archive column says;
    // its shelved file ("//<change>" and its depot file from the second
    // character on) goes with it.
    const DbAttr &shelved_file = Column(kTableRevsh, "REdfile");
    const DbAttr &shelf = Column(kTableRevsh, "REchange");
    const DbAttr *archive = nullptr;
    for (const OwnerColumn &c : OwnershipDeclaration()) {
      if (c.table == kTableRevsh && c.kind == OwnerKind::kArchiveFile) {
        archive = &Column(kTableRevsh, c.column);
      }
    }
    if (!archive) continue;
    std::string key;
    Root(side)->ForEachRow(
        kTableRevsh, e, [&](const DbRecord *, const char *row) {
          const auto [start, length] = FirstComponent(TextValue(*archive, row));
          if (!length) return true;
          AssignCaseModeKey(start, length, &key);
          auto depot = depots.find(key);
          if (depot == depots.end()) return true;
          const StrBuf &file = TextValue(shelved_file, row);
          if (file.Length() < 2) return true;
          std::string path = "//" + std::to_string(NumberValue(shelf, row));
          path.append(file.Text() + 1, file.Length() - 1);
          taken.shelved_archives.emplace(CaseModeKey(path), &depot->second);
          return true;
        });
    if (e->Failed()) return;
  }
  if (!rejected_.ChangeCount()) return;
  right.revisions.AddRejectedChanges(Root(kRightRoot), &rejected_,
                                     &right.rejected_changes, e);
}

void Merger::FindDepotContents(Error *e) {
  const DbAttr &domain_name = Column(kTableDomain, "DOname");
  const DbAttr &domain_type = Column(kTableDomain, "DOtype");
  const DbAttr &stream_name = Column(kTableStream, "STstream");
  const DbAttr &repo_name = Column(kTableRepo, "RPrepo");
  const DbAttr &forked = Column(kTableRepo, "RPforked");
  for (int32_t side : {kRowLeft, kRowRight}) {
    DivertedSide &taken = diverted_->sides[side];
    auto &depots = taken.Of(OwnerRealm::kDepot);
    // The depot a "//" name is in, when it leaves; null otherwise.
    auto leaving_depot = [&](const StrBuf &name) -> DivertedEntity * {
      const auto [start, length] = FirstComponent(name);
      if (!length) return nullptr;
      auto depot = depots.find(CaseModeKey(std::string(start, length)));
      return depot == depots.end() ? nullptr : &depot->second;
    };
    if (!depots.empty()) {
      // Streams, by their domain rows and their records alike. One taken
      // out already (for a left entity of its name, with a client) keeps
      // its own line.
      auto add_stream = [&](const StrBuf &name) {
        if (DivertedEntity *depot = leaving_depot(name)) {
          AddLeavingEntity(side, CaseModeKey(name), depot);
        }
      };
      Root(side)->ForEachRow(
          kTableDomain, e, [&](const DbRecord *, const char *row) {
            const char type = static_cast<char>(NumberValue(domain_type, row));
            if (type == 's' || type == 'S') {
              add_stream(TextValue(domain_name, row));
            }
            return true;
          });
      Root(side)->ForEachRow(kTableStream, e,
                             [&](const DbRecord *, const char *row) {
                               add_stream(TextValue(stream_name, row));
                               return true;
                             });
      if (e->Failed()) return;
    }
    // Repos of a depot that leaves, and the forks of every repo that
    // leaves: a fork goes with the repo it came from, wherever it lives,
    // and so on down its own forks, counted where that repo's rows are.
    auto &repos = taken.Of(OwnerRealm::kRepo);
    if (depots.empty() && repos.empty()) continue;
    std::vector<std::pair<std::string, std::string>> forks;
    Root(side)->ForEachRow(
        kTableRepo, e, [&](const DbRecord *, const char *row) {
          const StrBuf &name = TextValue(repo_name, row);
          if (DivertedEntity *depot = leaving_depot(name)) {
            repos[CaseModeKey(name)].leaves_with = depot;
          } else if (TextValue(forked, row).Length()) {
            forks.emplace_back(CaseModeKey(name),
                               CaseModeKey(TextValue(forked, row)));
          }
          return true;
        });
    if (e->Failed()) return;
    for (bool more = true; more;) {
      more = false;
      for (const auto &[fork, from] : forks) {
        auto source = repos.find(from);
        if (source == repos.end() || repos.count(fork)) continue;
        DivertedEntity &origin = source->second;
        repos[fork].leaves_with =
            origin.leaves_with ? origin.leaves_with : &origin;
        more = true;
      }
    }
  }
}

void Merger::FindUnloadedData(Error *e) {
  const DbAttr &domain_name = Column(kTableDomain, "DOname");
  const DbAttr &domain_type = Column(kTableDomain, "DOtype");
  const DbAttr &depot_name = Column(kTableDepot, "DPname");
  const DbAttr &depot_type = Column(kTableDepot, "DPtype");
  for (int32_t side : {kRowLeft, kRowRight}) {
    DivertedSide &taken = diverted_->sides[side];
    // Named as the side's unload depot names them.
    auto &domains = taken.Of(OwnerRealm::kDomain);
    if (domains.empty()) continue;
    StrBuf unload;
    Root(side)->ForEachRow(
        kTableDepot, e, [&](const DbRecord *, const char *row) {
          if (NumberValue(depot_type, row) != DepotMap::kUnload) {
            return true;
          }
          unload.Set(TextValue(depot_name, row));
          return false;
        });
    if (e->Failed()) return;
    if (!unload.Length()) continue;
    Root(side)->ForEachRow(
        kTableDomain, e, [&](const DbRecord *, const char *row) {
          const char type = static_cast<char>(NumberValue(domain_type, row));
          if (type != 'C' && type != 'L' && type != 'S') return true;
          const StrBuf &name = TextValue(domain_name, row);
          auto entity = domains.find(CaseModeKey(name));
          if (entity == domains.end()) return true;
          StrBuf file;
          DepotMap::UnloadFileNameIn(unload, type, name, &file);
          DivertedEntity *owner = &entity->second;
          taken.whole_files.emplace(
              CaseModeKey(file),
              owner->leaves_with ? owner->leaves_with : owner);
          return true;
        });
    if (e->Failed()) return;
  }
}

std::string FileClientKey(const StrPtr &depot_file, const StrPtr &client) {
  std::string key;
  std::string name;
  AssignCaseModeKey(depot_file.Text(), depot_file.Length(), &key);
  AssignCaseModeKey(client.Text(), client.Length(), &name);
  key.push_back('\n');
  key.append(name);
  return key;
}

bool Merger::AddLeavingEntity(int32_t side, std::string name,
                              DivertedEntity *with) {
  auto &domains = diverted_->sides[side].Of(OwnerRealm::kDomain);
  if (side == kRowLeft) {
    // The right entity of its name no longer meets it: the merge writes
    // its domain row, so the rest of it stays too, and what was to leave
    // with it (its pending changelists, the streams naming them) stays
    // unless something else takes it out, which the next round finds.
    DivertedSide &right = diverted_->sides[kRowRight];
    auto &lost = right.Of(OwnerRealm::kDomain);
    auto met = lost.find(name);
    if (met != lost.end() && met->second.meets_left &&
        met->second.rejected_if_kept) {
      // Nothing meets it now, but its record names a rejected change: it
      // leaves with that change, and what was to leave with it too.
      DivertedEntity *leaves = &met->second;
      leaves->meets_left = false;
      leaves->rejected_change = leaves->rejected_if_kept;
      for (auto &[key, entity] : lost) {
        if (entity.leaves_with != leaves) continue;
        entity.leaves_with = nullptr;
        entity.rejected_change = leaves->rejected_change;
      }
    } else if (met != lost.end() && met->second.meets_left) {
      const DivertedEntity *stays = &met->second;
      std::unordered_set<std::string> names;
      for (const auto &[key, entity] : lost) {
        if (&entity == stays || entity.leaves_with == stays) names.insert(key);
      }
      for (const std::string &key : names) lost.erase(key);
      for (auto it = right.pending.begin(); it != right.pending.end();) {
        if (names.count(it->second)) {
          rejected_.RemoveLeavingChange(kRowRight, it->first);
          it = right.pending.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  auto [entity, added] = domains.try_emplace(std::move(name));
  if (!added) return false;
  // Rejected with the change that took the first one out, or counted on
  // the line of the entity that did.
  if (with->rejected_change) {
    entity->second.rejected_change = with->rejected_change;
  } else {
    entity->second.leaves_with = with->leaves_with ? with->leaves_with : with;
  }
  return true;
}

size_t Merger::FindStreamsOfLeavingChanges(Error *e) {
  // A stream whose record names a pending changelist that leaves with its
  // client leaves whole with it: the record alone would go, leaving its
  // domain row, views and the rest to describe a stream the output lacks.
  size_t added = 0;
  for (int32_t side : {kRowLeft, kRowRight}) {
    DivertedSide &taken = diverted_->sides[side];
    if (taken.pending.empty()) continue;
    const TableOwners owners = OwnersOf(kTableStream, taken);
    const DbAttr &name = Column(kTableStream, "STstream");
    std::vector<std::pair<std::string, DivertedEntity *>> streams;
    Root(side)->ForEachRow(
        kTableStream, e, [&](const DbRecord *, const char *row) {
          // Through a change column, not as a stream that leaves already.
          const Owner owner = OwnerOf(owners, taken, row, e);
          if (owner.entity && !owner.named) {
            streams.emplace_back(CaseModeKey(TextValue(name, row)),
                                 owner.entity);
          }
          return true;
        });
    for (auto &[stream, client] : streams) {
      added += AddLeavingEntity(side, std::move(stream), client);
    }
  }
  return added;
}

size_t Merger::FindLeavingDependents(Error *e) {
  size_t added = 0;
  for (int32_t side : {kRowLeft, kRowRight}) {
    auto &lost = diverted_->sides[side].Of(OwnerRealm::kDomain);
    // Only streams are named so: when none leaves, no row relies on what
    // leaves, and the domain tables (millions of clients) are not read.
    if (std::none_of(lost.begin(), lost.end(), [](const auto &entity) {
          return IsStreamName(entity.first);
        })) {
      continue;
    }
    if (!diverted_->domain_types_read) {
      diverted_->domain_types_read = true;
      const DbAttr &name = Column(kTableDomain, "DOname");
      const DbAttr &type = Column(kTableDomain, "DOtype");
      for (int32_t s : {kRowLeft, kRowRight}) {
        auto &types = diverted_->domain_types[s];
        Root(s)->ForEachRow(
            kTableDomain, e, [&](const DbRecord *, const char *row) {
              const StrBuf &text = TextValue(name, row);
              if (IsStreamName(std::string_view(text.Text(), text.Length()))) {
                types.emplace(CaseModeKey(text),
                              std::tolower(static_cast<unsigned char>(
                                  NumberValue(type, row))));
              }
              return true;
            });
      }
    }
    // A namesake stays when the other side holds an entity of that name
    // and kind that it does not lose.
    const int32_t other = side == kRowLeft ? kRowRight : kRowLeft;
    const auto &own_types = diverted_->domain_types[side];
    const auto &other_types = diverted_->domain_types[other];
    const auto &other_lost = diverted_->sides[other].Of(OwnerRealm::kDomain);
    bool any = false;
    for (auto &[key, entity] : lost) {
      if (!IsStreamName(key)) continue;
      auto own = own_types.find(key);
      auto namesake = other_types.find(key);
      const bool stays =
          own != own_types.end() && namesake != other_types.end() &&
          namesake->second == own->second && !other_lost.count(key);
      entity.takes_dependents = !stays;
      any = any || entity.takes_dependents;
    }
    if (!any) continue;
    // The records of entities that only name one of those: each leaves
    // whole with it.
    for (const OwnerColumn &c : OwnershipDeclaration()) {
      if (c.kind != OwnerKind::kReliesOn || !c.entity) continue;
      const DbAttr &named = Column(c.table, c.column);
      const DbAttr &own = Column(c.table, c.entity);
      std::vector<std::pair<std::string, DivertedEntity *>> dependents;
      std::string key;
      Root(side)->ForEachRow(
          c.table, e, [&](const DbRecord *, const char *row) {
            const StrBuf &text = TextValue(named, row);
            if (!text.Length()) return true;
            AssignCaseModeKey(text.Text(), text.Length(), &key);
            auto entity = lost.find(key);
            if (entity != lost.end() && entity->second.takes_dependents) {
              dependents.emplace_back(CaseModeKey(TextValue(own, row)),
                                      &entity->second);
            }
            return true;
          });
      for (auto &[name, with] : dependents) {
        added += AddLeavingEntity(side, std::move(name), with);
      }
    }
  }
  return added;
}

void Merger::FindDivertedRows(Error *e) {
  diverted_ = std::make_unique<DivertedRows>();
  FindTakenOutEntities(e);
  if (!e->Failed()) FindDepotContents(e);
  // Until nothing more leaves: the streams naming a pending changelist
  // that leaves, the entities only naming one that leaves, and the
  // pending changelists of the clients among them.
  while (!e->Failed()) {
    size_t added = FindStreamsOfLeavingChanges(e);
    if (!e->Failed()) added += FindLeavingDependents(e);
    if (!e->Failed()) added += AddPendingOfLostClients(e);
    if (!added) break;
  }
  if (!e->Failed()) FindUnloadedData(e);
  if (!e->Failed()) FindLeavingRevisions(e);
  if (e->Failed()) return;
  // Two outputs of earlier merges: the right side's map file leaves whole,
  // and the summary continues the left side's.
  if (shared_files_.MapFileShared()) {
    diverted_->sides[kRowRight].whole_files.emplace(
        CaseModeKey(StrPtr(kSummaryMapFile)), shared_files_.RightMapFile());
  }
  const int count = Root(kLeftRoot)->TableSet()->TableCount();
  for (int32_t side : {kRowLeft, kRowRight}) {
    DivertedSide &taken = diverted_->sides[side];
    // The opened and shelved files that leave: with their client, depot,
    // revision or a change -o 0 rejects. Their resolves, before them in
    // table order, leave with them.
    const bool rejects = side == kRowRight && rejected_.ChangeCount() > 0;
    for (const FileTable &files : FileTables()) {
      if (taken.Empty() && !rejects) break;
      const TableOwners owners = OwnersOf(files.table, taken);
      if (owners.Empty() && !rejects) continue;
      const DbAttr &path = Column(files.table, files.column);
      const DbAttr &change = Column(files.table, "WOchange");
      const DbAttr &depot_file = Column(files.table, "WOdfile");
      const DbAttr &client = Column(files.table, "WOclient");
      const OwnerColumn *moves = MovedFileColumn(files.table);
      const DbAttr *moved =
          moves ? &Column(files.table, moves->column) : nullptr;
      const DbAttr *group =
          moves ? &Column(files.table, moves->client) : nullptr;
      std::vector<std::pair<std::string, LeavingFile>> leaving;
      std::vector<std::string> by_depot_file;
      // The halves of moved files: those leaving by their depot file's key,
      // and those staying so far, which leave with their other half.
      std::unordered_map<std::string, LeavingFile> halves;
      struct StayingHalf {
        std::string path, by_depot_file, own, other;
      };
      std::vector<StayingHalf> staying;
      Root(side)->ForEachRow(
          files.table, e, [&](const DbRecord *, const char *row) {
            const Owner owner = OwnerOf(owners, taken, row, e);
            if (e->Failed()) return false;
            LeavingFile file;
            file.entity = owner.entity;
            if (const int64_t n = NumberValue(change, row);
                !file.entity && rejects && rejected_.HasChange(n)) {
              file.entity = &taken.rejected_changes[n];
              file.entity->rejected_change = n;
            }
            const bool half = moved && TextValue(*moved, row).Length();
            if (!file.entity) {
              if (half) {
                staying.push_back(
                    {CaseModeKey(TextValue(path, row)),
                     files.shelved ? std::string()
                                   : FileClientKey(TextValue(depot_file, row),
                                                   TextValue(client, row)),
                     MovedHalfKey(files.table, TextValue(depot_file, row),
                                  *group, row),
                     MovedHalfKey(files.table, TextValue(*moved, row), *group,
                                  row)});
              }
              return true;
            }
            if (file.entity->dropped_revision) {
              std::tie(file.depot_file, file.rev) =
                  DroppedRevisionOf(owner, row);
            }
            if (half) {
              halves.emplace(
                  MovedHalfKey(files.table, TextValue(depot_file, row), *group,
                               row),
                  file);
            }
            if (!files.shelved) {
              by_depot_file.push_back(FileClientKey(TextValue(depot_file, row),
                                                    TextValue(client, row)));
            }
            leaving.emplace_back(CaseModeKey(TextValue(path, row)),
                                 std::move(file));
            return true;
          });
      // A half whose other half leaves goes with it, as that one's row.
      for (bool more = !halves.empty(); more;) {
        more = false;
        for (StayingHalf &h : staying) {
          if (h.path.empty()) continue;
          auto other = halves.find(h.other);
          if (other == halves.end()) continue;
          const LeavingFile file = other->second;
          halves.emplace(std::move(h.own), file);
          if (!files.shelved) {
            by_depot_file.push_back(std::move(h.by_depot_file));
          }
          leaving.emplace_back(std::move(h.path), file);
          h.path.clear();
          more = true;
        }
      }
      for (auto &[key, file] : halves) {
        taken.moved_halves.emplace(key, file);
      }
      auto &into = files.shelved ? taken.shelved : taken.opened;
      for (size_t i = 0; i < by_depot_file.size(); ++i) {
        taken.opened_by_depot_file.emplace(std::move(by_depot_file[i]),
                                           leaving[i].second);
      }
      for (auto &[key, file] : leaving) {
        into.emplace(std::move(key), std::move(file));
      }
    }
    if (e->Failed()) return;
    if (taken.Empty()) continue;
    // Counted now: the force line of each entity says what went. A table
    // whose rows leave with no entity a line names is read only for the
    // traitlots its leaving rows name.
    const bool lines = LosesNamedEntities(taken) || !taken.whole_files.empty();
    // The domain rows of entities leaving with another (streams with a
    // client, the entities only naming a stream that leaves), which no
    // other line names: counted once, on that other's line.
    auto &domains = taken.Of(OwnerRealm::kDomain);
    const DbAttr &domain_name = Column(kTableDomain, "DOname");
    auto leaves_with = [&](const char *row) -> DivertedEntity * {
      auto entity = domains.find(CaseModeKey(TextValue(domain_name, row)));
      return entity == domains.end() ? nullptr : entity->second.leaves_with;
    };
    for (int table = 0; table < count && !e->Failed(); ++table) {
      if (table == kTableDomain &&
          std::any_of(domains.begin(), domains.end(), [](const auto &entity) {
            return entity.second.leaves_with;
          })) {
        Root(side)->ForEachRow(table, e,
                               [&](const DbRecord *, const char *row) {
                                 if (DivertedEntity *with = leaves_with(row)) {
                                   CountRow(with, table);
                                 }
                                 return true;
                               });
      }
      const TableOwners owners = OwnersOf(table, taken);
      // The job tables of a side whose jobs are not taken leave whole,
      // counted on their own line, before any entity could claim them.
      if (owners.Empty() || (JobTableOf(table) && !TakesJobs(side))) continue;
      if (!lines && owners.traitlots.empty()) continue;
      Root(side)->ForEachRow(table, e, [&](const DbRecord *, const char *row) {
        DivertedEntity *entity = OwnerOf(owners, taken, row, e).entity;
        if (e->Failed()) return false;
        if (!entity || (table == kTableDomain && leaves_with(row))) {
          return true;
        }
        for (const DbAttr *attr : owners.traitlots) {
          if (const int64_t t = TraitLotOf(*attr, row)) {
            taken.traitlots.emplace(t, false);
            auto [at, added] = taken.traitlot_owners.emplace(t, entity);
            if (!added && entity->rejected_change) at->second = entity;
          }
        }
        CountRow(entity, table);
        return true;
      });
    }
    if (e->Failed()) return;
  }
  // The traitlots of the right rows that a change -o 0 rejects takes with
  // it, in every table, whatever names the row besides: their traits leave
  // with them unless a row that stays names them too.
  if (rejected_.ChangeCount() > 0) {
    DivertedSide &right = diverted_->sides[kRowRight];
    for (int table = 0; table < count && !e->Failed(); ++table) {
      if (!TableIsMerged(table) || table == kTableTraits) continue;
      const DbRecordIo *io = Layout(table);
      std::vector<const DbAttr *> changes, traitlots;
      for (int c = 0; c < io->Count(); ++c) {
        if (IsChangeColumn(io->Attr(c))) changes.push_back(&io->Attr(c));
        if (IsColumnOfType(io->Attr(c), "traitlot")) {
          traitlots.push_back(&io->Attr(c));
        }
      }
      if (changes.empty() || traitlots.empty()) continue;
      Root(kRightRoot)
          ->ForEachRow(table, e, [&](const DbRecord *, const char *row) {
            const bool rejected = std::any_of(
                changes.begin(), changes.end(), [&](const DbAttr *change) {
                  return rejected_.HasChange(NumberValue(*change, row));
                });
            if (!rejected) return true;
            for (const DbAttr *attr : traitlots) {
              if (const int64_t t = TraitLotOf(*attr, row)) {
                right.traitlots.emplace(t, false);
              }
            }
            return true;
          });
    }
    if (e->Failed()) return;
  }
  // A traitlot that a row which stays names stays with it.
  for (int32_t side : {kRowLeft, kRowRight}) {
    DivertedSide &taken = diverted_->sides[side];
    if (taken.traitlots.empty()) continue;
    for (int table = 0; table < count && !e->Failed(); ++table) {
      if (!TableIsMerged(table)) continue;
      const TableOwners owners = OwnersOf(table, taken);
      if (owners.traitlots.empty()) continue;
      const DbRecordIo *io = Layout(table);
      std::vector<const DbAttr *> changes;
      for (int c = 0; c < io->Count(); ++c) {
        if (IsChangeColumn(io->Attr(c))) changes.push_back(&io->Attr(c));
      }
      const RevisionColumns revisions = RevisionColumns::Of(table);
      const bool right = side == kRowRight;
      Root(side)->ForEachRow(table, e, [&](const DbRecord *, const char *row) {
        bool named = false;
        for (const DbAttr *attr : owners.traitlots) {
          auto t = taken.traitlots.find(TraitLotOf(*attr, row));
          named = named || (t != taken.traitlots.end() && !t->second);
        }
        if (!named || OwnerOf(owners, taken, row, e).entity || e->Failed()) {
          return true;
        }
        if (right) {
          for (const DbAttr *change : changes) {
            if (rejected_.HasChange(NumberValue(*change, row))) return true;
          }
          if (revisions.file >= 0 && table != kTableRevsh &&
              IsRowOfDroppedRevision(revisions, io, row)) {
            return true;
          }
        }
        for (const DbAttr *attr : owners.traitlots) {
          auto t = taken.traitlots.find(TraitLotOf(*attr, row));
          if (t != taken.traitlots.end()) t->second = true;
        }
        return true;
      });
    }
    if (e->Failed()) return;
  }
  // The traits that leave with an entity a force line names are counted on
  // that line, with the rows naming their traitlot.
  for (int32_t side : {kRowLeft, kRowRight}) {
    const DivertedSide &taken = diverted_->sides[side];
    if (std::none_of(taken.traitlot_owners.begin(), taken.traitlot_owners.end(),
                     [&](const auto &owner) {
                       return TraitsLine(taken, owner.first) != nullptr;
                     })) {
      continue;
    }
    const DbAttr &traitlot = Column(kTableTraits, "TTtraitlot");
    Root(side)->ForEachRow(
        kTableTraits, e, [&](const DbRecord *, const char *row) {
          if (DivertedEntity *entity =
                  TraitsLine(taken, NumberValue(traitlot, row))) {
            CountRow(entity, kTableTraits);
          }
          return true;
        });
    if (e->Failed()) return;
  }
  if (job_side == kSideNotGiven) {
    // Names that are not renumbered keep themselves on both sides: a right
    // job of a name a left job has in the merge would land on that job. A
    // left job renumbered away from the name no longer has it.
    std::set<std::string, CaseModeLess> left_names;
    AVLIterator it(job_map_.get());
    while (const void *p = it.Next(e)) {
      const JobMapEntry *job = static_cast<const JobMapEntry *>(p);
      if (job->side == kRowLeft) {
        left_names.emplace(job->new_name.Text(), job->new_name.Length());
      }
    }
    if (e->Failed()) return;
    const DbAttr &name = Column(kTableJob, "JOjob");
    Root(kRightRoot)
        ->ForEachRow(kTableJob, e, [&](const DbRecord *, const char *row) {
          const StrBuf &job = TextValue(name, row);
          if (MergeMap::IsStandardJobName(job)) return true;
          std::string text(job.Text(), job.Length());
          if (left_names.count(text)) rejected_.AddLeavingJob(std::move(text));
          return true;
        });
  } else {
    const int32_t untaken = job_side == kSideLeft ? kRightRoot : kLeftRoot;
    const DbAttr &name = Column(kTableJob, "JOjob");
    // The code-review records of that side that name one of its jobs go
    // with it: written, they would name the other side's job of that name,
    // or one the output lacks.
    const bool review = ReviewMerger() != nullptr;
    Root(untaken)->ForEachRow(
        kTableJob, e, [&](const DbRecord *, const char *row) {
          const StrBuf &job = TextValue(name, row);
          std::string text(job.Text(), job.Length());
          if (review) rejected_.AddUntakenJob(untaken, text);
          if (!HasDigit(text)) diverted_->untaken_jobs.insert(std::move(text));
          return true;
        });
  }
}

DbPipe *Merger::FilterPipe(int table, int32_t side, DbPipe *pipe) {
  if (!diverted_ || !pipe->Record()) return pipe;
  const DbRecordIo *record = Layout(table);
  DivertedSide &taken = diverted_->sides[side];
  if (!taken.Empty()) {
    auto owners = std::make_shared<TableOwners>(OwnersOf(table, taken));
    if (!owners->Empty()) {
      const bool changes = table == kTableChange || table == kTableChangex;
      pipe = new DivertingPipe(pipe, [this, owners, record, changes, &taken](
                                         char *row, bool again, Error *e) {
        const Owner owner = OwnerOf(*owners, taken, row, e);
        // A failed look-up ends the pipe.
        if (e->Failed()) return true;
        const DivertedEntity *entity = owner.entity;
        if (!entity) return false;
        if (again) return true;
        if (entity->rejected_change && changes) {
          // The pending changelist of a client leaving with a stream that
          // names a rejected change met nothing itself: it is a row of
          // that change, not a collision.
          e->AddMessage(MsgQuillfuse::kRowOfRejectedChange)
              .AddArg(table_name_)
              .AddArg(RightPath())
              .AddArgInt64(entity->rejected_change);
          ++collided_rows_;
          RejectRow(record, row, e);
        } else if (entity->rejected_change) {
          // Rejected with the change its label or stream names, as that
          // change's other rows are.
          RejectedReference reference;
          reference.kind = RejectedReference::kChange;
          reference.number = entity->rejected_change;
          RejectCollision(record, row, reference, e);
        } else if (entity->dropped_revision) {
          const auto [file, rev] = DroppedRevisionOf(owner, row);
          e->AddMessage(MsgQuillfuse::kRowOfDroppedRevision)
              .AddArg(table_name_)
              .AddArg(RightPath())
              .AddArgText(file.c_str())
              .AddArgInt64(rev);
          RejectRow(record, row, e);
        } else {
          // The entity's force line, or the label's own line and the run's
          // closing count, tell of it; no word per row.
          if (entity->names_no_change) left_out_.UnmappedLabelRow();
          RejectRow(record, row, e);
        }
        return true;
      });
    }
  }
  if (table == kTableTraits &&
      std::any_of(taken.traitlots.begin(), taken.traitlots.end(),
                  [](const auto &t) { return !t.second; })) {
    const DbAttr *traitlot = &Column(table, "TTtraitlot");
    pipe = new DivertingPipe(pipe, [this, traitlot, record, side, &taken](
                                       char *row, bool again, Error *e) {
      auto t = taken.traitlots.find(NumberValue(*traitlot, row));
      if (t == taken.traitlots.end() || t->second) return false;
      if (again) return true;
      e->AddMessage(MsgQuillfuse::kRowOfRejectedTraitLot)
          .AddArg(table_name_)
          .AddArg(side == kRowLeft ? LeftPath() : RightPath())
          .AddArgInt64(t->first);
      // Under -o 0 the closing count takes every right row rejected with
      // what it belongs to, but for those a force line counts: nothing of
      // them collided.
      if (reject_collisions_ && side == kRowRight &&
          !TraitsLine(taken, t->first)) {
        ++collided_rows_;
      }
      RejectRow(record, row, e);
      return true;
    });
  }
  if (side != kRowRight) return pipe;
  // Dropped while "db.rev" was merged, so known for every later table; the
  // revision rule's own tables decide their rows themselves.
  if (rejected_.AnyDroppedRevision() && table != kTableRev &&
      table != kTableRevsh) {
    if (const RevisionColumns revisions = RevisionColumns::Of(table);
        revisions.file >= 0) {
      pipe = new DivertingPipe(
          pipe, [this, revisions, record](char *row, bool again, Error *e) {
            if (again) return IsRowOfDroppedRevision(revisions, record, row);
            return RejectsRowOfDroppedRevision(revisions, record, row, e);
          });
    }
  }
  if (const JobTable *t = JobTableOf(table); t && rejected_.AnyLeavingJob()) {
    return new DivertingPipe(
        pipe, [this, t, record](char *row, bool again, Error *e) {
          const std::string job = JobOf(*t, row);
          if (job.empty() || !rejected_.HasLeavingJob(job)) return false;
          if (!again) {
            e->AddMessage(MsgQuillfuse::kJobNameClash)
                .AddArgText(job.c_str())
                .AddArg(RightPath())
                .AddArg(table_name_);
            // Counted with the other jobs whose names met in the merge.
            ++collided_rows_;
            RejectRow(record, row, e);
          }
          return true;
        });
  }
  return pipe;
}

void Merger::RejectOwnedRow(int table, int32_t side, const DbRecordIo *record,
                            char *row, const RejectedReference &owner,
                            Error *e) {
  if (owner.kind == RejectedReference::kUntakenJob) {
    // As the job's own rows, which the run leaves out by choice: the
    // closing count tells of them.
    left_out_.UntakenJobReviewRow();
    RejectRow(record, row, e);
    return;
  }
  if (owner.kind != RejectedReference::kLeavingChange || !diverted_) {
    RejectCollision(record, row, owner, e);
    return;
  }
  // The index entries were counted before the force lines were written.
  if (table != kTableIxtext || !index_entries_counted_) {
    CountOnForceLine(side, table, owner.number);
  }
  RejectRow(record, row, e);
}

void Merger::CountOnForceLine(int32_t side, int table, int64_t change) {
  DivertedSide &taken = diverted_->sides[side];
  auto client = taken.pending.find(change);
  auto &clients = taken.Of(OwnerRealm::kDomain);
  auto entity = client == taken.pending.end() ? clients.end()
                                              : clients.find(client->second);
  if (entity == clients.end()) return;
  DivertedEntity &line =
      entity->second.leaves_with ? *entity->second.leaves_with : entity->second;
  CountRow(&line, table);
}

bool Merger::IsUntakenJob(const StrPtr &name) const {
  return diverted_ && diverted_->untaken_jobs.count(
                          std::string(name.Text(), name.Length())) != 0;
}

void Merger::AppendDivertedCounts(int32_t side, OwnerRealm realm,
                                  const StrPtr &name, StrBuf *line) const {
  if (!diverted_) return;
  const auto &names = diverted_->sides[side].Of(realm);
  auto entity = names.find(CaseModeKey(name));
  if (entity == names.end() || entity->second.counts.empty()) return;
  line->AppendText("; its rows went to rejects.jnl:");
  const char *separator = " ";
  for (const auto &[table, count] : entity->second.counts) {
    line->AppendText(separator);
    line->AppendText(std::to_string(count).c_str());
    line->AppendText(" of ");
    line->AppendText(GetDbTableList()[table].name);
    separator = ", ";
  }
}

namespace {

// What the force log calls an entity of realm.
const char *RealmWord(OwnerRealm realm) {
  switch (realm) {
    case OwnerRealm::kDomain:
      return "domain";
    case OwnerRealm::kDepot:
      return "depot";
    case OwnerRealm::kRemote:
      return "remote spec";
    case OwnerRealm::kServer:
      return "server spec";
    case OwnerRealm::kUser:
      return "user";
    case OwnerRealm::kRepo:
      return "repo spec";
    case OwnerRealm::kLdap:
      return "LDAP spec";
    case OwnerRealm::kNone:
      break;
  }
  return "entity";
}

// The realm whose entities' names a column of attr's type holds as a
// row's own entity's; kNone for one no rule blasts.
OwnerRealm OwnRealmOf(const DbAttr &attr) {
  if (IsColumnOfType(attr, "domain")) return OwnerRealm::kDomain;
  if (IsColumnOfType(attr, "serverID")) return OwnerRealm::kServer;
  if (IsColumnOfType(attr, "remoteID")) return OwnerRealm::kRemote;
  return OwnerRealm::kNone;
}

// The table's column of domain types; null for none.
const DbAttr *DomainTypeColumn(int table) {
  const DbRecordIo *io = Layout(table);
  for (int c = 0; c < io->Count(); ++c) {
    if (IsColumnOfType(io->Attr(c), "domaintype")) return &io->Attr(c);
  }
  return nullptr;
}

}  // namespace

void Merger::LogRowsNamingKeptEntities(int table, Error *e) {
  if (!force || !diverted_) return;
  // A row relying on a stream names it as a client its stream: the
  // stream's namesake, when the side's own leaves, is the other side's.
  // Only right specs are blasted for left ones, but a left stream can
  // leave (with a pending changelist of a client -f blasted) while the
  // right's namesake stays.
  const auto realm_of = [](const OwnerColumn &c) {
    return c.kind == OwnerKind::kReliesOn ? OwnerRealm::kDomain : c.names;
  };
  std::vector<std::string> lines;
  for (const int32_t side : {kRowLeft, kRowRight}) {
    DivertedSide &taken = diverted_->sides[side];
    std::vector<const OwnerColumn *> columns;
    for (const OwnerColumn &c : OwnershipDeclaration()) {
      const bool relies = c.kind == OwnerKind::kReliesOn && (c.entity || c.of);
      const bool kept = c.kind == OwnerKind::kNamesKept && side == kRowRight;
      if (c.table == table && (kept || relies) &&
          !taken.Of(realm_of(c)).empty()) {
        columns.push_back(&c);
      }
    }
    if (columns.empty()) continue;
    const TableOwners owners = OwnersOf(table, taken);
    const DbAttr *type = DomainTypeColumn(table);
    const char *other = side == kRowRight ? "left" : "right";
    std::string key;
    Root(side)->ForEachRow(table, e, [&](const DbRecord *, const char *row) {
      for (const OwnerColumn *c : columns) {
        const StrBuf &name = TextValue(Column(table, c->column), row);
        if (!name.Length()) continue;
        AssignCaseModeKey(name.Text(), name.Length(), &key);
        const OwnerRealm names = realm_of(*c);
        if (!taken.Of(names).count(key)) continue;
        // A row that leaves, or is of an entity its rule blasts, names
        // nothing in the output.
        const bool leaves = OwnerOf(owners, taken, row, e).entity != nullptr;
        if (e->Failed()) return false;
        const DbAttr &entity = Column(table, c->entity ? c->entity : c->of);
        const StrBuf &own = TextValue(entity, row);
        const OwnerRealm realm = OwnRealmOf(entity);
        if (leaves || (realm != OwnerRealm::kNone &&
                       taken.Of(realm).count(CaseModeKey(own)))) {
          return true;
        }
        std::string line;
        if (c->word) {
          line = c->word;
        } else if (type) {
          const uint8_t letter = static_cast<uint8_t>(NumberValue(*type, row));
          const StrPtr &word = DmvTypeDomainType::Format(&letter);
          line.assign(word.Text(), word.Length());
        }
        if (line.empty()) line = "domain";
        line += " '" + std::string(own.Text(), own.Length()) + "' now names the " +
                other + "-side " +
                (c->kind == OwnerKind::kReliesOn ? "stream" : RealmWord(names)) +
                " '" + std::string(name.Text(), name.Length()) + "'";
        lines.push_back(std::move(line));
      }
      return true;
    });
    if (e->Failed()) return;
  }
  for (const std::string &line : lines) {
    if (e->Failed()) return;
    LogForced(StrPtr(line.c_str()), e);
  }
}
