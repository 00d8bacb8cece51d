// Linked into every libFuzzer build of a target (qf-fuzz-<name>), as
// replay_main.cc is into every replay build.
//
// libFuzzer calls LLVMFuzzerInitialize before it sets up its own signal
// handling, and installs no handler for a signal that already has one. The
// program's interrupt watcher, started before main, holds every signal that
// would end a run: libFuzzer's per-input timer (SIGALRM) among them, which
// then ended every fuzzing run as an interrupt after half its timeout, with
// no report. The fuzzing engine owns the process's signals (its timer, its
// report on Ctrl-C), so the watcher goes. The replay runner keeps the
// program's own handling.
#include "platform/signals.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  platform::StopInterruptWatcher();
  return 0;
}
