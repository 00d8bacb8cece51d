#include "db/btchecksumbatch.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

uint32_t ZlibCrc(const std::string &bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef *>(bytes.data()),
            static_cast<uInt>(bytes.size())));
}

std::string RandomBytes(std::mt19937 &rng, size_t n) {
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(rng());
  return s;
}

// Gathered entries give the XOR of zlib's CRC-32 of each, whatever their
// lengths (empty, around the window and past it, with empty keys or data),
// and a Take leaves the batch empty for the next round.
TEST(BTChecksumBatchTest, TakeIsTheXorOfEveryEntrysCrc) {
  std::mt19937 rng(7);
  auto batch = std::make_unique<BTChecksumBatch>();
  const uint32_t w = BTChecksumBatch::kWindow;
  const std::vector<std::pair<size_t, size_t>> kShapes = {
      {0, 0},     {1, 0},     {0, 1},    {40, 60},   {17, 3},
      {63, 65},   {w - 1, 1}, {w, 0},    {0, w},     {w, 1},
      {1, w},     {3000, 5},  {120, 77}, {40, 60},   {1, 1}};
  for (int round = 0; round < 3; ++round) {
    uint32_t expect = 0;
    bool together = round == 1;
    for (const auto &[k, d] : kShapes) {
      std::string key = RandomBytes(rng, k), data = RandomBytes(rng, d);
      const std::string both = key + data;
      expect ^= ZlibCrc(both);
      // Entries whose key and data lie apart and together, mixed.
      if (together) {
        batch->AddBytes(both.data(), static_cast<uint32_t>(both.size()));
      } else {
        batch->AddEntry(key.data(), static_cast<uint32_t>(k), data.data(),
                        static_cast<uint32_t>(d));
      }
      if (round == 2) together = !together;
    }
    batch->AddValue(0x12345678);
    expect ^= 0x12345678;
    EXPECT_EQ(expect, batch->Take()) << "round " << round;
    EXPECT_EQ(0u, batch->Take());
  }
}

// An entry added twice cancels, as a removal after an insert must.
TEST(BTChecksumBatchTest, AnEntryAddedTwiceCancels) {
  auto batch = std::make_unique<BTChecksumBatch>();
  const std::string key = "//depot/a/b.c", data(60, 'x');
  batch->AddEntry(key.data(), 13, data.data(), 60);
  const std::string other = "k";
  batch->AddEntry(other.data(), 1, nullptr, 0);
  batch->AddEntry(key.data(), 13, data.data(), 60);
  EXPECT_EQ(ZlibCrc(other), batch->Take());
}

// Bytes in a heap block of exactly their length, so that AddressSanitizer
// reports any read past them (a std::string may have spare capacity).
std::unique_ptr<char[]> ExactCopy(const std::string &bytes) {
  auto copy = std::make_unique<char[]>(bytes.size());
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

// Entries of every length up to past the window, alone and then gathered
// together, give zlib's values: the lengths cover each block width's edges
// (1, 2, 4, 8, 16, 32 bytes and one either side) and every remainder of the
// 32-byte blocks. AddEntry is built for plain x86-64 and AddBytes picks the
// processor's widest blocks; both are checked against zlib, the key and data
// split at every small offset and around 32.
TEST(BTChecksumBatchTest, EveryLengthMatchesZlib) {
  std::mt19937 rng(11);
  auto batch = std::make_unique<BTChecksumBatch>();
  auto gathered = std::make_unique<BTChecksumBatch>();
  const uint32_t w = BTChecksumBatch::kWindow;
  uint32_t all = 0;
  for (uint32_t n = 0; n <= w + 2; ++n) {
    const std::string bytes = RandomBytes(rng, n);
    const uint32_t expect = ZlibCrc(bytes);
    all ^= expect;
    auto exact = ExactCopy(bytes);
    batch->AddBytes(exact.get(), n);
    ASSERT_EQ(expect, batch->Take()) << "AddBytes, length " << n;
    for (uint32_t k : {0u, 1u, 2u, 3u, 5u, 9u, 17u, 31u, 32u, 33u, n / 2,
                       n - 1, n}) {
      if (k > n) continue;
      auto key = ExactCopy(bytes.substr(0, k));
      auto data = ExactCopy(bytes.substr(k));
      batch->AddEntry(k ? key.get() : nullptr, k,
                      n - k ? data.get() : nullptr, n - k);
      ASSERT_EQ(expect, batch->Take())
          << "AddEntry, length " << n << ", key " << k;
    }
    // The same entry gathered with all shorter ones.
    gathered->AddBytes(exact.get(), n);
  }
  EXPECT_EQ(all, gathered->Take());
}

TEST(BTChecksumBatchTest, Crc32ContinuesLikeZlib) {
  const std::string a = "hello ", b = "world";
  EXPECT_EQ(ZlibCrc(a + b), BTChecksumBatch::Crc32(BTChecksumBatch::Crc32(
                                                       0, a.data(), a.size()),
                                                   b.data(), b.size()));
  EXPECT_EQ(7u, BTChecksumBatch::Crc32(7, nullptr, 0));
}

}  // namespace
