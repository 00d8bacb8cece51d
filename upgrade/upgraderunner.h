// The upgrade runner, as a caller outside the server layer uses it: build
// the root's environment and server locks, then run steps by name on the
// database root.
//
//   ServerEnvironment env;              // plain defaults
//   env.unicode = unicode;              // what the caller knows of the root
//   for (int64_t &limit : env.free_space_min) limit = 40;
//   ServerLocks locks(&env);
//   dm->RunUpgrade(&env, &locks, StrPtr("BuildHaveMaps"), &e);
//   if (!e.Failed()) dm->RunUpgrade(&env, &locks,
//                                   StrPtr("BuildStorage191"), &e);
//
// DataManager::RunUpgrade prints the step's description (or, for a name
// that is no step, the list of steps) on standard output, records the step
// in "db.upgrades" and leaves the outcome in the Error. The operations are
// declared with the database root (db/datamanager.h) and defined in
// upgraderunner.cc; a program that calls them links qf_upgrade.
#ifndef QF_UPGRADE_UPGRADERUNNER_H_
#define QF_UPGRADE_UPGRADERUNNER_H_

#include "db/datamanager.h"
#include "server/serverenvironment.h"
#include "server/serverlocks.h"
#include "upgrade/upgradesteps.h"

#endif  // QF_UPGRADE_UPGRADERUNNER_H_
