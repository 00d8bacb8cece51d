/*
 * Derives every benchmark record from its rank alone: Make builds key, value and parsed fields
 * from Mix of the rank and of its file number, so a rank always yields the same bytes. Shuffled
 * and LookupRank map a counter to ranks for random-order work, and Fold, SplitKey and CompareKeys
 * read keys back so that an engine's output can be checked.
 */
#include "bench/workload.h"

#include <cstring>

namespace {

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

char *Digits(char *p, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + width;
}

char *Text(char *p, const char *s) {
  size_t n = std::strlen(s);
  std::memcpy(p, s, n);
  return p + n;
}

void Le32(char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

}  // namespace

// N = 0 becomes 1; bits is the least value from 2 up with 2^bits >= N, and half_bits_ rounds
// bits/2 up, so N = 100 gives bits 7, half_bits_ 4 and a domain of 256, never more than 4N.
Workload::Workload(uint64_t rows) : rows_(rows ? rows : 1) {
  int bits = 2;
  while ((uint64_t{1} << bits) < rows_) ++bits;
  half_bits_ = (bits + 1) / 2;
}

void Workload::Make(uint64_t i, BenchRow *row) const {
  // Rank 5 is file 1, revision 3; the path depends on f alone, so all four revisions of a file
  // share it.
  const uint64_t f = i / kRevsPerFile;
  const int32_t rev = kRevsPerFile - static_cast<int32_t>(i % kRevsPerFile);
  const uint64_t hf = Mix(kSeed ^ f);

  // //depot/projAA/dirBB/fileCCC-<letters>.c, 40 to 80 bytes.
  char *p = row->key;
  // Digits writes only the low width digits of its value, so f = 1234567 gives
  // proj12/dir34/file567; the 29-byte prefix stays distinct for f below 10^7.
  p = Text(p, "//depot/proj");
  p = Digits(p, f / 100000, 2);
  p = Text(p, "/dir");
  p = Digits(p, f / 1000 % 100, 2);
  p = Text(p, "/file");
  p = Digits(p, f % 1000, 3);
  *p++ = '-';
  // After the 29-byte prefix come 9 to 49 letters and then ".c", so the path ends exactly at
  // length bytes.
  const uint32_t length = 40 + static_cast<uint32_t>(hf % 41);
  uint64_t letters = hf >> 8;
  uint64_t more = hf;
  while (static_cast<uint32_t>(p - row->key) < length - 2) {
    // letters is spent as base-26 digits and refilled from Mix of a rising counter once it drops
    // below 26, so any length can be filled.
    if (letters < 26) letters = Mix(++more);
    *p++ = static_cast<char>('a' + letters % 26);
    letters /= 26;
  }
  p = Text(p, ".c");
  row->path_len = static_cast<uint32_t>(p - row->key);
  *p++ = 0;
  const uint32_t down = ~static_cast<uint32_t>(rev);
  for (int b = 3; b >= 0; --b) *p++ = static_cast<char>(down >> (8 * b));
  row->key_len = static_cast<uint32_t>(p - row->key);
  row->rev = rev;

  const uint64_t h = Mix(kSeed + i);
  row->type = static_cast<int32_t>(h & 0x3);
  row->action = static_cast<int32_t>((h >> 2) % 5);
  // Three consecutive ranks share a change number; date stays inside int32 for every rank below
  // kMaxRows, reaching at most 1500000000 + 7 * 40000000.
  row->change = static_cast<int32_t>(1000 + i / 3);
  row->date = static_cast<int32_t>(1500000000 + i * 7);
  row->modtime = row->date - static_cast<int32_t>((h >> 8) % 100000);
  const uint64_t h2 = Mix(h);
  std::memcpy(row->digest, &h, 8);
  std::memcpy(row->digest + 8, &h2, 8);
  row->size = static_cast<int64_t>((h2 >> 16) % 2000000);
  row->traitlot = 0;
  row->alazy = 0;
  row->atype = row->type;
  char *a = row->arev;
  std::memset(a, 0, sizeof(row->arev));
  a = Text(a, "1.");
  Digits(a, static_cast<uint64_t>(rev), 1);

  char *v = row->value;
  Le32(v, static_cast<uint32_t>(row->type));
  v[4] = static_cast<char>(row->action);
  Le32(v + 5, static_cast<uint32_t>(row->change));
  Le32(v + 9, static_cast<uint32_t>(row->date));
  Le32(v + 13, static_cast<uint32_t>(row->modtime));
  std::memcpy(v + 17, row->digest, 16);
  Le32(v + 33, static_cast<uint32_t>(row->size));
  Le32(v + 37, static_cast<uint32_t>(row->size >> 32));
  Le32(v + 41, static_cast<uint32_t>(row->traitlot));
  Le32(v + 45, static_cast<uint32_t>(row->alazy));
  Le32(v + 49, static_cast<uint32_t>(row->atype));
  std::memcpy(v + 53, row->arev, 7);
  row->value_len = BenchRow::kValueBytes;
}

uint64_t Workload::Permute(uint64_t x) const {
  // A four-round Feistel network on 2 * half_bits_ bits is a bijection;
  // walking the cycle until the value falls below N keeps it one on [0, N).
  const uint64_t mask = (uint64_t{1} << half_bits_) - 1;
  uint64_t l = x >> half_bits_, r = x & mask;
  for (uint64_t round = 0; round < 4; ++round) {
    uint64_t t = l ^ (Mix(r ^ (kSeed + round)) & mask);
    l = r;
    r = t;
  }
  return (l << half_bits_) | r;
}

// i must be below N. Permute is a bijection on the domain, so walking i's cycle at worst comes
// back to i itself, and distinct i end on distinct ranks.
uint64_t Workload::Shuffled(uint64_t i) const {
  uint64_t x = i;
  do {
    x = Permute(x);
  } while (x >= rows_);
  return x;
}

uint64_t Workload::LookupRank(uint64_t i) const {
  return Mix(~kSeed ^ i) % rows_;
}

uint64_t Workload::Fold(uint64_t sum, std::string_view path, int32_t rev) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (char c : path) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  h = (h ^ static_cast<uint32_t>(rev)) * 0x100000001B3ull;
  return Mix(sum ^ h);
}

// The last four bytes, read big-endian and complemented, give the revision: FF FF FF FB yields 4.
bool Workload::SplitKey(std::string_view key, std::string_view *path,
                        int32_t *rev) {
  if (key.size() < 5 || key[key.size() - 5] != 0) return false;
  *path = key.substr(0, key.size() - 5);
  uint32_t down = 0;
  for (size_t i = key.size() - 4; i < key.size(); ++i) {
    down = (down << 8) | static_cast<unsigned char>(key[i]);
  }
  *rev = static_cast<int32_t>(~down);
  return true;
}

int Workload::CompareKeys(const char *a, uint32_t na, const char *b,
                          uint32_t nb) {
  int d = std::memcmp(a, b, na < nb ? na : nb);
  if (d) return d;
  return na < nb ? -1 : na > nb ? 1 : 0;
}
