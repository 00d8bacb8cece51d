// Runs ended by an interrupt (SIGINT) or a request to end (SIGTERM, SIGHUP)
// at many points, the summary changelist included: the process ends with
// status 255 (never a crash or a hang), says it was interrupted and, once it
// began writing rows, that the output root is incomplete; no temporary file
// is left; before the first row the output root is left as it was found;
// the sources are never changed; and a rerun gives what an uninterrupted
// run gives. One that comes as the run ends never leaves its lock file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/mergeroots.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"

namespace interrupt_test {

namespace fs = std::filesystem;
using e2e::Dump;
using e2e::Listing;
using Clock = std::chrono::steady_clock;

// Enough changes and revisions on each side that every step of a run takes
// a moment, the summary's map listing (a line per change) included.
constexpr int kChanges = 5000;

// A dump with the run's own times (those from `from` to `to`, seconds) shown
// as NOW, so that two runs' dumps compare; the sources' times lie far below.
std::string WithoutRunTimes(const std::string &dump, time_t from, time_t to) {
  static const std::regex kNumber("\\b[0-9]{10}\\b");
  std::string out;
  auto last = dump.cbegin();
  for (std::sregex_iterator it(dump.begin(), dump.end(), kNumber), end;
       it != end; ++it) {
    const long long n = std::stoll(it->str());
    if (n < from - 2 || n > to + 2) continue;
    out.append(last, (*it)[0].first);
    out.append("NOW");
    last = (*it)[0].second;
  }
  out.append(last, dump.cend());
  return out;
}

// One side's journal: its counters, and per change a changelist, its
// description and a revision of a file of that side's own folder.
std::string SourceJournal(const std::string &side, int changes = kChanges) {
  std::string text = "@pv@ 1 @db.counters@ @change@ @" +
                     std::to_string(changes) + "@ \n" +
                     "@pv@ 1 @db.counters@ @upgrade@ @60@ \n";
  for (int change = 1; change <= changes; ++change) {
    const std::string n = std::to_string(change);
    const std::string date = std::to_string(1000000000 + change);
    const std::string file = "//depot/" + side + "/f" + n;
    text += "@pv@ 7 @db.change@ " + n + " " + n + " @ws@ @" + side + "@ " +
            date + " 1 @change " + n + "@ @//depot/...@ @@ @@ " + date + " " +
            date + " @@ \n";
    text += "@pv@ 1 @db.desc@ " + n + " @change " + n + "@ \n";
    text += "@pv@ 10 @db.rev@ @" + file + "@ 1 0 0 " + n + " " + date + " " +
            date + " 00000000000000000000000000000000 0 0 1 @depot/" + side +
            "/f" + n + ",v@ @1.1@ 0 \n";
    text += "@pv@ 1 @db.revcx@ " + n + " @" + file + "@ 1 0 \n";
  }
  return text;
}

struct SignalledRun {
  e2e::ProgramResult result;
  time_t started = 0;      // when the run was started
  bool signalled = false;  // whether the signal was sent before the end
  bool hung = false;       // killed after the time limit
};

// Runs the program in dir with args; once its standard output holds
// trigger, waits delay and sends sig. A run that has not ended a minute
// after that is killed as hung. The program starts with every signal at its
// default disposition, SIGHUP ignored when hangup_ignored (as nohup starts
// it).
SignalledRun RunAndSignal(const std::string &dir,
                          const std::vector<std::string> &args,
                          const std::string &trigger,
                          std::chrono::milliseconds delay, int sig,
                          bool hangup_ignored = false) {
  SignalledRun run;
  run.started = time(nullptr);
  e2e::ProgramResult &result = run.result;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return run;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return run;
  }
  // An ignored signal stays ignored in the child unless reset.
  struct sigaction hangup_before;
  if (hangup_ignored) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &hangup_before);
  }
  pid_t pid = -1;
  const int rc =
      e2e::SpawnProgramIn(dir, QF_QUILLFUSE, args, -1, out_pipe[1], err_pipe[1],
                          &pid, hangup_ignored ? SIGHUP : 0);
  if (hangup_ignored) sigaction(SIGHUP, &hangup_before, nullptr);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    result.failure = "posix_spawn";
    close(out_pipe[0]);
    close(err_pipe[0]);
    return run;
  }

  int fds[2] = {out_pipe[0], err_pipe[0]};
  bool triggered = false;
  Clock::time_point send_at, give_up = Clock::now() + std::chrono::minutes(3);
  e2e::DrainOutputs(
      fds, &result,
      [&] {
        const Clock::time_point now = Clock::now();
        if (triggered && !run.signalled && now >= send_at) {
          kill(pid, sig);
          run.signalled = true;
          give_up = now + std::chrono::minutes(1);
        }
        if (now >= give_up) {
          kill(pid, SIGKILL);
          run.hung = true;
          give_up = Clock::time_point::max();
        }
        if (!triggered || run.signalled) return 1000;
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(send_at - now)
                .count());
      },
      [&] {
        if (!triggered && result.out.find(trigger) != std::string::npos) {
          triggered = true;
          send_at = Clock::now() + delay;
        }
      });
  e2e::AwaitExit(pid, &result);
  return run;
}

// The line of a run stopped once its output root was written out.
std::string Whole(const std::string &out) {
  return "\tOutput path " + out +
         " is whole: the merge had finished and was written out before the "
         "run was stopped.\n";
}

// How many runs of a case at most, while none of them met the signal.
constexpr int kMostRepeats = 10;

class InterruptTest : public testing::Test {
 protected:
  // The sources and an uninterrupted run's output are made once for all
  // cases.
  static void SetUpTestSuite() {
    left_ = new RootBuilder;
    right_ = new RootBuilder;
    ASSERT_TRUE(left_->Replay(SourceJournal("l")));
    ASSERT_TRUE(right_->Replay(SourceJournal("r")));
    left_dump_ = new std::string(Dump(left_->Dir()));
    right_dump_ = new std::string(Dump(right_->Dir()));
    left_names_ = new std::set<std::string>(Listing(left_->Dir()));
    right_names_ = new std::set<std::string>(Listing(right_->Dir()));

    e2e::TempDir run_dir;
    fs::create_directory(run_dir.path() + "/out");
    const time_t from = time(nullptr);
    const e2e::ProgramResult r =
        e2e::RunProgramIn(run_dir.path(), QF_QUILLFUSE, Args(), "");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    reference_ = new std::string(
        WithoutRunTimes(Dump(run_dir.path() + "/out"), from, time(nullptr)));
    reference_names_ =
        new std::set<std::string>(Listing(run_dir.path() + "/out"));
  }

  static void TearDownTestSuite() {
    delete left_;
    delete right_;
    delete left_dump_;
    delete right_dump_;
    delete left_names_;
    delete right_names_;
    delete reference_;
    delete reference_names_;
  }

  static std::vector<std::string> Args() {
    return {"-y", "-t", "merge", left_->Dir(), right_->Dir(), "out"};
  }

  // Runs into run_dir/out, uninterrupted, and checks that it gives what the
  // reference run gave.
  void ExpectSameAsUninterrupted(const std::string &run_dir) {
    const time_t from = time(nullptr);
    const e2e::ProgramResult r =
        e2e::RunProgramIn(run_dir, QF_QUILLFUSE, Args(), "");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(WithoutRunTimes(Dump(run_dir + "/out"), from, time(nullptr)),
              *reference_);
    EXPECT_EQ(Listing(run_dir + "/out"), *reference_names_);
  }

  void ExpectEndedBy(const std::string &run_dir, e2e::RunConditions conditions,
                     const std::string &signal_name);

  void ExpectSourcesUnchanged() {
    EXPECT_EQ(Listing(left_->Dir()), *left_names_);
    EXPECT_EQ(Listing(right_->Dir()), *right_names_);
    EXPECT_EQ(Dump(left_->Dir()), *left_dump_);
    EXPECT_EQ(Dump(right_->Dir()), *right_dump_);
  }

  static RootBuilder *left_;
  static RootBuilder *right_;
  static std::string *left_dump_;
  static std::string *right_dump_;
  static std::set<std::string> *left_names_;
  static std::set<std::string> *right_names_;
  static std::string *reference_;
  static std::set<std::string> *reference_names_;
};

RootBuilder *InterruptTest::left_;
RootBuilder *InterruptTest::right_;
std::string *InterruptTest::left_dump_;
std::string *InterruptTest::right_dump_;
std::set<std::string> *InterruptTest::left_names_;
std::set<std::string> *InterruptTest::right_names_;
std::string *InterruptTest::reference_;
std::set<std::string> *InterruptTest::reference_names_;

TEST_F(InterruptTest, AnInterruptedRunEndsWith255AndSaysSo) {
  using std::chrono::milliseconds;
  struct Case {
    const char *label;
    const char *trigger;  // the progress line after which the signal goes
    int delay_ms;
    int signal;
    const char *signal_name;
    int repeats;
  };
  const Case kCases[] = {
      {"pre-merge checks", "Running pre-merge sanity checks...\n", 0, SIGINT,
       "SIGINT", 1},
      {"loading changes", "Loading and resequencing changelists...\n", 0,
       SIGTERM, "SIGTERM", 1},
      {"the first row", "Merging...\n", 0, SIGINT, "SIGINT", 2},
      {"mid-merge", "Merging...\n", 20, SIGHUP, "SIGHUP", 1},
      {"upgrades", "Re-running required upgrades ...\n", 10, SIGTERM, "SIGTERM",
       1},
      // The summary's map listing is written through a deflate stream while
      // the hooks run: several runs at spread delays, since a fault there
      // shows in a fraction of runs only.
      {"the summary", "Saving merge details to changelist...\n", 0, SIGINT,
       "SIGINT", 3},
      {"the summary, 2 ms on", "Saving merge details to changelist...\n", 2,
       SIGINT, "SIGINT", 3},
      {"the summary, 4 ms on", "Saving merge details to changelist...\n", 4,
       SIGINT, "SIGINT", 3},
      {"the summary, 6 ms on", "Saving merge details to changelist...\n", 6,
       SIGINT, "SIGINT", 3},
      {"the summary, by SIGTERM", "Saving merge details to changelist...\n", 3,
       SIGTERM, "SIGTERM", 2},
  };
  // A rerun into a fresh root depends only on the sources, which every run
  // checks: one is enough.
  bool fresh_rerun_done = false;
  for (const Case &c : kCases) {
    int interrupted = 0;
    bool same_root_rerun_done = false;
    // On a slow or busy machine the signal may land after the run finished
    // (or wrote out) in every planned run: more runs, within a bound, until
    // one meets it.
    for (int repeat = 0;
         repeat < c.repeats || (interrupted == 0 && repeat < kMostRepeats);
         ++repeat) {
      SCOPED_TRACE(std::string(c.label) + ", run " + std::to_string(repeat));
      e2e::TempDir run_dir;
      const std::string out = run_dir.path() + "/out";
      fs::create_directory(out);
      const SignalledRun run = RunAndSignal(run_dir.path(), Args(), c.trigger,
                                            milliseconds(c.delay_ms), c.signal);
      const e2e::ProgramResult &r = run.result;
      ASSERT_EQ(r.failure, "");
      ASSERT_FALSE(run.hung) << r.out;
      ASSERT_EQ(r.signal, 0) << r.out << r.err;
      ExpectSourcesUnchanged();
      const bool incomplete = r.err.find("is incomplete") != std::string::npos;
      for (const std::string &name : Listing(out)) {
        EXPECT_EQ(name.find(".lck"), std::string::npos) << name;
        // Temporaries go with the interrupt, but for the summary archive's
        // once it is closed: the librarian keeps a closed revision until
        // its checkin (and the root is incomplete by then).
        if (incomplete && name.rfind("depot/quillfuse/map.txt,d/", 0) == 0) {
          continue;
        }
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
      }

      // A run may finish before the signal is sent or taken; then it is a
      // whole run.
      if (!run.signalled || r.status == 0) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("interrupted"), std::string::npos) << r.out;
        EXPECT_EQ(WithoutRunTimes(Dump(out), run.started, time(nullptr)),
                  *reference_);
        continue;
      }
      ASSERT_EQ(r.status, 255) << r.out << r.err;
      ++interrupted;
      std::string report = "quillfuse error:\n\tThe run was interrupted by " +
                           std::string(c.signal_name) + ".\n";
      if (r.err == report + Whole(out)) {
        // Taken once the merge was written out: what a finished run gives.
        ASSERT_GE(r.out.size(), r.err.size());
        EXPECT_EQ(r.out.substr(r.out.size() - r.err.size()), r.err);
        EXPECT_EQ(Listing(out).count("quillfuse.lock"), 0u);
        EXPECT_EQ(WithoutRunTimes(Dump(out), run.started, time(nullptr)),
                  *reference_);
        continue;
      }
      if (incomplete) {
        report += "\tOutput path " + out +
                  " is incomplete: remove it before running quillfuse "
                  "again.\n";
      }
      EXPECT_EQ(r.err, report);
      ASSERT_GE(r.out.size(), report.size());
      EXPECT_EQ(r.out.substr(r.out.size() - report.size()), report);

      if (incomplete) {
        // The tables refuse every later run: the lock file goes.
        EXPECT_EQ(Listing(out).count("quillfuse.lock"), 0u);
        // Rows went in only after the run said it was merging.
        EXPECT_NE(r.out.find("Merging...\n"), std::string::npos) << r.out;
        if (fresh_rerun_done) continue;
        fresh_rerun_done = true;
        e2e::TempDir fresh;
        fs::create_directory(fresh.path() + "/out");
        ExpectSameAsUninterrupted(fresh.path());
      } else {
        // Left as found (but for the run's lock file), so the same root
        // takes the run again.
        for (const std::string &name : Listing(out)) {
          EXPECT_EQ(name, "quillfuse.lock");
        }
        if (same_root_rerun_done) continue;
        same_root_rerun_done = true;
        ExpectSameAsUninterrupted(run_dir.path());
      }
    }
    // Each step lasts long enough that some runs of a case meet the signal.
    EXPECT_GT(interrupted, 0) << c.label;
  }
}

// Standard output a pipe whose reader stopped reading (a stalled log pipe, a
// pager) while the run prints a warning a row: an interrupt still ends the
// run, with its report on standard error, the lock file and temporaries
// removed; a second signal sent while that ending runs does not cut it short.
TEST_F(InterruptTest, AnInterruptEndsARunWhoseOutputIsBlocked) {
  struct Case {
    int signal;
    const char *signal_name;
    bool twice;
  };
  const Case kCases[] = {{SIGTERM, "SIGTERM", false},
                         {SIGINT, "SIGINT", false},
                         {SIGHUP, "SIGHUP", false},
                         {SIGTERM, "SIGTERM", true},
                         {SIGINT, "SIGINT", true}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.signal_name) + (c.twice ? " twice" : ""));
    e2e::TempDir run_dir;
    const std::string out = run_dir.path() + "/out";
    fs::create_directory(out);
    int out_pipe[2], err_pipe[2];
    ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
    // Both sources hold every change number: under -o 0 each right row is
    // rejected with a warning line, far more than the pipe holds.
    pid_t pid = -1;
    ASSERT_EQ(e2e::SpawnProgramIn(run_dir.path(), QF_QUILLFUSE,
                                  {"-y", "-t", "offset", "-o", "0",
                                   left_->Dir(), right_->Dir(), "out"},
                                  -1, out_pipe[1], err_pipe[1], &pid),
              0);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Standard output is never read: once it is nearly full the run is
    // about to wait on it for good.
    const int capacity = fcntl(out_pipe[0], F_GETPIPE_SZ);
    int held = 0, status = 0;
    pid_t ended = 0;
    while (held < capacity - 4096 &&
           (ended = waitpid(pid, &status, WNOHANG)) == 0) {
      usleep(10000);
      ASSERT_EQ(ioctl(out_pipe[0], FIONREAD, &held), 0);
    }
    ASSERT_EQ(ended, 0) << "the run ended before its output filled";
    kill(pid, c.signal);
    if (c.twice) {
      // Sent once the first is being handled: the ending waits at least on
      // the blocked stream.
      usleep(200000);
      kill(pid, c.signal);
    }
    // Only a watchdog, so that a hang fails the test instead of holding it.
    const Clock::time_point give_up = Clock::now() + std::chrono::minutes(1);
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
           Clock::now() < give_up) {
      usleep(10000);
    }
    if (ended == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    std::string err;
    char buffer[4096];
    for (ssize_t got; (got = read(err_pipe[0], buffer, sizeof buffer)) > 0;) {
      err.append(buffer, got);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    ASSERT_NE(ended, 0) << "hung with its output blocked";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 255) << err;
    EXPECT_EQ(err, "quillfuse error:\n\tThe run was interrupted by " +
                       std::string(c.signal_name) + ".\n\tOutput path " + out +
                       " is incomplete: remove it before running quillfuse "
                       "again.\n");
    const std::set<std::string> names = Listing(out);
    EXPECT_EQ(names.count("quillfuse.lock"), 0u);
    EXPECT_EQ(names.count("rejects.jnl"), 1u);
    for (const std::string &name : names) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
    ExpectSourcesUnchanged();
  }
}

// Runs the merge into run_dir/out under conditions (its trigger and signal
// among them) and checks what it truthfully gives: a run that finished
// before the signal came (status 0), one stopped before its first row or
// after it (the output root left as found or called incomplete), or one
// stopped once its output was written out (called whole). Each such output
// is what an uninterrupted run gives, as far as it got.
void InterruptTest::ExpectEndedBy(const std::string &run_dir,
                                  e2e::RunConditions conditions,
                                  const std::string &signal_name) {
  const std::string out = run_dir + "/out";
  fs::create_directory(out);
  conditions.seconds = 180;
  const time_t from = time(nullptr);
  const e2e::ProgramResult r =
      e2e::RunProgramUnder(run_dir, QF_QUILLFUSE, Args(), conditions);
  ASSERT_EQ(r.failure, "");
  // Never ended by the signal itself, without a word.
  ASSERT_EQ(r.signal, 0) << r.out << r.err;
  ExpectSourcesUnchanged();
  if (r.status == 0) {
    EXPECT_EQ(WithoutRunTimes(Dump(out), from, time(nullptr)), *reference_);
    return;
  }
  ASSERT_EQ(r.status, 255) << r.out << r.err;
  const std::string interrupted =
      "quillfuse error:\n\tThe run was interrupted by " + signal_name + ".\n";
  ASSERT_GE(r.out.size(), r.err.size());
  EXPECT_EQ(r.out.substr(r.out.size() - r.err.size()), r.err);
  if (r.err == interrupted + Whole(out)) {
    EXPECT_EQ(WithoutRunTimes(Dump(out), from, time(nullptr)), *reference_);
  } else if (r.err == interrupted) {
    for (const std::string &name : Listing(out)) {
      EXPECT_EQ(name, "quillfuse.lock");
    }
  } else {
    EXPECT_EQ(r.err, interrupted + "\tOutput path " + out +
                         " is incomplete: remove it before running quillfuse "
                         "again.\n");
    EXPECT_EQ(Listing(out).count("quillfuse.lock"), 0u);
  }
}

// Every signal another process may send whose default action would end the
// run ends it as SIGTERM does: reported, cleaned up, status 255.
TEST_F(InterruptTest, EverySignalThatWouldEndTheRunIsTakenAsAnInterrupt) {
  struct Case {
    int signal;
    std::string name;
  };
  const Case kCases[] = {
      {SIGQUIT, "SIGQUIT"},     {SIGUSR1, "SIGUSR1"},
      {SIGUSR2, "SIGUSR2"},     {SIGALRM, "SIGALRM"},
      {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
      {SIGIO, "SIGPOLL"},       {SIGPWR, "SIGPWR"},
      {SIGSTKFLT, "SIGSTKFLT"}, {SIGXCPU, "SIGXCPU"},
      {SIGRTMIN, "SIGRTMIN"},   {SIGRTMIN + 3, "SIGRTMIN+3"},
      {SIGRTMAX, "SIGRTMAX"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir run_dir;
    e2e::RunConditions conditions;
    conditions.signal = c.signal;
    conditions.trigger = "Merging...\n";
    ExpectEndedBy(run_dir.path(), conditions, c.name);
  }
}

// A stack limit far above what a thread may map (ulimit -s 32000000) once
// kept the interrupt watcher from starting, and a signal then ended the run
// without a word.
TEST_F(InterruptTest, AHugeStackLimitLeavesInterruptsTaken) {
  struct rlimit stack;
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
  const rlim_t huge = rlim_t{32000000} * 1024;
  if (stack.rlim_max != RLIM_INFINITY && stack.rlim_max < huge) {
    GTEST_SKIP() << "the hard stack limit is below " << huge;
  }
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    e2e::TempDir run_dir;
    e2e::RunConditions conditions;
    conditions.resource = RLIMIT_STACK;
    conditions.value = huge;
    conditions.signal = sig;
    conditions.trigger = "Merging...\n";
    ExpectEndedBy(run_dir.path(), conditions,
                  sig == SIGTERM ? "SIGTERM" : "SIGINT");
  }
}

// A user with no room for one more thread (ulimit -u 1): the watcher cannot
// start, so the run is refused before it asks or writes anything.
TEST_F(InterruptTest, NoWatcherThreadRefusesTheRunBeforeItWrites) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a fresh user";
  // A user of its own, with no process anywhere that a parallel test runs.
  const int user = 2000000000 + getpid() % 1000000;
  // Whether this system refuses that user a thread under the limit at all.
  const pid_t probe = fork();
  ASSERT_GE(probe, 0);
  if (probe == 0) {
    struct rlimit one = {1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0 || setgroups(0, nullptr) != 0 ||
        setgid(user) != 0 || setuid(user) != 0) {
      _exit(2);
    }
    pthread_t thread;
    const int rc = pthread_create(
        &thread, nullptr, [](void *) -> void * { return nullptr; }, nullptr);
    _exit(rc == 0 ? 1 : 0);
  }
  int probe_status = 0;
  ASSERT_EQ(waitpid(probe, &probe_status, 0), probe);
  if (!WIFEXITED(probe_status) || WEXITSTATUS(probe_status) != 0) {
    GTEST_SKIP() << "this system does not refuse a thread under ulimit -u 1";
  }

  e2e::TempDir run_dir;
  const std::string out = run_dir.path() + "/out";
  fs::create_directory(out);
  // The run may enter its folder and write its output root as that user.
  fs::permissions(run_dir.path(), fs::perms::all);
  fs::permissions(out, fs::perms::all);
  e2e::RunConditions conditions;
  conditions.resource = RLIMIT_NPROC;
  conditions.value = 1;
  conditions.user = user;
  conditions.seconds = 120;
#if defined(__SANITIZE_ADDRESS__)
  // The leak check at exit needs a thread of its own, which this user may
  // not have either.
  const char *before = getenv("ASAN_OPTIONS");
  const std::string saved = before ? before : "";
  setenv("ASAN_OPTIONS", (saved + ":detect_leaks=0").c_str(), 1);
#endif
  const e2e::ProgramResult r =
      e2e::RunProgramUnder(run_dir.path(), QF_QUILLFUSE, Args(), conditions);
#if defined(__SANITIZE_ADDRESS__)
  if (before) {
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
#endif
  ASSERT_EQ(r.failure, "");
  ASSERT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 255);
  const std::string report =
      "quillfuse error:\n\tThe thread that takes interrupts could not start "
      "(Resource temporarily unavailable): the run stops before writing "
      "anything, as a signal would otherwise end it half-way.\n";
  EXPECT_EQ(r.out, report);
  EXPECT_EQ(r.err, report);
  EXPECT_TRUE(Listing(out).empty());
  ExpectSourcesUnchanged();
}

// A run started under nohup keeps going when its terminal goes: an ignored
// SIGHUP is left ignored.
TEST_F(InterruptTest, AnIgnoredHangupLeavesTheRunGoing) {
  e2e::TempDir run_dir;
  fs::create_directory(run_dir.path() + "/out");
  const time_t from = time(nullptr);
  const SignalledRun run =
      RunAndSignal(run_dir.path(), Args(), "Merging...\n",
                   std::chrono::milliseconds(0), SIGHUP, true);
  ASSERT_FALSE(run.hung);
  ASSERT_EQ(run.result.signal, 0);
  EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
  EXPECT_EQ(WithoutRunTimes(Dump(run_dir.path() + "/out"), from, time(nullptr)),
            *reference_);
  ExpectSourcesUnchanged();
}

// A request to end that comes in the run's last moments, once the run said
// the merge details were saved: that line comes only once the output root
// is whole (written out, synced), so the run either ends by itself or says
// the root is whole, and the root is what an uninterrupted run gives; the
// lock file goes however the process ends.
// The sanitizer build runs the program several times slower: smaller roots
// and fewer moments keep it well within the time a test may take.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLastChanges = 4000;
constexpr int kLastDelays[] = {0, 20, 45};
#else
constexpr int kLastChanges = 20000;
constexpr int kLastDelays[] = {0, 10, 20, 30, 45, 60};
#endif

TEST(InterruptLastMomentsTest, TheLockGoesAndTheReportSaysWhatFinished) {
  RootBuilder left, right;
  ASSERT_TRUE(left.Replay(SourceJournal("l", kLastChanges)));
  ASSERT_TRUE(right.Replay(SourceJournal("r", kLastChanges)));
  const std::vector<std::string> args = {"-y",       "-t",        "merge",
                                         left.Dir(), right.Dir(), "out"};
  e2e::TempDir reference_dir;
  fs::create_directory(reference_dir.path() + "/out");
  time_t from = time(nullptr);
  const e2e::ProgramResult whole =
      e2e::RunProgramIn(reference_dir.path(), QF_QUILLFUSE, args, "");
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  const std::string reference =
      WithoutRunTimes(Dump(reference_dir.path() + "/out"), from, time(nullptr));

  for (const int delay_ms : kLastDelays) {
    SCOPED_TRACE(delay_ms);
    e2e::TempDir run_dir;
    const std::string out = run_dir.path() + "/out";
    fs::create_directory(out);
    from = time(nullptr);
    const SignalledRun run =
        RunAndSignal(run_dir.path(), args, "Merge details saved to change ",
                     std::chrono::milliseconds(delay_ms), SIGTERM);
    const e2e::ProgramResult &r = run.result;
    ASSERT_EQ(r.failure, "");
    ASSERT_FALSE(run.hung) << r.out;
    ASSERT_EQ(r.signal, 0) << r.out << r.err;
    EXPECT_EQ(Listing(out).count("quillfuse.lock"), 0u) << r.err;
    const std::string interrupted =
        "quillfuse error:\n\tThe run was interrupted by SIGTERM.\n";
    const std::string finished =
        interrupted + "\tOutput path " + out +
        " is whole: the merge had finished and was written out before the "
        "run was stopped.\n";
    const std::string incomplete =
        interrupted + "\tOutput path " + out +
        " is incomplete: remove it before running quillfuse again.\n";
    EXPECT_TRUE(r.status == 0 || (r.status == 255 && r.err == finished))
        << r.status << "\n"
        << r.err;
    EXPECT_NE(r.err, incomplete);
    EXPECT_EQ(WithoutRunTimes(Dump(out), from, time(nullptr)), reference);
  }
}

}  // namespace interrupt_test
