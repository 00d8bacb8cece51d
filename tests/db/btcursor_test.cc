#include "db/btcursor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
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

namespace btcursor_test {

constexpr uint32_t kP = 8192;

uint16_t U16(const char *p, uint32_t at) {
  return static_cast<uint8_t>(p[at]) | static_cast<uint8_t>(p[at + 1]) << 8;
}
void Put16(char *p, uint32_t at, uint16_t v) {
  p[at] = static_cast<char>(v);
  p[at + 1] = static_cast<char>(v >> 8);
}
void Put32(char *p, uint32_t at, uint32_t v) {
  Put16(p, at, static_cast<uint16_t>(v));
  Put16(p, at + 2, static_cast<uint16_t>(v >> 16));
}
void Put64(char *p, uint32_t at, uint64_t v) {
  Put32(p, at, static_cast<uint32_t>(v));
  Put32(p, at + 4, static_cast<uint32_t>(v >> 32));
}

// Bytes that compare bytewise, shorter first on a tie.
using Bytes = btkit::TestKey;

bool Has(const Error &e, const MessageId &id) { return e.HasMessage(id); }

// A table file of one empty root leaf in page 1 under a write lock, with a
// main context and a cursor, as the B-tree file sets them up.
class BTCursorFind : public testing::Test {
 protected:
  void SetUp() override {
    fd_ = btkit::NewTableFile();
    ASSERT_GE(fd_, 0);
    cache_ = std::make_unique<BTPageCache>(fd_, kP, 256, &ReadHook, nullptr,
                                           this, &e_);
    ASSERT_EQ(0,
              cache_->Lock(BTPageCache::kLockWrite, 0, &e_, nullptr, nullptr));
    ctx_ = std::make_unique<BTMainContext>();
    ctx_->SetCache(cache_.get());
    ctx_->SetPageSize(kP);
    BTPageDesc *d = cache_->getNewPage(&e_);
    ASSERT_TRUE(d);
    ASSERT_EQ(1, d->PageNumber());
    BTLeafNode root(ctx_.get(), d);
    root.init(BTNode::kLeaf);
    cursor_ = std::make_unique<BTCursor>(ctx_.get(), &e_);
  }
  void TearDown() override {
    cursor_.reset();
    ctx_.reset();
    Error e;
    cache_->Unlock(&e);
    cache_.reset();
    close(fd_);
  }

  // Keys of 200 bytes keep the fan-out low, so that a few thousand entries
  // make a tree of three levels.
  static std::string Key(int i) {
    char head[16];
    std::snprintf(head, sizeof(head), "k%07d", i);
    return std::string(head) + std::string(192, 'p');
  }
  static std::string Value(int i) { return "v" + std::to_string(i); }

  void Put(const std::string &k, const std::string &v) {
    Bytes key(k), value(v);
    ASSERT_EQ(0, cursor_->find(&key, 0, &e_));
    cursor_->insert(key, value, &e_);
    cursor_->release();
    ASSERT_FALSE(e_.Failed());
  }
  // Even keys 0, 2, ... 2(n-1).
  void Fill(int n) {
    for (int i = 0; i < n; ++i) Put(Key(2 * i), Value(2 * i));
  }
  std::string KeyAt(BTCursor *c) {
    Bytes k, v;
    EXPECT_EQ(0, c->retrieveKeyData(1, &k, &v, &e_));
    return k.str();
  }

  // Reports stale_ as newer than the meta page when it is read.
  static int ReadHook(void *owner, int64_t page, char *) {
    return page == static_cast<BTCursorFind *>(owner)->stale_
               ? BTPageCache::kPageNewer
               : 0;
  }
  // Drops every cached page, so that the next requests read the file.
  void Reread() {
    ASSERT_EQ(0, cache_->Flush(0, &e_));
    cursor_.reset();
    ctx_->reset();
    cache_->Invalidate(0);
    cursor_ = std::make_unique<BTCursor>(ctx_.get(), &e_);
  }

  Error e_;
  int64_t stale_ = -1;
  int fd_ = -1;
  std::unique_ptr<BTPageCache> cache_;
  std::unique_ptr<BTMainContext> ctx_;
  std::unique_ptr<BTCursor> cursor_;
};

TEST_F(BTCursorFind, EmptyTreeIsAtBothEnds) {
  for (int start : {1, 0}) {
    ASSERT_EQ(0, cursor_->find(nullptr, start, &e_));
    EXPECT_TRUE(cursor_->atEnd());
    EXPECT_TRUE(cursor_->atStart());
    EXPECT_EQ(1, cursor_->Depth());
  }
  Bytes k("x");
  ASSERT_EQ(0, cursor_->find(&k, 0, &e_));
  EXPECT_EQ(1, cursor_->LeafPosition()->relation_);
  EXPECT_TRUE(cursor_->atEnd());
  Bytes data;
  EXPECT_EQ(1, cursor_->retrieveData(1, &data, &e_));
  EXPECT_TRUE(Has(e_, MsgBt::kSystemFailure));
}

TEST_F(BTCursorFind, UnpositionedCursorRefusesWork) {
  Bytes k, v;
  EXPECT_EQ(1, cursor_->retrieveKeyData(1, &k, &v, &e_));
  EXPECT_TRUE(Has(e_, MsgBt::kSystemFailure));
  Error e2;
  EXPECT_EQ(1, cursor_->movetoNextEntry(1, &e2));
  EXPECT_TRUE(Has(e2, MsgBt::kSystemFailure));
  Error e3;
  cursor_->remove(&e3);
  EXPECT_TRUE(Has(e3, MsgBt::kSystemFailure));
  // An error already set is refused before anything is read.
  EXPECT_EQ(1, cursor_->find(nullptr, 1, &e3));
}

TEST_F(BTCursorFind, ForwardAndBackwardWalksVisitEveryEntry) {
  const int n = 2000;
  Fill(n);
  ASSERT_EQ(3, (cursor_->find(nullptr, 1, &e_), cursor_->Depth()));
  int seen = 0;
  while (!cursor_->atEnd()) {
    ASSERT_EQ(0, cursor_->movetoNextEntry(1, &e_));
    ASSERT_EQ(Key(2 * seen), KeyAt(cursor_.get()));
    EXPECT_EQ(seen == 0, cursor_->atStart() != 0);
    cursor_->setRelation(1);
    ++seen;
  }
  EXPECT_EQ(n, seen);
  // One step more is a usage fault, and the cursor stays where it was.
  EXPECT_EQ(10, cursor_->movetoNextEntry(1, &e_));
  EXPECT_TRUE(Has(e_, MsgBt::kInternalUsage));
  cursor_->setRelation(0);
  EXPECT_EQ(0, cursor_->movetoNextEntry(1, &e_));
  EXPECT_EQ(Key(2 * (n - 1)), KeyAt(cursor_.get()));

  Error e;
  ASSERT_EQ(0, cursor_->find(nullptr, 0, &e));
  seen = 0;
  while (!cursor_->atStart()) {
    ASSERT_EQ(0, cursor_->movetoNextEntry(0, &e));
    ASSERT_EQ(Key(2 * (n - 1 - seen)), KeyAt(cursor_.get()));
    cursor_->setRelation(0);
    ++seen;
  }
  EXPECT_EQ(n, seen);
  EXPECT_EQ(10, cursor_->movetoNextEntry(0, &e));
  EXPECT_TRUE(Has(e, MsgBt::kInternalUsage));
}

// Every gap between two keys, found from a fresh cursor, steps to the key
// on either side, across leaf and internal boundaries.
TEST_F(BTCursorFind, StepsFromEveryGapReachTheNeighbours) {
  const int n = 1200;
  Fill(n);
  for (int i = -1; i < n; ++i) {
    Bytes gap(Key(2 * i + 1));
    for (int forward : {1, 0}) {
      BTCursor c(ctx_.get(), &e_);
      ASSERT_EQ(0, c.find(&gap, 0, &e_));
      ASSERT_NE(0, c.LeafPosition()->relation_);
      bool past = forward ? i == n - 1 : i == -1;
      EXPECT_EQ(past, forward ? c.atEnd() != 0 : c.atStart() != 0) << i;
      if (past) continue;
      ASSERT_EQ(0, c.movetoNextEntry(forward, &e_)) << i;
      EXPECT_EQ(Key(forward ? 2 * i + 2 : 2 * i), KeyAt(&c)) << i;
    }
  }
}

TEST_F(BTCursorFind, FoundKeyStaysUntilConsumed) {
  Fill(300);
  Bytes k(Key(100));
  ASSERT_EQ(0, cursor_->find(&k, 0, &e_));
  EXPECT_EQ(0, cursor_->LeafPosition()->relation_);
  EXPECT_EQ(0, cursor_->movetoNextEntry(1, &e_));
  EXPECT_EQ(Key(100), KeyAt(cursor_.get()));
  cursor_->setRelation(1);
  EXPECT_EQ(0, cursor_->movetoNextEntry(1, &e_));
  EXPECT_EQ(Key(102), KeyAt(cursor_.get()));
  Bytes data;
  EXPECT_EQ(0, cursor_->retrieveData(0, &data, &e_));
  EXPECT_EQ(Value(102), data.str());

  Bytes last(Key(10000));
  ASSERT_EQ(0, cursor_->find(&last, 0, &e_));
  EXPECT_EQ(1, cursor_->LeafEntIsRight());
  EXPECT_TRUE(cursor_->atEnd());
}

TEST_F(BTCursorFind, FindInTheCurrentLeafReadsNoPage) {
  Fill(1000);
  Bytes a(Key(500)), b(Key(504)), far(Key(40));
  ASSERT_EQ(0, cursor_->find(&a, 0, &e_));
  ASSERT_EQ(0, cursor_->LeafPosition()->relation_);
  uint64_t before = cache_->PageRequests();
  ASSERT_EQ(0, cursor_->find(&b, 0, &e_));
  EXPECT_EQ(before, cache_->PageRequests());
  EXPECT_EQ(Key(504), KeyAt(cursor_.get()));
  // A key in another leaf is found from the root again.
  ASSERT_EQ(0, cursor_->find(&far, 0, &e_));
  EXPECT_LT(before, cache_->PageRequests());
  EXPECT_EQ(Key(40), KeyAt(cursor_.get()));
}

// The scan's in-leaf step trusts a mark the cursor keeps of its leaf level
// in place of testing the whole path. An update through the same cursor
// that keeps the leaf keeps the step: it delivers the entry just added
// after the position. One that replaces the leaf (a split of the root
// leaf, a split of a leaf under a parent) or a reset must take the mark
// away: the step then declines, and a new find works as before.
TEST_F(BTCursorFind, ScanStepFollowsTheCursorsOwnUpdates) {
  // Positions after the entry of key (consumed), as a scan leaves it.
  auto after = [&](const std::string &key) {
    Bytes k(key);
    ASSERT_EQ(0, cursor_->find(&k, 0, &e_));
    ASSERT_EQ(0, cursor_->LeafPosition()->relation_);
    ASSERT_EQ(0, cursor_->movetoNextEntry(1, &e_));
    cursor_->setRelation(1);
  };
  // Adds entries right after Key(x) until the leaf is replaced.
  auto until_replaced = [&](int x) {
    bool replaced = false;
    for (char c = '~'; c > ' ' && !replaced; --c) {
      const std::string added = Key(x) + c;  // sorts before the last one
      ASSERT_NO_FATAL_FAILURE(after(Key(x)));
      Bytes k(added), v("w");
      cursor_->insert(k, v, &e_);
      cursor_->release();
      ASSERT_FALSE(e_.Failed());
      Bytes got_k, got_v;
      const int rc = cursor_->nextInLeaf(&got_k, &got_v, &e_);
      replaced = cursor_->Leaf() == nullptr;
      if (replaced) {
        EXPECT_EQ(-1, rc);
        EXPECT_EQ("", got_k.str());
        ASSERT_EQ(0, cursor_->find(&k, 0, &e_));
        EXPECT_EQ(added, KeyAt(cursor_.get()));
      } else {
        ASSERT_EQ(0, rc);
        EXPECT_EQ(added, got_k.str());
        EXPECT_EQ("w", got_v.str());
      }
    }
    EXPECT_TRUE(replaced);
  };

  Fill(20);
  ASSERT_EQ(0, cursor_->find(nullptr, 1, &e_));
  ASSERT_EQ(1, cursor_->Depth());
  {
    SCOPED_TRACE("root leaf");
    until_replaced(10);
  }
  for (int i = 20; i < 200; ++i) Put(Key(2 * i), Value(2 * i));
  ASSERT_EQ(0, cursor_->find(nullptr, 1, &e_));
  ASSERT_EQ(2, cursor_->Depth());
  {
    SCOPED_TRACE("leaf under a parent");
    until_replaced(100);
  }
  {
    SCOPED_TRACE("reset");
    ASSERT_NO_FATAL_FAILURE(after(Key(300)));
    cursor_->reset();
    Bytes k, v;
    EXPECT_EQ(-1, cursor_->nextInLeaf(&k, &v, &e_));
    ASSERT_NO_FATAL_FAILURE(after(Key(300)));
    EXPECT_EQ(0, cursor_->nextInLeaf(&k, &v, &e_));
    EXPECT_EQ(Key(302), k.str());
  }
  EXPECT_FALSE(e_.Failed());
}

// A cursor that finds from the path of its last find must stand where a
// fresh descent stands, whatever came before: keys in the same leaf, in a
// sibling, far away, in the gaps and past either end, and keys added in
// order on the right edge. Nor may it search a node twice: each find
// costs at most the outer keys of the leaf and its parent over a fresh
// descent.
TEST_F(BTCursorFind, FindFromThePathMatchesAFreshDescent) {
  const int n = 2000;
  Fill(n);
  // Three levels, so that keys in no particular order also go straight
  // back to the root.
  ASSERT_EQ(0, cursor_->find(nullptr, 1, &e_));
  ASSERT_EQ(3, cursor_->Depth());
  std::vector<int> probes;  // even: a key; odd: the gap after key - 1
  for (int i = -1; i <= 2 * n; ++i) probes.push_back(i);
  uint32_t seed = 7;
  std::vector<int> shuffled = probes;
  for (size_t i = shuffled.size() - 1; i > 0; --i) {
    seed = seed * 1103515245 + 12345;
    std::swap(shuffled[i], shuffled[(seed >> 8) % (i + 1)]);
  }
  probes.insert(probes.end(), shuffled.begin(), shuffled.end());
  for (int i = 2 * n - 40; i <= 2 * n + 40; ++i) probes.push_back(i);

  for (int probe : probes) {
    SCOPED_TRACE(probe);
    Bytes quick(Key(probe)), fresh(Key(probe));
    BTCursor c(ctx_.get(), &e_);
    ASSERT_EQ(0, cursor_->find(&quick, 0, &e_));
    ASSERT_EQ(0, c.find(&fresh, 0, &e_));
    const BTPathEntry *a = cursor_->LeafPosition();
    const BTPathEntry *b = c.LeafPosition();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->page, a->page);
    EXPECT_EQ(b->index_, a->index_);
    EXPECT_EQ(b->relation_, a->relation_);
    EXPECT_EQ(c.AtStartFlag(), cursor_->AtStartFlag());
    EXPECT_EQ(c.LeafEntIsRight(), cursor_->LeafEntIsRight());
    EXPECT_EQ(c.atEnd(), cursor_->atEnd());
    EXPECT_EQ(c.atStart(), cursor_->atStart());
    EXPECT_LE(quick.compares, fresh.compares + 4);
  }
  ASSERT_FALSE(e_.Failed());
}

TEST_F(BTCursorFind, InvalidateAndSamePosition) {
  Fill(200);
  BTCursor other(ctx_.get(), &e_);
  Bytes k(Key(20));
  ASSERT_EQ(0, cursor_->find(&k, 0, &e_));
  ASSERT_EQ(0, other.find(&k, 0, &e_));
  EXPECT_TRUE(cursor_->samePosition(&other));
  EXPECT_EQ(1, other.PathValid());
  Put(Key(20), Value(99));  // replaced in place: the paths stay good
  other.invalidate(cursor_.get());
  EXPECT_EQ(1, other.PathValid());
  // The file tells every other cursor after each update, as here.
  for (int i = 0; i < 400; ++i) {
    Put(Key(1001 + 2 * i), "y");
    other.invalidate(cursor_.get());
  }
  EXPECT_EQ(0, other.PathValid());
  ASSERT_EQ(0, other.find(&k, 0, &e_));
  EXPECT_EQ(Key(20), KeyAt(&other));
  other.reset();
  EXPECT_EQ(nullptr, other.Leaf());
  EXPECT_FALSE(cursor_->samePosition(&other));
  ASSERT_EQ(0, other.find(&k, 0, &e_));
  ASSERT_EQ(0, cursor_->find(&k, 0, &e_));
  EXPECT_TRUE(cursor_->samePosition(&other));
}

TEST_F(BTCursorFind, DumpNamesEveryLevel) {
  Fill(400);
  Bytes k(Key(4));
  ASSERT_EQ(0, cursor_->find(&k, 0, &e_));
  testing::internal::CaptureStdout();
  cursor_->dump();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("cursor dump: cur_depth 2"));
  EXPECT_NE(std::string::npos, out.find("pos 0 node 1 index"));
  EXPECT_NE(std::string::npos, out.find("pos 1 node "));
  EXPECT_NE(std::string::npos, out.find(" treeid 1\n"));
}

// Damaged pages met by a descent give 10 and "BTree is corrupt!", never a
// read outside the page or an endless descent.
TEST_F(BTCursorFind, DamagedTreesAreRefused) {
  Fill(400);  // root internal over leaves
  int status;
  BTNode *root = ctx_->getRootNode(&status, &e_);
  ASSERT_TRUE(root && root->IsInternal());
  uint64_t leaf = static_cast<BTInternalNode *>(root)->retrieveEntry(1, &e_);
  ASSERT_FALSE(e_.Failed());
  // The first key of that leaf leads a search into it.
  Bytes first;
  {
    int s;
    std::unique_ptr<BTNode> l(ctx_->readnode(leaf, &s, &e_));
    ASSERT_TRUE(l);
    ASSERT_EQ(0, l->getKey(&first, 1, 0, &e_));
  }

  struct Case {
    const char *name;
    // Changes page `leaf` (l) or the root (r); 8-byte child at root entry 1.
    void (*damage)(char *r, char *l, uint64_t leaf_page);
  };
  const Case kCases[] = {
      {"child is page 0",
       [](char *r, char *, uint64_t) { Put64(r, U16(r, 26), 0); }},
      {"child beyond the file",
       [](char *r, char *, uint64_t) { Put64(r, U16(r, 26), 1u << 30); }},
      {"child is the root (cycle)",
       [](char *r, char *, uint64_t) { Put64(r, U16(r, 26), 1); }},
      {"leaf kind unknown", [](char *, char *l, uint64_t) { Put16(l, 2, 7); }},
      {"leaf freed",
       [](char *, char *l, uint64_t) { Put16(l, 2, BTNode::kLeaf | 0x40); }},
      {"leaf slot past the page",
       [](char *, char *l, uint64_t) { Put16(l, 24, kP - 4); }},
      {"leaf lower past upper",
       [](char *, char *l, uint64_t) {
         Put16(l, 4, static_cast<uint16_t>(U16(l, 6) + 2));
       }},
      {"leaf entry length past the page",
       [](char *, char *l, uint64_t) { Put32(l, U16(l, 24), 0x7FFFFFF0); }},
      {"empty leaf below the root",
       [](char *, char *l, uint64_t) { Put16(l, 4, 24); }},
      {"root with no entries",
       [](char *r, char *, uint64_t) { Put16(r, 4, 24); }},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, cache_->Flush(0, &e_));
    cursor_.reset();
    ctx_->reset();
    int s;
    BTPageDesc *r = cache_->GetPage(1, &s, 0, &e_);
    BTPageDesc *l = cache_->GetPage(static_cast<int64_t>(leaf), &s, 0, &e_);
    ASSERT_TRUE(r && l);
    std::vector<char> saved_r(r->Buffer(), r->Buffer() + kP);
    std::vector<char> saved_l(l->Buffer(), l->Buffer() + kP);
    c.damage(r->Buffer(), l->Buffer(), leaf);

    Error e;
    BTCursor cur(ctx_.get(), &e);
    int rc = cur.find(&first, 0, &e);
    if (rc == 0) {
      // The search went past the damage (a root with no entries reads as
      // the leaf's sibling); a walk over the whole tree must meet it.
      Error e2;
      rc = cur.find(nullptr, 1, &e2);
      while (rc == 0 && !cur.atEnd()) {
        rc = cur.movetoNextEntry(1, &e2);
        Bytes key, value;
        if (rc == 0) rc = cur.retrieveKeyData(1, &key, &value, &e2);
        cur.setRelation(1);
      }
      e.AppendFrom(e2, true);
    }
    EXPECT_EQ(10, rc);
    EXPECT_TRUE(Has(e, MsgBt::kCorrupt) || ctx_->Status() != 0);
    std::memcpy(r->Buffer(), saved_r.data(), kP);
    std::memcpy(l->Buffer(), saved_l.data(), kP);
    cache_->Release(r);
    cache_->Release(l);
    ctx_->reset();
    ctx_->SetStatus(0);
    cursor_ = std::make_unique<BTCursor>(ctx_.get(), &e_);
  }
  // Undamaged again, the tree reads whole.
  ASSERT_EQ(0, cursor_->find(nullptr, 1, &e_));
  int n = 0;
  while (!cursor_->atEnd()) {
    ASSERT_EQ(0, cursor_->movetoNextEntry(1, &e_));
    cursor_->setRelation(1);
    ++n;
  }
  EXPECT_EQ(400, n);
}

// A page newer than the meta page goes back to the file as 15, without a
// message, from a descent and from a step alike.
TEST_F(BTCursorFind, PageNewerThanTheMetaPageIsPassedBack) {
  Fill(300);
  int status;
  BTNode *root = ctx_->getRootNode(&status, &e_);
  ASSERT_TRUE(root && root->IsInternal());
  uint64_t second = static_cast<BTInternalNode *>(root)->retrieveEntry(1, &e_);
  Bytes in_second;
  {
    std::unique_ptr<BTNode> l(ctx_->readnode(second, &status, &e_));
    ASSERT_TRUE(l);
    ASSERT_EQ(0, l->getKey(&in_second, 1, 0, &e_));
  }
  Reread();
  stale_ = static_cast<int64_t>(second);
  EXPECT_EQ(15, cursor_->find(&in_second, 0, &e_));
  EXPECT_FALSE(e_.Failed());
  // From the last entry of the first leaf the next step needs that leaf.
  ASSERT_EQ(0, cursor_->find(nullptr, 1, &e_));
  while (!e_.Failed()) {
    ASSERT_EQ(0, cursor_->movetoNextEntry(1, &e_));
    cursor_->setRelation(1);
    if (cursor_->LeafPosition()->index_ == cursor_->Leaf()->count() - 1) break;
  }
  EXPECT_EQ(15, cursor_->movetoNextEntry(1, &e_));
  EXPECT_FALSE(e_.Failed());

  Reread();
  stale_ = 1;
  EXPECT_EQ(15, cursor_->find(&in_second, 0, &e_));
  EXPECT_FALSE(e_.Failed());
  stale_ = -1;
  ASSERT_EQ(0, cursor_->find(&in_second, 0, &e_));
  EXPECT_EQ(0, cursor_->LeafPosition()->relation_);
}

TEST_F(BTCursorFind, NoMetaPageGivesTwo) {
  BTMainContext bare;
  BTCursor c(&bare, &e_);
  EXPECT_EQ(2, c.find(nullptr, 1, &e_));
}

class BTSeqCursorTest : public BTCursorFind {};

TEST_F(BTSeqCursorTest, VisitsEveryLeafOnceInPageOrder) {
  const int n = 600;
  Fill(n);
  // Long values leave overflow pages, removals free pages, and the tree's
  // internal pages lie between the leaves.
  std::string big(9000, 'b');
  Put(Key(3), big);
  for (int i = 0; i < n; i += 3) {
    Bytes k(Key(2 * i));
    ASSERT_EQ(0, cursor_->find(&k, 0, &e_));
    cursor_->remove(&e_);
    cursor_->release();
  }
  ASSERT_FALSE(e_.Failed());
  std::set<std::string> expect;
  for (int i = 0; i < n; ++i) {
    if (i % 3) expect.insert(Key(2 * i));
  }
  expect.insert(Key(3));

  BTSeqCursor seq(ctx_.get(), &e_);
  ASSERT_EQ(0, seq.find(nullptr, 1, &e_));
  std::set<std::string> got;
  uint64_t last_page = 0;
  while (!seq.atEnd()) {
    ASSERT_EQ(0, seq.movetoNextEntry(1, &e_));
    EXPECT_GE(seq.LeafPosition()->page, last_page);
    last_page = seq.LeafPosition()->page;
    Bytes k, v;
    ASSERT_EQ(0, seq.retrieveKeyData(1, &k, &v, &e_));
    EXPECT_TRUE(got.insert(k.str()).second);
    if (k.str() == Key(3)) {
      EXPECT_EQ(big, v.str());
    }
    seq.setRelation(1);
  }
  EXPECT_EQ(expect, got);
  EXPECT_EQ(1, seq.AtEndFlag());
}

TEST_F(BTSeqCursorTest, EmptyRootAndMisuse) {
  BTSeqCursor seq(ctx_.get(), &e_);
  ASSERT_EQ(0, seq.find(nullptr, 1, &e_));
  EXPECT_TRUE(seq.atEnd());
  Bytes k("a");
  Error e;
  EXPECT_EQ(10, seq.find(&k, 0, &e));
  EXPECT_TRUE(Has(e, MsgBt::kSystemFailure));
  Error e2;
  seq.insert(k, k, &e2);
  EXPECT_TRUE(Has(e2, MsgBt::kSystemFailure));
  Error e3;
  seq.remove(&e3);
  EXPECT_TRUE(Has(e3, MsgBt::kSystemFailure));
  EXPECT_FALSE(seq.samePosition(&seq));
}

}  // namespace
