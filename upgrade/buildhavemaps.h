// The upgrade step that rebuilds every client's have map.
#ifndef QF_UPGRADE_BUILDHAVEMAPS_H_
#define QF_UPGRADE_BUILDHAVEMAPS_H_

class DataManager;
class Error;
class ServerEnvironment;
class ServerLocks;

// Rewrites the view rows of every loaded client ("db.domain" type 'c'):
// its old have-map lines (VImapflag 3) are dropped and new ones derived from
// the client's "db.have" and "db.working" rows; the side-map rows come
// first, then the view, then the have map, renumbered from 0 with empty
// comments. Rows with both paths empty go. A failure ends the step: clients
// before it stay rewritten, the rest keep their rows. env and locks are not
// used.
void BuildHaveMaps(DataManager *dm, ServerEnvironment *env, ServerLocks *locks,
                   Error *e);

#endif  // QF_UPGRADE_BUILDHAVEMAPS_H_
