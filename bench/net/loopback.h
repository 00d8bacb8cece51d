// The loopback pair and the clock shared by the network benchmarks.
#ifndef QF_BENCH_NET_LOOPBACK_H_
#define QF_BENCH_NET_LOOPBACK_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace benchnet {

// A connected loopback pair of blocking sockets.
inline bool Pair(int *a, int *b) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof(address);
  // Port 0 from the zeroed address lets bind pick a free port, and getsockname writes that port
  // back into address so the connect below reaches this listener.
  if (bind(listener, reinterpret_cast<sockaddr *>(&address), n) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr *>(&address), &n) != 0) {
    return false;
  }
  *a = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The backlog of 1 holds this single connection, so the accept below returns it without another
  // thread.
  if (connect(*a, reinterpret_cast<sockaddr *>(&address), n) != 0) return false;
  *b = accept(listener, nullptr, nullptr);
  // Closing the listener leaves the accepted socket open.
  close(listener);
  return *b >= 0;
}

// Elapsed steady time as fractional seconds, e.g. 1500 ms gives 1.5.
inline double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace benchnet

#endif  // QF_BENCH_NET_LOOPBACK_H_
