// The key material of one side of a TLS connection, and the checks made on
// it.
//
// A server reads its private key and certificate chain from two PEM files in
// the directory named by the setting ZQSSLDIR ("privatekey.txt" and
// "certificate.txt": the key, then the leaf and the certificates that sign
// it, each followed by its signer) and refuses them when they are missing,
// unsafe, out of date or of a key type it cannot serve. On this platform
// "safe" means: the directory is owned by the effective user and writable by
// nobody else; the key file is owned by that user and open to nobody else;
// the certificate file is owned by that user and writable by nobody else.
//
// A client keeps the certificate that the server presented, verifies it
// against a trusted store and records, depth by depth, the verification
// result (-1 for a depth that took no part). ValidateChain, ValidateSubject
// and IsSelfSigned decide from those records.
//
// The fingerprint of a key is the SHA-1 digest of its DER-encoded
// SubjectPublicKeyInfo as 20 upper-case hex pairs joined by ":" (59
// characters): the same key gives the same fingerprint in any certificate.
//
// Ownership: the key, the leaf and the chain a server read are owned here
// and freed by Release or the destructor; the flags say what is owned. A
// client's leaf comes from its connection and is not owned; the chain
// entries a verification records hold their own references (they may come
// from a store that outlives nothing here) and are always freed here.
//
// Thread rules: an object belongs to one endpoint or transport and to one
// thread at a time. Private keys are never printed or traced.
#ifndef QF_NET_NETSSLCREDENTIALS_H_
#define QF_NET_NETSSLCREDENTIALS_H_

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <vector>

#include "foundation/error.h"
#include "foundation/strbuf.h"

class NetSslCredentials {
 public:
  // Reads the directory from the setting ZQSSLDIR (a service's own settings
  // first); unset leaves it empty.
  NetSslCredentials();
  ~NetSslCredentials();
  NetSslCredentials(const NetSslCredentials &) = delete;
  NetSslCredentials &operator=(const NetSslCredentials &) = delete;

  // Server: reads and checks the key, the certificate and the chain. On
  // failure nothing is held.
  void ReadCredentials(Error *e);
  void ValidateSslDir(Error *e);
  void ValidateCredentialFiles(Error *e);
  void ValidateCertDateRange(X509 *certificate, Error *e);
  void GetFingerprintFromCert(Error *e);
  const StrPtr &GetFingerprint() const { return fingerprint_; }
  // The expiry time of the certificate as OpenSSL prints it; empty without
  // one or on failure (traced only).
  void GetExpiration(StrBuf *out);
  EVP_PKEY *GetPrivateKey() const { return private_key_; }
  X509 *GetCertificate() const { return certificate_; }
  // Entry index of the chain; null outside it.
  X509 *GetChainCert(int index) const;
  int ChainCount() const { return static_cast<int>(chain_.size()); }

  // Server: true (with one message per wrong pair) when a certificate of
  // the chain is not followed by the one whose subject is its issuer.
  bool CheckCertChainOrder(X509 *leaf, Error *e);

  // Client: takes the server's certificate (not owned) and, with a store,
  // verifies it with the further certificates of the connection.
  void SetPeerCertificate(X509 *certificate, STACK_OF(X509) * further,
                          X509_STORE *store, Error *e);
  // Client: the handshake of ssl verifies the server's chain through these
  // credentials (VerifyDuringHandshake); they must outlive the handshake.
  static void AttachToConnection(SSL *ssl, NetSslCredentials *credentials);
  // Given to OpenSSL as the client context's verification of the server's
  // chain, which a connection's verify mode leaves without consequence:
  // verifies it as SetPeerCertificate does, through the credentials
  // attached to the connection, and keeps the records; SetPeerCertificate
  // takes them for the same store, leaf and chain instead of verifying a
  // second time. A connection without credentials gets OpenSSL's own
  // verification.
  static int VerifyDuringHandshake(X509_STORE_CTX *ctx, void *unused);
  // That verification: X509_verify_cert's result, its code in *error.
  int VerifyForHandshake(X509_STORE *store, X509 *leaf,
                         STACK_OF(X509) * further, int *error);
  // Only the leaf took part in the verification.
  bool IsSelfSigned() const;
  // Turns the recorded results into errors; allow tolerates the codes of
  // an untrusted or self-signed chain (traced only).
  void ValidateChain(bool allow, Error *e);
  // Matches the certificate against the host or address connected to.
  void ValidateSubject(const StrPtr &host, const StrPtr &address, Error *e);

  void Release(bool free_certificate, bool free_key);
  void SetOwnsCertificate(bool owns) { owns_certificate_ = owns; }
  void SetOwnsKey(bool owns) { owns_key_ = owns; }
  bool OwnsCertificate() const { return owns_certificate_; }
  bool OwnsKey() const { return owns_key_; }

  // The recorded verification result of depth; -1 past the array.
  int VerifyResult(int depth) const;
  int VerifyResultCount() const {
    return static_cast<int>(verify_results_.size());
  }
  const StrPtr &SslDir() const { return ssl_dir_; }

  // Credential files opened by any object of the process (tests use it to
  // see that a check stopped before opening).
  static int FilesOpened();

 private:
  // Where a verification records, depth by depth, its results and the
  // certificates above the leaf (each entry holding a reference).
  struct VerifyRecords {
    std::vector<int> *results;
    std::vector<X509 *> *chain;
    bool *chain_refs;
  };
  // A verification made during the handshake, until SetPeerCertificate
  // takes or drops it. The store only identifies; leaf and further hold
  // references, so that they can be compared with what is given later.
  struct HandshakeVerification {
    X509_STORE *store = nullptr;
    X509 *leaf = nullptr;
    STACK_OF(X509) *further = nullptr;
    std::vector<int> results;
    std::vector<X509 *> chain;
    bool chain_refs = false;

    bool Matches(X509_STORE *s, X509 *l, STACK_OF(X509) * f) const;
    void Clear();
  };

  static int VerifyCallback(int ok, X509_STORE_CTX *ctx);
  // Verifies leaf with further against store into records (results all -1
  // before); X509_verify_cert's result, its code in *error.
  static int RunVerification(X509_STORE *store, X509 *leaf,
                             STACK_OF(X509) * further, VerifyRecords *records,
                             int *error);
  // Grows the results so that depth is inside (new entries -1).
  static void GrowResults(std::vector<int> *results, int depth);
  void GrowResults(int depth) { GrowResults(&verify_results_, depth); }
  void FreeChain();
  void Fail(Error *e);
  bool FilePath(const char *name, StrBuf *out) const;

  EVP_PKEY *private_key_ = nullptr;
  X509 *certificate_ = nullptr;
  std::vector<X509 *> chain_;
  std::vector<int> verify_results_;
  StrBuf fingerprint_;
  StrBuf ssl_dir_;
  bool owns_certificate_ = false;
  bool owns_key_ = false;
  // The chain entries hold references of their own (client side).
  bool chain_refs_ = false;
  HandshakeVerification handshake_;
};

#endif  // QF_NET_NETSSLCREDENTIALS_H_
