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

// What the set-up of one socket has done to it so far. A transport's set-up
// runs twice (a TLS transport's TCP part runs its own, then the TLS one runs
// it again) with nothing sent or received in between, so a call whose
// outcome is known is not made again: an option set to the value it was
// given, a buffer size read when nothing changed it since. Only until the
// socket carries data (Close): Linux then moves quick acknowledgement and
// the buffer sizes by itself.
class SocketSetupMemo {
 public:
  // Whether option was set to value in this set-up.
  bool HasOption(int level, int option, int value) const;
  void NoteOption(int level, int option, int value);
  // Whether the size of buffer option was read in this set-up; the size.
  bool KnownSize(int option, int *size) const;
  void NoteSize(int option, int size);
  // The socket carries data: nothing noted holds any more, nor is noted.
  void Close() {
    count_ = 0;
    closed_ = true;
  }

 private:
  // A buffer size is noted under this level.
  static constexpr int kSizeLevel = -1;
  struct Entry {
    int level;
    int option;
    int value;
  };
  static constexpr int kEntries = 12;
  // The index of the entry of option; -1 when there is none.
  int Find(int level, int option) const;
  void Note(int level, int option, int value);

  Entry entries_[kEntries];
  int count_ = 0;
  bool closed_ = false;
};

// The option calls take an optional memo of the socket's set-up: with one, a
// call that the memo shows to be made already is skipped (no system call;
// the traces are the same).
class NetUtils {
 public:
  // TCP_NODELAY 1 when mode is 0, else 0.
  static void SetNagle(int fd, int mode, SocketSetupMemo *memo = nullptr);
  // TCP_QUICKACK 1 or 0; the system's result. Linux clears the option again
  // by itself, so a caller that wants it kept applies it after every receive.
  static int SetQuickAck(int fd, bool enable, SocketSetupMemo *memo = nullptr);
  // The same with enable from "net.quickack"; the result is dropped.
  static void SetQuickAck(int fd);
  // Raises SO_SNDBUF (and, when "net.autotune" is 0, SO_RCVBUF) to
  // "net.tcpsize" when the system reports less; never lowers a buffer. after
  // is only traced.
  static void SetupSocketSizes(int fd, bool after,
                               SocketSetupMemo *memo = nullptr);
};

// setsockopt with an int value. A failure is traced at net >= 1 as
// "<caller> setsockopt(<option_name>, <value>) failed, error = <text>" and
// otherwise ignored; the system's result is returned (0 for a call the memo
// skips).
int SetSocketOption(const char *caller, int fd, int level, int option,
                    int value, const char *option_name,
                    SocketSetupMemo *memo = nullptr);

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
