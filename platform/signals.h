// Stand-in for the console control handler: interrupts (SIGINT) are taken by
// a watcher thread that waits for them with sigwait, so that what runs on an
// interrupt runs as ordinary code, never inside a signal handler.
//
// StartInterruptWatcher blocks SIGINT in the calling thread (and so in every
// thread it starts later) and starts the watcher. A thread that existed before
// and leaves SIGINT unblocked may still take the signal; the handler installed
// for it only forwards the signal to the watcher. A child made by fork has no
// watcher: it gets back the disposition in force before the watcher started. A child started by posix_spawn inherits the
// blocked mask and ignored SIGPIPE unless the spawner resets them
// (PrepareChildSignals).
//
// Thread rules: StartInterruptWatcher and IgnoreBrokenPipe run once, at
// start-up, before other threads exist. The callback runs on the watcher.
#ifndef QF_PLATFORM_SIGNALS_H_
#define QF_PLATFORM_SIGNALS_H_

#include <spawn.h>

namespace platform {

// Called on the watcher thread once per interrupt; it may return to wait for
// the next one.
using InterruptCallback = void (*)();

// Takes over SIGINT for callback. When a handler other than the default or
// "ignore" is already in force, that handler stays and nothing is done.
// False when the watcher was not started.
bool StartInterruptWatcher(InterruptCallback callback);

// On the watcher thread: puts back the disposition that was in force before
// StartInterruptWatcher, and lets a further SIGINT take it (the default
// disposition ends the process).
void RestoreInterruptDisposition();

// From now on an interrupt does nothing: the watcher (if any) drops it
// without calling back, and without a watcher SIGINT is ignored.
void IgnoreInterrupts();

// Makes writes to a closed pipe or socket fail with EPIPE instead of ending
// the process.
void IgnoreBrokenPipe();

// Sets attr so that a spawned child starts with no signal blocked and with
// SIGINT and SIGPIPE at their default dispositions. Other flags of attr are
// kept. Returns 0 or an error number.
int PrepareChildSignals(posix_spawnattr_t *attr);

}  // namespace platform

#endif  // QF_PLATFORM_SIGNALS_H_
