/*
 * Creates anonymous pipes and child processes over POSIX and reaps them, with a fault table per
 * kind of call checked before any system call is made. NativeMakePipe and NativeSpawn consult
 * Injected first, so an armed fault fails them with the chosen errno while nothing is opened or
 * started. NativeSpawn builds file actions and spawn attributes, starts the child, then destroys
 * both whatever the outcome, turning the returned error number into errno.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/signals.h"

extern char **environ;

namespace platform {
namespace {

struct Fault {
  std::atomic<int> error{0};
  std::atomic<int> left{0};  // -1: every call
};
Fault g_faults[static_cast<int>(ProcessOp::kCount)];

// True (errno set) when an armed fault takes this call.
bool Injected(ProcessOp op) {
  Fault &fault = g_faults[static_cast<int>(op)];
  int left = fault.left.load();
  while (left != 0) {
    // A negative count is never decremented, so it fails every call; a positive one is taken down
    // by one with a retrying exchange, so two racing callers can't both use the last unit. With
    // left at 2, two calls fail and the third reaches the system.
    if (left < 0 || fault.left.compare_exchange_weak(left, left - 1)) {
      errno = fault.error.load();
      return true;
    }
  }
  return false;
}

// Moves a close-on-exec descriptor above the standard streams' numbers; a
// pipe made while one of them is closed would otherwise take its number, and
// a dup2 onto the same number keeps close-on-exec.
int AboveStandardStreams(int fd) {
  if (fd > 2) return fd;
  // Takes the lowest free number from 3 up, then closes the original; on failure the original is
  // closed all the same and its errno kept.
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int saved = errno;
  close(fd);
  errno = saved;
  return moved;
}

bool GivesStandardStreams(int mode) {
  return mode != kCreateNewConsole && mode != kCreateDetachedGroup;
}

}  // namespace

void ArmProcessFault(ProcessOp op, int error, int count) {
  Fault &fault = g_faults[static_cast<int>(op)];
  fault.error.store(error);
  fault.left.store(count);
}

void ClearProcessFaults() {
  for (Fault &fault : g_faults) fault.left.store(0);
}

int NativeMakePipe(int fds[2]) {
  if (Injected(ProcessOp::kPipe)) return -1;
  int made[2];
  if (pipe2(made, O_CLOEXEC) != 0) return -1;
  made[0] = AboveStandardStreams(made[0]);
  made[1] = AboveStandardStreams(made[1]);
  // When only one end could be moved, the other is closed so the call leaves nothing open, and the
  // first failure's errno is the one returned.
  if (made[0] < 0 || made[1] < 0) {
    const int saved = errno;
    if (made[0] >= 0) close(made[0]);
    if (made[1] >= 0) close(made[1]);
    errno = saved;
    return -1;
  }
  fds[0] = made[0];
  fds[1] = made[1];
  return 0;
}

int NativeSpawn(char *const argv[], int mode, int stdin_fd, int stdout_fd,
                int stderr_fd, pid_t *pid) {
  if (!argv || !argv[0] || !argv[0][0]) {
    errno = ENOENT;
    return -1;
  }
  if (Injected(ProcessOp::kSpawn)) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  rc = posix_spawnattr_init(&attr);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    errno = rc;
    return -1;
  }

  if (GivesStandardStreams(mode)) {
    const int streams[3] = {stdin_fd, stdout_fd, stderr_fd};
    for (int target = 0; target < 3 && rc == 0; ++target) {
      // A stream already at its own number needs no action; -1 keeps the parent's stream.
      if (streams[target] >= 0 && streams[target] != target) {
        rc =
            posix_spawn_file_actions_adddup2(&actions, streams[target], target);
      }
    }
  }
  if (rc == 0 && mode == kCreateDetachedGroup) {
    // Group 0 makes the child's own pid its process group id.
    rc = posix_spawnattr_setpgroup(&attr, 0);
    if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  }
  // Our own blocked SIGINT and ignored SIGPIPE are not the child's business.
  if (rc == 0) rc = PrepareChildSignals(&attr);

  pid_t child = 0;
  if (rc == 0)
    rc = posix_spawnp(&child, argv[0], &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  *pid = child;
  return 0;
}

int NativeWaitProcess(pid_t pid) {
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace platform
