/*
 * Exercises B-tree node pages through the tree-file fixture. Nodes are made or read through the
 * context ctx_ and the page cache cache_. Their raw page bytes are read back with U16, U32 and U64
 * at fixed offsets, so each test checks the exact layout as well as the node's own accessors. Leaf
 * and internal entries are checked for placement, search results and edge flags, removal and
 * in-place replacement with their CRC checksums, copying between node kinds, and object reuse
 * across threads. Damaged entries and headers must be refused with status 10.
 */
#include "db/btnode.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/btcontext.h"
#include "db/btkey.h"
#include "db/btpagecache.h"
#include "db/msgbt.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "tests/support/btkit.h"

namespace btnode_test {

using namespace btkit;
using testkit::Text;

class BTNodeTest : public BTTreeFileTest {};

// The header as read here: U16 at 2 is the kind, U16 at 4 is the lower end of the slot array (24,
// just past the header), U16 at 6 is the upper end of the entry area (8184, kP less the 8-byte
// trailer, so kP is 8192), U64 at 8 is the generation (repeated in the trailer) and U64 at 16 is
// the page number. Free space starts at 8184 - 24 = 8160.
TEST_F(BTNodeTest, NewLeafPageIsByteExact) {
  auto leaf = Leaf(1);
  ASSERT_TRUE(leaf);
  ASSERT_EQ(0, cache_->Flush(0, &e_));
  std::vector<char> p = FilePage(1);
  EXPECT_EQ(49, p[0]);
  EXPECT_EQ(1, p[1]);              // main tree
  EXPECT_EQ(2, U16(p.data(), 2));  // leaf
  EXPECT_EQ(24, U16(p.data(), 4));
  EXPECT_EQ(8184, U16(p.data(), 6));
  EXPECT_EQ(1u, U64(p.data(), 16));
  uint64_t gen = U64(p.data(), 8);
  EXPECT_GT(gen, 1u);
  EXPECT_EQ(gen, U64(p.data(), kP - 8));
  for (uint32_t i = 24; i < kP - 8; ++i) ASSERT_EQ(0, p[i]) << i;
  EXPECT_EQ(0, leaf->count());
  EXPECT_EQ(8160, leaf->freeSpace());
}

TEST_F(BTNodeTest, LeafEntryTakesPaddedSizeAndOneSlot) {
  auto leaf = Leaf(1);
  TestKey key("0123456789");
  TestKey data("abcdefghijklmnopqrst");
  // A leaf entry is a 4-byte key length, a 4-byte data length, a flag byte (0 here) and then the
  // key and the data, padded to 8 bytes. It is placed at the top of the free area, and its 2-byte
  // slot is placed at lower, so lower moves from 24 to 26 and free space drops by 40 + 2.
  ASSERT_EQ(0, leaf->insertLeafEntry(key, data, 0, 0));
  const char *p = leaf->Page();
  EXPECT_EQ(26, U16(p, 4));
  EXPECT_EQ(8184 - 40, U16(p, 6));  // pad8(9 + 10 + 20) = 40
  EXPECT_EQ(8160 - 42, leaf->freeSpace());
  uint32_t at = U16(p, 24);
  // 8184 - 40: the first entry ends at the upper end of the page.
  EXPECT_EQ(8144u, at);
  EXPECT_EQ(10u, U32(p, at));
  EXPECT_EQ(20u, U32(p, at + 4));
  EXPECT_EQ(0, p[at + 8]);
  EXPECT_EQ("0123456789", std::string(p + at + 9, 10));
  EXPECT_EQ("abcdefghijklmnopqrst", std::string(p + at + 19, 20));
  EXPECT_EQ(0, p[at + 39]);  // padding

  // A second entry goes below the first, its slot in key order.
  TestKey a("a"), b("b");
  ASSERT_EQ(0, leaf->insertLeafEntry(a, b, 0, 0));
  // The "a" entry is 9 + 1 + 1 bytes, padded to 16, and lands at 8128 in slot 0. The first entry's
  // offset moves to slot 1, at 26.
  EXPECT_EQ(8144u - 16, U16(p, 24));
  EXPECT_EQ(8144u, U16(p, 26));
}

TEST_F(BTNodeTest, InternalEntriesCarryChildAndKey) {
  // An internal entry is an 8-byte child page, a 4-byte key length and the key, padded to 8. The
  // first reference has an empty key, and kind 1 at offset 2 marks the page as internal.
  std::unique_ptr<BTInternalNode> node(
      BTInternalNode::newInternal(ctx_.get(), &e_, 1));
  ASSERT_TRUE(node);
  ASSERT_EQ(0, node->insertFirstRef(77));
  EXPECT_EQ(1, node->insertFirstRef(78));  // refused: not empty
  TestKey m("m");
  // The last argument is the slot the reference takes; 1 puts "m" after the first reference.
  ASSERT_EQ(0, node->insertRef(m, 88, 1));
  const char *p = node->Page();
  EXPECT_EQ(1, U16(p, 2));
  EXPECT_EQ(28, U16(p, 4));
  uint32_t first = U16(p, 24);
  EXPECT_EQ(8184u - 16, first);  // empty key: 12 bytes padded to 16
  EXPECT_EQ(77u, U64(p, first));
  EXPECT_EQ(0u, U32(p, first + 8));
  uint32_t second = U16(p, 26);
  EXPECT_EQ(first - 16, second);  // pad8(12 + 1)
  EXPECT_EQ(88u, U64(p, second));
  EXPECT_EQ(1u, U32(p, second + 8));
  EXPECT_EQ('m', p[second + 12]);
  EXPECT_EQ(88u, node->retrieveEntry(1, &e_));
  EXPECT_FALSE(e_.Failed());
  EXPECT_EQ(1, node->insertRef(m, 99, 3));  // past the count
  // replaceRef rewrites only the child page of entry 0, in place.
  node->replaceRef(99, 0, &e_);
  EXPECT_EQ(99u, U64(p, first));
  // Slot 2 does not exist with two entries, so 0 comes back and the error carries kSystemFailure.
  EXPECT_EQ(0u, node->retrieveEntry(2, &e_));
  EXPECT_TRUE(e_.HasMessage(MsgBt::kSystemFailure));
}

// In pos, relation is 0 for equal, 1 when the key sorts before the entry at index, and 2 when it
// sorts after. The edge flags are copied into pos. The returned flags stay set only where the key
// lies beyond that end of the node. For example, "c" among b, d, f gives index 0 with relation 2
// (after "b") and clears both flags, while "a" gives relation 1 and keeps left at 1.
TEST_F(BTNodeTest, SearchReportsIndexRelationAndEdges) {
  auto empty = Leaf(2);
  auto leaf = LeafWith(1, {"b", "d", "f"});
  struct Case {
    const char *name;
    BTLeafNode *node;
    const char *key;
    int32_t left_in, right_in;
    int index, relation;
    int32_t left_out, right_out;
  };
  const Case kCases[] = {
      {"empty leaf", empty.get(), "x", 1, 1, 0, 1, 1, 1},
      {"exact hit", leaf.get(), "d", 1, 1, 1, 0, 0, 0},
      {"before all", leaf.get(), "a", 1, 1, 0, 1, 1, 0},
      {"append", leaf.get(), "z", 1, 1, 2, 2, 0, 1},
      {"append, not rightmost", leaf.get(), "z", 0, 0, 2, 2, 0, 0},
      {"between", leaf.get(), "c", 1, 1, 0, 2, 0, 0},
  };
  for (const Case &c : kCases) {
    TestKey key(c.key);
    BTPosition pos;
    int32_t left = c.left_in, right = c.right_in;
    ASSERT_EQ(0, c.node->search(key, &pos, &left, &right)) << c.name;
    EXPECT_EQ(c.index, pos.index_) << c.name;
    EXPECT_EQ(c.relation, pos.relation_) << c.name;
    EXPECT_EQ(c.left_in, pos.leftmost) << c.name;
    EXPECT_EQ(c.right_in, pos.rightmost) << c.name;
    EXPECT_EQ(c.left_out, left) << c.name;
    EXPECT_EQ(c.right_out, right) << c.name;
  }
  // On the right edge of the tree the last entry is probed first.
  TestKey z("z");
  BTPosition pos;
  // With right set, the one compare against the last entry "f" already places "z" after it, and
  // the search ends there.
  int32_t left = 0, right = 1;
  leaf->search(z, &pos, &left, &right);
  EXPECT_EQ(1, z.compares);
}

TEST_F(BTNodeTest, InternalSearchNeverComparesEntryZero) {
  std::unique_ptr<BTInternalNode> node(
      BTInternalNode::newInternal(ctx_.get(), &e_, 1));
  node->insertFirstRef(10);
  TestKey k("k");
  BTPosition pos;
  int32_t left = 1, right = 1;
  ASSERT_EQ(0, node->search(k, &pos, &left, &right));
  EXPECT_EQ(0, k.compares);  // one child: nothing to compare
  EXPECT_EQ(0, pos.index_);
  EXPECT_EQ(0, pos.relation_);
  // Entry 0 holds the empty key; "a" is placed through entry 1 with relation 1.
  node->insertRef(TestKey("m"), 11, 1);
  TestKey a("a");
  ASSERT_EQ(0, node->search(a, &pos, &left, &right));
  EXPECT_EQ(1, pos.index_);
  EXPECT_EQ(1, pos.relation_);  // before "m": child 0
  // right is cleared because "a" does not fall past the last child, while left stays as it was
  // passed in.
  EXPECT_EQ(1, left);
  EXPECT_EQ(0, right);
}

TEST_F(BTNodeTest, RemovalKeepsEntriesPackedAndSlotsInOrder) {
  auto leaf = LeafWith(1, {"a", "b", "c"});
  uint32_t checksum = 0;
  // Removing the middle entry moves the "c" entry up next to "a", so the entries stay one block
  // ending at 8184.
  ASSERT_EQ(0, leaf->removeEntry(1, &checksum, &e_));
  const char *p = leaf->Page();
  ASSERT_EQ(2, leaf->count());
  // Each entry is pad8(9 + 1 + 2) = 16 bytes: the two left lie at the end.
  EXPECT_EQ(8184 - 32, U16(p, 6));
  std::vector<uint32_t> slots = {U16(p, 24), U16(p, 26)};
  EXPECT_EQ(8184u - 16, slots[0]);
  EXPECT_EQ(8184u - 32, slots[1]);
  EXPECT_EQ('a', p[slots[0] + 9]);
  EXPECT_EQ('c', p[slots[1] + 9]);
  // Two 16-byte entries plus their 2-byte slots: 8160 - 36 = 8124.
  EXPECT_EQ(8160 - 2 * 18, leaf->freeSpace());
  // The checksum is the CRC of the removed key followed by its data; LeafWith stored "db" as the
  // data for "b".
  EXPECT_EQ(BTNode::Crc32(BTNode::Crc32(0, "b", 1), "db", 2), checksum);
  EXPECT_EQ(1, leaf->removeEntry(2, nullptr, &e_));  // past the count
}

TEST_F(BTNodeTest, ReplaceInPlaceOnlyForEqualLengths) {
  auto leaf = LeafWith(1, {"a", "b"});
  std::vector<char> before(leaf->Page(), leaf->Page() + kP);
  uint32_t checksum = 0;
  TestKey b("b");
  // Data of another length ("dbx" over "db") is refused, and both the page bytes and the checksum
  // stay unchanged.
  EXPECT_EQ(1, leaf->replaceInPlace(1, &checksum, b, TestKey("dbx")));
  EXPECT_EQ(0, std::memcmp(before.data(), leaf->Page(), kP));
  EXPECT_EQ(0u, checksum);
  // Slot 2 is past the count of two.
  EXPECT_EQ(1, leaf->replaceInPlace(2, &checksum, b, TestKey("db")));

  ASSERT_EQ(0, leaf->replaceInPlace(1, &checksum, b, TestKey("XY")));
  TestKey data("");
  ASSERT_EQ(0, leaf->getData(1, 1, &data, &e_));
  EXPECT_EQ("XY", data.str());
  uint32_t old_crc = BTNode::Crc32(BTNode::Crc32(0, "b", 1), "db", 2);
  uint32_t new_crc = BTNode::Crc32(BTNode::Crc32(0, "b", 1), "XY", 2);
  // The checksum is XORed with the old entry's CRC and the new one's, so starting from 0 it ends
  // as old ^ new.
  EXPECT_EQ(old_crc ^ new_crc, checksum);
}

TEST_F(BTNodeTest, CopyFromMakesTheObjectOfTheCopiedKind) {
  std::unique_ptr<BTInternalNode> internal(
      BTInternalNode::newInternal(ctx_.get(), &e_, 2));
  internal->insertFirstRef(5);
  BTNode *dest = BTLeafNode::newLeaf(ctx_.get(), &e_, 1);
  // dest is a leaf object for page 1 and the source is internal page 2. The returned object is
  // internal, keeps dest's page number and writes that number into the copied header. The test
  // deletes only the returned object, never dest.
  BTNode *copy = BTNode::copyFrom(dest, internal.get(), &e_);
  ASSERT_TRUE(copy);
  std::unique_ptr<BTNode> owned(copy);
  EXPECT_TRUE(copy->IsInternal());
  EXPECT_EQ(1u, copy->PageNumber());
  EXPECT_EQ(1u, U64(copy->Page(), 16));  // its own number, not the source's
  EXPECT_EQ(5u, static_cast<BTInternalNode *>(copy)->retrieveEntry(0, &e_));
}

// Node object storage is kept per thread for reuse: objects made in one
// thread and deleted in another, past the number a thread keeps, and the
// storage of one kind reused for the other must all read their own pages
// (and under the sanitizers leave nothing behind when the thread ends).
TEST_F(BTNodeTest, NodeObjectsMoveBetweenThreadsAndKinds) {
  { auto leaf = LeafWith(1, {"a", "b"}); }
  {
    std::unique_ptr<BTInternalNode> internal(
        BTInternalNode::newInternal(ctx_.get(), &e_, 2));
    ASSERT_TRUE(internal);
    ASSERT_EQ(0, internal->insertFirstRef(1));
  }
  // Even i reads leaf page 1 and odd i reads internal page 2.
  constexpr int kNodes = 300;
  std::vector<BTNode *> made(kNodes, nullptr);
  std::thread worker([&] {
    int status;
    for (int i = 0; i < kNodes; ++i) {
      made[i] = ctx_->readnode(1 + i % 2, &status, nullptr);
    }
    // Some go back within the thread, to be kept there when it ends.
    for (int i = 0; i < 10; ++i) delete ctx_->readnode(1, &status, nullptr);
  });
  worker.join();
  for (int i = 0; i < kNodes; ++i) {
    ASSERT_TRUE(made[i]) << i;
    EXPECT_EQ(i % 2 == 0, made[i]->IsLeaf()) << i;
    EXPECT_EQ(uint64_t(1 + i % 2), made[i]->PageNumber()) << i;
    // Objects made in the worker thread are deleted here, on the main thread.
    delete made[i];
  }
  for (int round = 0; round < 2; ++round) {
    int status;
    std::vector<std::unique_ptr<BTNode>> again;
    for (int i = 0; i < kNodes; ++i) {
      // Each round swaps which index reads which page (in round 0, even i reads page 2), so
      // storage freed by one kind is taken up by the other.
      again.emplace_back(ctx_->readnode(2 - (i + round) % 2, &status, &e_));
      ASSERT_TRUE(again.back()) << i;
    }
    for (int i = 0; i < kNodes; ++i) {
      const bool leaf = (i + round) % 2 == 1;
      ASSERT_EQ(leaf, again[i]->IsLeaf()) << i;
      ASSERT_EQ(!leaf, again[i]->IsInternal()) << i;
      if (leaf) {
        EXPECT_EQ(2, again[i]->count());
      } else {
        EXPECT_EQ(1u,
                  static_cast<BTInternalNode *>(again[i].get())
                      ->retrieveEntry(0, &e_));
      }
    }
  }
  EXPECT_FALSE(e_.Failed());
}

TEST_F(BTNodeTest, InvalidFlagsAreReportedAndVerifiedBad) {
  TunableTable::SetFromText(StrPtr("db=3"));
  auto leaf = LeafWith(1, {"a", "b"});
  char *p = leaf->Page();
  // Flag byte 2 on entry 0 is neither 0 (inline data) nor 1 (the value the overflow tests write
  // for a tag).
  p[U16(p, 24) + 8] = 2;
  testkit::TraceCapture capture;
  leaf->dumpEntry(0);
  EXPECT_NE(std::string::npos, capture.text().find(" INVALID FLAGS\n"));
  BTCheckRecord v;
  EXPECT_EQ(1, leaf->verify(&v));
  EXPECT_TRUE(v.flags & BTCheckRecord::kBadEntry);
  EXPECT_NE(std::string::npos, capture.text().find("bad flags 2 pg 1 item 0"));
  TestKey data("");
  // Reading the bad entry gives 10 with kCorrupt instead of data.
  EXPECT_EQ(10, leaf->getData(0, 1, &data, &e_));
  EXPECT_TRUE(e_.HasMessage(MsgBt::kCorrupt));

  // With fix on the bad entry goes; the good one stays.
  BTCheckRecord fix;
  fix.fix = 1;
  // verify still returns 1 for the damage it found, and with fix set it drops entry 0, leaving one
  // entry.
  EXPECT_EQ(1, leaf->verify(&fix));
  EXPECT_EQ(1, leaf->count());
}

TEST_F(BTNodeTest, VerifyChecksumsGoodEntries) {
  auto leaf = LeafWith(1, {"a", "b"});
  BTCheckRecord v;
  EXPECT_EQ(0, leaf->verify(&v));
  uint32_t a = BTNode::Crc32(BTNode::Crc32(0, "a", 1), "da", 2);
  uint32_t b = BTNode::Crc32(BTNode::Crc32(0, "b", 1), "db", 2);
  // Over all entries, verify XORs the CRC of each key followed by its data.
  EXPECT_EQ(a ^ b, v.checksum);
  EXPECT_EQ(0u, v.flags);
}

// Damage of every kind a page can carry is found before anything is read
// outside the page; the sanitizer build checks the "before".
TEST_F(BTNodeTest, DamagedPagesGiveCorrupt) {
  struct Case {
    const char *name;
    void (*damage)(char *page);
  };
  // The slot offsets used are 30 (below where the entries start), 8190 (too few bytes left for a
  // 9-byte entry head) and kP - 8 (the trailer). The lengths used run past the 8192-byte page, and
  // one case sets the overflow flag with 2 data bytes instead of a 12-byte tag.
  const Case kCases[] = {
      {"slot below the entry area", [](char *p) { Put16(p, 24, 30); }},
      {"slot past the page", [](char *p) { Put16(p, 24, 8190); }},
      {"slot at the trailer", [](char *p) { Put16(p, 24, kP - 8); }},
      {"key length past the page",
       [](char *p) { Put32(p, U16(p, 24), 0xFFFFFFF0); }},
      {"data length past the page",
       [](char *p) { Put32(p, U16(p, 24) + 4, 9000); }},
      {"lengths that wrap 32 bits",
       [](char *p) {
         // Each length fits alone, but their sum wraps to 0 in 32 bits.
         Put32(p, U16(p, 24), 0x80000000);
         Put32(p, U16(p, 24) + 4, 0x80000000);
       }},
      {"overflow tag of the wrong size",
       [](char *p) { p[U16(p, 24) + 8] = 1; }},
  };
  for (const Case &c : kCases) {
    auto leaf = LeafWith(1, {"a", "b"});
    c.damage(leaf->Page());
    Error e;
    TestKey key(""), data("");
    EXPECT_EQ(10, leaf->getKeyData(0, 1, &key, &data, &e)) << c.name;
    EXPECT_TRUE(e.HasMessage(MsgBt::kCorrupt)) << c.name << Text(e);
    // Search is skipped only for the overflow-flag case, whose key bytes are intact.
    if (std::string(c.name).find("overflow") == std::string::npos) {
      TestKey a("a");
      BTPosition pos;
      int32_t left = 1, right = 0;
      EXPECT_EQ(10, leaf->search(a, &pos, &left, &right)) << c.name;
    }
    Error removal;
    EXPECT_EQ(10, leaf->removeEntry(0, nullptr, &removal)) << c.name;
    EXPECT_TRUE(removal.HasMessage(MsgBt::kCorrupt)) << c.name;
  }
}

TEST_F(BTNodeTest, DamagedHeadersMakeNoNode) {
  struct Case {
    const char *name;
    void (*damage)(char *page);
  };
  // The leaf has one entry, so lower is 26 and upper is 8168. 20 lies inside the 24-byte header,
  // 27 is not on a 2-byte slot boundary, 8180 passes upper, 8190 passes the trailer at 8184, 0x42
  // is the kind freePage writes and 7 names no kind.
  const Case kCases[] = {
      {"lower below the header", [](char *p) { Put16(p, 4, 20); }},
      {"odd lower", [](char *p) { Put16(p, 4, 27); }},
      {"lower above upper", [](char *p) { Put16(p, 4, 8180); }},
      {"upper past the trailer", [](char *p) { Put16(p, 6, 8190); }},
      {"freed page", [](char *p) { Put16(p, 2, 0x42); }},
      {"unknown kind", [](char *p) { Put16(p, 2, 7); }},
  };
  for (const Case &c : kCases) {
    {
      // The leaf object is destroyed before readnode, so the damaged page is read back through the
      // context as a new node.
      auto leaf = LeafWith(1, {"a"});
      c.damage(leaf->Page());
    }
    testkit::TraceCapture capture;
    int status = -1;
    Error e;
    std::unique_ptr<BTNode> node(ctx_->readnode(1, &status, &e));
    EXPECT_FALSE(node) << c.name;
    EXPECT_EQ(10, status) << c.name;
    EXPECT_NE(std::string::npos,
              capture.text().find("page format problem a: pg 1"))
        << c.name;
  }
  int status;
  // Page 0 is the meta page, not a node, so it also gives status 10.
  EXPECT_FALSE(ctx_->readnode(0, &status, &e_));  // the meta page
  EXPECT_EQ(10, status);
}

TEST_F(BTNodeTest, FreePageMarksKindAndHandsThePageOn) {
  auto leaf = LeafWith(3, {"a"});
  // freePage writes kind 0x42 into the page and drops the node's descriptor, which reads null
  // afterwards.
  leaf->freePage();
  EXPECT_EQ(nullptr, leaf->Descriptor());
  int status;
  BTPageDesc *d = cache_->GetPage(3, &status, 0, &e_);
  ASSERT_TRUE(d);
  EXPECT_EQ(0x42, U16(d->Buffer(), 2));
  cache_->Release(d);
}

}  // namespace
