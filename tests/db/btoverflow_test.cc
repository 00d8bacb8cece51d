/*
 * Tests overflow chains, which store a value too long for a leaf across linked pages named by a
 * 12-byte tag. The tag holds the first page number (8 bytes) and then the total length (4 bytes).
 * Each chain page has kind 4 and a 32-byte header whose bytes 24 to 31 hold the next page, with 0
 * ending the chain. Each page carries 8152 bytes of the value before the 8-byte trailer. Chains
 * are written with WriteChain and walked raw with ChainPages. They are then read back, stored in
 * leaf entries, damaged, and verified, and the tag's own buffer rules are checked too.
 */
#include "db/btoverflow.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/btcontext.h"
#include "db/btkey.h"
#include "db/btnode.h"
#include "db/btpagecache.h"
#include "db/msgbt.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "tests/support/btkit.h"

namespace {

using namespace btkit;

class BTOverflowTest : public BTTreeFileTest {};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // The 23-letter cycle means a part copied at the wrong offset does not match.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// Writes value as a new chain and returns its tag.
BTOFDataTag WriteChain(BTContext *ctx, const std::string &value) {
  BTOverflowChain chain(ctx);
  Error e;
  TestKey data(value);
  EXPECT_EQ(0, chain.write(data, &e));
  BTOFDataTag tag;
  uint8_t flags = 0;
  // makeTag fills the tag and sets flags to 1, the flag byte a leaf entry carries for a tag.
  chain.makeTag(&tag, &flags);
  EXPECT_EQ(1, flags);
  return tag;
}

// The pages of the chain a tag names, in order, as the cache holds them.
std::vector<std::vector<char>> ChainPages(BTPageCache *cache,
                                          const BTOFDataTag &tag) {
  std::vector<std::vector<char>> pages;
  Error e;
  // The walk stops at 64 pages, so a chain whose links loop still ends; a page the cache refuses
  // also ends it.
  for (uint64_t page = tag.FirstPage(); page && pages.size() < 64;) {
    int status;
    BTPageDesc *d = cache->GetPage(static_cast<int64_t>(page), &status, 0, &e);
    if (!d) break;
    pages.emplace_back(d->Buffer(), d->Buffer() + kP);
    cache->Release(d);
    page = U64(pages.back().data(), 24);
  }
  return pages;
}

TEST_F(BTOverflowTest, ChainOfExactlyOnePageAndOneByteMore) {
  struct Case {
    size_t length;
    size_t pages;
    uint32_t last_part;
  };
  // 8152 bytes fill one page exactly, and one more byte needs a second page holding 1. 20000 is 2
  // * 8152 = 16304 plus 3696 on a third page.
  const Case kCases[] = {{8152, 1, 8152}, {8153, 2, 1}, {20000, 3, 3696}};
  for (const Case &c : kCases) {
    std::string value = Pattern(c.length);
    BTOFDataTag tag = WriteChain(ctx_.get(), value);
    char raw[12];
    ASSERT_EQ(0, tag.ReadAt(0, 12, raw));
    EXPECT_EQ(tag.FirstPage(), U64(raw, 0));
    EXPECT_EQ(c.length, U32(raw, 8));
    std::vector<std::vector<char>> pages = ChainPages(cache_.get(), tag);
    ASSERT_EQ(c.pages, pages.size()) << c.length;
    size_t at = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
      const char *p = pages[i].data();
      EXPECT_EQ(49, p[0]);
      EXPECT_EQ(4, U16(p, 2));
      // With lower at 32 and upper at 8184, the value runs from 32 up to kP - 8.
      EXPECT_EQ(32, U16(p, 4));
      EXPECT_EQ(8184, U16(p, 6));
      EXPECT_EQ(U64(p, 8), U64(p, kP - 8));
      uint32_t part = i + 1 < pages.size() ? 8152 : c.last_part;
      EXPECT_TRUE(value.substr(at, part) == std::string(p + 32, part)) << i;
      at += part;
    }
    EXPECT_EQ(0u, U64(pages.back().data(), 24));  // the last page ends it

    BTOverflowChain reader(ctx_.get(), tag);
    TestKey out("");
    ASSERT_EQ(0, reader.read(1, &out, &e_));
    EXPECT_TRUE(value == out.str()) << c.length;
  }
}

TEST_F(BTOverflowTest, LeafEntryWithTagReadsAndFreesItsChain) {
  std::string value = Pattern(9000);
  BTOFDataTag tag = WriteChain(ctx_.get(), value);
  std::unique_ptr<BTLeafNode> leaf(BTLeafNode::newLeaf(ctx_.get(), &e_, 0));
  ASSERT_TRUE(leaf);
  TestKey key("k");
  // The last argument 1 stores data as a tag, so the entry's data length is the tag's 12 bytes and
  // its flag byte reads 1.
  ASSERT_EQ(0, leaf->insertLeafEntry(key, tag, 0, 1));
  const char *p = leaf->Page();
  uint32_t at = U16(p, 24);
  EXPECT_EQ(12u, U32(p, at + 4));
  EXPECT_EQ(1, p[at + 8]);
  // With the key "k", the tag starts at 9 + 1 = 10: the first page is at at+10 and the length at
  // at+18.
  EXPECT_EQ(tag.FirstPage(), U64(p, at + 10));
  EXPECT_EQ(9000u, U32(p, at + 18));

  TestKey out(""), out_key("");
  ASSERT_EQ(0, leaf->getKeyData(0, 0, &out_key, &out, &e_));
  EXPECT_TRUE(value == out.str());
  EXPECT_EQ("k", out_key.str());

  uint32_t checksum = 0;
  // Removing the entry frees its chain, whose pages then read kind 0x44. The checksum covers all
  // 9000 bytes of the value, read through the chain.
  ASSERT_EQ(0, leaf->removeEntry(0, &checksum, &e_));
  EXPECT_EQ(BTNode::Crc32(BTNode::Crc32(0, "k", 1), value.data(), 9000),
            checksum);
  for (const std::vector<char> &page : ChainPages(cache_.get(), tag)) {
    EXPECT_EQ(0x44, U16(page.data(), 2));
  }
}

// Chains that do not hold together are refused before a byte is delivered
// and before any memory of the tag's length is reserved.
TEST_F(BTOverflowTest, DamagedChainsGiveCorrupt) {
  struct Case {
    const char *name;
    size_t length;
    // Damages the pages of a chain; returns the tag to read.
    BTOFDataTag (*damage)(BTPageCache *cache, BTOFDataTag tag);
  };
  auto page_of = [](BTPageCache *cache, uint64_t n) {
    int status;
    Error e;
    BTPageDesc *d = cache->GetPage(static_cast<int64_t>(n), &status, 0, &e);
    cache->Release(d);  // stays cached; changed in place below
    return d->Buffer();
  };
  // The static pointer lets the capture-free lambdas below, which are stored as plain function
  // pointers, reach page_of.
  static decltype(page_of) *page = &page_of;
  const Case kCases[] = {
      {"tag naming page 0", 100,
       [](BTPageCache *, BTOFDataTag tag) {
         tag.Store(0, tag.TotalLength());
         return tag;
       }},
      {"chain through a freed page", 9000,
       [](BTPageCache *cache, BTOFDataTag tag) {
         // 9000 bytes span two pages; the second is given the freed kind 0x44.
         char *first = (*page)(cache, tag.FirstPage());
         Put16((*page)(cache, U64(first, 24)), 2, 0x44);
         return tag;
       }},
      {"chain that comes back to itself", 20000,
       [](BTPageCache *cache, BTOFDataTag tag) {
         // 20000 bytes span three pages; the second is made to link to itself.
         char *first = (*page)(cache, tag.FirstPage());
         uint64_t second = U64(first, 24);
         Put64((*page)(cache, second), 24, second);
         return tag;
       }},
      {"long chain that comes back", 40 * 8152,
       [](BTPageCache *cache, BTOFDataTag tag) {
         // The value fills 40 pages. After 35 steps, at is the 36th page, and its link is pointed
         // back to the 21st, closing a loop of 16 pages.
         uint64_t at = tag.FirstPage(), twentieth = 0;
         for (int i = 0; i < 35; ++i) {
           if (i == 20) twentieth = at;
           at = U64((*page)(cache, at), 24);
         }
         Put64((*page)(cache, at), 24, twentieth);
         return tag;
       }},
      {"tag past the end of the file", 100,
       [](BTPageCache *, BTOFDataTag tag) {
         tag.Store(5000, tag.TotalLength());
         return tag;
       }},
      {"tag longer than its chain", 100,
       [](BTPageCache *, BTOFDataTag tag) {
         // 8153 bytes need two pages, but the chain has only one.
         tag.Store(tag.FirstPage(), 8153);
         return tag;
       }},
      {"page carrying another number", 100,
       [](BTPageCache *cache, BTOFDataTag tag) {
         // Offset 16 holds the page's own number.
         Put64((*page)(cache, tag.FirstPage()), 16, 77);
         return tag;
       }},
      {"tag naming a leaf", 100,
       [](BTPageCache *, BTOFDataTag tag) {
         tag.Store(1, tag.TotalLength());  // the free-page tree's root
         return tag;
       }},
      {"huge length, chain of one page", 100,
       [](BTPageCache *, BTOFDataTag tag) {
         tag.Store(tag.FirstPage(), 0xFFFFFFF0);
         return tag;
       }},
  };
  for (const Case &c : kCases) {
    BTOFDataTag tag =
        c.damage(cache_.get(), WriteChain(ctx_.get(), Pattern(c.length)));
    Error e;
    BTOverflowChain chain(ctx_.get(), tag);
    TestKey out("untouched");
    // The read returns 10 with kCorrupt and leaves out unchanged.
    EXPECT_EQ(10, chain.read(1, &out, &e)) << c.name;
    EXPECT_TRUE(e.HasMessage(MsgBt::kCorrupt)) << c.name;
    EXPECT_TRUE(out.str() == "untouched") << c.name;
  }
}

TEST_F(BTOverflowTest, VerifyCountsChainsAndRefusesSharedPages) {
  BTOFDataTag tag = WriteChain(ctx_.get(), Pattern(9000));
  BTCheckRecord v;
  BTOverflowChain chain(ctx_.get(), tag);
  // 9000 bytes make one chain of two pages (8152 + 848).
  ASSERT_EQ(0, chain.verify(&v, &e_));
  EXPECT_EQ(1u, v.chains);
  EXPECT_EQ(2u, v.overflow_pages);
  // The same pages reached again under one check record: a page used twice.
  BTOverflowChain again(ctx_.get(), tag);
  // v still holds the pages it counted, so walking the same chain again finds them already used
  // and returns 10.
  EXPECT_EQ(10, again.verify(&v, &e_));
}

TEST_F(BTOverflowTest, TagTakesOnlyTwelveBytesWhole) {
  BTOFDataTag tag;
  char out[12];
  EXPECT_EQ(1, tag.ReadAt(0, 12, out));  // not valid yet
  // Only exactly 12 bytes are accepted. Partial reads at any offset are refused, as are Reserve
  // and WriteAt.
  EXPECT_EQ(1, tag.Set(1, 11, "01234567890"));
  EXPECT_EQ(0, tag.Set(1, 12, "012345678901"));
  EXPECT_EQ(1, tag.ReadAt(4, 8, out));
  EXPECT_EQ(1, tag.ReadAt(0, 8, out));
  EXPECT_EQ(0, tag.ReadAt(0, 12, out));
  EXPECT_EQ(1, tag.Reserve(12));
  EXPECT_EQ(1, tag.WriteAt(0, 12, out));
  EXPECT_EQ(12u, tag.Size());
}

TEST_F(BTOverflowTest, ChainMadeForWritingRefusesToRead) {
  BTOverflowChain writer(ctx_.get());
  TestKey out("");
  // A chain built without a tag has nothing to read, and one built from a tag refuses to write.
  EXPECT_EQ(1, writer.read(1, &out, &e_));
  BTOFDataTag tag = WriteChain(ctx_.get(), Pattern(10));
  BTOverflowChain reader(ctx_.get(), tag);
  EXPECT_EQ(1, reader.write(out, &e_));
}

}  // namespace
