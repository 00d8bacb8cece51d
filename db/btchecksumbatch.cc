#include "db/btchecksumbatch.h"

#include <zlib.h>

#include <cstddef>
#include <cstring>

namespace {

// crc(n zero bytes) for n in [0, kWindow], each the previous one continued
// by zlib over one more zero byte.
struct ZeroRunCrcs {
  ZeroRunCrcs() {
    static const Bytef kZero[1] = {0};
    crc[0] = 0;
    for (uint32_t n = 1; n <= BTChecksumBatch::kWindow; ++n) {
      crc[n] = static_cast<uint32_t>(crc32(crc[n - 1], kZero, 1));
    }
  }
  uint32_t crc[BTChecksumBatch::kWindow + 1];
};

const ZeroRunCrcs &ZeroRuns() {
  static const ZeroRunCrcs runs;
  return runs;
}

using Bytes32 = unsigned char __attribute__((vector_size(32)));
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// dst[i] ^= src[i] for i in [0, n), W = sizeof(Block) bytes at a time, for
// n >= W. Whole blocks are laid from the end; the first h = n % W bytes that
// they leave over are done as one more block from the start, overlapping
// the first whole block. That block is XORed before the others change dst
// and stored after them: its last W - h bytes then hold what the whole
// block has already put there, so no byte is XORed twice and no branch
// depends on h. Every load and store stays inside src[0, n) and dst[0, n).
template <typename Block>
[[gnu::always_inline]] inline void XorBlocks(unsigned char *dst,
                                             const char *src, uint32_t n) {
  constexpr uint32_t kW = sizeof(Block);
  Block head, a, b;
  std::memcpy(&head, dst, kW);
  std::memcpy(&b, src, kW);
  head ^= b;
  // A negative offset from both ends that counts up to 0 lets the loop's
  // step also be its test.
  unsigned char *const dst_end = dst + n;
  const char *const src_end = src + n;
  ptrdiff_t at = static_cast<ptrdiff_t>(n % kW) - static_cast<ptrdiff_t>(n);
  do {
    std::memcpy(&a, dst_end + at, kW);
    std::memcpy(&b, src_end + at, kW);
    a ^= b;
    std::memcpy(dst_end + at, &a, kW);
    at += kW;
  } while (at != 0);
  std::memcpy(dst, &head, kW);
}

// dst[i] ^= src[i] for i in [0, n), n >= 1, in the widest blocks that fit
// (one vector operation a block where the processor has 32-byte vectors).
// Entries are mostly longer than 32 bytes; shorter ones take one or two
// overlapping blocks of the largest width not above n.
[[gnu::always_inline]] inline void XorInto(unsigned char *dst, const char *src,
                                           uint32_t n) {
  if (n >= 32) {
    XorBlocks<Bytes32>(dst, src, n);
  } else if (n >= 16) {
    XorBlocks<Bytes16>(dst, src, n);
  } else if (n >= 8) {
    XorBlocks<uint64_t>(dst, src, n);
  } else if (n >= 4) {
    XorBlocks<uint32_t>(dst, src, n);
  } else if (n >= 2) {
    XorBlocks<uint16_t>(dst, src, n);
  } else {
    *dst ^= static_cast<unsigned char>(*src);
  }
}

}  // namespace

BTChecksumBatch::BTChecksumBatch() : zero_runs_(ZeroRuns().crc) {
  std::memset(window_, 0, sizeof(window_));
}

// zlib starts afresh on a null buffer, so nothing is passed for no bytes;
// its length argument is narrower than ours.
uint32_t BTChecksumBatch::Crc32(uint32_t acc, const char *bytes, uint64_t n) {
  while (n > 0) {
    uInt part = n > 0x40000000 ? 0x40000000 : static_cast<uInt>(n);
    acc = static_cast<uint32_t>(
        crc32(acc, reinterpret_cast<const Bytef *>(bytes), part));
    bytes += part;
    n -= part;
  }
  return acc;
}

void BTChecksumBatch::AddEntry(const char *key, uint32_t key_length,
                               const char *data, uint32_t data_length) {
  const uint64_t n = uint64_t{key_length} + data_length;
  if (n > kWindow) {
    direct_ ^= Crc32(Crc32(0, key, key_length), data, data_length);
    return;
  }
  if (n == 0) return;  // the CRC of nothing is 0
  const uint32_t length = static_cast<uint32_t>(n);
  unsigned char *end = window_ + kWindow;
  if (key_length) XorInto(end - length, key, key_length);
  if (data_length) XorInto(end - data_length, data, data_length);
  Count(length);
}

namespace {

// The window's XOR, built for plain x86-64 and for processors with 32-byte
// vectors; AddBytes picks one by a test made once per process. (A function
// with target clones would do the same, but clang does not link those.)
[[gnu::target("avx2")]] void XorIntoWide(unsigned char *dst, const char *src,
                                         uint32_t n) {
  XorInto(dst, src, n);
}

void XorIntoPlain(unsigned char *dst, const char *src, uint32_t n) {
  XorInto(dst, src, n);
}

bool HasWideVectors() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

const bool kWide = HasWideVectors();

}  // namespace

// The zlib call is kept out of line so that the usual path needs no stack
// frame.
void BTChecksumBatch::AddBytes(const char *bytes, uint32_t n) {
  // One unsigned comparison sends both 0 and n > kWindow aside.
  if (n - 1 >= kWindow) {
    AddOutsideWindow(bytes, n);
    return;
  }
  unsigned char *dst = window_ + kWindow - n;
  if (kWide) {
    XorIntoWide(dst, bytes, n);
  } else {
    XorIntoPlain(dst, bytes, n);
  }
  Count(n);
}

[[gnu::noinline]] void BTChecksumBatch::AddOutsideWindow(const char *bytes,
                                                         uint32_t n) {
  direct_ ^= Crc32(0, bytes, n);  // the CRC of nothing is 0
}

uint32_t BTChecksumBatch::Take() {
  uint32_t result = direct_;
  direct_ = 0;
  if (longest_ == 0) return result;
  unsigned char *tail = window_ + kWindow - longest_;
  result ^= Crc32(0, reinterpret_cast<const char *>(tail), longest_) ^
            zero_runs_[longest_];
  std::memset(tail, 0, longest_);
  longest_ = 0;
  return result;
}
