#include "foundation/interrupthooks.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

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
  // Set once the hooks have begun, and when they run because memory ran
  // out.
  std::atomic<int> walking{0};
  std::atomic<int> out_of_memory{0};
  // The thread that runs the hooks, and whether it runs them without the
  // mutex (a step under a Guard did not end).
  std::atomic<std::thread::id> walker{};
  std::atomic<int> unguarded{0};
};

// Once the hooks have begun, no other thread changes the list or what the
// hooks look at: one that comes to the list or to a Guard waits here for
// the process to end. (Only a step under a Guard that never ended can get
// here: otherwise the walker holds the mutex.)
void WaitIfEnding(HookList &hooks) {
  if (!hooks.walking.load() ||
      hooks.walker.load() == std::this_thread::get_id()) {
    return;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Takes the list's mutex, but for the walker that runs the hooks without it:
// the mutex is held for good by the step that never ended.
bool LockList(HookList &hooks) {
  if (hooks.unguarded.load() &&
      hooks.walker.load() == std::this_thread::get_id()) {
    return false;
  }
  hooks.mutex.lock();
  WaitIfEnding(hooks);
  return true;
}

class ListLock {
 public:
  explicit ListLock(HookList &hooks)
      : hooks_(hooks), locked_(LockList(hooks)) {}
  ~ListLock() {
    if (locked_) hooks_.mutex.unlock();
  }
  ListLock(const ListLock &) = delete;
  ListLock &operator=(const ListLock &) = delete;

 private:
  HookList &hooks_;
  const bool locked_;
};

// Status -1 as the shell sees it.
constexpr int kEndedExit = 255;

// Runs every hook, newest first, then last_words when given; the caller
// holds the list's mutex.
[[noreturn]] void RunHooksAndEnd(HookList &hooks,
                                 void (*last_words)() = nullptr) {
  hooks.walker.store(std::this_thread::get_id());
  hooks.walking.store(1);
  for (Hook *hook = hooks.head; hook;) {
    Hook *next = hook->next;  // the hook may remove itself
    hook->callback(hook->object);
    hook = next;
  }
  if (last_words) last_words();
  // Other threads are still running: end without running exit handlers
  // or static destructors underneath them.
  std::_Exit(kEndedExit);
}

// Made on first use, so that file objects made by other static initialisers
// can register before this file's initialisers run; never destroyed, so that
// they can also unregister from their static destructors.
HookList &Hooks() {
  static HookList *list = new HookList;
  return *list;
}

constinit std::timed_mutex g_tls_client_setup;
constinit std::timed_mutex g_tls_server_setup;

// How long an interrupt waits for the steps under a Guard before it runs
// the hooks all the same.
constexpr std::chrono::seconds kGuardWait{10};

}  // namespace

void InterruptHooks::Add(Callback callback, void *object) {
  HookList &hooks = Hooks();
  if (hooks.disabled.load()) return;
  ListLock lock(hooks);
  hooks.head = new Hook{callback, object, hooks.head};
}

void InterruptHooks::Remove(void *object) {
  HookList &hooks = Hooks();
  if (hooks.disabled.load()) return;
  ListLock lock(hooks);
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

int InterruptHooks::WatcherStartError() {
  return platform::InterruptWatcherStartError();
}

InterruptHooks::Guard::Guard() : locked_(LockList(Hooks())) {}

InterruptHooks::Guard::~Guard() {
  if (locked_) Hooks().mutex.unlock();
}

// Runs on the signal watcher thread, as ordinary code.
void InterruptHooks::OnInterrupt(int signal) {
  HookList &hooks = Hooks();
  if (hooks.held.load()) {
    hooks.interrupted_while_held.store(1);
    return;
  }
  hooks.interrupted.store(1);
  if (hooks.disabled.load()) std::_Exit(kEndedExit);

  // Further signals stay pending, unseen, until the process ends here: a
  // second Ctrl-C must not cut short the hooks that take away what the run
  // made, and every hook ends in a bounded time.
  // Taken for good: the owners of the objects the hooks name stop at their
  // next Guard, and the process ends here, with the mutex held. A step
  // under a Guard that does not end (a call the system never returns from)
  // must not keep the process from ending either: after a while the hooks
  // run without the mutex, and every other thread that comes to the list
  // or to a Guard from then on waits for the end.
  if (!hooks.mutex.try_lock_for(kGuardWait)) {
    // Memory that ran out may have begun the hooks on another thread,
    // which then ends the process.
    WaitIfEnding(hooks);
    hooks.walker.store(std::this_thread::get_id());
    hooks.walking.store(1);
    hooks.unguarded.store(1);
  }
  hooks.signal.store(signal);
  RunHooksAndEnd(hooks);
}

bool InterruptHooks::MemoryRanOut() {
  return Hooks().out_of_memory.load() != 0;
}

bool InterruptHooks::Ending() { return Hooks().walking.load() != 0; }

void InterruptHooks::EndForMemory(void (*last_words)()) {
  HookList &hooks = Hooks();
  // A hook that finds no memory either: the hooks cannot run twice.
  if (hooks.walking.load()) std::_Exit(kEndedExit);
  // Recursive: a Guard this thread holds is no obstacle. Another thread's
  // Guard is a short step; an interrupt whose hooks run meanwhile ends the
  // process while this waits.
  hooks.mutex.lock();
  if (hooks.walking.load()) std::_Exit(kEndedExit);
  hooks.out_of_memory.store(1);
  hooks.interrupted.store(1);
  RunHooksAndEnd(hooks, last_words);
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
    platform::IgnoreFileSizeLimit();
    if (platform::StartInterruptWatcher(&InterruptHooks::OnInterrupt)) {
      std::atexit(&InterruptHooks::AtExit);
    }
  }
};

namespace {
InterruptHooksStartup g_startup;
}  // namespace
