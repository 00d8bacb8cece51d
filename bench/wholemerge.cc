/*
 * Builds two database roots from a synthetic workload, runs the quillfuse program on them three
 * ways ("merge", "o0", "force"), checks each output and records the best time and peak memory.
 * RunWholeMerge makes the plain left and right roots with MakeRoot, then the "force" roots with
 * MakeForceRoot, which hard-link the plain roots' db.rev and add clients, labels, have lists and
 * shelves. It writes a settings file, and for each repeat it spawns the program once per way
 * through RunProgram. It checks "merge" row by row with CheckOutput and the other two by table
 * counts with CheckCounts, then deletes the output. Every helper reports failure as a message
 * string, empty on success.
 */
#include "bench/wholemerge.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "bench/workload.h"
#include "db/dbcursor.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/rownumber.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "schema/tablelist.h"

// The process environment, which RunProgram copies into the child's without any ZQENVIRO entry.
extern char **environ;

namespace {

// Used only when the caller passes zero changes: changes = ceil(rows / 10), so 25 rows give 3
// changelists.
constexpr int kRevsPerChange = 10;
// The one revision the merge's summary adds; CheckOutput wants it exactly once, as revision 1 of
// the summary change, right after the left root's rows.
constexpr const char kMapFile[] = "//depot/quillfuse/map.txt";

// The roots of "force": clients and labels a side, each client's have list
// and shelf, and each label's contents, as parts of the revision count.
constexpr uint64_t kClients = 100;
constexpr uint64_t kLabels = 20;
// With 1,000,000 revisions each client gets 2000 have rows and 100 shelved files, and each label
// 10000 files.
constexpr uint64_t kHavePart = 500;
constexpr uint64_t kLabelPart = 100;
constexpr uint64_t kShelfPart = 10000;
// Domain types and a changelist's status as the tables store them.
constexpr int64_t kClientType = 'c';
constexpr int64_t kLabelType = 'l';
// Status written only to the shelf changelists in MakeForceRoot.
constexpr int64_t kPending = 0;

// The rows of "force" beside the revisions and changelists.
struct ForceRows {
  uint64_t have;     // per client
  uint64_t label;    // per label
  uint64_t shelved;  // per client

  // Each count is at least 1, so a small workload still gets one row of each kind: 50 rows give
  // have = max(0, 1) = 1.
  explicit ForceRows(uint64_t rows)
      : have(std::max<uint64_t>(rows / kHavePart, 1)),
        label(std::max<uint64_t>(rows / kLabelPart, 1)),
        shelved(std::max<uint64_t>(rows / kShelfPart, 1)) {}
};

// The changelist of revision i: the revisions spread evenly over them.
int64_t ChangeOf(uint64_t i, uint64_t rows, uint64_t changes) {
  // Maps 0..rows-1 onto 1..changes in order. With rows 25 and changes 3: i 0..8 give 1, i 9..16
  // give 2 (27/25 = 1), i 17..24 give 3 (51/25 = 2).
  return static_cast<int64_t>(i * changes / rows) + 1;
}

// The summary changelist of a merge of two roots of changes changelists:
// the next thousand above both "change" counters.
int64_t SummaryChange(uint64_t changes) {
  const int64_t sum = static_cast<int64_t>(2 * changes);
  // Rounds 2 * changes down to a thousand and adds one thousand, so the result is always above:
  // changes 3 gives 6 - 6 + 1000 = 1000, and changes 500 gives 1000 - 0 + 1000 = 2000.
  return sum - sum % 1000 + 1000;
}

// Formats the error with no flags into a std::string for the failure messages.
std::string Text(const Error &e) {
  StrBuf buf;
  e.Format(&buf, 0);
  return std::string(buf.Text(), buf.Length());
}

// One table file of a root, written or read directly.
class RootTable {
 public:
  // Opens the file named after the table inside dir, with a row buffer from the table's record io.
  // An Open failure lands in e_, and every later Lock and Put then does nothing, so a caller may
  // run its whole loop and check E() once.
  RootTable(const std::string &dir, int table)
      : io_(GetDbTableList()[table].recordIo),
        table_(&GetDbTableList()[table], nullptr,
               StrPtr((dir + "/" + GetDbTableList()[table].name).c_str())),
        row_(io_->NewRow()) {
    table_.Open(0, &e_);
  }
  // Unlocks only when Lock succeeded; the row goes back to the same record io that made it.
  ~RootTable() {
    if (locked_) table_.Lock(DbTable::kUnlocked, 0, &e_);
    io_->FreeRow(row_);
  }

  // Skipped after any earlier failure; locked_ tells the destructor whether to unlock.
  void Lock(int level) {
    if (!e_.Failed()) table_.Lock(level, 0, &e_);
    locked_ = !e_.Failed();
  }
  void SetText(const char *column, const StrPtr &text) {
    // Looks the column up by name on each call; the row buffer is reused, so a column keeps its
    // last value until set again.
    io_->Attr(io_->IndexOf(column)).StoreText(row_, text);
  }
  // Numbers of every width: a domain's type and a change's status are one
  // byte.
  void SetNumber(const char *column, int64_t v) {
    const DbAttr &a = io_->Attr(io_->IndexOf(column));
    // Writes v in the column's own width at its offset in the row.
    SetRowNumberAt(row_ + a.offset, a.type->Width(), v);
  }
  int64_t Number(const char *column) const {
    const DbAttr &a = io_->Attr(io_->IndexOf(column));
    return RowNumberAt(row_ + a.offset, a.type->Width());
  }
  std::string Text(const char *column) const {
    const DbAttr &a = io_->Attr(io_->IndexOf(column));
    // The text comes from the row as the last Scan or Set left it.
    const StrBuf *text = a.type->GetText(row_ + a.offset);
    return std::string(text->Text(), text->Length());
  }
  void Put() {
    // Does nothing once e_ holds a failure, so the first failure is the one reported.
    if (!e_.Failed()) table_.Put(row_, &e_);
  }
  DbTable *Table() { return &table_; }
  char *Row() { return row_; }
  Error *E() { return &e_; }

 private:
  const DbRecordIo *io_;
  Error e_;
  DbTable table_;
  // Owned here, freed in the destructor.
  char *row_;
  bool locked_ = false;
};

// Drops the first eight characters (the length of "//depot/") and puts the rest under "l/" for
// side 0 or "r/" for side 1; "//depot/a/b.c" on side 1 becomes "//depot/r/a/b.c".
std::string SidePath(const BenchRow &r, int side) {
  // "//depot/" + the rest of the workload's path, under the side's folder.
  return std::string("//depot/") + (side ? "r/" : "l/") +
         std::string(r.Path().substr(8));
}

// The counters a root needs: "change" at changes, "upgrade" at 60. Empty, or
// what failed.
std::string PutCounters(const std::string &dir, uint64_t changes) {
  RootTable counters(dir, kTableCounters);
  counters.Lock(DbTable::kWrite);
  const std::string count = std::to_string(changes);
  for (const char *name : {"change", "upgrade"}) {
    counters.SetText("COname", StrPtr(name));
    // strcmp is zero only for "change", which gets the count; "upgrade" gets "60".
    counters.SetText("COvalue",
                     StrPtr(std::strcmp(name, "change") ? "60" : count.c_str()));
    counters.Put();
  }
  // One check after both rows, since Put skips once the error is set.
  if (counters.E()->Failed()) return dir + " db.counters: " + Text(*counters.E());
  return "";
}

// Each table is written inside its own scope, so its RootTable unlocks and frees its row before
// the next table opens.
std::string MakeRoot(const Workload &w, uint64_t changes,
                     const std::string &dir, int side) {
  // The result is not checked, so a directory that already exists is written into.
  mkdir(dir.c_str(), 0700);
  {
    RootTable rev(dir, kTableRev);
    rev.Lock(DbTable::kWrite);
    BenchRow r;
    for (uint64_t i = 0; i < w.Rows() && !rev.E()->Failed(); ++i) {
      w.Make(i, &r);
      const int64_t change = ChangeOf(i, w.Rows(), changes);
      const std::string path = SidePath(r, side);
      rev.SetText("REdfile", StrPtr(path.c_str()));
      rev.SetNumber("RErev", r.rev);
      rev.SetNumber("REtype", r.type);
      rev.SetNumber("REaction", r.action);
      rev.SetNumber("REchange", change);
      // Left dates are even and right dates odd, so the two roots' changes interleave by date:
      // change 3 has date 6 on the left and 7 on the right.
      rev.SetNumber("REdate", 2 * change + side);
      rev.SetNumber("REmodtime", r.modtime);
      rev.SetNumber("REsize", r.size);
      rev.SetText("REafile", StrPtr(path.c_str()));
      rev.SetText("REarev", StrPtr(r.arev));
      rev.SetNumber("REatype", r.type);
      rev.Put();
    }
    if (rev.E()->Failed()) return dir + " db.rev: " + Text(*rev.E());
  }
  {
    RootTable change(dir, kTableChange);
    change.Lock(DbTable::kWrite);
    // Changelists are written from the highest number down to 1.
    for (uint64_t c = changes; c >= 1 && !change.E()->Failed(); --c) {
      change.SetNumber("CHchange", static_cast<int64_t>(c));
      change.SetNumber("CHkey", static_cast<int64_t>(c));
      change.SetNumber("CHdate", static_cast<int64_t>(2 * c) + side);
      change.SetText("CHdesc", StrPtr("bench"));
      change.Put();
    }
    if (change.E()->Failed()) return dir + " db.change: " + Text(*change.E());
  }
  // The "change" counter equals the highest changelist written.
  return PutCounters(dir, changes);
}

// Every revision of both roots in the output, in key order (the left
// root's paths first), each with the change the merge gives it, and the
// summary's map file between the two sides.
std::string CheckOutput(const Workload &w, uint64_t changes,
                        const std::string &dir, uint64_t *rows) {
  // Scans db.rev in key order; k counts the non-map rows, so ranks 0..Rows-1 must be left paths
  // and Rows..2*Rows-1 right paths.
  RootTable rev(dir, kTableRev);
  rev.Lock(DbTable::kRead);
  DbCursor cursor(rev.Table());
  BenchRow r;
  uint64_t k = 0;
  bool summary = false;
  while (rev.Table()->Scan(&cursor, rev.Row(), rev.E())) {
    if (rev.Text("REdfile") == kMapFile) {
      // The map file must appear once, after every left row (k == Rows), as revision 1 of
      // SummaryChange.
      if (summary || k != w.Rows() || rev.Number("RErev") != 1 ||
          rev.Number("REchange") != SummaryChange(changes)) {
        return "output row " + std::to_string(k) + " is the map file #" +
               std::to_string(rev.Number("RErev")) + " change " +
               std::to_string(rev.Number("REchange"));
      }
      summary = true;
      continue;
    }
    const int side = k < w.Rows() ? 0 : 1;
    const uint64_t rank = k % w.Rows();
    w.Make(rank, &r);
    const int64_t change = ChangeOf(rank, w.Rows(), changes);
    if (rev.Text("REdfile") != SidePath(r, side) || rev.Number("RErev") != r.rev ||
        rev.Number("REchange") != 2 * change - 1 + side) {
      return "output row " + std::to_string(k) + " is " + rev.Text("REdfile") +
             "#" + std::to_string(rev.Number("RErev")) + " change " +
             std::to_string(rev.Number("REchange"));
    }
    ++k;
  }
  if (rev.E()->Failed()) return "output db.rev: " + Text(*rev.E());
  if (k != 2 * w.Rows() || !summary) {
    return "output db.rev holds " + std::to_string(k) + " rows of " +
           std::to_string(2 * w.Rows()) +
           (summary ? "" : " and no summary revision");
  }
  RootTable change(dir, kTableChange);
  change.Lock(DbTable::kRead);
  DbCursor change_cursor(change.Table());
  uint64_t change_rows = 0;
  while (change.Table()->Scan(&change_cursor, change.Row(), change.E())) {
    ++change_rows;
  }
  // Both roots' changelists plus the summary changelist.
  const uint64_t want = 2 * changes + 1;
  if (change_rows != want) {
    return "output db.change holds " + std::to_string(change_rows) +
           " rows of " + std::to_string(want);
  }
  *rows = k + 1 + change_rows;
  return "";
}

// Runs the program with its standard output (the upgrade steps' lines)
// thrown away and the settings file enviro; false when it could not run or
// failed.
bool RunProgram(const std::vector<std::string> &args, const std::string &enviro,
                uint64_t *peak_kib) {
  std::vector<char *> argv;
  // The pointers stay valid while args lives, which covers the spawn.
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::string enviro_setting = "ZQENVIRO=" + enviro;
  std::vector<char *> env;
  // Copies every other variable of this process, then appends the one ZQENVIRO setting.
  for (char **v = environ; *v; ++v) {
    if (std::strncmp(*v, "ZQENVIRO=", 9) != 0) env.push_back(*v);
  }
  env.push_back(enviro_setting.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's descriptor 1 is opened on /dev/null before the program starts.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  struct rusage usage;
  // wait4 reaps the child and fills in its resource use; ru_maxrss is its peak resident size,
  // which Linux reports in KiB.
  if (wait4(pid, &status, 0, &usage) < 0) return false;
  *peak_kib = static_cast<uint64_t>(usage.ru_maxrss);
  // A signal or a nonzero exit both count as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Names of the force roots' clients, labels and their numbers.
std::string Numbered(const char *prefix, uint64_t n) {
  char name[32];
  // Zero-padded to four digits: Numbered("ws", 7) gives "ws0007".
  std::snprintf(name, sizeof(name), "%s%04llu", prefix,
                static_cast<unsigned long long>(n));
  return name;
}

// The depot path and head revision of file f of side (f taken modulo the
// files of the workload).
std::string HeadOf(const Workload &w, uint64_t f, int side, int32_t *rev) {
  // The file count rounds up, and f wraps modulo it, so any f names a file that exists; the path
  // and revision come from the row at index (f % files) * kRevsPerFile.
  const uint64_t files = (w.Rows() + Workload::kRevsPerFile - 1) /
                         Workload::kRevsPerFile;
  BenchRow r;
  w.Make((f % files) * Workload::kRevsPerFile, &r);
  *rev = r.rev;
  return SidePath(r, side);
}

// The roots of "force" in dir: base's "db.rev" linked, its changelists with
// a pending one for each client, and the clients, labels, have lists, label
// contents and shelves (see wholemerge.h).
std::string MakeForceRoot(const Workload &w, uint64_t changes,
                          const std::string &base, const std::string &dir,
                          int side) {
  mkdir(dir.c_str(), 0700);
  const std::string rev = std::string("/") + GetDbTableList()[kTableRev].name;
  // Shares the plain root's db.rev file without copying it; link fails when the target name
  // already exists, so dir must not hold a db.rev.
  if (link((base + rev).c_str(), (dir + rev).c_str()) != 0) {
    return "cannot link " + base + rev + " into " + dir;
  }
  const ForceRows n(w.Rows());
  auto pending = [&](uint64_t k) {
    // Client k's shelf changelist: k 0 gets changes + 1, the first number above the regular ones.
    return static_cast<int64_t>(changes + 1 + k);
  };
  {
    RootTable change(dir, kTableChange);
    change.Lock(DbTable::kWrite);
    for (uint64_t c = 1; c <= changes + kClients && !change.E()->Failed();
         ++c) {
      // Changelists above changes are the shelves, and c - changes - 1 names their owner, so c =
      // changes + 1 belongs to ws0000, matching pending(0).
      const bool shelf = c > changes;
      change.SetNumber("CHchange", static_cast<int64_t>(c));
      change.SetNumber("CHkey", static_cast<int64_t>(c));
      change.SetNumber("CHdate", static_cast<int64_t>(2 * c) + side);
      change.SetText("CHdesc", StrPtr("bench"));
      const std::string client = shelf ? Numbered("ws", c - changes - 1) : "";
      // Set on every row (empty for regular changelists) because the row is reused; CHstatus needs
      // no reset, since the shelves come after every regular changelist.
      change.SetText("CHclient", StrPtr(client.c_str()));
      if (shelf) change.SetNumber("CHstatus", kPending);
      change.Put();
    }
    if (change.E()->Failed()) return dir + " db.change: " + Text(*change.E());
  }
  {
    RootTable domain(dir, kTableDomain);
    domain.Lock(DbTable::kWrite);
    // Clients ws0000..ws0099 first, then labels label0000..label0019.
    for (uint64_t k = 0; k < kClients + kLabels; ++k) {
      const bool client = k < kClients;
      const std::string name =
          client ? Numbered("ws", k) : Numbered("label", k - kClients);
      domain.SetText("DOname", StrPtr(name.c_str()));
      domain.SetNumber("DOtype", client ? kClientType : kLabelType);
      domain.SetText("DOdesc", StrPtr(side ? "right" : "left"));
      domain.Put();
    }
    if (domain.E()->Failed()) return dir + " db.domain: " + Text(*domain.E());
  }
  {
    RootTable have(dir, kTableHave);
    have.Lock(DbTable::kWrite);
    for (uint64_t k = 0; k < kClients && !have.E()->Failed(); ++k) {
      const std::string client = "//" + Numbered("ws", k) + "/";
      for (uint64_t j = 0; j < n.have; ++j) {
        int32_t head = 0;
        // Client k takes consecutive file numbers k * n.have onward, wrapping over the workload's
        // files.
        const std::string path = HeadOf(w, k * n.have + j, side, &head);
        // The client path is the client's root plus the depot path without its leading "//":
        // "//depot/l/x" for ws0003 becomes "//ws0003/depot/l/x".
        have.SetText("HAcfile", StrPtr((client + path.substr(2)).c_str()));
        have.SetText("HAdfile", StrPtr(path.c_str()));
        have.SetNumber("HArev", head);
        have.Put();
      }
    }
    if (have.E()->Failed()) return dir + " db.have: " + Text(*have.E());
  }
  {
    RootTable label(dir, kTableLabel);
    label.Lock(DbTable::kWrite);
    for (uint64_t l = 0; l < kLabels && !label.E()->Failed(); ++l) {
      const std::string name = Numbered("label", l);
      for (uint64_t j = 0; j < n.label; ++j) {
        int32_t head = 0;
        const std::string path = HeadOf(w, l * n.label + j, side, &head);
        label.SetText("LAname", StrPtr(name.c_str()));
        label.SetText("LAfile", StrPtr(path.c_str()));
        label.SetNumber("LArev", head);
        label.Put();
      }
    }
    if (label.E()->Failed()) return dir + " db.label: " + Text(*label.E());
  }
  {
    // Each shelved file gets a working row and a shelved revision written together, so the two
    // tables stay row for row alike.
    RootTable working(dir, kTableWorkingx);
    RootTable revsh(dir, kTableRevsh);
    working.Lock(DbTable::kWrite);
    revsh.Lock(DbTable::kWrite);
    for (uint64_t k = 0; k < kClients; ++k) {
      const int64_t change = pending(k);
      // Shelved files are named under "//<change>/", the client's pending changelist.
      const std::string shelf = "//" + std::to_string(change) + "/";
      for (uint64_t j = 0; j < n.shelved; ++j) {
        int32_t head = 0;
        const std::string path = HeadOf(w, k * n.shelved + j, side, &head);
        working.SetText("WOcfile", StrPtr((shelf + path.substr(2)).c_str()));
        working.SetText("WOdfile", StrPtr(path.c_str()));
        working.SetText("WOclient", StrPtr(Numbered("ws", k).c_str()));
        working.SetNumber("WOhrev", head);
        working.SetNumber("WOchange", change);
        working.Put();
        revsh.SetText("REdfile", StrPtr(path.c_str()));
        // The shelved revision is one above the revision the working row holds.
        revsh.SetNumber("RErev", head + 1);
        revsh.SetNumber("REchange", change);
        revsh.SetNumber("REdate", 2 * change + side);
        revsh.SetText("REafile", StrPtr(path.c_str()));
        revsh.Put();
      }
    }
    if (working.E()->Failed()) {
      return dir + " db.workingx: " + Text(*working.E());
    }
    if (revsh.E()->Failed()) return dir + " db.revsh: " + Text(*revsh.E());
  }
  // The counter covers the pending changelists as well, since they take the numbers above changes.
  return PutCounters(dir, changes + kClients);
}

// The rows of a table of a root; -1 when it cannot be read.
int64_t RowsOf(const std::string &dir, int table) {
  RootTable t(dir, table);
  t.Lock(DbTable::kRead);
  DbCursor cursor(t.Table());
  int64_t rows = 0;
  while (t.Table()->Scan(&cursor, t.Row(), t.E())) ++rows;
  // Scan ends at the table's end or on failure; only a failure gives -1.
  return t.E()->Failed() ? -1 : rows;
}

// The rows of each table in a journal file ("@pv@ <version> @<table>@ ...").
std::map<std::string, int64_t> JournalRows(const std::string &path) {
  std::map<std::string, int64_t> rows;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    // A missing file reads as no lines, giving an empty map.
    if (line.compare(0, 5, "@pv@ ") != 0) continue;
    const size_t open = line.find(" @", 5);
    const size_t close = open == std::string::npos
                             ? std::string::npos
                             : line.find('@', open + 2);
    if (close != std::string::npos) {
      // For "@pv@ 3 @db.rev@ ..." the name between the '@' after " @" and the next '@' is
      // "db.rev"; lines without both marks are skipped.
      ++rows[line.substr(open + 2, close - open - 2)];
    }
  }
  return rows;
}

int64_t Lines(const std::string &path) {
  // A missing file counts as zero lines.
  std::ifstream in(path, std::ios::binary);
  int64_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// The output of "o0" or "force": the rows each table of the output and of
// "rejects.jnl" holds, and the force log's lines, against want (table name
// to output rows, rejected rows).
std::string CheckCounts(
    const std::string &out,
    const std::map<int, std::pair<int64_t, int64_t>> &want,
    int64_t force_lines, WholeMergeResult *result) {
  // The rejects are counted for every table, expected or not, into result->rejected_rows.
  const std::map<std::string, int64_t> rejected =
      JournalRows(out + "/rejects.jnl");
  result->output_rows = 0;
  result->rejected_rows = 0;
  for (const auto &[table, rows] : rejected) result->rejected_rows += rows;
  // Sums the rejected rows of the expected tables only; comparing it with the whole total shows
  // rejects of any other table.
  int64_t listed = 0;
  for (const auto &[table, counts] : want) {
    const std::string name = GetDbTableList()[table].name;
    const int64_t written = RowsOf(out, table);
    auto found = rejected.find(name);
    const int64_t gone = found == rejected.end() ? 0 : found->second;
    if (written != counts.first || gone != counts.second) {
      return "output " + name + " holds " + std::to_string(written) +
             " rows and rejects.jnl " + std::to_string(gone) + ", not " +
             std::to_string(counts.first) + " and " +
             std::to_string(counts.second);
    }
    result->output_rows += static_cast<uint64_t>(written);
    listed += gone;
  }
  if (listed != static_cast<int64_t>(result->rejected_rows)) {
    return "rejects.jnl holds rows of tables the check does not expect";
  }
  const std::string log = out + "/quillfuse-force.log";
  // The log's header: three comment lines and an empty one.
  const int64_t lines = force_lines ? Lines(log) - 4 : 0;
  if (lines != force_lines) {
    return "the force log holds " + std::to_string(lines) + " lines, not " +
           std::to_string(force_lines);
  }
  return "";
}

}  // namespace

std::vector<WholeMergeResult> RunWholeMerge(uint64_t rows, uint64_t changes,
                                            int repeat,
                                            const std::string &dir) {
  Workload w(rows);
  // A zero count takes the default, and a count above rows is clamped, so every changelist gets at
  // least one revision.
  if (changes == 0) changes = (rows + kRevsPerChange - 1) / kRevsPerChange;
  if (changes > rows) changes = rows;
  const std::string left = dir + "/whole-left";
  const std::string right = dir + "/whole-right";
  const std::string force_left = dir + "/whole-force-left";
  const std::string force_right = dir + "/whole-force-right";
  // The three ways, with the option strings split into arguments below.
  std::vector<WholeMergeResult> results(3);
  results[0].name = "merge";
  results[0].options = "-t merge";
  results[1].name = "o0";
  results[1].options = "-t offset -o 0";
  results[2].name = "force";
  results[2].options = "-t merge -f";
  std::string failure = MakeRoot(w, changes, left, 0);
  if (failure.empty()) failure = MakeRoot(w, changes, right, 1);
  if (failure.empty()) {
    failure = MakeForceRoot(w, changes, left, force_left, 0);
  }
  if (failure.empty()) {
    failure = MakeForceRoot(w, changes, right, force_right, 1);
  }
  // Like every engine of the benchmark, the program syncs nothing.
  const std::string enviro = dir + "/whole-enviro";
  if (failure.empty()) {
    std::FILE *f = std::fopen(enviro.c_str(), "w");
    if (!f || std::fputs("dbopen.nofsync=1\n", f) < 0 || std::fclose(f) != 0) {
      failure = "cannot write " + enviro;
    }
  }
  if (!failure.empty()) {
    // A setup failure leaves one result that carries the message.
    results.resize(1);
    results[0].failure = failure;
    return results;
  }
  // The expected counts below are derived from these; n is the same ForceRows that MakeForceRoot
  // used.
  const int64_t revs = static_cast<int64_t>(rows);
  const int64_t listed = static_cast<int64_t>(changes);
  const ForceRows n(rows);
  const int64_t clients = static_cast<int64_t>(kClients);
  const int64_t labels = static_cast<int64_t>(kLabels);
  const int64_t have = clients * static_cast<int64_t>(n.have);
  const int64_t shelved = clients * static_cast<int64_t>(n.shelved);
  const int64_t label = labels * static_cast<int64_t>(n.label);
  // Table: rows in the output, rows in rejects.jnl. The summary changelist
  // adds a revision and a changelist to each output.
  const std::map<int, std::pair<int64_t, int64_t>> want_o0 = {
      {kTableRev, {revs + 1, revs}}, {kTableChange, {listed + 1, listed}}};
  // -f keeps the left clients and labels with everything of theirs; the
  // upgrade steps add the default depot's domain.
  const std::map<int, std::pair<int64_t, int64_t>> want_force = {
      {kTableRev, {2 * revs + 1, 0}},
      {kTableChange, {2 * listed + clients + 1, clients}},
      {kTableDomain, {clients + labels + 1, 0}},
      {kTableHave, {have, have}},
      {kTableLabel, {label, label}},
      {kTableWorkingx, {shelved, shelved}},
      {kTableRevsh, {shelved, shelved}}};
  // Each run writes every way to its own directory, such as "whole-out-merge0".
  for (int run = 0; run < repeat; ++run) {
    for (size_t way = 0; way < results.size(); ++way) {
      WholeMergeResult &result = results[way];
      const std::string out =
          dir + "/whole-out-" + result.name + std::to_string(run);
      mkdir(out.c_str(), 0700);
      const bool force = result.name == "force";
      std::vector<std::string> args = {QF_BENCH_QUILLFUSE, "-y"};
      // Splits at single spaces: "-t offset -o 0" gives "-t", "offset", "-o", "0".
      for (size_t at = 0; at < result.options.size();) {
        size_t end = result.options.find(' ', at);
        if (end == std::string::npos) end = result.options.size();
        args.push_back(result.options.substr(at, end - at));
        at = end + 1;
      }
      // "force" reads the force roots; the other ways read the plain ones.
      args.insert(args.end(), {"-v", "0", force ? force_left : left,
                               force ? force_right : right, out});
      uint64_t peak = 0;
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = RunProgram(args, enviro, &peak);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
              .count();
      if (!ok) {
        result.failure = "quillfuse " + result.options + " failed on " + out;
        // Returns with every result so far; later ways keep their defaults.
        return results;
      }
      if (way == 0) {
        // "merge" is checked row by row; its rejected rows are counted but not checked.
        result.failure = CheckOutput(w, changes, out, &result.output_rows);
        result.rejected_rows = 0;
        for (const auto &[table, count] : JournalRows(out + "/rejects.jnl")) {
          result.rejected_rows += static_cast<uint64_t>(count);
        }
      } else {
        result.failure =
            CheckCounts(out, way == 1 ? want_o0 : want_force,
                        force ? clients + labels : 0, &result);
      }
      if (!result.failure.empty()) return results;
      // Keeps the fastest run's time and the largest peak over all runs.
      if (run == 0 || seconds < result.seconds) result.seconds = seconds;
      if (peak > result.peak_kib) result.peak_kib = peak;
      // Each output of 1,000,000 revisions a root takes about 400 MB.
      std::error_code ignored;
      // Errors from the removal are ignored, so a leftover output does not fail the run.
      std::filesystem::remove_all(out, ignored);
    }
  }
  return results;
}
