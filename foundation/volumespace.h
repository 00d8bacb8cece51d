// VolumeSpace: the disk-space record of the volume that holds a path, as
// FileSys::QueryDiskSpace fills it. A plain value; a failed query leaves
// what was filled before the failing step.
#ifndef QF_FOUNDATION_VOLUMESPACE_H_
#define QF_FOUNDATION_VOLUMESPACE_H_

#include <cstdint>

#include "foundation/strbuf.h"

struct VolumeSpace {
  int64_t block_size = 0;  // -1: unknown (always, on this platform)
  int64_t total_bytes = 0;
  int64_t used_bytes = 0;  // total minus free
  int64_t free_bytes = 0;  // available to the calling user
  int32_t percent_used = 0;
  StrBuf fs_type;      // "unknown" until known
  StrBuf mount_point;  // "unknown" until known
};

#endif  // QF_FOUNDATION_VOLUMESPACE_H_
