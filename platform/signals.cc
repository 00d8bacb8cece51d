#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <string>
#include <vector>

namespace platform {
namespace {

// The signals whose default action ends the process and that another
// process may send, bar the ones a fault raises (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT, SIGTRAP, SIGSYS) and the two the program ignores
// (SIGPIPE, SIGXFSZ); the real-time ones are added at start-up. SIGXCPU
// is among them: past the CPU limit the system sends it every second and
// then SIGKILL, so the run had better end while it still can clean up.
constexpr int kFixedWatched[] = {
    SIGINT,    SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSTKFLT, SIGXCPU};

std::atomic<InterruptCallback> g_callback{nullptr};
std::atomic<bool> g_started{false};
std::atomic<bool> g_ignoring{false};
std::atomic<pthread_t> g_watcher{};
std::atomic<int> g_start_error{0};
// StopInterruptWatcher's request, and the watcher's answer as it ends.
std::atomic<bool> g_stopping{false};
std::atomic<bool> g_stopped{false};
// Which signals the watcher took (by number), and the dispositions in force
// before it did; written once, before the watcher starts.
bool g_taken[NSIG];
struct sigaction g_previous[NSIG];
sigset_t g_taken_set;

// Every signal the watcher may take, in the order they are looked at.
std::vector<int> WatchedSignals() {
  std::vector<int> all(std::begin(kFixedWatched), std::end(kFixedWatched));
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) all.push_back(sig);
  return all;
}

// The watcher's stack: fixed, and far below what a thread gets by default
// (the stack limit, 8 MiB as a rule), so that neither a huge stack limit
// (ulimit -s) nor a tight address-space limit (ulimit -v) keeps it from
// starting. The hooks it runs remove files and print a report: a few
// dozen frames.
constexpr size_t kWatcherStack = size_t{1} << 20;

size_t WatcherStackSize() {
  const long least = sysconf(_SC_THREAD_STACK_MIN);
  if (least > 0 && kWatcherStack < static_cast<size_t>(least)) {
    return static_cast<size_t>(least);
  }
  return kWatcherStack;
}

// Runs only on a thread that did not block the signal (one that existed
// before the watcher started). pthread_kill is async-signal-safe; the signal
// then waits, blocked, for the watcher's sigwait.
void ForwardToWatcher(int sig) {
  const int saved = errno;
  if (g_started.load()) pthread_kill(g_watcher.load(), sig);
  errno = saved;
}

void *WatchInterrupts(void *) {
  for (;;) {
    int sig = 0;
    if (sigwait(&g_taken_set, &sig) != 0) continue;
    if (g_stopping.load()) {
      g_stopped.store(true);
      return nullptr;
    }
    if (sig == SIGINT && g_ignoring.load()) continue;
    if (InterruptCallback callback = g_callback.load()) callback(sig);
  }
  return nullptr;
}

// The watcher must start with the signals blocked for sigwait to take them,
// whatever the calling thread's mask.
bool LaunchWatcher() {
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &g_taken_set, &old);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_attr_setstacksize(&attr, WatcherStackSize());
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, WatchInterrupts, nullptr);
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) {
    g_start_error.store(rc);
    return false;
  }
  g_watcher.store(thread);
  return true;
}

// Only async-signal-safe calls: also run in a child made by fork.
void RestoreTaken() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (g_taken[sig]) sigaction(sig, &g_previous[sig], nullptr);
  }
  pthread_sigmask(SIG_UNBLOCK, &g_taken_set, nullptr);
}

// fork copies only the calling thread, so the child has no watcher. Starting
// one here is not safe (the parent's other threads may have held locks the
// thread start needs, as the sanitizers' allocators do), so the child gets
// back the dispositions and mask it had before the watcher.
void DropWatcherInChild() {
  if (!g_started.load()) return;
  g_started.store(false);
  RestoreTaken();
}

}  // namespace

bool StartInterruptWatcher(InterruptCallback callback) {
  if (g_started.load()) return false;
  sigemptyset(&g_taken_set);
  bool any = false;
  for (const int sig : WatchedSignals()) {
    g_taken[sig] = false;
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0) continue;
    const bool other_handler =
        (current.sa_flags & SA_SIGINFO) ||
        (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (other_handler) continue;
    if (sig != SIGINT && current.sa_handler == SIG_IGN) continue;
    g_previous[sig] = current;
    g_taken[sig] = true;
    sigaddset(&g_taken_set, sig);
    any = true;
  }
  if (!any) return false;
  g_callback.store(callback);

  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &g_taken_set, &old);

  // A handler (rather than the default) so that an ignored SIGINT is still
  // delivered to sigwait, and so that a thread without the block forwards it.
  struct sigaction forward = {};
  forward.sa_handler = ForwardToWatcher;
  sigemptyset(&forward.sa_mask);
  forward.sa_flags = SA_RESTART;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (g_taken[sig]) sigaction(sig, &forward, nullptr);
  }

  if (!LaunchWatcher()) {
    for (int sig = 1; sig < NSIG; ++sig) {
      if (g_taken[sig]) sigaction(sig, &g_previous[sig], nullptr);
      g_taken[sig] = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return false;
  }
  g_started.store(true);

  static bool at_fork_registered = false;
  if (!at_fork_registered) {
    at_fork_registered = true;
    pthread_atfork(nullptr, nullptr, DropWatcherInChild);
  }
  return true;
}

bool StopInterruptWatcher() {
  if (!g_started.load()) return false;
  int wake = 0;
  for (int sig = 1; sig < NSIG && !wake; ++sig) {
    if (g_taken[sig]) wake = sig;
  }
  g_stopped.store(false);
  g_stopping.store(true);
  // Aimed at the watcher alone: no other thread sees it.
  if (pthread_kill(g_watcher.load(), wake) == 0) {
    while (!g_stopped.load()) {
      const struct timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
  }
  g_started.store(false);
  g_stopping.store(false);
  RestoreTaken();
  for (int sig = 1; sig < NSIG; ++sig) g_taken[sig] = false;
  sigemptyset(&g_taken_set);
  return true;
}

void RestoreInterruptDisposition() { RestoreTaken(); }

void IgnoreInterrupts() {
  g_ignoring.store(true);
  // Without a watcher (or one that left SIGINT to someone else's handler)
  // the disposition alone decides; with one it must stay the forwarding
  // handler, or a thread without the block would lose the signal's way to
  // sigwait.
  if (!g_started.load() || !g_taken[SIGINT]) signal(SIGINT, SIG_IGN);
}

int InterruptWatcherStartError() { return g_start_error.load(); }

bool InterruptWatcherTakes(int sig) {
  return g_started.load() && sig > 0 && sig < NSIG && g_taken[sig];
}

std::string SignalName(int sig) {
  // Real-time signals as kill -l names them: from the nearer end.
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) {
    const int above = sig - SIGRTMIN, below = SIGRTMAX - sig;
    if (above == 0) return "SIGRTMIN";
    if (below == 0) return "SIGRTMAX";
    return above <= below ? "SIGRTMIN+" + std::to_string(above)
                          : "SIGRTMAX-" + std::to_string(below);
  }
  if (const char *abbrev = sigabbrev_np(sig)) {
    return std::string("SIG") + abbrev;
  }
  return "signal " + std::to_string(sig);
}

void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

void IgnoreFileSizeLimit() { signal(SIGXFSZ, SIG_IGN); }

int PrepareChildSignals(posix_spawnattr_t *attr) {
  sigset_t none;
  sigemptyset(&none);
  int rc = posix_spawnattr_setsigmask(attr, &none);
  if (rc != 0) return rc;
  // The watched signals need no entry: a handled signal goes back to its
  // default at exec.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  rc = posix_spawnattr_setsigdefault(attr, &defaults);
  if (rc != 0) return rc;
  short flags = 0;
  rc = posix_spawnattr_getflags(attr, &flags);
  if (rc != 0) return rc;
  flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  return posix_spawnattr_setflags(attr, flags);
}

}  // namespace platform
