// The standard streams and debugger hooks of a console program.
//
// Standard handles are the descriptors 1 and 2. A handle is "missing" when
// the descriptor is not open (the Windows program saw a null or invalid
// handle). There is no debugger interface here: the debugger hooks answer
// "no debugger" and do nothing.
//
// Thread rules: safe from any thread; writes of one call are not interleaved
// with other writers only as far as the system guarantees it.
#ifndef QF_PLATFORM_CONSOLE_H_
#define QF_PLATFORM_CONSOLE_H_

#include <cstddef>

enum StdStream : int {
  kStdOutput = 1,
  kStdError = 2,
};

// True when the stream's descriptor is open.
bool StdStreamPresent(StdStream stream);
// True when the stream is a terminal.
bool StdStreamIsTerminal(StdStream stream);
// Writes all length bytes (retrying short writes and interrupts); false when
// a write fails. Standard output's stdio buffer is flushed first so that
// text written either way stays in order.
bool WriteStdStream(StdStream stream, const char *text, size_t length);
// For a process about to end: writes as much of the text as the stream takes
// within wait_ms milliseconds, never waiting longer on a stream nobody reads
// (a stalled pipe). Goes around stdio, neither flushing nor locking it, so
// that a thread stuck in a stdio write does not hold it up. False when the
// text was not written whole.
bool WriteStdStreamWithin(StdStream stream, const char *text, size_t length,
                          int wait_ms);

// Debugger stand-ins.
bool DebuggerAttached();
void DebuggerOutput(const char *text);
void DebuggerBreak();

#endif  // QF_PLATFORM_CONSOLE_H_
