// Our TLS client and server against the openssl program's s_server and
// s_client. Every test skips when openssl is not installed
// (scripts/test.sh installs it).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/tunabletable.h"
#include "net/netendpoint.h"
#include "net/netsslcontext.h"
#include "net/netssltransport.h"
#include "net/rpcbuffer.h"
#include "tests/net/netkit.h"
#include "tests/support/sslkit.h"
#include "tests/support/testkit.h"

namespace {

using sslkit::CertPtr;
using sslkit::KeyPtr;
using sslkit::KeyType;
using testkit::Text;

// A port that nothing listens on right now.
int FreePort() {
  // sin_port is left at zero so the kernel chooses a port. The socket is closed once the number
  // has been read, which leaves the port free for the server about to start.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  int port = netkit::BoundPort(fd);
  close(fd);
  return port;
}

// The lines of a file without their line ends, "#" comments left out.
std::set<std::string> SecretLines(const std::string &path) {
  // A set ignores order and merges duplicates, so the two key logs are compared by the lines they
  // contain.
  std::set<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // A trailing carriage return is dropped, so files with CRLF and LF line ends compare equal.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') lines.insert(line);
  }
  return lines;
}

class SslInteropTest : public testing::Test {
 protected:
  // Skips when openssl is missing, resets the shared SSL context so earlier settings do not
  // linger, and writes an RSA leaf plus the intermediate into dir_ for both sides to use.
  void SetUp() override {
    if (!sslkit::OpensslAvailable()) {
      GTEST_SKIP() << "openssl is not installed; scripts/test.sh installs it";
    }
    NetSslContext::ResetForTest();
    TunableTable::SetFromText(StrPtr("net.maxclosewait=100"));
    KeyPtr rsa = sslkit::NewKey(KeyType::kRsa);
    sslkit::CertSpec spec;
    spec.cn = "localhost";
    leaf_ = sslkit::SharedPki().Leaf(spec, rsa.get());
    ASSERT_TRUE(dir_.Write(rsa.get(), {leaf_.get(), sslkit::SharedPki().intermediate()}));
  }
  // Resets again, so the next test builds its context from scratch.
  void TearDown() override { NetSslContext::ResetForTest(); }

  // Starts "openssl s_server" for one connection on port_ with our
  // credentials and extra arguments; its output (both streams) comes
  // through the child's pipe. Its standard input must stay open: a FIFO
  // opened for reading and writing, which the server alone holds, never
  // ends and goes with it (a process feeding a pipe would outlive the
  // server, and the shell waits for it).
  std::unique_ptr<netkit::Child> StartServer(const std::string &extra) {
    // Each server gets a freshly chosen port, stored in port_ for the client side.
    port_ = FreePort();
    const std::string input = dir_.path() + "/server-input";
    // The FIFO is created once per directory and reused when it already exists.
    if (access(input.c_str(), F_OK) != 0 && mkfifo(input.c_str(), 0600) != 0) {
      return nullptr;
    }
    // exec turns the shell into openssl, so the child is the server itself. "0<>" opens the FIFO
    // for reading and writing as its standard input, 2>&1 merges stderr into the pipe, and
    // -naccept 1 makes it stop after one connection.
    std::string command =
        "exec openssl s_server -accept " + std::to_string(port_) + " -cert " +
        dir_.CertPath() + " -key " + dir_.KeyPath() + " -naccept 1 " + extra +
        " 0<>" + input + " 2>&1";
    auto child = std::make_unique<netkit::Child>(
        std::vector<std::string>{"sh", "-c", command});
    // Waits for the "ACCEPT" line s_server prints once it is listening. An empty line from a child
    // that never started counts as failure.
    for (std::string line = child->Line(); line != "ACCEPT";
         line = child->Line()) {
      if (line.empty() && !child->Started()) return nullptr;
    }
    return child;
  }

  // Reads the server's output until its connection ended; whether a line
  // equal to wanted came before.
  static bool SawBeforeClose(netkit::Child *server, const std::string &wanted) {
    bool seen = false;
    // Stops at "CONNECTION CLOSED", or at an empty line once the child has exited, so a dead
    // server cannot hang the read.
    for (std::string line = server->Line(); line != "CONNECTION CLOSED";
         line = server->Line()) {
      if (line == wanted) seen = true;
      if (line.empty() && server->Wait() >= 0) break;
    }
    return seen;
  }

  // Our client connected to port text; the handshake runs in the send of
  // frame.
  std::unique_ptr<NetTransport> SendFrame(const std::string &text,
                                          const std::string &frame, Error *e) {
    // Returns null when the endpoint cannot be created; a failed Connect also leaves a null
    // transport, which is returned as is.
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(StrPtr(text.c_str()), e));
    if (!ep) return nullptr;
    std::unique_ptr<NetTransport> t(ep->Connect(e));
    if (t) t->Send(frame.data(), static_cast<int>(frame.size()), e);
    return t;
  }

  // Runs "openssl s_client" with args against our server (one accepted
  // connection, read until it ends) and gives back its output.
  std::string RunClient(const std::string &args, const std::string &input = "",
                        Error *server_error = nullptr) {
    Error e;
    // Port 0 lets the listener choose its port, and BoundPort reads the real number to give to
    // s_client.
    std::unique_ptr<NetEndPoint> ep(
        NetEndPoint::Create(StrPtr("ssl:127.0.0.1:0"), &e));
    ep->Listen(&e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    int port = netkit::BoundPort(ep->GetFd());
    // Accept and receive run on a thread because Run blocks this thread until s_client exits. join
    // then waits for the connection to finish.
    std::thread server([&]() {
      Error accept_error;
      std::unique_ptr<NetTransport> t(ep->Accept(nullptr, &accept_error));
      if (!t) return;
      char buffer[4096];
      Error receive_error;
      // Reads until Receive returns zero or less, that is until the peer closes or an error
      // occurs; the last receive error is handed back to the caller.
      while (t->Receive(buffer, sizeof(buffer), &receive_error) > 0) {
        received_.append(buffer);
      }
      if (server_error) *server_error = receive_error;
    });
    // s_client reads standard input from a file, so its input ends once the file's contents have
    // been sent.
    std::string input_file = dir_.path() + "/input";
    sslkit::WriteFile(input_file, input, 0600);
    std::string out = sslkit::Run("openssl s_client -connect 127.0.0.1:" +
                                  std::to_string(port) + " " + args + " <" +
                                  input_file + " 2>&1");
    server.join();
    return out;
  }

  TunableSnapshot tunables_;
  sslkit::SslDir dir_;
  CertPtr leaf_;
  int port_ = 0;
  std::string received_;
};

TEST_F(SslInteropTest, OurClientAgainstSServerSpeaksTls13AndSendsTheFrame) {
  // -ign_eof keeps s_server's connection open even if its standard input reports end of file.
  std::unique_ptr<netkit::Child> server = StartServer("-ign_eof");
  ASSERT_TRUE(server);
  Error e;
  const std::string frame = "quillfuse-frame-1\n";
  std::unique_ptr<NetTransport> client =
      SendFrame("ssl:127.0.0.1:" + std::to_string(port_), frame, &e);
  ASSERT_TRUE(client) << Text(e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // The negotiated version is read from the SSL object underneath the transport.
  EXPECT_STREQ("TLSv1.3", SSL_get_version(
                              static_cast<NetSslTransport *>(client.get())
                                  ->Connection()));
  // Destroying the client closes the connection, which makes s_server print "CONNECTION CLOSED".
  client.reset();
  EXPECT_TRUE(SawBeforeClose(server.get(), "quillfuse-frame-1"));
}

TEST_F(SslInteropTest, APortWithoutHostSendsLocalhostAsServerName) {
  // A second certificate for the server name "localhost" makes s_server print the name it
  // received. With only a port in the address, the client must send "localhost" itself.
  std::unique_ptr<netkit::Child> server =
      StartServer("-ign_eof -servername localhost -cert2 " + dir_.CertPath() +
                  " -key2 " + dir_.KeyPath());
  ASSERT_TRUE(server);
  Error e;
  std::unique_ptr<NetTransport> client =
      SendFrame("ssl:" + std::to_string(port_), "x\n", &e);
  ASSERT_TRUE(client) << Text(e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  client.reset();
  EXPECT_TRUE(
      SawBeforeClose(server.get(), "Hostname in TLS extension: \"localhost\""));
}

TEST_F(SslInteropTest, KeyLogLinesEqualThoseOfSServer) {
  std::string theirs = dir_.path() + "/theirs.log";
  std::string ours = dir_.path() + "/ours.log";
  // Our client logs its secrets to ours and s_server logs the same session to theirs; both files
  // must hold the same set of lines.
  TunableTable::SetFromText(StrPtr(("ssl.keylog.file=" + ours).c_str()));
  std::unique_ptr<netkit::Child> server =
      StartServer("-ign_eof -keylogfile " + theirs);
  ASSERT_TRUE(server);
  Error e;
  std::unique_ptr<NetTransport> client =
      SendFrame("ssl:127.0.0.1:" + std::to_string(port_), "x\n", &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  client.reset();
  // Waits for the connection to end, so that both logs are complete before they are read.
  SawBeforeClose(server.get(), "");
  std::set<std::string> mine = SecretLines(ours);
  EXPECT_FALSE(mine.empty());
  EXPECT_EQ(SecretLines(theirs), mine);
}

TEST_F(SslInteropTest, SClientAgainstOurServer) {
  struct Case {
    const char *name;
    const char *tunables;
    const char *args;
    bool accepted;
    const char *protocol;  // when accepted
  };
  // By default our server settles on TLS 1.2 and refuses a TLS 1.3-only client, and TLS 1.1 even
  // at security level 0. Setting ssl.tls.version.max=13 lets TLS 1.3 through.
  const Case cases[] = {
      {"defaults", "", "-brief", true, "TLSv1.2"},
      {"TLS 1.3 only", "", "-brief -tls1_3", false, nullptr},
      {"TLS 1.1 at level 0", "", "-brief -tls1_1 -cipher DEFAULT@SECLEVEL=0",
       false, nullptr},
      {"TLS 1.3 allowed", "ssl.tls.version.max=13", "-brief -tls1_3", true,
       "TLSv1.3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh context, so only its own tunables shape the server.
    NetSslContext::ResetForTest();
    TunableSnapshot saved;
    if (*c.tunables) TunableTable::SetFromText(StrPtr(c.tunables));
    std::string out = RunClient(c.args);
    // With -brief, s_client prints "Protocol version:" only after a completed handshake.
    bool handshook = out.find("Protocol version: ") != std::string::npos;
    EXPECT_EQ(c.accepted, handshook) << out;
    if (c.accepted) {
      EXPECT_NE(std::string::npos,
                out.find(std::string("Protocol version: ") + c.protocol))
          << out;
    }
    if (c.accepted && std::string(c.protocol) == "TLSv1.2") {
      EXPECT_NE(std::string::npos,
                out.find("Ciphersuite: ECDHE-RSA-AES128-GCM-SHA256"))
          << out;
    }
  }
}

TEST_F(SslInteropTest, ShowcertsListsTheLeafThenTheChainInFileOrder) {
  std::string out = RunClient("-showcerts");
  // -showcerts numbers the certificates as sent: 0 must be the leaf and 1 the intermediate, with
  // the leaf printed first.
  size_t leaf = out.find(" 0 s:O = QF Test, CN = localhost");
  size_t chain = out.find(" 1 s:O = QF Test, CN = QF Test Intermediate");
  ASSERT_NE(std::string::npos, leaf) << out;
  ASSERT_NE(std::string::npos, chain) << out;
  EXPECT_LT(leaf, chain);
}

// s_client carries one RPC frame to qf-netpeer's dispatcher over TLS.
TEST_F(SslInteropTest, SClientPutsOneCallThroughToOurDispatcher) {
  // The peer listens on a port it chooses and prints it on its first line as "port N"; the echo
  // handler is set with the argument shown.
  netkit::Child peer({QF_NETPEER, "ssl:127.0.0.1:0", "rpc", "echo=!exit"});
  std::string line = peer.Line();
  ASSERT_EQ(0u, line.rfind("port ", 0)) << line;
  RpcSendBuffer message;
  message.AddVar("arg", StrPtr("hello"));
  message.AddVar("func", StrPtr("echo"));
  StrPtr body = message.Bytes();
  // The header is five bytes: bytes 1 to 4 carry the body length least significant first, and byte
  // 0 is their XOR. For a body of 300 bytes (0x12C), that gives 2C 01 00 00 and a first byte of
  // 2D.
  std::string frame(5, '\0');
  for (int i = 0; i < 4; i++) {
    frame[1 + i] = static_cast<char>((body.Length() >> (8 * i)) & 0xFF);
  }
  frame[0] = static_cast<char>(frame[1] ^ frame[2] ^ frame[3] ^ frame[4]);
  frame.append(body.Text(), body.Length());
  std::string input = dir_.path() + "/frame";
  ASSERT_TRUE(sslkit::WriteFile(input, frame, 0600));
  // timeout bounds s_client's run, and -quiet keeps its output down while it sends the frame file.
  sslkit::Run("timeout 20 openssl s_client -connect 127.0.0.1:" +
              line.substr(5) + " -quiet <" + input + " >/dev/null 2>&1");
  // The peer reports the connection, then the decoded call with its variables in sorted order, and
  // finally exits with status 0.
  EXPECT_EQ("connected", peer.Line());
  EXPECT_EQ("recv echo arg=hello func=echo", peer.Line());
  EXPECT_EQ(0, peer.Wait());
}

}  // namespace
