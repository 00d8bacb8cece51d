#include "foundation/fileiosymlink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "foundation/filesys.h"
#include "foundation/ntfilehandle.h"
#include "tests/support/testkit.h"

namespace fileiosymlink_test {

using testkit::Str;

using testkit::Text;

// The target of the link at path, or "" when it is not a link.
std::string LinkText(const std::string &path) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof(buf));
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

bool Exists(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class FileIOSymlinkTest : public testkit::TempDirTest {
 protected:
  FileIOSymlinkTest() : TempDirTest("symlink") {}
  void SetUp() override {
    if (!SymlinksSupported()) GTEST_SKIP() << "no symbolic links here";
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
  }

  std::unique_ptr<FileSys> Link(const std::string &name) {
    std::unique_ptr<FileSys> file(FileSys::NewByType(kFileTypeSymlink));
    file->SetPath(StrPtr(Path(name).c_str()));
    return file;
  }

  // Writes text to a new link object at name and closes it.
  void WriteLink(const std::string &name, const std::string &text, Error *e) {
    std::unique_ptr<FileSys> file = Link(name);
    file->Open(kFileWrite, e);
    file->Write(text.data(), static_cast<int64_t>(text.size()), e);
    file->Close(e);
  }
};

TEST_F(FileIOSymlinkTest, ReadingALinkGivesItsTargetAndANewline) {
  ASSERT_EQ(::symlink("a/b", Path("link").c_str()), 0);
  std::unique_ptr<FileSys> file = Link("link");
  ASSERT_NE(dynamic_cast<FileIOSymlink *>(file.get()), nullptr);
  EXPECT_EQ(file->Type(), kFileTypeSymlink);

  Error e;
  file->Open(kFileRead, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // In pieces smaller than the text, then the end.
  std::string got;
  char buf[3];
  for (int64_t n; (n = file->Read(buf, sizeof(buf), &e)) > 0;) {
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "a/b\n");
  EXPECT_EQ(file->Read(buf, sizeof(buf), &e), 0);
  EXPECT_EQ(file->Size(), 0);
  EXPECT_EQ(file->Tell(), 0);
  file->Close(&e);

  // The base line reader works over it; opening again starts afresh.
  file->Open(kFileRead, &e);
  StrBuf line;
  EXPECT_EQ(file->ReadLine(&line, &e), 1);
  EXPECT_EQ(Str(line), "a/b");
  EXPECT_EQ(file->ReadLine(&line, &e), 0);
  EXPECT_FALSE(e.Failed());
  EXPECT_TRUE(file->QueryStatus() & kFileSymlink);
}

TEST_F(FileIOSymlinkTest, WritingATargetAndClosingMakesTheLink) {
  Error e;
  WriteLink("link", "a/b\nthe rest is ignored", &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(LinkText(Path("link")), "a/b");

  // Written in pieces: the text is collected until Close.
  std::unique_ptr<FileSys> file = Link("second");
  file->Open(kFileWrite, &e);
  file->Write("../ta", 5, &e);
  EXPECT_FALSE(Exists(Path("second")));
  file->Write("rget", 4, &e);
  file->Close(&e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(LinkText(Path("second")), "../target");

  // Nothing written, or opened for reading: no link.
  WriteLink("empty", "", &e);
  EXPECT_FALSE(Exists(Path("empty")));
  file = Link("link");
  file->Open(kFileRead, &e);
  file->Close(&e);
  EXPECT_EQ(LinkText(Path("link")), "a/b");
  EXPECT_FALSE(e.Failed()) << Text(e);
}

TEST_F(FileIOSymlinkTest, FailuresNameTheCallAndThePath) {
  std::ofstream(Path("plain")) << "x";
  struct Case {
    const char *what;
    std::string name;
    std::string text;  // written; empty: read instead
    std::string message;
  };
  const Case kCases[] = {
      {"read a file that is no link", "plain", "",
       "readlink: " + Path("plain") + ": " + std::strerror(EINVAL)},
      {"read a missing path", "missing", "",
       "readlink: " + Path("missing") + ": " + std::strerror(ENOENT)},
      {"make a link over a file", "plain", "t",
       "symlink: " + Path("plain") + ": " + std::strerror(EEXIST)},
      // A NUL would make the system link a shorter target.
      {"make a link to a target with a NUL", "nul", std::string("a\0b", 3),
       "symlink: " + Path("nul") + ": " + std::strerror(EINVAL)},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    Error e;
    if (c.text.empty()) {
      std::unique_ptr<FileSys> file = Link(c.name);
      file->Open(kFileRead, &e);
      char buf[8];
      EXPECT_EQ(file->Read(buf, sizeof(buf), &e), 0);
    } else {
      WriteLink(c.name, c.text, &e);
    }
    EXPECT_EQ(Text(e), c.message);
  }
  EXPECT_FALSE(Exists(Path("nul")));

  // An error already set stops the link from being made.
  std::unique_ptr<FileSys> file = Link("late");
  Error e;
  file->Open(kFileWrite, &e);
  file->Write("t", 1, &e);
  e.AddMessage(MessageId{MessageCode(kSeverityError, 0, 0, 0, 0), "earlier"});
  file->Close(&e);
  EXPECT_FALSE(Exists(Path("late")));
}

TEST_F(FileIOSymlinkTest, TemporaryLinkGoesWithItsOwnerAndLeavesTheTarget) {
  std::ofstream(Path("target")) << "kept";
  Error e;
  WriteLink("link", "target", &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  {
    std::unique_ptr<FileSys> file = Link("link");
    // Nothing that belongs to a link's target is touched.
    file->SetPermissions(kPermReadOnly, &e);
    file->TruncateEmpty(&e);
    file->MarkTemporary();
  }
  EXPECT_FALSE(Exists(Path("link")));
  std::ifstream in(Path("target"));
  std::string text;
  in >> text;
  EXPECT_EQ(text, "kept");
  EXPECT_FALSE(e.Failed()) << Text(e);

  // A missing path has no times, reported as 0 rather than -1.
  std::unique_ptr<FileSys> missing = Link("missing");
  EXPECT_EQ(missing->ModTime(), 0);
  EXPECT_EQ(missing->AccessTime(), 0);
}

}  // namespace
