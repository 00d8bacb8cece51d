// A buffered byte stream over another transport: small writes are gathered,
// large writes and reads bypass the buffers (a large write over a transport
// that gathers sends goes out behind the buffered bytes in one write), and
// every wait for input also drains pending output (the inner SendOrReceive
// moves both directions at once, so two peers that both send large messages
// never block each other). Each direction can switch to raw deflate at a
// message boundary.
//
// Ownership: the buffer owns the inner transport and deletes it.
// Thread rules: one connection, one thread at a time; nothing is locked.
#ifndef QF_NET_NETBUFFER_H_
#define QF_NET_NETBUFFER_H_

#include <cstdint>

#include "net/nettransport.h"

typedef struct z_stream_s z_stream;

// Traces "<label> <n>: " and the bytes in hex (the net 5 dumps).
void NetDumpBytes(const char *label, const char *data, int64_t n);

class NetBuffer : public NetTransport {
 public:
  // Takes ownership of inner.
  explicit NetBuffer(NetTransport *inner);
  ~NetBuffer() override;
  NetBuffer(const NetBuffer &) = delete;
  NetBuffer &operator=(const NetBuffer &) = delete;

  // A partner that closed leaves nothing worth reading: unread input goes.
  bool IsAlive() override;
  void Unused() override {}
  int PollInterval() override { return 500; }
  void SetupSocket() override { inner_->SetupSocket(); }
  void MoreSetupSocket() override {}
  int PeekHandshake(Error *e) override { return inner_->PeekHandshake(e); }
  void SetMaxWait(int ms) override { inner_->SetMaxWait(ms); }
  void DoHandshake(Error *e) override { inner_->DoHandshake(e); }
  bool IsSocket() override { return inner_->IsSocket(); }
  const StrPtr &GetAddress(int flags) override {
    return inner_->GetAddress(flags);
  }
  const StrPtr &GetPeerAddress(int flags) override {
    return inner_->GetPeerAddress(flags);
  }
  int GetPort() override { return inner_->GetPort(); }
  bool IsIPv6() override { return inner_->IsIPv6(); }
  bool IsAccepted() override { return inner_->IsAccepted(); }
  // Buffered; e serves as both the send and the receive error.
  void Send(const char *data, int length, Error *e) override;
  // Exactly size bytes, or 0 on failure or a stream that ended first.
  int Receive(char *buffer, int size, Error *e) override;
  void Close() override { inner_->Close(); }
  void SetKeepAlive(KeepAlive *check) override { inner_->SetKeepAlive(check); }
  int GetSendSpace() override { return inner_->GetSendSpace(); }
  int GetRecvBufSize() override { return inner_->GetRecvBufSize(); }
  void Shutdown() override { inner_->Shutdown(); }
  void GetEncryptionState(StrBuf *out) override {
    inner_->GetEncryptionState(out);
  }
  void GetPeerFingerprint(StrBuf *out) override {
    inner_->GetPeerFingerprint(out);
  }
  NetSslCredentials *GetCredentials() override {
    return inner_->GetCredentials();
  }
  // For a buffer layered over this one.
  bool SendOrReceive(NetIoPtrs *io, Error *send_error,
                     Error *receive_error) override;
  bool AllowsReadAhead() override;
  bool GetTcpInfo(StrBuf *out) override { return inner_->GetTcpInfo(out); }
  int GetFd() override { return inner_->GetFd(); }
  int Peek(int, char *, int) override { return -1; }

  // Sends everything buffered (ending a compressed stretch with a full
  // flush, so the partner can inflate all of it).
  void Flush(Error *receive_error, Error *send_error);
  void StartReceiveCompression(Error *e);
  void StartSendCompression(Error *e);
  // Moves unread input to the front, or (with "net.autotune") grows a
  // receive buffer that one message has filled.
  void CompactReceive();
  void EnsureBufferSizes(int receive_size, int send_size);

  // Whether received bytes wait unread in the buffer.
  bool HasBufferedInput() const { return read_ < fill_; }
  // Drops unread input (after a framing failure nothing in it can be trusted).
  void DiscardInput() { read_ = fill_ = 0; }
  bool SendCompressed() const { return deflate_ != nullptr; }
  bool ReceiveCompressed() const { return inflate_ != nullptr; }
  int64_t ReceiveBufferSize() const { return recv_size_; }
  int64_t SendBufferSize() const { return send_size_; }
  NetTransport *Inner() { return inner_; }
  // Whether a large Send leaves the caller's memory without a copy into the
  // buffer even when bytes are buffered ahead of it: the inner transport
  // gathers them into one write, or the deflater reads it in place.
  bool SendsLargeInPlace() const { return gathers_ || deflate_ != nullptr; }

 protected:
  // The byte dumps of Send and Receive (net 5); a derived class that dumps
  // its own units turns them off.
  bool dump_io_ = true;

 private:
  // One inner SendOrReceive over the buffered send range and the free
  // receive space; false when it made no progress.
  bool Pump(Error *send_error, Error *receive_error);
  // An inner pass with a caller's send or receive range; the buffered send
  // range and receive space go along where the caller gives none.
  bool InnerPass(NetIoPtrs *io, Error *send_error, Error *receive_error);
  void MakeSendRoom();
  // Deflates n bytes at data into the free send space: the bytes consumed,
  // or -1 after adding "Deflate failed!" to e.
  int64_t DeflateIntoBuffer(const char *data, int64_t n, int flush, Error *e);
  // Moves the unread input to the front of a receive buffer filled to its
  // end, or rewinds an emptied one.
  void CompactUnread();
  void Grow(char **buffer, int64_t *size, int64_t new_size, int64_t keep_from,
            int64_t keep_to);

  NetTransport *inner_;
  const bool gathers_;  // the inner transport's GathersSends
  char *send_buf_;
  int64_t send_size_;
  int64_t send_start_ = 0;  // offsets into send_buf_
  int64_t send_end_ = 0;
  char *recv_buf_;
  int64_t recv_size_;
  int64_t read_ = 0;  // offsets into recv_buf_; the limit is recv_size_
  int64_t fill_ = 0;
  bool compress_pending_ = false;
  z_stream *inflate_ = nullptr;
  z_stream *deflate_ = nullptr;
};

#endif  // QF_NET_NETBUFFER_H_
