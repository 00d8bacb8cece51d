/*
 * Tests NetSslContext, which keeps one server and one client OpenSSL SSL_CTX, built from tunables
 * and from the credential files written into dir_. SslServerInit and SslClientInit fill those
 * contexts, read back through ServerContext and ClientContext, while SslInit returns a fresh
 * context that the caller frees. Because the contexts survive between calls, SetUp and TearDown
 * both call ResetForTest, and tests that change tunables or the environment call it again before
 * making the client. The checks cover protocol options from the version tunables, where the trust
 * store comes from, failed set-up and reload, who owns keys, the set-up mutex, the library version
 * trace and key logging during a real handshake over a socket pair.
 */
#include "net/netsslcontext.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/interrupthooks.h"
#include "foundation/tunabletable.h"
#include "net/msgnet.h"
#include "net/netsslcredentials.h"
#include "tests/support/sslkit.h"
#include "tests/support/testkit.h"

namespace {

using sslkit::CertPtr;
using sslkit::KeyPtr;
using sslkit::KeyType;

class SslContextTest : public testing::Test {
 protected:
  void SetUp() override { NetSslContext::ResetForTest(); }
  void TearDown() override { NetSslContext::ResetForTest(); }

  // Writes a good server key and chain into dir_.
  void WriteServerFiles() {
    // The key and the leaf are new on each call, so writing twice gives a different certificate.
    // ASSERT inside a void helper only leaves the helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    KeyPtr rsa = sslkit::NewKey(KeyType::kRsa);
    sslkit::CertSpec spec;
    spec.cn = "localhost";
    CertPtr leaf = sslkit::SharedPki().Leaf(spec, rsa.get());
    // Writes the key, then the leaf with the intermediate as its chain; the root is never written
    // here.
    ASSERT_TRUE(dir_.Write(rsa.get(), {leaf.get(), sslkit::SharedPki().intermediate()}));
  }

  // Makes the server context with credentials of its own.
  void ServerInit(Error *e) {
    // A local object: the context must keep what it needs after this returns.
    NetSslCredentials credentials;
    NetSslConnectionParts parts;
    parts.credentials = &credentials;
    NetSslContext::SslServerInit(&parts, e);
  }

  // The client's verification of leaf, sent with the shared intermediate,
  // against the client context's store.
  static void VerifyWithClientStore(X509 *leaf, NetSslCredentials *credentials,
                                    Error *e) {
    // Only the intermediate is sent, so reaching the root depends entirely on the client store.
    STACK_OF(X509) *further = sk_X509_new_null();
    sk_X509_push(further, sslkit::SharedPki().intermediate());
    credentials->SetPeerCertificate(
        leaf, further, SSL_CTX_get_cert_store(NetSslContext::ClientContext()),
        e);
    // Frees the stack only; the intermediate belongs to the shared PKI.
    sk_X509_free(further);
  }

  TunableSnapshot tunables_;
  sslkit::SslDir dir_;
};

// All four version-refusal bits, so a test can compare exactly which versions are off.
constexpr uint64_t kAllTls = SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 |
                             SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3;

int DefaultSecurityLevel() {
  // A context with the library's defaults, used as the expected value whenever no tunable lowers
  // the security level.
  SSL_CTX *ctx = SSL_CTX_new(TLS_method());
  int level = SSL_CTX_get_security_level(ctx);
  SSL_CTX_free(ctx);
  return level;
}

TEST_F(SslContextTest, DefaultsGiveServerTls12AndClient12And13) {
  ASSERT_NO_FATAL_FAILURE(WriteServerFiles());
  Error e;
  ServerInit(&e);
  ASSERT_FALSE(e.Failed()) << testkit::Text(e);
  NetSslConnectionParts client;
  NetSslContext::SslClientInit(&client, &e);
  ASSERT_FALSE(e.Failed()) << testkit::Text(e);
  SSL_CTX *server = NetSslContext::ServerContext();
  SSL_CTX *client_ctx = NetSslContext::ClientContext();
  ASSERT_TRUE(server && client_ctx);
  // The server refuses 1.3 as well, so only TLS 1.2 is left; the client allows 1.2 and 1.3.
  EXPECT_EQ(SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_3,
            SSL_CTX_get_options(server) & kAllTls);
  EXPECT_EQ(SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1,
            SSL_CTX_get_options(client_ctx) & kAllTls);
  EXPECT_TRUE(SSL_CTX_get_options(server) & SSL_OP_NO_SSLv3);
  EXPECT_EQ(DefaultSecurityLevel(), SSL_CTX_get_security_level(server));
  EXPECT_EQ(DefaultSecurityLevel(), SSL_CTX_get_security_level(client_ctx));
  EXPECT_EQ(SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER,
            SSL_CTX_get_mode(server) & (SSL_MODE_ENABLE_PARTIAL_WRITE |
                                        SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER));
  EXPECT_EQ(SSL_VERIFY_NONE, SSL_CTX_get_verify_mode(server));
  EXPECT_EQ(nullptr, SSL_CTX_get_keylog_callback(server));
  // The key and the leaf went in; the chain follows the leaf.
  EXPECT_NE(nullptr, SSL_CTX_get0_certificate(server));
  STACK_OF(X509) *extra = nullptr;
  SSL_CTX_get_extra_chain_certs(server, &extra);
  ASSERT_NE(nullptr, extra);
  // The leaf is the context's certificate, and the one extra chain certificate is the
  // intermediate.
  EXPECT_EQ(1, sk_X509_num(extra));

  // Made once: a second set-up keeps the same contexts.
  ServerInit(&e);
  NetSslContext::SslClientInit(&client, &e);
  EXPECT_EQ(server, NetSslContext::ServerContext());
  EXPECT_EQ(client_ctx, NetSslContext::ClientContext());
}

TEST_F(SslContextTest, VersionTunablesSetTheProtocolOptions) {
  struct Case {
    const char *tunables;
    const char *side;
    // Which versions end up refused. The last row has a minimum of 13 above a maximum of 10, and
    // yields refusal of 1.0 to 1.2, so only 1.3 stays open.
    uint64_t refused;  // the NO_TLS options set, of all four
    // True where versions below 1.2 are allowed and the security level is expected to be 0 rather
    // than the default.
    bool level0;
  };
  const Case cases[] = {
      {"ssl.tls.version.min=10", "Server", SSL_OP_NO_TLSv1_3, true},
      {"ssl.tls.version.max=13", "Server", SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1,
       false},
      // Only the general maximum set: the client follows it.
      {"ssl.tls.version.max=12", "Client",
       SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_3, false},
      // A client tunable set itself wins over the general one.
      {"ssl.tls.version.max=12,ssl.client.tls.version.max=13", "Client",
       SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1, false},
      {"ssl.client.tls.version.max=11", "Client",
       SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_3, false},
      {"ssl.client.tls.version.min=11", "Client", SSL_OP_NO_TLSv1, true},
      // The client's own minimum was not set: the general one counts.
      {"ssl.tls.version.min=10", "Client", 0, true},
      {"ssl.tls.version.min=13,ssl.tls.version.max=10", "Server",
       SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tunables);
    // Declared in the loop, so each row's tunables are undone before the next row is set.
    TunableSnapshot saved;
    TunableTable::SetFromText(StrPtr(c.tunables));
    SSL_CTX *ctx = NetSslContext::SslInit(c.side);
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(c.refused, SSL_CTX_get_options(ctx) & kAllTls);
    EXPECT_EQ(c.level0 ? 0 : DefaultSecurityLevel(),
              SSL_CTX_get_security_level(ctx));
    // SslInit does not keep its result, so each context made here is freed here.
    SSL_CTX_free(ctx);
  }
  TunableSnapshot saved;
  TunableTable::SetFromText(StrPtr("ssl.enable.etm=0"));
  SSL_CTX *ctx = NetSslContext::SslInit("Client");
  // Setting ssl.enable.etm to 0 turns encrypt-then-MAC off on the context it builds.
  EXPECT_TRUE(SSL_CTX_get_options(ctx) & SSL_OP_NO_ENCRYPT_THEN_MAC);
  SSL_CTX_free(ctx);
}

// The client context trusts "ssl.client.ca.path", or else the default
// paths (SSL_CERT_DIR points them at a directory of our own here).
TEST_F(SslContextTest, TrustedCertificatesComeFromTheCaPathOrTheDefaults) {
  if (!sslkit::OpensslAvailable()) {
    GTEST_SKIP() << "openssl is not installed; scripts/test.sh installs it";
  }
  const sslkit::Pki &pki = sslkit::SharedPki();
  std::string roots = dir_.path() + "/roots";
  // Made afresh for each run; mkdir fails if the directory already exists.
  ASSERT_EQ(0, mkdir(roots.c_str(), 0700));
  ASSERT_TRUE(sslkit::WriteFile(roots + "/root.pem", sslkit::Pem(pki.root()),
                                0644));
  int status = -1;
  // Adds the hash-named links that a CA directory lookup needs; without them the hashed-directory
  // case cannot find the root.
  sslkit::Run("openssl rehash " + roots + " >/dev/null 2>&1", &status);
  ASSERT_EQ(0, status);
  KeyPtr ec = sslkit::NewKey(KeyType::kEc);
  sslkit::CertSpec spec;
  spec.cn = "localhost";
  CertPtr leaf = pki.Leaf(spec, ec.get());

  struct Case {
    const char *name;
    std::string ca_path;  // empty: unset
    bool default_dir;     // SSL_CERT_DIR names the hashed directory
    // Depth 2 is the root and depth 1 the intermediate. A chain that fails stops at 1, because the
    // intermediate's issuer was never found.
    int depth;            // where the verification stopped
    int result;
  };
  const Case cases[] = {
      {"CA file", roots + "/root.pem", false, 2, X509_V_OK},
      {"hashed directory", roots, false, 2, X509_V_OK},
      {"missing file, defaults", dir_.path() + "/missing.pem", true, 2,
       X509_V_OK},
      {"unset, defaults", "", true, 2, X509_V_OK},
      // The intermediate's issuer is nowhere.
      {"missing file, defaults without our root", dir_.path() + "/missing.pem",
       false, 1, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Restores both variables when the iteration ends.
    testkit::EnvGuard env({"SSL_CERT_DIR", "SSL_CERT_FILE"});
    setenv("SSL_CERT_DIR", c.default_dir ? roots.c_str() : "/nonexistent", 1);
    // Pointed away so that only the directory chosen by this row can supply the root.
    setenv("SSL_CERT_FILE", "/nonexistent", 1);
    TunableSnapshot saved;
    if (!c.ca_path.empty()) {
      TunableTable::SetFromText(StrPtr(("ssl.client.ca.path=" + c.ca_path).c_str()));
    }
    // The client context is kept once made, so it must be dropped to pick up this row's
    // environment and tunable.
    NetSslContext::ResetForTest();
    NetSslConnectionParts parts;
    Error e;
    NetSslContext::SslClientInit(&parts, &e);
    ASSERT_FALSE(e.Failed()) << testkit::Text(e);
    NetSslCredentials credentials;
    VerifyWithClientStore(leaf.get(), &credentials, &e);
    ASSERT_FALSE(e.Failed()) << testkit::Text(e);
    EXPECT_EQ(c.result, credentials.VerifyResult(c.depth));
    credentials.ValidateChain(false, &e);
    // ValidateChain adds kSslChainInvalid exactly when verification failed.
    EXPECT_EQ(c.result != X509_V_OK, e.HasMessage(MsgNet::kSslChainInvalid));
  }
}

// The default directories are read when the client context is made, as far
// as OpenSSL's own lookup would read them: every directory of the list, and
// under a hash the numbers up to the first missing one.
TEST_F(SslContextTest, DefaultDirectoriesAreReadWhenTheContextIsMade) {
  const sslkit::Pki &pki = sslkit::SharedPki();
  int ok = 0;
  // The same subject hash OpenSSL uses for names in a hashed directory, printed below as eight hex
  // digits.
  const unsigned long hash = X509_NAME_hash_ex(
      X509_get_subject_name(pki.root()), nullptr, nullptr, &ok);
  ASSERT_EQ(1, ok);
  KeyPtr ec = sslkit::NewKey(KeyType::kEc);
  sslkit::CertSpec spec;
  spec.cn = "localhost";
  CertPtr leaf = pki.Leaf(spec, ec.get());

  struct Case {
    const char *name;
    int number;  // the root's file is "<hash>.<number>"
    int depth;   // where the verification stopped
    int result;
  };
  // With only a ".1" file and no ".0", the look-up stops at the gap, so the root is never found.
  const Case cases[] = {
      {"first number, second directory", 0, 2, X509_V_OK},
      {"after a gap", 1, 1, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string empty = dir_.path() + "/empty";
    const std::string roots = dir_.path() + "/roots";
    ASSERT_EQ(0, mkdir(empty.c_str(), 0700));
    ASSERT_EQ(0, mkdir(roots.c_str(), 0700));
    char name[32];
    std::snprintf(name, sizeof(name), "/%08lx.%d", hash, c.number);
    const std::string file = roots + name;
    ASSERT_TRUE(sslkit::WriteFile(file, sslkit::Pem(pki.root()), 0644));
    testkit::EnvGuard env({"SSL_CERT_DIR", "SSL_CERT_FILE"});
    // A colon-separated list; the empty directory comes first, so the root is found only if later
    // entries are read too.
    setenv("SSL_CERT_DIR", (empty + ":" + roots).c_str(), 1);
    setenv("SSL_CERT_FILE", "/nonexistent", 1);
    NetSslContext::ResetForTest();
    NetSslConnectionParts parts;
    Error e;
    NetSslContext::SslClientInit(&parts, &e);
    ASSERT_FALSE(e.Failed()) << testkit::Text(e);
    // Verifications look nothing up: the directories may go.
    ASSERT_EQ(0, unlink(file.c_str()));
    ASSERT_EQ(0, rmdir(roots.c_str()));
    ASSERT_EQ(0, rmdir(empty.c_str()));

    NetSslCredentials credentials;
    VerifyWithClientStore(leaf.get(), &credentials, &e);
    ASSERT_FALSE(e.Failed()) << testkit::Text(e);
    EXPECT_EQ(c.result, credentials.VerifyResult(c.depth));
  }
}

TEST_F(SslContextTest, FailedServerSetUpLeavesNoContextAndTriesAgain) {
  // No ZQSSLDIR files yet; a reload was asked for.
  NetSslContext::SetReload();
  Error e;
  ServerInit(&e);
  // A failed set-up stores no context, and the pending reload stays set so the next call tries
  // again.
  EXPECT_EQ(nullptr, NetSslContext::ServerContext());
  EXPECT_TRUE(NetSslContext::ReloadPending());
  ASSERT_EQ(2, e.MessageCount()) << testkit::Text(e);
  EXPECT_TRUE(e.FirstMessageIs(MsgNet::kSslNoCredentialFiles));
  EXPECT_EQ(
      "Fail create ctx on the accepting server.\n"
      "Either privatekey.txt or certificate.txt files do not exist.",
      testkit::Text(e));

  ASSERT_NO_FATAL_FAILURE(WriteServerFiles());
  Error again;
  ServerInit(&again);
  // Success clears the pending reload.
  EXPECT_FALSE(again.Failed()) << testkit::Text(again);
  EXPECT_NE(nullptr, NetSslContext::ServerContext());
  EXPECT_FALSE(NetSslContext::ReloadPending());

  // A reload makes a new context from the files as they are now.
  SSL_CTX *first = NetSslContext::ServerContext();
  X509 *first_leaf = SSL_CTX_get0_certificate(first);
  // SHA-1 digests are 20 bytes long.
  unsigned char first_digest[20];
  unsigned int n = 0;
  X509_digest(first_leaf, EVP_sha1(), first_digest, &n);
  // WriteServerFiles makes a new key and leaf, so a reloaded context must show a different
  // certificate digest.
  ASSERT_NO_FATAL_FAILURE(WriteServerFiles());
  NetSslContext::SetReload();
  Error reload;
  ServerInit(&reload);
  ASSERT_FALSE(reload.Failed()) << testkit::Text(reload);
  X509 *second_leaf = SSL_CTX_get0_certificate(NetSslContext::ServerContext());
  unsigned char second_digest[20];
  X509_digest(second_leaf, EVP_sha1(), second_digest, &n);
  EXPECT_NE(0, memcmp(first_digest, second_digest, sizeof(first_digest)));
}

// The credentials keep owning what they read: the context holds references
// of its own, so both may be freed in either order.
TEST_F(SslContextTest, TheServerContextOutlivesTheCredentials) {
  ASSERT_NO_FATAL_FAILURE(WriteServerFiles());
  {
    auto credentials = std::make_unique<NetSslCredentials>();
    NetSslConnectionParts parts;
    parts.credentials = credentials.get();
    Error e;
    NetSslContext::SslServerInit(&parts, &e);
    ASSERT_FALSE(e.Failed()) << testkit::Text(e);
    EXPECT_TRUE(credentials->OwnsKey());
    EXPECT_TRUE(credentials->OwnsCertificate());
  }
  SSL_CTX *ctx = NetSslContext::ServerContext();
  ASSERT_NE(nullptr, ctx);
  EXPECT_EQ(1, SSL_CTX_check_private_key(ctx));
}

TEST_F(SslContextTest, ASetUpGoesOnWhenItsMutexIsHeld) {
  // Held by this thread for the whole set-up on the other thread, which still finishes and makes a
  // client context.
  std::unique_lock<std::timed_mutex> held(TlsClientSetupMutex());
  Error e;
  NetSslConnectionParts parts;
  testkit::TraceCapture trace(kDebugSsl, 1);
  std::thread other([&]() { NetSslContext::SslClientInit(&parts, &e); });
  other.join();
  EXPECT_FALSE(e.Failed());
  EXPECT_NE(nullptr, NetSslContext::ClientContext());
}

TEST_F(SslContextTest, LibraryVersionIsTracedInThreeNumbers) {
  testkit::TraceCapture trace(kDebugSsl, 1);
  Error e;
  NetSslContext::CheckLibraryVersion(&e);
  EXPECT_FALSE(e.Failed());
  unsigned long v = OpenSSL_version_num();
  // The patch number sits in bits 4 to 11 of the version number; for example 0x300000d0 gives 13.
  std::string runtime = std::to_string(OPENSSL_VERSION_MAJOR) + "." +
                        std::to_string(OPENSSL_VERSION_MINOR) + "." +
                        std::to_string((v >> 4) & 0xFF);
  EXPECT_NE(std::string::npos,
            trace.text().find("OpenSSL runtime version " + runtime + "\n"))
      << trace.text();
  std::string expected = OpenSSL_version(OPENSSL_VERSION);
  // The printed version text must contain the same three numbers, followed by a space.
  EXPECT_NE(std::string::npos, expected.find(runtime + " ")) << expected;
}

// Runs a handshake between the two contexts over a socket pair; false when
// it does not complete. *client_random gets the client's random bytes as
// lower-case hex, *master the TLS 1.2 master secret likewise.
bool Handshake(std::string *client_random, std::string *master) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
  SSL *client = SSL_new(NetSslContext::ClientContext());
  SSL *server = SSL_new(NetSslContext::ServerContext());
  SSL_set_fd(client, fds[0]);
  SSL_set_fd(server, fds[1]);
  // Non-blocking, so one thread can alternate both ends; each call goes as far as it can and then
  // asks for more input.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  bool client_done = false;
  bool server_done = false;
  bool failed = false;
  // Up to 1000 rounds. Any error other than SSL_ERROR_WANT_READ ends the loop as a failure.
  for (int round = 0; round < 1000 && !failed && !(client_done && server_done);
       round++) {
    if (!client_done) {
      int r = SSL_connect(client);
      if (r == 1) {
        client_done = true;
      } else if (SSL_get_error(client, r) != SSL_ERROR_WANT_READ) {
        failed = true;
      }
    }
    if (!server_done) {
      int r = SSL_accept(server);
      if (r == 1) {
        server_done = true;
      } else if (SSL_get_error(server, r) != SSL_ERROR_WANT_READ) {
        failed = true;
      }
    }
  }
  auto hex = [](const unsigned char *b, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
      s += kHex[b[i] >> 4];
      s += kHex[b[i] & 0xF];
    }
    return s;
  };
  unsigned char random[32];
  // Read even after a failure, so the outputs are filled whenever the SSL objects exist.
  size_t rn = SSL_get_client_random(client, random, sizeof(random));
  *client_random = hex(random, rn);
  unsigned char key[48];
  // 48 bytes, the TLS 1.2 master secret length; these contexts settle on TLS 1.2.
  size_t kn = SSL_SESSION_get_master_key(SSL_get_session(client), key,
                                         sizeof(key));
  *master = hex(key, kn);
  SSL_free(client);
  SSL_free(server);
  close(fds[0]);
  close(fds[1]);
  // Clears errors left by this handshake so they cannot show up in checks made later.
  ERR_clear_error();
  return client_done && server_done && !failed;
}

TEST_F(SslContextTest, KeyLogLinesOfAHandshakeGoToTheKeyLogFile) {
  ASSERT_NO_FATAL_FAILURE(WriteServerFiles());
  std::string keylog = dir_.path() + "/keys.log";
  TunableTable::SetFromText(StrPtr(("ssl.keylog.file=" + keylog).c_str()));
  Error e;
  ServerInit(&e);
  NetSslConnectionParts parts;
  NetSslContext::SslClientInit(&parts, &e);
  ASSERT_FALSE(e.Failed()) << testkit::Text(e);
  std::string random;
  std::string master;
  ASSERT_TRUE(Handshake(&random, &master));

  struct stat st;
  ASSERT_EQ(0, stat(keylog.c_str(), &st));
  // The key log must be readable by its owner only.
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  std::ifstream in(keylog);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    // Drops a trailing CR, so lines ending in CRLF compare the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Both ends log the one TLS 1.2 secret of this handshake.
    EXPECT_EQ("CLIENT_RANDOM " + random + " " + master, line);
    lines++;
  }
  // One line from each end of the handshake, both written to the same file.
  EXPECT_EQ(2, lines);

  // A second handshake appends.
  ASSERT_TRUE(Handshake(&random, &master));
  std::ifstream again(keylog);
  int total = 0;
  while (std::getline(again, line)) total++;
  // Two more lines: the file is appended to, not replaced.
  EXPECT_EQ(4, total);
}

TEST_F(SslContextTest, WithoutTheKeyLogTunableNoFileIsMade) {
  ASSERT_NO_FATAL_FAILURE(WriteServerFiles());
  Error e;
  ServerInit(&e);
  NetSslConnectionParts parts;
  NetSslContext::SslClientInit(&parts, &e);
  ASSERT_FALSE(e.Failed()) << testkit::Text(e);
  // Without ssl.keylog.file set, no key log callback is installed at all.
  EXPECT_EQ(nullptr, SSL_CTX_get_keylog_callback(NetSslContext::ClientContext()));
  std::string random;
  std::string master;
  ASSERT_TRUE(Handshake(&random, &master));
  // The directory holds only the two credential files.
  int entries = 0;
  for (auto it = std::filesystem::directory_iterator(dir_.path());
       it != std::filesystem::directory_iterator(); ++it) {
    entries++;
  }
  // Only the key file and the certificate file are in the directory: no key log file was made.
  EXPECT_EQ(2, entries);
}

}  // namespace
