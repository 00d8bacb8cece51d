/*
 * Tests the Apple file types, where one FileIOApple object stands for a data file plus a header
 * file named with "%" before the last path component. Reading joins the header's entries and the
 * data file into one AppleSingle stream, with the data fork last. Writing splits a stream back
 * into the data file and an AppleDouble header. The helpers build streams in the same layout the
 * code reads and writes, and TEMP is pointed at a private spill directory so spill files can be
 * counted. Tests also cover error messages, keeping the old header after a bad stream, and path
 * operations on both files.
 */
#include "foundation/fileioapple.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "foundation/filesys.h"
#include "foundation/msgapple.h"
#include "platform/nativefile.h"
#include "tests/support/testkit.h"

namespace fileioapple_test {

using platform::NativeOp;
using testkit::Str;

using testkit::Text;

// Binary read of a whole file. A missing file gives an empty string.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// lstat does not follow links, so a dangling symlink still counts as existing.
bool Exists(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Most significant byte first: 38 becomes the four bytes 0, 0, 0, 38.
std::string BE32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
          static_cast<char>(v >> 8), static_cast<char>(v)};
}

using Entries = std::vector<std::pair<uint32_t, std::string>>;

// Builds magic, version, 16 zero bytes, a 2-byte entry count, then one 12-byte descriptor (id,
// offset, length) per entry, then all entry bytes in order.
std::string Stream(uint32_t magic, const Entries &entries) {
  std::string header =
      BE32(magic) + BE32(kAppleVersion) + std::string(16, '\0');
  header += static_cast<char>(entries.size() >> 8);
  header += static_cast<char>(entries.size());
  // Data starts right after the descriptors. With two entries the first data offset is 26 + 24 =
  // 50, and each later one moves forward by the previous entry's length.
  uint32_t offset = static_cast<uint32_t>(26 + 12 * entries.size());
  std::string data;
  for (const auto &[id, bytes] : entries) {
    header +=
        BE32(id) + BE32(offset) + BE32(static_cast<uint32_t>(bytes.size()));
    offset += static_cast<uint32_t>(bytes.size());
    data += bytes;
  }
  return header + data;
}

// A fresh directory that is also TEMP (for spill files); TEMP and the
// platform faults are put back afterwards.
class FileIOAppleTest : public testkit::TempDirTest {
 protected:
  FileIOAppleTest() : TempDirTest("apple") {}
  // The spill directory sits inside the test directory, so it goes away with it.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    ASSERT_EQ(::mkdir((dir_ + "/spill").c_str(), 0700), 0);
    const char *old = std::getenv("TEMP");
    had_temp_ = old != nullptr;
    if (old) old_temp_ = old;
    ::setenv("TEMP", (dir_ + "/spill").c_str(), 1);
    platform::ClearNativeFaults();
  }
  void TearDown() override {
    platform::ClearNativeFaults();
    if (had_temp_) {
      ::setenv("TEMP", old_temp_.c_str(), 1);
    } else {
      ::unsetenv("TEMP");
    }
    TempDirTest::TearDown();
  }

  std::unique_ptr<FileSys> Apple(const std::string &name,
                                 FileTypeCode type = kFileTypeAppleSingle) {
    // Defaults to AppleSingle. Both Apple types derive the same header path.
    return testkit::MakeFile(Path(name), type);
  }

  std::string ReadStream(FileSys *file, Error *e) {
    file->Open(kFileRead, e);
    std::string out;
    char buf[1000];
    // Reads in 1000-byte chunks until Read returns zero or a negative value. Errors are left in e
    // for the caller to check.
    for (int64_t n; (n = file->Read(buf, sizeof(buf), e)) > 0;) {
      out.append(buf, static_cast<size_t>(n));
    }
    file->Close(e);
    return out;
  }

  void WriteStream(FileSys *file, const std::string &stream, Error *e) {
    file->Open(kFileWrite, e);
    // In uneven pieces, as a caller copying a stream would.
    for (size_t at = 0; at < stream.size(); at += 33) {
      file->Write(
          stream.data() + at,
          static_cast<int64_t>(std::min<size_t>(33, stream.size() - at)), e);
    }
    file->Close(e);
  }

  // Counts every directory entry, so any leftover spill file shows up.
  int SpillFiles() const {
    int n = 0;
    for (const auto &entry :
         std::filesystem::directory_iterator(dir_ + "/spill")) {
      (void)entry;
      ++n;
    }
    return n;
  }

  bool had_temp_ = false;
  std::string old_temp_;
};

TEST_F(FileIOAppleTest, TheHeaderFileSitsBesideTheDataFile) {
  struct Case {
    const char *path;
    const char *header;
  };
  // Relative, absolute and top-level paths: "%" always goes on the last component only.
  const Case kCases[] = {
      {"dir/name", "dir/%name"},
      {"/abs/dir/name", "/abs/dir/%name"},
      {"name", "%name"},
      {"/name", "/%name"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.path);
    for (FileTypeCode type : {kFileTypeAppleSingle, kFileTypeAppleDouble}) {
      std::unique_ptr<FileSys> file(FileSys::NewByType(type));
      auto *apple = dynamic_cast<FileIOApple *>(file.get());
      ASSERT_NE(apple, nullptr);
      EXPECT_EQ(file->Type(), type);
      Error e;
      // The object's path, the data file's path and the header file's path all follow from this
      // one call.
      file->SetPathChecked(StrPtr(c.path), &e);
      EXPECT_EQ(Str(*file->PathText()), c.path);
      EXPECT_EQ(Str(*apple->DataFile()->PathText()), c.path);
      EXPECT_EQ(Str(*apple->HeaderFile()->PathText()), c.header);
    }
  }
}

TEST_F(FileIOAppleTest, ReadsHeaderEntriesAndTheDataFileAsOneStream) {
  // A header without entries and 10 bytes of data: one descriptor (1, 38,
  // 10) and the bytes.
  WriteAll(Path("%plain"), Stream(kAppleDoubleMagic, {}));
  WriteAll(Path("plain"), "0123456789");
  Error e;
  std::string got = ReadStream(Apple("plain").get(), &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(got, Stream(kAppleSingleMagic, {{1, "0123456789"}}));
  // With zero header entries, the only descriptor starts at byte 26 and its data at 26 + 12 = 38.
  EXPECT_EQ(got.substr(26, 12), BE32(1) + BE32(38) + BE32(10));

  // Header entries come first, the data fork last.
  WriteAll(Path("%mac"),
           Stream(kAppleDoubleMagic, {{9, "finder"}, {2, "rsrc"}}));
  WriteAll(Path("mac"), "data");
  EXPECT_EQ(
      ReadStream(Apple("mac").get(), &e),
      Stream(kAppleSingleMagic, {{9, "finder"}, {2, "rsrc"}, {1, "data"}}));

  // A header that holds the data fork itself: the data file is not read.
  WriteAll(Path("%whole"), Stream(kAppleSingleMagic, {{1, "inside"}}));
  // No data file "whole" exists, so success shows that a header holding entry 1 is used as the
  // data fork.
  EXPECT_EQ(ReadStream(Apple("whole").get(), &e),
            Stream(kAppleSingleMagic, {{1, "inside"}}));
  EXPECT_FALSE(e.Failed()) << Text(e);

  // An object opened twice reads the same stream twice.
  std::unique_ptr<FileSys> again = Apple("mac");
  // A second Open must start reading the stream from its beginning again.
  const std::string first = ReadStream(again.get(), &e);
  EXPECT_EQ(ReadStream(again.get(), &e), first);
}

TEST_F(FileIOAppleTest, WritingSplitsTheDataForkFromTheOtherEntries) {
  const Entries kEntries = {
      {9, "finder info"}, {1, "the data fork"}, {2, "resource fork"}};
  Error e;
  std::unique_ptr<FileSys> file = Apple("mac");
  file->SetClosePermissions(kPermReadWrite);
  WriteStream(file.get(), Stream(kAppleSingleMagic, kEntries), &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // Only entry 1's bytes go to the data file. The other entries keep their order in the header
  // file.
  EXPECT_EQ(ReadAll(Path("mac")), "the data fork");
  EXPECT_EQ(
      ReadAll(Path("%mac")),
      Stream(kAppleDoubleMagic, {{9, "finder info"}, {2, "resource fork"}}));
  // Both files take the object's close permission code.
  EXPECT_EQ(file->QueryStatus() & kFileWritable, kFileWritable);
  // The close permission reaches the header file too, not only the data file checked through
  // QueryStatus.
  EXPECT_TRUE(::access(Path("%mac").c_str(), W_OK) == 0);

  // And read back: the data fork now comes last.
  EXPECT_EQ(
      ReadStream(Apple("mac").get(), &e),
      Stream(kAppleSingleMagic,
             {{9, "finder info"}, {2, "resource fork"}, {1, "the data fork"}}));
  EXPECT_FALSE(e.Failed()) << Text(e);
}

TEST_F(FileIOAppleTest, FailuresNameWhatCouldNotBeDone) {
  WriteAll(Path("%nodata"), Stream(kAppleDoubleMagic, {}));
  WriteAll(Path("bad"), "x");
  // A header whose magic the reader rejects.
  WriteAll(Path("%bad"), Stream(0x00051608, {}));
  // The one-entry stream is 38 header bytes plus 4 data bytes. Cutting it to 40 leaves only 2 of
  // the 4 bytes its descriptor promises.
  WriteAll(Path("%short"),
           Stream(kAppleDoubleMagic, {{2, "rsrc"}}).substr(0, 40));
  WriteAll(Path("short"), "x");
  struct Case {
    const char *name;
    const char *message;
  };
  const Case kCases[] = {
      {"missing", MsgApple::kCannotReadHeader.fmt},
      {"nodata", MsgApple::kCannotReadData.fmt},
      {"bad", MsgApple::kBadHeader.fmt},
      {"short", MsgApple::kPrematureEnd.fmt},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Error e;
    std::unique_ptr<FileSys> file = Apple(c.name);
    ReadStream(file.get(), &e);
    EXPECT_EQ(Text(e), c.message);
  }

  // The header file cannot be written.
  platform::ArmNativeFault(NativeOp::kOpen, EACCES, -1, "%locked");
  Error e;
  WriteStream(Apple("locked").get(), Stream(kAppleSingleMagic, {{1, "d"}}), &e);
  EXPECT_EQ(Text(e), MsgApple::kCannotWriteHeader.fmt);
  // The data fork was written even though its header could not be.
  EXPECT_EQ(ReadAll(Path("locked")), "d");
}

TEST_F(FileIOAppleTest, AStreamThatFailsLeavesTheHeaderFileAsItWas) {
  const std::string old = Stream(kAppleDoubleMagic, {{9, "old finder info"}});
  WriteAll(Path("%mac"), old);
  const std::string stream =
      Stream(kAppleSingleMagic, {{9, "new"}, {2, "resource"}});
  struct Case {
    const char *what;
    std::string bytes;
    const char *message;
  };
  // Both cases end in a failure that Close reports, after the header entries have already arrived
  // in pieces.
  const Case kCases[] = {
      {"cut short", stream.substr(0, stream.size() - 3),
       MsgApple::kPrematureEnd.fmt},
      {"trailing bytes", stream + "!", MsgApple::kCorrupted.fmt},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    Error e;
    WriteStream(Apple("mac").get(), c.bytes, &e);
    EXPECT_EQ(Text(e), c.message);
    // The old header survives both failures byte for byte.
    EXPECT_EQ(ReadAll(Path("%mac")), old);
  }
}

TEST_F(FileIOAppleTest, SpillFileOfALargeDataForkGoesWithItsOwner) {
  std::string big(250000, '\0');
  // The pattern repeats every 251 bytes, so chunks that are dropped or reordered would not compare
  // equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  WriteAll(Path("%big"), Stream(kAppleDoubleMagic, {{2, "rsrc"}}));
  WriteAll(Path("big"), big);
  {
    std::unique_ptr<FileSys> file = Apple("big");
    Error e;
    file->Open(kFileRead, &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    // Opening a large data fork for reading creates exactly one file in TEMP.
    EXPECT_EQ(SpillFiles(), 1);
    std::string got;
    std::vector<char> buf(70000);
    // 70000-byte reads cross the boundary between the header entries and the data fork, and
    // several chunk ends.
    for (int64_t n; (n = file->Read(buf.data(), 70000, &e)) > 0;) {
      got.append(buf.data(), static_cast<size_t>(n));
    }
    EXPECT_EQ(got, Stream(kAppleSingleMagic, {{2, "rsrc"}, {1, big}}));
    file->Close(&e);
    EXPECT_FALSE(e.Failed()) << Text(e);
  }
  // Close or destruction of the owner removes its spill file.
  EXPECT_EQ(SpillFiles(), 0);
}

TEST_F(FileIOAppleTest, PathOperationsActOnBothFiles) {
  Error e;
  WriteStream(Apple("mac").get(),
              Stream(kAppleSingleMagic, {{2, "rsrc"}, {1, "data"}}), &e);
  ASSERT_FALSE(e.Failed()) << Text(e);

  std::unique_ptr<FileSys> file = Apple("mac");
  // SetPermissions acts on both files, as the two access checks show.
  file->SetPermissions(kPermReadWrite, &e);
  EXPECT_EQ(::access(Path("mac").c_str(), W_OK), 0);
  EXPECT_EQ(::access(Path("%mac").c_str(), W_OK), 0);

  // Times: the later of the two.
  file->SetPendingModTime(1000000000);
  file->ApplyPendingModTime(&e);
  // UTIME_OMIT leaves the access time alone and sets only the header's modification time, to a
  // later value.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1200000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("%mac").c_str(), times, 0), 0);
  // ModTime reports the later of the two files' times: 1200000000, not the 1000000000 applied
  // earlier.
  EXPECT_EQ(file->ModTime(), 1200000000);
  EXPECT_EQ(file->ModDateTime().Seconds(), 1200000000);

  // Status: either file counts.
  ::unlink(Path("%mac").c_str());
  // With the header removed, the data file alone still makes the object exist.
  EXPECT_TRUE(file->QueryStatus() & kFileExists);
  WriteAll(Path("%mac"), Stream(kAppleDoubleMagic, {{2, "rsrc"}}));

  // Rename onto a plain file's path moves both files.
  std::unique_ptr<FileSys> plain(FileSys::NewByType(kFileTypeBinary));
  plain->SetPath(StrPtr(Path("moved").c_str()));
  // Marked temporary so the next check shows that a successful rename clears the flag.
  file->MarkTemporary();
  file->Rename(plain.get(), &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_FALSE(file->IsTemporary());
  // Both files left their old paths. The next rename finds "%moved", so the header moved too.
  EXPECT_FALSE(Exists(Path("mac")) || Exists(Path("%mac")));
  EXPECT_EQ(ReadAll(Path("moved")), "data");

  // Onto another Apple object: its pair.
  std::unique_ptr<FileSys> other = Apple("other", kFileTypeAppleDouble);
  std::unique_ptr<FileSys> moved = Apple("moved");
  // The target is an Apple object, so each file goes to its matching name in the target's pair.
  moved->Rename(other.get(), &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(ReadAll(Path("other")), "data");
  EXPECT_EQ(ReadAll(Path("%other")), Stream(kAppleDoubleMagic, {{2, "rsrc"}}));

  // Removal, here through delete-on-close.
  other->MarkTemporary();
  // Destroying a temporary object deletes both files.
  other.reset();
  EXPECT_FALSE(Exists(Path("other")) || Exists(Path("%other")));
  EXPECT_FALSE(e.Failed()) << Text(e);
}

}  // namespace
