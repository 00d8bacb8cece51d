// The two process-wide TLS contexts: one client context for every
// connection this process opens, one server context for every connection it
// accepts. Each is made on first use from the tunables ("ssl.tls.version.*",
// "ssl.client.tls.version.*", "ssl.enable.etm", "ssl.keylog.file",
// "ssl.client.ca.path"); the server context also carries the server's key,
// certificate and chain, and is made again after an endpoint asked for its
// credentials to be reloaded (the reload flag).
//
// Protocol codes: 10 TLS 1.0, 11 TLS 1.1, 12 TLS 1.2, 13 TLS 1.3. By default
// a server speaks TLS 1.2 only and a client offers 1.2 and 1.3.
//
// Trusted certificates of the client context: "ssl.client.ca.path" (a file,
// or a directory in OpenSSL's hashed form), else the system's default trust
// paths: the file, and what OpenSSL's lookup could find in the hashed
// directories, both read when the context is made, so that a verification
// looks nothing up on disk.
//
// Key-log lines (one per secret, for a debugger of the traffic) are
// appended to "ssl.keylog.file"; a new file is made readable by its owner
// only, since the lines decrypt the traffic.
//
// Each context is given, once before it is published, the cipher list its
// connections use with the tunables of that moment; a connection whose list
// is still the same text inherits the parsed list from the context, and
// only one whose list differs (a tunable changed since) parses its own. The
// client context leaves the server's chain to the handshake verification of
// the connection's credentials (NetSslCredentials::VerifyDuringHandshake),
// which keeps its records for the trust check.
//
// Ownership: the contexts live for the process (the server context is freed
// on reload or a failed set-up). OpenSSL counts references, so installing
// the key, the leaf and the chain into the server context leaves the
// credentials owning what they read.
//
// Thread rules: each context is made under its own process mutex (waited
// for at most one second); the existence test is repeated once the mutex is
// held, and a set-up that had to go on without the mutex publishes its
// context only when none appeared meanwhile, so there is never a second
// context nor a torn pointer.
#ifndef QF_NET_NETSSLCONTEXT_H_
#define QF_NET_NETSSLCONTEXT_H_

#include <openssl/ssl.h>

#include "foundation/error.h"
#include "foundation/strbuf.h"

class NetSslCredentials;

// What the context set-up uses of a TLS transport: its credentials and its
// connection object.
struct NetSslConnectionParts {
  NetSslCredentials *credentials = nullptr;
  bool owns_credentials = false;
  SSL *ssl = nullptr;
};

class NetSslContext {
 public:
  // Makes the client context once.
  static void SslClientInit(NetSslConnectionParts *transport, Error *e);
  // Makes the server context once, or again after a reload. On failure the
  // credentials' messages come first, then "Fail create ctx on the accepting
  // server.", and no context is left.
  static void SslServerInit(NetSslConnectionParts *transport, Error *e);
  // The part common to both sides ("Client" or "Server"); null when OpenSSL
  // cannot make a context.
  static SSL_CTX *SslInit(const char *side);
  static void LoadTrustedCertificates(SSL_CTX *context);
  static void CheckLibraryVersion(Error *e);
  // Given to OpenSSL: appends line and a newline to "ssl.keylog.file".
  static void KeylogCallback(const SSL *ssl, const char *line);

  // The cipher list a connection uses: custom when it names one, else the
  // side's built-in list; a server's depends on the type of its key and on
  // "ssl.secondary.suite" and "ssl.tls.version.min". Returns the name of the
  // trace step that installs it.
  static const char *CipherListFor(bool server, const StrPtr &custom,
                                   EVP_PKEY *key, StrBuf *list);
  // The tunable's list: "ssl.cipher.list", or for a client
  // "ssl.client.cipher.list" when that one is set.
  static void CustomCipherList(bool server, StrBuf *list);
  // Whether context was made with exactly this cipher list.
  static bool HasCipherList(SSL_CTX *context, const StrPtr &list);

  static SSL_CTX *ClientContext();
  static SSL_CTX *ServerContext();
  // Set by an endpoint's ReloadCredentials; cleared when the server context
  // has been made again.
  static void SetReload();
  static bool ReloadPending();

  // Tests only: frees both contexts and clears the reload flag, so that the
  // next set-up reads the tunables again.
  static void ResetForTest();
};

#endif  // QF_NET_NETSSLCONTEXT_H_
