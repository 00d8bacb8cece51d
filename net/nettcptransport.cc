/*
 * Carries bytes over one connected TCP socket kept in non-blocking mode. Send and Receive both go
 * through SendOrReceive, which tries the socket, waits on it in slices bounded by the max-wait
 * tunable and an optional KeepAlive, and moves data with SendSome and ReceiveSome. Send and
 * receive failures go to separate Error objects. last_read_ and bulk_read_ remember the last
 * transfer: bulk_read_ decides whether the next read is tried before waiting, and last_read_ makes
 * Close wait for the peer's last bytes before shutting down. ClassifyHandshake and PeekHandshake
 * inspect a new connection's first three bytes to tell whether the peer opened with TLS.
 */
#include "net/nettcptransport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "foundation/debug.h"
#include "foundation/errorreporter.h"
#include "foundation/ticktimer.h"
#include "foundation/tunabletable.h"
#include "net/msgnet.h"
#include "net/netutils.h"
#include "platform/socket.h"
#include "platform/socketcodes.h"

namespace {

// Wait slice in milliseconds, used unless a shorter max wait is set.
constexpr int kSliceMs = 500;
// A receive of at least 16384 bytes marks a bulk transfer.
constexpr int64_t kBulkRead = 16 << 10;

// Errors after which the socket is waited on again rather than the failure being reported.
bool Transient(int code) {
  return code == platform::kSocketWouldBlock ||
         code == platform::kSocketTryAgain ||
         code == platform::kSocketInterrupted;
}

bool NetTrace(int level) { return DebugLevel(kDebugNet) >= level; }
bool SslTrace(int level) { return DebugLevel(kDebugSsl) >= level; }

// Reads an integer socket option, returning fallback when it cannot be read.
int GetIntOption(int fd, int option, int fallback) {
  int value = 0;
  socklen_t n = sizeof(value);
  if (platform::SocketGetOption(fd, SOL_SOCKET, option, &value, &n) != 0) {
    return fallback;
  }
  return value;
}

}  // namespace

NetTcpTransport::NetTcpTransport(int fd, bool accepted)
    : fd_(fd), accepted_(accepted) {
  // Non-blocking mode is set first. Every transfer below relies on sends and receives returning at
  // once, with SocketWait doing all the waiting.
  SetSockBlocking(fd_, false);
  if (NetTrace(1)) {
    StrBuf local(GetAddress(kAddressPort));
    TunableTable::DebugPrint("%s NetTcpTransport %s connected to %s\n", Arrow(),
                             local.Text(), GetPeerAddress(kAddressPort).Text());
  }
  SetupSocket();
  // reload_ becomes true only after the first setup has run.
  reload_ = true;
}

NetTcpTransport::~NetTcpTransport() { Close(); }

bool NetTcpTransport::IsAlive() {
  if (fd_ < 0) return false;
  setup_memo_.Close();
  for (;;) {
    bool readable = false;
    bool writable = false;
    // A zero timeout only polls. Nothing to read means the connection is up. When data is
    // readable, one byte is asked for: 0 means the peer closed and a negative result an error, and
    // both count as dead.
    int n = platform::SocketWait(fd_, true, false, 0, &readable, &writable);
    if (n < 0) {
      if (SocketErrorCode() == platform::kSocketInterrupted) continue;
      return false;
    }
    if (!readable) return true;
    char byte;
    return platform::SocketRecv(fd_, &byte, 1, true) > 0;
  }
}

void NetTcpTransport::SetupSocket() {
  int autotune = TunableTable::Value(kTunNetAutotune);
  if (NetTrace(1)) {
    TunableTable::DebugPrint(
        "%s NetTcpTransport::SetupSocket(fd=%d, reload=%d)\n", Arrow(), fd_,
        reload_);
    TunableTable::DebugPrint(
        "%s NetTcpTransport::SetupSocket(fd=%d, reload=%d, autotune=%d)\n",
        Arrow(), fd_, reload_, autotune);
  }
  // Setup order: keepalive, buffer sizes, Nagle, quick acknowledgement, then MoreSetupSocket.
  // Every value is read fresh from the tunable table.
  SetTcpKeepAlive(fd_);
  NetUtils::SetupSocketSizes(fd_, reload_, &setup_memo_);
  int nagle = TunableTable::Value(kTunNetNagle);
  if (NetTrace(1)) {
    TunableTable::DebugPrint("%s NetTcpTransport: reload=%d, nagle=%d\n",
                             Arrow(), reload_, nagle);
  }
  SetNagle(nagle);
  // quick_ack_ is kept because AfterReceive reapplies it after every successful read.
  quick_ack_ = TunableTable::Value(kTunNetQuickack) != 0;
  if (NetTrace(1)) {
    TunableTable::DebugPrint("%s NetTcpTransport: reload=%d, quickAck=%d\n",
                             Arrow(), reload_, quick_ack_);
  }
  SetQuickAck(fd_, quick_ack_);
  MoreSetupSocket();
}

// Hook called last by SetupSocket; here it only traces.
void NetTcpTransport::MoreSetupSocket() {
  if (NetTrace(1)) {
    TunableTable::DebugPrint(
        "%s NetTcpTransport::MoreSetupSocket(fd=%d, reload=%d)\n", Arrow(), fd_,
        reload_);
  }
}

void NetTcpTransport::SetTcpKeepAlive(int fd) {
  const char *caller = "NetTcpTransport";
  // The memo is passed only for this transport's own socket; any other fd gets its options set
  // without it.
  SocketSetupMemo *memo = fd == fd_ ? &setup_memo_ : nullptr;
  if (TunableTable::Value(kTunNetKeepaliveDisable) != 0) {
    if (NetTrace(1)) {
      TunableTable::DebugPrint("%s NetTcpTransport: disabling TCP keepalives\n",
                               Arrow());
    }
    SetSocketOption(caller, fd, SOL_SOCKET, SO_KEEPALIVE, 0, "SO_KEEPALIVE",
                    memo);
    return;
  }
  if (NetTrace(1)) {
    TunableTable::DebugPrint("%s NetTcpTransport: enabling TCP keepalives\n",
                             Arrow());
  }
  SetSocketOption(caller, fd, SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE",
                  memo);
  int idle = TunableTable::Value(kTunNetKeepaliveIdle);
  int interval = TunableTable::Value(kTunNetKeepaliveInterval);
  int count = TunableTable::Value(kTunNetKeepaliveCount);
  // Idle and interval both zero leave the system's timing as is, and if either is not positive
  // neither is set. For example, idle 60 with interval 0 sets nothing, while idle 60 with interval
  // 10 sets both. The probe count is set only when positive.
  if (idle == 0 && interval == 0) return;
  if (idle <= 0 || interval <= 0) {
    if (NetTrace(1)) {
      TunableTable::DebugPrint(
          "%s NetTcpTransport: not setting TCP keepalive idle = %d secs, "
          "interval = %d secs because both must be positive\n",
          Arrow(), idle, interval);
    }
    return;
  }
  if (NetTrace(1)) {
    TunableTable::DebugPrint(
        "%s NetTcpTransport: setting TCP keepalive idle = %d secs, interval = "
        "%d secs\n",
        Arrow(), idle, interval);
  }
  SetSocketOption(caller, fd, IPPROTO_TCP, TCP_KEEPIDLE, idle, "TCP_KEEPIDLE",
                  memo);
  SetSocketOption(caller, fd, IPPROTO_TCP, TCP_KEEPINTVL, interval,
                  "TCP_KEEPINTVL", memo);
  if (count > 0) {
    SetSocketOption(caller, fd, IPPROTO_TCP, TCP_KEEPCNT, count, "TCP_KEEPCNT",
                    memo);
  }
}

void NetTcpTransport::SetSockBlocking(int fd, bool blocking) {
  // A failure is only traced, never reported to the caller.
  if (platform::SocketSetBlocking(fd, blocking) == 0) return;
  StrBuf text;
  SocketErrorText(&text);
  TunableTable::DebugPrint(
      "NetTcpTransport::SetSockBlocking: FIONBIO failed, error=\"%s\" (%d)\n",
      text.Text(), SocketErrorCode());
}

void NetTcpTransport::SetNagle(int value) {
  if (NetTrace(1)) {
    TunableTable::DebugPrint(
        "%s NetTcpTransport::SetNagle(fd=%d, reload=%d, enable=%d)\n", Arrow(),
        fd_, reload_, value);
  }
  NetUtils::SetNagle(fd_, value, &setup_memo_);
}

void NetTcpTransport::AfterReceive() {
  // Quick acknowledgement is reapplied after each read only when enabled; when disabled nothing is
  // done.
  if (quick_ack_) ApplyQuickAck(fd_);
}

void NetTcpTransport::ApplyQuickAck(int fd) { SetQuickAck(fd, quick_ack_); }

void NetTcpTransport::SetQuickAck(int fd, bool enable) {
  if (NetTrace(2)) {
    TunableTable::DebugPrint(
        "%s NetTcpTransport::SetQuickAck(fd=%d, TCP_QUICKACK, enable=%d, "
        "reload=%d)\n",
        Arrow(), fd, enable, reload_);
  }
  // As in SetTcpKeepAlive, the memo goes only with this transport's own socket.
  NetUtils::SetQuickAck(fd, enable, fd == fd_ ? &setup_memo_ : nullptr);
}

const StrPtr &NetTcpTransport::GetAddress(int flags) {
  // The local address is formatted fresh on each call into local_text_, which the returned
  // reference points to.
  FormatLocalAddress(fd_, flags, &local_text_);
  return local_text_;
}

const StrPtr &NetTcpTransport::GetPeerAddress(int flags) {
  // With flag 4, the peer text comes from the port text instead of the socket, and kAddressPort
  // picks host and port over host alone.
  if (flags & 4) {
    peer_text_ = (flags & kAddressPort) ? port_.HostPort() : port_.Host();
    return peer_text_;
  }
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (platform::SocketPeerName(fd_, reinterpret_cast<sockaddr *>(&address),
                               &length) != 0) {
    if (NetTrace(1)) {
      StrBuf text;
      SocketErrorText(&text);
      TunableTable::DebugPrint("Unable to get peer address: %s\n", text.Text());
    }
    // Any failure yields the text "unknown" rather than an error.
    peer_text_ = "unknown";
    return peer_text_;
  }
  // A returned length beyond the buffer means the name did not fit, so it is not formatted.
  if (length > sizeof(address)) {
    if (NetTrace(1)) {
      TunableTable::DebugPrint(
          "Unable to get peer address since addrlen > sizeof addr.\n");
    }
    peer_text_ = "unknown";
    return peer_text_;
  }
  FormatSocketAddress(address.ss_family,
                      reinterpret_cast<const sockaddr *>(&address), flags,
                      &peer_text_);
  return peer_text_;
}

int NetTcpTransport::GetPort() {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  // Returns -1 when the local name cannot be read.
  if (platform::SocketLocalName(fd_, reinterpret_cast<sockaddr *>(&address),
                                &length) != 0) {
    if (NetTrace(1)) {
      StrBuf text;
      SocketErrorText(&text);
      TunableTable::DebugPrint("Unable to get sockname: %s\n", text.Text());
    }
    return -1;
  }
  return SocketAddressPort(reinterpret_cast<const sockaddr *>(&address));
}

bool NetTcpTransport::IsIPv6() { return SocketFamily(fd_) == AF_INET6; }

void NetTcpTransport::Send(const char *data, int length, Error *e) {
  NetIoPtrs io;
  io.send_ptr = data;
  io.send_end = data + length;
  Error unused;
  // Each round may move only part of the data. The loop ends once everything is sent, or when
  // SendOrReceive returns false, as it does after a hard send error.
  while (io.send_ptr != io.send_end) {
    if (!SendOrReceive(&io, e, &unused)) break;
  }
  // A wait that ended on the time limit reports on the receive error: the
  // caller of a send sees it on its own.
  if (unused.Failed() && !e->Failed()) *e = unused;
}

int NetTcpTransport::Receive(char *buffer, int size, Error *e) {
  NetIoPtrs io;
  io.recv_ptr = buffer;
  io.recv_end = buffer + size;
  Error unused;
  SendOrReceive(&io, &unused, e);
  // Receive runs one round only. The count may be less than size, and is 0 when the round read
  // nothing without an error, as at end of stream.
  if (e->Failed()) return -1;
  return static_cast<int>(io.recv_ptr - buffer);
}

bool NetTcpTransport::DataWaiting() {
  setup_memo_.Close();
  char byte;
  // True only when at least one byte is ready. SendOrReceive uses this after a receive error to
  // decide whether a read is still worth making.
  return platform::SocketRecv(fd_, &byte, 1, true) > 0;
}

int64_t NetTcpTransport::SendSome(NetIoPtrs *io) {
  const int64_t head = io->head_end - io->head_ptr;
  const size_t body = static_cast<size_t>(io->send_end - io->send_ptr);
  // With header bytes pending, header and body go out in one gathered send; otherwise the body
  // goes alone.
  const int64_t put =
      head > 0 ? platform::SocketSendGathered(fd_, io->head_ptr,
                                              static_cast<size_t>(head),
                                              io->send_ptr, body)
               : platform::SocketSend(fd_, io->send_ptr, body);
  if (put > 0) {
    if (NetTrace(4)) {
      TunableTable::DebugPrint("%s NetTcpTransport send %d bytes\n", Arrow(),
                               static_cast<int>(put));
    }
    // A send means the last operation was not a read, so Close will not wait for the peer.
    last_read_ = false;
    // Sent bytes are credited to the header first and the rest to the body. With 10 header and 100
    // body bytes, sending 25 moves head_ptr by 10 and send_ptr by 15, while sending 5 moves
    // head_ptr by 5 only.
    int64_t from_head = head > 0 ? (put < head ? put : head) : 0;
    if (from_head > 0) io->head_ptr += from_head;
    io->send_ptr += put - from_head;
  }
  return put;
}

int64_t NetTcpTransport::ReceiveSome(NetIoPtrs *io, Error *receive_error) {
  const int64_t got = platform::SocketRecv(
      fd_, io->recv_ptr, static_cast<size_t>(io->recv_end - io->recv_ptr),
      false);
  if (got > 0) {
    if (NetTrace(4)) {
      TunableTable::DebugPrint("%s NetTcpTransport recv %d bytes\n", Arrow(),
                               static_cast<int>(got));
    }
    AfterReceive();
    // After a receive error, the last operation counts as a read only when more data is already
    // waiting.
    last_read_ = receive_error->Failed() ? DataWaiting() : true;
    // For example, 20000 bytes is bulk and lets the next call read before waiting; 100 bytes is
    // not.
    bulk_read_ = got >= kBulkRead;
    io->recv_ptr += got;
  }
  return got;
}

bool NetTcpTransport::SendOrReceive(NetIoPtrs *io, Error *send_error,
                                    Error *receive_error) {
  setup_memo_.Close();
  bool want_receive = io->recv_ptr != io->recv_end;
  // After a receive error, receiving continues only while data is already waiting; after a send
  // error, sending stops.
  if (want_receive && receive_error->Failed()) want_receive = DataWaiting();
  bool want_send = io->send_ptr != io->send_end && !send_error->Failed();
  // -1 marks a max wait not yet read. The tunable's seconds become milliseconds once, and 0 means
  // no limit.
  if (max_wait_ms_ == -1) {
    max_wait_ms_ = int64_t{TunableTable::Value(kTunNetMaxwait)} * 1000;
  }
  int autotune = TunableTable::Value(kTunNetAutotune);
  // Without a socket, or with nothing wanted, the call returns false without waiting.
  if (fd_ < 0) return false;
  TickTimer timer;
  // The timer runs only when there is a limit to check.
  if (max_wait_ms_ != 0) timer.Start();
  if (!want_receive && !want_send) return false;

  // Try the socket before waiting on it where the wait would most likely
  // only cost a system call: a send (there is usually room), and a read
  // during a bulk transfer. A small read answers a request, so the peer is
  // rarely ahead and the wait comes first. Anything but success goes to the
  // wait below, which sees the same state again and handles it there; when
  // both directions are wanted, a send that fits is no reason to wait.
  if (want_send) {
    const int64_t put = SendSome(io);
    if (put > 0) return true;
    // A hard send error is recorded; the call then goes on only to receive, or ends when no
    // receive is wanted. A transient error falls through to the wait.
    if (put < 0 && !Transient(SocketErrorCode())) {
      AddNetError(send_error, "write", "socket");
      send_error->AddMessage(MsgNet::kTcpSendFailed);
      if (!want_receive) return false;
      want_send = false;
    }
  } else if (want_receive && bulk_read_) {
    const int64_t got = ReceiveSome(io, receive_error);
    if (got > 0) return true;
    // bulk_read_ is cleared on any result but data, so the next small read waits first.
    bulk_read_ = false;
    // 0 is end of stream.
    if (got == 0) {
      AfterReceive();
      return false;
    }
    // A reset is reported once by the system: it is reported here, as
    // the wait below would read an end of stream instead.
    if (!Transient(SocketErrorCode())) {
      AddNetError(receive_error, "read", "socket");
      receive_error->AddMessage(MsgNet::kTcpReceiveFailed);
      return false;
    }
  }

  // The slice is the max wait itself when that lies between 1 and 500 ms, else 500. So 200 gives
  // 200, while 0 or 3000 give 500.
  int slice = max_wait_ms_ >= 1 && max_wait_ms_ <= kSliceMs
                  ? static_cast<int>(max_wait_ms_)
                  : kSliceMs;
  bool sent = false;
  for (;;) {
    int timeout = -1;
    // Waits are unbounded (-1) unless a receive is watched by a KeepAlive or a max wait is set. In
    // that case a wait lasts one slice, or the KeepAlive's poll interval when that is at least 1.
    if ((want_receive && keep_alive_) || max_wait_ms_ != 0) {
      timeout = slice;
      if (keep_alive_ && keep_alive_->PollInterval() >= 1) {
        timeout = keep_alive_->PollInterval();
      }
    }
    bool readable = false;
    bool writable = false;
    int n = platform::SocketWait(fd_, want_receive, want_send, timeout,
                                 &readable, &writable);
    if (n < 0) {
      if (SocketErrorCode() == platform::kSocketInterrupted) continue;
      AddSystemError(receive_error, "select", "socket");
      return false;
    }
    // A timed-out wait ends the call only once the whole max wait has passed since the timer
    // started; earlier timeouts wait again. The error always goes to receive_error and names the
    // direction waited for.
    if (n == 0 && max_wait_ms_ != 0 && timer.ElapsedMillis() >= max_wait_ms_) {
      last_read_ = false;
      receive_error->AddMessage(MsgNet::kTcpMaxWait)
          .AddArgText(want_receive ? "receive" : "send")
          .AddArgInt(static_cast<int32_t>(max_wait_ms_ / 1000));
      return false;
    }
    // Whenever a receive is wanted, the KeepAlive is checked after each wait, even one that found
    // data.
    if (want_receive && keep_alive_ && !keep_alive_->IsAlive()) {
      last_read_ = false;
      receive_error->AddMessage(MsgNet::kTcpInterrupted);
      return false;
    }
    if (!readable && !writable) continue;

    // With autotune on, a readable socket is read first, and if it was also writable the send
    // follows in the same round. With autotune off, a writable socket sends first and a read
    // follows.
    bool receive_step = (autotune != 0 && readable) || !writable;
    bool send_pending = autotune != 0 && readable && writable;
    bool wait_again = false;
    while (!wait_again) {
      if (receive_step) {
        // Nothing more to read ends the round, reporting whether anything was sent.
        if (!readable) return sent;
        const int64_t got = ReceiveSome(io, receive_error);
        if (got > 0) {
          // Data read with no send pending ends the call as success. With a send pending, the loop
          // goes on to the send with readable cleared.
          if (!send_pending) return true;
          send_pending = false;
          readable = false;
          receive_step = false;
          continue;
        }
        if (got == 0) {
          AfterReceive();
          return sent;
        }
        // A failed read does not cancel a pending send.
        if (send_pending) {
          send_pending = false;
          readable = false;
          receive_step = false;
          continue;
        }
        // A transient read error waits again, unless something was already sent in this call.
        if (Transient(SocketErrorCode())) {
          if (sent) return true;
          wait_again = true;
          continue;
        }
        AddNetError(receive_error, "read", "socket");
        receive_error->AddMessage(MsgNet::kTcpReceiveFailed);
        return sent;
      }

      const int64_t put = SendSome(io);
      if (put > 0) {
        // Under autotune, a send ends the call once nothing is left to read. Otherwise sent is
        // noted and the loop turns to reading.
        if (autotune != 0 && !readable) return true;
        sent = true;
      } else if (put < 0) {
        if (Transient(SocketErrorCode())) {
          if (sent) return true;
          wait_again = true;
          continue;
        }
        // A hard send error is recorded, and the loop still goes on to the read step.
        AddNetError(send_error, "write", "socket");
        send_error->AddMessage(MsgNet::kTcpSendFailed);
      }
      // A send of 0 bytes also ends up here, at the read step.
      receive_step = true;
    }
    // A failed send stops asking for the send direction.
    want_send = io->send_ptr != io->send_end && !send_error->Failed();
    // The next wait runs only while some direction is still wanted.
    if (!want_receive && !want_send) return sent;
  }
}

bool NetTcpTransport::AllowsReadAhead() {
  // Read-ahead is allowed only at autotune levels below 2.
  return TunableTable::Value(kTunNetAutotune) < 2;
}

int NetTcpTransport::GetSendSpace() {
  // Returns the send buffer size less its low-water mark, so 65536 and 1 give 65535. When the size
  // cannot be read, 4096 is used; when the mark cannot be read, the full size is returned.
  int size = GetIntOption(fd_, SO_SNDBUF, 4096);
  int low = 0;
  socklen_t n = sizeof(low);
  if (platform::SocketGetOption(fd_, SOL_SOCKET, SO_SNDLOWAT, &low, &n) == 0) {
    size -= low;
  }
  return size;
}

int NetTcpTransport::GetRecvBufSize() {
  // 4096 when the receive buffer size cannot be read.
  return GetIntOption(fd_, SO_RCVBUF, 4096);
}

int NetTcpTransport::Peek(int fd, char *buffer, int size) {
  setup_memo_.Close();
  // The socket is made blocking for this one call, so it waits for bytes instead of returning at
  // once. It is then set back to non-blocking for the transfers.
  SetSockBlocking(fd_, true);
  int64_t got =
      platform::SocketRecv(fd, buffer, static_cast<size_t>(size), true);
  SetSockBlocking(fd_, false);
  if (got < 0 && SslTrace(1)) {
    TunableTable::DebugPrint("%s Peek error is: %d\n", Arrow(),
                             SocketErrorCode());
  }
  // The count may be smaller than size, or negative on error.
  return static_cast<int>(got);
}

int NetTcpTransport::ClassifyHandshake() {
  if (fd_ < 0) return kUndecided;
  // A partner that connects and says nothing must not hold this side
  // forever: its first bytes are awaited for a bounded time.
  int64_t bound = int64_t{TunableTable::Value(kTunSslClientTimeout)} * 1000;
  for (;;) {
    bool readable = false;
    bool writable = false;
    // The tunable's seconds become milliseconds, capped at 0x7FFFFFFF to fit the wait's int, and a
    // bound of 0 polls once. An interrupted wait starts again with the full bound.
    int n = platform::SocketWait(
        fd_, true, false,
        static_cast<int>(bound > 0x7FFFFFFF ? 0x7FFFFFFF : bound), &readable,
        &writable);
    if (n < 0 && SocketErrorCode() == platform::kSocketInterrupted) continue;
    // A timeout or failed wait leaves the connection undecided.
    if (n <= 0) {
      if (SslTrace(1)) TunableTable::DebugPrint("Peek timed out.\n");
      return kUndecided;
    }
    break;
  }
  unsigned char bytes[3] = {};
  int got = Peek(fd_, reinterpret_cast<char *>(bytes), 3);
  // Fewer than three bytes, for example from a peer that sent one byte and paused, also stays
  // undecided.
  if (got != 3) {
    if (SslTrace(1)) TunableTable::DebugPrint("Peek return %d bytes.\n", got);
    return kUndecided;
  }
  // The bytes count as TLS only when they are 0x16, 0x03 and a value from 1 to 4; any other three
  // bytes mean not TLS.
  if (!(bytes[0] == 0x16 && bytes[1] == 0x03 && bytes[2] >= 1 &&
        bytes[2] <= 4)) {
    if (SslTrace(1)) TunableTable::DebugPrint("Peek signature not SSL.\n");
    return kNotTls;
  }
  return kTls;
}

int NetTcpTransport::PeekHandshake(Error *e) {
  int kind = ClassifyHandshake();
  // Only a TLS opening is an error for this plain transport. Its socket is shut down and closed,
  // and fd_ is cleared so a later Close does nothing. Other kinds return with e untouched.
  if (kind != kTls) return kind;
  AddNetError(e, "accept", "socket");
  e->AddMessage(MsgNet::kTcpPeerUsesTls);
  Shutdown();
  platform::SocketClose(fd_);
  fd_ = -1;
  return kTls;
}

void NetTcpTransport::Close() {
  if (fd_ < 0) return;
  if (NetTrace(1)) {
    StrBuf local(GetAddress(kAddressPort));
    TunableTable::DebugPrint("%s NetTcpTransport %s closing %s\n", Arrow(),
                             local.Text(), GetPeerAddress(kAddressPort).Text());
    TunableTable::DebugPrint("%s NetTcpTransport lastRead=%d\n", Arrow(),
                             last_read_);
  }
  // When the last operation was a read, the peer gets up to the close-wait tunable to send its
  // last bytes or close, and one byte is read before shutdown. A read error there is only traced.
  if (last_read_) {
    int wait = TunableTable::Value(kTunNetMaxclosewait);
    bool readable = false;
    bool writable = false;
    int n;
    do {
      n = platform::SocketWait(fd_, true, false, wait, &readable, &writable);
    } while (n < 0 && SocketErrorCode() == platform::kSocketInterrupted);
    if (n > 0 && readable) {
      char byte;
      if (platform::SocketRecv(fd_, &byte, 1, false) < 0 && SslTrace(1)) {
        StrBuf text;
        SocketErrorText(&text);
        TunableTable::DebugPrint(
            "%s NetTcpTransport::Close: read of FIN packet failed (ignored): "
            "%s\n",
            Arrow(), text.Text());
      }
      // Quick acknowledgement is reapplied after that read, as after any other.
      AfterReceive();
    }
  }
  if (NetTrace(2)) {
    StrBuf info;
    if (GetTcpInfo(&info))
      TunableTable::DebugPrint("tcp info: %s", info.Text());
  }
  Shutdown();
  platform::SocketClose(fd_);
  // fd_ is cleared after closing, so the destructor's Close and any second Close return at once.
  fd_ = -1;
}

void NetTcpTransport::Shutdown() {
  if (NetTrace(1)) {
    StrBuf local(GetAddress(kAddressPort));
    TunableTable::DebugPrint(
        "%s *** NetTcpTransport::Shutdown(): t=%d, shutdownCalled=%d, %s <--> "
        "%s\n",
        Arrow(), fd_, shutdown_called_, local.Text(),
        GetPeerAddress(kAddressPort).Text());
  }
  // Only the connecting side shuts down its write half, and only once; accepted and closed sockets
  // are left alone. The first trace line is printed even in those cases.
  if (shutdown_called_ || fd_ < 0 || accepted_) return;
  if (NetTrace(1)) {
    StrBuf local(GetAddress(kAddressPort));
    TunableTable::DebugPrint(
        "%s NetTcpTransport shutting down connection: %s <--> %s\n", Arrow(),
        local.Text(), GetPeerAddress(kAddressPort).Text());
  }
  shutdown_called_ = true;
  platform::SocketShutdown(fd_, SHUT_WR);
}
