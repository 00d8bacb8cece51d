/*
 * Sets the per-connection TCP options, sizes socket buffers and turns socket addresses into text.
 * Every option setter goes through SetSocketOption, which checks a SocketSetupMemo before calling
 * setsockopt and notes each success, so a second set-up run with the same values makes no system
 * call. SocketSizes::Raise reads a buffer size from the memo or getsockopt and raises it through
 * the same setter. The memo holds at most twelve entries and stops noting once closed. Address
 * text flows from FormatLocalAddress (getsockname) into FormatSocketAddress, which tries a host
 * name and falls back to NumericText.
 */
#include "net/netutils.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstring>

#include "foundation/debug.h"
#include "foundation/errorreporter.h"
#include "foundation/tunabletable.h"
#include "platform/socket.h"

namespace {

// The longest host name the resolver gives back.
constexpr size_t kHostNameSize = 1025;

// True only when the option read succeeded; the length passed is always that of an int.
bool GetIntOption(int fd, int level, int option, int *value) {
  socklen_t length = sizeof(*value);
  return platform::SocketGetOption(fd, level, option, value, &length) == 0;
}

// The address bytes of an IPv4 or IPv6 socket address, and their count.
const unsigned char *AddressBytes(const sockaddr *address, size_t *n) {
  // Any family other than AF_INET is read as sockaddr_in6; FormatSocketAddress calls this only
  // after its own family check.
  if (address->sa_family == AF_INET) {
    *n = 4;
    return reinterpret_cast<const unsigned char *>(
        &reinterpret_cast<const sockaddr_in *>(address)->sin_addr);
  }
  *n = 16;
  return reinterpret_cast<const unsigned char *>(
      &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr);
}

bool AllZero(const unsigned char *bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Compares the first 12 of 16 bytes with the IPv4-mapped prefix (ten zero bytes, then two 0xFF),
// so bytes must hold a full IPv6 address.
bool IsV4Mapped(const unsigned char *bytes) {
  static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0,    0,
                                                0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(bytes, kPrefix, sizeof(kPrefix)) == 0;
}

// The numeric form of an IPv4 or IPv6 address; false when it cannot be
// converted.
bool NumericText(int family, const unsigned char *bytes, StrBuf *out) {
  // INET6_ADDRSTRLEN is large enough for the text of either family.
  char text[INET6_ADDRSTRLEN];
  // A mapped address prints as its last four bytes in IPv4 form, without brackets.
  if (family == AF_INET6 && IsV4Mapped(bytes)) {
    if (!AddressToText(AF_INET, bytes + 12, text, sizeof(text))) return false;
    out->AssignText(text);
    return true;
  }
  if (!AddressToText(family, bytes, text, sizeof(text))) return false;
  // Brackets keep the colons of an IPv6 address apart from the ":port" FormatSocketAddress may
  // append, e.g. "[::1]:80".
  if (family == AF_INET6) {
    out->AssignText("[");
    out->AppendText(text);
    out->AppendChar(']');
  } else {
    out->AssignText(text);
  }
  return true;
}

// One run of NetUtils::SetupSocketSizes.
struct SocketSizes {
  // requested is "net.tcpsize" and autotune "net.autotune", both read once per run; after only
  // appears in traces; memo may be null.
  int fd;
  int requested;
  int autotune;
  int after;
  SocketSetupMemo *memo;

  // Raises one buffer to the requested size when the system reports less;
  // found and raised name it in the traces.
  void Raise(int option, const char *option_name, const char *found,
             const char *raised) const {
    // The size comes from the memo when an earlier run noted it, else from getsockopt; when that
    // read fails the buffer is left alone and nothing is traced.
    int size = 0;
    if (!memo || !memo->KnownSize(option, &size)) {
      if (!GetIntOption(fd, SOL_SOCKET, option, &size)) return;
      // Raised, the system reports another size than the one asked for.
      if (memo && size >= requested) memo->NoteSize(option, size);
    }
    if (DebugLevel(kDebugNet) >= 1) {
      TunableTable::DebugPrint(
          "NetUtils::SetupSocketSizes(fd=%d, auto=%d, after=%d, req=%d): "
          "%s=%d\n",
          fd, autotune, after, requested, found, size);
    }
    // Only raises: with "net.tcpsize" 65536, a reported 131072 returns here, while a reported
    // 16384 is set to 65536.
    if (size >= requested) return;
    SetSocketOption("NetUtils", fd, SOL_SOCKET, option, requested, option_name,
                    memo);
    if (DebugLevel(kDebugNet) >= 2) {
      TunableTable::DebugPrint(
          "NetUtils::SetupSocketSizes(fd=%d, auto=%d, after=%d, req=%d): "
          "%s=%d\n",
          fd, autotune, after, requested, raised, requested);
    }
  }
};

}  // namespace

// Linear search over the count_ entries noted so far.
int SocketSetupMemo::Find(int level, int option) const {
  for (int i = 0; i < count_; i++) {
    if (entries_[i].level == level && entries_[i].option == option) return i;
  }
  return -1;
}

void SocketSetupMemo::Note(int level, int option, int value) {
  // After Close nothing is noted. A new key arriving when all twelve entries are used is dropped,
  // so that call is simply made again next time; a known key is overwritten with the new value.
  if (closed_) return;
  int i = Find(level, option);
  if (i < 0) {
    if (count_ == kEntries) return;
    i = count_++;
  }
  entries_[i] = Entry{level, option, value};
}

// A differing value counts as not set, so changing an option always reaches the system.
bool SocketSetupMemo::HasOption(int level, int option, int value) const {
  int i = Find(level, option);
  return i >= 0 && entries_[i].value == value;
}

void SocketSetupMemo::NoteOption(int level, int option, int value) {
  Note(level, option, value);
}

// Sizes are noted under kSizeLevel, apart from the options noted by NoteOption.
bool SocketSetupMemo::KnownSize(int option, int *size) const {
  int i = Find(kSizeLevel, option);
  if (i < 0) return false;
  *size = entries_[i].value;
  return true;
}

void SocketSetupMemo::NoteSize(int option, int size) {
  Note(kSizeLevel, option, size);
}

void NetUtils::SetNagle(int fd, int mode, SocketSetupMemo *memo) {
  // Mode 0 turns TCP_NODELAY on (Nagle off); any other mode turns it off. The trace is printed
  // even when the memo skips the call.
  int value = mode == 0 ? 1 : 0;
  SetSocketOption("NetTcpEndPoint", fd, IPPROTO_TCP, TCP_NODELAY, value,
                  "TCP_NODELAY", memo);
  if (DebugLevel(kDebugNet) >= 1) {
    TunableTable::DebugPrint("NetUtils::SetNagle(fd=%d, TCP_NODELAY, %d)\n", fd,
                             value);
  }
}

int NetUtils::SetQuickAck(int fd, bool enable, SocketSetupMemo *memo) {
  if (DebugLevel(kDebugNet) >= 2) {
    TunableTable::DebugPrint("NetUtils::SetQuickAck(fd=%d, TCP_QUICKACK, %d)\n",
                             fd, enable ? 1 : 0);
  }
  // 0 when the memo shows the same value already set in this set-up.
  return SetSocketOption("NetUtils", fd, IPPROTO_TCP, TCP_QUICKACK,
                         enable ? 1 : 0, "TCP_QUICKACK", memo);
}

// No memo is passed, so this always makes the system call, as reapplying quick acknowledgement
// after each receive needs.
void NetUtils::SetQuickAck(int fd) {
  SetQuickAck(fd, TunableTable::Value(kTunNetQuickack) != 0);
}

void NetUtils::SetupSocketSizes(int fd, bool after, SocketSetupMemo *memo) {
  SocketSizes sizes;
  sizes.fd = fd;
  sizes.memo = memo;
  sizes.requested = TunableTable::Value(kTunNetTcpsize);
  sizes.autotune = TunableTable::Value(kTunNetAutotune);
  sizes.after = after ? 1 : 0;
  if (DebugLevel(kDebugNet) >= 1) {
    TunableTable::DebugPrint(
        "NetUtils::SetupSocketSizes(fd=%d, auto=%d, after=%d, req=%d)\n", fd,
        sizes.autotune, sizes.after, sizes.requested);
  }
  sizes.Raise(SO_SNDBUF, "SO_SNDBUF", "snd buf", "sndbuf");
  // With autotuning the system sizes the receive buffer as data arrives.
  if (sizes.autotune != 0) return;
  sizes.Raise(SO_RCVBUF, "SO_RCVBUF", "rcv buf", "rcvbuf");
}

int SetSocketOption(const char *caller, int fd, int level, int option,
                    int value, const char *option_name, SocketSetupMemo *memo) {
  // A skipped call returns 0 with no system call and no failure trace.
  if (memo && memo->HasOption(level, option, value)) return 0;
  int result =
      platform::SocketSetOption(fd, level, option, &value, sizeof(value));
  // Only a success is noted, so a failed option is tried again in the next set-up run.
  if (result == 0 && memo) memo->NoteOption(level, option, value);
  if (result != 0 && DebugLevel(kDebugNet) >= 1) {
    StrBuf text;
    SocketErrorText(&text);
    TunableTable::DebugPrint("%s setsockopt(%s, %d) failed, error = %s\n",
                             caller, option_name, value, text.Text());
  }
  return result;
}

void FormatSocketAddress(int family, const sockaddr *address, int flags,
                         StrBuf *out) {
  if (family != AF_INET && family != AF_INET6) {
    out->AssignText("unknown");
    return;
  }
  size_t n = 0;
  const unsigned char *bytes = AddressBytes(address, &n);
  bool named = false;
  // A name is looked up only when asked for and the address is not all zero.
  if ((flags & kAddressName) && !AllZero(bytes, n)) {
    char host[kHostNameSize];
    socklen_t length =
        family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    // NI_NAMEREQD makes the lookup fail when no name exists, so an unnamed IPv6 address falls
    // through to NumericText's bracketed or mapped form; an IPv4 lookup has no such flag.
    int ni_flags = family == AF_INET6 ? NI_NAMEREQD : 0;
    if (platform::SocketNameInfo(address, length, host, sizeof(host),
                                 ni_flags) == 0) {
      out->AssignText(host);
      named = true;
    }
  }
  // When neither a name nor numeric text is had, the result is "unknown" with no port appended.
  if (!named && !NumericText(family, bytes, out)) {
    out->AssignText("unknown");
    return;
  }
  // The port follows a name as well as numeric text, e.g. "host:80" or "[::1]:80".
  if (flags & kAddressPort) {
    out->AppendChar(':');
    out->AppendInt(SocketAddressPort(address));
  }
}

void FormatLocalAddress(int fd, int flags, StrBuf *out) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  // A returned length larger than the storage means a truncated address, treated like a failed
  // call.
  if (platform::SocketLocalName(fd, reinterpret_cast<sockaddr *>(&address),
                                &length) != 0 ||
      length > sizeof(address)) {
    out->AssignText("unknown");
    return;
  }
  FormatSocketAddress(address.ss_family,
                      reinterpret_cast<const sockaddr *>(&address), flags, out);
}

int SocketAddressPort(const sockaddr *address) {
  // ntohs turns the network-order port into host order.
  if (address->sa_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in *>(address)->sin_port);
  }
  if (address->sa_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6 *>(address)->sin6_port);
  }
  return -1;
}

int SocketFamily(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  // 0 (AF_UNSPEC) stands for a failed getsockname.
  if (platform::SocketLocalName(fd, reinterpret_cast<sockaddr *>(&address),
                                &length) != 0) {
    return 0;
  }
  return address.ss_family;
}

bool IsIPv6Address(const sockaddr *address) {
  return address->sa_family == AF_INET6;
}

void FormatIPAddress(const unsigned char *bytes, bool is_ipv6, StrBuf *out) {
  char text[INET6_ADDRSTRLEN];
  // Any conversion failure gives "unknown", never an empty text.
  if (AddressToText(is_ipv6 ? AF_INET6 : AF_INET, bytes, text, sizeof(text))) {
    out->AssignText(text);
  } else {
    out->AssignText("unknown");
  }
}

const char *AddressToText(int family, const void *bytes, char *buffer,
                          size_t size) {
  return platform::SocketAddressText(family, bytes, buffer, size);
}

// The platform layer's result is passed through unchanged.
int StartNetwork() { return platform::SocketStartup(); }

void StopNetwork() { platform::SocketCleanup(); }
