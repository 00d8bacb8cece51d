// The port text: every network address of the system (a server to connect
// to, an address to listen on, a remote depot's server) is one text of the
// form [transport:][host:]port, each bracketed part optional.
//
//   text                     transport  host           port  given/effective
//   "1666"                   ""         ""             1666  0 / 0
//   "TCP:myhost:1666"        "tcp"      myhost         1666  3 / 3
//   "10.0.0.1:1666"          "tcp4"     10.0.0.1       1666  0 / 4
//   "[fe80::1%eth0]:1666"    "tcp6"     fe80::1%eth0   1666  0 / 5
//   "rsh:mycommand -x"       "rsh"      mycommand -x   ""    2 / 2
//
// NetPortParser splits the text into its transport prefix, host and port,
// recognises IPv4 and IPv6 literals and Ethernet (MAC) addresses in the host
// position (a MAC host is replaced by the matching adapter's address), and
// answers the address-family questions that the endpoints ask. Parsing never
// fails: any byte string yields a parser (an unknown prefix is simply part of
// the host). Invalid combinations are reported only by CheckValid.
//
// The text is outside data (a remote depot's address is read from a table),
// so the parser reads it only within its length: embedded NULs are bytes
// like any other.
//
// Thread rules: a parser belongs to one thread. The family questions read the
// tunable "net.rfc3484" when asked.
#ifndef QF_NET_NETPORTPARSER_H_
#define QF_NET_NETPORTPARSER_H_

#include <cstddef>
#include <cstdint>

#include "foundation/error.h"
#include "foundation/strbuf.h"

// One row of the transport prefix table: a name and the prefix type.
struct NetPortPrefix {
  const char *name;
  int type;
};

class NetPortParser {
 public:
  // Prefix types.
  enum Type : int {
    kNone = 0,
    kJsh = 1,
    kRsh = 2,
    kTcp = 3,
    kTcp4 = 4,
    kTcp6 = 5,
    kTcp46 = 6,
    kTcp64 = 7,
    kSsl = 8,
    kSsl4 = 9,
    kSsl6 = 10,
    kSsl46 = 11,
    kSsl64 = 12,
  };

  // Empty texts, no host, the end entry in both prefixes.
  NetPortParser();
  // Parses text at once.
  explicit NetPortParser(const StrPtr &text);
  NetPortParser(const NetPortParser &other);
  virtual ~NetPortParser();
  // Copies the five texts, hostGiven and both prefixes.
  virtual NetPortParser &operator=(const NetPortParser &other);
  // True for the same object; otherwise when the five texts are byte for
  // byte equal and hostGiven, the given and the effective type are equal.
  virtual bool Equal(const NetPortParser &other) const;
  virtual bool NotEqual(const NetPortParser &other) const {
    return !Equal(other);
  }

  // The prefix named by the first length bytes of text, ignoring case; the
  // end entry (type 0, empty name) when none, or when length is below 3 or
  // above 5.
  static const NetPortPrefix *FindPrefix(const char *text, uint32_t length);

  // Reports a comma in the host (fatal) or a text without host separator and
  // port (error); true when neither applies, and always for jsh and rsh.
  bool CheckValid(Error *e) const;
  // The port as decimal (its leading digits; 0 for a service name).
  int PortNumber() const;

  // Address-family questions of the effective type.
  bool MayUseIPv4() const;
  bool MayUseIPv6() const;
  bool IPv4Only() const;
  bool IPv6Only() const;
  bool UsesRfc3484Order() const;
  bool PrefersIPv6() const;
  bool NamesIPv6() const;
  bool IsJsh() const { return prefix_->type == kJsh; }
  bool IsRsh() const { return prefix_->type == kRsh; }
  bool IsSsl() const {
    return prefix_->type >= kSsl && prefix_->type <= kSsl64;
  }

  // The text as passed in.
  const StrBuf &PortText() const { return port_text_; }
  // The effective prefix's name; empty without a prefix.
  const StrBuf &Transport() const { return transport_; }
  // The host (for jsh and rsh the command); an IPv6 host loses its brackets
  // and keeps its zone.
  const StrBuf &Host() const { return host_; }
  const StrBuf &Port() const { return port_; }
  // The text after the transport prefix, as written.
  const StrBuf &HostPort() const { return host_port_; }
  // True when a ':' separated a host from the port.
  bool HostGiven() const { return host_given_; }
  const NetPortPrefix &GivenPrefix() const { return *given_prefix_; }
  const NetPortPrefix &Prefix() const { return *prefix_; }
  int GivenType() const { return given_prefix_->type; }
  int Type() const { return prefix_->type; }

 private:
  void Parse();
  void SplitHostPort(const char *rest, uint32_t length, int *colons);
  void ReplaceMacHost();

  StrBuf port_text_;
  StrBuf transport_;
  StrBuf host_;
  StrBuf port_;
  StrBuf host_port_;
  bool host_given_ = false;
  const NetPortPrefix *given_prefix_;
  const NetPortPrefix *prefix_;
};

// True when text is non-empty and holds only decimal digits and dots: exactly
// three dots, or at most three when loose.
bool IsIPv4Text(const StrPtr &text, bool loose);
// True for an IPv6 literal, optionally in brackets, optionally with a zone
// ("%" and letters or digits): more than one colon, no colon after a dot,
// none or three dots, and seven colons or a "::".
bool IsIPv6Text(const StrPtr &text);
// True for six groups of at most two hexadecimal digits separated by five
// colons (every group but the last exactly two digits), optionally in
// brackets; *bracketed (when given) says whether the text began with '['.
bool IsMacAddressText(const StrPtr &text, bool *bracketed = nullptr);
// Finds the first up Ethernet adapter whose 6-byte hardware address, as
// FormatMacAddress writes it, equals mac ignoring case, and puts the numeric
// text of its last IPv4 and last IPv6 address into *ipv4 and *ipv6 (empty
// when it has none). False when no adapter matches or none can be listed.
bool LookupMacAddress(const StrPtr &mac, StrBuf *ipv4, StrBuf *ipv6);
// "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X" of six bytes.
void FormatMacAddress(const unsigned char bytes[6], StrBuf *out);

#endif  // QF_NET_NETPORTPARSER_H_
