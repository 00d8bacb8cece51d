// qf_bench_chunkmap: the chunk map of a large file against
// "b3sum --num-threads 1" of the same file in the same run.
//
//   qf_bench_chunkmap [--mb M] [--repeat R] [--dir D]
//
// The file holds M MiB (default 256) of seeded pseudo-random bytes. The best
// time of R runs (default 3) of each side is printed with the ratio. Exit
// status 0; 2 on a usage error or a failed run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/librarian/benchkit.h"
#include "foundation/error.h"
#include "librarian/chunkmap.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  long mb = 256, repeat = 3;
  std::string dir = "/tmp";
  if (!benchkit::ParseOptions(argc, argv,
                              {{"--mb", &mb}, {"--repeat", &repeat}}, &dir) ||
      mb < 1 || repeat < 1) {
    std::fprintf(stderr,
                 "usage: qf_bench_chunkmap [--mb M] [--repeat R] [--dir D]\n");
    return 2;
  }
  std::string work = dir + "/qf_bench_chunkmap_XXXXXX";
  if (!mkdtemp(work.data())) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::string path = work + "/data";
  {
    std::mt19937_64 rng(7108);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    std::ofstream out(path, std::ios::binary);
    for (long i = 0; i < mb; ++i) {
      for (uint64_t &v : block) v = rng();
      out.write(reinterpret_cast<const char *>(block.data()),
                static_cast<std::streamsize>(block.size() * sizeof(uint64_t)));
    }
  }

  int status = 0;
  double ours = 1e30, gnu = 1e30;
  uint64_t chunks = 0;
  for (long r = 0; r < repeat && status == 0; ++r) {
    auto start = Clock::now();
    ChunkMap map;
    Error e;
    map.CreateFromFile(StrPtr(path.c_str()), &e);
    ours = std::min(ours, Since(start));
    chunks = map.Count();
    if (e.Failed()) status = 2;
    start = Clock::now();
    if (benchkit::Spawn(work, {"b3sum", "--num-threads", "1", "data"}) != 0) {
      status = 2;
    }
    gnu = std::min(gnu, Since(start));
  }
  std::printf("%-28s %10s %10s %7s %s\n", "chunk map", "ours s", "b3sum s",
              "ratio", "chunks");
  std::printf("%-28s %10.3f %10.3f %7.2f %llu\n",
              (std::to_string(mb) + " MiB").c_str(), ours, gnu, ours / gnu,
              static_cast<unsigned long long>(chunks));
  unlink(path.c_str());
  rmdir(work.c_str());
  return status;
}
