// The database upgrade steps: the fixed, numbered list of the functions that
// bring a server root's tables from older layouts to the current one.
//
// A row's index is its step number (0 to 59), which "db.upgrades" records;
// the number of rows, 60, is the upgrade level a root reaches. Rows 9, 11,
// 13, 14 and 16 are empty (all fields null). Fourteen rows are markers whose
// function does nothing (the "InstallationRunning..." rows,
// "PerformUpgrade172" and "PerformUpgrade201"); they are found, announced
// and recorded like any other step.
//
// A step reports only through its Error: it has failed when the error's
// severity is 2 (warning) or more afterwards; an information message does
// not count.
//
// Thread rules: the table is constant; a test's replacement of a step is
// process-wide and made while no step runs.
#ifndef QF_UPGRADE_UPGRADESTEPS_H_
#define QF_UPGRADE_UPGRADESTEPS_H_

class DataManager;
class Error;
class ServerEnvironment;
class ServerLocks;

using UpgradeFunction = void (*)(DataManager *dm, ServerEnvironment *env,
                                 ServerLocks *locks, Error *e);

struct UpgradeStep {
  const char *name;
  UpgradeFunction function;
  // The release that brought the step ("2019.1: "), then what it does.
  const char *description;
};

inline constexpr int kUpgradeStepCount = 60;
extern const UpgradeStep UpgradeSteps[kUpgradeStepCount];

// The function that runs step n: the table's, unless a test replaced it.
// Null for an empty row or a number outside the table.
UpgradeFunction UpgradeFunctionAt(int n);

// Tests: while the object lives, step n runs function instead of its own.
class ScopedUpgradeFunction {
 public:
  ScopedUpgradeFunction(int n, UpgradeFunction function);
  ScopedUpgradeFunction(const ScopedUpgradeFunction &) = delete;
  ScopedUpgradeFunction &operator=(const ScopedUpgradeFunction &) = delete;
  ~ScopedUpgradeFunction();

 private:
  int n_;
  UpgradeFunction saved_;
};

#endif  // QF_UPGRADE_UPGRADESTEPS_H_
