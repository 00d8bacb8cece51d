// Row converters and comparers of the upgrade steps and the merge tool: each
// copies or compares columns of rows it is handed and touches no table.
// Rows are raw rows of the named table's current layout.
//
// Thread rules: none; the functions keep no state.
#ifndef QF_SERVER_ROWCONVERTERS_H_
#define QF_SERVER_ROWCONVERTERS_H_

struct ViewRow;

// 1 when VImapflag, VIdfile, VIvfile or VIcomment differ (texts byte for
// byte), else 0. VIname and VIseq are not compared.
int ViewRowDiffers(const ViewRow *a, const ViewRow *b);

// 1 when the "db.trigger" row's TRtfile is not empty.
int TriggerRowHasTfile(const char *trigger_row);

// A "db.locks" row from a "db.working" row: file, client, user, action,
// lock state and change.
void WorkingRowToLockRow(char *lock_row, const char *working_row);

// A "db.revcx" row from a "db.rev" row: change, file, revision, action.
void RevRowToRevcxRow(char *revcx_row, const char *rev_row);

// A "db.storagesx" row from a "db.storage" (or "db.storagesh") row:
// digest, size, archive file, revision and type.
void StorageRowToIndexRow(char *index_row, const char *storage_row);

#endif  // QF_SERVER_ROWCONVERTERS_H_
