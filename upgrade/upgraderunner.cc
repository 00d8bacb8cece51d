// The upgrade runner: finds a step of UpgradeSteps by name, announces it,
// records it in "db.upgrades" while it runs and how it ended.
#include "upgrade/upgraderunner.h"

#include <cstdio>
#include <cstring>

#include "db/datamanager.h"
#include "db/dbevent.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "foundation/error.h"
#include "schema/rowholders.h"
#include "server/msgserver.h"
#include "server/serverenvironment.h"
#include "upgrade/upgradesteps.h"

namespace {

constexpr int kUpgradesTable = 5;  // "db.upgrades"
// This is the kind given to the DbEvent that an event sink receives before a step runs.
constexpr int kStepEvent = 6;

// The comparison is exact and case-sensitive, including length, so "Split" does not match
// "SplitInteg".
bool SameName(const StrPtr &name, const char *step) {
  const size_t n = std::strlen(step);
  return name.Length() == n && std::memcmp(name.Text(), step, n) == 0;
}

// Puts record into "db.upgrades" through a locker of its own, so that no
// table lock outlives the call.
void PutRecord(DataManager *dm, UpgradeRecord *record, Error *e) {
  DbTableLocker locker(dm->TableSet());
  DbTable *table = locker.GetDb(kUpgradesTable, DbTable::kWrite);
  if (!table || !locker.LockAll(e)) return;
  table->Put(record->Data(), e);
}

}  // namespace

void DataManager::RunUpgrade(ServerEnvironment *env, ServerLocks *locks,
                             const StrPtr &name, Error *e) {
  // A negative result means the lookup or the announcement failed, with the reason in e, and no
  // step runs.
  const int step = RunUpgradeByName(env, locks, name, e);
  if (step < 0) return;
  RunUpgradeStep(env, locks, step, e);
}

int DataManager::RunUpgradeByName(ServerEnvironment *env, ServerLocks *,
                                  const StrPtr &name, Error *e) {
  // An error that is already present stops the run before the environment prepares the data
  // manager.
  if (e->Failed()) return -1;
  env->PrepareDataManager(this);

  int step = -1;
  // Empty rows are skipped, and the first matching row wins.
  for (int i = 0; i < kUpgradeStepCount && step < 0; ++i) {
    if (UpgradeSteps[i].function && SameName(name, UpgradeSteps[i].name)) {
      step = i;
    }
  }
  if (step < 0) {
    std::fputs("Upgrade options are:\n", stdout);
    for (const UpgradeStep &row : UpgradeSteps) {
      if (row.function) std::printf("\t%s: %s\n", row.name, row.description);
    }
    std::fflush(stdout);
    e->AddMessage(MsgServer::kNoSuchUpgrade).AddArg(name);
    return -1;
  }

  std::printf("%s\n", UpgradeSteps[step].description);
  std::fflush(stdout);

  // The event carries the step number as text and the step's name. If the sink fails, the run
  // stops before anything is recorded.
  if (DbEventSink *sink = EventSink()) {
    DbEvent event;
    event.kind = kStepEvent;
    event.texts[0].AppendInt(step);
    event.texts[1] = UpgradeSteps[step].name;
    sink->Receive(event, e);
    if (e->Failed()) return -1;
  }
  return step;
}

int DataManager::RunUpgradeStep(ServerEnvironment *env, ServerLocks *locks,
                                int step, Error *e) {
  UpgradeFunction function = UpgradeFunctionAt(step);
  if (!function || e->Failed()) return UpgradeRecord::kFailed;

  // The same record is put twice: first as kRunning with its start date, and again after the step
  // with its end state and end date.
  UpgradeRecord record;
  record.UPseq = step;
  record.UPname = UpgradeSteps[step].name;
  record.UPstate = UpgradeRecord::kRunning;
  DmvTypeDate::SetNow(&record.UPstartdate);
  PutRecord(this, &record, e);
  if (e->Failed()) return UpgradeRecord::kFailed;

  function(this, env, locks, e);

  record.UPstate =
      e->Failed() ? UpgradeRecord::kFailed : UpgradeRecord::kCompleted;
  DmvTypeDate::SetNow(&record.UPenddate);
  if (e->Failed()) e->Format(&record.UPinfo, 0);

  // The final put reports into a separate Error, so the outcome is written even when e already
  // holds the step's failure. If this put fails, its failure is appended to e and the result is
  // kFailed.
  Error local;
  PutRecord(this, &record, &local);
  if (local.Failed()) {
    e->AppendFrom(local, false);
    return UpgradeRecord::kFailed;
  }
  return record.UPstate;
}
