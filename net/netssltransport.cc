/*
 * Carries a TCP transport's traffic over TLS with OpenSSL. DoHandshake runs on the first
 * SendOrReceive: it makes a connection object from the process's server or client context, sets
 * its cipher list, suites and server name, attaches a socket BIO and lets SslHandshake drive
 * SSL_accept or SSL_connect, waiting on the socket until a time limit. A client then gives the
 * server's certificate, chain and trust store to its credentials. SendOrReceive runs passes of
 * ReadStep and WriteStep, whose Pass flags remember which socket direction OpenSSL is waiting on.
 * A peer found not to speak TLS is served over plain TCP, and Close answers a partner's close
 * notification before the TCP close.
 */
#include "net/netssltransport.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "foundation/debug.h"
#include "foundation/errorreporter.h"
#include "foundation/msgreporter.h"
#include "foundation/ticktimer.h"
#include "foundation/timestamp.h"
#include "foundation/tunabletable.h"
#include "net/msgnet.h"
#include "net/netsslcredentials.h"
#include "net/netutils.h"
#include "platform/socket.h"
#include "platform/socketcodes.h"

namespace {

// Longest single socket wait in ms, for the handshake and for SendOrReceive. A max wait from 1 to
// 500 ms is used instead, e.g. a max wait of 200 ms gives 200 ms waits.
constexpr int kSliceMs = 500;

bool NetTrace(int level) { return DebugLevel(kDebugNet) >= level; }
bool SslTrace(int level) { return DebugLevel(kDebugSsl) >= level; }

// Socket codes after which the same call is tried again instead of failing.
bool Transient(int code) {
  return code == platform::kSocketWouldBlock ||
         code == platform::kSocketTryAgain ||
         code == platform::kSocketInterrupted;
}

// The socket code of what the last OpenSSL call left in errno (OpenSSL's
// socket BIO calls the system directly), stored as the last socket error.
int TakeSocketCode() {
  // Callers set errno to 0 before each OpenSSL call, so 0 here means that call left no system
  // error, and socket code 0 is stored.
  int code = errno == 0 ? 0 : platform::SocketCodeForErrno(errno);
  SetSocketErrorCode(code);
  return code;
}

// ERR_error_string_n cuts the text to fit the 256 bytes and always terminates it, so a long text
// is truncated rather than overrunning the buffer.
StrBuf SslErrorText(unsigned long code) {
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return StrBuf(text);
}

// Successes are traced from level 3 and failures from level 1, with the newest queued OpenSSL
// error; this is why callers clear the queue before the call they trace.
void TraceCall(const char *name, bool ok) {
  if (ok) {
    if (SslTrace(3)) TunableTable::DebugPrint("%s: Successfully called\n", name);
    return;
  }
  if (SslTrace(1)) {
    TunableTable::DebugPrint("%s Failed: %s\n", name,
                             SslErrorText(ERR_peek_last_error()).Text());
  }
}

// Index i names the SSL_get_error value i, 0 through 12 for the 13 entries; any other value gives
// "(unknown)". Used for the handshake's failure detail and its trace.
const char *KindName(int kind) {
  static const char *const kNames[] = {
      " (None)",          " (SSL_Protocol)",       " (Want_Read)",
      " (Want_Write)",    " (Want_X509_Lookup)",   " (Syscall)",
      " (Zero_Return)",   " (Want_Connect)",       " (Want_Accept)",
      " (Want_Async)",    " (Want_Async_Job)",     " (Want_Client_Hello_CB",
      " (Want_Retry_Verify"};
  if (kind < 0 || kind > 12) return "(unknown)";
  return kNames[kind];
}

}  // namespace

// Client side, made by Connect: the transport owns fresh credentials, which are released and
// deleted with it.
NetSslTransport::NetSslTransport(int fd) : NetTcpTransport(fd, false) {
  parts_.credentials = new NetSslCredentials();
  parts_.owns_credentials = true;
  SetupSocket();
}

// Server side, made by Accept: the credentials are borrowed and never deleted here. A null pointer
// is traced and replaced by owned empty credentials, so later code can always dereference
// parts_.credentials.
NetSslTransport::NetSslTransport(int fd, NetSslCredentials *credentials)
    : NetTcpTransport(fd, true) {
  parts_.credentials = credentials;
  if (!credentials) {
    TunableTable::DebugPrint("NetSslTransport ctor: NULL credentials given\n");
    parts_.credentials = new NetSslCredentials();
    parts_.owns_credentials = true;
  }
  SetupSocket();
}

// Close comes first, while the connection object still exists, so that a close notification can be
// answered. FreeConnection then covers a connection that Close skipped because the socket was
// already closed.
NetSslTransport::~NetSslTransport() {
  Close();
  if (parts_.owns_credentials) {
    parts_.credentials->Release(true, true);
    delete parts_.credentials;
  }
  parts_.credentials = nullptr;
  FreeConnection();
}

// SSL_free also frees the BIO handed over by SSL_set_bio; the socket stays open because that BIO
// was made with BIO_NOCLOSE.
void NetSslTransport::FreeConnection() {
  if (parts_.ssl) SSL_free(parts_.ssl);
  parts_.ssl = nullptr;
}

void NetSslTransport::SetupSocket() {
  if (NetTrace(1)) {
    TunableTable::DebugPrint("%s NetSslTransport::SetupSocket(fd=%d, reload=%d)\n",
                             Arrow(), fd_, reload_);
  }
  NetTcpTransport::SetupSocket();
}

void NetSslTransport::MoreSetupSocket() {
  if (NetTrace(1)) {
    TunableTable::DebugPrint(
        "%s NetSslTransport::MoreSetupSocket(fd=%d, reload=%d)\n", Arrow(), fd_,
        reload_);
  }
  NetTcpTransport::MoreSetupSocket();
  encryption_ = "encrypted";
  NetSslContext::CustomCipherList(accepted_, &cipher_list_);
  // The TLS 1.3 suites come from the general setting; a client replaces them with the client-only
  // setting, but only when that one is set.
  cipher_suites_ = TunableTable::TextValue(kTunSslCipherSuites);
  if (!accepted_) {
    if (TunableTable::IsSet(kTunSslClientCipherSuites)) {
      cipher_suites_ = TunableTable::TextValue(kTunSslClientCipherSuites);
    }
  }
  SetNagle(TunableTable::Value(kTunNetNagle));
}

void NetSslTransport::SetNagle(int mode) {
  if (NetTrace(1)) {
    TunableTable::DebugPrint(
        "%s NetSslTransport::SetNagle(fd=%d, reload=%d, enable=%d)\n", Arrow(),
        fd_, reload_, mode);
  }
  // As in the endpoint, the setting's 2 is passed on as 0.
  NetUtils::SetNagle(fd_, mode == 2 ? 0 : mode, &setup_memo_);
}

// Only a client transport has the partner's certificate in its credentials. A server transport's
// credentials are its own, so it reports an empty fingerprint.
void NetSslTransport::GetPeerFingerprint(StrBuf *out) {
  out->Clear();
  if (!accepted_ && parts_.credentials) {
    *out = parts_.credentials->GetFingerprint();
  }
}

// An undecided kind is only traced and adds no error. Not-TLS adds the refusal and switches
// SendOrReceive to plain TCP from then on.
int NetSslTransport::PeekHandshake(Error *e) {
  int kind = ClassifyHandshake();
  if (kind == kUndecided) {
    if (SslTrace(1)) {
      TunableTable::DebugPrint("%s Handshake peek from %s timed out.\n\n",
                               Arrow(), GetPeerAddress(kAddressPort).Text());
    }
  } else if (kind == kNotTls) {
    if (SslTrace(1)) {
      TunableTable::DebugPrint(
          "%s Handshake peek appears not to be for SSL.\n", Arrow());
    }
    e->AddMessage(MsgNet::kSslPeerNotTls);
    // The refusal must reach the partner readable: it goes over plain TCP.
    not_tls_ = true;
  }
  return kind;
}

void NetSslTransport::DoHandshake(Error *e) {
  // Does nothing while a connection object exists. Every failure path frees it through fail, so a
  // later call starts over from here.
  if (parts_.ssl) return;
  setup_memo_.Close();
  // Frees the connection, then adds the generic handshake failure with empty reason and detail,
  // but only when no earlier step added a message.
  auto fail = [&]() {
    if (SslTrace(1)) {
      TunableTable::DebugPrint(
          "%s NetSslTransport::DoHandshake In fail error code.\n", Arrow());
    }
    FreeConnection();
    if (SslTrace(1)) {
      TunableTable::DebugPrint("%s NetSslTransport::DoHandshake failed on %s "
                               "side.\n",
                               Arrow(), accepted_ ? "server" : "client");
    }
    if (!e->Failed()) AddHandshakeFailure(e, StrPtr(""), StrPtr(""));
  };
  auto ssl_new_failed = [&]() {
    e->AddMessage(MsgReporter::kNetError)
        .AddArgText("NetSslTransport::DoHandshake SSL_new")
        .AddArg(SslErrorText(ERR_peek_last_error()))
        .AddArgText("")
        .AddArgText("");
    // Marks the last operation as a read, so the TCP close in Close waits for the partner's end of
    // stream.
    last_read_ = true;
    fail();
  };

  if (accepted_) {
    SSL_CTX *ctx = NetSslContext::ServerContext();
    if (!ctx) {
      if (SslTrace(3)) {
        TunableTable::DebugPrint(
            "NetSslTransport::DoHandshake(): Re-creating server SSL context\n");
      }
      // A context without credentials: every handshake on it fails, which
      // is what a server whose credentials could not be read must do.
      NetSslContext::SslServerInit(&parts_, e);
      ctx = NetSslContext::ServerContext();
      if (!ctx) {
        fail();
        return;
      }
    }
    ERR_clear_error();
    parts_.ssl = SSL_new(ctx);
    if (!parts_.ssl) {
      ssl_new_failed();
      return;
    }
    // The server's list is chosen with the private key the new connection got from its context,
    // since CipherListFor takes a key.
    SetCipherList(ctx, SSL_get_privatekey(parts_.ssl));
    ERR_clear_error();
    // With zero tickets the server issues no TLS 1.3 session tickets after the handshake; a
    // failure here is only traced.
    TraceCall("NetSslTransport::DoHandshake SSL_set_num_tickets",
              SSL_set_num_tickets(parts_.ssl, 0) == 1);
  } else {
    SSL_CTX *ctx = NetSslContext::ClientContext();
    // The client context is made on first use and read again afterwards. If it is still missing,
    // SSL_new is not called and the SSL_new failure is reported.
    if (!ctx) NetSslContext::SslClientInit(&parts_, e);
    ctx = NetSslContext::ClientContext();
    ERR_clear_error();
    parts_.ssl = ctx ? SSL_new(ctx) : nullptr;
    if (!parts_.ssl) {
      ssl_new_failed();
      return;
    }
    SetCipherList(ctx, nullptr);
    // The handshake's verification of the server's chain is the one the
    // trust check reads (see NetSslCredentials::VerifyDuringHandshake).
    NetSslCredentials::AttachToConnection(parts_.ssl, parts_.credentials);
  }
  // A rejected suite list is only traced; the connection keeps the suites it had from its context.
  if (!cipher_suites_.IsEmpty()) {
    ERR_clear_error();
    TraceCall("NetSslTransport::DoHandshake SSL_set_ciphersuites custom",
              SSL_set_ciphersuites(parts_.ssl, cipher_suites_.Text()) == 1);
  }
  if (!accepted_) {
    // The server name sent is the port's host, or "localhost" when the port names none; a failure
    // to set it is only traced.
    StrBuf host(port_.Host());
    if (host.IsEmpty()) host = "localhost";
    ERR_clear_error();
    bool ok = SSL_set_tlsext_host_name(parts_.ssl, host.Text()) == 1;
    if (SslTrace(3)) {
      TunableTable::DebugPrint(
          "NetSslTransport::DoHandshake SSL_set_tlsext_host_name: \"%s\"\n",
          host.Text());
    }
    if (!ok) TraceCall("NetSslTransport::DoHandshake SSL_set_tlsext_host_name", ok);
  }
  if (SslTrace(2)) {
    TunableTable::DebugPrint("List of Cipher Suites supported:\n");
    STACK_OF(SSL_CIPHER) *ciphers = SSL_get_ciphers(parts_.ssl);
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); i++) {
      TunableTable::DebugPrint(
          "  Priority %d: %s\n", i + 1,
          SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i)));
    }
  }
  ERR_clear_error();
  // BIO_NOCLOSE leaves the socket open when the BIO is freed, so the TCP transport still owns and
  // closes fd_. The same BIO serves both directions.
  BIO *bio = BIO_new_socket(fd_, BIO_NOCLOSE);
  if (!bio) {
    e->AddMessage(MsgReporter::kNetError)
        .AddArgText("NetSslTransport::DoHandshake BIO_new_socket")
        .AddArg(SslErrorText(ERR_peek_last_error()))
        .AddArgText("")
        .AddArgText("");
    last_read_ = true;
    fail();
    return;
  }
  SSL_set_bio(parts_.ssl, bio, bio);

  // With the blocking setting on, only the handshake runs on a blocking socket; the socket is made
  // non-blocking again whatever the result.
  const bool blocking = TunableTable::Value(kTunSslHandshakeBlocking) != 0;
  if (blocking) SetSockBlocking(fd_, true);
  bool ok = SslHandshake(e);
  if (blocking) SetSockBlocking(fd_, false);
  if (!ok) {
    last_read_ = true;
    fail();
    return;
  }
  // Only a client checks its partner's certificate.
  if (accepted_) return;

  // The get1 call takes a reference. It is freed below when the credentials refuse the
  // certificate, and kept by them otherwise. The chain from SSL_get_peer_cert_chain is only
  // borrowed from the connection.
  X509 *peer = SSL_get1_peer_certificate(parts_.ssl);
  SSL_CTX *ctx = NetSslContext::ClientContext();
  // Without a client context no store is given, and the credentials then keep the certificate
  // without verifying it.
  parts_.credentials->SetPeerCertificate(
      peer, SSL_get_peer_cert_chain(parts_.ssl),
      ctx ? SSL_CTX_get_cert_store(ctx) : nullptr, e);
  if (e->Failed()) {
    if (SslTrace(2)) TunableTable::DebugPrint("(a) connect: Credential error\n");
    X509_free(peer);
    fail();
    return;
  }
  // The credentials keep the reference taken here: the certificate must
  // outlive the connection object for the trust check after Close.
  parts_.credentials->SetOwnsCertificate(true);
  if (SslTrace(1)) {
    TunableTable::DebugPrint(
        "NetSslTransport::DoHandshake %s certificate received\n",
        parts_.credentials->IsSelfSigned() ? "self-signed" : "chain");
  }
  if (SslTrace(2)) {
    // X509_NAME_oneline with no buffer allocates the text, so each text is given back with
    // OPENSSL_free.
    char *subject = X509_NAME_oneline(X509_get_subject_name(peer), nullptr, 0);
    char *issuer = X509_NAME_oneline(X509_get_issuer_name(peer), nullptr, 0);
    TunableTable::DebugPrint("Server certificate:\n");
    TunableTable::DebugPrint("\t subject: %s\n", subject ? subject : "");
    TunableTable::DebugPrint("\t issuer: %s\n", issuer ? issuer : "");
    OPENSSL_free(subject);
    OPENSSL_free(issuer);
  }
}

// name only labels the trace. A new connection starts with its context's list, so setting the same
// list again is skipped. Any other list is set on the connection, and a rejected one is only
// traced.
void NetSslTransport::SetCipherList(SSL_CTX *ctx, EVP_PKEY *key) {
  StrBuf list;
  const char *name =
      NetSslContext::CipherListFor(accepted_, cipher_list_, key, &list);
  // The context was made with this list: the connection has it parsed.
  if (NetSslContext::HasCipherList(ctx, list)) {
    TraceCall(name, true);
    return;
  }
  ERR_clear_error();
  TraceCall(name, SSL_set_cipher_list(parts_.ssl, list.Text()) == 1);
}

void NetSslTransport::AddHandshakeFailure(Error *e, const StrPtr &reason,
                                          const StrPtr &detail) {
  // The server message has no port argument; the client message names the port connected to.
  if (accepted_) {
    e->AddMessage(MsgNet::kSslAcceptFailed).AddArg(reason).AddArg(detail);
  } else {
    e->AddMessage(MsgNet::kSslConnectFailed)
        .AddArg(port_.PortText())
        .AddArg(reason)
        .AddArg(detail);
  }
}

bool NetSslTransport::SslHandshake(Error *e) {
  // Limit in ms is the client timeout setting in seconds, raised to the max wait when that is
  // larger. E.g. a 30 s timeout with a 60 s max wait gives 60000; a max wait of 0 leaves it at
  // 30000.
  int64_t limit = int64_t{TunableTable::Value(kTunSslClientTimeout)} * 1000;
  // -1 means the max wait setting has not been read yet; the value read is kept for later calls on
  // this transport.
  if (max_wait_ms_ == -1) {
    max_wait_ms_ = int64_t{TunableTable::Value(kTunNetMaxwait)} * 1000;
  }
  const int64_t max_wait = max_wait_ms_;
  if (max_wait != 0 && max_wait > limit) limit = max_wait;
  // Slice as in SendOrReceive: e.g. a max wait of 0 or 60000 ms gives 500 ms waits, and 300 ms
  // gives 300.
  const int slice =
      max_wait >= 1 && max_wait <= kSliceMs ? static_cast<int>(max_wait) : kSliceMs;
  int64_t counter = 0;
  bool want_read = false;
  bool want_write = false;
  const char *side = accepted_ ? "server" : "client";
  for (;;) {
    ERR_clear_error();
    // Each pass makes one SSL_accept or SSL_connect call. Clearing the error queue and errno first
    // means that what is read right after belongs to this call alone.
    errno = 0;
    int r = accepted_ ? SSL_accept(parts_.ssl) : SSL_connect(parts_.ssl);
    int sock = TakeSocketCode();
    // ERR_peek_error gives the oldest queued error and leaves it queued, so every message below
    // can quote it.
    unsigned long queued = ERR_peek_error();
    bool finished = SSL_is_init_finished(parts_.ssl);
    if (!finished && !Transient(sock) && SslTrace(1)) {
      TunableTable::DebugPrint(
          "%s (0) SslHandshake ret=%d, errno=%d (%s), state=%d (%s) [%s], "
          "finished=%s\n",
          Arrow(), r, sock, platform::SocketCodeText(sock),
          static_cast<int>(SSL_get_state(parts_.ssl)),
          SSL_state_string_long(parts_.ssl), SSL_state_string(parts_.ssl),
          finished ? "true" : "false");
    }
    // Either a finished state or a return of 1 ends the handshake with success.
    if (finished || r == 1) return true;
    int kind = SSL_get_error(parts_.ssl, r);
    StrBuf reason;
    bool final_failure = false;
    switch (kind) {
      case SSL_ERROR_NONE:
        if (SslTrace(1)) {
          TunableTable::DebugPrint(
              "%s (1) NetSslTransport::SslHandshake protocol=%s\n", Arrow(),
              SSL_get_version(parts_.ssl));
        }
        return true;
      case SSL_ERROR_WANT_READ:
        want_read = true;
        if (SslTrace(3)) {
          TunableTable::DebugPrint(
              "%s (3a) NetSslTransport::SslHandshake WANT_READ ret=%d\n",
              Arrow(), r);
        }
        break;
      case SSL_ERROR_WANT_WRITE:
        want_write = true;
        if (SslTrace(3)) {
          TunableTable::DebugPrint(
              "%s (3b) NetSslTransport::SslHandshake WANT_WRITE ret=%d\n",
              Arrow(), r);
        }
        break;
      // Neither flag changes, so the wait below watches the directions the previous wait reported,
      // which are none on the first pass.
      case SSL_ERROR_WANT_CONNECT:
      case SSL_ERROR_WANT_ACCEPT:
        break;
      case SSL_ERROR_SYSCALL:
        // A transient socket code with a return of -1 retries in the directions OpenSSL asks for.
        // When it asks for neither, there is nothing to wait on, and the handshake fails with that
        // reason. A protocol version mismatch gets its own message; any other system call failure
        // is not retried.
        if (r == -1 && Transient(sock)) {
          want_read = SSL_want_read(parts_.ssl);
          want_write = SSL_want_write(parts_.ssl);
          if (!want_read && !want_write) {
            if (SslTrace(1)) {
              TunableTable::DebugPrint(
                  "%s (4) NetSslTransport::SslHandshake SYSCALL %s ret=%d\n",
                  Arrow(), platform::SocketCodeText(sock), r);
            }
            reason = "(syscall failed: not readable or writable)";
          }
          break;
        }
        if (SslTrace(1)) {
          TunableTable::DebugPrint(
              "%s (4a) NetSslTransport::SslHandshake %s %s ret=%d\n", Arrow(),
              platform::SocketCodeText(sock),
              queued ? SslErrorText(queued).Text() : "", r);
        }
        if (queued && ERR_GET_LIB(queued) == ERR_LIB_SSL &&
            (ERR_GET_REASON(queued) == SSL_R_NO_PROTOCOLS_AVAILABLE ||
             ERR_GET_REASON(queued) == SSL_R_UNSUPPORTED_PROTOCOL)) {
          e->AddMessage(MsgNet::kSslProtocolError)
              .AddArg(port_.PortText())
              .AddArg(SslErrorText(queued));
          reason = "(TLS protocol)";
        } else {
          reason = "(syscall failed: no retry)";
        }
        break;
      // The partner closed during the handshake: a protocol error and an end-of-stream message
      // naming the partner's address are added.
      case SSL_ERROR_ZERO_RETURN:
        if (SslTrace(1)) {
          TunableTable::DebugPrint(
              accepted_ ? "%s (2a) SSL_accept returned SSL_ERROR_ZERO_RETURN\n"
                        : "%s (2b) SSL_connect returned SSL_ERROR_ZERO_RETURN\n",
              Arrow());
          TunableTable::DebugPrint("%s Handshake Failed: %s\n", Arrow(),
                                   SslErrorText(queued).Text());
        }
        e->AddMessage(MsgNet::kSslProtocolError)
            .AddArg(port_.PortText())
            .AddArg(queued ? SslErrorText(queued) : StrBuf());
        e->AddMessage(MsgNet::kSslReceivedEof)
            .AddArg(GetPeerAddress(kAddressPort));
        reason = "(connection closed)";
        break;
      // The message quotes the error text followed by its code, as "text {code}", and the failure
      // is final.
      case SSL_ERROR_SSL: {
        if (SslTrace(1)) {
          TunableTable::DebugPrint("%s (5) SSL Handshake Failed: %s\n", Arrow(),
                                   SslErrorText(queued).Text());
        }
        StrBuf text;
        if (queued) {
          text = SslErrorText(queued);
          text.AppendText(" {");
          text.AppendInt64(static_cast<int64_t>(queued));
          text.AppendChar('}');
        }
        e->AddMessage(MsgNet::kSslProtocolError)
            .AddArg(port_.PortText())
            .AddArg(text);
        final_failure = true;
        break;
      }
      // Any other kind (X509 lookup, async, hello callback, retry verify) is final as well.
      default:
        final_failure = true;
        break;
    }

    // Final detail with a queued error is " [text {code}]", preceded by "{ (kind name): text:
    // code}" for kinds other than SSL_ERROR_SSL. Without a queued error it is the system text of
    // the socket code in parentheses, or of the last system error when that code is 0. Only
    // SSL_ERROR_SSL gets a reason.
    if (final_failure) {
      StrBuf detail;
      StrBuf final_reason;
      if (kind == SSL_ERROR_SSL) final_reason = "(SSL protocol error)";
      if (queued) {
        if (kind != SSL_ERROR_SSL) {
          detail.AppendChar('{');
          detail.AppendText(KindName(kind));
          detail.AppendText(": ");
          detail.AppendStr(SslErrorText(queued));
          detail.AppendText(": ");
          detail.AppendInt64(static_cast<int64_t>(queued));
          detail.AppendChar('}');
        }
        detail.AppendText(" [");
        detail.AppendStr(SslErrorText(queued));
        detail.AppendText(" {");
        detail.AppendInt64(static_cast<int64_t>(queued));
        detail.AppendText("}]");
      } else {
        StrBuf text;
        if (sock != 0) {
          SystemErrorTextFor(&text, sock);
        } else {
          SystemErrorText(&text);
        }
        detail.AppendText(" (");
        detail.AppendStr(text);
        detail.AppendChar(')');
      }
      if (SslTrace(1)) {
        TunableTable::DebugPrint(
            accepted_ ? "%s (6a) NetSslTransport::SslHandshake failed on "
                        "server side: %d %s, errno=%d\n"
                      : "%s (6b) NetSslTransport::SslHandshake failed on "
                        "client side: %d %s, errno=%d\n",
            Arrow(), kind, KindName(kind), sock);
      }
      AddHandshakeFailure(e, final_reason, detail);
      return false;
    }

    // A reason set without a final failure ends the handshake too. The detail is the queued
    // error's text, except for the protocol and closed reasons, whose own messages already quoted
    // it. With no queued error, a nonzero socket code also adds a net error with its text.
    if (!reason.IsEmpty()) {
      StrBuf detail;
      bool no_detail = reason.SameBytes(StrPtr("(TLS protocol)")) ||
                       reason.SameBytes(StrPtr("(connection closed)"));
      if (queued) {
        if (!no_detail) detail = SslErrorText(queued);
      } else {
        // Without a socket error there is nothing to say of one.
        if (sock != 0) {
          SocketErrorText(&detail);
          AddNetError(e, accepted_ ? "accept" : "connect", detail.Text());
        }
        if (SslTrace(1)) {
          TunableTable::DebugPrint(
              accepted_ ? "%s (8c) SslHandshake: SSL_accept error %s: <%s>\n"
                        : "%s (8d) SslHandshake: SSL_connect error %s: <%s>\n",
              Arrow(), reason.Text(), detail.Text());
        }
        if (no_detail) detail.Clear();
      }
      if (SslTrace(1)) {
        TunableTable::DebugPrint(
            accepted_ ? "%s (8a) SslHandshake failed on server side: "
                        "SSL_accept error %s: {%s}\n"
                      : "%s (8b) SslHandshake failed on client side: "
                        "SSL_connect error %s: <%s>\n",
            Arrow(), reason.Text(), detail.Text());
      }
      AddHandshakeFailure(e, reason, detail);
      return false;
    }

    // Wait for the socket.
    TickTimer waited;
    // The time actually spent waiting, not the slice, is what counts toward the limit.
    waited.Start();
    bool readable = false;
    bool writable = false;
    int n;
    // An interrupted wait is repeated; any other wait failure ends the handshake with a system
    // error.
    do {
      n = platform::SocketWait(fd_, want_read, want_write, slice, &readable,
                               &writable);
    } while (n < 0 && SocketErrorCode() == platform::kSocketInterrupted);
    if (n < 0) {
      AddSystemError(e, "select", "socket");
      return false;
    }
    // The next WANT_CONNECT or WANT_ACCEPT pass reuses these directions; the other kinds set their
    // own.
    want_read = readable;
    want_write = writable;
    int64_t took = waited.ElapsedMillis();
    counter += took;
    if (SslTrace(1)) {
      TunableTable::DebugPrint(
          "%s (7) NetSslTransport::SslHandshake select=%dms, tv=%dms, "
          "counter=%dms, timeout=%dms)\n",
          Arrow(), static_cast<int>(took), slice, static_cast<int>(counter),
          static_cast<int>(limit));
    }
    // Up to 10 ms in total, the call is retried at once, without a sleep or the limit check. E.g.
    // a first wait that took 3 ms leaves counter at 3 and loops straight back.
    if (counter <= 10) {
      if (SslTrace(3)) {
        TunableTable::DebugPrint(
            "%s (7c) NetSslTransport::SslHandshake WANT_READ with EAGAIN or "
            "EWOULDBLOCK\n",
            Arrow());
      }
      continue;
    }
    // E.g. with limit 30000 and counter 30004 after a wait, the side's timeout message is added
    // and the handshake fails.
    if (counter > limit) {
      if (SslTrace(1)) {
        TunableTable::DebugPrint(
            "%s (7a) NetSslTransport::SslHandshake failed on %s side: %d "
            "(timeout after %dms, timeout=%dms)\n",
            Arrow(), side, kind, static_cast<int>(counter),
            static_cast<int>(limit));
      }
      if (accepted_) {
        e->AddMessage(MsgNet::kSslAcceptTimeout).AddArg(port_.PortText());
      } else {
        e->AddMessage(MsgNet::kSslConnectTimeout).AddArg(port_.PortText());
      }
      return false;
    }
    if (SslTrace(1)) {
      TunableTable::DebugPrint(
          "%s (7b) NetSslTransport::SslHandshake sleeping: limit=%d, "
          "counter=%d, timeout=%dms\n",
          Arrow(), 10, static_cast<int>(counter), static_cast<int>(limit));
    }
    // Past 10 ms, each retry sleeps 1 ms and counts it, so a socket reported ready at once still
    // brings counter up to the limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    counter += 1;
  }
}

// With a queued OpenSSL error, adds a net error with its text plus the failed message, and returns
// false. Without one, adds a net error with an end-of-stream text when r is 0 (else the socket
// error text) and returns true. The steps turn that true into a true return of SendOrReceive with
// the error set.
bool NetSslTransport::SyscallFailure(const char *call, const char *operation,
                                     int r, unsigned long queued,
                                     const MessageId &failed, Error *e) {
  if (queued) {
    StrBuf text = SslErrorText(queued);
    AddNetError(e, operation, text.Text());
    if (SslTrace(1)) {
      TunableTable::DebugPrint("%s %s encountered a syscall ERR: %s\n",
                               Arrow(), call, text.Text());
    }
    e->AddMessage(failed);
    return false;
  }
  StrBuf text;
  if (r == 0) {
    text = call;
    text.AppendText(" encountered an EOF.");
    if (SslTrace(1)) TunableTable::DebugPrint("%s %s\n", Arrow(), text.Text());
  } else {
    SocketErrorText(&text);
    if (SslTrace(1)) {
      TunableTable::DebugPrint("%s %s encountered a system error: %s\n",
                               Arrow(), call, text.Text());
    }
  }
  AddNetError(e, operation, text.Text());
  return true;
}

// Returns true once a read or write moved bytes, or after a syscall failure with no queued error.
// Returns false when no direction is left, the socket is closed, or on failure, max wait or a dead
// keep-alive. The handshake and its failure go into send_error, whatever the direction.
bool NetSslTransport::SendOrReceive(NetIoPtrs *io, Error *send_error,
                                    Error *receive_error) {
  if (not_tls_) {
    return NetTcpTransport::SendOrReceive(io, send_error, receive_error);
  }
  setup_memo_.Close();
  if (fd_ < 0) {
    if (SslTrace(1)) {
      TunableTable::DebugPrint(
          "%s NetSslTransport::SendOrReceive connection closed, returning w/o "
          "doing anything.\n",
          Arrow());
    }
    return false;
  }
  if (max_wait_ms_ == -1) {
    max_wait_ms_ = int64_t{TunableTable::Value(kTunNetMaxwait)} * 1000;
  }
  const int64_t max_wait = max_wait_ms_;
  if (!parts_.ssl) {
    DoHandshake(send_error);
    if (send_error->Failed()) return false;
  }
  TickTimer timer;
  // A max wait of 0 means no limit, and the timer is never started.
  if (max_wait != 0) timer.Start();

  Pass pass;
  // A call that only sends tries the write before it waits: there is
  // usually room, and the wait would only cost a system call. A write that
  // finds no room leaves nothing behind, and the next pass waits as usual.
  pass.guess = io->send_ptr != io->send_end && !send_error->Failed() &&
               (io->recv_ptr == io->recv_end || receive_error->Failed());
  for (;;) {
    // A direction is dropped once its range is used up or its Error has failed.
    pass.do_read = io->recv_ptr != io->recv_end && !receive_error->Failed();
    pass.do_write = io->send_ptr != io->send_end && !send_error->Failed();
    if (!pass.do_read && !pass.do_write) return false;
    // Read-ahead may hold records not yet decrypted: they count too, or the
    // wait below would sleep on bytes already taken off the socket; unless
    // a read of this call found them to be no whole record.
    pass.pending = SSL_pending(parts_.ssl);
    if (pass.pending <= 0) {
      pass.pending = pass.read_waiton_read ? 0 : SSL_has_pending(parts_.ssl);
    }
    // A step blocked on the other direction adds that direction to the wait: e.g. a read that
    // returned WANT_WRITE makes the wait watch writability.
    const bool want_read =
        pass.do_read || pass.write_waiton_read || pass.read_waiton_read;
    const bool want_write =
        pass.do_write || pass.write_waiton_write || pass.read_waiton_write;
    // Held bytes are read without waiting: what the socket could report
    // changes nothing in this pass. A guessed pass takes the socket as
    // writable and lets the write find out.
    const bool read_held = pass.do_read && pass.pending != 0 &&
                           !pass.write_waiton_read && !pass.write_waiton_write;
    pass.readable = false;
    pass.writable = pass.guess;
    if (!pass.guess && !read_held) {
      // The timeout is 0 to poll when bytes are held. It is a slice when a read has a keep-alive
      // or a max wait is set, replaced by the keep-alive's poll interval when that is at least 1,
      // so IsAlive is checked that often. Otherwise it is -1.
      int timeout = -1;
      if (want_read && pass.pending != 0) {
        timeout = 0;
      } else if ((want_read && keep_alive_) || max_wait != 0) {
        timeout = max_wait >= 1 && max_wait <= kSliceMs
                      ? static_cast<int>(max_wait)
                      : kSliceMs;
        if (keep_alive_ && keep_alive_->PollInterval() >= 1) {
          timeout = keep_alive_->PollInterval();
        }
      }
      int n = platform::SocketWait(fd_, want_read, want_write, timeout,
                                   &pass.readable, &pass.writable);
      if (n < 0) {
        // An interrupted wait starts a new pass.
        if (SocketErrorCode() == platform::kSocketInterrupted) continue;
        AddSystemError(receive_error, "select", "socket");
        return false;
      }
    }
    // Checked after every wait, even one that found the socket ready. The error goes to the
    // receive side when reading; e.g. 60000 ms gives the argument 60. last_read_ false spares
    // Close the wait for the partner's end of stream.
    if (max_wait != 0 && timer.ElapsedMillis() >= max_wait) {
      last_read_ = false;
      if (SslTrace(1)) {
        TunableTable::DebugPrint("%s SSL SendOrReceive maxwait expired.\n",
                                 Arrow());
      }
      Error *target = pass.do_read ? receive_error : send_error;
      target->AddMessage(MsgNet::kTcpMaxWait)
          .AddArgText(pass.do_read ? "receive" : "send")
          .AddArgInt(static_cast<int32_t>(max_wait / 1000));
      return false;
    }
    // A dead keep-alive stops reads only; a send-only call goes on.
    if (pass.do_read && keep_alive_ && !keep_alive_->IsAlive()) {
      last_read_ = false;
      receive_error->AddMessage(MsgNet::kTcpInterrupted);
      return false;
    }
    // A guessed pass shows its state only once the write went ahead.
    if (!pass.guess) TraceState(pass);

    // Read step: what can be read is served before a write.
    const bool read_now = !pass.write_waiton_read && !pass.write_waiton_write &&
                          pass.do_read &&
                          (pass.pending != 0 || pass.readable ||
                           (pass.writable && pass.read_waiton_write));
    // A read runs with held bytes, a readable socket, or a socket now writable for a read that
    // wanted to write. It never runs while a write is blocked, so that write finishes first. A
    // blocked read whose direction is not ready yet skips the write step too and waits again.
    if (!read_now && (pass.read_waiton_write || pass.read_waiton_read)) {
      continue;
    }
    if (read_now) {
      Step step = ReadStep(io, &pass, receive_error);
      if (step == kStepReturnTrue) return true;
      if (step == kStepReturnFalse) return false;
      // kStepOn falls through to the write step in the same pass.
      if (step == kStepWait) continue;
    }

    // Write step.
    if (!pass.do_write) continue;
    // A write runs on a writable socket, or on a readable one when it was blocked on reading.
    if (!(pass.writable || (pass.readable && pass.write_waiton_read))) continue;
    Step step = WriteStep(io, &pass, send_error);
    // Only the first write of a call is a guess.
    pass.guess = false;
    if (step == kStepReturnTrue) return true;
    if (step == kStepReturnFalse) return false;
  }
}

void NetSslTransport::TraceState(const Pass &pass) {
  if (!SslTrace(5)) return;
  StrBuf now;
  FormatDebugPrefix(&now);
  TunableTable::DebugPrint(
      "State status:      time: %s\n"
      "\tsslPending         %d - is something in the SSL read buffer?\n"
      "\treadable           %d\n\twritable           %d\n"
      "\tdoRead             %d\n\tdoWrite            %d\n"
      "\twrite_waiton_write %d\n\twrite_waiton_read  %d\n"
      "\tread_waiton_write  %d\n\tread_waiton_read   %d\n",
      now.Text(), pass.pending, pass.readable, pass.writable, pass.do_read,
      pass.do_write, pass.write_waiton_write, pass.write_waiton_read,
      pass.read_waiton_write, pass.read_waiton_read);
}

NetSslTransport::Step NetSslTransport::ReadStep(NetIoPtrs *io, Pass *pass,
                                                Error *receive_error) {
  // The wait flags describe only the latest read, so each read starts them afresh.
  pass->read_waiton_read = false;
  pass->read_waiton_write = false;
  ERR_clear_error();
  errno = 0;
  int size = static_cast<int>(io->recv_end - io->recv_ptr);
  int r = SSL_read(parts_.ssl, io->recv_ptr, size);
  int sock = TakeSocketCode();
  unsigned long queued = ERR_peek_error();
  if (SslTrace(3)) {
    TunableTable::DebugPrint("%s: %s\n",
                             "NetSslTransport::SendOrReceive SSL_read",
                             r > 0 ? "Successfully called" : "returned");
  }
  if (r >= 0) AfterReceive();
  int kind = SSL_get_error(parts_.ssl, r);
  switch (kind) {
    case SSL_ERROR_NONE:
      last_read_ = true;
      if (r > 0) {
        if (SslTrace(4)) {
          TunableTable::DebugPrint(
              "%s NetSslTransport::SendOrReceive recv %d bytes\n", Arrow(), r);
        }
        io->recv_ptr += r;
        return kStepReturnTrue;
      }
      // A zero-length success moves nothing, so the pass goes on to the write step.
      return kStepOn;
    case SSL_ERROR_WANT_READ:
      if (SslTrace(1)) {
        TunableTable::DebugPrint("%s SSL_read returned SSL_ERROR_WANT_READ\n",
                                 Arrow());
      }
      pass->read_waiton_read = true;
      return kStepWait;
    case SSL_ERROR_WANT_WRITE:
      if (SslTrace(1)) {
        TunableTable::DebugPrint("%s SSL_read returned SSL_ERROR_WANT_WRITE\n",
                                 Arrow());
      }
      pass->read_waiton_write = true;
      return kStepWait;
    case SSL_ERROR_SYSCALL:
      // A transient code moves on to the write step and a later wait.
      if (Transient(sock)) return kStepOn;
      if (queued || r <= 0) {
        return SyscallFailure("SSL_read", "read", r, queued,
                              MsgNet::kSslReceiveFailed, receive_error)
                   ? kStepReturnTrue
                   : kStepReturnFalse;
      }
      // A positive count with SSL_ERROR_SYSCALL and nothing queued still delivered bytes, so they
      // are kept.
      last_read_ = true;
      io->recv_ptr += r;
      AfterReceive();
      return kStepReturnTrue;
    case SSL_ERROR_ZERO_RETURN:
      if (SslTrace(1)) {
        TunableTable::DebugPrint("%s SSL_read returned SSL_ERROR_ZERO_RETURN\n",
                                 Arrow());
      }
      // The partner's close notification ends the call with false and no message.
      return kStepReturnFalse;
    default:
      if (kind == SSL_ERROR_SSL) {
        if (SslTrace(1)) {
          TunableTable::DebugPrint("%s %s\n", Arrow(),
                                   SslErrorText(queued).Text());
        }
        receive_error->AddMessage(MsgNet::kSslProtocolError)
            .AddArg(port_.PortText())
            .AddArg(queued ? SslErrorText(queued) : StrBuf());
      }
      // A zero return with nothing to write adds no net error or receive-failed message;
      // SSL_ERROR_SSL still adds its protocol message above.
      if (r != 0 || pass->do_write) {
        AddNetError(receive_error, "read", "socket");
        receive_error->AddMessage(MsgNet::kSslReceiveFailed);
      }
      if (r != 0 && SslTrace(1)) {
        TunableTable::DebugPrint("%s SSL_read returned unknown error: %d\n",
                                 Arrow(), kind);
      } else if (r == 0 && SslTrace(3)) {
        TunableTable::DebugPrint(
            "%s SSL_read attempted on closed connection.\n", Arrow());
      }
      return kStepReturnFalse;
  }
}

NetSslTransport::Step NetSslTransport::WriteStep(NetIoPtrs *io, Pass *pass,
                                                 Error *send_error) {
  // As in ReadStep, each write starts its wait flags afresh.
  pass->write_waiton_read = false;
  pass->write_waiton_write = false;
  ERR_clear_error();
  errno = 0;
  int size = static_cast<int>(io->send_end - io->send_ptr);
  int r = SSL_write(parts_.ssl, io->send_ptr, size);
  int sock = TakeSocketCode();
  unsigned long queued = ERR_peek_error();
  int kind = SSL_get_error(parts_.ssl, r);
  if (pass->guess) {
    // No room yet (or the connection wants to read first): the next pass
    // waits as if this write had not been tried. OpenSSL keeps what it
    // took, and the range is offered again.
    if (kind == SSL_ERROR_WANT_WRITE || kind == SSL_ERROR_WANT_READ ||
        (kind == SSL_ERROR_SYSCALL && Transient(sock))) {
      return kStepWait;
    }
    TraceState(*pass);
  }
  switch (kind) {
    case SSL_ERROR_NONE:
      last_read_ = false;
      if (r > 0) {
        if (SslTrace(4)) {
          TunableTable::DebugPrint("%s NetSslTransport send %d bytes\n\n",
                                   Arrow(), r);
        }
        io->send_ptr += r;
        return kStepReturnTrue;
      }
      // Nothing was written, so the pass waits again.
      return kStepWait;
    case SSL_ERROR_WANT_READ:
      if (SslTrace(1)) {
        TunableTable::DebugPrint("%s SSL_write returned SSL_ERROR_WANT_READ\n",
                                 Arrow());
      }
      pass->write_waiton_read = true;
      return kStepWait;
    case SSL_ERROR_WANT_WRITE:
      if (SslTrace(1)) {
        TunableTable::DebugPrint("%s SSL_write returned SSL_ERROR_WANT_WRITE\n",
                                 Arrow());
      }
      pass->write_waiton_write = true;
      return kStepWait;
    case SSL_ERROR_SYSCALL:
      if (Transient(sock)) return kStepWait;
      if (queued || r <= 0) {
        return SyscallFailure("SSL_write", "write", r, queued,
                              MsgNet::kSslSendFailed, send_error)
                   ? kStepReturnTrue
                   : kStepReturnFalse;
      }
      last_read_ = false;
      io->send_ptr += r;
      return kStepReturnTrue;
    case SSL_ERROR_ZERO_RETURN:
      if (SslTrace(1)) {
        TunableTable::DebugPrint(
            "%s SSL_write returned SSL_ERROR_ZERO_RETURN\n", Arrow());
      }
      return kStepReturnFalse;
    default:
      if (kind == SSL_ERROR_SSL) {
        if (SslTrace(1)) {
          TunableTable::DebugPrint("%s SSL write failed: %s\n", Arrow(),
                                   SslErrorText(queued).Text());
        }
        send_error->AddMessage(MsgNet::kSslProtocolError)
            .AddArg(port_.PortText())
            .AddArg(queued ? SslErrorText(queued) : StrBuf());
      }
      // A zero return adds no net error or send-failed message, only a trace; SSL_ERROR_SSL still
      // adds its protocol message above.
      if (r != 0) {
        AddNetError(send_error, "write", "socket");
        send_error->AddMessage(MsgNet::kSslSendFailed);
        if (SslTrace(1)) {
          TunableTable::DebugPrint("%s SSL_write returned unknown error: %d\n",
                                   Arrow(), kind);
        }
      } else if (SslTrace(3)) {
        TunableTable::DebugPrint(
            "%s SSL_write attempted on closed connection.\n", Arrow());
      }
      return kStepReturnFalse;
  }
}

void NetSslTransport::Close() {
  // Returns at once when the socket is already closed, so the destructor's call after an explicit
  // Close does nothing.
  if (fd_ < 0) return;
  if (SslTrace(1)) {
    StrBuf local(GetAddress(kAddressPort));
    TunableTable::DebugPrint("%s NetSslTransport %s closing %s\n", Arrow(),
                             local.Text(), GetPeerAddress(kAddressPort).Text());
  }
  if (parts_.ssl) {
    // Our close notification answers the partner's; a partner that sent
    // none gets none.
    if (SSL_get_shutdown(parts_.ssl) & SSL_RECEIVED_SHUTDOWN) {
      // SSL_shutdown returns 0 or 1 on success; only a negative return is traced as a failure.
      ERR_clear_error();
      TraceCall("NetSslTransport::Close SSL_shutdown",
                SSL_shutdown(parts_.ssl) >= 0);
    } else {
      // Without the partner's notification, SSL_shutdown is not called and the connection object
      // is only reset before it is freed.
      ERR_clear_error();
      TraceCall("NetSslTransport::Close SSL_clear", SSL_clear(parts_.ssl) == 1);
    }
    TraceCall("NetSslTransport::Close SSL_free", true);
    FreeConnection();
  }
  ERR_clear_error();
  // The TCP close: the wait for the partner's end of stream when the last
  // operation was a read, the half-close and the close.
  NetTcpTransport::Close();
}
