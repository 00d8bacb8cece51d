/*
 * Tests BTPageFile, which reads and writes fixed-size pages of a file descriptor, passes each page
 * through optional read and write hooks, and takes shared or exclusive file locks. Each
 * PageFileTest case gets a fresh file in its own temporary directory. Failures are injected
 * through the platform page-file fault layer: a fault is armed before the call it should hit, and
 * its effect is checked through return codes, Error text and platform call counts. The BTPageHooks
 * tests call the static CheckPageIn and ConvertPageOut directly on byte-order conversion of leaf,
 * internal and meta pages, including damaged foreign pages.
 */
#include "db/btpagefile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "db/dbmoncounters.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "platform/pagefile.h"
#include "tests/support/testkit.h"

namespace btpagefile_test {

// Every BTPageFile here is built with this page size, and the raw pread/pwrite offsets, the
// NodePage trailer and the hook layouts below are all computed from it.
constexpr int kPage = 512;

using testkit::Text;

// A fresh file in a temporary directory, with tunables and page-file faults
// put back afterwards. The page-file counters start at 0: tests of other
// suites leave them counting.
class PageFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // ShortTransfersAreRepeated and AFaultCanLetTheFirstCallsPass compare exact call counts, which
    // holds only because the counts are reset here.
    platform::ClearPageFileFaults();
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array.
    char dir[] = "/tmp/qf_btpagefile_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    dir_ = dir;
    path_ = dir_ + "/db.test";
    // fd_ is still -1 during this call, so Open keeps it out of extra_ and TearDown closes it on
    // its own.
    fd_ = Open(O_RDWR | O_CREAT);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    platform::ClearPageFileFaults();
    for (int fd : extra_) close(fd);
    close(fd_);
    // The file is unlinked before rmdir because rmdir only removes an empty directory.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }

  int Open(int flags) {
    int fd = open(path_.c_str(), flags | O_CLOEXEC, 0600);
    // Only descriptors other than fd_ are recorded, so each one opened by a test is closed exactly
    // once in TearDown.
    if (fd >= 0 && fd != fd_ && fd_ >= 0) extra_.push_back(fd);
    return fd;
  }

  // Page n filled with its number's byte pattern.
  static std::vector<char> Pattern(int64_t n) {
    std::vector<char> page(kPage);
    // The value n * 31 + i is truncated to char, so page 2 begins 62, 63, 64, and pages with
    // different numbers differ from their first byte.
    for (int i = 0; i < kPage; ++i) page[i] = static_cast<char>(n * 31 + i);
    return page;
  }

  TunableSnapshot tunables_;
  std::string dir_;
  std::string path_;
  int fd_ = -1;
  std::vector<int> extra_;
};

TEST_F(PageFileTest, PagesLieAtMultiplesOfThePageSize) {
  BTPageFile file(fd_, kPage, nullptr, nullptr, nullptr);
  Error e;
  for (int64_t n = 0; n < 4; ++n) {
    std::vector<char> page = Pattern(n);
    // WritePage returns 1 on success and 0 on failure.
    ASSERT_EQ(1, file.WritePage(n, page.data(), &e));
  }
  // The pages are read back in reverse, so each ReadPage has to locate its page from the page
  // number alone.
  for (int64_t n = 3; n >= 0; --n) {
    std::vector<char> raw(kPage);
    // This reads the file directly, bypassing BTPageFile, to show that page n lies at byte n *
    // 512.
    ASSERT_EQ(kPage, pread(fd_, raw.data(), kPage, n * kPage));
    EXPECT_EQ(Pattern(n), raw);
    std::vector<char> back(kPage);
    ASSERT_EQ(BTPageFile::kReadOk, file.ReadPage(n, back.data(), &e));
    EXPECT_EQ(Pattern(n), back);
  }
  BTFileStat st;
  ASSERT_EQ(0, file.Stat(&st));
  // Four pages of 512 bytes give 2048.
  EXPECT_EQ(4 * kPage, st.size);
  EXPECT_EQ(0x8000u, st.mode);

  // The page just past the end: nothing read, nothing reported.
  std::vector<char> buf(kPage);
  EXPECT_EQ(BTPageFile::kReadNothing, file.ReadPage(4, buf.data(), &e));
  EXPECT_FALSE(e.Failed());
  // A trailing partial page is a short read.
  ASSERT_EQ(100, pwrite(fd_, buf.data(), 100, 4 * kPage));
  EXPECT_EQ(BTPageFile::kReadShort, file.ReadPage(4, buf.data(), &e));
  EXPECT_FALSE(e.Failed());
  // Page numbers that no file can hold are refused, never turned into a
  // wrapped offset.
  EXPECT_EQ(BTPageFile::kReadNothing, file.ReadPage(-1, buf.data(), &e));
  // INT64_MAX / 512 is 18014398509481983, whose offset 9223372036854775296 plus one page comes to
  // 9223372036854775808, past INT64_MAX; the write returns 0 and sets the error.
  EXPECT_EQ(0, file.WritePage(INT64_MAX / kPage, buf.data(), &e));
  EXPECT_TRUE(e.Failed());
}

TEST_F(PageFileTest, ShortTransfersAreRepeated) {
  BTPageFile file(fd_, kPage, nullptr, nullptr, nullptr);
  // Each transfer now moves at most 100 bytes, so the page passes only if WritePage and ReadPage
  // keep transferring until all 512 bytes are done, while the counts below still show one call per
  // page operation.
  platform::SetPageFileTransferLimit(100);
  Error e;
  std::vector<char> page = Pattern(7);
  ASSERT_EQ(1, file.WritePage(2, page.data(), &e));
  std::vector<char> back(kPage);
  ASSERT_EQ(BTPageFile::kReadOk, file.ReadPage(2, back.data(), &e));
  EXPECT_EQ(page, back);
  EXPECT_EQ(1, platform::PageFileCallCount(platform::PageFileOp::kWrite));
  EXPECT_EQ(1, platform::PageFileCallCount(platform::PageFileOp::kRead));
}

TEST_F(PageFileTest, SystemFailuresNameTheirOperation) {
  BTPageFile file(fd_, kPage, nullptr, nullptr, nullptr);
  std::vector<char> page = Pattern(1);
  struct Case {
    platform::PageFileOp op;
    const char *operation;
  };
  // Each case pairs an operation with the word its failure message must contain.
  const Case kCases[] = {
      {platform::PageFileOp::kWrite, "WriteFile"},
      {platform::PageFileOp::kRead, "ReadFile"},
      {platform::PageFileOp::kSync, "FlushFileBuffers"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.operation);
    Error e;
    platform::ArmPageFileFault(c.op, EIO, 1);
    int rc = c.op == platform::PageFileOp::kWrite
                 ? file.WritePage(0, page.data(), &e)
             : c.op == platform::PageFileOp::kRead
                 ? file.ReadPage(0, page.data(), &e)
                 : file.Sync(&e);
    // WritePage and Sync fail with 0, ReadPage with "nothing read".
    EXPECT_EQ(c.op == platform::PageFileOp::kRead ? 1 : 0, rc);
    EXPECT_NE(std::string::npos, Text(e).find(c.operation)) << Text(e);
  }
  // The single armed faults are all used up by now, so a plain Sync succeeds again.
  Error e;
  EXPECT_EQ(1, file.Sync(&e));
  EXPECT_FALSE(e.Failed());
}

// A disk that fills part-way: the first writes go out, the next ones fail.
TEST_F(PageFileTest, AFaultCanLetTheFirstCallsPass) {
  BTPageFile file(fd_, kPage, nullptr, nullptr, nullptr);
  std::vector<char> page = Pattern(2);
  // With these arguments the first three writes pass, the next two fail with ENOSPC, and the sixth
  // passes again, as want lists.
  platform::ArmPageFileFault(platform::PageFileOp::kWrite, ENOSPC, 2, 3);
  const int want[] = {1, 1, 1, 0, 0, 1};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // A fresh Error in each round keeps an earlier failure from showing up in a later check.
    Error e;
    EXPECT_EQ(want[i], file.WritePage(i, page.data(), &e));
    EXPECT_EQ(want[i] == 0, e.Failed());
  }
  // Failed writes still reach the platform layer and are counted.
  EXPECT_EQ(6, platform::PageFileCallCount(platform::PageFileOp::kWrite));
}

// Read-hook owner: the page checks of a native file against a meta
// generation, counting every call.
struct HookOwner {
  // NodePage generations above this value count as newer than meta, as in the case that writes
  // generation 5.
  int64_t meta_generation = 3;
  int calls = 0;
  // This has the read-hook signature: the owner pointer given to BTPageFile, the page number and
  // the page just read; calls counts every run of the hook, retries included.
  static int Check(void *owner, int64_t page, char *buffer) {
    HookOwner *o = static_cast<HookOwner *>(owner);
    ++o->calls;
    // False selects the native byte order, so the page is only checked, not converted.
    return BTPageFile::CheckPageIn(page, buffer, kPage, false,
                                   o->meta_generation);
  }
};

// A node page with a generation in its header and trailer.
std::vector<char> NodePage(int64_t own, int64_t generation, int64_t trailer) {
  std::vector<char> page(kPage);
  page[0] = '1';
  page[2] = 2;  // leaf
  page[4] = 24;
  // The header generation at byte 8 and the trailer in the last 8 bytes are the two values the
  // torn cases make disagree, 3 against 2.
  std::memcpy(page.data() + 8, &generation, 8);
  std::memcpy(page.data() + 16, &own, 8);
  std::memcpy(page.data() + kPage - 8, &trailer, 8);
  return page;
}

TEST_F(PageFileTest, ReadHookJudgesTornAndNewerPages) {
  // The mismatch delay is set once for all cases, while the retry count changes per case.
  TunableTable::SetFromText(StrPtr("dbopen.mismatch.delay=10"));
  struct Case {
    const char *name;
    int retry;
    int64_t page, own, generation, trailer;
    int status;
    int reads;
  };
  // In the reads column, a torn page with retry 2 is read three times (the first read plus two
  // retries) and with retry 0 only once; a newer page is not retried; and a page with own 0, or
  // page 0, passes with status 0 despite its mismatched generations.
  const Case kCases[] = {
      {"intact", 10, 1, 1, 3, 3, 0, 1},
      {"torn, no retry", 0, 1, 1, 3, 2, 14, 1},
      {"torn, two retries", 2, 1, 1, 3, 2, 14, 3},
      {"newer than meta", 10, 1, 1, 5, 5, 15, 1},
      {"never a node", 10, 1, 0, 9, 2, 0, 1},
      {"meta page", 10, 0, 1, 9, 2, 0, 1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    TunableTable::SetFromText(
        StrPtr(("dbopen.retry=" + std::to_string(c.retry)).c_str()));
    HookOwner owner;
    // A new owner and file for each case start calls at 0.
    BTPageFile file(fd_, kPage, &HookOwner::Check, nullptr, &owner);
    std::vector<char> page = NodePage(c.own, c.generation, c.trailer);
    Error e;
    ASSERT_EQ(1, file.WritePage(c.page, page.data(), &e));
    std::vector<char> back(kPage);
    EXPECT_EQ(c.status, file.ReadPage(c.page, back.data(), &e));
    EXPECT_EQ(c.reads, owner.calls);
    EXPECT_FALSE(e.Failed());
  }
}

TEST_F(PageFileTest, WriteHookChoosesTheBytesWritten) {
  struct Owner {
    std::vector<int64_t> order;
    std::vector<char> copy = std::vector<char>(kPage, 'w');
    // The write hook ignores the page it is given, returns the bytes to be written instead, and
    // records the page numbers in call order.
    static char *Out(void *owner, int64_t page, char *) {
      Owner *o = static_cast<Owner *>(owner);
      o->order.push_back(page);
      return o->copy.data();
    }
  } owner;
  BTPageFile file(fd_, kPage, nullptr, &Owner::Out, &owner);
  Error e;
  std::vector<char> page = Pattern(1);
  ASSERT_EQ(1, file.WritePage(3, page.data(), &e));
  ASSERT_EQ(1, file.WritePage(1, page.data(), &e));
  // The hook runs once per write, in the order the writes were made.
  EXPECT_EQ((std::vector<int64_t>{3, 1}), owner.order);
  std::vector<char> raw(kPage);
  ASSERT_EQ(kPage, pread(fd_, raw.data(), kPage, 3 * kPage));
  // The file holds the hook's 'w' bytes, not Pattern(1).
  EXPECT_EQ(owner.copy, raw);
}

// Attaches storage to the lock-wait counter for one test.
class LockWaitStorage {
 public:
  // The global counter points at slots_ only while this object lives, and the destructor detaches
  // it before the storage goes away.
  LockWaitStorage() { g_mon_lockwait.Attach(slots_); }
  ~LockWaitStorage() { g_mon_lockwait.Attach(nullptr); }

 private:
  int64_t slots_[2] = {0, 0};
};

TEST_F(PageFileTest, NoWaitLockHeldElsewhereIsEightWithoutError) {
  int other = Open(O_RDWR);
  ASSERT_GE(other, 0);
  BTPageFile reader(other, kPage, nullptr, nullptr, nullptr);
  BTPageFile writer(fd_, kPage, nullptr, nullptr, nullptr);
  Error e;
  // The first argument chooses shared (0) or exclusive (1), and a 1 in the second makes the
  // request return at once instead of waiting.
  ASSERT_EQ(0, reader.Lock(0, 1, &e, nullptr, nullptr));
  EXPECT_TRUE(reader.Locked());
  EXPECT_FALSE(reader.Exclusive());

  // An exclusive no-wait request against a shared lock held through another descriptor returns 8,
  // leaves the Error without a failure or message, and leaves the file unlocked.
  EXPECT_EQ(8, writer.Lock(1, 1, &e, nullptr, nullptr));
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(0, e.MessageCount());
  EXPECT_FALSE(writer.Locked());
  // Shared locks live together.
  EXPECT_EQ(0, writer.Lock(0, 1, &e, nullptr, nullptr));
  ASSERT_EQ(0, writer.Unlock(&e));

  ASSERT_EQ(0, reader.Unlock(&e));
  EXPECT_FALSE(reader.Locked());
  // With the roles swapped, the shared request is now the one turned away with 8.
  EXPECT_EQ(0, writer.Lock(1, 1, &e, nullptr, nullptr));
  EXPECT_TRUE(writer.Exclusive());
  EXPECT_EQ(8, reader.Lock(0, 1, &e, nullptr, nullptr));
  EXPECT_FALSE(e.Failed());
}

TEST_F(PageFileTest, ExclusiveLockOnReadOnlyDescriptorStillKeepsWritersOut) {
  int ro = Open(O_RDONLY);
  int other = Open(O_RDWR);
  ASSERT_GE(ro, 0);
  ASSERT_GE(other, 0);
  BTPageFile mine(ro, kPage, nullptr, nullptr, nullptr);
  BTPageFile theirs(other, kPage, nullptr, nullptr, nullptr);
  Error e;
  ASSERT_EQ(0, mine.Lock(1, 1, &e, nullptr, nullptr));
  // The exclusive lock taken through an O_RDONLY descriptor turns away another exclusive request
  // with 8, yet still admits a shared one.
  EXPECT_EQ(8, theirs.Lock(1, 1, &e, nullptr, nullptr));
  EXPECT_EQ(0, theirs.Lock(0, 1, &e, nullptr, nullptr));
  EXPECT_FALSE(e.Failed());
}

TEST_F(PageFileTest, WaitingLockGivesUpWhenTheCallbackSaysSo) {
  TunableTable::SetFromText(StrPtr("filesys.locktimeout=10"));
  LockWaitStorage storage;
  int other = Open(O_RDWR);
  BTPageFile holder(other, kPage, nullptr, nullptr, nullptr);
  BTPageFile waiter(fd_, kPage, nullptr, nullptr, nullptr);
  Error e;
  ASSERT_EQ(0, holder.Lock(1, 1, &e, nullptr, nullptr));

  struct Asked {
    int times = 0;
    int64_t waiting = -1;
    // Stop records the lock-wait counter at the time it is asked and returns 0, which makes Lock
    // give up.
    static int Stop(void *context) {
      Asked *a = static_cast<Asked *>(context);
      ++a->times;
      a->waiting = g_mon_lockwait.Value();
      return 0;
    }
  } asked;
  // A waiting shared request against the holder's exclusive lock asks the callback once, then
  // fails with 1 and a message about the lock.
  EXPECT_EQ(1, waiter.Lock(0, 0, &e, &Asked::Stop, &asked));
  EXPECT_EQ(1, asked.times);
  EXPECT_EQ(1, asked.waiting);  // counted while it waited
  // The waiting count is taken back once the request ends.
  EXPECT_EQ(0, g_mon_lockwait.Value());
  EXPECT_NE(std::string::npos, Text(e).find("lock")) << Text(e);
  EXPECT_FALSE(waiter.Locked());
}

TEST_F(PageFileTest, WaitingLockIsGrantedWhenTheHolderLetsGo) {
  TunableTable::SetFromText(StrPtr("filesys.locktimeout=10"));
  LockWaitStorage storage;
  int other = Open(O_RDWR);
  BTPageFile holder(other, kPage, nullptr, nullptr, nullptr);
  BTPageFile waiter(fd_, kPage, nullptr, nullptr, nullptr);
  Error e;
  ASSERT_EQ(0, holder.Lock(0, 1, &e, nullptr, nullptr));

  struct Release {
    BTPageFile *holder;
    int times = 0;
    // After3 returns 1 to keep waiting, and on its third call it releases the holder's lock so
    // that a later attempt can succeed.
    static int After3(void *context) {
      Release *r = static_cast<Release *>(context);
      if (++r->times == 3) {
        Error e;
        r->holder->Unlock(&e);
      }
      return 1;
    }
  } release{&holder};
  EXPECT_EQ(0, waiter.Lock(1, 0, &e, &Release::After3, &release));
  EXPECT_GE(release.times, 3);
  EXPECT_TRUE(waiter.Exclusive());
  EXPECT_EQ(0, g_mon_lockwait.Value());
  EXPECT_FALSE(e.Failed());

  // Without a callback the request simply waits.
  std::thread letgo([&waiter] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Error e2;
    waiter.Unlock(&e2);
  });
  EXPECT_EQ(0, holder.Lock(1, 0, &e, nullptr, nullptr));
  letgo.join();
}

TEST_F(PageFileTest, UnlockingAnUnlockedFileIsReported) {
  BTPageFile file(fd_, kPage, nullptr, nullptr, nullptr);
  Error e;
  testing::internal::CaptureStderr();
  // Unlocking a file that holds no lock returns 0 but writes the message to stderr.
  EXPECT_EQ(0, file.Unlock(&e));
  EXPECT_EQ("Unlocking unlocked file\n",
            testing::internal::GetCapturedStderr());

  platform::ArmPageFileFault(platform::PageFileOp::kLock, EIO, 1);
  // A waiting request that hits a lock fault fails with 1 and a lock message rather than waiting.
  ASSERT_EQ(1, file.Lock(1, 0, &e, nullptr, nullptr));
  EXPECT_NE(std::string::npos, Text(e).find("lock")) << Text(e);
  // A no-wait request that fails for another reason than a held lock is an
  // error too, not "held elsewhere".
  Error e2;
  platform::ArmPageFileFault(platform::PageFileOp::kLock, EBADF, 1);
  EXPECT_EQ(1, file.Lock(1, 1, &e2, nullptr, nullptr));
  EXPECT_TRUE(e2.Failed());
  Error e3;
  // The EBADF fault was used by the previous call, so this lock is granted.
  ASSERT_EQ(0, file.Lock(1, 1, &e3, nullptr, nullptr));
  platform::ArmPageFileFault(platform::PageFileOp::kLock, EIO, 1);
  // A failed unlock returns 1, names the unlock, and leaves the file counted as locked.
  EXPECT_EQ(1, file.Unlock(&e3));
  EXPECT_NE(std::string::npos, Text(e3).find("unlock")) << Text(e3);
  EXPECT_TRUE(file.Locked());
}

// --- Hooks of files in the other byte order ---

void Put16(std::vector<char> &p, int at, uint16_t v) {
  // These helpers copy through memcpy in host byte order, so offsets need not be aligned.
  std::memcpy(p.data() + at, &v, 2);
}
void Put32(std::vector<char> &p, int at, uint32_t v) {
  std::memcpy(p.data() + at, &v, 4);
}
uint16_t Get16(const char *p, int at) {
  uint16_t v;
  std::memcpy(&v, p + at, 2);
  return v;
}
uint32_t Get32(const char *p, int at) {
  uint32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}

// A native leaf with two entries: "ab" -> 5 data bytes, and "xyz" with an
// overflow tag.
std::vector<char> LeafPage() {
  std::vector<char> p(kPage);
  p[0] = '1';
  // The slot words at 24 and 26 point to the two entries at 100 and 200.
  Put16(p, 2, 2);
  Put16(p, 4, 28);
  Put16(p, 6, 7);
  Put32(p, 16, 9);
  Put16(p, 24, 100);
  Put16(p, 26, 200);
  Put32(p, 100, 2);
  Put32(p, 104, 5);
  p[108] = 0;
  Put32(p, 200, 3);
  Put32(p, 204, 12);
  p[208] = 1;
  Put32(p, 212, 0x11223344);  // tag word 0 at entry + 9 + 3
  Put32(p, 220, 0x55667788);  // tag word at 8
  return p;
}

std::vector<char> InternalPage() {
  std::vector<char> p(kPage);
  Put16(p, 2, 1);
  Put16(p, 4, 26);
  Put32(p, 16, 4);
  Put16(p, 24, 300);
  Put32(p, 300, 0xA1B2C3D4);
  Put32(p, 304, 0x01020304);
  return p;
}

TEST(BTPageHooks, OtherByteOrderRoundTrips) {
  struct Case {
    const char *name;
    int64_t page;
    std::vector<char> native;
  };
  std::vector<char> meta(kPage);
  // Word i is 0x01000000 * (i + 1) + i, so no word reads the same swapped: word 7 at byte 28 is
  // 0x08000007, and word 8 at byte 32 is 0x09000008.
  for (int i = 0; i < 14; ++i) Put32(meta, 4 * i, 0x01000000u * (i + 1) + i);
  const Case kCases[] = {
      {"leaf", 5, LeafPage()},
      {"internal", 6, InternalPage()},
      {"meta", 0, meta},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<char> cached = c.native;
    std::vector<char> scratch(kPage);
    // True selects the other byte order; given a scratch page, the converted copy goes there and
    // that pointer is returned.
    char *out = BTPageFile::ConvertPageOut(c.page, cached.data(),
                                           scratch.data(), kPage, true);
    ASSERT_EQ(scratch.data(), out);
    EXPECT_EQ(c.native, cached);  // the cached page stays native
    EXPECT_NE(c.native, scratch);
    std::vector<char> in = scratch;
    // CheckPageIn converts the foreign page back in place and returns 0, giving back the native
    // bytes.
    EXPECT_EQ(0, BTPageFile::CheckPageIn(c.page, in.data(), kPage, true, 0));
    EXPECT_EQ(c.native, in);
  }

  // Spot checks of the foreign form of the leaf.
  std::vector<char> leaf = LeafPage();
  std::vector<char> foreign(kPage);
  BTPageFile::ConvertPageOut(5, leaf.data(), foreign.data(), kPage, true);
  const char *f = foreign.data();
  EXPECT_EQ(__builtin_bswap16(2), Get16(f, 2));
  EXPECT_EQ(__builtin_bswap16(200), Get16(f, 26));
  EXPECT_EQ(__builtin_bswap32(3), Get32(f, 200));
  EXPECT_EQ(__builtin_bswap32(0x11223344), Get32(f, 212));
  EXPECT_EQ(__builtin_bswap32(0x55667788), Get32(f, 220));
  EXPECT_EQ(0u, Get32(f, 216));  // the tag's middle word is left alone
  // Only the first eight words of the meta page are converted (here in
  // place, without a scratch page).
  std::vector<char> m = meta;
  // With no scratch page the conversion is written into m itself.
  BTPageFile::ConvertPageOut(0, m.data(), nullptr, kPage, true);
  EXPECT_EQ(__builtin_bswap32(Get32(meta.data(), 28)), Get32(m.data(), 28));
  EXPECT_EQ(Get32(meta.data(), 32), Get32(m.data(), 32));

  // A native file's page is written as it is.
  EXPECT_EQ(leaf.data(), BTPageFile::ConvertPageOut(
                             5, leaf.data(), foreign.data(), kPage, false));
}

TEST(BTPageHooks, DamagedForeignPagesAreConvertedWithinThePage) {
  // Each damage is written in the file's (foreign) order; the conversion
  // must stay inside the page whatever the offsets say.
  struct Case {
    const char *name;
    int at;
    int width;
    uint32_t value;  // native value; stored byte-reversed
  };
  const Case kCases[] = {
      {"slot array past the page", 4, 2, 0xFFFF},
      {"slot offset at the end", 24, 2, kPage - 4},
      {"slot offset past the page", 26, 2, 0xFFF0},
      {"huge key length", 200, 4, 0xFFFFFFF0},
      {"key length just short of the tag", 200, 4, kPage - 218},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<char> foreign(kPage);
    std::vector<char> leaf = LeafPage();
    BTPageFile::ConvertPageOut(5, leaf.data(), foreign.data(), kPage, true);
    if (c.width == 2) {
      Put16(foreign, c.at, __builtin_bswap16(static_cast<uint16_t>(c.value)));
    } else {
      Put32(foreign, c.at, __builtin_bswap32(c.value));
    }
    // Each damaged page must still convert and return 0.
    EXPECT_EQ(0, BTPageFile::CheckPageIn(5, foreign.data(), kPage, true, 0));
  }
}

}  // namespace
