/*
 * Checks the socket helpers the TCP code builds on: buffer sizing and options set from tunables, a
 * memo that skips repeated setsockopt and getsockopt calls, address formatting, local-name
 * lookups, net error text, resolver lookups, network start and stop, and a small resizable int
 * array. Faults are injected and calls counted through the platform socket layer; the fixture
 * clears both before and after each test and closes every socket NewSocket opened. Tests compare
 * those call counts to show a call was made, skipped, or never reached.
 */
#include "net/netutils.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/errorreporter.h"
#include "foundation/tunabletable.h"
#include "net/addrinfolookup.h"
#include "net/intarray.h"
#include "platform/socket.h"
#include "platform/socketcodes.h"
#include "tests/net/netkit.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;

class NetUtilsTest : public testing::Test {
 protected:
  // The counts and recorded calls are the process's: start from none
  // whatever ran before.
  void SetUp() override { platform::ClearSocketFaults(); }
  void TearDown() override {
    platform::ClearSocketFaults();
    // Closes each socket NewSocket handed out; a test that closes one itself must clear fds_
    // first.
    for (int fd : fds_) platform::SocketClose(fd);
  }

  int NewSocket(int family = AF_INET) {
    int fd = platform::SocketOpen(family, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    return fd;
  }

  // A socket bound to 127.0.0.1 on an ephemeral port.
  int Bound(int *port) {
    int fd = NewSocket();
    // Port 0 lets the system choose; the local name read back carries the chosen port.
    sockaddr_in a = V4(0x7F000001, 0);
    EXPECT_EQ(0, platform::SocketBind(fd, reinterpret_cast<sockaddr *>(&a),
                                      sizeof(a)));
    socklen_t n = sizeof(a);
    EXPECT_EQ(
        0, platform::SocketLocalName(fd, reinterpret_cast<sockaddr *>(&a), &n));
    *port = ntohs(a.sin_port);
    return fd;
  }

  // Takes address and port in host order and stores them in network order, so 0x0A010203 prints as
  // 10.1.2.3.
  static sockaddr_in V4(uint32_t address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
  }

  static sockaddr_in6 V6(const char *text, int port) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    EXPECT_EQ(1, inet_pton(AF_INET6, text, &a.sin6_addr)) << text;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    return a;
  }

  // The system's cap on a buffer size that setsockopt may ask for.
  static long SystemCap(const char *name) {
    // Reads e.g. /proc/sys/net/core/wmem_max; value stays 0 when the file cannot be read.
    std::ifstream in(std::string("/proc/sys/net/core/") + name);
    long value = 0;
    in >> value;
    return value;
  }

  TunableSnapshot tunables_;
  std::vector<int> fds_;
};

TEST_F(NetUtilsTest, SocketSizesFollowAutotune) {
  // 524288 is 512 KB; a lower system cap would keep the buffers under what the checks expect.
  if (SystemCap("wmem_max") < 524288 || SystemCap("rmem_max") < 524288) {
    GTEST_SKIP() << "the system caps socket buffers below 512 KB";
  }
  struct Case {
    const char *tunables;
    bool receive_raised;
  } const kCases[] = {
      {"net.autotune=1", false},
      {"net.autotune=0", true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.tunables);
    TunableTable::SetFromText(StrPtr(c.tunables));
    int fd = NewSocket();
    // Start small, as a fresh socket of a less generous system would.
    int small = 65536;
    ASSERT_EQ(0, setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)));
    ASSERT_EQ(0, setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)));
    int receive_before = netkit::Option(fd, SOL_SOCKET, SO_RCVBUF);

    // With autotune=1 only the send buffer is raised and the receive buffer keeps its size; with
    // autotune=0 both are raised.
    NetUtils::SetupSocketSizes(fd, false);
    // Linux reports twice what was set (the rest is its bookkeeping).
    EXPECT_GE(netkit::Option(fd, SOL_SOCKET, SO_SNDBUF), 524288);
    if (c.receive_raised) {
      EXPECT_GE(netkit::Option(fd, SOL_SOCKET, SO_RCVBUF), 524288);
    } else {
      EXPECT_EQ(netkit::Option(fd, SOL_SOCKET, SO_RCVBUF), receive_before);
    }
  }

  // A buffer already larger than asked for is never lowered.
  TunableTable::SetFromText(StrPtr("net.autotune=0,net.tcpsize=64k"));
  // 1 MiB buffers against a 64k net.tcpsize: both sizes read afterwards must equal those read
  // before.
  int fd = NewSocket();
  int large = 1048576;
  ASSERT_EQ(0, setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &large, sizeof(large)));
  ASSERT_EQ(0, setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &large, sizeof(large)));
  int send_before = netkit::Option(fd, SOL_SOCKET, SO_SNDBUF);
  int receive_before = netkit::Option(fd, SOL_SOCKET, SO_RCVBUF);
  NetUtils::SetupSocketSizes(fd, true);
  EXPECT_EQ(netkit::Option(fd, SOL_SOCKET, SO_SNDBUF), send_before);
  EXPECT_EQ(netkit::Option(fd, SOL_SOCKET, SO_RCVBUF), receive_before);
}

TEST_F(NetUtilsTest, NagleAndQuickAck) {
  int fd = NewSocket();
  NetUtils::SetNagle(fd, 0);
  EXPECT_EQ(netkit::Option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  NetUtils::SetNagle(fd, 1);
  EXPECT_EQ(netkit::Option(fd, IPPROTO_TCP, TCP_NODELAY), 0);

  EXPECT_EQ(0, NetUtils::SetQuickAck(fd, true));
  EXPECT_EQ(netkit::Option(fd, IPPROTO_TCP, TCP_QUICKACK), 1);
  EXPECT_EQ(0, NetUtils::SetQuickAck(fd, false));
  EXPECT_EQ(netkit::Option(fd, IPPROTO_TCP, TCP_QUICKACK), 0);
}

// A set-up memo skips a call whose outcome it knows: an option set again to
// the value it was given, a buffer size read again. A failed call is not
// noted, and once the socket carries data every call is made.
TEST_F(NetUtilsTest, SetupMemoSkipsCallsWhoseOutcomeItKnows) {
  TunableSnapshot saved;
  // 4k is below the sizes the socket already has, so SetupSocketSizes only reads sizes and sets
  // none, which keeps the set count to the option calls below.
  TunableTable::SetFromText(StrPtr("net.autotune=0,net.tcpsize=4k"));
  using platform::SocketCallCount;
  using platform::SocketOp;
  int fd = NewSocket();
  SocketSetupMemo memo;
  // Two identical calls make one setsockopt: the memo knows the second would change nothing.
  NetUtils::SetNagle(fd, 0, &memo);
  NetUtils::SetNagle(fd, 0, &memo);
  EXPECT_EQ(1, SocketCallCount(SocketOp::kSetOption));
  NetUtils::SetNagle(fd, 1, &memo);
  NetUtils::SetNagle(fd, 1, &memo);
  EXPECT_EQ(2, SocketCallCount(SocketOp::kSetOption));
  EXPECT_EQ(0, netkit::Option(fd, IPPROTO_TCP, TCP_NODELAY));

  // The second call reads neither size again: two getsockopt calls in all, one per buffer.
  NetUtils::SetupSocketSizes(fd, false, &memo);
  NetUtils::SetupSocketSizes(fd, true, &memo);
  EXPECT_EQ(2, SocketCallCount(SocketOp::kGetOption));  // send and receive

  // The queued fault fails the first QuickAck (-1, set call 3); being failed it is not noted, so
  // the second makes call 4 and succeeds, and the third is skipped, leaving 4.
  platform::QueueSocketFault(SocketOp::kSetOption, EINVAL);
  EXPECT_EQ(-1, NetUtils::SetQuickAck(fd, false, &memo));
  EXPECT_EQ(0, NetUtils::SetQuickAck(fd, false, &memo));
  EXPECT_EQ(0, NetUtils::SetQuickAck(fd, false, &memo));
  EXPECT_EQ(4, SocketCallCount(SocketOp::kSetOption));

  // After Close the memo stops skipping: the two QuickAck calls make set calls 5 and 6, and both
  // sizes are read again, taking getsockopt to 4.
  memo.Close();
  NetUtils::SetQuickAck(fd, false, &memo);
  NetUtils::SetQuickAck(fd, false, &memo);
  NetUtils::SetupSocketSizes(fd, false, &memo);
  EXPECT_EQ(6, SocketCallCount(SocketOp::kSetOption));
  EXPECT_EQ(4, SocketCallCount(SocketOp::kGetOption));
}

TEST_F(NetUtilsTest, FailingOptionIsTracedThenIgnored) {
  int fd = NewSocket();
  // Armed rather than queued, it fails both calls below, as the count of 2 and TCP_NODELAY still 0
  // show.
  platform::ArmSocketFault(platform::SocketOp::kSetOption, EINVAL);
  {
    testkit::TraceCapture trace(kDebugNet, 1);
    NetUtils::SetNagle(fd, 0);
    // At net level 1 the failure writes two lines: the failing option with the strerror text, then
    // the helper call with its descriptor.
    EXPECT_EQ(trace.text(),
              "NetTcpEndPoint setsockopt(TCP_NODELAY, 1) failed, error = "
              "Invalid argument\n"
              "NetUtils::SetNagle(fd=" +
                  std::to_string(fd) + ", TCP_NODELAY, 1)\n");
  }
  {
    // Below net 1 a failure leaves no trace.
    testkit::TraceCapture trace(kDebugNet, 0);
    EXPECT_EQ(-1, SetSocketOption("NetUtils", fd, SOL_SOCKET, SO_SNDBUF, 1,
                                  "SO_SNDBUF"));
    EXPECT_EQ(trace.text(), "");
  }
  EXPECT_EQ(platform::SocketCallCount(platform::SocketOp::kSetOption), 2);
  EXPECT_EQ(netkit::Option(fd, IPPROTO_TCP, TCP_NODELAY), 0);
}

TEST_F(NetUtilsTest, FormatsSocketAddresses) {
  sockaddr_in6 mapped = V6("::ffff:10.1.2.3", 1666);
  sockaddr_in6 native = V6("2001:db8::1", 1666);
  sockaddr_in6 any6 = V6("::", 1666);
  sockaddr_in v4 = V4(0x0A010203, 1666);
  sockaddr_in any4 = V4(0, 80);
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  // Flags 2 add the port and 0 leave it out, as the two rows for native show; an AF_UNIX address
  // formats as "unknown".
  struct Case {
    const sockaddr *address;
    int flags;
    const char *text;
  } const kCases[] = {
      {reinterpret_cast<sockaddr *>(&mapped), 2, "10.1.2.3:1666"},
      {reinterpret_cast<sockaddr *>(&native), 2, "[2001:db8::1]:1666"},
      {reinterpret_cast<sockaddr *>(&native), 0, "[2001:db8::1]"},
      {reinterpret_cast<sockaddr *>(&v4), 2, "10.1.2.3:1666"},
      {reinterpret_cast<sockaddr *>(&any4), 3, "0.0.0.0:80"},
      {reinterpret_cast<sockaddr *>(&any6), 1, "[::]"},
      {reinterpret_cast<sockaddr *>(&local), 2, "unknown"},
  };
  // The all-zero rows use flags 3 and 1; flags 3 does lead to a name lookup in the next test, yet
  // these make no lookup call.
  for (const Case &c : kCases) {
    StrBuf out;
    FormatSocketAddress(c.address->sa_family, c.address, c.flags, &out);
    EXPECT_EQ(Str(out), c.text);
  }
  // An all-zero address is never looked up.
  EXPECT_EQ(platform::SocketCallCount(platform::SocketOp::kNameInfo), 0);

  // An AF_UNIX address has no port, reported as -1.
  EXPECT_EQ(SocketAddressPort(reinterpret_cast<sockaddr *>(&native)), 1666);
  EXPECT_EQ(SocketAddressPort(reinterpret_cast<sockaddr *>(&local)), -1);
  EXPECT_TRUE(IsIPv6Address(reinterpret_cast<sockaddr *>(&native)));
  EXPECT_FALSE(IsIPv6Address(reinterpret_cast<sockaddr *>(&v4)));

  StrBuf out;
  unsigned char bytes6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                              0,    0,    0,    0,    0, 0, 0, 2};
  // As IPv6 the sixteen bytes read 2001:db8::2; as IPv4 only the first four count, 0x20 0x01 0x0d
  // 0xb8, giving 32.1.13.184.
  FormatIPAddress(bytes6, true, &out);
  EXPECT_EQ(Str(out), "2001:db8::2");
  FormatIPAddress(bytes6, false, &out);
  EXPECT_EQ(Str(out), "32.1.13.184");
}

TEST_F(NetUtilsTest, NameLookupFallsBackToNumbers) {
  sockaddr_in6 native = V6("2001:db8::1", 1666);
  // The armed fault makes the one name lookup fail, and the text falls back to the numeric form
  // with port.
  platform::ArmSocketFault(platform::SocketOp::kNameInfo, EAI_NONAME);
  StrBuf out;
  FormatSocketAddress(AF_INET6, reinterpret_cast<sockaddr *>(&native), 3, &out);
  EXPECT_EQ(Str(out), "[2001:db8::1]:1666");
  EXPECT_EQ(platform::SocketCallCount(platform::SocketOp::kNameInfo), 1);
}

TEST_F(NetUtilsTest, LocalAddressAndFamily) {
  int port = 0;
  int fd = Bound(&port);
  StrBuf out;
  FormatLocalAddress(fd, 2, &out);
  EXPECT_EQ(Str(out), "127.0.0.1:" + std::to_string(port));
  FormatLocalAddress(fd, 0, &out);
  EXPECT_EQ(Str(out), "127.0.0.1");
  EXPECT_EQ(SocketFamily(fd), AF_INET);

  // When the local-name call fails, the address formats as "unknown" and the family reads as 0.
  platform::ArmSocketFault(platform::SocketOp::kLocalName, ENOTSOCK);
  FormatLocalAddress(fd, 2, &out);
  EXPECT_EQ(Str(out), "unknown");
  EXPECT_EQ(SocketFamily(fd), 0);
}

TEST_F(NetUtilsTest, RefusedConnectLeavesItsCodeForTheNetError) {
  int port = 0;
  int closed = Bound(&port);
  // Closing the bound socket leaves its port with no listener, so a connect there is refused; fds_
  // is cleared so TearDown does not close it again.
  platform::SocketClose(closed);
  fds_.clear();

  int fd = NewSocket();
  sockaddr_in a = V4(0x7F000001, port);
  ASSERT_EQ(-1, platform::SocketConnect(fd, reinterpret_cast<sockaddr *>(&a),
                                        sizeof(a)));
  // The refusal is kept as code 10061, which AddNetError turns into the WSAECONNREFUSED name and
  // the system's strerror text.
  EXPECT_EQ(SocketErrorCode(), 10061);
  Error e;
  std::string where = "127.0.0.1:" + std::to_string(port);
  AddNetError(&e, "connect", where.c_str());
  EXPECT_EQ(testkit::Text(e), "connect: " + where + ": WSAECONNREFUSED, " +
                                  std::strerror(ECONNREFUSED));
  EXPECT_EQ(e.Generic(), 38);
}

TEST_F(NetUtilsTest, LookupReportsTheResolversText) {
  platform::ArmSocketFault(platform::SocketOp::kResolve, EAI_NONAME);
  AddrInfoLookup lookup(StrPtr("no.such.host"), StrPtr("1666"));
  // The recorded call shows 0x501 handed to the resolver as AI_PASSIVE | AI_ALL | AI_ADDRCONFIG.
  lookup.SetFlags(0x501);
  Error e;
  EXPECT_FALSE(lookup.Lookup(&e));
  // The message is the resolver's own gai_strerror text; code 11001 is kept both as the current
  // socket error and on the lookup, and no result list is left.
  EXPECT_EQ(testkit::Text(e), gai_strerror(EAI_NONAME));
  EXPECT_EQ(e.Severity(), kSeverityError);
  EXPECT_EQ(e.Generic(), 38);
  EXPECT_EQ(SocketErrorCode(), 11001);
  EXPECT_EQ(lookup.Code(), 11001);
  EXPECT_EQ(lookup.Result(), nullptr);

  std::vector<platform::ResolverCall> calls = platform::ResolverCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].given_flags, 0x501);
  EXPECT_EQ(calls[0].flags, AI_PASSIVE | AI_ALL | AI_ADDRCONFIG);
}

TEST_F(NetUtilsTest, LookupOfLoopbackAndOfNothing) {
  AddrInfoLookup lookup(StrPtr("127.0.0.1"), StrPtr("1666"));
  // A numeric host with AF_INET resolves to port 1666, and the socket error is reset to 0.
  lookup.SetFamily(AF_INET);
  lookup.SetFlags(0x100);
  Error e;
  ASSERT_TRUE(lookup.Lookup(&e));
  ASSERT_NE(lookup.Result(), nullptr);
  EXPECT_EQ(SocketAddressPort(lookup.Result()->ai_addr), 1666);
  EXPECT_EQ(SocketErrorCode(), 0);
  // Looked up again, the first list is freed (the sanitizer build sees it).
  ASSERT_TRUE(lookup.Lookup(&e));
  EXPECT_FALSE(e.Failed());

  // Empty texts reach the resolver as none, and it refuses that.
  platform::ClearSocketFaults();
  AddrInfoLookup nothing{StrPtr(), StrPtr()};
  EXPECT_FALSE(nothing.Lookup(&e));
  EXPECT_EQ(testkit::Text(e), gai_strerror(EAI_NONAME));
  std::vector<platform::ResolverCall> calls = platform::ResolverCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].host, "");
  EXPECT_EQ(calls[0].service, "");
}

TEST_F(NetUtilsTest, StartAndStopOnlyCount) {
  // Start returns 0, and start and stop each reach the socket layer exactly once.
  EXPECT_EQ(StartNetwork(), 0);
  StopNetwork();
  EXPECT_EQ(platform::SocketCallCount(platform::SocketOp::kStartup), 1);
  EXPECT_EQ(platform::SocketCallCount(platform::SocketOp::kCleanup), 1);
}

TEST(IntArrayTest, ResizeKeepsEntriesAndFillsTheRest) {
  // -1 is the fill value for slots that Resize adds.
  IntArray a(-1);
  a.Resize(3);
  ASSERT_EQ(a.Count(), 3);
  a[0] = 7;
  a[2] = 9;
  // Growing from 3 to 5 keeps 7, -1, 9 and fills the two new slots with -1.
  a.Resize(5);
  std::vector<int32_t> got;
  for (int i = 0; i < a.Count(); ++i) got.push_back(a[i]);
  EXPECT_EQ(got, (std::vector<int32_t>{7, -1, 9, -1, -1}));
  // Shrinking to 2 keeps the first two entries.
  a.Resize(2);
  EXPECT_EQ(a.Count(), 2);
  EXPECT_EQ(a[1], -1);
}

}  // namespace
