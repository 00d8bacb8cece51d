/*
 * Builds keys, certificates and PEM texts with libcrypto, and manages the temporary ZQSSLDIR
 * directory. MakeCert does the core work: NewKey supplies keys, Pki calls MakeCert twice to chain
 * an intermediate under a self-signed root, and Leaf signs further certificates with the same key.
 * Pem and PrivateKeyPem write into a memory BIO that BioString copies out and frees, and
 * SslDir::Write stores those texts in the directory's two files. Serial numbers come from one
 * mutex-guarded counter, so certificates made in one process get distinct serials.
 */
#include "tests/support/sslkit.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace sslkit {

namespace {

// Makes DSA parameters first, then a key from them; null when parameter generation fails.
KeyPtr MakeDsaKey() {
  // 1024-bit parameters: the key only has to be of the refused kind, and
  // larger parameters take seconds to make.
  EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
  EVP_PKEY *params = nullptr;
  if (!pctx || EVP_PKEY_paramgen_init(pctx) != 1 ||
      EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx, 1024) != 1 ||
      EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx, 160) != 1 ||
      EVP_PKEY_paramgen(pctx, &params) != 1) {
    EVP_PKEY_CTX_free(pctx);
    return nullptr;
  }
  EVP_PKEY_CTX_free(pctx);
  EVP_PKEY_CTX *kctx = EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr);
  // key stays null if key generation fails, so the caller gets an empty KeyPtr.
  EVP_PKEY *key = nullptr;
  if (kctx && EVP_PKEY_keygen_init(kctx) == 1) EVP_PKEY_keygen(kctx, &key);
  EVP_PKEY_CTX_free(kctx);
  EVP_PKEY_free(params);
  return KeyPtr(key);
}

// Takes ownership of bio and frees it; bytes are copied by length so NULs survive, and the result
// is empty when the BIO has no buffer.
std::string BioString(BIO *bio) {
  BUF_MEM *mem = nullptr;
  BIO_get_mem_ptr(bio, &mem);
  std::string out = mem ? std::string(mem->data, mem->length) : std::string();
  BIO_free(bio);
  return out;
}

void AddExtension(X509 *cert, X509 *issuer, int nid, const char *value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Without an issuer the certificate is its own issuer context, so extensions like the "hash" key
  // identifier still work for self-signed certificates. An extension that fails to build is
  // silently left out.
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

void AddAltNames(X509 *cert, const CertSpec &spec) {
  // With both lists empty no subjectAltName extension is added at all.
  if (spec.dns.empty() && spec.ips.empty()) return;
  GENERAL_NAMES *names = sk_GENERAL_NAME_new_null();
  for (const std::string &dns : spec.dns) {
    GENERAL_NAME *g = GENERAL_NAME_new();
    ASN1_IA5STRING *s = ASN1_IA5STRING_new();
    // Set by length, so a NUL byte inside stays.
    ASN1_STRING_set(s, dns.data(), static_cast<int>(dns.size()));
    GENERAL_NAME_set0_value(g, GEN_DNS, s);
    sk_GENERAL_NAME_push(names, g);
  }
  for (const std::string &ip : spec.ips) {
    ASN1_OCTET_STRING *bytes = a2i_IPADDRESS(ip.c_str());
    // A text that does not parse as an IP address is skipped rather than failing the certificate.
    if (!bytes) continue;
    GENERAL_NAME *g = GENERAL_NAME_new();
    GENERAL_NAME_set0_value(g, GEN_IPADD, bytes);
    sk_GENERAL_NAME_push(names, g);
  }
  // The names are encoded into the certificate, so the stack is freed right after.
  X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 0, 0);
  GENERAL_NAMES_free(names);
}

}  // namespace

KeyPtr NewKey(KeyType type) {
  switch (type) {
    case KeyType::kRsa: {
      // Generated once on the first RSA request; a failure stays null, so every later RSA request
      // returns null too. Each call takes its own reference, so freeing a returned KeyPtr leaves
      // the shared key alive.
      static EVP_PKEY *rsa = EVP_RSA_gen(2048);
      if (!rsa) return nullptr;
      EVP_PKEY_up_ref(rsa);
      return KeyPtr(rsa);
    }
    case KeyType::kEc:
      return KeyPtr(EVP_EC_gen("P-256"));
    case KeyType::kEd25519:
      return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    case KeyType::kDsa:
      return MakeDsaKey();
  }
  // Reached only for a value outside the enum.
  return nullptr;
}

CertPtr MakeCert(const CertSpec &spec, EVP_PKEY *key, X509 *issuer,
                 EVP_PKEY *issuer_key) {
  static std::mutex serial_lock;
  static long serial = 1000;
  CertPtr cert(X509_new());
  // Versions count from zero, so 2 means an X.509 v3 certificate, which the extensions need.
  X509_set_version(cert.get(), 2);
  {
    std::lock_guard<std::mutex> hold(serial_lock);
    // Pre-incremented: the first certificate gets serial 1001.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
  }
  // Offsets are seconds from now; the defaults give validity from an hour ago until 30 days
  // (2,592,000 s) ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), spec.not_before);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), spec.not_after);
  X509_set_pubkey(cert.get(), key);
  X509_NAME *name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("QF Test"),
                             -1, -1, 0);
  if (!spec.cn.empty()) {
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char *>(spec.cn.c_str()), -1, -1, 0);
  }
  // With no issuer, the issuer name equals the subject, making the certificate self-signed.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer)
                                          : name);
  AddExtension(cert.get(), issuer, NID_basic_constraints,
               spec.ca ? "critical,CA:TRUE" : "CA:FALSE");
  AddExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
  if (spec.ca) {
    AddExtension(cert.get(), issuer, NID_key_usage,
                 "critical,keyCertSign,cRLSign");
  }
  AddAltNames(cert.get(), spec);
  EVP_PKEY *signer = issuer ? issuer_key : key;
  const int id = EVP_PKEY_get_base_id(signer);
  // Ed25519 and Ed448 sign without a separate digest, so they need a null md; every other key type
  // uses SHA-256.
  const EVP_MD *md =
      (id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448) ? nullptr : EVP_sha256();
  if (X509_sign(cert.get(), signer, md) <= 0) return nullptr;
  return cert;
}

// Root and intermediate share one RSA key, the process's shared key, so intermediate_key is also
// the root's key.
Pki::Pki() : key_(NewKey(KeyType::kRsa)) {
  CertSpec root_spec;
  root_spec.cn = "QF Test Root";
  root_spec.ca = true;
  root_ = MakeCert(root_spec, key_.get(), nullptr, nullptr);
  CertSpec mid_spec;
  mid_spec.cn = "QF Test Intermediate";
  mid_spec.ca = true;
  intermediate_ = MakeCert(mid_spec, key_.get(), root_.get(), key_.get());
}

CertPtr Pki::Leaf(const CertSpec &spec, EVP_PKEY *key) const {
  return MakeCert(spec, key, intermediate_.get(), key_.get());
}

const Pki &SharedPki() {
  // Never deleted, so it is still usable during static destruction.
  static const Pki *pki = new Pki();
  return *pki;
}

std::string Pem(X509 *cert) { return Pem(std::vector<X509 *>{cert}); }

std::string Pem(const std::vector<X509 *> &certs) {
  BIO *bio = BIO_new(BIO_s_mem());
  for (X509 *c : certs) PEM_write_bio_X509(bio, c);
  return BioString(bio);
}

std::string PrivateKeyPem(EVP_PKEY *key) {
  BIO *bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  return BioString(bio);
}

bool WriteFile(const std::string &path, const std::string &text, int mode) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  // False if the write, the close or the chmod fails; the mode is applied after the text is
  // written.
  return ok && chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

SslDir::SslDir() {
  char pattern[] = "/tmp/qf_ssl_XXXXXX";
  // If mkdtemp fails, path_ stays empty and ZQSSLDIR is set to an empty string.
  if (mkdtemp(pattern)) {
    path_ = pattern;
    chmod(path_.c_str(), 0700);
  }
  // The previous value is saved so the destructor can restore it, or unset the variable when there
  // was none.
  const char *old = std::getenv("ZQSSLDIR");
  had_old_ = old != nullptr;
  if (old) old_ = old;
  setenv("ZQSSLDIR", path_.c_str(), 1);
}

SslDir::~SslDir() {
  if (had_old_) {
    setenv("ZQSSLDIR", old_.c_str(), 1);
  } else {
    unsetenv("ZQSSLDIR");
  }
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

bool SslDir::Write(EVP_PKEY *key, const std::vector<X509 *> &certs) {
  bool ok = true;
  // The certificate file is written even when the key file fails; the result is false if either
  // failed.
  if (key) ok = WriteFile(KeyPath(), PrivateKeyPem(key), 0600);
  return WriteFile(CertPath(), Pem(certs), 0644) && ok;
}

bool OpensslAvailable() {
  int status = -1;
  // status stays -1 when the command cannot be started, so only a run that exits with 0 counts.
  Run("openssl version >/dev/null 2>&1", &status);
  return status == 0;
}

std::string Run(const std::string &command, int *status) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
  int rc = pclose(p);
  // -1 when the command ended by a signal rather than exiting.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace sslkit
