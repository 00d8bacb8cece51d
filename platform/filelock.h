// Stand-in for the byte-range lock that guards a file between processes: one
// byte at the highest offset a lock can name (INT64_MAX), so that a lock never
// covers data.
//
// Locks are open-file-description locks. They belong to one open() of the
// file: two descriptors of one process conflict as two processes do, and
// closing some other descriptor of the file never drops them. This system's
// locks can be taken on any handle; here a read lock needs read access and a
// write lock write access, so a descriptor opened write-only takes the
// exclusive lock where a shared one is asked for (it still keeps writers
// out, and readers as well), and one opened read-only takes the shared lock
// where an exclusive one is asked for.
//
// Every attempt goes through NativeLockByte (platform/nativefile.h), so the
// native layer's fault seam and call counter see each one.
//
// Errors: a failure returns -1 with errno set: EAGAIN (or EACCES) when the
// byte is held elsewhere, EINVAL for an unknown mode.
//
// Thread rules: any thread may call; a descriptor's lock is shared by the
// threads that use the descriptor.
#ifndef QF_PLATFORM_FILELOCK_H_
#define QF_PLATFORM_FILELOCK_H_

namespace platform {

// Lock modes.
enum FileLockMode : int {
  kFileUnlock = 0,
  kFileSharedWait = 1,
  kFileExclusiveWait = 2,
  kFileSharedNoWait = 3,
  kFileExclusiveNoWait = 4,
};

// Asked at the end of each slice while a waiting lock is not granted:
// non-zero to keep waiting.
using FileLockCallback = int (*)(void *context);

// The mode the descriptor can hold for a request of mode, by its access (see
// above); mode itself for an unlock, a descriptor of read and write access,
// or one whose access cannot be read.
int EffectiveLockMode(int fd, int mode);

// Locks or unlocks the lock byte of fd. The no-wait modes fail at once when
// the byte is held elsewhere. The waiting modes block without limit when
// callback is null or slice_ms is not positive; otherwise they try without
// blocking every few milliseconds and, at the end of each slice of slice_ms,
// ask callback(context) whether to go on. When it answers 0 the request ends
// with -1 and errno EAGAIN; nothing was taken, so whatever the descriptor
// held before is kept. Returns 0 or -1.
int LockFileByte(int fd, int mode, int slice_ms, FileLockCallback callback,
                 void *context);

}  // namespace platform

#endif  // QF_PLATFORM_FILELOCK_H_
