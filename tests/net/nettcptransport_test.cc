/*
 * Drives NetTcpTransport directly over an in-process loopback connection pair, with no end point
 * in between. Pair wraps the two descriptors of one connection as a connecting and an accepted
 * transport, and Exchange pushes data both ways through SendOrReceive. The tests then check end of
 * stream, time limits, keep-alive interruption, half-close, close, socket options set from
 * tunables, and the TLS peek. Each test starts from a five-second receive limit and clears
 * injected socket faults when it ends.
 */
#include "net/nettcptransport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/tunabletable.h"
#include "net/msgnet.h"
#include "platform/socket.h"
#include "tests/net/netkit.h"
#include "tests/support/testkit.h"

namespace {

using netkit::ConnectedPair;

class TcpTransportTest : public testing::Test {
 protected:
  void SetUp() override {
    // Tests that want a time-out lower this five-second limit themselves.
    TunableTable::SetFromText(StrPtr("net.maxwait=5,net.maxclosewait=100"));
  }
  void TearDown() override { platform::ClearSocketFaults(); }

  // A connecting and an accepted transport over one connection.
  bool Pair(int family, std::unique_ptr<NetTcpTransport> *client,
            std::unique_ptr<NetTcpTransport> *server) {
    int c = -1;
    int s = -1;
    // False when no loopback pair can be made for the family, as on hosts without ::1; the outputs
    // are then left as they were.
    if (!ConnectedPair(family, &c, &s)) return false;
    // The second constructor argument is false for the connecting end and true for the accepted
    // end, the difference the Shutdown test relies on.
    client->reset(new NetTcpTransport(c, false));
    server->reset(new NetTcpTransport(s, true));
    return true;
  }

  TunableSnapshot tunables_;
};

// Sends out and receives in.size() bytes at once through SendOrReceive
// until both are done or an error stops it.
void Exchange(NetTcpTransport *t, const std::string &out, std::string *in,
              Error *send_error, Error *receive_error) {
  NetIoPtrs io;
  io.send_ptr = out.data();
  io.send_end = out.data() + out.size();
  io.recv_ptr = in->data();
  io.recv_end = in->data() + in->size();
  // Stops when both ranges are used up, when either error has failed, or when SendOrReceive
  // returns false.
  while ((io.send_ptr != io.send_end || io.recv_ptr != io.recv_end) &&
         !send_error->Failed() && !receive_error->Failed()) {
    if (!t->SendOrReceive(&io, send_error, receive_error)) break;
  }
  // Shrinks in to what actually arrived, so a short transfer shows up as a mismatch in the
  // caller's comparison.
  in->resize(static_cast<size_t>(io.recv_ptr - in->data()));
}

TEST_F(TcpTransportTest, BothDirectionsAtOnceNeverDeadlock) {
  // 8 MiB each way exceeds what loopback buffers hold, so if either side only sent, both would
  // block; the test passes only if SendOrReceive keeps reading while it writes.
  constexpr size_t kBytes = 8 << 20;
  const std::string to_server = netkit::Sequence(kBytes, 1);
  const std::string to_client = netkit::Sequence(kBytes, 2);
  struct Case {
    int family;
    const char *tunables;
  } const kCases[] = {
      {AF_INET, "net.autotune=1"},
      {AF_INET, "net.autotune=0"},
      {AF_INET6, "net.autotune=1"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.tunables);
    TunableTable::SetFromText(StrPtr(c.tunables));
    std::unique_ptr<NetTcpTransport> client;
    std::unique_ptr<NetTcpTransport> server;
    if (!Pair(c.family, &client, &server)) {
      // Only the IPv6 case may be skipped for want of ::1; IPv4 loopback failing is an error.
      ASSERT_EQ(c.family, AF_INET6) << "loopback IPv4 must work";
      continue;  // no ::1 here
    }
    std::string at_server(kBytes, '\0');
    Error server_send;
    Error server_receive;
    // The server runs its own exchange on a second thread at the same time, so both ends send and
    // receive at once.
    std::thread peer([&] {
      Exchange(server.get(), to_client, &at_server, &server_send,
               &server_receive);
    });
    std::string at_client(kBytes, '\0');
    Error send_error;
    Error receive_error;
    Exchange(client.get(), to_server, &at_client, &send_error, &receive_error);
    // Joined before the checks, so the server's errors and buffer are read only after the thread
    // has finished writing them.
    peer.join();
    EXPECT_FALSE(send_error.Failed()) << testkit::Text(send_error);
    EXPECT_FALSE(receive_error.Failed()) << testkit::Text(receive_error);
    EXPECT_FALSE(server_send.Failed() || server_receive.Failed());
    EXPECT_TRUE(at_client == to_client);
    EXPECT_TRUE(at_server == to_server);
  }
}

TEST_F(TcpTransportTest, EndOfStreamAndWaitingBytes) {
  std::unique_ptr<NetTcpTransport> client;
  std::unique_ptr<NetTcpTransport> server;
  ASSERT_TRUE(Pair(AF_INET, &client, &server));
  Error e;
  server->Send("hello", 5, &e);
  ASSERT_FALSE(e.Failed());
  // Destroying the server closes its end after "hello", so the client has five bytes waiting, then
  // end of stream.
  server.reset();

  // A receive whose error has already failed still drains waiting bytes.
  Error failed;
  failed.AddMessage(MsgNet::kTcpReceiveFailed);
  char buffer[16];
  NetIoPtrs io;
  io.recv_ptr = buffer;
  io.recv_end = buffer + sizeof(buffer);
  Error send_error;
  // The receive error has already failed, yet SendOrReceive returns true and still copies the five
  // waiting bytes.
  EXPECT_TRUE(client->SendOrReceive(&io, &send_error, &failed));
  EXPECT_EQ(std::string(buffer, io.recv_ptr), "hello");

  Error receive_error;
  // The next receive meets end of stream: 0, no error, and the transport no longer alive.
  EXPECT_EQ(client->Receive(buffer, sizeof(buffer), &receive_error), 0);
  EXPECT_FALSE(receive_error.Failed());
  EXPECT_FALSE(client->IsAlive());
}

TEST_F(TcpTransportTest, SilentPeerEndsAtTheTimeLimit) {
  // A one-second limit keeps both time-outs in this test short; the messages quote it.
  TunableTable::SetFromText(StrPtr("net.maxwait=1"));
  std::unique_ptr<NetTcpTransport> client;
  std::unique_ptr<NetTcpTransport> server;
  ASSERT_TRUE(Pair(AF_INET, &client, &server));
  char buffer[16];
  Error e;
  // A first read leaves lastRead set; the time limit clears it again, as
  // the close shows in its trace.
  server->Send("x", 1, &e);
  ASSERT_EQ(client->Receive(buffer, sizeof(buffer), &e), 1);
  // Nothing more arrives, so this receive runs the one-second limit out and returns -1.
  EXPECT_EQ(client->Receive(buffer, sizeof(buffer), &e), -1);
  EXPECT_EQ(testkit::Text(e),
            "TCP receive exceeded maximum configured duration of 1 seconds.");
  {
    testkit::TraceCapture trace(kDebugNet, 1);
    client->Close();
    EXPECT_NE(trace.text().find("<-  NetTcpTransport lastRead=0\n"),
              std::string::npos)
        << trace.text();
  }

  // A peer that never reads: the send ends the same way, on the send error.
  ASSERT_TRUE(Pair(AF_INET, &client, &server));
  // 64 MiB is far more than the socket buffers take, so with the server never reading, the send
  // blocks until the limit ends it.
  std::string big(64 << 20, 'x');
  Error send_error;
  client->Send(big.data(), static_cast<int>(big.size()), &send_error);
  EXPECT_EQ(testkit::Text(send_error),
            "TCP send exceeded maximum configured duration of 1 seconds.");
}

// A keep-alive the test can flip; PollInterval returns 50 and alive starts false, so a wait
// consulting it stops at its first poll.
class Switch : public KeepAlive {
 public:
  bool IsAlive() override { return alive; }
  int PollInterval() override { return 50; }
  bool alive = false;
};

TEST_F(TcpTransportTest, KeepAliveEndsAWaitingReceive) {
  std::unique_ptr<NetTcpTransport> client;
  std::unique_ptr<NetTcpTransport> server;
  ASSERT_TRUE(Pair(AF_INET, &client, &server));
  Switch check;
  client->SetKeepAlive(&check);
  char buffer[16];
  Error e;
  // No data comes and the first keep-alive check finds alive false: -1 with the
  // interrupted-by-client message.
  EXPECT_EQ(client->Receive(buffer, sizeof(buffer), &e), -1);
  EXPECT_EQ(testkit::Text(e), "TCP receive interrupted by client.");
}

TEST_F(TcpTransportTest, ShutdownHalfClosesOnlyTheConnectingSide) {
  std::unique_ptr<NetTcpTransport> client;
  std::unique_ptr<NetTcpTransport> server;
  ASSERT_TRUE(Pair(AF_INET, &client, &server));
  char buffer[16];
  Error e;

  // The accepted side never half-closes: the client still waits.
  server->Shutdown();
  // A short limit turns the client's wait into a time-out, -1, since the accepted side's Shutdown
  // sent no end of stream.
  client->SetMaxWait(200);
  EXPECT_EQ(client->Receive(buffer, sizeof(buffer), &e), -1);
  e.Reset();

  client->Shutdown();
  // The client's Shutdown half-closes: the server reads end of stream (0, no error) yet can still
  // send.
  EXPECT_EQ(server->Receive(buffer, sizeof(buffer), &e), 0);
  EXPECT_FALSE(e.Failed());
  server->Send("back", 4, &e);
  ASSERT_FALSE(e.Failed());
  // Raised again so the reply is received rather than timed out.
  client->SetMaxWait(5000);
  EXPECT_EQ(client->Receive(buffer, sizeof(buffer), &e), 4);
  EXPECT_EQ(std::string(buffer, 4), "back");
}

TEST_F(TcpTransportTest, CloseAfterAReadLetsThePeerSeeTheEnd) {
  std::unique_ptr<NetTcpTransport> client;
  std::unique_ptr<NetTcpTransport> server;
  ASSERT_TRUE(Pair(AF_INET, &client, &server));
  Error e;
  server->Send("x", 1, &e);
  char buffer[4];
  ASSERT_EQ(client->Receive(buffer, sizeof(buffer), &e), 1);
  // The partner never closes: Close waits net.maxclosewait, then closes.
  client->Close();
  EXPECT_EQ(client->GetFd(), -1);
  EXPECT_EQ(server->Receive(buffer, sizeof(buffer), &e), 0);
  EXPECT_FALSE(e.Failed());
}

TEST_F(TcpTransportTest, SocketOptionsFollowTheTunables) {
  // Expected option values per tunable text; idle -1 marks keep-alive disabled, where the timer
  // options go unchecked. The first row names no keep-alive tunable, and the transport applies
  // 180, 20 and 6.
  struct Case {
    const char *tunables;
    int nodelay;
    int keepalive;
    int idle;
    int interval;
    int count;
  } const kCases[] = {
      {"net.nagle=2", 0, 1, 180, 20, 6},
      {"net.nagle=0", 1, 1, 180, 20, 6},
      {"net.keepalive.idle=60,net.keepalive.interval=5,net.keepalive.count=3",
       0, 1, 60, 5, 3},
      {"net.keepalive.disable=1", 0, 0, -1, -1, -1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.tunables);
    // A fresh snapshot per case, held to the end of each iteration.
    TunableSnapshot scope;
    TunableTable::SetFromText(StrPtr(c.tunables));
    std::unique_ptr<NetTcpTransport> client;
    std::unique_ptr<NetTcpTransport> server;
    ASSERT_TRUE(Pair(AF_INET, &client, &server));
    int fd = client->GetFd();
    // net.nagle=0 is the one row that turns TCP_NODELAY on.
    EXPECT_EQ(netkit::Option(fd, IPPROTO_TCP, TCP_NODELAY), c.nodelay);
    EXPECT_EQ(netkit::Option(fd, SOL_SOCKET, SO_KEEPALIVE), c.keepalive);
    if (c.idle >= 0) {
      EXPECT_EQ(netkit::Option(fd, IPPROTO_TCP, TCP_KEEPIDLE), c.idle);
      EXPECT_EQ(netkit::Option(fd, IPPROTO_TCP, TCP_KEEPINTVL), c.interval);
      EXPECT_EQ(netkit::Option(fd, IPPROTO_TCP, TCP_KEEPCNT), c.count);
    }
  }

  // Idle 0 with an interval keeps keep-alives on with the system's timing.
  TunableTable::SetFromText(
      StrPtr("net.keepalive.idle=0,net.keepalive.interval=20"));
  testkit::TraceCapture trace(kDebugNet, 1);
  std::unique_ptr<NetTcpTransport> client;
  std::unique_ptr<NetTcpTransport> server;
  ASSERT_TRUE(Pair(AF_INET, &client, &server));
  EXPECT_EQ(netkit::Option(client->GetFd(), SOL_SOCKET, SO_KEEPALIVE), 1);
  // The trace gives the reason the timers were not applied: idle and interval must both be
  // positive.
  EXPECT_NE(trace.text().find("because both must be positive"),
            std::string::npos);
}

TEST_F(TcpTransportTest, PeekHandshakeRefusesTlsAndBoundsASilentPeer) {
  std::unique_ptr<NetTcpTransport> client;
  std::unique_ptr<NetTcpTransport> server;
  ASSERT_TRUE(Pair(AF_INET, &client, &server));
  Error e;
  // These four bytes are classed as a TLS start: the server reports kTls, records the
  // not-using-SSL message and closes its socket.
  const char hello[] = {0x16, 0x03, 0x01, 0x00};
  client->Send(hello, 4, &e);
  EXPECT_EQ(server->PeekHandshake(&e), NetTransport::kTls);
  EXPECT_NE(testkit::Text(e).find(
                "Failed client SSL connection setup, server not using SSL."),
            std::string::npos);
  EXPECT_EQ(server->GetFd(), -1);

  ASSERT_TRUE(Pair(AF_INET, &client, &server));
  e.Reset();
  // Plain text such as "GET" is classed kNotTls without an error.
  client->Send("GET", 3, &e);
  EXPECT_EQ(server->PeekHandshake(&e), NetTransport::kNotTls);
  EXPECT_FALSE(e.Failed());

  // With a one-second peek limit and a client that sends nothing, the peek stays kUndecided and
  // keeps the socket open.
  TunableTable::SetFromText(StrPtr("ssl.client.timeout=1"));
  ASSERT_TRUE(Pair(AF_INET, &client, &server));
  EXPECT_EQ(server->PeekHandshake(&e), NetTransport::kUndecided);
  EXPECT_GE(server->GetFd(), 0);
}

}  // namespace
