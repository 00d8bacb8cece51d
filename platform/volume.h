// Stand-in for the volume queries of the disk-space record: the final path of
// a directory (links resolved), the space of the file system that holds it,
// and the file-system type and mount point from the mount table.
//
// Errors: every call that fails returns -1 and leaves errno set.
//
// Fault injection: tests arm a fault for one kind of call, and the next
// matching calls fail with the chosen errno without reaching the system.
// Every call is counted per kind.
//
// Thread rules: the calls may be made from any thread. Faults and counters
// are process-wide; tests arm and clear them while no other thread queries
// volumes.
#ifndef QF_PLATFORM_VOLUME_H_
#define QF_PLATFORM_VOLUME_H_

#include <cstdint>
#include <string>

namespace platform {

enum class VolumeOp : int {
  kFinalPath,
  kFreeSpace,
  kMountTable,
  kCount,  // names no call
};

// The absolute path of an existing entry with every symbolic link resolved.
int VolumeFinalPath(const char *path, std::string *out);

// The bytes available to the calling user and the total bytes of the file
// system that holds path (each at most INT64_MAX).
int VolumeFreeSpace(const char *path, int64_t *free_bytes,
                    int64_t *total_bytes);

// The mount point and file-system type of the mount-table entry that holds
// the absolute path. ENOENT when no entry holds it.
int VolumeMountEntry(const std::string &path, std::string *mount_point,
                     std::string *fs_type);

// The search behind VolumeMountEntry over a mount table's text: one entry per
// line, fields separated by blanks (device, mount point, type, options, ...),
// with blanks and backslashes inside a field written as three octal digits
// after a backslash. The entry whose mount point is the longest that holds
// path wins; of equal ones the later (mounted over the earlier). False when
// none holds it.
bool FindMountEntry(const std::string &table, const std::string &path,
                    std::string *mount_point, std::string *fs_type);

// Arms a fault: the next count calls of op (every one when count is -1) fail
// with error. A new fault for the same op replaces the old one.
void ArmVolumeFault(VolumeOp op, int error, int count = -1);
// Removes every fault and zeroes the counters.
void ClearVolumeFaults();
// Calls of op since the last ClearVolumeFaults, failed ones included.
int VolumeCallCount(VolumeOp op);

}  // namespace platform

#endif  // QF_PLATFORM_VOLUME_H_
