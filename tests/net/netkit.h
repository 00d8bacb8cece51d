// Helpers shared by the network tests: reading a socket option back, the
// seeded byte sequence that qf-netpeer streams, and whether ::1 is usable.
#ifndef QF_TESTS_NET_NETKIT_H_
#define QF_TESTS_NET_NETKIT_H_

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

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

}  // namespace netkit

#endif  // QF_TESTS_NET_NETKIT_H_
