#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

// The signals the watcher may take, in the order they are looked at.
constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kWatchedCount = sizeof(kWatched) / sizeof(kWatched[0]);

std::atomic<InterruptCallback> g_callback{nullptr};
std::atomic<bool> g_started{false};
std::atomic<bool> g_ignoring{false};
std::atomic<pthread_t> g_watcher{};
// Which of kWatched the watcher took, and the dispositions in force before
// it did; written once, before the watcher starts.
bool g_taken[kWatchedCount];
struct sigaction g_previous[kWatchedCount];
sigset_t g_taken_set;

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
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, WatchInterrupts, nullptr);
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) return false;
  g_watcher.store(thread);
  return true;
}

// Only async-signal-safe calls: also run in a child made by fork.
void RestoreTaken() {
  for (int i = 0; i < kWatchedCount; ++i) {
    if (g_taken[i]) sigaction(kWatched[i], &g_previous[i], nullptr);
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
  for (int i = 0; i < kWatchedCount; ++i) {
    g_taken[i] = false;
    struct sigaction current;
    if (sigaction(kWatched[i], nullptr, &current) != 0) continue;
    const bool other_handler =
        (current.sa_flags & SA_SIGINFO) ||
        (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (other_handler) continue;
    if (kWatched[i] != SIGINT && current.sa_handler == SIG_IGN) continue;
    g_previous[i] = current;
    g_taken[i] = true;
    sigaddset(&g_taken_set, kWatched[i]);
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
  for (int i = 0; i < kWatchedCount; ++i) {
    if (g_taken[i]) sigaction(kWatched[i], &forward, nullptr);
  }

  if (!LaunchWatcher()) {
    for (int i = 0; i < kWatchedCount; ++i) {
      if (g_taken[i]) sigaction(kWatched[i], &g_previous[i], nullptr);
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

void RestoreInterruptDisposition() { RestoreTaken(); }

void IgnoreInterrupts() {
  g_ignoring.store(true);
  // Without a watcher (or one that left SIGINT to someone else's handler)
  // the disposition alone decides; with one it must stay the forwarding
  // handler, or a thread without the block would lose the signal's way to
  // sigwait.
  if (!g_started.load() || !g_taken[0]) signal(SIGINT, SIG_IGN);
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
