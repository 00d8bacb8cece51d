#include "platform/confinedtree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "platform/nativedir.h"
#include "platform/nativefile.h"
#include "tests/support/treecontents.h"

namespace confinedtree_test {

namespace fs = std::filesystem;

constexpr char kOwn[] = "the user's own\n";

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A tree "root" confined while a case runs, beside "outside" (a directory
// with a file) and "victim" (a file), which the links in the root name.
class ConfinedTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/qf_confined_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    dir_ = pattern;
    root_ = dir_ + "/root";
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    start_ = cwd;
  }
  void TearDown() override {
    EndTree();
    EXPECT_EQ(0, chdir(start_.c_str()));
    fs::remove_all(dir_);
  }

  // A fresh root with a directory "sub", the links "out" (to the outside
  // directory), "sub/victim" and "file" (to the victim), and the targets.
  void Prepare() {
    EndTree();
    fs::remove_all(root_);
    fs::remove_all(dir_ + "/outside");
    fs::create_directories(root_ + "/sub");
    fs::create_directories(dir_ + "/outside");
    std::ofstream(dir_ + "/outside/kept") << kOwn;
    std::ofstream(dir_ + "/victim") << kOwn;
    std::ofstream(root_ + "/sub/plain") << kOwn;
  }
  void Confine() {
    tree_fd_ = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(tree_fd_, 0);
    ASSERT_EQ(0, platform::ConfineTree(tree_fd_, root_.c_str()));
  }
  void EndTree() {
    if (tree_fd_ < 0) return;
    platform::EndConfinedTree(tree_fd_);
    close(tree_fd_);
    tree_fd_ = -1;
  }

  std::string dir_, root_, start_;
  int tree_fd_ = -1;
};

TEST_F(ConfinedTreeTest, ALinkMadeAfterTheTreeWasTakenIsNeverFollowed) {
  struct Case {
    std::string name;
    std::string link, target;  // made after the tree was confined
    std::function<int(const std::string &root)> call;
    int error;  // errno of the refused call
  };
  auto open_with = [](int flags) {
    return [flags](const std::string &path) {
      const int fd = platform::NativeOpen(path.c_str(), flags, 0600);
      if (fd >= 0) close(fd);
      return fd < 0 ? -1 : 0;
    };
  };
  const Case kCases[] = {
      {"a new file under a linked directory", "depot", "../outside",
       [&](const std::string &root) {
         return open_with(O_WRONLY | O_CREAT | O_TRUNC)(root + "/depot/new,v");
       },
       ELOOP},
      {"a file that is a link, created over", "log", "../victim",
       [&](const std::string &root) {
         return open_with(O_WRONLY | O_CREAT | O_TRUNC)(root + "/log");
       },
       ELOOP},
      {"a file that is a link, opened to write", "log", "../victim",
       [&](const std::string &root) {
         return open_with(O_RDWR)(root + "/log");
       },
       ELOOP},
      {"a link deep down", "sub/deep", "../../outside",
       [&](const std::string &root) {
         return open_with(O_WRONLY | O_CREAT)(root + "/sub/deep/kept");
       },
       ELOOP},
      {"a relative name in the tree", "depot", "../outside",
       [&](const std::string &root) {
         if (chdir(root.c_str()) != 0) return -2;
         return open_with(O_WRONLY | O_CREAT)("depot/made");
       },
       ELOOP},
      {"a directory made under a link", "depot", "../outside",
       [&](const std::string &root) {
         return platform::NativeDirMake((root + "/depot/quillfuse").c_str(),
                                        0700);
       },
       ELOOP},
      {"a rename into a linked directory", "depot", "../outside",
       [&](const std::string &root) {
         return platform::NativeRename((root + "/sub/plain").c_str(),
                                       (root + "/depot/kept").c_str());
       },
       ELOOP},
      {"a removal through a linked directory", "depot", "../outside",
       [&](const std::string &root) {
         return platform::NativeUnlink((root + "/depot/kept").c_str());
       },
       ELOOP},
      {"a time set through a linked directory", "depot", "../outside",
       [&](const std::string &root) {
         return platform::NativeSetModTime((root + "/depot/kept").c_str(), 5,
                                           0);
       },
       ELOOP},
      {"permission bits set through a linked directory", "depot", "../outside",
       [&](const std::string &root) {
         return platform::NativeChmod((root + "/depot/kept").c_str(), 0400);
       },
       ELOOP},
      {"a climb out of the tree", "depot", "../outside",
       [&](const std::string &root) {
         return open_with(O_WRONLY | O_CREAT)(root + "/sub/../../victim2");
       },
       EACCES},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Prepare());
    ASSERT_NO_FATAL_FAILURE(Confine());
    fs::create_symlink(c.target, root_ + "/" + c.link);
    const std::set<std::string> before = testkit::TreeContents(dir_);
    errno = 0;
    EXPECT_EQ(c.call(root_), -1);
    EXPECT_EQ(errno, c.error);
    ASSERT_EQ(0, chdir(start_.c_str()));
    EXPECT_EQ(testkit::TreeContents(dir_), before);
    EXPECT_EQ(ReadAll(dir_ + "/victim"), kOwn);
  }
}

TEST_F(ConfinedTreeTest, WritesInTheTreeAndElsewhereGoOnAsBefore) {
  ASSERT_NO_FATAL_FAILURE(Prepare());
  fs::create_symlink("../outside", root_ + "/depot");
  ASSERT_NO_FATAL_FAILURE(Confine());
  // Plain entries of the tree are made, renamed and removed.
  ASSERT_EQ(0, platform::NativeDirMake((root_ + "/sub/made").c_str(), 0700));
  const int fd = platform::NativeOpen((root_ + "/sub/made/f").c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(4, platform::NativeWrite(fd, "made", 4));
  close(fd);
  ASSERT_EQ(0, platform::NativeRename((root_ + "/sub/made/f").c_str(),
                                      (root_ + "/g").c_str()));
  EXPECT_EQ(ReadAll(root_ + "/g"), "made");
  EXPECT_EQ(0, platform::NativeChmod((root_ + "/g").c_str(), 0400));
  struct stat st;
  ASSERT_EQ(0, lstat((root_ + "/g").c_str(), &st));
  EXPECT_EQ(st.st_mode & 0777, 0400u);
  EXPECT_EQ(0, platform::NativeUnlink((root_ + "/g").c_str()));
  EXPECT_EQ(0, platform::NativeDirRemove((root_ + "/sub/made").c_str()));
  // A link of the tree is still read through, and paths outside the tree
  // are written as they always were.
  const int read =
      platform::NativeOpen((root_ + "/depot/kept").c_str(), O_RDONLY, 0);
  EXPECT_GE(read, 0);
  if (read >= 0) close(read);
  const std::string beside = dir_ + "/outside/beside";
  const int out =
      platform::NativeOpen(beside.c_str(), O_WRONLY | O_CREAT, 0600);
  EXPECT_GE(out, 0);
  if (out >= 0) close(out);
  // Once the tree is let go, nothing of it is confined any more.
  EndTree();
  const int through = platform::NativeOpen((root_ + "/depot/later").c_str(),
                                           O_WRONLY | O_CREAT, 0600);
  EXPECT_GE(through, 0);
  if (through >= 0) close(through);
  EXPECT_TRUE(fs::exists(dir_ + "/outside/later"));
}

// An entry that is no plain file where a file of the tree is opened to
// write is refused at once, never waited on: a FIFO without a reader (which
// would hold a plain open until one came), and one the open would read from
// itself; the entry stays as it was. A plain file is opened as before, and
// keeps the blocking mode asked for.
TEST_F(ConfinedTreeTest, AnEntryThatIsNoPlainFileIsRefusedWithoutWaiting) {
  struct Case {
    std::string name;
    int flags;
  };
  const Case kCases[] = {
      {"write-only, created over", O_WRONLY | O_CREAT | O_TRUNC},
      {"write-only", O_WRONLY},
      {"read and write", O_RDWR | O_CREAT},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Prepare());
    ASSERT_NO_FATAL_FAILURE(Confine());
    ASSERT_EQ(0, mkfifo((root_ + "/sub/log").c_str(), 0600));
    errno = 0;
    const int fd =
        platform::NativeOpen((root_ + "/sub/log").c_str(), c.flags, 0600);
    if (fd >= 0) close(fd);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, platform::kErrorNotPlainFile);
    struct stat st;
    ASSERT_EQ(0, lstat((root_ + "/sub/log").c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    const int plain =
        platform::NativeOpen((root_ + "/sub/plain").c_str(), c.flags, 0600);
    ASSERT_GE(plain, 0);
    EXPECT_EQ(fcntl(plain, F_GETFL) & O_NONBLOCK, 0);
    close(plain);
  }
}

// Reading an entry below a directory by descriptor, with or without a
// confined tree: a link on the way or at the entry is never followed, a
// ".." never climbs out, and flags that would make or change the entry are
// refused.
TEST_F(ConfinedTreeTest, OpenBelowReadsWhatIsThereAndFollowsNoLink) {
  ASSERT_NO_FATAL_FAILURE(Prepare());
  fs::create_symlink(dir_ + "/outside", root_ + "/out");
  fs::create_symlink(dir_ + "/victim", root_ + "/file");
  const int root = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  const struct {
    const char *path;
    int flags;
    int error;  // 0: opens
  } kCases[] = {
      {"sub/plain", O_RDONLY, 0},
      {"./sub//plain", O_PATH, 0},
      {"sub", O_RDONLY | O_DIRECTORY, 0},
      {".", O_RDONLY | O_DIRECTORY, 0},
      {"out/kept", O_RDONLY, ELOOP},
      {"file", O_RDONLY, ELOOP},
      {"sub/../sub/plain", O_RDONLY, EACCES},
      {"sub/plain", O_WRONLY, EINVAL},
      {"sub/new", O_RDONLY | O_CREAT, EINVAL},
      {"sub/missing", O_RDONLY, ENOENT},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    const int fd = platform::OpenBelow(root, c.path, c.flags);
    if (fd >= 0) close(fd);
    EXPECT_EQ(fd >= 0, c.error == 0);
    if (c.error) {
      EXPECT_EQ(errno, c.error);
    }
  }
  close(root);
  EXPECT_EQ(ReadAll(dir_ + "/victim"), kOwn);
  EXPECT_FALSE(fs::exists(root_ + "/sub/new"));
}

}  // namespace confinedtree_test
