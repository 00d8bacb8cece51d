/*
 * Tests ChunkMap, which cuts a file into content-defined chunks and writes a map of them. As
 * Records reads it, the map is one leading version byte, then 36-byte records (a 4-byte
 * little-endian length and a 32-byte digest), then a 32-byte digest of everything before it. The
 * tests check map sizes and chunk limits, the MD5 fed alongside, that a one-byte change disturbs
 * only nearby records, and digests against b3sum. They also check that damaged maps are refused,
 * that binary revisions keep a read-only map file beside them, and FindCut's limits with its
 * pinned constants.
 */
#include "librarian/chunkmap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/md5.h"
#include "librarian/lbr.h"
#include "server/serverenvironment.h"
#include "tests/librarian/diffkit.h"
#include "tests/librarian/lbrkit.h"
#include "tests/support/testkit.h"

namespace {

using diffkit::ReadBytes;
using diffkit::WriteBytes;
using testkit::Text;

// Fills n bytes from a seeded 64-bit generator, 8 bytes per draw with the last draw cut short, so
// each seed always gives the same data.
std::string Seeded(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    const uint64_t v = rng();
    std::memcpy(&out[i], &v, std::min<size_t>(8, n - i));
  }
  return out;
}

struct Record {
  uint32_t length;
  std::string digest;
  bool operator==(const Record &o) const {
    return length == o.length && digest == o.digest;
  }
};

std::vector<Record> Records(const std::string &map) {
  std::vector<Record> out;
  // Starts after the version byte. The condition stops before the trailing digest: for a 69-byte
  // map, at is 1 (33 < 69, one record), then 37 (69 < 69 fails).
  for (size_t at = 1; at + 32 < map.size(); at += 36) {
    uint32_t length = 0;
    // Builds the length little-endian, from byte at+3 down to byte at.
    for (int i = 3; i >= 0; --i) {
      length = (length << 8) | static_cast<unsigned char>(map[at + i]);
    }
    out.push_back({length, map.substr(at + 4, 32)});
  }
  return out;
}

class ChunkMapTest : public testkit::TempDirTest {
 protected:
  ChunkMapTest() : TempDirTest("chunkmap", kEnter) {}

  // The map of bytes, written to path first; "" after a failure.
  std::string MapOf(const std::string &path, const std::string &bytes) {
    WriteBytes(path, bytes);
    ChunkMap map;
    Error e;
    map.CreateFromFile(StrPtr(path.c_str()), &e);
    EXPECT_EQ("", Text(e));
    return testkit::Str(map.Bytes());
  }

  ServerEnvironment env_;
};

TEST_F(ChunkMapTest, MapsOfFilesOfEverySize) {
  // An empty file has no records: one version byte and the 32-byte trailing digest.
  EXPECT_EQ(33u, MapOf("empty", "").size());
  const std::string small = MapOf("small", Seeded(100000, 1));
  // 100000 bytes yield a single record covering the whole file, 33 + 36 = 69 bytes.
  ASSERT_EQ(69u, small.size());
  EXPECT_EQ(100000u, Records(small)[0].length);

  const std::string big = Seeded(10 * 1000 * 1000, 7108);
  const std::string map = MapOf("big", big);
  ASSERT_EQ(0u, (map.size() - 33) % 36);
  const std::vector<Record> records = Records(map);
  ASSERT_GT(records.size(), 9u);
  size_t total = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (i + 1 < records.size()) {
      // Every chunk but the last is at least 128000 bytes, and every chunk is at most 1024000.
      EXPECT_GE(records[i].length, 128000u) << i;
    }
    EXPECT_LE(records[i].length, 1024000u) << i;
    total += records[i].length;
  }
  EXPECT_EQ(big.size(), total);
  // The same bytes always yield the same map.
  EXPECT_EQ(map, MapOf("again", big));

  // The digest over everything that reaches the MD5 is the whole file's.
  {
    auto file = testkit::MakeFile("big", kFileTypeBinary);
    Error e;
    file->Open(kFileRead, &e);
    ChunkMap again;
    MD5 md5;
    // Create feeds every byte it reads into the MD5 passed in, so the digest must equal that of
    // the whole file.
    again.Create(file.get(), &e, &md5);
    file->Close(&e);
    EXPECT_EQ("", Text(e));
    StrBuf hex;
    md5.FinishHex(&hex);
    MD5 whole;
    whole.AddBytes(big.data(), big.size());
    StrBuf want;
    whole.FinishHex(&want);
    EXPECT_EQ(testkit::Str(want), testkit::Str(hex));
  }

  // One changed byte changes the records around it only.
  std::string changed = big;
  changed[big.size() / 2] ^= 0x5A;
  const std::vector<Record> after = Records(MapOf("changed", changed));
  size_t prefix = 0;
  while (prefix < records.size() && prefix < after.size() &&
         records[prefix] == after[prefix]) {
    ++prefix;
  }
  size_t suffix = 0;
  while (suffix < records.size() && suffix < after.size() &&
         records[records.size() - 1 - suffix] ==
             after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  EXPECT_LT(prefix, records.size());
  // Something changed, and at most three of the old records fall outside the matching prefix and
  // suffix.
  EXPECT_GE(prefix + suffix + 3, records.size());

  if (!diffkit::HaveTool("b3sum")) {
    GTEST_SKIP() << "b3sum is not installed (scripts/test.sh installs it)";
  }
  size_t at = 0;
  for (const Record &r : records) {
    WriteBytes("slice", big.substr(at, r.length));
    // Each record's digest equals b3sum's raw 32-byte hash of that chunk's bytes.
    EXPECT_EQ(r.digest, diffkit::RunTool({"b3sum", "--raw", "slice"})) << at;
    at += r.length;
  }
  // The trailing digest covers the version byte and all records.
  WriteBytes("head", map.substr(0, map.size() - 32));
  EXPECT_EQ(map.substr(map.size() - 32),
            diffkit::RunTool({"b3sum", "--raw", "head"}));
}

TEST_F(ChunkMapTest, DamagedMapFilesAreRefused) {
  const std::string good = MapOf("data", Seeded(300000, 2));
  // 300000 bytes give two records: 33 + 72 = 105 bytes.
  ASSERT_EQ(33u + 36u * 2, good.size());
  std::string first_byte = good;
  first_byte[0] = 1;
  std::string tail_byte = good;
  // Byte 100 of 105 lies in the trailing digest, at bytes 73 to 104.
  tail_byte[good.size() - 5] ^= 1;
  struct Case {
    const char *name;
    std::string bytes;
    const char *reason;  // null: valid
  };
  const Case kCases[] = {
      {"valid", good, nullptr},
      {"empty", "", "minimum size"},
      {"32 bytes", good.substr(0, 32), "minimum size"},
      {"one byte short", good.substr(0, good.size() - 1), "bad chunk space"},
      {"one byte long", good + "x", "bad chunk space"},
      {"version 1", first_byte, "unsupported version!"},
      {"changed tail byte", tail_byte, "digest mismatch!"},
  };
  // The expected reasons follow the checks' order: size, then record space, then version, then
  // digest.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    WriteBytes("x.map", c.bytes);
    ChunkMap map;
    Error e;
    map.Read(StrPtr("x.map"), &e);
    if (!c.reason) {
      EXPECT_EQ("", Text(e));
      EXPECT_EQ(2u, map.Count());
      EXPECT_EQ(
          good.substr(good.size() - 32),
          std::string(reinterpret_cast<const char *>(map.StoredDigest()), 32));
      continue;
    }
    EXPECT_EQ(std::string("Chunk map format error: 'disk', 'x.map', '") +
                  c.reason + "'",
              Text(e));
  }
}

TEST_F(ChunkMapTest, BinaryRevisionsKeepTheirMapBesideThem) {
  Error e;
  auto lbr = lbrkit::Make(&env_, Lbr::kBinary, "depot/a.txt", "1.3", &e);
  ASSERT_EQ("", lbrkit::WriteRevision(lbr.get(), {Seeded(400000, 3)}));
  std::unique_ptr<ChunkMap> first(lbr->GetChunkMap(&e));
  ASSERT_TRUE(first) << Text(e);
  const std::string stored = ReadBytes("depot/a.txt,d/1.3.map");
  EXPECT_EQ(testkit::Str(first->Bytes()), stored);
  struct stat st;
  ASSERT_EQ(0, stat("depot/a.txt,d/1.3.map", &st));
  // The map file has no write permission bits for anyone.
  EXPECT_EQ(0u, st.st_mode & 0222);

  // Later maps come from the map file, not from the revision.
  WriteBytes("depot/a.txt,d/1.3", "changed");
  std::unique_ptr<ChunkMap> second(lbr->GetChunkMap(&e));
  ASSERT_TRUE(second) << Text(e);
  EXPECT_EQ(stored, testkit::Str(second->Bytes()));

  auto compressed =
      lbrkit::Make(&env_, Lbr::kCompress, "depot/b.txt", "1.1", &e);
  // A compressed revision has no chunk map and answers null without an error.
  EXPECT_EQ(nullptr, std::unique_ptr<ChunkMap>(compressed->GetChunkMap(&e)));
  EXPECT_EQ("", Text(e));

  lbr->Delete(&e);
  EXPECT_EQ("", Text(e));
  // Deleting the revision also removes its map, leaving no files.
  EXPECT_EQ(std::vector<std::string>{}, lbrkit::Files());
}

TEST(ChunkMapCutTest, CutsStayWithinTheLimits) {
  // Bytes that never meet the threshold still cut by the maximum.
  std::string zeros(3 * ChunkMap::kMaxChunk, '\0');
  const auto *z = reinterpret_cast<const unsigned char *>(zeros.data());
  // All-zero input never meets the threshold, yet the cut still falls within the minimum and the
  // maximum.
  const size_t cut = ChunkMap::FindCut(z, zeros.size());
  EXPECT_GE(cut, ChunkMap::kMinChunk);
  EXPECT_LE(cut, ChunkMap::kMaxChunk);
  // Input shorter than the minimum is one chunk of its whole length.
  EXPECT_EQ(10u, ChunkMap::FindCut(z, 10));
  EXPECT_EQ(ChunkMap::kMinChunk, ChunkMap::FindCut(z, ChunkMap::kMinChunk));
  // Pins the threshold and gear table entries, so that any change to them, which would move every
  // cut, shows.
  EXPECT_EQ(0x83122B7BD129ull, ChunkMap::kCutThreshold);
  EXPECT_EQ(0x651748F5A15F8222ull, ChunkMap::Gear()[0]);
  EXPECT_EQ(0x947666C9C50DF4BDull, ChunkMap::Gear()[7]);
  EXPECT_EQ(0xD31B4B03145F02FAull, ChunkMap::Gear()[255]);
}

}  // namespace
