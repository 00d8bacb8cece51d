/*
 * Exercises the NT-style file layer against real files in a fresh temporary directory, covering
 * path widening, text-mode line-end translation, Ctrl-Z trimming, creation flags, retries, long
 * paths, stat synthesis, replacement, locks, links, renames, attributes and version checks. Fault
 * injection and native call counts from the platform layer let tests check how many system calls a
 * route takes. The tests call ClearNativeFaults before counting, and rely on it also resetting the
 * counts. ReadAll and WriteAll go through binary iostreams, so each expectation sees exactly the
 * bytes on disk.
 */
#include "foundation/ntfilehandle.h"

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

#include "foundation/hostinfo.h"
#include "foundation/tunabletable.h"
#include "platform/nativefile.h"
#include "tests/support/testkit.h"

namespace ntfilehandle_test {

using platform::NativeCallCount;
using platform::NativeOp;

// Returns every byte of the file; when the file cannot be opened the iterator range is empty and
// so is the result.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates or truncates the file and writes the bytes verbatim; binary mode keeps the stream from
// translating newlines.
void WriteAll(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Turns a possibly null ToWidePath result into a comparable string, so a failed conversion shows
// as "<null>" in a failure message instead of dereferencing null.
std::u16string Wide(const std::unique_ptr<char16_t[]> &w) {
  return w ? std::u16string(w.get()) : std::u16string(u"<null>");
}

// A fresh directory per test; tunables, faults and the current directory are
// put back afterwards.
class NtFileTest : public testkit::TempDirTest {
 protected:
  NtFileTest() : TempDirTest("ntfile") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    // A fault armed by an earlier test would otherwise fire here, and stale call counts would
    // break the count checks.
    platform::ClearNativeFaults();
  }
  void TearDown() override {
    platform::ClearNativeFaults();
    TempDirTest::TearDown();
  }

  // Opens a record on a file of this test; fails the test on failure.
  NtFileHandle *OpenOk(const std::string &path, uint32_t flags,
                       uint32_t path_flags = 0) {
    // With path_flags defaulting to 0, the path takes the plain route with no long-path prefix.
    NtFileHandle *h = NtFileHandle::Open(StrPtr(path.c_str()), flags, 0600,
                                         false, path_flags);
    // EXPECT rather than ASSERT so the helper can still return; callers ASSERT on the handle, and
    // errno explains the failure in the message.
    EXPECT_NE(h, nullptr) << path << ": " << std::strerror(errno);
    return h;
  }
};

TEST(NtWidePath, PrefixesSeparatorsAndConversion) {
  struct Case {
    const char *path;
    uint32_t flags;
    std::u16string wide;
    int length;
  };
  // Lengths trace as follows: without UTF-8 they count wide units including the terminator
  // ("C:/a/b" is 6 + 1 = 7; the prefixed form has 10 units, giving 11). With UTF-8 the four wide
  // units give 4 × 2 = 8 bytes. Without kPathLong, forward slashes stay and no prefix is added.
  const Case kCases[] = {
      {"C:/a/b", 0, u"C:/a/b", 7},
      {"C:/a/b", kPathLong, u"\\\\?\\C:\\a\\b", 11},
      {"\\\\server\\share\\f", kPathLong | kPathUnc,
       u"\\\\?\\UNC\\server\\share\\f", 23},
      {"//server/share/f", kPathLong | kPathUnc,
       u"\\\\?\\UNC\\server\\share\\f", 23},
      // UTF-8: the length is in bytes, without the terminator.
      {"C:/\xC3\xA9", kPathUtf8, u"C:/\u00E9", 8},
      // The narrow code page takes each byte as one unit.
      {"C:/\xC3\xA9", 0, u"C:/\u00C3\u00A9", 6},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.path);
    int length = -1;
    // The third argument receives the length; the malformed case below passes nullptr, so the out
    // pointer is optional.
    auto wide = ToWidePath(StrPtr(c.path), c.flags, &length);
    EXPECT_EQ(Wide(wide), c.wide);
    EXPECT_EQ(length, c.length);
  }

  // Malformed UTF-8 cannot be converted.
  EXPECT_EQ(ToWidePath(StrPtr("bad\xC3"), kPathUtf8, nullptr), nullptr);

  // A relative path is joined to the current directory first.
  StrBuf cwd;
  HostInfo::CurrentDir(&cwd);
  // The expected text is built as the long prefix, then the current directory with each '/' turned
  // into '\' and each byte widened to one unit, then the relative part.
  std::u16string expected = u"\\\\?\\";
  for (uint32_t i = 0; i < cwd.Length(); ++i) {
    expected += cwd[i] == '/' ? u'\\' : static_cast<char16_t>(cwd[i]);
  }
  expected += u"\\x\\y";
  EXPECT_EQ(Wide(ToWidePath(StrPtr("x/y"), kPathLong, nullptr)), expected);
}

TEST_F(NtFileTest, TextWriteInsertsCarriageReturns) {
  // The tunable is read when the handle is opened, so it must be set before OpenOk.
  TunableTable::SetFromText(StrPtr("filesys.bufsize=4096"));
  const std::string path = Path("t");
  NtFileHandle *h = OpenOk(path, kNtWriteOnly | kNtCreate | kNtTruncate);
  ASSERT_NE(h, nullptr);
  // The handle reports twice the configured 4096.
  EXPECT_EQ(h->buf_size, 8192u);
  // The return is the caller's count of 3, not the 4 bytes that reach the file.
  EXPECT_EQ(NtWrite(StrPtr(path.c_str()), h, "a\nb", 3), 3);
  // More line ends than fit one buffer: the chunks never split a CR LF.
  const std::string many(9000, '\n');
  // 9000 LFs expand to 18000 bytes, more than two 8192-byte buffers, yet the return is still the
  // caller's 9000.
  EXPECT_EQ(NtWrite(StrPtr(path.c_str()), h, many.data(), 9000), 9000);
  NtFileHandle::Free(h);

  std::string expected = "a\r\nb";
  for (int i = 0; i < 9000; ++i) expected += "\r\n";
  // The file is read only after Free, which leaves every buffered byte on disk.
  EXPECT_EQ(ReadAll(path), expected);
}

TEST_F(NtFileTest, TextReadFoldsCrLfAcrossRefills) {
  const std::string path = Path("t");
  // These 9 bytes hold one CR LF pair, one CR inside the line and one CR at the very end.
  WriteAll(path, "ab\r\ncd\rx\r");

  // Whole: CR LF becomes LF, a lone CR stays (also at the very end).
  NtFileHandle *h = OpenOk(path, kNtReadOnly);
  ASSERT_NE(h, nullptr);
  char buf[64];
  int64_t n = NtRead(h, buf, sizeof(buf));
  EXPECT_EQ(std::string(buf, n), "ab\ncd\rx\r");
  // A further read at end of file returns 0.
  EXPECT_EQ(NtRead(h, buf, sizeof(buf)), 0);
  NtFileHandle::Free(h);

  // A request of 3 fills "ab\r"; the LF comes with the next fill and is
  // folded into the same read.
  h = OpenOk(path, kNtReadOnly);
  ASSERT_NE(h, nullptr);
  n = NtRead(h, buf, 3);
  EXPECT_EQ(std::string(buf, n), "ab\n");
  // The next read starts after the folded LF.
  n = NtRead(h, buf, 2);
  EXPECT_EQ(std::string(buf, n), "cd");
  NtFileHandle::Free(h);

  // One byte at a time: every fill is a single byte.
  h = OpenOk(path, kNtReadOnly);
  ASSERT_NE(h, nullptr);
  std::string got;
  while (NtRead(h, buf, 1) == 1) got += buf[0];
  // The result matches the whole read: the CR before 'x' and the final CR survive even though each
  // arrives in a one-byte fill of its own.
  EXPECT_EQ(got, "ab\ncd\rx\r");
  NtFileHandle::Free(h);

  // Binary handles pass everything.
  h = OpenOk(path, kNtReadOnly | kNtBinary);
  ASSERT_NE(h, nullptr);
  n = NtRead(h, buf, sizeof(buf));
  EXPECT_EQ(std::string(buf, n), "ab\r\ncd\rx\r");
  // The size is the 9 bytes on disk, not the 8 a text read yields.
  EXPECT_EQ(NtFileSize(h), 9);
  NtFileHandle::Free(h);
}

TEST_F(NtFileTest, ReadWriteTextOpenCutsFinalCtrlZ) {
  struct Case {
    const char *label;
    const char *contents;
    uint32_t flags;
    const char *after;
  };
  // Only text handles opened for writing lose a final 0x1A; binary and read-only opens keep it,
  // and a 0x1A that is not the last byte is never cut.
  const Case kCases[] = {
      {"text read/write", "abc\x1a", kNtReadWrite, "abc"},
      {"text append", "abc\x1a", kNtWriteOnly | kNtAppend, "abc"},
      {"binary read/write", "abc\x1a", kNtReadWrite | kNtBinary, "abc\x1a"},
      {"text read only", "abc\x1a", kNtReadOnly, "abc\x1a"},
      {"only the last byte",
       "a\x1a"
       "b",
       kNtReadWrite,
       "a\x1a"
       "b"},
      {"empty file", "", kNtReadWrite, ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string path = Path("z");
    WriteAll(path, c.contents);
    NtFileHandle *h = OpenOk(path, c.flags);
    ASSERT_NE(h, nullptr);
    // After any trim the descriptor's position is back at offset 0.
    EXPECT_EQ(lseek(h->handle, 0, SEEK_CUR), 0);
    NtFileHandle::Free(h);
    // The file is checked after Free, which shows the trim truncated the file on disk.
    EXPECT_EQ(ReadAll(path), c.after);
  }
}

TEST_F(NtFileTest, CreationFlagsAndRefusals) {
  const std::string existing = Path("existing");
  const std::string missing = Path("missing");
  struct Case {
    const char *label;
    const std::string *path;
    uint32_t flags;
    int error;          // 0: the open succeeds
    const char *after;  // contents afterwards (null: no file)
  };
  const Case kCases[] = {
      {"open existing", &existing, kNtReadOnly, 0, "data"},
      {"open missing", &missing, kNtReadOnly, ENOENT, nullptr},
      {"create keeps", &existing, kNtReadWrite | kNtCreate, 0, "data"},
      {"create makes", &missing, kNtReadWrite | kNtCreate, 0, ""},
      {"truncate existing", &existing, kNtWriteOnly | kNtTruncate, 0, ""},
      {"truncate needs a file", &missing, kNtWriteOnly | kNtTruncate, ENOENT,
       nullptr},
      {"create and truncate", &existing, kNtWriteOnly | kNtCreate | kNtTruncate,
       0, ""},
      {"exclusive create over a file", &existing,
       kNtWriteOnly | kNtCreate | kNtExclusive, EEXIST, "data"},
      {"exclusive alone opens", &existing, kNtReadOnly | kNtExclusive, 0,
       "data"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.label);
    // Each case starts from the same state, because earlier cases create, truncate or leave files
    // behind.
    WriteAll(existing, "data");
    std::filesystem::remove(missing);
    // errno is cleared so a value left by an earlier call cannot satisfy the error check.
    errno = 0;
    NtFileHandle *h = NtFileHandle::Open(StrPtr(c.path->c_str()),
                                         c.flags | kNtBinary, 0600, false, 0);
    if (c.error) {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(errno, c.error);
    } else {
      EXPECT_NE(h, nullptr);
    }
    // Free is also handed the null result of a failed open.
    NtFileHandle::Free(h);
    if (c.after) {
      EXPECT_EQ(ReadAll(*c.path), c.after);
    } else {
      // A failed open that was not allowed to create leaves no file behind.
      EXPECT_FALSE(std::filesystem::exists(*c.path));
    }
  }

  // A created file is private to its owner; without the write bit it is
  // read-only.
  std::filesystem::remove(missing);
  NtFileHandle::Free(NtFileHandle::Open(
      StrPtr(missing.c_str()), kNtWriteOnly | kNtCreate, 0600, false, 0));
  struct stat st;
  ASSERT_EQ(stat(missing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string ro = Path("ro");
  // Mode 0400 has no owner write bit, so the file ends up read-only even though this handle opened
  // it for writing.
  NtFileHandle::Free(NtFileHandle::Open(
      StrPtr(ro.c_str()), kNtWriteOnly | kNtCreate, 0400, false, 0));
  ASSERT_EQ(stat(ro.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);

  // Access value 3 is refused before the system is asked.
  platform::ClearNativeFaults();
  errno = 0;
  EXPECT_EQ(NtFileHandle::Open(StrPtr(existing.c_str()), 3, 0600, false, 0),
            nullptr);
  EXPECT_EQ(errno, platform::kErrorBadArguments);
  EXPECT_EQ(NativeCallCount(NativeOp::kOpen), 0);
}

// The fault below is armed for one call, so the first open fails and the retry succeeds.
TEST_F(NtFileTest, OpenRetries) {
  const std::string path = Path("f");
  WriteAll(path, "x");

  // A sharing violation is asked once more.
  platform::ArmNativeFault(NativeOp::kOpen, platform::kErrorSharingViolation,
                           1);
  NtFileHandle *h = OpenOk(path, kNtReadOnly | kNtBinary);
  NtFileHandle::Free(h);
  EXPECT_EQ(NativeCallCount(NativeOp::kOpen), 2);

  // A UTF-8 path that fails is tried again through the narrow code page.
  platform::ClearNativeFaults();
  const std::string missing = Path("missing");
  // The missing file fails through UTF-8 and again through the narrow code page: two opens, both
  // failing.
  EXPECT_EQ(NtFileHandle::Open(StrPtr(missing.c_str()), kNtReadOnly, 0600, true,
                               kPathUtf8),
            nullptr);
  EXPECT_EQ(NativeCallCount(NativeOp::kOpen), 2);

  // Without the flag there is nothing to retry.
  platform::ClearNativeFaults();
  EXPECT_EQ(
      NtFileHandle::Open(StrPtr(missing.c_str()), kNtReadOnly, 0600, false, 0),
      nullptr);
  EXPECT_EQ(NativeCallCount(NativeOp::kOpen), 1);
}

TEST_F(NtFileTest, NarrowCallsStopAt260Bytes) {
  // A file whose path is 300 bytes long.
  std::string dir = dir_;
  // Directories of 40 'd' characters are nested until the directory path reaches at least 250
  // bytes.
  while (dir.size() < 250) {
    dir += "/" + std::string(40, 'd');
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  }
  // The file name fills the rest: 300 minus the directory length minus 1 for the slash.
  std::string path = dir + "/" + std::string(300 - dir.size() - 1, 'f');
  ASSERT_EQ(path.size(), 300u);
  WriteAll(path, "long");

  NtStatRecord st;
  errno = 0;
  // Without kPathLong the 300-byte path is refused with a buffer-overflow error instead of being
  // looked up.
  EXPECT_EQ(NtStat(StrPtr(path.c_str()), &st, false, 0), -1);
  EXPECT_EQ(errno, platform::kErrorBufferOverflow);
  ASSERT_EQ(NtStat(StrPtr(path.c_str()), &st, false, kPathLong), 0);
  EXPECT_EQ(st.size, 4);

  // With the long-path flag there is no limit on the open either.
  NtFileHandle *h = OpenOk(path, kNtReadOnly | kNtBinary, kPathLong);
  NtFileHandle::Free(h);
  // The order matters: the plain unlink must fail first, since the long-path unlink really removes
  // the file.
  EXPECT_EQ(NtUnlink(StrPtr(path.c_str()), false, 0), -1);
  EXPECT_EQ(NtUnlink(StrPtr(path.c_str()), false, kPathLong), 0);
}

TEST_F(NtFileTest, LongStatDescribesTheEntryByItsAttributes) {
  struct Case {
    const char *name;
    bool directory;
    unsigned mode;
    uint16_t expected;
  };
  // Permissions come from the name and the write bit, not from the chmod mode. .CMD, .exe and .bat
  // names get execute bits (0x1FF is 0777), other names get 0x1B6 (0666), judged by the last
  // suffix only. A 0400 file loses its write bits (0x16D is 0555), and a directory gets 0x49
  // (0111). 0x8000 and 0x4000 are the regular-file and directory type bits.
  const Case kCases[] = {
      {"build.CMD", false, 0600, 0x8000 | 0x1FF},
      {"run.exe", false, 0600, 0x8000 | 0x1FF},
      {"notes.txt", false, 0700, 0x8000 | 0x1B6},
      {"tool.exe.txt", false, 0600, 0x8000 | 0x1B6},
      {"locked.bat", false, 0400, 0x8000 | 0x16D},
      {"sub", true, 0700, 0x4000 | 0x49},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    if (c.directory) {
      ASSERT_EQ(mkdir(path.c_str(), c.mode), 0);
    } else {
      WriteAll(path, "12345");
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    NtStatRecord st;
    ASSERT_EQ(NtStat(StrPtr(path.c_str()), &st, false, kPathLong), 0);
    EXPECT_EQ(st.mode, c.expected);
    // Every entry reports inode 0 and a link count of 1, whatever the host file system holds.
    EXPECT_EQ(st.inode, 0u);
    EXPECT_EQ(st.links, 1u);
    if (!c.directory) {
      EXPECT_EQ(st.size, 5);
    }
  }

  // The device is the drive letter; a missing entry is "no such file".
  NtStatRecord st;
  errno = 0;
  EXPECT_EQ(NtStat(StrPtr("C:/no/such"), &st, false, kPathLong), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(NtFileTest, WriteFollowsAnAtomicReplacement) {
  // These rename tunables must be set before a handle with kPathAtomicRename is opened.
  TunableTable::SetFromText(StrPtr("sys.rename.max=10,sys.rename.wait=50"));
  const std::string path = Path("log");
  const std::string fresh = Path("fresh");
  NtFileHandle *h =
      OpenOk(path, kNtReadWrite | kNtCreate | kNtBinary, kPathAtomicRename);
  ASSERT_NE(h, nullptr);
  const StrPtr p(path.c_str());
  EXPECT_EQ(NtWrite(p, h, "one", 3), 3);
  WriteAll(fresh, "new file");
  // rename replaces the path with a different file while h is still open.
  ASSERT_EQ(rename(fresh.c_str(), path.c_str()), 0);
  // With kPathAtomicRename the write lands at the start of the replacing file, turning "new file"
  // into "TWO file".
  EXPECT_EQ(NtWrite(p, h, "TWO", 3), 3);
  NtFileHandle::Free(h);
  EXPECT_EQ(ReadAll(path), "TWO file");

  // A handle without the flag keeps writing to the file it holds.
  h = OpenOk(path, kNtReadWrite | kNtBinary);
  ASSERT_NE(h, nullptr);
  WriteAll(fresh, "other");
  ASSERT_EQ(rename(fresh.c_str(), path.c_str()), 0);
  // This write goes to the file h opened, which is no longer at the path, so the path still reads
  // "other".
  EXPECT_EQ(NtWrite(p, h, "3", 1), 1);
  NtFileHandle::Free(h);
  EXPECT_EQ(ReadAll(path), "other");
}

TEST_F(NtFileTest, ReopenTakesTheLockAgain) {
  const std::string path = Path("locked");
  NtFileHandle *h =
      OpenOk(path, kNtWriteOnly | kNtAppend | kNtCreate | kNtBinary);
  ASSERT_NE(h, nullptr);
  // The lock mode passed in is kept in lock_mode, and kLocked is set in state.
  ASSERT_EQ(h->Lock(2), 0);
  EXPECT_EQ(h->lock_mode, 2u);
  EXPECT_TRUE(h->state & NtFileHandle::kLocked);

  // Reopen returns 0 and keeps kLocked set, so the lock is held again on the new descriptor.
  ASSERT_EQ(NtFileHandle::Reopen(h), 0);
  EXPECT_TRUE(h->state & NtFileHandle::kLocked);
  // Another open of the file cannot take the byte.
  NtFileHandle *other = OpenOk(path, kNtReadOnly | kNtBinary);
  ASSERT_NE(other, nullptr);
  // The other handle fails with -1 while h holds the lock, and succeeds once h releases it with
  // Lock(0).
  EXPECT_EQ(other->Lock(3), -1);
  ASSERT_EQ(h->Lock(0), 0);
  EXPECT_FALSE(h->state & NtFileHandle::kLocked);
  EXPECT_EQ(other->Lock(3), 0);
  NtFileHandle::Free(other);
  NtFileHandle::Free(h);

  // A null record gives 1 from Reopen and -1 from NtFileSize, and NtFileSize sets errno to the
  // invalid-handle code.
  EXPECT_EQ(NtFileHandle::Reopen(nullptr), 1);
  EXPECT_EQ(NtFileSize(nullptr), -1);
  EXPECT_EQ(errno, platform::kErrorInvalidHandle);
}

TEST_F(NtFileTest, DeleteWhenClosedAndStandardStreams) {
  const std::string path = Path("gone");
  NtFileHandle *h = OpenOk(path, kNtWriteOnly | kNtCreate | kNtDeleteOnClose);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(std::filesystem::exists(path));
  NtFileHandle::Free(h);
  EXPECT_FALSE(std::filesystem::exists(path));

  // A standard stream is wrapped as borrowed; Free then leaves descriptor 0 open, as the fcntl
  // check below shows.
  NtFileHandle *in = NtFileHandle::FromStdStream(0, kNtReadOnly);
  ASSERT_NE(in, nullptr);
  EXPECT_TRUE(in->state & NtFileHandle::kBorrowed);
  EXPECT_GT(in->buf_size, 0u);
  NtFileHandle::Free(in);
  EXPECT_NE(fcntl(0, F_GETFD), -1);
  // A binary stream gets no buffer at all.
  NtFileHandle *out = NtFileHandle::FromStdStream(1, kNtBinary);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->buf_size, 0u);
  NtFileHandle::Free(out);
  // Only descriptors 0 to 2 are standard streams; 3 gives null.
  EXPECT_EQ(NtFileHandle::FromStdStream(3, 0), nullptr);
}

TEST_F(NtFileTest, LinksAndRemoval) {
  const std::string target_dir = Path("target");
  const std::string file = Path("file");
  const std::string link = Path("link");
  ASSERT_EQ(mkdir(target_dir.c_str(), 0700), 0);
  WriteAll(file, "f");
  // The target is relative ("target"), so it is resolved beside the link.
  ASSERT_EQ(NtCreateSymlink(StrPtr("target"), StrPtr(link.c_str()), false, 0),
            0);

  struct Case {
    std::string path;
    uint32_t flags;
    int is_link;
    int is_dir;
  };
  // NtIsLink gives 1 for a link, 0 for an existing non-link and -1 for a missing path.
  const Case kCases[] =
      {
          {link, 0, 1, 1},
          {link, kPathUtf8, 1, 1},
          {file, 0, 0, 0},
          {target_dir, 0, 0, 1},
          {target_dir, kPathUtf8, 0, 0},  // wide: directories only for links
          {Path("none"), 0, -1, 0},
      };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.flags));
    int is_dir = 0;
    // The third argument is true exactly for the UTF-8 rows, which take the wide route.
    EXPECT_EQ(NtIsLink(StrPtr(c.path.c_str()), &is_dir, c.flags != 0, c.flags),
              c.is_link);
    EXPECT_EQ(is_dir, c.is_dir);
  }

  StrBuf text;
  // The return is the length of the stored target text, 6 for "target".
  EXPECT_EQ(NtReadLink(StrPtr(link.c_str()), &text, false, 0), 6);
  EXPECT_STREQ(text.Text(), "target");
  EXPECT_EQ(NtReadLink(StrPtr(file.c_str()), &text, false, 0), -1);

  // Flags: no elevation, and a directory target (resolved beside the link).
  EXPECT_EQ(NtSymlinkFlags(StrPtr("target"), StrPtr(link.c_str()), false, 0),
            3);
  EXPECT_EQ(NtSymlinkFlags(StrPtr("file"), StrPtr(link.c_str()), false, 0), 2);

  // Removing the link leaves the directory it names.
  EXPECT_EQ(NtUnlink(StrPtr(link.c_str()), false, 0), 0);
  EXPECT_TRUE(std::filesystem::is_directory(target_dir));
  // The wide route examines first: a missing path is not removed at all.
  platform::ClearNativeFaults();
  EXPECT_EQ(NtUnlink(StrPtr(Path("none").c_str()), true, kPathUtf8), -1);
  // Zero unlink calls show the missing path was rejected before any removal was attempted.
  EXPECT_EQ(NativeCallCount(NativeOp::kUnlink), 0);

  EXPECT_TRUE(SymlinksSupported());
  EXPECT_TRUE(ProbeSymlinks(StrPtr(dir_.c_str())));
  EXPECT_FALSE(ProbeSymlinks(StrPtr(Path("none").c_str())));
  // Only "target" and "file" remain: the link was removed above and the probes left no entries.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            2);  // the probe left nothing behind
}

TEST_F(NtFileTest, RenamesAndAttributes) {
  const std::string a = Path("a");
  const std::string b = Path("b");
  WriteAll(a, "A");
  WriteAll(b, "B");
  // An existing destination is replaced.
  EXPECT_EQ(NtRename(StrPtr(a.c_str()), StrPtr(b.c_str()), false, 0), 0);
  EXPECT_EQ(ReadAll(b), "A");
  EXPECT_FALSE(std::filesystem::exists(a));

  // The atomic primitive never makes a missing source.
  EXPECT_NE(NtAtomicRename(StrPtr(a.c_str()), StrPtr(b.c_str()), false,
                           kPathAtomicRename),
            0);
  EXPECT_EQ(ReadAll(b), "A");
  EXPECT_FALSE(std::filesystem::exists(a));
  WriteAll(a, "A2\x1a");
  EXPECT_EQ(NtAtomicRename(StrPtr(a.c_str()), StrPtr(b.c_str()), false,
                           kPathAtomicRename),
            0);
  // The 0x1A byte survives, since a rename moves the file and never opens it in text mode.
  EXPECT_EQ(ReadAll(b), "A2\x1a");

  // A failed rename asks the system twice: the move, then the C library.
  platform::ClearNativeFaults();
  // No call count is given here, so the fault stays armed for both tries counted below.
  platform::ArmNativeFault(NativeOp::kRename, EACCES);
  EXPECT_NE(NtRename(StrPtr(b.c_str()), StrPtr(a.c_str()), false, 0), 0);
  EXPECT_EQ(NativeCallCount(NativeOp::kRename), 2);
  platform::ClearNativeFaults();
  // After clearing, the rename succeeds and moves b back to a.
  EXPECT_EQ(NtRename(StrPtr(b.c_str()), StrPtr(a.c_str()), false, kPathLong),
            0);
  EXPECT_EQ(ReadAll(a), "A2\x1a");

  // The read-only attribute is the owner write bit.
  struct stat st;
  // A mode of 0 clears every write bit, not just the owner's.
  ASSERT_EQ(SetWritableOnPath(StrPtr(a.c_str()), 0, 0), 0);
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(SetWritableOnPath(StrPtr(a.c_str()), 0200, 0), 0);
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0200, 0200u);
  EXPECT_EQ(SetWritableOnPath(StrPtr(Path("none").c_str()), 0200, 0), -1);

  // Modification times to the millisecond; -1 is refused.
  EXPECT_EQ(NtSetModTime(StrPtr(a.c_str()), 1500000000, 250, false, 0), 0);
  NtFileTimes times;
  ASSERT_EQ(NtGetFileTimes(StrPtr(a.c_str()), &times, false, 0), 0);
  EXPECT_EQ(times.mod_seconds, 1500000000);
  EXPECT_EQ(times.mod_milliseconds, 250);
  EXPECT_EQ(NtSetModTime(StrPtr(a.c_str()), -1, 0, false, 0), -1);
  EXPECT_EQ(NtGetFileTimes(StrPtr(Path("none").c_str()), &times, false, 0), -1);
  // The same missing path gives -1 on the plain route and -2 on the wide route, so callers can
  // tell the routes apart.
  EXPECT_EQ(
      NtGetFileTimes(StrPtr(Path("none").c_str()), &times, true, kPathUtf8),
      -2);
}

TEST(NtSameDrive, DrivesAndShares) {
  struct Case {
    const char *a;
    const char *b;
    bool same;
  };
  // Drive letters compare byte for byte, so 'C' and 'c' differ. Two equal leading separators start
  // a share that matches nothing, not even itself. Relative and rooted paths take the current
  // directory's drive, which here has none, so they match each other but never a lettered path.
  const Case kCases[] = {
      {"C:/a", "C:/b", true},
      {"C:/a", "D:/a", false},
      {"C:/a", "c:/a", false},  // the same byte
      {"/a", "/b", true},
      {"a", "b/c", true},
      {"//srv/x", "//srv/x", false},
      {"\\\\srv\\x", "/a", false},
      {"/\\a", "/b", true},  // two different separators are no share
      // The current directory here has no drive.
      {"C:/a", "/b", false},
      {"/b", "C:/a", false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(SameDrive(StrPtr(c.a), StrPtr(c.b)), c.same);
  }
}

TEST(NtVersion, AtomicRenameAndVersionTests) {
  struct Case {
    uint32_t major, minor, build, product;
    bool atomic;
    bool ten;
  };
  // Atomic rename depends on build and product type: with product type 1, build 10240 passes and
  // 10239 fails; with product type 3, build 14000 fails and 14393 passes. Major 11 and major 7
  // pass, while 6.3 fails. The Windows 10 check passes for every 10.x row and for major 11, but
  // fails for majors 6 and 7.
  const Case kCases[] = {
      {6, 3, 9600, 1, false, false},  {10, 0, 14393, 3, true, true},
      {10, 0, 14000, 3, false, true}, {10, 0, 14393, 2, true, true},
      {10, 0, 10240, 1, true, true},  {10, 0, 10239, 1, false, true},
      {11, 0, 1, 1, true, true},      {7, 0, 0, 1, true, false},
  };
  for (const Case &c : kCases) {
    NtVersionInfo v;
    v.major = c.major;
    v.minor = c.minor;
    v.build = c.build;
    v.product_type = c.product;
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) +
                 " build " + std::to_string(c.build));
    EXPECT_EQ(AtomicRenameSupportedOn(&v), c.atomic);
    EXPECT_EQ(IsWindows10OrLaterOn(&v), c.ten);
  }
  // A null version record answers false to both checks.
  EXPECT_FALSE(AtomicRenameSupportedOn(nullptr));
  EXPECT_FALSE(IsWindows10OrLaterOn(nullptr));
}

}  // namespace
