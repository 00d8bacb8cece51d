#include "db/btchecksumbatch.h"

#include <zlib.h>

#include <cstdint>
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

TEST(BTChecksumBatchTest, Crc32ContinuesLikeZlib) {
  const std::string a = "hello ", b = "world";
  EXPECT_EQ(ZlibCrc(a + b), BTChecksumBatch::Crc32(BTChecksumBatch::Crc32(
                                                       0, a.data(), a.size()),
                                                   b.data(), b.size()));
  EXPECT_EQ(7u, BTChecksumBatch::Crc32(7, nullptr, 0));
}

}  // namespace
