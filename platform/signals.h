// Stand-in for the console control handler: interrupts (SIGINT, Ctrl-C) and
// the signals that stand for the console's close events (SIGTERM, as kill and
// service managers send it, and SIGHUP, as a closing terminal sends it) are
// taken by a watcher thread that waits for them with sigwait, so that what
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
// Which signals are taken: SIGINT unless a handler of someone else's is in
// force (an ignored SIGINT is taken all the same, as the console's Ctrl-C
// is); SIGTERM and SIGHUP unless a handler of someone else's is in force or
// they are ignored, so that a program started under nohup keeps running when
// its terminal goes.
//
// Thread rules: StartInterruptWatcher and IgnoreBrokenPipe run once, at
// start-up, before other threads exist. The callback runs on the watcher.
#ifndef QF_PLATFORM_SIGNALS_H_
#define QF_PLATFORM_SIGNALS_H_

#include <spawn.h>

namespace platform {

// Called on the watcher thread once per signal taken (SIGINT, SIGTERM or
// SIGHUP); it may return to wait for the next one.
using InterruptCallback = void (*)(int signal);

// Takes over the signals above for callback. False when the watcher was not
// started (a handler of someone else's is in force for every one of them).
bool StartInterruptWatcher(InterruptCallback callback);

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
