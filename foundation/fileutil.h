// Helpers of the file utilities that stand outside the file objects: the
// random step and the names of temporary files, the byte-range lock on a raw
// handle, and the process and thread ids. The utilities on file objects
// themselves (disk space, lock files, temporary paths, digests, copies and
// loads) are FileSys operations (filesys.h; bodies in fileutil.cc).
//
// Thread rules: any thread may call. The temporary-name counter is per
// thread, so threads never share it.
#ifndef QF_FOUNDATION_FILEUTIL_H_
#define QF_FOUNDATION_FILEUTIL_H_

#include <cstddef>
#include <cstdint>

// A uniformly drawn integer in [low, high] from the system's cryptographic
// random source (a 32-bit value divided by 4, modulo high - low + 1, plus
// low); low when the range is empty.
int RandomInRange(int low, int high);

// Room for any name FormatTempFileName makes.
inline constexpr size_t kTempFileNameSize = 48;

// Writes a fresh temporary file name "t<pid>t<tid>t<n>.tmp" into buffer
// (size bytes, NUL-terminated, cut to fit). n is (RandomInRange(1,
// filesys.maxtmp) + the thread's counter) modulo filesys.maxtmp, and becomes
// the counter.
void FormatTempFileName(char *buffer, size_t size);

// Asked at the end of each wait slice while a lock is not granted: non-zero
// to keep waiting.
using LockWaitCallback = int (*)(void *context);

// Locks or unlocks the byte at the highest offset of an open descriptor:
// mode 0 unlock, 1 shared and 2 exclusive (waiting), 3 shared and 4
// exclusive (failing at once when held elsewhere). A waiting request with a
// callback and a filesys.locktimeout above 0 waits in slices of that many
// milliseconds and asks callback(context) after each; when it answers 0 the
// request gives up holding nothing new. Without either it waits without
// limit. 0, or -1 with the system error (errno) set. See platform/filelock.h
// for how the locks map onto this system.
int LockFileWithWait(int handle, int mode, LockWaitCallback callback,
                     void *context);

// The system's numeric ids of the calling thread and of the process.
int32_t CurrentThreadId();
int32_t CurrentProcessId();

#endif  // QF_FOUNDATION_FILEUTIL_H_
