// qf-root2jnl DIR: writes every non-empty table of the server root DIR to
// standard output as journal text, tables in table-list order and rows in key
// order, so that two roots compare as two texts. A missing root or a table
// that cannot be read gives a message and status 1; usage errors status 2.
#include <cstdio>
#include <string>

#include "tests/support/rootkit.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qf-root2jnl DIR\n");
    return 2;
  }
  // Read-only: a dump creates no table file.
  rootkit::RootSession session(argv[1], 1);
  if (!session.Failure().empty()) {
    std::fprintf(stderr, "qf-root2jnl: %s\n", session.Failure().c_str());
    return 1;
  }
  bool write_failed = false;
  const std::string failure =
      rootkit::DumpRoot(&session, [&](const StrPtr &piece) {
        if (std::fwrite(piece.Text(), 1, piece.Length(), stdout) !=
            piece.Length()) {
          write_failed = true;
        }
      });
  if (std::fflush(stdout) != 0) write_failed = true;
  if (!failure.empty()) {
    std::fprintf(stderr, "qf-root2jnl: %s\n", failure.c_str());
    return 1;
  }
  if (write_failed) {
    std::fprintf(stderr, "qf-root2jnl: writing standard output failed\n");
    return 1;
  }
  return 0;
}
