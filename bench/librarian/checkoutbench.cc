// qf_bench_checkout: checking the oldest revision out of an RCS archive
// with our parser and checkout, against GNU "co -p" on the same archive in
// the same run.
//
//   qf_bench_checkout [--revisions N] [--lines L] [--repeat R] [--dir D]
//
// The archive is made by GNU ci: a text of L lines (default 20,000, about
// 1 MB) checked in N times (default 1,000), each time with a few lines
// changed, so that the oldest revision lies N - 1 scripts below the head.
// The best time of R runs (default 3) of each tool is printed with the
// ratio. Exit status 0; 2 on a usage error or a failed run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/librarian/benchkit.h"
#include "foundation/error.h"
#include "foundation/filesys.h"
#include "librarian/rcseditapplier.h"
#include "librarian/rcsheader.h"
#include "librarian/readbuffer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Our checkout of rev into out; seconds, or -1 on failure.
double RunOurs(const std::string &archive, const char *rev,
               const std::string &out) {
  const auto start = Clock::now();
  std::unique_ptr<FileSys> file(FileSys::NewByType(kFileTypeBinary));
  file->SetPath(StrPtr(archive.c_str()));
  Error e;
  ReadBuffer rb;
  rb.Open(file.get(), &e);
  RcsHeader header;
  const StrPtr wanted(rev);
  if (!e.Failed()) header.Parse(&rb, &wanted, &e);
  RcsEditApplier applier(&header);
  if (!e.Failed()) applier.Checkout(&wanted, &e);
  FILE *f = std::fopen(out.c_str(), "wb");
  static char buf[65536];
  int n;
  while (!e.Failed() && f && (n = applier.Read(buf, sizeof(buf))) > 0) {
    std::fwrite(buf, 1, n, f);
  }
  if (f) std::fclose(f);
  const double secs =
      std::chrono::duration<double>(Clock::now() - start).count();
  if (e.Failed()) {
    StrBuf text;
    e.Format(&text, 0);
    std::fprintf(stderr, "qf_bench_checkout: %s\n", text.Text());
    return -1;
  }
  return secs;
}

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char **argv) {
  long revisions = 1000, lines = 20000, repeat = 3;
  std::string dir = "/tmp";
  if (!benchkit::ParseOptions(argc, argv,
                              {{"--revisions", &revisions},
                               {"--lines", &lines},
                               {"--repeat", &repeat}},
                              &dir)) {
    std::fprintf(stderr,
                 "usage: qf_bench_checkout [--revisions N] [--lines L] "
                 "[--repeat R] [--dir D]\n");
    return 2;
  }
  if (revisions < 2 || lines < 10 || repeat < 1) {
    std::fprintf(stderr, "qf_bench_checkout: bad sizes\n");
    return 2;
  }
  std::string work = dir + "/qf_bench_checkout_XXXXXX";
  if (!mkdtemp(work.data())) {
    std::perror("mkdtemp");
    return 2;
  }
  setenv("TZ", "UTC", 1);

  std::mt19937_64 rng(7109);
  std::vector<std::string> text;
  for (long i = 0; i < lines; ++i) {
    char line[80];
    std::snprintf(line, sizeof(line),
                  "%06ld lorem ipsum dolor sit amet @ %016llx\n", i,
                  static_cast<unsigned long long>(rng()));
    text.push_back(line);
  }
  std::string oldest;
  std::printf("making %ld revisions with ci...\n", revisions);
  std::fflush(stdout);
  for (long r = 0; r < revisions; ++r) {
    if (r > 0) {
      for (int k = 0; k < 5; ++k) {
        char line[80];
        std::snprintf(line, sizeof(line), "changed in %ld: %016llx\n", r,
                      static_cast<unsigned long long>(rng()));
        text[rng() % text.size()] = line;
      }
    }
    std::string all;
    for (const std::string &l : text) all += l;
    if (r == 0) oldest = all;
    std::ofstream(work + "/f", std::ios::binary | std::ios::trunc) << all;
    std::vector<std::string> ci = {"ci", "-q", "-l", "-mr" + std::to_string(r)};
    if (r == 0) ci.push_back("-t-desc");
    ci.push_back("f");
    if (benchkit::Spawn(work, ci) != 0) {
      std::fprintf(stderr, "qf_bench_checkout: ci failed\n");
      return 2;
    }
  }

  const std::string archive = work + "/f,v";
  int status = 0;
  double ours = 1e30, gnu = 1e30;
  for (long r = 0; r < repeat; ++r) {
    const double t1 = RunOurs(archive, "1.1", work + "/ours");
    const auto start = Clock::now();
    const int rc = benchkit::Spawn(work, {"co", "-q", "-kb", "-p", "-r1.1", "f,v"},
                         work + "/gnu");
    const double t2 =
        std::chrono::duration<double>(Clock::now() - start).count();
    if (t1 < 0 || rc != 0) status = 2;
    ours = std::min(ours, t1);
    gnu = std::min(gnu, t2);
  }
  const bool same = ReadAll(work + "/ours") == oldest &&
                    ReadAll(work + "/gnu") == oldest;
  if (!same) status = 2;
  std::printf("%-28s %10s %10s %7s %s\n", "checkout", "ours s", "co s",
              "ratio", "texts");
  std::printf("%-28s %10.3f %10.3f %7.2f %s\n", "oldest of the revisions",
              ours, gnu, ours / gnu, same ? "equal" : "DIFFER");
  for (const char *f : {"f", "f,v", "ours", "gnu"}) {
    unlink((work + "/" + f).c_str());
  }
  rmdir(work.c_str());
  return status;
}
