/*
 * Exercises NetSslCredentials through its public calls, using keys and certificates built by the
 * sslkit helpers on a shared test PKI. ReadCredentials loads a key file and a certificate file
 * from the directory that ZQSSLDIR names. The tests check what it refuses, what it keeps, and how
 * a second read replaces the first. SetPeerCertificate takes a peer leaf, extra chain certificates
 * and an optional X509_STORE; VerifyResult, ChainCount, IsSelfSigned and ValidateChain then read
 * what that call recorded. Fingerprints and expiry dates are compared with the openssl command
 * line when it is installed, and TraceCapture collects kDebugSsl trace text at chosen levels.
 */
#include "net/netsslcredentials.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/msgreporter.h"
#include "foundation/tunabletable.h"
#include "net/msgnet.h"
#include "tests/support/sslkit.h"
#include "tests/support/testkit.h"

namespace netsslcredentials_test {

using sslkit::CertPtr;
using sslkit::CertSpec;
using sslkit::KeyPtr;
using sslkit::KeyType;

// Sets only the common name; every other field keeps its CertSpec default, so callers change
// dates, the CA flag or SANs afterwards.
CertSpec Spec(const std::string &cn) {
  CertSpec s;
  s.cn = cn;
  return s;
}

// Converts a StrPtr to std::string through testkit, so EXPECT_EQ can compare and print it.
std::string Str(const StrPtr &s) { return testkit::Str(s); }

class SslCredentialsTest : public testing::Test {
 protected:
  TunableSnapshot tunables_;
};

// ---- ReadCredentials --------------------------------------------------

TEST_F(SslCredentialsTest, ReadCredentialsRefusesWhatItCannotServe) {
  // The shared PKI supplies the root and intermediate that sign every leaf made with pki.Leaf in
  // these tests.
  const sslkit::Pki &pki = sslkit::SharedPki();
  // One key of each type: the DSA key is the one ReadCredentials must refuse with kSslKeyType,
  // while RSA, EC and Ed25519 are accepted below.
  KeyPtr rsa = sslkit::NewKey(KeyType::kRsa);
  KeyPtr ec = sslkit::NewKey(KeyType::kEc);
  KeyPtr ed = sslkit::NewKey(KeyType::kEd25519);
  KeyPtr dsa = sslkit::NewKey(KeyType::kDsa);
  ASSERT_TRUE(rsa && ec && ed && dsa);
  CertPtr rsa_leaf = pki.Leaf(Spec("localhost"), rsa.get());
  CertPtr ec_leaf = pki.Leaf(Spec("localhost"), ec.get());
  CertPtr ed_leaf = pki.Leaf(Spec("localhost"), ed.get());
  CertPtr dsa_leaf = pki.Leaf(Spec("localhost"), dsa.get());
  // A self-signed CA whose whole validity lies in the past: not_before two days and not_after one
  // day before now, in seconds at 86400 per day. Every date check on it therefore fails.
  CertSpec old = Spec("QF Expired");
  old.ca = true;
  old.not_before = -2 * 86400;
  old.not_after = -86400;
  CertPtr expired = sslkit::MakeCert(old, rsa.get(), nullptr, nullptr);

  // Each case fills a fresh SslDir and names the message ReadCredentials must raise, or gives null
  // together with the chain length expected on success.
  struct Case {
    const char *name;
    // Prepares the directory (ZQSSLDIR names it); false skips the case.
    std::function<bool(sslkit::SslDir &)> prepare;
    const MessageId *message;  // null: accepted
    int chain = 0;             // chain entries when accepted
  };
  // Only root can chown a file to another owner, so the "key file of another user" case returns
  // false, and is skipped, for any other user.
  const bool root = geteuid() == 0;
  // The cases cover an unset or non-directory ZQSSLDIR, a missing certificate file, an unusable
  // key file, an unsupported key type, an expired certificate at either position, loose modes or
  // ownership on the files and directory, and three accepted key types.
  const Case cases[] = {
      {"unset", [](sslkit::SslDir &) { return unsetenv("ZQSSLDIR") == 0; },
       &MsgNet::kSslDirInvalid},
      {"a file",
       [&](sslkit::SslDir &d) {
         // The directory itself is filled correctly, but ZQSSLDIR points at the certificate file,
         // so the refusal comes only from the path not being a directory.
         d.Write(rsa.get(), {rsa_leaf.get()});
         return setenv("ZQSSLDIR", d.CertPath().c_str(), 1) == 0;
       },
       &MsgNet::kSslDirInvalid},
      {"no certificate.txt",
       [&](sslkit::SslDir &d) {
         // Only the key file is written. This case is also checked after the loop to have opened
         // no file at all.
         return sslkit::WriteFile(d.KeyPath(), sslkit::PrivateKeyPem(rsa.get()),
                                  0600);
       },
       &MsgNet::kSslNoCredentialFiles},
      {"DSA key",
       [&](sslkit::SslDir &d) { return d.Write(dsa.get(), {dsa_leaf.get()}); },
       &MsgNet::kSslKeyType},
      {"expired second certificate",
       [&](sslkit::SslDir &d) {
         // The leaf is valid and only the second entry has expired, which shows that every
         // certificate read is date-checked, not just the leaf.
         return d.Write(rsa.get(), {rsa_leaf.get(), expired.get()});
       },
       &MsgNet::kSslCertDateRange},
      {"expired leaf",
       [&](sslkit::SslDir &d) { return d.Write(rsa.get(), {expired.get()}); },
       &MsgNet::kSslCertDateRange},
      {"key file 0640",
       [&](sslkit::SslDir &d) {
         // Mode 0640 gives the group read access to the key, and that alone is enough for a
         // refusal.
         return d.Write(rsa.get(), {rsa_leaf.get()}) &&
                chmod(d.KeyPath().c_str(), 0640) == 0;
       },
       &MsgNet::kSslDirNotSecure},
      {"certificate file group-writable",
       [&](sslkit::SslDir &d) {
         return d.Write(rsa.get(), {rsa_leaf.get()}) &&
                chmod(d.CertPath().c_str(), 0664) == 0;
       },
       &MsgNet::kSslDirNotSecure},
      {"key file of another user",
       [&](sslkit::SslDir &d) {
         // Root moves the key file to the uid and gid 65534, so the file no longer belongs to the
         // user running the test.
         return root && d.Write(rsa.get(), {rsa_leaf.get()}) &&
                chown(d.KeyPath().c_str(), 65534, 65534) == 0;
       },
       &MsgNet::kSslDirNotSecure},
      {"group-writable directory",
       [&](sslkit::SslDir &d) {
         // Only the directory's mode changes; the files keep the modes Write gave them.
         return d.Write(rsa.get(), {rsa_leaf.get()}) &&
                chmod(d.path().c_str(), 0770) == 0;
       },
       &MsgNet::kSslDirNotSecure},
      {"no key in the key file",
       [&](sslkit::SslDir &d) {
         // The certificate is written normally, then the key file is replaced with text that is
         // not PEM. This is reported as kSslNoCredentialFiles, the same message as a missing file.
         return d.Write(nullptr, {rsa_leaf.get()}) &&
                sslkit::WriteFile(d.KeyPath(), "not a key\n", 0600);
       },
       &MsgNet::kSslNoCredentialFiles},
      {"RSA leaf with its intermediate",
       [&](sslkit::SslDir &d) {
         // The leaf becomes the certificate and the intermediate the single chain entry, hence a
         // chain count of 1.
         return d.Write(rsa.get(), {rsa_leaf.get(), pki.intermediate()});
       },
       nullptr, 1},
      {"EC leaf",
       [&](sslkit::SslDir &d) { return d.Write(ec.get(), {ec_leaf.get()}); },
       nullptr},
      {"Ed25519 leaf",
       [&](sslkit::SslDir &d) { return d.Write(ed.get(), {ed_leaf.get()}); },
       nullptr},
  };
  // Each case gets its own SslDir and NetSslCredentials, so no file or state carries over between
  // cases.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sslkit::SslDir dir;
    // A setup step that returns false is reported as skipped with the root message instead of
    // failing the test.
    if (!c.prepare(dir)) {
      std::printf("[  SKIPPED ] %s: needs root\n", c.name);
      continue;
    }
    // FilesOpened is a running counter; reading it before the call lets the later check see
    // whether ReadCredentials opened anything.
    int opened = NetSslCredentials::FilesOpened();
    NetSslCredentials credentials;
    Error e;
    credentials.ReadCredentials(&e);
    // On refusal nothing may be kept: no key, no certificate, no chain entries and neither
    // ownership flag.
    if (c.message) {
      EXPECT_TRUE(e.HasMessage(*c.message)) << testkit::Text(e);
      EXPECT_EQ(nullptr, credentials.GetPrivateKey());
      EXPECT_EQ(nullptr, credentials.GetCertificate());
      EXPECT_EQ(0, credentials.ChainCount());
      EXPECT_FALSE(credentials.OwnsKey() || credentials.OwnsCertificate());
    } else {
      EXPECT_FALSE(e.Failed()) << testkit::Text(e);
      EXPECT_NE(nullptr, credentials.GetPrivateKey());
      EXPECT_NE(nullptr, credentials.GetCertificate());
      EXPECT_EQ(c.chain, credentials.ChainCount());
      // A SHA-1 fingerprint in colon-separated hex, as compared with openssl in a later test: 20
      // bytes give 40 digits plus 19 colons, 59 characters.
      EXPECT_EQ(59u, credentials.GetFingerprint().Length());
    }
    // Only the missing-certificate case is checked here. Its absence must be found before any file
    // is opened, so the counter stays where it was.
    if (c.message == &MsgNet::kSslNoCredentialFiles &&
        std::string(c.name) == "no certificate.txt") {
      EXPECT_EQ(opened, NetSslCredentials::FilesOpened());
    }
  }
}

// The credentials re-read after a reload free what they read before.
TEST_F(SslCredentialsTest, ReadingAgainReplacesTheOldMaterial) {
  const sslkit::Pki &pki = sslkit::SharedPki();
  KeyPtr ec = sslkit::NewKey(KeyType::kEc);
  KeyPtr rsa = sslkit::NewKey(KeyType::kRsa);
  CertPtr first = pki.Leaf(Spec("first"), ec.get());
  CertPtr second = pki.Leaf(Spec("second"), rsa.get());
  sslkit::SslDir dir;
  // The first read takes an EC key and a one-entry chain.
  ASSERT_TRUE(dir.Write(ec.get(), {first.get(), pki.intermediate()}));
  NetSslCredentials credentials;
  Error e;
  credentials.ReadCredentials(&e);
  ASSERT_FALSE(e.Failed()) << testkit::Text(e);
  std::string before = Str(credentials.GetFingerprint());
  // The same directory is rewritten with an RSA key and a lone leaf. The second read must drop the
  // old intermediate (chain 0) and switch the key type to RSA.
  ASSERT_TRUE(dir.Write(rsa.get(), {second.get()}));
  credentials.ReadCredentials(&e);
  ASSERT_FALSE(e.Failed()) << testkit::Text(e);
  EXPECT_NE(before, Str(credentials.GetFingerprint()));
  EXPECT_EQ(0, credentials.ChainCount());
  EXPECT_EQ(EVP_PKEY_RSA, EVP_PKEY_get_base_id(credentials.GetPrivateKey()));
}

// ---- Fingerprint and expiry ------------------------------------------

TEST_F(SslCredentialsTest, FingerprintAndExpiryAgreeWithOpenssl) {
  const sslkit::Pki &pki = sslkit::SharedPki();
  KeyPtr ec = sslkit::NewKey(KeyType::kEc);
  CertPtr leaf = pki.Leaf(Spec("localhost"), ec.get());
  CertSpec other_spec = Spec("another name");
  // This certificate differs in name, issuer and lifetime (90 days) but shares the EC key. An
  // equal fingerprint therefore shows the fingerprint depends only on the public key.
  other_spec.not_after = 90L * 86400;
  CertPtr other = sslkit::MakeCert(other_spec, ec.get(), nullptr, nullptr);
  sslkit::SslDir dir;
  ASSERT_TRUE(dir.Write(ec.get(), {leaf.get()}));

  NetSslCredentials credentials;
  Error e;
  credentials.ReadCredentials(&e);
  ASSERT_FALSE(e.Failed()) << testkit::Text(e);
  const std::string fingerprint = Str(credentials.GetFingerprint());

  // Another certificate over the same key. The fingerprint is a C text too:
  // the trace prints it as one.
  NetSslCredentials peer;
  {
    // kDebugSsl at level 3 captures the fingerprint line that SetPeerCertificate traces.
    testkit::TraceCapture trace(kDebugSsl, 3);
    peer.SetPeerCertificate(other.get(), nullptr, nullptr, &e);
    ASSERT_FALSE(e.Failed()) << testkit::Text(e);
    EXPECT_EQ(fingerprint, Str(peer.GetFingerprint()));
    // strlen equal to the size shows the text ends in a NUL right after the last hex digit.
    EXPECT_EQ(fingerprint.size(), std::strlen(peer.GetFingerprint().Text()));
    EXPECT_NE(std::string::npos,
              trace.text().find("GetFingerprintFromCert Fingerprint is: " +
                                fingerprint + "\n"))
        << trace.text();
  }

  StrBuf expiry;
  credentials.GetExpiration(&expiry);
  EXPECT_FALSE(expiry.IsEmpty());
  // An object without a certificate empties the buffer rather than leaving the previous date in
  // it.
  NetSslCredentials none;
  none.GetExpiration(&expiry);
  EXPECT_TRUE(expiry.IsEmpty());
  // Reads the date again, so expiry holds the leaf's date for the openssl comparison below.
  credentials.GetExpiration(&expiry);

  if (!sslkit::OpensslAvailable()) {
    GTEST_SKIP() << "openssl is not installed; scripts/test.sh installs it";
  }
  // openssl extracts the public key, re-encodes it as DER and hashes it with SHA-1 in colon form;
  // that digest is what GetFingerprint must equal.
  std::string digest = sslkit::Run(
      "openssl x509 -in " + dir.CertPath() +
      " -pubkey -noout | openssl pkey -pubin -outform DER | openssl dgst "
      "-sha1 -c");
  // "SHA1(stdin)= ab:cd:..."
  size_t eq = digest.find("= ");
  ASSERT_NE(std::string::npos, eq) << digest;
  // Keeps the digits after "= ", strips the trailing newline and upper-cases them to match the
  // fingerprint's upper-case hex.
  std::string expected = digest.substr(eq + 2);
  while (!expected.empty() && std::isspace(static_cast<unsigned char>(
                                  expected.back()))) {
    expected.pop_back();
  }
  std::transform(expected.begin(), expected.end(), expected.begin(),
                 [](unsigned char ch) { return std::toupper(ch); });
  EXPECT_EQ(expected, fingerprint);

  std::string end = sslkit::Run("openssl x509 -in " + dir.CertPath() +
                                " -enddate -noout");
  // The expiry text must equal exactly what openssl prints after "notAfter=".
  EXPECT_EQ("notAfter=" + testkit::Str(expiry) + "\n", end);
}

// Without a certificate, both GetFingerprintFromCert and SetPeerCertificate given a null leaf
// report kSslNoCredentials.
TEST_F(SslCredentialsTest, FingerprintWithoutCertificateFails) {
  NetSslCredentials credentials;
  Error e;
  credentials.GetFingerprintFromCert(&e);
  EXPECT_TRUE(e.HasMessage(MsgNet::kSslNoCredentials));
  Error peer;
  credentials.SetPeerCertificate(nullptr, nullptr, nullptr, &peer);
  EXPECT_TRUE(peer.HasMessage(MsgNet::kSslNoCredentials));
}

// ---- ValidateSubject -------------------------------------------------

TEST_F(SslCredentialsTest, ValidateSubjectMatchesNameAddressWildcardAndSans) {
  const sslkit::Pki &pki = sslkit::SharedPki();
  KeyPtr ec = sslkit::NewKey(KeyType::kEc);
  struct Case {
    const char *name;
    CertSpec spec;
    const char *host;
    const char *address;
    const MessageId *message;  // null: matches
  };
  // A plain CN and SAN DNS names compare to the host without regard to case, as the first and
  // seventh cases show.
  CertSpec host_cn = Spec("Server.Example.COM");
  CertSpec address_cn = Spec("127.0.0.1");
  CertSpec wildcard = Spec("*.example.com");
  CertSpec san_dns = Spec("nothing");
  san_dns.dns = {"other.example.org", "Alt.Example.com"};
  CertSpec san_ip4 = Spec("nothing");
  san_ip4.ips = {"10.0.0.1", "127.0.0.1"};
  CertSpec san_ip6 = Spec("nothing");
  san_ip6.ips = {"::1"};
  CertSpec san_nul = Spec("nothing");
  // The length of 26 is passed explicitly so the embedded NUL survives: 16 characters, the NUL,
  // then 9 more. The name's real length then exceeds its C string, and the certificate must be
  // called malformed instead of being matched on the prefix.
  san_nul.dns = {std::string("good.example.com\0.evil.org", 26)};
  // The wildcard cases show that "*" stands for exactly one leading label and the rest must match
  // in the same case, so "a.EXAMPLE.com", "example.com" and "a.b.example.com" are all refused.
  const Case cases[] = {
      {"CN is the host, other case", host_cn, "server.example.com", "",
       nullptr},
      {"CN is the address", address_cn, "localhost", "127.0.0.1", nullptr},
      {"wildcard CN", wildcard, "a.example.com", "", nullptr},
      {"wildcard CN, domain in other case", wildcard, "a.EXAMPLE.com", "",
       &MsgNet::kSslSubjectMismatch},
      {"wildcard CN, bare domain", wildcard, "example.com", "",
       &MsgNet::kSslSubjectMismatch},
      {"wildcard CN, two labels more", wildcard, "a.b.example.com", "",
       &MsgNet::kSslSubjectMismatch},
      {"SAN DNS, other case", san_dns, "alt.example.COM", "", nullptr},
      {"SAN IPv4", san_ip4, "localhost", "127.0.0.1", nullptr},
      {"SAN IPv6", san_ip6, "localhost", "::1", nullptr},
      {"SAN IPv6, other address", san_ip6, "localhost", "::2",
       &MsgNet::kSslSubjectMismatch},
      {"SAN DNS with a NUL", san_nul, "good.example.com", "",
       &MsgNet::kSslCertMalformed},
      {"empty host and address", Spec(""), "", "",
       &MsgNet::kSslSubjectMismatch},
      {"no match", host_cn, "elsewhere.example.com", "10.1.1.1",
       &MsgNet::kSslSubjectMismatch},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a leaf signed by the shared PKI from its own spec.
    CertPtr cert = pki.Leaf(c.spec, ec.get());
    ASSERT_TRUE(cert);
    NetSslCredentials credentials;
    Error e;
    // With no store and no chain, SetPeerCertificate only takes the certificate, which is all the
    // subject checks need.
    credentials.SetPeerCertificate(cert.get(), nullptr, nullptr, &e);
    ASSERT_FALSE(e.Failed()) << testkit::Text(e);
    credentials.ValidateSubject(StrPtr(c.host), StrPtr(c.address), &e);
    if (!c.message) {
      EXPECT_FALSE(e.Failed()) << testkit::Text(e);
      continue;
    }
    EXPECT_TRUE(e.HasMessage(*c.message)) << testkit::Text(e);
    // A malformed SAN is reported by itself, without a subject mismatch on top of it.
    if (c.message == &MsgNet::kSslCertMalformed) {
      EXPECT_FALSE(e.HasMessage(MsgNet::kSslSubjectMismatch));
    }
    if (c.message == &MsgNet::kSslSubjectMismatch) {
      // The mismatch text quotes the CN and the host. For the empty case both sets of parentheses
      // are empty.
      EXPECT_EQ("Certificate's subject (" + c.spec.cn +
                    ") doesn't match ZQPORT (" + c.host + ").",
                testkit::Text(e));
    }
  }
}

// ---- CheckCertChainOrder -------------------------------------------

TEST_F(SslCredentialsTest, ReversedChainFailsEveryPairAtEveryLevel) {
  const sslkit::Pki &pki = sslkit::SharedPki();
  KeyPtr rsa = sslkit::NewKey(KeyType::kRsa);
  CertPtr leaf = pki.Leaf(Spec("localhost"), rsa.get());
  sslkit::SslDir dir;
  // The file lists root, intermediate and leaf in that order, so the root becomes the certificate
  // and the other two become the chain (ChainCount 2).
  ASSERT_TRUE(dir.Write(rsa.get(), {pki.root(), pki.intermediate(), leaf.get()}));
  NetSslCredentials credentials;
  Error e;
  credentials.ReadCredentials(&e);
  ASSERT_FALSE(e.Failed()) << testkit::Text(e);
  ASSERT_EQ(2, credentials.ChainCount());

  // At both trace levels the incorrect-order lines appear; the "server cert" line appears only at
  // level 2 and above.
  for (int level : {0, 2}) {
    SCOPED_TRACE(level);
    testkit::TraceCapture trace(kDebugSsl, level);
    Error order;
    EXPECT_TRUE(credentials.CheckCertChainOrder(credentials.GetCertificate(),
                                                &order));
    // Three certificates form two adjacent pairs and both are out of order. That gives two trace
    // lines and two messages, the first of them kSslChainInvalid; a true return means the order is
    // wrong.
    EXPECT_EQ(2, order.MessageCount());
    EXPECT_TRUE(order.FirstMessageIs(MsgNet::kSslChainInvalid));
    const std::string &text = trace.text();
    size_t n = 0;
    // Counts every occurrence by restarting the search one character past each hit.
    for (size_t at = text.find("* Incorrect cert chain: cert #");
         at != std::string::npos;
         at = text.find("* Incorrect cert chain: cert #", at + 1)) {
      n++;
    }
    EXPECT_EQ(2u, n) << text;
    // The root is self-signed, so its issuer is itself rather than the intermediate that follows
    // it.
    EXPECT_NE(std::string::npos,
              text.find("* Incorrect cert chain: cert #0 '/O=QF Test/CN=QF "
                        "Test Root' was signed by '/O=QF Test/CN=QF Test "
                        "Root' but the next cert was #1 '/O=QF Test/CN=QF "
                        "Test Intermediate'.\n"))
        << text;
    EXPECT_EQ(level >= 2, text.find("server cert") != std::string::npos);
  }

  // In order, nothing is said.
  ASSERT_TRUE(dir.Write(rsa.get(), {leaf.get(), pki.intermediate(), pki.root()}));
  // Rewritten in leaf, intermediate, root order and re-read: CheckCertChainOrder returns false and
  // leaves order without messages.
  credentials.ReadCredentials(&e);
  ASSERT_FALSE(e.Failed());
  Error order;
  EXPECT_FALSE(credentials.CheckCertChainOrder(credentials.GetCertificate(),
                                               &order));
  EXPECT_FALSE(order.Failed());
  testkit::TraceCapture trace;
  // A null server certificate still counts as an invalid chain and produces exactly the one trace
  // line below.
  EXPECT_TRUE(credentials.CheckCertChainOrder(nullptr, &order));
  EXPECT_TRUE(order.HasMessage(MsgNet::kSslChainInvalid));
  EXPECT_EQ("NetSslCredentials::CheckCertChainOrder : server cert is NULL\n",
            trace.text());
}

// ---- SetPeerCertificate against a trusted store ----------------------

class SslVerifyTest : public SslCredentialsTest {
 protected:
  // Lets unique_ptr release stores with X509_STORE_free.
  struct StoreFree {
    void operator()(X509_STORE *s) const { X509_STORE_free(s); }
  };
  // A store trusting the shared root, loaded from a file or from a hashed
  // directory (null when that cannot be made here).
  std::unique_ptr<X509_STORE, StoreFree> Store(bool directory) {
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    // The root is written to roots.pem in dir_ in both modes. In directory mode, openssl rehash
    // then adds the subject-hash names that X509_STORE_load_path lookups need, and any failure
    // gives a null store.
    std::string file = dir_.path() + "/roots.pem";
    sslkit::WriteFile(file, sslkit::Pem(sslkit::SharedPki().root()), 0644);
    if (!directory) {
      if (X509_STORE_load_file(store.get(), file.c_str()) != 1) return nullptr;
      return store;
    }
    int status = -1;
    sslkit::Run("openssl rehash " + dir_.path() + " >/dev/null 2>&1", &status);
    if (status != 0) return nullptr;
    if (X509_STORE_load_path(store.get(), dir_.path().c_str()) != 1) {
      return nullptr;
    }
    return store;
  }

  // Holds roots.pem and the hashed links for as long as the fixture, and so every store built from
  // it, exists.
  sslkit::SslDir dir_;
};

TEST_F(SslVerifyTest, RecordsTheResultOfEveryDepth) {
  const sslkit::Pki &pki = sslkit::SharedPki();
  KeyPtr ec = sslkit::NewKey(KeyType::kEc);
  CertPtr leaf = pki.Leaf(Spec("localhost"), ec.get());
  for (bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "hashed directory" : "file");
    if (directory && !sslkit::OpensslAvailable()) {
      std::printf("[  SKIPPED ] openssl is not installed (openssl rehash)\n");
      continue;
    }
    auto store = Store(directory);
    ASSERT_TRUE(store);
    // The intermediate goes in as an untrusted extra. sk_X509_free releases only the stack, not
    // the certificates, and it runs right after the call, so SetPeerCertificate must not keep the
    // stack.
    STACK_OF(X509) *further = sk_X509_new_null();
    sk_X509_push(further, pki.intermediate());
    NetSslCredentials credentials;
    Error e;
    credentials.SetPeerCertificate(leaf.get(), further, store.get(), &e);
    sk_X509_free(further);
    ASSERT_FALSE(e.Failed()) << testkit::Text(e);
    // Depth 0 is the leaf, 1 the intermediate and 2 the trusted root, and all verify with 0. Depth
    // 3 was never visited and reads as -1.
    EXPECT_EQ(0, credentials.VerifyResult(0));
    EXPECT_EQ(0, credentials.VerifyResult(1));
    EXPECT_EQ(0, credentials.VerifyResult(2));
    EXPECT_EQ(-1, credentials.VerifyResult(3));
    EXPECT_FALSE(credentials.IsSelfSigned());
    // The chain holds the intermediate and the root but not the leaf, so the root sits at index 1.
    ASSERT_EQ(2, credentials.ChainCount());
    EXPECT_EQ(0, X509_cmp(pki.root(), credentials.GetChainCert(1)));
    credentials.ValidateChain(false, &e);
    EXPECT_FALSE(e.Failed()) << testkit::Text(e);
  }
}

TEST_F(SslVerifyTest, AChainOfSevenGrowsTheResults) {
  const sslkit::Pki &pki = sslkit::SharedPki();
  KeyPtr rsa = sslkit::NewKey(KeyType::kRsa);
  // root -> intermediate -> four more CAs -> leaf: depths 0 to 6.
  std::vector<CertPtr> cas;
  // Each new CA is issued by the one before it, starting with the intermediate, and all of them
  // use the same RSA key.
  X509 *issuer = pki.intermediate();
  for (int i = 0; i < 4; i++) {
    CertSpec s = Spec("QF Test CA " + std::to_string(i));
    s.ca = true;
    cas.push_back(sslkit::MakeCert(s, rsa.get(), issuer, rsa.get()));
    issuer = cas.back().get();
  }
  CertPtr leaf = sslkit::MakeCert(Spec("localhost"), rsa.get(), issuer,
                                  rsa.get());
  STACK_OF(X509) *further = sk_X509_new_null();
  // The extras are pushed from nearest the leaf outward: CA 3 down to CA 0, then the intermediate.
  for (auto it = cas.rbegin(); it != cas.rend(); ++it) {
    sk_X509_push(further, it->get());
  }
  sk_X509_push(further, pki.intermediate());
  auto store = Store(false);
  NetSslCredentials credentials;
  Error e;
  credentials.SetPeerCertificate(leaf.get(), further, store.get(), &e);
  sk_X509_free(further);
  ASSERT_FALSE(e.Failed()) << testkit::Text(e);
  // Results exist for depths 0 through 6, so the count must exceed 5.
  EXPECT_GT(credentials.VerifyResultCount(), 5);
  for (int d = 0; d <= 6; d++) EXPECT_EQ(0, credentials.VerifyResult(d)) << d;
  // Six entries: four CAs, the intermediate and the root; the leaf is not counted.
  EXPECT_EQ(6, credentials.ChainCount());
  credentials.ValidateChain(false, &e);
  EXPECT_FALSE(e.Failed()) << testkit::Text(e);
}

TEST_F(SslVerifyTest, SelfSignedUnknownIssuerAndExpiredLeaves) {
  const sslkit::Pki &pki = sslkit::SharedPki();
  KeyPtr ec = sslkit::NewKey(KeyType::kEc);
  auto store = Store(false);

  // Self-signed: one result, at depth 0.
  CertPtr self = sslkit::MakeCert(Spec("localhost"), ec.get(), nullptr, nullptr);
  NetSslCredentials credentials;
  Error e;
  credentials.SetPeerCertificate(self.get(), nullptr, store.get(), &e);
  ASSERT_FALSE(e.Failed()) << testkit::Text(e);
  // A self-signed leaf that the store does not hold gets this code at depth 0, the only depth with
  // a result.
  EXPECT_EQ(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, credentials.VerifyResult(0));
  EXPECT_TRUE(credentials.IsSelfSigned());
  {
    testkit::TraceCapture trace(kDebugSsl, 2);
    // With the allow flag, the failure is traced as "ignoring failure" and e stays clear. Without
    // it, ValidateChain adds kSslChainInvalid after a leading kNetError.
    credentials.ValidateChain(true, &e);
    EXPECT_FALSE(e.Failed()) << testkit::Text(e);
    EXPECT_NE(std::string::npos, trace.text().find("ignoring failure"))
        << trace.text();
  }
  credentials.ValidateChain(false, &e);
  EXPECT_TRUE(e.HasMessage(MsgNet::kSslChainInvalid)) << testkit::Text(e);
  EXPECT_TRUE(e.FirstMessageIs(MsgReporter::kNetError));

  // Unknown issuer: the intermediate is not sent.
  CertPtr leaf = pki.Leaf(Spec("localhost"), ec.get());
  // e is reused, so it is reset before each scenario; otherwise earlier messages would still be
  // present.
  e.Reset();
  credentials.SetPeerCertificate(leaf.get(), nullptr, store.get(), &e);
  ASSERT_FALSE(e.Failed());
  EXPECT_EQ(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
            credentials.VerifyResult(0));
  EXPECT_TRUE(credentials.IsSelfSigned());  // only the leaf took part
  credentials.ValidateChain(false, &e);
  EXPECT_TRUE(e.HasMessage(MsgNet::kSslChainInvalid));

  // Expired: refused before any verification.
  CertSpec old = Spec("localhost");
  old.not_before = -2 * 86400;
  old.not_after = -86400;
  CertPtr expired = pki.Leaf(old, ec.get());
  e.Reset();
  // The date check comes before verification: the certificate is not kept and no depth gets a
  // result.
  credentials.SetPeerCertificate(expired.get(), nullptr, store.get(), &e);
  EXPECT_TRUE(e.HasMessage(MsgNet::kSslCertDateRange));
  EXPECT_EQ(nullptr, credentials.GetCertificate());
  EXPECT_EQ(-1, credentials.VerifyResult(0));

  // Never verified: nothing can pass.
  NetSslCredentials unverified;
  Error none;
  // Without a store no verification runs, so ValidateChain refuses even when the allow flag is
  // set.
  unverified.SetPeerCertificate(leaf.get(), nullptr, nullptr, &none);
  unverified.ValidateChain(true, &none);
  EXPECT_TRUE(none.HasMessage(MsgNet::kSslChainInvalid));
}

// A chain that cannot be built up to a trusted root records a result only at
// the depth where building stopped: the walk judges that result, so the allow
// flag lets a tolerated code pass while a clear flag refuses it.
TEST_F(SslVerifyTest, AChainWithAnUntrustedRootIsJudgedWhereBuildingStopped) {
  const sslkit::Pki &pki = sslkit::SharedPki();
  KeyPtr ec = sslkit::NewKey(KeyType::kEc);
  CertPtr leaf = pki.Leaf(Spec("localhost"), ec.get());
  // An empty store trusts nothing, so building stops either where an issuer is missing or at a
  // self-signed root it does not trust.
  std::unique_ptr<X509_STORE, StoreFree> empty(X509_STORE_new());
  struct Case {
    const char *name;
    std::vector<X509 *> further;
    int depth;  // the only depth with a result
    int code;
    const char *want;  // the refusal without the allow flag, newest first
  };
  // Without the root, building stops at the intermediate (depth 1) because its issuer cannot be
  // found. With the root sent, it stops at the root (depth 2) as a self-signed certificate in the
  // chain.
  const Case kCases[] = {
      {"the root not sent", {pki.intermediate()}, 1,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
       "Certificate chain failed validation.\n"
       "NetSslCredentials::ValidateChain X509_verify_cert: X509_V_ERR_20: "
       "unable to get local issuer certificate, depth=1 /O=QF Test/CN=QF "
       "Test Intermediate depth=1 issuer= /O=QF Test/CN=QF Test Root\n"},
      {"the untrusted root sent", {pki.intermediate(), pki.root()}, 2,
       X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN,
       "Certificate chain failed validation.\n"
       "NetSslCredentials::ValidateChain X509_verify_cert: X509_V_ERR_19: "
       "self-signed certificate in certificate chain, depth=2 /O=QF Test/CN=QF "
       "Test Root depth=2 "},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    STACK_OF(X509) *further = sk_X509_new_null();
    for (X509 *x : c.further) sk_X509_push(further, x);
    NetSslCredentials credentials;
    Error e;
    credentials.SetPeerCertificate(leaf.get(), further, empty.get(), &e);
    sk_X509_free(further);
    ASSERT_FALSE(e.Failed()) << testkit::Text(e);
    // Checks one depth past the stopping point as well; every depth except the stopping one must
    // read -1.
    for (int d = 0; d <= c.depth + 1; d++) {
      EXPECT_EQ(d == c.depth ? c.code : -1, credentials.VerifyResult(d)) << d;
    }
    EXPECT_FALSE(credentials.IsSelfSigned());
    {
      testkit::TraceCapture trace(kDebugSsl, 2);
      credentials.ValidateChain(true, &e);
      // With the allow flag nothing is added to e, so the refusal that follows starts from an
      // empty error.
      EXPECT_EQ("", testkit::Text(e));
      EXPECT_NE(std::string::npos, trace.text().find("ignoring failure"))
          << trace.text();
    }
    credentials.ValidateChain(false, &e);
    EXPECT_EQ(c.want, testkit::Text(e));
    // Two messages: kNetError first, then the validation failure that carries the depth details.
    ASSERT_EQ(2, e.MessageCount());
    EXPECT_TRUE(e.FirstMessageIs(MsgReporter::kNetError));
  }
}

// The verification made during a client's handshake stands for the one
// SetPeerCertificate would make, for exactly the same store, leaf and chain;
// anything else is verified afresh.
TEST_F(SslVerifyTest, AHandshakeVerificationStandsOnlyForTheSameChain) {
  const sslkit::Pki &pki = sslkit::SharedPki();
  KeyPtr ec = sslkit::NewKey(KeyType::kEc);
  CertPtr leaf = pki.Leaf(Spec("localhost"), ec.get());
  CertPtr self =
      sslkit::MakeCert(Spec("localhost"), ec.get(), nullptr, nullptr);
  auto trusted = Store(false);
  ASSERT_TRUE(trusted);
  std::unique_ptr<X509_STORE, StoreFree> empty(X509_STORE_new());
  // Builds a stack the way a handshake would see it: the leaf first, optionally followed by the
  // intermediate. The caller frees the stack.
  auto chain = [&](bool with_intermediate) {
    STACK_OF(X509) *further = sk_X509_new_null();
    sk_X509_push(further, leaf.get());
    if (with_intermediate) sk_X509_push(further, pki.intermediate());
    return further;
  };
  struct Case {
    const char *name;
    X509_STORE *handshake_store;
    X509_STORE *store;
    X509 *peer;
    bool handshake_intermediate;
    bool intermediate;
    bool reused;
    int depth0;
    int chain_count;
  };
  // Only the first case reuses the handshake result. A missing intermediate, a different leaf or a
  // different store each leads to a fresh verification against the store passed later; that is why
  // "another store" still passes with the trusted store.
  const Case kCases[] = {
      {"same chain and store", trusted.get(), trusted.get(), leaf.get(), true,
       true, true, X509_V_OK, 2},
      {"the intermediate missing later", trusted.get(), trusted.get(),
       leaf.get(), true, false, false,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 0},
      {"another leaf", trusted.get(), trusted.get(), self.get(), true, true,
       false, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, 0},
      {"another store", empty.get(), trusted.get(), leaf.get(), true, true,
       false, X509_V_OK, 2},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    NetSslCredentials credentials;
    STACK_OF(X509) *seen = chain(c.handshake_intermediate);
    int error = -1;
    // Returns 1 and X509_V_OK for the trusted store, 0 and an error for the empty one, and records
    // no depth results yet.
    int verified = credentials.VerifyForHandshake(c.handshake_store, leaf.get(),
                                                  seen, &error);
    bool trusted_handshake = c.handshake_store == trusted.get();
    EXPECT_EQ(trusted_handshake ? 1 : 0, verified);
    EXPECT_EQ(trusted_handshake, error == X509_V_OK) << error;
    // Nothing is recorded until SetPeerCertificate takes it.
    EXPECT_EQ(-1, credentials.VerifyResult(0));
    sk_X509_free(seen);

    STACK_OF(X509) *further = chain(c.intermediate);
    Error e;
    // Captures only the SetPeerCertificate call, which is where any fresh verification happens.
    testkit::TraceCapture trace(kDebugSsl, 2);
    credentials.SetPeerCertificate(c.peer, further, c.store, &e);
    sk_X509_free(further);
    ASSERT_FALSE(e.Failed()) << testkit::Text(e);
    // Each depth a verification visits is traced as it is visited.
    EXPECT_EQ(c.reused, trace.text().find("depth=0") == std::string::npos)
        << trace.text();
    EXPECT_EQ(c.depth0, credentials.VerifyResult(0));
    // The chain is kept only when verification succeeds, with 2 entries (intermediate and root);
    // the failing cases leave 0.
    EXPECT_EQ(c.chain_count, credentials.ChainCount());
    if (c.chain_count == 2) {
      EXPECT_EQ(X509_V_OK, credentials.VerifyResult(2));
      EXPECT_EQ(0, X509_cmp(pki.root(), credentials.GetChainCert(1)));
    }
  }
}

}  // namespace
