// Stand-in for the process and anonymous-pipe calls that child processes
// (foundation/childprocess.h) make: pipes, process creation and waiting, over
// POSIX.
//
// A child is started from an argument vector with posix_spawnp; no shell
// ever reads the command, so no character in an argument has a meaning to
// anyone but the child. Every pipe end is close-on-exec in the parent, so a
// child receives only the ends that are made its standard streams.
//
// Creation modes keep the numbers of the system this was made for. Windows
// and consoles have no counterpart here:
//
//   mode  standard streams          here
//   0     given                     given streams
//   1     given (hidden window)     given streams
//   2     not given (new console)   the parent's streams
//   3     given (detached)          given streams
//   4     not given (detached)      the parent's streams, new process group
//
// Errors: calls that fail return -1 and leave errno set.
//
// Fault injection: tests arm a fault for pipes or for starts, and the next
// matching calls fail with the chosen errno without touching the system
// (running out of descriptors can't be provoked for real where the
// sanitizers need descriptors for their own checks).
//
// Thread rules: any thread may call; a child is waited for by one thread.
// Faults are process-wide; tests arm and clear them while no other thread
// starts children.
#ifndef QF_PLATFORM_PROCESS_H_
#define QF_PLATFORM_PROCESS_H_

#include <sys/types.h>

#include <cstdint>

namespace platform {

enum ProcessCreationMode : int {
  kCreateShown = 0,
  kCreateHidden = 1,
  kCreateNewConsole = 2,
  kCreateDetached = 3,
  kCreateDetachedGroup = 4,
};

// Makes an anonymous pipe: fds[0] the read end, fds[1] the write end, both
// close-on-exec and never a standard stream's number (0 to 2), so that
// making one a child's standard stream can't collide with the other.
// Returns 0, or -1 with errno set (nothing left open).
int NativeMakePipe(int fds[2]);

// Starts argv[0], searched for on PATH, with the arguments argv (ending with
// a null) and this process's environment. stdin_fd, stdout_fd and stderr_fd
// become the child's standard streams in the modes that give them; -1 keeps
// the parent's. The child starts with no signal blocked and SIGINT and
// SIGPIPE at their default dispositions. Returns 0 and sets *pid, or -1
// with errno set (ENOENT for a program that is not found).
int NativeSpawn(char *const argv[], int mode, int stdin_fd, int stdout_fd,
                int stderr_fd, pid_t *pid);

// Waits without limit for the child pid and reaps it. Returns its exit
// status (0 to 255); for a child ended by a signal, 128 plus the signal's
// number; -1 when the wait fails (errno set).
int NativeWaitProcess(pid_t pid);

// The kinds of call, for faults.
enum class ProcessOp : int {
  kPipe,
  kSpawn,
  kCount,  // names no call
};

// Arms a fault: the next count calls of op (every one when count is -1)
// fail with error. A new fault for the same op replaces the old one.
void ArmProcessFault(ProcessOp op, int error, int count = -1);
// Removes every fault.
void ClearProcessFaults();

}  // namespace platform

#endif  // QF_PLATFORM_PROCESS_H_
