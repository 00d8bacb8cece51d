// The certificate factory of the TLS tests: keys, certificates and the
// ZQSSLDIR directory a server reads, all made at run time with libcrypto
// (nothing of it is kept in the source tree).
//
//   sslkit::Pki pki;                      // a root CA and an intermediate
//   sslkit::CertPtr leaf = pki.Leaf({.cn = "localhost"}, key.get());
//   sslkit::SslDir dir;                   // a fresh 0700 directory, ZQSSLDIR
//   dir.Write(key.get(), {leaf.get(), pki.intermediate()});
//
// RSA keys are 2048 bits and made once per process (every RSA request gets a
// reference to the same key); EC keys are P-256.
//
// Secrets: the kit writes private keys only into the files a test asks for
// (mode 0600) and never prints them.
#ifndef QF_TESTS_SUPPORT_SSLKIT_H_
#define QF_TESTS_SUPPORT_SSLKIT_H_

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace sslkit {

struct KeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509 *c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

enum class KeyType { kRsa, kEc, kEd25519, kDsa };

// A new key of type (for RSA, another reference to the process's one).
KeyPtr NewKey(KeyType type);

// What a certificate says. Times are seconds from now.
struct CertSpec {
  std::string cn;
  std::vector<std::string> dns;  // SAN DNS names; may hold a NUL byte
  std::vector<std::string> ips;  // SAN IP addresses as text
  long not_before = -3600;
  long not_after = 30L * 86400;
  bool ca = false;
};

// A certificate for key, signed by issuer_key under issuer's subject; self
// signed when issuer is null.
CertPtr MakeCert(const CertSpec &spec, EVP_PKEY *key, X509 *issuer,
                 EVP_PKEY *issuer_key);

// A root CA ("QF Test Root") and an intermediate it signs ("QF Test
// Intermediate"), both RSA.
class Pki {
 public:
  Pki();
  X509 *root() const { return root_.get(); }
  X509 *intermediate() const { return intermediate_.get(); }
  EVP_PKEY *intermediate_key() const { return key_.get(); }
  // A leaf for key signed by the intermediate.
  CertPtr Leaf(const CertSpec &spec, EVP_PKEY *key) const;

 private:
  KeyPtr key_;
  CertPtr root_;
  CertPtr intermediate_;
};

// One Pki for the whole process (made on first use, never freed).
const Pki &SharedPki();

// PEM texts.
std::string Pem(X509 *cert);
std::string Pem(const std::vector<X509 *> &certs);
std::string PrivateKeyPem(EVP_PKEY *key);
// Writes text to path with mode; false on failure.
bool WriteFile(const std::string &path, const std::string &text, int mode);

// A fresh directory "/tmp/qf_ssl_XXXXXX" (mode 0700) named by the ZQSSLDIR
// environment variable while the object lives; removed with its contents
// afterwards, and ZQSSLDIR put back.
class SslDir {
 public:
  SslDir();
  ~SslDir();
  SslDir(const SslDir &) = delete;
  SslDir &operator=(const SslDir &) = delete;

  const std::string &path() const { return path_; }
  std::string KeyPath() const { return path_ + "/privatekey.txt"; }
  std::string CertPath() const { return path_ + "/certificate.txt"; }
  // "privatekey.txt" (0600) with key, "certificate.txt" (0644) with the
  // certificates in order; a null key writes no key file.
  bool Write(EVP_PKEY *key, const std::vector<X509 *> &certs);

 private:
  std::string path_;
  bool had_old_ = false;
  std::string old_;
};

// Whether the openssl program can be run here.
bool OpensslAvailable();
// The standard output of "sh -c command"; the exit status in *status.
std::string Run(const std::string &command, int *status = nullptr);

}  // namespace sslkit

#endif  // QF_TESTS_SUPPORT_SSLKIT_H_
