// A transport over bytes in memory for the targets of the network layer:
// what is sent is kept, what is received comes from a fixed source in
// passes of at most `chunk` bytes (0: as many as fit), and the stream ends
// when the source does. No socket, no wait.
#ifndef QF_FUZZ_MEMTRANSPORT_H_
#define QF_FUZZ_MEMTRANSPORT_H_

#include <cstring>
#include <string>

#include "foundation/strbuf.h"
#include "net/nettransport.h"

namespace fuzzkit {

class MemoryTransport : public NetTransport {
 public:
  MemoryTransport(const char *data, size_t size, size_t chunk)
      : source_(data), size_(size), chunk_(chunk) {}

  std::string sent;

  bool IsAlive() override { return at_ < size_; }
  void SetupSocket() override {}
  void MoreSetupSocket() override {}
  int PeekHandshake(Error *) override { return kNotTls; }
  void SetMaxWait(int) override {}
  void DoHandshake(Error *) override {}
  bool IsSocket() override { return false; }
  const StrPtr &GetAddress(int) override { return empty_; }
  const StrPtr &GetPeerAddress(int) override { return empty_; }
  int GetPort() override { return 0; }
  bool IsIPv6() override { return false; }
  bool IsAccepted() override { return false; }
  void Send(const char *data, int length, Error *) override {
    sent.append(data, static_cast<size_t>(length));
  }
  int Receive(char *buffer, int size, Error *) override {
    const size_t n = Take(buffer, static_cast<size_t>(size));
    return static_cast<int>(n);
  }
  void Close() override {}
  void SetKeepAlive(KeepAlive *) override {}
  int GetSendSpace() override { return 0; }
  int GetRecvBufSize() override { return 0; }
  void Shutdown() override {}
  void GetEncryptionState(StrBuf *) override {}
  void GetPeerFingerprint(StrBuf *) override {}
  NetSslCredentials *GetCredentials() override { return nullptr; }
  bool SendOrReceive(NetIoPtrs *io, Error *, Error *) override {
    bool moved = false;
    if (io->send_ptr != io->send_end) {
      sent.append(io->send_ptr, io->send_end - io->send_ptr);
      io->send_ptr = io->send_end;
      moved = true;
    }
    const size_t n = Take(io->recv_ptr, io->recv_end - io->recv_ptr);
    io->recv_ptr += n;
    return moved || n > 0;
  }
  bool AllowsReadAhead() override { return true; }
  bool GetTcpInfo(StrBuf *) override { return false; }
  int GetFd() override { return -1; }
  int Peek(int, char *, int) override { return -1; }

  size_t Served() const { return at_; }

 private:
  size_t Take(char *into, size_t room) {
    size_t n = size_ - at_;
    if (n > room) n = room;
    if (chunk_ && n > chunk_) n = chunk_;
    if (n) std::memcpy(into, source_ + at_, n);
    at_ += n;
    return n;
  }

  const char *source_;
  size_t size_;
  size_t chunk_;
  size_t at_ = 0;
  StrBuf empty_;
};

}  // namespace fuzzkit

#endif  // QF_FUZZ_MEMTRANSPORT_H_
