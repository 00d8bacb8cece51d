// What a standard-stream peer writes, read through the stdio transport from
// a real pipe: raw in pieces, or as RPC frames through the network buffer.
//
// Input: a flags byte (bit 0: frames rather than raw pieces; bit 1: a
// liveness check is consulted; bit 2: the writing end stays open, so only
// the liveness check ends the wait; bits 4-5: how many times the check
// answers yes; bits 6-7 pick its poll interval), a piece-size byte, then the
// peer's bytes.
//
// Invariants: the raw pieces are the peer's bytes in order, and the stream
// ends with 0: without an error when the peer closed (unless the check said
// no first), and with "TCP receive interrupted by client." when the peer is
// still there and the check says no. Frames are exactly those the bytes hold (a header judged by its
// own bytes, a body the bytes after it), and a receive that ends the stream
// leaves no unread input behind.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "fuzz/fuzzkit.h"
#include "net/msgnet.h"
#include "net/netendpoint.h"
#include "net/netstdioendpoint.h"
#include "net/rpcbuffer.h"
#include "net/rpctransport.h"

namespace {

constexpr const char *kTarget = "stdiotransport";
// Stays below a pipe's capacity, so the whole input is written before the
// first read.
constexpr size_t kMaxStream = 32768;

class Countdown : public KeepAlive {
 public:
  Countdown(int yes, int interval) : yes_(yes), interval_(interval) {}
  bool IsAlive() override { return yes_-- > 0; }
  int PollInterval() override { return interval_; }

 private:
  int yes_;
  int interval_;
};

// 1 when a whole frame starts at `at`, 0 when no header does, -1 otherwise.
int Expected(const std::string &s, size_t at, int64_t *length) {
  if (s.size() - at < 5) return 0;
  *length = RpcFrameLength(reinterpret_cast<const unsigned char *>(s.data() + at));
  if (*length < 0) return -1;
  return s.size() - at - 5 >= static_cast<size_t>(*length) ? 1 : -1;
}

// How a stream that gave all its bytes ends: quietly when the peer closed
// (or by the check, which is asked before the pipe's end is believed), and
// by the check alone while the peer is still there.
void CheckEnd(const Error &e, bool closed, bool checked) {
  if (!e.Failed()) {
    if (!closed) fuzzkit::Fail(kTarget, "a wait ended with no reason");
    return;
  }
  if (!checked || !e.FirstMessageIs(MsgNet::kTcpInterrupted)) {
    fuzzkit::Fail(kTarget, "the end of the stream reads as another error");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzkit::Running running;
  fuzzkit::SmallNetBuffers();
  fuzzkit::Input input(data, size);
  const uint8_t flags = input.Byte();
  const int piece = 1 + input.Byte() * 4;
  const std::string stream = input.Take(kMaxStream);
  const bool frames = flags & 1;
  // An open writer with no check would wait for ever.
  const bool checked = flags & 6;
  const bool closed = !(flags & 4);
  // An interval below 1 means 500 one-millisecond peeks: only where the
  // closed pipe ends them at once.
  static const int kIntervals[] = {0, -3, 1, 2};
  const int interval = closed ? kIntervals[flags >> 6] : 1 + (flags >> 7);
  Countdown check((flags >> 4) & 3, interval);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) fuzzkit::Fail(kTarget, "no pipe");
  if (!stream.empty() &&
      write(fds[1], stream.data(), stream.size()) !=
          static_cast<ssize_t>(stream.size())) {
    fuzzkit::Fail(kTarget, "the pipe took part of the stream");
  }
  int writer = fds[1];
  if (closed) {
    close(writer);
    writer = -1;
  }
  int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  auto *stdio = new NetStdioTransport(fds[0], sink, false);
  if (checked) stdio->SetKeepAlive(&check);

  if (!frames) {
    std::string got;
    std::string into(static_cast<size_t>(piece), '\0');
    Error e;
    for (;;) {
      const int n = stdio->Receive(into.data(), piece, &e);
      if (n < 0 || n > piece) fuzzkit::Fail(kTarget, "a read out of range");
      if (n == 0) break;
      if (e.Failed()) fuzzkit::Fail(kTarget, "a read gave bytes and an error");
      got.append(into.data(), static_cast<size_t>(n));
    }
    if (got != stream) fuzzkit::Fail(kTarget, "the bytes read are not the peer's");
    CheckEnd(e, closed, checked);
    delete stdio;
  } else {
    RpcTransport transport(stdio);
    size_t at = 0;
    for (int frame = 0; frame < 64; ++frame) {
      int64_t length = 0;
      const int expected = Expected(stream, at, &length);
      RpcRecvBuffer in;
      Error receive_error, send_error;
      const int got = transport.ReceiveMessage(&in, &receive_error, &send_error);
      if (got != expected) {
        fuzzkit::Fail(kTarget, "a frame was judged apart from its bytes");
      }
      if (got != 1) {
        if (got < 0 && !receive_error.Failed()) {
          fuzzkit::Fail(kTarget, "a refused frame gave no error");
        }
        if (got == 0) CheckEnd(receive_error, closed, checked);
        if (transport.HasBufferedInput()) {
          fuzzkit::Fail(kTarget, "a failed receive left unread input");
        }
        break;
      }
      const StrBuf &body = *in.Body();
      if (body.Length() != static_cast<uint64_t>(length) ||
          std::memcmp(body.Text(), stream.data() + at + 5, body.Length()) != 0) {
        fuzzkit::Fail(kTarget, "a body is not the bytes after its header");
      }
      at += 5 + static_cast<size_t>(length);
    }
  }
  if (writer >= 0) close(writer);
  return 0;
}
