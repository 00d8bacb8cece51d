// qf_bench_diff: the diff runner (fast flag set, as the archive code runs
// it) against GNU "diff -n" on the same pairs of files, in the same run.
//
//   qf_bench_diff [--lines N] [--repeat R] [--dir D]
//
// Pairs: N lines (default 200,000) with 2,000 scattered lines changed, and
// N lines with a block of 5,000 lines moved. Each tool's best time of R
// runs (default 3) is printed with its script's length in lines and the
// ratio of the times. Exit status 0; 2 on a usage error or a failed run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/librarian/benchkit.h"
#include "foundation/error.h"
#include "foundation/filesys.h"
#include "librarian/diffoptions.h"
#include "librarian/diffrunner.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string LineText(std::mt19937_64 &rng, long n) {
  char buf[96];
  std::snprintf(buf, sizeof(buf), "%08ld the quick brown fox %016llx\n", n,
                static_cast<unsigned long long>(rng()));
  return buf;
}

void WriteLines(const std::string &path, const std::vector<std::string> &v) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string &l : v) out << l;
}

long CountLines(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  long n = 0;
  char c;
  while (in.get(c)) n += c == '\n';
  return n;
}

// Runs our diff of a and b into out; seconds, or -1 on failure.
double RunOurs(const std::string &a, const std::string &b,
               const std::string &out) {
  const auto start = Clock::now();
  std::unique_ptr<FileSys> fa(FileSys::NewByType(kFileTypeBinary));
  std::unique_ptr<FileSys> fb(FileSys::NewByType(kFileTypeBinary));
  fa->SetPath(StrPtr(a.c_str()));
  fb->SetPath(StrPtr(b.c_str()));
  DiffOptions options;
  options.Parse("");
  Error e;
  {
    DiffRunner runner;
    runner.SetFast(1);
    runner.Setup(fa.get(), fb.get(), &options, &e);
    if (!e.Failed()) runner.OpenOutput(StrPtr(out.c_str()), &e);
    if (!e.Failed()) runner.WriteRcsScript();
    runner.Close(&e);
  }
  const double secs =
      std::chrono::duration<double>(Clock::now() - start).count();
  if (e.Failed()) {
    StrBuf text;
    e.Format(&text, 0);
    std::fprintf(stderr, "qf_bench_diff: %s\n", text.Text());
    return -1;
  }
  return secs;
}

// Runs "diff -n a b > out"; seconds, or -1 when it could not run.
double RunGnu(const std::string &a, const std::string &b,
              const std::string &out) {
  const auto start = Clock::now();
  const int status = benchkit::Spawn(".", {"diff", "-n", a, b}, out);
  const double secs =
      std::chrono::duration<double>(Clock::now() - start).count();
  // 0 same, 1 different; 2 trouble.
  return status == 0 || status == 1 ? secs : -1;
}

}  // namespace

int main(int argc, char **argv) {
  long lines = 200000, repeat = 3;
  std::string dir = "/tmp";
  if (!benchkit::ParseOptions(argc, argv,
                              {{"--lines", &lines}, {"--repeat", &repeat}},
                              &dir)) {
    std::fprintf(stderr,
                 "usage: qf_bench_diff [--lines N] [--repeat R] [--dir D]\n");
    return 2;
  }
  if (lines < 20000 || repeat < 1) {
    std::fprintf(stderr, "qf_bench_diff: at least 20000 lines, 1 repeat\n");
    return 2;
  }
  std::string work = dir + "/qf_bench_diff_XXXXXX";
  if (!mkdtemp(work.data())) {
    std::perror("mkdtemp");
    return 2;
  }

  std::mt19937_64 rng(7152);
  std::vector<std::string> base;
  base.reserve(lines);
  for (long n = 0; n < lines; ++n) base.push_back(LineText(rng, n));

  struct Pair {
    const char *name;
    std::vector<std::string> changed;
  };
  std::vector<Pair> pairs;
  {
    std::vector<std::string> v = base;
    for (int i = 0; i < 2000; ++i) {
      const long at = static_cast<long>(rng() % v.size());
      v[at] = LineText(rng, -at);
    }
    pairs.push_back({"2000 scattered changes", std::move(v)});
  }
  {
    std::vector<std::string> v = base;
    const long from = lines / 5, to = lines * 3 / 5;
    std::vector<std::string> block(v.begin() + from, v.begin() + from + 5000);
    v.erase(v.begin() + from, v.begin() + from + 5000);
    v.insert(v.begin() + to, block.begin(), block.end());
    pairs.push_back({"5000-line block moved", std::move(v)});
  }

  const std::string a = work + "/a", ours = work + "/ours",
                    gnu = work + "/gnu";
  WriteLines(a, base);
  int status = 0;
  std::printf("%-24s %10s %10s %12s %12s %7s\n", "pair", "ours s", "GNU s",
              "ours lines", "GNU lines", "ratio");
  for (const Pair &p : pairs) {
    const std::string b = work + "/b";
    WriteLines(b, p.changed);
    double best_ours = 1e30, best_gnu = 1e30;
    for (long r = 0; r < repeat; ++r) {
      const double t1 = RunOurs(a, b, ours);
      const double t2 = RunGnu(a, b, gnu);
      if (t1 < 0 || t2 < 0) status = 2;
      best_ours = std::min(best_ours, t1);
      best_gnu = std::min(best_gnu, t2);
    }
    std::printf("%-24s %10.3f %10.3f %12ld %12ld %7.2f\n", p.name, best_ours,
                best_gnu, CountLines(ours), CountLines(gnu),
                best_ours / best_gnu);
  }
  for (const char *f : {"a", "b", "ours", "gnu"}) {
    unlink((work + "/" + f).c_str());
  }
  rmdir(work.c_str());
  return status;
}
