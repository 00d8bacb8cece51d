/*
 * Exercises splitting, merging, space recovery and resequencing of B-tree leaf and internal nodes.
 * LeafKeys and Refs read entries straight from page bytes, so the checks cover the on-page layout
 * and not only the node API. Each split test builds an old node, calls the split with two fresh
 * nodes and an insertion position, then checks where the entries landed and which counters moved.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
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
using testkit::Text;

class BTSplitTest : public BTTreeFileTest {};

// Zero-pads to three digits so byte order matches numeric order: KeyName(7) is "k007", which sorts
// before "k010".
std::string KeyName(int i) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "k%03d", i);
  return buf;
}

// The keys of a leaf, from its page.
std::vector<std::string> LeafKeys(const BTNode &node) {
  std::vector<std::string> keys;
  const char *p = node.Page();
  // The value at offset 4 marks the end of the slot array, which starts at byte 24 with two bytes
  // a slot; a value of 30 means three entries.
  int n = (U16(p, 4) - 24) / 2;
  for (int i = 0; i < n; ++i) {
    uint32_t at = U16(p, 24 + 2 * i);
    // A leaf entry starts with its 32-bit key length, and the key bytes begin 9 bytes in.
    keys.emplace_back(p + at + 9, U32(p, at));
  }
  return keys;
}

// Child and key of each entry of an internal node, from its page.
std::vector<std::pair<uint64_t, std::string>> Refs(const BTNode &node) {
  std::vector<std::pair<uint64_t, std::string>> refs;
  const char *p = node.Page();
  int n = (U16(p, 4) - 24) / 2;
  for (int i = 0; i < n; ++i) {
    uint32_t at = U16(p, 24 + 2 * i);
    // An internal entry holds the 64-bit child page first, the 32-bit key length at byte 8 and the
    // key from byte 12.
    refs.emplace_back(U64(p, at), std::string(p + at + 12, U32(p, at + 8)));
  }
  return refs;
}

class BTSplit : public BTSplitTest {
 protected:
  // A leaf on page holding n entries with keys KeyName(i) and data of
  // data_length bytes.
  std::unique_ptr<BTLeafNode> FullLeaf(uint64_t page, int n,
                                       size_t data_length) {
    // Inserting entry i at position i appends, so the keys stay sorted as k000, k001 and so on.
    auto leaf = Leaf(page);
    for (int i = 0; i < n; ++i) {
      TestKey k(KeyName(i)), d(std::string(data_length, 'x'));
      EXPECT_EQ(0, leaf->insertLeafEntry(k, d, i, 0));
    }
    return leaf;
  }
  std::unique_ptr<BTInternalNode> Internal(uint64_t page) {
    return std::unique_ptr<BTInternalNode>(
        BTInternalNode::newInternal(ctx_.get(), &e_, page));
  }
  // An internal node over children whose keys after the first are
  // key_length bytes.
  std::unique_ptr<BTInternalNode> InternalWith(
      uint64_t page, const std::vector<uint64_t> &children, size_t key_length) {
    auto node = Internal(page);
    // The first reference carries no key. Each later one gets KeyName(i) padded with dots to
    // key_length bytes, so these keys share one size and stay ordered.
    EXPECT_EQ(0, node->insertFirstRef(children[0]));
    for (size_t i = 1; i < children.size(); ++i) {
      std::string key = KeyName(static_cast<int>(i));
      key.resize(key_length, '.');
      EXPECT_EQ(
          0, node->insertRef(TestKey(key), children[i], static_cast<int>(i)));
    }
    return node;
  }
};

TEST_F(BTSplit, AppendPutsThreeQuartersLeft) {
  auto old = FullLeaf(1, 66, 100);  // 66 entries of 120 bytes: full
  // Confirms that a 104-byte entry (a 4-byte key plus 100 bytes of data) no longer fits, so a
  // split is really needed.
  ASSERT_EQ(6, old->hasRoom(4 + 100) ? 0 : 6);
  auto left = Leaf(2), right = Leaf(3);
  TestKey key("k999"), data(std::string(100, 'y'));
  // The last argument is the insertion position. Since 66 equals the count, the new key goes at
  // the end, and the 67 entries divide 50 left and 17 right.
  ASSERT_EQ(0, BTNode::split(old.get(), left.get(), right.get(), &key, &data, 0,
                             0, 66));
  std::vector<std::string> l = LeafKeys(*left), r = LeafKeys(*right);
  EXPECT_EQ(50u, l.size());
  EXPECT_EQ(17u, r.size());
  EXPECT_EQ(KeyName(0), l.front());
  EXPECT_EQ(KeyName(49), l.back());
  EXPECT_EQ(KeyName(50), r.front());
  EXPECT_EQ("k999", r.back());
  EXPECT_EQ(66, old->count());  // the old node is left alone
  EXPECT_EQ(1u, ctx_->LeafSplits());
}

TEST_F(BTSplit, FrontInsertPutsHalfTheBytesLeft) {
  auto old = FullLeaf(1, 66, 100);
  auto left = Leaf(2), right = Leaf(3);
  TestKey key("k"), data(std::string(103, 'y'));
  // Position 0 puts the new key first. With 67 entries of about the same size, the cut falls at 34
  // left and 33 right.
  ASSERT_EQ(0, BTNode::split(old.get(), left.get(), right.get(), &key, &data, 0,
                             0, 0));
  std::vector<std::string> l = LeafKeys(*left), r = LeafKeys(*right);
  EXPECT_EQ(34u, l.size());
  EXPECT_EQ(33u, r.size());
  EXPECT_EQ("k", l.front());
  EXPECT_EQ(KeyName(32), l.back());
  EXPECT_EQ(KeyName(33), r.front());
  EXPECT_NEAR(left->used(), right->used(), 200);
}

TEST_F(BTSplit, EntryThatFitsOnlyTheNewNodeStartsIt) {
  auto old = FullLeaf(1, 7, 1003);  // seven entries of 1016 bytes
  auto left = Leaf(2), right = Leaf(3);
  TestKey key("big"), data(std::string(4069, 'y'));
  // Position 4 places the 4069-byte entry after k003. It cannot share a page with the entries
  // before it, so the cut falls there and it opens the right node ahead of k004 to k006.
  ASSERT_EQ(0, BTNode::split(old.get(), left.get(), right.get(), &key, &data, 0,
                             0, 4));
  std::vector<std::string> l = LeafKeys(*left), r = LeafKeys(*right);
  ASSERT_EQ(4u, l.size());
  ASSERT_EQ(4u, r.size());
  EXPECT_EQ(KeyName(3), l.back());
  EXPECT_EQ("big", r.front());
  EXPECT_EQ(KeyName(4), r[1]);
}

TEST_F(BTSplit, InternalSplitDropsTheFirstKeyOfEachNode) {
  std::vector<uint64_t> children;
  for (uint64_t c = 100; c < 160; ++c) children.push_back(c);
  auto old = InternalWith(1, children, 120);  // 60 entries, nearly full
  auto left = Internal(2), right_new = Internal(3);
  auto new_child = Leaf(9);
  // The separator is "k025x" padded with dots to 120 bytes. Because '.' sorts before 'x', it falls
  // between the padded keys of KeyName(25) and KeyName(26), which matches position 26.
  std::string sep(120, '.');
  sep.replace(0, 4, "k025");
  sep[4] = 'x';
  BTKeyHolder holder;
  holder.Set(1, static_cast<uint32_t>(sep.size()), sep.data());
  ASSERT_EQ(
      0, BTInternalNode::splitInternal(old.get(), left.get(), right_new.get(),
                                       holder, new_child.get(), 26));
  auto l = Refs(*left), r = Refs(*right_new);
  EXPECT_EQ(61u, l.size() + r.size());
  EXPECT_EQ(0u, l[0].second.size());
  EXPECT_EQ(100u, l[0].first);
  EXPECT_EQ(0u, r[0].second.size());  // its key goes up to the parent
  // Position 26 counts across both nodes: it is read from the left node, or from the right one at
  // 26 minus the left size.
  EXPECT_EQ(9u, l.size() > 26 ? l[26].first : r[26 - l.size()].first);
  for (size_t i = 1; i < r.size(); ++i) EXPECT_EQ(120u, r[i].second.size());
  EXPECT_EQ(1u, ctx_->InternalSplits());
}

TEST_F(BTSplit, SplitRefusesADamagedNode) {
  auto old = FullLeaf(1, 3, 10);
  // Offset 26 is the second slot, so this overwrites that entry's key length with a value far past
  // the page.
  Put32(old->Page(), U16(old->Page(), 26), 0x7FFFFFFF);
  auto left = Leaf(2), right = Leaf(3);
  TestKey key("z"), data("d");
  EXPECT_EQ(10, BTNode::split(old.get(), left.get(), right.get(), &key, &data,
                              0, 0, 3));
}

TEST_F(BTSplit, OverfullMergeIsRefusedAndLeavesBothNodes) {
  std::vector<uint64_t> a = {10, 11, 12, 13}, b = {20, 21, 22, 23};
  // Each node holds three 1500-byte keys, so together they cannot fit one page and the merge must
  // be refused.
  auto r = InternalWith(1, a, 1500), d = InternalWith(2, b, 1500);
  std::vector<char> r_before(r->Page(), r->Page() + kP);
  std::vector<char> d_before(d->Page(), d->Page() + kP);
  TestKey sep("m");
  EXPECT_EQ(1, BTInternalNode::mergeInternal(r.get(), d.get(), &sep, &e_));
  EXPECT_EQ(0, std::memcmp(r_before.data(), r->Page(), kP));
  EXPECT_EQ(0, std::memcmp(d_before.data(), d->Page(), kP));
  EXPECT_FALSE(e_.Failed());
}

TEST_F(BTSplit, MergePutsTheSeparatorBetween) {
  auto r = Internal(1), d = Internal(2);
  r->insertFirstRef(10);
  r->insertRef(TestKey("b"), 11, 1);
  d->insertFirstRef(20);
  d->insertRef(TestKey("y"), 21, 1);
  TestKey sep("m");
  ASSERT_EQ(0, BTInternalNode::mergeInternal(r.get(), d.get(), &sep, &e_));
  auto refs = Refs(*r);
  std::vector<std::pair<uint64_t, std::string>> want = {
      {10, ""}, {11, "b"}, {20, "m"}, {21, "y"}};
  EXPECT_EQ(want, refs);
  EXPECT_EQ(1, d->count());  // the donor only lost its first entry
  BTCheckRecord v;
  EXPECT_EQ(0, r->verify(&v));
  EXPECT_EQ(0u, v.flags);
}

TEST_F(BTSplit, SpaceRecoveryClosesGapsInKeyOrder) {
  auto node = InternalWith(1, {10, 11, 12, 13}, 20);
  std::vector<char> before(node->Page(), node->Page() + kP);
  EXPECT_EQ(0, node->recoverableSpace());
  EXPECT_EQ(0, node->recoverSpace());
  EXPECT_EQ(0, std::memcmp(before.data(), node->Page(), kP));

  // Removing slot 2 drops child 12 and leaves a 32-byte gap that only recoverSpace gives back.
  ASSERT_EQ(0, node->removeSlot(2));
  EXPECT_EQ(32, node->recoverableSpace());  // pad8(12 + 20)
  EXPECT_EQ(32, node->recoverSpace());
  auto refs = Refs(*node);
  ASSERT_EQ(3u, refs.size());
  EXPECT_EQ(13u, refs[2].first);
  EXPECT_EQ(0, node->recoverableSpace());
  const char *p = node->Page();
  // Entries now lie in key order upwards from the new upper.
  EXPECT_EQ(8184u - 80, U16(p, 24));
  EXPECT_EQ(8184u - 64, U16(p, 26));
  EXPECT_EQ(8184u - 32, U16(p, 28));
  // The first entry has an empty key and takes pad8(12) = 16 bytes, and the other two take 32
  // each. So the entries fill the 80 bytes below 8184, and offset 6 holds that upper.
  EXPECT_EQ(8184 - 80, U16(p, 6));
}

TEST_F(BTSplit, InternalRoomCountsGapsOnlyWithRepair) {
  // Nine entries of 912 bytes; dropping two slots leaves 1824 bytes of gaps.
  auto node = InternalWith(1, {10, 11, 12, 13, 14, 15, 16, 17, 18}, 900);
  // Both removals at index 3 drop a 912-byte entry (pad8 of 12 plus 900), first child 13 and then
  // child 14.
  node->removeSlot(3);
  node->removeSlot(3);
  ASSERT_LT(node->freeSpace(), 1000);
  // Without the repair tunable the gaps are not counted. With db.internal.repair set, hasRoom and
  // freeSpace both include the 1824 gap bytes.
  EXPECT_EQ(0, node->hasRoom(1500));
  TunableTable::SetFromText(StrPtr("db.internal.repair=1"));
  EXPECT_EQ(1, node->hasRoom(1500));
  EXPECT_GT(node->freeSpace(), 1800);
}

TEST_F(BTSplit, ShouldResequenceOnlyNearlyFullMisorderedNodes) {
  struct Case {
    std::vector<uint64_t> children;
    bool full;
    bool want;
  };
  const Case kCases[] = {
      {{10, 11, 12, 13}, true, false},
      {{10, 30, 20, 40, 60, 50}, true, true},
      {{10, 30, 20, 40, 60}, true, false},  // 4 breaks, not above 5 x 0.8
      {{10, 30, 20, 40, 60, 50}, false, false},
  };
  BTReorgSettings settings;
  for (const Case &c : kCases) {
    size_t n = c.children.size();
    size_t key = 8;
    if (c.full) {
      // Fill the page to leave under 8 % free.
      size_t pad = ((8160 - 16 - 2 * n - 600) / (n - 1) + 7) / 8 * 8;
      key = pad - 12;
    }
    auto node = InternalWith(1, c.children, key);
    EXPECT_EQ(c.full, node->freeSpace() <= 655) << n;
    EXPECT_EQ(c.want, node->shouldResequence(&e_, &settings)) << n;
    // A null settings pointer gives false for every case here.
    EXPECT_FALSE(node->shouldResequence(&e_, nullptr));
  }
}

TEST_F(BTSplit, ResequenceLaysChildrenOutAfterTheirParent) {
  const std::vector<uint64_t> old_pages = {10, 6, 8};
  for (size_t i = 0; i < old_pages.size(); ++i) {
    // Leaves sit on the out-of-order pages 10, 6 and 8, each with one key so its copy can be
    // recognised.
    auto leaf = Leaf(old_pages[i]);
    leaf->insertLeafEntry(TestKey(KeyName(static_cast<int>(i))), TestKey("v"),
                          0, 0);
  }
  auto node = InternalWith(5, old_pages, 4);
  ASSERT_EQ(0, cache_->Flush(0, &e_));  // the file now reaches page 10
  std::unique_ptr<BTInternalNode> m(node->resequence(&e_));
  ASSERT_TRUE(m) << Text(e_);
  uint64_t first = m->PageNumber();
  auto refs = Refs(*m);
  ASSERT_EQ(3u, refs.size());
  for (size_t i = 0; i < refs.size(); ++i) {
    // The copies lie on the pages right after the new parent, in reference order, and each page
    // records its own number at offset 16.
    EXPECT_EQ(first + 1 + i, refs[i].first);
    int status;
    std::unique_ptr<BTNode> child(ctx_->readnode(refs[i].first, &status, &e_));
    ASSERT_TRUE(child);
    EXPECT_EQ(std::vector<std::string>{KeyName(static_cast<int>(i))},
              LeafKeys(*child));
    EXPECT_EQ(refs[i].first, U64(child->Page(), 16));
  }
  EXPECT_EQ(Refs(*node)[1].first, 6u);  // the old node is not changed
  // Each old child page can still be fetched from the cache after resequencing.
  for (uint64_t page : old_pages) {
    int status;
    BTPageDesc *d =
        cache_->GetPage(static_cast<int64_t>(page), &status, 0, &e_);
    ASSERT_TRUE(d);
    EXPECT_EQ(0x42, U16(d->Buffer(), 2)) << page;
    cache_->Release(d);
  }
}

TEST_F(BTSplit, ResequenceRefusesAChildNamedTwice) {
  for (uint64_t page : {6, 8}) {
    auto leaf = Leaf(page);
    leaf->insertLeafEntry(TestKey("a"), TestKey("v"), 0, 0);
  }
  // Page 6 is named twice. Resequence reports kCorrupt, returns null, and leaves page 6 as a leaf.
  auto node = InternalWith(5, {6, 8, 6}, 4);
  EXPECT_EQ(nullptr, node->resequence(&e_));
  EXPECT_TRUE(e_.HasMessage(MsgBt::kCorrupt));
  int status;
  std::unique_ptr<BTNode> child(ctx_->readnode(6, &status, &e_));
  ASSERT_TRUE(child);  // not freed
  EXPECT_TRUE(child->IsLeaf());
}

}  // namespace
