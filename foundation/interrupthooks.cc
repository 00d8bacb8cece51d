#include "foundation/interrupthooks.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "foundation/error.h"
#include "foundation/settingsstore.h"
#include "platform/signals.h"

namespace {

struct Hook {
  InterruptHooks::Callback callback;
  void *object;
  Hook *next;
};

struct HookList {
  // Recursive, so that a hook may remove itself (a file object deleted by
  // its own hook) while the interrupt walks the list; timed, so that an
  // interrupt can tell a Guard that does not end.
  std::recursive_timed_mutex mutex;
  Hook *head = nullptr;  // newest first
  // Nothing sets held or disabled yet; they keep the interrupt path whole.
  std::atomic<int> held{0};
  std::atomic<int> disabled{0};
  std::atomic<int> interrupted{0};
  std::atomic<int> interrupted_while_held{0};
  std::atomic<int> signal{0};
};

// Made on first use, so that file objects made by other static initialisers
// can register before this file's initialisers run; never destroyed, so that
// they can also unregister from their static destructors.
HookList &Hooks() {
  static HookList *list = new HookList;
  return *list;
}

constinit std::timed_mutex g_tls_client_setup;
constinit std::timed_mutex g_tls_server_setup;

// Status -1 as the shell sees it.
constexpr int kInterruptedExit = 255;

// How long an interrupt waits for the steps under a Guard before it lets a
// further signal end the process at once.
constexpr std::chrono::seconds kGuardWait{10};

}  // namespace

void InterruptHooks::Add(Callback callback, void *object) {
  HookList &hooks = Hooks();
  if (hooks.disabled.load()) return;
  std::lock_guard<std::recursive_timed_mutex> lock(hooks.mutex);
  hooks.head = new Hook{callback, object, hooks.head};
}

void InterruptHooks::Remove(void *object) {
  HookList &hooks = Hooks();
  if (hooks.disabled.load()) return;
  std::lock_guard<std::recursive_timed_mutex> lock(hooks.mutex);
  for (Hook **link = &hooks.head; *link; link = &(*link)->next) {
    if ((*link)->object == object) {
      Hook *gone = *link;
      *link = gone->next;
      delete gone;
      return;
    }
  }
}

bool InterruptHooks::WasInterrupted() {
  return Hooks().interrupted_while_held.load() != 0;
}

int InterruptHooks::Signal() { return Hooks().signal.load(); }

InterruptHooks::Guard::Guard() { Hooks().mutex.lock(); }

InterruptHooks::Guard::~Guard() { Hooks().mutex.unlock(); }

// Runs on the signal watcher thread, as ordinary code.
void InterruptHooks::OnInterrupt(int signal) {
  HookList &hooks = Hooks();
  if (hooks.held.load()) {
    hooks.interrupted_while_held.store(1);
    return;
  }
  hooks.interrupted.store(1);
  if (hooks.disabled.load()) std::_Exit(kInterruptedExit);

  // Further signals stay pending, unseen, until the process ends here: a
  // second Ctrl-C must not cut short the hooks that take away what the run
  // made, and every hook ends in a bounded time. Only when a step under a
  // Guard does not end does a further signal get the disposition in force
  // before start-up, so that the process can still be ended.
  // Taken for good: the owners of the objects the hooks name stop at their
  // next Guard, and the process ends here, with the mutex held.
  if (!hooks.mutex.try_lock_for(kGuardWait)) {
    platform::RestoreInterruptDisposition();
    hooks.mutex.lock();
  }
  hooks.signal.store(signal);
  for (Hook *hook = hooks.head; hook;) {
    Hook *next = hook->next;  // the hook may remove itself
    hook->callback(hook->object);
    hook = next;
  }
  // Other threads are still running: end without running exit handlers
  // or static destructors underneath them.
  std::_Exit(kInterruptedExit);
}

// A process that ends by itself while the hooks run would race them to its
// exit status and tear down what they use: it waits for them instead. Past
// this point an interrupt waits for the process to end.
void InterruptHooks::AtExit() { Hooks().mutex.lock(); }

std::timed_mutex &TlsClientSetupMutex() { return g_tls_client_setup; }
std::timed_mutex &TlsServerSetupMutex() { return g_tls_server_setup; }

Error &ProcessError() {
  static Error error;
  return error;
}

SettingsStore &ProcessSettings() {
  static SettingsStore store;
  return store;
}

struct InterruptHooksStartup {
  InterruptHooksStartup() {
    ProcessError();
    ProcessSettings();
    Hooks();
    platform::IgnoreBrokenPipe();
    if (platform::StartInterruptWatcher(&InterruptHooks::OnInterrupt)) {
      std::atexit(&InterruptHooks::AtExit);
    }
  }
};

namespace {
InterruptHooksStartup g_startup;
}  // namespace
