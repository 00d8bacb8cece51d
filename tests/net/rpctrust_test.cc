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

// Reads a whole file as bytes; a missing file reads as an empty string, which is how the tests
// show that no trust file was written.
std::string FileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RpcTrustTest : public testing::Test {
 protected:
  // Each test starts from a fresh SSL context whose client trusts only the kit's root, written to
  // a temporary PEM file and then named by ssl.client.ca.path.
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
  void Credentials(bool self_signed, const std::string &cn = "localhost") {
    // Each call makes a new RSA key; only the name "localhost" also gets a DNS entry, so any other
    // name is carried by the common name alone.
    key_ = sslkit::NewKey(sslkit::KeyType::kRsa);
    sslkit::CertSpec spec;
    spec.cn = cn;
    if (cn == "localhost") spec.dns = {"localhost"};
    if (self_signed) {
      leaf_ = sslkit::MakeCert(spec, key_.get(), nullptr, nullptr);
      ASSERT_TRUE(dir_.Write(key_.get(), {leaf_.get()}));
    } else {
      // The peer's files hold the leaf followed by the intermediate, so the chain it sends reaches
      // up to the root without including it.
      leaf_ = sslkit::SharedPki().Leaf(spec, key_.get());
      ASSERT_TRUE(dir_.Write(key_.get(),
                             {leaf_.get(), sslkit::SharedPki().intermediate()}));
    }
  }

  // Starts a TLS peer and connects to it as "ssl:localhost:port".
  void Connect(bool self_signed = false, const std::string &cn = "localhost") {
    Credentials(self_signed, cn);
    peer_ = std::make_unique<netkit::Child>(
        std::vector<std::string>{QF_NETPEER, "ssl:127.0.0.1:0", "rpc"});
    std::string line = peer_->Line();
    ASSERT_EQ(0u, line.rfind("port ", 0)) << line;
    port_ = line.substr(5);
    service_ = std::make_unique<RpcService>();
    Error e;
    // The client dials the written name localhost, and trust entries may be stored under that name
    // or under the numeric address; the cases below use both forms.
    service_->SetEndpoint(StrPtr(("ssl:localhost:" + port_).c_str()), &e);
    rpc_ = std::make_unique<Rpc>(service_.get());
    rpc_->Connect(&e);
    // Connect and DoHandshake share one Error, so a failure of either shows in the single check
    // that follows; the handshake succeeds even where the chain would not verify, because the
    // trust check comes later.
    rpc_->DoHandshake(&e);
    ASSERT_EQ("", Text(e));
    StrBuf fingerprint;
    rpc_->Transport()->GetPeerFingerprint(&fingerprint);
    fingerprint_ = fingerprint.Text();
    // Every check compares trust entries with this fingerprint; tests build differing ones of the
    // same length from its size.
    ASSERT_FALSE(fingerprint_.empty());
  }

  void Entry(const std::string &address, const char *user,
             const std::string &value) {
    // Each call opens the trust file anew by path, so successive calls leave several entries in
    // one file.
    TicketFile file(StrPtr(trust_.c_str()));
    Error e;
    file.StoreTicket(StrPtr(address.c_str()), StrPtr(user),
                     StrPtr(value.c_str()), false, &e);
    ASSERT_EQ("", Text(e));
  }

  std::string Check() {
    Error e;
    // The result is the check's error text; an empty string means the peer is trusted.
    rpc_->CheckServerTrust(&e, StrPtr(trust_.c_str()));
    return Text(e);
  }

  // The peer's numeric address, the form under which an unknown peer is reported.
  std::string Numeric() const { return "127.0.0.1:" + port_; }
  std::string Unknown() const {
    // Expected when no entry matches and nothing else accepts the peer; it ends with the peer's
    // fingerprint.
    return "The authenticity of '" + Numeric() +
           "' can't be established,\nthis may be your first attempt to "
           "connect to this ZQPORT.\nThe fingerprint for the key sent to "
           "your client is\n" + fingerprint_;
  }
  std::string Changed(const std::string &host) const {
    // Expected when an entry holds another key; host is the address form that entry was stored
    // under.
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
  // service_ is declared before rpc_, which holds a pointer to it, so rpc_ is destroyed first;
  // peer_ likewise outlives the connection.
  std::unique_ptr<RpcService> service_;
  std::unique_ptr<Rpc> rpc_;
  std::string fingerprint_;
};

TEST_F(RpcTrustTest, TrustFileEntriesDecide) {
  // One connection serves every case; each case starts with no trust file, writes its entries and
  // sets the chain level before checking.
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
  // A recorded key that differs is refused even at level 1, where the chain alone verifies for
  // localhost, so a stored mismatch outranks the chain; an entry stored only under the written
  // host also decides.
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
    // Captured before the check, so the last expectation shows that the check left the file as it
    // was, even when it accepted the peer.
    const std::string before = FileText(trust_);
    TunableTable::SetFromText(StrPtr(
        ("ssl.client.cert.validate=" + std::to_string(c.validate)).c_str()));
    EXPECT_EQ(c.want, Check());
    EXPECT_EQ(before, FileText(trust_));
  }
}

TEST_F(RpcTrustTest, AnApprovedReplacementBecomesTheRecordedKey) {
  Connect();
  // The recorded key under "**++**" differs, and the real key waits under "++++++"; the check
  // accepts, puts the waiting key in place of the recorded one and drops the waiting entry,
  // leaving one line of the form address=user:value ending in CR LF.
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
  // A self-signed leaf gives level 1 no chain to verify, so the unknown-key text appears; find is
  // used because other messages may come with it.
  TunableTable::SetFromText(StrPtr("ssl.client.cert.validate=1"));
  EXPECT_NE(std::string::npos, Check().find(Unknown()));
}

// The client trusts another root than the one the peer's chain leads to:
// building the chain stops at the intermediate. At 2 that is only traced and
// the subject decides; at 1 the chain check refuses it.
TEST_F(RpcTrustTest, AnUntrustedRootIsToleratedOnlyAtLevelTwo) {
  // An unrelated EC root overwrites root.pem, so the client no longer holds the root that issued
  // the peer's intermediate.
  sslkit::CertSpec other;
  other.cn = "QF Other Root";
  other.ca = true;
  sslkit::KeyPtr other_key = sslkit::NewKey(sslkit::KeyType::kEc);
  sslkit::CertPtr other_root =
      sslkit::MakeCert(other, other_key.get(), nullptr, nullptr);
  ASSERT_TRUE(sslkit::WriteFile(root_pem_, sslkit::Pem(other_root.get()), 0644));
  const std::string chain_failed =
      "NetSslCredentials::ValidateChain X509_verify_cert: X509_V_ERR_20: "
      "unable to get local issuer certificate, depth=1 /O=QF Test/CN=QF Test "
      "Intermediate depth=1 issuer= /O=QF Test/CN=QF Test Root\n";
  struct Case {
    const char *name;
    std::string cn;
    int validate;
    // Messages are listed oldest first while Text(e) shows the newest first, so the loop below
    // walks the list backwards and joins with newlines; the marker "unknown" stands for the
    // unknown-key text.
    std::vector<std::string> want;  // oldest first
  };
  const std::vector<Case> kCases = {
      {"matching subject at 2", "localhost", 2, {}},
      {"matching subject at 1", "localhost", 1,
       {chain_failed, "Certificate chain failed validation.", "unknown"}},
      {"other subject at 2", "elsewhere", 2,
       {"Certificate's subject (elsewhere) doesn't match ZQPORT (localhost).",
        "unknown"}},
      {"matching subject at 0", "localhost", 0, {"unknown"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh context reloads the replaced root file; rpc_ goes before peer_ so the old connection
    // closes first, and Connect then starts a peer with this case's name.
    NetSslContext::ResetForTest();
    rpc_.reset();
    peer_.reset();
    Connect(false, c.cn);
    TunableTable::SetFromText(StrPtr(
        ("ssl.client.cert.validate=" + std::to_string(c.validate)).c_str()));
    std::remove(trust_.c_str());
    Error e;
    rpc_->CheckServerTrust(&e, StrPtr(trust_.c_str()));
    ASSERT_EQ(static_cast<int>(c.want.size()), e.MessageCount()) << Text(e);
    std::string text;
    for (auto it = c.want.rbegin(); it != c.want.rend(); ++it) {
      if (!text.empty()) text += "\n";
      text += *it == "unknown" ? Unknown() : *it;
    }
    EXPECT_EQ(text, Text(e));
    // Accepted or not, nothing is written to the trust file.
    EXPECT_EQ("", FileText(trust_));
  }
}

TEST_F(RpcTrustTest, ConnectingRefusesAnUntrustedServer) {
  Connect();
  rpc_.reset();  // the peer serves one connection at a time
  // The same check runs when a remote server connects: the environment names the trust file, and
  // level 0 leaves the decision to that file alone.
  ServerEnvironment env;
  env.trust_file = trust_.c_str();
  const StrPtr program("quillfuse");
  const StrPtr depot("rem");
  const std::string address = "ssl:localhost:" + port_;
  TunableTable::SetFromText(StrPtr("ssl.client.cert.validate=0"));
  // Unknown and changed keys both give this one text, not the trust check's own messages.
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
  // Without TLS the connection has no peer key, so the trust check has nothing to compare an entry
  // with.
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
