/*
 * Moves rows of older tables into the tables that replace them, and rewrites old temporary-object
 * file types in place. Integration records are split into db.integed and db.resolve rows. Have
 * rows under label domains move into db.label, and some change rows are copied into db.changex.
 * The rev and working rows of the two old storage kinds get their new type. Each step gets all its
 * tables from one DbTableLocker and locks them through LockTables before reading. Output rows are
 * built with StepColumn and StepRow, and every write goes through StepPut so a test hook can
 * refuse it. The column lookups are function-local statics, built on a step's first call.
 */
#include "upgrade/tablesplitsteps.h"

#include <initializer_list>
#include <memory>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbcursor.h"
#include "db/dbpipe.h"
#include "db/dbpipemap.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvutil.h"
#include "foundation/error.h"
#include "foundation/viewmap.h"
#include "schema/layouts.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "server/rowconverters.h"
#include "upgrade/steptables.h"

namespace {

// Only domains whose DOtype is this byte are handled by SplitHave.
constexpr uint8_t kLabelType = 'l';

// Old temporary objects are the rows whose storage nibble (type & 0xF) is 4 or 6.
bool OldTempObj(int64_t type) {
  const int64_t storage = type & 0xF;
  return storage == 4 || storage == 6;
}

// Locks the requested tables; false when one is missing or locking failed.
bool LockTables(DbTableLocker *locker, std::initializer_list<DbTable *> tables,
                Error *e) {
  // A null table fails before any locking is tried. The result is false without any failure left
  // in *e.
  for (DbTable *t : tables) {
    if (!t) return false;
  }
  return locker->LockAll(e) != 0;
}

}  // namespace

// Clears bit 4 and adds 0x81 for nibble 4 or 0x83 for nibble 6. For example, 0x4 becomes 0x81, 0x6
// becomes 0x2 | 0x83 = 0x83, and 0x14 becomes 0x91. Any other type is returned unchanged.
int TempObjType(int type) {
  if (!OldTempObj(type)) return type;
  return (type & ~4) | ((type & 0xF) == 4 ? 0x81 : 0x83);
}

// Rows with INcomm set become db.integed rows; the others become db.resolve rows. Each source row
// is deleted from db.integ once its put succeeds.
void SplitInteg(DataManager *dm, ServerEnvironment *, ServerLocks *, Error *e) {
  static const StepColumn in_tfile(DbIntegRecordIo, "INtfile"),
      in_ffile(DbIntegRecordIo, "INffile"),
      in_sfrev(DbIntegRecordIo, "INsfrev"),
      in_efrev(DbIntegRecordIo, "INefrev"), in_trev(DbIntegRecordIo, "INtrev"),
      in_how(DbIntegRecordIo, "INhow"), in_comm(DbIntegRecordIo, "INcomm"),
      in_res(DbIntegRecordIo, "INres"), in_change(DbIntegRecordIo, "INchange");
  static const StepColumn ed_tfile(DbIntegedRecordIo, "INtfile"),
      ed_ffile(DbIntegedRecordIo, "INffile"),
      ed_sfrev(DbIntegedRecordIo, "INsfrev"),
      ed_efrev(DbIntegedRecordIo, "INefrev"),
      ed_strev(DbIntegedRecordIo, "INstrev"),
      ed_etrev(DbIntegedRecordIo, "INetrev"),
      ed_how(DbIntegedRecordIo, "INhow"),
      ed_change(DbIntegedRecordIo, "INchange");
  static const StepColumn rs_tfile(DbResolveRecordIo, "RStfile"),
      rs_ffile(DbResolveRecordIo, "RSffile"),
      rs_sfrev(DbResolveRecordIo, "RSsfrev"),
      rs_efrev(DbResolveRecordIo, "RSefrev"),
      rs_strev(DbResolveRecordIo, "RSstrev"),
      rs_etrev(DbResolveRecordIo, "RSetrev"),
      rs_how(DbResolveRecordIo, "RShow"),
      rs_state(DbResolveRecordIo, "RSstate"),
      rs_bfile(DbResolveRecordIo, "RSbfile"),
      rs_brev(DbResolveRecordIo, "RSbrev");

  DbTableLocker locker(dm->TableSet());
  DbTable *integ = locker.GetDb(kTableInteg, DbTable::kWrite);
  DbTable *integed = locker.GetDb(kTableInteged, DbTable::kWrite);
  DbTable *resolve = locker.GetDb(kTableResolve, DbTable::kWrite);
  if (!LockTables(&locker, {integ, integed, resolve}, e)) return;

  StepRow row(DbIntegRecordIo);
  DbCursor cursor(integ);
  while (!e->Failed() && integ->Scan(&cursor, row.Data(), e)) {
    const char *in = row.Data();
    if (in_comm.Int(in) != 0) {
      StepRow out(DbIntegedRecordIo);
      char *o = out.Data();
      const int64_t trev = in_trev.Int(in);
      ed_tfile.SetText(o, in_tfile.Text(in));
      ed_ffile.SetText(o, in_ffile.Text(in));
      ed_sfrev.SetInt(o, in_sfrev.Int(in));
      ed_efrev.SetInt(o, in_efrev.Int(in));
      // The target range ends at INtrev and starts one below it, never below 0. For example, 5
      // gives 4..5 and 0 gives 0..0.
      ed_strev.SetInt(o, trev == 0 ? 0 : trev - 1);
      ed_etrev.SetInt(o, trev);
      ed_how.SetInt(o, in_how.Int(in));
      ed_change.SetInt(o, in_change.Int(in));
      StepPut(integed, o, e);
    } else {
      StepRow out(DbResolveRecordIo);
      char *o = out.Data();
      rs_tfile.SetText(o, in_tfile.Text(in));
      rs_ffile.SetText(o, in_ffile.Text(in));
      rs_sfrev.SetInt(o, in_sfrev.Int(in));
      rs_efrev.SetInt(o, in_efrev.Int(in));
      // Resolve rows carry no target range. Their base is the source file at its start revision.
      rs_strev.SetInt(o, 0);
      rs_etrev.SetInt(o, 0);
      rs_how.SetInt(o, in_how.Int(in));
      // The state is 2 when INres is nonzero, and 1 otherwise.
      rs_state.SetInt(o, in_res.Int(in) != 0 ? 2 : 1);
      rs_bfile.SetText(o, in_ffile.Text(in));
      rs_brev.SetInt(o, in_sfrev.Int(in));
      StepPut(resolve, o, e);
    }
    // A refused put leaves the source row in place, and the loop stops on the failure.
    if (!e->Failed()) integ->Delete(row.Data(), e);
  }
}

// For each label domain, the have rows whose HAcfile the label's map matches become db.label rows
// (domain name, depot file, revision) and are deleted from db.have.
void SplitHave(DataManager *dm, ServerEnvironment *, ServerLocks *, Error *e) {
  static const StepColumn ha_dfile(DbHaveRpRecordIo, "HAdfile"),
      ha_rev(DbHaveRpRecordIo, "HArev");
  static const StepColumn la_name(DbLabelRecordIo, "LAname"),
      la_file(DbLabelRecordIo, "LAfile"), la_rev(DbLabelRecordIo, "LArev");

  DbTableLocker locker(dm->TableSet());
  DbTable *domain = locker.GetDb(kTableDomain, DbTable::kRead);
  DbTable *have = locker.GetDb(kTableHave, DbTable::kWrite);
  DbTable *label = locker.GetDb(kTableLabel, DbTable::kWrite);
  if (!LockTables(&locker, {domain, have, label}, e)) return;

  DomainRow d;
  DbCursor domains(domain);
  while (!e->Failed() && domain->Scan(&domains, d.Data(), e)) {
    if (d.DOtype != kLabelType) continue;
    StrBuf path;
    MakeDepotAllPath(&path, d.DOname);
    ViewMap map;
    // The map has one line: the domain's all-files path, with an empty right side.
    map.AddLine(path, StrPtr(""), kMapFlagMap);
    // The have table stays with the locker: the pipe only reads it.
    DbPipeMapCheck pipe(
        new DbPipeMapScan(new DbPipeDb(&locker, kTableHave, DbTable::kWrite, 0),
                          "HAcfile", &map, 0),
        "HAcfile", &map, 0);
    StepRow h(DbHaveRpRecordIo);
    while (!e->Failed() && pipe.Get(h.Data(), e)) {
      StepRow l(DbLabelRecordIo);
      la_name.SetText(l.Data(), d.DOname);
      la_file.SetText(l.Data(), ha_dfile.Text(h.Data()));
      la_rev.SetInt(l.Data(), ha_rev.Int(h.Data()));
      StepPut(label, l.Data(), e);
      // The have row goes only after its label row was stored.
      if (!e->Failed()) have->Delete(h.Data(), e);
    }
  }
}

void SplitChange(DataManager *dm, ServerEnvironment *, ServerLocks *,
                 Error *e) {
  static const StepColumn status(DbChangeRecordIo, "CHstatus");
  DbTableLocker locker(dm->TableSet());
  DbTable *change = locker.GetDb(kTableChange, DbTable::kRead);
  DbTable *changex = locker.GetDb(kTableChangex, DbTable::kWrite);
  if (!LockTables(&locker, {change, changex}, e)) return;

  StepRow row(DbChangeRecordIo);
  DbCursor cursor(change);
  while (!e->Failed() && change->Scan(&cursor, row.Data(), e)) {
    // db.change is only read, so every change row stays. Rows whose CHstatus lacks bit 1 are also
    // put into db.changex.
    if ((status.Int(row.Data()) & 1) == 0) StepPut(changex, row.Data(), e);
  }
}

void TempObjRevUpdate(DataManager *dm, ServerEnvironment *, ServerLocks *,
                      Error *e) {
  static const StepColumn dfile(DbRevRecordIo, "REdfile"),
      type(DbRevRecordIo, "REtype"), action(DbRevRecordIo, "REaction");
  DbTableLocker locker(dm->TableSet());
  DbTable *rev = locker.GetDb(kTableRev, DbTable::kWrite);
  DbTable *revcx = locker.GetDb(kTableRevcx, DbTable::kWrite);
  if (!LockTables(&locker, {rev, revcx}, e)) return;

  DbArray kept(&DbRevRecordIo, nullptr);
  StepRow row(DbRevRecordIo);
  StepRow cx(DbRevcxRecordIo);
  StrBuf last;
  // Tells whether the current file's first row was an old temporary object with a deleted-like
  // action. It is reset on each new file and after the first later row it spares.
  bool head_deleted = false;
  DbCursor cursor(rev);
  while (!e->Failed() && rev->Scan(&cursor, row.Data(), e)) {
    char *r = row.Data();
    // Rows of one file arrive together, so a change of REdfile marks the file's first row.
    const bool first = !dfile.Text(r).SameBytes(last);
    if (first) head_deleted = false;
    if (OldTempObj(type.Int(r))) {
      type.SetInt(r, TempObjType(static_cast<int>(type.Int(r))));
      if (first) {
        head_deleted = DeletedLikeAction(action.Int(r));
        if (!kept.Put(r, e)) break;
      } else if (!DeletedLikeAction(action.Int(r))) {
        // Only the first non-deleted row after a deleted first row keeps its action; the rest get
        // action 6. For example, with actions 2, 0, 1, the 2 and 0 are kept and the 1 becomes 6.
        // Later deleted-like old-type rows are never kept, so db.rev keeps them unchanged.
        if (!head_deleted) action.SetInt(r, 6);
        if (!kept.Put(r, e)) break;
        head_deleted = false;
        RevRowToRevcxRow(cx.Data(), r);
        StepPut(revcx, cx.Data(), e);
      }
    }
    last = dfile.Text(r);
  }
  // Kept rows are written only after the scan has ended. The db.revcx rows were already put during
  // the scan.
  for (int i = 0; i < kept.Count() && !e->Failed(); ++i) {
    StepPut(rev, kept.Row(i), e);
  }
}

// Gives every old temporary-object working row its new type. The rows are collected during the
// scan and put back after it ends.
void TempObjWorkingUpdate(DataManager *dm, ServerEnvironment *, ServerLocks *,
                          Error *e) {
  static const StepColumn type(DbWorkingRecordIo, "WOtype");
  DbTableLocker locker(dm->TableSet());
  DbTable *working = locker.GetDb(kTableWorking, DbTable::kWrite);
  if (!LockTables(&locker, {working}, e)) return;

  DbArray kept(&DbWorkingRecordIo, nullptr);
  StepRow row(DbWorkingRecordIo);
  DbCursor cursor(working);
  while (!e->Failed() && working->Scan(&cursor, row.Data(), e)) {
    char *r = row.Data();
    if (!OldTempObj(type.Int(r))) continue;
    type.SetInt(r, TempObjType(static_cast<int>(type.Int(r))));
    if (!kept.Put(r, e)) break;
  }
  for (int i = 0; i < kept.Count() && !e->Failed(); ++i) {
    StepPut(working, kept.Row(i), e);
  }
}
