// Helpers shared by the network tests: reading a socket option back, the
// seeded byte sequence that qf-netpeer streams, whether ::1 is usable, and
// a child program (qf-netpeer) with its output on a pipe.
#ifndef QF_TESTS_NET_NETKIT_H_
#define QF_TESTS_NET_NETKIT_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/socket.h"

extern char **environ;

namespace netkit {

// An int option of fd as getsockopt reads it; -1 (with a failure) when it
// cannot be read.
inline int Option(int fd, int level, int option) {
  int value = -1;
  socklen_t n = sizeof(value);
  EXPECT_EQ(0, getsockopt(fd, level, option, &value, &n));
  return value;
}

// n bytes of the sequence of seed, as qf-netpeer makes them.
inline std::string Sequence(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char &c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

// A whole RPC frame with the named variables in order (the last is
// normally "func"), as a peer sends it.
inline std::string RpcFrame(
    const std::vector<std::pair<std::string, std::string>> &vars) {
  std::string body;
  for (const auto &[name, value] : vars) {
    body += name;
    body.push_back('\0');
    for (int i = 0; i < 4; ++i) {
      body.push_back(static_cast<char>(value.size() >> (8 * i)));
    }
    body += value;
    body.push_back('\0');
  }
  std::string frame(5, '\0');
  for (int i = 0; i < 4; ++i) {
    frame[1 + i] = static_cast<char>(body.size() >> (8 * i));
  }
  frame[0] = static_cast<char>(frame[1] ^ frame[2] ^ frame[3] ^ frame[4]);
  return frame + body;
}

// Bytes as lower-case hex (qf-netpeer's send mode takes them so).
inline std::string Hex(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// A call to start compression followed by bytes that are no deflate data
// (0xFF opens a block of the reserved type).
inline std::string CompressThenGarbage() {
  return RpcFrame({{"func", "compress1"}}) + std::string(16, '\xff');
}

// Whether a socket can be bound to ::1 here (some containers have no IPv6).
inline bool CanBindIPv6Loopback() {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

// A connected pair of raw sockets over loopback (IPv4 or IPv6); false when
// the family cannot be bound here.
inline bool ConnectedPair(int family, int *client, int *server) {
  sockaddr_storage a{};
  socklen_t n;
  if (family == AF_INET) {
    auto *in = reinterpret_cast<sockaddr_in *>(&a);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    n = sizeof(*in);
  } else {
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&a);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    n = sizeof(*in6);
  }
  int listener = platform::SocketOpen(family, SOCK_STREAM, 0);
  if (listener < 0) return false;
  if (platform::SocketBind(listener, reinterpret_cast<sockaddr *>(&a), n) !=
          0 ||
      platform::SocketListen(listener, 1) != 0 ||
      platform::SocketLocalName(listener, reinterpret_cast<sockaddr *>(&a),
                                &n) != 0) {
    platform::SocketClose(listener);
    return false;
  }
  *client = platform::SocketOpen(family, SOCK_STREAM, 0);
  bool ok =
      *client >= 0 && platform::SocketConnect(
                          *client, reinterpret_cast<sockaddr *>(&a), n) == 0;
  *server = ok ? platform::SocketAccept(listener, nullptr, nullptr) : -1;
  platform::SocketClose(listener);
  return ok && *server >= 0;
}

// A raw socket connected to 127.0.0.1:port; -1 on failure.
inline int ConnectTo(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0 &&
      connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// The local port of a socket.
inline int BoundPort(int fd) {
  sockaddr_storage a{};
  socklen_t n = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
  return a.ss_family == AF_INET6
             ? ntohs(reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port)
             : ntohs(reinterpret_cast<sockaddr_in *>(&a)->sin_port);
}

// A child program with its standard output on a pipe.
class Child {
 public:
  Child(const std::vector<std::string> &args, bool quiet_stderr = false) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (quiet_stderr) {
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char *> argv;
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) !=
        0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = fdopen(out[0], "r");
    // Unbuffered, so that LineWithin's wait sees every byte not yet read.
    if (out_) setvbuf(out_, nullptr, _IONBF, 0);
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      Wait();
    }
    if (out_) fclose(out_);
  }

  pid_t Pid() const { return pid_; }
  bool Started() const { return pid_ > 0 && out_; }
  // The next line of output without its newline; "" at the end.
  std::string Line() {
    std::string line;
    if (!out_) return line;
    for (int c; (c = fgetc(out_)) != EOF && c != '\n';) {
      line.push_back(static_cast<char>(c));
    }
    return line;
  }
  // As Line, but gives up when no byte comes for ms milliseconds, with what
  // came so far followed by "<timeout>".
  std::string LineWithin(int ms) {
    std::string line;
    if (!out_) return line;
    for (;;) {
      pollfd p{fileno(out_), POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return line + "<timeout>";
      int c = fgetc(out_);
      if (c == EOF || c == '\n') return line;
      line.push_back(static_cast<char>(c));
    }
  }
  // The exit status (-1 when it did not exit normally).
  int Wait() {
    if (pid_ <= 0) return status_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  FILE *out_ = nullptr;
  int status_ = -1;
};

}  // namespace netkit

#endif  // QF_TESTS_NET_NETKIT_H_
