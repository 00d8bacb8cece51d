// qf-netpeer: the other end of a connection for the network tests, built
// from our own library.
//
//   qf-netpeer PORTTEXT MODE [BYTES SEED]
//
// Listens on PORTTEXT (its port normally 0), prints "port N" with the port
// it got, accepts one connection and then, by MODE:
//   echo    sends back what it reads until the end of the stream;
//   silent  neither reads nor writes until the partner closes;
//   close   closes after its first read;
//   stream  sends BYTES bytes of the sequence of SEED while it reads BYTES
//           bytes, which must be the sequence of SEED + 1; prints "ok" or
//           "mismatch at N".
// Every mode gives up after a minute, so a test that goes wrong still ends.
// Exit status 0 after a finished mode, 1 on bad arguments or a failed
// listen, accept or transfer.
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "net/netendpoint.h"
#include "net/nettcptransport.h"
#include "net/netutils.h"

namespace {

constexpr int kGiveUpMs = 60000;

int Fail(const char *what, const Error &e) {
  StrBuf text;
  e.Format(&text, Error::kFormatNewline);
  std::fprintf(stderr, "qf-netpeer: %s: %s", what, text.Text());
  return 1;
}

// The byte sequence of a seed (a linear congruential generator).
class Sequence {
 public:
  explicit Sequence(uint32_t seed) : state_(seed) {}
  char Next() {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<char>(state_ >> 16);
  }

 private:
  uint32_t state_;
};

int Echo(NetTransport *t) {
  char buffer[65536];
  for (;;) {
    Error e;
    int got = t->Receive(buffer, sizeof(buffer), &e);
    if (got < 0) return Fail("receive", e);
    if (got == 0) return 0;
    t->Send(buffer, got, &e);
    if (e.Failed()) return Fail("send", e);
  }
}

int Silent(int fd) {
  pollfd p{};
  p.fd = fd;
  p.events = POLLRDHUP;
  ::poll(&p, 1, kGiveUpMs);
  return 0;
}

int CloseAfterRead(NetTransport *t) {
  char buffer[65536];
  Error e;
  t->Receive(buffer, sizeof(buffer), &e);
  t->Close();
  return 0;
}

int Stream(NetTransport *t, int64_t bytes, uint32_t seed) {
  Sequence out_sequence(seed);
  Sequence in_sequence(seed + 1);
  char out[65536];
  char in[65536];
  int64_t to_send = bytes;
  int64_t to_receive = bytes;
  int64_t received = 0;
  NetIoPtrs io;
  Error send_error;
  Error receive_error;
  while (to_send > 0 || to_receive > 0) {
    if (io.send_ptr == io.send_end && to_send > 0) {
      int64_t n = to_send < static_cast<int64_t>(sizeof(out))
                      ? to_send
                      : static_cast<int64_t>(sizeof(out));
      for (int64_t i = 0; i < n; ++i) out[i] = out_sequence.Next();
      io.send_ptr = out;
      io.send_end = out + n;
      to_send -= n;
    }
    int64_t room = to_receive < static_cast<int64_t>(sizeof(in))
                       ? to_receive
                       : static_cast<int64_t>(sizeof(in));
    io.recv_ptr = in;
    io.recv_end = in + room;
    bool progress = t->SendOrReceive(&io, &send_error, &receive_error);
    if (send_error.Failed()) return Fail("send", send_error);
    if (receive_error.Failed()) return Fail("receive", receive_error);
    for (char *p = in; p < io.recv_ptr; ++p) {
      if (*p != in_sequence.Next()) {
        std::printf("mismatch at %lld\n", static_cast<long long>(received));
        return 1;
      }
      ++received;
    }
    to_receive -= io.recv_ptr - in;
    if (!progress && io.recv_ptr == in && to_receive > 0 &&
        io.send_ptr == io.send_end) {
      std::printf("mismatch at %lld\n", static_cast<long long>(received));
      return 1;
    }
  }
  std::printf("ok\n");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qf-netpeer PORTTEXT MODE [BYTES SEED]\n");
    return 1;
  }
  std::string mode = argv[2];
  TunableTable::SetFromText(StrPtr("net.maxwait=60"));

  Error e;
  std::unique_ptr<NetEndPoint> endpoint(
      NetEndPoint::Create(StrPtr(argv[1]), &e));
  if (!endpoint) return Fail("endpoint", e);
  endpoint->Listen(&e);
  if (e.Failed()) return Fail("listen", e);
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  getsockname(endpoint->GetFd(), reinterpret_cast<sockaddr *>(&address),
              &length);
  std::printf("port %d\n",
              SocketAddressPort(reinterpret_cast<sockaddr *>(&address)));
  std::fflush(stdout);

  std::unique_ptr<NetTransport> t(endpoint->Accept(nullptr, &e));
  if (!t) return Fail("accept", e);
  int status = 1;
  if (mode == "echo") {
    status = Echo(t.get());
  } else if (mode == "silent") {
    status = Silent(t->GetFd());
  } else if (mode == "close") {
    status = CloseAfterRead(t.get());
  } else if (mode == "stream" && argc >= 5) {
    status = Stream(t.get(), std::atoll(argv[3]),
                    static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
  } else {
    std::fprintf(stderr, "qf-netpeer: unknown mode %s\n", mode.c_str());
  }
  std::fflush(stdout);
  return status;
}
