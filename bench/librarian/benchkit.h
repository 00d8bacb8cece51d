// What the librarian benchmarks share: their option parsing and the start
// of a peer tool.
#ifndef QF_BENCH_LIBRARIAN_BENCHKIT_H_
#define QF_BENCH_LIBRARIAN_BENCHKIT_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

extern char **environ;

namespace benchkit {

struct NumberOption {
  const char *name;  // "--lines"
  long *value;
};

// Reads "--name value" pairs into the numbers and "--dir D" into *dir;
// false on anything else.
inline bool ParseOptions(int argc, char **argv,
                         std::initializer_list<NumberOption> numbers,
                         std::string *dir) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    if (arg == "--dir") {
      *dir = argv[++i];
      continue;
    }
    bool known = false;
    for (const NumberOption &o : numbers) {
      if (arg == o.name) {
        *o.value = std::atol(argv[++i]);
        known = true;
        break;
      }
    }
    if (!known) return false;
  }
  return true;
}

// Runs args (a program on the search path) in dir, standard input empty and
// standard output to out; its exit status, or -1.
inline int Spawn(const std::string &dir, std::vector<std::string> args,
                 const std::string &out = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  const int rc =
      posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace benchkit

#endif  // QF_BENCH_LIBRARIAN_BENCHKIT_H_
