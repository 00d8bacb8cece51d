/*
 * Holds the numbered table of upgrade steps and the lookup that the runner uses to get a step's
 * function. Each row pairs the name a caller passes with the function to run and the description
 * printed when the step runs, and the row's index is the step number. UpgradeFunctionAt checks the
 * index and the row's function, then prefers a replacement from the overrides array.
 * ScopedUpgradeFunction sets that replacement for its own lifetime and restores the previous one
 * on destruction. Marker rows point at a function with no body, so they are found, announced and
 * recorded like steps that do work.
 */
#include "upgrade/upgradesteps.h"

#include "upgrade/buildhavemaps.h"
#include "upgrade/buildstorage.h"
#include "upgrade/configsteps.h"
#include "upgrade/depotsteps.h"
#include "upgrade/graphdepotsteps.h"
#include "upgrade/graphrefcount.h"
#include "upgrade/revindexsteps.h"
#include "upgrade/streamsteps.h"
#include "upgrade/tablesplitsteps.h"
#include "upgrade/triggersteps.h"

namespace {

// The marker steps: their number in "db.upgrades" records that a release
// was installed; there is nothing to do.
void Marker(DataManager *, ServerEnvironment *, ServerLocks *, Error *) {}

// There is one slot per step, and null means no replacement. The array is mutable, shared by every
// caller in the process, and has no locking.
UpgradeFunction overrides[kUpgradeStepCount] = {};

}  // namespace

// The position of each row is its step number, and that number is stored in "db.upgrades".
// Inserting, removing or moving a row would renumber every later step, which is why empty rows
// keep their numbers. A row name can differ from its function's name, for example
// "UpdateServerTypes2025.1" runs UpdateServerTypes2025_1, and callers must pass the row name.
constinit const UpgradeStep UpgradeSteps[kUpgradeStepCount] = {
    {"SplitInteg", SplitInteg,
     "2001.1: splitting db.integ into db.integed/db.resolve."},  // 0
    {"SplitHave", SplitHave,
     "2001.1: splitting db.have into db.have and db.label."},  // 1
    {"SplitChange", SplitChange,
     "2002.1: splitting pending db.change into db.changex."},  // 2
    {"TempObjRevUpdate", TempObjRevUpdate,
     "2002.2: upgrading tempobj filetype in db.rev."},  // 3
    {"TempObjWorkingUpdate", TempObjWorkingUpdate,
     "2002.2: upgrading tempobj filetype in db.working."},  // 4
    {"IntializeDepotDepot", IntializeDepotDepot,
     "2003.1: initialize default depot."},                               // 5
    {"ManglePasswords", ManglePasswords, "2003.2: upgrading db.user."},  // 6
    {"BuildHeadRev", BuildHeadRev,
     "2005.1: building db.revhx (headrev) table."},  // 7
    {"BuildLocks", BuildLocks,
     "2005.1: building db.locks from db.working."},  // 8
    {nullptr, nullptr, nullptr},                     // 9
    {"BuildDelRev", BuildDelRev,
     "2005.2: building db.revdx (delrev) table."},  // 10
    {nullptr, nullptr, nullptr},                    // 11
    {"MoveSpecDepot", MoveSpecDepot,
     "2005.2: moving spec depot entries into db.revsx."},  // 12
    {nullptr, nullptr, nullptr},                           // 13
    {nullptr, nullptr, nullptr},                           // 14
    {"BuildHaveMaps", BuildHaveMaps,
     "2007.3: (re)building haveMap from db.have/db.working."},  // 15
    {nullptr, nullptr, nullptr},                                // 16
    {"RemoveArchiveTable", RemoveArchiveTable,
     "2007.3: removing old db.archive."},                                  // 17
    {"BuildCommonPath", BuildCommonPath, "2008.1: upgrading db.change."},  // 18
    {"MoveBodyDate", MoveBodyDate,
     "2009.2: moving db.boddate/db.ixdate into db.bodtext/db.ixtext."},  // 19
    {"RemoveBodyDate", RemoveBodyDate,
     "2009.2: removing db.boddate/db.ixdate."},             // 20
    {"AddConfig", AddConfig, "2010.2: adding db.config."},  // 21
    {"FixTiny", FixTiny, "2011.1: upgrading tiny.db."},     // 22
    {"MoveLdapSpecs", MoveLdapSpecs,
     "2015.2: move ldap specs into db.ldap"},  // 23
    {"SplitTemplate", SplitTemplate,
     "2016.1: create db.templatesx and db.templatewx."},  // 24
    {"InitializeGraphDepot", InitializeGraphDepot,
     "2016.2: initialize graph depot."},  // 25
    {"PerformUpgrade171", PerformUpgrade171,
     "2017.1: perform upgrades on GraphDepot data required for 2017.1."},  // 26
    {"PerformUpgrade172", Marker,
     "2017.2: perform upgrade checks required for 2017.2."},  // 27
    {"RemoveDbGraphIndex181", RemoveDbGraphIndex181,
     "2018.1: removing existing db.graphindex."},  // 28
    {"IntializeExtsDepot182", IntializeExtsDepot182,
     "2018.2: Initialize Extensions depot and server.extensions.dir."},  // 29
    {"NormalizeTriggerFields182", NormalizeTriggerFields182,
     "2018.2: Normalize a field in the triggers table."},  // 30
    {"BuildStorage191", BuildStorage191,
     "2019.1: building db.storage from db.rev, db.revsh and db.revtx"},  // 31
    {"AddDbTriggerExtNs", AddDbTriggerExtNs,
     "2019.1: Adding default namespace to Extension configurations"},  // 32
    {"MoveUpdateCachedRepos192", MoveUpdateCachedRepos192,
     "2019.2: Upgrade zindo-bridge server specs"},  // 33
    {"CorrectConfigurableServerNames", CorrectConfigurableServerNames,
     "2019.2: Correct configurationVersion server names"},  // 34
    {"PerformUpgrade201", Marker,
     "2020.1: perform upgrade checks required for 2020.1"},  // 35
    {"InstallationRunning2020.2", Marker,
     "2020.2: Installation running 2020.2 release."},  // 36
    {"BuildShelfStorageIndex", BuildShelfStorageIndex,
     "2020.2: building db.storagesx index from db.storagesh"},  // 37
    {"CleanServerLocks", CleanServerLocks,
     "2020.2: purge the server.locks directory of stale lock files"},  // 38
    {"InstallationRunning2021.1", Marker,
     "2021.1: Installation running 2021.1 release."},  // 39
    {"InstallationRunning2021.2", Marker,
     "2021.2: Installation running 2021.2 release."},  // 40
    {"ComputeGraphObjectRefcount212", ComputeGraphObjectRefcount212,
     "2021.2: Compute and set Refcount in db.object"},  // 41
    {"PopulateStreamRelationTable", PopulateStreamRelationTable,
     "2021.2: Populate db.streamrelation."},  // 42
    {"RunStreamQWorker", RunStreamQWorker,
     "2021.2: Run the stream q worker to populate db.streamview and "
     "db.streamviewx."},  // 43
    {"InstallationRunning2022.1", Marker,
     "2022.1: Installation running 2022.1 release."},  // 44
    {"MoveGraphObjectRefcount221", MoveGraphObjectRefcount221,
     "2022.1: Move Object Refcounts from db.object to db.refcntadjust"},  // 45
    {"PopulateStreamViewsWithAtChanges", PopulateStreamViewsWithAtChanges,
     "2022.1: Populate db.streamview and db.streamviewx with views at each "
     "change."},  // 46
    {"InstallationRunning2022.2", Marker,
     "2022.2: Installation running 2022.2 release."},  // 47
    {"RekeyStreamSpecInteged", RekeyStreamSpecInteged,
     "2022.2: Rebuild database keys for db.integedss."},  // 48
    {"InstallationRunning2023.1", Marker,
     "2023.1: Installation running 2023.1 release."},  // 49
    {"InstallationRunning2023.2", Marker,
     "2023.2: Installation running 2023.2 release."},  // 50
    {"InitializeTraitsDepot", InitializeTraitsDepot,
     "2023.2: Initialize .traits depot."},  // 51
    {"InstallationRunning2024.1", Marker,
     "2024.1: Installation running 2024.1 release."},  // 52
    {"UpdateStreamTypes", UpdateStreamTypes,
     "2024.1: Update db.bodtext with new stream types."},  // 53
    {"InstallationRunning2024.2", Marker,
     "2024.2: Installation running 2024.2 release."},  // 54
    {"InstallationRunning2025.1", Marker,
     "2025.1: Installation running 2025.1 release."},  // 55
    {"UpdateServerTypes2025.1", UpdateServerTypes2025_1,
     "2025.1: Update server types in db.server."},  // 56
    {"InstallationRunning2025.2", Marker,
     "2025.2: Installation running 2025.2 release."},  // 57
    {"InstallationRunning2026.1", Marker,
     "2026.1: Installation running 2026.1 release."},  // 58
    {"IncreaseSecurityLevel2026.1", IncreaseSecurityLevel2026_1,
     "2026.1: Increase the security level to 4."},  // 59
};

UpgradeFunction UpgradeFunctionAt(int n) {
  // Null is returned for a negative index, an index of kUpgradeStepCount or more, or an empty row.
  // The table row is checked before the overrides, so a replacement installed on an empty row is
  // never returned. For example, step 9 still yields null.
  if (n < 0 || n >= kUpgradeStepCount || !UpgradeSteps[n].function) {
    return nullptr;
  }
  return overrides[n] ? overrides[n] : UpgradeSteps[n].function;
}

// The constructor saves whatever slot n held, whether null or an enclosing scope's replacement,
// before installing its own. n indexes overrides directly, so it must lie between 0 and
// kUpgradeStepCount - 1.
ScopedUpgradeFunction::ScopedUpgradeFunction(int n, UpgradeFunction function)
    : n_(n), saved_(overrides[n]) {
  overrides[n] = function;
}

// Restoring the saved value lets scopes nest: destroying them in reverse order brings back each
// earlier replacement, down to null.
ScopedUpgradeFunction::~ScopedUpgradeFunction() { overrides[n_] = saved_; }
