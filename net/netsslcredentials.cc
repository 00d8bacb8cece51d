/*
 * Loads this side's private key and certificate chain from the directory named by the ZQSSLDIR
 * setting, and checks a peer's certificate. Local loading checks ownership and permissions, the
 * key type and every certificate's validity dates, then stores an uppercase colon-separated SHA-1
 * fingerprint of the leaf's public key. Peer chains are verified by OpenSSL; VerifyCallback writes
 * each depth's code into verify_results_ and each certificate above the leaf into chain_. A
 * verification run during the handshake is kept in handshake_, and SetPeerCertificate reuses it
 * when the same store and certificates come back. ValidateChain, ValidateSubject and
 * CheckCertChainOrder then judge those records, the names and the order of the chain.
 */
#include "net/netsslcredentials.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/debug.h"
#include "foundation/errorreporter.h"
#include "foundation/msgreporter.h"
#include "foundation/pathsys.h"
#include "foundation/settingsstore.h"
#include "net/msgnet.h"
#include "net/netutils.h"

namespace {

// FilePath joins both names onto ssl_dir_. The certificate file holds the leaf first, followed by
// any chain certificates.
constexpr const char *kKeyFile = "privatekey.txt";
constexpr const char *kCertFile = "certificate.txt";
// verify_results_ starts with this many -1 entries; GrowResults adds more when a deeper depth is
// reported.
constexpr int kInitialResults = 5;
// Upper bound, in bytes, on the DER public key that GetFingerprintFromCert will buffer.
constexpr int kMaxPublicKeyLength = 20480;

// Counts open attempts on credential files. It is incremented before each fopen, so failed opens
// count too.
std::atomic<int> g_files_opened{0};

// The verification context's slot for the credentials, registered once.
CRYPTO_ONCE g_index_once = CRYPTO_ONCE_STATIC_INIT;
// Stays -1 until RunVerification registers it through g_index_once. VerifyCallback reads the
// VerifyRecords pointer stored in this slot.
int g_verify_index = -1;
void RegisterVerifyIndex() {
  g_verify_index =
      X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
}

int SslLevel() { return DebugLevel(kDebugSsl); }

// OpenSSL's text of its last error, at most 256 bytes.
void LastSslErrorText(StrBuf *out) {
  char text[256];
  // ERR_error_string_n truncates the text to fit the buffer. Peeking leaves the error on the
  // queue.
  ERR_error_string_n(ERR_peek_last_error(), text, sizeof(text));
  out->AssignText(text);
}

// Failures are traced from level 1, successes only from level 3.
void TraceFailed(const char *step, const StrPtr &why) {
  if (SslLevel() >= 1) {
    TunableTable::DebugPrint("%s Failed: %s\n", step, why.Text());
  }
}
void TraceFailedOs(const char *step) {
  StrBuf text;
  // Uses the system error text, not OpenSSL's.
  SystemErrorText(&text);
  TraceFailed(step, text);
}
void TraceSuccess(const char *step) {
  if (SslLevel() >= 3) TunableTable::DebugPrint("%s Successfully called.\n", step);
}

// The name in OpenSSL's one-line form.
StrBuf OneLine(const X509_NAME *name) {
  StrBuf out;
  // A null name, or a failed conversion, yields an empty text. The buffer from X509_NAME_oneline
  // is freed after it is copied.
  char *text = name ? X509_NAME_oneline(name, nullptr, 0) : nullptr;
  if (text) {
    out.AssignText(text);
    OPENSSL_free(text);
  }
  return out;
}

// The contents of a memory BIO as a text.
StrBuf BioText(BIO *bio) {
  StrBuf out;
  BUF_MEM *mem = nullptr;
  if (BIO_get_mem_ptr(bio, &mem) == 1 && mem) {
    // A memory BIO's data has no terminator, so exactly length bytes are copied and then
    // terminated.
    out.Set(mem->data, static_cast<uint32_t>(mem->length));
    out.NulTerminate();
  }
  return out;
}

struct BioFree {
  void operator()(BIO *b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
struct NamesFree {
  void operator()(GENERAL_NAMES *n) const { GENERAL_NAMES_free(n); }
};
using NamesPtr = std::unique_ptr<GENERAL_NAMES, NamesFree>;

// Null when the certificate has no subjectAltName extension; NamesPtr frees the decoded list.
NamesPtr AltNames(X509 *cert) {
  return NamesPtr(static_cast<GENERAL_NAMES *>(
      X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
}

// Debug printer: "+ #n label: Subject: name" (or Issuer).
void PrintName(X509 *cert, int number, const char *label, bool issuer) {
  // The line is built in a memory BIO and printed in one call. If the BIO cannot be made, nothing
  // is printed.
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return;
  BIO_printf(bio.get(), "+");
  if (number >= 0) BIO_printf(bio.get(), " #%d", number);
  BIO_printf(bio.get(), " %s: ", label);
  BIO_printf(bio.get(), "%s", issuer ? "Issuer:  " : "Subject: ");
  if (cert) {
    StrBuf name =
        OneLine(issuer ? X509_get_issuer_name(cert) : X509_get_subject_name(cert));
    BIO_printf(bio.get(), "%s", name.Text());
  } else {
    BIO_printf(bio.get(), "<no cert>");
  }
  StrBuf text = BioText(bio.get());
  TunableTable::DebugPrint("%s%s", text.Text(), "\n");
}

// Debug printer of the alternative names: "+ #n/a label : DNS:name".
void PrintAltNames(X509 *cert, int number, const char *label) {
  if (!cert) return;
  NamesPtr names = AltNames(cert);
  if (!names) return;
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return;
  int n = sk_GENERAL_NAME_num(names.get());
  for (int i = 0; i < n; i++) {
    const GENERAL_NAME *g = sk_GENERAL_NAME_value(names.get(), i);
    // Entries are lettered a to z and wrap after 26, so the 27th is 'a' again. Only DNS and IP
    // entries are printed.
    char letter = static_cast<char>('a' + i % 26);
    if (g->type == GEN_DNS) {
      BIO_printf(bio.get(), "+ #%d/%c %s : DNS:%s%s", number, letter, label,
                 reinterpret_cast<const char *>(
                     ASN1_STRING_get0_data(g->d.dNSName)),
                 "\n");
    } else if (g->type == GEN_IPADD) {
      int len = ASN1_STRING_length(g->d.iPAddress);
      StrBuf ip("unknown");
      // Only 4-byte (IPv4) and 16-byte (IPv6) addresses are formatted; any other length prints
      // "unknown".
      if (len == 4 || len == 16) {
        FormatIPAddress(ASN1_STRING_get0_data(g->d.iPAddress), len == 16, &ip);
      }
      BIO_printf(bio.get(), "+ #%d/%c %s : IP:%s%s", number, letter, label,
                 ip.Text(), "\n");
    }
  }
  StrBuf text = BioText(bio.get());
  if (text.Length()) TunableTable::DebugPrint("%s%s", text.Text(), "");
}

void PrintCert(X509 *cert, int number, const char *label,
               const char *alt_label) {
  PrintName(cert, number, label, false);
  PrintName(cert, number, label, true);
  // A leaf passed with -1 prints its names unnumbered but its alternative names as #0.
  PrintAltNames(cert, number < 0 ? 0 : number, alt_label);
}

// The policies of a verification (code 43 and the trace of a good leaf).
void AppendPolicies(BIO *bio, X509_STORE_CTX *ctx) {
  // With no policy tree, both lists print <empty>.
  X509_POLICY_TREE *tree = X509_STORE_CTX_get0_policy_tree(ctx);
  int explicit_policy = X509_STORE_CTX_get_explicit_policy(ctx);
  BIO_printf(bio, "Require explicit Policy: %s%s",
             explicit_policy ? "True" : "False", "\n");
  const char *titles[2] = {"Authority", "User"};
  for (int which = 0; which < 2; which++) {
    STACK_OF(X509_POLICY_NODE) *nodes =
        tree ? (which == 0 ? X509_policy_tree_get0_policies(tree)
                           : X509_policy_tree_get0_user_policies(tree))
             : nullptr;
    BIO_printf(bio, "%s Policies:", titles[which]);
    if (!nodes || sk_X509_POLICY_NODE_num(nodes) <= 0) {
      BIO_printf(bio, " <empty>\n");
      continue;
    }
    BIO_printf(bio, "\n");
    for (int i = 0; i < sk_X509_POLICY_NODE_num(nodes); i++) {
      const ASN1_OBJECT *oid =
          X509_policy_node_get0_policy(sk_X509_POLICY_NODE_value(nodes, i));
      char text[128];
      OBJ_obj2txt(text, sizeof(text), oid, 0);
      BIO_printf(bio, "  %s\n", text);
    }
  }
}

// The error detail of a verification code for a certificate.
void AppendErrorDetail(BIO *bio, int code, X509 *cert, X509_STORE_CTX *ctx) {
  // Only issuer, date and policy codes get detail; any other code appends nothing. Policy detail
  // needs a context, so a null ctx appends nothing for that code either.
  switch (code) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      BIO_printf(bio, "issuer= ");
      if (cert) {
        BIO_printf(bio, "%s", OneLine(X509_get_issuer_name(cert)).Text());
      }
      BIO_printf(bio, "\n");
      break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
      BIO_printf(bio, "notBefore=");
      if (cert) ASN1_TIME_print(bio, X509_get0_notBefore(cert));
      BIO_printf(bio, "\n");
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      BIO_printf(bio, "notAfter=");
      if (cert) ASN1_TIME_print(bio, X509_get0_notAfter(cert));
      BIO_printf(bio, "\n");
      break;
    case X509_V_ERR_NO_EXPLICIT_POLICY:
      if (ctx) AppendPolicies(bio, ctx);
      break;
    default:
      break;
  }
}

// The error-string form of a verification code ("X509_V_ERR_..." is not
// exported by OpenSSL; its numeric form is what the library prints).
StrBuf CodeString(int code) {
  // For example, code 10 gives "X509_V_ERR_10".
  StrBuf out("X509_V_ERR_");
  out.AppendInt(code);
  return out;
}

// These are the codes ValidateChain lets pass when allow is set: missing or untrusted issuers,
// self-signed certificates, over-long chains, and wrong purpose or CA flags. They also pick
// kSslChainInvalid over kSslCertInvalid when they are reported.
bool Tolerated(int code) {
  switch (code) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_INVALID_CA:
      return true;
    default:
      return false;
  }
}

// Whether the file at path passes the ownership test: owned by the
// effective user, with none of the forbidden permission bits.
bool OwnedSafely(const StrPtr &path, mode_t forbidden, bool want_directory) {
  struct stat st;
  // stat follows symbolic links, so the target's owner and mode are judged. A missing path fails.
  if (stat(path.Text(), &st) != 0) return false;
  if (want_directory && !S_ISDIR(st.st_mode)) return false;
  // Example: mode 0640 with S_IRWXG|S_IRWXO forbidden fails on the group read bit, while 0600
  // passes if the effective user owns the file.
  return st.st_uid == geteuid() && (st.st_mode & forbidden) == 0;
}

}  // namespace

// If ZQSSLDIR is unset, ssl_dir_ stays empty, and ValidateSslDir rejects that when credentials are
// read. The setting is looked up under the service key when there is one.
NetSslCredentials::NetSslCredentials() : verify_results_(kInitialResults, -1) {
  SettingsStore settings;
  const char *service = SettingsStore::ServiceName();
  if (service) settings.UseServiceKey(service, false);
  const char *dir = settings.Value(StrPtr("ZQSSLDIR"));
  if (dir) ssl_dir_.AssignText(dir);
}

NetSslCredentials::~NetSslCredentials() {
  // Release frees the owned certificate, key and chain. handshake_.Clear drops the references
  // VerifyForHandshake took.
  Release(true, true);
  FreeChain();
  handshake_.Clear();
}

int NetSslCredentials::FilesOpened() { return g_files_opened.load(); }

X509 *NetSslCredentials::GetChainCert(int index) const {
  // Index 0 is the certificate one depth above the leaf; an out-of-range index gives null.
  if (index < 0 || index >= ChainCount()) return nullptr;
  return chain_[static_cast<size_t>(index)];
}

int NetSslCredentials::VerifyResult(int depth) const {
  // Gives -1 both out of range and for a depth that no verification reported.
  if (depth < 0 || depth >= VerifyResultCount()) return -1;
  return verify_results_[static_cast<size_t>(depth)];
}

// Grows only when depth is past the end: to one and a half times depth, but never less than
// depth+1, filling with -1. Depth 5 on size 5 gives 7; depth 1 on size 1 gives 2; depth 0 on an
// empty vector gives 1.
void NetSslCredentials::GrowResults(std::vector<int> *results, int depth) {
  if (depth < static_cast<int>(results->size())) return;
  int size = depth * 3 / 2;
  if (size <= depth) size = depth + 1;
  results->resize(static_cast<size_t>(size), -1);
}

void NetSslCredentials::FreeChain() {
  // Entries are freed only when held with references. That means they were read alongside an owned
  // certificate, or up-referenced by VerifyCallback (chain_refs_). Otherwise they are just
  // dropped.
  if (owns_certificate_ || chain_refs_) {
    for (X509 *c : chain_) X509_free(c);
  }
  chain_.clear();
  chain_refs_ = false;
}

void NetSslCredentials::Release(bool free_certificate, bool free_key) {
  // FreeChain must run before owns_certificate_ is cleared below, because it tests that flag. The
  // flags are cleared even when nothing is freed, so a kept pointer is treated as borrowed from
  // then on.
  FreeChain();
  if (free_certificate && owns_certificate_) {
    X509_free(certificate_);
    certificate_ = nullptr;
  }
  owns_certificate_ = false;
  if (free_key && owns_key_) {
    EVP_PKEY_free(private_key_);
    private_key_ = nullptr;
  }
  owns_key_ = false;
}

// Releases the certificate, key and chain whatever the error holds.
void NetSslCredentials::Fail(Error *) { Release(true, true); }

// Always returns true.
bool NetSslCredentials::FilePath(const char *name, StrBuf *out) const {
  std::unique_ptr<PathSys> path(PathSys::New());
  path->JoinLocal(ssl_dir_, StrPtr(name));
  *out = *path;
  return true;
}

void NetSslCredentials::ValidateSslDir(Error *e) {
  struct stat st;
  // An empty setting, a missing path or a non-directory gives kSslDirInvalid and skips the
  // ownership test.
  if (ssl_dir_.IsEmpty() || stat(ssl_dir_.Text(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    e->AddMessage(MsgNet::kSslDirInvalid);
    return;
  }
  // The directory must be owned by the effective user and not writable by group or others.
  if (!OwnedSafely(ssl_dir_, S_IWGRP | S_IWOTH, true)) {
    e->AddMessage(MsgNet::kSslDirNotSecure);
  }
}

void NetSslCredentials::ValidateCredentialFiles(Error *e) {
  // Does nothing when an earlier step already failed.
  if (e->Failed()) return;
  StrBuf key_path;
  StrBuf cert_path;
  FilePath(kKeyFile, &key_path);
  FilePath(kCertFile, &cert_path);
  struct stat st;
  // Both files must exist before either one's permissions are judged.
  if (stat(key_path.Text(), &st) != 0 || stat(cert_path.Text(), &st) != 0) {
    e->AddMessage(MsgNet::kSslNoCredentialFiles);
    return;
  }
  // The key may have no group or other bits at all. The certificate may be readable by others, but
  // not writable.
  if (!OwnedSafely(key_path, S_IRWXG | S_IRWXO, false) ||
      !OwnedSafely(cert_path, S_IWGRP | S_IWOTH, false)) {
    e->AddMessage(MsgNet::kSslDirNotSecure);
  }
}

// Passes only when notBefore is already past and notAfter is still ahead. A null certificate, or a
// missing or unparsable time, fails.
void NetSslCredentials::ValidateCertDateRange(X509 *certificate, Error *e) {
  const ASN1_TIME *before = certificate ? X509_get0_notBefore(certificate)
                                        : nullptr;
  const ASN1_TIME *after = certificate ? X509_get0_notAfter(certificate)
                                       : nullptr;
  // X509_cmp_time: -1 before the time, 1 after it, 0 for a bad time.
  if (!before || !after || X509_cmp_time(before, nullptr) >= 0 ||
      X509_cmp_time(after, nullptr) <= 0) {
    e->AddMessage(MsgNet::kSslCertDateRange);
  }
}

void NetSslCredentials::ReadCredentials(Error *e) {
  static constexpr const char *kDirStep =
      "NetSslCredentials::ReadCredentials ValidateSslDir";
  static constexpr const char *kFilesStep =
      "NetSslCredentials::ReadCredentials ValidateCredentialFiles";
  static constexpr const char *kKeyStep =
      "NetSslCredentials::ReadCredentials PEM_read_PrivateKey";
  static constexpr const char *kCertStep =
      "NetSslCredentials::ReadCredentials PEM_read_X509";
  static constexpr const char *kDateStep =
      "NetSslCredentials::ReadCredentials ValidateCertDateRange";
  static constexpr const char *kChainDateStep =
      "NetSslCredentials::ReadCredentials ValidateCertDateRange (chain)";

  // Steps run in this order: directory, files, key, key type, leaf certificate, leaf dates, chain,
  // fingerprint. Any failure calls Fail, which leaves no key or certificate held, and then
  // returns.
  ValidateSslDir(e);
  if (e->Failed()) {
    TraceFailedOs(kDirStep);
    Fail(e);
    return;
  }
  TraceSuccess(kDirStep);
  ValidateCredentialFiles(e);
  if (e->Failed()) {
    TraceFailedOs(kFilesStep);
    Fail(e);
    return;
  }
  TraceSuccess(kFilesStep);

  StrBuf key_path;
  StrBuf cert_path;
  FilePath(kKeyFile, &key_path);
  FilePath(kCertFile, &cert_path);

  auto open_failed = [&]() {
    // errno is read before any other call can change it; the lambda ends by releasing everything.
    StrBuf text(std::strerror(errno));
    SetSocketErrorCode(errno);
    AddNetError(e, "fopen", text.Text());
    e->AddMessage(MsgNet::kSslNoCredentialFiles);
    Fail(e);
  };

  g_files_opened++;
  // The "e" mode flag asks for close-on-exec where the C library supports it.
  FILE *key_file = std::fopen(key_path.Text(), "re");
  if (!key_file) {
    open_failed();
    return;
  }
  // A previously owned key is freed before being replaced. ERR_clear_error makes LastSslErrorText
  // report only this read's error.
  if (owns_key_) EVP_PKEY_free(private_key_);
  ERR_clear_error();
  private_key_ = PEM_read_PrivateKey(key_file, nullptr, nullptr, nullptr);
  owns_key_ = private_key_ != nullptr;
  std::fclose(key_file);
  if (!private_key_) {
    StrBuf text;
    LastSslErrorText(&text);
    TraceFailed(kKeyStep, text);
    e->AddMessage(MsgReporter::kNetError)
        .AddArgText(kKeyStep)
        .AddArg(text)
        .AddArgText("")
        .AddArgText("");
    e->AddMessage(MsgNet::kSslNoCredentialFiles);
    Fail(e);
    return;
  }
  // Only RSA, EC, Ed25519 and Ed448 keys are accepted; any other type gives kSslKeyType and
  // releases the key.
  switch (EVP_PKEY_get_base_id(private_key_)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_EC:
    case EVP_PKEY_ED25519:
    case EVP_PKEY_ED448:
      break;
    default:
      e->AddMessage(MsgNet::kSslKeyType);
      Fail(e);
      return;
  }
  TraceSuccess(kKeyStep);

  // Traced only when a certificate is already held, as on a second read.
  if (certificate_ && SslLevel() >= 2) {
    TunableTable::DebugPrint("NetSslCredentials::ReadCredentials cert='%s'\n",
                             cert_path.Text());
  }
  g_files_opened++;
  FILE *cert_file = std::fopen(cert_path.Text(), "re");
  if (!cert_file) {
    open_failed();
    return;
  }
  // The old leaf and its chain are freed together; FreeChain still sees owns_certificate_ set
  // here, so the chain entries are freed too.
  if (owns_certificate_) {
    X509_free(certificate_);
    FreeChain();
  }
  ERR_clear_error();
  // The first PEM block is the leaf. The file stays open so that the following blocks become the
  // chain.
  certificate_ = PEM_read_X509(cert_file, nullptr, nullptr, nullptr);
  owns_certificate_ = certificate_ != nullptr;
  if (!certificate_) {
    std::fclose(cert_file);
    StrBuf text;
    LastSslErrorText(&text);
    TraceFailed(kCertStep, text);
    e->AddMessage(MsgReporter::kNetError)
        .AddArgText(kCertStep)
        .AddArg(text)
        .AddArgText("")
        .AddArgText("");
    e->AddMessage(MsgNet::kSslNoCredentialFiles);
    Fail(e);
    return;
  }
  TraceSuccess(kCertStep);
  ValidateCertDateRange(certificate_, e);
  if (e->Failed()) {
    std::fclose(cert_file);
    TraceFailedOs(kDateStep);
    Fail(e);
    return;
  }
  TraceSuccess(kDateStep);

  FreeChain();
  // Each further block that passes the date check is appended. Entries are freed with the
  // certificate, since owns_certificate_ is set.
  for (;;) {
    X509 *next = PEM_read_X509(cert_file, nullptr, nullptr, nullptr);
    if (!next) break;
    // One chain certificate outside its dates fails the whole read, freeing it and everything read
    // so far.
    ValidateCertDateRange(next, e);
    if (e->Failed()) {
      X509_free(next);
      std::fclose(cert_file);
      Fail(e);
      return;
    }
    chain_.push_back(next);
  }
  // The end of the file shows as a "no start line" error; it is not one.
  ERR_clear_error();
  std::fclose(cert_file);
  TraceSuccess(kChainDateStep);

  e->Reset();
  GetFingerprintFromCert(e);
  if (e->Failed()) Fail(e);
}

void NetSslCredentials::GetFingerprintFromCert(Error *e) {
  if (!certificate_) {
    e->AddMessage(MsgNet::kSslNoCredentials);
    return;
  }
  auto fail = [e](const char *operation) {
    e->AddMessage(MsgReporter::kNetError)
        .AddArgText(operation)
        .AddArgText("failed")
        .AddArgText("")
        .AddArgText("");
    e->AddMessage(MsgNet::kSslNoPublicKey);
  };
  // The fingerprint covers the DER SubjectPublicKeyInfo, not the whole certificate, so any
  // certificate with the same public key gives the same fingerprint.
  X509_PUBKEY *pub = X509_get_X509_PUBKEY(certificate_);
  int length = pub ? i2d_X509_PUBKEY(pub, nullptr) : 0;
  // A zero or negative length (an encoding error) or one over the limit is rejected before
  // allocation.
  if (length < 1 || length > kMaxPublicKeyLength) {
    fail("GetFingerprintFromCert cert zero or too big");
    return;
  }
  std::unique_ptr<unsigned char[]> der(
      new (std::nothrow) unsigned char[static_cast<size_t>(length)]);
  if (!der) {
    fail("GetFingerprintFromCert new asn1pubKey");
    return;
  }
  unsigned char *cursor = der.get();
  // The second call writes through cursor and advances it; it must have moved exactly length
  // bytes.
  if (i2d_X509_PUBKEY(pub, &cursor) != length ||
      cursor != der.get() + length) {
    fail("GetFingerprintFromCert OVERRUN");
    return;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (EVP_Digest(der.get(), static_cast<size_t>(length), digest,
                 &digest_length, EVP_sha1(), nullptr) != 1) {
    fail("GetFingerprintFromCert OVERRUN");
    return;
  }
  if (SslLevel() >= 3) {
    TunableTable::DebugPrint("pubkey len is: %d\n", length);
    TunableTable::DebugPrint("digest len is: %u\n", digest_length);
  }
  // Each digest byte becomes two uppercase hex digits, separated by colons: bytes 0x0A, 0xFF give
  // "0A:FF". SHA-1's 20 bytes give 59 characters.
  static constexpr char kHex[] = "0123456789ABCDEF";
  fingerprint_.Clear();
  for (unsigned int i = 0; i < digest_length; i++) {
    if (i) fingerprint_.AppendChar(':');
    fingerprint_.AppendChar(kHex[digest[i] >> 4]);
    fingerprint_.AppendChar(kHex[digest[i] & 0xF]);
  }
  fingerprint_.NulTerminate();
  if (SslLevel() >= 3) {
    TunableTable::DebugPrint("GetFingerprintFromCert Fingerprint is: %s\n",
                             fingerprint_.Text());
  }
}

void NetSslCredentials::GetExpiration(StrBuf *out) {
  // Cleared first, so a missing certificate or a BIO failure leaves out empty.
  out->Clear();
  if (!certificate_) return;
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) {
    StrBuf text;
    LastSslErrorText(&text);
    TraceFailed("NetSslCredentials::GetExpiration BIO_new", text);
    return;
  }
  // out receives ASN1_TIME_print's text of notAfter.
  ASN1_TIME_print(bio.get(), X509_get0_notAfter(certificate_));
  BUF_MEM *mem = nullptr;
  if (BIO_get_mem_ptr(bio.get(), &mem) != 1 || !mem) {
    if (SslLevel() >= 1) {
      TunableTable::DebugPrint("%s Failed.\n",
                               "NetSslCredentials::GetExpiration "
                               "BIO_get_mem_ptr");
    }
    return;
  }
  out->Set(mem->data, static_cast<uint32_t>(mem->length));
  out->NulTerminate();
}

// Returns true when the order is wrong, so true means failure. A null leaf also counts as failure.
bool NetSslCredentials::CheckCertChainOrder(X509 *leaf, Error *e) {
  if (!leaf) {
    TunableTable::DebugPrint(
        "NetSslCredentials::CheckCertChainOrder : server cert is NULL\n");
    e->AddMessage(MsgNet::kSslChainInvalid);
    return true;
  }
  const bool print = SslLevel() >= 2;
  if (print) PrintCert(leaf, -1, "server cert", "server alt subject");
  bool failed = false;
  X509 *current = leaf;
  // Each certificate's issuer name must equal the next entry's subject name. Only names are
  // compared, not signatures. The walk goes on after a mismatch, adding a message for each one. An
  // empty chain passes.
  for (size_t i = 0; i < chain_.size(); i++) {
    X509 *entry = chain_[i];
    // A null entry is skipped without moving current, so the next entry is compared with the
    // certificate before the gap.
    if (!entry) {
      TunableTable::DebugPrint(
          "Warning: Skipping NULL X.509 certificate #%d in chain\n",
          static_cast<int>(i));
      continue;
    }
    if (print) {
      PrintCert(entry, static_cast<int>(i) + 1, "chain  cert",
                "           ");
    }
    if (X509_NAME_cmp(X509_get_issuer_name(current),
                      X509_get_subject_name(entry)) != 0) {
      TunableTable::DebugPrint(
          "* Incorrect cert chain: cert #%d '%s' was signed by '%s' but the "
          "next cert was #%d '%s'.\n* Each certificate in the certificate "
          "file must be signed by the following certificate (if any).\n",
          static_cast<int>(i),
          OneLine(X509_get_subject_name(current)).Text(),
          OneLine(X509_get_issuer_name(current)).Text(),
          static_cast<int>(i) + 1,
          OneLine(X509_get_subject_name(entry)).Text());
      e->AddMessage(MsgNet::kSslChainInvalid);
      failed = true;
    }
    current = entry;
  }
  return failed;
}

void NetSslCredentials::SetPeerCertificate(X509 *certificate,
                                           STACK_OF(X509) * further,
                                           X509_STORE *store, Error *e) {
  if (!certificate) {
    e->AddMessage(MsgNet::kSslNoCredentials);
    return;
  }
  // The handshake verified this very chain against this store already.
  bool verified = store && handshake_.Matches(store, certificate, further);
  // All results are reset. Fail then frees any owned certificate and chain, and from here the peer
  // certificate is borrowed, because Release cleared owns_certificate_.
  for (int &r : verify_results_) r = -1;
  Fail(e);
  certificate_ = certificate;
  fingerprint_.Clear();
  // Dates and fingerprint are checked before any chain verification. A failure leaves no
  // certificate held.
  ValidateCertDateRange(certificate_, e);
  if (!e->Failed()) GetFingerprintFromCert(e);
  // Without a store nothing is verified. The results stay -1 and the chain stays empty, which
  // ValidateChain reports as kSslChainInvalid.
  if (e->Failed() || !store) {
    handshake_.Clear();
    if (e->Failed()) {
      certificate_ = nullptr;
      fingerprint_.Clear();
    }
    return;
  }
  if (verified) {
    // Fail left the chain empty: the handshake's records take its place.
    verify_results_.swap(handshake_.results);
    chain_.swap(handshake_.chain);
    // chain_refs is carried over so that FreeChain later frees the up-referenced entries. The
    // Clear below then frees only the swapped-out empty containers, plus the handshake's leaf and
    // list.
    chain_refs_ = handshake_.chain_refs;
    handshake_.Clear();
    return;
  }
  handshake_.Clear();
  // When no handshake record matches, verification runs again, writing into this object's own
  // records. Its return value and error go unused; ValidateChain reads the records.
  VerifyRecords records{&verify_results_, &chain_, &chain_refs_};
  int error = X509_V_OK;
  RunVerification(store, certificate_, further, &records, &error);
}

int NetSslCredentials::RunVerification(X509_STORE *store, X509 *leaf,
                                       STACK_OF(X509) * further,
                                       VerifyRecords *records, int *error) {
  CRYPTO_THREAD_run_once(&g_index_once, RegisterVerifyIndex);
  // Returns 0 with X509_V_ERR_UNSPECIFIED when the context cannot be made or initialised.
  int verified = 0;
  *error = X509_V_ERR_UNSPECIFIED;
  X509_STORE_CTX *ctx = X509_STORE_CTX_new();
  if (!ctx) return 0;
  if (X509_STORE_CTX_init(ctx, store, leaf, further) == 1) {
    // Any purpose is accepted and no flags are added. The records pointer is only read while ctx
    // lives, so caller-owned storage is enough.
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_ANY);
    X509_STORE_CTX_set_verify_cb(ctx, VerifyCallback);
    X509_STORE_CTX_set_flags(ctx, 0);
    X509_STORE_CTX_set_ex_data(ctx, g_verify_index, records);
    verified = X509_verify_cert(ctx);
    *error = X509_STORE_CTX_get_error(ctx);
  }
  X509_STORE_CTX_free(ctx);
  // A failed verification leaves its reasons on OpenSSL's queue; they are in
  // the records now.
  ERR_clear_error();
  return verified;
}

namespace {

// The connection's slot for the client credentials, registered once.
CRYPTO_ONCE g_ssl_index_once = CRYPTO_ONCE_STATIC_INIT;
// SSL ex-data slot holding the credentials pointer. AttachToConnection and VerifyDuringHandshake
// each make sure it is registered.
int g_ssl_index = -1;
void RegisterSslIndex() {
  g_ssl_index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
}

// The same pointer, or equal under X509_cmp; two nulls count as the same.
bool SameCertificate(X509 *a, X509 *b) {
  return a == b || (a && b && X509_cmp(a, b) == 0);
}

}  // namespace

// Stores a raw pointer, so the credentials must outlive any verification on this connection. If
// the slot could not be registered, nothing is attached and handshakes use default verification.
void NetSslCredentials::AttachToConnection(SSL *ssl,
                                           NetSslCredentials *credentials) {
  CRYPTO_THREAD_run_once(&g_ssl_index_once, RegisterSslIndex);
  if (g_ssl_index >= 0) SSL_set_ex_data(ssl, g_ssl_index, credentials);
}

// Matches OpenSSL's certificate verification callback signature for an SSL_CTX. It finds the
// connection from the store context, then the credentials attached to it.
int NetSslCredentials::VerifyDuringHandshake(X509_STORE_CTX *ctx, void *) {
  CRYPTO_THREAD_run_once(&g_ssl_index_once, RegisterSslIndex);
  auto *ssl = static_cast<SSL *>(
      X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto *self =
      ssl && g_ssl_index >= 0
          ? static_cast<NetSslCredentials *>(SSL_get_ex_data(ssl, g_ssl_index))
          : nullptr;
  // With no credentials attached, OpenSSL's standard verification runs on the given context.
  if (!self) return X509_verify_cert(ctx);
  int error = X509_V_OK;
  int verified = self->VerifyForHandshake(
      X509_STORE_CTX_get0_store(ctx), X509_STORE_CTX_get0_cert(ctx),
      X509_STORE_CTX_get0_untrusted(ctx), &error);
  // Verification ran on a separate context, so its error is copied onto the handshake's context
  // for OpenSSL to report.
  X509_STORE_CTX_set_error(ctx, error);
  return verified;
}

int NetSslCredentials::VerifyForHandshake(X509_STORE *store, X509 *leaf,
                                          STACK_OF(X509) * further,
                                          int *error) {
  // Any earlier record is dropped first. A null store or leaf returns 0 with
  // X509_V_ERR_UNSPECIFIED and records nothing.
  handshake_.Clear();
  *error = X509_V_ERR_UNSPECIFIED;
  if (!store || !leaf) return 0;
  // Sized like verify_results_, so a later swap in SetPeerCertificate keeps that size.
  handshake_.results.assign(verify_results_.size(), -1);
  VerifyRecords records{&handshake_.results, &handshake_.chain,
                        &handshake_.chain_refs};
  int verified = RunVerification(store, leaf, further, &records, error);
  // Store, leaf and untrusted list are kept so that Matches can recognise the same chain later.
  // The leaf and list take references (X509_chain_up_ref copies the stack); the store pointer is
  // only compared.
  handshake_.store = store;
  X509_up_ref(leaf);
  handshake_.leaf = leaf;
  if (further) handshake_.further = X509_chain_up_ref(further);
  return verified;
}

bool NetSslCredentials::HandshakeVerification::Matches(
    X509_STORE *s, X509 *l, STACK_OF(X509) * f) const {
  // A match needs a recorded leaf, the same store pointer, the same leaf, and the same untrusted
  // certificates in the same order. A null list and an empty list both count as zero.
  if (!leaf || s != store || !SameCertificate(l, leaf)) return false;
  int n = f ? sk_X509_num(f) : 0;
  if (n != (further ? sk_X509_num(further) : 0)) return false;
  for (int i = 0; i < n; i++) {
    if (!SameCertificate(sk_X509_value(f, i), sk_X509_value(further, i))) {
      return false;
    }
  }
  return true;
}

void NetSslCredentials::HandshakeVerification::Clear() {
  // Every non-null entry holds a reference from VerifyCallback. Unreported slots are null, and
  // X509_free ignores null.
  for (X509 *c : chain) X509_free(c);
  chain.clear();
  chain_refs = false;
  results.clear();
  X509_free(leaf);
  leaf = nullptr;
  if (further) sk_X509_pop_free(further, X509_free);
  further = nullptr;
  store = nullptr;
}

// OpenSSL calls this as it checks each depth. It returns ok unchanged, so it only records and
// traces and never changes the outcome.
int NetSslCredentials::VerifyCallback(int ok, X509_STORE_CTX *ctx) {
  auto *records = static_cast<VerifyRecords *>(
      X509_STORE_CTX_get_ex_data(ctx, g_verify_index));
  // Verifications not started by RunVerification carry no records and pass straight through.
  if (!records) return ok;
  X509 *cert = X509_STORE_CTX_get_current_cert(ctx);
  int depth = X509_STORE_CTX_get_error_depth(ctx);
  int code = X509_STORE_CTX_get_error(ctx);
  if (cert && depth >= 0) {
    // A later report at the same depth overwrites the earlier code, so the last one wins.
    GrowResults(records->results, depth);
    (*records->results)[static_cast<size_t>(depth)] = code;
    std::vector<X509 *> &chain = *records->chain;
    // The chain holds depth d at index d-1, and depth 0 (the leaf) is kept apart. For example,
    // depth 3 grows the chain to 3 entries and stores the certificate in slot 2; unreported depths
    // stay null.
    if (chain.size() < static_cast<size_t>(depth)) {
      chain.resize(static_cast<size_t>(depth), nullptr);
    }
    if (depth >= 1) {
      *records->chain_refs = true;
      X509 *&slot = chain[static_cast<size_t>(depth - 1)];
      // The slot takes its own reference before releasing its previous occupant. chain_refs marks
      // the entries as referenced, so their owner frees them.
      if (slot != cert) {
        X509_up_ref(cert);
        X509_free(slot);
        slot = cert;
      }
    }
  }
  if (SslLevel() >= 2) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (bio) {
      BIO_printf(bio.get(), "depth=%d ", depth);
      if (cert) {
        BIO_printf(bio.get(), "%s",
                   OneLine(X509_get_subject_name(cert)).Text());
      } else {
        BIO_printf(bio.get(), " <no cert>");
      }
      BIO_printf(bio.get(), "\n");
      if (!ok) {
        BIO_printf(bio.get(), "verify error:num=%d:%s\n", code,
                   X509_verify_cert_error_string(code));
      }
      AppendErrorDetail(bio.get(), code, cert, ctx);
      // A report with no error and ok equal to 2 also lists the verification's policies.
      if (code == X509_V_OK && ok == 2) AppendPolicies(bio.get(), ctx);
      BIO_printf(bio.get(), "verify return:%d\n", ok);
      StrBuf text = BioText(bio.get());
      TunableTable::DebugPrint("%s%s", text.Text(), "");
    }
  }
  return ok;
}

bool NetSslCredentials::IsSelfSigned() const {
  // True when the leaf was reported but nothing at depth 1: only the leaf was looked at, as with a
  // lone self-signed certificate or one whose issuer could not be found.
  return VerifyResult(0) != -1 && VerifyResult(1) == -1;
}

void NetSslCredentials::ValidateChain(bool allow, Error *e) {
  static constexpr const char *kOperation =
      "NetSslCredentials::ValidateChain X509_verify_cert";
  if (SslLevel() >= 2) {
    TunableTable::DebugPrint(
        "NetSslCredentials::ValidateChain checking for verify errors\n");
  }
  if (e->Failed()) return;
  // A certificate that no verification looked at has nothing to pass with.
  // One whose chain could not be built has records only at the depth where
  // building stopped; the walk below judges those.
  if (chain_.empty() &&
      std::all_of(verify_results_.begin(), verify_results_.end(),
                  [](int r) { return r == -1; })) {
    e->AddMessage(MsgNet::kSslChainInvalid);
    return;
  }
  // Walks depths from 0. An unreported depth is skipped while d is below chain_.size(); the first
  // unreported depth at or past it ends the walk. With a chain of 2, an unreported depth 2 ends
  // it. Depths reporting X509_V_OK pass.
  for (int d = 0;; d++) {
    GrowResults(d);
    int code = verify_results_[static_cast<size_t>(d)];
    if (code == -1) {
      if (chain_.size() < static_cast<size_t>(d) + 1) break;
      continue;
    }
    if (code == X509_V_OK) continue;
    // Depth 0 is certificate_, and deeper depths come from the chain.
    X509 *cert = d == 0 ? certificate_ : GetChainCert(d - 1);
    if (!cert) {
      TunableTable::DebugPrint(
          "Warning: Skipping NULL X.509 certificate #%d in chain\n", d - 1);
      continue;
    }
    BioPtr bio(BIO_new(BIO_s_mem()));
    StrBuf description;
    if (bio) {
      BIO_printf(bio.get(), "depth=%d ", d);
      BIO_printf(bio.get(), "%s ",
                 OneLine(X509_get_subject_name(cert)).Text());
      BIO_printf(bio.get(), "depth=%d ", d);
      // With a null context, the policy code adds no detail here.
      AppendErrorDetail(bio.get(), code, cert, nullptr);
      description = BioText(bio.get());
    }
    PrintAltNames(cert, d, "cert alt subject");
    StrBuf code_string = CodeString(code);
    const char *code_text = X509_verify_cert_error_string(code);
    // With allow set, tolerated codes are only traced. Otherwise a network error carries the code
    // string, OpenSSL's text and the description, followed by kSslChainInvalid for tolerated codes
    // or kSslCertInvalid for the rest.
    if (allow && Tolerated(code)) {
      if (SslLevel() >= 2) {
        TunableTable::DebugPrint("%s ignoring failure: %s: %s %s\n",
                                 kOperation, code_string.Text(), code_text,
                                 description.Text());
      }
    } else {
      e->AddMessage(MsgReporter::kNetError)
          .AddArgText(kOperation)
          .AddArg(code_string)
          .AddArgText(code_text)
          .AddArg(description);
      e->AddMessage(Tolerated(code) ? MsgNet::kSslChainInvalid
                                    : MsgNet::kSslCertInvalid);
    }
    // Stops at the first reported failure; tolerated codes let the walk continue.
    if (e->Failed()) return;
  }
}

void NetSslCredentials::ValidateSubject(const StrPtr &host,
                                        const StrPtr &address, Error *e) {
  if (!certificate_) return;
  if (SslLevel() >= 2) {
    TunableTable::DebugPrint(
        "NetSslCredentials::ValidateSubject checking for subject match\n");
  }
  // Zero-filled, and 256 is passed, so the longest CN is 255 characters plus the terminator. A
  // certificate without a CN leaves it empty.
  char cn[257] = {0};
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificate_),
                            NID_commonName, cn, 256);
  auto matched = [](const char *what, const char *format) {
    if (SslLevel() >= 2) TunableTable::DebugPrint(format, what);
  };
  // Checks run in order: CN against host, CN against address, wildcard CN, then SAN DNS names
  // against host and SAN IP addresses against address. The first match returns without adding an
  // error.
  if (!host.IsEmpty() && CompareFolded(cn, host.Text()) == 0) {
    matched(host.Text(), "NetSslCredentials::ValidateSubject matched: CN == %s\n");
    return;
  }
  if (!address.IsEmpty() && CompareFolded(cn, address.Text()) == 0) {
    matched(address.Text(),
            "NetSslCredentials::ValidateSubject matched: CN == %s\n");
    return;
  }
  // The wildcard covers exactly one label: "*.b.com" matches host "a.b.com", because the part from
  // the first dot is ".b.com", but not "x.a.b.com". An empty host has no dot and never matches.
  const char *dot = std::strchr(host.Text(), '.');
  if (cn[0] == '*' && cn[1] == '.' && dot && std::strcmp(dot, cn + 1) == 0) {
    if (SslLevel() >= 2) {
      TunableTable::DebugPrint(
          "NetSslCredentials::ValidateSubject matched: Wildcard CN (%s) == "
          "%s\n",
          cn, host.Text());
    }
    return;
  }
  NamesPtr names = AltNames(certificate_);
  if (names && !e->Failed()) {
    int n = sk_GENERAL_NAME_num(names.get());
    for (int i = 0; i < n && !e->Failed(); i++) {
      const GENERAL_NAME *g = sk_GENERAL_NAME_value(names.get(), i);
      if (g->type == GEN_DNS) {
        const char *dns =
            reinterpret_cast<const char *>(ASN1_STRING_get0_data(g->d.dNSName));
        int length = ASN1_STRING_length(g->d.dNSName);
        int c_length = static_cast<int>(std::strlen(dns));
        // The lengths differ when the name holds an embedded NUL. That is flagged as malformed,
        // and the scan stops.
        if (length != c_length) {
          if (SslLevel() >= 1) {
            TunableTable::DebugPrint(
                "NetSslCredentials::ValidateSubject SAN length (%d) doesn't "
                "match string length (%d)!\n",
                length, c_length);
          }
          e->AddMessage(MsgNet::kSslCertMalformed);
          break;
        }
        if (!host.IsEmpty() && CompareFolded(dns, host.Text()) == 0) {
          matched(dns, "NetSslCredentials::ValidateSubject matched: SAN == %s\n");
          return;
        }
      } else if (g->type == GEN_IPADD) {
        int length = ASN1_STRING_length(g->d.iPAddress);
        // An IP SAN must be 4 or 16 bytes; any other size is flagged as malformed and ends the
        // scan.
        if (length != 4 && length != 16) {
          if (SslLevel() >= 1) {
            TunableTable::DebugPrint(
                "NetSslCredentials::ValidateSubject SAN IP address of size "
                "%d\n",
                length);
          }
          e->AddMessage(MsgNet::kSslCertMalformed);
          break;
        }
        StrBuf ip;
        FormatIPAddress(ASN1_STRING_get0_data(g->d.iPAddress), length == 16,
                        &ip);
        if (!address.IsEmpty() && CompareFolded(ip.Text(), address.Text()) == 0) {
          matched(ip.Text(),
                  "NetSslCredentials::ValidateSubject matched: SAN == %s\n");
          return;
        }
      }
    }
  }
  // The mismatch, with the CN and host, is added when there is no SAN list or when the scan added
  // no error. A malformed SAN is reported only as malformed.
  if (!names || !e->Failed()) {
    e->AddMessage(MsgNet::kSslSubjectMismatch).AddArgText(cn).AddArg(host);
  }
}
