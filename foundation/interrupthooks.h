// Interrupt hooks, and the process-wide objects that the foundation makes
// before the entry point runs.
//
// InterruptHooks is the one process-wide list of clean-up callbacks run when
// the user interrupts the process (SIGINT, Ctrl-C): every file object adds one
// so that an interrupted process removes the temporary files it marked
// delete-on-close. On an interrupt the hooks run on a watcher thread (never in
// a signal handler), newest first, under the list's mutex; then the process
// ends with status -1 (255). A second interrupt meanwhile gets the disposition
// that was in force before start-up (by default, the process ends at once).
//
// Start-up, in this order (static initialisers of interrupthooks.cc):
//   1. the mutexes that serialise the set-up of TLS client and TLS server
//      contexts;
//   2. the process-wide Error on which fatal misuse is set before the error
//      reporter's fail-and-exit, destroyed at exit (the reporter destroys its
//      own log-file object);
//   3. the process-wide SettingsStore, destroyed at exit;
//   4. the interrupt handling: SIGINT goes to the watcher unless a handler of
//      someone else's is already in force (that one stays), and SIGPIPE is
//      ignored, so that a write to a closed pipe fails instead of ending the
//      process.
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

 private:
  friend struct InterruptHooksStartup;
  static void OnInterrupt();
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
