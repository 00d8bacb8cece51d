// Stand-in for the directory calls of the file layer: making and removing one
// directory and listing the names in one.
//
// Errors: every call that fails returns -1 and leaves errno set.
//
// In a confined tree (platform/confinedtree.h) a directory is made or
// removed from the tree's directory without following any symbolic link.
//
// Fault injection: tests arm a fault for one kind of call, optionally only
// for paths that end with a given text, and the matching calls then fail
// with the chosen errno without touching the file system (a permission
// failure where the tests run as root, say). Every call is counted per kind.
//
// Thread rules: the calls may be made from any thread. Faults and counters
// are process-wide; tests arm and clear them while no other thread does
// directory work.
#ifndef QF_PLATFORM_NATIVEDIR_H_
#define QF_PLATFORM_NATIVEDIR_H_

#include <string>
#include <vector>

namespace platform {

enum class DirOp : int {
  kMake,
  kRemove,
  kList,
  kCount,  // names no call
};

// Makes one directory with the permission bits mode (before the
// file-creation mask).
int NativeDirMake(const char *path, unsigned mode);
// Removes one empty directory (never a symbolic link to one).
int NativeDirRemove(const char *path);
// The names in the directory at path, without "." and "..", in the order the
// system gives them. *names is emptied first.
int NativeDirList(const char *path, std::vector<std::string> *names);

// Arms a fault: the next count matching calls of op (every one when count is
// -1) fail with error. With path_suffix only calls whose path ends with it
// match. A new fault for the same op replaces the old one.
void ArmDirFault(DirOp op, int error, int count = -1,
                 const char *path_suffix = nullptr);
// Removes every fault and zeroes the counters.
void ClearDirFaults();
// Calls of op since the last ClearDirFaults, failed ones included.
int DirCallCount(DirOp op);

}  // namespace platform

#endif  // QF_PLATFORM_NATIVEDIR_H_
