// Stand-in for the operating-system file calls that the native file layer
// (foundation/ntfilehandle.h) makes: open descriptors, reads and writes,
// status, removal, renaming, file times, symbolic links, the file-creation
// mask and the byte-range lock, over POSIX.
//
// Errors: every call that fails returns -1 (or false) and leaves errno set;
// errno is the one "last system error" of the file layer. The system error
// codes that the file layer sets or tests itself are named below by the
// errno value that stands for them here, so that their texts come from the
// same table as every other system error.
//
// Confined tree: while a tree is confined (platform/confinedtree.h), the
// calls below that make, change or remove an entry in it (an open that
// writes, creates or truncates, removal, renaming, permission bits, times
// and links) reach it from the tree's directory without following any
// symbolic link; a link on the way fails the call with ELOOP. An open that
// writes there never waits on the entry (a FIFO), and one that meets
// anything but a plain file (a FIFO, a socket, a device, a folder) fails
// with kErrorNotPlainFile.
//
// Fault injection: tests arm a fault for one kind of call, optionally only
// for paths that end with a given text, and the matching calls then fail
// with the chosen errno without touching the file system. This is how a
// permission failure, a sharing violation or a busy file is provoked where
// the tests run as root. Every call is also counted per kind, so that a test
// can see how often a retry loop went to the system.
//
// Thread rules: the calls may be made from any thread. Faults and counters
// are process-wide; tests arm and clear them while no other thread does file
// work (a fixture clears them on tear-down).
#ifndef QF_PLATFORM_NATIVEFILE_H_
#define QF_PLATFORM_NATIVEFILE_H_

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace platform {

// The system error codes of the file layer, as this platform's errno values.
inline constexpr int kErrorAccessDenied = EACCES;          // 5
inline constexpr int kErrorInvalidHandle = EBADF;          // 6
inline constexpr int kErrorSharingViolation = ETXTBSY;     // 32
inline constexpr int kErrorFileExists = EEXIST;            // 80
inline constexpr int kErrorBrokenPipe = EPIPE;             // 109
inline constexpr int kErrorBufferOverflow = ENAMETOOLONG;  // 111
inline constexpr int kErrorNegativeSeek = EINVAL;          // 131
inline constexpr int kErrorBadArguments = EINVAL;          // 160
// An entry of a confined tree that is no plain file where one is opened to
// write (see below).
inline constexpr int kErrorNotPlainFile = EINVAL;

// The kinds of call, for faults and counters.
enum class NativeOp : int {
  kOpen,
  kRead,
  kWrite,
  kSeek,
  kFstat,
  kStat,
  kLstat,
  kTruncate,
  kSync,
  kUnlink,
  kRename,
  kChmod,
  kSetTime,
  kReadLink,
  kSymlink,
  kLock,
  kClose,
  kCount,  // names no call
};

// Opens path with POSIX open flags (O_CLOEXEC is always added) and, when
// the call creates the file, the permission bits mode (before the
// file-creation mask). Returns the descriptor or -1.
int NativeOpen(const char *path, int flags, unsigned mode);
// Closes a descriptor. An injected fault still closes it, then fails
// (a file system that reports a failed write-back only at close).
int NativeClose(int fd);
// One read of at most n bytes (interrupted reads are retried): the count,
// 0 at the end, or -1.
int64_t NativeRead(int fd, void *buffer, uint64_t n);
// Writes all n bytes unless the system stops early: the count written
// (short when the system accepted no more), or -1 when the first write
// failed.
int64_t NativeWrite(int fd, const void *data, uint64_t n);
// lseek: the new offset or -1.
int64_t NativeSeek(int fd, int64_t offset, int whence);
int NativeFstat(int fd, struct stat *st);
// stat (follows symbolic links) and lstat (does not).
int NativeStat(const char *path, struct stat *st);
int NativeLstat(const char *path, struct stat *st);
// Sets the length of an open file.
int NativeTruncate(int fd, int64_t size);
int NativeSync(int fd);
// Access-pattern hint for an open file: 1 sequential, 2 random. Failures
// are ignored (a hint).
void NativeAdvise(int fd, int pattern);

// Removes a non-directory entry (a symbolic link itself, never its target).
int NativeUnlink(const char *path);
// Renames from to to, replacing an existing target atomically. Across file
// systems a regular file is copied to a fresh name beside the target (mode
// and modification time kept), renamed over it, and the source removed.
int NativeRename(const char *from, const char *to);
// Sets the permission bits; never follows a symbolic link (a link itself
// has no bits to set, so it succeeds without change).
int NativeChmod(const char *path, unsigned mode);
// Sets the modification time (the access time stays); follows links.
int NativeSetModTime(const char *path, int64_t seconds, int64_t nanoseconds);
// The text of a symbolic link.
int NativeReadLink(const char *path, std::string *text);
// Makes the symbolic link link_path with the text target.
int NativeSymlink(const char *target, const char *link_path);
// Makes a new directory, readable only by its owner, whose name is prefix
// followed by six characters that make it unique; *made receives its path.
int NativeMakeTempDirectory(const char *prefix, std::string *made);
// Removes an empty directory.
int NativeRemoveDirectory(const char *path);

// The byte-range lock on one byte at the highest offset: mode 0 releases,
// 1 shared and 2 exclusive wait for the lock, 3 shared and 4 exclusive fail
// at once when it is held elsewhere. The lock belongs to the open file
// description, so closing another descriptor of the file keeps it.
int NativeLockByte(int fd, int mode);

// Whether a standard stream (0, 1 or 2) has an open descriptor.
bool NativeStdStreamOpen(int number);
// The process file-creation mask, read once and kept.
unsigned NativeFileCreationMask();

// Arms a fault: the next count matching calls of op (every one when count
// is -1) fail with error. With path_suffix only calls whose path ends with
// it match; calls on descriptors ignore the suffix. A new fault for the
// same op replaces the old one.
void ArmNativeFault(NativeOp op, int error, int count = -1,
                    const char *path_suffix = nullptr);
// Removes every fault and zeroes the counters.
void ClearNativeFaults();
// The number of calls of op (failed and injected ones included) since the
// last ClearNativeFaults.
int NativeCallCount(NativeOp op);

}  // namespace platform

#endif  // QF_PLATFORM_NATIVEFILE_H_
