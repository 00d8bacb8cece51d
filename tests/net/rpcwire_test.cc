/*
 * Checks the RPC wire format, and how the transport meets bad input, against frames built by hand.
 * Frame, Var and Header give the expected bytes: a five-byte header holding a check byte and a
 * little-endian length, followed by variables of name, NUL, length, value and NUL. Pair puts an
 * RpcTransport over one end of a loopback pair and hands back the other end as a raw socket, which
 * a test writes to or drains directly. Sent bytes reach the raw end only after SendMessage and
 * Flush, and ReadAll ends once the transport is reset and the stream closes.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/debug.h"
#include "foundation/strcoding.h"
#include "foundation/tunabletable.h"
#include "net/msgnet.h"
#include "net/nettcptransport.h"
#include "net/rpc.h"
#include "net/rpcbuffer.h"
#include "net/rpctransport.h"
#include "platform/socket.h"
#include "tests/net/netkit.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;
using testkit::Text;

// A frame around body, with its check byte.
std::string Frame(const std::string &body) {
  // The check byte is the XOR of the four length bytes; a body of 11 bytes gives 0B 0B 00 00 00.
  uint32_t n = static_cast<uint32_t>(body.size());
  std::string f(5, '\0');
  f[1] = static_cast<char>(n);
  f[2] = static_cast<char>(n >> 8);
  f[3] = static_cast<char>(n >> 16);
  f[4] = static_cast<char>(n >> 24);
  f[0] = static_cast<char>(f[1] ^ f[2] ^ f[3] ^ f[4]);
  return f + body;
}

// One variable of a body.
std::string Var(const std::string &name, const std::string &value) {
  uint32_t n = static_cast<uint32_t>(value.size());
  // "func" with value "x" gives 'f','u','n','c', 0, 01 00 00 00, 'x', 0: eleven bytes, the body of
  // the first test.
  std::string v = name + std::string(1, '\0');
  v += static_cast<char>(n);
  v += static_cast<char>(n >> 8);
  v += static_cast<char>(n >> 16);
  v += static_cast<char>(n >> 24);
  return v + value + std::string(1, '\0');
}

// Raw inflate of a stream ended by full flushes.
std::string InflateRaw(const std::string &bytes) {
  z_stream z{};
  // Window bits of -15 select raw deflate with no zlib header; the loop goes on while input
  // remains or the last pass filled the whole buffer, and stops at the stream end or on any error.
  inflateInit2(&z, -15);
  std::string out;
  char buffer[65536];
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  int r = Z_OK;
  while (r == Z_OK && (z.avail_in > 0 || z.avail_out == 0)) {
    z.next_out = reinterpret_cast<Bytef *>(buffer);
    z.avail_out = sizeof(buffer);
    r = inflate(&z, Z_SYNC_FLUSH);
    out.append(buffer, sizeof(buffer) - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

std::string Hex(const std::string &bytes) {
  StrBuf hex;
  HexEncodeLower(bytes.data(), static_cast<uint32_t>(bytes.size()), &hex);
  return Str(hex);
}

// A header announcing n bytes, with a right check byte.
std::string Header(uint32_t n) {
  // Both length and check byte are rewritten, so a header can announce a body that does not follow
  // it; Header(536870911) gives length bytes FF FF FF 1F and check byte E0.
  return Frame(std::string()).replace(1, 4, [n] {
    std::string le(4, '\0');
    for (int i = 0; i < 4; ++i) le[i] = static_cast<char>(n >> (8 * i));
    return le;
  }()).replace(0, 1, 1, static_cast<char>((n ^ (n >> 8) ^ (n >> 16) ^
                                            (n >> 24)) & 0xFF));
}

// The bytes that reach a raw socket peer of the connection made by f.
class WireTest : public testing::Test {
 protected:
  void SetUp() override {
    TunableTable::SetFromText(StrPtr("net.maxwait=20,net.maxclosewait=10"));
  }
  // A transport over one end of a loopback pair; *raw is the other end.
  std::unique_ptr<RpcTransport> Pair(int *raw) {
    int client = -1;
    int server = -1;
    EXPECT_TRUE(netkit::ConnectedPair(AF_INET, &client, &server));
    *raw = client;
    return std::make_unique<RpcTransport>(new NetTcpTransport(server, true));
  }
  static void WriteAll(int fd, const std::string &bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      int64_t n = platform::SocketSend(fd, bytes.data() + at, bytes.size() - at);
      if (n <= 0) {
        std::this_thread::yield();
        continue;
      }
      at += n;
    }
  }
  static std::string ReadAll(int fd) {
    // Reads to the end of the stream; EAGAIN and EINTR are retried, and any other error ends the
    // read with what came so far.
    std::string got;
    char buffer[65536];
    for (;;) {
      ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n == 0) return got;
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return got;
      }
      got.append(buffer, n);
    }
  }
  TunableSnapshot tunables_;
};

TEST_F(WireTest, SendBufferBuildsTheFrameBytes) {
  RpcSendBuffer one;
  one.AddVar("func", StrPtr("x"));
  int raw = -1;
  std::unique_ptr<RpcTransport> t = Pair(&raw);
  Error re;
  Error se;
  t->SendMessage(&one, &re, &se);
  // SendMessage queues the frame and Flush puts it on the socket; the transport is reset before
  // reading so that the raw end sees the stream close.
  t->Flush(&re, &se);
  ASSERT_FALSE(se.Failed()) << Text(se);
  t.reset();
  std::string wire = ReadAll(raw);
  platform::SocketClose(raw);
  // Check byte 0B, length 11, then "func", NUL, length 1, "x", NUL.
  const unsigned char expected[] = {0x0B, 0x0B, 0, 0, 0, 'f', 'u', 'n',
                                    'c',  0,    1, 0, 0, 0, 'x', 0};
  EXPECT_EQ(wire, std::string(reinterpret_cast<const char *>(expected),
                              sizeof(expected)));

  RpcSendBuffer joined;
  joined.AddVar("data", StrPtr("abcdefghi"));
  RpcSendBuffer pieces;
  // StartVar, appended pieces and CloseVar give the same bytes as one AddVar; a borrowed value
  // leaves Length and Bytes as they would be had it been copied.
  pieces.StartVar(StrPtr("data"));
  pieces.Body()->AppendText("abc");
  pieces.Body()->AppendText("def");
  pieces.Body()->AppendText("ghi");
  pieces.CloseVar();
  EXPECT_EQ(Str(joined.Bytes()), Str(pieces.Bytes()));
  RpcSendBuffer borrowed;
  std::string value = "abcdefghi";
  borrowed.AddBorrowedVar(StrPtr("data"), StrPtr(value.c_str()));
  EXPECT_EQ(joined.Bytes().Length(), borrowed.Length());
  EXPECT_EQ(Str(joined.Bytes()), Str(borrowed.Bytes()));
}

// A call whose large value is borrowed goes out through a real socket, plain
// and compressed, as the same frame as the copied call, and its net 5 dump
// is the copied call's, secret masked.
TEST_F(WireTest, ABorrowedValueMakesTheSameFrameAndDump) {
  std::string big = netkit::Sequence(200000, 9);
  StrPtr value(big.data(), static_cast<uint32_t>(big.size()));
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    int raw = -1;
    std::unique_ptr<RpcTransport> t = Pair(&raw);
    std::string wire;
    // The reader drains the raw end during the sends, since two frames of 200000 bytes can fill
    // the socket buffers before anything reads them.
    std::thread reader([&] { wire = ReadAll(raw); });
    Error re;
    Error se;
    // Compression starts before both calls, so the wire is one raw deflate stream, inflated whole
    // below.
    if (compressed) t->StartSendCompression(&se);
    std::string dumps[2];
    std::string frame;
    for (bool borrow : {false, true}) {
      RpcSendBuffer call;
      call.AddVar("ticket", StrPtr("hidden"));
      if (borrow) {
        call.AddBorrowedVar(StrPtr("secretKey"), value);
      } else {
        call.AddVar("secretKey", value);
      }
      call.AddVar("func", StrPtr("x"));
      testkit::TraceCapture trace(kDebugNet, 5);
      t->SendMessage(&call, &re, &se);
      // The frame's dump; the socket's own lines count what each write took.
      std::string text = trace.text();
      size_t at = text.find("RpcTransport snd");
      if (at != std::string::npos) {
        dumps[borrow] = text.substr(at, text.find('\n', at) - at);
      }
      // Both calls build the same bytes, so the wire holds this frame twice.
      if (!borrow) frame = Frame(Str(call.Bytes()));
    }
    t->Flush(&re, &se);
    ASSERT_FALSE(se.Failed()) << Text(se);
    t.reset();
    reader.join();
    platform::SocketClose(raw);
    EXPECT_EQ(frame + frame, compressed ? InflateRaw(wire) : wire);
    EXPECT_EQ(dumps[0], dumps[1]);
    EXPECT_FALSE(dumps[1].empty());
    // "hidden" and the value's first bytes, in hex.
    EXPECT_EQ(std::string::npos, dumps[1].find("68696464656e"));
    EXPECT_EQ(std::string::npos, dumps[1].find(Hex(big.substr(0, 16))));
  }
}

TEST_F(WireTest, ValuesAndArgumentsArriveAsSent) {
  std::string with_nuls("a\0b\0\0c", 6);
  RpcSendBuffer out;
  // Variables with an empty name arrive as positional arguments in the order sent; Arg past the
  // last one is null.
  out.AddVar("", StrPtr("first"));
  out.AddVar("", StrPtr("second"));
  // The length prefix, not a NUL, ends the value, so its embedded NULs arrive intact.
  out.AddVar("blob", StrPtr(with_nuls.data(), 6));
  out.AddVar("func", StrPtr("x"));
  int raw = -1;
  std::unique_ptr<RpcTransport> t = Pair(&raw);
  WriteAll(raw, Frame(Str(out.Bytes())));
  RpcRecvBuffer in;
  Error re;
  Error se;
  ASSERT_EQ(1, t->ReceiveMessage(&in, &re, &se)) << Text(re);
  Error e;
  in.Parse(&e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  ASSERT_EQ(2, in.ArgCount());
  EXPECT_EQ("first", Str(*in.Arg(0)));
  EXPECT_EQ("second", Str(*in.Arg(1)));
  EXPECT_EQ(nullptr, in.Arg(2));
  ASSERT_NE(nullptr, in.Vars()->LookupText("blob"));
  EXPECT_EQ(with_nuls, Str(*in.Vars()->LookupText("blob")));
  platform::SocketClose(raw);
}

// One bad input for both corruption tests: received is -1 when the transport itself refuses the
// bytes, and 1 when the frame reads whole and the fault shows in Parse or in the func lookup.
struct Corruption {
  const char *what;
  std::string bytes;           // sent, then the stream closes
  int received;                // ReceiveMessage's answer
  std::string error;           // the receive or parse error
  std::vector<std::string> kept;  // variables parsed before the fault
};

std::vector<Corruption> Corruptions() {
  const std::string good = Var("a", "x");
  const std::string not_ours =
      "RpcTransport: partner is not a Quillmar client/server.";
  std::string flipped = Frame(Var("func", "x"));
  // Flipping bit 0x10 of the check byte leaves the length intact, but the header no longer checks.
  flipped[0] = static_cast<char>(flipped[0] ^ 0x10);
  // The value length of func is 00 00 00 80, so only its top bit is set.
  std::string top_bit = good + std::string("func\0\0\0\0\x80", 9) + "x";
  top_bit += '\0';
  // Announced lengths of 10 and 536870911 are refused by the transport, while the huge-body test
  // reads 536870910 as a body; in each case that reaches Parse, the good variable "a" before the
  // fault is kept.
  return {
      {"length 10", Header(10) + std::string(10, 'a'), -1, not_ours, {}},
      {"length 2^29-1", Header(536870911) + "abc", -1, not_ours, {}},
      {"check bit flipped", flipped, -1, not_ours, {}},
      {"ends in the body", Header(11) + "func", -1,
       "RpcTransport: partial message read", {}},
      {"value length cut short",
       Frame(good + std::string("func\0\x01\0", 7)), 1, not_ours, {"a"}},
      {"value without NUL", Frame(good + std::string("func\0\1\0\0\0xy", 11)),
       1, not_ours, {"a"}},
      {"length top bit", Frame(top_bit), 1, not_ours, {"a"}},
      {"name without NUL", Frame(good + "funcfuncfunc"), 1, not_ours, {"a"}},
      {"no func", Frame(good + Var("bb", "y")), 1,
       "Required parameter 'func' not set!", {"a", "bb"}},
  };
}

TEST_F(WireTest, CorruptFramesGiveTheirErrorAndReadNoFurther) {
  for (const Corruption &c : Corruptions()) {
    SCOPED_TRACE(c.what);
    int raw = -1;
    std::unique_ptr<RpcTransport> t = Pair(&raw);
    WriteAll(raw, c.bytes);
    // The raw end is closed before the receive, so nothing follows these bytes.
    platform::SocketClose(raw);
    RpcRecvBuffer in;
    Error re;
    Error se;
    ASSERT_EQ(c.received, t->ReceiveMessage(&in, &re, &se));
    // A receive failure leaves its error in e; after a whole read, Parse and then the required
    // func lookup add theirs.
    Error e = re;
    if (c.received == 1) {
      in.Parse(&e);
      if (!e.Failed()) in.Vars()->LookupRequired("func", &e);
    }
    EXPECT_EQ(c.error, Text(e));
    std::vector<std::string> kept;
    StrPtr name;
    StrPtr value;
    for (int i = 0; in.Vars()->EntryAt(i, &name, &value); ++i) {
      kept.push_back(Str(name));
    }
    EXPECT_EQ(c.kept, kept);
    // Nothing is left buffered, so the transport read no further than the fault.
    EXPECT_FALSE(t->HasBufferedInput());
  }
}

// The same table through a dispatching connection: the error lands on
// recvError and the loop ends.
TEST_F(WireTest, CorruptFramesEndTheDispatchLoop) {
  for (const Corruption &c : Corruptions()) {
    SCOPED_TRACE(c.what);
    RpcService service;
    service.SetKind(RpcService::kAccept);
    Error e;
    service.SetEndpoint(StrPtr("127.0.0.1:0"), &e);
    service.Endpoint()->Listen(&e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    // The client connects, writes and closes before rpc.Connect, which for an accepting service
    // takes that waiting connection; Dispatch then reads the bytes and stops at the fault.
    int raw = netkit::ConnectTo(netkit::BoundPort(service.Endpoint()->GetFd()));
    ASSERT_GE(raw, 0);
    WriteAll(raw, c.bytes);
    platform::SocketClose(raw);
    Rpc rpc(&service);
    rpc.Connect(&e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    rpc.Dispatch();
    EXPECT_EQ(c.error, Text(*rpc.RecvError()));
  }
}

TEST_F(WireTest, AHugeAnnouncedBodyCostsOnePieceAtMost) {
  // With a 65536-byte receive size, a header announcing 536870910 bytes and followed by only ten
  // must not grow the body buffer past one piece before the stream ends.
  TunableTable::SetFromText(StrPtr("net.rcvbufsize=65536"));
  int raw = -1;
  std::unique_ptr<RpcTransport> t = Pair(&raw);
  WriteAll(raw, Header(536870910) + "0123456789");
  platform::SocketClose(raw);
  RpcRecvBuffer in;
  Error re;
  Error se;
  EXPECT_EQ(-1, t->ReceiveMessage(&in, &re, &se));
  EXPECT_EQ("RpcTransport: partial message read", Text(re));
  EXPECT_LE(in.Body()->Capacity(), 65536u);
}

TEST_F(WireTest, SecretsStayOutOfTraces) {
  for (int level : {3, 9}) {
    SCOPED_TRACE(level);
    std::string captured;
    ZQDebugConfig *saved = ZQDebugConfig::Current();
    ZQDebugConfig hook;
    // The hook appends every trace line to captured, at rpc levels 3 and 9 with net dumps at 5.
    hook.SetCallback(
        [](void *context, StrBuf *text) {
          static_cast<std::string *>(context)->append(text->Text(),
                                                      text->Length());
        },
        &captured);
    ZQDebugConfig::Install(&hook);
    {
      // The level guards live in the inner block, so levels are restored before the saved config
      // is installed again.
      testkit::DebugLevelGuard rpc_level(kDebugRpc, level);
      testkit::DebugLevelGuard net_level(kDebugNet, 5);
      RpcSendBuffer out;
      out.AddVar("token", StrPtr("sesame-open"));
      out.AddVar("ticket2", StrPtr(std::string(200, 'T').c_str()));
      out.AddVar("serverKey", StrPtr("k-e-y"));
      out.AddVar("user", StrPtr("ann"));
      out.AddVar("func", StrPtr("login"));
      int raw = -1;
      std::unique_ptr<RpcTransport> t = Pair(&raw);
      Error re;
      Error se;
      t->SendMessage(&out, &re, &se);
      t->Flush(&re, &se);
      // The same frame is written back from the raw end so that the receive side traces it as
      // well.
      WriteAll(raw, Frame(Str(out.Bytes())));
      RpcRecvBuffer in;
      ASSERT_EQ(1, t->ReceiveMessage(&in, &re, &se));
      in.Parse(&re);
      platform::SocketClose(raw);
    }
    ZQDebugConfig::Install(saved);
    // Masked values print as six asterisks on both the send and the receive side, while an
    // ordinary value such as user prints in full.
    EXPECT_NE(std::string::npos,
              captured.find("RpcSendBuffer token = ******\n"));
    EXPECT_NE(std::string::npos,
              captured.find("RpcRecvBuffer ticket2 = ******\n"));
    EXPECT_NE(std::string::npos, captured.find("RpcRecvBuffer user = ann\n"));
    EXPECT_NE(std::string::npos, captured.find("RpcTransport snd"));
    EXPECT_NE(std::string::npos, captured.find("RpcTransport rcv"));
    // Neither the text nor its hex dump of any secret shows.
    for (const char *secret : {"sesame-open", "736573616d65", "TTTT", "54545454",
                               "k-e-y", "6b2d652d79"}) {
      EXPECT_EQ(std::string::npos, captured.find(secret)) << secret;
    }
  }
}

}  // namespace
