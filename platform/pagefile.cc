/*
 * Does positioned page reads and writes, data sync, status and the page lock for a descriptor.
 * Every call except status first goes through a lock-free fault check that also counts it.
 * Single-buffer reads loop on pread; multi-page reads and writes build iovec arrays over
 * consecutive page buffers with PageVector and loop on preadv or pwritev, resuming after short
 * transfers from the byte reached. A process-wide transfer limit caps each system call's size, so
 * short transfers can be forced. Faults are plain atomics with no mutex: "after" calls pass first,
 * then "remaining" calls fail.
 */
#include "platform/pagefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/filelock.h"

namespace platform {

// The page file's lock modes are the file lock's.
static_assert(int{kPageUnlock} == int{kFileUnlock} &&
              int{kPageSharedWait} == int{kFileSharedWait} &&
              int{kPageExclusiveWait} == int{kFileExclusiveWait} &&
              int{kPageSharedNoWait} == int{kFileSharedNoWait} &&
              int{kPageExclusiveNoWait} == int{kFileExclusiveNoWait});

namespace {

constexpr int kOps = static_cast<int>(PageFileOp::kCount);

struct Fault {
  std::atomic<int> error{0};
  std::atomic<int> remaining{0};  // -1: every call
  std::atomic<int> passing{0};    // calls that pass before the fault
};

Fault faults[kOps];
std::atomic<int> calls[kOps];
// 0 means no cap.
std::atomic<uint32_t> transfer_limit{0};

// Counts the call and answers whether an armed fault makes it fail (errno
// is then set).
bool Injected(PageFileOp op) {
  int i = static_cast<int>(op);
  calls[i].fetch_add(1);
  Fault &f = faults[i];
  // Each call takes one passing token. compare_exchange_weak reloads pass on failure, so
  // concurrent callers each take a distinct token.
  for (int pass = f.passing.load(); pass > 0;) {
    if (f.passing.compare_exchange_weak(pass, pass - 1)) return false;
  }
  int left = f.remaining.load();
  while (left != 0) {
    // -1 stays -1, so every call fails; a positive count drops by one per failed call.
    int next = left < 0 ? left : left - 1;
    if (f.remaining.compare_exchange_weak(left, next)) {
      errno = f.error.load();
      return true;
    }
  }
  return false;
}

uint32_t Capped(uint32_t n) {
  uint32_t limit = transfer_limit.load();
  return (limit != 0 && n > limit) ? limit : n;
}

constexpr int kMaxVectors = 64;

// The I/O vector over pages of n bytes (total bytes) from byte done on,
// within the transfer cap: its number of entries. Buffer: char * for reads,
// const void * for writes.
template <typename Buffer>
int PageVector(const Buffer *buffers, uint32_t n, uint64_t total,
               uint64_t done, struct iovec *iov) {
  int vectors = 0;
  uint64_t at = done;
  // room is the bytes left, clipped to UINT32_MAX and then to the transfer limit.
  uint64_t room = Capped(total - done > UINT32_MAX
                             ? UINT32_MAX
                             : static_cast<uint32_t>(total - done));
  // At most 64 entries are built; bytes beyond them are left for the caller's next loop pass.
  while (vectors < kMaxVectors && at < total && room > 0) {
    // For example, with n 4096 and done 6000, the first entry starts 1904 bytes into buffers[1]
    // and covers 2192 bytes, and later entries cover whole pages.
    const uint64_t within = at % n;
    uint64_t len = n - within;
    if (len > room) len = room;
    // iovec's base is non-const even for writes; pwritev only reads through it.
    iov[vectors].iov_base = const_cast<char *>(
        static_cast<const char *>(buffers[at / n]) + within);
    iov[vectors].iov_len = static_cast<size_t>(len);
    ++vectors;
    at += len;
    room -= len;
  }
  return vectors;
}

}  // namespace

int64_t PageFileRead(int fd, void *buffer, uint32_t n, int64_t offset,
                     int *error) {
  *error = 0;
  if (Injected(PageFileOp::kRead)) {
    *error = errno;
    // An injected failure reports 0 bytes with the error in *error; the return value is always a
    // byte count.
    return 0;
  }
  char *to = static_cast<char *>(buffer);
  uint32_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, to + done, Capped(n - done),
                          static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      break;
    }
    // End of file gives a short count with *error left 0.
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  return done;
}

int64_t PageFileReadPages(int fd, char *const *buffers, int count, uint32_t n,
                          int64_t offset, int *error) {
  *error = 0;
  if (Injected(PageFileOp::kRead)) {
    *error = errno;
    return 0;
  }
  // This check comes after Injected, so an empty request is still counted and can still fail.
  if (count <= 0 || n == 0) return 0;
  // The product is taken in 64 bits because count times n can exceed 32 bits.
  const uint64_t total = static_cast<uint64_t>(count) * n;
  uint64_t done = 0;
  while (done < total) {
    struct iovec iov[kMaxVectors];
    const int vectors = PageVector(buffers, n, total, done, iov);
    ssize_t got = ::preadv(fd, iov, vectors, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      break;
    }
    if (got == 0) break;
    done += static_cast<uint64_t>(got);
  }
  return static_cast<int64_t>(done);
}

int PageFileWrite(int fd, const void *buffer, uint32_t n, int64_t offset) {
  // A single page is written as a list of one.
  return PageFileWritePages(fd, &buffer, 1, n, offset);
}

int PageFileWritePages(int fd, const void *const *buffers, int count,
                       uint32_t n, int64_t offset) {
  if (Injected(PageFileOp::kWrite)) return -1;
  if (count <= 0 || n == 0) return 0;
  const uint64_t total = static_cast<uint64_t>(count) * n;
  uint64_t done = 0;
  while (done < total) {
    struct iovec iov[kMaxVectors];
    const int vectors = PageVector(buffers, n, total, done, iov);
    ssize_t put = ::pwritev(fd, iov, vectors, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // A zero-byte pwritev with bytes left becomes ENOSPC rather than looping forever.
    if (put == 0) {
      errno = ENOSPC;
      return -1;
    }
    done += static_cast<uint64_t>(put);
  }
  // 0 is returned only once all total bytes are written.
  return 0;
}

int PageFileSync(int fd) {
  if (Injected(PageFileOp::kSync)) return -1;
  return ::fdatasync(fd);
}

int PageFileStat(int fd, int64_t *size, unsigned *type) {
  struct stat st;
  // There is no fault check or count here.
  if (::fstat(fd, &st) != 0) return -1;
  *size = st.st_size;
  *type = st.st_mode & S_IFMT;
  return 0;
}

int PageFileLock(int fd, int mode, int slice_ms, PageLockCallback callback,
                 void *context) {
  // A lock fault is taken before LockFileByte, so nothing is locked or unlocked.
  if (Injected(PageFileOp::kLock)) return -1;
  return LockFileByte(fd, mode, slice_ms, callback, context);
}

void ArmPageFileFault(PageFileOp op, int error, int count, int after) {
  Fault &f = faults[static_cast<int>(op)];
  f.error.store(error);
  // passing is stored before remaining, so a call between the stores does not fail ahead of the
  // passes.
  f.passing.store(after);
  f.remaining.store(count);
}

void SetPageFileTransferLimit(uint32_t n) { transfer_limit.store(n); }

void ClearPageFileFaults() {
  for (int i = 0; i < kOps; ++i) {
    faults[i].remaining.store(0);
    faults[i].passing.store(0);
    faults[i].error.store(0);
    calls[i].store(0);
  }
  // Clearing also removes the cap, so later transfers are full size.
  transfer_limit.store(0);
}

int PageFileCallCount(PageFileOp op) {
  return calls[static_cast<int>(op)].load();
}

}  // namespace platform
