// One connected TCP socket as a byte stream.
//
// The socket is non-blocking for its whole life; every wait is a poll on the
// one socket, cut into slices so that a time limit ("net.maxwait") and a
// caller's KeepAlive can end a wait that makes no progress. A connecting side
// half-closes its send direction before it closes; a side whose last
// operation was a read first waits a short while ("net.maxclosewait") for the
// partner's end of stream.
//
// Ownership: the transport owns its socket and closes it when destroyed.
// Trace lines begin with "-> " on an accepted connection and "<- " on one
// made by connect.
#ifndef QF_NET_NETTCPTRANSPORT_H_
#define QF_NET_NETTCPTRANSPORT_H_

#include <cstdint>

#include "net/netportparser.h"
#include "net/nettransport.h"
#include "net/netutils.h"

class NetTcpTransport : public NetTransport {
 public:
  // Takes fd (connected) and sets it up.
  NetTcpTransport(int fd, bool accepted);
  ~NetTcpTransport() override;
  NetTcpTransport(const NetTcpTransport &) = delete;
  NetTcpTransport &operator=(const NetTcpTransport &) = delete;

  bool IsAlive() override;
  void SetupSocket() override;
  void MoreSetupSocket() override;
  // Refuses a partner that opens with a TLS handshake; waits for its first
  // bytes at most "ssl.client.timeout" seconds (then undecided).
  int PeekHandshake(Error *e) override;
  void SetMaxWait(int milliseconds) override { max_wait_ms_ = milliseconds; }
  void DoHandshake(Error *) override {}
  bool IsSocket() override { return true; }
  const StrPtr &GetAddress(int flags) override;
  const StrPtr &GetPeerAddress(int flags) override;
  int GetPort() override;
  bool IsIPv6() override;
  bool IsAccepted() override { return accepted_; }
  void Send(const char *data, int length, Error *e) override;
  int Receive(char *buffer, int size, Error *e) override;
  void Close() override;
  void SetKeepAlive(KeepAlive *check) override { keep_alive_ = check; }
  int GetSendSpace() override;
  int GetRecvBufSize() override;
  void Shutdown() override;
  void GetEncryptionState(StrBuf *out) override { out->Clear(); }
  void GetPeerFingerprint(StrBuf *out) override { out->Clear(); }
  NetSslCredentials *GetCredentials() override { return nullptr; }
  bool SendOrReceive(NetIoPtrs *io, Error *send_error,
                     Error *receive_error) override;
  bool AllowsReadAhead() override;
  bool GathersSends() override { return true; }
  // No connection statistics are reported.
  bool GetTcpInfo(StrBuf *) override { return false; }
  int GetFd() override { return fd_; }
  int Peek(int fd, char *buffer, int size) override;

  void SetSockBlocking(int fd, bool blocking);
  void SetTcpKeepAlive(int fd);
  virtual void SetNagle(int value);
  // Linux drops quick acknowledgement again by itself, so it is applied
  // after every receive while wanted.
  virtual void AfterReceive();
  void ApplyQuickAck(int fd);
  void SetQuickAck(int fd, bool enable);

  // The endpoint's parsed port, copied in right after construction.
  NetPortParser &PortParser() { return port_; }

 protected:
  // "-> " or "<- ".
  const char *Arrow() const { return accepted_ ? "-> " : "<- "; }
  // One send or receive of what io still holds, accounted and traced when
  // it moved bytes; the system call's result.
  int64_t SendSome(NetIoPtrs *io);
  int64_t ReceiveSome(NetIoPtrs *io, Error *receive_error);
  // Waits at most "ssl.client.timeout" seconds for the partner's first three
  // bytes and tells whether they open a TLS handshake (kTls, kNotTls), or
  // kUndecided when they did not come.
  int ClassifyHandshake();
  // True when a one-byte peek finds data waiting.
  bool DataWaiting();

  int fd_;
  KeepAlive *keep_alive_ = nullptr;  // not owned
  bool last_read_ = false;
  // The last read was large: a bulk transfer is under way and the next
  // bytes are likely there already, so a read is tried before waiting.
  bool bulk_read_ = false;
  bool accepted_;
  bool shutdown_called_ = false;
  StrBuf local_text_;
  StrBuf peer_text_;
  NetPortParser port_;
  int64_t max_wait_ms_ = -1;
  bool quick_ack_ = false;
  bool reload_ = false;
  // What the set-up runs did to the socket, until it carries data; every
  // operation that reads, writes or peeks closes it first.
  SocketSetupMemo setup_memo_;
};

#endif  // QF_NET_NETTCPTRANSPORT_H_
