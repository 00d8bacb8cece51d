/*
 * Parses a port text of the form [prefix:][host:]port into a transport prefix, a host and a port,
 * and answers which address families the result may use. Parse first looks for a known prefix
 * before the first colon. The "jsh" and "rsh" prefixes take the rest whole as a command. Otherwise
 * the rest is split at a bracketed host or at the last colon, and a host that looks like a MAC
 * address is replaced by an address of the matching local adapter. An unqualified prefix is
 * narrowed to its IPv4 or IPv6 form when the host is a literal address. The family queries read
 * the resolved prefix and, for unqualified ones, the "net.rfc3484" tunable.
 */
#include "net/netportparser.h"

#include <netinet/in.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/tunabletable.h"
#include "net/msgnet.h"
#include "net/netutils.h"
#include "platform/socket.h"

namespace {

// The twelve prefixes and the end entry, in lookup order.
constexpr NetPortPrefix kPrefixes[] = {
    {"jsh", NetPortParser::kJsh},     {"rsh", NetPortParser::kRsh},
    {"tcp", NetPortParser::kTcp},     {"tcp4", NetPortParser::kTcp4},
    {"tcp6", NetPortParser::kTcp6},   {"tcp46", NetPortParser::kTcp46},
    {"tcp64", NetPortParser::kTcp64}, {"ssl", NetPortParser::kSsl},
    {"ssl4", NetPortParser::kSsl4},   {"ssl6", NetPortParser::kSsl6},
    {"ssl46", NetPortParser::kSsl46}, {"ssl64", NetPortParser::kSsl64},
    {"", NetPortParser::kNone},
};
// Both prefix pointers start at this kNone entry, so they never hold null.
constexpr const NetPortPrefix *kEndEntry = &kPrefixes[12];

// An unknown type maps to the end entry.
const NetPortPrefix *PrefixOfType(int type) {
  for (const NetPortPrefix &p : kPrefixes) {
    if (p.type == type) return &p;
  }
  return kEndEntry;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

// The position of the first (or last) c in text, or -1.
int64_t FindChar(const char *text, uint32_t length, char c, bool last) {
  // Counting i down from length reaches index 0 without wrapping the unsigned counter.
  if (last) {
    for (uint32_t i = length; i > 0; --i) {
      if (text[i - 1] == c) return i - 1;
    }
    return -1;
  }
  const void *at = std::memchr(text, c, length);
  return at ? static_cast<const char *>(at) - text : -1;
}

int CountChar(const char *text, uint32_t length, char c) {
  int n = 0;
  for (uint32_t i = 0; i < length; ++i) n += text[i] == c;
  return n;
}

// Nonzero lets unqualified ports use IPv6 and the RFC 3484 order.
bool Rfc3484() { return TunableTable::Value(kTunNetRfc3484) != 0; }

bool TypeIn(int type, std::initializer_list<int> types) {
  for (int t : types) {
    if (t == type) return true;
  }
  return false;
}

// Types whose family follows "net.rfc3484".
bool IsUnqualified(int type) {
  return TypeIn(
      type, {NetPortParser::kNone, NetPortParser::kTcp, NetPortParser::kSsl});
}

}  // namespace

NetPortParser::NetPortParser() : given_prefix_(kEndEntry), prefix_(kEndEntry) {}

NetPortParser::NetPortParser(const StrPtr &text)
    : port_text_(text), given_prefix_(kEndEntry), prefix_(kEndEntry) {
  Parse();
}

// Delegating first makes the prefix pointers valid before the assignment copies over them.
NetPortParser::NetPortParser(const NetPortParser &other) : NetPortParser() {
  *this = other;
}

NetPortParser::~NetPortParser() = default;

NetPortParser &NetPortParser::operator=(const NetPortParser &other) {
  if (this == &other) return *this;
  port_text_ = other.port_text_;
  transport_ = other.transport_;
  host_ = other.host_;
  port_ = other.port_;
  host_port_ = other.host_port_;
  host_given_ = other.host_given_;
  given_prefix_ = other.given_prefix_;
  prefix_ = other.prefix_;
  return *this;
}

// Prefixes are compared by type rather than by pointer.
bool NetPortParser::Equal(const NetPortParser &other) const {
  if (this == &other) return true;
  return port_text_.SameBytes(other.port_text_) &&
         transport_.SameBytes(other.transport_) &&
         host_.SameBytes(other.host_) && port_.SameBytes(other.port_) &&
         host_port_.SameBytes(other.host_port_) &&
         host_given_ == other.host_given_ &&
         given_prefix_->type == other.given_prefix_->type &&
         prefix_->type == other.prefix_->type;
}

const NetPortPrefix *NetPortParser::FindPrefix(const char *text,
                                               uint32_t length) {
  // Only 3 to 5 characters can match, which also keeps the empty end entry from matching. For
  // example, "TCP6" matches "tcp6" without regard to case.
  if (length < 3 || length > 5) return kEndEntry;
  for (const NetPortPrefix &p : kPrefixes) {
    if (std::strlen(p.name) == length &&
        ::strncasecmp(p.name, text, length) == 0 &&
        std::memchr(text, '\0', length) == nullptr) {
      return &p;
    }
  }
  return kEndEntry;
}

void NetPortParser::Parse() {
  const char *text = port_text_.Text();
  uint32_t length = port_text_.Length();
  const char *rest = text;
  uint32_t rest_length = length;

  // Only the text before the first colon can be a prefix. An unknown one leaves the whole text to
  // be split, so "host:1666" keeps "host" as its host.
  int64_t first_colon = FindChar(text, length, ':', false);
  if (first_colon >= 0) {
    const NetPortPrefix *found =
        FindPrefix(text, static_cast<uint32_t>(first_colon));
    if (found != kEndEntry) {
      given_prefix_ = prefix_ = found;
      rest = text + first_colon + 1;
      rest_length = length - static_cast<uint32_t>(first_colon) - 1;
      // The rest is a command rather than host:port, so it is stored unsplit as both host_ and
      // host_port_.
      if (found->type == kJsh || found->type == kRsh) {
        host_.Set(rest, rest_length);
        host_port_.Set(rest, rest_length);
        transport_ = found->name;
        return;
      }
    }
  } else if (port_text_.SameBytes(StrPtr("jsh")) ||
             port_text_.SameBytes(StrPtr("rsh"))) {
    given_prefix_ = prefix_ = PrefixOfType(text[0] == 'j' ? kJsh : kRsh);
    host_ = port_text_;
    host_port_ = port_text_;
    transport_ = prefix_->name;
    return;
  }

  // After SplitHostPort removes the port's colon, colons counts those left; two or more mark a
  // possible IPv6 literal.
  int colons = 0;
  SplitHostPort(rest, rest_length, &colons);
  if (IsMacAddressText(host_)) ReplaceMacHost();

  int given = given_prefix_->type;
  if (IsUnqualified(given)) {
    bool ssl = given == kSsl;
    if (colons < 2 && IsIPv4Text(host_, false)) {
      prefix_ = PrefixOfType(ssl ? kSsl4 : kTcp4);
    } else if (colons >= 2 && IsIPv6Text(host_)) {
      prefix_ = PrefixOfType(ssl ? kSsl6 : kTcp6);
    }
  }
  transport_ = prefix_->name;
}

// host_given_ is set only when a colon separates host from port. For example, "host:1666" gives
// host "host" and port "1666", and "1666" gives a port alone. "[fe80::1]1666" gives host "fe80::1"
// and port "1666" without host_given_.
void NetPortParser::SplitHostPort(const char *rest, uint32_t length,
                                  int *colons) {
  host_port_.Set(rest, length);
  *colons = CountChar(rest, length, ':');
  int64_t close =
      length > 0 && rest[0] == '[' ? FindChar(rest, length, ']', true) : -1;
  if (close > 0) {
    uint32_t end = static_cast<uint32_t>(close);
    host_.Set(rest + 1, end - 1);
    if (end + 1 < length && rest[end + 1] == ':') {
      port_.Set(rest + end + 2, length - end - 2);
      host_given_ = true;
      // The separating colon is not part of the host, so it leaves the count.
      --*colons;
    } else {
      port_.Set(rest + end + 1, length - end - 1);
    }
    return;
  }
  int64_t last_colon = FindChar(rest, length, ':', true);
  if (last_colon >= 0) {
    uint32_t at = static_cast<uint32_t>(last_colon);
    host_.Set(rest, at);
    port_.Set(rest + at + 1, length - at - 1);
    host_given_ = true;
    --*colons;
    return;
  }
  port_.Set(rest, length);
}

void NetPortParser::ReplaceMacHost() {
  // A host that still begins with '[' came from a text with a second
  // opening bracket or without a closing one: the look-up gets it without
  // its brackets.
  StrPtr mac = host_;
  if (mac.Length() > 0 && mac[0] == '[') {
    uint32_t n = mac.Length() - 1;
    if (n > 0 && mac[n] == ']') --n;
    mac = StrPtr(host_.Text() + 1, n);
  }
  StrBuf ipv4;
  StrBuf ipv6;
  StrBuf mac_text(mac);
  if (!LookupMacAddress(mac_text, &ipv4, &ipv6)) return;
  // IPv6 wins only when both families were found and the given prefix puts IPv6 first. Otherwise
  // IPv4 wins, then IPv6; with no match the host stays as it was.
  bool ipv6_wanted =
      TypeIn(given_prefix_->type, {kTcp6, kTcp64, kSsl6, kSsl64});
  if (!ipv4.IsEmpty() && !ipv6.IsEmpty() && ipv6_wanted) {
    host_ = ipv6;
  } else if (!ipv4.IsEmpty()) {
    host_ = ipv4;
  } else if (!ipv6.IsEmpty()) {
    host_ = ipv6;
  }
}

bool NetPortParser::CheckValid(Error *e) const {
  // Command ports are not checked. For example, "tcp:" has an empty rest, so it has neither a host
  // separator nor a port and is reported as missing.
  if (prefix_->type == kJsh || prefix_->type == kRsh) return true;
  if (std::memchr(host_.Text(), ',', host_.Length())) {
    e->AddMessage(MsgNet::kPortInvalid).AddArg(port_text_);
    return false;
  }
  if (!host_given_ && port_.IsEmpty()) {
    e->AddMessage(MsgNet::kPortMissing).AddArg(port_text_);
    return false;
  }
  return true;
}

int NetPortParser::PortNumber() const {
  // The port text is NUL-terminated (a StrBuf), so the conversion stops
  // inside it.
  return static_cast<int>(std::strtoll(port_.Text(), nullptr, 10));
}

bool NetPortParser::MayUseIPv4() const {
  int t = prefix_->type;
  // Excludes the command types and the IPv6-only prefixes, as well as any type ordered after
  // kSsl64.
  return t <= kSsl64 && !TypeIn(t, {kJsh, kRsh, kTcp6, kSsl6});
}

bool NetPortParser::MayUseIPv6() const {
  int t = prefix_->type;
  // True for any prefix that names IPv6, or for an unqualified one while the tunable is on.
  return TypeIn(t, {kTcp6, kTcp46, kTcp64, kSsl6, kSsl46, kSsl64}) ||
         (IsUnqualified(t) && Rfc3484());
}

bool NetPortParser::IPv4Only() const {
  int t = prefix_->type;
  // Unqualified ports are IPv4-only while "net.rfc3484" is off.
  return TypeIn(t, {kTcp4, kSsl4}) || (IsUnqualified(t) && !Rfc3484());
}

bool NetPortParser::IPv6Only() const {
  return TypeIn(prefix_->type, {kTcp6, kSsl6});
}

bool NetPortParser::UsesRfc3484Order() const {
  return IsUnqualified(prefix_->type) && Rfc3484();
}

bool NetPortParser::PrefersIPv6() const {
  return TypeIn(prefix_->type, {kTcp6, kTcp64, kSsl6, kSsl64});
}

bool NetPortParser::NamesIPv6() const {
  return TypeIn(prefix_->type, {kTcp6, kTcp46, kTcp64, kSsl6, kSsl46, kSsl64});
}

bool IsIPv4Text(const StrPtr &text, bool loose) {
  if (text.IsEmpty()) return false;
  int dots = 0;
  for (uint32_t i = 0; i < text.Length(); ++i) {
    char c = text[i];
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return loose ? dots <= 3 : dots == 3;
}

// Accepts an optional leading '[', a ']' only as the last character, and a '%' zone suffix of
// letters and digits. Dots may not come before a colon, and the count of dots must be zero or
// three. At least two colons are needed, with either seven colons or a "::". For example,
// "fe80::1%eth0" passes and "1:2:3" fails.
bool IsIPv6Text(const StrPtr &text) {
  uint32_t n = text.Length();
  if (n == 0 || (n == 1 && text[0] == '[')) return false;
  bool bracketed = text[0] == '[';
  int colons = 0;
  int dots = 0;
  int doubles = 0;
  for (uint32_t i = bracketed ? 1 : 0; i < n; ++i) {
    char c = text[i];
    if (c == '%') {
      for (uint32_t j = i + 1; j < n; ++j) {
        if (!IsAlnum(text[j])) return false;
      }
      break;
    }
    if (c == '.') {
      ++dots;
    } else if (c == ':') {
      if (dots > 0) return false;
      if (colons > 0 && text[i - 1] == ':') ++doubles;
      ++colons;
    } else if (c == ']') {
      if (!bracketed || i + 1 != n) return false;
      break;
    } else if (!IsHex(c)) {
      return false;
    }
  }
  return colons > 1 && (dots == 0 || dots == 3) && (colons == 7 || doubles > 0);
}

// Accepts hex groups split by five colons, optionally bracketed, where a group before a colon must
// have exactly two digits. bracketed reports a leading '[' even when the text fails.
bool IsMacAddressText(const StrPtr &text, bool *bracketed) {
  uint32_t n = text.Length();
  bool open = n > 0 && text[0] == '[';
  if (bracketed) *bracketed = open;
  if (n == 0) return false;
  int colons = 0;
  int digits = 0;
  for (uint32_t i = open ? 1 : 0; i < n; ++i) {
    char c = text[i];
    if (IsHex(c)) {
      if (++digits > 2) return false;
    } else if (c == ':') {
      if (digits != 2) return false;
      digits = 0;
      ++colons;
    } else if (c == ']') {
      return open && i + 1 == n && colons == 5;
    } else {
      return false;
    }
  }
  return colons == 5;
}

// Only ethernet adapters that are up and have six-byte hardware addresses are compared, without
// regard to case. From the first match, the last address of each family is kept. Returns false
// when listing fails or no adapter matches.
bool LookupMacAddress(const StrPtr &mac, StrBuf *ipv4, StrBuf *ipv6) {
  ipv4->Clear();
  ipv6->Clear();
  std::vector<platform::NetAdapter> adapters;
  if (!platform::ListNetAdapters(&adapters)) return false;
  for (const platform::NetAdapter &adapter : adapters) {
    if (!adapter.ethernet || !adapter.up || adapter.hardware_length != 6) {
      continue;
    }
    StrBuf formatted;
    FormatMacAddress(adapter.hardware, &formatted);
    if (formatted.Length() != mac.Length() ||
        ::strncasecmp(formatted.Text(), mac.Text(), mac.Length()) != 0) {
      continue;
    }
    char text[INET6_ADDRSTRLEN];
    for (const platform::NetAdapterAddress &a : adapter.addresses) {
      StrBuf *out = a.family == AF_INET6 ? ipv6 : ipv4;
      if (AddressToText(a.family, a.bytes, text, sizeof(text))) {
        out->AssignText(text);
      }
    }
    return true;
  }
  return false;
}

// Upper-case hex pairs take 17 characters, which with the terminator fill the 18-byte array.
void FormatMacAddress(const unsigned char bytes[6], StrBuf *out) {
  char text[18];
  std::snprintf(text, sizeof(text), "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
  out->AssignText(text);
}
