// The upgrade steps that rewrite "db.trigger" rows and move the repository
// lists of connector servers into "db.svrview". Each locks its tables once
// for its whole run and does nothing when that fails; env and locks are not
// used. A failure stays in *e with what was written before it; a row whose
// rewrite failed keeps its old form.
#ifndef QF_UPGRADE_TRIGGERSTEPS_H_
#define QF_UPGRADE_TRIGGERSTEPS_H_

class DataManager;
class Error;
class ServerEnvironment;
class ServerLocks;

// Empties TRtfile of every trigger row.
void NormalizeTriggerFields182(DataManager *dm, ServerEnvironment *env,
                               ServerLocks *locks, Error *e);

// Appends " namespc ExampleInc" to the action of every trigger row that has
// a TRtfile and no namespace yet.
void AddDbTriggerExtNs(DataManager *dm, ServerEnvironment *env,
                       ServerLocks *locks, Error *e);

// Each connector server (SVtype 5) with a list of repository paths in
// SVexternalAddress gets one "db.svrview" row per path (SFtype 4, SFseq
// from 0 in list order) and an empty SVexternalAddress. The list is split
// at "," when it holds one, else at blanks; blanks around an item are
// dropped. Each path must pass the path rules; the first that fails ends
// the step, its server keeping its list.
void MoveUpdateCachedRepos192(DataManager *dm, ServerEnvironment *env,
                              ServerLocks *locks, Error *e);

#endif  // QF_UPGRADE_TRIGGERSTEPS_H_
