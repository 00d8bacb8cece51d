// The one workload every engine of the benchmark gets: N revision records of
// depot files, made from their rank in key order by a fixed seed, so that
// no engine needs the whole set in memory and every engine sees the same
// bytes.
//
// Record of rank i (0 <= i < N): file f = i / 4 with four revisions, rank
// i % 4 holding revision 4 - i % 4 (revisions descend within a file, as the
// revision table keeps them). The depot path is 40 to 80 bytes,
// "//depot/projAA/dirBB/fileCCC-<letters>.c" with the fixed-width numbers of
// f first, so that paths sort as f does; only lower-case letters, so that
// every case mode orders them alike.
//
// Raw form (for the engines that store byte strings, including BTFile):
//   key    path, NUL, the revision's complement as 4 big-endian bytes, so
//          that a bytewise compare gives path ascending, revision descending
//   value  60 bytes: type 4, action 1, change 4, date 4, modtime 4,
//          digest 16, size 8, traitlot 4, alazy 4, atype 4, archive
//          revision "1.<rev>" NUL-padded to 7 (little-endian numbers)
// The same fields fill a row of "db.rev" for DbTable.
//
// Thread rules: a Workload is immutable after construction.
#ifndef QF_BENCH_WORKLOAD_H_
#define QF_BENCH_WORKLOAD_H_

#include <cstdint>
#include <string_view>

struct BenchRow {
  static constexpr uint32_t kValueBytes = 60;

  char key[96];
  uint32_t key_len;
  uint32_t path_len;  // the path is key[0 .. path_len)
  int32_t rev;
  char value[kValueBytes];
  uint32_t value_len;

  int32_t type, action, change, date, modtime, traitlot, alazy, atype;
  int64_t size;
  unsigned char digest[16];
  char arev[8];  // "1.<rev>", NUL-terminated

  std::string_view Path() const { return {key, path_len}; }
  std::string_view Key() const { return {key, key_len}; }
  std::string_view Value() const { return {value, value_len}; }
};

class Workload {
 public:
  static constexpr uint64_t kSeed = 0x5157494C4C465553ull;
  static constexpr int kRevsPerFile = 4;
  // Paths carry f in fixed-width fields up to this many files.
  static constexpr uint64_t kMaxRows = 10000000ull * kRevsPerFile;

  explicit Workload(uint64_t rows);

  uint64_t Rows() const { return rows_; }
  uint64_t Lookups() const { return rows_ / 10 ? rows_ / 10 : 1; }
  // The record of rank i in key order.
  void Make(uint64_t i, BenchRow *row) const;
  // The i-th rank of the shuffled order: a fixed permutation of [0, N).
  uint64_t Shuffled(uint64_t i) const;
  // The rank looked up by the i-th point lookup (random, existing).
  uint64_t LookupRank(uint64_t i) const;

  // Order-dependent checksum of a sequence of keys: fold each key in.
  static uint64_t Fold(uint64_t sum, std::string_view path, int32_t rev);
  // Splits a raw key into path and revision; false when it is not one.
  static bool SplitKey(std::string_view key, std::string_view *path,
                       int32_t *rev);
  // Orders two raw keys bytewise, the shorter first on a tie.
  static int CompareKeys(const char *a, uint32_t na, const char *b,
                         uint32_t nb);

 private:
  uint64_t Permute(uint64_t x) const;

  uint64_t rows_;
  int half_bits_;  // the permutation works on 2 * half_bits_ bits
};

#endif  // QF_BENCH_WORKLOAD_H_
