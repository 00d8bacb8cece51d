// qf-jnl2root [-C n] DIR FILE: replays the pv records of the journal text in
// FILE into the server root DIR, making (empty where the journal names none)
// every table file a server holds in a root. -C n stamps the
// new table files with case mode n (0 case-sensitive, 1 case-insensitive,
// 2 hybrid) and orders their keys by it; without it the process's case mode
// (1) is used. Rows put before an error stay; the error names the line and
// the status is 1. Usage errors (a wrong argument count, a -C value other
// than 0, 1 or 2) give status 2.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/rootkit.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: qf-jnl2root [-C n] DIR FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  int case_mode = -1;
  int first = 1;
  if (argc == 5 && std::strcmp(argv[1], "-C") == 0) {
    const std::string mode = argv[2];
    if (mode != "0" && mode != "1" && mode != "2") return Usage();
    case_mode = mode[0] - '0';
    first = 3;
  }
  if (argc - first != 2) return Usage();
  const std::string dir = argv[first];
  const std::string file = argv[first + 1];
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
  rootkit::RootSession session(dir, 2, case_mode);
  if (!session.Failure().empty()) {
    std::fprintf(stderr, "qf-jnl2root: %s\n", session.Failure().c_str());
    return 1;
  }
  // Every table file a server holds, as in a root a server made.
  std::string failure = session.MakeTableFiles();
  if (failure.empty()) {
    failure = rootkit::ReplayJournal(&session, text.str(), file);
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "qf-jnl2root: %s\n", failure.c_str());
    return 1;
  }
  return 0;
}
