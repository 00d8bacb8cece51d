/*
 * Tests the append file type, which FileSys::NewByType(kFileTypeAppend) returns as a FileIOAppend.
 * They check that each write takes and releases a lock, that translated writes turn "\n" into
 * "\r\n", that a second descriptor holding the lock makes a write wait, and that close ignores
 * pending permissions and times. Rename is also covered: it copies and truncates, appends to an
 * existing target, and moves atomically when the switch is on. Native call counts and injected
 * errors come from the platform layer's fault hooks, which every test starts and ends with
 * cleared.
 */
#include "foundation/fileioappend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/tunabletable.h"
#include "platform/nativefile.h"
#include "tests/support/testkit.h"

namespace fileioappend_test {

using platform::NativeOp;

// Binary mode, so the "\r\n" line ends are compared exactly as they are stored.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

using testkit::Text;

// Each test gets its own temporary directory and fixed rename tunables, so results do not depend
// on earlier tests.
class FileIOAppendTest : public testkit::TempDirTest {
 protected:
  FileIOAppendTest() : TempDirTest("append") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    platform::ClearNativeFaults();
    // Set in every SetUp because TunableTable is process-wide state.
    TunableTable::SetFromText(StrPtr("sys.rename.max=2,sys.rename.wait=10"));
  }
  void TearDown() override {
    platform::ClearNativeFaults();
    // The atomic rename switch is global and is turned back off, so a test that enables it cannot
    // change the rename path of later tests.
    FileSys::SetAtomicRenameSwitch(false);
    TempDirTest::TearDown();
  }

  // Every call builds a new object, so tests can hold several independent objects on one path.
  std::unique_ptr<FileSys> Make(const std::string &name) {
    std::unique_ptr<FileSys> file(FileSys::NewByType(kFileTypeAppend));
    file->SetPath(StrPtr(Path(name).c_str()));
    return file;
  }

  // One full open, write and close cycle per call on a fresh object, with all three steps
  // reporting into the same Error.
  void Append(const std::string &name, const std::string &text, Error *e,
              int mode = kFileWrite) {
    auto file = Make(name);
    file->Open(mode, e);
    file->Write(text.data(), static_cast<int64_t>(text.size()), e);
    file->Close(e);
  }
};

TEST_F(FileIOAppendTest, WritesAppendUnderTheExclusiveLock) {
  ASSERT_NE(dynamic_cast<FileIOAppend *>(Make("log").get()), nullptr);
  Error e;
  Append("log", "first line\n", &e);
  Append("log", "second\nline\n", &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // Default kFileWrite translates line ends: "first line\n" (11 bytes) is stored as "first
  // line\r\n" (12 bytes).
  EXPECT_EQ(ReadAll(Path("log")), "first line\r\nsecond\r\nline\r\n");
  // Each write took the lock and let it go again.
  EXPECT_EQ(platform::NativeCallCount(NativeOp::kLock), 4);

  // Untranslated writes keep the bytes.
  Append("log", "raw\n", &e, kFileWriteUntranslated);
  EXPECT_EQ(ReadAll(Path("log")), "first line\r\nsecond\r\nline\r\nraw\n");

  // Without the lock nothing is written.
  platform::ArmNativeFault(NativeOp::kLock, EDEADLK);
  Error locked;
  // A separate Error, so the earlier successful appends in e do not mix with the expected lock
  // failure.
  Append("log", "lost\n", &locked);
  // The message joins the operation, the path and the system's strerror text for the injected
  // errno.
  EXPECT_EQ(Text(locked),
            "lock: " + Path("log") + ": " + std::strerror(EDEADLK));
  EXPECT_EQ(ReadAll(Path("log")), "first line\r\nsecond\r\nline\r\nraw\n");
}

TEST_F(FileIOAppendTest, WriteWaitsForAnotherHoldersLock) {
  WriteAll(Path("shared"), "");
  // Another open file description holds the lock byte.
  const int other = open(Path("shared").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(platform::NativeLockByte(other, 4), 0);

  auto file = Make("shared");
  Error e;
  file->Open(kFileWrite, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // Set only after Write returns, so a false value after the sleep shows that the write is still
  // blocked.
  std::atomic<bool> written{false};
  std::thread writer([&] {
    file->Write("late\n", 5, &e);
    written = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(written.load());
  EXPECT_EQ(ReadAll(Path("shared")), "");
  // The writer can finish only after this call, so join is placed after it.
  ASSERT_EQ(platform::NativeLockByte(other, 0), 0);
  writer.join();
  file->Close(&e);
  close(other);
  EXPECT_FALSE(e.Failed()) << Text(e);
  // Five bytes "late\n" arrive translated as six bytes "late\r\n".
  EXPECT_EQ(ReadAll(Path("shared")), "late\r\n");
}

TEST_F(FileIOAppendTest, CloseKeepsTheModeAndTime) {
  auto file = Make("keep");
  file->SetClosePermissions(kPermReadOnly);
  file->SetPendingModTime(1000);
  Error e;
  file->Open(kFileWrite, &e);
  file->Write("x", 1, &e);
  file->Close(&e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  struct stat st;
  ASSERT_EQ(stat(Path("keep").c_str(), &st), 0);
  // 0200 is the owner write bit. It stays set, so the read-only close permission was not applied.
  EXPECT_NE(st.st_mode & 0200, 0u);
  EXPECT_NE(st.st_mtime, 1000);
  // Deleting an open object does not apply them either.
  auto open_one = Make("keep");
  open_one->SetClosePermissions(kPermReadOnly);
  open_one->Open(kFileWrite, &e);
  // Destroying the object while it is open, without calling Close, must not apply the permission
  // either.
  open_one.reset();
  ASSERT_EQ(stat(Path("keep").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
}

TEST_F(FileIOAppendTest, SizesAndBufferedReading) {
  Error e;
  Append("r", "one\ntwo\n", &e);
  auto file = Make("r");
  // Before Open there is no descriptor to measure, and Size reports -1.
  EXPECT_EQ(file->Size(), -1);  // no open file
  file->Open(kFileRead, &e);
  // "one\ntwo\n" was stored translated as "one\r\ntwo\r\n", which is 10 bytes.
  EXPECT_EQ(file->Size(), 10);
  EXPECT_EQ(file->AppendSize(), 10);
  StrBuf line;
  // ReadLine returns 1 for a line read and drops its "\r\n".
  EXPECT_EQ(file->ReadLine(&line, &e), 1);
  EXPECT_STREQ(line.Text(), "one");
  char buf[16];
  // Only 4 of the 16 bytes asked for remain. Reading maps "\r\n" back to "\n".
  EXPECT_EQ(file->Read(buf, sizeof(buf), &e), 4);
  EXPECT_EQ(std::string(buf, 4), "two\n");
  file->Close(&e);

  // Open for writing the shared lock cannot be had: the path's size.
  file->Open(kFileWrite, &e);
  file->Write("3\n", 2, &e);
  // 10 bytes plus "3\r\n" gives 13 bytes after the write.
  EXPECT_EQ(file->Size(), 13);
  file->Close(&e);
  EXPECT_FALSE(e.Failed()) << Text(e);
}

TEST_F(FileIOAppendTest, RenameCopiesAndEmpties) {
  Error e;
  Append("journal", "a\nb\n", &e);
  auto file = Make("journal");
  auto target = Make("journal.1");
  // Without the atomic switch, rename copies into the target and truncates the source instead of
  // moving it.
  file->Rename(target.get(), &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(ReadAll(Path("journal.1")), "a\r\nb\r\n");
  EXPECT_EQ(ReadAll(Path("journal")), "");  // kept, emptied

  // An append target that exists takes the copy at its end.
  Append("journal", "c\n", &e);
  // The second rename appends "c\r\n" after the target's earlier content.
  file->Rename(target.get(), &e);
  EXPECT_EQ(ReadAll(Path("journal.1")), "a\r\nb\r\nc\r\n");

  // Onto itself, under the same or another name, nothing is lost.
  Append("journal", "c\n", &e);
  ASSERT_EQ(link(Path("journal").c_str(), Path("alias").c_str()), 0);
  auto same = Make("journal");
  auto alias = Make("alias");
  // The same path, then a hard link to it. Both must leave the content in place instead of
  // truncating it after copying it onto itself.
  file->Rename(same.get(), &e);
  file->Rename(alias.get(), &e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(ReadAll(Path("journal")), "c\r\n");
}

TEST_F(FileIOAppendTest, AtomicRenameAndItsFallback) {
  FileSys::SetAtomicRenameSwitch(true);
  Error e;
  Append("j", "atomic\n", &e);
  auto file = Make("j");
  // With the switch on, this sets kPathAtomicRename in the path flags, which selects a real
  // rename.
  file->CheckAtomicRenameFlag();
  ASSERT_NE(file->PathFlags() & kPathAtomicRename, 0u);
  auto target = Make("j.1");
  file->Rename(target.get(), &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // A real rename leaves no source file behind.
  EXPECT_FALSE(std::filesystem::exists(Path("j")));
  EXPECT_EQ(ReadAll(Path("j.1")), "atomic\r\n");

  // When the system refuses, the fallback is announced and copies.
  Append("j", "copied\n", &e);
  // The next native rename fails with EBUSY, which forces the copy-and-truncate fallback.
  platform::ArmNativeFault(NativeOp::kRename, EBUSY);
  ErrorReporter &reporter = ProcessErrorReporter();
  // The reporter is process-wide, so its tag is saved here and put back after the output is
  // captured.
  const char *saved_tag = reporter.Tag();
  reporter.SetTag("quillfuse");
  reporter.SetTarget("stderr");
  testing::internal::CaptureStderr();
  auto second = Make("j.2");
  file->Rename(second.get(), &e);
  const std::string said = testing::internal::GetCapturedStderr();
  reporter.SetTag(saved_tag);
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(said, "quillfuse info:\n\tAtomic rename not supported on " +
                      Path("j.2") + ", fall back to copy truncate.\n");
  EXPECT_EQ(ReadAll(Path("j.2")), "copied\r\n");
  // The fallback keeps the source path, now emptied.
  EXPECT_EQ(ReadAll(Path("j")), "");
}

}  // namespace
