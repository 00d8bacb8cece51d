// qf_remote_bench: a revision read from another server through DmRemoteLbr
// over loopback TCP, against a plain socket copy of the same bytes into a
// file, measured in the same run.
//
//   qf_remote_bench [--mb M] [--runs R]
//
// The other server (a thread of this process) answers "rmt-FileFetch" with
// M MiB (default 256) of a plain revision in 64 KiB "dmr-FileFetch" calls
// and "release"; the librarian fetches it into its temporary file and the
// bench reads it to the end. The floor sends the same bytes over a blocking
// socket pair and writes them into a file as they arrive. Prints MiB/s of
// each (best of R runs, default 3) and the ratio (goal: at least 0.5).
#include <fcntl.h>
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

#include "bench/net/loopback.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "net/dmremotelbr.h"
#include "net/dmremoteserver.h"
#include "net/netendpoint.h"
#include "net/rpc.h"

namespace {

constexpr int kBlock = 64 << 10;
int64_t g_bytes = 256ll << 20;
std::string g_block;

using benchnet::Seconds;

void Fetch(Rpc *rpc, Error *) {
  for (int64_t sent = 0; sent < g_bytes; sent += kBlock) {
    int n = static_cast<int>(std::min<int64_t>(kBlock, g_bytes - sent));
    rpc->Store(StrPtr("data"), StrPtr(g_block.data(), n));
    rpc->Invoke("dmr-FileFetch");
  }
  rpc->Invoke("release");
  rpc->FlushTransport();
}

const RpcDispatch kServerTable[] = {{"rmt-FileFetch", Fetch},
                                    {nullptr, nullptr}};

// One fetch through the librarian; seconds, or -1 when it failed.
double ThroughLbr() {
  RpcService service;
  service.SetKind(RpcService::kAccept);
  service.AddHandlers(kServerTable);
  Error e;
  service.SetEndpoint(StrPtr("127.0.0.1:0"), &e);
  service.Endpoint()->Listen(&e);
  if (e.Failed()) return -1;
  sockaddr_storage a{};
  socklen_t n = sizeof(a);
  getsockname(service.Endpoint()->GetFd(), reinterpret_cast<sockaddr *>(&a), &n);
  const int port = ntohs(reinterpret_cast<sockaddr_in *>(&a)->sin_port);
  std::thread server([&] {
    Rpc rpc(&service);
    Error se;
    rpc.Connect(&se);
    while (!se.Failed() && !rpc.Dropped()) rpc.Dispatch();
  });
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const StrPtr program("qf_remote_bench");
  double seconds = -1;
  {
    DmRemoteServer remote(StrPtr("rem"), StrPtr(address.c_str()), 0, nullptr,
                          &program);
    DmRemoteLbr lbr(&remote, StrPtr("1"), StrPtr("//depot/big"), StrPtr("1.1"),
                    StrPtr("//depot/big"), StrPtr("0"));
    std::vector<char> buffer(kBlock);
    auto start = std::chrono::steady_clock::now();
    Error le;
    lbr.Open(0, &le);
    int64_t total = 0;
    while (!le.Failed()) {
      int got = lbr.Read(buffer.data(), kBlock, &le);
      if (got <= 0) break;
      total += got;
    }
    lbr.Close(&le);
    if (!le.Failed() && total == g_bytes) seconds = Seconds(start);
  }
  server.join();
  return seconds;
}

// The floor: the same bytes over a blocking socket pair into a file.
double Floor() {
  int a = -1, b = -1;
  if (!benchnet::Pair(&a, &b)) return -1;
  std::thread sender([&] {
    for (int64_t sent = 0; sent < g_bytes;) {
      ssize_t w = send(a, g_block.data(),
                       static_cast<size_t>(std::min<int64_t>(kBlock, g_bytes - sent)), 0);
      if (w <= 0) break;
      sent += w;
    }
    close(a);
  });
  char path[] = "/tmp/qf_remote_bench_XXXXXX";
  int fd = mkstemp(path);
  std::vector<char> buffer(kBlock);
  auto start = std::chrono::steady_clock::now();
  int64_t total = 0;
  for (ssize_t got; (got = recv(b, buffer.data(), buffer.size(), 0)) > 0;) {
    if (write(fd, buffer.data(), static_cast<size_t>(got)) != got) break;
    total += got;
  }
  double seconds = Seconds(start);
  sender.join();
  close(b);
  close(fd);
  unlink(path);
  return total == g_bytes ? seconds : -1;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mb") == 0) g_bytes = std::atoll(argv[i + 1]) << 20;
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  TunableTable::SetFromText(StrPtr("net.maxwait=60"));
  g_block.assign(kBlock, 'r');
  double best_lbr = 1e300, best_floor = 1e300;
  for (int r = 0; r < runs; ++r) {
    double l = ThroughLbr();
    double f = Floor();
    if (l < 0 || f < 0) {
      std::fprintf(stderr, "qf_remote_bench: a run failed\n");
      return 1;
    }
    best_lbr = std::min(best_lbr, l);
    best_floor = std::min(best_floor, f);
  }
  const double mib = static_cast<double>(g_bytes) / (1 << 20);
  std::printf("DmRemoteLbr read   %8.1f MiB/s\n", mib / best_lbr);
  std::printf("socket into a file %8.1f MiB/s\n", mib / best_floor);
  std::printf("ratio %.2f (goal >= 0.50)\n", best_floor / best_lbr);
  return 0;
}
