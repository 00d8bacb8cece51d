#include "platform/nativefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/confinedtree.h"

namespace platform {
namespace {

constexpr int kOpCount = static_cast<int>(NativeOp::kCount);

struct Fault {
  bool armed = false;
  int error = 0;
  int remaining = 0;  // -1: until cleared
  std::string suffix;
};

struct FaultTable {
  std::mutex mutex;
  Fault faults[kOpCount];
};

// Counters and the armed flag are read on every call; the table itself only
// while a fault is armed.
std::atomic<int> g_counts[kOpCount];
std::atomic<int> g_armed{0};

FaultTable &Faults() {
  static FaultTable *table = new FaultTable;
  return *table;
}

bool EndsWith(const char *text, const std::string &suffix) {
  size_t n = std::strlen(text);
  return n >= suffix.size() && std::memcmp(text + n - suffix.size(),
                                           suffix.data(), suffix.size()) == 0;
}

// Counts the call; true (with errno set) when an armed fault takes it.
bool Injected(NativeOp op, const char *path) {
  int index = static_cast<int>(op);
  g_counts[index].fetch_add(1, std::memory_order_relaxed);
  if (g_armed.load(std::memory_order_acquire) == 0) return false;
  FaultTable &table = Faults();
  std::lock_guard<std::mutex> lock(table.mutex);
  Fault &fault = table.faults[index];
  if (!fault.armed || fault.remaining == 0) return false;
  if (path && !fault.suffix.empty() && !EndsWith(path, fault.suffix)) {
    return false;
  }
  if (fault.remaining > 0) --fault.remaining;
  errno = fault.error;
  return true;
}

// The calls that make, change or remove an entry: in a confined tree
// (platform/confinedtree.h) relative to the parent reached without
// following links, elsewhere as the plain calls.
class EntryAt {
 public:
  explicit EntryAt(const char *path) : path_(path) {
    dir_ = OpenConfinedParent(path, &name_);
  }
  EntryAt(const EntryAt &) = delete;
  EntryAt &operator=(const EntryAt &) = delete;
  ~EntryAt() {
    if (dir_ >= 0) {
      const int saved = errno;
      ::close(dir_);
      errno = saved;
    }
  }
  // False (errno set) when the confined walk to the parent failed.
  bool Ok() const { return dir_ != -1; }
  bool Confined() const { return dir_ >= 0; }
  int Dir() const { return dir_ >= 0 ? dir_ : AT_FDCWD; }
  const char *Name() const { return dir_ >= 0 ? name_.c_str() : path_; }

 private:
  const char *path_;
  std::string name_;
  int dir_;
};

int OpenEntry(const char *path, int flags, mode_t mode) {
  const bool changes =
      (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
  if (!changes) return ::open(path, flags, mode);
  EntryAt entry(path);
  if (!entry.Ok()) return -1;
  if (!entry.Confined())
    return ::openat(entry.Dir(), entry.Name(), flags, mode);
  // Nor does it wait on what is no plain file: a FIFO placed at the name
  // would hold the open (and the run) until some reader came. Opened
  // without waiting, such an entry is then refused as a link is.
  const int fd = ::openat(entry.Dir(), entry.Name(),
                          flags | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) {
    // The system's answer to a FIFO without a reader.
    if (errno == ENXIO) errno = kErrorNotPlainFile;
    return -1;
  }
  struct stat st;
  const int error = ::fstat(fd, &st) != 0 ? errno
                    : S_ISREG(st.st_mode) ? 0
                                          : kErrorNotPlainFile;
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  if ((flags & O_NONBLOCK) == 0) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return fd;
}

int RenameEntry(const char *from, const char *to) {
  EntryAt source(from);
  if (!source.Ok()) return -1;
  EntryAt target(to);
  if (!target.Ok()) return -1;
  return ::renameat(source.Dir(), source.Name(), target.Dir(), target.Name());
}

int UnlinkEntry(const char *path, int flags) {
  EntryAt entry(path);
  if (!entry.Ok()) return -1;
  return ::unlinkat(entry.Dir(), entry.Name(), flags);
}

// Copies the regular file from to a fresh name beside to, then renames it
// over to and removes from; the rename of two paths on different file
// systems.
int CopyAcrossFileSystems(const char *from, const char *to) {
  struct stat st;
  if (::lstat(from, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EXDEV;
    return -1;
  }
  int in = ::open(from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return -1;

  std::string temp;
  int out = -1;
  for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
    temp = std::string(to) + ".xdev" + std::to_string(::getpid()) + "." +
           std::to_string(attempt);
    out = OpenEntry(temp.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    int saved = errno;
    ::close(in);
    errno = saved;
    return -1;
  }

  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t got = ::read(in, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put =
          ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok) break;
  }
  int saved = errno;
  if (ok) ok = ::fchmod(out, st.st_mode & 07777) == 0;
  if (ok) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ::futimens(out, times) == 0;
  }
  if (!ok) saved = errno;
  ::close(in);
  if (::close(out) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && RenameEntry(temp.c_str(), to) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    UnlinkEntry(temp.c_str(), 0);
    errno = saved;
    return -1;
  }
  // The copy is in place; a source that cannot be removed leaves two files,
  // which is reported as the failure it is.
  return UnlinkEntry(from, 0);
}

}  // namespace

int NativeOpen(const char *path, int flags, unsigned mode) {
  if (Injected(NativeOp::kOpen, path)) return -1;
  int fd;
  do {
    fd = OpenEntry(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int NativeClose(int fd) {
  const int rc = ::close(fd);
  // The descriptor is gone even when close reports a failure, so a fault
  // comes after the close, never instead of it.
  if (Injected(NativeOp::kClose, nullptr)) return -1;
  // Interrupted, the descriptor is closed all the same.
  if (rc != 0 && errno == EINTR) return 0;
  return rc;
}

int64_t NativeRead(int fd, void *buffer, uint64_t n) {
  if (Injected(NativeOp::kRead, nullptr)) return -1;
  if (n > static_cast<uint64_t>(SSIZE_MAX)) n = SSIZE_MAX;
  ssize_t got;
  do {
    got = ::read(fd, buffer, static_cast<size_t>(n));
  } while (got < 0 && errno == EINTR);
  return got;
}

int64_t NativeWrite(int fd, const void *data, uint64_t n) {
  if (Injected(NativeOp::kWrite, nullptr)) return -1;
  const char *p = static_cast<const char *>(data);
  uint64_t done = 0;
  while (done < n) {
    uint64_t chunk = n - done;
    if (chunk > static_cast<uint64_t>(SSIZE_MAX)) chunk = SSIZE_MAX;
    ssize_t put = ::write(fd, p + done, static_cast<size_t>(chunk));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      if (done == 0) return -1;
      break;
    }
    if (put == 0) break;
    done += static_cast<uint64_t>(put);
  }
  return static_cast<int64_t>(done);
}

int64_t NativeSeek(int fd, int64_t offset, int whence) {
  if (Injected(NativeOp::kSeek, nullptr)) return -1;
  return ::lseek(fd, static_cast<off_t>(offset), whence);
}

int NativeFstat(int fd, struct stat *st) {
  if (Injected(NativeOp::kFstat, nullptr)) return -1;
  return ::fstat(fd, st);
}

int NativeStat(const char *path, struct stat *st) {
  if (Injected(NativeOp::kStat, path)) return -1;
  return ::stat(path, st);
}

int NativeLstat(const char *path, struct stat *st) {
  if (Injected(NativeOp::kLstat, path)) return -1;
  return ::lstat(path, st);
}

int NativeTruncate(int fd, int64_t size) {
  if (Injected(NativeOp::kTruncate, nullptr)) return -1;
  int rc;
  do {
    rc = ::ftruncate(fd, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc;
}

int NativeSync(int fd) {
  if (Injected(NativeOp::kSync, nullptr)) return -1;
  return ::fsync(fd);
}

void NativeAdvise(int fd, int pattern) {
  int advice = pattern == 1   ? POSIX_FADV_SEQUENTIAL
               : pattern == 2 ? POSIX_FADV_RANDOM
                              : POSIX_FADV_NORMAL;
  (void)::posix_fadvise(fd, 0, 0, advice);
}

int NativeUnlink(const char *path) {
  if (Injected(NativeOp::kUnlink, path)) return -1;
  return UnlinkEntry(path, 0);
}

int NativeRename(const char *from, const char *to) {
  if (Injected(NativeOp::kRename, from)) return -1;
  if (RenameEntry(from, to) == 0) return 0;
  if (errno != EXDEV) return -1;
  return CopyAcrossFileSystems(from, to);
}

int NativeChmod(const char *path, unsigned mode) {
  if (Injected(NativeOp::kChmod, path)) return -1;
  EntryAt entry(path);
  if (!entry.Ok()) return -1;
  struct stat st;
  if (::fstatat(entry.Dir(), entry.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return -1;
  }
  if (S_ISLNK(st.st_mode)) return 0;
  if (!entry.Confined()) {
    return ::fchmodat(AT_FDCWD, path, static_cast<mode_t>(mode & 07777), 0);
  }
  // A link put there since the look above is left as it is, too.
  if (::fchmodat(entry.Dir(), entry.Name(), static_cast<mode_t>(mode & 07777),
                 AT_SYMLINK_NOFOLLOW) == 0) {
    return 0;
  }
  return errno == EOPNOTSUPP ? 0 : -1;
}

int NativeSetModTime(const char *path, int64_t seconds, int64_t nanoseconds) {
  if (Injected(NativeOp::kSetTime, path)) return -1;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(nanoseconds);
  EntryAt entry(path);
  if (!entry.Ok()) return -1;
  // In a confined tree a link is never followed, not even to set a time.
  return ::utimensat(entry.Dir(), entry.Name(), times,
                     entry.Confined() ? AT_SYMLINK_NOFOLLOW : 0);
}

int NativeReadLink(const char *path, std::string *text) {
  if (Injected(NativeOp::kReadLink, path)) return -1;
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlink(path, buffer.data(), buffer.size());
    if (n < 0) return -1;
    if (static_cast<size_t>(n) < buffer.size()) {
      text->assign(buffer.data(), static_cast<size_t>(n));
      return 0;
    }
    if (buffer.size() >= (1u << 20)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    buffer.resize(buffer.size() * 2);
  }
}

int NativeSymlink(const char *target, const char *link_path) {
  if (Injected(NativeOp::kSymlink, link_path)) return -1;
  EntryAt entry(link_path);
  if (!entry.Ok()) return -1;
  return ::symlinkat(target, entry.Dir(), entry.Name());
}

int NativeMakeTempDirectory(const char *prefix, std::string *made) {
  std::string name = std::string(prefix) + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) return -1;
  *made = name;
  return 0;
}

int NativeRemoveDirectory(const char *path) {
  return UnlinkEntry(path, AT_REMOVEDIR);
}

int NativeLockByte(int fd, int mode) {
  if (Injected(NativeOp::kLock, nullptr)) return -1;
  struct flock lock;
  std::memset(&lock, 0, sizeof(lock));
  lock.l_whence = SEEK_SET;
  // The highest offset a lock can name here; it never covers data.
  lock.l_start = INT64_MAX;
  lock.l_len = 1;
  int command = F_OFD_SETLKW;
  switch (mode) {
    case 0:
      lock.l_type = F_UNLCK;
      command = F_OFD_SETLK;
      break;
    case 1:
      lock.l_type = F_RDLCK;
      break;
    case 2:
      lock.l_type = F_WRLCK;
      break;
    case 3:
      lock.l_type = F_RDLCK;
      command = F_OFD_SETLK;
      break;
    case 4:
      lock.l_type = F_WRLCK;
      command = F_OFD_SETLK;
      break;
    default:
      errno = EINVAL;
      return -1;
  }
  int rc;
  do {
    rc = ::fcntl(fd, command, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : -1;
}

bool NativeStdStreamOpen(int number) {
  if (number < 0 || number > 2) return false;
  return ::fcntl(number, F_GETFD) != -1;
}

unsigned NativeFileCreationMask() {
  // umask can only be read by setting it; doing it once keeps the window in
  // which another thread could create a file under the wrong mask small.
  static const unsigned mask = [] {
    mode_t old = ::umask(077);
    ::umask(old);
    return static_cast<unsigned>(old);
  }();
  return mask;
}

void ArmNativeFault(NativeOp op, int error, int count,
                    const char *path_suffix) {
  int index = static_cast<int>(op);
  if (index < 0 || index >= kOpCount) return;
  FaultTable &table = Faults();
  std::lock_guard<std::mutex> lock(table.mutex);
  Fault &fault = table.faults[index];
  fault.armed = true;
  fault.error = error;
  fault.remaining = count;
  fault.suffix = path_suffix ? path_suffix : "";
  g_armed.store(1, std::memory_order_release);
}

void ClearNativeFaults() {
  FaultTable &table = Faults();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (Fault &fault : table.faults) fault = Fault();
  for (std::atomic<int> &count : g_counts) count.store(0);
  g_armed.store(0, std::memory_order_release);
}

int NativeCallCount(NativeOp op) {
  int index = static_cast<int>(op);
  if (index < 0 || index >= kOpCount) return 0;
  return g_counts[index].load();
}

}  // namespace platform
