// qf_rpc_bench: RPC calls on loopback TCP against plain blocking sockets
// moving the same frames, measured in the same run.
//
//   qf_rpc_bench [--calls N] [--mb M] [--runs R]
//
// Round trips: the client invokes "ping" and dispatches until the server's
// answer "release" arrives, N times (default 20000); the floor writes the
// same ping frame and reads the same answer frame with send/recv. Streaming:
// the client invokes M MiB (default 1024) of 64 KiB "data" calls (each value
// stored borrowed, as a streaming caller stores it) and then
// "done", and waits for the "release"; the floor writes the same frames and
// its reader reads each header and body before answering. Prints calls/s and
// MiB/s of each (best of R runs, default 3) and the ratios.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bench/net/loopback.h"
#include "foundation/error.h"
#include "net/rpc.h"
#include "net/rpctransport.h"

namespace {

constexpr uint32_t kDataSize = 64 << 10;

using benchnet::Seconds;

// The frame of a call with the given variables, as Rpc sends it.
std::string FrameOf(RpcSendBuffer *body) {
  const StrPtr &b = body->Bytes();
  uint32_t n = b.Length();
  std::string f(5, '\0');
  for (int i = 0; i < 4; ++i) f[1 + i] = static_cast<char>(n >> (8 * i));
  f[0] = static_cast<char>(f[1] ^ f[2] ^ f[3] ^ f[4]);
  return f + std::string(b.Text(), n);
}

std::string CallFrame(const char *function, uint32_t data_size) {
  RpcSendBuffer body;
  if (data_size) body.AddVar("data", StrPtr(std::string(data_size, 'd').c_str(), data_size));
  body.AddVar("func", StrPtr(function));
  return FrameOf(&body);
}

// The "data" calls the server took whole, checked against those sent.
size_t g_data_calls = 0;

void AnswerPing(Rpc *rpc, Error *) { rpc->Invoke("release"); }
void TakeData(Rpc *rpc, Error *) {
  StrPtr *data = rpc->LookupText("data");
  if (data && data->Length() == kDataSize) ++g_data_calls;
}

const RpcDispatch kServerTable[] = {
    {"ping", AnswerPing}, {"done", AnswerPing}, {"data", TakeData},
    {nullptr, nullptr}};

// Runs the RPC server on a thread; the client side calls through rpc.
struct RpcPair {
  RpcService server_service;
  RpcService client_service;
  std::thread server;
  Rpc *client = nullptr;

  bool Start() {
    Error e;
    server_service.SetKind(RpcService::kAccept);
    server_service.AddHandlers(kServerTable);
    server_service.SetEndpoint(StrPtr("127.0.0.1:0"), &e);
    server_service.Endpoint()->Listen(&e);
    if (e.Failed()) return false;
    sockaddr_in a{};
    socklen_t n = sizeof(a);
    getsockname(server_service.Endpoint()->GetFd(),
                reinterpret_cast<sockaddr *>(&a), &n);
    std::string port = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    client_service.SetEndpoint(StrPtr(port.c_str()), &e);
    server = std::thread([this] {
      Rpc rpc(&server_service);
      Error accept_error;
      rpc.Connect(&accept_error);
      while (!rpc.Dropped()) rpc.Dispatch();
    });
    client = new Rpc(&client_service);
    client->Connect(&e);
    return !e.Failed();
  }
  ~RpcPair() {
    delete client;
    if (server.joinable()) server.join();
  }
};

double RpcRoundTrips(int calls) {
  RpcPair pair;
  if (!pair.Start()) return 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    pair.client->Invoke("ping");
    pair.client->Dispatch();
  }
  double s = Seconds(start);
  return pair.client->Dropped() ? 0 : s;
}

double RpcStream(size_t calls) {
  RpcPair pair;
  if (!pair.Start()) return 0;
  std::string data(kDataSize, 'd');
  g_data_calls = 0;
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < calls; ++i) {
    pair.client->StoreBorrowed(StrPtr("data"), StrPtr(data.data(), kDataSize));
    pair.client->Invoke("data");
  }
  pair.client->Invoke("done");
  pair.client->Dispatch();
  double s = Seconds(start);
  // The server counted every call before it answered "done".
  return pair.client->Dropped() || g_data_calls != calls ? 0 : s;
}

// A loopback pair that sends small frames at once, as the transport does.
bool Pair(int *a, int *b) {
  if (!benchnet::Pair(a, b)) return false;
  int one = 1;
  setsockopt(*a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  setsockopt(*b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return true;
}

bool SendAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

bool RecvAll(int fd, char *p, size_t n) {
  while (n > 0) {
    ssize_t got = recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Reads one frame's header and body into buffer.
bool RecvFrame(int fd, std::string *buffer) {
  unsigned char header[5];
  if (!RecvAll(fd, reinterpret_cast<char *>(header), 5)) return false;
  int64_t n = RpcFrameLength(header);
  if (n < 0) return false;
  buffer->resize(static_cast<size_t>(n));
  return RecvAll(fd, buffer->data(), buffer->size());
}

double FloorRoundTrips(int calls) {
  int a = -1;
  int b = -1;
  if (!Pair(&a, &b)) return 0;
  std::string ping = CallFrame("ping", 0);
  std::string release = CallFrame("release", 0);
  std::thread server([&] {
    std::string in;
    for (int i = 0; i < calls; ++i) {
      if (!RecvFrame(b, &in) ||
          !SendAll(b, release.data(), release.size())) {
        return;
      }
    }
  });
  auto start = std::chrono::steady_clock::now();
  std::string in;
  bool ok = true;
  for (int i = 0; i < calls && ok; ++i) {
    ok = SendAll(a, ping.data(), ping.size()) && RecvFrame(a, &in);
  }
  double s = Seconds(start);
  server.join();
  close(a);
  close(b);
  return ok ? s : 0;
}

double FloorStream(size_t calls) {
  int a = -1;
  int b = -1;
  if (!Pair(&a, &b)) return 0;
  std::string data = CallFrame("data", kDataSize);
  std::string done = CallFrame("done", 0);
  std::string release = CallFrame("release", 0);
  std::thread server([&] {
    std::string in;
    for (size_t i = 0; i <= calls; ++i) {
      if (!RecvFrame(b, &in)) return;
    }
    SendAll(b, release.data(), release.size());
  });
  auto start = std::chrono::steady_clock::now();
  bool ok = true;
  for (size_t i = 0; i < calls && ok; ++i) {
    ok = SendAll(a, data.data(), data.size());
  }
  std::string in;
  ok = ok && SendAll(a, done.data(), done.size()) && RecvFrame(a, &in);
  double s = Seconds(start);
  server.join();
  close(a);
  close(b);
  return ok ? s : 0;
}

}  // namespace

int main(int argc, char **argv) {
  int calls = 20000;
  size_t mb = 1024;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--mb") == 0)
      mb = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  size_t data_calls = (mb << 20) / kDataSize;
  double best[4] = {0, 0, 0, 0};  // floor trips, rpc trips, floor MiB, rpc MiB
  for (int r = 0; r < runs; ++r) {
    double t[4] = {FloorRoundTrips(calls), RpcRoundTrips(calls),
                   FloorStream(data_calls), RpcStream(data_calls)};
    for (double s : t) {
      if (s <= 0) {
        std::fprintf(stderr, "qf_rpc_bench: a run failed\n");
        return 1;
      }
    }
    best[0] = std::max(best[0], calls / t[0]);
    best[1] = std::max(best[1], calls / t[1]);
    best[2] = std::max(best[2], static_cast<double>(mb) / t[2]);
    best[3] = std::max(best[3], static_cast<double>(mb) / t[3]);
  }
  std::printf("%d round trips, %zu MiB of 64 KiB calls, best of %d\n", calls,
              mb, runs);
  std::printf("round trips: floor %8.0f/s  Rpc %8.0f/s  ratio %.2f\n",
              best[0], best[1], best[1] / best[0]);
  std::printf("streaming:   floor %8.0f MiB/s  Rpc %8.0f MiB/s  ratio %.2f\n",
              best[2], best[3], best[3] / best[2]);
  return 0;
}
