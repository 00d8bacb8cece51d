/*
 * Answers volume queries through realpath, statvfs and the mount table, each call first passing
 * through Injected. Injected adds one to the call's counter in g_calls. When the call's Fault
 * still has calls to fail, it uses one of them, sets errno and makes the public call return -1
 * before any system call. The mount-table search runs on plain text in FindMountEntry;
 * VolumeMountEntry only reads the table file and hands its contents over. Faults and counters are
 * process-wide arrays indexed by VolumeOp, and ClearVolumeFaults resets all of them together.
 */
#include "platform/volume.h"

#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {

namespace {

// kCount sizes the fault and counter arrays, and each other VolumeOp value is an index into them.
constexpr int kOps = static_cast<int>(VolumeOp::kCount);

struct Fault {
  std::atomic<int> error{0};
  // 0 means disarmed, a positive count drops by one per failed call, and a negative count is never
  // decremented.
  std::atomic<int> remaining{0};  // -1: every call
};

Fault g_faults[kOps];
std::atomic<int> g_calls[kOps];

// Counts the call; true (with errno set) when an armed fault takes it.
bool Injected(VolumeOp op) {
  const int i = static_cast<int>(op);
  g_calls[i].fetch_add(1);
  Fault &f = g_faults[i];
  int left = f.remaining.load();
  // compare_exchange_weak reloads left when it fails, so concurrent callers each take a distinct
  // count. Armed with 2, exactly two calls fail and the count rests at 0.
  while (left != 0) {
    const int next = left < 0 ? left : left - 1;
    if (f.remaining.compare_exchange_weak(left, next)) {
      errno = f.error.load();
      return true;
    }
  }
  return false;
}

// The 128-bit product cannot overflow. For example, 2^40 blocks of 2^24 bytes give 2^64, which is
// clamped to INT64_MAX.
int64_t Bytes(uint64_t blocks, uint64_t block_size) {
  const unsigned __int128 n =
      static_cast<unsigned __int128>(blocks) * block_size;
  return n > static_cast<unsigned __int128>(INT64_MAX)
             ? INT64_MAX
             : static_cast<int64_t>(n);
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// A field of the table with its octal escapes decoded.
std::string Unescape(const std::string &field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // Three octal digits must follow the backslash within the field, so "\040" becomes the byte
    // 32, a blank. A backslash near the end is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
        IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
      out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) |
                                      ((field[i + 2] - '0') << 3) |
                                      (field[i + 3] - '0')));
      // Skips the three digits; the loop's ++i then moves past the last one.
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// Whether the mount point holds path: equal, or a prefix of it that ends at
// a separator.
bool Holds(const std::string &mount_point, const std::string &path) {
  // compare is nonzero when path is shorter or differs in its first mount_point.size() bytes. An
  // empty mount point never holds anything.
  if (mount_point.empty() || path.compare(0, mount_point.size(), mount_point))
    return false;
  // "/" holds "/home" through its trailing separator, and "/home" holds "/home/a" but not
  // "/homes".
  return path.size() == mount_point.size() || mount_point.back() == '/' ||
         path[mount_point.size()] == '/';
}

}  // namespace

int VolumeFinalPath(const char *path, std::string *out) {
  if (Injected(VolumeOp::kFinalPath)) return -1;
  // With a null buffer, realpath allocates the result, which is copied out and then released with
  // free.
  char *resolved = ::realpath(path, nullptr);
  if (!resolved) return -1;
  *out = resolved;
  std::free(resolved);
  return 0;
}

int VolumeFreeSpace(const char *path, int64_t *free_bytes,
                    int64_t *total_bytes) {
  if (Injected(VolumeOp::kFreeSpace)) return -1;
  struct statvfs vfs;
  int rc;
  do {
    rc = ::statvfs(path, &vfs);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return -1;
  *free_bytes = Bytes(vfs.f_bavail, vfs.f_frsize);
  *total_bytes = Bytes(vfs.f_blocks, vfs.f_frsize);
  return 0;
}

int VolumeMountEntry(const std::string &path, std::string *mount_point,
                     std::string *fs_type) {
  if (Injected(VolumeOp::kMountTable)) return -1;
  std::ifstream in("/proc/self/mounts");
  if (!in) in.open("/etc/mtab");
  if (!in) {
    // ENOENT is set explicitly both when neither table opens and when no entry holds the path.
    errno = ENOENT;
    return -1;
  }
  std::stringstream table;
  table << in.rdbuf();
  if (!FindMountEntry(table.str(), path, mount_point, fs_type)) {
    errno = ENOENT;
    return -1;
  }
  return 0;
}

bool FindMountEntry(const std::string &table, const std::string &path,
                    std::string *mount_point, std::string *fs_type) {
  std::istringstream lines(table);
  std::string line;
  size_t best = 0;
  bool found = false;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, dir, type;
    // Lines with fewer than three fields are skipped.
    if (!(fields >> device >> dir >> type)) continue;
    dir = Unescape(dir);
    // The test is < rather than <=, so a later entry of equal length replaces an earlier one; best
    // starting at 0 lets the first holding entry in.
    if (!Holds(dir, path) || dir.size() < best) continue;
    best = dir.size();
    *mount_point = dir;
    *fs_type = Unescape(type);
    found = true;
  }
  return found;
}

void ArmVolumeFault(VolumeOp op, int error, int count) {
  Fault &f = g_faults[static_cast<int>(op)];
  // error is stored before remaining, so a call that takes the new count reads the new error.
  f.error.store(error);
  f.remaining.store(count);
}

void ClearVolumeFaults() {
  for (int i = 0; i < kOps; ++i) {
    g_faults[i].remaining.store(0);
    g_faults[i].error.store(0);
    g_calls[i].store(0);
  }
}

int VolumeCallCount(VolumeOp op) {
  return g_calls[static_cast<int>(op)].load();
}

}  // namespace platform
