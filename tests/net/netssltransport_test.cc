#include "net/netssltransport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/tunabletable.h"
#include "net/msgnet.h"
#include "net/netbuffer.h"
#include "net/netendpoint.h"
#include "net/netsslcontext.h"
#include "net/netsslcredentials.h"
#include "net/netsslendpoint.h"
#include "net/nettcptransport.h"
#include "net/rpc.h"
#include "platform/socket.h"
#include "tests/net/netkit.h"
#include "tests/support/sslkit.h"
#include "tests/support/testkit.h"

namespace {

using sslkit::CertPtr;
using sslkit::KeyPtr;
using sslkit::KeyType;
using testkit::Text;

// Receives exactly n bytes (fewer at the end of the stream or on an error).
std::string ReceiveAll(NetTransport *t, size_t n, Error *e) {
  std::string in(n, '\0');
  size_t got = 0;
  while (got < n) {
    int r = t->Receive(in.data() + got, static_cast<int>(n - got), e);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  in.resize(got);
  return in;
}

class SslTransportTest : public testing::Test {
 protected:
  void SetUp() override {
    NetSslContext::ResetForTest();
    // A test that goes wrong ends instead of waiting forever.
    TunableTable::SetFromText(StrPtr("net.maxclosewait=100"));
  }
  void TearDown() override { NetSslContext::ResetForTest(); }

  // Server credentials: a leaf of key type with the intermediate.
  void WriteCredentials(KeyType type) {
    KeyPtr key = sslkit::NewKey(type);
    sslkit::CertSpec spec;
    spec.cn = "localhost";
    CertPtr leaf = sslkit::SharedPki().Leaf(spec, key.get());
    ASSERT_TRUE(dir_.Write(key.get(), {leaf.get(), sslkit::SharedPki().intermediate()}));
  }

  // A listening endpoint for text ("ssl:127.0.0.1:0"); its port in port_.
  std::unique_ptr<NetEndPoint> Listen(const std::string &text) {
    Error e;
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(StrPtr(text.c_str()), &e));
    EXPECT_FALSE(e.Failed()) << Text(e);
    if (!ep) return nullptr;
    ep->Listen(&e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    if (e.Failed()) return nullptr;
    port_ = netkit::BoundPort(ep->GetFd());
    return ep;
  }

  std::unique_ptr<NetTransport> Connect(const std::string &host, Error *e) {
    std::string text = "ssl:" + host + ":" + std::to_string(port_);
    std::unique_ptr<NetEndPoint> ep(
        NetEndPoint::Create(StrPtr(text.c_str()), e));
    if (!ep) return nullptr;
    return std::unique_ptr<NetTransport>(ep->Connect(e));
  }

  TunableSnapshot tunables_;
  sslkit::SslDir dir_;
  int port_ = 0;
};

// Our client and our server, both families: the defaults, data both ways,
// the fingerprint, the encryption state and the Nagle setting.
TEST_F(SslTransportTest, ClientAndServerTalkTls12WithTheDefaultCipher) {
  ASSERT_NO_FATAL_FAILURE(WriteCredentials(KeyType::kRsa));
  const std::string out = netkit::Sequence(1 << 20, 7);
  for (const char *host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    if (std::string(host) == "::1" && !netkit::CanBindIPv6Loopback()) {
      std::printf("[  SKIPPED ] ::1 cannot be bound here\n");
      continue;
    }
    std::unique_ptr<NetEndPoint> ep =
        Listen(std::string("ssl:") + (host[0] == ':' ? "[::1]" : host) + ":0");
    ASSERT_TRUE(ep);
    std::string server_fingerprint;
    std::string server_peer_fingerprint = "unset";
    std::thread server([&]() {
      Error e;
      std::unique_ptr<NetTransport> t(ep->Accept(nullptr, &e));
      ASSERT_TRUE(t) << Text(e);
      ASSERT_FALSE(e.Failed()) << Text(e);
      std::string in = ReceiveAll(t.get(), out.size(), &e);
      EXPECT_EQ(out.size(), in.size()) << Text(e);
      t->Send(in.data(), static_cast<int>(in.size()), &e);
      EXPECT_FALSE(e.Failed()) << Text(e);
      StrBuf fp;
      t->GetPeerFingerprint(&fp);
      server_peer_fingerprint = testkit::Str(fp);
      ep->GetServerFingerprint(&fp);
      server_fingerprint = testkit::Str(fp);
      t->Close();
    });
    Error e;
    std::unique_ptr<NetTransport> client = Connect(
        std::string(host[0] == ':' ? "[::1]" : host), &e);
    ASSERT_TRUE(client) << Text(e);
    auto *tls = static_cast<NetSslTransport *>(client.get());
    EXPECT_EQ(nullptr, tls->Connection());  // the handshake waits
    EXPECT_EQ(1, netkit::Option(client->GetFd(), IPPROTO_TCP, TCP_NODELAY));
    client->Send(out.data(), static_cast<int>(out.size()), &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    ASSERT_NE(nullptr, tls->Connection());
    EXPECT_STREQ("TLSv1.2", SSL_get_version(tls->Connection()));
    EXPECT_STREQ("ECDHE-RSA-AES128-GCM-SHA256",
                 SSL_get_cipher_name(tls->Connection()));
    std::string back = ReceiveAll(client.get(), out.size(), &e);
    EXPECT_TRUE(back == out) << Text(e);
    server.join();
    StrBuf text;
    client->GetPeerFingerprint(&text);
    EXPECT_EQ(server_fingerprint, testkit::Str(text));
    EXPECT_EQ(59u, text.Length());
    EXPECT_EQ("", server_peer_fingerprint);
    client->GetEncryptionState(&text);
    EXPECT_EQ("encrypted", testkit::Str(text));
    // The server closed without a close notification of ours to answer, so
    // it sent none: the session ends without one.
    char byte;
    Error end;
    EXPECT_EQ(-1, client->Receive(&byte, 1, &end));
    EXPECT_NE(std::string::npos, Text(end).find("unexpected eof while reading"))
        << Text(end);
    NetSslContext::ResetForTest();
  }
}

// The TLS set-up runs the TCP part's set-up again on the same socket; of
// that second run only the call with a new value (Nagle off) is made.
TEST_F(SslTransportTest, NagleIsOffOnTlsAndOnOnPlainTcpAtTheDefault) {
  int c = -1;
  int s = -1;
  ASSERT_TRUE(netkit::ConnectedPair(AF_INET, &c, &s));
  platform::ClearSocketFaults();
  NetTcpTransport tcp(s, true);
  const int tcp_sets =
      platform::SocketCallCount(platform::SocketOp::kSetOption);
  const int tcp_gets =
      platform::SocketCallCount(platform::SocketOp::kGetOption);
  platform::ClearSocketFaults();
  NetSslTransport tls(c);
  EXPECT_EQ(tcp_sets + 1,
            platform::SocketCallCount(platform::SocketOp::kSetOption));
  EXPECT_EQ(tcp_gets,
            platform::SocketCallCount(platform::SocketOp::kGetOption));
  EXPECT_EQ(1, netkit::Option(tls.GetFd(), IPPROTO_TCP, TCP_NODELAY));
  EXPECT_EQ(0, netkit::Option(tcp.GetFd(), IPPROTO_TCP, TCP_NODELAY));
  EXPECT_EQ(1, netkit::Option(tls.GetFd(), SOL_SOCKET, SO_KEEPALIVE));
}

TEST_F(SslTransportTest, ServersWithEcAndEd25519KeysAcceptOurClient) {
  for (KeyType type : {KeyType::kEc, KeyType::kEd25519}) {
    SCOPED_TRACE(type == KeyType::kEc ? "EC" : "Ed25519");
    NetSslContext::ResetForTest();
    ASSERT_NO_FATAL_FAILURE(WriteCredentials(type));
    std::unique_ptr<NetEndPoint> ep = Listen("ssl:127.0.0.1:0");
    ASSERT_TRUE(ep);
    std::thread server([&]() {
      Error e;
      std::unique_ptr<NetTransport> t(ep->Accept(nullptr, &e));
      ASSERT_TRUE(t);
      std::string in = ReceiveAll(t.get(), 5, &e);
      t->Send(in.data(), static_cast<int>(in.size()), &e);
    });
    Error e;
    std::unique_ptr<NetTransport> client = Connect("127.0.0.1", &e);
    ASSERT_TRUE(client);
    client->Send("hello", 5, &e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    EXPECT_EQ("hello", ReceiveAll(client.get(), 5, &e)) << Text(e);
    server.join();
  }
}

// The server's built-in cipher lists, and a set list winning over them.
TEST_F(SslTransportTest, ServerCipherListsFollowTheTunablesAndTheKey) {
  struct Case {
    const char *tunables;
    KeyType key;
    const char *list;        // the server's list, as OpenSSL reads it back
    const char *negotiated;  // with our client
  };
  const Case cases[] = {
      {"", KeyType::kRsa, "ECDHE-RSA-AES128-GCM-SHA256",
       "ECDHE-RSA-AES128-GCM-SHA256"},
      {"ssl.tls.version.min=11", KeyType::kRsa,
       "ECDHE-RSA-AES128-GCM-SHA256:AES256-SHA", "ECDHE-RSA-AES128-GCM-SHA256"},
      {"ssl.secondary.suite=1", KeyType::kRsa, "CAMELLIA256-SHA",
       "CAMELLIA256-SHA"},
      {"ssl.secondary.suite=1,ssl.cipher.list=AES128-GCM-SHA256", KeyType::kRsa,
       "AES128-GCM-SHA256", "AES128-GCM-SHA256"},
      {"", KeyType::kEc, "ECDHE-ECDSA-AES128-GCM-SHA256",
       "ECDHE-ECDSA-AES128-GCM-SHA256"},
  };
  // One connection: the server's list as OpenSSL reads it back, and what
  // the client negotiated.
  auto exchange = [&](NetEndPoint *ep, std::string *list,
                      std::string *negotiated) {
    std::thread server([&]() {
      Error e;
      std::unique_ptr<NetTransport> t(ep->Accept(nullptr, &e));
      ASSERT_TRUE(t);
      char byte;
      t->Receive(&byte, 1, &e);
      SSL *ssl = static_cast<NetSslTransport *>(t.get())->Connection();
      for (int i = 0; ssl && SSL_get_cipher_list(ssl, i); i++) {
        if (i) *list += ":";
        *list += SSL_get_cipher_list(ssl, i);
      }
    });
    Error e;
    std::unique_ptr<NetTransport> client = Connect("127.0.0.1", &e);
    ASSERT_TRUE(client);
    client->Send("x", 1, &e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    SSL *ssl = static_cast<NetSslTransport *>(client.get())->Connection();
    ASSERT_NE(nullptr, ssl);
    *negotiated = SSL_get_cipher_name(ssl);
    server.join();
  };
  for (const Case &c : cases) {
    // The contexts take the list of the tunables they were made with; a
    // connection after a tunable changed still gets the list it names.
    for (bool changed_later : {false, true}) {
      SCOPED_TRACE(std::string(c.tunables) +
                   (c.key == KeyType::kEc ? " EC key" : " RSA key") +
                   (changed_later ? ", set after the contexts were made" : ""));
      NetSslContext::ResetForTest();
      TunableSnapshot saved;
      ASSERT_NO_FATAL_FAILURE(WriteCredentials(c.key));
      std::unique_ptr<NetEndPoint> ep = Listen("ssl:127.0.0.1:0");
      ASSERT_TRUE(ep);
      std::string list;
      std::string negotiated;
      if (changed_later) {
        ASSERT_NO_FATAL_FAILURE(exchange(ep.get(), &list, &negotiated));
        list.clear();
      }
      if (*c.tunables) TunableTable::SetFromText(StrPtr(c.tunables));
      ASSERT_NO_FATAL_FAILURE(exchange(ep.get(), &list, &negotiated));
      EXPECT_EQ(c.negotiated, negotiated);
      // TLS 1.3 suites follow the list in OpenSSL's reading; only the TLS
      // 1.2 part is ours.
      EXPECT_NE(std::string::npos, list.find(c.list)) << list;
      EXPECT_EQ(list.size(), list.find(c.list) + std::strlen(c.list)) << list;
    }
  }
}

TEST_F(SslTransportTest, ListenNeedsCredentialsAndToleratesAReversedChain) {
  // No credential files: the credentials' own message.
  {
    Error e;
    std::unique_ptr<NetEndPoint> ep(
        NetEndPoint::Create(StrPtr("ssl:127.0.0.1:0"), &e));
    ep->Listen(&e);
    EXPECT_TRUE(e.FirstMessageIs(MsgNet::kSslNoCredentialFiles)) << Text(e);
    EXPECT_FALSE(ep->IsListening());
    Error check;
    EXPECT_LT(ep->ListenCheck(&check), 0);
    EXPECT_EQ("Invalid operation for SSL on ssl:127.0.0.1:0.", Text(check));
  }
  // A reversed chain listens; only the debug output says so.
  KeyPtr rsa = sslkit::NewKey(KeyType::kRsa);
  sslkit::CertSpec spec;
  spec.cn = "localhost";
  CertPtr leaf = sslkit::SharedPki().Leaf(spec, rsa.get());
  ASSERT_TRUE(dir_.Write(rsa.get(), {sslkit::SharedPki().root(),
                                     sslkit::SharedPki().intermediate(), leaf.get()}));
  testkit::TraceCapture trace;
  Error e;
  std::unique_ptr<NetEndPoint> ep(
      NetEndPoint::Create(StrPtr("ssl:127.0.0.1:0"), &e));
  ep->Listen(&e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_TRUE(ep->IsListening());
  EXPECT_NE(std::string::npos,
            trace.text().find(
                "NetSslEndPoint::Listen() - invalid certificate chain\n"))
      << trace.text();
  StrBuf expiry;
  ep->GetExpiration(&expiry);
  EXPECT_FALSE(expiry.IsEmpty());
}

// A client whose partner accepts and stays silent gives up at the limit.
TEST_F(SslTransportTest, ASilentPartnerEndsTheHandshakeAtTheLimit) {
  TunableTable::SetFromText(StrPtr("ssl.client.timeout=1"));
  ASSERT_NO_FATAL_FAILURE(WriteCredentials(KeyType::kRsa));
  // A plain listener that accepts and says nothing.
  std::unique_ptr<NetEndPoint> plain = Listen("127.0.0.1:0");
  ASSERT_TRUE(plain);
  std::atomic<bool> done{false};
  std::thread silent([&]() {
    Error e;
    std::unique_ptr<NetTransport> t(plain->Accept(nullptr, &e));
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  Error e;
  std::unique_ptr<NetTransport> client = Connect("127.0.0.1", &e);
  ASSERT_TRUE(client);
  client->Send("x", 1, &e);
  EXPECT_EQ("SSL connect to ssl:127.0.0.1:" + std::to_string(port_) +
                " timed out.",
            Text(e));
  EXPECT_EQ(nullptr, static_cast<NetSslTransport *>(client.get())->Connection());
  // The next send tries the handshake again.
  Error again;
  client->Send("x", 1, &again);
  EXPECT_EQ(Text(e), Text(again));
  done = true;
  silent.join();

  // An accepting side whose client says nothing.
  std::unique_ptr<NetEndPoint> ep = Listen("ssl:127.0.0.1:0");
  ASSERT_TRUE(ep);
  int raw = netkit::ConnectTo(port_);
  ASSERT_GE(raw, 0);
  Error accept_error;
  std::unique_ptr<NetTransport> t(ep->Accept(nullptr, &accept_error));
  ASSERT_TRUE(t);
  char byte;
  Error send_error;
  NetIoPtrs io;
  io.recv_ptr = &byte;
  io.recv_end = &byte + 1;
  Error receive_error;
  EXPECT_FALSE(t->SendOrReceive(&io, &send_error, &receive_error));
  EXPECT_EQ("SSL connection accept failed (timeout) ssl:127.0.0.1:0.",
            Text(send_error));
  close(raw);
}

// Handshake failures name their cause.
TEST_F(SslTransportTest, HandshakeFailuresNameTheirCause) {
  ASSERT_NO_FATAL_FAILURE(WriteCredentials(KeyType::kRsa));
  std::unique_ptr<NetEndPoint> ep = Listen("ssl:127.0.0.1:0");
  ASSERT_TRUE(ep);
  struct Case {
    const char *name;
    const char *client_tunables;  // set before the client context is made
    // What the server does after the client hello: 0 drops the socket, 1
    // sends a close-notify alert and drops, 2 runs the handshake.
    int server;
    std::vector<std::string> messages;  // oldest first
  };
  const Case cases[] = {
      {"drop mid-handshake", "", 0,
       {"SSL protocol error (fix the TLS settings): ssl:127.0.0.1:",
        "unexpected eof while reading", "SSL connect to ssl:127.0.0.1:",
        "(SSL protocol error)"}},
      {"close-notify mid-handshake", "", 1,
       {"SSL protocol error (fix the TLS settings): ssl:127.0.0.1:{port}.",
        "SSL received EOF from 127.0.0.1:{port}, closing connection.\n",
        "SSL connect to ssl:127.0.0.1:{port} failed (connection closed)."}},
      {"version refused", "ssl.client.tls.version.min=13", 2,
       {"SSL protocol error (fix the TLS settings): ssl:127.0.0.1:",
        "protocol version"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NetSslContext::ResetForTest();
    TunableSnapshot saved;
    if (*c.client_tunables) TunableTable::SetFromText(StrPtr(c.client_tunables));
    std::atomic<bool> client_done{false};
    std::thread server([&]() {
      Error e;
      std::unique_ptr<NetTransport> t(ep->Accept(nullptr, &e));
      if (!t) return;
      if (c.server == 2) {
        char byte;
        t->Receive(&byte, 1, &e);
        return;
      }
      char buffer[4096];
      recv(t->GetFd(), buffer, sizeof(buffer), 0);
      if (c.server == 1) {
        static const unsigned char kCloseNotify[] = {0x15, 0x03, 0x03, 0x00,
                                                     0x02, 0x01, 0x00};
        send(t->GetFd(), kCloseNotify, sizeof(kCloseNotify), 0);
      }
      shutdown(t->GetFd(), SHUT_WR);
      // The socket stays until the client is done, so that its peer
      // address can still be read.
      while (!client_done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    Error e;
    std::unique_ptr<NetTransport> client = Connect("127.0.0.1", &e);
    ASSERT_TRUE(client);
    client->Send("x", 1, &e);
    client_done = true;
    server.join();
    // Format lists the newest message first: walk the text backwards.
    const std::string text = Text(e);
    size_t at = std::string::npos;
    for (std::string m : c.messages) {
      size_t hole = m.find("{port}");
      while (hole != std::string::npos) {
        m.replace(hole, 6, std::to_string(port_));
        hole = m.find("{port}");
      }
      size_t found = text.rfind(m, at);
      EXPECT_NE(std::string::npos, found) << m << " in\n" << text;
      if (found != std::string::npos && found > 0) at = found - 1;
    }
    EXPECT_EQ(nullptr,
              static_cast<NetSslTransport *>(client.get())->Connection());
  }
}

// A TLS client at a plain port is refused by the plain transport's peek.
TEST_F(SslTransportTest, TlsClientAtAPlainPortIsRefused) {
  // The client's hello comes at once; the generous limit only keeps a slow
  // (sanitizer, busy) machine from reading it as a silent partner.
  TunableTable::SetFromText(StrPtr("ssl.client.timeout=30"));
  std::unique_ptr<NetEndPoint> plain = Listen("127.0.0.1:0");
  ASSERT_TRUE(plain);
  Error peek;
  std::thread server([&]() {
    Error e;
    std::unique_ptr<NetTransport> t(plain->Accept(nullptr, &e));
    ASSERT_TRUE(t);
    EXPECT_EQ(NetTransport::kTls, t->PeekHandshake(&peek));
  });
  Error e;
  std::unique_ptr<NetTransport> client = Connect("127.0.0.1", &e);
  ASSERT_TRUE(client);
  client->Send("x", 1, &e);
  server.join();
  EXPECT_TRUE(e.Failed());
  EXPECT_TRUE(peek.HasMessage(MsgNet::kTcpPeerUsesTls)) << Text(peek);
}

// A plain client at a TLS port: the peek marks the transport, and the
// refusal goes back over plain TCP.
TEST_F(SslTransportTest, PlainClientAtATlsPortGetsAReadableRefusal) {
  ASSERT_NO_FATAL_FAILURE(WriteCredentials(KeyType::kRsa));
  std::unique_ptr<NetEndPoint> ep = Listen("ssl:127.0.0.1:0");
  ASSERT_TRUE(ep);
  int raw = netkit::ConnectTo(port_);
  ASSERT_GE(raw, 0);
  ASSERT_EQ(5, send(raw, "hello", 5, 0));
  Error e;
  std::unique_ptr<NetTransport> t(ep->Accept(nullptr, &e));
  ASSERT_TRUE(t);
  Error peek;
  EXPECT_EQ(NetTransport::kNotTls, t->PeekHandshake(&peek));
  EXPECT_EQ(
      "Failed client connect, server using SSL.\nClient must add SSL "
      "protocol prefix to ZQPORT.",
      Text(peek));
  // Plain bytes both ways from now on.
  EXPECT_EQ("hello", ReceiveAll(t.get(), 5, &e));
  t->Send("no", 2, &e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  char reply[2];
  EXPECT_EQ(2, recv(raw, reply, 2, MSG_WAITALL));
  EXPECT_EQ("no", std::string(reply, 2));
  close(raw);
}

// The partner's close notification ends a receive without an error; a
// silent partner meets the time limit; a KeepAlive that turns false ends
// the wait.
TEST_F(SslTransportTest, EndOfSessionTimeLimitAndKeepAlive) {
  ASSERT_NO_FATAL_FAILURE(WriteCredentials(KeyType::kRsa));
  std::unique_ptr<NetEndPoint> ep = Listen("ssl:127.0.0.1:0");
  ASSERT_TRUE(ep);
  std::atomic<int> stage{0};
  std::atomic<bool> answered{false};
  std::thread server([&]() {
    Error e;
    std::unique_ptr<NetTransport> t(ep->Accept(nullptr, &e));
    ASSERT_TRUE(t);
    std::string in = ReceiveAll(t.get(), 1, &e);
    t->Send("y", 1, &e);
    while (stage.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SSL_shutdown(static_cast<NetSslTransport *>(t.get())->Connection());
    while (stage.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The client answered ours with its own.
    char byte;
    Error end;
    answered = t->Receive(&byte, 1, &end) == 0 && !end.Failed();
  });
  Error e;
  std::unique_ptr<NetTransport> client = Connect("127.0.0.1", &e);
  client->Send("x", 1, &e);
  ASSERT_EQ("y", ReceiveAll(client.get(), 1, &e)) << Text(e);

  // Silent: the time limit of one second, on the receive error.
  client->SetMaxWait(1000);
  char byte;
  Error limit;
  EXPECT_EQ(-1, client->Receive(&byte, 1, &limit));
  EXPECT_EQ("TCP receive exceeded maximum configured duration of 1 seconds.",
            Text(limit));

  // A KeepAlive that says no.
  struct Dead : KeepAlive {
    bool IsAlive() override { return false; }
  } dead;
  client->SetMaxWait(0);
  client->SetKeepAlive(&dead);
  Error interrupted;
  EXPECT_EQ(-1, client->Receive(&byte, 1, &interrupted));
  EXPECT_EQ("TCP receive interrupted by client.", Text(interrupted));
  client->SetKeepAlive(nullptr);

  // The close notification: the end of the stream, no error.
  stage = 1;
  Error end;
  EXPECT_EQ(0, client->Receive(&byte, 1, &end));
  EXPECT_FALSE(end.Failed()) << Text(end);
  auto *tls = static_cast<NetSslTransport *>(client.get());
  EXPECT_TRUE(SSL_get_shutdown(tls->Connection()) & SSL_RECEIVED_SHUTDOWN);
  client->Close();
  stage = 2;
  server.join();
  EXPECT_TRUE(answered);
}

// After ReloadCredentials the next accept reads the files again.
TEST_F(SslTransportTest, ReloadReadsTheFilesAtTheNextAccept) {
  ASSERT_NO_FATAL_FAILURE(WriteCredentials(KeyType::kRsa));
  std::unique_ptr<NetEndPoint> ep = Listen("ssl:127.0.0.1:0");
  ASSERT_TRUE(ep);
  auto serve_once = [&](Error *accept_error) {
    std::thread server([&]() {
      std::unique_ptr<NetTransport> t(ep->Accept(nullptr, accept_error));
      if (!t || accept_error->Failed()) return;
      Error e;
      std::string in = ReceiveAll(t.get(), 1, &e);
      t->Send(in.data(), 1, &e);
    });
    Error e;
    std::unique_ptr<NetTransport> client = Connect("127.0.0.1", &e);
    client->Send("z", 1, &e);
    std::string fingerprint;
    if (!e.Failed()) {
      ReceiveAll(client.get(), 1, &e);
      StrBuf fp;
      client->GetPeerFingerprint(&fp);
      fingerprint = testkit::Str(fp);
    }
    client.reset();
    server.join();
    return fingerprint;
  };
  Error first;
  std::string before = serve_once(&first);
  ASSERT_FALSE(first.Failed()) << Text(first);
  ASSERT_FALSE(before.empty());

  // Invalid files: that accept fails with their message and 29.
  ASSERT_TRUE(sslkit::WriteFile(dir_.KeyPath(), "not a key\n", 0600));
  ep->ReloadCredentials();
  Error broken;
  serve_once(&broken);
  EXPECT_TRUE(broken.HasMessage(MsgNet::kSslNoCredentialFiles)) << Text(broken);
  EXPECT_TRUE(broken.HasMessage(MsgNet::kSslCreateCtx)) << Text(broken);

  // Mended (another key): the next accept succeeds with the new key.
  ASSERT_NO_FATAL_FAILURE(WriteCredentials(KeyType::kEc));
  Error mended;
  std::string after = serve_once(&mended);
  EXPECT_FALSE(mended.Failed()) << Text(mended);
  EXPECT_FALSE(after.empty());
  EXPECT_NE(before, after);
}

// 16 MB each way between our client (through a NetBuffer) and qf-netpeer
// serving TLS, on both families.
TEST_F(SslTransportTest, StreamsSixteenMegabytesEachWayWithThePeerProgram) {
  constexpr size_t kBytes = 16 << 20;
  constexpr size_t kChunk = 1 << 16;
  const std::string to_peer = netkit::Sequence(kBytes, 8);
  const std::string from_peer = netkit::Sequence(kBytes, 7);
  ASSERT_NO_FATAL_FAILURE(WriteCredentials(KeyType::kRsa));
  for (const char *host : {"127.0.0.1", "[::1]"}) {
    SCOPED_TRACE(host);
    if (host[0] == '[' && !netkit::CanBindIPv6Loopback()) {
      std::printf("[  SKIPPED ] ::1 cannot be bound here\n");
      continue;
    }
    NetSslContext::ResetForTest();
    netkit::Child peer({QF_NETPEER, std::string("ssl:") + host + ":0",
                        "stream", std::to_string(kBytes), "7"});
    std::string line = peer.Line();
    ASSERT_EQ(0u, line.rfind("port ", 0)) << line;
    port_ = std::atoi(line.c_str() + 5);
    Error e;
    std::unique_ptr<NetTransport> t = Connect(host, &e);
    ASSERT_TRUE(t) << Text(e);
    auto *tls = static_cast<NetSslTransport *>(t.get());
    EXPECT_EQ(nullptr, tls->Connection());
    NetBuffer buffer(t.release());
    for (size_t at = 0; at < kBytes && !e.Failed(); at += kChunk) {
      buffer.Send(to_peer.data() + at, static_cast<int>(kChunk), &e);
    }
    buffer.Flush(&e, &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    EXPECT_NE(nullptr, tls->Connection());
    std::string got(kBytes, '\0');
    for (size_t at = 0; at < kBytes && !e.Failed(); at += kChunk) {
      buffer.Receive(got.data() + at, static_cast<int>(kChunk), &e);
    }
    EXPECT_FALSE(e.Failed()) << Text(e);
    EXPECT_TRUE(got == from_peer);
    EXPECT_EQ("ok", peer.Line());
    buffer.Close();
    EXPECT_EQ(0, peer.Wait());
  }
}

// A plain RPC client at a TLS port hears why, readably.
std::string g_message;
void OnMessage(Rpc *rpc, Error *) {
  Error got;
  got.ReadFrom(rpc);
  g_message = Text(got);
}
const RpcDispatch kMessageTable[] = {{"client-Message", OnMessage},
                                     {nullptr, nullptr}};

TEST_F(SslTransportTest, PlainRpcAtATlsPortReceivesAReadableMessage) {
  // Without ZQSSLDIR the peer makes its own credentials.
  testkit::EnvGuard no_dir({"ZQSSLDIR"});
  netkit::Child peer({QF_NETPEER, "ssl:127.0.0.1:0", "rpc", "!accept=!exit"});
  std::string line = peer.Line();
  ASSERT_EQ(0u, line.rfind("port ", 0)) << line;
  RpcService service;
  service.AddHandlers(kMessageTable);
  Error e;
  service.SetEndpoint(StrPtr(("127.0.0.1:" + line.substr(5)).c_str()), &e);
  Rpc rpc(&service);
  rpc.Connect(&e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  rpc.Invoke("hello");
  rpc.FlushTransport();
  g_message.clear();
  rpc.Dispatch();
  EXPECT_EQ(
      "Failed client connect, server using SSL.\nClient must add SSL "
      "protocol prefix to ZQPORT.",
      g_message);
}

}  // namespace
