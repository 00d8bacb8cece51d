// Interrupt hooks, and the process-wide objects that the foundation makes
// before the entry point runs.
//
// InterruptHooks is the one process-wide list of clean-up callbacks run when
// the user interrupts the process (SIGINT, Ctrl-C) or it is told to end
// (SIGTERM, SIGHUP: the console's close events; and every other signal
// another process may send that would end it, as platform/signals.h lists
// them): every file object adds one
// so that an interrupted process removes the temporary files it marked
// delete-on-close. On an interrupt the hooks run on a watcher thread (never in
// a signal handler), newest first, under the list's mutex; then the process
// ends with status -1 (255). Memory that runs out ends the process the same
// way, the hooks running on the thread that met it. A hook never waits
// without bound (on a stream nobody reads, say), and a second interrupt
// meanwhile waits, unseen, for the process to end, so that it cannot cut the
// clean-up short. A step under a Guard that does not end (a call the system
// never returns from) holds the hooks back for ten seconds at most: then
// they run all the same, and any other thread that comes to the list or to
// a Guard waits for the end.
//
// The other threads go on while the hooks run, so a hook never closes, frees
// or changes an object that its owner may be using: it works on names and on
// state its owner changes only under a Guard. Once the hooks have begun, a
// Guard is never granted again, and a process that ends by itself waits
// (at exit) for an interrupt already begun to end it instead; so a step done
// under a Guard happens wholly before the hooks or not at all.
//
// Start-up, in this order (static initialisers of interrupthooks.cc):
//   1. the mutexes that serialise the set-up of TLS client and TLS server
//      contexts;
//   2. the process-wide Error on which fatal misuse is set before the error
//      reporter's fail-and-exit, destroyed at exit (the reporter destroys its
//      own log-file object);
//   3. the process-wide SettingsStore, destroyed at exit;
//   4. the interrupt handling: SIGINT, SIGTERM, SIGHUP and the other
//      signals that would end the process go to the watcher unless a
//      handler of someone else's is already in force (that one stays; an
//      ignored one but SIGINT stays ignored too, see platform/signals.h),
//      with the wait at exit described above (when the watcher cannot
//      start, WatcherStartError says so and the signals keep their
//      dispositions); and
//      SIGPIPE is ignored, so that a write to a closed pipe fails instead of
//      ending the process, and SIGXFSZ, so that a write past the file-size
//      limit fails (EFBIG) as one to a full disk does.
//
// Thread rules: Add and Remove may be called from any thread; the list is
// changed and walked only under its mutex, so a hook added or removed during
// an interrupt is either run or not, never half-linked. A hook runs on the
// watcher thread while other threads go on.
#ifndef QF_FOUNDATION_INTERRUPTHOOKS_H_
#define QF_FOUNDATION_INTERRUPTHOOKS_H_

#include <mutex>

class Error;
class SettingsStore;

class InterruptHooks {
 public:
  using Callback = void (*)(void *object);

  // Pushes a hook at the head of the list.
  static void Add(Callback callback, void *object);
  // Unlinks and frees the newest hook registered for object; nothing when
  // there is none.
  static void Remove(void *object);
  // Whether an interrupt arrived while interrupts were held.
  static bool WasInterrupted();
  // The signal whose hooks are running (SIGINT, SIGTERM, SIGHUP...); 0
  // before any, and when the hooks run because memory ran out.
  static int Signal();
  // The error number of the watcher's thread start that failed at
  // start-up, 0 when it runs: without it a signal ends the process with no
  // hook run.
  static int WatcherStartError();
  // Whether the hooks are running because memory ran out (EndForMemory).
  static bool MemoryRanOut();

  // Ends the process as an interrupt does, for memory that ran out: the
  // hooks run on the calling thread (newest first, under the list's mutex,
  // which the calling thread may already hold through a Guard), then the
  // process ends with status -1 (255). Called again while the hooks run (a
  // hook that finds no memory either), it ends the process at once. See
  // foundation/memoryend.h. last_words, when given, runs once every hook
  // ran, on the same thread, just before the end.
  [[noreturn]] static void EndForMemory(void (*last_words)() = nullptr);
  // Whether the hooks have begun, on any thread.
  static bool Ending();

  // While a Guard lives no hook runs; an interrupt meanwhile runs its hooks
  // when the Guard ends. Hold it only around short steps that never wait
  // for another process: the interrupt waits for it (ten seconds at most).
  // Guards nest.
  class Guard {
   public:
    Guard();
    ~Guard();
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

   private:
    // False on the thread that runs the hooks after a Guard that never
    // ended: it goes on without the mutex.
    const bool locked_;
  };

 private:
  friend struct InterruptHooksStartup;
  static void OnInterrupt(int signal);
  static void AtExit();
};

// Serialise the set-up of TLS client and server contexts across threads
// (timed: a set-up waits for its mutex at most one second).
std::timed_mutex &TlsClientSetupMutex();
std::timed_mutex &TlsServerSetupMutex();

// The process-wide Error for fatal misuse (made before the entry point runs).
Error &ProcessError();

// The process-wide settings store (made before the entry point runs).
SettingsStore &ProcessSettings();

#endif  // QF_FOUNDATION_INTERRUPTHOOKS_H_
