// Counters: named values of a server root, most of them numbers (the last
// changelist "change", the journal number "journal", the upgrade level
// "upgrade", ...), kept in "db.counters" or, for the nameval variant of each
// operation, in "db.nameval".
//
// Five counters are configurables of section "any" in "db.config"
// ("minClient", "minClientMessage", "monitor", "security", "unicode"); they
// and the server-maintained ones ("change", "job", "journal", "tangent",
// "traits", "upgrade", "maxCommitChange", "masterGenNumber", "depotStats")
// are protected: setting them takes a number in range, plain digits and
// force. Both lists apply only to "db.counters"; names compare under the
// process case mode.
//
// The data manager's counter and state-file operations are declared with
// the root (db/datamanager.h) and defined in counters.cc.
#ifndef QF_SERVER_COUNTERS_H_
#define QF_SERVER_COUNTERS_H_

#include "foundation/strbuf.h"

// 1 when nameval is 0 and name is one of the five configurable counters.
int IsConfigurableCounter(const StrPtr &name, int nameval);
// 1 when nameval is 0 and name is protected.
int IsProtectedCounter(const StrPtr &name, int nameval);

#endif  // QF_SERVER_COUNTERS_H_
