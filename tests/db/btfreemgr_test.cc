// The free-page tree and list managers, over an anonymous table file (tree
// mode) or a memory-disk cache (list mode).
#include "db/btfreemgr.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "db/btcontext.h"
#include "db/btcursor.h"
#include "db/btlistfreemgr.h"
#include "db/btnode.h"
#include "db/btpagecache.h"
#include "db/bttreefreemgr.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"

namespace btfreemgr_test {

// The page size is used for the file, the cache, the context and the meta header alike. kLastPage
// bounds which extents Alloc will hand out, as the last allocation case shows.
constexpr uint32_t kP = 8192;
constexpr uint64_t kLastPage = 1000;

using Extents = std::vector<std::pair<uint64_t, uint64_t>>;

// These copy through memcpy in host byte order, so the offsets need no alignment.
void Put32(char *p, uint32_t at, uint32_t v) { std::memcpy(p + at, &v, 4); }
void Put64(char *p, uint32_t at, uint64_t v) { std::memcpy(p + at, &v, 8); }
uint16_t Get16(const char *p, uint32_t at) {
  uint16_t v;
  std::memcpy(&v, p + at, 2);
  return v;
}
uint64_t Get64(const char *p, uint32_t at) {
  uint64_t v;
  std::memcpy(&v, p + at, 8);
  return v;
}

// A meta header whose last-page word says kLastPage pages belong to the
// file, so that extents up to it describe pages of the file.
void WriteMeta(char *page) {
  // Zeroing the whole page first leaves every header word not set below at zero.
  std::memset(page, 0, kP);
  Put32(page, 0, 0xEDFF);
  Put32(page, 4, 1);
  Put32(page, 8, kP);
  Put64(page, 16, kLastPage);
  Put64(page, 32, 1);
  Put32(page, 40, 1);
  Put32(page, 48, 0xFFFFFFFF);
}

// Each test starts from Open's fresh file and empty free tree; tests with several cases call Close
// and Open again between cases.
class BTTreeFreeMgrTest : public testing::Test {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override { Close(); }

  // A fresh file with an empty free-page tree.
  void Open() {
    // mkstemp fills in the X's. Unlinking at once keeps the file alive only while fd_ is open, so
    // nothing is left behind in /tmp.
    char path[] = "/tmp/qf_btfreemgr_XXXXXX";
    fd_ = mkstemp(path);
    ASSERT_GE(fd_, 0);
    unlink(path);
    std::vector<char> meta(kP);
    WriteMeta(meta.data());
    // Page 0 must hold the meta header before the cache is built over the file.
    ASSERT_EQ(static_cast<ssize_t>(kP), pwrite(fd_, meta.data(), kP, 0));
    cache_ = std::make_unique<BTPageCache>(fd_, kP, 64, nullptr, nullptr,
                                           nullptr, &e_);
    // The write lock is taken before the free manager is made, and Close gives it back.
    ASSERT_EQ(0,
              cache_->Lock(BTPageCache::kLockWrite, 0, &e_, nullptr, nullptr));
    ctx_ = std::make_unique<BTMainContext>();
    ctx_->SetCache(cache_.get());
    ctx_->SetPageSize(kP);
    // With the default context this yields the tree manager, and the test stops at once if the
    // cast fails or the free tree is missing.
    ctx_->ensureFreeMgr();
    mgr_ = dynamic_cast<BTTreeFreeMgr *>(ctx_->FreeMgr());
    ASSERT_TRUE(mgr_);
    ASSERT_TRUE(ctx_->Alt());
  }
  void Close() {
    // The context goes first because it was handed a raw pointer to the cache. e_ is reset so that
    // one case's error cannot fail the next.
    ctx_.reset();
    Error e;
    if (cache_) cache_->Unlock(&e);
    cache_.reset();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    e_.Reset();
  }

  // Every extent of the free-page tree in key order, walked with a cursor
  // of its own.
  Extents Walk() {
    Extents out;
    Error e;
    BTCursor c(ctx_->Alt(), &e);
    EXPECT_EQ(0, c.find(nullptr, 1, &e));
    while (!c.atEnd()) {
      EXPECT_EQ(0, c.movetoNextEntry(1, &e));
      BTFreeData key, data;
      EXPECT_EQ(0, c.retrieveKeyData(0, &key, &data, &e));
      // Each key is the last page of an extent and its data the page count, so {12, 3} means pages
      // 10 to 12.
      out.emplace_back(key.Value(), data.Value());
      c.setRelation(1);
      // This guard keeps a cursor that never reaches its end from hanging the test.
      if (out.size() > 100000) break;
    }
    EXPECT_FALSE(e.Failed());
    return out;
  }
  // Puts extents as they are, without joining.
  void Seed(const Extents &extents) {
    Error e;
    BTCursor c(ctx_->Alt(), &e);
    BTTreeFreeMgr::Extent pos;
    pos.cursor = &c;
    // One cursor serves every put, and the pairs go in exactly in the order given.
    for (const auto &x : extents) {
      pos.last = x.first;
      pos.count = x.second;
      mgr_->putExtent(&pos, &e);
    }
    ASSERT_FALSE(e.Failed());
  }

  TunableSnapshot tunables_;
  Error e_;
  int fd_ = -1;
  std::unique_ptr<BTPageCache> cache_;
  std::unique_ptr<BTMainContext> ctx_;
  BTTreeFreeMgr *mgr_ = nullptr;
};

TEST_F(BTTreeFreeMgrTest, FreedRunsJoinTheirNeighbours) {
  struct Case {
    const char *what;
    Extents seed;
    uint64_t first;
    int count;
    Extents want;
  };
  // In "between two", {10, 3} is pages 8 to 10 and {15, 3} is pages 13 to 15. Freeing 11 and 12
  // fills the gap, so all three join into one run of 8 pages ending at 15.
  const Case kCases[] = {
      {"into an empty tree", {}, 10, 3, {{12, 3}}},
      {"after a predecessor", {{12, 3}}, 13, 1, {{13, 4}}},
      {"no predecessor: a successor stays apart",
       {{13, 4}},
       9,
       1,
       {{9, 1}, {13, 4}}},
      {"between two, touching both", {{10, 3}, {15, 3}}, 11, 2, {{15, 8}}},
      {"touching the successor, a predecessor apart",
       {{5, 1}, {15, 3}},
       11,
       2,
       {{5, 1}, {15, 5}}},
      {"touching only the predecessor",
       {{10, 3}, {20, 1}},
       11,
       2,
       {{12, 5}, {20, 1}}},
  };
  // Reopening per case keeps one case's seed out of the next.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    Close();
    Open();
    Seed(c.seed);
    mgr_->Free(c.first, c.count);
    EXPECT_EQ(c.want, Walk());
  }
}

TEST_F(BTTreeFreeMgrTest, AllocationIsFirstFitNearThePageAndWraps) {
  struct Case {
    const char *what;
    Extents seed;
    int count;
    uint64_t near;
    uint64_t want;
    Extents left;
  };
  // A result of 0 means no page was given. In "past a small extent", {20, 1} cannot hold 3 pages,
  // so pages 46 to 48 come from {50, 5} (pages 46 to 50) and {50, 2} is left. In each case the low
  // end is taken, keeping the extent's last page as its key. Among the damaged ones, {5, 10} would
  // reach below page 0, {3, 3} covers pages 1 to 3, and the last lies beyond kLastPage; each stays
  // in the tree.
  const Case kCases[] = {
      {"the low end of the extent before near",
       {{13, 4}, {200, 1}},
       2,
       100,
       10,
       {{13, 2}, {200, 1}}},
      {"a whole extent is dropped",
       {{13, 4}, {200, 1}},
       4,
       100,
       10,
       {{200, 1}}},
      {"nothing before near: the first extent",
       {{20, 5}, {50, 5}},
       3,
       10,
       16,
       {{20, 2}, {50, 5}}},
      {"past a small extent to the next",
       {{20, 1}, {50, 5}},
       3,
       25,
       46,
       {{20, 1}, {50, 2}}},
      {"wraps to the first extent",
       {{20, 5}, {50, 2}, {90, 1}},
       4,
       95,
       16,
       {{20, 1}, {50, 2}, {90, 1}}},
      {"larger than every extent",
       {{20, 5}, {50, 2}, {90, 1}},
       6,
       60,
       0,
       {{20, 5}, {50, 2}, {90, 1}}},
      {"an empty tree", {}, 1, 5, 0, {}},
      // Damaged extents are never handed out.
      {"more pages than the extent can hold", {{5, 10}}, 1, 5, 0, {{5, 10}}},
      {"the main tree's root page", {{3, 3}}, 1, 5, 0, {{3, 3}}},
      {"past the file's last page",
       {{kLastPage + 10, 2}},
       1,
       5,
       0,
       {{kLastPage + 10, 2}}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    Close();
    Open();
    Seed(c.seed);
    EXPECT_EQ(c.want, mgr_->Alloc(c.count, c.near, &e_));
    EXPECT_EQ(c.left, Walk());
    EXPECT_FALSE(e_.Failed());
  }
}

// Many single pages make the free-page tree grow several levels; every page
// comes back exactly once, and the pages the tree itself gives up while it
// shrinks come back through the delayed frees at commit.
TEST_F(BTTreeFreeMgrTest, ScatteredPagesComeBackOnce) {
  std::set<uint64_t> freed;
  // Only odd pages are freed, so no two touch and none join: the walk must show 449 single-page
  // extents.
  for (uint64_t p = 3; p < 900; p += 2) {
    mgr_->Free(p, 1);
    freed.insert(p);
  }
  EXPECT_EQ(freed.size(), Walk().size());
  ctx_->commit(&e_);
  std::set<uint64_t> got;
  for (;;) {
    // Near page 2 lies below every freed page, and the loop runs until Alloc returns 0.
    uint64_t p = mgr_->Alloc(1, 2, &e_);
    if (!p) break;
    EXPECT_TRUE(got.insert(p).second) << "page " << p << " handed out twice";
    ctx_->commit(&e_);  // pages the tree gave up come back here
  }
  // Pages the tree gave up may also appear in got, so only inclusion is checked, not equality.
  for (uint64_t p : freed) EXPECT_TRUE(got.count(p)) << p;
  EXPECT_FALSE(e_.Failed());
}

TEST_F(BTTreeFreeMgrTest, HistogramCountsPagesPerTenth) {
  Seed({{10, 1}, {25, 10}, {95, 5}});
  // values[0] passes the page count in and must come back unchanged. The other ten start at 0 and
  // receive per-tenth page counts, 16 pages in all here (1 + 10 + 5).
  uint64_t values[11] = {100};
  mgr_->Histogram(values, &e_);
  uint64_t want[11] = {100, 0, 1 + 5, 5, 0, 0, 0, 0, 0, 0, 5};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(want[i], values[i]) << i;
  uint64_t none[11] = {0};
  mgr_->Histogram(none, &e_);  // no page count: nothing to divide
  for (int i = 1; i < 11; ++i) EXPECT_EQ(0u, none[i]);
}

TEST(BTFreeDataTest, EightBytesOrderedAsSigned) {
  // -1 as a uint64_t is all ones, and compared as signed it sorts below 1.
  BTFreeData a(static_cast<uint64_t>(-1)), b(1);
  EXPECT_LT(a.Compare(b.Buffer(), 8), 0);
  EXPECT_GT(b.Compare(a.Buffer(), 8), 0);
  EXPECT_EQ(0, b.Compare(b.Buffer(), 8));
  // A length other than 8 never matches, giving 1.
  EXPECT_EQ(1, b.Compare(b.Buffer(), 4));

  char bytes[8];
  uint64_t v = 0x0102030405060708;
  std::memcpy(bytes, &v, 8);
  BTFreeData d;
  EXPECT_EQ(0, d.Set(0, 8, bytes));
  EXPECT_EQ(v, d.Value());
  // Only a whole 8-byte Set at offset 0 succeeds. Likewise Reserve accepts 8 but not 9, and
  // WriteAt refuses outright.
  EXPECT_EQ(1, d.Set(1, 7, bytes));
  EXPECT_EQ(0, d.Reserve(8));
  EXPECT_EQ(1, d.Reserve(9));
  EXPECT_EQ(1, d.WriteAt(0, 8, bytes));
  char out[8] = {};
  EXPECT_EQ(0, d.ReadAt(3, 8, out));  // the offset is ignored
  EXPECT_EQ(0, std::memcmp(out, bytes, 8));
  EXPECT_EQ(1, d.ReadAt(0, 4, out));
  EXPECT_EQ(8u, d.Size());
  EXPECT_EQ(0, d.Folds());
}

// List mode: a memory-disk cache of 16 pages with the header in page 0.
class BTListFreeMgrTest : public testing::Test {
 protected:
  // This is also the memory-disk size given to SetMemoryDisk, so valid page numbers run from 0 to
  // 15.
  static constexpr int kPages = 16;

  void SetUp() override {
    char path[] = "/tmp/qf_btlistfree_XXXXXX";
    fd_ = mkstemp(path);
    ASSERT_GE(fd_, 0);
    unlink(path);
    cache_ = std::make_unique<BTPageCache>(fd_, kP, kPages, nullptr, nullptr,
                                           nullptr, &e_);
    cache_->SetMemoryDisk(nullptr, kPages);
    int status;
    BTPageDesc *d = cache_->GetPage(0, &status, 0, &e_);
    ASSERT_TRUE(d);
    WriteMeta(d->Buffer());
    cache_->Release(d);
    // The argument 1 makes the context pick the list manager, as the cast below checks.
    ctx_ = std::make_unique<BTMainContext>(1);
    ctx_->SetCache(cache_.get());
    ctx_->SetPageSize(kP);
    ctx_->ensureFreeMgr();
    mgr_ = dynamic_cast<BTListFreeMgr *>(ctx_->FreeMgr());
    ASSERT_TRUE(mgr_);
  }
  void TearDown() override {
    ctx_.reset();
    cache_.reset();
    close(fd_);
  }
  const char *Page(int n) {
    int status;
    BTPageDesc *d = cache_->GetPage(n, &status, 0, &e_);
    cache_->Release(d);
    return d->Buffer();
  }

  Error e_;
  int fd_ = -1;
  std::unique_ptr<BTPageCache> cache_;
  std::unique_ptr<BTMainContext> ctx_;
  BTListFreeMgr *mgr_ = nullptr;
};

TEST_F(BTListFreeMgrTest, LastFreedComesFirst) {
  mgr_->Free(5, 2);
  // The head is the last page freed. After Free(5, 2), page 6 links to 5, and 5 ends the list with
  // 0.
  EXPECT_EQ(6, ctx_->getMeta(&e_)->FreeRoot());
  // Free pages carry the freed mark and the link to the next one.
  EXPECT_EQ(BTNode::kFreed, Get16(Page(6), 2) & BTNode::kFreed);
  EXPECT_EQ(5u, Get64(Page(6), BTListFreeMgr::kNextAt));
  EXPECT_EQ(0u, Get64(Page(5), BTListFreeMgr::kNextAt));

  // Pages leave from the head, the reverse of the order they were freed in.
  EXPECT_EQ(6u, mgr_->Alloc(1, 0, &e_));
  EXPECT_EQ(5u, mgr_->Alloc(1, 0, &e_));
  // Stdout is captured because the failed allocations print notices. The empty list gives one, and
  // the request for 2 pages gives another, since the list serves only single pages.
  testing::internal::CaptureStdout();
  EXPECT_EQ(0u, mgr_->Alloc(1, 0, &e_));
  EXPECT_EQ(0u, mgr_->Alloc(2, 0, &e_));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos,
            out.find("NOTICE: shared memory page allocation failed\n"));
  EXPECT_NE(std::string::npos, out.find("LISTFREEMGR cnt != 1\n"));
}

TEST_F(BTListFreeMgrTest, AFreedNodePageKeepsItsKind) {
  BTLeafNode *leaf = BTLeafNode::newLeaf(ctx_.get(), &e_, 4);
  ASSERT_TRUE(leaf);
  leaf->freePage();  // marks the page freed and hands it to the manager
  delete leaf;
  // The page keeps its leaf kind bit beside the freed mark and becomes the list head, so the next
  // one-page allocation returns it.
  EXPECT_EQ(BTNode::kLeaf | BTNode::kFreed, Get16(Page(4), 2));
  EXPECT_EQ(4, ctx_->getMeta(&e_)->FreeRoot());
  EXPECT_EQ(4u, ctx_->allocPages(1, 0, &e_));
}

TEST_F(BTListFreeMgrTest, AnUnreadablePageLeavesTheHeadAlone) {
  mgr_->Free(3, 1);
  mgr_->Free(kPages - 1, 3);  // the second page lies past the block
  // Page 15 is in range but 16 is not, and the head is still 3 afterward.
  EXPECT_EQ(3, ctx_->getMeta(&e_)->FreeRoot());
  // Page 0 holds the header and a count of 0 names no page, so neither call moves the head.
  mgr_->Free(0, 1);
  mgr_->Free(7, 0);
  EXPECT_EQ(3, ctx_->getMeta(&e_)->FreeRoot());
}

}  // namespace
