/*
 * Starts a command as a child process, either split into words or from a given argument vector,
 * through platform::NativeSpawn, and can join it to this process by anonymous pipes. ChildProcess
 * holds only the process id and reaps the process in Wait, which the destructor calls unless the
 * object is detached. PipedChildProcess adds this side's pipe ends and a pending buffer: StartWith
 * makes the pipes, spawns, then closes the child's ends. Write feeds input, while Read and
 * ReadAllOutput close the input pipe before reading so the child sees the end of its input.
 * ReadAllOutput fills pending_, which Read hands out before it reads the pipe again.
 */
#include "foundation/childprocess.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/msgchild.h"
#include "foundation/strtemplate.h"
#include "platform/nativefile.h"
#include "platform/process.h"

namespace {

// Closing is skipped for -1 and the end is always left at -1, so a second call on the same end
// closes nothing.
void ClosePipeEnd(int *fd) {
  if (*fd >= 0) platform::NativeClose(*fd);
  *fd = -1;
}

}  // namespace

// --- ChildProcess ---

ChildProcess::~ChildProcess() {
  if (!detached_) Wait();
}

int ChildProcess::Wait() {
  // A pid of 0 means nothing was started or it was reaped already, so there is nothing to wait
  // for.
  if (pid_ <= 0) return 0;
  const int status = platform::NativeWaitProcess(pid_);
  // Forgetting the pid keeps a later Wait, or the destructor, from waiting on it again.
  pid_ = 0;
  return status;
}

bool ChildProcess::Create(const char *command, int mode, int stdin_fd,
                          int stdout_fd, int stderr_fd, Error *e) {
  const size_t length = std::strlen(command);
  // A word takes at least one byte and one separator, so this many slots
  // (and the closing null) hold every word of the text.
  const size_t slots = length / 2 + 2;
  std::unique_ptr<char *[]> words(new char *[slots]);
  StrBuf work;
  // At most slots - 1 words are written, which leaves the last slot for the null; for "ls -l",
  // slots is 4 and words becomes "ls", "-l", null. work holds the words' text and lives until
  // CreateVector returns.
  const int count =
      SplitWords(&work, command, words.get(), static_cast<int>(slots - 1), ' ');
  words[count] = nullptr;

  return CreateVector(words.get(), command, mode, stdin_fd, stdout_fd,
                      stderr_fd, e);
}

bool ChildProcess::CreateVector(char *const *argv, const char *command,
                                int mode, int stdin_fd, int stdout_fd,
                                int stderr_fd, Error *e) {
  pid_t pid = 0;
  int rc = -1;
  // Setting errno gives AddSystemError a system text for a command of only blanks.
  if (!argv[0]) {
    errno = ENOENT;  // only blanks: there is no program to run
  } else {
    rc = platform::NativeSpawn(argv, mode, stdin_fd, stdout_fd, stderr_fd,
                               &pid);
  }
  if (rc != 0) {
    AddSystemError(e, "Execution Failed", command);
    return false;
  }
  // pid_ changes only on success, so after a failed start Started() stays false.
  pid_ = pid;
  return true;
}

// --- PipedChildProcess ---

PipedChildProcess::~PipedChildProcess() {
  CloseInput();
  CloseOutput();
  pending_ = StrBuf();
  // The base destructor waits unless detached.
}

void PipedChildProcess::CloseInput() { ClosePipeEnd(&input_fd_); }

void PipedChildProcess::CloseOutput() { ClosePipeEnd(&output_fd_); }

void PipedChildProcess::StartArgs(const char *const *argv, int flags,
                                  int fds[2], Error *e) {
  Start(argv ? argv[0] : nullptr, flags, fds, e);
}

void PipedChildProcess::Start(const char *command, int flags, int fds[2],
                              Error *e) {
  StartWith(command, nullptr, flags, fds, e);
}

void PipedChildProcess::StartVector(const char *const *argv, int flags,
                                    int fds[2], Error *e) {
  if (!argv || !argv[0] || !*argv[0]) {
    e->AddMessage(MsgChild::kMissingCommand);
    return;
  }
  // The joined text only names the command in failure messages; argv itself goes to the spawn
  // unchanged.
  StrBuf joined;
  for (const char *const *word = argv; *word; ++word) {
    if (word != argv) joined.AppendChar(' ');
    joined.AppendText(*word);
  }
  StartWith(joined.Text(), argv, flags, fds, e);
}

void PipedChildProcess::StartWith(const char *command,
                                  const char *const *argv, int flags,
                                  int fds[2], Error *e) {
  if (!command || !*command) {
    e->AddMessage(MsgChild::kMissingCommand);
    return;
  }
  // Closing the old input before the wait lets a child that reads to the end of its input finish,
  // so the wait can return.
  if (Started() || input_fd_ >= 0 || output_fd_ >= 0) {
    CloseInput();
    CloseOutput();
    Wait();
  }
  pending_.Clear();
  pending_.NulTerminate();

  bool failed = false;
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  // Without kStartNoOutputPipe both pipes are made. With it, output stays {-1, -1}, so the child
  // is given -1 for its output and writes to this process's streams.
  if (platform::NativeMakePipe(input) != 0) {
    AddSystemError(e, "pipe", "");
    failed = true;
  }
  if (!failed && !(flags & kStartNoOutputPipe) &&
      platform::NativeMakePipe(output) != 0) {
    AddSystemError(e, "pipe", "");
    failed = true;
  }

  if (!failed) {
    const int mode = (flags & kStartHidden) ? platform::kCreateHidden
                                            : platform::kCreateDetached;
    // Standard error shares the output pipe unless kStartOwnStderr is set; with no output pipe,
    // output[1] is -1 either way.
    const int child_err = (flags & kStartOwnStderr) ? -1 : output[1];
    failed = argv ? !CreateVector(const_cast<char *const *>(argv), command,
                                  mode, input[0], output[1], child_err, e)
                  : !Create(command, mode, input[0], output[1], child_err, e);
  }

  // The child's ends are the child's alone now; holding them here would keep
  // its input open and its output from ever ending.
  ClosePipeEnd(&input[0]);
  ClosePipeEnd(&output[1]);
  // This side keeps the write end of the child's input and the read end of its output.
  input_fd_ = input[1];
  output_fd_ = output[0];
  if (failed) {
    CloseInput();
    CloseOutput();
  }
  // The output's read end comes first; after a failure both entries are -1.
  fds[0] = output_fd_;
  fds[1] = input_fd_;
}

void PipedChildProcess::ReleasePipes() {
  // The ends are forgotten, not closed, so neither the destructor nor a later start closes them.
  input_fd_ = -1;
  output_fd_ = -1;
}

void PipedChildProcess::Write(const char *data, int64_t length, Error *e) {
  if (length <= 0) return;
  if (input_fd_ < 0) {
    errno = EBADF;
    AddSystemError(e, "write", "command");
    return;
  }
  // Clearing errno lets a short write that set no error be reported as EPIPE.
  errno = 0;
  const int64_t put =
      platform::NativeWrite(input_fd_, data, static_cast<uint64_t>(length));
  if (put != length) {
    if (put >= 0 && errno == 0) errno = EPIPE;
    AddSystemError(e, "write", "command");
  }
}

void PipedChildProcess::ConsumePending(uint32_t count) {
  // count is at most Length(), as Read passes; the rest moves to the front with memmove because
  // the ranges overlap.
  const uint32_t left = pending_.Length() - count;
  std::memmove(pending_.Data(), pending_.Text() + count, left);
  pending_.SetLength(left);
  pending_.NulTerminate();
}

int PipedChildProcess::Read(char *dest, int n, Error *e) {
  if (n <= 0) return 0;
  if (pending_.Length() > 0) {
    // With pending "abc" and n of 3, count is 2, dest receives "abc", 2 is returned and "c" stays
    // pending; with n of 10, dest receives "abc" and its zero, and 3 is returned.
    const uint32_t count = pending_.Length() < static_cast<uint32_t>(n - 1)
                               ? pending_.Length()
                               : static_cast<uint32_t>(n - 1);
    // The byte after the count is the next pending one or the zero that
    // ends the pending text; either way it is there to copy.
    std::memcpy(dest, pending_.Text(), count + 1);
    ConsumePending(count);
    return static_cast<int>(count);
  }
  // Input is closed before the child's output is read, so a child that waits for the end of its
  // input can go on writing.
  CloseInput();
  if (output_fd_ < 0) return 0;
  const int64_t got =
      platform::NativeRead(output_fd_, dest, static_cast<uint64_t>(n));
  if (got < 0) {
    AddSystemError(e, "read", "command");
    return -1;
  }
  // At the end of output the pipe is closed, so later calls return 0 at the check above.
  if (got == 0) CloseOutput();
  return static_cast<int>(got);
}

const StrBuf *PipedChildProcess::ReadAllOutput(Error *e, bool keep_rest) {
  pending_.Clear();
  char *room = pending_.Alloc(kOutputRoom);
  CloseInput();

  uint32_t have = 0;
  bool read_failed = false;
  // One byte of the room is held back for the terminating zero, so at most 4095 bytes are kept.
  while (output_fd_ >= 0 && have < kOutputRoom - 1) {
    const int64_t got =
        platform::NativeRead(output_fd_, room + have, kOutputRoom - 1 - have);
    if (got < 0) {
      AddSystemError(e, "read", "command");
      read_failed = true;
      break;
    }
    if (got == 0) {
      CloseOutput();
      break;
    }
    have += static_cast<uint32_t>(got);
  }
  // Returning here skips the wait, so the process stays started for the caller's later Wait.
  if (keep_rest && output_fd_ >= 0 && !read_failed) {
    pending_.SetLength(have);
    pending_.NulTerminate();
    return nullptr;
  }
  // Output past the room is read and dropped: the child must be able to
  // finish its writes before its exit status can tell whether it failed.
  char drain[4096];
  while (output_fd_ >= 0 && !read_failed) {
    const int64_t got = platform::NativeRead(output_fd_, drain, sizeof(drain));
    if (got < 0) {
      AddSystemError(e, "read", "command");
      read_failed = true;
    } else if (got == 0) {
      break;
    }
  }
  // After a failed read the child may be blocked writing; closing the pipe
  // ends that write, so the wait below returns.
  CloseOutput();
  pending_.SetLength(have);
  pending_.NulTerminate();

  // Only after the pipe is drained and closed is the wait made, so the child is not left blocked
  // on a full pipe.
  const int status = Wait();
  if (status == 0 && !read_failed) return nullptr;

  uint32_t length = pending_.Length();
  // For "failed\r\n" the kept text is "failed"; only one LF and then one CR are removed.
  if (length > 0 && pending_[length - 1] == '\n') --length;
  if (length > 0 && pending_[length - 1] == '\r') --length;
  pending_.SetLength(length);
  pending_.NulTerminate();
  return &pending_;
}
