/*
 * Frames RPC messages over the buffered network transport. To send, it writes a 5-byte header into
 * the message's frame: a check byte, then the body length in little-endian order. The frame then
 * goes out as one range, or piece by piece when the message holds borrowed pieces. To receive, it
 * reads the header, checks it with RpcFrameLength, and then reads the body in chunks sized by the
 * net receive-buffer tunable. At net trace level 5 each frame is dumped from a copy in which the
 * values of secret variables are overwritten with '*'.
 */
#include "net/rpctransport.h"

#include <cstring>

#include "foundation/debug.h"
#include "foundation/tunabletable.h"
#include "net/msgnet.h"

namespace {

bool NetTrace(int level) { return DebugLevel(kDebugNet) >= level; }

struct Masker {
  StrBuf *copy;
  const char *base;
};

// The value points into the original body, and base lies 5 bytes before that body, while the copy
// starts with the 5 header bytes. So a value at body offset 12 sits at index 17 in the copy as
// well.
void MaskSecret(void *context, const StrPtr &name, const StrPtr &value) {
  auto *m = static_cast<Masker *>(context);
  if (!IsSecretRpcName(name)) return;
  std::memset(m->copy->Data() + (value.Text() - m->base), '*',
              value.Length());
}

// Dumps header and body with the values of secret variables overwritten.
void DumpFrame(const char *label, const char *header, const StrPtr &body) {
  StrBuf copy;
  copy.AppendBytes(header, 5);
  copy.AppendStr(body);
  Masker m{&copy, body.Text() - 5};
  RpcParseFault fault;
  ParseRpcVariables(body.Text(), body.Length(), MaskSecret, &m, &fault);
  NetDumpBytes(label, copy.Text(), copy.Length());
}

}  // namespace

// Example: a length of 300 is stored as 2C 01 00 00, so the check byte is 0x2C^0x01 = 0x2D. A bad
// check byte, or a length outside 11..kMaxBody, gives -1.
int64_t RpcFrameLength(const unsigned char header[5]) {
  uint32_t length = uint32_t{header[1]} | uint32_t{header[2]} << 8 |
                    uint32_t{header[3]} << 16 | uint32_t{header[4]} << 24;
  unsigned char check = header[1] ^ header[2] ^ header[3] ^ header[4];
  if (check != header[0] || length < RpcTransport::kMinBody ||
      length > RpcTransport::kMaxBody) {
    return -1;
  }
  return length;
}

void RpcTransport::SendMessage(RpcSendBuffer *message, Error *,
                               Error *send_error) {
  uint64_t length = message->Length();
  // This test comes before the narrowing at the cast below, so that cast never truncates.
  if (length > kMaxBody) {
    send_error->AddMessage(MsgNet::kRpcBufferTooBig);
    return;
  }
  // Borrowed values are sent from where they lie only where that saves
  // their copy; otherwise the frame is made whole and sent as one range.
  if (message->HasBorrowed() && !SendsLargeInPlace()) message->Flatten();
  uint32_t n = static_cast<uint32_t>(length);
  char *header = message->Frame()->Data();
  header[1] = static_cast<char>(n);
  header[2] = static_cast<char>(n >> 8);
  header[3] = static_cast<char>(n >> 16);
  header[4] = static_cast<char>(n >> 24);
  // The check byte is computed from the length bytes already stored, using the same formula
  // RpcFrameLength verifies.
  header[0] = static_cast<char>(header[1] ^ header[2] ^ header[3] ^ header[4]);
  if (!message->HasBorrowed()) {
    if (NetTrace(5)) {
      DumpFrame("RpcTransport snd", header,
                StrPtr(header + RpcSendBuffer::kHeaderRoom, n));
    }
    // The header and body are contiguous here, so n + 5 bytes go out in one call.
    Send(header, static_cast<int>(n + 5), send_error);
    return;
  }
  if (NetTrace(5)) {
    StrBuf whole;
    message->ForEachPiece(
        [&](const char *p, uint32_t size) { whole.AppendBytes(p, size); });
    DumpFrame("RpcTransport snd", whole.Text(),
              StrPtr(whole.Text() + RpcSendBuffer::kHeaderRoom, n));
  }
  // Pieces are sent in order and empty ones are skipped. After the first failure the rest are
  // skipped, and the error stays on send_error.
  message->ForEachPiece([&](const char *p, uint32_t size) {
    if (size > 0 && !send_error->Failed()) {
      Send(p, static_cast<int>(size), send_error);
    }
  });
}

int RpcTransport::ReceiveMessage(RpcRecvBuffer *message, Error *receive_error,
                                 Error *) {
  unsigned char header[5];
  StrBuf *body = message->Body();
  body->Clear();
  // A stream that ends before 5 header bytes gives 0, and the body is left empty by the Clear
  // above.
  if (Receive(reinterpret_cast<char *>(header), 5, receive_error) != 5) {
    return 0;
  }
  int64_t length = RpcFrameLength(header);
  if (length < 0) {
    DiscardInput();
    receive_error->AddMessage(MsgNet::kRpcNotPartner);
    return -1;
  }
  // The body grows a piece at a time, so a header that lies about its
  // length costs at most one piece before the stream runs dry.
  int64_t piece = TunableTable::Value(kTunNetRcvbufsize);
  int64_t left = length;
  while (left > 0) {
    int64_t n = left < piece ? left : piece;
    uint32_t at = body->Length();
    char *into = body->Alloc(static_cast<uint32_t>(n));
    if (Receive(into, static_cast<int>(n), receive_error) != n) {
      // Only the piece that was allocated but not filled is dropped. Pieces read earlier stay in
      // the body.
      body->SetLength(at);
      DiscardInput();
      receive_error->AddMessage(MsgNet::kRpcPartialRead);
      return -1;
    }
    left -= n;
  }
  if (NetTrace(5)) {
    DumpFrame("RpcTransport rcv", reinterpret_cast<const char *>(header),
              *body);
  }
  return 1;
}
