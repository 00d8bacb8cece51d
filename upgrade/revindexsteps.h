// The upgrade steps of 2005 to 2009: the revision index tables and
// "db.locks" are rebuilt from the tables they index, each change gets the
// common root of its files, dated bodies move into the text tables, and
// tables no longer used are removed. env and locks are not used. A failure
// stays in *e with what was written before it; a rebuilt table emptied
// before a failure is rebuilt whole by running the step again.
#ifndef QF_UPGRADE_REVINDEXSTEPS_H_
#define QF_UPGRADE_REVINDEXSTEPS_H_

class DataManager;
class Error;
class ServerEnvironment;
class ServerLocks;

// "db.revhx" anew: the head revision of every file whose head is live.
void BuildHeadRev(DataManager *dm, ServerEnvironment *env, ServerLocks *locks,
                  Error *e);
// "db.revdx" anew: the head revision of every file whose head is deleted,
// purged, moved away or archived.
void BuildDelRev(DataManager *dm, ServerEnvironment *env, ServerLocks *locks,
                 Error *e);
// "db.locks" anew: one row per "db.working" row.
void BuildLocks(DataManager *dm, ServerEnvironment *env, ServerLocks *locks,
                Error *e);
// Deletes the file of "db.archive".
void RemoveArchiveTable(DataManager *dm, ServerEnvironment *env,
                        ServerLocks *locks, Error *e);
// Sets each change's CHroot to the directory its files in "db.revcx" share,
// followed by "*" when they all lie in it, else by "...". Changes without a
// "db.change" row are passed over.
void BuildCommonPath(DataManager *dm, ServerEnvironment *env,
                     ServerLocks *locks, Error *e);
// Copies "db.boddate" and "db.ixdate" rows into "db.bodtext" and
// "db.ixtext", the date written as 12 zero-padded digits.
void MoveBodyDate(DataManager *dm, ServerEnvironment *env, ServerLocks *locks,
                  Error *e);
// Deletes the files of "db.boddate" and "db.ixdate".
void RemoveBodyDate(DataManager *dm, ServerEnvironment *env, ServerLocks *locks,
                    Error *e);

#endif  // QF_UPGRADE_REVINDEXSTEPS_H_
