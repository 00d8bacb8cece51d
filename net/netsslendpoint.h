// A TLS endpoint: listens, accepts and connects like the TCP endpoint, but
// every connection is a NetSslTransport.
//
// A serving endpoint reads the server's credentials (ZQSSLDIR) at Listen and
// refuses to listen without valid ones; a chain whose certificates are out
// of order still listens (the order failure is only printed on the debug
// output). Accept makes the process's server context on the first
// connection, and again after ReloadCredentials. Connect makes the client
// context; the handshake runs later, on the first send or receive.
//
// Ownership: the endpoint owns its credentials; accepted transports borrow
// them. Thread rules: as NetTcpEndPoint.
#ifndef QF_NET_NETSSLENDPOINT_H_
#define QF_NET_NETSSLENDPOINT_H_

#include "net/nettcpendpoint.h"

class NetSslCredentials;

class NetSslEndPoint : public NetTcpEndPoint {
 public:
  explicit NetSslEndPoint(Error *e) : NetTcpEndPoint(e) {}
  ~NetSslEndPoint() override;

  void GetExpiration(StrBuf *out) override;
  void GetServerFingerprint(StrBuf *out) override;
  void ReloadCredentials() override;
  void Listen(Error *e) override;
  int ListenCheck(Error *e) override;
  NetTransport *Connect(Error *e) override;
  // check is not used: the TLS accept waits on the listening socket alone.
  NetTransport *Accept(KeepAlive *check, Error *e) override;
  bool IsSsl() override { return true; }
  // net.nagle itself (0, 1 or 2); 2 turns Nagle's algorithm off.
  void SetNagleFromTunable(int fd) override;
  void SetNagle(int fd, int mode) override;
  void MoreSocketSetup(int fd, int mode, Error *e) override;

  NetSslCredentials *Credentials() const { return credentials_; }

 private:
  NetSslCredentials *credentials_ = nullptr;  // owned
};

#endif  // QF_NET_NETSSLENDPOINT_H_
