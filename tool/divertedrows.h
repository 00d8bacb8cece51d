// The right-side rows that a merge sends to the rejects journal before any
// table rule sees them, because writing them would graft them onto another
// entity of the output:
//   - the rows of a domain entity (client, label, stream ...) that -f
//     blasts, found in the tables keyed by the entity's name or by a
//     client path under it: the left entity of that name stays, and the
//     right one's view lines, have list or label contents must not join it;
//   - the rows of a right job that keeps its name (one that is not "job"
//     and six digits) when a left job has that name in the merge: the left
//     job stays whole.
// And, under -jl or -jr, the names of the jobs of the side not taken whose
// texts have no digit in their key, so that those texts stay out too.
//
// Names are compared under the process case mode, as the tables' keys are.
//
// Thread rules: the program's one thread.
#ifndef QF_TOOL_DIVERTEDROWS_H_
#define QF_TOOL_DIVERTEDROWS_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/strbuf.h"

struct CaseModeLess {
  bool operator()(const std::string &a, const std::string &b) const {
    return CompareByCaseMode(a.c_str(), b.c_str()) < 0;
  }
};

struct DivertedRows {
  // Blasted right domain entities, each with the rows (table number, count)
  // that go to the rejects journal, in table order.
  std::map<std::string, std::vector<std::pair<int, int64_t>>, CaseModeLess>
      domains;
  // Right jobs whose name a left job has in the merge.
  std::set<std::string, CaseModeLess> jobs;
  // Jobs of the side -jl or -jr leaves out whose names hold no digit.
  std::set<std::string, CaseModeLess> untaken_jobs;
};

#endif  // QF_TOOL_DIVERTEDROWS_H_
