#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/btcontext.h"
#include "db/btcursor.h"
#include "db/btkey.h"
#include "db/btnode.h"
#include "db/btpagecache.h"
#include "db/msgbt.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "tests/support/btkit.h"

namespace btcursorupdate_test {

constexpr uint32_t kP = 8192;
constexpr uint32_t kInline = (kP - 24) / 2 - 11;

// Little-endian access, straight from the page layout tables.
uint16_t U16(const char *p, uint64_t at) {
  return static_cast<uint8_t>(p[at]) | static_cast<uint8_t>(p[at + 1]) << 8;
}
uint32_t U32(const char *p, uint64_t at) {
  return U16(p, at) | static_cast<uint32_t>(U16(p, at + 2)) << 16;
}
uint64_t U64(const char *p, uint64_t at) {
  return U32(p, at) | static_cast<uint64_t>(U32(p, at + 4)) << 32;
}

// Bytes that compare bytewise, shorter first on a tie.
using Bytes = btkit::TestKey;

// One page write as the file received it.
struct PageWrite {
  uint64_t page;
  std::string bytes;
};

// A table file of one empty root leaf in page 1, locked for writing, with a
// main context and a cursor driven as the B-tree file drives it. Writes are
// recorded once `recording` is set.
class TreeFile {
 public:
  // no_grow: a table that may not grow and has no free pages, so that
  // every page request fails.
  explicit TreeFile(int64_t budget = 128, uint32_t no_grow = 0) {
    fd_ = btkit::NewTableFile();
    EXPECT_GE(fd_, 0);
    cache_ = std::make_unique<BTPageCache>(fd_, kP, budget, nullptr, &Record,
                                           this, &e);
    EXPECT_EQ(0,
              cache_->Lock(BTPageCache::kLockWrite, 0, &e, nullptr, nullptr));
    ctx = std::make_unique<BTMainContext>(no_grow);
    ctx->SetCache(cache_.get());
    ctx->SetPageSize(kP);
    BTPageDesc *d = cache_->getNewPage(&e);
    EXPECT_TRUE(d && d->PageNumber() == 1);
    if (d) {
      BTLeafNode root(ctx.get(), d);
      root.init(BTNode::kLeaf);
    }
    EXPECT_EQ(0, cache_->Flush(0, &e));
    cursor = std::make_unique<BTCursor>(ctx.get(), &e);
  }
  ~TreeFile() {
    cursor.reset();
    ctx.reset();
    Error ignored;
    cache_->Unlock(&ignored);
    cache_.reset();
    close(fd_);
  }

  // Put: 0 new, 11 replaced; the error tells failure.
  int Put(const std::string &k, const std::string &v) {
    Bytes key(k), value(v);
    EXPECT_EQ(0, cursor->find(&key, 0, &e));
    int rc = cursor->LeafPosition()->relation_ == 0 ? 11 : 0;
    cursor->insert(key, value, &e);
    cursor->release();
    EXPECT_FALSE(e.Failed()) << k.size() << " " << v.size();
    return rc;
  }
  // 0 removed, 5 not found.
  int Del(const std::string &k) {
    Bytes key(k);
    EXPECT_EQ(0, cursor->find(&key, 0, &e));
    if (cursor->LeafPosition()->relation_ != 0) return 5;
    cursor->remove(&e);
    cursor->release();
    EXPECT_FALSE(e.Failed()) << k.size();
    return 0;
  }
  // The whole tree in key order by forward steps.
  std::vector<std::pair<std::string, std::string>> Forward() {
    std::vector<std::pair<std::string, std::string>> out;
    BTCursor c(ctx.get(), &e);
    EXPECT_EQ(0, c.find(nullptr, 1, &e));
    while (!c.atEnd()) {
      if (c.movetoNextEntry(1, &e) != 0) {
        ADD_FAILURE() << "step failed";
        break;
      }
      Bytes k, v;
      EXPECT_EQ(0, c.retrieveKeyData(1, &k, &v, &e));
      out.emplace_back(k.str(), v.str());
      c.setRelation(1);
    }
    return out;
  }
  std::vector<std::string> BackwardKeys() {
    std::vector<std::string> out;
    BTCursor c(ctx.get(), &e);
    EXPECT_EQ(0, c.find(nullptr, 0, &e));
    while (!c.atStart()) {
      if (c.movetoNextEntry(0, &e) != 0) {
        ADD_FAILURE() << "step back failed";
        break;
      }
      Bytes k, v;
      EXPECT_EQ(0, c.retrieveKeyData(0, &k, &v, &e));
      out.push_back(k.str());
      c.setRelation(0);
    }
    return out;
  }
  // Commits the pending checksum change and reads the header word.
  uint32_t FileChecksum() {
    EXPECT_EQ(0, ctx->commit(&e));
    BTPage *meta = ctx->getMeta(&e);
    return meta ? meta->ToggledBits() : 0xDEADBEEF;
  }
  BTNode *Root() {
    int status;
    return ctx->getRootNode(&status, &e);
  }
  BTPageCache *Cache() { return cache_.get(); }
  int Fd() const { return fd_; }

  Error e;
  std::unique_ptr<BTMainContext> ctx;
  std::unique_ptr<BTCursor> cursor;
  bool recording = false;
  std::vector<PageWrite> writes;

 private:
  static char *Record(void *owner, int64_t page, char *buffer) {
    TreeFile *f = static_cast<TreeFile *>(owner);
    if (f->recording) {
      f->writes.push_back(
          {static_cast<uint64_t>(page), std::string(buffer, kP)});
    }
    return buffer;
  }

  int fd_ = -1;
  std::unique_ptr<BTPageCache> cache_;
};

uint32_t EntryCrc(const std::string &k, const std::string &v) {
  uLong c = crc32(0L, Z_NULL, 0);
  c = crc32(c, reinterpret_cast<const Bytef *>(k.data()),
            static_cast<uInt>(k.size()));
  c = crc32(c, reinterpret_cast<const Bytef *>(v.data()),
            static_cast<uInt>(v.size()));
  return static_cast<uint32_t>(c);
}

uint32_t XorOfCrcs(const std::map<std::string, std::string> &m) {
  uint32_t x = 0;
  for (const auto &kv : m) x ^= EntryCrc(kv.first, kv.second);
  return x;
}

// --- The randomised comparison with an ordered map ---

std::string RandomBytes(std::mt19937 &rng, size_t n, int alphabet) {
  std::string s(n, '\0');
  for (char &ch : s) ch = static_cast<char>('a' + rng() % alphabet);
  return s;
}

std::string RandomValue(std::mt19937 &rng) {
  uint32_t roll = rng() % 100;
  size_t n = roll < 70   ? rng() % 65
             : roll < 96 ? 65 + rng() % 1936
                         : 2001 + rng() % 18000;
  std::string v(n, '\0');
  uint32_t x = rng();
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<char>(x + i * 131 + (i >> 7));
  return v;
}

TEST(BTCursorUpdate, RandomisedOperationsAgreeWithAnOrderedMap) {
  TreeFile f(96);
  std::mt19937 rng(20261213);
  std::map<std::string, std::string> oracle;
  std::vector<std::string> keys;  // the oracle's keys, for random picks
  auto pick = [&]() -> size_t { return rng() % keys.size(); };

  auto check = [&](int step) {
    SCOPED_TRACE("after step " + std::to_string(step));
    auto all = f.Forward();
    ASSERT_EQ(oracle.size(), all.size());
    auto it = oracle.begin();
    for (size_t i = 0; i < all.size(); ++i, ++it) {
      ASSERT_EQ(it->first, all[i].first) << i;
      ASSERT_EQ(it->second, all[i].second) << i;
    }
    auto back = f.BackwardKeys();
    ASSERT_EQ(oracle.size(), back.size());
    auto rit = oracle.rbegin();
    for (size_t i = 0; i < back.size(); ++i, ++rit) {
      ASSERT_EQ(rit->first, back[i]) << i;
    }
    // Finds of keys present and absent, and the entry after an absent one.
    for (int i = 0; i < 100 && !keys.empty(); ++i) {
      const std::string &k = keys[pick()];
      Bytes key(k), value;
      BTCursor &c = *f.cursor;
      ASSERT_EQ(0, c.find(&key, 0, &f.e));
      ASSERT_EQ(0, c.LeafPosition()->relation_);
      ASSERT_EQ(0, c.retrieveData(1, &value, &f.e));
      ASSERT_EQ(oracle[k], value.str());
      Bytes absent(k + "~");
      ASSERT_EQ(0, c.find(&absent, 0, &f.e));
      ASSERT_NE(0, c.LeafPosition()->relation_);
      auto next = oracle.upper_bound(absent.str());
      ASSERT_EQ(next == oracle.end(), c.atEnd() != 0);
      if (next != oracle.end()) {
        ASSERT_EQ(0, c.movetoNextEntry(1, &f.e));
        Bytes nk, nv;
        ASSERT_EQ(0, c.retrieveKeyData(1, &nk, &nv, &f.e));
        ASSERT_EQ(next->first, nk.str());
      }
    }
    BTCheckRecord v;
    ASSERT_EQ(0, f.ctx->checkTree(&v, &f.e));
    EXPECT_EQ(0u, v.flags);
    EXPECT_EQ(XorOfCrcs(oracle), v.checksum);
    EXPECT_EQ(XorOfCrcs(oracle), f.FileChecksum());
    ASSERT_FALSE(f.e.Failed());
  };

  const int kSteps = 24000;
  int replaced = 0, removed = 0, overflowed = 0;
  for (int step = 1; step <= kSteps; ++step) {
    uint32_t roll = rng() % 100;
    if (keys.empty() || roll < 48) {
      // Short keys from a small alphabet collide now and then.
      size_t len = rng() % 4 == 0 ? 1 + rng() % 3 : 1 + rng() % 300;
      std::string k = RandomBytes(rng, len, len < 4 ? 3 : 8);
      std::string v = RandomValue(rng);
      overflowed += v.size() > kInline;
      bool existed = oracle.count(k) != 0;
      ASSERT_EQ(existed ? 11 : 0, f.Put(k, v)) << step;
      if (!existed) keys.push_back(k);
      oracle[k] = v;
    } else if (roll < 68) {
      const std::string k = keys[pick()];
      std::string v = RandomValue(rng);
      if (rng() % 3 == 0) v = std::string(oracle[k].size(), 'r');
      ASSERT_EQ(11, f.Put(k, v)) << step;
      oracle[k] = v;
      ++replaced;
    } else if (roll < 97) {
      size_t i = pick();
      ASSERT_EQ(0, f.Del(keys[i])) << step;
      oracle.erase(keys[i]);
      keys[i] = keys.back();
      keys.pop_back();
      ++removed;
    } else {
      ASSERT_EQ(5, f.Del(RandomBytes(rng, 301, 2))) << step;
    }
    if (step % 3000 == 0) {
      check(step);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(oracle.size(), 1000u);
  EXPECT_GT(overflowed, 200);
  EXPECT_GT(replaced, 3000);
  EXPECT_GT(removed, 5000);
  EXPECT_GT(f.cursor->Depth(), 2);

  std::shuffle(keys.begin(), keys.end(), rng);
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(0, f.Del(keys[i])) << i;
    oracle.erase(keys[i]);
    if (i % 2000 == 0) {
      check(kSteps + static_cast<int>(i));
      if (HasFatalFailure()) return;
    }
  }
  BTNode *root = f.Root();
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->IsLeaf());
  EXPECT_EQ(0, root->count());
  EXPECT_EQ(1u, root->PageNumber());
  ASSERT_EQ(0, f.cursor->find(nullptr, 1, &f.e));
  EXPECT_TRUE(f.cursor->atEnd());
  EXPECT_EQ(0u, f.FileChecksum());
}

// --- In-order filling ---

TEST(BTCursorUpdate, InOrderInsertsFillLeavesToTheReserve) {
  for (uint32_t reserve : {0u, 10u, 25u}) {
    SCOPED_TRACE("freepct " + std::to_string(reserve));
    TreeFile f;
    f.ctx->SetFreePercent(reserve);
    const std::string value(40, 'v');
    const uint32_t x = 12 + 40;  // key and data bytes of every entry
    char key[16];
    int first_split = -1;
    for (int i = 0; i < 3000; ++i) {
      std::snprintf(key, sizeof(key), "key%09d", i);
      f.Put(key, value);
      EXPECT_EQ(1u, f.ctx->RootPage());
      BTNode *root = f.Root();
      ASSERT_TRUE(root);
      if (first_split < 0 && root->IsInternal()) {
        // The first split leaves every earlier entry in the left leaf.
        first_split = i;
        ASSERT_EQ(2, root->count());
        int s;
        std::unique_ptr<BTNode> l(f.ctx->readnode(
            static_cast<BTInternalNode *>(root)->retrieveEntry(0, &f.e), &s,
            &f.e));
        std::unique_ptr<BTNode> r(f.ctx->readnode(
            static_cast<BTInternalNode *>(root)->retrieveEntry(1, &f.e), &s,
            &f.e));
        ASSERT_TRUE(l && r);
        EXPECT_EQ(i, l->count());
        EXPECT_EQ(1, r->count());
      }
    }
    ASSERT_GT(first_split, 0);
    // Every leaf but the last is full up to the reserve: the next entry
    // with the reserve would not fit, the last one with it did.
    const uint64_t r = uint64_t{reserve} * kP / 100;
    const uint64_t fits_floor = ((x + r) & ~uint64_t{7}) + 18;
    BTCursor walk(f.ctx.get(), &f.e);
    ASSERT_EQ(0, walk.find(nullptr, 1, &f.e));
    std::vector<std::pair<uint64_t, int>> leaves;  // page, free bytes
    int entries = 0;
    while (!walk.atEnd()) {
      ASSERT_EQ(0, walk.movetoNextEntry(1, &f.e));
      if (leaves.empty() || leaves.back().first != walk.LeafPosition()->page) {
        leaves.emplace_back(walk.LeafPosition()->page,
                            walk.Leaf()->freeSpace());
      }
      ++entries;
      walk.setRelation(1);
    }
    EXPECT_EQ(3000, entries);
    ASSERT_GT(leaves.size(), 2u);
    for (size_t i = 0; i + 1 < leaves.size(); ++i) {
      uint64_t free = static_cast<uint64_t>(leaves[i].second);
      EXPECT_LT(free, fits_floor) << "leaf " << leaves[i].first;
      EXPECT_GE(free + BTNode::Pad8(9 + x) + 2, fits_floor)
          << "leaf " << leaves[i].first;
    }
  }
}

// --- The file checksum ---

TEST(BTCursorUpdate, ChecksumIsTheXorOfEntryCrcs) {
  TreeFile f;
  std::map<std::string, std::string> oracle;
  struct Case {
    const char *key;
    std::string value;
  };
  const Case kCases[] = {
      {"alpha", "one"},
      {"beta", std::string(3000, 'b')},
      {"gamma", std::string(kInline + 1, 'g')},  // overflow, fits the leaf
      {"delta", std::string(20000, 'd')},        // overflow chain of 3
      {"", "empty key"},
      {"epsilon", ""},
  };
  for (const Case &c : kCases) {
    f.Put(c.key, c.value);
    oracle[c.key] = c.value;
    EXPECT_EQ(XorOfCrcs(oracle), f.FileChecksum()) << c.key;
  }
  const uint32_t before = f.FileChecksum();
  // Inserting and removing an entry gives the checksum back, for every
  // kind of value.
  for (const Case &c : kCases) {
    std::string k = std::string(c.key) + "-new";
    f.Put(k, c.value);
    EXPECT_NE(before, f.FileChecksum());
    EXPECT_EQ(0, f.Del(k));
    EXPECT_EQ(before, f.FileChecksum()) << c.key;
  }
  // Replacements: in place, other lengths, into and out of overflow.
  const Case kReplace[] = {
      {"alpha", "two"},
      {"alpha", "longer value"},
      {"beta", std::string(30000, 'c')},
      {"delta", "short now"},
      {"gamma", std::string(kInline + 1, 'h')},
  };
  for (const Case &c : kReplace) {
    EXPECT_EQ(11, f.Put(c.key, c.value));
    oracle[c.key] = c.value;
    EXPECT_EQ(XorOfCrcs(oracle), f.FileChecksum()) << c.key;
  }
  for (const auto &kv : std::map<std::string, std::string>(oracle)) {
    f.Del(kv.first);
    oracle.erase(kv.first);
    EXPECT_EQ(XorOfCrcs(oracle), f.FileChecksum());
  }
  EXPECT_EQ(0u, f.FileChecksum());
}

// --- Shapes of single updates ---

TEST(BTCursorUpdate, InsertIntoEmptyTreeStaysInTheRootLeaf) {
  TreeFile f;
  Bytes k("a"), v("b");
  ASSERT_EQ(0, f.cursor->find(&k, 0, &f.e));
  f.cursor->insert(k, v, &f.e);
  ASSERT_FALSE(f.e.Failed());
  EXPECT_EQ(BTCursor::kInserted, f.cursor->Level(0)->loccng);
  f.cursor->release();
  EXPECT_EQ(0, f.cursor->Level(0)->loccng);
  EXPECT_EQ(1, f.cursor->PathValid());
  EXPECT_EQ(1u, f.Root()->PageNumber());
  EXPECT_EQ(1, f.Root()->count());
}

TEST(BTCursorUpdate, ReplaceOfEqualLengthChangesOnlyThatEntry) {
  TreeFile f;
  for (int i = 0; i < 50; ++i) f.Put("k" + std::to_string(i), "value");
  std::string before(f.Root()->Page(), kP);
  int64_t pages = f.Cache()->PageCount();
  Bytes k("k17"), v("VALUE");
  ASSERT_EQ(0, f.cursor->find(&k, 0, &f.e));
  f.cursor->insert(k, v, &f.e);
  EXPECT_EQ(0, f.cursor->Level(0)->loccng);
  f.cursor->release();
  std::string after(f.Root()->Page(), kP);
  // Only the five bytes of the value and the page's generation stamps.
  int differ = 0;
  for (uint32_t i = 24; i < kP - 8; ++i) differ += before[i] != after[i];
  EXPECT_EQ(5, differ);
  EXPECT_EQ(pages, f.Cache()->PageCount());
}

TEST(BTCursorUpdate, LongValuesGoToOverflowChains) {
  struct Case {
    const char *name;
    int prefill;    // 100-byte entries already in the root leaf
    uint32_t size;  // value bytes
    bool overflow;
  };
  const Case kCases[] = {
      {"short value in an empty leaf", 0, 100, false},
      {"value past the inline limit", 0, kInline, true},
      {"a quarter of the limit into a full leaf", 60, kInline / 4, true},
      {"less than a quarter into a full leaf", 60, kInline / 4 - 1, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    TreeFile f;
    for (int i = 0; i < c.prefill; ++i) {
      char k[16];
      std::snprintf(k, sizeof(k), "a%03d", i);
      f.Put(k, std::string(100, 'x'));
    }
    ASSERT_TRUE(f.Root()->IsLeaf());
    f.Put("b", std::string(c.size, 'y'));
    Bytes key("b");
    ASSERT_EQ(0, f.cursor->find(&key, 0, &f.e));
    const char *page = f.cursor->Leaf()->Page();
    uint32_t off = U16(page, 24 + 2 * f.cursor->LeafPosition()->index_);
    EXPECT_EQ(c.overflow ? 1 : 0, page[off + 8]);
    EXPECT_EQ(c.overflow ? 12u : c.size, U32(page, off + 4));
    Bytes value;
    ASSERT_EQ(0, f.cursor->retrieveData(1, &value, &f.e));
    EXPECT_EQ(std::string(c.size, 'y'), value.str());
  }
}

// A tree of two levels loses leaves and then a level as entries go.
TEST(BTCursorUpdate, RemovalsEmptyLeavesAndShrinkTheTree) {
  TreeFile f;
  const std::string value(500, 'v');
  char k[16];
  for (int i = 0; i < 60; ++i) {
    std::snprintf(k, sizeof(k), "k%04d", i);
    f.Put(k, value);
  }
  ASSERT_TRUE(f.Root()->IsInternal());
  const int leaves = f.Root()->count();
  ASSERT_GE(leaves, 3);
  // Empty the last leaf: its page is freed at release, not before.
  uint64_t last_leaf = 0;
  for (int i = 59; i >= 0; --i) {
    std::snprintf(k, sizeof(k), "k%04d", i);
    Bytes key(k);
    ASSERT_EQ(0, f.cursor->find(&key, 0, &f.e));
    last_leaf = f.cursor->LeafPosition()->page;
    bool emptied = f.cursor->Leaf()->count() == 1;
    f.cursor->remove(&f.e);
    ASSERT_FALSE(f.e.Failed());
    const int leaf_level = f.cursor->Depth() - 1;
    if (emptied) {
      EXPECT_EQ(BTCursor::kDropped, f.cursor->Level(leaf_level)->loccng);
      EXPECT_EQ(0, f.cursor->PathValid());
      int s;
      BTPageDesc *d =
          f.Cache()->GetPage(static_cast<int64_t>(last_leaf), &s, 0, &f.e);
      ASSERT_TRUE(d);
      EXPECT_EQ(BTNode::kLeaf, U16(d->Buffer(), 2));
      f.cursor->release();
      EXPECT_EQ(BTNode::kLeaf | BTNode::kFreed, U16(d->Buffer(), 2));
      f.Cache()->Release(d);
      break;
    }
    EXPECT_EQ(BTCursor::kRemoved, f.cursor->Level(leaf_level)->loccng);
    f.cursor->release();
  }
  EXPECT_EQ(leaves - 1, f.Root()->count());
  // Down to one leaf: its entries move into the root page.
  for (int i = 59; i >= 0 && f.Root()->IsInternal(); --i) {
    std::snprintf(k, sizeof(k), "k%04d", i);
    f.Del(k);
  }
  ASSERT_TRUE(f.Root()->IsLeaf());
  EXPECT_EQ(1u, f.Root()->PageNumber());
  int left = f.Root()->count();
  EXPECT_GT(left, 0);
  auto all = f.Forward();
  ASSERT_EQ(static_cast<size_t>(left), all.size());
  EXPECT_EQ("k0000", all[0].first);
  // The only entries of the root leaf go, leaving it empty.
  for (const auto &kv : all) f.Del(kv.first);
  EXPECT_TRUE(f.Root()->IsLeaf());
  EXPECT_EQ(0, f.Root()->count());
  EXPECT_EQ(BTCursor::kUnchanged, f.cursor->Level(0)->loccng);
}

// Internal nodes left with one child (as a refused merge leaves them) go
// with that child, and a root left with one child takes it in; a root
// whose last child goes becomes an empty leaf.
TEST(BTCursorUpdate, NodesWithOneChildGoWithIt) {
  TreeFile f;
  BTContext *ctx = f.ctx.get();
  auto page = [&]() { return ctx->allocPages(1, 0, &f.e); };
  const uint64_t l1 = page(), i1 = page(), l2 = page(), i2 = page();
  {
    std::unique_ptr<BTLeafNode> a(BTLeafNode::newLeaf(ctx, &f.e, l1));
    std::unique_ptr<BTLeafNode> b(BTLeafNode::newLeaf(ctx, &f.e, l2));
    std::unique_ptr<BTInternalNode> x(
        BTInternalNode::newInternal(ctx, &f.e, i1));
    std::unique_ptr<BTInternalNode> y(
        BTInternalNode::newInternal(ctx, &f.e, i2));
    ASSERT_TRUE(a && b && x && y);
    ASSERT_EQ(0, a->insertLeafEntry(Bytes("a"), Bytes("1"), 0, 0));
    ASSERT_EQ(0, b->insertLeafEntry(Bytes("m"), Bytes("2"), 0, 0));
    ASSERT_EQ(0, b->insertLeafEntry(Bytes("n"), Bytes("3"), 1, 0));
    ASSERT_EQ(0, x->insertFirstRef(l1));
    ASSERT_EQ(0, y->insertFirstRef(l2));
    int s;
    BTPageDesc *d = f.Cache()->GetPage(1, &s, 0, &f.e);
    ASSERT_TRUE(d);
    BTInternalNode root(ctx, d);
    root.init(BTNode::kInternal);
    ASSERT_EQ(0, root.insertFirstRef(i1));
    ASSERT_EQ(0, root.insertRef(Bytes("m"), i2, 1));
  }
  auto kind = [&](uint64_t p) {
    int s;
    BTPageDesc *d = f.Cache()->GetPage(static_cast<int64_t>(p), &s, 0, &f.e);
    uint16_t k = d ? U16(d->Buffer(), 2) : 0;
    if (d) f.Cache()->Release(d);
    return k;
  };
  EXPECT_EQ(0, f.Del("a"));
  EXPECT_EQ(BTNode::kLeaf | BTNode::kFreed, kind(l1));
  EXPECT_EQ(BTNode::kInternal | BTNode::kFreed, kind(i1));
  EXPECT_EQ(BTNode::kInternal | BTNode::kFreed, kind(i2));
  ASSERT_TRUE(f.Root()->IsInternal());
  EXPECT_EQ(1, f.Root()->count());
  auto all = f.Forward();
  ASSERT_EQ(2u, all.size());
  EXPECT_EQ("m", all[0].first);
  EXPECT_EQ("3", all[1].second);

  EXPECT_EQ(0, f.Del("m"));
  EXPECT_EQ(0, f.Del("n"));
  EXPECT_EQ(BTNode::kLeaf | BTNode::kFreed, kind(l2));
  ASSERT_TRUE(f.Root()->IsLeaf());
  EXPECT_EQ(0, f.Root()->count());
  ASSERT_EQ(0, f.cursor->find(nullptr, 1, &f.e));
  EXPECT_TRUE(f.cursor->atEnd());
}

// When no page can be had, a split or an overflow chain fails with the
// allocation message and the tree keeps what it held.
TEST(BTCursorUpdate, UpdatesWithoutPagesFailAndKeepTheTree) {
  TreeFile f(128, 1);
  int n = 0;
  for (; n < 1000; ++n) {
    Bytes k("k" + std::to_string(1000 + n)), v(std::string(100, 'v'));
    ASSERT_EQ(0, f.cursor->find(&k, 0, &f.e));
    f.cursor->insert(k, v, &f.e);
    f.cursor->release();
    if (f.e.Failed()) break;
  }
  EXPECT_TRUE(f.e.HasMessage(MsgBt::kAllocation));
  ASSERT_GT(n, 10);
  Error e;
  Bytes big("a"), value(std::string(3 * kInline, 'o'));
  f.e.Reset();
  ASSERT_EQ(0, f.cursor->find(&big, 0, &f.e));
  f.cursor->insert(big, value, &e);
  f.cursor->release();
  EXPECT_TRUE(e.HasMessage(MsgBt::kSystemFailure));
  auto all = f.Forward();
  ASSERT_EQ(static_cast<size_t>(n), all.size());
  EXPECT_EQ("k1000", all.front().first);
  EXPECT_TRUE(f.Root()->IsLeaf());
}

// A leaf split whose parent would have to split too, in a file with pages
// for the leaf halves only: the insert fails and the tree stays as it was,
// halves given back.
TEST(BTCursorUpdate, SplitThatCannotReachTheParentLeavesTheTree) {
  TreeFile f(128, 1);
  ASSERT_EQ(0, ftruncate(f.Fd(), 7 * kP));
  BTContext *ctx = f.ctx.get();
  const std::string m(3900, 'm'), n(3900, 'n');
  {
    std::unique_ptr<BTLeafNode> l1(BTLeafNode::newLeaf(ctx, &f.e, 2));
    std::unique_ptr<BTLeafNode> l2(BTLeafNode::newLeaf(ctx, &f.e, 3));
    std::unique_ptr<BTLeafNode> l3(BTLeafNode::newLeaf(ctx, &f.e, 4));
    ASSERT_TRUE(l1 && l2 && l3);
    ASSERT_EQ(0, l1->insertLeafEntry(Bytes("a"), Bytes("x"), 0, 0));
    ASSERT_EQ(0, l2->insertLeafEntry(Bytes(m + "1"), Bytes("x"), 0, 0));
    ASSERT_EQ(0, l2->insertLeafEntry(Bytes(m + "2"), Bytes("x"), 1, 0));
    ASSERT_EQ(0, l3->insertLeafEntry(Bytes(n), Bytes("x"), 0, 0));
    int st;
    BTPageDesc *d = f.Cache()->GetPage(1, &st, 0, &f.e);
    ASSERT_TRUE(d);
    BTInternalNode root(ctx, d);
    root.init(BTNode::kInternal);
    ASSERT_EQ(0, root.insertFirstRef(2));
    ASSERT_EQ(0, root.insertRef(Bytes(m), 3, 1));
    ASSERT_EQ(0, root.insertRef(Bytes(n), 4, 2));
  }
  f.ctx->freePageNumber(5);
  f.ctx->freePageNumber(6);
  const uint32_t checksum = f.FileChecksum();
  auto before = f.Forward();
  ASSERT_EQ(4u, before.size());

  Bytes k(m + "3"), v("y");
  ASSERT_EQ(0, f.cursor->find(&k, 0, &f.e));
  f.cursor->insert(k, v, &f.e);
  f.cursor->release();
  EXPECT_TRUE(f.e.HasMessage(MsgBt::kAllocation));
  f.e.Reset();
  EXPECT_TRUE(f.Forward() == before);
  EXPECT_EQ(checksum, f.FileChecksum());
  BTCheckRecord v2;
  EXPECT_EQ(0, f.ctx->checkTree(&v2, &f.e));
  // The halves went back to the free list: the next page handed out is
  // one of them.
  uint64_t again = f.ctx->allocPages(1, 0, &f.e);
  EXPECT_TRUE(again == 5 || again == 6) << again;
}

TEST(BTCursorUpdate, UnpositionedUpdatesAreRefused) {
  TreeFile f;
  Bytes k("a");
  Error e1;
  f.cursor->insert(k, k, &e1);
  EXPECT_TRUE(e1.HasMessage(MsgBt::kSystemFailure));
  Error e2;
  ASSERT_EQ(0, f.cursor->find(&k, 0, &e2));
  f.cursor->remove(&e2);  // not on an entry
  EXPECT_TRUE(e2.HasMessage(MsgBt::kSystemFailure));
}

// --- Write order ---

// The file as the recorded writes leave it, checked after every write: the
// tree that the root page reaches names only pages that hold a live node of
// the right kind with their own number. A page written before a page it
// names, or a page written as free while a reachable page still names it,
// breaks this.
class FileImage {
 public:
  explicit FileImage(int fd) {
    for (uint64_t p = 0;; ++p) {
      std::string b(kP, '\0');
      if (pread(fd, b.data(), kP, static_cast<off_t>(p * kP)) !=
          static_cast<ssize_t>(kP)) {
        break;
      }
      Page(p) = b;
    }
  }

  // Takes a write and checks the file after it: in full when the page
  // changes what it is (freed, or taken again for another kind), else only
  // what the page names, which is all such a write can break.
  std::string Apply(const PageWrite &w) {
    std::string &old = Page(w.page);
    bool full = !old.empty() && U16(old.data(), 2) != U16(w.bytes.data(), 2);
    old = w.bytes;
    if (w.page == 0) return "";
    return full ? Check() : CheckNames(w.page);
  }

  // "" when whole, else what is wrong: the tree that the root reaches
  // names only pages written as live nodes of the right kind.
  std::string Check() const {
    std::vector<char> seen(pages_.size(), 0);
    std::vector<std::pair<uint64_t, uint64_t>> todo{{1, 0}};  // page, by
    while (!todo.empty()) {
      auto [page, by] = todo.back();
      todo.pop_back();
      if (const char *why = Live(page, by ? U16(pages_[by].data(), 2) : 0)) {
        return Why(why, page, by);
      }
      if (seen[page]++) return "named twice: page " + std::to_string(page);
      Names(page, &todo);
    }
    return "";
  }

  // The entries of the tree in key order, values read from their chains.
  void Entries(uint64_t page, std::map<std::string, std::string> *out) const {
    const char *p = pages_.at(page).data();
    int n = (U16(p, 4) - 24) / 2;
    for (int i = 0; i < n; ++i) {
      uint32_t off = U16(p, 24 + 2 * i);
      if (U16(p, 2) == BTNode::kInternal) {
        Entries(U64(p, off), out);
        continue;
      }
      uint32_t k = U32(p, off), d = U32(p, off + 4);
      std::string key(p + off + 9, k), value(p + off + 9 + k, d);
      if (p[off + 8] & 1) {
        uint64_t next = U64(value.data(), 0);
        uint32_t total = U32(value.data(), 8);
        value.clear();
        while (next) {
          const char *o = pages_.at(next).data();
          uint32_t part = std::min<uint32_t>(total - value.size(), kP - 40);
          value.append(o + 32, part);
          next = U64(o, 24);
        }
      }
      (*out)[key] = value;
    }
  }

 private:
  std::string &Page(uint64_t page) {
    if (page >= pages_.size()) pages_.resize(page + 1);
    return pages_[page];
  }

  // Null when page holds a live node that a page of kind `by_kind` (0: the
  // root's name) may name; else why not.
  const char *Live(uint64_t page, uint16_t by_kind) const {
    if (page >= pages_.size() || pages_[page].empty()) return "never written";
    const char *q = pages_[page].data();
    if (U64(q, 16) != page || q[0] != BTNode::kMagic) return "not a node";
    uint16_t k = U16(q, 2);
    if (k & BTNode::kFreed) return "named but free";
    bool chain = by_kind == BTNode::kLeaf || by_kind == BTNode::kOverflow;
    bool ok = chain ? k == BTNode::kOverflow
                    : (k == BTNode::kLeaf || k == BTNode::kInternal);
    return ok ? nullptr : "wrong kind";
  }
  static std::string Why(const char *why, uint64_t page, uint64_t by) {
    return std::string(why) + ": page " + std::to_string(page) + " named by " +
           std::to_string(by);
  }

  // The pages that page names.
  void Names(uint64_t page,
             std::vector<std::pair<uint64_t, uint64_t>> *out) const {
    const char *p = pages_[page].data();
    uint16_t kind = U16(p, 2);
    if (kind == BTNode::kOverflow) {
      if (U64(p, 24)) out->emplace_back(U64(p, 24), page);
      return;
    }
    if (kind != BTNode::kLeaf && kind != BTNode::kInternal) return;
    int n = (U16(p, 4) - 24) / 2;
    for (int i = 0; i < n; ++i) {
      uint32_t off = U16(p, 24 + 2 * i);
      if (kind == BTNode::kInternal) {
        out->emplace_back(U64(p, off), page);
      } else if (p[off + 8] & 1) {
        out->emplace_back(U64(p, off + 9 + U32(p, off)), page);
      }
    }
  }

  std::string CheckNames(uint64_t page) const {
    std::vector<std::pair<uint64_t, uint64_t>> named;
    Names(page, &named);
    for (const auto &n : named) {
      if (const char *why = Live(n.first, U16(pages_[page].data(), 2))) {
        return Why(why, n.first, page);
      }
    }
    return "";
  }

  std::vector<std::string> pages_;
};

// A node that gains a child reaches the file when the update is released,
// not at the next flush: another process's view of the tree (and a writer
// that dies before its unlock) then already holds the new leaf.
TEST(BTCursorUpdate, ParentsThatGainAChildReachTheFileAtOnce) {
  struct Case {
    const char *name;
    int order;  // 1 ascending (appends split in order), -1 descending, 0 random
  } const kCases[] = {
      {"ascending", 1},
      {"descending", -1},
      {"random", 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    TreeFile f(1024);
    std::mt19937 rng(11);
    int checked = 0;
    std::string stale;  // the first internal page the file lags behind on
    constexpr int kPuts = 2000;
    for (int i = 0; i < kPuts; ++i) {
      char number[16];
      const int n = c.order > 0   ? i
                    : c.order < 0 ? 999999 - i
                                  : static_cast<int>(rng() % 999999);
      std::snprintf(number, sizeof(number), "%06d", n);
      f.Put(number + std::string(250, 'k'), "v");
      ASSERT_FALSE(f.e.Failed()) << i;
      // Every internal node in the cache is the one in the file.
      for (int64_t page = 1; page < f.Cache()->PageCount(); ++page) {
        BTPageDesc *d = f.Cache()->FindPage(page);
        if (!d) continue;
        if (U16(d->Buffer(), 2) == BTNode::kInternal) {
          std::string on_disk(kP, '\0');
          ASSERT_EQ(static_cast<ssize_t>(kP),
                    pread(f.Fd(), on_disk.data(), kP, page * kP));
          if (stale.empty() &&
              std::memcmp(on_disk.data(), d->Buffer(), kP) != 0) {
            stale = "page " + std::to_string(page) + " after put " +
                    std::to_string(i);
          }
          ++checked;
        }
        f.Cache()->Release(d);
      }
    }
    EXPECT_EQ("", stale);
    EXPECT_GE(f.cursor->Depth(), 3);
    EXPECT_GT(checked, kPuts / 2);
  }
}

TEST(BTCursorUpdate, WritesReachTheFileInPointerOrder) {
  struct Case {
    const char *name;
    int64_t budget;  // a small cache writes pages out in the middle of updates
    bool resequence;
  };
  const Case kCases[] = {
      {"small cache", 10, false},
      {"resequencing leaf parents", 1024, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    TreeFile f(c.budget);
    BTReorgSettings reorg;
    reorg.occupancy = 1.0;  // every leaf parent is considered ...
    reorg.misorder = 0.0;   // ... and rewritten when any child is out of order
    if (c.resequence) f.ctx->SetReorgSettings(&reorg);
    FileImage image(f.Fd());
    f.recording = true;
    std::mt19937 rng(7);
    std::map<std::string, std::string> oracle;
    std::vector<std::string> keys;
    for (int step = 0; step < 2000; ++step) {
      if (keys.empty() || rng() % 100 < 75) {
        // Long keys keep the fan-out low: three levels from a few hundred
        // entries.
        std::string k = RandomBytes(rng, 250 + rng() % 50, 6);
        std::string v = rng() % 10 == 0 ? std::string(5000 + rng() % 12000, 'o')
                                        : RandomBytes(rng, rng() % 60, 20);
        if (!oracle.count(k)) keys.push_back(k);
        f.Put(k, v);
        oracle[k] = v;
      } else {
        size_t i = rng() % keys.size();
        f.Del(keys[i]);
        oracle.erase(keys[i]);
        keys[i] = keys.back();
        keys.pop_back();
      }
      ASSERT_FALSE(f.e.Failed()) << step;
    }
    EXPECT_GE(f.cursor->Depth(), 3);
    if (c.resequence) {
      EXPECT_GT(f.ctx->ResequencedNodes(), 0u);
    }
    ASSERT_EQ(0, f.Cache()->Flush(0, &f.e));
    ASSERT_GT(f.writes.size(), 100u);
    size_t n = 0;
    for (const PageWrite &w : f.writes) {
      std::string bad = image.Apply(w);
      ++n;
      ASSERT_EQ("", bad) << "after write " << n << " of " << f.writes.size()
                         << " (page " << w.page << ")";
    }
    ASSERT_EQ("", image.Check());
    std::map<std::string, std::string> in_file;
    image.Entries(1, &in_file);
    EXPECT_TRUE(in_file == oracle);
  }
}

}  // namespace
