// Socket operations shared by the endpoints, the transports and the TLS
// credential checks: the options every connection gets (Nagle, quick
// acknowledgement, buffer sizes), a traced option setter, the text form of
// socket addresses, and the socket library's start and stop.
//
// Option failures are traced (debug area "net") and otherwise ignored; address
// formatting answers "unknown" where it cannot do better. Option values are
// always int: Linux refuses a shorter value with EINVAL.
//
// Thread rules: every operation runs on the caller's thread and takes no
// lock.
#ifndef QF_NET_NETUTILS_H_
#define QF_NET_NETUTILS_H_

#include <sys/socket.h>

#include <cstddef>

#include "foundation/strbuf.h"

class NetUtils {
 public:
  // TCP_NODELAY 1 when mode is 0, else 0.
  static void SetNagle(int fd, int mode);
  // TCP_QUICKACK 1 or 0; the system's result. Linux clears the option again
  // by itself, so a caller that wants it kept applies it after every receive.
  static int SetQuickAck(int fd, bool enable);
  // The same with enable from "net.quickack"; the result is dropped.
  static void SetQuickAck(int fd);
  // Raises SO_SNDBUF (and, when "net.autotune" is 0, SO_RCVBUF) to
  // "net.tcpsize" when the system reports less; never lowers a buffer. after
  // is only traced.
  static void SetupSocketSizes(int fd, bool after);
};

// setsockopt with an int value. A failure is traced at net >= 1 as
// "<caller> setsockopt(<option_name>, <value>) failed, error = <text>" and
// otherwise ignored; the system's result is returned.
int SetSocketOption(const char *caller, int fd, int level, int option,
                    int value, const char *option_name);

// Flag bits of the address formatters.
enum AddressFormatFlag : int {
  kAddressName = 1,  // look a host name up (not for an all-zero address)
  kAddressPort = 2,  // append ":" and the port
};

// The text of a socket address of family: a name when asked and found, else
// "a.b.c.d" for IPv4 and for an IPv4-mapped IPv6 address, "[ipv6]" for other
// IPv6 addresses; then ":port" when asked. "unknown" for other families.
void FormatSocketAddress(int family, const sockaddr *address, int flags,
                         StrBuf *out);
// FormatSocketAddress of the socket's local address; "unknown" when it cannot
// be had.
void FormatLocalAddress(int fd, int flags, StrBuf *out);
// The port in host order for IPv4 and IPv6, -1 for other families.
int SocketAddressPort(const sockaddr *address);
// The family of the socket's local address; 0 when it cannot be had.
int SocketFamily(int fd);
bool IsIPv6Address(const sockaddr *address);
// The numeric text of a 4-byte IPv4 or 16-byte IPv6 address; "unknown" when
// it cannot be converted.
void FormatIPAddress(const unsigned char *bytes, bool is_ipv6, StrBuf *out);
// The numeric text of an address of family (AF_INET or AF_INET6) in buffer,
// or null with the last socket error set (10047 for another family).
const char *AddressToText(int family, const void *bytes, char *buffer,
                          size_t size);

// Starts the socket library: 0, or the code of the failure. StopNetwork
// undoes one start.
int StartNetwork();
void StopNetwork();

#endif  // QF_NET_NETUTILS_H_
