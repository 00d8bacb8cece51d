// qf_bench: our B-tree engine against SQLite, LMDB and Berkeley DB on one
// shared workload (bench/workload.h).
//
//   qf_bench [--rows N] [--repeat R] [--engines a,b,...] [--dir D]
//            [--cache-mb M] [--changes C] [--callgrind]
//
// Each engine's repetition runs in a child process of its own (a fresh
// heap, its own peak resident size), and the repetitions take turns across
// engines so that drift of the machine spreads over all of them. Times
// cover opening, the work and closing (which writes every cached page);
// building the rows of the generator and the checks are not timed. With
// --callgrind every engine and workload runs once, at 200,000 rows,
// under valgrind's callgrind with collection switched on only around the
// timed work, and the instructions per row are printed (in place of the
// timed runs).
//
// The workload "scan-old" runs for "dbtable" only: the scan of the same
// rows stored in an older row version, printed beside its scan of current
// rows with the ratio of the two.
//
// After the engines, the workload "whole-merge" runs the quillfuse program
// itself as a child over two server roots of N revisions each over C
// changelists (N/10 unless given; a fixed C shows what the revision count
// alone costs), summary changelist and upgrade steps included
// (bench/wholemerge.h), best of R runs, with its peak resident size and the
// ratio of its output rows per second to the "dbtable" merge's. Taking
// turns with it, the same program runs `-t offset -o 0` over the same
// roots, every right changelist meeting a left one, and `-t merge -f` over
// roots whose right clients and labels -f blasts; their times and peak
// sizes print as ratios to the plain merge's.
//
// Exit status: 0; 1 when a check failed (row counts, key checksums, lookups
// that found nothing, a row of the whole merge missing or misplaced); 2 on a
// usage error or a failed engine.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/engine.h"
#include "bench/wholemerge.h"
#include "bench/workload.h"
#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"

extern char **environ;

namespace {

// "scan-old" is the scan of a table whose rows are all stored in an older
// row version (revision rows of version 4), read up through the layout
// chain; only an engine that stores older rows runs it.
enum WorkloadKind {
  kSorted,
  kRandom,
  kScan,
  kScanOld,
  kMerge,
  kLookups,
  kKinds
};
const char *const kKindNames[kKinds] = {
    "sorted-load", "random-load", "scan", "scan-old", "merge", "lookups"};
// The engine whose "scan-old" is set beside its "scan".
constexpr char kOlderRowsEngine[] = "dbtable";
constexpr uint64_t kCallgrindRows = 200000;
constexpr size_t kBatch = 512;

int KindOf(const std::string &name) {
  for (int k = 0; k < kKinds; ++k) {
    if (name == kKindNames[k]) return k;
  }
  return -1;
}

struct Options {
  uint64_t rows = 1000000;
  int repeat = 3;
  std::vector<std::string> engines;
  std::string dir;
  int64_t cache_mb = 4;
  uint64_t changes = 0;  // of each whole-merge root; 0: rows / 10
  bool callgrind = false;
  // Internal: run one engine in this process.
  std::string child;
  int only = -1;
  int out_fd = 1;
};

[[noreturn]] void Usage(const char *why) {
  std::fprintf(stderr,
               "qf_bench: %s\nusage: qf_bench [--rows N] [--repeat R] "
               "[--engines a,b] [--dir D] [--cache-mb M] [--changes C] "
               "[--callgrind]\n",
               why);
  std::exit(2);
}

// --- measuring ---

// Accumulates the time of the timed parts and switches callgrind's
// collection on around them (a no-op outside valgrind).
class Stopwatch {
 public:
  // collect false: set-up work that is neither timed nor counted.
  explicit Stopwatch(bool collect = true) : collect_(collect) {}
  void Start() {
    if (collect_) CALLGRIND_TOGGLE_COLLECT;
    t0_ = std::chrono::steady_clock::now();
  }
  void Stop() {
    total_ += std::chrono::steady_clock::now() - t0_;
    if (collect_) CALLGRIND_TOGGLE_COLLECT;
  }
  double Seconds() const { return total_.count(); }

 private:
  std::chrono::steady_clock::time_point t0_;
  std::chrono::duration<double> total_{0};
  bool collect_;
};

// Peak resident size since the last reset, in KiB.
void ResetPeak() {
  int fd = open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return;
  if (write(fd, "5", 1) < 0) {
    // Older kernels keep the peak of the whole process.
  }
  close(fd);
}
uint64_t PeakKib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// --- one engine in this process ---

class Runner {
 public:
  Runner(BenchEngine *engine, const Workload &w, const std::string &dir,
         FILE *out)
      : engine_(engine), w_(w), dir_(dir), out_(out), batch_(kBatch) {}

  void Run(int only) {
    const bool all = only < 0;
    std::string sorted = Path("sorted");
    if (all || only == kSorted || only == kScan || only == kLookups) {
      Load(sorted, kSorted, only == kSorted || all);
    }
    if (all) Verify(sorted, "sorted-load");
    if (all || only == kScan) Scan(sorted, kScan);
    if (all || only == kLookups) Lookups(sorted);
    engine_->Remove(sorted);
    if ((all || only == kScanOld) && engine_->StoresOlderRows()) {
      std::string older = Path("older");
      Load(older, kScanOld, false);
      Scan(older, kScanOld);
      engine_->Remove(older);
    }
    if (all || only == kRandom) {
      std::string random = Path("random");
      Load(random, kRandom, true);
      if (all) Verify(random, "random-load");
      engine_->Remove(random);
    }
    if (all || only == kMerge) Merge();
  }

 private:
  std::string Path(const char *what) const {
    return dir_ + "/" + engine_->Name() + "." + what;
  }
  void Report(int kind, uint64_t rows, const Stopwatch &sw, uint64_t bytes) {
    std::fprintf(out_, "R %s %" PRIu64 " %.9f %" PRIu64 " %" PRIu64 "\n",
                 kKindNames[kind], rows, sw.Seconds(), bytes, PeakKib());
    std::fflush(out_);
  }

  // Rows first, step, ... of the key order (or of the shuffled order) into
  // a new table.
  void Fill(BenchTable *table, bool shuffled, uint64_t first, uint64_t step,
            Stopwatch *sw, bool older = false) {
    uint64_t i = first;
    while (i < w_.Rows()) {
      size_t n = 0;
      for (; n < kBatch && i < w_.Rows(); ++n, i += step) {
        w_.Make(shuffled ? w_.Shuffled(i) : i, &batch_[n]);
      }
      sw->Start();
      for (size_t j = 0; j < n; ++j) {
        if (older) {
          table->PutOlder(batch_[j]);
        } else {
          table->Put(batch_[j]);
        }
      }
      sw->Stop();
    }
  }

  void Load(const std::string &path, int kind, bool timed) {
    engine_->Remove(path);
    ResetPeak();
    Stopwatch sw(timed);
    sw.Start();
    std::unique_ptr<BenchTable> table = engine_->Create(path);
    table->BeginWrite(kind != kRandom);
    sw.Stop();
    Fill(table.get(), kind == kRandom, 0, 1, &sw, kind == kScanOld);
    sw.Start();
    table->EndWrite();
    table.reset();
    sw.Stop();
    if (timed) Report(kind, w_.Rows(), sw, engine_->FileBytes(path));
  }

  void Scan(const std::string &path, int kind) {
    ResetPeak();
    Stopwatch sw;
    uint64_t rows = 0, touched = 0;
    sw.Start();
    {
      std::unique_ptr<BenchTable> table = engine_->Open(path);
      std::unique_ptr<BenchCursor> cursor = table->Scan();
      while (cursor->Next()) {
        ++rows;
        touched += cursor->Touch();
      }
    }
    sw.Stop();
    if (rows != w_.Rows() || !touched) {
      BenchFail(engine_->Name(), "scan returned " + std::to_string(rows) +
                                     " rows");
    }
    Report(kind, rows, sw, 0);
  }

  void Lookups(const std::string &path) {
    ResetPeak();
    Stopwatch sw;
    uint64_t found = 0;
    sw.Start();
    std::unique_ptr<BenchTable> table = engine_->Open(path);
    table->BeginRead();
    sw.Stop();
    for (uint64_t i = 0; i < w_.Lookups();) {
      size_t n = 0;
      for (; n < kBatch && i < w_.Lookups(); ++n, ++i) {
        w_.Make(w_.LookupRank(i), &batch_[n]);
      }
      sw.Start();
      for (size_t j = 0; j < n; ++j) found += table->Get(batch_[j]);
      sw.Stop();
    }
    sw.Start();
    table->EndRead();
    table.reset();
    sw.Stop();
    std::fprintf(out_, "V lookups %" PRIu64 " 0\n", found);
    Report(kLookups, w_.Lookups(), sw, 0);
  }

  void Merge() {
    std::string a = Path("merge-a"), b = Path("merge-b"), c = Path("merge");
    for (int half = 0; half < 2; ++half) {
      const std::string &path = half ? b : a;
      engine_->Remove(path);
      Stopwatch untimed(false);
      std::unique_ptr<BenchTable> table = engine_->Create(path);
      table->BeginWrite(true);
      Fill(table.get(), false, half, 2, &untimed);
      table->EndWrite();
    }
    engine_->Remove(c);
    ResetPeak();
    Stopwatch sw;
    uint64_t rows = 0;
    sw.Start();
    {
      std::unique_ptr<BenchTable> ta = engine_->Open(a);
      std::unique_ptr<BenchTable> tb = engine_->Open(b);
      std::unique_ptr<BenchTable> out = engine_->Create(c);
      out->BeginWrite(true);
      {
        std::unique_ptr<BenchCursor> ca = ta->Scan(), cb = tb->Scan();
        bool have_a = ca->Next(), have_b = cb->Next();
        while (have_a || have_b) {
          if (have_a && (!have_b || ca->Compare(*cb) < 0)) {
            out->PutFrom(*ca);
            have_a = ca->Next();
          } else {
            out->PutFrom(*cb);
            have_b = cb->Next();
          }
          ++rows;
        }
      }
      out->EndWrite();
    }
    sw.Stop();
    Report(kMerge, rows, sw, engine_->FileBytes(c));
    engine_->Remove(a);
    engine_->Remove(b);
    if (only_all_) Verify(c, "merge");
    engine_->Remove(c);
  }

  // Counts the rows of a table, folds their keys into the checksum and
  // checks that they come in the workload's key order.
  void Verify(const std::string &path, const char *what) {
    std::unique_ptr<BenchTable> table = engine_->Open(path);
    std::unique_ptr<BenchCursor> cursor = table->Scan();
    uint64_t rows = 0, sum = 0, misordered = 0;
    std::string last_path;
    int32_t last_rev = 0;
    while (cursor->Next()) {
      std::string_view p = cursor->Path();
      int32_t rev = cursor->Rev();
      if (rows) {
        int d = p.compare(last_path);
        if (d < 0 || (d == 0 && rev >= last_rev)) ++misordered;
      }
      last_path.assign(p);
      last_rev = rev;
      sum = Workload::Fold(sum, p, rev);
      ++rows;
    }
    std::fprintf(out_, "V %s %" PRIu64 " %016" PRIx64 " %" PRIu64 "\n", what,
                 rows, sum, misordered);
  }

 public:
  bool only_all_ = true;

 private:
  BenchEngine *engine_;
  const Workload &w_;
  std::string dir_;
  FILE *out_;
  std::vector<BenchRow> batch_;
};

std::vector<std::unique_ptr<BenchEngine>> AllEngines(const Options &o) {
  BenchSettings settings;
  settings.cache_bytes = o.cache_mb << 20;
  settings.rows = o.rows;
  std::vector<std::unique_ptr<BenchEngine>> all = MakeOurEngines(settings);
  all.push_back(MakeSqliteEngine(settings));
  all.push_back(MakeLmdbEngine(settings, false));
  all.push_back(MakeLmdbEngine(settings, true));
  all.push_back(MakeBdbEngine(settings));
  if (o.engines.empty()) return all;
  std::vector<std::unique_ptr<BenchEngine>> chosen;
  for (const std::string &name : o.engines) {
    bool known = false;
    for (auto &e : all) {
      if (e && name == e->Name()) {
        chosen.push_back(std::move(e));
        known = true;
      }
    }
    if (!known) Usage(("no engine " + name).c_str());
  }
  return chosen;
}

int RunChild(const Options &o) {
  std::vector<std::unique_ptr<BenchEngine>> engines = AllEngines(o);
  BenchEngine *engine = nullptr;
  for (auto &e : engines) {
    if (o.child == e->Name()) engine = e.get();
  }
  if (!engine) Usage(("no engine " + o.child).c_str());
  Workload w(o.rows);
  // The parent hands the child descriptor 3 for its figures; run by hand
  // without it, the child says so instead of writing into nothing.
  FILE *out = fdopen(o.out_fd, "w");
  if (!out) Usage("--child needs its report on descriptor 3 (run 3>&1)");
  Runner runner(engine, w, o.dir, out);
  runner.only_all_ = o.only < 0;
  runner.Run(o.only);
  std::fclose(out);
  return 0;
}

// --- the parent ---

struct Sample {
  double rows_per_s;
  uint64_t bytes;
  uint64_t peak_kib;
};

struct Results {
  // [engine][kind] samples
  std::map<std::string, std::map<int, std::vector<Sample>>> samples;
  // [engine][check] "count checksum misordered"
  std::map<std::string, std::map<std::string, std::string>> checks;
  std::map<std::string, uint64_t> process_peak_kib;
};

std::string SelfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "qf_bench";
  return std::string(buf, static_cast<size_t>(n));
}

// Runs argv with standard output into a pipe; returns the output and the
// child's peak resident size.
bool Spawn(const std::vector<std::string> &args, std::string *output,
           uint64_t *peak_kib) {
  // The pipe's ends are kept above 3 and closed on exec, so that only the
  // copy on 3 reaches the child.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int &fd : fds) {
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    fd = high;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
    output->append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) return false;
  if (peak_kib) *peak_kib = static_cast<uint64_t>(usage.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> ChildArgs(const Options &o, const std::string &engine,
                                   uint64_t rows, const std::string &dir,
                                   int only) {
  std::vector<std::string> args = {SelfPath(),
                                   "--child",
                                   engine,
                                   "--rows",
                                   std::to_string(rows),
                                   "--dir",
                                   dir,
                                   "--cache-mb",
                                   std::to_string(o.cache_mb)};
  if (only >= 0) {
    args.push_back("--only");
    args.push_back(kKindNames[only]);
  }
  return args;
}

void Parse(const std::string &engine, const std::string &output, Results *r) {
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string tag, what;
    f >> tag >> what;
    if (tag == "R") {
      uint64_t rows, bytes, peak;
      double seconds;
      f >> rows >> seconds >> bytes >> peak;
      r->samples[engine][KindOf(what)].push_back(
          {seconds > 0 ? rows / seconds : 0, bytes, peak});
    } else if (tag == "V") {
      std::string rest;
      std::getline(f, rest);
      r->checks[engine][what] = rest;
    }
  }
}

std::string Machine() {
  std::ifstream in("/proc/cpuinfo");
  std::string line, model = "unknown CPU";
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      size_t at = line.find(':');
      if (at != std::string::npos) model = line.substr(at + 2);
      break;
    }
  }
  char date[64];
  std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof(date), "%Y-%m-%d", std::gmtime(&now));
  return std::string(date) + ", nproc " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) +
         ", " + model;
}

std::string Rate(double v) {
  char buf[32];
  if (v >= 1e6) {
    std::snprintf(buf, sizeof(buf), "%.2fM", v / 1e6);
  } else {
    std::snprintf(buf, sizeof(buf), "%.0fk", v / 1e3);
  }
  return buf;
}

std::string Mib(uint64_t bytes) {
  if (!bytes) return "-";
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.1f", bytes / 1048576.0);
  return buf;
}

int RunAll(const Options &o, const std::vector<std::string> &names,
           const std::vector<bool> &ours) {
  Results r;
  for (int rep = 0; rep < o.repeat; ++rep) {
    for (const std::string &name : names) {
      std::fprintf(stderr, "qf_bench: %s, run %d of %d\n", name.c_str(),
                   rep + 1, o.repeat);
      std::string output;
      uint64_t peak = 0;
      if (!Spawn(ChildArgs(o, name, o.rows, o.dir, -1), &output, &peak)) {
        std::fprintf(stderr, "qf_bench: %s failed\n", name.c_str());
        return 2;
      }
      Parse(name, output, &r);
      r.process_peak_kib[name] = std::max(r.process_peak_kib[name], peak);
    }
  }

  // The expected count and key checksum come from the generator itself.
  Workload w(o.rows);
  uint64_t expect = 0;
  {
    BenchRow row;
    for (uint64_t i = 0; i < w.Rows(); ++i) {
      w.Make(i, &row);
      expect = Workload::Fold(expect, row.Path(), row.rev);
    }
  }
  char want[96];
  std::snprintf(want, sizeof(want), " %" PRIu64 " %016" PRIx64 " 0", w.Rows(),
                expect);
  char want_lookups[64];
  std::snprintf(want_lookups, sizeof(want_lookups), " %" PRIu64 " 0",
                w.Lookups());
  int failed = 0;
  for (const std::string &name : names) {
    for (const char *what : {"sorted-load", "random-load", "merge"}) {
      if (r.checks[name][what] != want) {
        std::printf("CHECK FAILED: %s %s: count checksum misordered =%s, "
                    "expected%s\n",
                    name.c_str(), what, r.checks[name][what].c_str(), want);
        failed = 1;
      }
    }
    if (r.checks[name]["lookups"] != want_lookups) {
      std::printf("CHECK FAILED: %s lookups found%s of %" PRIu64 "\n",
                  name.c_str(), r.checks[name]["lookups"].c_str(),
                  w.Lookups());
      failed = 1;
    }
  }

  std::printf("qf_bench: %s\n", Machine().c_str());
  std::printf("rows %" PRIu64 " (lookups %" PRIu64 "), best and median of %d "
              "runs; every engine's cache %" PRId64 " MiB (ours: dbopen.cache=%" PRId64
              ")\n",
              o.rows, w.Lookups(), o.repeat, o.cache_mb,
              static_cast<int64_t>(TunableTable::Value(kTunDbopenCache)));
  std::printf("%-14s %-12s %10s %10s %9s %9s %s\n", "engine", "workload",
              "best/s", "median/s", "file MiB", "peak MiB",
              "ours/fastest peer (best)");
  for (int kind = 0; kind < kKinds; ++kind) {
    double best_peer = 0;
    std::string best_peer_name;
    for (size_t e = 0; e < names.size(); ++e) {
      if (ours[e]) continue;
      for (const Sample &s : r.samples[names[e]][kind]) {
        if (s.rows_per_s > best_peer) {
          best_peer = s.rows_per_s;
          best_peer_name = names[e];
        }
      }
    }
    for (size_t e = 0; e < names.size(); ++e) {
      std::vector<Sample> s = r.samples[names[e]][kind];
      if (s.empty()) continue;
      std::sort(s.begin(), s.end(), [](const Sample &a, const Sample &b) {
        return a.rows_per_s > b.rows_per_s;
      });
      uint64_t peak = 0;
      for (const Sample &x : s) peak = std::max(peak, x.peak_kib);
      std::string ratio;
      double own_scan = 0;
      for (const Sample &x : r.samples[names[e]][kScan]) {
        own_scan = std::max(own_scan, x.rows_per_s);
      }
      if (kind == kScanOld && own_scan > 0) {
        char buf[64];
        std::snprintf(buf, sizeof(buf), "%.2fx its scan",
                      s[0].rows_per_s / own_scan);
        ratio = buf;
      } else if (ours[e] && best_peer > 0) {
        char buf[64];
        std::snprintf(buf, sizeof(buf), "%.2fx %s", s[0].rows_per_s / best_peer,
                      best_peer_name.c_str());
        ratio = buf;
      }
      std::printf("%-14s %-12s %10s %10s %9s %9s %s\n", names[e].c_str(),
                  kKindNames[kind], Rate(s[0].rows_per_s).c_str(),
                  Rate(s[s.size() / 2].rows_per_s).c_str(),
                  Mib(s[0].bytes).c_str(), Mib(peak * 1024).c_str(),
                  ratio.c_str());
    }
  }
  std::printf("peak resident size of a whole run (MiB):");
  for (const std::string &name : names) {
    std::printf(" %s %s", name.c_str(),
                Mib(r.process_peak_kib[name] * 1024).c_str());
  }
  std::printf("\n");
  if (!failed) {
    std::printf("checks: every engine's sorted, random and merged tables "
                "scan %" PRIu64 " rows in key order with key checksum %016" PRIx64
                "; every lookup found its row\n",
                w.Rows(), expect);
  }

  // The program itself over two roots of N revisions each, in each way.
  std::fprintf(stderr, "qf_bench: whole-merge, %d runs of each way\n",
               o.repeat);
  const std::vector<WholeMergeResult> ways =
      RunWholeMerge(o.rows, o.changes, o.repeat, o.dir);
  for (const WholeMergeResult &way : ways) {
    if (!way.failure.empty()) {
      std::printf("CHECK FAILED: whole-merge %s: %s\n", way.name.c_str(),
                  way.failure.c_str());
      return 1;
    }
  }
  const WholeMergeResult &whole = ways[0];
  double dbtable_merge = 0;
  for (const Sample &s : r.samples["dbtable"][kMerge]) {
    dbtable_merge = std::max(dbtable_merge, s.rows_per_s);
  }
  const double whole_rate =
      static_cast<double>(whole.output_rows) / whole.seconds;
  char ratio[64] = "";
  if (dbtable_merge > 0) {
    std::snprintf(ratio, sizeof(ratio), "%.2fx dbtable merge",
                  whole_rate / dbtable_merge);
  }
  std::printf("%-14s %-12s %10s %10s %9s %9s %s\n", "quillfuse",
              "whole-merge", Rate(whole_rate).c_str(), "-", "-",
              Mib(whole.peak_kib * 1024).c_str(), ratio);
  std::printf("whole-merge: quillfuse -y -t merge over two roots of "
              "%" PRIu64 " revisions (%" PRIu64 " output revision and change "
              "rows, best of %d: %.2f s); every revision arrived with its "
              "change renumbered, and the summary changelist\n",
              o.rows, whole.output_rows, o.repeat, whole.seconds);
  std::printf("\nwhole-merge ways (best of %d each, taking turns; ratios to "
              "the plain merge of this run):\n",
              o.repeat);
  std::printf("%-6s %-15s %8s %9s %10s %10s %12s %12s\n", "way", "options",
              "seconds", "peak MiB", "time", "peak", "output rows",
              "rejected");
  for (const WholeMergeResult &way : ways) {
    std::printf("%-6s %-15s %8.2f %9s %9.2fx %9.2fx %12" PRIu64 " %12" PRIu64
                "\n",
                way.name.c_str(), way.options.c_str(), way.seconds,
                Mib(way.peak_kib * 1024).c_str(), way.seconds / whole.seconds,
                static_cast<double>(way.peak_kib) /
                    static_cast<double>(whole.peak_kib),
                way.output_rows, way.rejected_rows);
  }
  std::printf("checks: o0 wrote every left row and rejected every right "
              "revision and changelist; force rejected the right clients' "
              "have lists, label contents, pending changelists and shelves, "
              "with a force-log line per client and label\n");
  return failed;
}

// Instructions per row of every engine and workload under callgrind.
int RunCallgrind(const Options &o, const std::vector<std::string> &names,
                 const std::vector<bool> &ours) {
  struct Job {
    std::string engine;
    int kind;
    std::string out_file;
    pid_t pid = 0;
    double per_row = 0;
    bool ok = false;
  };
  std::vector<Job> jobs;
  for (const std::string &name : names) {
    for (int kind = 0; kind < kKinds; ++kind) {
      if (kind == kScanOld && name != kOlderRowsEngine) continue;
      jobs.push_back({name, kind, o.dir + "/callgrind." + name + "." +
                                      kKindNames[kind]});
    }
  }
  Workload w(kCallgrindRows);
  const long slots = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  size_t next = 0, running = 0;
  std::map<pid_t, size_t> by_pid;
  while (next < jobs.size() || running) {
    while (next < jobs.size() && static_cast<long>(running) < slots) {
      Job &j = jobs[next];
      std::string sub = o.dir + "/cg" + std::to_string(next);
      mkdir(sub.c_str(), 0700);
      std::vector<std::string> args = {"/usr/bin/valgrind", "--tool=callgrind",
                                       "--collect-atstart=no",
                                       "--callgrind-out-file=" + j.out_file};
      for (const std::string &a :
           ChildArgs(o, j.engine, kCallgrindRows, sub, j.kind)) {
        args.push_back(a);
      }
      std::vector<char *> argv;
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 3, "/dev/null", O_WRONLY, 0);
      pid_t pid;
      if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ)) {
        std::fprintf(stderr, "qf_bench: cannot run valgrind\n");
        return 2;
      }
      posix_spawn_file_actions_destroy(&actions);
      by_pid[pid] = next++;
      ++running;
    }
    int status;
    pid_t pid = wait(&status);
    if (pid < 0) break;
    --running;
    Job &j = jobs[by_pid[pid]];
    std::fprintf(stderr, "qf_bench: callgrind %s %s done\n", j.engine.c_str(),
                 kKindNames[j.kind]);
    std::ifstream in(j.out_file);
    std::string line;
    uint64_t ir = 0;
    while (std::getline(in, line)) {
      if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0) {
        ir = std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
      }
    }
    const uint64_t rows = j.kind == kLookups ? w.Lookups() : w.Rows();
    j.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && ir > 0;
    j.per_row = static_cast<double>(ir) / static_cast<double>(rows);
  }

  std::printf("\ninstructions per row under callgrind, %" PRIu64 " rows "
              "(lookups %" PRIu64 ")\n",
              w.Rows(), w.Lookups());
  std::printf("%-14s", "engine");
  for (int kind = 0; kind < kKinds; ++kind) std::printf(" %12s", kKindNames[kind]);
  std::printf("\n");
  int failed = 0;
  std::map<int, double> best_peer;
  for (const Job &j : jobs) {
    if (!j.ok) failed = 1;
    bool our = ours[std::find(names.begin(), names.end(), j.engine) - names.begin()];
    if (!our && j.ok &&
        (!best_peer.count(j.kind) || j.per_row < best_peer[j.kind])) {
      best_peer[j.kind] = j.per_row;
    }
  }
  for (size_t e = 0; e < names.size(); ++e) {
    std::printf("%-14s", names[e].c_str());
    int printed = 0;
    for (const Job &j : jobs) {
      if (j.engine != names[e]) continue;
      char cell[48];
      for (; printed < j.kind; ++printed) std::printf(" %12s", "-");
      ++printed;
      if (!j.ok) {
        std::snprintf(cell, sizeof(cell), "failed");
      } else if (ours[e] && best_peer.count(j.kind)) {
        std::snprintf(cell, sizeof(cell), "%.0f (%.2fx)", j.per_row,
                      j.per_row / best_peer[j.kind]);
      } else {
        std::snprintf(cell, sizeof(cell), "%.0f", j.per_row);
      }
      std::printf(" %12s", cell);
    }
    std::printf("\n");
  }
  std::printf("(ours: ratio to the fewest instructions of a peer)\n");
  double scan = 0, scan_old = 0;
  for (const Job &j : jobs) {
    if (j.engine != kOlderRowsEngine || !j.ok) continue;
    if (j.kind == kScan) scan = j.per_row;
    if (j.kind == kScanOld) scan_old = j.per_row;
  }
  if (scan > 0 && scan_old > 0) {
    std::printf("%s scan-old: %.0f instructions per row, %.2fx its scan of "
                "current rows (%.0f)\n",
                kOlderRowsEngine, scan_old, scan_old / scan, scan);
  }
  return failed ? 2 : 0;
}

bool RemoveTree(const std::string &dir) {
  std::string output;
  return Spawn({"/bin/rm", "-rf", dir}, &output, nullptr);
}

}  // namespace

[[noreturn]] void BenchFail(const std::string &engine, const std::string &what) {
  std::fprintf(stderr, "qf_bench: %s: %s\n", engine.c_str(), what.c_str());
  std::exit(2);
}

int main(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(("missing value of " + a).c_str());
      return argv[++i];
    };
    if (a == "--rows") {
      o.rows = std::strtoull(value().c_str(), nullptr, 10);
    } else if (a == "--changes") {
      o.changes = std::strtoull(value().c_str(), nullptr, 10);
    } else if (a == "--repeat") {
      o.repeat = std::atoi(value().c_str());
    } else if (a == "--engines") {
      std::string list = value();
      std::stringstream s(list);
      std::string name;
      while (std::getline(s, name, ',')) o.engines.push_back(name);
    } else if (a == "--dir") {
      o.dir = value();
    } else if (a == "--cache-mb") {
      o.cache_mb = std::atoll(value().c_str());
    } else if (a == "--callgrind") {
      o.callgrind = true;
    } else if (a == "--child") {
      o.child = value();
      o.out_fd = 3;
    } else if (a == "--only") {
      o.only = KindOf(value());
      if (o.only < 0) Usage("unknown workload");
    } else {
      Usage(("unknown option " + a).c_str());
    }
  }
  if (o.rows < 2 || o.rows > Workload::kMaxRows) Usage("--rows out of range");
  if (o.repeat < 1) Usage("--repeat must be at least 1");
  if (o.cache_mb < 1) Usage("--cache-mb must be at least 1");

  // Our tables compare in case mode 1, and nothing syncs.
  CaseMode::Set(1);
  CaseMode::SetFixed(true);
  TunableTable::SetFromText(StrPtr("dbopen.nofsync=1"));
  // Our page cache gets the peers' budget: "dbopen.cache" (and the wide
  // tables' "dbopen.cache.wide") count pages of "dbopen.pagesize".
  {
    const int64_t pages =
        (o.cache_mb << 20) / TunableTable::Value(kTunDbopenPagesize);
    const std::string budget = std::to_string(pages < 1 ? 1 : pages);
    TunableTable::SetFromText(StrPtr(("dbopen.cache=" + budget).c_str()));
    TunableTable::SetFromText(StrPtr(("dbopen.cache.wide=" + budget).c_str()));
  }

  if (!o.child.empty()) return RunChild(o);

  bool made_dir = false;
  if (o.dir.empty()) {
    char dir[] = "/tmp/qf_bench.XXXXXX";
    if (!mkdtemp(dir)) Usage("cannot make a temporary directory");
    o.dir = dir;
    made_dir = true;
  }
  std::vector<std::string> names;
  std::vector<bool> ours;
  for (auto &e : AllEngines(o)) {
    names.push_back(e->Name());
    ours.push_back(e->Ours());
  }
  int rc = o.callgrind ? RunCallgrind(o, names, ours) : RunAll(o, names, ours);
  if (made_dir) RemoveTree(o.dir);
  return rc;
}
