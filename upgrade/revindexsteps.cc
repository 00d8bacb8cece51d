/*
 * Upgrade steps that rebuild or move table contents. Each step opens its tables through a
 * DbTableLocker and locks them all before reading. It then copies or converts the source rows into
 * a target, and every write goes through StepPut. A failure stops the scan at once. Tables that
 * are rebuilt from scratch are emptied first, so a rerun does not add to old rows.
 */
#include "upgrade/revindexsteps.h"

#include "db/datamanager.h"
#include "db/dbcursor.h"
#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/strtemplate.h"
#include "schema/layouts.h"
#include "schema/tablelist.h"
#include "server/rowconverters.h"
#include "upgrade/steptables.h"

namespace {

// Empties target, then puts into it the head revision of each file whose
// head is deleted-like exactly when want_deleted.
void BuildHeadIndex(DataManager *dm, int target, bool want_deleted, Error *e) {
  static const StepColumn action(DbRevRecordIo, "REaction");
  dm->EmptyTable(target, e);
  if (e->Failed()) return;

  DbTableLocker locker(dm->TableSet());
  DbTable *index = locker.GetDb(target, DbTable::kWrite);
  // Only the first row of each file, its highest revision, comes through.
  DbPipeUniq heads(new DbPipeDb(&locker, kTableRev, DbTable::kRead, 0),
                   "REdfile");
  // A missing table or pipe record returns before any row is read.
  if (!index || !heads.Record() || !locker.LockAll(e)) return;

  StepRow row(DbRevRecordIo);
  while (!e->Failed() && heads.Get(row.Data(), e)) {
    // The same scan fills db.revhx with want_deleted false and db.revdx with true. When both steps
    // run, each file's head lands in exactly one of them.
    if (DeletedLikeAction(action.Int(row.Data())) == want_deleted) {
      StepPut(index, row.Data(), e);
    }
  }
}

// Opens table through a locker at level and deletes its file.
void RemoveTable(DataManager *dm, int table, int level, Error *e) {
  DbTableLocker locker(dm->TableSet());
  DbTable *t = locker.GetDb(table, level);
  if (!t) return;
  // Tables opened unlocked skip LockAll and are removed without a lock, as RemoveBodyDate does.
  if (level != DbTable::kUnlocked && !locker.LockAll(e)) return;
  t->Remove(e);
}

}  // namespace

void BuildHeadRev(DataManager *dm, ServerEnvironment *, ServerLocks *,
                  Error *e) {
  BuildHeadIndex(dm, kTableRevhx, false, e);
}

void BuildDelRev(DataManager *dm, ServerEnvironment *, ServerLocks *,
                 Error *e) {
  BuildHeadIndex(dm, kTableRevdx, true, e);
}

void BuildLocks(DataManager *dm, ServerEnvironment *, ServerLocks *, Error *e) {
  dm->EmptyTable(kTableLocks, e);
  if (e->Failed()) return;

  DbTableLocker locker(dm->TableSet());
  DbTable *locks = locker.GetDb(kTableLocks, DbTable::kWrite);
  DbTable *working = locker.GetDb(kTableWorking, DbTable::kRead);
  if (!locks || !working || !locker.LockAll(e)) return;

  StepRow row(DbWorkingRecordIo);
  StepRow lock(DbLocksRecordIo);
  DbCursor cursor(working);
  while (!e->Failed() && working->Scan(&cursor, row.Data(), e)) {
    // Both buffers are reused across rows. Each lock row comes from WorkingRowToLockRow applied to
    // the current working row.
    WorkingRowToLockRow(lock.Data(), row.Data());
    StepPut(locks, lock.Data(), e);
  }
}

void RemoveArchiveTable(DataManager *dm, ServerEnvironment *, ServerLocks *,
                        Error *e) {
  RemoveTable(dm, kTableArchive, DbTable::kRead, e);
}

void BuildCommonPath(DataManager *dm, ServerEnvironment *, ServerLocks *,
                     Error *e) {
  static const StepColumn rx_change(DbRevcxRecordIo, "RXchange"),
      rx_dfile(DbRevcxRecordIo, "RXdfile");
  static const StepColumn ch_change(DbChangeRecordIo, "CHchange"),
      ch_root(DbChangeRecordIo, "CHroot");

  DbTableLocker locker(dm->TableSet());
  DbTable *change = locker.GetDb(kTableChange, DbTable::kWrite);
  DbPipeDb files(&locker, kTableRevcx, DbTable::kRead, 0);
  if (!change || !files.Record() || !locker.LockAll(e)) return;

  // acc gathers the shared path of the current change's files. A non-zero flag, set by
  // TrimToCommonPath, later selects "..." over "*". Both are reset after each change.
  StrBuf acc;
  int flag = 0;
  int64_t current = 0;
  StepRow ch(DbChangeRecordIo);
  // finish appends the suffix, looks up the change row for current, and rewrites only its CHroot.
  auto finish = [&] {
    acc.AppendText(flag ? "..." : "*");
    ch_change.SetInt(ch.Data(), current);
    if (change->Get(ch.Data(), e)) {
      ch_root.SetText(ch.Data(), acc);
      StepPut(change, ch.Data(), e);
    }
    acc.Clear();
    flag = 0;
  };

  StepRow row(DbRevcxRecordIo);
  while (!e->Failed() && files.Get(row.Data(), e)) {
    const int64_t number = rx_change.Int(row.Data());
    // Rows of one change must arrive together: changes 7, 7, 9 flush 7 on reaching 9, and flush 9
    // after the loop. A current of 0 means no change has been seen yet.
    if (current != 0 && current != number) finish();
    if (e->Failed()) break;
    TrimToCommonPath(&acc, &flag, rx_dfile.Text(row.Data()));
    current = number;
  }
  if (!e->Failed() && current != 0) finish();
}

void MoveBodyDate(DataManager *dm, ServerEnvironment *, ServerLocks *,
                  Error *e) {
  static const StepColumn bd_key(DbBoddateRecordIo, "BDkey"),
      bd_attr(DbBoddateRecordIo, "BDattr"),
      bd_date(DbBoddateRecordIo, "BDdate");
  static const StepColumn bt_key(DbBodtextRecordIo, "BTkey"),
      bt_attr(DbBodtextRecordIo, "BTattr"),
      bt_bulk(DbBodtextRecordIo, "BTbulk"),
      bt_text(DbBodtextRecordIo, "BTtext");
  static const StepColumn id_date(DbIxdateRecordIo, "IDdate"),
      id_attr(DbIxdateRecordIo, "IDattr"),
      id_value(DbIxdateRecordIo, "IDvalue");
  static const StepColumn it_word(DbIxtextRecordIo, "ITword"),
      it_attr(DbIxtextRecordIo, "ITattr"),
      it_value(DbIxtextRecordIo, "ITvalue");

  DbTableLocker locker(dm->TableSet());
  DbTable *boddate = locker.GetDb(kTableBoddate, DbTable::kRead);
  DbTable *ixdate = locker.GetDb(kTableIxdate, DbTable::kRead);
  DbTable *bodtext = locker.GetDb(kTableBodtext, DbTable::kWrite);
  DbTable *ixtext = locker.GetDb(kTableIxtext, DbTable::kWrite);
  if (!boddate || !ixdate || !bodtext || !ixtext || !locker.LockAll(e)) {
    return;
  }

  {
    StepRow in(DbBoddateRecordIo);
    StepRow out(DbBodtextRecordIo);
    DbCursor cursor(boddate);
    while (!e->Failed() && boddate->Scan(&cursor, in.Data(), e)) {
      bt_key.SetText(out.Data(), bd_key.Text(in.Data()));
      bt_attr.SetInt(out.Data(), bd_attr.Int(in.Data()));
      bt_bulk.SetInt(out.Data(), 0);
      // BTbulk is set to 0, and a date of 42 becomes the text 000000000042.
      bt_text.SetText(out.Data(), PaddedDecimal12(bd_date.Int(in.Data())));
      StepPut(bodtext, out.Data(), e);
    }
  }
  // The index copy runs only when the body copy finished without failure.
  if (!e->Failed()) {
    StepRow in(DbIxdateRecordIo);
    StepRow out(DbIxtextRecordIo);
    DbCursor cursor(ixdate);
    while (!e->Failed() && ixdate->Scan(&cursor, in.Data(), e)) {
      it_word.SetText(out.Data(), PaddedDecimal12(id_date.Int(in.Data())));
      it_attr.SetInt(out.Data(), id_attr.Int(in.Data()));
      it_value.SetText(out.Data(), id_value.Text(in.Data()));
      StepPut(ixtext, out.Data(), e);
    }
  }
  // Read locks on the two source tables are released here, while the write locks stay until the
  // locker ends.
  locker.UnlockOne(kTableBoddate);
  locker.UnlockOne(kTableIxdate);
}

void RemoveBodyDate(DataManager *dm, ServerEnvironment *, ServerLocks *,
                    Error *e) {
  RemoveTable(dm, kTableBoddate, DbTable::kUnlocked, e);
  RemoveTable(dm, kTableIxdate, DbTable::kUnlocked, e);
}
