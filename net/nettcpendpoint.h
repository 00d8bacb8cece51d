// A plain TCP endpoint.
//
// Opening a socket resolves the port text (AddrInfoLookup), tries the
// preferred family first and the other one when the port text allows it, and
// sets the socket up (buffer sizes, IPV6_V6ONLY when listening, Nagle and
// quick acknowledgement). Modes of opening: 0 listen, 1 check (bind without
// a port, then close), 2 connect. A failed open leaves no socket behind.
//
// Trace lines begin with "-> " while listening and "<- " otherwise.
#ifndef QF_NET_NETTCPENDPOINT_H_
#define QF_NET_NETTCPENDPOINT_H_

#include <netdb.h>

#include "net/addrinfolookup.h"
#include "net/netendpoint.h"

class NetTcpEndPoint : public NetEndPoint {
 public:
  enum Mode : int { kListen = 0, kCheck = 1, kConnect = 2 };

  // Starts the socket library; a failure is added to e.
  explicit NetTcpEndPoint(Error *e);
  ~NetTcpEndPoint() override;

  const StrPtr &GetAddress(int flags) override;
  const StrPtr &GetHost() override;
  StrBuf GetPrintableHost() override;
  bool IsListening() override { return tcp_listening_; }
  void Listen(Error *e) override;
  int ListenCheck(Error *e) override;
  bool PortDiffers(const StrPtr &port) override;
  int Unlisten() override;
  NetTransport *Connect(Error *e) override;
  NetTransport *Accept(KeepAlive *check, Error *e) override;
  bool IsStdio() override { return false; }
  int GetFd() override { return fd_; }

  void SetNagleOnSocket() { SetNagleFromTunable(fd_); }
  virtual void SetNagleFromTunable(int fd);
  virtual void SetNagle(int fd, int mode);
  void SetQuickAckOnSocket() { SetQuickAckFromTunable(fd_); }
  int SetQuickAckFromTunable(int fd);
  int SetQuickAck(int fd, bool enable);
  virtual void MoreSocketSetup(int fd, int mode, Error *e);

  // Resolves into *lookup for mode, with the retries for a refused flag
  // combination and for a host not found under the address-configuration
  // flag. Resets e first.
  bool GetAddrInfo(int mode, AddrInfoLookup *lookup, Error *e);
  void SetupSocket(int fd, int family, int mode, Error *e);

 protected:
  const char *Arrow() const { return tcp_listening_ ? "-> " : "<- "; }
  // A socket opened, set up and (by mode) bound or connected; -1 with the
  // reason in e.
  int OpenSocket(int mode, Error *e);

 private:
  int TrySocket(int mode, const addrinfo *list, int family, bool alternate,
                Error *e);
  // The family tried first: unspecified, IPv6 or IPv4.
  int PreferredFamily() const;

  int fd_ = -1;
  StrBuf address_;
  StrBuf host_;
  bool tcp_listening_ = false;
};

#endif  // QF_NET_NETTCPENDPOINT_H_
