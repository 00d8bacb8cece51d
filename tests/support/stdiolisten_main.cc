// qf-stdiolisten: a freshly started process in which a listening stdio
// endpoint meets interrupts, first with no interrupt watcher (the signal's
// disposition decides) and then with one (the watcher must drop them).
//
//   qf-stdiolisten
//
// It sends itself SIGINT once before and twice after starting a watcher
// whose callback prints "hook" and ends the process with 255. Exit status 0
// when every interrupt did nothing and the endpoint still listens; 3 when
// the watcher did not start, 4 when the endpoint stopped listening, 5 when
// the process began with a watcher already running. A process killed by
// SIGINT shows that the first interrupt was not ignored.
//
// The endpoint is made directly rather than through NetEndPoint::Create:
// the other endpoints bring in the start-up object that starts a watcher
// before main, and then the first case could not be reached (status 5).
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "foundation/error.h"
#include "net/netstdioendpoint.h"
#include "platform/signals.h"

namespace {

// Sends SIGINT and waits until it has left the pending set.
void Interrupt() {
  kill(getpid(), SIGINT);
  for (;;) {
    sigset_t pending;
    sigpending(&pending);
    if (!sigismember(&pending, SIGINT)) return;
    usleep(1000);
  }
}

}  // namespace

int main() {
  struct sigaction current;
  sigaction(SIGINT, nullptr, &current);
  if ((current.sa_flags & SA_SIGINFO) ||
      (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)) {
    std::fprintf(stderr, "qf-stdiolisten: a watcher runs before main\n");
    return 5;
  }
  // Whatever the starter left: the default disposition, not blocked.
  signal(SIGINT, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);

  Error e;
  NetStdioEndPoint endpoint(false, &e);
  endpoint.Listen(&e);
  // One thread, nothing blocked: the signal is dealt with before kill
  // returns, and the default disposition would end the process.
  kill(getpid(), SIGINT);

  if (!platform::StartInterruptWatcher([](int) {
        (void)!write(1, "hook\n", 5);
        _exit(255);
      })) {
    return 3;
  }
  endpoint.Listen(&e);
  // The watcher takes one interrupt at a time: once the second has left the
  // pending set, the first has been dealt with.
  Interrupt();
  Interrupt();
  return endpoint.IsListening() ? 0 : 4;
}
