/*
 * Tests FileSys objects made by testkit::MakeFile in a per-test temporary directory. It covers
 * open modes, reads and writes with an optional digest sink, preallocation, the standard streams
 * behind -, status bits, times and permission codes, and the Remove and Rename paths with their
 * retries. ArmNativeFault makes a native operation fail with an errno, optionally for a number of
 * calls (-1 meaning every call), and NativeCallCount shows how many calls were made. Each failure
 * adds an Error message of the form operation: argument: system text, which OsError rebuilds for
 * comparison.
 */
#include "foundation/fileio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "foundation/error.h"
#include "foundation/fileiont.h"
#include "foundation/md5.h"
#include "foundation/msgreporter.h"
#include "foundation/tunabletable.h"
#include "platform/nativefile.h"
#include "tests/support/testkit.h"

namespace fileio_test {

using platform::ArmNativeFault;
using platform::NativeCallCount;
using platform::NativeOp;

// The whole file as bytes; a missing file gives an empty string.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so the file holds exactly bytes afterwards.
void WriteAll(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

using testkit::Text;

// The message a failed system call adds.
std::string OsError(const std::string &operation, const std::string &arg,
                    int error) {
  return operation + ": " + arg + ": " + std::strerror(error);
}

// A fresh directory with the retry tunables at their smallest (10 attempts,
// 50 milliseconds apart); tunables and faults are put back afterwards.
class FileIOTest : public testkit::TempDirTest {
 protected:
  FileIOTest() : TempDirTest("fileio") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    // The retry counts expected in the remove and rename tests depend on these values.
    TunableTable::SetFromText(StrPtr("sys.rename.max=10,sys.rename.wait=50"));
    // Faults armed by one test must not leak into the next; TearDown clears them again along with
    // the atomic rename switch.
    platform::ClearNativeFaults();
  }
  void TearDown() override {
    platform::ClearNativeFaults();
    FileSys::SetAtomicRenameSwitch(false);
    TempDirTest::TearDown();
  }

  std::unique_ptr<FileSys> Make(const std::string &name,
                                FileTypeCode type = kFileTypeBinary) {
    return testkit::MakeFile(Path(name), type);
  }

  // Uses lstat, so a link's own mode; returns permission bits only, and 0 when the path is
  // missing.
  static mode_t Mode(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

TEST_F(FileIOTest, BinaryRoundTrip) {
  auto file = Make("data");
  Error e;
  MD5 digest;
  // Every byte written also passes through the digest, so written ends as the MD5 of the 14 bytes.
  file->SetDigestSink(&digest);
  file->Open(kFileReadWrite, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // The binary type keeps \r\n and \x1a as they are, so all 14 bytes reach the file.
  file->Write("hello\r\n world\x1a", 14, &e);
  EXPECT_EQ(file->Tell(), 14);
  StrBuf written;
  digest.FinishHex(&written);
  file->SetDigestSink(nullptr);

  file->Seek(7, &e);
  EXPECT_EQ(file->Tell(), 7);
  char buf[32];
  // From offset 7 only 7 of the 14 bytes remain, and a read at the end returns 0 rather than an
  // error.
  EXPECT_EQ(file->Read(buf, sizeof(buf), &e), 7);
  EXPECT_EQ(std::string(buf, 7), " world\x1a");
  EXPECT_EQ(file->Read(buf, sizeof(buf), &e), 0);
  EXPECT_EQ(file->Tell(), 14);
  EXPECT_EQ(file->Size(), 14);
  file->Close(&e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(ReadAll(Path("data")), std::string("hello\r\n world\x1a", 14));

  // Reading feeds the same digest.
  file->SetDigestSink(&digest);
  file->Open(kFileRead, &e);
  EXPECT_EQ(file->Read(buf, sizeof(buf), &e), 14);
  file->Close(&e);
  StrBuf read_back;
  digest.FinishHex(&read_back);
  // Reading the same bytes through the sink gives the same digest, 32 hex digits long.
  EXPECT_EQ(std::string(read_back.Text()), written.Text());
  EXPECT_EQ(written.Length(), 32u);

  // Truncation works by path on the closed file.
  file->TruncateTo(5, &e);
  EXPECT_EQ(ReadAll(Path("data")), "hello");
  file->TruncateEmpty(&e);
  EXPECT_EQ(file->Size(), 0);
  EXPECT_FALSE(e.Failed()) << Text(e);

  // Truncating a missing file does nothing.
  auto missing = Make("missing");
  missing->TruncateTo(3, &e);
  missing->TruncateEmpty(&e);
  EXPECT_FALSE(e.Failed());
  EXPECT_FALSE(std::filesystem::exists(Path("missing")));
  EXPECT_EQ(missing->Size(), -1);
}

TEST_F(FileIOTest, HandleErrors) {
  auto file = Make("f");
  struct Case {
    const char *label;
    void (*act)(FileSys *file, Error *e);
    std::string message;
  };
  const std::string p = Path("f");
  // A file never opened fails with EBADF under capitalised operation names, while failing native
  // read and write calls use lowercase names; each case names the path.
  const Case kCases[] = {
      {"read before open",
       [](FileSys *f, Error *e) {
         char c;
         EXPECT_EQ(f->Read(&c, 1, e), -1);
       },
       OsError("Read", p, EBADF)},
      {"write before open", [](FileSys *f, Error *e) { f->Write("x", 1, e); },
       OsError("Write", p, EBADF)},
      {"seek before open", [](FileSys *f, Error *e) { f->Seek(0, e); },
       OsError("Seek", p, EBADF)},
      {"open a missing file",
       [](FileSys *f, Error *e) { f->Open(kFileRead, e); },
       OsError("open for read", p, ENOENT)},
      {"a failing read",
       [](FileSys *f, Error *e) {
         WriteAll(f->PathText()->Text(), "abc");
         f->Open(kFileRead, e);
         ArmNativeFault(NativeOp::kRead, EIO);
         char c;
         EXPECT_EQ(f->Read(&c, 1, e), -1);
         f->Close(e);
       },
       OsError("read", p, EIO)},
      {"a failing write",
       [](FileSys *f, Error *e) {
         f->Open(kFileWrite, e);
         ArmNativeFault(NativeOp::kWrite, ENOSPC);
         f->Write("abc", 3, e);
         platform::ClearNativeFaults();
         f->Close(e);
       },
       OsError("write", p, ENOSPC)},
  };
  // Each case starts with no file and no faults; the file object is shared, so a case must leave
  // it closed.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(p);
    platform::ClearNativeFaults();
    Error e;
    c.act(file.get(), &e);
    EXPECT_EQ(Text(e), c.message);
  }
}

TEST_F(FileIOTest, Preallocation) {
  auto file = Make("pre");
  Error e;
  // With a preallocation size, a write open extends the file to 100 zero bytes while the position
  // stays at 0, so the 4 bytes written land at the start.
  file->SetPreallocationSize(100);
  file->Open(kFileWrite, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(file->Tell(), 0);
  file->Write("head", 4, &e);
  file->Close(&e);
  std::string bytes = ReadAll(Path("pre"));
  ASSERT_EQ(bytes.size(), 100u);
  EXPECT_EQ(bytes.substr(0, 4), "head");
  EXPECT_EQ(bytes.back(), '\0');

  // A longer file keeps every byte; reading never extends.
  WriteAll(Path("long"), std::string(200, 'L'));
  auto longer = Make("long");
  longer->SetPreallocationSize(100);
  // A file longer than the size is not shortened by a read/write open.
  longer->Open(kFileReadWrite, &e);
  longer->Close(&e);
  longer->Open(kFileRead, &e);
  longer->Close(&e);
  EXPECT_EQ(ReadAll(Path("long")), std::string(200, 'L'));
  WriteAll(Path("short"), "s");
  auto reader = Make("short");
  reader->SetPreallocationSize(100);
  reader->Open(kFileRead, &e);
  reader->Close(&e);
  EXPECT_EQ(ReadAll(Path("short")), "s");
  EXPECT_FALSE(e.Failed()) << Text(e);
}

// Swaps a file in for a standard stream and puts the stream back.
class StreamSwap {
 public:
  // saved_ holds a duplicate of the original stream; the opened descriptor is closed once dup2 has
  // put it in fd's place.
  StreamSwap(int fd, const std::string &path, int flags)
      : fd_(fd), saved_(dup(fd)) {
    int file = open(path.c_str(), flags, 0600);
    dup2(file, fd);
    close(file);
  }
  // Puts the original stream back; otherwise later tests would read from or write to the test
  // file.
  ~StreamSwap() {
    dup2(saved_, fd_);
    close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

TEST_F(FileIOTest, DashIsAStandardStreamThatCloseLeavesOpen) {
  WriteAll(Path("input"), "from stdin");
  {
    StreamSwap in(0, Path("input"), O_RDONLY);
    auto file = Make("unused");
    // Path - selects standard input for reading and standard output for writing.
    file->SetPath(StrPtr("-"));
    Error e;
    file->Open(kFileRead, &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    char buf[32];
    EXPECT_EQ(file->Read(buf, 4, &e), 4);
    EXPECT_EQ(std::string(buf, 4), "from");
    file->Close(&e);
    file.reset();
    EXPECT_NE(fcntl(0, F_GETFD), -1);
    // Close left fd 0 open, and only 4 of the 10 bytes were read, so 6 remain.
    EXPECT_EQ(read(0, buf, sizeof(buf)), 6);  // the rest is still there
  }
  {
    // Flushed before the swap so that buffered stdout text does not land in the output file.
    std::fflush(stdout);
    StreamSwap out(1, Path("output"), O_WRONLY | O_CREAT | O_TRUNC);
    auto file = Make("unused");
    file->SetPath(StrPtr("-"));
    Error e;
    file->Open(kFileWrite, &e);
    file->Write("to stdout", 9, &e);
    file->Close(&e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    EXPECT_NE(fcntl(1, F_GETFD), -1);
  }
  EXPECT_EQ(ReadAll(Path("output")), "to stdout");
}

TEST_F(FileIOTest, ExclusiveCreateOverAnExistingFile) {
  WriteAll(Path("lock"), "owner 42");
  {
    // With this file type a write open creates exclusively: it fails with EEXIST on an existing
    // file, and OpenFailedOnExisting reports that.
    auto file = Make("lock", 0x22);
    file->MarkTemporary();
    Error e;
    file->Open(kFileWrite, &e);
    EXPECT_TRUE(e.Failed());
    EXPECT_EQ(Text(e), OsError("open for write", Path("lock"), EEXIST));
    EXPECT_TRUE(file->OpenFailedOnExisting());
    EXPECT_FALSE(file->IsTemporary());  // someone else's file
  }
  // The other owner's content survives the failed open and the destruction of the file object.
  EXPECT_EQ(ReadAll(Path("lock")), "owner 42");

  // Access denied counts as existing too; a missing file does not.
  auto denied = Make("lock", 0x22);
  ArmNativeFault(NativeOp::kOpen, EACCES);
  Error e;
  denied->Open(kFileWrite, &e);
  EXPECT_TRUE(denied->OpenFailedOnExisting());
  platform::ClearNativeFaults();
  auto missing = Make("nothing-here");
  Error e2;
  missing->Open(kFileRead, &e2);
  EXPECT_FALSE(missing->OpenFailedOnExisting());

  // The exclusive create of a new file works, and a temporary one goes.
  {
    auto fresh = Make("fresh", 0x22);
    fresh->MarkTemporary();
    Error e3;
    fresh->Open(kFileWrite, &e3);
    EXPECT_FALSE(e3.Failed()) << Text(e3);
    EXPECT_TRUE(std::filesystem::exists(Path("fresh")));
  }
  // Destroying a temporary file object removes its file.
  EXPECT_FALSE(std::filesystem::exists(Path("fresh")));
}

TEST_F(FileIOTest, CloseAppliesModTimeAndPermissionAfterWrite) {
  struct Case {
    const char *label;
    int mode;
    int code;
    bool writable;
  };
  const Case kCases[] = {
      {"written, default code", kFileWrite, -1, false},
      {"written, code 1", kFileWrite, 1, true},
      {"read/write leaves it", kFileReadWrite, 0, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(Path("c"));
    auto file = Make("c");
    // -1 skips SetClosePermissions, leaving the default code, which ends a written file read-only.
    if (c.code >= 0) file->SetClosePermissions(c.code);
    file->SetPendingModTime(1000000000);
    Error e;
    file->Open(c.mode, &e);
    file->Write("x", 1, &e);
    file->Close(&e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    EXPECT_EQ((file->QueryStatus() & kFileWritable) != 0, c.writable);
    // The pending time is applied at Close only after a write-only open; a read/write open leaves
    // the current time.
    EXPECT_EQ(file->ModTime() == 1000000000, c.mode == kFileWrite);
  }
}

TEST_F(FileIOTest, QueryStatusBits) {
  WriteAll(Path("file"), "abc");
  WriteAll(Path("empty"), "");
  WriteAll(Path("ro"), "r");
  chmod(Path("ro").c_str(), 0400);
  WriteAll(Path("tool"), "#!");
  chmod(Path("tool").c_str(), 0700);
  mkdir(Path("dir").c_str(), 0700);
  mkdir(Path("sub").c_str(), 0700);
  WriteAll(Path("sub/inner"), "i");
  symlink("dir", Path("link-dir").c_str());
  symlink("inner", Path("sub/rel").c_str());  // relative to its own directory
  symlink(Path("file").c_str(), Path("link-file").c_str());
  symlink("nowhere", Path("dangling").c_str());

  struct Case {
    const char *name;
    int status;
  };
  // Directory sizes differ between file systems; bit 0x40 is masked there.
  const Case kCases[] = {
      {"file", 0x03},    {"empty", 0x43},     {"ro", 0x01},
      {"tool", 0x23},    {"dir", 0x37},       {"link-dir", 0x3F},
      {"sub/rel", 0x0B}, {"link-file", 0x0B}, {"dangling", 0x08},
      {"missing", 0x00},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    auto file = Make(c.name);
    int status = file->QueryStatus();
    if (status & kFileDirectory) status &= ~kFileEmpty;
    EXPECT_EQ(status, c.status);
  }

  auto owned = Make("file");
  // OwnerId is the owner's uid, which is this process's effective uid for a file it made; a
  // missing file gives 0.
  EXPECT_EQ(owned->OwnerId(), static_cast<int>(geteuid()));
  EXPECT_EQ(Make("missing")->OwnerId(), 0);
}

TEST_F(FileIOTest, ModificationTimesRoundTrip) {
  WriteAll(Path("t"), "t");
  auto made = Make("t");
  FileIO *file = static_cast<FileIO *>(made.get());
  Error e;
  file->SetModTime(1234567890, &e);
  EXPECT_EQ(file->ModTime(), 1234567890);
  file->SetModTimeFine(PreciseTimestamp(1300000000, 987654321), &e);
  EXPECT_EQ(file->ModTime(), 1300000000);
  PreciseTimestamp fine = file->ModDateTime();
  EXPECT_EQ(fine.Seconds(), 1300000000);
  EXPECT_EQ(fine.Nanoseconds(), 987000000);  // milliseconds are kept
  EXPECT_NE(file->AccessTime(), -1);
  // A pending time changes nothing until ApplyPendingModTime runs.
  file->SetPendingModTime(1100000000);
  file->ApplyPendingModTime(&e);
  EXPECT_EQ(file->ModTime(), 1100000000);
  EXPECT_FALSE(e.Failed()) << Text(e);

  auto missing_made = Make("missing");
  FileIO *missing = static_cast<FileIO *>(missing_made.get());
  EXPECT_EQ(missing->ModTime(), -1);
  EXPECT_EQ(missing->AccessTime(), -1);
  EXPECT_EQ(missing->ModDateTime().Seconds(), -1);
  // Setting a time on a missing file fails as utime with ENOENT.
  missing->SetModTime(5, &e);
  EXPECT_EQ(Text(e), OsError("utime", Path("missing"), ENOENT));

  // With path flags the wide route's failure is final and reads as zero.
  TunableTable::SetFromText(StrPtr("filesys.windows.lfn=10"));
  auto flagged = Make("missing");
  // The lfn tunable sets kPathLong on files made after it.
  EXPECT_EQ(flagged->PathFlags(), kPathLong);
  EXPECT_EQ(flagged->ModDateTime().Seconds(), 0);
  EXPECT_EQ(flagged->ModTime(), -1);
}

TEST_F(FileIOTest, PermissionCodesAndAttributes) {
  WriteAll(Path("p"), "p");
  auto file = Make("p");
  struct Case {
    int code;
    bool writable;
  };
  // Codes 1, 4 and 5 leave the owner-write bit set; 0, 2 and 3 clear it. No code sets an execute
  // bit.
  const Case kCases[] = {{0, false}, {1, true}, {2, false},
                         {3, false}, {4, true}, {5, true}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.code);
    Error e;
    file->SetPermissions(c.code, &e);
    EXPECT_FALSE(e.Failed());
    EXPECT_EQ((Mode(Path("p")) & 0200) != 0, c.writable);
    EXPECT_EQ(Mode(Path("p")) & 0111, 0u);  // execute is not kept
  }

  Error e;
  file->SetPermissions(0, &e);
  // The failed chmod is reported under the native name with the path.
  ArmNativeFault(NativeOp::kChmod, EPERM);
  file->SetPermissions(1, &e);
  EXPECT_EQ(Text(e), OsError("chmod", Path("p"), EPERM));
  platform::ClearNativeFaults();

  Error hidden;
  // On an existing file, setting and clearing attribute bits succeeds; on a missing one it fails
  // under the name SetFileAttribute.
  file->SetFileAttributeBits(1, &hidden);
  file->SetFileAttributeBits(0, &hidden);
  EXPECT_FALSE(hidden.Failed());
  Make("missing")->SetFileAttributeBits(1, &hidden);
  EXPECT_EQ(Text(hidden), OsError("SetFileAttribute", Path("missing"), ENOENT));
}

TEST_F(FileIOTest, RemoveRetriesWhileAccessIsDenied) {
  struct Case {
    const char *label;
    bool once;
    int fault_count;  // denials before the system gives way; -1 always
    int calls;
    bool removed;
  };
  // With 10 retries allowed, an unlink that keeps failing with EACCES is called 11 times in all;
  // two denials mean three calls. RemoveOnce makes a single call.
  const Case kCases[] = {
      {"plain", false, 0, 1, true},
      {"denied twice", false, 2, 3, true},
      {"always denied", false, -1, 11, false},
      {"once, denied", true, -1, 1, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.label);
    WriteAll(Path("r"), "keep");
    // Read-only, so Remove has to make it writable before unlinking.
    chmod(Path("r").c_str(), 0400);
    platform::ClearNativeFaults();
    if (c.fault_count != 0) {
      ArmNativeFault(NativeOp::kUnlink, EACCES, c.fault_count);
    }
    auto file = Make("r");
    Error e;
    if (c.once) {
      file->RemoveOnce(&e);
    } else {
      file->Remove(&e);
    }
    EXPECT_EQ(NativeCallCount(NativeOp::kUnlink), c.calls);
    EXPECT_EQ(std::filesystem::exists(Path("r")), !c.removed);
    if (c.removed) {
      EXPECT_FALSE(e.Failed()) << Text(e);
    } else {
      EXPECT_EQ(Text(e), OsError("unlink", Path("r"), EACCES));
      EXPECT_EQ(ReadAll(Path("r")), "keep");
      EXPECT_NE(Mode(Path("r")) & 0200, 0u);  // made writable first
    }
  }

  // Other failures are not retried; an error already set stays alone.
  platform::ClearNativeFaults();
  auto missing = Make("missing");
  Error e;
  missing->Remove(&e);
  // ENOENT is not retried: there is one unlink call.
  EXPECT_EQ(NativeCallCount(NativeOp::kUnlink), 1);
  EXPECT_EQ(Text(e), OsError("unlink", Path("missing"), ENOENT));
  Error earlier;
  earlier.AddMessage(MsgReporter::kOsError)
      .AddArgText("op")
      .AddArgText("arg")
      .AddArgText("text");
  missing->Remove(&earlier);
  EXPECT_EQ(earlier.MessageCount(), 1);
  // A null Error is accepted.
  missing->Remove(nullptr);
}

TEST_F(FileIOTest, RenameReplacesTheTargetAndHandsOverItsCode) {
  WriteAll(Path("src"), "new contents");
  WriteAll(Path("dst"), "old contents");
  chmod(Path("dst").c_str(), 0400);  // a read-only target is replaced too
  {
    auto source = Make("src");
    auto target = Make("dst");
    source->MarkTemporary();
    source->SetClosePermissions(1);
    Error e;
    // Rename replaces the read-only target and clears the source's temporary mark, since its file
    // now lives at dst. It also hands the source's close code 1 to the target, which leaves dst
    // writable.
    source->Rename(target.get(), &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    EXPECT_FALSE(source->IsTemporary());
    EXPECT_EQ(target->ClosePermissions(), 1);
  }  // deleting the former temporary removes nothing
  EXPECT_FALSE(std::filesystem::exists(Path("src")));
  EXPECT_EQ(ReadAll(Path("dst")), "new contents");
  EXPECT_NE(Mode(Path("dst")) & 0200, 0u);

  // With the default code the target ends read-only.
  WriteAll(Path("src2"), "second");
  auto source = Make("src2");
  auto target = Make("dst");
  Error e;
  // The source's default code makes the replaced target read-only.
  source->Rename(target.get(), &e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(ReadAll(Path("dst")), "second");
  EXPECT_EQ(Mode(Path("dst")) & 0222, 0u);

  // A missing target is simply made.
  WriteAll(Path("src3"), "third");
  auto fresh = Make("fresh");
  Make("src3")->Rename(fresh.get(), &e);
  EXPECT_EQ(ReadAll(Path("fresh")), "third");
  EXPECT_FALSE(e.Failed()) << Text(e);
}

TEST_F(FileIOTest, FailedRenameIsRetriedAndLeavesBothFiles) {
  struct Case {
    const char *label;
    int fault_count;
    int calls;  // the move and the C library's rename per attempt
    bool renamed;
  };
  // 11 attempts at two calls each make 22. With three denied calls, the fourth call, in the second
  // attempt, succeeds.
  const Case kCases[] = {
      {"denied throughout", -1, 2 * 11, false},
      {"denied for three calls", 3, 4, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.label);
    WriteAll(Path("from"), "source");
    WriteAll(Path("to"), "target");
    platform::ClearNativeFaults();
    ArmNativeFault(NativeOp::kRename, EACCES, c.fault_count);
    auto source = Make("from");
    auto target = Make("to");
    source->MarkTemporary();
    Error e;
    source->Rename(target.get(), &e);
    EXPECT_EQ(NativeCallCount(NativeOp::kRename), c.calls);
    if (c.renamed) {
      EXPECT_FALSE(e.Failed()) << Text(e);
      EXPECT_EQ(ReadAll(Path("to")), "source");
      continue;
    }
    // The message names the target and the 10 attempts configured in SetUp.
    EXPECT_EQ(Text(e),
              OsError("rename",
                      "failed to rename " + Path("to") + " after 10 attempts",
                      EACCES));
    EXPECT_EQ(ReadAll(Path("from")), "source");
    EXPECT_EQ(ReadAll(Path("to")), "target");
    EXPECT_TRUE(source->IsTemporary());        // still the caller's to discard
    // Because the target was writable, its close code becomes 1 even though the rename failed.
    EXPECT_EQ(target->ClosePermissions(), 1);  // it was writable
    EXPECT_NE(Mode(Path("to")) & 0200, 0u);
  }
}

TEST_F(FileIOTest, AtomicRename) {
  FileSys::SetAtomicRenameSwitch(true);
  WriteAll(Path("a"), "atomic");
  WriteAll(Path("b"), "before");
  auto source = Make("a");
  // The switch alone is not enough: CheckAtomicRenameFlag sets kPathAtomicRename on this file.
  source->CheckAtomicRenameFlag();
  ASSERT_EQ(source->PathFlags() & kPathAtomicRename, kPathAtomicRename);
  auto target = Make("b");
  Error e;
  source->Rename(target.get(), &e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(ReadAll(Path("b")), "atomic");

  // Never onto a directory.
  mkdir(Path("d").c_str(), 0700);
  WriteAll(Path("a"), "again");
  auto dir = Make("d");
  // A directory target fails with EACCES, and the message's argument is open for write followed by
  // the directory path.
  source->Rename(dir.get(), &e);
  EXPECT_EQ(Text(e), OsError("rename", "open for write " + Path("d"), EACCES));
  EXPECT_EQ(ReadAll(Path("a")), "again");

  // A failed atomic rename is not retried.
  Error e2;
  platform::ClearNativeFaults();
  ArmNativeFault(NativeOp::kRename, EBUSY);
  source->Rename(target.get(), &e2);
  // One native call, even though the message still names 10 attempts.
  EXPECT_EQ(NativeCallCount(NativeOp::kRename), 1);
  EXPECT_EQ(
      Text(e2),
      OsError("rename", "failed to rename " + Path("b") + " after 10 attempts",
              EBUSY));
}

TEST(FileIOHelpers, OpenModeTable) {
  struct Case {
    int mode;
    const char *operation;
    uint32_t binary_flags;
    uint32_t append_flags;
    int std_stream;
  };
  const Case kCases[] = {
      {kFileRead, "open for read", 0x8000, 0x8000, 0},
      {kFileWrite, "open for write", 0x8301, 0x109, 1},
      {kFileReadWrite, "open for read/write", 0x8102, 0x10a, 1},
      {kFileWriteUntranslated, "open for untranslated write", 0x8301, 0x8109,
       1},
  };
  // Each row gives the operation named in error messages, the flags for binary and append opens,
  // and the stream that - maps to: 0 for read, 1 for the other modes.
  for (const Case &c : kCases) {
    const FileOpenModeRow *row = OpenModeRow(c.mode);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->operation, c.operation);
    EXPECT_EQ(row->binary_flags, c.binary_flags);
    EXPECT_EQ(row->append_flags, c.append_flags);
    EXPECT_EQ(row->std_stream, c.std_stream);
  }
  // -1 and 4 have no row.
  EXPECT_EQ(OpenModeRow(-1), nullptr);
  EXPECT_EQ(OpenModeRow(4), nullptr);
}

TEST(FileIOHelpers, ThreadFlagsAndBitArrays) {
  EXPECT_EQ(TestThreadFlags(1), 0u);
  // Flags are per thread: 5 sets the values 1 and 4, TestThreadFlags returns whichever tested bits
  // are set, and a new thread starts with none.
  SetThreadFlags(5);
  EXPECT_EQ(TestThreadFlags(1), 1u);
  EXPECT_EQ(TestThreadFlags(2), 0u);
  uint32_t seen_elsewhere = 1;
  std::thread([&] { seen_elsewhere = TestThreadFlags(~0u); }).join();
  EXPECT_EQ(seen_elsewhere, 0u);
  // Cleared so that later tests on this thread start with no flags.
  SetThreadFlags(0);

  uint32_t bits[3] = {0, 0, 0};
  // Each call returns the bit's previous value and sets it. Bit n is bit n % 32 of word n / 32: 33
  // is word 1, value 2, and 95 is word 2, top bit.
  EXPECT_EQ(BitArrayTestAndSet(bits, 0), 0);
  EXPECT_EQ(BitArrayTestAndSet(bits, 0), 1);
  EXPECT_EQ(BitArrayTestAndSet(bits, 33), 0);
  EXPECT_EQ(BitArrayTestAndSet(bits, 95), 0);
  EXPECT_EQ(bits[0], 1u);
  EXPECT_EQ(bits[1], 2u);
  EXPECT_EQ(bits[2], 0x80000000u);
  EXPECT_EQ(BitArrayTestAndSet(bits, 95), 1);
}

}  // namespace
