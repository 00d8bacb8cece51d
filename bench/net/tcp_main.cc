// qf_net_bench: the TCP transport's throughput on loopback against a plain
// blocking send/recv floor measured in the same run.
//
//   qf_net_bench [--mb N] [--runs R]
//
// Both sides move N MiB (default 1024) each way at once. The transport side
// runs one thread per end, each driving both directions through
// SendOrReceive; the floor uses blocking sockets with one sending and one
// receiving thread per end. Prints MiB/s of each (best of R runs, default 3)
// and the ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error.h"
#include "bench/net/loopback.h"
#include "net/nettcptransport.h"

namespace {

using benchnet::Pair;
using benchnet::Seconds;

constexpr size_t kChunk = 256 << 10;

// Sends total bytes from a reused chunk and receives total bytes, both
// through the transport, until both are done.
bool DriveTransport(NetTcpTransport *t, size_t total) {
  std::vector<char> out(kChunk, 'q');
  std::vector<char> in(kChunk);
  size_t to_send = total;
  size_t to_receive = total;
  NetIoPtrs io;
  Error send_error;
  Error receive_error;
  while (to_send > 0 || to_receive > 0) {
    if (io.send_ptr == io.send_end && to_send > 0) {
      size_t n = std::min(to_send, kChunk);
      io.send_ptr = out.data();
      io.send_end = out.data() + n;
      to_send -= n;
    }
    io.recv_ptr = in.data();
    io.recv_end = in.data() + std::min(to_receive, kChunk);
    t->SendOrReceive(&io, &send_error, &receive_error);
    if (send_error.Failed() || receive_error.Failed()) return false;
    to_receive -= static_cast<size_t>(io.recv_ptr - in.data());
  }
  return true;
}

double TransportRun(size_t total) {
  int a = -1;
  int b = -1;
  if (!Pair(&a, &b)) return 0;
  NetTcpTransport client(a, false);
  NetTcpTransport server(b, true);
  bool ok_client = false;
  bool ok_server = false;
  auto start = std::chrono::steady_clock::now();
  std::thread peer([&] { ok_server = DriveTransport(&server, total); });
  ok_client = DriveTransport(&client, total);
  peer.join();
  double seconds = Seconds(start);
  return ok_client && ok_server ? seconds : 0;
}

void SendAll(int fd, size_t total) {
  std::vector<char> out(kChunk, 'q');
  while (total > 0) {
    ssize_t n = send(fd, out.data(), std::min(total, kChunk), MSG_NOSIGNAL);
    if (n <= 0) return;
    total -= static_cast<size_t>(n);
  }
}

void ReceiveAll(int fd, size_t total) {
  std::vector<char> in(kChunk);
  while (total > 0) {
    ssize_t n = recv(fd, in.data(), std::min(total, kChunk), 0);
    if (n <= 0) return;
    total -= static_cast<size_t>(n);
  }
}

double FloorRun(size_t total) {
  int a = -1;
  int b = -1;
  if (!Pair(&a, &b)) return 0;
  for (int fd : {a, b}) {
    int size = 524288;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  }
  auto start = std::chrono::steady_clock::now();
  std::thread threads[] = {
      std::thread(SendAll, a, total), std::thread(ReceiveAll, a, total),
      std::thread(SendAll, b, total), std::thread(ReceiveAll, b, total)};
  for (std::thread &t : threads) t.join();
  double seconds = Seconds(start);
  close(a);
  close(b);
  return seconds;
}

}  // namespace

int main(int argc, char **argv) {
  size_t mb = 1024;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mb") == 0)
      mb = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  size_t total = mb << 20;
  double best_transport = 0;
  double best_floor = 0;
  for (int r = 0; r < runs; ++r) {
    double f = FloorRun(total);
    double t = TransportRun(total);
    if (f <= 0 || t <= 0) {
      std::fprintf(stderr, "qf_net_bench: a run failed\n");
      return 1;
    }
    best_floor = std::max(best_floor, static_cast<double>(mb) / f);
    best_transport = std::max(best_transport, static_cast<double>(mb) / t);
  }
  std::printf("%zu MiB each way, best of %d\n", mb, runs);
  std::printf("blocking send/recv floor: %8.0f MiB/s each way\n", best_floor);
  std::printf("NetTcpTransport:          %8.0f MiB/s each way\n",
              best_transport);
  std::printf("ratio:                    %8.2f\n", best_transport / best_floor);
  return 0;
}
