/*
 * Builds and drives plain TCP endpoints. Create picks a stdio, TLS or plain TCP endpoint from the
 * parsed port text; the plain one can listen, accept, connect or check a port. Every open goes
 * through OpenSocket: GetAddrInfo resolves the port text, then TrySocket tries one address of the
 * preferred family and, if that fails, one address of the other family when the port text allows
 * it. SetupSocket sets buffer sizes and options, then calls the overridable MoreSocketSetup. fd_
 * holds only the listening socket; Connect and Accept hand each new socket to a NetTcpTransport.
 */
#include "net/nettcpendpoint.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

#include "foundation/debug.h"
#include "foundation/errorreporter.h"
#include "foundation/tunabletable.h"
#include "net/msgnet.h"
#include "net/netsslendpoint.h"
#include "net/netstdioendpoint.h"
#include "net/nettcptransport.h"
#include "net/netutils.h"
#include "platform/socket.h"
#include "platform/socketcodes.h"

namespace {

// Length in milliseconds of each wait for a pending connection in Accept, between checks that the
// KeepAlive still holds.
constexpr int kAcceptSliceMs = 500;

// True when the network debug level is at least level; every trace line below is printed only
// then.
bool NetTrace(int level) { return DebugLevel(kDebugNet) >= level; }

// True when text is an optionally signed decimal number whose value, read
// as unsigned 32-bit, lies above 65535 (so "-1" is out of range too).
bool PortOutOfRange(const StrPtr &text) {
  uint32_t i = 0;
  if (i < text.Length() && (text[i] == '-' || text[i] == '+')) ++i;
  // Empty text or a sign alone is not judged out of range here.
  if (i == text.Length()) return false;
  for (uint32_t j = i; j < text.Length(); ++j) {
    // Text that is not all digits after the sign is left to other checks rather than reported as
    // out of range.
    if (text[j] < '0' || text[j] > '9') return false;
  }
  // Too many digits for any port, whatever the sign.
  if (text.Length() - i > 10) return true;
  long long value = std::strtoll(text.Text(), nullptr, 10);
  // Examples: "70000" gives 70000 > 65535, true. "-1" becomes 4294967295 as unsigned, true.
  // "65535" gives false.
  return static_cast<uint32_t>(value) > 65535;
}

// The address list's entry chosen for a try; null when none qualifies.
const addrinfo *ChooseAddress(const addrinfo *list, int family,
                              bool alternate) {
  // A null list yields null.
  if (!list) return nullptr;
  for (const addrinfo *a = list; a; a = a->ai_next) {
    // An alternate try takes the first entry whose family differs from the list's head, such as an
    // IPv4 entry behind an IPv6 head. Otherwise the first entry of the wanted family is taken, or
    // the very first entry when any family will do.
    if (alternate) {
      if (a->ai_family != list->ai_family) return a;
    } else if (family == AF_UNSPEC || a->ai_family == family) {
      return a;
    }
  }
  return nullptr;
}

}  // namespace

NetEndPoint *NetEndPoint::Create(const StrPtr &port, Error *e) {
  NetPortParser parsed(port);
  // Port text marked rsh or jsh gets an endpoint over standard input and output instead of a
  // socket; the flag passed in tells the two apart.
  if (parsed.IsRsh() || parsed.IsJsh()) {
    NetStdioEndPoint *stdio = new NetStdioEndPoint(parsed.IsJsh(), e);
    stdio->PortParser() = parsed;
    return stdio;
  }
  // SSL port text gets the TLS subclass, everything else a plain TCP endpoint. Either way the
  // parsed port is copied in, since every later lookup reads port_.
  NetTcpEndPoint *endpoint =
      parsed.IsSsl() ? new NetSslEndPoint(e) : new NetTcpEndPoint(e);
  endpoint->PortParser() = parsed;
  return endpoint;
}

NetTcpEndPoint::NetTcpEndPoint(Error *e) {
  // Each endpoint starts the network library here and stops it in the destructor, so starts and
  // stops stay paired per object. A nonzero code is saved as the socket error code and added to e
  // with its number. The object is still built, so callers must check e.
  int code = StartNetwork();
  if (code != 0) {
    NumText number(code);
    SetSocketErrorCode(code);
    AddNetError(e, "Network initialization failure", number.Text());
  }
}

NetTcpEndPoint::~NetTcpEndPoint() {
  if (fd_ >= 0) platform::SocketClose(fd_);
  StopNetwork();
}

const StrPtr &NetTcpEndPoint::GetAddress(int flags) {
  // The local address is read from the socket on each call and kept in address_, so the returned
  // reference stays valid until the next call.
  FormatLocalAddress(fd_, flags, &address_);
  return address_;
}

const StrPtr &NetTcpEndPoint::GetHost() {
  host_ = port_.Host();
  return host_;
}

StrBuf NetTcpEndPoint::GetPrintableHost() {
  const StrPtr &host = GetHost();
  // An IPv6 literal gets brackets so that a port can follow it: "::1" becomes "[::1]". "[::1]", a
  // name or an IPv4 address come back unchanged, and an empty host comes back empty.
  if (host.Length() > 0 && host[0] != '[' && IsIPv6Text(host)) {
    StrBuf bracketed("[");
    bracketed.AppendStr(host);
    bracketed.AppendChar(']');
    return bracketed;
  }
  return StrBuf(host);
}

int NetTcpEndPoint::Unlisten() {
  int result = 0;
  if (fd_ >= 0) result = platform::SocketClose(fd_);
  // fd_ is cleared even when the close fails, so the destructor never closes it a second time.
  fd_ = -1;
  return result;
}

void NetTcpEndPoint::SetNagleFromTunable(int fd) {
  // Any nonzero tunable value becomes mode 1, zero becomes 0.
  SetNagle(fd, TunableTable::Value(kTunNetNagle) != 0 ? 1 : 0);
}

void NetTcpEndPoint::SetNagle(int fd, int mode) {
  if (NetTrace(1)) {
    TunableTable::DebugPrint("%s NetTcpEndPoint::SetNagle(fd=%d, mode=%d)\n",
                             Arrow(), fd, mode);
  }
  NetUtils::SetNagle(fd, mode);
}

int NetTcpEndPoint::SetQuickAckFromTunable(int fd) {
  return NetUtils::SetQuickAck(fd, TunableTable::Value(kTunNetQuickack) != 0);
}

int NetTcpEndPoint::SetQuickAck(int fd, bool enable) {
  return NetUtils::SetQuickAck(fd, enable);
}

void NetTcpEndPoint::MoreSocketSetup(int fd, int, Error *) {
  if (NetTrace(1)) {
    TunableTable::DebugPrint("%s NetTcpEndPoint::MoreSocketSetup(%d)\n",
                             Arrow(), fd);
  }
  // Default last step of SetupSocket: Nagle from the tunable, then quick acknowledgement through
  // NetUtils. Subclasses can replace this step.
  SetNagleFromTunable(fd);
  NetUtils::SetQuickAck(fd);
}

void NetTcpEndPoint::SetupSocket(int fd, int family, int mode, Error *e) {
  if (NetTrace(1)) {
    TunableTable::DebugPrint("%s NetTcpEndPoint::SetupSocket(%d)\n", Arrow(),
                             fd);
  }
  NetUtils::SetupSocketSizes(fd, false);
  if (mode == kListen) {
    // Linux, unlike the system this was made for, refuses to bind a port
    // that a closed connection still holds in TIME_WAIT without this; it
    // never lets two sockets listen on one port.
    SetSocketOption("NetTcpEndPoint", fd, SOL_SOCKET, SO_REUSEADDR, 1,
                    "SO_REUSEADDR");
  }
  if (mode == kListen && family == AF_INET6) {
    // Only listening IPv6 sockets get IPV6_V6ONLY. It is 1 when the port text asks for IPv6 only,
    // otherwise 0, so the socket may also take IPv4 peers.
    int only = port_.IPv6Only() ? 1 : 0;
    if (NetTrace(1)) {
      TunableTable::DebugPrint(
          "%s NetTcpEndPoint setsockopt(IPV6_V6ONLY, %d)\n", Arrow(), only);
    }
    SetSocketOption("NetTcpEndPoint", fd, IPPROTO_IPV6, IPV6_V6ONLY, only,
                    "IPV6_V6ONLY");
  }
  MoreSocketSetup(fd, mode, e);
}

bool NetTcpEndPoint::GetAddrInfo(int mode, AddrInfoLookup *lookup, Error *e) {
  // e is cleared first, so any earlier error in it is lost.
  e->Reset();
  const StrPtr &service = lookup->Service();
  if (PortOutOfRange(service)) {
    e->AddMessage(MsgNet::kTcpPortRange).AddArg(service);
    return false;
  }
  // IPv4-only wins when both only-flags are set; with neither, any family is asked for.
  int family = port_.IPv4Only()   ? AF_INET
               : port_.IPv6Only() ? AF_INET6
                                  : AF_UNSPEC;
  bool names6 = port_.NamesIPv6();
  int flags;
  // The flag word depends on mode and on names6. A connect asks 0x100 or 0x500; a listen or check
  // asks the same with 0x1 added, plus 0x800 when both families are allowed. For example, a listen
  // without names6 that allows both families asks 0x501 | 0x800 = 0xD01.
  if (mode == kConnect) {
    flags = names6 ? 0x100 : 0x500;
  } else {
    flags = names6 ? 0x101 : 0x501;
    if (port_.MayUseIPv4() && port_.MayUseIPv6()) flags |= 0x800;
  }
  StrBuf where("[");
  where.AppendStr(lookup->Host());
  where.AppendText("]:");
  where.AppendStr(service);
  if (NetTrace(1)) {
    TunableTable::DebugPrint(
        "NetTcpEndPoint::GetAddrInfo(port=%s, family=%d, flags=0x%x)\n",
        where.Text(), family, flags);
  }
  lookup->SetFamily(family);
  lookup->SetFlags(flags);
  bool found = lookup->Lookup(e);
  // If the resolver rejects the flags as an invalid argument, it is asked once more with a smaller
  // word: 0x400 unless names6, plus 1 for any mode but connect. A connect without names6 thus
  // retries with 0x400.
  if (!found && lookup->Code() == platform::kSocketInvalidArgument) {
    flags = (names6 ? 0 : 0x400) + (mode != kConnect ? 1 : 0);
    if (NetTrace(1)) {
      TunableTable::DebugPrint(
          "%s NetTcpEndPoint::GetAddrInfo(port=%s, family=%d, flags=0x%x) "
          "[retry]\n",
          Arrow(), where.Text(), family, flags);
    }
    e->Reset();
    lookup->SetFlags(flags);
    found = lookup->Lookup(e);
  }
  // A host still not found while 0x400 is set gets a last try without that bit, so 0x401 becomes
  // 0x1. Each retry resets e, so only the last try's failure remains.
  if (!found && lookup->Code() == platform::kSocketHostNotFound &&
      (flags & 0x400)) {
    flags &= ~0x400;
    if (NetTrace(1)) {
      TunableTable::DebugPrint(
          "%s NetTcpEndPoint::GetAddrInfo(port=%s, family=%d, flags=0x%x) "
          "[retry-2]\n",
          Arrow(), where.Text(), family, flags);
    }
    e->Reset();
    lookup->SetFlags(flags);
    found = lookup->Lookup(e);
  }
  return found;
}

int NetTcpEndPoint::PreferredFamily() const {
  // With RFC 3484 ordering, the resolver's order decides and any family may come first. Otherwise
  // the port text's preference picks IPv6 or IPv4.
  if (port_.UsesRfc3484Order()) return AF_UNSPEC;
  return port_.PrefersIPv6() ? AF_INET6 : AF_INET;
}

int NetTcpEndPoint::OpenSocket(int mode, Error *e) {
  StrBuf host(port_.Host());
  StrBuf service(port_.Port());
  // A check resolves the host with no service, so it binds to no fixed port; with no host, the
  // whole host-and-port text stands in as the host. Other modes validate the port text first.
  if (mode == kCheck) {
    service.Clear();
    if (host.IsEmpty()) host = port_.HostPort();
  } else if (!port_.CheckValid(e)) {
    return -1;
  }
  AddrInfoLookup lookup(host, service);
  if (!GetAddrInfo(mode, &lookup, e)) return -1;

  int family = PreferredFamily();
  // The fallback depends on the ordering. Under RFC 3484, it takes the first address whose family
  // differs from the list's head. Otherwise it takes the other family, but only if the port text
  // allows it. For example, with IPv6 preferred, no IPv6 address resolved and IPv4 allowed, the
  // IPv4 try runs.
  int fd = TrySocket(mode, lookup.Result(), family, false, e);
  if (fd < 0) {
    if (port_.UsesRfc3484Order()) {
      fd = TrySocket(mode, lookup.Result(), AF_UNSPEC, true, e);
    } else if (family == AF_INET6 && port_.MayUseIPv4()) {
      fd = TrySocket(mode, lookup.Result(), AF_INET, false, e);
    } else if (family == AF_INET && port_.MayUseIPv6()) {
      fd = TrySocket(mode, lookup.Result(), AF_INET6, false, e);
    }
  }
  // The failure of a first try does not stand once another one worked.
  if (fd >= 0) e->Reset();
  return fd;
}

int NetTcpEndPoint::TrySocket(int mode, const addrinfo *list, int family,
                              bool alternate, Error *e) {
  // Only one address per family is ever tried; later entries of that family in the list are not
  // used.
  const addrinfo *a = ChooseAddress(list, family, alternate);
  if (!a) return -1;
  StrBuf where;
  FormatSocketAddress(a->ai_family, a->ai_addr, kAddressPort, &where);
  if (NetTrace(1)) {
    TunableTable::DebugPrint("%s NetTcpEndPoint try socket(%d, %d, %d, %s)\n",
                             Arrow(), a->ai_family, a->ai_socktype,
                             a->ai_protocol, where.Text());
  }
  int fd = platform::SocketOpen(a->ai_family, a->ai_socktype, a->ai_protocol);
  if (fd < 0) {
    AddNetError(e, "socket", "create");
    if (NetTrace(1)) {
      StrBuf text;
      SocketErrorText(&text);
      TunableTable::DebugPrint(
          "%s NetTcpEndPoint socket(%d, %d, %d) failed, error = %s\n", Arrow(),
          a->ai_family, a->ai_socktype, a->ai_protocol, text.Text());
    }
    return -1;
  }
  // Options are set before bind or connect, which SO_REUSEADDR and IPV6_V6ONLY need in order to
  // apply to the bind.
  SetupSocket(fd, a->ai_family, mode, e);
  bool connecting = mode == kConnect;
  // Listen and check both bind; only connect connects.
  int result = connecting
                   ? platform::SocketConnect(fd, a->ai_addr, a->ai_addrlen)
                   : platform::SocketBind(fd, a->ai_addr, a->ai_addrlen);
  if (result == 0) return fd;
  if (a->ai_family == AF_INET6) {
    AddSocketErrorAlt(e, connecting ? "connect (IPv6)" : "bind (IPv6)",
                      where.Text());
  } else {
    AddNetError(e, connecting ? "connect" : "bind", where.Text());
  }
  // A socket that could not bind or connect is closed here, so a failed try leaves nothing open.
  platform::SocketClose(fd);
  return -1;
}

void NetTcpEndPoint::Listen(Error *e) {
  // Both listening flags are set before the open, so trace lines during it already carry the
  // listening arrow.
  tcp_listening_ = true;
  listening_ = true;
  fd_ = OpenSocket(kListen, e);
  if (fd_ < 0) {
    e->AddMessage(MsgNet::kTcpListenFailed).AddArg(port_.HostPort());
    return;
  }
  int backlog = TunableTable::Value(kTunNetBacklog);
  if (platform::SocketListen(fd_, backlog) != 0) {
    AddNetError(e, "listen", port_.PortText().Text());
    StrBuf local;
    // The bound local address is read before the close, which would leave the socket without one;
    // it names the failed listen in e.
    FormatLocalAddress(fd_, kAddressPort, &local);
    platform::SocketClose(fd_);
    fd_ = -1;
    e->AddMessage(MsgNet::kTcpListenFailed).AddArg(local);
    return;
  }
  if (NetTrace(1)) {
    TunableTable::DebugPrint("%s NetTcpEndPoint %s listening\n", Arrow(),
                             GetAddress(kAddressPort).Text());
  }
}

int NetTcpEndPoint::ListenCheck(Error *e) {
  // Opens in check mode and closes at once. Returns -1 when the bind fails, else the close result.
  int fd = OpenSocket(kCheck, e);
  if (fd < 0) return fd;
  return platform::SocketClose(fd);
}

bool NetTcpEndPoint::PortDiffers(const StrPtr &port) {
  NetPortParser other(port);
  Error ignored;
  // Port text that does not validate counts as different.
  if (!other.CheckValid(&ignored)) return true;

  // An endpoint without a host resolves its port text as the host.
  StrBuf host(port_.Host());
  StrBuf service(port_.Port());
  if (host.IsEmpty()) {
    host = port_.Port();
    service.Clear();
  }
  AddrInfoLookup lookup(host, service);
  if (!GetAddrInfo(kCheck, &lookup, &ignored)) return true;
  // The same address choice as OpenSocket and TrySocket, made only on the lookup result, with no
  // socket opened.
  int family = PreferredFamily();
  const addrinfo *a = ChooseAddress(lookup.Result(), family, false);
  if (!a) {
    if (port_.UsesRfc3484Order()) {
      a = ChooseAddress(lookup.Result(), AF_UNSPEC, true);
    } else if (family == AF_INET6 && port_.MayUseIPv4()) {
      a = ChooseAddress(lookup.Result(), AF_INET, false);
    } else if (family == AF_INET && port_.MayUseIPv6()) {
      a = ChooseAddress(lookup.Result(), AF_INET6, false);
    }
  }
  if (!a) return true;
  int resolved = SocketAddressPort(a->ai_addr);
  // A resolved port of 0, as when the service was cleared, matches anything; otherwise the two
  // ports must be equal. For example, this endpoint resolving to 1666 against other text naming
  // 1666 gives false.
  return !(resolved == 0 || resolved == other.PortNumber());
}

NetTransport *NetTcpEndPoint::Connect(Error *e) {
  int fd = OpenSocket(kConnect, e);
  if (fd < 0) {
    e->AddMessage(MsgNet::kTcpConnectFailed).AddArg(port_.HostPort());
    return nullptr;
  }
  if (NetTrace(1)) {
    TunableTable::DebugPrint("%s NetTcpEndpoint connect on %d\n", Arrow(), fd);
  }
  // The new transport owns fd from here and is marked as not accepted; fd_ stays the listener's.
  NetTcpTransport *transport = new NetTcpTransport(fd, false);
  transport->PortParser() = port_;
  return transport;
}

NetTransport *NetTcpEndPoint::Accept(KeepAlive *check, Error *e) {
  if (NetTrace(1)) {
    TunableTable::DebugPrint("%s NetTcpEndpoint accept on %d\n", Arrow(), fd_);
  }
  int fd = -1;
  for (;;) {
    // With a KeepAlive, the listener is waited on in kAcceptSliceMs slices, checking between
    // slices that the caller still wants to wait. Without one, the code goes straight to accept.
    while (check) {
      if (!check->IsAlive()) {
        e->AddMessage(MsgNet::kTcpInterrupted);
        return nullptr;
      }
      bool readable = false;
      bool writable = false;
      int n = platform::SocketWait(fd_, true, false, kAcceptSliceMs, &readable,
                                   &writable);
      if (n < 0) {
        // An interrupted wait is just repeated.
        if (SocketErrorCode() == platform::kSocketInterrupted) continue;
        AddSystemError(e, "select", "accept");
        return nullptr;
      }
      if (readable) break;
    }
    fd = platform::SocketAccept(fd_, nullptr, nullptr);
    if (fd >= 0) break;
    // An interrupted accept goes back to the KeepAlive-checked waiting, not straight to accept.
    if (SocketErrorCode() == platform::kSocketInterrupted) continue;
    AddNetError(e, "accept", "socket");
    e->AddMessage(MsgNet::kTcpAcceptFailed);
    return nullptr;
  }
  // The accepted socket gets the listening setup for its actual family, then belongs to a
  // transport marked as accepted.
  SetupSocket(fd, SocketFamily(fd), kListen, e);
  NetTcpTransport *transport = new NetTcpTransport(fd, true);
  transport->PortParser() = port_;
  return transport;
}
