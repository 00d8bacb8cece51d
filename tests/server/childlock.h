// A lock held by another process: a forked child takes an entity lock
// through server locks of its own and keeps it until released, so that a
// test sees what a second server process sees.
#ifndef QF_TESTS_SERVER_CHILDLOCK_H_
#define QF_TESTS_SERVER_CHILDLOCK_H_

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "server/serverenvironment.h"
#include "server/serverlocks.h"

class ChildLock {
 public:
  ChildLock() = default;
  ChildLock(const ChildLock &) = delete;
  ChildLock &operator=(const ChildLock &) = delete;
  ~ChildLock() { Release(); }

  // Forks a child that locks (type, name) under env's lock directory
  // (relative to the current directory) and waits. True once it holds it.
  bool Hold(const ServerEnvironment *env, const char *type, const char *name) {
    if (pipe(ready_) != 0 || pipe(done_) != 0) return false;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      ServerLocks locks(env);
      Error e;
      locks.Lock(StrPtr(type), StrPtr(name), 0, &e);
      char c = e.Failed() ? 'n' : 'y';
      if (write(ready_[1], &c, 1) != 1) _exit(2);
      if (read(done_[0], &c, 1) != 1) _exit(2);
      _exit(0);
    }
    char c = 0;
    return pid_ > 0 && read(ready_[0], &c, 1) == 1 && c == 'y';
  }

  // Lets the child go and reaps it: true when it ended cleanly.
  bool Release() {
    if (pid_ <= 0) return false;
    const bool told = write(done_[1], "x", 1) == 1;
    int status = -1;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    for (int fd : {ready_[0], ready_[1], done_[0], done_[1]}) close(fd);
    return told && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1};
  int done_[2] = {-1, -1};
};

#endif  // QF_TESTS_SERVER_CHILDLOCK_H_
