// The lines a run prints: the pre-merge check lines at -v 2 when every
// check passes, and what the re-run upgrade steps print at every verbosity.
#ifndef QF_TESTS_E2E_CHECKLINES_H_
#define QF_TESTS_E2E_CHECKLINES_H_

#include <string>

namespace e2e {

inline std::string Passed(const std::string &title) {
  return "  " + title + "  OK\n";
}

// Which checks the options leave to run.
struct Titles {
  bool offset = false;
  bool config = true;
  bool jobs = true;
};

inline std::string CheckLines(const Titles &t) {
  std::string s = Passed("Checking database upgrade levels ... ");
  if (!t.offset) s += Passed("Checking for streams data ... ");
  s += Passed("Checking for Lindry data ...") +
       Passed("Checking for Pelleth data ...") +
       Passed("Checking for Vetra data ...") +
       Passed("Checking for unicode... ");
  if (t.config) s += Passed("Checking for server configuration data... ");
  s += Passed("Checking for domain name collisions ... ") +
       Passed("Checking for user name collisions ... ");
  if (t.jobs) {
    s += Passed("Checking jobspec compatibility ... ") +
         Passed("Checking job naming scheme ... ");
  }
  for (const char *title :
       {"Checking for repo specification name collisions ... ",
        "Checking for depot specification type differences ... ",
        "Checking for remote specification name collisions ... ",
        "Checking for server specification name collisions ... ",
        "Checking for ChangeIdentity collisions ... ",
        "Checking for LDAP specification name collisions ... ",
        "Checking for key name collisions ... ",
        "Checking for property name collisions ... "}) {
    s += Passed(title);
  }
  return s + Passed("Checking Unload depots ...");
}

// The descriptions the two re-run upgrade steps print themselves.
inline const std::string kUpgradeSteps =
    "2007.3: (re)building haveMap from db.have/db.working.\n"
    "2019.1: building db.storage from db.rev, db.revsh and db.revtx\n";

// What a run prints at -v 2 from the upgrade steps on, when it makes the
// default depot for the summary changelist numbered change.
inline std::string VerboseTail(const std::string &change) {
  return "Re-running required upgrades ...\n"
         "  Rebuilding haveMap entries...\n"
         "2007.3: (re)building haveMap from db.have/db.working.\n"
         "  Rebuilding storage entries...\n"
         "2019.1: building db.storage from db.rev, db.revsh and db.revtx\n"
         "Saving merge details to changelist...\n"
         "  Creating default depot to save merge details\n"
         "Merge details saved to change " + change + "\n";
}

// What the storage step adds when a revision names no archive.
inline const std::string kStorageProblem =
    "quillfuse info:\n\tThe storage upgrade phase one has detected a problem. "
    "View the file \"storage_upgrade_errors\" in the server root for "
    "details.\n";

}  // namespace e2e

#endif  // QF_TESTS_E2E_CHECKLINES_H_
