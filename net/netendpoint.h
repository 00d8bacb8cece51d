// The local side of a port text: it listens on it, accepts a connection, or
// connects to it, and makes the transport that carries the connection.
//
// NetEndPoint::Create picks the kind from the parsed prefix; plain TCP (over
// IPv4, IPv6 or both, by the family rules of the port text) is
// NetTcpEndPoint; "rsh" and "jsh" ports, a command's standard streams, are
// NetStdioEndPoint. The caller owns the endpoint, and each transport it makes.
//
// Thread rules: an endpoint belongs to one thread.
#ifndef QF_NET_NETENDPOINT_H_
#define QF_NET_NETENDPOINT_H_

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "net/netportparser.h"
#include "net/nettransport.h"

class NetEndPoint {
 public:
  // Parses port and makes the endpoint of its kind; a failure to start the
  // socket library is added to e.
  static NetEndPoint *Create(const StrPtr &port, Error *e);

  NetEndPoint() = default;
  NetEndPoint(const NetEndPoint &) = delete;
  NetEndPoint &operator=(const NetEndPoint &) = delete;

  virtual void GetExpiration(StrBuf *out) { out->Clear(); }
  virtual ~NetEndPoint() = default;
  virtual const StrPtr &GetAddress(int flags) = 0;
  virtual const StrPtr &GetHost() = 0;
  virtual StrBuf GetPrintableHost() { return StrBuf(GetHost()); }
  virtual void GetServerFingerprint(StrBuf *out) { out->Clear(); }
  virtual bool IsListening() { return listening_; }
  virtual void ReloadCredentials() {}
  virtual void Listen(Error *e) = 0;
  // Binds without a port and closes again: the close result, or negative.
  virtual int ListenCheck(Error *e) = 0;
  // True unless port names the port this endpoint resolves to.
  virtual bool PortDiffers(const StrPtr &port) = 0;
  // Closes the listening socket: the close result.
  virtual int Unlisten() = 0;
  virtual NetTransport *Connect(Error *e) = 0;
  // check (not owned, may be null) can end the wait for a connection.
  virtual NetTransport *Accept(KeepAlive *check, Error *e) = 0;
  virtual bool IsStdio() = 0;
  virtual bool IsSsl() { return false; }
  virtual int GetFd() { return -1; }

  NetPortParser &PortParser() { return port_; }

 protected:
  NetPortParser port_;
  bool listening_ = false;
};

#endif  // QF_NET_NETENDPOINT_H_
