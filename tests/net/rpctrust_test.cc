// The trust check of connections to other servers, over TLS with real
// certificates (the test kit's authority) and a temporary trust file; the
// other server is qf-netpeer in another process.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/ticketfile.h"
#include "foundation/tunabletable.h"
#include "net/dmremoteserver.h"
#include "net/msgnet.h"
#include "net/netsslcontext.h"
#include "net/rpc.h"
#include "server/serverenvironment.h"
#include "tests/net/netkit.h"
#include "tests/support/sslkit.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Text;

std::string FileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RpcTrustTest : public testing::Test {
 protected:
  void SetUp() override {
    NetSslContext::ResetForTest();
    TunableTable::SetFromText(StrPtr("net.maxwait=60,net.maxclosewait=100"));
    root_pem_ = dir_.path() + "/root.pem";
    trust_ = dir_.path() + "/trust.txt";
    ASSERT_TRUE(sslkit::WriteFile(root_pem_, sslkit::Pem(sslkit::SharedPki().root()), 0644));
    TunableTable::SetFromText(StrPtr(("ssl.client.ca.path=" + root_pem_).c_str()));
  }
  void TearDown() override { NetSslContext::ResetForTest(); }

  // Gives the peer a leaf of the kit's authority, or a self-signed one.
  void Credentials(bool self_signed) {
    key_ = sslkit::NewKey(sslkit::KeyType::kRsa);
    sslkit::CertSpec spec;
    spec.cn = "localhost";
    spec.dns = {"localhost"};
    if (self_signed) {
      leaf_ = sslkit::MakeCert(spec, key_.get(), nullptr, nullptr);
      ASSERT_TRUE(dir_.Write(key_.get(), {leaf_.get()}));
    } else {
      leaf_ = sslkit::SharedPki().Leaf(spec, key_.get());
      ASSERT_TRUE(dir_.Write(key_.get(),
                             {leaf_.get(), sslkit::SharedPki().intermediate()}));
    }
  }

  // Starts a TLS peer and connects to it as "ssl:localhost:port".
  void Connect(bool self_signed = false) {
    Credentials(self_signed);
    peer_ = std::make_unique<netkit::Child>(
        std::vector<std::string>{QF_NETPEER, "ssl:127.0.0.1:0", "rpc"});
    std::string line = peer_->Line();
    ASSERT_EQ(0u, line.rfind("port ", 0)) << line;
    port_ = line.substr(5);
    service_ = std::make_unique<RpcService>();
    Error e;
    service_->SetEndpoint(StrPtr(("ssl:localhost:" + port_).c_str()), &e);
    rpc_ = std::make_unique<Rpc>(service_.get());
    rpc_->Connect(&e);
    rpc_->DoHandshake(&e);
    ASSERT_EQ("", Text(e));
    StrBuf fingerprint;
    rpc_->Transport()->GetPeerFingerprint(&fingerprint);
    fingerprint_ = fingerprint.Text();
    ASSERT_FALSE(fingerprint_.empty());
  }

  void Entry(const std::string &address, const char *user,
             const std::string &value) {
    TicketFile file(StrPtr(trust_.c_str()));
    Error e;
    file.StoreTicket(StrPtr(address.c_str()), StrPtr(user),
                     StrPtr(value.c_str()), false, &e);
    ASSERT_EQ("", Text(e));
  }

  std::string Check() {
    Error e;
    rpc_->CheckServerTrust(&e, StrPtr(trust_.c_str()));
    return Text(e);
  }

  std::string Numeric() const { return "127.0.0.1:" + port_; }
  std::string Unknown() const {
    return "The authenticity of '" + Numeric() +
           "' can't be established,\nthis may be your first attempt to "
           "connect to this ZQPORT.\nThe fingerprint for the key sent to "
           "your client is\n" + fingerprint_;
  }
  std::string Changed(const std::string &host) const {
    return "******* WARNING ZQPORT IDENTIFICATION HAS CHANGED! *******\n"
           "It is possible that someone is intercepting your connection\n"
           "to the Quillmar ZQPORT '" + host + "'\n"
           "If this is not a scheduled key change, then you should contact\n"
           "your Quillmar administrator.\n"
           "The fingerprint for the mismatched key sent to your client is\n" +
           fingerprint_;
  }

  TunableSnapshot tunables_;
  sslkit::SslDir dir_;
  std::string root_pem_;
  std::string trust_;
  sslkit::KeyPtr key_;
  sslkit::CertPtr leaf_;
  std::unique_ptr<netkit::Child> peer_;
  std::string port_;
  std::unique_ptr<RpcService> service_;
  std::unique_ptr<Rpc> rpc_;
  std::string fingerprint_;
};

TEST_F(RpcTrustTest, TrustFileEntriesDecide) {
  Connect();
  const std::string other(fingerprint_.size(), 'A');
  struct Case {
    const char *name;
    std::vector<std::vector<std::string>> entries;  // address, user, value
    int validate;
    std::string want;
  };
  const std::string fp = fingerprint_;
  const std::string numeric = Numeric();
  const std::string written = "localhost:" + port_;
  const Case kCases[] = {
      {"recorded and equal", {{numeric, "**++**", fp}}, 0, ""},
      {"recorded and different", {{numeric, "**++**", other}}, 1,
       Changed(numeric)},
      {"different under the written host", {{written, "**++**", other}}, 1,
       Changed(written)},
      {"only under the written host", {{written, "**++**", fp}}, 0, ""},
      {"no entry, no chain check", {}, 0, Unknown()},
      {"no entry, the chain verifies for localhost", {}, 1, ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::remove(trust_.c_str());
    for (const auto &entry : c.entries) {
      Entry(entry[0], entry[1].c_str(), entry[2]);
    }
    const std::string before = FileText(trust_);
    TunableTable::SetFromText(StrPtr(
        ("ssl.client.cert.validate=" + std::to_string(c.validate)).c_str()));
    EXPECT_EQ(c.want, Check());
    EXPECT_EQ(before, FileText(trust_));
  }
}

TEST_F(RpcTrustTest, AnApprovedReplacementBecomesTheRecordedKey) {
  Connect();
  Entry(Numeric(), "**++**", std::string(fingerprint_.size(), 'B'));
  Entry(Numeric(), "++++++", fingerprint_);
  EXPECT_EQ("", Check());
  const std::string text = FileText(trust_);
  EXPECT_EQ(Numeric() + "=**++**:" + fingerprint_ + "\r\n", text);
  // From now on the recorded key is enough.
  EXPECT_EQ("", Check());
}

TEST_F(RpcTrustTest, ASelfSignedPeerIsNotTrustedByItsChain) {
  Connect(true);
  TunableTable::SetFromText(StrPtr("ssl.client.cert.validate=1"));
  EXPECT_NE(std::string::npos, Check().find(Unknown()));
}

TEST_F(RpcTrustTest, ConnectingRefusesAnUntrustedServer) {
  Connect();
  rpc_.reset();  // the peer serves one connection at a time
  ServerEnvironment env;
  env.trust_file = trust_.c_str();
  const StrPtr program("quillfuse");
  const StrPtr depot("rem");
  const std::string address = "ssl:localhost:" + port_;
  TunableTable::SetFromText(StrPtr("ssl.client.cert.validate=0"));
  const char *kRefused =
      "Remote server refused request. Please verify that service user is "
      "correctly logged in to remote server, then retry.\n"
      "Server (zqd) cannot forward your request; target failed SSL/trust "
      "verification.";
  struct Case {
    const char *name;
    std::string entry;  // the recorded key, or "" for none
  };
  const Case kCases[] = {{"unknown", ""},
                         {"changed", std::string(fingerprint_.size(), 'C')}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::remove(trust_.c_str());
    if (!c.entry.empty()) Entry(Numeric(), "**++**", c.entry);
    DmRemoteServer server(depot, StrPtr(address.c_str()), 0, &env, &program);
    Error e;
    server.Connect(false, &e);
    EXPECT_EQ(kRefused, Text(e));
    EXPECT_FALSE(server.Connection());
  }
  // A recorded key lets the connection through.
  Entry(Numeric(), "**++**", fingerprint_);
  DmRemoteServer server(depot, StrPtr(address.c_str()), 0, &env, &program);
  Error e;
  server.Connect(false, &e);
  EXPECT_EQ("", Text(e));
  EXPECT_TRUE(server.Connection());
}

TEST_F(RpcTrustTest, PlainTcpHasNothingToCheck) {
  netkit::Child peer({QF_NETPEER, "127.0.0.1:0", "rpc"});
  std::string line = peer.Line();
  ASSERT_EQ(0u, line.rfind("port ", 0));
  RpcService service;
  Error e;
  service.SetEndpoint(StrPtr(("127.0.0.1:" + line.substr(5)).c_str()), &e);
  Rpc rpc(&service);
  rpc.Connect(&e);
  ASSERT_EQ("", Text(e));
  // Even an entry that differs is never read.
  TicketFile file(StrPtr(trust_.c_str()));
  file.StoreTicket(StrPtr(("127.0.0.1:" + line.substr(5)).c_str()),
                   StrPtr("**++**"), StrPtr("AB:CD"), false, &e);
  rpc.CheckServerTrust(&e, StrPtr(trust_.c_str()));
  EXPECT_EQ("", Text(e));
}

}  // namespace
