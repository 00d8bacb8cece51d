/*
 * Checks FindMountEntry, which picks from mount-table text the entry whose mount point is the path
 * itself or a directory above it, taking the longest such point. Among equal mount points the
 * later line wins. \040 in a mount point reads as a space, a line too short to parse is passed
 * over, and a path with no holding entry yields false.
 */
#include "platform/volume.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VolumeTest, MountEntryIsTheLongestThatHoldsThePath) {
  const std::string kTable =
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/sdb1 /home xfs rw 0 0\n"
      "/dev/sdc1 /home/user\\040dir btrfs rw 0 0\n"
      "tmpfs /mnt tmpfs rw 0 0\n"
      "ramfs /mnt ramfs rw 0 0\n"
      "broken\n";
  struct Case {
    const char *path;
    const char *mount_point;
    const char *type;
  };
  const Case kCases[] = {
      {"/", "/", "ext4"},
      {"/etc/passwd", "/", "ext4"},
      {"/home", "/home", "xfs"},
      {"/home/user dir/x", "/home/user dir", "btrfs"},
      {"/home/user dirt", "/home", "xfs"},  // not below the longer one
      {"/homer", "/", "ext4"},
      {"/mnt/a", "/mnt", "ramfs"},  // mounted over the earlier one
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.path);
    std::string mount_point;
    std::string type;
    ASSERT_TRUE(platform::FindMountEntry(kTable, c.path, &mount_point, &type));
    EXPECT_EQ(mount_point, c.mount_point);
    EXPECT_EQ(type, c.type);
  }
  std::string mount_point;
  std::string type;
  // /proc does not hold /etc and this table has no "/" entry, so nothing matches.
  EXPECT_FALSE(platform::FindMountEntry("proc /proc proc rw 0 0\n", "/etc",
                                        &mount_point, &type));
}

}  // namespace
