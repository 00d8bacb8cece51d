// Runs a built program for an end-to-end test: in a fresh temporary
// directory of its own, with given arguments and standard input, capturing
// standard output, standard error and the exit status.
//
// The child starts with every signal at its default disposition and none
// blocked, as from a shell, so whatever the program ignores it ignores by
// itself. Its standard input is a pipe that is closed after the given text,
// so a program that reads past it sees the end of input.
//
// Thread rules: one run per thread at a time; the test process ignores
// SIGPIPE (a child that exits before reading its input must not end it).
#ifndef QF_TESTS_E2E_RUNPROGRAM_H_
#define QF_TESTS_E2E_RUNPROGRAM_H_

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char **environ;

namespace e2e {

struct ProgramResult {
  std::string out;
  std::string err;
  int status = -1;      // the exit status, or -1 when the child was killed
  int signal = 0;       // the signal that ended it, or 0
  std::string failure;  // why the child could not be run; empty on success
};

// A temporary directory that is removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qf-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data())) {
      path_ = std::filesystem::canonical(pattern).string();
    }
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Waits for pid to end and puts how it ended into *result.
inline void AwaitExit(pid_t pid, ProgramResult *result) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) {
      result->failure = "waitpid";
      return;
    }
  }
  if (WIFEXITED(wstatus)) {
    result->status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result->signal = WTERMSIG(wstatus);
  }
}

// Reads the program's output (fds[0]) and error (fds[1]) pipes into
// *result until both are closed, then closes what is left. Before each wait
// tick() says how long the wait may last (milliseconds), and may act on the
// program meanwhile; after output arrives, on_output() may look at it.
template <typename Tick, typename OnOutput>
void DrainOutputs(int fds[2], ProgramResult *result, Tick tick,
                  OnOutput on_output) {
  while (fds[0] >= 0 || fds[1] >= 0) {
    const int wait_ms = tick();
    pollfd polls[2];
    int n = 0;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) polls[n++] = {fds[i], POLLIN, 0};
    }
    if (poll(polls, n, wait_ms < 0 ? 0 : wait_ms) < 0 && errno != EINTR) {
      result->failure = "poll";
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!polls[i].revents) continue;
      char buffer[4096];
      const ssize_t got = read(polls[i].fd, buffer, sizeof(buffer));
      const bool is_out = polls[i].fd == fds[0];
      if (got > 0) {
        (is_out ? result->out : result->err).append(buffer, got);
        if (is_out) on_output();
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(polls[i].fd);
        fds[is_out ? 0 : 1] = -1;
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0) close(fds[i]);
  }
}

// Starts program with args (argv[0] is the program path) in directory dir,
// its standard input from in_fd (-1: "/dev/null"), its output and error to
// out_fd and err_fd. Every signal but keep (0: none) starts at its default
// disposition, keep as the test process has it; none is blocked. Returns
// posix_spawn's error number.
inline int SpawnProgramIn(const std::string &dir, const std::string &program,
                          const std::vector<std::string> &args, int in_fd,
                          int out_fd, int err_fd, pid_t *pid, int keep = 0) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd < 0) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  if (keep) sigdelset(&all, keep);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char *> argv;
  std::string argv0 = program;
  argv.push_back(argv0.data());
  std::vector<std::string> copies(args);
  for (std::string &a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  const int rc =
      posix_spawn(pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// Runs program with args (argv[0] is the program path) in directory dir.
inline ProgramResult RunProgramIn(const std::string &dir,
                                  const std::string &program,
                                  const std::vector<std::string> &args,
                                  const std::string &input) {
  ProgramResult result;
  signal(SIGPIPE, SIG_IGN);

  int pipes[3][2];
  for (int i = 0; i < 3; ++i) {
    if (pipe2(pipes[i], O_CLOEXEC) != 0) {
      for (int j = 0; j < i; ++j) {
        close(pipes[j][0]);
        close(pipes[j][1]);
      }
      result.failure = "pipe";
      return result;
    }
  }
  int *in_pipe = pipes[0];
  int *out_pipe = pipes[1];
  int *err_pipe = pipes[2];

  pid_t pid = -1;
  const int rc = SpawnProgramIn(dir, program, args, in_pipe[0], out_pipe[1],
                                err_pipe[1], &pid);
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    result.failure = "posix_spawn: " + std::to_string(rc);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }

  // Feed the input and drain both outputs together, so that neither side
  // waits on a full pipe.
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out_pipe[0];
  int err_fd = err_pipe[0];
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      result.failure = "poll";
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w =
            write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
        if (written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buffer[4096];
      ssize_t r = read(fds[i].fd, buffer, sizeof(buffer));
      if (r > 0) {
        (fds[i].fd == out_fd ? result.out : result.err).append(buffer, r);
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        if (fds[i].fd == out_fd) {
          close(out_fd);
          out_fd = -1;
        } else {
          close(err_fd);
          err_fd = -1;
        }
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);

  AwaitExit(pid, &result);
  return result;
}

// How RunProgramUnder starts and watches the program.
struct RunConditions {
  // A limit the program starts under (setrlimit of resource to value, the
  // hard limit kept); resource -1: none.
  int resource = -1;
  rlim_t value = 0;
  // The program is killed (SIGKILL, result.signal) once it has run this
  // long; 0: never.
  int seconds = 0;
  // Sent once when standard output first holds trigger; 0: none.
  int signal = 0;
  std::string trigger;
  // The program runs as this user and group (set after the limit, so that
  // a per-user limit counts that user's processes); -1: as the test runs.
  int user = -1;
  // dir is removed once the program's current folder, before it starts
  // (dir must be empty): a current folder deleted from elsewhere.
  bool start_dir_removed = false;
};

// Runs program with args (argv[0] is the program path) in directory dir,
// standard input from "/dev/null", under the conditions given. Forked, so
// that the limit is set in the child alone before the program starts.
inline ProgramResult RunProgramUnder(const std::string &dir,
                                     const std::string &program,
                                     const std::vector<std::string> &args,
                                     const RunConditions &conditions) {
  ProgramResult result;
  signal(SIGPIPE, SIG_IGN);
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    result.failure = "pipe";
    return result;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    result.failure = "pipe";
    return result;
  }
  // Everything the child needs is made before the fork: it only calls
  // what is safe there.
  std::vector<std::string> copies(args);
  copies.insert(copies.begin(), program);
  std::vector<char *> argv;
  for (std::string &a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    result.failure = "fork";
    return result;
  }
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out_pipe[1], 1) < 0 ||
        dup2(err_pipe[1], 2) < 0 || chdir(dir.c_str()) != 0) {
      _exit(126);
    }
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &fallback, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (conditions.start_dir_removed && rmdir(dir.c_str()) != 0) _exit(123);
    if (conditions.resource >= 0) {
      struct rlimit limit;
      getrlimit(conditions.resource, &limit);
      limit.rlim_cur = conditions.value;
      if (setrlimit(conditions.resource, &limit) != 0) _exit(125);
    }
    if (conditions.user >= 0 &&
        (setgroups(0, nullptr) != 0 || setgid(conditions.user) != 0 ||
         setuid(conditions.user) != 0)) {
      _exit(124);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  const auto give_up = std::chrono::steady_clock::now() +
                       std::chrono::seconds(conditions.seconds);
  bool killed = false;
  bool signalled = false;
  int fds[2] = {out_pipe[0], err_pipe[0]};
  DrainOutputs(
      fds, &result,
      [&] {
        if (conditions.seconds > 0 && !killed &&
            std::chrono::steady_clock::now() >= give_up) {
          kill(pid, SIGKILL);
          killed = true;
        }
        return 200;
      },
      [&] {
        if (conditions.signal && !signalled &&
            result.out.find(conditions.trigger) != std::string::npos) {
          kill(pid, conditions.signal);
          signalled = true;
        }
      });
  AwaitExit(pid, &result);
  return result;
}

// Runs program in a fresh temporary directory that is removed afterwards.
inline ProgramResult RunProgram(const std::string &program,
                                const std::vector<std::string> &args,
                                const std::string &input = "") {
  TempDir dir;
  if (dir.path().empty()) {
    ProgramResult result;
    result.failure = "mkdtemp";
    return result;
  }
  return RunProgramIn(dir.path(), program, args, input);
}

}  // namespace e2e

#endif  // QF_TESTS_E2E_RUNPROGRAM_H_
