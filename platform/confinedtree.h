// A confined tree: one directory (the output root of a merge) in which the
// file calls of nativefile.h and nativedir.h create, change and remove
// entries without ever following a symbolic link. A path that lies in the
// tree is reached by a walk from a descriptor held on the tree's directory:
// every directory on the way is opened with O_NOFOLLOW, and the last entry
// is made, opened, renamed or removed relative to its parent's descriptor
// (openat with O_NOFOLLOW, mkdirat, renameat, unlinkat). A link met there,
// whoever placed it and whenever, fails the call with ELOOP (or ENOTDIR),
// so nothing outside the tree is reached through the tree. A ".." inside
// such a path fails the call with EACCES.
//
// A path lies in the tree when it is absolute and starts with the tree's
// path text followed by '/', or when it is relative, does not start with
// "..", and the process's current directory is the tree's directory (same
// device and inode). Read-only opens and calls on other paths go on as
// before.
//
// Thread rules: the calls may be made from any thread; the tree is set and
// ended by the thread that owns the run, while the file calls may read it
// from others (interrupt hooks remove files by name).
#ifndef QF_PLATFORM_CONFINEDTREE_H_
#define QF_PLATFORM_CONFINEDTREE_H_

#include <string>

namespace platform {

// Confines the calls to the directory open on dir_fd (the descriptor is
// duplicated; the caller keeps its own), known by the absolute path text.
// Replaces an earlier tree. Returns 0, or -1 with errno set.
int ConfineTree(int dir_fd, const char *path);
// Ends the confinement of the tree set with dir_fd's directory (device and
// inode); a later tree of another directory stays.
void EndConfinedTree(int dir_fd);

// For the file calls. When path lies in the confined tree: opens the
// directory that holds its last entry by a walk that follows no link,
// puts the entry's name into *name ("." for the tree itself) and returns
// the descriptor (the caller closes it), or -1 with errno set. Returns -2
// when path is not in a confined tree.
int OpenConfinedParent(const char *path, std::string *name);

// The same walk from the directory open on dir_fd, for a path relative to
// it that names an entry below it, with or without a confined tree: opens
// the entry itself with flags (and O_NOFOLLOW, O_CLOEXEC), following no
// link on the way or at the entry, and returns the descriptor (the caller
// closes it), or -1 with errno set. For reading what is there: flags that
// would make or change the entry are refused with EINVAL.
int OpenBelow(int dir_fd, const char *path, int flags);

// Test seam: while set, hook(context, dir_fd, name) runs each time a call
// has walked to the directory that holds an entry of the confined tree it
// is about to make, open for writing, rename or remove (dir_fd is that
// directory, name the entry), just before it acts there. Whatever the hook
// puts at the name (a test places a link) is what the call then meets.
// Null removes it. Set while no other thread does file work.
using ConfinedEntryHook = void (*)(void *context, int dir_fd, const char *name);
void SetConfinedEntryHook(ConfinedEntryHook hook, void *context);

}  // namespace platform

#endif  // QF_PLATFORM_CONFINEDTREE_H_
