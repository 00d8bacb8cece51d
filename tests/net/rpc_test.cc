/*
 * Tests the Rpc client against a qf-netpeer child process whose command-line rules script its
 * replies, and also covers a raw socket client and a client that receives an interrupt. The
 * fixture sets tunables, points g_seen at its own Seen record and registers kClientTable on the
 * service. Start then spawns the peer, reads its "port N" line and connects. The peer's output
 * lines are read in order, so each test expects them in the order of its own calls. g_seen is
 * valid only between SetUp and TearDown.
 */
#include "net/rpc.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/tunabletable.h"
#include "net/msgnet.h"
#include "net/rpctransport.h"
#include "platform/socket.h"
#include "tests/net/netkit.h"
#include "tests/support/testkit.h"

namespace {

using netkit::Child;
using testkit::Str;
using testkit::Text;

// Fatal message that the "x" handler adds; the test then finds this text next to the failed
// operation's name.
constexpr MessageId kHandlerBroke{
    MessageCode(kSeverityFatal, 0, 38, MsgNet::kModule, 999),
    "the handler broke"};

// The i-th 1 MiB "data" value: odd ones are half a run of one byte, so the
// stream holds both kinds of input to deflate.
std::string Payload(int i) {
  std::string data = netkit::Sequence(1 << 20, i);
  // Odd seeds overwrite the first 500000 bytes with 'z'. For example, Payload(3) starts with
  // 500000 'z' bytes followed by the rest of Sequence(1 << 20, 3), so the stream carries both runs
  // and varied data.
  if (i % 2) data.replace(0, 500000, 500000, 'z');
  return data;
}

// What the client's handlers saw.
struct Seen {
  std::vector<std::string> errors;
  int data_calls = 0;
  int data_mismatches = 0;
  // Set by Inner; true when its nested Dispatch handled no message at all.
  bool third_dispatch_returned_at_once = false;
};
// A global is needed because RpcDispatch handlers are plain functions with no context argument.
Seen *g_seen = nullptr;

void OnError(Rpc *, Error *e) { g_seen->errors.push_back(Text(*e)); }
void Fails(Rpc *, Error *e) { e->AddMessage(kHandlerBroke); }
// Starts a Dispatch loop inside a handler, so release must end each nested loop in turn.
void Nest(Rpc *rpc, Error *) { rpc->Dispatch(); }
void Inner(Rpc *rpc, Error *) {
  int64_t before = rpc->Stats().received_messages;
  rpc->Dispatch();
  g_seen->third_dispatch_returned_at_once =
      rpc->Stats().received_messages == before;
}
void Data(Rpc *rpc, Error *) {
  StrPtr *data = rpc->LookupText("data");
  StrPtr *seed = rpc->LookupText("seed");
  if (!data || !seed ||
      Str(*data) != Payload(std::atoi(seed->Text()))) {
    g_seen->data_mismatches++;
  }
  g_seen->data_calls++;
}

// The list ends with a null pair. Errors such as an unregistered function name reach the
// "errorHandler" entry.
const RpcDispatch kClientTable[] = {
    {"errorHandler", OnError}, {"x", Fails}, {"nest", Nest},
    {"inner", Inner},          {"data", Data}, {nullptr, nullptr},
};

class RpcTest : public testing::Test {
 protected:
  void SetUp() override {
    TunableTable::SetFromText(StrPtr("net.maxwait=60,net.maxclosewait=100"));
    g_seen = &seen_;
    service_.AddHandlers(kClientTable);
  }
  void TearDown() override { g_seen = nullptr; }

  // Starts qf-netpeer in rpc mode with rules and connects rpc_ to it.
  void Start(const std::vector<std::string> &rules) {
    std::vector<std::string> args = {QF_NETPEER, "127.0.0.1:0", "rpc"};
    args.insert(args.end(), rules.begin(), rules.end());
    peer_ = std::make_unique<Child>(args);
    std::string line = peer_->Line();
    // rfind(prefix, 0) == 0 is a starts-with check; substr(5) takes the port number after "port ".
    ASSERT_EQ(0u, line.rfind("port ", 0)) << line;
    Error e;
    service_.SetEndpoint(StrPtr(("127.0.0.1:" + line.substr(5)).c_str()), &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    rpc_ = std::make_unique<Rpc>(&service_);
    Connect();
  }
  void Connect() {
    Error e;
    rpc_->Connect(&e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    // The peer prints "connected" for each accept, so Connect also serves reconnects.
    ASSERT_EQ("connected", peer_->Line());
  }

  TunableSnapshot tunables_;
  Seen seen_;
  RpcService service_;
  std::unique_ptr<Child> peer_;
  // Members are destroyed in reverse order, so rpc_ goes before peer_ and service_ and never
  // outlives its service.
  std::unique_ptr<Rpc> rpc_;
};

TEST_F(RpcTest, ProtocolGoesFirstOnEveryConnection) {
  service_.SetProtocolVar(StrPtr("ver"), StrPtr("9"));
  Start({});
  rpc_->Invoke("hello");
  rpc_->StoreText("n", "2");
  rpc_->Invoke("hello");
  rpc_->FlushTransport();
  std::string protocol = peer_->Line();
  EXPECT_EQ(0u, protocol.rfind("recv protocol ver=9 sndbuf=", 0)) << protocol;
  EXPECT_NE(std::string::npos, protocol.find(" rcvbuf="));
  // " autoTune=1 func=protocol" is 25 characters, so a search starting at size() - 25 checks how
  // the line ends.
  EXPECT_NE(std::string::npos,
            protocol.find(" autoTune=1 func=protocol", protocol.size() - 25));
  EXPECT_EQ("recv hello func=hello", peer_->Line());
  // The n=2 stored before the second call appears only on that call; the first has just func.
  EXPECT_EQ("recv hello n=2 func=hello", peer_->Line());

  rpc_->Disconnect();
  EXPECT_EQ("dropped Partner exited unexpectedly.", peer_->Line());
  Connect();
  rpc_->Invoke("again");
  rpc_->FlushTransport();
  // Each new connection sends the protocol message again before any call.
  EXPECT_EQ(0u, peer_->Line().rfind("recv protocol ver=9 ", 0));
  EXPECT_EQ("recv again func=again", peer_->Line());
}

TEST_F(RpcTest, DispatchRunsHandlersUntilReleased) {
  // hello makes the peer call nosuch, nest, inner, then release. Inner's Dispatch is the third
  // loop deep and must return without reading.
  Start({"hello=nosuch;nest;inner;release", "more=x;release", "again=release",
         "bye=!exit"});
  rpc_->Invoke("hello");
  rpc_->Dispatch();
  EXPECT_TRUE(seen_.third_dispatch_returned_at_once);
  ASSERT_EQ(1u, seen_.errors.size());
  EXPECT_EQ("Internal function 'nosuch' unregistered!", seen_.errors[0]);
  EXPECT_FALSE(rpc_->Dropped());

  // Released loops run again; a fatal handler error names the operation.
  rpc_->Invoke("more");
  rpc_->Dispatch();
  ASSERT_EQ(2u, seen_.errors.size());
  EXPECT_NE(std::string::npos, seen_.errors[1].find("the handler broke"));
  EXPECT_NE(std::string::npos, seen_.errors[1].find("Operation 'x' failed."));

  rpc_->Invoke("bye");
  rpc_->Dispatch();
  EXPECT_EQ("Partner exited unexpectedly.", Text(*rpc_->RecvError()));
  rpc_->StoreText("late", "1");
  // Once the peer has gone, SendCall returns 0 and leaves nothing in the send buffer.
  EXPECT_EQ(0, rpc_->SendCall("late"));
  EXPECT_EQ(0u, rpc_->SendBuffer()->Bytes().Length());
}

TEST_F(RpcTest, FlushRequestsAreAnsweredAndCounted) {
  // ask makes the peer send flush1 with fseq 760; the client answers with flush2 carrying the same
  // values.
  Start({"flush1=release", "ask=flush1,fseq=760,himark=2000;release"});
  // The peer's request comes back with the same values.
  rpc_->Invoke("ask");
  rpc_->Dispatch();
  rpc_->FlushTransport();
  EXPECT_EQ(0u, peer_->Line().rfind("recv protocol ", 0));
  EXPECT_EQ("recv ask func=ask", peer_->Line());
  EXPECT_EQ("recv flush2 fseq=760 himark=2000 func=flush2", peer_->Line());

  struct Case {
    const char *fseq;
    int32_t lowered_by;
  } cases[] = {{"760", 760}, {"99999999999", 0}, {"abc", 0}, {"-5", -5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fseq);
    int32_t before = rpc_->UnackedBytes();
    rpc_->StoreText("fseq", c.fseq);
    rpc_->StoreText("himark", "2000");
    rpc_->Invoke("flush1");
    rpc_->Dispatch();
    EXPECT_EQ(before - c.lowered_by, rpc_->UnackedBytes());
  }
}

TEST_F(RpcTest, CompressedCallsRoundTripBothWays) {
  Start({"compress1=release", "data=data,*", "done=release"});
  Error e;
  rpc_->Invoke("compress1");
  // Compression is requested after compress1 is queued. After the Dispatch both directions must be
  // compressed.
  rpc_->StartSendCompression(&e);
  rpc_->Dispatch();
  ASSERT_FALSE(rpc_->Dropped()) << Text(*rpc_->RecvError());
  ASSERT_TRUE(rpc_->Transport()->SendCompressed());
  ASSERT_TRUE(rpc_->Transport()->ReceiveCompressed());
  constexpr int kCalls = 20;
  // Twenty 1 MiB calls are queued before any dispatch; each comes back to Data, which checks it
  // byte for byte.
  for (int i = 0; i < kCalls; ++i) {
    std::string data = Payload(i);
    rpc_->Store(StrPtr("data"), StrPtr(data.data(), data.size()));
    rpc_->StoreInt(StrPtr("seed"), i);
    rpc_->Invoke("data");
  }
  rpc_->Invoke("done");
  rpc_->Dispatch();
  EXPECT_FALSE(rpc_->Dropped()) << Text(*rpc_->RecvError());
  EXPECT_EQ(kCalls, seen_.data_calls);
  EXPECT_EQ(0, seen_.data_mismatches);
}

TEST_F(RpcTest, ABodyTooBigIsReportedHereAndToThePeer) {
  Start({});
  RpcSendBuffer *out = rpc_->StartVar(StrPtr("data"));
  // With "func" = "big" the body is 2^29 - 1 bytes.
  out->Body()->Alloc(536870911 - 23);
  out->CloseVar();
  // The oversize call gives 0 and leaves SendError clear; the failure is instead sent to the peer
  // as a client-Message.
  EXPECT_EQ(0, rpc_->SendCall("big"));
  rpc_->FlushTransport();
  EXPECT_FALSE(rpc_->SendError()->Failed());
  EXPECT_EQ(0u, peer_->Line().rfind("recv protocol ", 0));
  std::string line = peer_->Line();
  EXPECT_EQ(0u, line.rfind("recv client-Message ", 0)) << line;
  EXPECT_NE(std::string::npos, line.find("Rpc buffer too big to send!"));
}

// A client that asks for compression and then sends bytes that are no
// deflate data: the serving side ends the connection with the inflate
// failure at once instead of retrying the bytes it cannot use.
TEST(RpcServing, ACompressedStreamThatCannotInflateEndsTheConnection) {
  Child server({QF_NETPEER, "127.0.0.1:0", "rpc"});
  std::string line = server.Line();
  ASSERT_EQ(0u, line.rfind("port ", 0)) << line;
  // A raw socket, not an Rpc, so the bytes sent are exactly those CompressThenGarbage returns.
  int fd = netkit::ConnectTo(std::stoi(line.substr(5)));
  ASSERT_GE(fd, 0);
  ASSERT_EQ("connected", server.Line());
  const std::string bytes = netkit::CompressThenGarbage();
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
            ::send(fd, bytes.data(), bytes.size(), 0));
  EXPECT_EQ("recv compress1 func=compress1", server.LineWithin(5000));
  EXPECT_EQ("dropped Inflate failed!", server.LineWithin(5000));
  // The server has let the connection go: the client reads its end.
  pollfd p{fd, POLLIN, 0};
  char buffer[4096];
  ssize_t n = 1;
  while (n > 0 && ::poll(&p, 1, 5000) == 1) n = ::recv(fd, buffer, sizeof(buffer), 0);
  EXPECT_EQ(0, n);
  platform::SocketClose(fd);
}

TEST(RpcInterrupt, AnInterruptedClientFlushesItsCallThenEnds) {
  // The test acts as the server: it listens on an ephemeral loopback port, and the child connects
  // to it in rpc-interrupt mode.
  int listener = platform::SocketOpen(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, platform::SocketBind(listener, reinterpret_cast<sockaddr *>(&a),
                                    sizeof(a)));
  ASSERT_EQ(0, platform::SocketListen(listener, 1));
  std::string port = std::to_string(netkit::BoundPort(listener));
  Child client({QF_NETPEER, "127.0.0.1:" + port, "rpc-interrupt"});
  int fd = platform::SocketAccept(listener, nullptr, nullptr);
  platform::SocketClose(listener);
  ASSERT_GE(fd, 0);
  // "buffered" is printed once the child holds its call unsent, so the SIGINT arrives before any
  // flush.
  ASSERT_EQ("buffered", client.Line());
  kill(client.Pid(), SIGINT);
  std::string wire;
  char buffer[4096];
  // Reads to end of stream, retrying reads interrupted by EINTR.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) != 0;) {
    if (n > 0) wire.append(buffer, n);
    if (n < 0 && errno != EINTR) break;
  }
  platform::SocketClose(fd);
  // The interrupted child must exit with status 255.
  EXPECT_EQ(255, client.Wait());

  // Two whole frames: the protocol, then the call.
  std::vector<std::string> functions;
  size_t at = 0;
  // Each frame is a 5-byte header whose length RpcFrameLength decodes, followed by that many body
  // bytes. The loop parses each body and records its func.
  while (at + 5 <= wire.size()) {
    int64_t n = RpcFrameLength(
        reinterpret_cast<const unsigned char *>(wire.data() + at));
    ASSERT_GT(n, 0);
    ASSERT_LE(at + 5 + n, wire.size());
    RpcRecvBuffer in;
    in.Body()->Set(wire.data() + at + 5, static_cast<uint32_t>(n));
    Error e;
    in.Parse(&e);
    ASSERT_FALSE(e.Failed());
    functions.push_back(Str(*in.Vars()->LookupText("func")));
    if (functions.back() == "x") {
      EXPECT_EQ("hello", Str(*in.Vars()->LookupText("arg")));
    }
    at += 5 + n;
  }
  // at equal to the wire size means no partial frame or stray bytes follow the second frame.
  EXPECT_EQ(wire.size(), at);
  EXPECT_EQ((std::vector<std::string>{"protocol", "x"}), functions);
}

}  // namespace
