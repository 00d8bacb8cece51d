/*
 * Exercises the native file wrappers on real files in a fresh temporary directory. It covers
 * faults armed per operation that fail calls by path suffix and count without touching the file
 * system, chmod that leaves symlink targets alone, rename that copies across file systems, and
 * byte locks held per open file. SetUp asserts the directory was made and clears armed faults and
 * call counts. TearDown clears them again and deletes the directory, so nothing armed in one test
 * fires in the next.
 */
#include "platform/nativefile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using platform::NativeOp;

// Reads the whole file as bytes; if the file cannot be opened the stream fails at once and the
// result is empty.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates, so afterwards the file holds exactly the given bytes.
void WriteAll(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// mkdtemp fills in the six X's inside tmpl's own buffer, so on success tmpl already names the new
// directory; on failure the empty string is returned for the caller to check.
std::string MakeTempDir(const char *under) {
  std::string tmpl = std::string(under) + "/qf_native_XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

class NativeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("/tmp");
    // Stops the test before Path builds names under an empty directory, such as "/a.lck".
    ASSERT_FALSE(dir_.empty());
    // Faults and counts live in the process, so a test run earlier could otherwise leave one
    // armed.
    platform::ClearNativeFaults();
  }
  void TearDown() override {
    platform::ClearNativeFaults();
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const char *name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(NativeFileTest, FaultsMatchByCallPathAndCount) {
  const std::string a = Path("a.lck");
  const std::string b = Path("b.dat");
  WriteAll(a, "a");
  WriteAll(b, "b");
  struct stat st;

  // Only paths with the suffix, and only twice.
  platform::ArmNativeFault(NativeOp::kStat, EACCES, 2, ".lck");
  // b lacks the ".lck" suffix, so the call goes through and leaves both armed failures for a; it
  // still counts as a stat call.
  EXPECT_EQ(platform::NativeStat(b.c_str(), &st), 0);
  for (int i = 0; i < 2; ++i) {
    // Clearing errno first shows that the wrapper itself set EACCES.
    errno = 0;
    EXPECT_EQ(platform::NativeStat(a.c_str(), &st), -1);
    EXPECT_EQ(errno, EACCES);
  }
  // The count of two is used up, so the third call on a reaches the file system.
  EXPECT_EQ(platform::NativeStat(a.c_str(), &st), 0);
  // Four stat calls: one on b, plus two injected failures and one success on a, so injected
  // failures are counted too.
  EXPECT_EQ(platform::NativeCallCount(NativeOp::kStat), 4);
  // Counts are kept per operation, and stat is not lstat.
  EXPECT_EQ(platform::NativeCallCount(NativeOp::kLstat), 0);

  // An injected failure never reaches the file system.
  platform::ArmNativeFault(NativeOp::kUnlink, EBUSY);
  EXPECT_EQ(platform::NativeUnlink(a.c_str()), -1);
  EXPECT_EQ(errno, EBUSY);
  // The file is still there, so the failing unlink never called through.
  EXPECT_TRUE(std::filesystem::exists(a));

  // Calls on descriptors ignore the suffix.
  int fd = platform::NativeOpen(b.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  // Armed for one call only, with a suffix that no path here has.
  platform::ArmNativeFault(NativeOp::kRead, EIO, 1, ".nothing");
  char c;
  EXPECT_EQ(platform::NativeRead(fd, &c, 1), -1);
  // The fault is spent, so this read returns the file's single byte.
  EXPECT_EQ(platform::NativeRead(fd, &c, 1), 1);
  platform::NativeClose(fd);

  platform::ClearNativeFaults();
  EXPECT_EQ(platform::NativeUnlink(a.c_str()), 0);
  // One unlink: the clear above reset the count that the injected failure had raised.
  EXPECT_EQ(platform::NativeCallCount(NativeOp::kUnlink), 1);
}

// Mode 0 on the link would leave the target unreadable if chmod followed it; the target stays 0600
// even though the call reports success.
TEST_F(NativeFileTest, ChmodLeavesLinkTargetsAlone) {
  const std::string file = Path("file");
  const std::string link = Path("link");
  WriteAll(file, "f");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  EXPECT_EQ(platform::NativeChmod(link.c_str(), 0), 0);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(platform::NativeChmod(file.c_str(), 0400), 0);
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
}

TEST_F(NativeFileTest, RenameAcrossFileSystemsCopies) {
  // /dev/shm serves as a second file system; if no directory can be made there the test skips.
  std::string other = MakeTempDir("/dev/shm");
  if (other.empty()) GTEST_SKIP() << "no /dev/shm";
  struct stat a, b;
  if (stat(dir_.c_str(), &a) != 0 || stat(other.c_str(), &b) != 0 ||
      a.st_dev == b.st_dev) {
    // TearDown removes only dir_, so the second directory is removed here before skipping.
    std::filesystem::remove_all(other);
    GTEST_SKIP() << "/tmp and /dev/shm are one file system";
  }
  const std::string from = other + "/from";
  const std::string to = Path("to");
  WriteAll(from, "moved across");
  // The target already exists, so the copy must replace its contents.
  WriteAll(to, "replaced");
  // An unusual mode, checked below, shows that the copy keeps the source's permission bits.
  ASSERT_EQ(chmod(from.c_str(), 0640), 0);
  EXPECT_EQ(platform::NativeRename(from.c_str(), to.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_EQ(ReadAll(to), "moved across");
  struct stat st;
  ASSERT_EQ(stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Nothing but the target is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            1);
  std::filesystem::remove_all(other);
}

// Both descriptors are opened by this one process, and per-process record locks could not conflict
// between them; the failures through two show the lock is held per open file.
TEST_F(NativeFileTest, ByteLockBelongsToTheOpenFile) {
  const std::string path = Path("locked");
  WriteAll(path, "data");
  int one = platform::NativeOpen(path.c_str(), O_RDWR, 0);
  int two = platform::NativeOpen(path.c_str(), O_RDWR, 0);
  ASSERT_GE(one, 0);
  ASSERT_GE(two, 0);
  EXPECT_EQ(platform::NativeLockByte(one, 2), 0);
  EXPECT_EQ(platform::NativeLockByte(two, 4), -1);
  EXPECT_EQ(platform::NativeLockByte(two, 3), -1);
  // Closing another descriptor of the same file keeps the lock.
  int three = platform::NativeOpen(path.c_str(), O_RDONLY, 0);
  // Closing any descriptor of a file drops a process's per-process record locks; here the lock
  // taken through one survives it.
  platform::NativeClose(three);
  EXPECT_EQ(platform::NativeLockByte(two, 4), -1);
  EXPECT_EQ(platform::NativeLockByte(one, 0), 0);
  EXPECT_EQ(platform::NativeLockByte(two, 3), 0);
  EXPECT_EQ(platform::NativeLockByte(one, 1), 0);  // shared with shared
  EXPECT_EQ(platform::NativeLockByte(one, 9), -1);
  platform::NativeClose(one);
  platform::NativeClose(two);
  // The locks leave the file's contents as they were.
  EXPECT_EQ(ReadAll(path), "data");
}

}  // namespace
