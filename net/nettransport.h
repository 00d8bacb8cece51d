// The connected byte stream seen by the layers above a connection (buffers,
// RPC), and the liveness check of long waits.
//
// A transport is made by an endpoint after accept or connect and owned by its
// caller. Every operation belongs to the thread that uses the transport.
#ifndef QF_NET_NETTRANSPORT_H_
#define QF_NET_NETTRANSPORT_H_

#include "foundation/error.h"
#include "foundation/strbuf.h"

class NetSslCredentials;

// Asked by a long wait whether the work is still wanted.
class KeepAlive {
 public:
  virtual ~KeepAlive() = default;
  virtual bool IsAlive() = 0;
  virtual void Unused() {}
  // Milliseconds between two questions.
  virtual int PollInterval() { return 500; }
};

// The four pointers of one SendOrReceive: the send range (next byte to send,
// end) and the receive range (next free byte, end). A call advances the
// "next" pointers by what it moved; an empty range is a direction not wanted.
// A transport that gathers sends (GathersSends) also takes a head range, sent
// before the send range in the same write; it is set only with a send range.
struct NetIoPtrs {
  const char *send_ptr = nullptr;
  const char *send_end = nullptr;
  const char *head_ptr = nullptr;
  const char *head_end = nullptr;
  char *recv_ptr = nullptr;
  char *recv_end = nullptr;
};

// A transport is itself a KeepAlive: alive while its partner has not closed.
class NetTransport : public KeepAlive {
 public:
  // Result of PeekHandshake's classification.
  enum Handshake : int { kUndecided = 0, kTls = 1, kNotTls = 2 };

  virtual void SetupSocket() = 0;
  virtual void MoreSetupSocket() = 0;
  virtual int PeekHandshake(Error *e) = 0;
  virtual void SetMaxWait(int milliseconds) = 0;
  virtual void DoHandshake(Error *e) = 0;
  virtual bool IsSocket() = 0;
  // Address texts, kept in the transport until the next call.
  virtual const StrPtr &GetAddress(int flags) = 0;
  virtual const StrPtr &GetPeerAddress(int flags) = 0;
  virtual int GetPort() = 0;
  virtual bool IsIPv6() = 0;
  virtual bool IsAccepted() = 0;
  virtual void Send(const char *data, int length, Error *e) = 0;
  // Bytes received, 0 at the end of the stream, -1 when e has failed.
  virtual int Receive(char *buffer, int size, Error *e) = 0;
  virtual void Close() = 0;
  // check is not owned; null removes it.
  virtual void SetKeepAlive(KeepAlive *check) = 0;
  virtual int GetSendSpace() = 0;
  virtual int GetRecvBufSize() = 0;
  virtual void Shutdown() = 0;
  virtual void GetEncryptionState(StrBuf *out) = 0;
  virtual void GetPeerFingerprint(StrBuf *out) = 0;
  virtual NetSslCredentials *GetCredentials() = 0;
  // One pass of progress in either direction; false when nothing more can
  // be done (closed, nothing wanted, failed, end of stream).
  virtual bool SendOrReceive(NetIoPtrs *io, Error *send_error,
                             Error *receive_error) = 0;
  virtual bool AllowsReadAhead() = 0;
  // Whether SendOrReceive honours the head range of NetIoPtrs.
  virtual bool GathersSends() { return false; }
  virtual bool GetTcpInfo(StrBuf *out) = 0;
  virtual int GetFd() = 0;
  virtual int Peek(int fd, char *buffer, int size) = 0;
};

#endif  // QF_NET_NETTRANSPORT_H_
