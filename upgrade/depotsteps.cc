/*
 * Adds the depots a server expects and moves the revisions of a spec depot into their own table.
 * Each step takes its tables through a DbTableLocker and calls LockAll before reading anything, so
 * all its work runs under one set of locks. HasDepot finds a depot by a full scan of db.depot
 * under the case mode, and CreateDepot writes the depot row and then its domain row;
 * CreateUnlessPresent joins the two for steps that add one fixed name. UnderDepot wraps a table in
 * a pipe limited to rows whose path column lies under one depot, used both to test for content and
 * to move it.
 */
#include "upgrade/depotsteps.h"

#include "db/datamanager.h"
#include "db/dbcursor.h"
#include "db/dbpipe.h"
#include "db/dbpipemap.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvutil.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/viewmap.h"
#include "schema/layouts.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "upgrade/steptables.h"

namespace {

constexpr uint8_t kDepotDomain = 'd';
constexpr int kLocalDepot = 0;
constexpr int kSpecDepot = 2;
constexpr int kGraphDepot = 7;
constexpr int kExtensionDepot = 8;
constexpr int kTraitDepot = 9;

// Each column accessor is built once, on first call, and shared by every later call.
const StepColumn &DepotName() {
  static const StepColumn c(DbDepotRecordIo, "DPname");
  return c;
}

const StepColumn &DepotType() {
  static const StepColumn c(DbDepotRecordIo, "DPtype");
  return c;
}

// Whether "db.depot" holds a depot called name, under the case mode.
bool HasDepot(DbTable *depot, const StrPtr &name, Error *e) {
  StepRow row(DbDepotRecordIo);
  DbCursor cursor(depot);
  // Scans row by row until a match; false together with a failed e means the scan broke, which the
  // callers check separately.
  while (!e->Failed() && depot->Scan(&cursor, row.Data(), e)) {
    if (CompareByCaseMode(DepotName().Text(row.Data()).Text(), name.Text()) ==
        0) {
      return true;
    }
  }
  return false;
}

// Puts the depot's row and then, when that went well, its domain row.
void CreateDepot(DbTable *depot, DbTable *domain, const StrPtr &name, int type,
                 const char *description, Error *e) {
  static const StepColumn map(DbDepotRecordIo, "DPmap");
  StepRow row(DbDepotRecordIo);
  DepotName().SetText(row.Data(), name);
  DepotType().SetInt(row.Data(), type);
  StrBuf all(name);
  // Example: the name "repo" gives the map "repo/...".
  all.AppendText("/...");
  map.SetText(row.Data(), all);
  StepPut(depot, row.Data(), e);
  if (e->Failed()) return;

  // The domain row is reached only when the depot put succeeded, so a failure never leaves a
  // domain row without its depot.
  DomainRow d;
  d.DOname = name;
  d.DOtype = kDepotDomain;
  d.Clear();
  d.DOdesc = StrPtr(description);
  StepPut(domain, d.Data(), e);
}

// The rows of table whose path column lies under "//name/...".
class UnderDepot {
 public:
  UnderDepot(DbTableLocker *locker, int table, int level, const char *column,
             const StrPtr &name) {
    StrBuf path;
    MakeDepotAllPath(&path, name);
    map_.AddLine(path, StrPtr(""), kMapFlagMap);
    // Both stages get the same map and column, the scan stage wrapping the plain table pipe and
    // the check stage wrapping the scan.
    pipe_ = new DbPipeMapCheck(
        new DbPipeMapScan(new DbPipeDb(locker, table, level, 0), column, &map_,
                          0),
        column, &map_, 0);
  }
  // Copying is refused because each object deletes its pipe, and a copy would delete it a second
  // time.
  UnderDepot(const UnderDepot &) = delete;
  UnderDepot &operator=(const UnderDepot &) = delete;
  ~UnderDepot() { delete pipe_; }
  DbPipe *Pipe() const { return pipe_; }

 private:
  ViewMap map_;
  DbPipe *pipe_;
};

// The steps that only add one named depot when it is missing.
void CreateUnlessPresent(DataManager *dm, const char *name, int type,
                         const char *description, Error *e) {
  // Both tables stay locked for writing across the check and the create, so the check still holds
  // when the create runs.
  DbTableLocker locker(dm->TableSet());
  DbTable *depot = locker.GetDb(kTableDepot, DbTable::kWrite);
  DbTable *domain = locker.GetDb(kTableDomain, DbTable::kWrite);
  if (!depot || !domain || !locker.LockAll(e)) return;
  // When HasDepot returns false, a failed e still ends the step before any create.
  if (HasDepot(depot, StrPtr(name), e) || e->Failed()) return;
  CreateDepot(depot, domain, StrPtr(name), type, description, e);
}

}  // namespace

void IntializeDepotDepot(DataManager *dm, ServerEnvironment *, ServerLocks *,
                         Error *e) {
  const StrPtr name("depot");
  DbTableLocker locker(dm->TableSet());
  DbTable *depot = locker.GetDb(kTableDepot, DbTable::kWrite);
  DbTable *domain = locker.GetDb(kTableDomain, DbTable::kWrite);
  DbTable *view = locker.GetDb(kTableView, DbTable::kWrite);
  UnderDepot revs(&locker, kTableRev, DbTable::kRead, "REdfile", name);
  UnderDepot locks(&locker, kTableLocks, DbTable::kRead, "LOdfile", name);
  if (!depot || !domain || !view || !revs.Pipe()->Record() ||
      !locks.Pipe()->Record() || !locker.LockAll(e)) {
    return;
  }
  if (HasDepot(depot, name, e) || e->Failed()) return;

  // needed turns true at the first of three tests that holds: db.depot is empty, a revision lies
  // under the depot, or a lock does; later tests are skipped once one holds or e fails.
  bool needed;
  {
    StepRow any(DbDepotRecordIo);
    DbCursor cursor(depot);
    needed = !depot->Scan(&cursor, any.Data(), e);
  }
  if (e->Failed()) return;
  if (!needed) {
    StepRow rev(DbRevRecordIo);
    // Only whether one row exists matters; the row itself is discarded.
    needed = revs.Pipe()->Get(rev.Data(), e) != 0;
  }
  if (!needed && !e->Failed()) {
    StepRow lock(DbLocksRecordIo);
    needed = locks.Pipe()->Get(lock.Data(), e) != 0;
  }
  if (e->Failed()) return;
  if (needed) {
    CreateDepot(depot, domain, name, kLocalDepot, "Default depot", e);
    return;
  }

  // No depot of that name will exist: client views that name it go.
  StrBuf all;
  MakeDepotAllPath(&all, name);
  ViewRow row;
  DbCursor cursor(view);
  while (!e->Failed() && view->Scan(&cursor, row.Data(), e)) {
    // Only an exact match is deleted: a view line "//depot/..." goes, while "//depot/main/..."
    // stays.
    if (row.VIdfile.SameBytes(all)) view->Delete(row.Data(), e);
  }
}

void MoveSpecDepot(DataManager *dm, ServerEnvironment *, ServerLocks *,
                   Error *e) {
  DbTableLocker locker(dm->TableSet());
  DbTable *depot = locker.GetDb(kTableDepot, DbTable::kRead);
  DbTable *rev = locker.GetDb(kTableRev, DbTable::kWrite);
  DbTable *revhx = locker.GetDb(kTableRevhx, DbTable::kWrite);
  DbTable *revdx = locker.GetDb(kTableRevdx, DbTable::kWrite);
  DbTable *revsx = locker.GetDb(kTableRevsx, DbTable::kWrite);
  if (!depot || !rev || !revhx || !revdx || !revsx || !locker.LockAll(e)) {
    return;
  }

  StrBuf spec;
  {
    StepRow row(DbDepotRecordIo);
    DbCursor cursor(depot);
    while (!e->Failed() && depot->Scan(&cursor, row.Data(), e)) {
      // The scan stops at the first spec depot; when none exists spec stays empty and the step
      // does nothing.
      if (DepotType().Int(row.Data()) == kSpecDepot) {
        spec = DepotName().Text(row.Data());
        break;
      }
    }
  }
  if (e->Failed() || spec.IsEmpty()) return;

  UnderDepot revs(&locker, kTableRev, DbTable::kWrite, "REdfile", spec);
  StepRow row(DbRevRecordIo);
  while (!e->Failed() && revs.Pipe()->Get(row.Data(), e)) {
    // Each revision is put into db.revsx first and is deleted from the other three tables only
    // after that put succeeds.
    StepPut(revsx, row.Data(), e);
    if (e->Failed()) break;
    rev->Delete(row.Data(), e);
    revhx->Delete(row.Data(), e);
    revdx->Delete(row.Data(), e);
  }
}

void InitializeGraphDepot(DataManager *dm, ServerEnvironment *, ServerLocks *,
                          Error *e) {
  CreateUnlessPresent(dm, "repo", kGraphDepot, "Default graph depot", e);
}

void IntializeExtsDepot182(DataManager *dm, ServerEnvironment *, ServerLocks *,
                           Error *e) {
  DbTableLocker locker(dm->TableSet());
  DbTable *depot = locker.GetDb(kTableDepot, DbTable::kWrite);
  DbTable *domain = locker.GetDb(kTableDomain, DbTable::kWrite);
  if (!depot || !domain || !locker.LockAll(e)) return;

  StrBuf candidate(StrPtr(".zq-extensions"));
  // Example: when ".zq-extensions" and ".zq-extensions-1" exist, the loop tries
  // ".zq-extensions-2", finds it free and creates it.
  for (int i = 1; HasDepot(depot, candidate, e) && !e->Failed(); ++i) {
    candidate = StrPtr(".zq-extensions-");
    candidate.AppendInt(i);
  }
  if (e->Failed()) return;
  CreateDepot(depot, domain, candidate, kExtensionDepot, "ZQ Extensions depot.",
              e);
}

void InitializeTraitsDepot(DataManager *dm, ServerEnvironment *, ServerLocks *,
                           Error *e) {
  CreateUnlessPresent(dm, ".zq-traits", kTraitDepot, "ZQ Traits depot.", e);
}
