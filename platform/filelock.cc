/*
 * Takes or releases a descriptor's lock byte through NativeLockByte after EffectiveLockMode has
 * adjusted the mode to the descriptor's access mode. Unlocks, no-wait modes and waits without a
 * usable callback make one native call. Other waits poll with no-wait attempts and consult the
 * callback once per slice.
 */
#include "platform/filelock.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/nativefile.h"

namespace platform {

namespace {

// Either errno means another lock holds the byte. Any other errno ends a polled wait at once.
bool HeldElsewhere(int error) { return error == EAGAIN || error == EACCES; }

}  // namespace

int EffectiveLockMode(int fd, int mode) {
  if (mode == kFileUnlock) return mode;
  const int flags = ::fcntl(fd, F_GETFL);
  // When the access mode cannot be read, the request is passed on unchanged.
  if (flags == -1) return mode;
  const int access = flags & O_ACCMODE;
  switch (mode) {
    case kFileSharedWait:
      // For example, a write-only descriptor asking for mode 1 gets mode 2.
      return access == O_WRONLY ? kFileExclusiveWait : mode;
    case kFileSharedNoWait:
      return access == O_WRONLY ? kFileExclusiveNoWait : mode;
    case kFileExclusiveWait:
      return access == O_RDONLY ? kFileSharedWait : mode;
    case kFileExclusiveNoWait:
      return access == O_RDONLY ? kFileSharedNoWait : mode;
    default:
      return mode;
  }
}

int LockFileByte(int fd, int mode, int slice_ms, FileLockCallback callback,
                 void *context) {
  // The range check relies on the modes being the contiguous values 0 to 4.
  if (mode < kFileUnlock || mode > kFileExclusiveNoWait) {
    errno = EINVAL;
    return -1;
  }
  mode = EffectiveLockMode(fd, mode);
  const bool waits = mode == kFileSharedWait || mode == kFileExclusiveWait;
  // Here a waiting mode blocks inside the single native call.
  if (!waits || !callback || slice_ms <= 0) return NativeLockByte(fd, mode);

  // Polled with no-wait attempts, so that nothing is left queued when the
  // caller stops waiting; a short step keeps the grant close to the moment
  // the holder lets go.
  const int attempt =
      mode == kFileSharedWait ? kFileSharedNoWait : kFileExclusiveNoWait;
  using Clock = std::chrono::steady_clock;
  const auto slice = std::chrono::milliseconds(slice_ms);
  // For example, slice_ms 100 polls every 5 ms and asks the callback after about 20 attempts;
  // slice_ms 2 polls every 2 ms.
  const auto step =
      std::min<std::chrono::milliseconds>(slice, std::chrono::milliseconds(5));
  auto slice_end = Clock::now() + slice;
  for (;;) {
    if (NativeLockByte(fd, attempt) == 0) return 0;
    if (!HeldElsewhere(errno)) return -1;
    if (Clock::now() >= slice_end) {
      if (!callback(context)) {
        errno = EAGAIN;
        return -1;
      }
      // The next slice is measured from after the callback returns, so time spent in the callback
      // is not counted.
      slice_end = Clock::now() + slice;
    }
    std::this_thread::sleep_for(step);
  }
}

}  // namespace platform
