#include "platform/confinedtree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace platform {
namespace {

struct Tree {
  std::mutex mutex;
  int fd = -1;
  std::string path;  // without a trailing '/'
  dev_t device = 0;
  ino_t inode = 0;
};

std::atomic<ConfinedEntryHook> g_entry_hook{nullptr};
std::atomic<void *> g_entry_hook_context{nullptr};

// Hands the entry to the test seam, when one is set.
void MeetEntry(int dir_fd, const std::string &name) {
  const ConfinedEntryHook hook = g_entry_hook.load(std::memory_order_acquire);
  if (!hook) return;
  const int saved = errno;
  hook(g_entry_hook_context.load(std::memory_order_acquire), dir_fd,
       name.c_str());
  errno = saved;
}

Tree &TheTree() {
  // Never destroyed: interrupt hooks may still remove files at exit.
  static Tree *tree = new Tree;
  return *tree;
}

int OpenDirNoFollow(int at, const char *name) {
  int fd;
  do {
    fd = ::openat(at, name,
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // The system says "not a directory" of a link there; the link is the
  // reason to give.
  struct stat st;
  if (fd < 0 && errno == ENOTDIR &&
      ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    errno = ELOOP;
  }
  return fd;
}

// From start (taken: closed on every path but the one it is returned on)
// down the parts of rest but the last, each opened as a directory without
// following a link; a ".." part fails with EACCES. Puts the last part's
// name into *name ("." for none) and returns its folder's descriptor, or -1
// with errno set.
int WalkToParent(int start, std::string_view rest, std::string *name) {
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    const size_t end = rest.find('/');
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      ::close(start);
      errno = EACCES;
      return -1;
    }
    parts.push_back(part);
  }
  if (parts.empty()) {
    name->assign(".");
    return start;
  }
  int fd = start;
  std::string component;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    component.assign(parts[i]);
    const int next = OpenDirNoFollow(fd, component.c_str());
    const int error = errno;
    ::close(fd);
    if (next < 0) {
      errno = error;
      return -1;
    }
    fd = next;
  }
  name->assign(parts.back());
  return fd;
}

}  // namespace

int ConfineTree(int dir_fd, const char *path) {
  struct stat st;
  if (::fstat(dir_fd, &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  const int fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  std::string text(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  Tree &tree = TheTree();
  std::lock_guard<std::mutex> lock(tree.mutex);
  if (tree.fd >= 0) ::close(tree.fd);
  tree.fd = fd;
  tree.path = std::move(text);
  tree.device = st.st_dev;
  tree.inode = st.st_ino;
  return 0;
}

void EndConfinedTree(int dir_fd) {
  struct stat st;
  if (::fstat(dir_fd, &st) != 0) return;
  Tree &tree = TheTree();
  std::lock_guard<std::mutex> lock(tree.mutex);
  if (tree.fd < 0 || tree.device != st.st_dev || tree.inode != st.st_ino) {
    return;
  }
  ::close(tree.fd);
  tree.fd = -1;
  tree.path.clear();
}

int OpenConfinedParent(const char *path, std::string *name) {
  std::string_view rest(path);
  int start = -1;
  {
    Tree &tree = TheTree();
    std::lock_guard<std::mutex> lock(tree.mutex);
    if (tree.fd < 0 || rest.empty()) return -2;
    if (rest.front() == '/') {
      const std::string &root = tree.path;
      const bool whole = root == "/";
      if (!whole && (rest.compare(0, root.size(), root) != 0 ||
                     (rest.size() > root.size() && rest[root.size()] != '/'))) {
        return -2;
      }
      rest.remove_prefix(whole ? 1 : root.size());
    } else {
      // A name that climbs out at once is resolved by the system as
      // before: it never starts inside the tree.
      if (rest == ".." || rest.compare(0, 3, "../") == 0) return -2;
      struct stat here;
      if (::stat(".", &here) != 0 || here.st_dev != tree.device ||
          here.st_ino != tree.inode) {
        return -2;
      }
    }
    start = ::fcntl(tree.fd, F_DUPFD_CLOEXEC, 0);
    if (start < 0) return -1;
  }

  const int fd = WalkToParent(start, rest, name);
  if (fd >= 0) MeetEntry(fd, *name);
  return fd;
}

int OpenBelow(int dir_fd, const char *path, int flags) {
  if (flags & (O_CREAT | O_TRUNC | O_WRONLY | O_RDWR)) {
    errno = EINVAL;
    return -1;
  }
  const int start = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (start < 0) return -1;
  std::string name;
  const int dir = WalkToParent(start, path, &name);
  if (dir < 0) return -1;
  const int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  const int error = errno;
  ::close(dir);
  errno = error;
  return fd;
}

void SetConfinedEntryHook(ConfinedEntryHook hook, void *context) {
  g_entry_hook_context.store(context, std::memory_order_release);
  g_entry_hook.store(hook, std::memory_order_release);
}

}  // namespace platform
