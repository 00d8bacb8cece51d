// One TLS connection over a connected TCP socket.
//
// The transport is a NetTcpTransport that runs a TLS handshake before the
// first byte of data (lazily, inside the first SendOrReceive, under the time
// limit "ssl.client.timeout", stretched by "net.maxwait") and then moves
// every byte through OpenSSL. A failed handshake leaves no connection object,
// so the next send or receive tries again.
//
// The accepting side may peek first (PeekHandshake): a partner that does
// not open with a TLS handshake gets a readable refusal, and the transport
// stays plain TCP for the rest of its life (notTls).
//
// Cipher lists: "ssl.cipher.list" / "ssl.client.cipher.list" and the TLS 1.3
// suites "ssl.cipher.suites" / "ssl.client.cipher.suites" when set; else the
// built-in lists. A server whose key is not RSA offers the ECDSA form of its
// built-in primary cipher, since no RSA cipher can be used with its key.
//
// Close sends TLS's close notification only when the partner sent its own.
//
// Waits: a call that only sends tries the write before it waits on the
// socket, and records already taken off the socket are read without a
// wait; otherwise every read and write waits for the socket first.
//
// Ownership: a connecting transport owns its credentials (they keep the
// server's certificate for the trust check); an accepting one borrows the
// endpoint's. Thread rules: a transport belongs to one thread.
#ifndef QF_NET_NETSSLTRANSPORT_H_
#define QF_NET_NETSSLTRANSPORT_H_

#include <openssl/ssl.h>

#include "net/netsslcontext.h"
#include "net/nettcptransport.h"

class NetSslTransport : public NetTcpTransport {
 public:
  // Connecting side: credentials of its own.
  explicit NetSslTransport(int fd);
  // Accepting side: borrows credentials (made here, owned, when null).
  NetSslTransport(int fd, NetSslCredentials *credentials);
  ~NetSslTransport() override;

  void SetupSocket() override;
  void MoreSetupSocket() override;
  int PeekHandshake(Error *e) override;
  void DoHandshake(Error *e) override;
  void Close() override;
  void GetEncryptionState(StrBuf *out) override { *out = encryption_; }
  void GetPeerFingerprint(StrBuf *out) override;
  NetSslCredentials *GetCredentials() override { return parts_.credentials; }
  bool SendOrReceive(NetIoPtrs *io, Error *send_error,
                     Error *receive_error) override;
  void SetNagle(int mode) override;
  // A record is written from one range.
  bool GathersSends() override { return false; }

  // The context set-up's view of this transport.
  NetSslConnectionParts *Parts() { return &parts_; }
  SSL *Connection() const { return parts_.ssl; }
  bool NotTls() const { return not_tls_; }

 private:
  // The state of one SendOrReceive call, pass by pass.
  struct Pass {
    bool do_read = false;
    bool do_write = false;
    int pending = 0;
    bool readable = false;
    bool writable = false;
    bool read_waiton_read = false;
    bool read_waiton_write = false;
    bool write_waiton_read = false;
    bool write_waiton_write = false;
    // The pass did not wait on the socket: it tries a write first.
    bool guess = false;
  };
  // What a read or write step leaves the pass to do.
  enum Step {
    kStepReturnTrue,
    kStepReturnFalse,
    kStepWait,  // back to the wait
    kStepOn,    // on to the write step
  };
  Step ReadStep(NetIoPtrs *io, Pass *pass, Error *receive_error);
  Step WriteStep(NetIoPtrs *io, Pass *pass, Error *send_error);
  // The state block of a pass (ssl >= 5).
  void TraceState(const Pass &pass);
  // Runs the handshake steps until done, failed or out of time.
  bool SslHandshake(Error *e);
  // The handshake failure messages of each side.
  void AddHandshakeFailure(Error *e, const StrPtr &reason,
                           const StrPtr &detail);
  void FreeConnection();
  // Gives the connection its cipher list (key: the server's, for its
  // built-in list); one the context already has is inherited, not parsed.
  void SetCipherList(SSL_CTX *ctx, EVP_PKEY *key);
  // A system-call failure of call ("SSL_read", "SSL_write") that is not a
  // transient one: adds the network error of operation to e (and failed
  // when OpenSSL queued an error, which ends the pass with false); true
  // when the caller is to report the pass as progress.
  bool SyscallFailure(const char *call, const char *operation, int r,
                      unsigned long queued, const MessageId &failed, Error *e);

  NetSslConnectionParts parts_;
  StrBuf encryption_;
  StrBuf cipher_list_;
  StrBuf cipher_suites_;
  bool not_tls_ = false;
};

#endif  // QF_NET_NETSSLTRANSPORT_H_
