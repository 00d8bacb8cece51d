#include "net/netsslcontext.h"

#include <dirent.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/opensslv.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "foundation/debug.h"
#include "foundation/errorreporter.h"
#include "foundation/filesys.h"
#include "foundation/interrupthooks.h"
#include "foundation/tunabletable.h"
#include "net/msgnet.h"
#include "net/netsslcredentials.h"

namespace {

std::atomic<SSL_CTX *> g_client_context{nullptr};
std::atomic<SSL_CTX *> g_server_context{nullptr};
std::atomic<bool> g_reload{false};

int SslLevel() { return DebugLevel(kDebugSsl); }

struct Protocol {
  int code;
  uint64_t option;
  const char *name;
};
constexpr Protocol kProtocols[] = {
    {10, SSL_OP_NO_TLSv1, "NO_TLSv1.0"},
    {11, SSL_OP_NO_TLSv1_1, "NO_TLSv1.1"},
    {12, SSL_OP_NO_TLSv1_2, "NO_TLSv1.2"},
    {13, SSL_OP_NO_TLSv1_3, "NO_TLSv1.3"},
};

// The trace pair of one OpenSSL call.
void TraceCall(const char *name, bool ok) {
  if (ok) {
    if (SslLevel() >= 3) TunableTable::DebugPrint("%s: Successfully called\n", name);
    return;
  }
  if (SslLevel() >= 1) {
    char text[256];
    ERR_error_string_n(ERR_peek_last_error(), text, sizeof(text));
    TunableTable::DebugPrint("%s Failed: %s\n", name, text);
  }
}

std::string StepName(const char *side, const char *what) {
  std::string s = "NetSslTransport::Ssl";
  s += side;
  s += "Init ";
  s += what;
  return s;
}

// A set-up mutex taken for at most one second; released only when held.
class SetupLock {
 public:
  explicit SetupLock(std::timed_mutex &m) : m_(m) {
    held_ = m_.try_lock_for(std::chrono::milliseconds(1000));
    if (!held_ && SslLevel() >= 1) {
      TunableTable::DebugPrint("Unable to acquire lock on windows.\n");
    }
  }
  ~SetupLock() {
    if (held_) m_.unlock();
  }
  SetupLock(const SetupLock &) = delete;
  SetupLock &operator=(const SetupLock &) = delete;

 private:
  std::timed_mutex &m_;
  bool held_;
};

// Publishes context unless another set-up (one that had to go on without
// the mutex) published one meanwhile; then context is freed.
void Publish(std::atomic<SSL_CTX *> *slot, SSL_CTX *context) {
  SSL_CTX *expected = nullptr;
  if (!slot->compare_exchange_strong(expected, context)) SSL_CTX_free(context);
}

constexpr const char *kPrimaryRsa = "ECDHE-RSA-AES128-GCM-SHA256";
constexpr const char *kPrimaryEcdsa = "ECDHE-ECDSA-AES128-GCM-SHA256";

// The context's slot for the text of the cipher list it was made with.
CRYPTO_ONCE g_list_index_once = CRYPTO_ONCE_STATIC_INIT;
int g_list_index = -1;
void FreeListText(void *, void *text, CRYPTO_EX_DATA *, int, long, void *) {
  delete static_cast<StrBuf *>(text);
}
void RegisterListIndex() {
  g_list_index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeListText);
}

// Installs the list that connections on context will ask for, so that they
// inherit it parsed. A list OpenSSL refuses is not recorded: every
// connection then tries it itself and fails as before.
void PresetCipherList(SSL_CTX *context, const StrBuf &list) {
  CRYPTO_THREAD_run_once(&g_list_index_once, RegisterListIndex);
  if (g_list_index < 0) return;
  ERR_clear_error();
  if (SSL_CTX_set_cipher_list(context, list.Text()) != 1) {
    ERR_clear_error();
    return;
  }
  auto *text = new StrBuf(list);
  if (SSL_CTX_set_ex_data(context, g_list_index, text) != 1) delete text;
}

// Whether a text tunable names something, and what.
bool TextSet(int index, StrBuf *value) {
  *value = TunableTable::TextValue(index);
  return !value->IsEmpty();
}

// Whether name is a hashed certificate name, "<8 hex digits>.<number>"; its
// hash and number.
bool HashedName(const char *name, unsigned long *hash, unsigned long *number) {
  for (int i = 0; i < 8; i++) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  if (name[8] != '.' || !std::isdigit(static_cast<unsigned char>(name[9]))) {
    return false;
  }
  char *end = nullptr;
  *number = std::strtoul(name + 9, &end, 10);
  if (*end != '\0') return false;
  *hash = std::strtoul(std::string(name, 8).c_str(), nullptr, 16);
  return true;
}

// Loads into store what OpenSSL's lookup in the hashed directories dirs
// (separated by ':') could ever add to it. That lookup is asked only for a
// subject the store lacks, and then reads "<hash>.0", "<hash>.1", ... up to
// the first missing number; so the numbers below the count of certificates
// the store holds under a hash (the same ones, where the directory mirrors
// the file, as the system's does) are not read, and the others are read up
// to the first gap. False when dirs names no directory.
bool LoadHashedDirectories(X509_STORE *store, const char *dirs) {
  if (!dirs || !*dirs) return false;
  std::map<unsigned long, unsigned long> held;
  STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); i++) {
    X509 *cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (!cert) continue;
    int ok = 0;
    unsigned long hash =
        X509_NAME_hash_ex(X509_get_subject_name(cert), nullptr, nullptr, &ok);
    if (ok) held[hash]++;
  }
  X509_LOOKUP *lookup = nullptr;
  for (const char *start = dirs; *start;) {
    const char *stop = std::strchr(start, ':');
    std::string path(start, stop ? stop - start : std::strlen(start));
    start = stop ? stop + 1 : start + path.size();
    DIR *listing = path.empty() ? nullptr : opendir(path.c_str());
    if (!listing) continue;
    std::map<unsigned long, std::set<unsigned long>> names;
    while (dirent *entry = readdir(listing)) {
      unsigned long hash = 0;
      unsigned long number = 0;
      if (HashedName(entry->d_name, &hash, &number)) {
        names[hash].insert(number);
      }
    }
    closedir(listing);
    for (const auto &[hash, numbers] : names) {
      auto found = held.find(hash);
      unsigned long first = found == held.end() ? 0 : found->second;
      for (unsigned long n = 0; numbers.count(n) != 0; n++) {
        if (n < first) continue;
        if (!lookup) lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
        if (!lookup) return true;
        char name[32];
        std::snprintf(name, sizeof(name), "/%08lx.%lu", hash, n);
        X509_load_cert_file(lookup, (path + name).c_str(), X509_FILETYPE_PEM);
      }
    }
  }
  ERR_clear_error();
  return true;
}
}  // namespace

void NetSslContext::CustomCipherList(bool server, StrBuf *list) {
  *list = TunableTable::TextValue(kTunSslCipherList);
  if (!server && TunableTable::IsSet(kTunSslClientCipherList)) {
    *list = TunableTable::TextValue(kTunSslClientCipherList);
  }
}

const char *NetSslContext::CipherListFor(bool server, const StrPtr &custom,
                                         EVP_PKEY *key, StrBuf *list) {
  if (!custom.IsEmpty()) {
    *list = custom;
    return "NetSslTransport::DoHandshake SSL_set_cipher_list custom";
  }
  if (!server) {
    *list = kPrimaryRsa;
    list->AppendText(":HIGH:AES256-SHA:CAMELLIA256-SHA");
    return "NetSslTransport::DoHandshake SSL_set_cipher_list "
           "primary+secondary+high";
  }
  const char *primary = !key || EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA
                            ? kPrimaryRsa
                            : kPrimaryEcdsa;
  if (TunableTable::Value(kTunSslSecondarySuite) != 0) {
    *list = "CAMELLIA256-SHA";
    return "NetSslTransport::DoHandshake SSL_set_cipher_list secondary";
  }
  *list = primary;
  if (TunableTable::Value(kTunSslTlsVersionMin) >= 12) {
    return "NetSslTransport::DoHandshake SSL_set_cipher_list primary";
  }
  list->AppendText(":AES256-SHA");
  return "NetSslTransport::DoHandshake SSL_set_cipher_list primary+legacy";
}

bool NetSslContext::HasCipherList(SSL_CTX *context, const StrPtr &list) {
  CRYPTO_THREAD_run_once(&g_list_index_once, RegisterListIndex);
  if (g_list_index < 0 || !context) return false;
  auto *text =
      static_cast<const StrBuf *>(SSL_CTX_get_ex_data(context, g_list_index));
  return text && text->SameBytes(list);
}

SSL_CTX *NetSslContext::ClientContext() { return g_client_context.load(); }
SSL_CTX *NetSslContext::ServerContext() { return g_server_context.load(); }
void NetSslContext::SetReload() { g_reload.store(true); }
bool NetSslContext::ReloadPending() { return g_reload.load(); }

void NetSslContext::ResetForTest() {
  SSL_CTX_free(g_client_context.exchange(nullptr));
  SSL_CTX_free(g_server_context.exchange(nullptr));
  g_reload.store(false);
}

void NetSslContext::CheckLibraryVersion(Error *e) {
  // OpenSSL 3 numbers its versions 0xMNN00PP0: major in bits 28-31, minor
  // in 20-27 and patch in 4-11.
  auto text = [](unsigned long v) {
    StrBuf out;
    out.AppendInt(static_cast<int>((v >> 28) & 0xF));
    out.AppendChar('.');
    out.AppendInt(static_cast<int>((v >> 20) & 0xFF));
    out.AppendChar('.');
    out.AppendInt(static_cast<int>((v >> 4) & 0xFF));
    return out;
  };
  unsigned long runtime = OpenSSL_version_num();
  if (SslLevel() >= 1) {
    TunableTable::DebugPrint("%s OpenSSL runtime version %s\n",
                             "NetSslTransport::CheckLibraryVersion",
                             text(runtime).Text());
    TunableTable::DebugPrint("%s OpenSSL compile version %s\n",
                             "NetSslTransport::CheckLibraryVersion",
                             text(OPENSSL_VERSION_NUMBER).Text());
  }
  if (runtime / 4096 < 65536) {
    e->AddMessage(MsgNet::kSslLibraryVersion).AddArgText("1.0.0");
  }
}

SSL_CTX *NetSslContext::SslInit(const char *side) {
  if (SslLevel() >= 3) {
    TunableTable::DebugPrint(
        "NetSslTransport::Ssl%sInit - Initializing CTX structure.\n", side);
  }
  ERR_clear_error();
  SSL_CTX *ctx = SSL_CTX_new(TLS_method());
  TraceCall(StepName(side, "SSL_CTX_new").c_str(), ctx != nullptr);
  if (!ctx) return nullptr;

  ERR_clear_error();
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE |
                            SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  TraceCall(StepName(side, "SSL_CTX_set_mode").c_str(), true);
  // Whole records in one read from the socket rather than a header and a
  // body.
  SSL_CTX_set_read_ahead(ctx, 1);
  ERR_clear_error();
  SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv2);
  TraceCall(StepName(side, "SSL_CTX_set_options(NO_SSLv2)").c_str(), true);
  ERR_clear_error();
  SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3);
  TraceCall(StepName(side, "SSL_CTX_set_options(NO_SSLv3)").c_str(), true);

  int min = TunableTable::Value(kTunSslTlsVersionMin);
  int max = TunableTable::Value(kTunSslTlsVersionMax);
  if (std::strcmp(side, "Client") == 0) {
    // A client tunable counts when it was set itself, or when its general
    // counterpart was not.
    if (TunableTable::IsSet(kTunSslClientTlsVersionMin) ||
        !TunableTable::IsSet(kTunSslTlsVersionMin)) {
      min = TunableTable::Value(kTunSslClientTlsVersionMin);
    }
    if (TunableTable::IsSet(kTunSslClientTlsVersionMax) ||
        !TunableTable::IsSet(kTunSslTlsVersionMax)) {
      max = TunableTable::Value(kTunSslClientTlsVersionMax);
    }
  }
  auto clamp = [](int v) { return v < 10 ? 10 : v > 13 ? 13 : v; };
  min = clamp(min);
  max = clamp(max);
  if (max < min) max = min;
  if (SslLevel() >= 3) {
    TunableTable::DebugPrint("NetSslTransport::Ssl%sInit tlsmin=%d, tlsmax=%d\n",
                             side, min, max);
  }
  // The library's default security level refuses what TLS 1.0 and 1.1 need.
  if (min < 12 || max < 12) SSL_CTX_set_security_level(ctx, 0);
  // Those below the minimum first, then those above the maximum.
  for (bool above : {false, true}) {
    for (const Protocol &p : kProtocols) {
      if (above ? p.code <= max : p.code >= min) continue;
      ERR_clear_error();
      SSL_CTX_set_options(ctx, p.option);
      std::string what = std::string("SSL_CTX_set_options(") + p.name + ")";
      TraceCall(StepName(side, what.c_str()).c_str(), true);
    }
  }
  if (TunableTable::Value(kTunSslEnableEtm) == 0) {
    ERR_clear_error();
    SSL_CTX_set_options(ctx, SSL_OP_NO_ENCRYPT_THEN_MAC);
    TraceCall(StepName(side, "SSL_CTX_set_options(SSL_OP_NO_ENCRYPT_THEN_MAC)")
                  .c_str(),
              true);
  }
  StrBuf keylog;
  if (TextSet(kTunSslKeylogFile, &keylog)) {
    ERR_clear_error();
    SSL_CTX_set_keylog_callback(ctx, KeylogCallback);
    TraceCall(StepName(side, "SSL_CTX_set_keylog_callback()").c_str(), true);
  }
  return ctx;
}

void NetSslContext::LoadTrustedCertificates(SSL_CTX *context) {
  StrBuf path;
  if (TextSet(kTunSslClientCaPath, &path)) {
    struct stat st;
    bool exists = stat(path.Text(), &st) == 0;
    bool loaded = false;
    if (exists && S_ISDIR(st.st_mode)) {
      ERR_clear_error();
      loaded = SSL_CTX_load_verify_locations(context, nullptr, path.Text()) == 1;
      TraceCall("NetSslTransport::LoadSystemCACerts "
                "SSL_CTX_load_verify_locations path",
                loaded);
    } else if (exists) {
      ERR_clear_error();
      loaded = SSL_CTX_load_verify_locations(context, path.Text(), nullptr) == 1;
      TraceCall("NetSslTransport::LoadSystemCACerts "
                "SSL_CTX_load_verify_locations file",
                loaded);
    }
    if (loaded) return;
  }
  // This platform has no certificate stores: the system's default trust
  // paths take their place (the environment's SSL_CERT_FILE and
  // SSL_CERT_DIR first, as OpenSSL itself reads them), the file and then the
  // hashed directories, both read here, once for the life of the context.
  // A directory left to OpenSSL's lookup would be searched again at every
  // verification whose issuer the store lacks.
  X509_STORE *store = SSL_CTX_get_cert_store(context);
  const char *file = std::getenv(X509_get_default_cert_file_env());
  if (!file) file = X509_get_default_cert_file();
  const char *dir = std::getenv(X509_get_default_cert_dir_env());
  if (!dir) dir = X509_get_default_cert_dir();
  struct stat st;
  if (stat(file, &st) == 0) {
    ERR_clear_error();
    TraceCall("NetSslTransport::LoadSystemCACerts X509_STORE_load_file",
              X509_STORE_load_file(store, file) == 1);
  }
  ERR_clear_error();
  TraceCall("NetSslTransport::LoadSystemCACerts X509_STORE_load_path",
            LoadHashedDirectories(store, dir));
  ERR_clear_error();
}

void NetSslContext::SslClientInit(NetSslConnectionParts *, Error *e) {
  if (g_client_context.load()) return;
  SetupLock lock(TlsClientSetupMutex());
  if (g_client_context.load()) return;
  CheckLibraryVersion(e);
  if (e->Failed()) {
    if (SslLevel() >= 1) {
      TunableTable::DebugPrint(
          "%s Version mismatch between compile OpenSSL version and runtime "
          "OpenSSL version.\n",
          "NetSslTransport::SslClientInit");
    }
    return;
  }
  if (SslLevel() >= 3) {
    TunableTable::DebugPrint(
        "NetSslTransport::SslClientInit(): Creating client SSL context\n");
  }
  SSL_CTX *ctx = SslInit("Client");
  if (!ctx) {
    e->AddMessage(MsgNet::kSslCreateCtx).AddArgText("the connecting client");
    return;
  }
  LoadTrustedCertificates(ctx);
  StrBuf custom;
  CustomCipherList(false, &custom);
  StrBuf list;
  CipherListFor(false, custom, nullptr, &list);
  PresetCipherList(ctx, list);
  SSL_CTX_set_cert_verify_callback(
      ctx, NetSslCredentials::VerifyDuringHandshake, nullptr);
  Publish(&g_client_context, ctx);
}

void NetSslContext::SslServerInit(NetSslConnectionParts *transport, Error *e) {
  const bool reload = g_reload.load();
  if (!reload && g_server_context.load()) return;
  SetupLock lock(TlsServerSetupMutex());
  if (reload) {
    if (transport->ssl) {
      SSL_free(transport->ssl);
      transport->ssl = nullptr;
    }
    SSL_CTX_free(g_server_context.exchange(nullptr));
    if (transport->credentials) transport->credentials->Release(true, true);
    g_reload.store(false);
  }
  if (g_server_context.load()) return;

  auto fail = [&]() {
    if (transport->ssl) {
      SSL_free(transport->ssl);
      transport->ssl = nullptr;
    }
    if (transport->credentials) transport->credentials->Release(true, true);
    g_reload.store(reload);
    e->AddMessage(MsgNet::kSslCreateCtx).AddArgText("the accepting server");
  };

  NetSslCredentials *credentials = transport->credentials;
  if (!credentials) {
    e->AddMessage(MsgNet::kSslNoCredentials);
    fail();
    return;
  }
  credentials->ReadCredentials(e);
  if (e->Failed()) {
    if (SslLevel() >= 1) {
      StrBuf text;
      SystemErrorText(&text);
      TunableTable::DebugPrint("%s Failed: %s\n",
                               "NetSslTransport::SslServerInit ReadCredentials",
                               text.Text());
    }
    fail();
    return;
  }
  if (SslLevel() >= 3) {
    TunableTable::DebugPrint(
        "NetSslTransport::SslServerInit(): Creating server SSL context\n");
  }
  SSL_CTX *ctx = SslInit("Server");
  if (!ctx) {
    fail();
    return;
  }
  // Each call takes references of its own; the credentials keep theirs.
  ERR_clear_error();
  TraceCall("NetSslTransport::SslServerInit SSL_CTX_use_PrivateKey",
            SSL_CTX_use_PrivateKey(ctx, credentials->GetPrivateKey()) == 1);
  ERR_clear_error();
  TraceCall("NetSslTransport::SslServerInit SSL_CTX_use_certificate",
            SSL_CTX_use_certificate(ctx, credentials->GetCertificate()) == 1);
  for (int i = 0; i < credentials->ChainCount(); i++) {
    X509 *cert = credentials->GetChainCert(i);
    if (!cert) continue;
    ERR_clear_error();
    X509_up_ref(cert);
    bool ok = SSL_CTX_add_extra_chain_cert(ctx, cert) == 1;
    if (!ok) X509_free(cert);
    TraceCall("NetSslTransport::SslServerInit SSL_CTX_add_extra_chain_cert",
              ok);
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  TraceCall("NetSslTransport::SslServerInit SSL_CTX_set_verify", true);
  StrBuf custom;
  CustomCipherList(true, &custom);
  StrBuf list;
  CipherListFor(true, custom, SSL_CTX_get0_privatekey(ctx), &list);
  PresetCipherList(ctx, list);
  ERR_clear_error();
  Publish(&g_server_context, ctx);
}

void NetSslContext::KeylogCallback(const SSL *, const char *line) {
  StrBuf path = TunableTable::TextValue(kTunSslKeylogFile);
  if (path.IsEmpty()) return;
  // One file object per thread, following the tunable when it names another
  // file.
  thread_local std::unique_ptr<FileSys> file;
  if (!file || !file->PathText()->SameBytes(path)) {
    file.reset(FileSys::NewByType(kFileTypeAppend));
    if (!file) return;
    file->SetPath(path);
  }
  Error e;
  file->Open(kFileWrite, &e);
  if (!e.Failed()) {
    StrBuf text(line);
    text.AppendChar('\n');
    file->Write(text.Text(), text.Length(), &e);
  }
  Error close_error;
  file->Close(&close_error);
  if (!e.Failed()) e = close_error;
  if (e.Severity() >= kSeverityWarning) ProcessErrorReporter().ReportError(e, 0);
}
