// qf_bench_checkin: check-ins of a growing text into an RCS archive through
// the RCS librarian, against GNU ci of the same texts into its own archive
// in the same run.
//
//   qf_bench_checkin [--revisions N] [--lines L] [--dir D]
//
// The text starts at L lines (default 20,000, about 1 MB) and each of the N
// revisions (default 200) changes a few lines and appends a few. Both sides
// write the text (ours through Lbr::Write, ci's working file) and check it
// in; the total times are printed with the ratio, and the newest and the
// oldest revision of our archive are compared with what GNU co reads from
// it. Exit status 0; 2 on a usage error, a failed run or a text that
// differs.
#include <unistd.h>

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
#include "librarian/lbr.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Our check-in of text as rev into the archive of file; false on failure.
bool CheckinOurs(const std::string &file, const std::string &rev,
                 const std::string &text) {
  Error e;
  std::unique_ptr<Lbr> lbr(
      Lbr::CreateForType(Lbr::kRcs, StrPtr(file.c_str()), StrPtr(file.c_str()),
                         StrPtr(rev.c_str()), nullptr, nullptr, &e));
  if (lbr) {
    lbr->SetModTime(1700000000);
    lbr->Open(1, &e);
    if (!e.Failed()) lbr->Write(text.data(), static_cast<int>(text.size()), &e);
    if (!e.Failed()) lbr->Close(&e);
    if (!e.Failed()) lbr->Checkin(&e);
  }
  if (e.Failed()) {
    StrBuf message;
    e.Format(&message, 0);
    std::fprintf(stderr, "qf_bench_checkin: %s\n", message.Text());
  }
  return !e.Failed();
}

}  // namespace

int main(int argc, char **argv) {
  long revisions = 200, lines = 20000;
  std::string dir = "/tmp";
  if (!benchkit::ParseOptions(
          argc, argv, {{"--revisions", &revisions}, {"--lines", &lines}},
          &dir)) {
    std::fprintf(stderr,
                 "usage: qf_bench_checkin [--revisions N] [--lines L] "
                 "[--dir D]\n");
    return 2;
  }
  if (revisions < 2 || lines < 10) {
    std::fprintf(stderr, "qf_bench_checkin: bad sizes\n");
    return 2;
  }
  std::string work = dir + "/qf_bench_checkin_XXXXXX";
  if (!mkdtemp(work.data())) {
    std::perror("mkdtemp");
    return 2;
  }
  if (chdir(work.c_str()) != 0) {
    std::perror("chdir");
    return 2;
  }
  setenv("TZ", "UTC", 1);

  // The texts, made before either side is timed.
  std::mt19937_64 rng(7104);
  std::vector<std::string> text;
  auto line_of = [&](const char *what, long n) {
    char line[80];
    std::snprintf(line, sizeof(line), "%s %06ld lorem ipsum @ %016llx\n", what,
                  n, static_cast<unsigned long long>(rng()));
    return std::string(line);
  };
  for (long i = 0; i < lines; ++i) text.push_back(line_of("base", i));
  std::vector<std::string> versions;
  for (long r = 0; r < revisions; ++r) {
    if (r > 0) {
      for (int k = 0; k < 5; ++k)
        text[rng() % text.size()] = line_of("changed", r);
      for (int k = 0; k < 3; ++k) text.push_back(line_of("added", r));
    }
    std::string all;
    for (const std::string &l : text) all += l;
    versions.push_back(std::move(all));
  }

  int status = 0;
  const auto ours_start = Clock::now();
  for (long r = 0; r < revisions && status == 0; ++r) {
    if (!CheckinOurs("ours", "1." + std::to_string(r + 1), versions[r])) {
      status = 2;
    }
  }
  const double ours = Since(ours_start);

  const auto gnu_start = Clock::now();
  for (long r = 0; r < revisions && status == 0; ++r) {
    std::ofstream("gnu", std::ios::binary | std::ios::trunc) << versions[r];
    std::vector<std::string> ci = {"ci", "-q", "-f",
                                   "-r1." + std::to_string(r + 1), "-mm"};
    if (r == 0) ci.push_back("-t-d");
    ci.push_back("gnu");
    if (benchkit::Spawn(work, ci) != 0) {
      std::fprintf(stderr, "qf_bench_checkin: ci failed\n");
      status = 2;
    }
    // Later revisions need no lock of their own.
    if (r == 0 && benchkit::Spawn(work, {"rcs", "-q", "-U", "gnu,v"}) != 0) {
      status = 2;
    }
  }
  const double gnu = Since(gnu_start);

  bool same = status == 0;
  for (long r : {revisions, 1L}) {
    const std::string rev = "-r1." + std::to_string(r);
    if (benchkit::Spawn(work, {"co", "-q", "-kb", "-p", rev, "ours,v"},
                        work + "/co") != 0) {
      same = false;
      continue;
    }
    std::string want;
    for (char c : versions[r - 1]) {
      if (c == '\n') want += '\r';
      want += c;
    }
    if (ReadAll(work + "/co") != want) same = false;
  }
  if (!same) status = 2;

  std::printf("%-32s %10s %10s %7s %s\n", "check-ins", "ours s", "ci s",
              "ratio", "texts");
  std::printf("%-32s %10.3f %10.3f %7.2f %s\n",
              (std::to_string(revisions) + " of a growing text").c_str(), ours,
              gnu, ours / gnu, same ? "equal" : "DIFFER");
  for (const char *f : {"ours,v", "gnu,v", "gnu", "co"}) {
    unlink((work + "/" + f).c_str());
  }
  if (chdir("/") == 0) rmdir(work.c_str());
  return status;
}
