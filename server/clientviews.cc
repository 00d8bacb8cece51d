// The data manager's client-view and have-map operations.
#include "server/clientviews.h"

#include <memory>
#include <vector>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbpipe.h"
#include "db/dbpipemap.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dbtableset.h"
#include "db/entitylocks.h"
#include "foundation/error.h"
#include "foundation/viewmap.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "server/rowconverters.h"

namespace {

// The entity kind under which BuildHaveMap takes a shared lock on the client's name for the length
// of its scan.
constexpr const char *kClientEntity = "clientEntity";

// True for both type-map values of VImapflag (14 and 17). LoadViewMap and LoadViewRows use it to
// route rows to the type map instead of the view.
bool IsTypeMapFlag(int flag) {
  return flag == kViewFlagTypeMap || flag == kViewFlagTypeExclusion;
}

// Whether the rows of a table are view rows: a table index that names
// another kind of table reads and writes nothing.
bool IsViewLayout(const DbRecord *layout) {
  // The row size and the positions of VIname (0) and VIcomment (5) must all match ViewRow. A null
  // layout fails the test.
  return layout && layout->RowSize() == sizeof(ViewRow) &&
         layout->IndexOf("VIname") == 0 && layout->IndexOf("VIcomment") == 5;
}

// The rows of the key's owner in VIseq order, or null when the table holds
// no view rows.
DbPipe *OwnerRows(DbTableLocker *locker, int table, int level,
                  const ViewRow &key) {
  // The scan is built first so that its record layout can be checked. It is deleted here when the
  // table does not hold view rows, and the caller then gets null.
  DbPipe *scan = new DbPipeDb(locker, table, level, 0);
  if (!IsViewLayout(scan->Record())) {
    delete scan;
    return nullptr;
  }
  // Narrows the scan to rows whose VIname equals key's. The probe is given key's data, so key must
  // outlive the returned pipe.
  return new DbPipeProbe(&ViewRow::Layout(), scan, "VIname",
                         const_cast<ViewRow &>(key).Data());
}

// Delivers the owner's rows of the view table in VIseq order, under a
// locker of the given level. Returns false when the table did not lock or
// reading failed (the reason in *e).
template <class Each>
bool ScanOwnerRows(DataManager *dm, const StrPtr &owner, int table, int level,
                   Error *e, Each each) {
  // An error left from earlier skips the scan, and the function reports false.
  if (e->Failed()) return false;
  DbTableLocker locker(dm->TableSet());
  ViewRow key;
  key.VIname = owner;
  DbPipe *pipe = OwnerRows(&locker, table, level, key);
  bool ok = false;
  // A null pipe (not a view table) gives false without locking. The pipe is created before
  // LockAll, the same order that PutViewRows and BuildHaveMap keep.
  if (pipe && locker.LockAll(e)) {
    ok = true;
    ViewRow row;
    while (pipe->Get(row.Data(), e)) each(&row);
    // Get returns false both at the end of the rows and on an error; only e tells the two apart.
    if (e->Failed()) ok = false;
  }
  delete pipe;
  return ok;
}

// The lines of map, oldest first.
std::vector<const ViewMapLine *> LinesInOrder(const ViewMap &map) {
  std::vector<const ViewMapLine *> lines;
  lines.reserve(map.Count());
  for (const ViewMapLine *l = map.Head(); l; l = l->next) lines.push_back(l);
  // The chain runs from Head, the newest line, so it is reversed. Lines added as A, B, C are
  // chained C, B, A and returned as A, B, C.
  return {lines.rbegin(), lines.rend()};
}

void AppendLines(const ViewMap &map, DbArray *rows, int flag_of_map,
                 bool type_map) {
  for (const ViewMapLine *line : LinesInOrder(map)) {
    // VIname and VIseq are not set here; PutViewRows fills them in when it writes the rows.
    ViewRow *row = reinterpret_cast<ViewRow *>(rows->AddRow(nullptr));
    row->VIdfile = line->left.Text();
    row->VIvfile = line->right.Text();
    if (type_map) {
      // Type-map lines keep only the exclusion distinction: an exclusion becomes 17 and every
      // other kind becomes 14.
      row->VImapflag = line->map_flag == kMapFlagExclusion
                           ? kViewFlagTypeExclusion
                           : kViewFlagTypeMap;
    } else {
      // A flag_of_map of -1 keeps each line's own kind. The change map passes 4, which every one
      // of its lines takes.
      row->VImapflag = flag_of_map >= 0 ? flag_of_map : line->map_flag;
    }
  }
}

// 1 when one of the first count rows of given differs from stored's.
int CompareArrays(const DbArray &given, const DbArray &stored, int count) {
  // The caller must make sure both arrays hold at least count rows.
  for (int i = 0; i < count; ++i) {
    if (ViewRowDiffers(reinterpret_cast<const ViewRow *>(given.Row(i)),
                       reinterpret_cast<const ViewRow *>(stored.Row(i)))) {
      return 1;
    }
  }
  return 0;
}

}  // namespace

void ViewMapsToRows(DataManager *, ViewMap *view, DbArray *rows,
                    ViewMap *change_map, DbArray *change_rows,
                    ViewMap *type_map, DbArray *type_rows) {
  // With no change_rows array, change-map lines go into rows. They are appended before the type
  // and view lines, so a shared array holds change, type, view in that order.
  DbArray *change_target = change_rows ? change_rows : rows;
  if (change_map && change_target) {
    AppendLines(*change_map, change_target, kViewFlagChangeMap, false);
  }
  DbArray *type_target = type_rows ? type_rows : rows;
  if (type_map && type_target) AppendLines(*type_map, type_target, 0, true);
  // View lines go last, matching the order in which PutViewRows numbers the three arrays.
  if (view && rows) AppendLines(*view, rows, -1, false);
}

void AddPrefixedMapLine(ViewMap *map, const StrPtr &path, const StrPtr &prefix,
                        int slot) {
  if (!map) return;
  StrBuf right(prefix);
  right.AppendStr(path);
  // Example: path "/x" with prefix "p" adds the line "/x" -> "p/x" at the given slot.
  map->AddLineAt(path, slot, right, kMapFlagMap);
}

ViewMap *DataManager::LoadViewMap(const StrPtr &owner, Error *e,
                                  ViewMap *change_map, ViewMap *type_map) {
  return LoadViewMap(owner, ViewTableIndex(), e, change_map, type_map);
}

ViewMap *DataManager::LoadViewMap(const StrPtr &owner, int table, Error *e,
                                  ViewMap *change_map, ViewMap *type_map) {
  // The unique_ptr frees the map on any failure; the caller owns it only when it is released on
  // success.
  std::unique_ptr<ViewMap> map(new ViewMap);
  const bool ok =
      ScanOwnerRows(this, owner, table, DbTable::kRead, e, [&](ViewRow *row) {
        // A row with both sides empty adds no line to any map.
        if (row->VIvfile.Length() == 0 && row->VIdfile.Length() == 0) return;
        if (row->VImapflag == kViewFlagChangeMap) {
          if (change_map) {
            change_map->AddLine(row->VIdfile, row->VIvfile, kMapFlagMap);
          }
        } else if (IsTypeMapFlag(row->VImapflag)) {
          if (type_map) {
            type_map->AddLine(row->VIdfile, row->VIvfile,
                              row->VImapflag == kViewFlagTypeExclusion
                                  ? kMapFlagExclusion
                                  : kMapFlagMap);
          }
        } else {
          // Any other flag is cast straight to MapFlag, so rows of the view proper must carry
          // values 0 to 5. Change or type rows whose map was passed as null are dropped rather
          // than added here.
          map->AddLine(row->VIdfile, row->VIvfile,
                       static_cast<MapFlag>(row->VImapflag));
        }
      });
  return ok && !e->Failed() ? map.release() : nullptr;
}

void DataManager::LoadViewRows(const StrPtr &owner, DbArray *rows,
                               DbArray *change_rows, DbArray *type_rows,
                               Error *e) {
  LoadViewRows(owner, ViewTableIndex(), rows, change_rows, type_rows, e);
}

void DataManager::LoadViewRows(const StrPtr &owner, int table, DbArray *rows,
                               DbArray *change_rows, DbArray *type_rows,
                               Error *e) {
  // Rows are first gathered into local arrays, so a failed scan adds nothing to the caller's
  // arrays.
  DbArray change(&ViewRow::Layout(), nullptr);
  DbArray types(&ViewRow::Layout(), nullptr);
  DbArray rest(&ViewRow::Layout(), nullptr);
  if (!ScanOwnerRows(this, owner, table, DbTable::kRead, e, [&](ViewRow *row) {
        if (row->VImapflag == kViewFlagChangeMap) {
          change.AddRow(row->Data());
        } else if (type_rows && IsTypeMapFlag(row->VImapflag)) {
          types.AddRow(row->Data());
        } else {
          rest.AddRow(row->Data());
        }
      })) {
    return;
  }
  if (DbArray *target = change_rows ? change_rows : rows) {
    target->AppendAll(change, e);
  }
  if (type_rows) type_rows->AppendAll(types, e);
  if (rows) rows->AppendAll(rest, e);
}

int DataManager::ViewRowsDiffer(const StrPtr &owner, DbArray *rows,
                                DbArray *have_rows, DbArray *change_rows,
                                DbArray *type_rows, Error *e) {
  return ViewRowsDiffer(owner, rows, ViewTableIndex(), have_rows, change_rows,
                        type_rows, e);
}

int DataManager::ViewRowsDiffer(const StrPtr &owner, DbArray *rows, int table,
                                DbArray *have_rows, DbArray *change_rows,
                                DbArray *type_rows, Error *e) {
  DbArray stored(&ViewRow::Layout(), nullptr);
  DbArray stored_change(&ViewRow::Layout(), nullptr);
  DbArray stored_types(&ViewRow::Layout(), nullptr);
  LoadViewRows(owner, table, &stored, change_rows ? &stored_change : nullptr,
               type_rows ? &stored_types : nullptr, e);
  // A failed load returns 0, so callers must check e as well as the result.
  if (e->Failed()) return 0;

  const int given = rows ? rows->Count() : 0;
  // Stored may hold more view rows than were given, because have rows can follow the view. That
  // case is settled below; fewer stored rows always counts as a difference.
  if (given > stored.Count()) return 1;
  // Change and type rows must match the stored ones exactly in count as well as content.
  if (change_rows && change_rows->Count() != stored_change.Count()) return 1;
  if (type_rows && type_rows->Count() != stored_types.Count()) return 1;

  if (rows && CompareArrays(*rows, stored, given)) return 1;
  if (change_rows &&
      CompareArrays(*change_rows, stored_change, change_rows->Count())) {
    return 1;
  }
  if (type_rows &&
      CompareArrays(*type_rows, stored_types, type_rows->Count())) {
    return 1;
  }

  // Only the first extra row's flag decides. Example: given 3 rows and 5 stored, where row 3 is
  // Dollar, the result is 0, and every Dollar row from 3 on is copied to have_rows. If row 3 has
  // any other flag, the result is 1.
  if (stored.Count() > given) {
    const ViewRow *first = reinterpret_cast<const ViewRow *>(stored.Row(given));
    if (first->VImapflag != kMapFlagDollar) return 1;
    for (int i = given; have_rows && i < stored.Count(); ++i) {
      const char *row = stored.Row(i);
      if (reinterpret_cast<const ViewRow *>(row)->VImapflag == kMapFlagDollar) {
        have_rows->Put(row, e);
      }
    }
  }
  return 0;
}

void DataManager::PutViewRows(const StrPtr &owner, DbArray *rows,
                              DbArray *change_rows, DbArray *type_rows,
                              Error *e) {
  PutViewRows(owner, rows, ViewTableIndex(), change_rows, type_rows, e);
}

void DataManager::PutViewRows(const StrPtr &owner, DbArray *rows, int table,
                              DbArray *change_rows, DbArray *type_rows,
                              Error *e) {
  if (e->Failed()) return;
  DbTableLocker locker(TableSet());
  ViewRow key;
  key.VIname = owner;
  // A write-level scan of the owner's existing rows. It is read only after the new rows are
  // written, to find the lines that are now stale.
  DbPipe *pipe = OwnerRows(&locker, table, DbTable::kWrite, key);
  DbTable *db = pipe ? locker.GetDb(table, DbTable::kWrite) : nullptr;
  if (!db || !locker.LockAll(e)) {
    delete pipe;
    return;
  }

  // One sequence runs across all three arrays. For example, 2 change rows, 1 type row and 3 view
  // rows get VIseq 0–1, 2 and 3–5.
  int32_t seq = 0;
  for (DbArray *array : {change_rows, type_rows, rows}) {
    for (int i = 0; array && i < array->Count() && !e->Failed(); ++i) {
      ViewRow *row = reinterpret_cast<ViewRow *>(array->Row(i));
      // The caller's rows are changed in place: VIname and VIseq are overwritten before each Put.
      row->VIname = owner;
      row->VIseq = seq++;
      db->Put(row->Data(), e);
    }
  }

  // Every stored line at or past the new count goes, not only those up to
  // the first missing number: merged roots hold views with gaps in VIseq.
  std::vector<int32_t> stale;
  ViewRow row;
  while (!e->Failed() && pipe->Get(row.Data(), e)) {
    // Rows numbered below seq were just rewritten. Stale numbers are only collected here, and
    // deletion waits until the pipe is freed, so nothing is removed while the pipe is reading the
    // table.
    if (row.VIseq >= seq) stale.push_back(row.VIseq);
  }
  delete pipe;
  for (int32_t s : stale) {
    if (e->Failed()) break;
    // key still carries owner in VIname, so only VIseq changes from one delete to the next.
    key.VIseq = s;
    db->Delete(key.Data(), e);
  }
}

void DataManager::BuildHaveMap(ViewMap *view, const StrPtr *client,
                               ViewMap *have, Error *e) {
  if (e->Failed()) return;
  EntityLocks *locks = TableSet()->Locks();
  // The client lock is taken only when the table set has entity locks and a client name is given.
  const bool client_locked = locks && client;
  if (client_locked) {
    locks->Lock(StrPtr(kClientEntity), *client, EntityLocks::kShared, e);
    if (e->Failed()) return;
  }

  // While the client lock is held, the tables are read at peek level; without it, at read level.
  const int level = client_locked ? DbTable::kPeek : DbTable::kRead;
  {
    DbTableLocker locker(TableSet());
    // The have table and the working table are both scanned through view, on their client-file
    // columns.
    DbPipe *have_pipe = new DbPipeMapScan(
        new DbPipeDb(&locker, HaveTableIndex(), level, 0), "HAcfile", view, 1);
    DbPipe *working_pipe = new DbPipeMapScan(
        new DbPipeDb(&locker, kTableWorking, level, 0), "WOcfile", view, 1);
    struct Source {
      DbPipe *pipe;
      const char *depot_column;
      const char *client_column;
    };
    if (locker.LockAll(e)) {
      for (const Source &s : {Source{have_pipe, "HAdfile", "HAcfile"},
                              Source{working_pipe, "WOdfile", "WOcfile"}}) {
        const DbRecord *layout = s.pipe->Record();
        const int depot_index = layout ? layout->IndexOf(s.depot_column) : -1;
        const int path_index = layout ? layout->IndexOf(s.client_column) : -1;
        // A table whose layout lacks either column is skipped rather than treated as an error.
        if (depot_index < 0 || path_index < 0) continue;
        const DbAttr &depot = layout->Attr(depot_index);
        const DbAttr &path = layout->Attr(path_index);
        char *row = layout->NewRow();
        while (!e->Failed() && s.pipe->Get(row, e)) {
          // Each depot/client pair becomes a Dollar line. Have rows are added first, then working
          // rows.
          have->AddGeneralisedPair(*depot.type->GetText(row + depot.offset),
                                   *path.type->GetText(row + path.offset),
                                   kMapFlagDollar);
        }
        layout->FreeRow(row);
      }
    }
    // Both pipes are deleted whether or not LockAll succeeded.
    delete have_pipe;
    delete working_pipe;
  }

  if (client_locked) {
    // The unlock error goes into its own Error so that an earlier error in e is kept; it replaces
    // e only when e holds no error.
    Error unlock;
    locks->Unlock(StrPtr(kClientEntity), *client, 0, &unlock);
    if (unlock.Failed() && !e->Failed()) *e = unlock;
  }
}
