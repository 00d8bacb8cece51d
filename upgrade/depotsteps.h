// The upgrade steps that create the depots a server expects, or move the
// revisions of a spec-type depot into their own table. Each locks its tables
// once for its whole run and does nothing when that fails; env and locks
// are not used. A failure stays in *e with what was written before it.
//
// A depot made here is a "db.depot" row (name, kind, map "name/...") and a
// "db.domain" row of type 'd' stamped with the time of the run.
#ifndef QF_UPGRADE_DEPOTSTEPS_H_
#define QF_UPGRADE_DEPOTSTEPS_H_

class DataManager;
class Error;
class ServerEnvironment;
class ServerLocks;

// Creates the local depot "depot" when no depot of that name exists (names
// compared under the case mode) and either no depot exists at all or some
// revision or lock lies under "//depot/...". Otherwise every client's view
// line whose depot side is exactly "//depot/..." is deleted.
void IntializeDepotDepot(DataManager *dm, ServerEnvironment *env,
                         ServerLocks *locks, Error *e);

// Moves the revisions under the first spec depot (in "db.depot" order) from
// "db.rev", "db.revhx" and "db.revdx" to "db.revsx". Each revision is in
// "db.revsx" before it leaves the others, so a failure loses none.
void MoveSpecDepot(DataManager *dm, ServerEnvironment *env, ServerLocks *locks,
                   Error *e);

// Creates the graph depot "repo" unless it exists.
void InitializeGraphDepot(DataManager *dm, ServerEnvironment *env,
                          ServerLocks *locks, Error *e);

// Creates the extensions depot ".zq-extensions", or, when that name is
// taken, ".zq-extensions-N" for the lowest free N from 1.
void IntializeExtsDepot182(DataManager *dm, ServerEnvironment *env,
                           ServerLocks *locks, Error *e);

// Creates the traits depot ".zq-traits" unless it exists.
void InitializeTraitsDepot(DataManager *dm, ServerEnvironment *env,
                           ServerLocks *locks, Error *e);

#endif  // QF_UPGRADE_DEPOTSTEPS_H_
