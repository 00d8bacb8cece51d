/*
 * Tests for ServerLocks, the file locks a server takes under its lock directory. They cover where
 * each (type, name) lock file lies, how a held lock keeps out other ServerLocks objects and other
 * processes, and the ordering, counting and keeping rules. They also cover reports and traces of
 * releases, how the directory follows the environment, failure paths, archive locks and
 * CleanLockDirectory. A sleep hook counts retry pauses instead of sleeping, and injected native
 * faults make an operating-system lock call fail on demand; the fixture restores the hook and
 * clears faults after each test. Cross-process checks fork a child that tries the lock through its
 * own objects and reports by exit status.
 */
#include "server/serverlocks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error.h"
#include "foundation/md5.h"
#include "foundation/tunabletable.h"
#include "platform/nativefile.h"
#include "server/serverenvironment.h"
#include "tests/server/childlock.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;
using testkit::Text;

// Pauses seen by the hook since SetUp; the mkdir failure test reads it to count retries without
// waiting for them.
int sleeps = 0;
void CountSleep(int) { ++sleeps; }

// lstat does not follow links, so a symbolic link counts as existing whatever its target is.
bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string Contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch directory as the server root; retries between tries to open a
// lock file are counted instead of slept.
class ServerLocksTest : public testkit::TempDirTest {
 protected:
  ServerLocksTest() : TempDirTest("srvlocks", kEnter) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    // SetSleepHook returns the previous hook, kept so TearDown can put it back.
    saved_hook_ = ServerLocks::SetSleepHook(CountSleep);
    sleeps = 0;
  }
  void TearDown() override {
    ServerLocks::SetSleepHook(saved_hook_);
    // A fault armed and left behind by a test would otherwise fail native calls in later tests.
    platform::ClearNativeFaults();
    TempDirTest::TearDown();
  }

  // Whether a process other than this one may take (type, name) without
  // waiting: a child tries through a ServerLocks of its own.
  bool ChildGetsLock(const char *type, const char *name) {
    // Flushing before fork keeps buffered output from being written by both processes.
    fflush(nullptr);
    pid_t pid = fork();
    // The child builds its own environment and ServerLocks, so it holds nothing this process's
    // objects hold. It exits 0 only if its no-wait exclusive lock was granted.
    if (pid == 0) {
      ServerEnvironment env;
      ServerLocks locks(&env);
      Error e;
      locks.Lock(StrPtr(type), StrPtr(name), EntityLocks::kExclusiveNoWait, &e);
      // _exit skips exit handlers and static destructors in the child, so the parent's test state
      // is left alone.
      _exit(e.Failed() ? 1 : 0);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    // A child that crashed or was killed counts as refused, as does any non-zero status.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  ServerEnvironment env_;
  ServerLocks::SleepHook saved_hook_ = nullptr;
};

TEST_F(ServerLocksTest, LockFilesLieWhereTheirTypeAndNameSay) {
  struct Case {
    const char *type;
    std::string name;
    int buckets;
    std::string want_path;
  };
  // With buckets set, clientEntity files go under a "<bucket>,d" directory; with 0 there is none,
  // and meta never gets one. change names have path and special characters escaped as %XX, a tab
  // becomes '_', and the result is cut to 128 bytes. The raw type takes the name as the path under
  // the lock directory, with no type directory and no bucket.
  const Case kCases[] = {
      // ws1 hashes to 8 of 99 buckets.
      {"clientEntity", "ws1", 99, "server.locks/clientEntity/8,d/ws1"},
      {"clientEntity", "ws1", 0, "server.locks/clientEntity/ws1"},
      {"meta", "logrotate", 99, "server.locks/meta/logrotate"},
      {"change", "a/b:c", 0, "server.locks/change/a%2Fb%3Ac"},
      {"change", "t\tab", 0, "server.locks/change/t_ab"},
      {"change", "%[]|<>+;=.?\"\\", 0,
       "server.locks/change/%25%5B%5D%7C%3C%3E%2B%3B%3D%2E%3F%22%5C"},
      // 100 dots escape to 300 bytes, cut to 128.
      {"change", std::string(100, '.'), 0,
       "server.locks/change/" +
           [] {
             std::string s;
             // 43 escapes give 129 bytes, one more than the cut, so the expected name ends in a
             // partial "%2".
             for (int i = 0; i < 43; ++i) s += "%2E";
             return s.substr(0, 128);
           }()},
      {"change", std::string(300, 'x'), 0,
       "server.locks/change/" + std::string(128, 'x')},
      {"raw", "x/y.z", 99, "server.locks/x/y.z"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.want_path);
    // Each case sets its bucket count before it builds its own ServerLocks.
    TunableTable::SetFromText(
        StrPtr(("spec.hashbuckets=" + std::to_string(c.buckets)).c_str()));
    ServerLocks locks(&env_);
    Error e;
    // Mode 1 takes an exclusive lock, whose file holds the lock-file text checked below.
    locks.Lock(StrPtr(c.type), StrPtr(c.name.c_str()), 1, &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    EXPECT_EQ("Quillmar lockfile", Contents(c.want_path));
    locks.Unlock(StrPtr(c.type), StrPtr(c.name.c_str()), 1, &e);
    EXPECT_EQ("", Text(e));
    // Released with the remove flag: the file is gone, its directory stays.
    EXPECT_FALSE(Exists(c.want_path));
  }
}

TEST_F(ServerLocksTest, AHeldLockIsRefusedToOthersUntilItIsReleased) {
  ServerLocks first(&env_);
  ServerLocks second(&env_);
  const StrPtr type("clientEntity");
  const StrPtr name("ws1");
  Error e;
  first.Lock(type, name, EntityLocks::kExclusiveNoWait, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);

  // The second object shares env_ but not the first's held locks, so its no-wait request is
  // refused. The error begins with the lock file's path, bucket directory included.
  Error refused;
  second.Lock(type, name, EntityLocks::kExclusiveNoWait, &refused);
  EXPECT_TRUE(refused.Failed());
  EXPECT_EQ(0u, Text(refused).find("lock: server.locks/clientEntity/8,d/ws1"))
      << Text(refused);
  StrBuf list;
  // A refused lock is not recorded in the list.
  second.ListLocks(&list);
  EXPECT_EQ("", Str(list));
  // The lock is refused across processes too, not only between objects in this process.
  EXPECT_FALSE(ChildGetsLock("clientEntity", "ws1"));

  // Flag 0 releases the lock but keeps the file; the child and then second can take it.
  first.Unlock(type, name, 0, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_TRUE(ChildGetsLock("clientEntity", "ws1"));
  Error granted;
  second.Lock(type, name, EntityLocks::kExclusiveNoWait, &granted);
  EXPECT_FALSE(granted.Failed()) << Text(granted);
}

TEST_F(ServerLocksTest, SharedLocksShareAndKeepExclusiveOnesOut) {
  ServerLocks first(&env_);
  ServerLocks second(&env_);
  const StrPtr type("change");
  const StrPtr name("c1");
  Error e;
  // Both shared no-wait requests succeed. e is shared by both calls and checked once, so a failure
  // of either would show.
  first.Lock(type, name, EntityLocks::kSharedNoWait, &e);
  second.Lock(type, name, EntityLocks::kSharedNoWait, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // A child's exclusive no-wait try is refused while the shared locks are held.
  EXPECT_FALSE(ChildGetsLock("change", "c1"));
  StrBuf list;
  // Each object lists only its own locks, and "(R)" marks a shared one.
  first.ListLocks(&list);
  EXPECT_EQ("change/c1(R)", Str(list));
}

// One step of a rules case: an operation and what it must leave in the
// error ("" for nothing).
struct Step {
  // kRetain keeps a lock through ReleaseAll(0). kReleaseUnkept and kReleaseAll call ReleaseAll
  // with 0 and 1. kList compares the listing with want instead of an error.
  enum Op { kLock, kUnlock, kRetain, kReleaseUnkept, kReleaseAll, kList };
  Op op;
  const char *type;
  const char *name;
  // Passed to Lock as is: 1 lists as (W), 0 as (R).
  int mode;
  std::string want;  // the error's text, or for kList the list
};

TEST_F(ServerLocksTest, LockRulesTable) {
  struct Case {
    const char *what;
    std::vector<Step> steps;
  };
  // Types are ranked: taking a type of lower rank while a higher one is held fails with type, name
  // and both ranks, and the refused lock is not kept. Listings show the newest lock first.
  // clientEntity locks count re-locks and need as many unlocks, while change refuses a second
  // lock. labels names match with case folded, and errors show the escaped name.
  const Case kCases[] = {
      {"order: change after meta",
       {{Step::kLock, "meta", "m1", 1, ""},
        {Step::kLock, "change", "c1", 1,
         "Server locking failure: change c1 2 locked after 3!"},
        {Step::kList, nullptr, nullptr, 0, "meta/m1(W)"}}},
      {"order: meta after change",
       {{Step::kLock, "change", "c1", 1, ""},
        {Step::kLock, "meta", "m1", 0, ""},
        {Step::kLock, "other", "o", 0, ""},
        {Step::kList, nullptr, nullptr, 0,
         "other/o(R),meta/m1(R),change/c1(W)"}}},
      {"order falls with the unlock",
       {{Step::kLock, "meta", "m1", 1, ""},
        {Step::kUnlock, "meta", "m1", 0, ""},
        {Step::kLock, "change", "c1", 1, ""}}},
      {"counted types",
       {{Step::kLock, "clientEntity", "ws1", 1, ""},
        {Step::kLock, "clientEntity", "ws1", 1, ""},
        {Step::kUnlock, "clientEntity", "ws1", 0, ""},
        {Step::kList, nullptr, nullptr, 0, "clientEntity/ws1(W)"},
        {Step::kUnlock, "clientEntity", "ws1", 0, ""},
        {Step::kList, nullptr, nullptr, 0, ""},
        {Step::kUnlock, "clientEntity", "ws1", 0,
         "Resource clientEntity#ws1 was never locked!"}}},
      {"uncounted twice",
       {{Step::kLock, "change", "c1", 1, ""},
        {Step::kLock, "change", "c1", 1,
         "Resource change#c1 is already locked!"},
        {Step::kList, nullptr, nullptr, 0, "change/c1(W)"}}},
      {"found under folded case",
       {{Step::kLock, "labels", "Rel", 0, ""},
        {Step::kLock, "labels", "REL", 0,
         "Resource labels#REL is already locked!"}}},
      {"never locked",
       {{Step::kUnlock, "change", "c1", 0,
         "Resource change#c1 was never locked!"},
        {Step::kRetain, "change", "a/b", 0,
         "Resource change#a%2Fb was never locked!"}}},
      {"empty name",
       {{Step::kLock, "change", "", 1,
         "ServerLock name is null. Lock type is change."}}},
      {"kept locks",
       {{Step::kLock, "change", "c1", 1, ""},
        {Step::kLock, "meta", "m1", 0, ""},
        {Step::kRetain, "change", "c1", 0, ""},
        {Step::kReleaseUnkept, nullptr, nullptr, 0, ""},
        {Step::kList, nullptr, nullptr, 0, "change/c1(W)"},
        // The order is what the kept lock holds.
        {Step::kLock, "clients", "x", 0,
         "Server locking failure: clients x 1 locked after 2!"},
        {Step::kReleaseAll, nullptr, nullptr, 0, ""},
        {Step::kList, nullptr, nullptr, 0, ""},
        {Step::kLock, "clients", "x", 0, ""}}},
  };
  // Each case starts from a new ServerLocks, so no lock or rank carries from one case to the next.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    ServerLocks locks(&env_);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step &s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      // A fresh Error per step keeps one step's message out of the next step's check.
      Error e;
      switch (s.op) {
        case Step::kLock:
          locks.Lock(StrPtr(s.type), StrPtr(s.name), s.mode, &e);
          break;
        case Step::kUnlock:
          locks.Unlock(StrPtr(s.type), StrPtr(s.name), 0, &e);
          break;
        case Step::kRetain:
          locks.Retain(StrPtr(s.type), StrPtr(s.name), &e);
          break;
        case Step::kReleaseUnkept:
          locks.ReleaseAll(0, &e);
          break;
        case Step::kReleaseAll:
          locks.ReleaseAll(1, &e);
          break;
        case Step::kList: {
          StrBuf list;
          locks.ListLocks(&list);
          EXPECT_EQ(s.want, Str(list));
          // continue skips the error check below, since a listing has no error to compare.
          continue;
        }
      }
      EXPECT_EQ(s.want, Text(e));
    }
  }
}

// A reporter that wants every release reported.
class RecordingReporter : public LockReporter {
 public:
  int ReportLevel() override { return level; }
  void ReportText(const StrPtr &text) override { texts.push_back(Str(text)); }
  // Starts at 1; the release test sets 0 to show that no report is sent then.
  int level = 1;
  std::vector<std::string> texts;
};

// "--- " and the lock, then its wait and hold times in milliseconds.
bool IsTimesReport(const std::string &text, const std::string &lock) {
  const std::string head = "--- " + lock +
                           "\n---   total lock wait+held "
                           "read/write ";
  if (text.compare(0, head.size(), head) != 0) return false;
  std::string rest = text.substr(head.size());
  // Every digit becomes 9 and runs of 9 shrink to one, so varying times compare as a shape.
  // "0ms+12ms/3ms+450ms\n" becomes "9ms+99ms/9ms+999ms\n" and then "9ms+9ms/9ms+9ms\n".
  for (char &ch : rest) {
    if (ch >= '0' && ch <= '9') ch = '9';
  }
  std::string squeezed;
  for (char ch : rest) {
    // Appends any character except a 9 that follows another 9.
    if (ch != '9' || squeezed.empty() || squeezed.back() != '9') {
      squeezed += ch;
    }
  }
  return squeezed == "9ms+9ms/9ms+9ms\n";
}

TEST_F(ServerLocksTest, ReleasesAreReportedToTheLockReporter) {
  RecordingReporter reporter;
  ServerLocks locks(&env_);
  locks.SetLockReporter(&reporter);
  Error e;
  // One exclusive change lock released once gives exactly one report with its times.
  locks.Lock(StrPtr("change"), StrPtr("c1"), 1, &e);
  locks.Unlock(StrPtr("change"), StrPtr("c1"), 0, &e);
  ASSERT_EQ(1u, reporter.texts.size());
  EXPECT_TRUE(IsTimesReport(reporter.texts[0], "change/c1(W)"))
      << reporter.texts[0];

  // The counted types report only at server debug level 4.
  locks.Lock(StrPtr("clientEntity"), StrPtr("ws1"), 0, &e);
  locks.Unlock(StrPtr("clientEntity"), StrPtr("ws1"), 0, &e);
  EXPECT_EQ(1u, reporter.texts.size());
  {
    // The guard raises kDebugServer to 4 for this block only and restores it at the closing brace.
    testkit::DebugLevelGuard server(kDebugServer, 4);
    locks.Lock(StrPtr("clientEntity"), StrPtr("ws1"), 0, &e);
    locks.Unlock(StrPtr("clientEntity"), StrPtr("ws1"), 0, &e);
  }
  ASSERT_EQ(2u, reporter.texts.size());
  // Mode 0 lists as (R), and the report names the lock the same way.
  EXPECT_TRUE(IsTimesReport(reporter.texts[1], "clientEntity/ws1(R)"))
      << reporter.texts[1];

  // A level of 0 wants nothing.
  reporter.level = 0;
  locks.Lock(StrPtr("change"), StrPtr("c1"), 1, &e);
  locks.Unlock(StrPtr("change"), StrPtr("c1"), 0, &e);
  EXPECT_EQ(2u, reporter.texts.size());
  // e was shared by every call above, so none of them failed.
  EXPECT_EQ("", Text(e));
}

TEST_F(ServerLocksTest, LockAndUnlockAreTraced) {
  testkit::TraceCapture trace(kDebugDb, 2);
  ServerLocks locks(&env_);
  Error e;
  locks.Lock(StrPtr("meta"), StrPtr("m1"), 1, &e);
  locks.Lock(StrPtr("other"), StrPtr("o"), 2, &e);
  locks.Unlock(StrPtr("meta"), StrPtr("m1"), 0, &e);
  locks.ReleaseAll(1, &e);
  // Mode 1 is traced as EX and mode 2 as SH. ReleaseAll(1) releases the other lock, the only one
  // still held, which gives the last line.
  EXPECT_EQ(
      "ServerLocks: locked (EX) server.locks/meta/m1\n"
      "ServerLocks: locked (SH) server.locks/other/12,d/o\n"
      "ServerLocks: unlocked server.locks/meta/m1\n"
      "ServerLocks: unlocked server.locks/other/12,d/o\n",
      trace.text());
}

TEST_F(ServerLocksTest, RetainWithoutAnErrorDropsTheReport) {
  ServerLocks locks(&env_);
  // Retaining a lock never taken, with no Error, must simply return: the never-locked report has
  // nowhere to go.
  locks.Retain(StrPtr("change"), StrPtr("c1"), nullptr);
  // An unlock handed a failed error reports into one of its own.
  Error failed;
  failed.AddMessage(MessageId{MessageCode(kSeverityError, 0, 0, 6, 999), "x"});
  locks.Unlock(StrPtr("change"), StrPtr("c1"), 0, &failed);
  // The caller's error keeps only "x"; the never-locked text does not join it.
  EXPECT_EQ("x", Text(failed));
}

TEST_F(ServerLocksTest, TheLockDirectoryComesFromTheEnvironment) {
  struct Case {
    const char *dir;
    int peeking;
    uint64_t services;
    const char *server_id;
    bool want_disabled;
    const char *want_dir;
  };
  // An empty directory gives server.locks. "disabled" turns locking off only with db.peeking 0,
  // the standard services and no server id; every other such row falls back to server.locks. A
  // server id is added below a directory of another name, as locks/s1 shows, but not below
  // server.locks.
  const Case kCases[] = {
      {"", 2, 0x903, "", false, "server.locks"},
      {"server.locks", 0, 0x903, "s1", false, "server.locks"},
      {"disabled", 2, 0x903, "", false, "server.locks"},
      {"disabled", 1, 0x903, "s1", false, "server.locks"},
      {"disabled", 0, 0x2000, "", false, "server.locks"},
      {"disabled", 0, 0x903, "", true, ""},
      {"locks", 2, 0x903, "", false, "locks"},
      {"locks", 2, 0x903, "s1", false, "locks/s1"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.dir) + " " + std::to_string(c.peeking) + " " +
                 c.server_id);
    // The tunable is set before each case's ServerLocks is built from its environment.
    TunableTable::SetFromText(
        StrPtr(("db.peeking=" + std::to_string(c.peeking)).c_str()));
    ServerEnvironment env;
    env.server_locks_dir = c.dir;
    env.services = c.services;
    env.server_id = c.server_id;
    ServerLocks locks(&env);
    EXPECT_EQ(c.want_disabled, locks.Disabled());
    EXPECT_EQ(c.want_dir, Str(locks.Directory()));
  }
}

TEST_F(ServerLocksTest, DisabledLocksDoNothing) {
  TunableTable::SetFromText(StrPtr("db.peeking=0"));
  env_.server_locks_dir = "disabled";
  ServerLocks locks(&env_);
  Error e;
  locks.Lock(StrPtr("change"), StrPtr("c1"), 1, &e);
  // A second exclusive lock of the same name passes here, where it would be refused as already
  // locked, and so does unlocking a lock never taken.
  locks.Lock(StrPtr("change"), StrPtr("c1"), 1, &e);
  locks.Unlock(StrPtr("meta"), StrPtr("never"), 1, &e);
  EXPECT_EQ("", Text(e));
  StrBuf list;
  locks.ListLocks(&list);
  EXPECT_EQ("", Str(list));
  // Neither the default directory nor one named after the setting was created.
  EXPECT_FALSE(Exists("server.locks"));
  EXPECT_FALSE(Exists("disabled"));
}

TEST_F(ServerLocksTest, AFileWhereADirectoryBelongsFailsEveryTry) {
  { std::ofstream(Path("server.locks")) << "not a directory"; }
  ServerLocks locks(&env_);
  Error e;
  locks.Lock(StrPtr("meta"), StrPtr("m1"), 1, &e);
  // The error begins with the failing call and the directory it tried to make.
  EXPECT_EQ(0u, Text(e).find("mkdir: server.locks/meta: ")) << Text(e);
  // One try and 1000 retries, each after a pause.
  EXPECT_EQ(1000, sleeps);
  StrBuf list;
  locks.ListLocks(&list);
  // Nothing from the failed attempt was recorded.
  EXPECT_EQ("", Str(list));
  // A later lock starts over and is not refused as already held.
  Error again;
  locks.Lock(StrPtr("meta"), StrPtr("m1"), 1, &again);
  EXPECT_EQ(Text(e), Text(again));
}

TEST_F(ServerLocksTest, AnOperatingSystemLockFailureNamesThePath) {
  ServerLocks locks(&env_);
  // The next native lock call fails with EIO.
  platform::ArmNativeFault(platform::NativeOp::kLock, EIO);
  Error e;
  locks.Lock(StrPtr("change"), StrPtr("c1"), 1, &e);
  // The message names the lock file's full path, bucket directory included.
  EXPECT_EQ(0u, Text(e).find("lock: server.locks/change/49,d/c1: ")) << Text(e);
  // Cleared so the lock below reaches the real call.
  platform::ClearNativeFaults();
  StrBuf list;
  locks.ListLocks(&list);
  EXPECT_EQ("", Str(list));
  // Nothing of the attempt stayed: the order rule is as before.
  Error later;
  // clients ranks below change, as the kept-locks case shows, so this would be refused had the
  // failed change lock kept its rank.
  locks.Lock(StrPtr("clients"), StrPtr("x"), 1, &later);
  EXPECT_FALSE(later.Failed()) << Text(later);
}

// A waiter that is granted the lock of a file removed meanwhile must not
// keep it: the next comer would make a new file at the path and hold that
// one as well.
TEST_F(ServerLocksTest, ALockOnARemovedFileIsTakenAgainOnTheNewOne) {
  ServerLocks holder(&env_);
  Error e;
  holder.Lock(StrPtr("meta"), StrPtr("m1"), EntityLocks::kExclusive, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // The count of native lock calls so far; a rise marks the waiter's call as started.
  const int locks_before = platform::NativeCallCount(platform::NativeOp::kLock);

  ServerLocks waiter(&env_);
  Error waited;
  // The waiter asks for a waiting exclusive lock and blocks until the holder lets go.
  std::thread t([&] {
    waiter.Lock(StrPtr("meta"), StrPtr("m1"), EntityLocks::kExclusive, &waited);
  });
  // The waiter's lock call has begun (and blocks) once the count moves.
  while (platform::NativeCallCount(platform::NativeOp::kLock) == locks_before) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Flag 1 removes the file on release, so the lock the waiter is then granted is on a file no
  // longer at the path.
  holder.Unlock(StrPtr("meta"), StrPtr("m1"), 1, &e);
  t.join();
  ASSERT_FALSE(waited.Failed()) << Text(waited);
  // A file is back at the path and a child's no-wait try fails, so the waiter holds the file that
  // now lies there.
  EXPECT_TRUE(Exists("server.locks/meta/m1"));
  EXPECT_FALSE(ChildGetsLock("meta", "m1"));
}

TEST_F(ServerLocksTest, ArchiveLocksHoldTheArchivePath) {
  // Archive locks take files only while lbr.rcs.locking is on.
  TunableTable::SetFromText(StrPtr("lbr.rcs.locking=1"));
  const StrPtr archive("/depot/a/file.c,v");
  MD5 md5;
  md5.AddText(archive);
  StrBuf digest;
  md5.FinishHex(&digest);
  ServerLocks paths(&env_);
  StrBuf path;
  // The archive lock's file is named by the MD5 hex digest of the archive path under the rcslk
  // type, so LockPath with that digest gives the file to inspect.
  ServerLocks::LockPath(StrPtr("server.locks"), StrPtr("rcslk"), digest, &path);
  const std::string file = Str(path);

  {
    ArchiveFileLock lock(&env_, archive);
    Error e;
    // true asks for an exclusive lock: its file holds the lock-file text, and Unlock removes it.
    lock.Lock(true, &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    EXPECT_EQ("Quillmar lockfile", Contents(file));
    lock.Unlock(&e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    EXPECT_FALSE(Exists(file));
  }
  {
    ArchiveFileLock lock(&env_, archive);
    Error e;
    // false asks for a shared lock, whose file holds the archive path.
    lock.Lock(false, &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    EXPECT_EQ("/depot/a/file.c,v", Contents(file));
  }
  // The destructor released the shared lock and left the file.
  EXPECT_EQ("/depot/a/file.c,v", Contents(file));
  {
    ArchiveFileLock shared(&env_, archive);
    Error e;
    shared.Lock(false, &e);
    // While the shared lock is held a child's exclusive try fails; once the scope closes, the
    // child succeeds.
    EXPECT_FALSE(ChildGetsLock("rcslk", digest.Text()));
  }
  EXPECT_TRUE(ChildGetsLock("rcslk", digest.Text()));

  // Without locking switched on, or without an environment, nothing.
  std::remove(file.c_str());
  TunableTable::SetFromText(StrPtr("lbr.rcs.locking=0"));
  ArchiveFileLock off(&env_, archive);
  ArchiveFileLock none(nullptr, archive);
  Error e;
  off.Lock(true, &e);
  none.Lock(true, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_FALSE(Exists(file));
}

class CleanLockDirectoryTest : public ServerLocksTest {
 protected:
  // Creates the parent directories and then a one-byte file in place of a lock file.
  void Make(const std::string &path) {
    std::filesystem::create_directories(
        std::filesystem::path(Path(path)).parent_path());
    std::ofstream(Path(path)) << "x";
  }
};

TEST_F(CleanLockDirectoryTest, RemovesFreeLockFilesAndKeepsHeldOnes) {
  Make("server.locks/change/40,d/c1");
  Make("server.locks/clientEntity/8,d/ws1");
  Make("server.locks/meta/free");
  Make("server.locks/storageup/keep");
  Make("outside/target");
  // A link inside the lock directory points out of it; neither the link nor its target may be
  // removed.
  ASSERT_EQ(0, symlink("../outside", Path("server.locks/link").c_str()));

  // A child holds ws1 until the parent has cleaned.
  ServerEnvironment child_env;
  ChildLock child;
  // Hold reports whether the clientEntity ws1 lock was taken for the holder's own environment.
  ASSERT_TRUE(child.Hold(&child_env, "clientEntity", "ws1"));

  Error e;
  CleanLockDirectory(&env_, StrPtr("server.locks"), &e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  // Release comes only after the clean, so ws1 stays held throughout it.
  EXPECT_TRUE(child.Release());

  // Free files under change and meta are removed, while the held ws1 stays. storageup files are
  // kept although free, and the link is neither followed nor removed.
  EXPECT_FALSE(Exists("server.locks/change/40,d/c1"));
  EXPECT_FALSE(Exists("server.locks/meta/free"));
  EXPECT_TRUE(Exists("server.locks/clientEntity/8,d/ws1"));
  EXPECT_TRUE(Exists("server.locks/storageup/keep"));
  EXPECT_TRUE(Exists("server.locks/link"));
  EXPECT_TRUE(Exists("outside/target"));
  // Directories stay, and none was made.
  EXPECT_TRUE(Exists("server.locks/change/40,d"));
  EXPECT_FALSE(Exists("server.locks/raw"));
}

TEST_F(CleanLockDirectoryTest, WorksWhereTheFilesAreWithAServerId) {
  Make("locks/s1/change/c1");
  env_.server_locks_dir = "locks";
  env_.server_id = "s1";
  Error e;
  // With directory "locks" and server id s1 the clean works in locks/s1 and does not add s1 a
  // second time.
  CleanLockDirectory(&env_, StrPtr("locks"), &e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_FALSE(Exists("locks/s1/change/c1"));
  // Nothing was made under the server's own directory.
  EXPECT_FALSE(Exists("locks/s1/s1"));
}

TEST_F(CleanLockDirectoryTest, IgnoresAnyParentComponent) {
  Make("inner/keep");
  Make("x/keep");
  Make("b/keep");
  Make("inner/a/placeholder");
  Make("inner/b/keep");
  // From inside inner, each path below has a parent component, is empty or names the root's
  // parent.
  ASSERT_EQ(0, chdir(Path("inner").c_str()));
  for (const char *subdir :
       {"..", "../x", "a/../b", "a/../../b", "a/..", "", "/.."}) {
    SCOPED_TRACE(subdir);
    Error e;
    CleanLockDirectory(&env_, StrPtr(subdir), &e);
    EXPECT_FALSE(e.Failed()) << Text(e);
  }
  // Even "a/../b", which would resolve to inner/b, removed nothing: no path with a parent
  // component leads to a removal.
  EXPECT_TRUE(Exists(Path("inner/keep")));
  EXPECT_TRUE(Exists(Path("x/keep")));
  EXPECT_TRUE(Exists(Path("b/keep")));
  EXPECT_TRUE(Exists(Path("inner/a/placeholder")));
  EXPECT_TRUE(Exists(Path("inner/b/keep")));
}

}  // namespace
