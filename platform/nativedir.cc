/*
 * Makes, removes and lists directories, each call first passing through Injected, which counts it
 * and may fail it with an armed fault. Make and remove use the plain call when OpenConfinedParent
 * answers -2, and otherwise the *at call relative to the parent directory it opened. Listing
 * always opens path directly. ArmDirFault, ClearDirFaults and DirCallCount share g_faults, g_calls
 * and g_armed, and g_armed lets every call skip the mutex until some fault has been armed since
 * the last clear.
 */
#include "platform/nativedir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/confinedtree.h"

namespace platform {

namespace {

constexpr int kOps = static_cast<int>(DirOp::kCount);

struct Fault {
  int error = 0;
  // 0 disarms the fault. A positive count drops by one for each call it fails.
  int remaining = 0;  // -1: until cleared
  std::string suffix;
};

std::mutex g_mutex;
Fault g_faults[kOps];
std::atomic<int> g_calls[kOps];
// Stays 1 once ArmDirFault runs, even after a counted fault is used up, until ClearDirFaults
// resets it.
std::atomic<int> g_armed{0};

bool EndsWith(const char *text, const std::string &suffix) {
  const size_t n = std::strlen(text);
  return n >= suffix.size() && std::memcmp(text + n - suffix.size(),
                                           suffix.data(), suffix.size()) == 0;
}

// Counts the call; true (with errno set) when an armed fault takes it.
bool Injected(DirOp op, const char *path) {
  const int i = static_cast<int>(op);
  g_calls[i].fetch_add(1, std::memory_order_relaxed);
  // This is the fast path with no fault armed: only the counter is touched.
  if (g_armed.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  Fault &fault = g_faults[i];
  if (fault.remaining == 0) return false;
  // The path is read with strlen here, so callers pass a non-null path.
  if (!fault.suffix.empty() && !EndsWith(path, fault.suffix)) return false;
  // -1 is never decremented, so such a fault fails every matching call.
  if (fault.remaining > 0) --fault.remaining;
  errno = fault.error;
  return true;
}

}  // namespace

int NativeDirMake(const char *path, unsigned mode) {
  if (Injected(DirOp::kMake, path)) return -1;
  std::string name;
  const int dir = OpenConfinedParent(path, &name);
  if (dir == -2) return ::mkdir(path, static_cast<mode_t>(mode));
  // Any other negative value returns -1 with errno as OpenConfinedParent left it.
  if (dir < 0) return -1;
  const int rc = ::mkdirat(dir, name.c_str(), static_cast<mode_t>(mode));
  // errno is saved because close may overwrite the error of mkdirat.
  const int saved = errno;
  ::close(dir);
  errno = saved;
  return rc;
}

int NativeDirRemove(const char *path) {
  if (Injected(DirOp::kRemove, path)) return -1;
  std::string name;
  const int dir = OpenConfinedParent(path, &name);
  if (dir == -2) return ::rmdir(path);
  if (dir < 0) return -1;
  const int rc = ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  const int saved = errno;
  ::close(dir);
  errno = saved;
  return rc;
}

int NativeDirList(const char *path, std::vector<std::string> *names) {
  // The list is emptied before the fault check, so an injected failure also leaves it empty.
  names->clear();
  if (Injected(DirOp::kList, path)) return -1;
  DIR *dir = ::opendir(path);
  if (!dir) return -1;
  for (;;) {
    // readdir returns null both at the end and on error, so errno is zeroed before each call to
    // tell the two apart.
    errno = 0;
    const struct dirent *entry = ::readdir(dir);
    if (!entry) break;
    const char *name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    names->emplace_back(name);
  }
  // errno is captured before closedir can change it.
  const int error = errno;
  ::closedir(dir);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

void ArmDirFault(DirOp op, int error, int count, const char *path_suffix) {
  const int i = static_cast<int>(op);
  // An out-of-range op is ignored without arming anything.
  if (i < 0 || i >= kOps) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_faults[i].error = error;
  g_faults[i].remaining = count;
  g_faults[i].suffix = path_suffix ? path_suffix : "";
  g_armed.store(1, std::memory_order_release);
}

void ClearDirFaults() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (int i = 0; i < kOps; ++i) {
    g_faults[i] = Fault();
    // The counters are zeroed together with the faults, so DirCallCount counts from this point.
    g_calls[i].store(0);
  }
  g_armed.store(0, std::memory_order_release);
}

int DirCallCount(DirOp op) {
  const int i = static_cast<int>(op);
  if (i < 0 || i >= kOps) return 0;
  return g_calls[i].load();
}

}  // namespace platform
