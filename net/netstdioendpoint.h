// The endpoint and transport of "rsh" and "jsh" ports: the connection is a
// command's standard input and output (connecting side) or this process's
// own descriptors 0 and 1 (serving side). The two prefixes behave alike.
//
// Connect runs the port's command text (the host part of the port) as one
// command line, split into words by the child-process rules and started
// without a shell; running it is the purpose of such a port.
//
// Ownership: the endpoint owns the child process object (its destructor
// waits for the child); a transport owns its descriptors and closes them.
// Thread rules: one thread per endpoint and per transport.
#ifndef QF_NET_NETSTDIOENDPOINT_H_
#define QF_NET_NETSTDIOENDPOINT_H_

#include <memory>

#include "net/netendpoint.h"

class PipedChildProcess;

class NetStdioEndPoint : public NetEndPoint {
 public:
  // Starts the socket library like every endpoint; a failure goes to e.
  NetStdioEndPoint(bool is_jsh, Error *e);
  ~NetStdioEndPoint() override;

  const StrPtr &GetAddress(int flags) override;
  const StrPtr &GetHost() override;
  // Marks the endpoint listening and makes interrupts do nothing: the
  // serving side lives as long as its partner, not its console.
  void Listen(Error *e) override;
  int ListenCheck(Error *e) override;
  bool PortDiffers(const StrPtr &port) override;
  int Unlisten() override { return 0; }
  NetTransport *Connect(Error *e) override;
  NetTransport *Accept(KeepAlive *check, Error *e) override;
  bool IsStdio() override { return true; }

  bool IsJsh() const { return is_jsh_; }

 private:
  bool is_jsh_;
  bool network_started_ = false;
  StrBuf address_;
  StrBuf host_;
  std::unique_ptr<PipedChildProcess> child_;
};

// A byte stream over two descriptors (equal or different).
class NetStdioTransport : public NetTransport {
 public:
  NetStdioTransport(int read_fd, int write_fd, bool is_accepted);
  ~NetStdioTransport() override;

  // True while the pipe behind the read descriptor can be peeked at.
  bool IsAlive() override;
  int PollInterval() override { return 500; }
  void SetupSocket() override {}
  void MoreSetupSocket() override {}
  int PeekHandshake(Error *e) override;
  void SetMaxWait(int milliseconds) override { (void)milliseconds; }
  void DoHandshake(Error *e) override { (void)e; }
  bool IsSocket() override { return false; }
  const StrPtr &GetAddress(int flags) override;
  const StrPtr &GetPeerAddress(int flags) override;
  int GetPort() override { return -1; }
  bool IsIPv6() override { return false; }
  bool IsAccepted() override { return is_accepted_; }
  // One write of the whole buffer; a short one fails.
  void Send(const char *data, int length, Error *e) override;
  // With a KeepAlive, waits for data first, asking it between rounds.
  int Receive(char *buffer, int size, Error *e) override;
  void Close() override;
  void SetKeepAlive(KeepAlive *check) override { keep_alive_ = check; }
  int GetSendSpace() override { return 2048; }
  int GetRecvBufSize() override { return 2048; }
  void Shutdown() override {}
  void GetEncryptionState(StrBuf *out) override { out->Clear(); }
  void GetPeerFingerprint(StrBuf *out) override { out->Clear(); }
  NetSslCredentials *GetCredentials() override { return nullptr; }
  bool SendOrReceive(NetIoPtrs *io, Error *send_error,
                     Error *receive_error) override;
  bool AllowsReadAhead() override { return true; }
  bool GetTcpInfo(StrBuf *out) override {
    (void)out;
    return false;
  }
  int GetFd() override { return -1; }
  int Peek(int fd, char *buffer, int size) override {
    (void)fd, (void)buffer, (void)size;
    return -1;
  }

 private:
  int read_fd_;
  int write_fd_;
  bool is_accepted_;
  KeepAlive *keep_alive_ = nullptr;
  StrBuf address_;
};

#endif  // QF_NET_NETSTDIOENDPOINT_H_
