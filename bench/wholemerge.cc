#include "bench/wholemerge.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/workload.h"
#include "db/dbcursor.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "schema/tablelist.h"

extern char **environ;

namespace {

constexpr int kRevsPerChange = 10;
constexpr const char kMapFile[] = "//depot/quillfuse/map.txt";

// The changelist of revision i: the revisions spread evenly over them.
int64_t ChangeOf(uint64_t i, uint64_t rows, uint64_t changes) {
  return static_cast<int64_t>(i * changes / rows) + 1;
}

// The summary changelist of a merge of two roots of changes changelists:
// the next thousand above both "change" counters.
int64_t SummaryChange(uint64_t changes) {
  const int64_t sum = static_cast<int64_t>(2 * changes);
  return sum - sum % 1000 + 1000;
}

std::string Text(const Error &e) {
  StrBuf buf;
  e.Format(&buf, 0);
  return std::string(buf.Text(), buf.Length());
}

// One table file of a root, written or read directly.
class RootTable {
 public:
  RootTable(const std::string &dir, int table)
      : io_(GetDbTableList()[table].recordIo),
        table_(&GetDbTableList()[table], nullptr,
               StrPtr((dir + "/" + GetDbTableList()[table].name).c_str())),
        row_(io_->NewRow()) {
    table_.Open(0, &e_);
  }
  ~RootTable() {
    if (locked_) table_.Lock(DbTable::kUnlocked, 0, &e_);
    io_->FreeRow(row_);
  }

  void Lock(int level) {
    if (!e_.Failed()) table_.Lock(level, 0, &e_);
    locked_ = !e_.Failed();
  }
  void SetText(const char *column, const StrPtr &text) {
    io_->Attr(io_->IndexOf(column)).StoreText(row_, text);
  }
  void SetNumber(const char *column, int64_t v) {
    const DbAttr &a = io_->Attr(io_->IndexOf(column));
    if (a.type->Width() == 8) {
      a.type->SetInt64(row_ + a.offset, v);
    } else {
      a.type->SetInt(row_ + a.offset, static_cast<int32_t>(v));
    }
  }
  int64_t Number(const char *column) const {
    const DbAttr &a = io_->Attr(io_->IndexOf(column));
    int64_t v = 0;
    std::memcpy(&v, row_ + a.offset, a.type->Width() == 8 ? 8 : 4);
    if (a.type->Width() != 8) v = static_cast<int32_t>(v);
    return v;
  }
  std::string Text(const char *column) const {
    const DbAttr &a = io_->Attr(io_->IndexOf(column));
    const StrBuf *text = a.type->GetText(row_ + a.offset);
    return std::string(text->Text(), text->Length());
  }
  void Put() {
    if (!e_.Failed()) table_.Put(row_, &e_);
  }
  DbTable *Table() { return &table_; }
  char *Row() { return row_; }
  Error *E() { return &e_; }

 private:
  const DbRecordIo *io_;
  Error e_;
  DbTable table_;
  char *row_;
  bool locked_ = false;
};

std::string SidePath(const BenchRow &r, int side) {
  // "//depot/" + the rest of the workload's path, under the side's folder.
  return std::string("//depot/") + (side ? "r/" : "l/") +
         std::string(r.Path().substr(8));
}

std::string MakeRoot(const Workload &w, uint64_t changes,
                     const std::string &dir, int side) {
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
    for (uint64_t c = changes; c >= 1 && !change.E()->Failed(); --c) {
      change.SetNumber("CHchange", static_cast<int64_t>(c));
      change.SetNumber("CHkey", static_cast<int64_t>(c));
      change.SetNumber("CHdate", static_cast<int64_t>(2 * c) + side);
      change.SetText("CHdesc", StrPtr("bench"));
      change.Put();
    }
    if (change.E()->Failed()) return dir + " db.change: " + Text(*change.E());
  }
  RootTable counters(dir, kTableCounters);
  counters.Lock(DbTable::kWrite);
  const std::string count = std::to_string(changes);
  for (const char *name : {"change", "upgrade"}) {
    counters.SetText("COname", StrPtr(name));
    counters.SetText("COvalue",
                     StrPtr(std::strcmp(name, "change") ? "60" : count.c_str()));
    counters.Put();
  }
  if (counters.E()->Failed()) return dir + " db.counters: " + Text(*counters.E());
  return "";
}

// Every revision of both roots in the output, in key order (the left
// root's paths first), each with the change the merge gives it, and the
// summary's map file between the two sides.
std::string CheckOutput(const Workload &w, uint64_t changes,
                        const std::string &dir, uint64_t *rows) {
  RootTable rev(dir, kTableRev);
  rev.Lock(DbTable::kRead);
  DbCursor cursor(rev.Table());
  BenchRow r;
  uint64_t k = 0;
  bool summary = false;
  while (rev.Table()->Scan(&cursor, rev.Row(), rev.E())) {
    if (rev.Text("REdfile") == kMapFile) {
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
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::string enviro_setting = "ZQENVIRO=" + enviro;
  std::vector<char *> env;
  for (char **v = environ; *v; ++v) {
    if (std::strncmp(*v, "ZQENVIRO=", 9) != 0) env.push_back(*v);
  }
  env.push_back(enviro_setting.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) return false;
  *peak_kib = static_cast<uint64_t>(usage.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

WholeMergeResult RunWholeMerge(uint64_t rows, uint64_t changes, int repeat,
                               const std::string &dir) {
  WholeMergeResult result;
  Workload w(rows);
  if (changes == 0) changes = (rows + kRevsPerChange - 1) / kRevsPerChange;
  if (changes > rows) changes = rows;
  const std::string left = dir + "/whole-left";
  const std::string right = dir + "/whole-right";
  result.failure = MakeRoot(w, changes, left, 0);
  if (result.failure.empty()) result.failure = MakeRoot(w, changes, right, 1);
  // Like every engine of the benchmark, the program syncs nothing.
  const std::string enviro = dir + "/whole-enviro";
  if (result.failure.empty()) {
    std::FILE *f = std::fopen(enviro.c_str(), "w");
    if (!f || std::fputs("dbopen.nofsync=1\n", f) < 0 || std::fclose(f) != 0) {
      result.failure = "cannot write " + enviro;
    }
  }
  for (int run = 0; run < repeat && result.failure.empty(); ++run) {
    const std::string out = dir + "/whole-out" + std::to_string(run);
    mkdir(out.c_str(), 0700);
    uint64_t peak = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = RunProgram(
        {QF_BENCH_QUILLFUSE, "-y", "-t", "merge", "-v", "0", left, right, out},
        enviro, &peak);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
            .count();
    if (!ok) {
      result.failure = "quillfuse failed on " + out;
      break;
    }
    result.failure = CheckOutput(w, changes, out, &result.output_rows);
    if (run == 0 || seconds < result.seconds) result.seconds = seconds;
    if (peak > result.peak_kib) result.peak_kib = peak;
  }
  return result;
}
