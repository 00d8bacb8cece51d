// The upgrade steps of 2001 and 2002: tables whose rows mixed two kinds of
// record are split, and the file type of temporary-object files takes its
// newer form. Each step locks the tables it names for its whole run and
// does nothing when that fails; env and locks are not used. A failure stays
// in *e with what was written before it.
#ifndef QF_UPGRADE_TABLESPLITSTEPS_H_
#define QF_UPGRADE_TABLESPLITSTEPS_H_

class DataManager;
class Error;
class ServerEnvironment;
class ServerLocks;

// "db.integ" rows of a committed integration (INcomm set) become
// "db.integed" rows, the others "db.resolve" rows; each moved row leaves
// "db.integ" once its new row is in.
void SplitInteg(DataManager *dm, ServerEnvironment *env, ServerLocks *locks,
                Error *e);

// The "db.have" rows of each label's path ("//label/...") become its
// "db.label" rows.
void SplitHave(DataManager *dm, ServerEnvironment *env, ServerLocks *locks,
               Error *e);

// Copies every pending "db.change" row into "db.changex".
void SplitChange(DataManager *dm, ServerEnvironment *env, ServerLocks *locks,
                 Error *e);

// Rewrites old temporary-object types (storage 4 or 6) in "db.rev": the
// newest revision keeps its action; older live revisions are purged (6),
// except the newest one below a deleted head, and each gets a "db.revcx"
// row. Older deleted revisions keep their old type.
void TempObjRevUpdate(DataManager *dm, ServerEnvironment *env,
                      ServerLocks *locks, Error *e);

// Rewrites old temporary-object types in "db.working".
void TempObjWorkingUpdate(DataManager *dm, ServerEnvironment *env,
                          ServerLocks *locks, Error *e);

// The newer form of a file type: storage 4 becomes 1 and 6 becomes 3, with
// bit 0x80 set; other types come back unchanged.
int TempObjType(int type);

#endif  // QF_UPGRADE_TABLESPLITSTEPS_H_
