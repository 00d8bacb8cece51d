// Stand-in for the console control handler: interrupts (SIGINT, Ctrl-C) and
// the signals that stand for the console's close events (SIGTERM, as kill and
// service managers send it, and SIGHUP, as a closing terminal sends it), and
// every other signal that would end the process unasked (below), are taken
// by a watcher thread that waits for them with sigwait, so that what
// runs on an interrupt runs as ordinary code, never inside a signal handler.
//
// StartInterruptWatcher blocks the signals it takes in the calling thread
// (and so in every thread it starts later) and starts the watcher. A thread
// that existed before and leaves them unblocked may still take one; the
// handler installed for it only forwards the signal to the watcher. A child
// made by fork has no watcher: it gets back the dispositions in force before
// the watcher started. A child started by posix_spawn inherits the blocked
// mask and ignored SIGPIPE unless the spawner resets them
// (PrepareChildSignals).
//
// Which signals are taken: every signal whose default action ends the
// process and that another process may send (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
// SIGSTKFLT, SIGXCPU and the real-time signals), so that none of them ends
// a process without its clean-up. Not taken: the signals a fault raises
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS), SIGKILL, and
// SIGPIPE and SIGXFSZ, which the program ignores (IgnoreBrokenPipe,
// IgnoreFileSizeLimit). SIGINT is taken unless a handler of someone else's
// is in force (an ignored SIGINT is taken all the same, as the console's
// Ctrl-C is); every other one unless a handler of someone else's is in
// force or it is ignored, so that a program started under nohup keeps
// running when its terminal goes.
//
// The watcher's stack is 1 MiB whatever the stack limit, so that neither a
// huge stack limit (ulimit -s) nor a tight address-space limit (ulimit -v)
// keeps it from starting. When it cannot start all the same (no thread may
// be made: ulimit -u), the signals keep the dispositions they had and
// InterruptWatcherStartError says why; a program that must not be ended
// half-way refuses to run then.
//
// Thread rules: StartInterruptWatcher and IgnoreBrokenPipe run once, at
// start-up, before other threads exist. The callback runs on the watcher.
#ifndef QF_PLATFORM_SIGNALS_H_
#define QF_PLATFORM_SIGNALS_H_

#include <spawn.h>

#include <string>

namespace platform {

// Called on the watcher thread once per signal taken; it may return to wait
// for the next one.
using InterruptCallback = void (*)(int signal);

// Takes over the signals above for callback. False when the watcher was not
// started (a handler of someone else's is in force for every one of them,
// or its thread could not start).
bool StartInterruptWatcher(InterruptCallback callback);
// The error number of the watcher's thread start that failed; 0 when it
// started or was never tried.
int InterruptWatcherStartError();
// Whether the running watcher takes sig.
bool InterruptWatcherTakes(int sig);
// A signal's name as a user knows it: "SIGTERM", "SIGRTMIN+3".
std::string SignalName(int sig);

// Ends the watcher and puts back the dispositions and the calling thread's
// mask that were in force before StartInterruptWatcher, so that a program
// hosting this code that handles these signals itself (a fuzzing engine
// with its own timer and interrupt handling) installs its handlers on a
// clean slate. A signal taken meanwhile is dropped. Call before other
// threads exist, as StartInterruptWatcher. False when no watcher ran.
bool StopInterruptWatcher();

// On the watcher thread: puts back the dispositions that were in force
// before StartInterruptWatcher, and lets a further signal take them (the
// default disposition ends the process).
void RestoreInterruptDisposition();

// From now on an interrupt (SIGINT) does nothing: the watcher (if any) drops
// it without calling back, and without a watcher SIGINT is ignored. SIGTERM
// and SIGHUP are still taken.
void IgnoreInterrupts();

// Makes writes to a closed pipe or socket fail with EPIPE instead of ending
// the process.
void IgnoreBrokenPipe();
// Makes a write past the file-size limit (ulimit -f) fail with EFBIG instead
// of ending the process, so that it is reported as a full disk is.
void IgnoreFileSizeLimit();

// Sets attr so that a spawned child starts with no signal blocked and with
// SIGINT, SIGPIPE and SIGXFSZ at their default dispositions. Other flags of
// attr are kept. Returns 0 or an error number.
int PrepareChildSignals(posix_spawnattr_t *attr);

}  // namespace platform

#endif  // QF_PLATFORM_SIGNALS_H_
