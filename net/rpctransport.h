// The network buffer that carries whole RPC frames.
//
// Frame layout:
//   offset  size  field
//        0     1  check byte: the exclusive-or of the four length bytes
//        1     4  body length L, little-endian (sent: at most 536870910;
//                 accepted: 11 to 536870910)
//        5     L  body (see rpcbuffer.h)
//
// The byte dumps of net 5 are made per frame, with secret values masked.
#ifndef QF_NET_RPCTRANSPORT_H_
#define QF_NET_RPCTRANSPORT_H_

#include "net/netbuffer.h"
#include "net/rpcbuffer.h"

class RpcTransport : public NetBuffer {
 public:
  static constexpr uint32_t kMaxBody = 536870910;
  static constexpr uint32_t kMinBody = 11;

  // Takes ownership of inner.
  explicit RpcTransport(NetTransport *inner) : NetBuffer(inner) {
    dump_io_ = false;
  }

  // Buffers one frame; nothing is flushed here.
  void SendMessage(RpcSendBuffer *message, Error *receive_error,
                   Error *send_error);
  // 1: a whole frame arrived in message's body; 0: the stream ended before
  // a header; -1: a bad or cut-short frame (reported on receive_error; the
  // unread input is dropped, since no frame boundary can be trusted).
  int ReceiveMessage(RpcRecvBuffer *message, Error *receive_error,
                     Error *send_error);
};

// The checked frame header: the body length, or -1 for a header no partner
// of ours sends.
int64_t RpcFrameLength(const unsigned char header[5]);

#endif  // QF_NET_RPCTRANSPORT_H_
