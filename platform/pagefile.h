// Stand-in for the system calls under a B-tree table file: whole-page reads
// and writes at 64-bit offsets, flushing written data to the device, the
// file's size and type, and the byte-range lock on the lock byte that guards
// the file between processes.
//
// The lock byte is the highest offset a lock can name here (INT64_MAX), so a
// lock never covers data. Locks are open-file-description locks: they belong
// to one open() of the file, so two descriptors of one process conflict as
// two processes do, and closing some other descriptor of the file never
// drops them. A descriptor opened read-only takes a shared lock where an
// exclusive one is asked for (it still keeps writers out), and one opened
// write-only takes an exclusive lock where a shared one is asked for.
//
// Errors: calls that fail leave errno set (the one "last system error").
//
// Fault injection: tests arm a fault for one kind of call, and the next
// matching calls fail with the chosen errno without reaching the system; a
// transfer limit makes every read and write system call move at most that
// many bytes, to exercise the loops over short transfers. Every call is
// counted per kind.
//
// Thread rules: the calls may be made from any thread. Faults, the limit and
// the counters are process-wide; tests set them while no other thread does
// page I/O, and clear them on tear-down.
#ifndef QF_PLATFORM_PAGEFILE_H_
#define QF_PLATFORM_PAGEFILE_H_

#include <cstdint>

namespace platform {

enum class PageFileOp : int {
  kRead,
  kWrite,
  kSync,
  kLock,
  kCount,  // names no call
};

// Lock modes of PageFileLock.
enum PageLockMode : int {
  kPageUnlock = 0,
  kPageSharedWait = 1,
  kPageExclusiveWait = 2,
  kPageSharedNoWait = 3,
  kPageExclusiveNoWait = 4,
};

// Asked while a waiting lock is not yet granted: non-zero to keep waiting.
using PageLockCallback = int (*)(void *context);

// Reads n bytes at offset into buffer, repeating short transfers until n
// bytes are in or the file ends. Returns the number of bytes read; *error
// receives the errno of a failure that stopped the read, 0 when it ran to
// n bytes or to the end of the file.
int64_t PageFileRead(int fd, void *buffer, uint32_t n, int64_t offset,
                     int *error);
// Reads count pages of n bytes each from consecutive places from offset
// into buffers[0], buffers[1], ... in one system call where the system
// gives them all (preadv), repeating short transfers until every byte is in
// or the file ends. Counted as one read call (an armed fault fails the whole
// of it). Returns the number of bytes read, as PageFileRead.
int64_t PageFileReadPages(int fd, char *const *buffers, int count, uint32_t n,
                          int64_t offset, int *error);
// Writes n bytes at offset, repeating partial writes. 0 when every byte
// went out, else -1 with errno set (ENOSPC when the system accepts none).
int PageFileWrite(int fd, const void *buffer, uint32_t n, int64_t offset);
// Writes count buffers of n bytes each to consecutive places from offset
// in one system call where the system takes them all (pwritev), repeating
// partial writes. Counted as one write call (and one armed fault fails the
// whole of it). 0 when every byte went out, else -1 with errno set.
int PageFileWritePages(int fd, const void *const *buffers, int count,
                       uint32_t n, int64_t offset);
// Makes the written data durable (fdatasync). 0 or -1.
int PageFileSync(int fd);
// The file's size in bytes and its type bits (st_mode & S_IFMT). 0 or -1.
int PageFileStat(int fd, int64_t *size, unsigned *type);

// Locks or unlocks the lock byte (PageLockMode). The no-wait modes fail at
// once (EAGAIN) when the byte is held elsewhere. The waiting modes block
// without limit when callback is null or slice_ms is 0; otherwise they try
// without blocking every few milliseconds and, at the end of each slice of
// slice_ms, ask callback(context) whether to go on; when it answers 0 the
// request ends with -1 and errno EAGAIN, holding nothing new. Returns 0 or
// -1 (EINVAL for an unknown mode).
int PageFileLock(int fd, int mode, int slice_ms, PageLockCallback callback,
                 void *context);

// Arms a fault: the next count calls of op (every one when count is -1)
// fail with error, once the first `after` calls have passed (a disk that
// fills part-way through). A new fault for the same op replaces the old one.
void ArmPageFileFault(PageFileOp op, int error, int count = -1, int after = 0);
// Caps every read and write system call at n bytes (0: no cap).
void SetPageFileTransferLimit(uint32_t n);
// Removes every fault and the cap and zeroes the counters.
void ClearPageFileFaults();
// Calls of op since the last ClearPageFileFaults, failed ones included.
int PageFileCallCount(PageFileOp op);

}  // namespace platform

#endif  // QF_PLATFORM_PAGEFILE_H_
