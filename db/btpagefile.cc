/*
 * Presents an open B-tree table file as an array of fixed-size pages with a one-byte range lock,
 * on top of the platform page-file calls. Every page read goes through Judge, which calls the
 * owner's read hook, and every page write goes through the write hook. A torn verdict makes
 * ReadPage read the page again after a delay. CheckPageIn and ConvertPageOut are the hooks a
 * B-tree file installs. When the file's byte order differs from the host's, they swap header, slot
 * and entry words, converting headers first on the way in and last on the way out, so every offset
 * they follow is read in native order.
 */
#include "db/btpagefile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "db/dbmoncounters.h"
#include "db/msgbt.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/tunabletable.h"
#include "platform/pagefile.h"

namespace {

// Stat reports this type when the platform query fails.
constexpr uint32_t kRegularFile = 0x8000;
// The slot array starts here, right after the node header.
constexpr uint32_t kHeaderSize = 24;
constexpr int kKindInternal = 1;
constexpr int kKindLeaf = 2;
constexpr int kKindOverflow = 4;

// Copying through memcpy reads words at unaligned offsets inside a page without alignment faults.
uint16_t Load16(const char *p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
uint32_t Load32(const char *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
int64_t Load64(const char *p) {
  int64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
// Reverses the bytes of the word in place, converting between the file's order and the host's.
void Swap16(char *p) {
  uint16_t v = __builtin_bswap16(Load16(p));
  std::memcpy(p, &v, sizeof(v));
}
void Swap32(char *p) {
  uint32_t v = __builtin_bswap32(Load32(p));
  std::memcpy(p, &v, sizeof(v));
}

// Whether the n bytes at offset lie inside a page of size bytes.
bool Fits(uint64_t offset, uint64_t n, uint32_t size) {
  // The sum is 64-bit, so a 32-bit offset read from a damaged page cannot wrap and pass the check.
  return offset + n <= size;
}

// The number of slots whose offsets lie inside the page. lower is the end
// of the slot array in native order.
uint32_t SlotCount(uint16_t lower, uint32_t page_size) {
  // Example: lower 30 gives (30 - 24) / 2 = 3 slots. A lower past the page is clamped to the page
  // size, below 24 it gives 0, and an odd remainder is dropped.
  if (lower < kHeaderSize) return 0;
  uint32_t end = lower <= page_size ? lower : page_size;
  return (end - kHeaderSize) / 2;
}

void SwapMetaWords(char *page) {
  for (int i = 0; i < 8; ++i) Swap32(page + 4 * i);
}

// The entry words of one slot, whose offset (native) is off. to_native: the
// key length is converted before it is used; otherwise after.
void SwapEntry(int kind, char *page, uint32_t page_size, uint32_t off,
               bool to_native) {
  if (kind == kKindInternal) {
    if (Fits(off, 8, page_size)) {
      Swap32(page + off);
      Swap32(page + off + 4);
    }
    return;
  }
  // Leaf: key length, data length, flags, key, overflow tag.
  if (!Fits(off, 9, page_size)) return;
  // Converting in, the key length must be native before it locates the tag. Converting out, it
  // must still be native when the tag is found, so it is swapped afterwards.
  if (to_native) {
    Swap32(page + off);
    Swap32(page + off + 4);
  }
  if (page[off + 8] & 1) {
    // The tag follows the 9-byte fixed part and the key. Example: off 100 with key length 5 puts
    // the tag at 114, and it needs bytes 114 to 125 inside the page.
    uint64_t tag = static_cast<uint64_t>(off) + 9 + Load32(page + off);
    if (Fits(tag, 12, page_size)) {
      Swap32(page + tag);
      Swap32(page + tag + 8);
    }
  }
  if (!to_native) {
    Swap32(page + off);
    Swap32(page + off + 4);
  }
}

void SwapNodeIn(int64_t page, char *buffer, uint32_t page_size) {
  // Header words are converted first so the kind and slot-array end read below are native. The
  // word at 16 is swapped as 32 bits.
  Swap32(buffer + 16);
  Swap16(buffer + 2);
  Swap16(buffer + 4);
  Swap16(buffer + 6);
  int kind = Load16(buffer + 2) & 0x1F;
  // Overflow pages have no slots, so only their header words are converted.
  if (kind == kKindOverflow) return;
  if (kind != kKindInternal && kind != kKindLeaf) {
    TunableTable::DebugPrint("no swaping page in %lld\n",
                             static_cast<long long>(page));
    return;
  }
  uint32_t slots = SlotCount(Load16(buffer + 4), page_size);
  for (uint32_t i = 0; i < slots; ++i) {
    char *slot = buffer + kHeaderSize + 2 * i;
    // Each slot offset is made native before it is used to find its entry.
    Swap16(slot);
    SwapEntry(kind, buffer, page_size, Load16(slot), true);
  }
}

void SwapNodeOut(int64_t page, char *buffer, uint32_t page_size) {
  // The page is still native here, so kind, slot count and slot offsets are read before anything
  // is swapped. The header is converted last.
  int kind = Load16(buffer + 2) & 0x1F;
  if (kind == kKindInternal || kind == kKindLeaf) {
    uint32_t slots = SlotCount(Load16(buffer + 4), page_size);
    for (uint32_t i = 0; i < slots; ++i) {
      char *slot = buffer + kHeaderSize + 2 * i;
      SwapEntry(kind, buffer, page_size, Load16(slot), false);
      // A slot is swapped only after its entry, because SwapEntry needs the native offset.
      Swap16(slot);
    }
  } else if (kind != kKindOverflow) {
    TunableTable::DebugPrint("no swaping page out %lld\n",
                             static_cast<long long>(page));
  }
  Swap32(buffer + 16);
  Swap16(buffer + 2);
  Swap16(buffer + 4);
  Swap16(buffer + 6);
}

void AddSystemErrorFor(Error *e, int error, const char *operation,
                       const std::string &name) {
  if (!e || error == 0) return;
  // AddSystemError takes the code from errno, so the given code is placed there first. A code of 0
  // records nothing.
  errno = error;
  AddSystemError(e, operation, name.c_str());
}

}  // namespace

// Retry count and delay are sampled once here, so later tunable changes do not reach this object.
BTPageFile::BTPageFile(int fd, int page_size, ReadHook read_hook,
                       WriteHook write_hook, void *owner)
    : fd_(fd),
      page_size_(page_size),
      read_hook_(read_hook),
      write_hook_(write_hook),
      owner_(owner),
      retry_limit_(TunableTable::Value(kTunDbopenRetry)),
      retry_delay_(
          static_cast<uint32_t>(TunableTable::Value(kTunDbopenMismatchDelay))) {
}

int BTPageFile::Stat(BTFileStat *out) const {
  int64_t size = 0;
  unsigned type = 0;
  if (platform::PageFileStat(fd_, &size, &type) != 0) {
    // On failure the size is left untouched and the file is reported as regular.
    out->mode = kRegularFile;
    return -1;
  }
  out->size = size;
  out->mode = type;
  return 0;
}

int BTPageFile::Lock(int exclusive, int no_wait, Error *e,
                     KeepWaiting keep_waiting, void *context) {
  int mode = exclusive ? (no_wait ? platform::kPageExclusiveNoWait
                                  : platform::kPageExclusiveWait)
                       : (no_wait ? platform::kPageSharedNoWait
                                  : platform::kPageSharedWait);
  // Only waiting requests are counted, and only while they are inside PageFileLock.
  if (!no_wait) g_mon_lockwait.Increment();
  int rc = platform::PageFileLock(fd_, mode,
                                  TunableTable::Value(kTunFilesysLocktimeout),
                                  keep_waiting, context);
  // errno is saved at once so the counter update cannot overwrite it before it is examined.
  int error = errno;
  if (!no_wait) g_mon_lockwait.Decrement();
  if (rc == 0) {
    locked_ = 1;
    exclusive_ = exclusive ? 1 : 0;
    return 0;
  }
  // Only a lock held elsewhere is the caller's "try again later"; any other
  // failure of a no-wait request is a real error.
  if (no_wait && (error == EAGAIN || error == EACCES)) return kLockHeld;
  if (e) {
    errno = error;
    AddSystemError(e, "lock", name_.c_str());
  }
  return 1;
}

int BTPageFile::Unlock(Error *e) {
  // The release is still attempted, so the lock state is reset whenever the system call succeeds.
  if (!locked_) std::fputs("Unlocking unlocked file\n", stderr);
  if (platform::PageFileLock(fd_, platform::kPageUnlock, 0, nullptr, nullptr) !=
      0) {
    if (e) AddSystemError(e, "unlock", name_.c_str());
    return 1;
  }
  locked_ = 0;
  exclusive_ = 0;
  return 0;
}

int64_t BTPageFile::Offset(int64_t n) const {
  if (n < 0 || page_size_ <= 0) return -1;
  // The page must end before the lock byte at INT64_MAX.
  if (n >= INT64_MAX / page_size_) return -1;
  return n * page_size_;
}

int BTPageFile::ReadPage(int64_t n, char *buffer, Error *e) {
  int64_t offset = Offset(n);
  if (offset < 0) {
    AddSystemErrorFor(e, EINVAL, "ReadFile", name_);
    return kReadNothing;
  }
  uint32_t size = static_cast<uint32_t>(page_size_);
  // The loop makes at most retry_limit_ + 1 reads. Example: a limit of 2 with every read torn
  // gives three reads and three sleeps, then kReadTorn.
  for (int attempt = 0;; ++attempt) {
    int error = 0;
    int64_t got = platform::PageFileRead(fd_, buffer, size, offset, &error);
    AddSystemErrorFor(e, error, "ReadFile", name_);
    // A failure with no bytes and a read at or past end of file both end here, after any system
    // error has been recorded.
    if (got <= 0) return kReadNothing;
    // A short page is not judged: the hook sees only whole pages.
    const int status = got < size ? kReadShort : Judge(n, buffer, e);
    if (status != kReadTorn) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(retry_delay_));
    if (attempt >= retry_limit_) return kReadTorn;
  }
}

int BTPageFile::ReadPages(int64_t n, char *const *buffers, int count,
                          int *ahead, Error *e) {
  *ahead = 0;
  // A single page, or a run with any page outside the valid offsets, falls back to an ordinary
  // ReadPage of page n alone.
  if (count <= 1 || Offset(n) < 0 || Offset(n + count - 1) < 0) {
    return ReadPage(n, buffers[0], e);
  }
  const uint32_t size = static_cast<uint32_t>(page_size_);
  int error = 0;
  int64_t got = platform::PageFileReadPages(fd_, buffers, count, size,
                                            Offset(n), &error);
  if (got < size) {
    // Page n itself did not come in: as ReadPage reports it. A failure
    // after it only cuts the run short.
    AddSystemErrorFor(e, error, "ReadFile", name_);
    return got <= 0 ? kReadNothing : kReadShort;
  }
  int status = Judge(n, buffers[0], e);
  // A torn page is read again alone, with ReadPage's waits.
  if (status == kReadTorn) return ReadPage(n, buffers[0], e);
  // Only wholly transferred pages count. Example: 2.5 pages arriving gives whole 2, so only
  // buffers[1] is checked.
  const int64_t whole = got / size;
  for (int i = 1; i < whole; ++i) {
    // The run of pages read ahead stops at the first page the hook rejects. Later buffers are not
    // reported even if they arrived.
    if (read_hook_ && read_hook_(owner_, n + i, buffers[i]) != kReadOk) break;
    ++*ahead;
  }
  return status;
}

int BTPageFile::Judge(int64_t n, char *buffer, Error *e) {
  // Without a hook every whole page is accepted.
  if (!read_hook_) return kReadOk;
  const int status = read_hook_(owner_, n, buffer);
  if (status == kReadMisplaced && e) {
    // The field is unsigned; a damaged one may hold any bits.
    char other[24];
    // The own-number field is printed unsigned, so a damaged value never shows as negative.
    std::snprintf(other, sizeof other, "%llu",
                  static_cast<unsigned long long>(Load64(buffer + 16)));
    e->AddMessage(MsgBt::kPageMisplaced)
        .AddArgText(name_.c_str())
        .AddArgInt64(n)
        .AddArgText(other);
  }
  return status;
}

int BTPageFile::WritePage(int64_t n, char *buffer, Error *e) {
  int64_t offset = Offset(n);
  if (offset < 0) {
    AddSystemErrorFor(e, EINVAL, "WriteFile", name_);
    return 0;
  }
  // The hook may return a converted copy. That copy, not the caller's buffer, is what reaches the
  // file.
  char *out = write_hook_ ? write_hook_(owner_, n, buffer) : buffer;
  if (platform::PageFileWrite(fd_, out, static_cast<uint32_t>(page_size_),
                              offset) == 0) {
    return 1;
  }
  AddSystemErrorFor(e, errno, "WriteFile", name_);
  return 0;
}

int BTPageFile::WritePages(int64_t first, char *const *buffers, int count,
                           Error *e) {
  // An empty run succeeds without touching the file.
  if (count <= 0) return 1;
  if (Offset(first) < 0 || Offset(first + count - 1) < 0) {
    AddSystemErrorFor(e, EINVAL, "WriteFile", name_);
    return 0;
  }
  const uint32_t size = static_cast<uint32_t>(page_size_);
  // One multi-page call carries at most 64 pages.
  const void *run[64];
  int in_run = 0;
  int64_t run_first = first;
  auto put_run = [&]() {
    if (in_run == 0) return true;
    int rc = in_run == 1
                 ? platform::PageFileWrite(fd_, run[0], size, Offset(run_first))
                 : platform::PageFileWritePages(fd_, run, in_run, size,
                                                Offset(run_first));
    // The next run starts after this one even when the write failed. The caller then gets 0 and
    // stops.
    run_first += in_run;
    in_run = 0;
    if (rc == 0) return true;
    AddSystemErrorFor(e, errno, "WriteFile", name_);
    return false;
  };
  for (int i = 0; i < count; ++i) {
    // Example: pages 0 and 1 pass through unchanged and page 2 is converted. Pages 0 and 1 go out
    // together in one call, then page 2 goes out alone.
    char *out = write_hook_ ? write_hook_(owner_, first + i, buffers[i])
                            : buffers[i];
    if (out != buffers[i]) {
      // A converted copy lives in the hook's scratch, which the next page's
      // conversion reuses: it goes out before that.
      if (!put_run()) return 0;
      run[0] = out;
      in_run = 1;
      if (!put_run()) return 0;
      continue;
    }
    if (in_run == 64 && !put_run()) return 0;
    run[in_run++] = out;
  }
  return put_run() ? 1 : 0;
}

int BTPageFile::Sync(Error *e) {
  if (platform::PageFileSync(fd_) == 0) return 1;
  AddSystemErrorFor(e, errno, "FlushFileBuffers", name_);
  return 0;
}

int BTPageFile::CheckPageIn(int64_t page, char *buffer, uint32_t page_size,
                            bool swapped, int64_t meta_generation) {
  // Pages too small to hold the header and trailer are accepted without checks.
  if (page_size < kHeaderSize + 8) return kReadOk;
  if (swapped) {
    // Page 0 is the meta page: only its first eight 32-bit words are converted, and no generation
    // check applies to it.
    if (page == 0) {
      SwapMetaWords(buffer);
    } else {
      SwapNodeIn(page, buffer, page_size);
    }
    // Swapped pages are converted only. Torn, stale or misplaced pages are not detected in this
    // path.
    return kReadOk;
  }
  if (page == 0) return kReadOk;
  const int64_t own = Load64(buffer + 16);
  // A page never written as a node has no number or generation to check.
  if (own == 0) return kReadOk;
  // Every write of a node page puts its number in it: a page that names
  // another is no page of this place, whatever its generation says.
  if (own != page) return kReadMisplaced;
  int64_t generation = Load64(buffer + 8);
  int64_t trailer = Load64(buffer + page_size - 8);
  if (generation != trailer) {
    if (DebugLevel(kDebugDb) >= 1) {
      TunableTable::DebugPrint("generation number mismatch %lld %lld\n",
                               static_cast<long long>(generation),
                               static_cast<long long>(trailer));
    }
    return kReadTorn;
  }
  // A page from a generation later than the meta page's belongs to a newer state than the one the
  // caller holds.
  if (generation > meta_generation) {
    if (DebugLevel(kDebugDb) >= 1) {
      TunableTable::DebugPrint("page %lld gen %lld newer than meta gen %lld\n",
                               static_cast<long long>(Load64(buffer + 16)),
                               static_cast<long long>(generation),
                               static_cast<long long>(meta_generation));
    }
    return kReadNewer;
  }
  return kReadOk;
}

char *BTPageFile::ConvertPageOut(int64_t page, char *buffer, char *scratch,
                                 uint32_t page_size, bool swapped) {
  // Native files, and pages too small to hold the header and trailer, are written from the
  // caller's buffer unchanged.
  if (!swapped || page_size < kHeaderSize + 8) return buffer;
  char *out = buffer;
  if (scratch) {
    // Converting a copy keeps the cached page in native order for later use.
    std::memcpy(scratch, buffer, page_size);
    out = scratch;
  }
  if (page == 0) {
    SwapMetaWords(out);
  } else {
    SwapNodeOut(page, out, page_size);
  }
  return out;
}
