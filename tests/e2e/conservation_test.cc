// The conservation test: random pairs of small roots (tests/e2e/conservepair.h)
// merged by the built program with random options, after which every source
// row must be accounted for and no output row may hang under an owner that
// the output lacks or that came from the other side.
//
// A source row is accounted for when
//   - the output holds it as the rules of its table rewrite it (kTables
//     below: change and job references renumbered as the map file, or for
//     -S none the numbering rules, say; view line numbers and traitlots
//     ignored), or
//   - "rejects.jnl" holds it as its source holds it (or with its references
//     renumbered: a row is rejected in the state its renumbering reached), or
//   - a rule printed a line for it: a force-log line that blasted an entity
//     of its side that the row belongs to, "Duplicate extension file
//     merged: " for a dropped revision, or -sz's "Will not merge Vetra
//     data"; under -sl, -sr and -sb the code-review counters and the right
//     records that -sr and -sb renumber are not compared (the merge sets
//     and renumbers them by rules of their own).
// So a row of a key both sides hold that the other side's row replaced,
// with no twin in "rejects.jnl" and no line, is lost.
//
// An output row of one side must name only rows the output holds from that
// side: its owners (kTables), and the rows its references name (kRefs: a
// revision, opened or shelved file, shelved revision, change, stream record,
// traitlot or user), whenever the source row named one; a stream it names
// without owning (a parent, a client's stream, the other stream of a
// relation or integration) may be the other side's namesake. A traitlot no
// output row of its side names must have left; the map file lists as
// renumbered only changes and jobs the output holds under the new number;
// a code-review record taken by -sl, -sr or -sb names a change, review or
// job of its own side, and -sl takes no right record. A row the generator
// drew from its table's layout is judged instead by what the generator
// recorded it names (CheckDrawn): its owner and every change, job,
// revision, shelved file, traitlot, client, stream, repo and server,
// remote or LDAP spec it names comes from its own side or from both alike,
// or a printed line names the row and what it now names.
//
// The output is also judged as the merged server will read it
// (CheckNumbersInUse): each counter that hands out numbers covers every
// number the output's rows use ("change" every change, "maxCommitChange"
// every submitted change, "job" every numbered job, "traits" every
// traitlot), and no change, traitlot or counter passes 2147483647. Some
// pairs keep depot archives outside the root (an absolute Map into a
// folder beside the output root, with files already in it, one of them
// where the summary's map file would land); that folder must be left as
// it was found, names, contents and modes.
//
// A run that is refused (non-zero exit) must leave the output root as it
// found it: empty. Both sources must dump the same before and after every
// run.
//
// CI runs kCiRuns seeds; QF_CONSERVE_RUNS=n runs n seeds from
// QF_CONSERVE_SEED (default 1). A failing seed prints the seed and options,
// where its two journals were kept and the commands that reproduce it, and
// each failure as its family (side, table, column, what went wrong) with
// the row; the end lists each family with the seeds that showed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "db/dbvtype.h"
#include "tests/e2e/conservepair.h"
#include "tests/e2e/mergeroots.h"
#include "tests/e2e/runprogram.h"

namespace conservation {

namespace fs = std::filesystem;

// The seeds CI runs: about two minutes in the plain build; the sanitizer
// build runs every program several times slower, so it takes fewer.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kCiRuns = 24;
#else
constexpr int kCiRuns = 120;
#endif

// One row of journal text: its table and its values, texts unquoted.
struct Row {
  std::string table;
  std::vector<std::string> values;
  std::string line;  // as it stood in the journal
};

bool IsReviewRecord(const Row &r) {
  return r.table == "db.nameval" && r.values[0].compare(0, 6, "vetra-") == 0;
}
// A code-review index entry (field codes 1001 to 1708), which the
// code-review merge renumbers by rules of its own, as its records.
bool IsReviewIndex(const Row &r) {
  if (r.table != "db.ixtext" || r.values.size() < 3) return false;
  const int field = std::atoi(r.values[1].c_str());
  return field >= 1001 && field <= 1708;
}
bool IsReviewData(const Row &r) { return IsReviewRecord(r) || IsReviewIndex(r); }
// A code-review counter ("vetra-comment:count"), which the merge sets.
bool IsReviewCounter(const Row &r) {
  return IsReviewRecord(r) && r.values[0].find(':') != std::string::npos;
}
// A counter whose value the merge computes (or the upgrade steps set); every
// other counter is copied, and one both sides hold with other values keeps
// the right value, the left row going to the rejects.
bool IsComputedCounter(const Row &r) {
  static const std::set<std::string> kComputed = {
      "change",   "maxCommitChange",      "journal", "job",
      "security", "monitor",              "traits",  "review",
      "logger",   "sequence",             "lastCheckpointAction",
      "tangent",  "maxRepoGraphIndexID",  "storage_top"};
  return r.table == "db.counters" && kComputed.count(r.values[0]);
}

// The pv records of journal text (a dump, a source journal, "rejects.jnl").
std::vector<Row> ParseJournal(const std::string &text) {
  std::vector<Row> rows;
  size_t at = 0;
  while (at < text.size()) {
    std::vector<std::string> tokens;
    const size_t start = at;
    while (at < text.size() && text[at] != '\n') {
      if (text[at] == ' ' || text[at] == '\r') {
        ++at;
        continue;
      }
      std::string token;
      if (text[at] == '@') {
        for (++at; at < text.size(); ++at) {
          if (text[at] == '@') {
            if (at + 1 < text.size() && text[at + 1] == '@') {
              token += '@';
              ++at;
              continue;
            }
            ++at;
            break;
          }
          token += text[at];
        }
      } else {
        while (at < text.size() && text[at] != ' ' && text[at] != '\n' &&
               text[at] != '\r') {
          token += text[at++];
        }
      }
      tokens.push_back(token);
    }
    const std::string line = text.substr(start, at - start);
    ++at;
    if (tokens.size() < 3 || tokens[0] != "pv") continue;
    Row row{tokens[2], {tokens.begin() + 3, tokens.end()}, line};
    rows.push_back(row);
  }
  return rows;
}

// --- The maps: how the merge numbered changes and jobs ---

struct Maps {
  std::map<std::pair<int, int64_t>, int64_t> change;
  std::map<std::pair<int, std::string>, std::string> job;
  // The entries the map file says went to "rejects.jnl"; change and job
  // hold them with the place the numbering gave them all the same, which
  // labels' nearest mapping and the job checks read.
  std::set<std::pair<int, int64_t>> rejected_change;
  std::set<std::pair<int, std::string>> rejected_job;
  bool offset_type = false;
  int64_t offset = 0;
  int config_side = 0;  // the side whose settings keep their server names

  // The new number of side's change, or -1.
  int64_t Change(int side, int64_t old) const {
    auto it = change.find({side, old});
    return it == change.end() ? -1 : it->second;
  }
  // The nearest mapping that labels use: the number's own entry, else that
  // of the largest smaller number of the side, else of its smallest.
  int64_t Nearest(int side, int64_t old) const {
    if (offset_type) return side == 0 ? old : old + offset;
    int64_t best = -1, smallest = -1;
    for (const auto &[key, value] : change) {
      if (key.first != side) continue;
      if (smallest < 0) smallest = value;
      if (key.second <= old) best = value;
    }
    return best >= 0 ? best : smallest;
  }
  bool Job(int side, const std::string &old, std::string *out) const {
    auto it = job.find({side, old});
    if (it == job.end()) return false;
    *out = it->second;
    return true;
  }
};

bool IsStandardJob(const std::string &name) {
  if (name.size() != 9 || name.compare(0, 3, "job") != 0) return false;
  return std::all_of(name.begin() + 3, name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::string JobName(int64_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "job%06lld", static_cast<long long>(n));
  return name;
}

// The options a run was given, as the checker needs them.
struct RunOptions {
  std::string type;
  bool force = false;
  bool offset_given = false;
  int64_t offset = 0;
  bool jobs_taken[2] = {true, true};
  bool summary = true;
  bool summary_next = false;  // -S next
  int config_side = -1;     // -cl, -cr (-f: left); -1 none
  std::string review_mode;  // "-sz", "-sl", "-sr", "-sb" or "" (none)
  int case_mode = 1;

  explicit RunOptions(const std::vector<std::string> &options) {
    for (size_t i = 0; i < options.size(); ++i) {
      const std::string &o = options[i];
      if (o == "-t") type = options[i + 1];
      if (o == "-f") force = true;
      if (o == "-o") {
        offset_given = true;
        offset = std::atoll(options[i + 1].c_str());
      }
      if (o == "-jl") jobs_taken[1] = false;
      if (o == "-jr") jobs_taken[0] = false;
      if (o == "-cl") config_side = 0;
      if (o == "-cr") config_side = 1;
      if (o == "-S" && options[i + 1] == "none") summary = false;
      if (o == "-S" && options[i + 1] == "next") summary_next = true;
      if (o == "-sz" || o == "-sl" || o == "-sr" || o == "-sb") review_mode = o;
      if (o == "-C") case_mode = std::atoi(options[i + 1].c_str());
    }
    if (force && config_side < 0) config_side = 0;
  }
};

int64_t Counter(const std::vector<Row> &rows, const std::string &name) {
  for (const Row &r : rows) {
    if (r.table == "db.counters" && r.values[0] == name) {
      return std::atoll(r.values[1].c_str());
    }
  }
  return 0;
}

// The maps as the numbering rules of the merge type give them, for runs
// that write no map file.
Maps MapsByRules(const RunOptions &o, const std::vector<Row> src[2]) {
  Maps m;
  m.offset_type = o.type == "offset";
  if (m.offset_type) {
    m.offset = o.offset;
    if (!(o.offset_given && o.offset == 0)) {
      int64_t top = o.offset;
      for (int s = 0; s < 2; ++s) {
        top = std::max({top, Counter(src[s], "change"), Counter(src[s], "job")});
      }
      if (top > o.offset) m.offset = (top + 10000) / 1000 * 1000;
    }
  }
  struct Entry {
    int64_t date;
    int side;
    int64_t old;
  };
  std::vector<Entry> entries;
  for (int s = 0; s < 2; ++s) {
    for (const Row &r : src[s]) {
      if (r.table != "db.change") continue;
      for (int col : {0, 1}) {
        const int64_t old = std::atoll(r.values[col].c_str());
        if (col == 1 && r.values[1] == r.values[0]) continue;
        entries.push_back({std::atoll(r.values[4].c_str()), s, old});
      }
    }
  }
  if (o.type == "merge") {
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
      return std::tie(a.date, a.side, a.old) < std::tie(b.date, b.side, b.old);
    });
  } else {
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
      return std::tie(a.side, a.old) < std::tie(b.side, b.old);
    });
  }
  int64_t next = 1;
  for (const Entry &e : entries) {
    int64_t number;
    if (o.type == "merge") {
      number = next++;
    } else if (o.type == "append") {
      if (e.side == 0) next = e.old;
      number = next++;
    } else {
      number = e.side == 0 ? e.old : e.old + m.offset;
    }
    m.change[{e.side, e.old}] = number;
  }
  // Jobs: the sides whose jobs are taken, standard names renumbered.
  std::vector<std::pair<std::string, int>> jobs;
  for (int s = 0; s < 2; ++s) {
    if (!o.jobs_taken[s]) continue;
    for (const Row &r : src[s]) {
      if (r.table == "db.job") jobs.push_back({r.values[0], s});
    }
  }
  auto folded = [&](const std::string &n) { return Folded(n, o.case_mode); };
  std::sort(jobs.begin(), jobs.end(), [&](const auto &a, const auto &b) {
    if (o.type == "merge") {
      return std::make_pair(folded(a.first), a.second) <
             std::make_pair(folded(b.first), b.second);
    }
    return std::make_pair(a.second, folded(a.first)) <
           std::make_pair(b.second, folded(b.first));
  });
  uint32_t counter = 1;
  for (const auto &[name, side] : jobs) {
    std::string now = name;
    if (IsStandardJob(name)) {
      const int64_t number = std::atoll(name.c_str() + 3);
      if (o.type == "merge") {
        now = JobName(counter++);
      } else if (o.type == "append") {
        if (side == 0) {
          counter = static_cast<uint32_t>(number + 1);
        } else {
          now = JobName(counter++);
        }
      } else if (side == 1) {
        now = JobName(number + m.offset);
      }
    }
    m.job[{side, name}] = now;
  }
  return m;
}

// The maps as the map file of the summary change lists them.
bool MapsFromFile(const std::string &text, const std::string &left,
                  const std::string &right, const RunOptions &o,
                  const std::vector<Row> src[2], Maps *m) {
  m->offset_type = o.type == "offset";
  int side = -1;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Changes from ", 0) == 0 || line.rfind("Jobs from ", 0) == 0) {
      const std::string path =
          line.substr(line.find(" from ") + 6, line.size() - line.find(" from ") - 6 - 9);
      side = path == left ? 0 : path == right ? 1 : -1;
      if (side < 0) return false;
      continue;
    }
    static const std::string kRejected = "\twas rejected (rejects.jnl)";
    const bool rejected = line.size() > kRejected.size() &&
                          line.compare(line.size() - kRejected.size(),
                                       kRejected.size(), kRejected) == 0;
    if (line.rfind("\tChange ", 0) == 0) {
      const int64_t old = std::atoll(line.c_str() + 8);
      if (rejected) {
        m->rejected_change.insert({side, old});
        continue;
      }
      const size_t now = line.find("\tis now\tChange ");
      if (now == std::string::npos) return false;
      m->change[{side, old}] = std::atoll(line.c_str() + now + 15);
    } else if (line.rfind("\tJob ", 0) == 0) {
      if (rejected) {
        m->rejected_job.insert(
            {side, line.substr(5, line.size() - kRejected.size() - 5)});
        continue;
      }
      const size_t now = line.find("\tis now\t ");
      if (now == std::string::npos) return false;
      m->job[{side, line.substr(5, now - 5)}] = line.substr(now + 9);
    }
  }
  // The numbering's place of what was rejected, from the rules.
  const Maps rules = MapsByRules(o, src);
  for (const auto &key : m->rejected_change) {
    if (auto it = rules.change.find(key); it != rules.change.end()) {
      m->change[key] = it->second;
    }
  }
  for (const auto &key : m->rejected_job) {
    if (auto it = rules.job.find(key); it != rules.job.end()) {
      m->job[key] = it->second;
    }
  }
  return true;
}

// --- Per table: how a row is compared, and which columns name an owner ---

enum class Col {
  kChange,        // a change number, renumbered; names its change as owner
  kChangeKey,     // a change number, renumbered (CHkey); no owner
  kStreamChange,  // renumbered; unmapped: left as is, right plus the offset
  kLabelChange,   // "@N" of a label: nearest mapping
  kJob,           // a job name, renamed; names its job as owner
  kJobText,       // a job name, renamed; no owner
  kIgnored,       // rewritten by the rule (view line numbers)
  kTraitLot,      // renumbered by the trait map: not compared (kRefs check it)
  kShelfPath,     // "//N/...": N a change, renumbered
  kShelfClient,   // the change number of a shelved file, as text
  kDomain,        // names a client, label, stream or branch
  kClient,        // names a client (db.locks, a pending change)
  kLabel,         // names a label
  kStream,        // names a stream
  kUnloaded,      // names an unloaded client, label or stream
  kClientPath,    // "//client/..." names a client
  kDepotPath,     // "//depot/..." names a depot (existence only)
  kRemote,        // names a remote spec
  kRevision,      // with the next column (revision): a "db.rev" row
  kRepo,          // names a graph repo
  kKept,          // a change of another server, kept as it is
  kConfigServer,  // a setting's server: the side -c does not choose gets
                  // its source's prefix ("right-", "left-")
};

struct ColRule {
  int column;
  Col kind;
  // The rule holds only for rows this accepts (null: every row).
  bool (*when)(const Row &) = nullptr;
};

// What kind of entity a table's rows are, named by their first column.
enum class Entity { kNone, kDomain, kDepot, kKey, kRemote, kChange, kJob, kUser, kRepo };

struct TableRule {
  const char *table;
  Entity entity;
  bool job_data;  // left out with its side's jobs (-jl, -jr)
  std::vector<ColRule> columns;
  const char *why;
  // Output rows the run makes itself (null: none).
  bool (*made_by_run)(const Row &) = nullptr;
};

bool IsPending(const Row &r) { return r.values[5] == "0"; }
// The summary change and its map file.
bool IsSummaryChange(const Row &r) { return r.values[3] == "quillfuse"; }
bool IsSummaryDesc(const Row &r) {
  return r.values[1].find("using the utility quillfuse") != std::string::npos;
}
bool IsMapFile(const Row &r) { return r.values[0] == "//depot/quillfuse/map.txt"; }
bool IsMapFileIndex(const Row &r) { return r.values[1] == "//depot/quillfuse/map.txt"; }
// The have-map upgrade step adds a "$" line (kind 3) to the view of every
// client with a have list; the generator writes none.
bool IsHaveMapLine(const Row &r) { return r.values[2] == "3"; }
bool IsLabelRow(const Row &r) { return r.values[1] == std::to_string('l'); }
bool IsJobNameText(const Row &r) { return r.values[1] == "101"; }
bool IsJobIndex(const Row &r) { return std::atoi(r.values[1].c_str()) < 200; }
bool IsStreamDomain(const Row &r) { return r.values[1] == std::to_string('s'); }
bool IsFork(const Row &r) { return !r.values[4].empty(); }

// The one declaration of the tables the generator fills. A source table
// without a rule here fails the test, so that a new table is never skipped.
const std::vector<TableRule> kTables = {
    {"db.config",
     Entity::kNone,
     false,
     {{0, Col::kConfigServer}},
     "one side's settings as they are, the other's under its source's "
     "prefix"},
    {"db.configh",
     Entity::kNone,
     false,
     {{0, Col::kConfigServer}},
     "a setting's history, as its setting"},
    {"db.counters",
     Entity::kNone,
     false,
     {},
     "the values the merge computes are not compared, only their names; an "
     "ordinary counter is copied"},
    {"db.change", Entity::kChange, false,
     {{0, Col::kChange}, {1, Col::kChangeKey}, {2, Col::kClient, IsPending}},
     "number and key renumbered; a pending change belongs to its client (a "
     "submitted one only records which client it came from)",
     IsSummaryChange},
    {"db.desc", Entity::kNone, false, {{0, Col::kChange}},
     "the description of its change", IsSummaryDesc},
    {"db.rev", Entity::kNone, false,
     {{0, Col::kDepotPath}, {4, Col::kChange}, {9, Col::kTraitLot}},
     "change renumbered; the file's depot must exist, of its side (depots of "
     "one name and type are one depot, the same row on both sides)",
     IsMapFile},
    {"db.revsh", Entity::kNone, false,
     {{0, Col::kDepotPath}, {4, Col::kChange}, {9, Col::kTraitLot}},
     "a shelved revision: its change is its shelf; keyed by shelf, so the "
     "revisions of two sides' shelves never meet"},
    {"db.revcx", Entity::kNone, false, {{0, Col::kChange}, {1, Col::kRevision}},
     "names its change and the revision, which must say the same change",
     IsMapFileIndex},
    {"db.domain", Entity::kDomain, false,
     {{2, Col::kLabelChange, IsLabelRow}, {0, Col::kDepotPath, IsStreamDomain}},
     "copied, a label's \"@N\" renumbered by the nearest mapping; the name "
     "is the entity that view, have and label rows belong to; a stream is "
     "its depot's, of its side"},
    {"db.view", Entity::kNone, false, {{0, Col::kDomain}, {1, Col::kIgnored}},
     "line numbers not compared: the lines of a view on both sides "
     "interleave",
     IsHaveMapLine},
    {"db.have", Entity::kNone, false, {{0, Col::kClientPath}},
     "the client's have list; names a revision (kRefs)"},
    {"db.integed", Entity::kNone, false, {{7, Col::kChange}},
     "an integration record: its change renumbered; names the revisions of "
     "both files (kRefs)"},
    {"db.working", Entity::kNone, false,
     {{0, Col::kClientPath}, {2, Col::kClient}, {9, Col::kChange}, {14, Col::kTraitLot}},
     "an opened file of a client's pending change"},
    {"db.workingx", Entity::kNone, false,
     {{0, Col::kShelfPath}, {2, Col::kShelfClient}, {9, Col::kChange}, {14, Col::kTraitLot}},
     "a shelved file: its path and client are its shelf's number, renumbered "
     "with it; names its shelved revision (kRefs)"},
    {"db.resolve", Entity::kNone, false, {{0, Col::kClientPath}},
     "a scheduled resolve of an opened file from a revision (kRefs)"},
    {"db.resolvex", Entity::kNone, false, {{0, Col::kShelfPath}},
     "a shelved resolve: its path begins with its shelf's number"},
    {"db.traits", Entity::kNone, false, {{0, Col::kTraitLot}},
     "a trait of a traitlot, which rows of its side name (kRefs)"},
    {"db.user", Entity::kUser, false, {}, "copied; -ul, -ur or -f choose a shared one"},
    {"db.review", Entity::kNone, false, {},
     "a user's review line: belongs to the user record of its side (kRefs)"},
    {"db.group", Entity::kNone, false, {},
     "copied; a shared key whose values differ must leave a twin in the "
     "rejects"},
    {"db.label", Entity::kNone, false, {{0, Col::kLabel}},
     "the label's contents"},
    {"db.locks", Entity::kNone, false, {{1, Col::kClient}, {5, Col::kChange}},
     "a client's lock in its pending change"},
    {"db.depot", Entity::kDepot, false, {},
     "copied; the generator makes depots of one name alike on both sides"},
    {"db.stream", Entity::kNone, false,
     {{0, Col::kStream}, {5, Col::kStreamChange}, {6, Col::kStreamChange},
      {7, Col::kStreamChange}, {8, Col::kStreamChange}},
     "change columns renumbered, unmapped ones kept (right: plus the "
     "offset); belongs to its stream domain"},
    {"db.job", Entity::kJob, true, {{0, Col::kJob}},
     "numbered names renamed, free ones kept"},
    {"db.fix", Entity::kNone, true, {{0, Col::kJob}, {1, Col::kChange}},
     "a job fixed in a change"},
    {"db.bodtext", Entity::kNone, true,
     {{0, Col::kJob}, {3, Col::kJobText, IsJobNameText}},
     "a job's text; field 101 holds its name"},
    {"db.ixtext", Entity::kNone, true,
     {{0, Col::kJobText, IsJobNameText}, {2, Col::kJob, IsJobIndex}},
     "a job's index entry; field 101 indexes its name"},
    {"db.nameval", Entity::kKey, false, {},
     "copied; with -sz the code-review keys (\"vetra-\") are removed; -sl, -sr "
     "and -sb renumber the right ones (CheckReviewRecords)"},
    {"db.remote",
     Entity::kRemote,
     false,
     {{7, Col::kKept}, {8, Col::kKept}},
     "copied; -f keeps the left one; the changes a fetch or push reached "
     "are the other server's"},
    {"db.protect",
     Entity::kNone,
     false,
     {{0, Col::kIgnored}},
     "every line of both sides kept, numbered anew"},
    {"db.trigger",
     Entity::kNone,
     false,
     {{0, Col::kIgnored}},
     "every line of both sides kept, numbered anew"},
    {"db.rmtview",
     Entity::kNone,
     false,
     {{0, Col::kRemote}, {1, Col::kIgnored}},
     "the remote spec's view, compared as client views are"},
    // The contents of depots, each its depot's by its path's first
    // component; an unloaded client's data file is its client's too
    // (CheckUnloadData).
    {"db.revux", Entity::kNone, false,
     {{0, Col::kDepotPath}, {4, Col::kChange}, {9, Col::kTraitLot}},
     "a revision of an unloaded entity's data file, as \"db.rev\" holds it"},
    {"db.repo", Entity::kRepo, false,
     {{0, Col::kDepotPath}, {4, Col::kRepo, IsFork}, {9, Col::kIgnored}},
     "a graph repo of its depot; a fork names the repo it came from; its id "
     "is the graph index's, which the run may blast"},
    {"db.ref", Entity::kNone, false, {{0, Col::kRepo}}, "a reference of a repo"},
    {"db.refhist", Entity::kNone, false, {{0, Col::kRepo}}, "a repo's reference history"},
    {"db.submodule", Entity::kNone, false, {{0, Col::kRepo}, {2, Col::kRepo}},
     "a submodule of a repo, naming the repo it holds"},
    {"db.haveg", Entity::kNone, false, {{0, Col::kRepo}, {1, Col::kClientPath}, {3, Col::kClient}},
     "a client's have list of a repo's files"},
    {"db.streamrelation", Entity::kNone, false, {{0, Col::kStream}},
     "a relation, the independent stream's; names the dependent one (kRefs)"},
    {"db.integedss", Entity::kNone, false, {{0, Col::kStream}},
     "an integration between streams, the target stream's; names the source "
     "and base streams (kRefs)"},
    {"db.bodtexthx", Entity::kNone, false, {{1, Col::kStream}},
     "a stream's form body: its own stream's, never another's"},
    {"db.bodtextcx", Entity::kNone, false, {{1, Col::kStream}, {2, Col::kChange}},
     "a stream's form body as a change recorded it"},
    {"db.ixtexthx", Entity::kNone, false, {{3, Col::kStream}},
     "a word of a stream's form body in the form history's index: its own "
     "stream's, never another's"},
    {"db.uxtext", Entity::kNone, false, {{2, Col::kUnloaded}},
     "an unloaded client's entry in the word index of unloaded specs: its "
     "own client's"},
    {"db.excl", Entity::kNone, false, {{1, Col::kClient}},
     "an exclusive lock: belongs to the opened file of its file and client "
     "(kRefs)"},
};

// A row the run writes itself: of a table it does not merge (the upgrade
// steps rebuild those), or naming the summary's map file.
bool IsUpgradeStepsRow(const Row &r) {
  const DbTableDesc *list = GetDbTableList();
  for (int t = 0; list[t].name; ++t) {
    if (r.table == list[t].name && !TableIsMerged(t)) return true;
  }
  return std::find(r.values.begin(), r.values.end(),
                   "//depot/quillfuse/map.txt") != r.values.end();
}

// The rule of a table the hand-made shapes do not fill, from its layout:
// its change columns renumbered, its job columns renamed, its traitlots
// (which the trait map renumbers) not compared. What the rows name is
// judged from the generator's record of them (CheckDrawn).
const TableRule *LayoutRule(const std::string &table) {
  static std::map<std::string, TableRule> rules;
  if (auto it = rules.find(table); it != rules.end()) return &it->second;
  const DbTableDesc *list = GetDbTableList();
  for (int t = 0; list[t].name; ++t) {
    if (table != list[t].name) continue;
    TableRule rule{list[t].name, Entity::kNone,           false,
                   {},           "drawn from its layout", IsUpgradeStepsRow};
    const DbRecordIo &layout = *list[t].recordIo;
    for (int i = 0; i < layout.Count(); ++i) {
      const std::string type = layout.Attr(i).type->TypeName();
      if (type == "change") rule.columns.push_back({i, Col::kChangeKey});
      if (type == "traitlot") rule.columns.push_back({i, Col::kTraitLot});
      if (type == "job") rule.columns.push_back({i, Col::kJobText});
    }
    return &rules.emplace(table, rule).first->second;
  }
  return nullptr;
}

// A table's rule: the hand-made shapes' one where there is one, its
// change, traitlot and job columns that it does not place taken from the
// layout, as for every other table.
const TableRule *RuleOf(const std::string &table) {
  static std::map<std::string, TableRule> rules;
  if (auto it = rules.find(table); it != rules.end()) return &it->second;
  const TableRule *layout = LayoutRule(table);
  for (const TableRule &t : kTables) {
    if (table != t.table) continue;
    TableRule rule = t;
    for (const ColRule &c : layout ? layout->columns : std::vector<ColRule>{}) {
      const bool placed =
          std::any_of(t.columns.begin(), t.columns.end(),
                      [&](const ColRule &h) { return h.column == c.column; });
      if (!placed) rule.columns.push_back(c);
    }
    return &rules.emplace(table, rule).first->second;
  }
  return layout;
}

const ColRule *ColumnRule(const TableRule &t, const Row &r, int column) {
  for (const ColRule &c : t.columns) {
    if (c.column == column && (!c.when || c.when(r))) return &c;
  }
  return nullptr;
}

// The references an output row holds to rows of other tables: each must
// name a row the output holds from the row's own side, whenever its source
// row named one on that side. A row whose owner left must leave with it;
// written, it names nothing, or the other side's row of that key.
struct RowRef {
  const char *table;
  std::vector<int> columns;  // the reference, in order
  const char *target;        // the table of the rows it names
  std::vector<int> target_columns;
  const char *what;  // with its article
  bool (*when)(const Row &) = nullptr;
  // A name the row does not own (a parent stream, a client's stream): a
  // namesake of the other side that stays may answer it.
  bool any_side = false;
};

bool IsChildStream(const Row &r) { return r.values[1] != "none"; }
bool IsClientOfStream(const Row &r) {
  return r.values.size() > 11 && !r.values[11].empty();
}

const std::vector<RowRef> kRefs = {
    {"db.have", {1, 2}, "db.rev", {0, 1}, "a revision"},
    {"db.label", {1, 2}, "db.rev", {0, 1}, "a revision"},
    {"db.integed", {0, 5}, "db.rev", {0, 1}, "a revision"},
    {"db.integed", {1, 3}, "db.rev", {0, 1}, "a revision"},
    {"db.resolve", {1, 3}, "db.rev", {0, 1}, "a revision"},
    {"db.resolvex", {1, 3}, "db.rev", {0, 1}, "a revision"},
    {"db.resolve", {0}, "db.working", {0}, "an opened file"},
    {"db.resolvex", {0}, "db.workingx", {0}, "a shelved file"},
    {"db.workingx", {1, 9}, "db.revsh", {0, 4}, "a shelved revision"},
    {"db.stream", {5}, "db.change", {0}, "a change"},
    {"db.stream", {6}, "db.change", {0}, "a change"},
    {"db.stream", {7}, "db.change", {0}, "a change"},
    {"db.stream", {8}, "db.change", {0}, "a change"},
    {"db.domain", {0}, "db.stream", {0}, "a stream record", IsStreamDomain},
    {"db.rev", {9}, "db.traits", {0}, "a traitlot"},
    {"db.revsh", {9}, "db.traits", {0}, "a traitlot"},
    {"db.working", {14}, "db.traits", {0}, "a traitlot"},
    {"db.workingx", {14}, "db.traits", {0}, "a traitlot"},
    {"db.review", {0}, "db.user", {0}, "a user"},
    {"db.stream", {1}, "db.stream", {0}, "a parent stream", IsChildStream, true},
    {"db.domain", {11}, "db.stream", {0}, "a stream", IsClientOfStream, true},
    {"db.streamrelation", {1}, "db.stream", {0}, "a stream", nullptr, true},
    {"db.integedss", {2}, "db.stream", {0}, "a stream", nullptr, true},
    {"db.integedss", {7}, "db.stream", {0}, "a stream", nullptr, true},
    {"db.locks", {0, 1}, "db.working", {1, 2}, "an opened file"},
    {"db.excl", {0, 1}, "db.working", {1, 2}, "an opened file"},
};

// The first component of "//name/...".
std::string PathOwner(const std::string &path) {
  if (path.compare(0, 2, "//") != 0) return "";
  return path.substr(2, path.find('/', 2) - 2);
}

// The row's values as the output should hold them: references renumbered
// for side (-1: an output row, kept as it is), ignored columns blanked. An
// unmapped reference gives "<unmapped>".
std::vector<std::string> ExpectedValues(const TableRule &t, const Row &r,
                                        int side, const Maps &m) {
  std::vector<std::string> values;
  for (size_t i = 0; i < r.values.size(); ++i) {
    std::string v = r.values[i];
    const ColRule *c = side < 0 ? nullptr : ColumnRule(t, r, static_cast<int>(i));
    if (const ColRule *ignored = ColumnRule(t, r, static_cast<int>(i));
        ignored && (ignored->kind == Col::kIgnored || ignored->kind == Col::kTraitLot)) {
      v = "*";
    }
    if (c) {
      switch (c->kind) {
        case Col::kChange:
        case Col::kChangeKey:
        case Col::kStreamChange: {
          const int64_t old = std::atoll(v.c_str());
          if (old == 0) break;
          const int64_t now = m.Change(side, old);
          if (now >= 0) {
            v = std::to_string(now);
          } else if (c->kind == Col::kStreamChange) {
            v = std::to_string(side == 0 ? old : old + m.offset);
          } else {
            v = "<unmapped>";
          }
          break;
        }
        case Col::kConfigServer:
          if (side != m.config_side) v = (side == 0 ? "left-" : "right-") + v;
          break;
        case Col::kLabelChange:
          if (v.size() > 1 && v[0] == '@' && v.find('/') == std::string::npos) {
            const int64_t now = m.Nearest(side, std::atoll(v.c_str() + 1));
            v = now < 0 ? "<unmapped>" : "@" + std::to_string(now);
          }
          break;
        case Col::kJob:
        case Col::kJobText:
          if (!v.empty() && !m.Job(side, r.values[i], &v)) v = "<unmapped>";
          break;
        case Col::kShelfPath:
        case Col::kShelfClient: {
          const size_t digits = c->kind == Col::kShelfPath ? 2 : 0;
          const size_t end = v.find('/', digits);
          if (v.size() <= digits ||
              !std::isdigit(static_cast<unsigned char>(v[digits])))
            break;
          const int64_t now = m.Change(side, std::atoll(v.c_str() + digits));
          v = now < 0 ? "<unmapped>"
                      : v.substr(0, digits) + std::to_string(now) +
                            (end == std::string::npos ? "" : v.substr(end));
          break;
        }
        default:
          break;
      }
    }
    values.push_back(v);
  }
  return values;
}

// The same as one text, to look rows up by.
std::string Expected(const TableRule &t, const Row &r, int side,
                     const Maps &m) {
  std::string key = t.table;
  for (const std::string &v : ExpectedValues(t, r, side, m)) {
    key += '|' + v;
  }
  return key;
}

struct Failure {
  std::string kind;  // what went wrong, without names or numbers
  std::string detail;
};

// One merged pair and everything the checks read.
struct Run {
  RunOptions options;
  const std::vector<Drawn> *drawn = nullptr;  // of each side (two)
  std::vector<Row> src[2];
  std::vector<Row> out, rejects;
  std::string force_log, output;
  Maps maps;
  std::vector<Failure> failures;

  explicit Run(const std::vector<std::string> &o) : options(o) {}

  std::string Fold(const std::string &name) const {
    return Folded(name, options.case_mode);
  }
  void Fail(const std::string &kind, const std::string &detail) {
    failures.push_back({kind, detail});
  }
};

// The entities of the output: folded name to (domain type or "", sides its
// row came from).
struct Owned {
  std::string type;
  std::set<int> sides;
};

class Checker {
 public:
  explicit Checker(Run *run) : run_(*run) {}

  void Check() {
    ReadLines();
    IndexDrawn();
    std::map<std::string, std::vector<std::pair<int, const Row *>>> expected,
        expected_folded;
    for (int s = 0; s < 2; ++s) {
      for (const Row &r : run_.src[s]) {
        const TableRule *t = RuleOf(r.table);
        if (!t) {
          run_.Fail("source table without a rule", r.table);
          continue;
        }
        const std::string key = Expected(*t, r, s, run_.maps);
        expected[key].push_back({s, &r});
        if (run_.options.case_mode == 1) {
          expected_folded[run_.Fold(key)].push_back({s, &r});
        }
      }
    }
    // Where each output row came from. Under a folding case mode a row of
    // both sides whose names differ only in case is one row of one entity:
    // the right one replaces the left one as any shared key does, so a
    // source row is accounted for by an output row equal to it but for case,
    // and an output row may spell a name as the entity it belongs to does.
    std::set<std::string> output_keys;
    for (const Row &r : run_.out) {
      const TableRule *t = RuleOf(r.table);
      if (!t) continue;
      const std::string key = Expected(*t, r, -1, run_.maps);
      output_keys.insert(run_.Fold(key));
      std::set<int> sides;
      const std::vector<std::pair<int, const Row *>> *from = nullptr;
      if (auto it = expected.find(key); it != expected.end()) {
        from = &it->second;
      } else if (auto f = expected_folded.find(run_.Fold(key));
                 f != expected_folded.end()) {
        from = &f->second;
      }
      if (from) {
        for (const auto &[s, row] : *from) sides.insert(s);
      }
      origin_[&r] = sides;
      if (sides.size() == 1) {
        for (const auto &[s, row] : *from) source_of_[&r] = row;
      }
      if (sides.empty() && !MadeByRun(*t, r) && !IsComputedCounter(r) &&
          !RenumberedReviewRecord(r)) {
        run_.Fail("output row from no source row: " + r.table, r.line);
      }
      NoteEntity(*t, r, sides);
    }
    std::map<std::string, std::vector<const Row *>> rejects_by_table;
    for (const Row &r : run_.rejects) rejects_by_table[r.table].push_back(&r);

    // Every source row accounted for.
    for (int s = 0; s < 2; ++s) {
      for (const Row &r : run_.src[s]) {
        const TableRule *t = RuleOf(r.table);
        if (!t) continue;
        if (IsComputedCounter(r)) {
          CheckCounter(r);
          continue;
        }
        if (output_keys.count(run_.Fold(Expected(*t, r, s, run_.maps)))) {
          continue;
        }
        if (Rejected(*t, r, s, rejects_by_table[r.table])) continue;
        // -sz prints that it leaves the code-review data out.
        if (IsReviewKey(r) && run_.output.find("Will not merge Vetra data") !=
                                  std::string::npos) {
          continue;
        }
        if (!run_.options.review_mode.empty() &&
            (IsReviewCounter(r) || (s == 1 && IsReviewData(r) &&
                                    run_.options.review_mode != "-sl"))) {
          continue;  // set by the merge, or renumbered by rules of its own
        }
        if (Excused(*t, r, s)) continue;
        run_.Fail(std::string("lost without a line: ") +
                      (s ? "right " : "left ") + r.table + " row",
                  r.line);
      }
    }
    // Every rejected row is a source row.
    for (const Row &r : run_.rejects) {
      const TableRule *t = RuleOf(r.table);
      bool found = false;
      for (int s = 0; s < 2 && t && !found; ++s) {
        for (const Row &src : run_.src[s]) {
          if (src.table == r.table && SameAsRejected(*t, src, s, r)) found = true;
        }
      }
      if (!found && !(IsReviewData(r) && !run_.options.review_mode.empty())) {
        run_.Fail("rejected row of no source: " + r.table, r.line);
      }
    }
    CheckRejectedJobsAndChanges();
    CheckMapOfRejected(rejects_by_table);
    IndexTargets();
    IndexHeldOutput();
    // No output row under an owner the output lacks or of the other side.
    for (const Row &r : run_.out) {
      const TableRule *t = RuleOf(r.table);
      if (!t || MadeByRun(*t, r)) continue;
      if (IsReviewKey(r)) run_.Fail("code-review data survived -sz", r.line);
      const std::set<int> &sides = origin_[&r];
      if (sides.size() != 1) continue;
      // A row drawn from its layout is judged by what the generator
      // recorded of it; the hand-made shapes by their tables' rules.
      const Row *src = source_of_[&r];
      if (src && DrawnOf(*src, *sides.begin())) {
        CheckDrawn(*t, r, *sides.begin());
        continue;
      }
      CheckOwners(*t, r, *sides.begin());
      CheckRefs(r, *sides.begin());
    }
    CheckTraitsNamed();
    CheckMapFile();
    CheckRejectedLabelsNamed();
    CheckReviewRecords();
    CheckReviewIndex();
    CheckReviewTopicWords();
    CheckUnloadData();
  }

 private:
  // Force-log lines: (side, folded name) of each blasted entity; and the
  // extension files whose right revisions were dropped.
  void ReadLines() {
    std::istringstream lines(run_.force_log);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A line that blasted a table's rows of both sides.
      if (const size_t at = line.find("blasted the db.");
          at != std::string::npos) {
        const size_t from = at + 12;
        blasted_tables_.insert(line.substr(from, line.find(' ', from) - from));
      }
      const size_t open = line.find('\'');
      const size_t close = line.find('\'', open + 1);
      const size_t blasted = line.find("blasted");
      if (open == std::string::npos || close == std::string::npos ||
          blasted == std::string::npos) {
        continue;
      }
      const size_t left = line.find("left-side", blasted);
      const size_t right = line.find("right-side", blasted);
      const int side = left < right ? 0 : 1;
      blasted_.insert({side, run_.Fold(line.substr(open + 1, close - open - 1))});
    }
    std::istringstream out(run_.output);
    const std::string dup = "Duplicate extension file merged: ";
    for (std::string line; std::getline(out, line);) {
      const size_t at = line.find(dup);
      if (at != std::string::npos) dropped_files_.insert(line.substr(at + dup.size()));
    }
  }

  static bool MadeByRun(const TableRule &t, const Row &r) {
    return t.made_by_run && t.made_by_run(r);
  }

  void NoteEntity(const TableRule &t, const Row &r, const std::set<int> &sides) {
    std::string kind;
    switch (t.entity) {
      case Entity::kDomain:
        kind = "domain";
        break;
      case Entity::kDepot:
        kind = "depot";
        break;
      case Entity::kKey:
        kind = "key";
        break;
      case Entity::kRemote:
        kind = "remote";
        break;
      case Entity::kChange:
        kind = "change";
        break;
      case Entity::kJob:
        kind = "job";
        break;
      case Entity::kUser:
        kind = "user";
        break;
      case Entity::kRepo:
        kind = "repo";
        break;
      case Entity::kNone:
        return;
    }
    const std::string name = t.entity == Entity::kChange ? r.values[0] : run_.Fold(r.values[0]);
    Owned &o = entities_[kind + ":" + name];
    if (t.entity == Entity::kDomain || t.entity == Entity::kDepot) o.type = r.values[1];
    o.sides.insert(sides.begin(), sides.end());
  }

  void CheckCounter(const Row &r) {
    if (r.values[0] == "logger") return;
    for (const Row &o : run_.out) {
      if (o.table == "db.counters" && o.values[0] == r.values[0]) return;
    }
    run_.Fail("counter lost", r.line);
  }

  // -sz removes the code-review keys of both sides, and the index entries
  // that stand for them.
  bool IsReviewKey(const Row &r) const {
    return run_.options.review_mode == "-sz" && IsReviewData(r);
  }
  // An output row that the code-review merge may have renumbered: a
  // counter, or a right record under -sr or -sb.
  bool RenumberedReviewRecord(const Row &r) const {
    const std::string &mode = run_.options.review_mode;
    return IsReviewCounter(r) ||
           (IsReviewData(r) && (mode == "-sr" || mode == "-sb"));
  }

  // A rejected row equals the source row, or the source row with some of
  // its references renumbered.
  bool SameAsRejected(const TableRule &t, const Row &src, int side,
                      const Row &rejected) const {
    if (src.values.size() != rejected.values.size()) return false;
    const std::vector<std::string> mapped =
        ExpectedValues(t, src, side, run_.maps);
    for (size_t i = 0; i < src.values.size(); ++i) {
      if (rejected.values[i] != src.values[i] &&
          rejected.values[i] != mapped[i] && mapped[i] != "*") {
        return false;
      }
    }
    return true;
  }

  bool Rejected(const TableRule &t, const Row &r, int side,
                const std::vector<const Row *> &rejects) const {
    for (const Row *x : rejects) {
      if (SameAsRejected(t, r, side, *x)) return true;
    }
    return false;
  }

  // The names of the row's owners with the kind of each.
  std::vector<std::pair<Col, std::string>> Owners(const TableRule &t,
                                                  const Row &r) const {
    std::vector<std::pair<Col, std::string>> owners;
    for (size_t i = 0; i < r.values.size(); ++i) {
      const ColRule *c = ColumnRule(t, r, static_cast<int>(i));
      if (!c) continue;
      const std::string &v = r.values[i];
      switch (c->kind) {
        case Col::kDomain:
        case Col::kClient:
        case Col::kLabel:
        case Col::kStream:
        case Col::kRemote:
        case Col::kUnloaded:
          owners.push_back({c->kind, v});
          break;
        case Col::kClientPath:
        case Col::kDepotPath:
          owners.push_back({c->kind, PathOwner(v)});
          break;
        case Col::kChange:
        case Col::kJob:
        case Col::kRepo:
          if (!v.empty() && v != "0") owners.push_back({c->kind, v});
          break;
        case Col::kRevision:
          owners.push_back({c->kind, v + "#" + r.values[i + 1]});
          break;
        default:
          break;
      }
    }
    return owners;
  }

  // Whether a printed line accounts for the row's absence.
  bool Excused(const TableRule &t, const Row &r, int side) const {
    if (blasted_tables_.count(r.table)) return true;
    std::vector<std::string> names;
    if (t.entity == Entity::kDomain || t.entity == Entity::kDepot ||
        t.entity == Entity::kKey || t.entity == Entity::kRemote ||
        t.entity == Entity::kRepo) {
      names.push_back(r.values[0]);
    }
    for (const auto &[kind, name] : Owners(t, r)) {
      if (kind == Col::kDomain || kind == Col::kClient || kind == Col::kLabel ||
          kind == Col::kStream || kind == Col::kClientPath || kind == Col::kRemote ||
          kind == Col::kUnloaded) {
        names.push_back(name);
      }
      if (side == 1 && kind == Col::kRevision &&
          dropped_files_.count(name.substr(0, name.find('#')))) {
        return true;
      }
    }
    if (side == 1 && t.table == std::string("db.rev") &&
        dropped_files_.count(r.values[0])) {
      return true;
    }
    // A drawn row is its owner's, or (as a property) an entity of its own
    // by its key, which a force-log line may name as blasted.
    if (const Drawn *d = DrawnOf(r, side); d && d->owned) {
      names.push_back(d->names[0].value);
    } else if (d) {
      names.push_back(r.values[0]);
    }
    for (const std::string &n : names) {
      if (blasted_.count({side, run_.Fold(n)})) return true;
    }
    return false;
  }

  // The generator's records of the rows it drew from layouts, by the
  // values the source dump shows.
  void IndexDrawn() {
    for (int s = 0; s < 2 && run_.drawn; ++s) {
      for (const Drawn &d : run_.drawn[s]) {
        for (const Row &r : ParseJournal(d.line)) drawn_[{s, RowText(r)}] = &d;
      }
    }
    // The entities each source holds, by realm and folded name.
    const std::pair<const char *, const char *> kRealms[] = {
        {"user", "db.user"},     {"domain", "db.domain"}, {"repo", "db.repo"},
        {"server", "db.server"}, {"remote", "db.remote"}, {"ldap", "db.ldap"},
        {"job", "db.job"}};
    for (const auto &[realm, table] : kRealms) realm_tables_[table] = realm;
    for (int s = 0; s < 2; ++s) {
      for (const Row &r : run_.src[s]) {
        if (auto it = realm_tables_.find(r.table); it != realm_tables_.end()) {
          held_[s].insert(it->second + ":" + run_.Fold(r.values[0]));
        } else if (r.table == "db.rev") {
          held_[s].insert("revision:" + run_.Fold(r.values[0]) + "#" +
                          r.values[1]);
        } else if (r.table == "db.change") {
          held_[s].insert("change:" + r.values[0]);
        } else if (r.table == "db.workingx") {
          held_[s].insert("shelved:" + run_.Fold(r.values[0]));
        }
      }
    }
  }

  // What the output holds of each realm, with the sides its rows came from.
  void IndexHeldOutput() {
    for (const Row &r : run_.out) {
      std::string key;
      if (auto it = realm_tables_.find(r.table); it != realm_tables_.end()) {
        key = it->second + ":" + run_.Fold(r.values[0]);
      } else if (r.table == "db.rev") {
        key = "revision:" + run_.Fold(r.values[0]) + "#" + r.values[1];
      } else if (r.table == "db.change") {
        key = "change:" + r.values[0];
      } else if (r.table == "db.traits") {
        key = "traitlot:" + r.values[0];
      } else if (r.table == "db.workingx") {
        key = "shelved:" + run_.Fold(r.values[0]);
      } else {
        continue;
      }
      const std::set<int> &from = origin_[&r];
      held_out_[key].insert(from.begin(), from.end());
    }
  }

  // The dump writes object ids in its own letter case.
  static std::string RowText(const Row &r) {
    std::string text = r.table;
    for (const std::string &v : r.values) text += '|' + v;
    for (char &c : text)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  const Drawn *DrawnOf(const Row &source, int side) const {
    auto it = drawn_.find({side, RowText(source)});
    return it == drawn_.end() ? nullptr : it->second;
  }

  // A row drawn from its table's layout names, in the output, only what
  // the output holds from the row's own side or holds alike from both: its
  // owner, the changes, jobs, revisions, shelved files and traitlots it
  // names, and the clients, labels, streams, repos, server, remote and
  // LDAP specs its later columns name, as far as its source held them. A
  // later column's entity that the run took from the other side, or that
  // left, needs a printed line naming the row's entity and that name (the
  // force log's "client 'wr' now names the left-side server spec
  // 'edge1'"). Not judged: a user named in a later column (the run's
  // choice of one side's record of a user both sides hold takes only the
  // user's own rows, its tickets, keys and review lines, with it; an
  // author, member or opener names whichever record the output keeps) and
  // a group (a group is its member rows, both sides' kept by key). An
  // entity's own record (a depot's, a user's) is its own, not its owner's.
  void CheckDrawn(const TableRule &t, const Row &r, int side) {
    const Row *src = source_of_[&r];
    const Drawn *d = src ? DrawnOf(*src, side) : nullptr;
    if (!d) return;
    const std::string who = std::string(side ? "right " : "left ") + r.table;
    const DbRecordIo *layout = LayoutOf(r.table);
    for (size_t n = 0; n < d->names.size(); ++n) {
      const Named &name = d->names[n];
      if (const ColRule *c = ColumnRule(t, r, name.column);
          c && c->kind == Col::kKept)
        continue;
      const bool first = n == 0 && d->owned;
      if (first && t.entity != Entity::kNone) continue;
      std::string held, now;
      bool later = false;
      if (name.kind == "change") {
        held = "change:" + name.value;
        const int64_t mapped =
            run_.maps.Change(side, std::atoll(name.value.c_str()));
        now = "change:" + std::to_string(mapped);
      } else if (name.kind == "job") {
        std::string renamed;
        if (!run_.maps.Job(side, name.value, &renamed)) renamed = name.value;
        held = "job:" + run_.Fold(name.value);
        now = "job:" + run_.Fold(renamed);
      } else if (name.kind == "revision") {
        held = now = "revision:" + run_.Fold(name.value);
      } else if (name.kind == "shelved") {
        // "//<shelf>/...": the shelf renumbered as its change.
        const size_t end = name.value.find('/', 2);
        const int64_t mapped =
            run_.maps.Change(side, std::atoll(name.value.c_str() + 2));
        held = "shelved:" + run_.Fold(name.value);
        now = "shelved:" +
              run_.Fold("//" + std::to_string(mapped) + name.value.substr(end));
      } else if (name.kind == "traitlot") {
        // Renumbered by the trait map: the lot the output row holds.
        if (name.column >= static_cast<int>(r.values.size())) continue;
        now = "traitlot:" + r.values[name.column];
        held = "";
      } else if (first) {
        held = now = name.kind + ":" + run_.Fold(name.value);
      } else if ((name.kind == "domain" || name.kind == "repo" ||
                  name.kind == "server" || name.kind == "remote" ||
                  name.kind == "ldap") &&
                 !NamesNothing(r.table, name.column)) {
        held = now = name.kind + ":" + run_.Fold(name.value);
        later = true;
      } else {
        continue;
      }
      // A name its source did not resolve is the generator's, not the
      // merge's.
      if (!held.empty() && !held_[side].count(held)) continue;
      const std::string column = layout && name.column < layout->Count()
                                     ? layout->Attr(name.column).name
                                     : "?";
      const std::string what =
          (first ? "its owner " : "") + name.kind + " '" + name.value + "'";
      auto it = held_out_.find(now);
      const bool lacks = it == held_out_.end();
      if (!lacks && it->second.count(side)) continue;
      // Depots of one name and type are one depot, whichever side's domain
      // row the output keeps.
      if (!lacks && name.kind == "domain") {
        const Owned *depot = Entity("depot", name.value);
        if (depot && SourceDepotType(side, name.value) == depot->type) continue;
      }
      // The line names the row by its entity, as the output or its source
      // spells it (a renamed setting's server, a renumbered change), or by
      // the entity a key column of its names (a view line's stream).
      if (later && (LineNames(r.values[0], name.value) ||
                    LineNames(src->values[0], name.value) ||
                    NamedByKey(r.table, *d, n, name.value)))
        continue;
      run_.Fail(who + " row's " + column + " names " +
                    (lacks ? "a " + name.kind + " the output lacks"
                           : "the other side's " + name.kind),
                r.line + " (" + what + ")");
    }
  }

  // Whether a printed line names quoted and an entity a key column of the
  // drawn row names, other than its n'th name.
  bool NamedByKey(const std::string &table, const Drawn &d, size_t n,
                  const std::string &quoted) const {
    const DbTableDesc *desc = DescOf(table);
    if (!desc) return false;
    for (size_t k = 0; k < d.names.size(); ++k) {
      if (k != n && d.names[k].column < desc->recordDb->Count() &&
          LineNames(d.names[k].value, quoted))
        return true;
    }
    return false;
  }

  // A later column whose type is an entity's name but that names none: a
  // stash's name within its client.
  static bool NamesNothing(const std::string &table, int column) {
    const DbRecordIo *layout = LayoutOf(table);
    return table == "db.stash" && layout && column < layout->Count() &&
           std::string(layout->Attr(column).name) == "SSid";
  }

  // A table's description and its layout by its name.
  static const DbTableDesc *DescOf(const std::string &table) {
    const DbTableDesc *list = GetDbTableList();
    for (int t = 0; list[t].name; ++t) {
      if (table == list[t].name) return &list[t];
    }
    return nullptr;
  }
  static const DbRecordIo *LayoutOf(const std::string &table) {
    const DbTableDesc *desc = DescOf(table);
    return desc ? desc->recordIo : nullptr;
  }

  // Whether a printed line (the force log's or the run's) names both the
  // row's entity and, quoted, the name a later column holds.
  bool LineNames(const std::string &entity, const std::string &name) const {
    const std::string quoted = "'" + name + "'";
    for (const std::string *text : {&run_.force_log, &run_.output}) {
      std::istringstream lines(*text);
      for (std::string line; std::getline(lines, line);) {
        if (line.find(quoted) != std::string::npos &&
            line.find(entity) != std::string::npos)
          return true;
      }
    }
    return false;
  }

  const Owned *Entity(const std::string &kind, const std::string &name) const {
    auto it = entities_.find(kind + ":" + (kind == "change" ? name : run_.Fold(name)));
    return it == entities_.end() ? nullptr : &it->second;
  }

  // The type of the depot of that name side's source holds, or "".
  std::string SourceDepotType(int side, const std::string &name) const {
    for (const Row &r : run_.src[side]) {
      if (r.table == "db.depot" && run_.Fold(r.values[0]) == run_.Fold(name)) return r.values[1];
    }
    return "";
  }

  void CheckOwners(const TableRule &t, const Row &r, int side) {
    const std::string who = std::string(side ? "right " : "left ") + r.table;
    for (const auto &[kind, name] : Owners(t, r)) {
      const Owned *o = nullptr;
      std::string types;  // domain types the owner may have ("" any)
      std::string what;
      switch (kind) {
        case Col::kDomain:
          what = "domain";
          types = "cls";
          break;
        case Col::kClient:
          what = "client";
          types = "c";
          break;
        case Col::kClientPath:
          what = "client";
          types = "c";
          break;
        case Col::kLabel:
          what = "label";
          types = "l";
          break;
        case Col::kStream:
          what = "stream";
          types = "s";
          break;
        case Col::kUnloaded:
          what = "unloaded entity";
          types = "CLS";
          break;
        case Col::kRemote:
          what = "remote";
          break;
        case Col::kChange:
          what = "change";
          break;
        case Col::kJob:
          what = "job";
          break;
        case Col::kDepotPath:
          what = "depot";
          break;
        case Col::kRepo:
          what = "repo";
          break;
        case Col::kRevision: {
          CheckRevision(r, name, who);
          continue;
        }
        default:
          continue;
      }
      o = Entity(what == "client" || what == "label" || what == "stream" ||
                         what == "unloaded entity"
                     ? "domain"
                     : what,
                 name);
      if (!o) {
        run_.Fail(who + " row names a " + what + " the output lacks", r.line);
        continue;
      }
      if (!types.empty()) {
        const char type = static_cast<char>(std::atoi(o->type.c_str()));
        if (types.find(type) == std::string::npos) {
          run_.Fail(who + " row names a " + what + " that is a domain of type " +
                        std::string(1, type) + " in the output",
                    r.line);
          continue;
        }
      }
      // Depots of one name and type are one depot, whichever side's row
      // (with its Map) the output keeps.
      if (!o->sides.count(side) &&
          !(kind == Col::kDepotPath && SourceDepotType(side, name) == o->type)) {
        run_.Fail(who + " row under a " + what + " of the other side", r.line);
      }
    }
  }

  // A change-index row names a revision that the output holds, in the same
  // change.
  void CheckRevision(const Row &r, const std::string &revision,
                     const std::string &who) {
    const std::string file = revision.substr(0, revision.find('#'));
    const std::string rev = revision.substr(revision.find('#') + 1);
    for (const Row &o : run_.out) {
      if (o.table == "db.rev" && o.values[0] == file && o.values[1] == rev) {
        if (o.values[4] != r.values[0]) {
          run_.Fail(who + " row names a revision of another change", r.line);
        }
        return;
      }
    }
    run_.Fail(who + " row names a revision the output lacks", r.line);
  }

  // A job or change rejected although its new name or number meets no
  // other one's was rejected for nothing.
  void CheckRejectedJobsAndChanges() {
    const TableRule &jobs = *RuleOf("db.job");
    for (const Row &x : run_.rejects) {
      if (x.table == "db.job") {
        for (int s = 0; s < 2; ++s) {
          const bool of_side = std::any_of(
              run_.src[s].begin(), run_.src[s].end(), [&](const Row &src) {
                return src.table == x.table && SameAsRejected(jobs, src, s, x);
              });
          std::string now;
          if (!of_side || !run_.maps.Job(s, x.values[0], &now)) continue;
          int meets = 0;
          for (const auto &[key, value] : run_.maps.job) {
            if (run_.Fold(value) == run_.Fold(now)) ++meets;
          }
          if (meets == 1) {
            run_.Fail("job rejected though its new name meets no other job's",
                      x.line + " (now " + now + ")");
          }
        }
      }
    }
  }

  // The map file calls a changelist or job rejected exactly when its row
  // went to "rejects.jnl": it never gives one a number or name the output
  // lacks or another entity holds. A rejected row that either side's row
  // could be tells nothing.
  void CheckMapOfRejected(
      std::map<std::string, std::vector<const Row *>> &rejects_by_table) {
    if (!run_.options.summary) return;
    for (const char *table : {"db.change", "db.job"}) {
      const TableRule &t = *RuleOf(table);
      const std::vector<const Row *> &rejects = rejects_by_table[table];
      for (int s = 0; s < 2; ++s) {
        if (t.job_data && !run_.options.jobs_taken[s]) continue;
        for (const Row &r : run_.src[s]) {
          if (r.table != table) continue;
          bool ambiguous = false;
          for (const Row &other : run_.src[1 - s]) {
            if (other.table != table) continue;
            for (const Row *x : rejects) {
              ambiguous = ambiguous || (SameAsRejected(t, other, 1 - s, *x) &&
                                        SameAsRejected(t, r, s, *x));
            }
          }
          if (ambiguous) continue;
          const bool went = Rejected(t, r, s, rejects);
          const bool listed =
              t.entity == Entity::kChange
                  ? run_.maps.rejected_change.count(
                        {s, std::atoll(r.values[0].c_str())}) != 0
                  : run_.maps.rejected_job.count({s, r.values[0]}) != 0;
          if (went != listed) {
            run_.Fail(went ? "the map file renumbers what was rejected"
                           : "the map file calls rejected what was not",
                      r.line);
          }
        }
      }
    }
  }

  // The text a row's columns make as a reference: the values joined,
  // folded as the case mode compares names.
  std::string RefKey(const std::string &table, const Row &r,
                     const std::vector<int> &columns) const {
    std::string key = table;
    for (int c : columns) {
      if (c >= static_cast<int>(r.values.size())) return "";
      key += '|' + run_.Fold(r.values[c]);
    }
    return key;
  }

  // The rows a reference may name: in each source, and in the output with
  // the sides its rows came from.
  void IndexTargets() {
    for (const RowRef &ref : kRefs) {
      for (int s = 0; s < 2; ++s) {
        for (const Row &r : run_.src[s]) {
          if (r.table == ref.target) {
            source_targets_[s].insert(RefKey(r.table, r, ref.target_columns));
          }
        }
      }
      for (const Row &r : run_.out) {
        if (r.table != ref.target) continue;
        std::set<int> &sides =
            output_targets_[RefKey(r.table, r, ref.target_columns)];
        const std::set<int> &from = origin_[&r];
        sides.insert(from.begin(), from.end());
      }
    }
  }

  void CheckRefs(const Row &r, int side) {
    const Row *src = source_of_[&r];
    if (!src) return;
    const std::string who = std::string(side ? "right " : "left ") + r.table;
    for (const RowRef &ref : kRefs) {
      if (r.table != ref.table || (ref.when && !ref.when(r))) continue;
      // A reference its source row did not resolve is the generator's
      // (a have row of a file no revision has), not the merge's.
      if (!source_targets_[side].count(RefKey(ref.target, *src, ref.columns))) continue;
      auto it = output_targets_.find(RefKey(ref.target, r, ref.columns));
      if (it == output_targets_.end()) {
        run_.Fail(who + " row names " + ref.what + " the output lacks", r.line);
      } else if (!it->second.count(side) && !ref.any_side) {
        run_.Fail(who + " row names " + ref.what + " of the other side", r.line);
      }
    }
  }

  // A traitlot only rows that left named leaves with them.
  void CheckTraitsNamed() {
    std::set<std::pair<int, std::string>> named;
    for (const Row &r : run_.out) {
      for (const RowRef &ref : kRefs) {
        if (r.table != ref.table || std::string(ref.target) != "db.traits")
          continue;
        for (int s : origin_[&r]) named.insert({s, r.values[ref.columns[0]]});
      }
      const Row *src = source_of_[&r];
      const Drawn *d = src ? DrawnOf(*src, *origin_[&r].begin()) : nullptr;
      for (const Named &name : d ? d->names : std::vector<Named>{}) {
        if (name.kind == "traitlot" &&
            name.column < static_cast<int>(r.values.size())) {
          named.insert({*origin_[&r].begin(), r.values[name.column]});
        }
      }
    }
    for (const Row &r : run_.out) {
      if (r.table != "db.traits" || origin_[&r].size() != 1) continue;
      const int side = *origin_[&r].begin();
      if (!named.count({side, r.values[0]})) {
        run_.Fail(std::string(side ? "right" : "left") +
                      " traitlot that no output row of its side names",
                  r.line);
      }
    }
  }

  // The map file lists a change or job as renumbered only when the output
  // holds it, from that side, under the new number or name.
  void CheckMapFile() {
    if (!run_.options.summary) return;
    for (const auto &[key, now] : run_.maps.change) {
      // Listed as rejected: CheckMapOfRejected judges it.
      if (run_.maps.rejected_change.count(key)) continue;
      const Owned *o = Entity("change", std::to_string(now));
      if (!o || !o->sides.count(key.first)) {
        run_.Fail(
            "map file lists a change as renumbered that the output does "
            "not hold under its new number",
            std::string(key.first ? "right" : "left") + " change " +
                std::to_string(key.second) + " is now " + std::to_string(now));
      }
    }
    for (const auto &[key, now] : run_.maps.job) {
      if (!run_.options.jobs_taken[key.first]) continue;
      if (run_.maps.rejected_job.count(key)) continue;
      const Owned *o = Entity("job", now);
      if (!o || !o->sides.count(key.first)) {
        run_.Fail(
            "map file lists a job as renumbered that the output does not "
            "hold under its new name",
            std::string(key.first ? "right" : "left") + " job " + key.second +
                " is now " + now);
      }
    }
  }

  // A label that went to "rejects.jnl" has a printed line: one naming it
  // (a force-log line, or one for a label that names no change), or the
  // line of a domain row that belongs to a rejected change.
  void CheckRejectedLabelsNamed() {
    const bool change_line =
        run_.output.find("A db.domain row of database") != std::string::npos;
    for (const Row &r : run_.rejects) {
      if (r.table != "db.domain" || !IsLabelRow(r) || change_line) continue;
      if (run_.output.find(r.values[0]) == std::string::npos &&
          run_.force_log.find(r.values[0]) == std::string::npos) {
        run_.Fail("label sent to rejects.jnl without a line naming it", r.line);
      }
    }
  }

  // Code-review records taken by -sl, -sr or -sb name a change, review or
  // job of their own side ("side" in the record tells it); under -sl no
  // right record is taken. A merge-type run renumbers the left changes,
  // which the records' keys do not follow, so it is not checked.
  void CheckReviewRecords() {
    const std::string &mode = run_.options.review_mode;
    if ((mode != "-sl" && mode != "-sr" && mode != "-sb") || run_.options.type == "merge") {
      return;
    }
    auto member = [](const std::string &json, const std::string &name) {
      const std::string open = "\"" + name + "\":";
      const size_t at = json.find(open);
      if (at == std::string::npos) return std::string();
      size_t from = at + open.size();
      if (from < json.size() && (json[from] == '"' || json[from] == '[')) ++from;
      return json.substr(from, json.find_first_of("\"],}", from) - from);
    };
    std::set<std::pair<int, std::string>> reviews;  // (side, key)
    for (const Row &r : run_.out) {
      if (!IsReviewRecord(r) || IsReviewCounter(r)) continue;
      const std::string side_name = member(r.values[1], "side");
      if (side_name == "l" || side_name == "r") reviews.insert({side_name == "r", r.values[0]});
    }
    for (const Row &r : run_.out) {
      if (!IsReviewRecord(r) || IsReviewCounter(r) || r.values.size() < 2) continue;
      const std::string side_name = member(r.values[1], "side");
      if (side_name != "l" && side_name != "r") continue;
      const int side = side_name == "r";
      const std::string who = std::string(side ? "right" : "left") + " code-review record";
      if (side == 1 && mode == "-sl") {
        run_.Fail("right code-review record written under -sl", r.line);
        continue;
      }
      if (r.values[0].compare(0, 13, "vetra-review-") == 0) {
        const Owned *o = Entity("change", member(r.values[1], "changes"));
        if (!o) {
          run_.Fail(who + " names a change the output lacks", r.line);
        } else if (!o->sides.count(side)) {
          run_.Fail(who + " names a change of the other side", r.line);
        }
        continue;
      }
      const std::string topic = member(r.values[1], "topic");
      if (topic.compare(0, 8, "reviews/") == 0) {
        if (!reviews.count({side, ReviewKey(std::atoll(topic.c_str() + 8))})) {
          run_.Fail(who + " names a review the output lacks from its side", r.line);
        }
      } else if (topic.compare(0, 5, "jobs/") == 0 && !run_.options.jobs_taken[side]) {
        // -jl or -jr leaves that side's jobs out (the pairs' records name
        // only jobs of their side): a record on one would stand on the
        // other side's job of that name, or on none.
        run_.Fail(who + " names a job of its side that the run leaves out", r.line);
      } else if (topic.compare(0, 5, "jobs/") == 0) {
        const Owned *o = Entity("job", topic.substr(5));
        if (!o) {
          run_.Fail(who + " names a job the output lacks", r.line);
        } else if (!o->sides.count(side)) {
          run_.Fail(who + " names a job of the other side", r.line);
        }
      }
    }
  }

  // A comment's topic index entry (field 1102) spells the topic of the
  // comment it names, as the output holds it: a topic renumbered, or kept,
  // in one and not in the other names two things.
  void CheckReviewTopicWords() {
    const std::string &mode = run_.options.review_mode;
    if (mode != "-sl" && mode != "-sr" && mode != "-sb") return;
    std::map<std::string, std::string> topics;
    for (const Row &r : run_.out) {
      if (!IsReviewRecord(r) || r.values.size() < 2) continue;
      const std::string &json = r.values[1];
      const size_t at = json.find("\"topic\":\"");
      if (at == std::string::npos) continue;
      const size_t from = at + 9;
      topics[r.values[0]] = json.substr(from, json.find('"', from) - from);
    }
    for (const Row &r : run_.out) {
      if (!IsReviewIndex(r) || r.values[1] != "1102") continue;
      auto topic = topics.find(r.values[2]);
      if (topic == topics.end()) continue;
      std::string word;
      for (size_t i = 0; i + 1 < r.values[0].size(); i += 2) {
        word += static_cast<char>(std::strtol(r.values[0].substr(i, 2).c_str(), nullptr, 16));
      }
      if (word != topic->second) {
        run_.Fail("code-review index entry spells another topic than its record's",
                  r.line + " (record: " + topic->second + ")");
      }
    }
  }

  // A code-review index entry the merge takes stands for its record: it
  // names a record the output holds, of its own side. Unlike the records'
  // changes, this holds under a merge-type run too.
  void CheckReviewIndex() {
    const std::string &mode = run_.options.review_mode;
    if (mode != "-sl" && mode != "-sr" && mode != "-sb") return;
    std::map<std::string, int> record_sides;
    for (const Row &r : run_.out) {
      if (!IsReviewRecord(r) || IsReviewCounter(r) || r.values.size() < 2) continue;
      const std::string &json = r.values[1];
      const size_t at = json.find("\"side\":\"");
      if (at != std::string::npos) record_sides[r.values[0]] = json[at + 8] == 'r';
    }
    for (const Row &r : run_.out) {
      if (!IsReviewIndex(r) || r.values[2].compare(0, 6, "vetra-") != 0) continue;
      auto record = record_sides.find(r.values[2]);
      if (record == record_sides.end()) {
        run_.Fail("code-review index entry names a record the output lacks", r.line);
        continue;
      }
      const std::set<int> &from = origin_[&r];
      if (from.size() == 1 && *from.begin() != record->second) {
        run_.Fail("code-review index entry names a record of the other side", r.line);
      }
    }
  }

  // An unloaded client's data file ("//<unload depot>/client/<name>.ckp")
  // is its client's: written, it names an unloaded client the output holds
  // from its side.
  void CheckUnloadData() {
    std::set<std::string> unload_depots[2];
    for (int s = 0; s < 2; ++s) {
      for (const Row &r : run_.src[s]) {
        if (r.table == "db.depot" && r.values[1] == "5") unload_depots[s].insert(run_.Fold(r.values[0]));
      }
    }
    for (const Row &r : run_.out) {
      if (r.table != "db.rev" && r.table != "db.revux") continue;
      const std::set<int> &from = origin_[&r];
      if (from.size() != 1) continue;
      const int side = *from.begin();
      const std::string &file = r.values[0];
      const std::string depot = PathOwner(file);
      const std::string dir = "//" + depot + "/client/";
      if (!unload_depots[side].count(run_.Fold(depot)) || file.compare(0, dir.size(), dir) != 0 ||
          file.size() < dir.size() + 4 || file.compare(file.size() - 4, 4, ".ckp") != 0) {
        continue;
      }
      const std::string client = file.substr(dir.size(), file.size() - dir.size() - 4);
      const Owned *o = Entity("domain", client);
      const std::string who = std::string(side ? "right " : "left ") + r.table;
      if (!o || o->type != std::to_string('C')) {
        run_.Fail(who +
                      " row of unloaded data names an unloaded client the "
                      "output lacks",
                  r.line);
      } else if (!o->sides.count(side)) {
        run_.Fail(who +
                      " row of unloaded data names an unloaded client of the "
                      "other side",
                  r.line);
      }
    }
  }

  Run &run_;
  std::set<std::string> source_targets_[2];
  std::map<std::string, std::set<int>> output_targets_;
  std::map<const Row *, const Row *> source_of_;  // of rows of one side
  std::set<std::pair<int, std::string>> blasted_;
  std::set<std::string> blasted_tables_;
  std::set<std::string> dropped_files_;
  std::map<std::string, Owned> entities_;
  std::map<const Row *, std::set<int>> origin_;
  std::map<std::pair<int, std::string>, const Drawn *> drawn_;
  std::map<std::string, std::string> realm_tables_;  // table to realm
  std::set<std::string> held_[2];  // "realm:name" each source holds
  std::map<std::string, std::set<int>> held_out_;  // in the output, by side
};

// --- The output as its server will read it ---

// The largest change, traitlot or counter the merged server reads while
// "sys.types.allow64" is 0, its default.
constexpr int64_t kNumberLimit = 2147483647;

const DbRecordIo *TableLayout(const std::string &table) {
  const DbTableDesc *list = GetDbTableList();
  for (int t = 0; list[t].name; ++t) {
    if (table == list[t].name) return list[t].recordIo;
  }
  return nullptr;
}

// A number as the dump writes it (one past int64 reads as the largest).
bool ReadNumber(const std::string &text, int64_t *number) {
  const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == digits ||
      !std::all_of(text.begin() + digits, text.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  *number = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

// The output's counters that hand out numbers each cover every number its
// rows use, so that the merged server's next one is a new one: "change"
// every change, "maxCommitChange" every submitted change, "job" every
// numbered job, "traits" every traitlot; and no change, traitlot or counter
// passes kNumberLimit. Which columns hold changes, traitlots and jobs comes
// from each table's layout, as for the table rules; a change another
// server handed out (kKept: what a remote spec's fetch reached) is that
// server's.
std::vector<Failure> CheckNumbersInUse(const std::vector<Row> &out) {
  struct Top {
    const char *counter;
    const char *what;
    int64_t value = 0;
    std::string line;  // of the row that uses it
    void Note(int64_t n, const Row &r) {
      if (n <= value) return;
      value = n;
      line = r.line;
    }
  };
  Top change{"change", "a change", 0, ""},
      submitted{"maxCommitChange", "a submitted change", 0, ""},
      job{"job", "a numbered job", 0, ""}, traitlot{"traits", "a traitlot", 0, ""};
  std::vector<Failure> failures;
  std::map<std::string, int64_t> counters;
  for (const Row &r : out) {
    int64_t n = 0;
    if (r.table == "db.counters") {
      if (r.values.size() < 2 || !ReadNumber(r.values[1], &n)) continue;
      counters[r.values[0]] = n;
      if (n > kNumberLimit) failures.push_back({"a counter past 2147483647", r.line});
      continue;
    }
    const DbRecordIo *layout = TableLayout(r.table);
    const TableRule *rule = RuleOf(r.table);
    for (int i = 0; layout && i < layout->Count() && i < static_cast<int>(r.values.size());
         ++i) {
      const std::string type = layout->Attr(i).type->TypeName();
      const std::string &v = r.values[i];
      if (type == "job" && IsStandardJob(v)) job.Note(std::atoll(v.c_str() + 3), r);
      if ((type != "change" && type != "traitlot") || !ReadNumber(v, &n)) continue;
      if (const ColRule *c = rule ? ColumnRule(*rule, r, i) : nullptr;
          c && c->kind == Col::kKept) {
        continue;
      }
      if (n > kNumberLimit) {
        failures.push_back({"a " + type + " past 2147483647 in " + r.table, r.line});
      }
      (type == "change" ? change : traitlot).Note(n, r);
    }
    if (r.table == "db.change" && r.values.size() > 5 &&
        (std::atoi(r.values[5].c_str()) & 1) && ReadNumber(r.values[0], &n)) {
      submitted.Note(n, r);
    }
  }
  for (const Top *t : {&change, &submitted, &job, &traitlot}) {
    if (t->value <= 0) continue;
    auto it = counters.find(t->counter);
    if (it != counters.end() && it->second >= t->value) continue;
    failures.push_back(
        {std::string("counter \"") + t->counter + "\" below " + t->what + " in use",
         (it == counters.end() ? std::string("no counter")
                               : std::string(t->counter) + " " + std::to_string(it->second)) +
             ", " + t->what + " " + std::to_string(t->value) + ": " + t->line});
  }
  return failures;
}

// --- Files outside the output root ---

// What a folder holds: each entry below it by its relative path, with its
// mode and kind, a file's contents, a link's target (links not followed).
std::map<std::string, std::string> FolderState(const std::string &dir) {
  std::map<std::string, std::string> state;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    char mode[16];
    std::snprintf(mode, sizeof mode, "mode %04o ",
                  static_cast<unsigned>(status.permissions()) & 07777u);
    std::string what = mode;
    if (fs::is_symlink(status)) {
      what += "link to " + fs::read_symlink(it->path(), ec).string();
    } else if (fs::is_directory(status)) {
      what += "folder";
    } else if (fs::is_regular_file(status)) {
      what += "file \"" + e2e::FileText(it->path().string()) + "\"";
    } else {
      what += "other";
    }
    state[it->path().lexically_relative(dir).string()] = what;
  }
  return state;
}

// Every entry of the folder dir that a run made, removed or changed.
std::vector<Failure> FolderChanges(const std::string &dir,
                                   const std::map<std::string, std::string> &before,
                                   const std::map<std::string, std::string> &after) {
  std::vector<Failure> failures;
  auto shown = [](std::string what) {
    if (what.size() > 120) what = what.substr(0, 120) + "...";
    for (char &c : what) {
      if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
    }
    return what;
  };
  const std::string kind = "a file outside the output root changed";
  for (const auto &[path, was] : before) {
    auto now = after.find(path);
    if (now == after.end()) {
      failures.push_back({kind, dir + "/" + path + " removed (was " + shown(was) + ")"});
    } else if (now->second != was) {
      failures.push_back({kind, dir + "/" + path + " was " + shown(was) + ", now " +
                                    shown(now->second)});
    }
  }
  for (const auto &[path, now] : after) {
    if (!before.count(path)) {
      failures.push_back({kind, dir + "/" + path + " made: " + shown(now)});
    }
  }
  return failures;
}

// The numbers the summary change may get, where its map file's archive
// lands: the next change counter by the counter rules of the merge type
// and -S, and one above every change the numbering gives.
std::set<int64_t> SummaryChanges(const RunOptions &o, const std::vector<Row> src[2]) {
  const int64_t left = Counter(src[0], "change"), right = Counter(src[1], "change");
  const Maps m = MapsByRules(o, src);
  int64_t next;
  if (o.type != "offset") {
    const int64_t sum = left + right;
    next = o.summary_next ? sum + 1 : sum - sum % 1000 + 1000;
  } else if (m.offset == 0) {
    next = std::max(left, right) + 1;
  } else if (o.summary_next) {
    next = right + m.offset + 1;
  } else {
    next = 2 * m.offset;
    for (int64_t r = right; r > m.offset; r -= m.offset) next += m.offset;
  }
  int64_t top = 0;
  for (const auto &[key, number] : m.change) top = std::max(top, number);
  return {next, top + 1};
}

// The folder outside the output root that a pair's absolute depot Maps
// point into, with files already in it: a file of its own and, in each
// depot's folder, an archive where the summary's map file would land for
// each number the summary change may get, another archive of the map file
// and one of a depot file.
void MakeOutside(const std::string &dir, const std::set<std::string> &folders,
                 const std::set<int64_t> &summaries) {
  auto put = [](const fs::path &path, const std::string &text, fs::perms mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
  };
  fs::create_directories(dir);
  put(fs::path(dir) / "store.txt", "the archive store's own file\n",
      fs::perms::owner_read | fs::perms::group_read);
  for (const std::string &folder : folders) {
    const fs::path depot = fs::path(dir) / folder;
    for (int64_t n : summaries) {
      put(depot / "quillfuse" / "map.txt,d" / ("1." + std::to_string(n) + ".gz"),
          "not this run's map file " + std::to_string(n) + "\n",
          fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    }
    put(depot / "quillfuse" / "map.txt,v", "head 1.1;\n", fs::perms::owner_all);
    put(depot / "l" / "f1,v", "an archive kept elsewhere\n", fs::perms::owner_read);
  }
}

// The first folder of path's ancestors (path included) that does not exist,
// or "" when path does.
std::string FirstMissing(const fs::path &path) {
  fs::path at;
  for (const fs::path &part : path) {
    at /= part;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(at, ec))) return at.string();
  }
  return "";
}

// text with every kOutsideMark replaced by folder, as journal text quotes
// it.
std::string WithOutside(std::string text, const std::string &folder) {
  std::string quoted;
  for (char c : folder) quoted += c == '@' ? std::string("@@") : std::string(1, c);
  const size_t mark = std::strlen(kOutsideMark);
  for (size_t at = 0; (at = text.find(kOutsideMark, at)) != std::string::npos;
       at += quoted.size()) {
    text.replace(at, mark, quoted);
  }
  return text;
}

// --- Running one seed ---

std::string Dump(const std::string &dir, std::string *error) {
  e2e::ProgramResult dump = e2e::RunProgram(QF_ROOT2JNL, {dir}, "");
  if (dump.status != 0) *error = "qf-root2jnl " + dir + ": " + dump.err;
  return dump.out;
}

std::string Joined(const std::vector<std::string> &words) {
  std::string text;
  for (const std::string &w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// The map file's text: the newest archive under the output root's
// "depot/quillfuse" directory, unpacked with gzip when it is compressed.
std::string MapFileText(const std::string &out) {
  const fs::path dir = fs::path(out) / "depot" / "quillfuse";
  std::error_code ec;
  std::string text;
  for (const auto &entry : fs::recursive_directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) {
      e2e::ProgramResult z = e2e::RunProgram("/bin/gzip", {"-dc", path}, "");
      text += z.out;
    } else {
      text += e2e::FileText(path);
    }
  }
  return text;
}

// Merges pair with options and returns its failures; when something failed,
// the journals, reproduce.sh and every failure (failures.txt) stay in the
// temporary directory's "qf-conserve-<name>" and report says what failed.
std::vector<Failure> RunPair(const Pair &pair,
                             const std::vector<std::string> &options,
                             const std::string &name, std::string *report) {
  const int case_mode = pair.case_mode;
  Run run(options);
  run.drawn = pair.drawn;
  e2e::TempDir dir;
  const std::string d = dir.path();
  const std::string roots[2] = {d + "/left", d + "/right"};
  const std::string out = d + "/out";
  // Beside the output root; its capitals tell whether a run took the path
  // as the depot row spells it.
  const std::string outside = d + "/Outside";
  std::string error;
  for (int s = 0; s < 2; ++s) {
    const std::string journal = d + (s ? "/right.jnl" : "/left.jnl");
    std::ofstream(journal, std::ios::binary) << WithOutside(pair.journal[s], outside);
    fs::create_directory(roots[s]);
    e2e::ProgramResult made = e2e::RunProgram(
        QF_JNL2ROOT, {"-C", std::to_string(case_mode), roots[s], journal}, "");
    if (made.status != 0) run.Fail("qf-jnl2root failed", made.err);
  }
  fs::create_directory(out);
  std::string before[2];
  for (int s = 0; s < 2 && run.failures.empty(); ++s) {
    before[s] = Dump(roots[s], &error);
    run.src[s] = ParseJournal(before[s]);
  }
  std::vector<std::string> args = options;
  args.insert(args.begin(), "-y");
  args.insert(args.end(), {roots[0], roots[1], out});
  const std::set<int64_t> summaries = SummaryChanges(run.options, run.src);
  if (!pair.outside_maps.empty()) MakeOutside(outside, pair.outside_maps, summaries);
  const std::map<std::string, std::string> outside_before = FolderState(outside);
  // Where a run that folded the path's case would write.
  std::string folded_outside = outside;
  for (char &c : folded_outside) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string folded_made = FirstMissing(folded_outside);
  e2e::ProgramResult r;
  if (run.failures.empty()) {
    r = e2e::RunProgramIn(d, QF_QUILLFUSE, args, "");
    run.output = r.out;
    for (int s = 0; s < 2; ++s) {
      if (Dump(roots[s], &error) != before[s]) {
        run.Fail("a source root changed", roots[s]);
      }
    }
    for (Failure &f : FolderChanges(outside, outside_before, FolderState(outside))) {
      run.failures.push_back(f);
    }
    std::error_code ec;
    if (!folded_made.empty() && fs::exists(fs::symlink_status(folded_made, ec))) {
      run.Fail("a file outside the output root changed", folded_made + " made");
      fs::remove_all(folded_made, ec);
    }
    const std::string out_dump = Dump(out, &error);
    if (r.signal != 0) {
      run.Fail("the program was killed by a signal", std::to_string(r.signal));
    } else if (r.status != 0) {
      // A refusal (by the pre-merge checks, or by the loaders, as for two
      // jobs of one side that the numbering would give one name, or for
      // numbers that would pass the limit) is fine when it wrote nothing
      // and left the root as it found it.
      if (!out_dump.empty()) {
        run.Fail("a failed run left rows in the output root",
                 r.out.substr(0, 2000) + out_dump);
      } else if (const std::set<std::string> left = e2e::Listing(out); !left.empty()) {
        run.Fail("a refused run left files in the output root",
                 Joined(std::vector<std::string>(left.begin(), left.end())) + "\n" +
                     r.out.substr(0, 2000));
      }
    } else {
      run.out = ParseJournal(out_dump);
      run.rejects = ParseJournal(e2e::FileText(out + "/rejects.jnl"));
      run.force_log = e2e::FileText(out + "/quillfuse-force.log");
      if (run.options.summary) {
        if (!MapsFromFile(MapFileText(out), roots[0], roots[1], run.options,
                          run.src, &run.maps)) {
          run.Fail("unreadable map file", MapFileText(out));
        }
      } else {
        run.maps = MapsByRules(run.options, run.src);
      }
      // The offset, which a side without changes does not show in the map.
      run.maps.offset = MapsByRules(run.options, run.src).offset;
      run.maps.config_side = run.options.config_side;
      Checker(&run).Check();
      for (Failure &f : CheckNumbersInUse(run.out)) run.failures.push_back(f);
    }
  }
  if (!error.empty()) run.Fail("dump failed", error);
  if (!run.failures.empty()) {
    const std::string keep =
        (fs::temp_directory_path() / ("qf-conserve-" + name)).string();
    fs::create_directories(keep);
    // The folder outside the root as the run found it, which reproduce.sh
    // copies to where the journals' depot Maps name it.
    std::error_code ec;
    fs::remove_all(keep + "/Outside-before", ec);
    if (!pair.outside_maps.empty()) {
      MakeOutside(keep + "/Outside-before", pair.outside_maps, summaries);
    }
    std::ofstream(keep + "/left.jnl", std::ios::binary)
        << WithOutside(pair.journal[0], keep + "/Outside");
    std::ofstream(keep + "/right.jnl", std::ios::binary)
        << WithOutside(pair.journal[1], keep + "/Outside");
    std::ofstream(keep + "/output.txt", std::ios::binary) << r.out;
    std::ostringstream commands;
    commands << "cd " << keep << " && rm -rf L R O Outside && mkdir L R O"
             << (pair.outside_maps.empty() ? "" : " && cp -a Outside-before Outside") << "\n"
             << QF_JNL2ROOT << " -C " << case_mode << " L left.jnl && "
             << QF_JNL2ROOT << " -C " << case_mode << " R right.jnl\n"
             << QF_QUILLFUSE << " -y " << Joined(options) << " L R O\n";
    std::ofstream(keep + "/reproduce.sh", std::ios::binary) << commands.str();
    std::ostringstream text;
    text << (std::isdigit(static_cast<unsigned char>(name[0])) ? "seed "
                                                               : "pair ")
         << name << " (case mode " << case_mode << ", options "
         << Joined(options) << "), journals in " << keep << "\nreproduce ("
         << keep << "/reproduce.sh):\n"
         << commands.str();
    size_t shown = 0;
    for (const Failure &f : run.failures) {
      if (++shown > 12) {
        text << "  ... and " << run.failures.size() - 12 << " more\n";
        break;
      }
      text << "  " << f.kind << ": " << f.detail << "\n";
    }
    *report = text.str();
    std::ofstream every(keep + "/failures.txt", std::ios::binary);
    for (const Failure &f : run.failures) every << f.kind << ": " << f.detail << "\n";
  }
  return run.failures;
}

std::vector<Failure> RunSeed(uint64_t seed, std::string *report) {
  const Pair pair = PairMaker(seed, static_cast<int>(seed % 3)).Make();
  return RunPair(pair, MakeOptions(seed, pair), std::to_string(seed), report);
}

// --- Fixed pairs: each holds one way the merge has lost or grafted rows ---

// The rows every fixed side starts from: counters, the default depot and,
// unless changes is 0, changes 1 to changes (submitted on client "c").
std::string Base(const std::string &tag, int changes) {
  std::string text =
      JournalLine(1, "db.counters").Text("change").Text("5").Line() +
      JournalLine(1, "db.counters").Text("upgrade").Text("60").Line() +
      JournalLine(2, "db.depot").Text("depot").Num(0).Text("").Text("depot/...").Text("").Line() +
      JournalLine(8, "db.domain").Text("depot").Num('d').Text("").Text("").Text("").Text("")
          .Text("admin").Num(1).Num(1).Num(0).Text("depot").Text("").Text("").Num(0).Line();
  for (int c = 1; c <= changes; ++c) {
    const std::string desc = tag + "-change-" + std::to_string(c);
    text += JournalLine(7, "db.change").Num(c).Num(c).Text("c").Text(tag + "user")
                .Num(1700000000 + c).Num(1).Text(desc).Text("//depot/...").Text("")
                .Text("").Num(1).Num(1).Text("").Line() +
            JournalLine(1, "db.desc").Num(c).Text(desc).Line();
  }
  return text;
}

// A domain of type with a view line of the side; a label gets contents too.
std::string Entity(const std::string &tag, const std::string &name, char type,
                   const std::string &extra = "") {
  std::string text =
      JournalLine(8, "db.domain").Text(name).Num(type).Text(extra).Text("").Text("")
          .Text("").Text(tag + "user").Num(1).Num(1).Num(0).Text(tag + " " + name)
          .Text("").Text("").Num(0).Line() +
      JournalLine(2, "db.view").Text(name).Num(0).Num(0).Text("//" + name + "/" + tag + "/...")
          .Text("//depot/" + tag + "/...").Text("").Line();
  if (type == 'l') {
    text += JournalLine(1, "db.label").Text(name).Text("//depot/" + tag + "/a").Num(1).Line();
  }
  return text;
}

std::string Revision(const std::string &file, int rev, int change,
                     const std::string &tag) {
  return JournalLine(10, "db.rev").Text(file).Num(rev).Num(0).Num(rev == 1 ? 0 : 1)
             .Num(change).Num(1).Num(1).Text(std::string(31, '0') + (tag == "l" ? "1" : "2"))
             .Num(1).Num(0).Num(0).Text(file.substr(2) + "," + tag).Text("1." + std::to_string(change))
             .Num(0).Line() +
         JournalLine(1, "db.revcx").Num(change).Text(file).Num(rev).Num(rev == 1 ? 0 : 1).Line();
}

// A right stream whose record names change 1, with a child stream (naming
// no change), a relation and an integration between them, a client of the
// stream and its form body.
std::string StreamAndWhatNamesIt() {
  auto stream = [](const std::string &name, const std::string &parent, int change) {
    return JournalLine(3, "db.stream").Text(name).Text(parent).Text("r " + name)
               .Num(1).Num(0).Num(change).Num(0).Num(0).Num(0).Num(0).Num(0).Num(0).Line() +
           Entity("r", name, 's');
  };
  return stream("//streams/main", "none", 1) + stream("//streams/dev", "//streams/main", 0) +
         JournalLine(0, "db.streamrelation").Text("//streams/dev").Text("//streams/main")
             .Num(1).Num(11).Line() +
         JournalLine(3, "db.integedss").Text("//streams/dev").Num(0).Text("//streams/main")
             .Num(0).Num(0).Num(0).Num(0).Text("//streams/main").Num(0).Num(2).Num(0).Line() +
         JournalLine(8, "db.domain").Text("sws").Num('c').Text("").Text("").Text("").Text("")
             .Text("ruser").Num(1).Num(1).Num(0).Text("r sws").Text("//streams/main").Text("")
             .Num(0).Line() +
         JournalLine(0, "db.bodtexthx").Num('s').Text("//streams/main").Num(709).Num(0)
             .Text("r body").Line();
}

// A right pending change 3 of client ws with a file opened at a revision of
// change 1, locked and exclusively locked.
std::string LockedFileAtRevisionOfChange1() {
  return Revision("//depot/r/f", 1, 1, "r") + Entity("r", "ws", 'c') +
         JournalLine(7, "db.change").Num(3).Num(3).Text("ws").Text("ruser").Num(1700000009)
             .Num(0).Text("r-pending").Text("//depot/...").Text("").Text("").Num(1).Num(1)
             .Text("").Line() +
         JournalLine(1, "db.desc").Num(3).Text("r-pending").Line() +
         JournalLine(11, "db.working").Text("//ws/f").Text("//depot/r/f").Text("ws")
             .Text("ruser").Num(1).Num(1).Num(0).Num(0).Num(0).Num(3).Num(1700000000).Num(0)
             .Text(std::string(32, '0')).Num(0).Num(0).Num(0).Num(0).Text("").Num(0).Line() +
         JournalLine(3, "db.locks").Text("//depot/r/f").Text("ws").Text("ruser").Num(1)
             .Num(1).Num(3).Line() +
         JournalLine(1, "db.excl").Text("//depot/r/f").Text("ws").Text("ruser").Line();
}

// A pair made by hand, merged with options (plus its case mode, and -S none
// unless the pair keeps archives outside the root).
struct FixedPair {
  const char *name;
  int case_mode;
  std::string left, right;
  std::vector<std::string> options;
  std::set<std::string> outside_maps = {};
};

void ExpectAccountedFor(const FixedPair &c) {
  SCOPED_TRACE(c.name);
  Pair pair;
  pair.case_mode = c.case_mode;
  pair.journal[0] = c.left;
  pair.journal[1] = c.right;
  pair.outside_maps = c.outside_maps;
  std::vector<std::string> options = c.options;
  options.insert(options.end(), {"-C", std::to_string(c.case_mode)});
  if (c.outside_maps.empty()) options.insert(options.end(), {"-S", "none"});
  std::string report;
  EXPECT_TRUE(RunPair(pair, options, c.name, &report).empty()) << report;
}

TEST(ConservationFixedPairTest, EachKnownLossIsFound) {
  const std::string ext = "//.zq-extensions/ext/main.lua";
  const std::string ext_depot =
      JournalLine(2, "db.depot").Text(".zq-extensions").Num(8).Text("")
          .Text(".zq-extensions/...").Text("").Line() +
      JournalLine(8, "db.domain").Text(".zq-extensions").Num('d').Text("").Text("")
          .Text("").Text("").Text("admin").Num(1).Num(1).Num(0).Text("depot")
          .Text("").Text("").Num(0).Line();
  const FixedPair kCases[] = {
      {"case-only-client-under-f", 1, Base("l", 1) + Entity("l", "ws", 'c'),
       Base("r", 1) + Entity("r", "WS", 'c'), {"-t", "merge", "-f"}},
      {"blasted-remote-view", 0,
       Base("l", 1) +
           JournalLine(3, "db.remote").Text("origin").Text("luser").Num(0).Text("l:1")
               .Text("l").Num(1).Num(1).Num(0).Num(0).Text("").Num(0).Line() +
           JournalLine(1, "db.rmtview").Text("origin").Num(0).Num(0).Text("//depot/l/...")
               .Text("//depot/...").Num(0).Line(),
       Base("r", 1) +
           JournalLine(3, "db.remote").Text("origin").Text("ruser").Num(0).Text("r:1")
               .Text("r").Num(1).Num(1).Num(0).Num(0).Text("").Num(0).Line() +
           JournalLine(1, "db.rmtview").Text("origin").Num(0).Num(0).Text("//depot/r/...")
               .Text("//depot/...").Num(0).Line(),
       {"-t", "merge", "-f"}},
      {"blasted-client-pending-change", 0, Base("l", 1) + Entity("l", "ws", 'c'),
       Base("r", 1) + Entity("r", "ws", 'c') +
           JournalLine(7, "db.change").Num(2).Num(2).Text("ws").Text("ruser").Num(1700000009)
               .Num(0).Text("r-pending").Text("//depot/...").Text("").Text("").Num(1).Num(1)
               .Text("").Line() +
           JournalLine(1, "db.desc").Num(2).Text("r-pending").Line() +
           JournalLine(3, "db.locks").Text("//depot/r/a").Text("ws").Text("ruser").Num(1)
               .Num(1).Num(2).Line(),
       {"-t", "merge", "-f"}},
      {"label-of-a-side-without-changes", 0,
       Base("l", 0) + Entity("l", "rel", 'l', "@1"), Base("r", 1),
       {"-t", "merge"}},
      {"offset-0-label-of-a-rejected-change", 0, Base("l", 1),
       Base("r", 1) + Entity("r", "rel", 'l', "@1"), {"-t", "offset", "-o", "0"}},
      {"extension-file-on-both-sides", 0,
       Base("l", 1) + ext_depot + Revision(ext, 1, 1, "l"),
       Base("r", 2) + ext_depot + Revision(ext, 1, 1, "r") + Revision(ext, 2, 2, "r"),
       {"-t", "append"}},
      {"offset-0-stream-and-what-names-it", 0, Base("l", 1),
       Base("r", 1) + StreamAndWhatNamesIt(), {"-t", "offset", "-o", "0"}},
      {"offset-0-locks-of-a-file-opened-at-a-rejected-revision", 0, Base("l", 1),
       Base("r", 2) + LockedFileAtRevisionOfChange1(), {"-t", "offset", "-o", "0"}},
      {"job-rejected-for-a-name-no-job-has", 1,
       Base("l", 1) + JournalLine(1, "db.job").Text("job000002").Text("luser").Num(1)
                          .Num(0).Text("l job").Line() +
           JournalLine(1, "db.counters").Text("job").Text("2").Line(),
       Base("r", 1) + JournalLine(1, "db.job").Text("JOB000002").Text("ruser").Num(1)
                          .Num(0).Text("r job").Line(),
       {"-t", "merge"}},
      {"ordinary-counter-of-both-sides", 0,
       Base("l", 1) + JournalLine(1, "db.counters").Text("foo").Text("2").Line(),
       Base("r", 1) + JournalLine(1, "db.counters").Text("foo").Text("35").Line(),
       {"-t", "merge"}},
  };
  for (const FixedPair &c : kCases) ExpectAccountedFor(c);
}

// The right "depot" keeps its archives outside the root, as a server with
// its own archive store does: its row replaces the left's, and the
// summary's map file would land there, over a file already in place (under
// case mode 1 too, where the path's capitals must stay). The run is
// refused, or leaves that folder as it was.
TEST(ConservationFixedPairTest, ADepotKeptOutsideTheRootIsLeftAsItWas) {
  std::string right = Base("r", 1) + Revision("//depot/r/f1", 1, 1, "r");
  const std::string map = "@depot/...@";
  right.replace(right.find(map), map.size(), "@" + std::string(kOutsideMark) + "/r-depot/...@");
  const std::string left = Base("l", 1) + Revision("//depot/l/f1", 1, 1, "l");
  for (int case_mode : {0, 1}) {
    ExpectAccountedFor({case_mode ? "right-depot-kept-outside-case-folded"
                                  : "right-depot-kept-outside",
                        case_mode, left, right, {"-t", "offset"}, {"r-depot"}});
  }
}

// The checks of the output as its server reads it, on small outputs made
// by hand: each case is the failure kinds it must give (none when sound).
TEST(ConservationCheckerTest, CountersCoverTheNumbersInUseWithinTheLimit) {
  auto counter = [](const std::string &name, int64_t value) {
    return JournalLine(1, "db.counters").Text(name).Text(std::to_string(value)).Line();
  };
  auto change = [](int64_t number, int status) {
    return JournalLine(7, "db.change").Num(number).Num(number).Text("ws").Text("u")
               .Num(1700000000).Num(status).Text("d").Text("//depot/...").Text("")
               .Text("").Num(1).Num(1).Text("").Line();
  };
  auto rev = [](int64_t change, int64_t traitlot) {
    return JournalLine(10, "db.rev").Text("//depot/a").Num(1).Num(0).Num(0).Num(change)
               .Num(1).Num(1).Text(std::string(32, '0')).Num(1).Num(traitlot).Num(0)
               .Text("depot/a").Text("1.1").Num(0).Line();
  };
  auto job = [](const std::string &name) {
    return JournalLine(1, "db.job").Text(name).Text("u").Num(1).Num(0).Text("j").Line();
  };
  const std::string sound = counter("change", 5) + counter("maxCommitChange", 5) +
                            counter("job", 3) + counter("traits", 2);
  struct Case {
    const char *name;
    std::string out;
    std::set<std::string> kinds;
  };
  const Case kCases[] = {
      {"covered", sound + change(5, 1) + rev(5, 2) + job("job000003") + job("fix-login7"), {}},
      {"traits below a lot", counter("change", 5) + counter("traits", 1) + rev(5, 2),
       {"counter \"traits\" below a traitlot in use"}},
      {"no traits counter", counter("change", 5) + rev(5, 2),
       {"counter \"traits\" below a traitlot in use"}},
      {"change below a pending change", counter("change", 4) + change(5, 0),
       {"counter \"change\" below a change in use"}},
      {"maxCommitChange below a submitted change",
       counter("change", 5) + counter("maxCommitChange", 3) + change(5, 1),
       {"counter \"maxCommitChange\" below a submitted change in use"}},
      {"job below a numbered job", sound + job("job000004") + job("job12345"),
       {"counter \"job\" below a numbered job in use"}},
      {"past the limit",
       counter("change", 2147483648) + counter("maxCommitChange", 2147483648) +
           counter("traits", 3000000000) + change(2147483648, 1) + rev(7, 3000000000),
       {"a counter past 2147483647", "a change past 2147483647 in db.change",
        "a traitlot past 2147483647 in db.rev"}},
      {"at the limit",
       counter("change", 2147483647) + counter("maxCommitChange", 2147483647) +
           change(2147483647, 1),
       {}},
      {"a remote's changes are the other server's",
       counter("change", 5) +
           JournalLine(3, "db.remote").Text("origin").Text("u").Num(0).Text("h:1").Text("r")
               .Num(1).Num(1).Num(99).Num(98).Text("").Num(0).Line(),
       {}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> kinds;
    std::string details;
    for (const Failure &f : CheckNumbersInUse(ParseJournal(c.out))) {
      kinds.insert(f.kind);
      details += f.kind + ": " + f.detail + "\n";
    }
    EXPECT_EQ(kinds, c.kinds) << details;
  }
}

// The folder outside the output root is judged by its names, contents and
// modes: each change a run could make is one failure naming the entry.
TEST(ConservationCheckerTest, TheFolderOutsideTheRootIsLeftAsItWas) {
  e2e::TempDir dir;
  const std::string outside = dir.path() + "/Outside";
  const std::string archive = outside + "/r-depot/quillfuse/map.txt,d/1.10000.gz";
  struct Case {
    const char *name;
    std::function<void()> change;
    const char *detail;  // in the one failure; null: none
  };
  const Case kCases[] = {
      {"untouched", [] {}, nullptr},
      {"an archive written over",
       [&] { std::ofstream(archive, std::ios::binary) << "this run's map file\n"; },
       "map.txt,d/1.10000.gz was mode 0604 file \"not this run's map file 10000?\", "
       "now mode 0604 file \"this run's map file?\""},
      {"a mode changed", [&] { fs::permissions(archive, fs::perms::owner_read); },
       "map.txt,d/1.10000.gz was mode 0604"},
      {"a file made",
       [&] { std::ofstream(outside + "/r-depot/quillfuse/map.txt,d/1.20000.gz") << "x"; },
       "map.txt,d/1.20000.gz made: mode"},
      {"a file removed", [&] { fs::remove(archive); }, "map.txt,d/1.10000.gz removed"},
      {"a file replaced by a link",
       [&] {
         fs::remove(archive);
         fs::create_symlink("/etc/passwd", archive);
       },
       "now mode 0777 link to /etc/passwd"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(outside);
    MakeOutside(outside, {"r-depot"}, {10000});
    const std::map<std::string, std::string> before = FolderState(outside);
    ASSERT_EQ(before.count("r-depot/quillfuse/map.txt,d/1.10000.gz"), 1u);
    c.change();
    const std::vector<Failure> failures =
        FolderChanges(outside, before, FolderState(outside));
    if (!c.detail) {
      EXPECT_EQ(failures.size(), 0u);
      for (const Failure &f : failures) ADD_FAILURE() << f.detail;
      continue;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].kind, "a file outside the output root changed");
    EXPECT_NE(failures[0].detail.find(c.detail), std::string::npos) << failures[0].detail;
  }
}

// The generator draws every table the merge takes within CI's seeds, so
// that a table added to the list is merged and judged with no new code.
TEST(ConservationGeneratorTest, EveryMergedTableIsDrawnWithinTheCiSeeds) {
  std::map<std::string, int> drawn;
  for (uint64_t seed = 1; seed <= kCiRuns; ++seed) {
    const Pair pair = PairMaker(seed, static_cast<int>(seed % 3)).Make();
    for (const std::vector<Drawn> &side : pair.drawn) {
      for (const Drawn &d : side) ++drawn[ParseJournal(d.line).at(0).table];
    }
  }
  const DbTableDesc *list = GetDbTableList();
  for (int t = 0; list[t].name; ++t) {
    if (TableIsMerged(t)) {
      EXPECT_GT(drawn[list[t].name], 0) << list[t].name;
    }
  }
}

// Within CI's seeds the generator keeps a right "depot" (where the summary's
// map file goes) and other depots outside the root, and draws offsets just
// below the numbers' limit.
TEST(ConservationGeneratorTest, OutsideMapsAndOffsetsNearTheLimitAreDrawnWithinTheCiSeeds) {
  int right_depot = 0, others = 0, near_limit = 0;
  for (uint64_t seed = 1; seed <= kCiRuns; ++seed) {
    const Pair pair = PairMaker(seed, static_cast<int>(seed % 3)).Make();
    right_depot += pair.outside_maps.count("r-depot");
    others += pair.outside_maps.size() - pair.outside_maps.count("r-depot");
    const std::vector<std::string> options = MakeOptions(seed, pair);
    for (size_t i = 0; i + 1 < options.size(); ++i) {
      if (options[i] == "-o" && std::atoll(options[i + 1].c_str()) > 2145000000) ++near_limit;
    }
  }
  EXPECT_GT(right_depot, 0);
  EXPECT_GT(others, 0);
  EXPECT_GT(near_limit, 0);
}

// CI's seeds in shards, which CTest runs side by side; QF_CONSERVE_RUNS
// puts all the seeds asked for into the first shard.
constexpr int kShards = 4;

class ConservationTest : public testing::TestWithParam<int> {};

TEST_P(ConservationTest, EveryRowOfRandomPairsIsAccountedForAndOwned) {
  uint64_t first = 1 + static_cast<uint64_t>(GetParam()) * (kCiRuns / kShards);
  int runs = kCiRuns / kShards;
  const char *seed = std::getenv("QF_CONSERVE_SEED");
  const char *count = std::getenv("QF_CONSERVE_RUNS");
  if (seed || count) {
    if (GetParam() != 0) GTEST_SKIP() << "QF_CONSERVE_RUNS runs in shard 0";
    first = seed ? std::strtoull(seed, nullptr, 10) : 1;
    runs = count ? std::atoi(count) : 1;
  }
  // Kinds of failure over all seeds (side, table, column and what went
  // wrong): the seeds that showed each.
  std::map<std::string, std::vector<uint64_t>> kinds;
  int failed = 0;
  for (int i = 0; i < runs; ++i) {
    const uint64_t seed = first + static_cast<uint64_t>(i);
    std::string report;
    const std::vector<Failure> failures = RunSeed(seed, &report);
    if (failures.empty()) continue;
    std::set<std::string> seen;
    for (const Failure &f : failures) {
      if (seen.insert(f.kind).second) kinds[f.kind].push_back(seed);
    }
    if (++failed <= 10) ADD_FAILURE() << report;
  }
  std::ostringstream summary;
  for (const auto &[kind, seeds] : kinds) {
    summary << "  " << seeds.size() << " seeds (";
    for (size_t i = 0; i < seeds.size() && i < 5; ++i)
      summary << (i ? " " : "") << seeds[i];
    summary << (seeds.size() > 5 ? " ...): " : "): ") << kind << "\n";
  }
  EXPECT_EQ(failed, 0) << failed << " of " << runs << " seeds failed; kinds:\n"
                       << summary.str();
}

INSTANTIATE_TEST_SUITE_P(Seeds, ConservationTest, testing::Range(0, kShards));

}  // namespace conservation
