// The upgrade steps that bring graph depot data to its newer form: every
// repository name ends in ".git" (with its archive following it), the
// owners of repositories and graph depots hold the admin permission, and
// the tables the server no longer keeps (db.repoview, db.graphindex) go.
//
// Thread rules: the thread of the data manager.
#ifndef QF_UPGRADE_GRAPHDEPOTSTEPS_H_
#define QF_UPGRADE_GRAPHDEPOTSTEPS_H_

class DataManager;
class Error;
class ServerEnvironment;
class ServerLocks;

// Renames repositories in db.repo, db.refhist, db.ref and (for names
// without wildcards) db.graphperm, moving each renamed repository's
// archive; grants the admin permission to repository and graph depot
// owners; removes db.repoview. A repository name that is not valid ends
// the renaming before any row changes.
void PerformUpgrade171(DataManager *dm, ServerEnvironment *env,
                       ServerLocks *locks, Error *e);

// Removes db.graphindex and sets every repository id (RPid) to 0.
void RemoveDbGraphIndex181(DataManager *dm, ServerEnvironment *env,
                           ServerLocks *locks, Error *e);

#endif  // QF_UPGRADE_GRAPHDEPOTSTEPS_H_
