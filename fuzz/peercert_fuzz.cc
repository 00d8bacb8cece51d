// The client's checks of the certificate another server presents: the
// verification records of SetPeerCertificate (directly and through the
// handshake's verification), ValidateChain with and without the allow flag,
// and ValidateSubject. The input is a plan from which the certificates are
// made here: a leaf under up to three CAs, its common name and alternative
// names (DNS names with NUL bytes, IP addresses of any size), validity
// windows, what is sent, what the store trusts, and optionally bytes of the
// leaf's DER changed before it is parsed again.
//
// Invariants: the records judged without the allow flag pass exactly when
// OpenSSL's own verification of the same chain passes (a refused leaf passes
// nothing); with the allow flag they pass exactly when every failure they
// hold is a tolerated code; the handshake's records are those of a fresh
// verification; for a leaf made as planned, the subject check's verdict and
// message follow the name rules computed here from the plan.
//
// Plan (each read as fuzzkit::Input gives it, zero past the end):
//   byte  a: bits 0-1 CAs above the leaf (0: self-signed), bit 2 the root
//            is trusted, bit 3 the root is sent, bit 4 the intermediates are
//            sent in reverse, bit 5 verify through the handshake as well,
//            bits 6-7 the "ssl" debug level
//   byte  b: bits 0-1 the validity of one CA (0 valid, 1 expired, 2 not yet
//            valid), bits 2-3 which CA, bit 4 one intermediate is not sent,
//            bit 5 the leaf's DER is changed, bit 6 the leaf is signed by a
//            stranger's key, bit 7 the CAs say they are no CA
//   byte  c: the number of DER changes (each 2 bytes of offset, 1 of XOR)
//   text:    the leaf's common name up to "\n"
//   byte:    the number of alternative names (mod 8), each a kind byte
//            (mod 5: DNS text up to "\n", IPv4, IPv6, an IP address of
//            (byte mod 20) bytes, an e-mail name) and its bytes
//   text:    the host up to "\n"
//   byte:    below 128 with IP names: the address is the text of one of
//            them (next byte picks it), else a text up to "\n"
//   the DER changes.
#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/msgreporter.h"
#include "foundation/strbuf.h"
#include "fuzz/fuzzkit.h"
#include "net/msgnet.h"
#include "net/netsslcredentials.h"

namespace {

constexpr const char *kTarget = "peercert";
constexpr int kKeys = 5;  // root, up to two intermediates, leaf, a stranger

struct CertFree {
  void operator()(X509 *c) const { X509_free(c); }
};
using CertPtr = std::unique_ptr<X509, CertFree>;
struct StoreFree {
  void operator()(X509_STORE *s) const { X509_STORE_free(s); }
};
struct StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};

EVP_PKEY *Key(int i) {
  static EVP_PKEY *keys[kKeys] = {};
  if (!keys[0]) {
    for (EVP_PKEY *&k : keys) {
      k = EVP_EC_gen("P-256");
      if (!k) fuzzkit::Fail(kTarget, "no EC key");
    }
  }
  return keys[i];
}

// Printable text from input bytes (other bytes mapped onto printable ones),
// at most max long; keep_nul leaves NUL bytes in (a DNS name that hides a
// shorter one).
std::string Printable(const std::string &bytes, size_t max, bool keep_nul) {
  std::string out;
  for (unsigned char c : bytes) {
    if (out.size() == max) break;
    if ((c >= 32 && c < 127) || (keep_nul && c == 0)) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(32 + c % 95);
    }
  }
  return out;
}

struct AltName {
  int type;  // GEN_DNS, GEN_IPADD or GEN_EMAIL
  std::string bytes;
};

struct Plan {
  std::string cn;
  std::vector<AltName> names;
  long not_before = -86400;
  long not_after = 30L * 86400;
  bool ca = false;
};

void AddAltNames(X509 *x, const std::vector<AltName> &names) {
  if (names.empty()) return;
  GENERAL_NAMES *list = sk_GENERAL_NAME_new_null();
  for (const AltName &n : names) {
    GENERAL_NAME *g = GENERAL_NAME_new();
    ASN1_STRING *s = ASN1_STRING_type_new(
        n.type == GEN_IPADD ? V_ASN1_OCTET_STRING : V_ASN1_IA5STRING);
    ASN1_STRING_set(s, n.bytes.data(), static_cast<int>(n.bytes.size()));
    GENERAL_NAME_set0_value(g, n.type, s);
    sk_GENERAL_NAME_push(list, g);
  }
  X509_add1_ext_i2d(x, NID_subject_alt_name, list, 0, X509V3_ADD_DEFAULT);
  GENERAL_NAMES_free(list);
}

// A certificate for key signed with signer under issuer's subject (its own
// when issuer is null). Null when OpenSSL refuses the plan.
CertPtr Make(const Plan &plan, const char *organisation, EVP_PKEY *key,
             X509 *issuer, EVP_PKEY *signer) {
  static long serial = 1;
  CertPtr x(X509_new());
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), plan.not_before);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), plan.not_after);
  X509_NAME *name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(
      name, "O", MBSTRING_ASC,
      reinterpret_cast<const unsigned char *>(organisation), -1, -1, 0);
  if (!plan.cn.empty()) {
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char *>(plan.cn.data()),
        static_cast<int>(plan.cn.size()), -1, 0);
  }
  X509_set_issuer_name(x.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(x.get(), key);
  BASIC_CONSTRAINTS *bc = BASIC_CONSTRAINTS_new();
  bc->ca = plan.ca ? 0xFF : 0;
  X509_add1_ext_i2d(x.get(), NID_basic_constraints, bc, 1, X509V3_ADD_DEFAULT);
  BASIC_CONSTRAINTS_free(bc);
  AddAltNames(x.get(), plan.names);
  if (X509_sign(x.get(), signer, EVP_sha256()) <= 0) return nullptr;
  return x;
}

// The common name as the subject check reads it.
std::string CommonName(X509 *x) {
  char cn[257] = {0};
  X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn, 256);
  return cn;
}

bool SameFolded(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string IpText(const std::string &bytes) {
  char text[INET6_ADDRSTRLEN] = {0};
  inet_ntop(bytes.size() == 16 ? AF_INET6 : AF_INET, bytes.data(), text,
            sizeof text);
  return text;
}

enum class Subject { kMatch, kMalformed, kMismatch };

// The name rules: the common name against the host, then the address, the
// wildcard name, then the alternative names in order.
Subject ExpectedSubject(const std::string &cn, const std::string &host,
                        const std::string &address,
                        const std::vector<AltName> &names) {
  if (!host.empty() && SameFolded(cn, host)) return Subject::kMatch;
  if (!address.empty() && SameFolded(cn, address)) return Subject::kMatch;
  size_t dot = host.find('.');
  if (cn.size() >= 2 && cn[0] == '*' && cn[1] == '.' &&
      dot != std::string::npos && host.substr(dot) == cn.substr(1)) {
    return Subject::kMatch;
  }
  for (const AltName &n : names) {
    if (n.type == GEN_DNS) {
      if (n.bytes.find('\0') != std::string::npos) return Subject::kMalformed;
      if (!host.empty() && SameFolded(n.bytes, host)) return Subject::kMatch;
    } else if (n.type == GEN_IPADD) {
      if (n.bytes.size() != 4 && n.bytes.size() != 16) {
        return Subject::kMalformed;
      }
      if (!address.empty() && SameFolded(IpText(n.bytes), address)) {
        return Subject::kMatch;
      }
    }
  }
  return Subject::kMismatch;
}

std::string Text(const Error &e) {
  StrBuf buf;
  e.Format(&buf, 0);
  return std::string(buf.Text(), buf.Length());
}

bool Tolerated(int code) {
  switch (code) {
    case 2:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 26:
    case 79:
      return true;
    default:
      return false;
  }
}

// OpenSSL's own verdict on the chain, verified as the credentials do.
bool OpensslVerifies(X509_STORE *store, X509 *leaf, STACK_OF(X509) * further) {
  X509_STORE_CTX *ctx = X509_STORE_CTX_new();
  bool ok = false;
  if (ctx && X509_STORE_CTX_init(ctx, store, leaf, further) == 1) {
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_ANY);
    ok = X509_verify_cert(ctx) == 1;
  }
  X509_STORE_CTX_free(ctx);
  return ok;
}

// Debug output is made (the printers run) and dropped.
class QuietTrace {
 public:
  explicit QuietTrace(int level) : saved_(ZQDebugConfig::Current()) {
    hook_.SetCallback([](void *, StrBuf *) {}, nullptr);
    ZQDebugConfig::Install(&hook_);
    DebugOverrides::Set(kDebugSsl, level);
  }
  ~QuietTrace() {
    DebugOverrides::Set(kDebugSsl, -1);
    ZQDebugConfig::Install(saved_);
  }
  QuietTrace(const QuietTrace &) = delete;
  QuietTrace &operator=(const QuietTrace &) = delete;

 private:
  ZQDebugConfig *saved_;
  ZQDebugConfig hook_;
};

void CheckChain(NetSslCredentials *credentials, bool refused, bool openssl_ok) {
  Error strict, allowing;
  credentials->ValidateChain(false, &strict);
  credentials->ValidateChain(true, &allowing);
  if (refused) {
    if (!strict.Failed() || !allowing.Failed()) {
      fuzzkit::Fail(kTarget, "a refused leaf passes the chain check");
    }
    return;
  }
  if (strict.Failed() == openssl_ok) {
    fuzzkit::Fail(kTarget, openssl_ok
                               ? "a verified chain is refused: " + Text(strict)
                               : "a chain OpenSSL refuses passes");
  }
  if (allowing.Failed() && !strict.Failed()) {
    fuzzkit::Fail(kTarget, "the allow flag refuses what is passed without it");
  }
  bool recorded = credentials->ChainCount() > 0;
  bool tolerated_only = true;
  for (int d = 0; d < credentials->VerifyResultCount(); d++) {
    int code = credentials->VerifyResult(d);
    if (code != -1) recorded = true;
    if (code > 0 && !Tolerated(code)) tolerated_only = false;
  }
  // A refusal names the failing depth, unless nothing was recorded at all.
  if (strict.Failed() && recorded &&
      (strict.MessageCount() != 2 ||
       !strict.FirstMessageIs(MsgReporter::kNetError))) {
    fuzzkit::Fail(kTarget, "a refusal without its detail: " + Text(strict));
  }
  if (allowing.Failed() == (tolerated_only && recorded)) {
    fuzzkit::Fail(kTarget, allowing.Failed()
                               ? "the allow flag refuses a tolerated code: " +
                                     Text(allowing)
                               : "the allow flag passes an intolerable code");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  fuzzkit::Running running;
  fuzzkit::Input in(data, size);
  const uint8_t a = in.Byte();
  const uint8_t b = in.Byte();
  const int changes = in.Byte() % 16;
  const int cas = a & 3;
  const bool root_trusted = a & 4;
  const bool root_sent = a & 8;
  const bool reversed = a & 16;
  const bool handshake = a & 32;
  QuietTrace trace(a >> 6);
  const int bad_validity = b & 3;
  const int bad_ca = (b >> 2) & 3;
  const bool drop_one = b & 16;
  const bool patch = b & 32;
  const bool stranger = b & 64;
  const bool no_ca = b & 128;

  Plan leaf_plan;
  leaf_plan.cn = Printable(in.Until('\n'), 64, false);
  for (int n = in.Byte() % 8; n > 0; n--) {
    switch (in.Byte() % 5) {
      case 0:
        leaf_plan.names.push_back(
            {GEN_DNS, Printable(in.Until('\n'), 64, true)});
        break;
      case 1:
        leaf_plan.names.push_back({GEN_IPADD, in.Take(4)});
        break;
      case 2:
        leaf_plan.names.push_back({GEN_IPADD, in.Take(16)});
        break;
      case 3:
        leaf_plan.names.push_back({GEN_IPADD, in.Take(in.Byte() % 20)});
        break;
      default:
        leaf_plan.names.push_back({GEN_EMAIL, "ops@example.test"});
    }
  }
  const std::string host = Printable(in.Until('\n'), 255, false);
  std::vector<std::string> ips;
  for (const AltName &n : leaf_plan.names) {
    if (n.type == GEN_IPADD && (n.bytes.size() == 4 || n.bytes.size() == 16)) {
      ips.push_back(IpText(n.bytes));
    }
  }
  std::string address;
  if (in.Byte() < 128 && !ips.empty()) {
    address = ips[in.Byte() % ips.size()];
  } else {
    address = Printable(in.Until('\n'), 64, false);
  }

  // The CAs, root first; the leaf signed by the last.
  std::vector<CertPtr> ca_certs;
  for (int i = 0; i < cas; i++) {
    Plan p;
    p.cn = "QF Fuzz CA " + std::to_string(i);
    p.ca = !no_ca;
    if (i == bad_ca % cas && bad_validity == 1) {
      p.not_before = -2 * 86400;
      p.not_after = -86400;
    } else if (i == bad_ca % cas && bad_validity == 2) {
      p.not_before = 86400;
    }
    X509 *issuer = i ? ca_certs.back().get() : nullptr;
    CertPtr c = Make(p, "QF Fuzz", Key(i), issuer, Key(i ? i - 1 : 0));
    if (!c) return 0;
    ca_certs.push_back(std::move(c));
  }
  X509 *leaf_issuer = cas ? ca_certs.back().get() : nullptr;
  EVP_PKEY *signer = stranger ? Key(4) : cas ? Key(cas - 1) : Key(3);
  CertPtr leaf = Make(leaf_plan, "QF Fuzz Leaf", Key(3), leaf_issuer, signer);
  if (!leaf) return 0;
  if (patch) {
    unsigned char *der = nullptr;
    int length = i2d_X509(leaf.get(), &der);
    if (length <= 0) return 0;
    for (int i = 0; i < changes; i++) {
      size_t at = static_cast<size_t>(in.Byte()) << 8;
      at = (at | in.Byte()) % static_cast<size_t>(length);
      der[at] ^= in.Byte();
    }
    const unsigned char *p = der;
    leaf.reset(d2i_X509(nullptr, &p, length));
    OPENSSL_free(der);
    if (!leaf) return 0;
  }

  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (root_trusted && cas) X509_STORE_add_cert(store.get(), ca_certs[0].get());
  std::unique_ptr<STACK_OF(X509), StackFree> further(sk_X509_new_null());
  std::vector<X509 *> sent;
  for (int i = cas - 1; i >= 1; i--) sent.push_back(ca_certs[i].get());
  if (drop_one && !sent.empty())
    sent.erase(sent.begin() + bad_ca % sent.size());
  if (reversed) sent.assign(sent.rbegin(), sent.rend());
  if (root_sent && cas) sent.push_back(ca_certs[0].get());
  for (X509 *x : sent) sk_X509_push(further.get(), x);

  NetSslCredentials credentials;
  Error e;
  credentials.SetPeerCertificate(leaf.get(), further.get(), store.get(), &e);
  const bool refused = e.Failed();
  if (refused != (credentials.GetCertificate() == nullptr)) {
    fuzzkit::Fail(kTarget, "a refused leaf is kept, or a kept one refused");
  }
  const bool openssl_ok =
      OpensslVerifies(store.get(), leaf.get(), further.get());
  CheckChain(&credentials, refused, openssl_ok);

  if (handshake && !refused) {
    NetSslCredentials again;
    int code = 0;
    again.VerifyForHandshake(store.get(), leaf.get(), further.get(), &code);
    Error e2;
    again.SetPeerCertificate(leaf.get(), further.get(), store.get(), &e2);
    if (e2.Failed()) fuzzkit::Fail(kTarget, "the handshake's leaf is refused");
    int depths =
        std::max(credentials.VerifyResultCount(), again.VerifyResultCount());
    for (int d = 0; d < depths; d++) {
      if (credentials.VerifyResult(d) != again.VerifyResult(d)) {
        fuzzkit::Fail(kTarget, "the handshake recorded other results");
      }
    }
    if (credentials.ChainCount() != again.ChainCount()) {
      fuzzkit::Fail(kTarget, "the handshake recorded another chain");
    }
    for (int i = 0; i < again.ChainCount(); i++) {
      X509 *x = credentials.GetChainCert(i);
      X509 *y = again.GetChainCert(i);
      if ((x == nullptr) != (y == nullptr) || (x && X509_cmp(x, y) != 0)) {
        fuzzkit::Fail(kTarget, "the handshake recorded another chain");
      }
    }
    CheckChain(&again, false, openssl_ok);
  }

  Error subject;
  credentials.ValidateSubject(StrPtr(host.c_str()), StrPtr(address.c_str()),
                              &subject);
  if (refused) {
    if (subject.Failed()) fuzzkit::Fail(kTarget, "a refused leaf is examined");
    return 0;
  }
  if (patch) return 0;  // the plan no longer says what the leaf holds
  const std::string cn = CommonName(leaf.get());
  if (cn != leaf_plan.cn) fuzzkit::Fail(kTarget, "the common name changed");
  switch (ExpectedSubject(cn, host, address, leaf_plan.names)) {
    case Subject::kMatch:
      if (subject.Failed()) {
        fuzzkit::Fail(kTarget, "a matching name is refused: " + Text(subject));
      }
      break;
    case Subject::kMalformed:
      if (subject.MessageCount() != 1 ||
          !subject.FirstMessageIs(MsgNet::kSslCertMalformed)) {
        fuzzkit::Fail(kTarget, "a malformed name is not refused as such: " +
                                   Text(subject));
      }
      break;
    case Subject::kMismatch:
      if (Text(subject) != "Certificate's subject (" + cn +
                               ") doesn't match ZQPORT (" + host + ").") {
        fuzzkit::Fail(kTarget, "a name that does not match: " + Text(subject));
      }
      break;
  }
  return 0;
}
