/*
 * Exercises the TCP end point end to end: endpoints are built from address text through
 * NetEndPoint::Create, then listen, accept or connect. The transports they yield are driven
 * against a second endpoint in the same process or against a peer program started as a child. The
 * fixture pins short wait limits before each test and clears injected socket faults after it, so
 * faults armed through the platform layer, and the calls it counts, stay within one test. Several
 * tests read system limits or probe for IPv6 loopback, and skip the cases the host cannot run.
 */
#include "net/nettcpendpoint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/tunabletable.h"
#include "net/msgnet.h"
#include "net/netstdioendpoint.h"
#include "net/nettcptransport.h"
#include "net/netutils.h"
#include "platform/socket.h"
#include "tests/net/netkit.h"
#include "tests/support/testkit.h"

namespace {

using netkit::CanBindIPv6Loopback;
using netkit::Child;
using netkit::Option;
using netkit::Sequence;
using testkit::Str;
using testkit::Text;


// qf-netpeer listening on listen_text in mode; *port receives its port.
std::unique_ptr<Child> StartPeer(const std::string &listen_text,
                                 const std::vector<std::string> &mode,
                                 int *port) {
  std::vector<std::string> args = {QF_NETPEER, listen_text};
  args.insert(args.end(), mode.begin(), mode.end());
  auto peer = std::make_unique<Child>(args);
  std::string line = peer->Line();
  // The peer's first output line must start with "port "; anything else means it did not come up,
  // and nullptr is returned with *port untouched.
  if (line.rfind("port ", 0) != 0) return nullptr;
  *port = std::atoi(line.c_str() + 5);
  return peer;
}

class TcpEndPointTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with a one-second receive limit and a short close wait; the time-limit
    // messages below quote this 1.
    TunableTable::SetFromText(StrPtr("net.maxwait=1,net.maxclosewait=100"));
  }
  // Faults armed by one test would otherwise reach the next.
  void TearDown() override { platform::ClearSocketFaults(); }

  // Wraps Create's raw pointer so the test owns the endpoint; e collects any start-up error while
  // an endpoint may still come back, as the ENOBUFS case shows.
  static std::unique_ptr<NetEndPoint> Make(const std::string &text, Error *e) {
    return std::unique_ptr<NetEndPoint>(
        NetEndPoint::Create(StrPtr(text.c_str()), e));
  }

  // qf-netpeer in mode on 127.0.0.1 and a transport connected to it.
  static void ConnectToPeer(const std::string &mode,
                            std::unique_ptr<Child> *peer,
                            std::unique_ptr<NetTransport> *t) {
    int port = 0;
    *peer = StartPeer("127.0.0.1:0", {mode}, &port);
    // An ASSERT here returns only from this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(*peer, nullptr);
    Error e;
    std::unique_ptr<NetEndPoint> ep =
        Make("127.0.0.1:" + std::to_string(port), &e);
    t->reset(ep->Connect(&e));
    ASSERT_NE(*t, nullptr) << Text(e);
  }

  // Constructed before SetUp and destroyed after TearDown, so it spans every tunable change a test
  // makes.
  TunableSnapshot tunables_;
};

TEST_F(TcpEndPointTest, CreatePicksTheKind) {
  struct Case {
    const char *text;
    bool stdio;
    bool ssl;
    bool jsh;
  } const kCases[] = {
      {"jsh", true, false, true},
      {"rsh:server -i", true, false, false},
      {"ssl:1666", false, true, false},
      {"ssl64:[::1]:1666", false, true, false},
      {"tcp:host:1666", false, false, false},
      {"1666", false, false, false},
  };
  // Each text must keep its own kind flags, and the port parser must hand back the whole text
  // unchanged, prefix included.
  for (const Case &c : kCases) {
    Error e;
    std::unique_ptr<NetEndPoint> ep = Make(c.text, &e);
    ASSERT_NE(ep, nullptr) << c.text;
    EXPECT_FALSE(e.Failed());
    EXPECT_EQ(c.stdio, ep->IsStdio()) << c.text;
    EXPECT_EQ(c.ssl, ep->IsSsl()) << c.text;
    EXPECT_EQ(Str(ep->PortParser().PortText()), c.text);
    // The downcast is valid only for kinds reported as stdio.
    if (c.stdio) {
      EXPECT_EQ(c.jsh, static_cast<NetStdioEndPoint *>(ep.get())->IsJsh());
    }
  }

  // A socket library that does not start is reported with its code.
  platform::ArmSocketFault(platform::SocketOp::kStartup, ENOBUFS, 1);
  // With the start-up fault armed once, Create still returns an endpoint and records the error;
  // the expected text pairs code 10055 with its name and the system's strerror text.
  Error e;
  std::unique_ptr<NetEndPoint> ep = Make("1666", &e);
  ASSERT_NE(ep, nullptr);
  EXPECT_EQ(Text(e), std::string("Network initialization failure: 10055: "
                                 "WSAENOBUFS, ") +
                         std::strerror(ENOBUFS));
}

TEST_F(TcpEndPointTest, StreamsBothWaysWithThePeerProgram) {
  // 8 MiB each way is more than socket buffers hold, so the loop has to interleave sending and
  // receiving rather than finish one direction first.
  constexpr size_t kBytes = 8 << 20;
  const std::string to_peer = Sequence(kBytes, 8);
  const std::string from_peer = Sequence(kBytes, 7);
  struct Case {
    const char *listen;
    const char *connect;
    const char *tunables;
  } const kCases[] = {
      {"127.0.0.1:0", "127.0.0.1", "net.autotune=1"},
      {"127.0.0.1:0", "127.0.0.1", "net.autotune=0"},
      {"tcp6:[::1]:0", "tcp6:[::1]", "net.autotune=1"},
      {"tcp6:[::1]:0", "tcp6:[::1]", "net.autotune=0"},
  };
  // Probed once; IPv6 cases are skipped with a printed note when ::1 cannot be bound.
  bool ipv6 = CanBindIPv6Loopback();
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.listen) + " " + c.tunables);
    if (!ipv6 && std::strchr(c.listen, '[')) {
      std::printf("skipped %s: ::1 cannot be bound here\n", c.listen);
      continue;
    }
    TunableTable::SetFromText(StrPtr(c.tunables));
    int port = 0;
    // The peer streams back Sequence(kBytes, 7), which is what got is compared with.
    std::unique_ptr<Child> peer =
        StartPeer(c.listen, {"stream", std::to_string(kBytes), "7"}, &port);
    ASSERT_NE(peer, nullptr);
    Error e;
    std::unique_ptr<NetEndPoint> ep =
        Make(std::string(c.connect) + ":" + std::to_string(port), &e);
    std::unique_ptr<NetTransport> t(ep->Connect(&e));
    ASSERT_NE(t, nullptr) << Text(e);

    std::string got(kBytes, '\0');
    NetIoPtrs io;
    io.send_ptr = to_peer.data();
    io.send_end = to_peer.data() + to_peer.size();
    io.recv_ptr = got.data();
    io.recv_end = got.data() + got.size();
    Error send_error;
    Error receive_error;
    // SendOrReceive advances both pointers as bytes go out and come in; the loop runs until both
    // ranges are used up, or stops at once on false, leaving the errors to say why.
    while (io.send_ptr != io.send_end || io.recv_ptr != io.recv_end) {
      if (!t->SendOrReceive(&io, &send_error, &receive_error)) break;
    }
    EXPECT_FALSE(send_error.Failed()) << Text(send_error);
    EXPECT_FALSE(receive_error.Failed()) << Text(receive_error);
    // A short stream leaves recv_ptr before recv_end and fails here even with no error set.
    EXPECT_TRUE(io.recv_ptr == io.recv_end && got == from_peer);
    EXPECT_EQ(peer->Line(), "ok");
    // Closes this end before collecting the peer's exit status.
    t.reset();
    EXPECT_EQ(peer->Wait(), 0);
  }
}

TEST_F(TcpEndPointTest, PeerThatClosesAfterItsFirstRead) {
  std::unique_ptr<Child> peer;
  std::unique_ptr<NetTransport> t;
  ASSERT_NO_FATAL_FAILURE(ConnectToPeer("close", &peer, &t));
  Error e;
  t->Send("hi", 2, &e);
  char buffer[16];
  // Raises both limits so the receive waits for the peer's close instead of ending at SetUp's
  // one-second limit.
  TunableTable::SetFromText(StrPtr("net.maxwait=30"));
  t->SetMaxWait(30000);
  // End of stream reads as 0 with no error, and the transport then reports itself not alive.
  EXPECT_EQ(t->Receive(buffer, sizeof(buffer), &e), 0);
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_FALSE(t->IsAlive());
  EXPECT_EQ(peer->Wait(), 0);
}

TEST_F(TcpEndPointTest, SilentPeerMeetsTheTimeLimit) {
  std::unique_ptr<Child> peer;
  std::unique_ptr<NetTransport> t;
  ASSERT_NO_FATAL_FAILURE(ConnectToPeer("silent", &peer, &t));
  Error e;
  char buffer[16];
  // The peer never sends, so the receive runs into SetUp's net.maxwait=1 and returns -1 with a
  // message naming that 1.
  EXPECT_EQ(t->Receive(buffer, sizeof(buffer), &e), -1);
  EXPECT_EQ(Text(e),
            "TCP receive exceeded maximum configured duration of 1 seconds.");
}

// A keep-alive whose IsAlive is always false, so any wait consulting it stops at its first check.
class Refuse : public KeepAlive {
 public:
  bool IsAlive() override { return false; }
};

TEST_F(TcpEndPointTest, ListenAcceptAndTheirOptions) {
  Error e;
  std::unique_ptr<NetEndPoint> ep = Make("127.0.0.1:0", &e);
  // Port 0 lets the system pick a free port; GetAddress then reports the one chosen.
  ep->Listen(&e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_TRUE(ep->IsListening());
  std::string address = Str(ep->GetAddress(kAddressPort));
  EXPECT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;

  // A keep-alive that says stop ends the wait for a connection.
  Refuse refuse;
  EXPECT_EQ(ep->Accept(&refuse, &e), nullptr);
  EXPECT_EQ(Text(e), "TCP receive interrupted by client.");
  e.Reset();

  // A connection comes in: the accepted transport knows it was accepted.
  std::unique_ptr<NetEndPoint> client = Make(address, &e);
  std::unique_ptr<NetTransport> out(client->Connect(&e));
  ASSERT_NE(out, nullptr) << Text(e);
  std::unique_ptr<NetTransport> in(ep->Accept(nullptr, &e));
  ASSERT_NE(in, nullptr) << Text(e);
  EXPECT_TRUE(in->IsAccepted());
  EXPECT_FALSE(out->IsAccepted());
  // Flag 4 gives the bare address and kAddressPort the address with port; the client's peer is the
  // listening address itself.
  EXPECT_EQ(Str(in->GetPeerAddress(4)), "127.0.0.1");
  EXPECT_EQ(Str(out->GetPeerAddress(kAddressPort)), address);

  long cap = 0;
  // Linux clamps a requested send buffer to wmem_max and reports double what it kept, so 524288 is
  // reachable only when the cap is at least 262144; below that the check is skipped.
  std::ifstream("/proc/sys/net/core/wmem_max") >> cap;
  if (cap >= 262144) {
    EXPECT_GE(Option(out->GetFd(), SOL_SOCKET, SO_SNDBUF), 524288);
    EXPECT_GE(Option(in->GetFd(), SOL_SOCKET, SO_SNDBUF), 524288);
  }
  EXPECT_EQ(ep->Unlisten(), 0);
  EXPECT_EQ(ep->GetFd(), -1);
}

TEST_F(TcpEndPointTest, IPv6OnlyFollowsThePrefix) {
  if (!CanBindIPv6Loopback()) GTEST_SKIP() << "::1 cannot be bound here";
  // Linux turns IPV6_V6ONLY on by itself when a socket binds one IPv6
  // address such as ::1, so what was set before the bind shows in the trace;
  // the descriptor shows the option of "tcp6".
  struct Case {
    const char *text;
    const char *trace;
    int v6only;
  } const kCases[] = {
      {"tcp6:[::1]:0", "setsockopt(IPV6_V6ONLY, 1)", 1},
      {"tcp64:[::1]:0", "setsockopt(IPV6_V6ONLY, 0)", 1},
  };
  for (const Case &c : kCases) {
    Error e;
    std::unique_ptr<NetEndPoint> ep = Make(c.text, &e);
    // Capture starts after Create and before Listen, so the trace holds only what Listen logs at
    // net level 1.
    testkit::TraceCapture trace(kDebugNet, 1);
    ep->Listen(&e);
    ASSERT_FALSE(e.Failed()) << c.text << ": " << Text(e);
    EXPECT_NE(trace.text().find(c.trace), std::string::npos) << trace.text();
    EXPECT_EQ(Option(ep->GetFd(), IPPROTO_IPV6, IPV6_V6ONLY), c.v6only)
        << c.text;
  }
}

TEST_F(TcpEndPointTest, PortsOutOfRangeFailBeforeAnyLookUp) {
  // 70000 is above 65535, -1 is negative, and 99999999999 does not fit in an int.
  for (const char *text : {"tcp:70000", "tcp:-1", "127.0.0.1:99999999999"}) {
    // Clearing per case resets the resolve count checked at the end of each iteration.
    platform::ClearSocketFaults();
    Error e;
    std::unique_ptr<NetEndPoint> ep = Make(text, &e);
    EXPECT_EQ(ep->Connect(&e), nullptr);
    // The message quotes the port as the parser returns it, e.g. "TCP port number 70000 is out of
    // range."
    std::string service = Str(ep->PortParser().Port());
    EXPECT_TRUE(e.HasMessage(MsgNet::kTcpPortRange)) << text;
    EXPECT_NE(Text(e).find("TCP port number " + service + " is out of range."),
              std::string::npos)
        << Text(e);
    // Zero resolver calls shows the range check comes before any name lookup.
    EXPECT_EQ(platform::SocketCallCount(platform::SocketOp::kResolve), 0);
  }
}

TEST_F(TcpEndPointTest, RefusedConnectAndFailedListen) {
  int port = 0;
  {
    Error e;
    // A throwaway listener on port 0 finds a free port; leaving the block destroys it.
    std::unique_ptr<NetEndPoint> probe = Make("127.0.0.1:0", &e);
    probe->Listen(&e);
    port = std::atoi(Str(probe->GetAddress(kAddressPort)).c_str() + 10);
  }  // closed again: nothing listens there now
  std::string where = "127.0.0.1:" + std::to_string(port);
  Error e;
  std::unique_ptr<NetEndPoint> ep = Make(where, &e);
  EXPECT_EQ(ep->Connect(&e), nullptr);
  // Exactly two messages: the network error naming connect and the address, then the end point's
  // own connect-failed message.
  ASSERT_EQ(e.MessageCount(), 2);
  EXPECT_TRUE(e.HasMessage(MsgNet::kTcpConnectFailed));
  EXPECT_NE(Text(e).find("connect: " + where + ": WSAECONNREFUSED, " +
                         std::strerror(ECONNREFUSED)),
            std::string::npos)
      << Text(e);
  EXPECT_NE(Text(e).find("TCP connect to " + where + " failed."),
            std::string::npos);

  // An armed listen failure: the network error, the listen message, and no
  // listening trace.
  platform::ArmSocketFault(platform::SocketOp::kListen, EADDRINUSE);
  // Listen must fail, drop its descriptor, and log no "listening" line.
  Error listen_error;
  std::unique_ptr<NetEndPoint> listener = Make("127.0.0.1:0", &listen_error);
  testkit::TraceCapture trace(kDebugNet, 1);
  listener->Listen(&listen_error);
  EXPECT_EQ(listener->GetFd(), -1);
  EXPECT_NE(Text(listen_error).find("listen: 127.0.0.1:0: WSAEADDRINUSE"),
            std::string::npos)
      << Text(listen_error);
  EXPECT_NE(Text(listen_error).find("TCP listen on 127.0.0.1:"),
            std::string::npos);
  EXPECT_EQ(trace.text().find("listening"), std::string::npos);
}

TEST_F(TcpEndPointTest, ResolverRetriesDropFlagsStepByStep) {
  struct Case {
    bool connect;
    std::vector<int> flags;
  } const kCases[] = {
      {false, {0x501, 0x401, 0x001}},
      {true, {0x500, 0x400, 0x000}},
  };
  // Two queued resolver faults fail the first two lookups, one with EAI_BADFLAGS and one with
  // EAI_NONAME; the third call is the real one and succeeds.
  for (const Case &c : kCases) {
    platform::ClearSocketFaults();
    platform::QueueSocketFault(platform::SocketOp::kResolve, EAI_BADFLAGS);
    platform::QueueSocketFault(platform::SocketOp::kResolve, EAI_NONAME);
    Error e;
    std::unique_ptr<NetEndPoint> ep = Make("localhost:0", &e);
    auto *tcp = static_cast<NetTcpEndPoint *>(ep.get());
    StrBuf host("localhost");
    StrBuf service("0");
    AddrInfoLookup lookup(host, service);
    // The first argument is 2 for connect and 0 for listen; the recorded flags show listen
    // starting at 0x501 and connect at 0x500, each retry clearing one more bit, 0x100 then 0x400.
    EXPECT_TRUE(tcp->GetAddrInfo(c.connect ? 2 : 0, &lookup, &e)) << Text(e);
    EXPECT_FALSE(e.Failed());
    std::vector<int> got;
    for (const platform::ResolverCall &call : platform::ResolverCalls()) {
      got.push_back(call.given_flags);
    }
    EXPECT_EQ(got, c.flags) << (c.connect ? "connect" : "listen");
  }
}

TEST_F(TcpEndPointTest, PortDiffersAndListenCheck) {
  Error e;
  std::unique_ptr<NetEndPoint> ep = Make("127.0.0.1:1666", &e);
  // Only the port part is compared: "1666" and "tcp:otherhost:1666" match whatever the host, while
  // "1667" and the empty port of "tcp:" differ.
  EXPECT_FALSE(ep->PortDiffers(StrPtr("1666")));
  EXPECT_FALSE(ep->PortDiffers(StrPtr("tcp:otherhost:1666")));
  EXPECT_TRUE(ep->PortDiffers(StrPtr("1667")));
  EXPECT_TRUE(ep->PortDiffers(StrPtr("tcp:")));
  EXPECT_EQ(ep->ListenCheck(&e), 0);
  EXPECT_FALSE(e.Failed()) << Text(e);
}

TEST_F(TcpEndPointTest, TlsClientOnAPlainPortIsRefused) {
  // Needs the openssl command-line client to make a real TLS handshake attempt.
  if (access("/usr/bin/openssl", X_OK) != 0) {
    GTEST_SKIP() << "openssl is not installed (scripts/test.sh installs it)";
  }
  // A long client timeout lets PeekHandshake wait for the client's first bytes.
  TunableTable::SetFromText(StrPtr("ssl.client.timeout=30"));
  Error e;
  std::unique_ptr<NetEndPoint> ep = Make("127.0.0.1:0", &e);
  ep->Listen(&e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  std::string address = Str(ep->GetAddress(kAddressPort));
  Child client({"openssl", "s_client", "-connect", address}, true);
  ASSERT_TRUE(client.Started());
  std::unique_ptr<NetTransport> in(ep->Accept(nullptr, &e));
  ASSERT_NE(in, nullptr) << Text(e);
  // The peek sees TLS, records the not-using-SSL message and closes the accepted socket, which
  // GetFd then shows as -1.
  EXPECT_EQ(in->PeekHandshake(&e), NetTransport::kTls);
  EXPECT_NE(
      Text(e).find("Failed client SSL connection setup, server not using SSL."),
      std::string::npos)
      << Text(e);
  EXPECT_EQ(in->GetFd(), -1);
  client.Wait();
}

}  // namespace
