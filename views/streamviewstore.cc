// The data manager's stored stream views: db.streamview, db.streamviewx and
// db.streamq.
#include <cstring>
#include <memory>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dbtree.h"
#include "db/dmvtype.h"
#include "db/dmvutil.h"
#include "foundation/viewmap.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "server/clientviews.h"
#include "views/columnrow.h"
#include "views/streampathrecord.h"

namespace {

const DbRecord &PathLayout() {
  return *GetDbTableList()[kTableStreamviewx].recordIo;
}

// The name of the view in effect from change on: "1234//depot/dev".
void ChangePrefixedName(int64_t change, const StrPtr &stream, StrBuf *out) {
  out->Set(DmvTypeChange::Format(&change));
  out->AppendStr(stream);
}

// Equal only when both the lengths and the case-mode comparison agree.
bool SameByCaseMode(const StrPtr &a, const StrPtr &b) {
  return a.Length() == b.Length() && a.CompareByCaseModeN(b) == 0;
}

// The change specifier a changeMap row gives the view row, or false when
// the changeMap row belongs to another line. A client-relative changeMap
// row ("//%client%/src/...") belongs to the line with that workspace path;
// any other to the line whose depot path it maps with a prefix
// ("77//depot/lib/...").
bool ChangeMapFor(const ViewRow &line, const ViewRow &cmap, StrBuf *change) {
  static constexpr char kClient[] = "//%client%";
  constexpr uint32_t kClientLength = sizeof(kClient) - 1;
  const StrPtr dfile = cmap.VIdfile;
  const StrPtr vfile = cmap.VIvfile;
  if (dfile.Length() >= kClientLength &&
      SameByCaseMode(StrPtr(dfile.Text(), kClientLength), StrPtr(kClient))) {
    // Nothing after "//%client%" (or no "/" there) names no line.
    if (dfile.Length() <= kClientLength + 1 ||
        dfile[kClientLength] != '/') {
      return false;
    }
    // For "//%client%/src/...", rest is "src/..." and must equal the line's vfile.
    const StrPtr rest(dfile.Text() + kClientLength + 1,
                      dfile.Length() - kClientLength - 1);
    if (!SameByCaseMode(rest, line.VIvfile)) return false;
  } else {
    // Otherwise the changeMap row needs the line's depot path both as its own dfile and as the
    // part of its vfile from the first '/': vfile "77//depot/lib/..." gives "//depot/lib/...".
    if (!SameByCaseMode(dfile, line.VIdfile)) return false;
    const char *slash =
        static_cast<const char *>(memchr(vfile.Text(), '/', vfile.Length()));
    if (!slash) return false;
    const StrPtr from_slash(
        slash, vfile.Length() - static_cast<uint32_t>(slash - vfile.Text()));
    if (!SameByCaseMode(from_slash, line.VIdfile)) return false;
  }
  DecodedFirstPathPart(vfile, change);
  return true;
}

}  // namespace

// Queues a stream for a view update by writing a db.streamq row with only SQstream set; false when
// the table is unavailable, locking fails or the write fails.
bool DataManager::QueueStreamViewUpdate(const StrPtr &stream, Error *e) {
  DbTableLocker locker(TableSet());
  DbTable *t = locker.GetDb(kTableStreamq, DbTable::kWrite);
  if (!t || !locker.LockAll(e)) return false;
  ColumnRow row(GetDbTableList()[kTableStreamq].recordIo);
  row.SetText("SQstream", stream);
  t->Put(row.Row(), e);
  return !e->Failed();
}

// Stores the view under the stream's own name and, for a nonzero change, again under the
// change-prefixed name, so both the current view and the one in effect from change can be read;
// the second write is skipped if the first fails.
void DataManager::PutStreamViewRows(const StrPtr &stream, DbArray *view_rows,
                                    DbArray *change_rows, int64_t change,
                                    Error *e) {
  PutViewRows(stream, view_rows, kTableStreamview, change_rows, nullptr, e);
  if (e->Failed() || change == 0) return;
  StrBuf name;
  ChangePrefixedName(change, stream, &name);
  PutViewRows(name, view_rows, kTableStreamview, change_rows, nullptr, e);
}

// Writes or, when remove is set, deletes one db.streamviewx row built from a view row (dfile,
// vfile, mapflag) plus the view name and the path details. The row is filled before the lock is
// taken.
void DataManager::PutStreamViewPath(const StrPtr &view_name,
                                    const char *view_row,
                                    const StrPtr &change_text, int remove,
                                    const StrPtr &source, int32_t path_type,
                                    const StrPtr &prefix,
                                    int32_t effective_type, Error *e) {
  // view_row must hold a row in ViewRow layout.
  const ViewRow &line = *reinterpret_cast<const ViewRow *>(view_row);
  ColumnRow row(&PathLayout());
  row.SetText("SXdfile", line.VIdfile);
  row.SetText("SXvfile", line.VIvfile);
  row.SetNum("SXmapflag", line.VImapflag);
  row.SetText("SXstream", view_name);
  row.SetText("SXchange", change_text);
  row.SetText("SXsource", source);
  row.SetNum("SXpath", path_type);
  row.SetText("SXcompPfs", prefix);
  row.SetNum("SXeffCompType", effective_type);
  DbTableLocker locker(TableSet());
  DbTable *t = locker.GetDb(kTableStreamviewx, DbTable::kWrite);
  if (!t || !locker.LockAll(e)) return;
  if (remove) {
    t->Delete(row.Row(), e);
  } else {
    t->Put(row.Row(), e);
  }
}

// Writes the path rows of a generated view: rows in remove are deleted first, then each view row
// gets its details from the path tree by vfile and is written under the stream name and, for a
// nonzero change, under the change-prefixed name too. The first error stops the work.
void DataManager::PutStreamViewPaths(const StrPtr &stream, DbArray *view_rows,
                                     DbArray *change_rows, DbArray *remove,
                                     DbTree *paths, int64_t change,
                                     Error *e) {
  // The same value as kPathUnusable; stored for a view line the path tree has no record for.
  constexpr int32_t kNoPathRecord = 24;
  for (int i = 0; remove && i < remove->Count() && !e->Failed(); ++i) {
    PutStreamViewPath(stream, remove->Row(i), StrPtr(), 1, StrPtr(), 0,
                      StrPtr(), 0, e);
  }
  if (e->Failed()) return;
  StrBuf prefixed;
  if (change != 0) ChangePrefixedName(change, stream, &prefixed);
  // Only vfile is set in the key, as the tree is ordered by vfile alone.
  StreamPathRow key;
  StrBuf source, prefix, change_text;
  for (int i = 0; view_rows && i < view_rows->Count(); ++i) {
    const ViewRow &line = *reinterpret_cast<const ViewRow *>(view_rows->Row(i));
    key.SetText(StreamPathRecord::kVfile, line.VIvfile);
    const void *record = paths ? paths->Find(key.Data()) : nullptr;
    int32_t path_type = kNoPathRecord;
    int32_t effective = 0;
    // Cleared per line so a line without a record does not inherit the previous line's values.
    source.Clear();
    prefix.Clear();
    change_text.Clear();
    if (record) {
      source.Set(StreamPathRecord::Text(record, StreamPathRecord::kSourceSpec));
      path_type = StreamPathRecord::Int(record, StreamPathRecord::kPathType);
      prefix.Set(StreamPathRecord::Text(record, StreamPathRecord::kPrefix));
      change_text.Set(
          StreamPathRecord::Text(record, StreamPathRecord::kChangeView));
      effective = StreamPathRecord::Int(
          record, StreamPathRecord::kEffectiveComponentType);
    }
    // A record's changeView wins; otherwise the first changeMap row ChangeMapFor matches supplies
    // the text, and no match leaves it empty.
    for (int j = 0; change_text.Length() == 0 && change_rows &&
                    j < change_rows->Count();
         ++j) {
      const ViewRow &cmap =
          *reinterpret_cast<const ViewRow *>(change_rows->Row(j));
      if (ChangeMapFor(line, cmap, &change_text)) break;
    }
    PutStreamViewPath(stream, view_rows->Row(i), change_text, 0, source,
                      path_type, prefix, effective, e);
    if (!e->Failed() && change != 0) {
      PutStreamViewPath(prefixed, view_rows->Row(i), change_text, 0, source,
                        path_type, prefix, effective, e);
    }
    if (e->Failed()) return;
  }
}

// Reads a stored view with its path rows: changeMap lines go to change_rows, and every other line
// is kept only when db.streamviewx holds at least one path row for it, those rows being appended
// to path_rows. Returns 0 on error, else 1.
int DataManager::LoadStreamViewWithPaths(const StrPtr &view_name,
                                         DbArray *view_rows,
                                         DbArray *change_rows,
                                         DbArray *path_rows, Error *e) {
  ViewMap view;
  ViewMap change_map;
  {
    DbTableLocker locker(TableSet());
    ViewRow key;
    key.VIname = view_name;
    std::unique_ptr<DbPipe> lines(new DbPipeProbe(
        &ViewRow::Layout(),
        new DbPipeDb(&locker, kTableStreamview, DbTable::kPeek, 0), "VIname",
        key.Data()));
    ColumnRow path_key(&PathLayout());
    // Built without a key; it is probed again for each view line below.
    std::unique_ptr<DbPipe> path_pipe(new DbPipeProbe(
        &PathLayout(),
        new DbPipeDb(&locker, kTableStreamviewx, DbTable::kPeek, 0),
        "SXdfile,SXvfile,SXmapflag,SXstream", nullptr));
    if (!locker.LockAll(e)) return 0;
    ViewRow line;
    ColumnRow path(&PathLayout());
    while (lines->Get(line.Data(), e)) {
      if (line.VImapflag == kViewFlagChangeMap) {
        change_map.AddLine(line.VIdfile, line.VIvfile, kMapFlagMap);
        continue;
      }
      path_key.SetText("SXdfile", line.VIdfile);
      path_key.SetText("SXvfile", line.VIvfile);
      path_key.SetNum("SXmapflag", line.VImapflag);
      path_key.SetText("SXstream", view_name);
      path_pipe->Probe(path_key.Row());
      int found = 0;
      while (path_pipe->Get(path.Row(), e)) {
        if (!path_rows->Put(path.Row(), e)) break;
        ++found;
      }
      if (e->Failed()) return 0;
      // A line with no path row is left out of view_rows.
      if (found) {
        view.AddLine(line.VIdfile, line.VIvfile,
                     static_cast<MapFlag>(line.VImapflag));
      }
    }
    if (e->Failed()) return 0;
  }
  ViewMapsToRows(this, &view, view_rows, &change_map, change_rows, nullptr,
                 nullptr);
  return 1;
}
