#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

std::atomic<InterruptCallback> g_callback{nullptr};
std::atomic<bool> g_started{false};
std::atomic<bool> g_ignoring{false};
std::atomic<pthread_t> g_watcher{};
// The disposition in force before the watcher took over; written once, before
// the watcher starts.
struct sigaction g_previous;

// Runs only on a thread that did not block SIGINT (one that existed before the
// watcher started). pthread_kill is async-signal-safe; the signal then waits,
// blocked, for the watcher's sigwait.
void ForwardToWatcher(int) {
  const int saved = errno;
  if (g_started.load()) pthread_kill(g_watcher.load(), SIGINT);
  errno = saved;
}

void *WatchInterrupts(void *) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0 || sig != SIGINT) continue;
    if (g_ignoring.load()) continue;
    if (InterruptCallback callback = g_callback.load()) callback();
  }
  return nullptr;
}

// The watcher must start with SIGINT blocked for sigwait to take it, whatever
// the calling thread's mask.
bool LaunchWatcher() {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);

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

// fork copies only the calling thread, so the child has no watcher. Starting
// one here is not safe (the parent's other threads may have held locks the
// thread start needs, as the sanitizers' allocators do), so the child gets
// back the disposition and mask it had before the watcher: only
// async-signal-safe calls.
void DropWatcherInChild() {
  if (!g_started.load()) return;
  g_started.store(false);
  sigaction(SIGINT, &g_previous, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

}  // namespace

bool StartInterruptWatcher(InterruptCallback callback) {
  if (g_started.load()) return false;
  struct sigaction current;
  if (sigaction(SIGINT, nullptr, &current) != 0) return false;
  const bool other_handler =
      (current.sa_flags & SA_SIGINFO) ||
      (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
  if (other_handler) return false;

  g_previous = current;
  g_callback.store(callback);

  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);

  // A handler (rather than the default) so that an ignored SIGINT is still
  // delivered to sigwait, and so that a thread without the block forwards it.
  struct sigaction forward = {};
  forward.sa_handler = ForwardToWatcher;
  sigemptyset(&forward.sa_mask);
  forward.sa_flags = SA_RESTART;
  sigaction(SIGINT, &forward, nullptr);

  if (!LaunchWatcher()) {
    sigaction(SIGINT, &g_previous, nullptr);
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

void RestoreInterruptDisposition() {
  sigaction(SIGINT, &g_previous, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

void IgnoreInterrupts() {
  g_ignoring.store(true);
  // Without a watcher the disposition alone decides; with one it must stay
  // the forwarding handler, or a thread without the block would lose the
  // signal's way to sigwait.
  if (!g_started.load()) signal(SIGINT, SIG_IGN);
}

void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

int PrepareChildSignals(posix_spawnattr_t *attr) {
  sigset_t none;
  sigemptyset(&none);
  int rc = posix_spawnattr_setsigmask(attr, &none);
  if (rc != 0) return rc;
  // SIGINT needs no entry: a handled signal goes back to its default at exec.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  rc = posix_spawnattr_setsigdefault(attr, &defaults);
  if (rc != 0) return rc;
  short flags = 0;
  rc = posix_spawnattr_getflags(attr, &flags);
  if (rc != 0) return rc;
  flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  return posix_spawnattr_setflags(attr, flags);
}

}  // namespace platform
