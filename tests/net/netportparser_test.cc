/*
 * Tests NetPortParser, which splits a port text into transport, host and port and answers
 * questions about its type, along with the free functions that recognise IPv4, IPv6 and MAC
 * address texts. Most tests are tables: each row builds a parser from a StrPtr and compares every
 * accessor, so one row fixes the whole split of one text. MAC hosts are replaced by an adapter's
 * address, so those tests install TestAdapters or NoAdapters as the adapter source. The fixture's
 * tear-down removes that source and any socket faults again, so later tests see neither.
 */
#include "net/netportparser.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/tunabletable.h"
#include "platform/socket.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;

class PortParserTest : public testing::Test {
 protected:
  // Runs after every fixture test, including those that never touched adapters; resetting a source
  // that was never set is harmless here.
  void TearDown() override {
    platform::SetNetAdapterSourceForTesting(nullptr);
    platform::ClearSocketFaults();
  }
  // Lives as long as the fixture; the family test sets net.rfc3484 on each row and never restores
  // it itself.
  TunableSnapshot tunables_;
};

TEST_F(PortParserTest, SplitsTheExamplePorts) {
  // One row per port text. A missing part is an empty string, not null, because the accessors are
  // compared through Str.
  struct Case {
    const char *text;
    const char *transport;
    const char *host;
    const char *port;
    const char *host_port;
    bool host_given;
    int given;
    int effective;
  } const kCases[] = {
      {"1666", "", "", "1666", "1666", false, 0, 0},
      {"myhost:1666", "", "myhost", "1666", "myhost:1666", true, 0, 0},
      {"TCP:myhost:1666", "tcp", "myhost", "1666", "myhost:1666", true, 3, 3},
      {"abc:1666", "", "abc", "1666", "abc:1666", true, 0, 0},
      {"10.0.0.1:1666", "tcp4", "10.0.0.1", "1666", "10.0.0.1:1666", true, 0,
       4},
      {"ssl:10.0.0.1:1666", "ssl4", "10.0.0.1", "1666", "10.0.0.1:1666", true,
       8, 9},
      {"tcp46:10.0.0.1:1666", "tcp46", "10.0.0.1", "1666", "10.0.0.1:1666",
       true, 6, 6},
      {"[::1]:1666", "tcp6", "::1", "1666", "[::1]:1666", true, 0, 5},
      {"[fe80::1%eth0]:1666", "tcp6", "fe80::1%eth0", "1666",
       "[fe80::1%eth0]:1666", true, 0, 5},
      {"ssl:[::1]:1666", "ssl6", "::1", "1666", "[::1]:1666", true, 8, 10},
      {"::1", "", ":", "1", "::1", true, 0, 0},
      {"tcp6:::1:1666", "tcp6", "::1", "1666", "::1:1666", true, 5, 5},
      {"jsh", "jsh", "jsh", "", "jsh", false, 1, 1},
      {"rsh", "rsh", "rsh", "", "rsh", false, 2, 2},
      {"JSH", "", "", "JSH", "JSH", false, 0, 0},
      {"rsh:mycommand -x", "rsh", "mycommand -x", "", "mycommand -x", false, 2,
       2},
      {"JsH:run:me", "jsh", "run:me", "", "run:me", false, 1, 1},
      {"[::1]", "tcp6", "::1", "", "[::1]", false, 0, 5},
      {"tcp:", "tcp", "", "", "", false, 3, 3},
      {"", "", "", "", "", false, 0, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    // Built with the C-string StrPtr, so these texts end at their first NUL.
    NetPortParser p{StrPtr(c.text)};
    EXPECT_EQ(Str(p.PortText()), c.text);
    EXPECT_EQ(Str(p.Transport()), c.transport);
    EXPECT_EQ(Str(p.Host()), c.host);
    EXPECT_EQ(Str(p.Port()), c.port);
    EXPECT_EQ(Str(p.HostPort()), c.host_port);
    EXPECT_EQ(p.HostGiven(), c.host_given);
    EXPECT_EQ(p.GivenType(), c.given);
    EXPECT_EQ(p.Type(), c.effective);
  }
}

// The length limits which bytes are compared. "tcp4" with length 3 finds "tcp", while "tcp461" and
// "tcpx" match nothing because the whole span must equal a name. "ssl64:" with length 5 finds
// ssl64, and "t\0p" never matches.
TEST_F(PortParserTest, FindPrefixMatchesWholeNamesIgnoringCase) {
  struct Case {
    const char *text;
    uint32_t length;
    int type;
    const char *name;
  } const kCases[] = {
      {"tcp46", 5, 6, "tcp46"}, {"tcp461", 6, 0, ""},
      {"TCP4", 4, 4, "tcp4"},   {"tcp4", 3, 3, "tcp"},
      {"ss", 2, 0, ""},         {"ssl64:", 5, 12, "ssl64"},
      {"tcpx", 4, 0, ""},       {"t\0p", 3, 0, ""},
  };
  for (const Case &c : kCases) {
    const NetPortPrefix *p = NetPortParser::FindPrefix(c.text, c.length);
    // A miss still returns an entry, one with type 0 and an empty name, so p is dereferenced
    // without a null check.
    EXPECT_EQ(p->type, c.type) << c.text << "/" << c.length;
    EXPECT_STREQ(p->name, c.name) << c.text;
  }
}

TEST_F(PortParserTest, FamilyQuestionsFollowTheTypeAndRfc3484) {
  // Columns: MayUseIPv4, MayUseIPv6, IPv4Only, IPv6Only, UsesRfc3484Order,
  // PrefersIPv6, NamesIPv6, IsJsh, IsRsh, IsSsl.
  struct Case {
    // Each row is checked twice where it matters: with net.rfc3484=0 a plain "1666" is IPv4 only,
    // and with 1 it may use both families in RFC 3484 order. An explicit tcp4 or IPv4 literal
    // stays IPv4 only either way.
    const char *text;
    int rfc3484;
    // Ten '0' or '1' characters, in the column order given above.
    const char *answers;
  } const kCases[] = {
      {"1666", 0, "1010000000"},      {"1666", 1, "1100100000"},
      {"tcp:h:1", 0, "1010000000"},   {"tcp:h:1", 1, "1100100000"},
      {"ssl:h:1", 0, "1010000001"},   {"ssl:h:1", 1, "1100100001"},
      {"tcp4:h:1", 1, "1010000000"},  {"tcp6:h:1", 0, "0101011000"},
      {"tcp46:h:1", 0, "1100001000"}, {"tcp64:h:1", 0, "1100011000"},
      {"ssl4:h:1", 1, "1010000001"},  {"ssl6:h:1", 1, "0101011001"},
      {"ssl46:h:1", 0, "1100001001"}, {"ssl64:h:1", 0, "1100011001"},
      {"jsh", 1, "0000000100"},       {"rsh:x", 1, "0000000010"},
      {"[::1]:1", 0, "0101011000"},   {"10.0.0.1:1", 1, "1010000000"},
  };
  for (const Case &c : kCases) {
    // Set before the parser is built, so the parser made in this iteration sees this row's value.
    TunableTable::SetFromText(
        StrPtr(c.rfc3484 ? "net.rfc3484=1" : "net.rfc3484=0"));
    NetPortParser p{StrPtr(c.text)};
    std::string got;
    // This list must stay in the column order, because position i of the string is compared with
    // answer i.
    for (bool b : {p.MayUseIPv4(), p.MayUseIPv6(), p.IPv4Only(), p.IPv6Only(),
                   p.UsesRfc3484Order(), p.PrefersIPv6(), p.NamesIPv6(),
                   p.IsJsh(), p.IsRsh(), p.IsSsl()}) {
      got += b ? '1' : '0';
    }
    EXPECT_EQ(got, c.answers) << c.text << " rfc3484=" << c.rfc3484;
  }
}

// A missing port is an error with generic code 1. A comma in the address is fatal with generic 38.
// "host:" is still valid, and after rsh: the whole rest is a command, so its comma does not count.
TEST_F(PortParserTest, CheckValidReportsCommaAndMissingPort) {
  struct Case {
    const char *text;
    const char *message;  // null: valid
    int severity;
    int generic;
  } const kCases[] = {
      {"tcp:",
       "This network address 'tcp:' does not include a port name or number.",
       kSeverityError, 1},
      {"[::1]",
       "This network address '[::1]' does not include a port name or number.",
       kSeverityError, 1},
      {"a,b:1666", "ZQPORT for this server is not valid: a,b:1666.",
       kSeverityFatal, 38},
      {"host:", nullptr, 0, 0},
      {"1666", nullptr, 0, 0},
      {"rsh:a,b", nullptr, 0, 0},
      {"jsh", nullptr, 0, 0},
  };
  for (const Case &c : kCases) {
    Error e;
    NetPortParser p{StrPtr(c.text)};
    bool valid = p.CheckValid(&e);
    EXPECT_EQ(valid, c.message == nullptr) << c.text;
    if (!c.message) {
      // A valid text must also leave the Error untouched.
      EXPECT_FALSE(e.Failed()) << c.text;
      continue;
    }
    EXPECT_EQ(testkit::Text(e), c.message);
    EXPECT_EQ(e.Severity(), c.severity) << c.text;
    EXPECT_EQ(e.Generic(), c.generic) << c.text;
  }
}

// Non-numeric ports give 0, and "-1" gives -1 unchanged, so callers must range-check the result
// themselves.
TEST_F(PortParserTest, PortNumberAndEquality) {
  EXPECT_EQ(NetPortParser(StrPtr("tcp:h:1666")).PortNumber(), 1666);
  EXPECT_EQ(NetPortParser(StrPtr("h:p4")).PortNumber(), 0);
  EXPECT_EQ(NetPortParser(StrPtr("h:-1")).PortNumber(), -1);

  NetPortParser a{StrPtr("tcp:h:1666")};
  NetPortParser b;
  // A default-constructed parser differs from any parsed one.
  EXPECT_TRUE(a.NotEqual(b));
  b = a;
  EXPECT_TRUE(a.Equal(b));
  EXPECT_EQ(Str(b.Transport()), "tcp");
  EXPECT_TRUE(a.Equal(a));
  // Same host and port, other spelling of the prefix.
  EXPECT_FALSE(a.Equal(NetPortParser(StrPtr("TCP:h:1666"))));
  EXPECT_FALSE(a.Equal(NetPortParser(StrPtr("tcp4:h:1666"))));
}

TEST(PortTextTests, IPv4IPv6AndMacTexts) {
  struct Case {
    const char *text;
    // The second argument of IsIPv4Text chooses the loose form, which also accepts three parts
    // such as "10.0.1".
    bool ipv4;  // strict
    bool ipv4_loose;
    bool ipv6;
    // Six colon-separated groups. The first group needs two hex digits, and the last may have zero
    // to two. Brackets are allowed only as a full pair around the text, and letters may be in
    // either case.
    bool mac;
  } const kCases[] = {
      {"10.0.0.1", true, true, false, false},
      {"10.0.1", false, true, false, false},
      {"10.0.0.1.5", false, false, false, false},
      {"", false, false, false, false},
      {"1:2", false, false, false, false},
      {"::1", false, false, true, false},
      {"[::1]", false, false, true, false},
      {"[::1", false, false, true, false},
      {"::1]", false, false, false, false},
      {"[::1]x", false, false, false, false},
      {"[", false, false, false, false},
      {"1:2:3:4:5:6:7:8", false, false, true, false},
      {"1:2:3:4:5:6:7", false, false, false, false},
      {"::ffff:10.0.0.1", false, false, true, false},
      {"::ffff:10.0.1", false, false, false, false},
      {"1.2.3.4::", false, false, false, false},
      {"fe80::1%eth0", false, false, true, false},
      {"fe80::1%eth-0", false, false, false, false},
      {"fe80::g", false, false, false, false},
      {"00:11:22:33:44:55", false, false, false, true},
      {"00:11:22:33:44:5", false, false, false, true},
      {"00:11:22:33:44:", false, false, false, true},
      {"0:11:22:33:44:55", false, false, false, false},
      {"00:11:22:33:44:555", false, false, false, false},
      {"00:11:22:33:44", false, false, false, false},
      {"00:11:22:33:44:55:66", false, false, false, false},
      {"[00:11:22:33:44:55]", false, false, false, true},
      {"00:11:22:33:44:55]", false, false, false, false},
      {"[00:11:22:33:44:55]x", false, false, false, false},
      {"aA:bB:cC:dD:eE:fF", false, false, false, true},
  };
  for (const Case &c : kCases) {
    StrPtr text(c.text);
    EXPECT_EQ(IsIPv4Text(text, false), c.ipv4) << c.text;
    EXPECT_EQ(IsIPv4Text(text, true), c.ipv4_loose) << c.text;
    // IPv6 accepts a leading "[" without its "]", but not a trailing one alone. A zone after '%'
    // fails as soon as it contains '-'.
    EXPECT_EQ(IsIPv6Text(text), c.ipv6) << c.text;
    EXPECT_EQ(IsMacAddressText(text), c.mac) << c.text;
  }
  bool bracketed = false;
  // The optional second argument reports whether the MAC text was bracketed, and it is reset to
  // false for a plain one.
  EXPECT_TRUE(IsMacAddressText(StrPtr("[00:11:22:33:44:55]"), &bracketed));
  EXPECT_TRUE(bracketed);
  EXPECT_TRUE(IsMacAddressText(StrPtr("00:11:22:33:44:55"), &bracketed));
  EXPECT_FALSE(bracketed);

  unsigned char mac[6] = {0x00, 0x1a, 0xFF, 0x03, 0xb0, 0x0c};
  StrBuf out;
  FormatMacAddress(mac, &out);
  // Output is upper-case, two digits per byte, colon-separated.
  EXPECT_EQ(Str(out), "00:1A:FF:03:B0:0C");
}

// Adapters for the MAC look-up: "dual" has both families, "v4" only IPv4,
// and two that must never match (down; not Ethernet) carry the MAC that the
// tests look for first.
platform::NetAdapter Adapter(const char *name, unsigned char last, bool up,
                             bool ethernet,
                             std::vector<const char *> addresses) {
  // The MAC is 02:00:00:00:00 followed by last, so two adapters can share a MAC by passing the
  // same last byte.
  platform::NetAdapter a;
  a.name = name;
  a.up = up;
  a.ethernet = ethernet;
  a.hardware_length = 6;
  unsigned char mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, last};
  std::memcpy(a.hardware, mac, 6);
  for (const char *text : addresses) {
    platform::NetAdapterAddress address;
    // Chooses the family by the presence of a colon; inet_pton must then return 1, or the row's
    // address text is wrong.
    address.family = std::strchr(text, ':') ? AF_INET6 : AF_INET;
    EXPECT_EQ(1, inet_pton(address.family, text, address.bytes)) << text;
    a.addresses.push_back(address);
  }
  return a;
}

// Order matters. down0 and wifi0 carry the MACs ending 01 and 02, which the two "late" adapters
// repeat further on, so a match on those MACs shows that the look-up skipped the earlier two.
// dual0 has two addresses of each family, and the tests expect the later one of each.
bool TestAdapters(std::vector<platform::NetAdapter> *out) {
  out->push_back(Adapter("down0", 0x01, false, true, {"192.0.2.91"}));
  out->push_back(Adapter("wifi0", 0x02, true, false, {"192.0.2.92"}));
  out->push_back(
      Adapter("dual0", 0x03, true, true,
              {"192.0.2.1", "2001:db8::1", "192.0.2.3", "2001:db8::3"}));
  out->push_back(Adapter("v4only", 0x04, true, true, {"192.0.2.4"}));
  out->push_back(Adapter("v6only", 0x05, true, true, {"2001:db8::5"}));
  out->push_back(Adapter("bare0", 0x06, true, true, {}));
  out->push_back(Adapter("late", 0x01, true, true, {"192.0.2.11"}));
  out->push_back(Adapter("late", 0x02, true, true, {"192.0.2.12"}));
  return true;
}

// A failing adapter source, used to show that an unresolved MAC stays as the host text.
bool NoAdapters(std::vector<platform::NetAdapter> *) { return false; }

TEST_F(PortParserTest, MacHostsBecomeTheAdaptersAddress) {
  platform::SetNetAdapterSourceForTesting(TestAdapters);
  struct Case {
    const char *text;
    const char *host;
  } const kCases[] = {
      // Both families: IPv6 only for the types that prefer it (5, 7, 10, 12).
      {"02:00:00:00:00:03:1666", "192.0.2.3"},
      {"tcp:02:00:00:00:00:03:1666", "192.0.2.3"},
      {"tcp46:02:00:00:00:00:03:1666", "192.0.2.3"},
      {"tcp6:02:00:00:00:00:03:1666", "2001:db8::3"},
      {"tcp64:02:00:00:00:00:03:1666", "2001:db8::3"},
      {"ssl6:02:00:00:00:00:03:1666", "2001:db8::3"},
      {"ssl64:02:00:00:00:00:03:1666", "2001:db8::3"},
      {"tcp6:02:00:00:00:00:04:1666", "192.0.2.4"},
      {"02:00:00:00:00:05:1666", "2001:db8::5"},
      {"02:00:00:00:00:06:1666", "02:00:00:00:00:06"},
      // A down adapter and one that is not Ethernet never match; the later
      // adapters with their MACs do.
      {"02:00:00:00:00:01:1666", "192.0.2.11"},
      {"02:00:00:00:00:02:1666", "192.0.2.12"},
      // Case does not matter; no match keeps the MAC text.
      {"[02:00:00:00:00:0A]:1666", "02:00:00:00:00:0A"},
      {"[02:00:00:00:00:03]:1666", "192.0.2.3"},
      {"[02:00:00:00:00:03:1666", "192.0.2.3"},
      {"[[02:00:00:00:00:03]]:1666", "192.0.2.3"},
  };
  for (const Case &c : kCases) {
    NetPortParser p{StrPtr(c.text)};
    EXPECT_EQ(Str(p.Host()), c.host) << c.text;
    EXPECT_EQ(Str(p.Port()), "1666") << c.text;
  }

  platform::SetNetAdapterSourceForTesting(NoAdapters);
  // With the source failing, the host keeps the MAC text and the port still splits off.
  EXPECT_EQ(Str(NetPortParser(StrPtr("02:00:00:00:00:03:1666")).Host()),
            "02:00:00:00:00:03");
  StrBuf v4 = "old";
  StrBuf v6 = "old";
  // Both outputs are cleared on failure, not left at their old values.
  EXPECT_FALSE(LookupMacAddress(StrPtr("02:00:00:00:00:03"), &v4, &v6));
  EXPECT_TRUE(v4.IsEmpty());
  EXPECT_TRUE(v6.IsEmpty());
}

// Outside data: odd and truncated texts parse without reading past their
// length (the sanitizer build checks the reads), and embedded NULs are
// bytes like any other.
TEST_F(PortParserTest, OddTextsStayInsideTheirBytes) {
  platform::SetNetAdapterSourceForTesting(NoAdapters);
  const std::string kTexts[] = {
      "[",
      "]",
      ":",
      "[:",
      "[]",
      "[]:",
      "::",
      ":::::",
      "[[",
      "%",
      "[%]:1",
      "tcp:[",
      "ssl6:",
      "jsh:",
      "rsh:",
      "[::1]]:1",
      "a:b:c:d",
      "tcp4",
      std::string("tcp\0:1", 6),
      std::string("h\0st:16\0", 9),
      std::string("jsh\0", 4),
      "00:11:22:33:44:55:",
  };
  for (const std::string &text : kTexts) {
    // A copy sized to the text exactly, so an over-read leaves the block.
    std::vector<char> bytes(text.begin(), text.end());
    // The length is passed explicitly, so embedded NULs stay part of the text rather than ending
    // it.
    NetPortParser p{StrPtr(bytes.data(), static_cast<uint32_t>(bytes.size()))};
    Error e;
    // Only run to reach CheckValid's paths on these bytes; its result is not checked.
    p.CheckValid(&e);
    EXPECT_EQ(Str(p.PortText()), text);
    // Host and port are parts of the text, so together they cannot be longer than it.
    EXPECT_LE(p.Host().Length() + p.Port().Length(), text.size());
    EXPECT_LE(p.HostPort().Length(), text.size());
  }
  NetPortParser nul{StrPtr("tcp\0:1", 6)};
  // "tcp\0" is not the name "tcp", so no prefix is found and the NUL stays in the host.
  EXPECT_EQ(nul.GivenType(), 0);
  EXPECT_EQ(Str(nul.Host()), std::string("tcp\0", 4));
  NetPortParser jsh_nul{StrPtr("jsh\0", 4)};
  EXPECT_FALSE(jsh_nul.IsJsh());
}

}  // namespace
