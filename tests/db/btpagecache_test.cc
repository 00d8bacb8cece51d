#include "db/btpagecache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/msgbt.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "platform/pagefile.h"
#include "tests/support/testkit.h"

namespace btpagecache_test {

constexpr uint32_t kPage = 512;

using testkit::Text;

// Hook owner: records the pages written, in order, and judges pages read as
// a native B-tree file would against meta_generation.
struct Hooks {
  std::vector<int64_t> written;
  int64_t meta_generation = 100;
  // Pages whose descriptor is watched as it goes out, and those of them
  // that already counted as clean then.
  std::map<int64_t, const BTPageDesc *> watched;
  std::vector<int64_t> clean_before_written;
  static char *Out(void *owner, int64_t page, char *buffer) {
    Hooks *h = static_cast<Hooks *>(owner);
    h->written.push_back(page);
    auto it = h->watched.find(page);
    if (it != h->watched.end() && !it->second->IsDirty()) {
      h->clean_before_written.push_back(page);
    }
    return buffer;
  }
  static int In(void *owner, int64_t page, char *buffer) {
    return BTPageFile::CheckPageIn(
        page, buffer, kPage, false,
        static_cast<Hooks *>(owner)->meta_generation);
  }
};

class PageCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::ClearPageFileFaults();
    char dir[] = "/tmp/qf_btpagecache_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    dir_ = dir;
    path_ = dir_ + "/db.test";
    fd_ = OpenFile();
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    platform::ClearPageFileFaults();
    for (int fd : fds_) close(fd);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }

  int OpenFile() {
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }

  // With judge, pages read are checked as a native B-tree file checks them.
  std::unique_ptr<BTPageCache> MakeCache(int64_t budget, int fd = -1,
                                         bool judge = false) {
    Error e;
    auto cache = std::make_unique<BTPageCache>(fd < 0 ? fd_ : fd, kPage, budget,
                                               judge ? &Hooks::In : nullptr,
                                               &Hooks::Out, &hooks_, &e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    return cache;
  }

  // Writes pages 0 to n-1 straight into the file, page i filled with 'a'+i.
  void WritePages(int n) {
    for (int i = 0; i < n; ++i) {
      std::vector<char> page(kPage, static_cast<char>('a' + i));
      ASSERT_EQ(static_cast<ssize_t>(kPage),
                pwrite(fd_, page.data(), kPage, i * kPage));
    }
  }

  std::vector<char> RawPage(int64_t n) {
    std::vector<char> page(kPage);
    EXPECT_EQ(static_cast<ssize_t>(kPage),
              pread(fd_, page.data(), kPage, n * kPage));
    return page;
  }

  BTPageDesc *Get(BTPageCache &cache, int64_t n, int expected_status = 0) {
    int status = -1;
    Error e;
    BTPageDesc *d = cache.GetPage(n, &status, 0, &e);
    EXPECT_EQ(expected_status, status) << "page " << n;
    return d;
  }

  TunableSnapshot tunables_;
  Hooks hooks_;
  std::string dir_;
  std::string path_;
  int fd_ = -1;
  std::vector<int> fds_;
};

TEST_F(PageCacheTest, PagesAreReadOnceAndFoundAfterwards) {
  WritePages(4);
  auto cache = MakeCache(8);
  EXPECT_EQ(4, cache->PageCount());
  BTPageDesc *d = Get(*cache, 2);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(2, d->PageNumber());
  EXPECT_EQ('c', d->Buffer()[0]);
  EXPECT_EQ(1, d->PinCount());
  EXPECT_EQ(d, Get(*cache, 2));
  EXPECT_EQ(2, d->PinCount());
  EXPECT_EQ(d, cache->FindPage(2));
  EXPECT_EQ(nullptr, cache->FindPage(1));
  EXPECT_EQ(1u, cache->PageReads());
  EXPECT_EQ(2u, cache->PageRequests());
  for (int i = 0; i < 3; ++i) cache->Release(d);
  EXPECT_EQ(0, d->PinCount());
  EXPECT_EQ(3u, cache->PageReleases());
  cache->ResetStatistics();
  EXPECT_EQ(0u, cache->PageRequests());

  // The page just past the end: null with status 2, the buffer kept for
  // reuse; allowed to be missing, a blank page with status 1.
  EXPECT_EQ(nullptr, Get(*cache, 4, BTPageCache::kPageMissing));
  EXPECT_EQ(2, cache->BuffersAllocated());
  int status = -1;
  Error e;
  BTPageDesc *blank = cache->GetPage(4, &status, 1, &e);
  ASSERT_NE(nullptr, blank);
  EXPECT_EQ(BTPageCache::kPageMissingAllowed, status);
  EXPECT_EQ(std::vector<char>(kPage, 0),
            std::vector<char>(blank->Buffer(), blank->Buffer() + kPage));
  EXPECT_EQ(2, cache->BuffersAllocated());  // the freed buffer came back
  EXPECT_FALSE(e.Failed());
  cache->Release(blank);
}

TEST_F(PageCacheTest, LeastRecentlyUsedUnpinnedPageIsReused) {
  WritePages(4);
  auto cache = MakeCache(2);
  for (int n : {0, 1, 0}) cache->Release(Get(*cache, n));
  cache->Release(Get(*cache, 2));  // evicts page 1, used least recently
  EXPECT_EQ(2, cache->BuffersAllocated());
  BTPageDesc *one = cache->FindPage(1);
  EXPECT_EQ(nullptr, one);
  BTPageDesc *zero = cache->FindPage(0);
  ASSERT_NE(nullptr, zero);
  EXPECT_EQ('a', zero->Buffer()[0]);
  cache->Release(zero);
}

TEST_F(PageCacheTest, PinnedPagesGrowTheCacheAndInvalidateFreesTheExcess) {
  WritePages(5);
  auto cache = MakeCache(3);
  std::vector<BTPageDesc *> pinned;
  for (int n = 0; n < 5; ++n) pinned.push_back(Get(*cache, n));
  EXPECT_EQ(5, cache->BuffersAllocated());
  for (int n = 0; n < 5; ++n) {
    ASSERT_NE(nullptr, pinned[n]);
    EXPECT_EQ('a' + n, pinned[n]->Buffer()[0]);
    cache->Release(pinned[n]);
  }
  cache->Invalidate(0);
  EXPECT_EQ(3, cache->BuffersAllocated());
  EXPECT_EQ(nullptr, cache->FindPage(0));
  // The kept buffers are reused without growing.
  for (int n = 0; n < 3; ++n) cache->Release(Get(*cache, n));
  EXPECT_EQ(3, cache->BuffersAllocated());

  // Keeping the meta page: page 0 stays, pinned and dirty as it was.
  BTPageDesc *meta = cache->FindPage(0);
  ASSERT_NE(nullptr, meta);
  cache->MarkDirty(meta);
  cache->Invalidate(1);
  EXPECT_EQ(meta, cache->FindPage(0));
  EXPECT_EQ(2, meta->PinCount());
  EXPECT_TRUE(meta->IsDirty());
  EXPECT_EQ(nullptr, cache->FindPage(1));
  cache->Release(meta);
  cache->Release(meta);
}

TEST_F(PageCacheTest, FlushWritesPrerequisitesFirstAndTheMetaPageLast) {
  WritePages(5);
  auto cache = MakeCache(8);
  Error e;
  std::vector<BTPageDesc *> d;
  for (int n = 0; n < 5; ++n) d.push_back(Get(*cache, n));
  for (int n : {1, 2, 3, 4, 0}) cache->MarkDirty(d[n]);
  cache->AddWriteOrder(d[2], d[4]);  // 4 before 2
  cache->AddWriteOrder(d[2], d[4]);  // recorded once
  cache->AddWriteOrder(d[3], d[0]);  // the meta page is never pulled forward
  EXPECT_EQ(1, d[2]->Before().Count());
  EXPECT_EQ(1, d[4]->After().Count());

  // Only a shared lock: refused before anything is written.
  ASSERT_EQ(0, cache->Lock(BTPageCache::kLockRead, 1, &e, nullptr, nullptr));
  EXPECT_EQ(8, cache->Flush(0, &e));
  EXPECT_TRUE(hooks_.written.empty());
  EXPECT_TRUE(d[1]->IsDirty());
  EXPECT_EQ(8, cache->WriteOne(d[1], 0, &e));
  EXPECT_EQ(8, cache->Unlock(&e));  // the flush fails: the lock stays
  EXPECT_TRUE(cache->PageFile()->Locked());

  ASSERT_EQ(0, cache->Lock(BTPageCache::kLockWrite, 1, &e, nullptr, nullptr));
  ASSERT_EQ(0, cache->Flush(1, &e)) << Text(e);
  EXPECT_EQ((std::vector<int64_t>{1, 4, 2, 3, 0}), hooks_.written);
  for (BTPageDesc *p : d) {
    EXPECT_FALSE(p->IsDirty());
    EXPECT_EQ(0, p->Before().Count());
    EXPECT_EQ(0, p->After().Count());
  }
  EXPECT_FALSE(cache->HasDirtyPages());
  EXPECT_EQ(1, platform::PageFileCallCount(platform::PageFileOp::kSync));
  // Nothing written since: no second sync.
  ASSERT_EQ(0, cache->Flush(1, &e));
  EXPECT_EQ(1, platform::PageFileCallCount(platform::PageFileOp::kSync));
  EXPECT_EQ(0, cache->WriteOne(d[1], 1, &e));  // clean
  for (BTPageDesc *p : d) cache->Release(p);
  EXPECT_EQ(0, cache->Unlock(&e));
}

TEST_F(PageCacheTest, WriteOrderCyclesAndChainsEndInOneWriteEach) {
  WritePages(4);
  auto cache = MakeCache(8);
  Error e;
  std::vector<BTPageDesc *> d;
  for (int n = 0; n < 4; ++n) d.push_back(Get(*cache, n));
  for (int n = 1; n < 4; ++n) cache->MarkDirty(d[n]);
  cache->AddWriteOrder(d[1], d[2]);
  cache->AddWriteOrder(d[2], d[3]);
  cache->AddWriteOrder(d[3], d[1]);  // a cycle
  ASSERT_EQ(0, cache->Lock(BTPageCache::kLockWrite, 1, &e, nullptr, nullptr));
  ASSERT_EQ(0, cache->WriteOne(d[1], 0, &e));
  EXPECT_EQ((std::vector<int64_t>{3, 2, 1}), hooks_.written);
  for (BTPageDesc *p : d) {
    EXPECT_FALSE(p->IsDirty());
    cache->Release(p);
  }
  EXPECT_EQ(0, cache->Unlock(&e));
}

TEST_F(PageCacheTest, AFailedWriteStopsTheFlushAndKeepsPagesDirty) {
  WritePages(3);
  auto cache = MakeCache(8);
  Error e;
  BTPageDesc *one = Get(*cache, 1);
  BTPageDesc *two = Get(*cache, 2);
  cache->MarkDirty(one);
  cache->MarkDirty(two);
  ASSERT_EQ(0, cache->Lock(BTPageCache::kLockWrite, 1, &e, nullptr, nullptr));
  platform::ArmPageFileFault(platform::PageFileOp::kWrite, ENOSPC, 1);
  EXPECT_EQ(1, cache->Flush(0, &e));
  EXPECT_NE(std::string::npos, Text(e).find("WriteFile")) << Text(e);
  EXPECT_TRUE(one->IsDirty());
  EXPECT_TRUE(two->IsDirty());
  EXPECT_TRUE(cache->HasDirtyPages());
  // Unlock flushes first: its failure keeps the lock.
  platform::ArmPageFileFault(platform::PageFileOp::kWrite, ENOSPC, 1);
  Error e2;
  EXPECT_EQ(1, cache->Unlock(&e2));
  EXPECT_TRUE(cache->PageFile()->Locked());
  Error e3;
  EXPECT_EQ(0, cache->Flush(0, &e3));
  cache->Release(one);
  cache->Release(two);
  EXPECT_EQ(0, cache->Unlock(&e3));
  EXPECT_FALSE(cache->PageFile()->Locked());
}

// A page counts as changed until its bytes are handed to the file, however
// the write reaches it: a run of neighbours joined into one call, the pages
// one page must follow, a victim whose buffer is wanted.
TEST_F(PageCacheTest, APageStaysDirtyUntilItIsWritten) {
  struct Case {
    const char *what;
    int64_t budget;
    // Changes pages 1-6 (pinned in d) and writes them: 0, or the failure.
    int (*write)(BTPageCache &cache, std::vector<BTPageDesc *> &d, Error *e);
  } const kCases[] = {
      {"a run of neighbours", 16,
       [](BTPageCache &cache, std::vector<BTPageDesc *> &, Error *e) {
         return cache.Flush(0, e);
       }},
      {"the pages one page follows", 16,
       [](BTPageCache &cache, std::vector<BTPageDesc *> &d, Error *e) {
         for (int i = 1; i < 6; ++i) cache.AddWriteOrder(d[i], d[i - 1]);
         return cache.WriteOne(d[5], 0, e);
       }},
      {"victims whose buffers are wanted", 6,
       [](BTPageCache &cache, std::vector<BTPageDesc *> &d, Error *e) {
         for (int i = 1; i < 6; ++i) cache.AddWriteOrder(d[i], d[i - 1]);
         for (BTPageDesc *p : d) cache.Release(p);
         d.clear();
         for (int64_t n = 7; n < 13; ++n) {
           int status;
           BTPageDesc *p = cache.GetPage(n, &status, 1, e);
           if (!p) return 1;
           cache.Release(p);
         }
         return 0;
       }},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    WritePages(7);
    hooks_ = Hooks();
    auto cache = MakeCache(c.budget);
    Error e;
    ASSERT_EQ(0, cache->Lock(BTPageCache::kLockWrite, 1, &e, nullptr, nullptr));
    std::vector<BTPageDesc *> d;
    for (int64_t n = 1; n <= 6; ++n) {
      BTPageDesc *p = Get(*cache, n);
      ASSERT_NE(nullptr, p);
      p->Buffer()[0] = 'W';
      cache->MarkDirty(p);
      hooks_.watched[n] = p;
      d.push_back(p);
    }
    ASSERT_EQ(0, c.write(*cache, d, &e)) << Text(e);
    for (int64_t n = 1; n <= 6; ++n) EXPECT_EQ('W', RawPage(n)[0]) << n;
    EXPECT_EQ(6u, hooks_.written.size());
    EXPECT_TRUE(hooks_.clean_before_written.empty());
    for (BTPageDesc *p : d) {
      EXPECT_FALSE(p->IsDirty());
      cache->Release(p);
    }
    EXPECT_EQ(0, cache->Unlock(&e));
  }
}

TEST_F(PageCacheTest, DirtyVictimIsWrittenBeforeItsBufferIsReused) {
  WritePages(3);
  auto cache = MakeCache(1);
  Error e;
  ASSERT_EQ(0, cache->Lock(BTPageCache::kLockWrite, 1, &e, nullptr, nullptr));
  BTPageDesc *one = Get(*cache, 1);
  one->Buffer()[0] = 'X';
  cache->MarkDirty(one);
  cache->Release(one);
  BTPageDesc *two = Get(*cache, 2);
  EXPECT_EQ(one, two);  // the same buffer, now page 2
  EXPECT_EQ('X', RawPage(1)[0]);
  cache->Release(two);
  EXPECT_EQ(0, cache->Unlock(&e));
}

// A node page of the given generation (trailer as given) at page n.
void WriteNode(int fd, int64_t n, int64_t generation, int64_t trailer,
               uint32_t size) {
  std::vector<char> page(size);
  std::memcpy(page.data() + 8, &generation, 8);
  std::memcpy(page.data() + 16, &n, 8);
  std::memcpy(page.data() + size - 8, &trailer, 8);
  ASSERT_EQ(static_cast<ssize_t>(size),
            pwrite(fd, page.data(), size, n * size));
}

TEST_F(PageCacheTest, AFailedReadIsReadAgainOnTheNextRequest) {
  TunableTable::SetFromText(StrPtr("dbopen.retry=0,dbopen.mismatch.delay=10"));
  WritePages(1);
  WriteNode(fd_, 1, 5, 4, kPage);  // torn
  WriteNode(fd_, 2, 7, 7, kPage);  // newer than the meta page
  hooks_.meta_generation = 6;
  auto cache = MakeCache(8, -1, true);

  struct Case {
    int64_t page;
    int status;
  };
  const Case kCases[] = {{1, 14}, {2, 15}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.page);
    BTPageDesc *d = Get(*cache, c.page, c.status);
    ASSERT_NE(nullptr, d);  // handed out for the caller to judge
    cache->Release(d);
    EXPECT_EQ(nullptr, cache->FindPage(c.page));
  }
  // Once the file holds good pages, the next requests read them.
  WriteNode(fd_, 1, 5, 5, kPage);
  hooks_.meta_generation = 7;
  for (const Case &c : kCases) {
    BTPageDesc *d = Get(*cache, c.page, 0);
    ASSERT_NE(nullptr, d);
    cache->Release(d);
    EXPECT_EQ(d, cache->FindPage(c.page));
    cache->Release(d);
  }

  // A trailing partial page: status 12, and not found afterwards either.
  ASSERT_EQ(10, pwrite(fd_, "0123456789", 10, 3 * kPage));
  BTPageDesc *partial = Get(*cache, 3, 12);
  ASSERT_NE(nullptr, partial);
  cache->Release(partial);
  EXPECT_EQ(nullptr, cache->FindPage(3));
}

// Under a lock, pages asked for one after another are read ahead in one
// call each run; the pages come out as read one by one, a page that fails
// its check is not kept but judged when it is asked for, and without a lock
// (peeking) nothing is read ahead.
TEST_F(PageCacheTest, SequentialMissesReadAheadUnderALock) {
  TunableTable::SetFromText(StrPtr("dbopen.retry=0,dbopen.mismatch.delay=10"));
  constexpr int kPages = 40;
  WritePages(1);
  for (int i = 1; i < kPages; ++i) WriteNode(fd_, i, 5, 5, kPage);
  WriteNode(fd_, 30, 7, 7, kPage);  // newer than the meta page
  hooks_.meta_generation = 6;
  struct Case {
    bool lock;
    int most_reads;
  } const kCases[] = {{true, 8}, {false, kPages - 1}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.lock);
    auto cache = MakeCache(64, -1, true);  // read-ahead runs of 8 pages
    Error e;
    if (c.lock) {
      ASSERT_EQ(0, cache->Lock(1, 0, &e, nullptr, nullptr)) << Text(e);
    }
    platform::ClearPageFileFaults();
    for (int64_t i = 1; i < kPages; ++i) {
      BTPageDesc *d = Get(*cache, i, i == 30 ? 15 : 0);
      ASSERT_NE(nullptr, d);
      EXPECT_EQ(RawPage(i), std::vector<char>(d->Buffer(), d->Buffer() + kPage))
          << "page " << i;
      cache->Release(d);
    }
    const int reads = platform::PageFileCallCount(platform::PageFileOp::kRead);
    EXPECT_LE(reads, c.most_reads);
    EXPECT_GE(reads, c.lock ? 6 : kPages - 1);
    EXPECT_EQ(nullptr, cache->FindPage(30));
    if (c.lock) cache->Unlock(&e);
  }
}

TEST_F(PageCacheTest, NewPagesAreAppendedZeroed) {
  WritePages(2);
  auto cache = MakeCache(4);
  Error e;
  ASSERT_EQ(0, cache->Lock(BTPageCache::kLockWrite, 1, &e, nullptr, nullptr));
  BTPageDesc *d = cache->getNewPage(&e);
  ASSERT_NE(nullptr, d) << Text(e);
  EXPECT_EQ(2, d->PageNumber());
  EXPECT_EQ(1, d->PinCount());
  EXPECT_EQ(3, cache->PageCount());
  EXPECT_EQ(std::vector<char>(kPage, 0), RawPage(2));
  EXPECT_EQ(1u, cache->NewPages());
  cache->Release(d);

  // A failed append returns null and keeps the buffer for reuse.
  platform::ArmPageFileFault(platform::PageFileOp::kWrite, EIO, 1);
  EXPECT_EQ(nullptr, cache->getNewPage(&e));
  EXPECT_TRUE(e.Failed());
  EXPECT_EQ(3, cache->PageCount());
  int64_t allocated = cache->BuffersAllocated();
  Error e2;
  d = cache->getNewPage(&e2);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(3, d->PageNumber());
  EXPECT_EQ(allocated, cache->BuffersAllocated());
  cache->Release(d);
  EXPECT_EQ(0, cache->Unlock(&e2));
}

TEST_F(PageCacheTest, MemoryDiskNeverTouchesTheFile) {
  std::vector<char> block(4 * kPage, 'm');
  auto cache = MakeCache(1);
  cache->SetMemoryDisk(block.data(), 4);
  EXPECT_EQ(4, cache->PageCount());
  EXPECT_EQ(4, cache->Budget());
  BTPageDesc *d = Get(*cache, 2);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(block.data() + 2 * kPage, d->Buffer());
  EXPECT_TRUE(d->IsExternal());
  EXPECT_EQ(nullptr, Get(*cache, 4, BTPageCache::kPageNoBuffer));

  Error e;
  testing::internal::CaptureStdout();
  EXPECT_EQ(nullptr, cache->getNewPage(&e));
  EXPECT_EQ("getNewPage on Memory disk!\n",
            testing::internal::GetCapturedStdout());

  ASSERT_EQ(0, cache->Lock(BTPageCache::kLockWrite, 1, &e, nullptr, nullptr));
  cache->MarkDirty(d);
  cache->Release(d);
  EXPECT_EQ(0, cache->Flush(1, &e));
  EXPECT_EQ(0, cache->Unlock(&e));
  EXPECT_EQ(0, lseek(fd_, 0, SEEK_END));
  cache->Invalidate(0);
  BTPageDesc *again = cache->FindPage(2);
  EXPECT_EQ(d, again);
  cache->Release(again);

  // Without a block the cache makes the buffers itself.
  auto own = MakeCache(1);
  own->SetMemoryDisk(nullptr, 2);
  BTPageDesc *p = Get(*own, 1);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0, p->Buffer()[0]);
  own->Release(p);
}

TEST_F(PageCacheTest, OnlyRegularFilesAreAccepted) {
  int dir = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  fds_.push_back(dir);
  Error e;
  BTPageCache cache(dir, kPage, 4, nullptr, nullptr, nullptr, &e);
  EXPECT_FALSE(cache.Usable());
  EXPECT_TRUE(e.FirstMessageIs(MsgBt::kCorrupt));
  int status = -1;
  EXPECT_EQ(nullptr, cache.GetPage(0, &status, 0, &e));
  EXPECT_EQ(BTPageCache::kPageNoBuffer, status);

  struct Case {
    unsigned status;
    const char *text;
  };
  const Case kCases[] = {
      {1, "BTree is corrupt!"},
      {4, "Allocation failure in db!"},
      {6,
       "BTree has already been accessed by a later version of the Quillmar "
       "server!"},
      {9, "Internal BTree system failure!"},
  };
  EXPECT_EQ(nullptr, MsgBt::ForStatus(0));
  for (const Case &c : kCases) {
    EXPECT_STREQ(c.text, MsgBt::ForStatus(c.status)->fmt);
  }
}

TEST_F(PageCacheTest, WaitForWriterWaitsOutAnExclusiveHolder) {
  WritePages(1);
  auto mine = MakeCache(4);
  auto theirs = MakeCache(4, OpenFile());
  Error e;
  ASSERT_EQ(0, theirs->Lock(BTPageCache::kLockWrite, 1, &e, nullptr, nullptr));
  std::thread letgo([&theirs] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Error e2;
    theirs->Unlock(&e2);
  });
  EXPECT_EQ(0, mine->WaitForWriter(&e));
  letgo.join();
  EXPECT_FALSE(mine->PageFile()->Locked());
  // Holding a lock already, it keeps it.
  ASSERT_EQ(0, mine->Lock(BTPageCache::kLockRead, 1, &e, nullptr, nullptr));
  EXPECT_EQ(0, mine->WaitForWriter(&e));
  EXPECT_TRUE(mine->PageFile()->Locked());
  EXPECT_EQ(8, theirs->Lock(BTPageCache::kLockWrite, 1, &e, nullptr, nullptr));
  // A peek takes no lock.
  EXPECT_EQ(0, theirs->Lock(BTPageCache::kLockPeek, 0, &e, nullptr, nullptr));
  EXPECT_FALSE(theirs->PageFile()->Locked());
}

// --- The meta-page handle ---

std::vector<char> Header(uint32_t magic, uint32_t level) {
  std::vector<char> page(kPage);
  std::memcpy(page.data(), &magic, 4);
  std::memcpy(page.data() + 4, &level, 4);
  return page;
}

TEST_F(PageCacheTest, HeadersAreJudgedByMagicAndLevel) {
  struct Case {
    uint32_t magic, level;
    int header_status, level_status;
    bool usable, valid, swapped;
  };
  const Case kCases[] = {
      {0xEDFF, 1, 0, 0, true, true, false},
      {0xEDFF, 0, 0, 0, true, true, false},
      {0xEDFF, 2, 0, 13, true, false, false},
      {0xFFED0000, 0x01000000, 0, 0, true, true, true},
      {0xFFED0000, 0x02000000, 10, 13, false, false, false},
      {0, 0, 10, 0, true, false, false},
      {0, 1, 10, 0, false, false, false},
      {0xEE00, 1, 16, 0, false, false, false},
      {0xEE09, 1, 16, 0, false, false, false},
      {0xEE0A, 1, 10, 0, false, false, false},
      {0xEDB6, 1, 17, 0, false, false, false},
      {0x53162, 1, 17, 0, false, false, false},
      {0x1234, 1, 10, 0, false, false, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.magic << " " << c.level);
    std::vector<char> page = Header(c.magic, c.level);
    ASSERT_EQ(static_cast<ssize_t>(kPage), pwrite(fd_, page.data(), kPage, 0));
    auto cache = MakeCache(4);
    BTPage meta(cache.get(), Get(*cache, 0));
    EXPECT_EQ(c.header_status, meta.HeaderStatus());
    EXPECT_EQ(c.level_status, meta.LevelStatus());
    EXPECT_EQ(c.usable, meta.Usable());
    EXPECT_EQ(c.valid, meta.Valid());
    EXPECT_EQ(c.swapped, meta.Swapped());
    if (c.swapped) {
      EXPECT_EQ(BTPage::kMagic, meta.Magic());
    }
    meta.Release();
    EXPECT_EQ(0u, meta.Magic());  // an empty handle reads 0
  }
  // A handle over another page is empty.
  WritePages(2);
  auto cache = MakeCache(4);
  BTPageDesc *one = Get(*cache, 1);
  BTPage other(cache.get(), one);
  EXPECT_FALSE(other.Usable());
  EXPECT_EQ(nullptr, other.Descriptor());
  EXPECT_EQ(0, other.HeaderStatus());
  EXPECT_EQ(0, other.Generation());
  cache->Release(one);
}

// A table file driven as the B-tree file drives it: create, then writes
// that change pages, each under the write lock.
class Table {
 public:
  Table(int fd, Hooks *hooks, bool no_owner = false) {
    Error e;
    cache_ = std::make_unique<BTPageCache>(fd, kPage, 8, nullptr, &Hooks::Out,
                                           hooks, &e);
    Lock(BTPageCache::kLockWrite);
    int status = 0;
    BTPageDesc *d0 = cache_->GetPage(0, &status, 0, &e);
    if (!d0) d0 = cache_->getNewPage(&e);
    meta_ = std::make_unique<BTPage>(cache_.get(), d0);
    if (!meta_->Valid()) {
      meta_->InitHeader(kPage, no_owner);
      BTPageDesc *d1 = cache_->getNewPage(&e);
      meta_->MarkDirty(d1);
      cache_->Release(d1);
    }
    Unlock();
  }
  ~Table() { meta_->Release(); }

  int Lock(int kind) {
    Error e;
    return cache_->Lock(kind, 0, &e, nullptr, nullptr);
  }
  // Ends a lock as the B-tree file does.
  int Unlock() {
    Error e;
    if (cache_->HasDirtyPages()) {
      meta_->EndWrite();
      if (cache_->Flush(0, &e) != 0) return 1;
      meta_->CommitGeneration();
    }
    return cache_->Unlock(&e);
  }
  // Under the write lock: changes page 1, stamping it with the write's
  // generation.
  void ChangePage() {
    Error e;
    int status = 0;
    BTPageDesc *d = cache_->GetPage(1, &status, 0, &e);
    int64_t generation = meta_->NextGeneration();
    std::memcpy(d->Buffer() + 8, &generation, 8);
    meta_->MarkDirty(d);
    cache_->Release(d);
  }
  void Write() {
    Lock(BTPageCache::kLockWrite);
    Error e;
    meta_->BeginWrite(&e);
    ChangePage();
    Unlock();
  }
  // Whether a newly taken read lock finds the file changed; drops the cache
  // (keeping page 0) when it does, as the B-tree file would.
  int LockFindsChange() {
    Lock(BTPageCache::kLockRead);
    Error e;
    int changed = meta_->HasChanged(&e);
    if (changed) {
      // Page 0 now holds the file's header; every other page goes.
      meta_->Release();
      cache_->Invalidate(1);
      int status = 0;
      meta_ = std::make_unique<BTPage>(cache_.get(),
                                       cache_->GetPage(0, &status, 0, &e));
    }
    Unlock();
    return changed;
  }

  BTPageCache &cache() { return *cache_; }
  BTPage &meta() { return *meta_; }

 private:
  std::unique_ptr<BTPageCache> cache_;
  std::unique_ptr<BTPage> meta_;
};

struct DiskHeader {
  int64_t generation;
  uint32_t owner;
  uint32_t bad_releases;
};

DiskHeader ReadHeader(int fd) {
  char header[56];
  EXPECT_EQ(56, pread(fd, header, 56, 0));
  DiskHeader h;
  std::memcpy(&h.generation, header + 32, 8);
  std::memcpy(&h.owner, header + 48, 4);
  std::memcpy(&h.bad_releases, header + 52, 4);
  return h;
}

TEST_F(PageCacheTest, OwnerAndGenerationCycle) {
  const uint32_t me = static_cast<uint32_t>(gettid());
  Table table(fd_, &hooks_);
  BTPage &meta = table.meta();
  // Created: level 1, generation 1, flags 1, no owner left behind.
  EXPECT_TRUE(meta.Valid());
  EXPECT_EQ(1u, meta.Level());
  EXPECT_EQ(kPage, meta.PageSize());
  EXPECT_EQ(1u, meta.ChecksumFlag());
  EXPECT_EQ(1, meta.Generation());
  EXPECT_EQ(0, meta.PendingGeneration());
  DiskHeader h = ReadHeader(fd_);
  EXPECT_EQ(1, h.generation);
  EXPECT_EQ(0u, h.owner);

  // A clean write: BeginWrite does nothing; the first change claims the
  // file, and the claim reaches the file before anything else.
  ASSERT_EQ(0, table.Lock(BTPageCache::kLockWrite));
  Error e;
  meta.BeginWrite(&e);
  EXPECT_FALSE(table.cache().HasDirtyPages());
  hooks_.written.clear();
  table.ChangePage();
  EXPECT_EQ((std::vector<int64_t>{0}), hooks_.written);
  h = ReadHeader(fd_);
  EXPECT_EQ(me, h.owner);
  EXPECT_EQ(1, h.generation);
  EXPECT_EQ(2, meta.PendingGeneration());
  table.ChangePage();  // the same write: no second claim
  EXPECT_EQ(2, meta.NextGeneration());
  ASSERT_EQ(0, table.Unlock());
  EXPECT_EQ((std::vector<int64_t>{0, 1, 0}), hooks_.written);
  h = ReadHeader(fd_);
  EXPECT_EQ(2, h.generation);  // the generation the changed pages carry
  EXPECT_EQ(0u, h.owner);
  EXPECT_EQ(2, meta.Generation());
  EXPECT_EQ(0, meta.PendingGeneration());
  EXPECT_EQ(0u, h.bad_releases);

  // A writer that never ended its write: the next BeginWrite claims the
  // file at once, counts the bad release, and the write moves the
  // generation by two.
  uint32_t dead = 4242;
  ASSERT_EQ(4, pwrite(fd_, &dead, 4, 48));
  EXPECT_EQ(1, table.LockFindsChange());
  ASSERT_EQ(0, table.Lock(BTPageCache::kLockWrite));
  table.meta().BeginWrite(&e);
  EXPECT_TRUE(table.cache().HasDirtyPages());
  h = ReadHeader(fd_);
  EXPECT_EQ(me, h.owner);
  EXPECT_EQ(1u, h.bad_releases);
  table.ChangePage();
  ASSERT_EQ(0, table.Unlock());
  h = ReadHeader(fd_);
  EXPECT_EQ(4, h.generation);
  EXPECT_EQ(0u, h.owner);
  EXPECT_FALSE(e.Failed());
}

TEST_F(PageCacheTest, FilesWithoutOwnerStillAdvanceTheGeneration) {
  Table table(fd_, &hooks_, true);
  EXPECT_EQ(BTPage::kNoOwner, table.meta().Owner());
  ASSERT_EQ(0, table.Lock(BTPageCache::kLockWrite));
  EXPECT_EQ(1, table.meta().Claim());  // nothing to claim
  ASSERT_EQ(0, table.Unlock());
  table.Write();
  DiskHeader h = ReadHeader(fd_);
  EXPECT_EQ(BTPage::kNoOwner, h.owner);
  EXPECT_EQ(2, h.generation);
  EXPECT_EQ(0, table.LockFindsChange());
}

TEST_F(PageCacheTest, AnotherDescriptorSeesAWriteAndNothingElse) {
  Table writer(fd_, &hooks_);
  Table reader(OpenFile(), &hooks_);
  EXPECT_EQ(0, reader.LockFindsChange());
  EXPECT_EQ(0, writer.LockFindsChange());
  writer.Write();
  EXPECT_EQ(0, writer.LockFindsChange());  // its own write
  EXPECT_EQ(1, reader.LockFindsChange());
  EXPECT_EQ(2, reader.meta().Generation());
  EXPECT_EQ(0, reader.LockFindsChange());
}

TEST_F(PageCacheTest, AForkedChildSeesAWriteAndNothingElse) {
  Table parent(fd_, &hooks_);
  int to_child[2], to_parent[2];
  ASSERT_EQ(0, pipe(to_child));
  ASSERT_EQ(0, pipe(to_parent));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child keeps its own cache over its own open of the file. For
    // each word from the parent it takes a lock and answers whether it
    // found the file changed; on 'w' it then writes itself.
    close(to_child[1]);
    close(to_parent[0]);
    Hooks hooks;
    Table table(open(path_.c_str(), O_RDWR | O_CLOEXEC), &hooks);
    char command;
    while (read(to_child[0], &command, 1) == 1) {
      char changed = static_cast<char>('0' + table.LockFindsChange());
      if (command == 'w') table.Write();
      if (write(to_parent[1], &changed, 1) != 1) _exit(1);
    }
    _exit(0);
  }
  close(to_child[0]);
  close(to_parent[1]);
  auto ask = [&](char command) {
    char answer = '?';
    EXPECT_EQ(1, write(to_child[1], &command, 1));
    EXPECT_EQ(1, read(to_parent[0], &answer, 1));
    return answer;
  };
  EXPECT_EQ('0', ask('r'));
  parent.Write();
  EXPECT_EQ('1', ask('r'));  // the parent's write
  EXPECT_EQ('0', ask('r'));  // and nothing since
  EXPECT_EQ(0, parent.LockFindsChange());
  EXPECT_EQ('0', ask('w'));
  EXPECT_EQ(1, parent.LockFindsChange());  // the child's write
  EXPECT_EQ(0, parent.LockFindsChange());
  EXPECT_EQ(3, parent.meta().Generation());
  close(to_child[1]);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(to_parent[0]);
}

TEST_F(PageCacheTest, SettersClaimTheFileOrMarkThePageDirty) {
  Table table(fd_, &hooks_);
  BTPage &meta = table.meta();
  EXPECT_EQ(1, meta.LastPage());  // the word is 0: page count - 1
  ASSERT_EQ(0, table.Lock(BTPageCache::kLockWrite));
  Error e;
  meta.BeginWrite(&e);
  EXPECT_EQ(0, meta.SetLastPage(1));
  EXPECT_FALSE(table.cache().HasDirtyPages());
  EXPECT_EQ(1, meta.SetLastPage(9));  // the old last page
  EXPECT_EQ(static_cast<uint32_t>(gettid()), ReadHeader(fd_).owner);
  EXPECT_EQ(9, meta.LastPage());
  meta.SetCaseStamp(2);
  meta.SetFreeRoot(7);
  meta.ToggleFlags(0x0F0F);
  meta.ToggleFlags(0x00FF);
  EXPECT_EQ(2u, meta.CaseStamp());
  EXPECT_EQ(7, meta.FreeRoot());
  EXPECT_EQ(0x0FF0u, meta.ToggledBits());
  BTPageDesc *one = table.cache().FindPage(1);
  ASSERT_NE(nullptr, one);
  meta.MetaWrittenBefore(one);
  EXPECT_EQ(meta.Descriptor(), one->Before().Get(0));
  table.cache().Release(one);
  ASSERT_EQ(0, table.Unlock());

  char header[56];
  ASSERT_EQ(56, pread(fd_, header, 56, 0));
  int64_t last, root;
  uint32_t stamp, toggled;
  std::memcpy(&stamp, header + 12, 4);
  std::memcpy(&last, header + 16, 8);
  std::memcpy(&root, header + 24, 8);
  std::memcpy(&toggled, header + 44, 4);
  EXPECT_EQ(2u, stamp);
  EXPECT_EQ(9, last);
  EXPECT_EQ(7, root);
  EXPECT_EQ(0x0FF0u, toggled);
}

}  // namespace
