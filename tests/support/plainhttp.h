// Socket and text helpers shared by the stand-in object service and the
// test kit's client of it.
#ifndef QF_TESTS_SUPPORT_PLAINHTTP_H_
#define QF_TESTS_SUPPORT_PLAINHTTP_H_

#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace plainhttp {

// Sends all of bytes; false when the connection broke.
inline bool SendAll(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Header names compare without case.
inline std::string Lower(std::string s) {
  for (char &c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace plainhttp

#endif  // QF_TESTS_SUPPORT_PLAINHTTP_H_
