/*
 * Exercises the file utilities behind FileSys and its free functions: lock files, byte-range
 * locks, temporary names, digests, copies and loads, and disk-space queries. FileUtilTest gives
 * each test a fresh directory and, through its EnvGuard members, restores TEMP and TMP afterwards.
 * It clears native and volume faults both before and after each test. A test arms a fault with
 * platform::ArmNativeFault or ArmVolumeFault so that one system operation fails with a chosen
 * errno, then compares the exact message against text built from SystemText. Tunables set through
 * SetTunable control lock tries and timeouts, buffer size and the range of temporary names.
 */
#include "foundation/fileutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "foundation/error.h"
#include "foundation/fileio.h"
#include "foundation/filesys.h"
#include "foundation/tunabletable.h"
#include "foundation/volumespace.h"
#include "platform/nativefile.h"
#include "platform/volume.h"
#include "tests/support/testkit.h"

namespace fileutil_test {

using platform::NativeOp;
using testkit::Str;

// A file that cannot be opened reads as an empty string, because the failed stream yields
// end-of-input at once.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file is truncated first, so WriteAll(path, "") leaves an existing, empty file; the lock
// tests use this to plant lock files.
void WriteAll(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// lstat does not follow links, so a dangling symlink counts as existing;
// TakenTemporaryNamesFailTheOpen depends on this.
bool Exists(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

using testkit::Text;

// Expected messages are built from the platform's own strerror text, so the tests hold whatever
// the locale's wording.
std::string SystemText(int error) { return std::strerror(error); }

// Bytes that differ from position to position, so that a chunk read twice or
// out of order changes every digest.
std::string Pattern(size_t n) {
  // Each byte is (i*7+3) mod 251: i=0 gives 3, i=1 gives 10, i=36 gives 255 mod 251 = 4. The
  // period is 251, and 4096 mod 251 = 80, so each 4096-byte chunk starts at a different phase.
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 251);
  return s;
}

// The text may hold several comma-separated name=value settings, as in
// "filesys.maxtmp=1,filesys.maketmp=3".
void SetTunable(const char *text) { TunableTable::SetFromText(StrPtr(text)); }

// Puts an environment variable back as it was.
class EnvGuard {
 public:
  // Only a set variable is recorded; saved_ stays empty when the variable was unset at
  // construction.
  explicit EnvGuard(const char *name) : name_(name) {
    if (const char *v = std::getenv(name)) saved_ = v;
  }
  // A variable that was unset at construction is unset again, even if a test set it in the
  // meantime.
  ~EnvGuard() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not owned; the fixture passes string literals, which outlive the guard.
  const char *name_;
  // Empty means the variable was unset, which differs from a variable set to the empty string.
  std::optional<std::string> saved_;
};

// A fresh directory; tunables, the current directory, the temporary-directory
// settings and the platform faults are put back afterwards.
class FileUtilTest : public testkit::TempDirTest {
 protected:
  FileUtilTest() : TempDirTest("fileutil") {}
  void SetUp() override {
    // If the base setup fails fatally, the test stops here before any faults are cleared or armed.
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    // Clearing here stops a fault left armed by an earlier test from failing this test's first
    // system call.
    platform::ClearNativeFaults();
    platform::ClearVolumeFaults();
  }
  void TearDown() override {
    // Cleared before the base teardown runs, so a fault armed by the test cannot fail the base
    // teardown's file operations.
    platform::ClearNativeFaults();
    platform::ClearVolumeFaults();
    TempDirTest::TearDown();
  }

  // Objects default to the binary type; the temporary-name tests pass other type words to show
  // that the type has no effect.
  static std::unique_ptr<FileSys> File(const std::string &path,
                                       FileTypeCode type = kFileTypeBinary) {
    return testkit::MakeFile(path, type);
  }

  // Members are destroyed after TearDown, so the setenv and unsetenv calls made by the
  // temporary-name tests are undone after every test.
  EnvGuard temp_{"TEMP"};
  EnvGuard tmp_{"TMP"};
};

// --- Lock files ---

TEST_F(FileUtilTest, FreshLockHeldElsewhereRunsOutOfTries) {
  // With two tries, exactly one open is attempted (OneTryMakesNoAttempt shows that one try
  // attempts none); it meets the lock file planted below and gives up.
  SetTunable("filesys.locktry=2");
  const std::string lock_path = Path("db.rev.lck");
  // The empty lock has a modification time of now, so it is fresh rather than stale and must not
  // be taken over.
  WriteAll(lock_path, "");
  std::unique_ptr<FileSys> file = File(Path("db.rev"));
  Error e;
  std::unique_ptr<FileSys> lock(file->AcquireLockFile(&e));
  EXPECT_EQ(lock, nullptr);
  EXPECT_EQ(e.Severity(), kSeverityFatal);
  // The spelling "trys" is part of the exact message the code emits.
  EXPECT_EQ(Text(e), "Too many trys to get lock " + lock_path + ".");
  EXPECT_TRUE(Exists(lock_path));  // the holder's lock stays
}

TEST_F(FileUtilTest, OneTryMakesNoAttempt) {
  // With a single try the loop ends before any open, so no lock file is ever created.
  SetTunable("filesys.locktry=1");
  std::unique_ptr<FileSys> file = File(Path("db.rev"));
  Error e;
  std::unique_ptr<FileSys> lock(file->AcquireLockFile(&e));
  EXPECT_EQ(lock, nullptr);
  EXPECT_EQ(Text(e), "Too many trys to get lock " + Path("db.rev.lck") + ".");
  EXPECT_FALSE(Exists(Path("db.rev.lck")));
}

TEST_F(FileUtilTest, LockIsHeldUntilItsObjectIsDeleted) {
  SetTunable("filesys.locktry=2");
  std::unique_ptr<FileSys> file = File(Path("server"));
  Error e;
  std::unique_ptr<FileSys> lock(file->AcquireLockFile(&e));
  ASSERT_NE(lock, nullptr) << Text(e);
  EXPECT_FALSE(e.Failed());
  struct stat st;
  ASSERT_EQ(::lstat(Path("server.lck").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The lock file carries no group or other permission bits.
  EXPECT_EQ(st.st_mode & 077, 0u);

  Error second;
  // A second acquisition through the same object is refused while the first lock object lives.
  std::unique_ptr<FileSys> again(file->AcquireLockFile(&second));
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(second.Severity(), kSeverityFatal);

  // Destroying the lock object deletes the lock file, which lets the next acquisition succeed.
  lock.reset();
  EXPECT_FALSE(Exists(Path("server.lck")));
  Error third;
  again.reset(file->AcquireLockFile(&third));
  EXPECT_NE(again, nullptr);
}

TEST_F(FileUtilTest, StaleLockIsTakenOver) {
  const std::string lock_path = Path("db.rev.lck");
  WriteAll(lock_path, "left by a dead process");
  struct timeval times[2];
  ::gettimeofday(&times[0], nullptr);
  // Moving the time back 91 seconds makes the lock count as stale, so the acquisition removes it
  // and creates its own.
  times[0].tv_sec -= 91;  // the default delay is 90 seconds
  times[1] = times[0];
  // utimes sets both the access time and the modification time, from times[0] and times[1].
  ASSERT_EQ(::utimes(lock_path.c_str(), times), 0);

  std::unique_ptr<FileSys> file = File(Path("db.rev"));
  Error e;
  std::unique_ptr<FileSys> lock(file->AcquireLockFile(&e));
  ASSERT_NE(lock, nullptr) << Text(e);
  // The old contents are gone, which shows the file was recreated rather than reused.
  EXPECT_EQ(ReadAll(lock_path), "");  // a new lock file, ours
  lock.reset();
  EXPECT_FALSE(Exists(lock_path));
}

TEST_F(FileUtilTest, LockFailuresOtherThanExistenceAreReported) {
  const std::string lock_path = Path("db.rev.lck");
  std::unique_ptr<FileSys> file = File(Path("db.rev"));

  // An open failing with EIO is not a "file exists" case, so it is reported at once with severity
  // Error rather than Fatal.
  platform::ArmNativeFault(NativeOp::kOpen, EIO, -1, ".lck");
  Error e;
  EXPECT_EQ(file->AcquireLockFile(&e), nullptr);
  EXPECT_EQ(e.Severity(), kSeverityError);
  EXPECT_EQ(Text(e), "Unrecoverable lock error '" + lock_path +
                         "' (open for write: " + lock_path + ": " +
                         SystemText(EIO) + ").");
  // Exactly one open is made: an error other than existence ends the loop without a retry.
  EXPECT_EQ(platform::NativeCallCount(NativeOp::kOpen), 1);

  // A stale lock that cannot be removed passes the removal's failure on.
  platform::ClearNativeFaults();
  WriteAll(lock_path, "");
  // A modification time 1000 seconds after the epoch is far older than the stale delay, so removal
  // of the lock is attempted.
  struct timeval times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimes(lock_path.c_str(), times), 0);
  platform::ArmNativeFault(NativeOp::kUnlink, EPERM, -1, ".lck");
  Error removal;
  EXPECT_EQ(file->AcquireLockFile(&removal), nullptr);
  // The unlink failure is returned in its own words, with no lock-specific wrapping.
  EXPECT_EQ(Text(removal), "unlink: " + lock_path + ": " + SystemText(EPERM));
  // The stale lock stays in place because its removal failed.
  EXPECT_TRUE(Exists(lock_path));
}

// --- Byte-range locks ---

class ByteLockTest : public FileUtilTest {
 protected:
  // A new handle on the shared file, opened in mode.
  int OpenHandle(int mode) {
    // Each call opens its own FileSys object on the same path, so each one gets a separate
    // descriptor.
    std::unique_ptr<FileSys> file = File(Path("data"));
    Error e;
    file->Open(mode, &e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    // If the open failed there is no handle, and -1 is returned.
    int fd = file->OsHandle() ? file->OsHandle()->handle : -1;
    files_.push_back(std::move(file));
    return fd;
  }

  // Keeps the opened objects alive for the whole test; destroying one would close its descriptor
  // and drop its lock.
  std::vector<std::unique_ptr<FileSys>> files_;
};

TEST_F(ByteLockTest, HandlesOfOneProcessConflictAsProcessesDo) {
  WriteAll(Path("data"), "contents");
  const int one = OpenHandle(kFileReadWrite);
  const int two = OpenHandle(kFileReadWrite);

  // Mode 4 takes the byte exclusively.
  EXPECT_EQ(LockFileWithWait(one, 4, nullptr, nullptr), 0);
  EXPECT_EQ(LockFileWithWait(two, 4, nullptr, nullptr), -1);
  // A refused request without a callback fails at once and sets errno to EAGAIN.
  EXPECT_EQ(errno, EAGAIN);
  // Mode 3 (shared) is also refused while another handle holds the byte exclusively.
  EXPECT_EQ(LockFileWithWait(two, 3, nullptr, nullptr), -1);
  // Mode 0 releases the lock. Once it is released, the second handle can get the exclusive lock it
  // was denied above.
  EXPECT_EQ(LockFileWithWait(one, 0, nullptr, nullptr), 0);
  EXPECT_EQ(LockFileWithWait(two, 4, nullptr, nullptr), 0);
  // The second handle releases too, so the shared phase starts with nothing held.
  EXPECT_EQ(LockFileWithWait(two, 0, nullptr, nullptr), 0);

  // Shared with shared; then no one gets it exclusively.
  EXPECT_EQ(LockFileWithWait(one, 3, nullptr, nullptr), 0);
  // Modes 3 and 1 give shared holds that can coexist.
  EXPECT_EQ(LockFileWithWait(two, 1, nullptr, nullptr), 0);
  const int three = OpenHandle(kFileReadWrite);
  // A third handle is refused the exclusive lock while two shared holders remain.
  EXPECT_EQ(LockFileWithWait(three, 4, nullptr, nullptr), -1);

  // The lock byte lies past any data: the file's bytes are untouched.
  EXPECT_EQ(ReadAll(Path("data")), "contents");

  // An unknown mode is rejected with EINVAL.
  EXPECT_EQ(LockFileWithWait(one, 9, nullptr, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

// Counts each call and returns 0, which tells the wait to give up.
int CountAndStop(void *context) {
  ++*static_cast<int *>(context);
  return 0;
}

TEST_F(ByteLockTest, CallbackThatSaysStopGivesUpAfterOneSliceHoldingNothing) {
  // The long timeout shows that the failure comes from the callback and not from the timeout.
  SetTunable("filesys.locktimeout=30");
  const int one = OpenHandle(kFileReadWrite);
  const int two = OpenHandle(kFileReadWrite);
  const int three = OpenHandle(kFileReadWrite);
  ASSERT_EQ(LockFileWithWait(one, 4, nullptr, nullptr), 0);

  int calls = 0;
  EXPECT_EQ(LockFileWithWait(two, 2, &CountAndStop, &calls), -1);
  EXPECT_EQ(errno, EAGAIN);
  // Exactly one call: the wait stops after its first slice.
  EXPECT_EQ(calls, 1);

  // Nothing is left queued or held for the handle that gave up.
  ASSERT_EQ(LockFileWithWait(one, 0, nullptr, nullptr), 0);
  // The third handle gets the byte at once, which proves the abandoned waiter holds nothing and
  // left nothing queued.
  EXPECT_EQ(LockFileWithWait(three, 4, nullptr, nullptr), 0);
}

// Carries the descriptor whose lock the callback releases, plus a call count.
struct Releaser {
  int holder;
  int calls = 0;
};

// Lets the holder go on the second time it is asked.
int ReleaseOnSecondCall(void *context) {
  Releaser *r = static_cast<Releaser *>(context);
  // The release happens from inside the waiter's callback. The callback returns 1 every time, so
  // the wait goes on until the lock is granted.
  if (++r->calls == 2) LockFileWithWait(r->holder, 0, nullptr, nullptr);
  return 1;
}

TEST_F(ByteLockTest, CallbackThatKeepsWaitingGetsTheLockWhenReleased) {
  // The timeout bounds the test if the release were to have no effect.
  SetTunable("filesys.locktimeout=10");
  const int one = OpenHandle(kFileReadWrite);
  const int two = OpenHandle(kFileReadWrite);
  ASSERT_EQ(LockFileWithWait(one, 4, nullptr, nullptr), 0);
  Releaser releaser{one};
  EXPECT_EQ(LockFileWithWait(two, 1, &ReleaseOnSecondCall, &releaser), 0);
  // Exactly two calls: the lock is granted in the slice after the holder lets go.
  EXPECT_EQ(releaser.calls, 2);
  // The waiter now holds the byte, so the former holder is refused.
  EXPECT_EQ(LockFileWithWait(one, 4, nullptr, nullptr), -1);
}

TEST_F(ByteLockTest, HandlesOfOneAccessTakeTheLockTheyCanHold) {
  WriteAll(Path("data"), "");
  // Write-only: asked for shared, it holds the byte exclusively.
  const int writer = OpenHandle(kFileWrite);
  const int other = OpenHandle(kFileReadWrite);
  EXPECT_EQ(LockFileWithWait(writer, 3, nullptr, nullptr), 0);
  // The other handle is refused even a shared lock, which shows the writer's lock is exclusive.
  EXPECT_EQ(LockFileWithWait(other, 3, nullptr, nullptr), -1);
  EXPECT_EQ(LockFileWithWait(writer, 0, nullptr, nullptr), 0);

  // Read-only: asked for exclusive, it holds the byte shared.
  const int reader = OpenHandle(kFileRead);
  const int reader2 = OpenHandle(kFileRead);
  EXPECT_EQ(LockFileWithWait(reader, 4, nullptr, nullptr), 0);
  EXPECT_EQ(LockFileWithWait(reader2, 3, nullptr, nullptr), 0);
  // An exclusive request is refused here, so the reader's lock, though asked for as exclusive,
  // lets a second reader share it.
  EXPECT_EQ(LockFileWithWait(other, 4, nullptr, nullptr), -1);
}

// --- Temporary names ---

TEST_F(FileUtilTest, TemporaryNamesHaveTheirFormatAndAPrivateFile) {
  // Names are "t", the process id, "t", the thread id, "t", a counter and ".tmp".
  const std::string prefix =
      "t" + std::to_string(::getpid()) + "t" + std::to_string(::gettid()) + "t";
  const std::regex name(prefix + "([0-9]+)\\.tmp");

  // The name is only chosen; the first open for writing makes the file,
  // for its owner alone, whatever the type word of the object.
  for (FileTypeCode type :
       {kFileTypeBinary, kFileTypeText, kFileTypeBinary | kFileTypeExclusive,
        kFileTypeText | kFileTypeExclusive}) {
    SCOPED_TRACE(type);
    std::unique_ptr<FileSys> beside = File("", type);
    // The name is placed in the directory of the given path.
    beside->TempNameBeside(StrPtr(Path("file.txt").c_str()));
    const std::string path = Str(*beside->PathText());
    ASSERT_EQ(path.rfind(dir_ + "/", 0), 0u) << path;
    EXPECT_TRUE(std::regex_match(path.substr(dir_.size() + 1), name)) << path;
    // Only the name is chosen at this point; no file exists under it yet.
    EXPECT_FALSE(Exists(path));
    Error e;
    beside->Open(kFileWrite, &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    beside->Write("data", 4, &e);
    beside->Close(&e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(ReadAll(path), "data");
    // Removes the file so the directory is empty again before the next type is tried.
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }

  // The temporary directory: TEMP, else TMP, else the current directory.
  const std::string temp = Path("temp");
  const std::string tmp = Path("tmp");
  std::filesystem::create_directory(temp);
  std::filesystem::create_directory(tmp);
  // Changes the current directory so that the "." case resolves into the test directory.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  struct Case {
    const char *temp;
    const char *tmp;
    std::string dir;
  };
  // TEMP wins over TMP; TMP is used when TEMP is unset; "." is used when both are unset.
  const Case kCases[] = {
      {temp.c_str(), tmp.c_str(), temp},
      {nullptr, tmp.c_str(), tmp},
      {nullptr, nullptr, "."},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.dir);
    // The conditional expression is used only for its side effect of setting or unsetting the
    // variable.
    c.temp ? ::setenv("TEMP", c.temp, 1) : ::unsetenv("TEMP");
    c.tmp ? ::setenv("TMP", c.tmp, 1) : ::unsetenv("TMP");
    std::unique_ptr<FileSys> file = File("");
    file->TempNameInTempDir();
    const std::string got = Str(*file->PathText());
    ASSERT_EQ(got.rfind(c.dir + "/", 0), 0u) << got;
    EXPECT_TRUE(std::regex_match(got.substr(c.dir.size() + 1), name)) << got;
    EXPECT_FALSE(Exists(got));
  }
}

// A name given out but never opened leaves nothing behind, marked temporary
// or not; one that was used and marked is removed with its object.
TEST_F(FileUtilTest, UnusedTemporaryNamesLeaveNoFile) {
  for (bool mark : {false, true}) {
    for (bool use : {false, true}) {
      SCOPED_TRACE(std::string(mark ? "marked" : "unmarked") +
                   (use ? ", used" : ", unused"));
      std::string path;
      {
        std::unique_ptr<FileSys> file = File("");
        if (mark) file->MarkTemporary();
        file->TempNameBeside(StrPtr(Path("x").c_str()));
        path = Str(*file->PathText());
        if (use) {
          Error e;
          file->Open(kFileWrite, &e);
          file->Close(&e);
          ASSERT_FALSE(e.Failed()) << Text(e);
        }
      }
      // Of the four combinations, only "used and unmarked" leaves a file. "Marked and used" is
      // deleted with the object, and an unused name is never created.
      EXPECT_EQ(Exists(path), use && !mark) << path;
      if (Exists(path)) {
        // Removes the leftover so the next combination starts with no file.
        ASSERT_EQ(::unlink(path.c_str()), 0);
      }
    }
  }
}

// Whatever holds a temporary name when the object comes to create it (taken
// before every try, or between the choice and the open): the open fails with
// the system's "File exists", nothing is written through a link, and what is
// there stays, also once the object (marked temporary) is gone.
TEST_F(FileUtilTest, TakenTemporaryNamesFailTheOpen) {
  // With filesys.maxtmp 1 every name is the same.
  SetTunable("filesys.maxtmp=1,filesys.maketmp=3");
  // With a maximum of 1 the counter is always 0, so this is the only name either naming call can
  // produce.
  const std::string taken = Path("t" + std::to_string(::getpid()) + "t" +
                                 std::to_string(::gettid()) + "t0.tmp");
  const std::string victim = Path("victim");
  enum Holder { kFile, kLinkToVictim, kDanglingLink };
  struct Case {
    const char *name;
    Holder holder;
    bool after_choice;  // taken between the choice and the open
    bool in_temp_dir;
  };
  const Case kCases[] = {
      {"file before", kFile, false, false},
      {"link before", kLinkToVictim, false, false},
      {"dangling link before", kDanglingLink, false, false},
      {"file meanwhile", kFile, true, false},
      {"link meanwhile", kLinkToVictim, true, false},
      {"dangling link meanwhile", kDanglingLink, true, false},
      {"link before, temporary directory", kLinkToVictim, false, true},
  };
  ::setenv("TEMP", dir_.c_str(), 1);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // The victim is reset for each case to known contents and mode 0644, so any write or chmod
    // through a link would show.
    WriteAll(victim, "someone else's");
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    std::error_code ignored;
    // The holder left by the previous case is removed; errors are ignored because it may not
    // exist.
    std::filesystem::remove(taken, ignored);
    std::filesystem::remove(Path("nothing"), ignored);
    auto take = [&] {
      if (c.holder == kFile) {
        WriteAll(taken, "someone else's");
      } else {
        ASSERT_EQ(::symlink(c.holder == kLinkToVictim ? victim.c_str()
                                                      : Path("nothing").c_str(),
                            taken.c_str()),
                  0);
      }
    };
    // Before-the-choice cases plant the holder first; the after-choice cases plant it at the later
    // call below.
    if (!c.after_choice) take();
    {
      std::unique_ptr<FileSys> file = File("", kFileTypeText);
      file->MarkTemporary();
      if (c.in_temp_dir) {
        file->TempNameInTempDir();
      } else {
        file->TempNameBeside(StrPtr(Path("x").c_str()));
      }
      // Both naming routes must produce the single possible name.
      EXPECT_EQ(Str(*file->PathText()), taken);
      if (c.after_choice) take();
      Error e;
      file->Open(kFileWrite, &e);
      EXPECT_TRUE(e.Failed());
      // The open's error carries the system's "file exists" text.
      EXPECT_NE(Text(e).find(SystemText(EEXIST)), std::string::npos)
          << Text(e);
      // A write after the failed open must not reach any file; the checks on the victim and on
      // "nothing" below show that it did not.
      file->Write("SECRET", 6, &e);
    }
    // The holder survives even though the object was marked temporary.
    EXPECT_TRUE(Exists(taken));
    // A dangling link's target is never created.
    EXPECT_FALSE(Exists(Path("nothing")));
    EXPECT_EQ(ReadAll(victim), "someone else's");
    struct stat st;
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    // The victim's permissions are unchanged.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
}

TEST_F(FileUtilTest, TemporaryNamesAreDrawnFromTheWholeRange) {
  // The draws run on a separate thread, which is joined before the range checks below.
  std::thread([] {
    SetTunable("filesys.maxtmp=1000000");
    auto counter = [](const char *name) {
      int pid = 0, tid = 0, n = -1;
      // Takes the process id, thread id and counter back out of the name; all three fields must
      // parse.
      EXPECT_EQ(std::sscanf(name, "t%dt%dt%d.tmp", &pid, &tid, &n), 3);
      return n;
    };
    // Five draws all below 100 would happen once in 10^20 runs.
    int above_100 = 0;
    for (int i = 0; i < 5; ++i) {
      char name[kTempFileNameSize];
      // The buffer is kTempFileNameSize bytes, the size FormatTempFileName is given.
      FormatTempFileName(name, sizeof(name));
      const int n = counter(name);
      EXPECT_GE(n, 0);
      EXPECT_LT(n, 1000000);
      if (n > 100) ++above_100;
    }
    EXPECT_GT(above_100, 0);
    SetTunable("filesys.maxtmp=1");
    char one[kTempFileNameSize];
    FormatTempFileName(one, sizeof(one));
    // With a maximum of 1 the only possible counter is 0.
    EXPECT_EQ(counter(one), 0);
  }).join();

  for (int i = 0; i < 200; ++i) {
    // Both ends are inclusive: every value lies in 5..7.
    const int v = RandomInRange(5, 7);
    EXPECT_GE(v, 5);
    EXPECT_LE(v, 7);
  }
  // Reversed bounds give the first argument.
  EXPECT_EQ(RandomInRange(4, 3), 4);
}

// --- Digests ---

TEST_F(FileUtilTest, DigestsOfTheContents) {
  struct Case {
    std::string contents;
    int kind;
    const char *digest;
  };
  // At 10000 bytes, the data spans three 4096-byte chunks: 4096 + 4096 + 1808.
  const std::string big = Pattern(10000);
  const Case kCases[] = {
      {"abc", 1, "900150983CD24FB0D6963F7D28E17F72"},
      {"", 2, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"},
      {"abc", 2, "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f"},
      {"abc", 3, "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f"},
      {"abc", 4,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", 4,
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      // Larger than one 4096-byte chunk.
      {big, 1, "0957E1B1F4B02A32E478CCC65784AB92"},
      {big, 2, "1f6ffab2c59502e65b480453f49e3c6d0346b409"},
      {big, 3, "1f6ffab2c59502e65b480453f49e3c6d0346b409"},
      {big, 4,
       "96c3dca16c772bef5b8ef2ae71f2766b3ecc190e6d6ed9c87fc6cf8e74a6453f"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.kind) + " over " +
                 std::to_string(c.contents.size()) + " bytes");
    WriteAll(Path("f"), c.contents);
    std::unique_ptr<FileSys> file = File(Path("f"));
    // The preset text shows that the digest replaces the buffer's contents rather than appending
    // to them.
    StrBuf out("stale");
    Error e;
    file->ComputeDigest(c.kind, &out, &e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    // Kind 1 is written in uppercase hex and the other kinds in lowercase; kinds 2 and 3 are
    // expected to give equal digests.
    EXPECT_EQ(Str(out), c.digest);
    // ComputeDigest opens and closes the file itself, leaving no handle behind.
    EXPECT_EQ(file->OsHandle(), nullptr);  // closed again
  }

  // Unknown kinds leave the text alone.
  std::unique_ptr<FileSys> file = File(Path("f"));
  StrBuf out("kept");
  Error e;
  file->ComputeDigest(5, &out, &e);
  EXPECT_EQ(Str(out), "kept");
}

TEST_F(FileUtilTest, LinkDigestLeavesOutTheNewlineReadingAddsToItsText) {
  // What reading a link gives: its text and a newline.
  WriteAll(Path("link"), "a/b\n");
  std::unique_ptr<FileSys> file = File(Path("link"));
  // The object is told the file is a link. The digest below is expected to differ from one taken
  // over all four bytes written.
  file->SetType(kFileTypeSymlink);
  StrBuf out;
  Error e;
  file->ComputeDigest(2, &out, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(Str(out), "db89c972fc57862eae378f45b74aca228037d415");
}

TEST_F(FileUtilTest, DigestFailuresAreReported) {
  std::unique_ptr<FileSys> missing = File(Path("missing"));
  StrBuf out;
  Error e;
  // ReadAllMD5 returns 0 when the open fails, and the error names the open.
  EXPECT_EQ(missing->ReadAllMD5(&out, &e), 0);
  EXPECT_EQ(Text(e),
            "open for read: " + Path("missing") + ": " + SystemText(ENOENT));

  WriteAll(Path("f"), "abc");
  std::unique_ptr<FileSys> file = File(Path("f"));
  platform::ArmNativeFault(NativeOp::kRead, EIO);
  Error read;
  file->ComputeDigest(4, &out, &read);
  EXPECT_EQ(Text(read), "read: " + Path("f") + ": " + SystemText(EIO));
  // After a failed read, ComputeDigest still closes the file, unlike LoadFile below.
  EXPECT_EQ(file->OsHandle(), nullptr);
}

TEST_F(FileUtilTest, ReadAllMD5CountsEveryByte) {
  // With a 4096-byte buffer, 10000 bytes take three reads: 4096, 4096 and 1808.
  SetTunable("filesys.bufsize=4096");
  const std::string data = Pattern(10000);
  WriteAll(Path("f"), data);
  std::unique_ptr<FileSys> file = File(Path("f"));
  StrBuf out;
  Error e;
  // ReadAllMD5 returns the byte count, and its digest equals kind 1's digest of the same data.
  EXPECT_EQ(file->ReadAllMD5(&out, &e), 10000);
  EXPECT_EQ(Str(out), "0957E1B1F4B02A32E478CCC65784AB92");
  // A null output still counts every byte.
  EXPECT_EQ(file->ReadAllMD5(nullptr, &e), 10000);
  EXPECT_FALSE(e.Failed());
}

// --- Copies and loads ---

TEST_F(FileUtilTest, CopyToCopiesInChunksAndSetsPermissions) {
  SetTunable("filesys.bufsize=4096");
  // 12388 bytes: three full 4096-byte chunks plus 100.
  const std::string data = Pattern(3 * 4096 + 100);
  WriteAll(Path("from"), data);
  for (int code : {0, 1}) {
    SCOPED_TRACE(code);
    std::unique_ptr<FileSys> from = File(Path("from"));
    std::unique_ptr<FileSys> to = File(Path("to"));
    Error e;
    from->CopyTo(to.get(), code, &e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    EXPECT_EQ(ReadAll(Path("to")), data);
    struct stat st;
    ASSERT_EQ(::stat(Path("to").c_str(), &st), 0);
    // The owner-write bit of the copy is set only when the code is 1.
    EXPECT_EQ((st.st_mode & 0200) != 0, code == 1);
    EXPECT_EQ(from->OsHandle(), nullptr);
    EXPECT_EQ(to->OsHandle(), nullptr);
  }

  // A target that cannot be opened: this file is closed again.
  std::unique_ptr<FileSys> from = File(Path("from"));
  // The parent directories do not exist, so the target's open fails with ENOENT.
  std::unique_ptr<FileSys> to = File(Path("no/such/dir/to"));
  Error e;
  from->CopyTo(to.get(), 1, &e);
  EXPECT_EQ(Text(e), "open for write: " + Path("no/such/dir/to") + ": " +
                         SystemText(ENOENT));
  // The source is closed even though the copy never started.
  EXPECT_EQ(from->OsHandle(), nullptr);
}

TEST_F(FileUtilTest, LoadFileReadsMoreThanOneBuffer) {
  SetTunable("filesys.bufsize=4096");
  // 12305 bytes need four reads of a 4096-byte buffer.
  const std::string data = Pattern(3 * 4096 + 17);
  WriteAll(Path("f"), data);
  std::unique_ptr<FileSys> file = File(Path("f"));
  // The old contents are replaced, not appended to.
  StrBuf text("old contents");
  Error e;
  file->LoadFile(&text, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(Str(text), data);
  // The loaded text stays NUL-terminated after its last byte.
  EXPECT_EQ(text.Text()[text.Length()], '\0');
  EXPECT_EQ(file->OsHandle(), nullptr);

  // The rest from the current position.
  file->Open(kFileRead, &e);
  // After a seek to 4096, the rest is 12305 - 4096 = 8209 bytes.
  file->Seek(4096, &e);
  file->ReadRest(&text, &e);
  EXPECT_EQ(Str(text), data.substr(4096));
  file->Close(&e);

  // A failed read leaves the file open; the error names it.
  platform::ArmNativeFault(NativeOp::kRead, EIO, 1);
  Error failed;
  file->LoadFile(&text, &failed);
  EXPECT_EQ(Text(failed), "read: " + Path("f") + ": " + SystemText(EIO));
  // A failed read leaves the file open.
  EXPECT_NE(file->OsHandle(), nullptr);
}

// --- Disk space ---

TEST_F(FileUtilTest, DiskSpaceOfTheNearestExistingParent) {
  char real[PATH_MAX];
  // realpath resolves any links in the directory's path, and that is the form QueryDiskSpace
  // writes back.
  ASSERT_NE(::realpath(dir_.c_str(), real), nullptr);
  struct statvfs vfs;
  ASSERT_EQ(::statvfs(dir_.c_str(), &vfs), 0);
  // Total bytes are the block count times the fragment size, as the platform reports them.
  const int64_t total = static_cast<int64_t>(vfs.f_blocks) * vfs.f_frsize;

  // The relative path below is taken from the test directory.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  const std::string kPaths[] = {
      Path("a/b/c/file.txt"),  // the last three components are missing
      "x/../y/z.txt",          // relative, resolved by text
      dir_ + "/",
  };
  for (const std::string &path : kPaths) {
    SCOPED_TRACE(path);
    std::unique_ptr<FileSys> file = File(path);
    VolumeSpace space;
    Error e;
    file->QueryDiskSpace(&space, &e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    // In each case the path is replaced by the nearest existing parent. For "x/../y/z.txt" that is
    // the test directory, because y does not exist.
    EXPECT_EQ(Str(*file->PathText()), real);
    // The block size is reported as -1, meaning unknown.
    EXPECT_EQ(space.block_size, -1);
    EXPECT_EQ(space.total_bytes, total);
    EXPECT_GE(space.free_bytes, 0);
    EXPECT_EQ(space.used_bytes, space.total_bytes - space.free_bytes);
    EXPECT_GE(space.percent_used, 0);
    EXPECT_LE(space.percent_used, 100);
    EXPECT_NE(Str(space.fs_type), "unknown");
    const std::string mount = Str(space.mount_point);
    // The mount point is a prefix of the resolved path.
    EXPECT_EQ(std::string(real).rfind(mount, 0), 0u) << mount;
  }
}

TEST_F(FileUtilTest, DiskSpaceStopsAtTheFailingQuery) {
  struct Case {
    platform::VolumeOp op;
    const char *operation;
    bool has_total;
  };
  const Case kCases[] = {
      {platform::VolumeOp::kFinalPath, "CreateFile", false},
      {platform::VolumeOp::kFreeSpace, "GetDiskFreeSpaceEx", false},
      {platform::VolumeOp::kMountTable, "GetVolumeInformation", true},
  };
  char real[PATH_MAX];
  ASSERT_NE(::realpath(dir_.c_str(), real), nullptr);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.operation);
    // Cleared first so that only this case's operation fails.
    platform::ClearVolumeFaults();
    platform::ArmVolumeFault(c.op, EACCES);
    std::unique_ptr<FileSys> file = File(Path("f"));
    VolumeSpace space;
    Error e;
    file->QueryDiskSpace(&space, &e);
    // A failed path resolution names the unresolved parent text; the later queries name the
    // resolved path.
    const std::string where =
        c.op == platform::VolumeOp::kFinalPath ? dir_ + "/" : real;
    EXPECT_EQ(Text(e), std::string(c.operation) + ": " + where + ": " +
                           SystemText(EACCES));
    // The total is filled only when the mount-table query fails, because the free-space query
    // before it has already succeeded.
    EXPECT_EQ(space.total_bytes > 0, c.has_total);
    // The used byte count stays 0 even when the total was filled.
    EXPECT_EQ(space.used_bytes, 0);
    // Type and mount point keep their "unknown" values whenever the query sequence stops early.
    EXPECT_EQ(Str(space.fs_type), "unknown");
    EXPECT_EQ(Str(space.mount_point), "unknown");
  }
}

}  // namespace
