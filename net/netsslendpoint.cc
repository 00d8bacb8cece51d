/*
 * Puts TLS on the TCP endpoint. Listen reads and checks the server credentials before the TCP
 * listen, and keeps them for the endpoint's life. Accept wraps each accepted socket in a transport
 * that borrows those credentials, and prepares the server context. Connect wraps the connected
 * socket in a transport with credentials of its own, and prepares the client context. The expiry
 * and fingerprint the endpoint reports come from the held credentials, and stay empty until a
 * Listen has read them.
 */
#include "net/netsslendpoint.h"

#include "foundation/debug.h"
#include "foundation/errorreporter.h"
#include "foundation/tunabletable.h"
#include "net/msgnet.h"
#include "net/netsslcontext.h"
#include "net/netsslcredentials.h"
#include "net/netssltransport.h"
#include "net/netutils.h"
#include "platform/socket.h"
#include "platform/socketcodes.h"

namespace {

bool NetTrace(int level) { return DebugLevel(kDebugNet) >= level; }
bool SslTrace(int level) { return DebugLevel(kDebugSsl) >= level; }

// The socket layer's code for a descriptor that is not a socket (the
// listening socket was closed meanwhile).
constexpr int kSocketBadDescriptor = 10009;

}  // namespace

NetSslEndPoint::~NetSslEndPoint() { delete credentials_; }

void NetSslEndPoint::GetExpiration(StrBuf *out) {
  out->Clear();
  if (credentials_) credentials_->GetExpiration(out);
}

void NetSslEndPoint::GetServerFingerprint(StrBuf *out) {
  out->Clear();
  if (credentials_) *out = credentials_->GetFingerprint();
}

// Marks the held key and certificate as owned, so that Release or the credentials' destructor
// frees them, then has the context layer rebuild the server context. The files are not read again
// here, because Listen reads only when it holds no credentials.
void NetSslEndPoint::ReloadCredentials() {
  if (credentials_) {
    credentials_->SetOwnsCertificate(true);
    credentials_->SetOwnsKey(true);
  }
  NetSslContext::SetReload();
}

// A failed read deletes the credentials and returns before the TCP listen, so the endpoint never
// listens without them and the next Listen reads again.
void NetSslEndPoint::Listen(Error *e) {
  listening_ = false;
  if (!credentials_) {
    credentials_ = new NetSslCredentials();
    credentials_->ReadCredentials(e);
    if (e->Failed()) {
      delete credentials_;
      credentials_ = nullptr;
      return;
    }
    // An out-of-order chain still serves; the operator learns of it from
    // the debug output.
    Error order;
    // The order check reports into its own Error, so a wrong order never fails e.
    if (credentials_->CheckCertChainOrder(credentials_->GetCertificate(),
                                          &order)) {
      TunableTable::DebugPrint(
          "NetSslEndPoint::Listen() - invalid certificate chain\n");
    }
  }
  NetTcpEndPoint::Listen(e);
}

// Always fails: it adds the port to e and returns -1.
int NetSslEndPoint::ListenCheck(Error *e) {
  e->AddMessage(MsgNet::kSslListenCheck).AddArg(port_.PortText());
  return -1;
}

NetTransport *NetSslEndPoint::Connect(Error *e) {
  int fd = OpenSocket(kConnect, e);
  if (fd < 0) {
    if (SslTrace(1)) {
      TunableTable::DebugPrint("%s NetSslEndpoint::Connect In fail error code.\n",
                               Arrow());
    }
    e->AddMessage(MsgNet::kTcpConnectFailed).AddArg(port_.HostPort());
    return nullptr;
  }
  if (SslTrace(4)) {
    TunableTable::DebugPrint("%s NetSslEndpoint setup connect socket on %d\n",
                             Arrow(), fd);
  }
  // The client transport gets fresh credentials of its own, which keep the server's certificate
  // after the handshake.
  auto *transport = new NetSslTransport(fd);
  transport->PortParser() = port_;
  NetSslContext::SslClientInit(transport->Parts(), e);
  return transport;
}

NetTransport *NetSslEndPoint::Accept(KeepAlive *, Error *e) {
  if (SslTrace(4)) {
    TunableTable::DebugPrint("%s NetSslEndpoint accept on %d\n", Arrow(),
                             GetFd());
  }
  int fd;
  do {
    // An accept interrupted by a signal is retried.
    fd = platform::SocketAccept(GetFd(), nullptr, nullptr);
  } while (fd < 0 && SocketErrorCode() == platform::kSocketInterrupted);
  if (fd < 0) {
    int code = SocketErrorCode();
    AddNetError(e, "accept", "socket");
    // A descriptor that is no longer a socket (the listener was closed) gets only the generic net
    // error, without the accept-failed message or the trace.
    if (code != kSocketBadDescriptor) {
      StrBuf text;
      SystemErrorTextFor(&text, code);
      if (SslTrace(1)) {
        TunableTable::DebugPrint(
            "NetSslEndpoint::Accept(): In fail error code: error=%d "
            "(\"%s\")\n",
            code, text.Text());
      }
      StrBuf what(port_.PortText());
      what.AppendText(" : ");
      what.AppendStr(text);
      e->AddMessage(MsgNet::kSslAcceptFailedPrefix).AddArg(what);
    }
    return nullptr;
  }
  SetupSocket(fd, SocketFamily(fd), kListen, e);
  auto *transport = new NetSslTransport(fd, credentials_);
  transport->PortParser() = port_;
  NetSslContext::SslServerInit(transport->Parts(), e);
  return transport;
}

void NetSslEndPoint::SetNagleFromTunable(int fd) {
  SetNagle(fd, TunableTable::Value(kTunNetNagle));
}

void NetSslEndPoint::SetNagle(int fd, int mode) {
  // The setting's 2 is passed on as 0; 0 and 1 go through unchanged.
  if (mode == 2) mode = 0;
  if (NetTrace(1)) {
    TunableTable::DebugPrint("%s NetSslEndPoint::SetNagle(fd=%d, mode=%d)\n",
                             Arrow(), fd, mode);
  }
  NetUtils::SetNagle(fd, mode);
}

void NetSslEndPoint::MoreSocketSetup(int fd, int mode, Error *e) {
  if (NetTrace(1)) {
    TunableTable::DebugPrint("%s NetSslEndPoint::MoreSocketSetup(%d)\n",
                             Arrow(), fd);
  }
  // The endpoint's Nagle setting is applied after the TCP setup.
  NetTcpEndPoint::MoreSocketSetup(fd, mode, e);
  SetNagleFromTunable(fd);
}
