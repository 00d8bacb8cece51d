// qf-jnl2root DIR FILE: replays the pv records of the journal text in FILE
// into the server root DIR, making the tables they name. Rows put before an
// error stay; the error names the line and the status is 1. Usage errors
// give status 2.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/rootkit.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qf-jnl2root DIR FILE\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string file = argv[2];
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "qf-jnl2root: %s: %s\n", file.c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    std::fprintf(stderr, "qf-jnl2root: %s: read failed\n", file.c_str());
    return 1;
  }
  rootkit::RootSession session(dir, 2);
  if (!session.Failure().empty()) {
    std::fprintf(stderr, "qf-jnl2root: %s\n", session.Failure().c_str());
    return 1;
  }
  const std::string failure =
      rootkit::ReplayJournal(&session, text.str(), file);
  if (!failure.empty()) {
    std::fprintf(stderr, "qf-jnl2root: %s\n", failure.c_str());
    return 1;
  }
  return 0;
}
