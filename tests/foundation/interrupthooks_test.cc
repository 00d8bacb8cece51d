#include "foundation/interrupthooks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "foundation/error.h"
#include "foundation/filesys.h"
#include "foundation/ntfilehandle.h"
#include "foundation/settingsstore.h"
#include "platform/signals.h"

extern char **environ;

namespace {

// A hook's object: the letter it writes to the pipe when it runs.
struct Mark {
  int fd;
  char letter;
};

void WriteMark(void *object) {
  auto *mark = static_cast<Mark *>(object);
  (void)!write(mark->fd, &mark->letter, 1);
}

void WriteMarkAndRemoveSelf(void *object) {
  WriteMark(object);
  InterruptHooks::Remove(object);
}

// Interrupts itself again while the hooks run: the second interrupt waits
// for the process to end, so the hook runs to its end.
void InterruptAgain(void *object) {
  WriteMark(object);
  kill(getpid(), SIGINT);
  sleep(1);
  WriteMark(object);
}

// Runs in a death-test child: body adds hooks that write their marks to
// standard error, then the process interrupts itself (or is told to end)
// and waits to be ended. Exit status 3 means the signal never ended it.
void InterruptAndWait(void (*body)(int fd), int sig = SIGINT) {
  body(2);
  kill(getpid(), sig);
  for (int i = 0; i < 600; ++i) usleep(100 * 1000);
  _exit(3);
}

// Whether sig is ignored in this process: the watcher leaves a signal that
// was ignored at start-up (but SIGINT) as it was.
bool IgnoredAtStart(int sig) {
  struct sigaction current;
  return sigaction(sig, nullptr, &current) == 0 &&
         !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
}

// Writes the name of the signal whose hooks run.
void WriteSignal(void *) {
  const std::string name = platform::SignalName(InterruptHooks::Signal());
  (void)!write(2, name.data(), name.size());
}

// The children are started afresh (re-executed), never forked from this
// multithreaded test process, whose other threads may hold locks at fork.
class InterruptHooksTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override { GTEST_FLAG_SET(death_test_style, saved_); }

 private:
  std::string saved_ = GTEST_FLAG_GET(death_test_style);
};

TEST_F(InterruptHooksTest, HooksRunNewestFirstAndTheProcessEndsWith255) {
  struct Case {
    const char *label;
    void (*body)(int fd);
    const char *marks;
  };
  const Case kCases[] = {
      {"two hooks",
       [](int fd) {
         static Mark a{fd, 'A'}, b{fd, 'B'};
         InterruptHooks::Add(&WriteMark, &a);
         InterruptHooks::Add(&WriteMark, &b);
       },
       "BA"},
      {"removals",
       [](int fd) {
         static Mark a{fd, 'A'}, b{fd, 'B'}, c{fd, 'C'}, never{fd, 'N'};
         InterruptHooks::Add(&WriteMark, &a);
         InterruptHooks::Add(&WriteMark, &b);
         InterruptHooks::Add(&WriteMark, &c);
         InterruptHooks::Add(&WriteMark, &a);
         InterruptHooks::Remove(&never);  // changes nothing
         InterruptHooks::Remove(&b);
         InterruptHooks::Remove(&a);  // the newer of its two
       },
       "CA"},
      {"a hook that removes itself",
       [](int fd) {
         static Mark a{fd, 'A'}, b{fd, 'B'}, c{fd, 'C'};
         InterruptHooks::Add(&WriteMark, &a);
         InterruptHooks::Add(&WriteMarkAndRemoveSelf, &b);
         InterruptHooks::Add(&WriteMark, &c);
       },
       "CBA"},
      {"no hooks", [](int) {}, ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EXIT(InterruptAndWait(c.body), testing::ExitedWithCode(255),
                std::string("^") + c.marks + "$");
  }
  EXPECT_FALSE(InterruptHooks::WasInterrupted());
}

// SIGTERM (kill, service managers) and SIGHUP (a closing terminal) stand for
// the console's close events: they run the hooks as an interrupt does; so
// does every other signal another process may send that would end the
// process unasked. (Not SIGPROF here: the death-test child starts with it
// ignored, and an ignored signal stays ignored; the program's own test
// sends it.)
TEST_F(InterruptHooksTest, TerminationIsTakenAsAnInterrupt) {
  struct Case {
    int signal;
    std::string marks;
  };
  const Case kCases[] = {
      {SIGINT, "^SIGINTA$"},           {SIGTERM, "^SIGTERMA$"},
      {SIGHUP, "^SIGHUPA$"},           {SIGQUIT, "^SIGQUITA$"},
      {SIGUSR1, "^SIGUSR1A$"},         {SIGUSR2, "^SIGUSR2A$"},
      {SIGALRM, "^SIGALRMA$"},         {SIGVTALRM, "^SIGVTALRMA$"},
      {SIGIO, "^SIGPOLLA$"},           {SIGPWR, "^SIGPWRA$"},
      {SIGSTKFLT, "^SIGSTKFLTA$"},     {SIGXCPU, "^SIGXCPUA$"},
      {SIGRTMIN, "^SIGRTMINA$"},       {SIGRTMIN + 1, "^SIGRTMIN\\+1A$"},
      {SIGRTMAX - 1, "^SIGRTMAX-1A$"}, {SIGRTMAX, "^SIGRTMAXA$"}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.marks);
    // One this process was started with ignored (a background job's
    // SIGQUIT, nohup's SIGHUP) stays ignored, in the child too.
    if (c.signal != SIGINT && IgnoredAtStart(c.signal)) continue;
    EXPECT_EXIT(InterruptAndWait(
                    [](int fd) {
                      static Mark a{fd, 'A'};
                      InterruptHooks::Add(&WriteMark, &a);
                      InterruptHooks::Add(&WriteSignal, nullptr);
                    },
                    c.signal),
                testing::ExitedWithCode(255), c.marks);
  }
}

// Death-test child: an interrupt taken under a Guard runs its hooks only
// when the Guard ends.
void InterruptUnderGuard() {
  static Mark h{2, 'H'};
  InterruptHooks::Add(&WriteMark, &h);
  {
    InterruptHooks::Guard guard;
    kill(getpid(), SIGINT);
    usleep(300 * 1000);
    (void)!write(2, "G", 1);
  }
  for (int i = 0; i < 600; ++i) usleep(100 * 1000);
  _exit(3);
}

// Death-test child: the process tries to end with status 0 while a slow
// hook runs.
void ExitDuringHooks() {
  static Mark h{2, 'H'};
  InterruptHooks::Add(
      [](void *object) {
        WriteMark(object);
        usleep(300 * 1000);
        WriteMark(object);
      },
      &h);
  kill(getpid(), SIGINT);
  usleep(100 * 1000);
  std::exit(0);
}

// Ends a death-test child that hangs with a status of its own: an alarm
// would be taken as an interrupt, and end it with the status the cases
// expect.
void EndIfHung(int seconds) {
  std::thread([seconds] {
    sleep(seconds);
    _exit(5);
  }).detach();
}

// Death-test child: writes a temporary through a deflate stream without
// pause and interrupts itself after the first write.
void InterruptWhileWriting(const std::string &dir) {
  // A hang fails the case instead of the whole binary.
  EndIfHung(30);
  std::unique_ptr<FileSys> file(
      FileSys::NewByType(kFileTypeBinary | kFileTypeGzipOnDisk));
  file->MarkTemporary();
  file->TempNameBeside(StrPtr((dir + "/listing").c_str()));
  Error e;
  file->Open(kFileWrite, &e);
  if (e.Failed()) _exit(4);
  std::string chunk;
  for (int i = 0; i < 4096; ++i) {
    chunk += "\tChange " + std::to_string(i * 7919) + "\n";
  }
  const auto start = std::chrono::steady_clock::now();
  bool sent = false;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    file->Write(chunk.data(), static_cast<int64_t>(chunk.size()), &e);
    if (!sent) {
      kill(getpid(), SIGINT);
      sent = true;
    }
  }
  _exit(3);
}

// Death-test child: probes for link support in dir without pause and
// interrupts itself after the first probe, so that the interrupt meets a
// probe's folder in most runs.
void InterruptWhileProbing(const std::string &dir) {
  EndIfHung(30);
  const StrPtr where(dir.c_str());
  ProbeSymlinks(where);
  kill(getpid(), SIGINT);
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    ProbeSymlinks(where);
  }
  _exit(3);
}

// The hooks wait for a Guard to end; and a process that ends by itself once
// they have begun ends as the interrupt ends it, not with its own status.
TEST_F(InterruptHooksTest, HooksWaitForAGuardAndTheProcessWaitsForTheHooks) {
  EXPECT_EXIT(InterruptUnderGuard(), testing::ExitedWithCode(255), "^GH$");
  EXPECT_EXIT(ExitDuringHooks(), testing::ExitedWithCode(255), "^HH$");
}

// The hooks run while the owner of a temporary goes on writing it through a
// deflate stream: the interrupt removes the file by name and never touches
// the stream (closing it under the writer crashed or hung the process).
TEST_F(InterruptHooksTest, AnInterruptRemovesATemporaryItsOwnerIsWriting) {
  // The death-test child runs this body again: it takes the parent's
  // directory from the environment.
  static const char kDirVariable[] = "QF_INTERRUPT_TEST_DIR";
  std::string dir;
  if (const char *given = getenv(kDirVariable)) {
    dir = given;
  } else {
    std::string pattern = testing::TempDir() + "qf-interrupt-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    setenv(kDirVariable, dir.c_str(), 1);
  }
  for (int run = 0; run < 12; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EXIT(InterruptWhileWriting(dir), testing::ExitedWithCode(255), "");
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(dir, ec)) << dir;
  }
  unsetenv(kDirVariable);
  std::filesystem::remove_all(dir);
}

// The link-support probe's folder in the temporary folder goes with an
// interrupt, as the run's other temporaries do.
TEST_F(InterruptHooksTest, AnInterruptRemovesTheLinkProbesFolder) {
  static const char kDirVariable[] = "QF_INTERRUPT_PROBE_DIR";
  std::string dir;
  if (const char *given = getenv(kDirVariable)) {
    dir = given;
  } else {
    std::string pattern = testing::TempDir() + "qf-probe-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    setenv(kDirVariable, dir.c_str(), 1);
  }
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EXIT(InterruptWhileProbing(dir), testing::ExitedWithCode(255), "");
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(dir, ec)) << dir;
    for (const auto &left : std::filesystem::directory_iterator(dir, ec)) {
      std::filesystem::remove_all(left.path(), ec);
    }
  }
  unsetenv(kDirVariable);
  std::filesystem::remove_all(dir);
}

TEST_F(InterruptHooksTest, ASecondInterruptDoesNotCutTheHooksShort) {
  EXPECT_EXIT(InterruptAndWait([](int fd) {
                static Mark a{fd, 'A'}, b{fd, 'B'};
                InterruptHooks::Add(&WriteMark, &b);
                InterruptHooks::Add(&InterruptAgain, &a);
              }),
              testing::ExitedWithCode(255), "^AAB$");
}

// A Guard that never ends (a call the system never returns from) holds the
// hooks back for a while only: then they run all the same and the process
// ends with 255; a second interrupt meanwhile does not cut the clean-up
// short.
void InterruptTwiceUnderAGuard() {
  static Mark a{2, 'A'};
  InterruptHooks::Add(&WriteMark, &a);
  new InterruptHooks::Guard;  // never ends
  kill(getpid(), SIGINT);
  sleep(1);
  kill(getpid(), SIGINT);
  for (int i = 0; i < 600; ++i) usleep(100 * 1000);
  _exit(3);
}

TEST_F(InterruptHooksTest, AnInterruptEndsAProcessWhoseGuardNeverEnds) {
  EXPECT_EXIT(InterruptTwiceUnderAGuard(), testing::ExitedWithCode(255), "^A$");
}

// A host that handles these signals itself stops the watcher first, as the
// fuzz targets' libFuzzer build does (its per-input timer is a SIGALRM):
// its handler then finds the default in place, installs itself, and takes
// every tick of its timer; none ends the process as an interrupt.
std::atomic<int> alarms{0};

void CountAlarm(int, siginfo_t *, void *) { ++alarms; }

void StopTheWatcherAndTakeAlarms() {
  if (!platform::InterruptWatcherTakes(SIGALRM)) _exit(4);
  if (!platform::StopInterruptWatcher()) _exit(5);
  if (platform::InterruptWatcherTakes(SIGALRM)) _exit(6);
  struct sigaction current;
  sigaction(SIGALRM, nullptr, &current);
  if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) {
    _exit(7);
  }
  struct sigaction take = {};
  take.sa_sigaction = CountAlarm;
  take.sa_flags = SA_SIGINFO;
  sigemptyset(&take.sa_mask);
  sigaction(SIGALRM, &take, nullptr);
  const struct itimerval every = {{0, 20000}, {0, 20000}};
  setitimer(ITIMER_REAL, &every, nullptr);
  for (int i = 0; i < 3000 && alarms.load() < 3; ++i) usleep(10 * 1000);
  _exit(alarms.load() >= 3 ? 0 : 8);
}

TEST_F(InterruptHooksTest, AStoppedWatcherLeavesTheSignalsToTheHost) {
  EXPECT_EXIT(StopTheWatcherAndTakeAlarms(), testing::ExitedWithCode(0), "");
}

TEST(InterruptHooks, StartUpBlocksInterruptsAndIgnoresBrokenPipes) {
  sigset_t mask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
  for (const int sig : {SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGALRM, SIGRTMAX}) {
    if (sig != SIGINT && IgnoredAtStart(sig)) continue;
    EXPECT_TRUE(sigismember(&mask, sig)) << sig;
  }
  // A fault is the faulting thread's own; a signal the program ignores, or
  // one that ends nothing, needs no watcher.
  for (const int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGPIPE, SIGXFSZ, SIGCHLD}) {
    EXPECT_FALSE(sigismember(&mask, sig)) << sig;
  }
  EXPECT_EQ(InterruptHooks::WatcherStartError(), 0);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  errno = 0;
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);

  // The other start-up objects are there and distinct.
  EXPECT_EQ(&ProcessSettings(), &ProcessSettings());
  EXPECT_EQ(ProcessError().Severity(), kSeverityEmpty);
  EXPECT_NE(&TlsClientSetupMutex(), &TlsServerSetupMutex());
  std::lock_guard<std::timed_mutex> client(TlsClientSetupMutex());
  EXPECT_TRUE(TlsServerSetupMutex().try_lock());
  TlsServerSetupMutex().unlock();
}

// A spawned child must not inherit the blocked interrupt or the ignored
// SIGPIPE: it would ignore Ctrl-C and never see a broken pipe.
TEST(InterruptHooks, SpawnedChildrenStartWithDefaultSignals) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  ASSERT_EQ(platform::PrepareChildSignals(&attr), 0);
  char sh[] = "/bin/sh", dash_c[] = "-c";
  char script[] = "grep -E '^Sig(Blk|Ign)' /proc/self/status";
  char *argv[] = {sh, dash_c, script, nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, sh, &actions, &attr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(status, 0) << out;

  auto mask_of = [&out](const char *field) {
    size_t at = out.find(field);
    return at == std::string::npos
               ? ~0ull
               : std::strtoull(out.c_str() + at + std::strlen(field), nullptr,
                               16);
  };
  EXPECT_EQ(mask_of("SigBlk:") & (1ull << (SIGINT - 1)), 0u) << out;
  EXPECT_EQ(mask_of("SigIgn:") & (1ull << (SIGPIPE - 1)), 0u) << out;
}

}  // namespace
