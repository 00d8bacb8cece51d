/*
 * Console helpers for POSIX. The standard streams are descriptors 1 and 2, queried with fcntl and
 * isatty. WriteStdStream flushes the matching stdio stream and loops write until every byte is
 * out. WriteStdStreamWithin polls against one deadline for the whole text and writes at most
 * PIPE_BUF bytes per round. The debugger calls do nothing.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
    // A short write moves past the bytes taken, and the loop retries the rest.
    text += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteStdStreamWithin(StdStream stream, const char *text, size_t length,
                          int wait_ms) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers all rounds. Example: with wait_ms 500, if 300 ms pass before the first
  // write, the next poll waits at most 200 ms.
  const Clock::time_point give_up =
      Clock::now() + std::chrono::milliseconds(wait_ms);
  while (length > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          give_up - Clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd ready = {stream, POLLOUT, 0};
    const int n = poll(&ready, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    // A timeout, or readiness without POLLOUT, gives false even if part of the text was already
    // written.
    if (n <= 0 || !(ready.revents & POLLOUT)) return false;
    // A pipe that polls writable takes PIPE_BUF bytes without waiting; the
    // descriptor is shared with other processes, so it is not made
    // non-blocking.
    const ssize_t wrote =
        write(stream, text, std::min<size_t>(length, PIPE_BUF));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text += wrote;
    length -= static_cast<size_t>(wrote);
  }
  return true;
}

bool DebuggerAttached() { return false; }

void DebuggerOutput(const char *) {}

void DebuggerBreak() {}
