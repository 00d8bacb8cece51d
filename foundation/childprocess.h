// Child processes: a command started as a process of its own, optionally
// joined to this one by anonymous pipes, fed input, read for output and
// waited for. The librarian's script archives and the command transports of
// the network layer use them.
//
// A command line is never handed to a shell. It is split into words at
// blanks, a double quote toggling quoting and two in a row giving one (the
// rules of SplitWords, strtemplate.h); the first word is the program, found
// on PATH, and the words are its arguments exactly as written, so that no
// character in them means anything to anyone but the program.
//
// Errors: start, read and write failures are messages in the caller's Error
// with the system's text ("%operation%: %arg%: %errmsg%"): "pipe" with an
// empty argument, "Execution Failed" with the command line, "read" and
// "write" with "command". After a failure the object stays consistent:
// closed descriptors are -1 and an unstarted process is absent.
//
// Ownership: the object owns the process (it reaps it) and the pipe ends it
// holds. The descriptors a start hands to the caller are the same ends,
// still owned here: the caller uses them but never closes them.
//
// Thread rules: an object belongs to one thread.
#ifndef QF_FOUNDATION_CHILDPROCESS_H_
#define QF_FOUNDATION_CHILDPROCESS_H_

#include <sys/types.h>

#include <cstdint>

#include "foundation/strbuf.h"

class Error;

// A started process, from its start to its wait.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;
  // Waits for the process unless detached (blocking until it ends).
  virtual ~ChildProcess();

  // 0 when nothing was started. Otherwise waits without limit, reaps the
  // process and forgets it; returns its exit status, 128 plus the signal's
  // number for one ended by a signal, -1 when the wait fails.
  int Wait();

  // A detached process is not waited for on destruction; it is left to end
  // on its own (and is reaped only when this process ends).
  void SetDetached(bool detached) { detached_ = detached ? 1 : 0; }
  bool Detached() const { return detached_ != 0; }
  bool Started() const { return pid_ > 0; }

 protected:
  // Splits command into words and starts it in a creation mode of
  // platform/process.h with the given standard streams (-1: this process's
  // own). A failure adds "Execution Failed" with the command line and
  // returns false; nothing is started then.
  bool Create(const char *command, int mode, int stdin_fd, int stdout_fd,
              int stderr_fd, Error *e);
  // Create from a ready argument vector (null-terminated), its words taken
  // as they are; command is the text a failure names.
  bool CreateVector(char *const *argv, const char *command, int mode,
                    int stdin_fd, int stdout_fd, int stderr_fd, Error *e);

 private:
  pid_t pid_ = 0;  // 0: absent
  uint8_t detached_ = 0;
};

// A child joined by pipes: its standard input is fed by Write, its standard
// output (and error) read by Read or ReadAllOutput.
class PipedChildProcess : public ChildProcess {
 public:
  // Start flags.
  enum StartFlag : int {
    // A hidden window and the standard streams, rather than a detached
    // process; both give the child its streams here.
    kStartHidden = 0x02,
    // No output pipe: the child writes to this process's standard output
    // and standard error.
    kStartNoOutputPipe = 0x04,
    // The child's standard error is this process's even with an output pipe.
    kStartOwnStderr = 0x08,
  };

  // The room ReadAllOutput keeps output in, its terminating zero included.
  static constexpr uint32_t kOutputRoom = 4096;

  PipedChildProcess() = default;
  // Closes both pipe ends, frees pending output, then waits unless
  // detached.
  ~PipedChildProcess() override;

  // Starts command. fds receives the output pipe's read end (-1 with
  // kStartNoOutputPipe) and the input pipe's write end. An empty command
  // adds "Missing command!" and leaves fds untouched; any other failure
  // leaves both at -1. One start per object: a second one first closes the
  // pipes of the first and waits for its process.
  void Start(const char *command, int flags, int fds[2], Error *e);
  // Start with argv[0] as the whole command line (the other elements are
  // not read).
  void StartArgs(const char *const *argv, int flags, int fds[2], Error *e);
  // Start with the null-terminated argv as the program and its arguments,
  // exactly as given: no word is split, joined or unquoted. A failure names
  // the words joined by blanks; an empty argv or first word adds "Missing
  // command!".
  void StartVector(const char *const *argv, int flags, int fds[2], Error *e);

  // Hands the pipe ends of the last start to the caller, who closes them
  // from now on; this object keeps only the process to wait for.
  void ReleasePipes();

  // Writes all length bytes to the child's input.
  void Write(const char *data, int64_t length, Error *e);
  // Hands out pending output first: at most n - 1 bytes, then (in the last
  // place of dest) the next pending byte or the terminating zero; what was
  // not counted stays pending. Otherwise closes the input pipe, and reads up
  // to n bytes of the child's output (0 once it has ended, which closes the
  // output pipe). Returns the count, or -1 after adding "read".
  int Read(char *dest, int n, Error *e);
  // Closes the input pipe, collects the child's output (the first
  // kOutputRoom - 1 bytes are kept, the rest is read and dropped) and waits
  // for the child. On a non-zero exit status returns the output, less one
  // final LF and then one final CR; on 0 returns null and the output stays
  // pending for Read. The text belongs to this object and always ends with
  // a zero byte.
  //
  // With keep_rest, collection stops once the room is full: the rest of
  // the output stays in the pipe for Read and the child is not waited for
  // (Started() stays true), so the caller takes its status with Wait once
  // Read reports the end. Null is returned then.
  const StrBuf *ReadAllOutput(Error *e, bool keep_rest = false);
  // The output collected and not yet handed out by Read.
  const StrPtr &PendingOutput() const { return pending_; }

 private:
  void CloseInput();
  void CloseOutput();
  // Drops the first count pending bytes.
  void ConsumePending(uint32_t count);
  // The start shared by Start and StartVector: argv null splits command.
  void StartWith(const char *command, const char *const *argv, int flags,
                 int fds[2], Error *e);

  int output_fd_ = -1;  // read end of the child's output
  int input_fd_ = -1;   // write end of the child's input
  StrBuf pending_;
};

#endif  // QF_FOUNDATION_CHILDPROCESS_H_
