// The upgrade steps that rewrite users, configurables, templates, server
// rows and the small files of a server root:
//
//   step  name                              what it rewrites
//      6  ManglePasswords                   db.user passwords: digest, then
//                                           scramble under the user's name
//     21  AddConfig                         the five configurable counters
//                                           of db.counters into db.config
//     22  FixTiny                           "tiny.db" into its current layout
//     23  MoveLdapSpecs                     "ldap/*.zqs" into db.ldap
//     24  SplitTemplate                     shelved and workspace templates
//                                           into db.templatesx/db.templatewx
//     34  CorrectConfigurableServerNames    blanks of configurationVersion
//                                           sections become "_"
//     38  CleanServerLocks                  stale files of server.locks.dir
//     56  UpdateServerTypes2025.1           rmt-auth out of two service sets
//     59  IncreaseSecurityLevel2026.1       "security" below 4 becomes 4
//
// Each is an UpgradeFunction (upgradesteps.h) run by the upgrade runner,
// which stands in the server root: file paths are relative to it. Failures
// stay in the Error and end the step; what was written before stays.
//
// Secrets: ManglePasswords handles stored passwords; they never reach a
// message or a trace.
//
// Thread rules: the thread of the database root.
#ifndef QF_UPGRADE_CONFIGSTEPS_H_
#define QF_UPGRADE_CONFIGSTEPS_H_

class DataManager;
class Error;
class ServerEnvironment;
class ServerLocks;

void ManglePasswords(DataManager *dm, ServerEnvironment *env,
                     ServerLocks *locks, Error *e);
void AddConfig(DataManager *dm, ServerEnvironment *env, ServerLocks *locks,
               Error *e);
void IncreaseSecurityLevel2026_1(DataManager *dm, ServerEnvironment *env,
                                 ServerLocks *locks, Error *e);
void CorrectConfigurableServerNames(DataManager *dm, ServerEnvironment *env,
                                    ServerLocks *locks, Error *e);

void SplitTemplate(DataManager *dm, ServerEnvironment *env, ServerLocks *locks,
                   Error *e);
void UpdateServerTypes2025_1(DataManager *dm, ServerEnvironment *env,
                             ServerLocks *locks, Error *e);

// "tiny.db" as an older server wrote it: "DBvalue" of the plain key type,
// version 2, keyed by "DBkey". A file in any other version is refused by
// the engine's version check rather than misread.
void FixTiny(DataManager *dm, ServerEnvironment *env, ServerLocks *locks,
             Error *e);
void MoveLdapSpecs(DataManager *dm, ServerEnvironment *env, ServerLocks *locks,
                   Error *e);
void CleanServerLocks(DataManager *dm, ServerEnvironment *env,
                      ServerLocks *locks, Error *e);

#endif  // QF_UPGRADE_CONFIGSTEPS_H_
