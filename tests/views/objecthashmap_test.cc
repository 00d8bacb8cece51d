// Object hash maps: bucket counts, growth, chain order and the id-and-mode
// variant.
#include "views/objecthashmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// An id from a number, spread over the leading bytes like a digest's.
std::string Id(uint32_t n, unsigned char last = 0) {
  // Builds a 20-byte id: the four bytes of the product go first, most significant first, bytes 4
  // to 18 stay zero, and last sets the final byte.
  std::string id(20, '\0');
  const uint32_t mixed = n * 2654435761u;
  id[0] = static_cast<char>(mixed >> 24);
  id[1] = static_cast<char>(mixed >> 16);
  id[2] = static_cast<char>(mixed >> 8);
  id[3] = static_cast<char>(mixed);
  id[19] = static_cast<char>(last);
  return id;
}

// Values are ints carried inside the pointer itself, so nothing they point to needs to outlive the
// map.
int Value(void *v) { return static_cast<int>(reinterpret_cast<intptr_t>(v)); }
void *AsValue(int n) { return reinterpret_cast<void *>(static_cast<intptr_t>(n)); }

TEST(ObjectHashMapTest, GrowsByWholeStepsAndKeepsEveryEntry) {
  struct Case {
    uint32_t asked;
    uint32_t start;
    uint32_t inserts;
    uint32_t grown;
  };
  // A request for 1000 buckets starts at 4096, while 256 stays 256; 255 entries keep 256 buckets,
  // the 256th entry grows the map to 4096, and 65536 entries end at 262144.
  const Case kCases[] = {
      {1000, 4096, 0, 4096},
      {256, 256, 255, 256},
      {256, 256, 256, 4096},
      {256, 256, 65536, 262144},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.asked) + "/" + std::to_string(c.inserts));
    ObjectHashMap map(c.asked);
    EXPECT_EQ(c.start, map.BucketCount());
    for (uint32_t i = 0; i < c.inserts; ++i) {
      ASSERT_EQ(1, map.Insert(Id(i).data(), AsValue(static_cast<int>(i))));
    }
    EXPECT_EQ(c.grown, map.BucketCount());
    EXPECT_EQ(c.inserts, map.Count());
    for (uint32_t i = 0; i < c.inserts; ++i) {
      ASSERT_EQ(static_cast<int>(i), Value(map.Find(Id(i).data())));
    }
    std::set<int> seen;
    ObjectHashIterator it(&map);
    while (const ObjectHashTableEntry *e = it.Next()) {
      // The iterator must yield each entry exactly once, so a repeated value fails the test.
      ASSERT_TRUE(seen.insert(Value(e->value)).second);
    }
    EXPECT_EQ(c.inserts, seen.size());
  }
}

TEST(ObjectHashMapTest, ChainsAreOrderedAndDuplicatesRefused) {
  ObjectHashMap map(4096);
  // Equal in the first 12 bits: one bucket, chained in memcmp order.
  std::string high = Id(1);
  std::string low = high;
  // Only the low four bits of byte 1 differ, so high sorts after low under memcmp even though it
  // is inserted first.
  high[1] = static_cast<char>((high[1] & 0xF0) | 0x0F);
  low[1] = static_cast<char>(low[1] & 0xF0);
  EXPECT_EQ(1, map.Insert(high.data(), AsValue(1)));
  EXPECT_EQ(1, map.Insert(low.data(), AsValue(2)));
  // Inserting a repeated id returns 0 and keeps the first value, as Remove returning 2 below
  // shows.
  EXPECT_EQ(0, map.Insert(low.data(), AsValue(3)));
  ObjectHashIterator it(&map);
  const ObjectHashTableEntry *first = it.Next();
  const ObjectHashTableEntry *second = it.Next();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(0, memcmp(first->id, low.data(), 20));
  EXPECT_EQ(0, memcmp(second->id, high.data(), 20));
  EXPECT_EQ(nullptr, it.Next());

  // Removing an absent id returns null and leaves the count at 2.
  EXPECT_EQ(nullptr, map.Remove(Id(99).data()));
  EXPECT_EQ(2u, map.Count());
  EXPECT_EQ(2, Value(map.Remove(low.data())));
  EXPECT_EQ(1u, map.Count());
  EXPECT_EQ(nullptr, map.Find(low.data()));
  EXPECT_EQ(1, Value(map.Find(high.data())));
}

TEST(ObjectHashMapTest, ShaModeMapKeepsOneIdUnderSeveralModes) {
  ObjectHashShaModeMap map(256);
  const std::string id = Id(7);
  // Entries are keyed by id and mode together; a repeated pair returns 0 and keeps value 1.
  EXPECT_EQ(1, map.InsertMode(id.data(), 0x4000, AsValue(1)));
  EXPECT_EQ(1, map.InsertMode(id.data(), 0100644, AsValue(2)));
  EXPECT_EQ(0, map.InsertMode(id.data(), 0x4000, AsValue(3)));
  EXPECT_EQ(1, Value(map.FindMode(id.data(), 0x4000)));
  EXPECT_EQ(2, Value(map.FindMode(id.data(), 0100644)));
  EXPECT_EQ(nullptr, map.FindMode(id.data(), 0120000));
  // The plain operations do nothing.
  EXPECT_EQ(nullptr, map.Find(id.data()));
  EXPECT_EQ(0, map.Insert(Id(8).data(), AsValue(4)));
  // Growth keeps both modes of the id.
  for (uint32_t i = 100; i < 400; ++i) {
    ASSERT_EQ(1, map.InsertMode(Id(i).data(), 0x4000, AsValue(10)));
  }
  EXPECT_EQ(4096u, map.BucketCount());
  EXPECT_EQ(1, Value(map.FindMode(id.data(), 0x4000)));
  EXPECT_EQ(2, Value(map.FindMode(id.data(), 0100644)));
  // The count of 302 is the two modes of id plus the 300 ids from the loop; the refused plain
  // Insert adds nothing.
  EXPECT_EQ(302u, map.Count());
}

}  // namespace
