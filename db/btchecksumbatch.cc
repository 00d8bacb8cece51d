#include "db/btchecksumbatch.h"

#include <zlib.h>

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

// dst[i] ^= src[i] for n bytes, 32 at a time while it can (one vector
// operation where the processor has 32-byte vectors).
[[gnu::always_inline]] inline void XorInto(unsigned char *dst, const char *src,
                                           uint32_t n) {
  using Bytes32 = unsigned char __attribute__((vector_size(32)));
  while (n >= 32) {
    Bytes32 a, b;
    std::memcpy(&a, dst, 32);
    std::memcpy(&b, src, 32);
    a ^= b;
    std::memcpy(dst, &a, 32);
    dst += 32;
    src += 32;
    n -= 32;
  }
  if (n >= 16) {
    uint64_t a[2], b[2];
    std::memcpy(a, dst, 16);
    std::memcpy(b, src, 16);
    a[0] ^= b[0];
    a[1] ^= b[1];
    std::memcpy(dst, a, 16);
    dst += 16;
    src += 16;
    n -= 16;
  }
  if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, dst, 8);
    std::memcpy(&b, src, 8);
    a ^= b;
    std::memcpy(dst, &a, 8);
    dst += 8;
    src += 8;
    n -= 8;
  }
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, dst, 4);
    std::memcpy(&b, src, 4);
    a ^= b;
    std::memcpy(dst, &a, 4);
    dst += 4;
    src += 4;
    n -= 4;
  }
  if (n >= 2) {
    uint16_t a, b;
    std::memcpy(&a, dst, 2);
    std::memcpy(&b, src, 2);
    a ^= b;
    std::memcpy(dst, &a, 2);
    dst += 2;
    src += 2;
    n -= 2;
  }
  if (n) *dst ^= static_cast<unsigned char>(*src);
}

}  // namespace

BTChecksumBatch::BTChecksumBatch() {
  std::memset(window_, 0, sizeof(window_));
  std::memset(parity_, 0, sizeof(parity_));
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

// Built for both plain x86-64 and processors with 32-byte vectors; the
// loader picks one.
[[gnu::target_clones("avx2", "default")]] void BTChecksumBatch::AddBytes(
    const char *bytes, uint32_t n) {
  if (n > kWindow) {
    direct_ ^= Crc32(0, bytes, n);
    return;
  }
  if (n == 0) return;
  XorInto(window_ + kWindow - n, bytes, n);
  Count(n);
}

void BTChecksumBatch::Count(uint32_t length) {
  parity_[length / 64] ^= uint64_t{1} << (length % 64);
  if (length > longest_) longest_ = length;
}

uint32_t BTChecksumBatch::Take() {
  uint32_t result = direct_;
  direct_ = 0;
  if (longest_ == 0) return result;
  const ZeroRunCrcs &zeros = ZeroRuns();
  unsigned char *tail = window_ + kWindow - longest_;
  result ^= Crc32(0, reinterpret_cast<const char *>(tail), longest_) ^
            zeros.crc[longest_];
  for (uint32_t w = 0; w < kParityWords; ++w) {
    for (uint64_t bits = parity_[w]; bits; bits &= bits - 1) {
      result ^= zeros.crc[w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits))];
    }
    parity_[w] = 0;
  }
  std::memset(tail, 0, longest_);
  longest_ = 0;
  return result;
}
