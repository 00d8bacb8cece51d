// The forwarder between a client's connection and a connection to another
// server, and the remote-server callbacks, in process over loopback: every
// connection here is one end of a pair whose other end the test drives.
#include "net/rpcforwarder.h"

#include <poll.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/md5.h"
#include "foundation/tunabletable.h"
#include "net/dmremoteserver.h"
#include "net/netendpoint.h"
#include "tests/net/netkit.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;
using testkit::Text;

// The variables of the last call the far ends received, by function.
std::map<std::string, std::map<std::string, std::string>> g_received;
// How many "himark" variables the last recorded call carried.
int g_himarks = 0;

void Record(Rpc *rpc, Error *) {
  StrPtr name;
  StrPtr value;
  std::map<std::string, std::string> vars;
  // As a handler's look-up sees them: the first of a repeated name.
  g_himarks = 0;
  for (int i = 0; rpc->EntryAt(i, &name, &value); ++i) {
    vars[Str(name)] = Str(*rpc->Lookup(name));
    g_himarks += name.SameBytes(StrPtr("himark")) ? 1 : 0;
  }
  g_received[vars["func"]] = vars;
}

const RpcDispatch kRecordTable[] = {
    {"flush1", Record}, {"flush2", Record}, {"funcHandler", Record},
    {nullptr, nullptr}};

// A connected pair over loopback: the accepting end is made with its own
// service, the connecting end is given.
struct Pair {
  RpcService accept_service;
  RpcService connect_service;
  std::unique_ptr<Rpc> accepted;
  std::unique_ptr<Rpc> connected;

  // make: builds the connecting end over the connect service.
  template <typename Make>
  void Open(Make make, const RpcDispatch *accept_table,
            const RpcDispatch *connect_table) {
    Error e;
    accept_service.SetKind(RpcService::kAccept);
    accept_service.SetEndpoint(StrPtr("127.0.0.1:0"), &e);
    accept_service.Endpoint()->Listen(&e);
    ASSERT_EQ("", Text(e));
    if (accept_table) accept_service.AddHandlers(accept_table);
    if (connect_table) connect_service.AddHandlers(connect_table);
    const std::string port =
        std::to_string(netkit::BoundPort(accept_service.Endpoint()->GetFd()));
    connect_service.SetEndpoint(StrPtr(("127.0.0.1:" + port).c_str()), &e);
    accepted = std::make_unique<Rpc>(&accept_service);
    Error ae;
    std::thread acceptor([&] { accepted->Connect(&ae); });
    connected.reset(make(&connect_service));
    connected->Connect(&e);
    acceptor.join();
    ASSERT_EQ("", Text(e));
    ASSERT_EQ("", Text(ae));
  }
};

class ForwarderTest : public testing::Test {
 protected:
  void SetUp() override {
    TunableTable::SetFromText(StrPtr("net.maxwait=60,net.maxclosewait=100"));
    g_received.clear();
    // user U connects to C (our client side); T (our side) connects to S.
    client_.Open([](RpcService *s) { return new Rpc(s); }, nullptr,
                 kRecordTable);
    target_.Open(
        [](RpcService *s) { return new DmRemoteRpc(s, nullptr, nullptr); },
        kRecordTable, DmRemoteRpc::CallbackTable());
    forwarder_ = std::make_unique<RpcForwarder>(C(), T());
  }
  Rpc *U() { return client_.connected.get(); }
  Rpc *C() { return client_.accepted.get(); }
  DmRemoteRpc *T() { return static_cast<DmRemoteRpc *>(target_.connected.get()); }
  Rpc *S() { return target_.accepted.get(); }

  // Sends function with vars from one side; the other receives the protocol
  // message first and then the call.
  static void Send(Rpc *from, const char *function,
                   const std::vector<std::pair<std::string, std::string>> &vars) {
    for (const auto &[name, value] : vars) {
      from->StoreText(name.c_str(), value.c_str());
    }
    from->Invoke(function);
    from->FlushTransport();
  }
  // Dispatches messages on rpc until function was recorded (at most n).
  static bool Until(Rpc *rpc, const RpcHandlerList &handlers,
                    const std::string &function, int n = 4) {
    for (int i = 0; i < n && !g_received.count(function); ++i) {
      rpc->DispatchOne(handlers);
    }
    return g_received.count(function) != 0;
  }
  static std::string Md5Hex(const std::string &text) {
    MD5 md5;
    md5.AddBytes(text.data(), text.size());
    StrBuf hex;
    md5.FinishHex(&hex);
    return hex.Text();
  }

  TunableSnapshot tunables_;
  Pair client_;
  Pair target_;
  std::unique_ptr<RpcForwarder> forwarder_;
};

// The "himark" a flush request from the target carries reaches the client
// halved, at least 1024, at most the client's receive buffer; a stdio client
// takes at most 4096 before halving. The stdio client's partner is qf-netpeer
// echoing, so the client reads back exactly what the forwarder sent it.
TEST_F(ForwarderTest, HimarkReachesTheClientScaledAndCapped) {
  RpcService stdio_service;
  stdio_service.AddHandlers(kRecordTable);
  Error e;
  stdio_service.SetEndpoint(
      StrPtr("rsh:\"" QF_NETPEER "\" stdio echo"), &e);
  ASSERT_EQ("", Text(e));
  ASSERT_TRUE(stdio_service.IsStdio());
  Rpc stdio(&stdio_service);
  stdio.Connect(&e);
  ASSERT_EQ("", Text(e));
  ASSERT_EQ(2048, stdio.GetRecvBufSize());
  ASSERT_FALSE(C()->Service()->IsStdio());
  const int socket_buffer = C()->GetRecvBufSize();
  ASSERT_GT(socket_buffer, 5000);

  struct Case {
    bool stdio;
    const char *himark;
    std::string reaches;
  };
  const Case kCases[] = {
      {false, "2000", "1024"},
      {false, "10000", "5000"},
      {false, "1000", "1024"},
      // Scaled in 64 bits, then capped by the buffer.
      {false, "99999999999", std::to_string(socket_buffer)},
      {false, "9223372036854775807", std::to_string(socket_buffer)},
      {true, "10000", "2048"},
      {true, "3000", "1500"},
      {true, "1000", "1024"},
      {true, "99999999999", "2048"},
  };
  bool target_spoke = false;
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.stdio ? "stdio " : "socket ") + c.himark);
    g_received.clear();
    Rpc *client = c.stdio ? &stdio : C();
    RpcForwarder forwarder(client, T());
    Send(S(), "flush1", {{"himark", c.himark}, {"fseq", "10"}});
    if (!target_spoke) T()->DispatchOne(forwarder.FromTarget());  // protocol
    target_spoke = true;
    T()->DispatchOne(forwarder.FromTarget());
    EXPECT_EQ(10, forwarder.Unacked());
    client->FlushTransport();
    Rpc *reader = c.stdio ? &stdio : U();
    ASSERT_TRUE(Until(reader, reader->Service()->Handlers(), "flush1"));
    EXPECT_EQ(c.reaches, g_received["flush1"]["himark"]);
    EXPECT_EQ("10", g_received["flush1"]["fseq"]);
    EXPECT_EQ(1, g_himarks);
  }
  stdio.Disconnect();
}

// The forwarder holds a flush request until the client has acknowledged all
// but the himark it passed on; the acknowledgements go on to the target.
// Counts from peers at the ends of 64 bits are held to the 32-bit counter.
TEST_F(ForwarderTest, AcknowledgementsReleaseAForwardedFlush) {
  // The client answers before the request reaches it, so the wait is one
  // this thread can finish.
  Send(U(), "flush2", {{"fseq", "3000"}});
  Send(S(), "flush1", {{"himark", "2000"}, {"fseq", "3000"}});
  T()->DispatchOne(forwarder_->FromTarget());  // protocol
  T()->DispatchOne(forwarder_->FromTarget());  // flush1, waiting for flush2
  EXPECT_EQ(0, forwarder_->Unacked());
  T()->FlushTransport();
  ASSERT_TRUE(Until(S(), S()->Service()->Handlers(), "flush2"));
  EXPECT_EQ("3000", g_received["flush2"]["fseq"]);

  struct Case {
    const char *function;
    const char *fseq;
    int32_t unacked;
  };
  const Case kCases[] = {
      {"flush2", "-9223372036854775808", INT32_MAX},
      {"flush2", "5", INT32_MAX - 5},
      {"flush2", "9223372036854775807", INT32_MIN},
      {"flush1", "-9223372036854775808", INT32_MIN},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.function) + " " + c.fseq);
    if (std::string(c.function) == "flush2") {
      Send(U(), "flush2", {{"fseq", c.fseq}});
      C()->DispatchOne(forwarder_->FromClient());
    } else {
      Send(S(), "flush1", {{"himark", "2000"}, {"fseq", c.fseq}});
      T()->DispatchOne(forwarder_->FromTarget());
    }
    EXPECT_EQ(c.unacked, forwarder_->Unacked());
  }
}

TEST_F(ForwarderTest, AClientsOwnCaddrIsAnAttack) {
  Send(U(), "crypto", {{"caddr", "10.9.9.9"}});
  C()->DispatchOne(forwarder_->FromClient());  // protocol
  C()->DispatchOne(forwarder_->FromClient());  // crypto
  T()->FlushTransport();
  ASSERT_TRUE(Until(S(), S()->Service()->Handlers(), "crypto"));
  std::map<std::string, std::string> &got = g_received["crypto"];
  EXPECT_EQ("caddr", got["attack"]);
  EXPECT_EQ("127.0.0.1", got["caddr"]);
  EXPECT_EQ(1, forwarder_->AttackCount());
}

// A function name is forwarded with every byte it has. Cut at its zero
// byte, "crypto\0x" would reach the target as a login answer the forwarder
// never handled, the client's own chain in it; and a call that is nothing
// but a name cut to zero bytes would go out as a frame smaller than any
// partner accepts.
TEST_F(ForwarderTest, AFunctionNameWithZeroBytesIsForwardedWhole) {
  using Vars = std::vector<std::pair<std::string, std::string>>;
  const std::pair<std::string, Vars> cases[] = {
      {std::string("crypto\0x", 8), {{"daddr0", "10.6.6.6:1"}}},
      {std::string("\0\0\0\0ase", 7), {}},
  };
  for (const auto &[function, vars] : cases) {
    SCOPED_TRACE(netkit::Hex(function));
    g_received.clear();
    Vars call = vars;
    call.emplace_back("func", function);
    const std::string frame = netkit::RpcFrame(call);
    Error e;
    U()->Transport()->Send(frame.data(), static_cast<int>(frame.size()), &e);
    U()->FlushTransport();
    C()->DispatchOne(forwarder_->FromClient());
    T()->FlushTransport();
    ASSERT_TRUE(Until(S(), S()->Service()->Handlers(), function));
    for (const auto &[name, value] : vars) {
      EXPECT_EQ(value, g_received[function][name]);
    }
    EXPECT_EQ(0u, g_received.count("crypto"));
    EXPECT_EQ("", Text(*S()->RecvError()));
  }
  EXPECT_EQ(0, forwarder_->AttackCount());
}

TEST_F(ForwarderTest, AChainOfTwoForwardersGetsTheThirdLink) {
  StrBuf user("svc");
  forwarder_->Configure(&user, nullptr, nullptr);
  const std::string listen = Str(*C()->GetAddress(2));
  Send(U(), "crypto", {{"daddr0", "10.0.0.1:1666"}, {"daddr1", listen}});
  C()->DispatchOne(forwarder_->FromClient());
  C()->DispatchOne(forwarder_->FromClient());
  T()->FlushTransport();
  ASSERT_TRUE(Until(S(), S()->Service()->Handlers(), "crypto"));
  std::map<std::string, std::string> &got = g_received["crypto"];
  const std::string target = Str(*T()->GetPeerAddress(2));
  EXPECT_EQ("127.0.0.1", got["caddr2"]);
  EXPECT_EQ(listen, got["listenAddr2"]);
  EXPECT_EQ(target, got["daddr2"]);
  EXPECT_EQ("svc", got["svrname2"]);
  EXPECT_EQ(Md5Hex("svc" + target), got["dhash2"]);
  EXPECT_EQ(0u, got.count("attack2"));
  EXPECT_EQ(0, forwarder_->AttackCount());
}

TEST_F(ForwarderTest, NeedsFlushTransportFlushesTheReceivingSide) {
  Send(S(), "x", {{"needsFlushTransport", ""}, {"arg", "1"}});
  T()->DispatchOne(forwarder_->FromTarget());
  T()->DispatchOne(forwarder_->FromTarget());
  // Nothing flushes C but the forwarder: U has the call waiting already.
  pollfd p{};
  p.fd = U()->Transport()->GetFd();
  p.events = POLLIN;
  ASSERT_EQ(1, ::poll(&p, 1, 0));
  ASSERT_TRUE(Until(U(), U()->Service()->Handlers(), "x"));
  EXPECT_EQ("1", g_received["x"]["arg"]);
}

TEST_F(ForwarderTest, GlobalLockedMarksOnlyRowsItNames) {
  std::vector<DmRemoteRow> rows(2);
  rows[0].depot_file = "b";
  rows[1].depot_file = "c";
  T()->Targets()->rows = &rows;
  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    std::string error;
    int messages;  // the first call comes after the protocol message
  };
  const Case kCases[] = {
      {{{"depotFile0", "a"}},
       "Index mismatch! Wrong depotFile: expected 'a', got 'b'", 2},
      {{{"depotFile1", "c"}, {"error1", "held elsewhere"}, {"depotFile7", "z"}},
       "", 1},
  };
  for (const Case &c : kCases) {
    Send(S(), "dmr-GlobalLocked", c.vars);
    for (int i = 0; i < c.messages; ++i) {
      T()->DispatchOne(T()->Service()->Handlers());
    }
    EXPECT_EQ(c.error, Text(T()->LastHandlerError()));
  }
  EXPECT_FALSE(rows[0].global_locked);
  EXPECT_TRUE(rows[1].global_locked);
  EXPECT_EQ("held elsewhere", Str(rows[1].error));
  EXPECT_EQ(2u, rows.size());
}

}  // namespace
