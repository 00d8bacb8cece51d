#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

bool StdStreamPresent(StdStream stream) { return fcntl(stream, F_GETFD) != -1; }

bool StdStreamIsTerminal(StdStream stream) { return isatty(stream) == 1; }

bool WriteStdStream(StdStream stream, const char *text, size_t length) {
  std::fflush(stream == kStdOutput ? stdout : stderr);
  while (length > 0) {
    ssize_t n = write(stream, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool DebuggerAttached() { return false; }

void DebuggerOutput(const char *) {}

void DebuggerBreak() {}
