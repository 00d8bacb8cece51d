/*
 * Wraps an inner transport with a send buffer and a receive buffer, each tracked by a pair of
 * offsets: send_start_ and send_end_ for sending, read_ and fill_ for receiving. Send copies or
 * deflates small writes into the send buffer, and hands writes of at least the send limit to the
 * inner transport straight from the caller's memory. Receive serves buffered input, inflates it
 * when compression is on, or reads large requests straight into the caller's memory. Every trip to
 * the inner transport goes through InnerPass, which offers the pending send range and the free
 * receive space together, so waiting for input also drains output. Flush pushes out everything
 * buffered, ending a compressed stretch with a full flush.
 */
#include "net/netbuffer.h"

#include <zlib.h>

#include <cstring>

#include "foundation/debug.h"
#include "foundation/strcoding.h"
#include "foundation/tunabletable.h"
#include "net/msgnet.h"

namespace {

// Send and Receive dump their bytes at level 5.
bool NetTrace(int level) { return DebugLevel(kDebugNet) >= level; }

int64_t Tunable(int index) { return TunableTable::Value(index); }

}  // namespace

void NetDumpBytes(const char *label, const char *data, int64_t n) {
  StrBuf hex;
  HexEncodeLower(data, static_cast<uint32_t>(n), &hex);
  TunableTable::DebugPrint("%s %d: %s\n", label, static_cast<int>(n),
                           hex.Text());
}

// Both sizes come from tunables here. EnsureBufferSizes can later raise either of them, and
// CompactReceive can raise the receive size.
NetBuffer::NetBuffer(NetTransport *inner)
    : inner_(inner),
      gathers_(inner->GathersSends()),
      send_size_(Tunable(kTunNetBufsize)),
      recv_size_(Tunable(kTunNetRcvbufsize)) {
  send_buf_ = new char[send_size_];
  recv_buf_ = new char[recv_size_];
}

// inflateEnd and deflateEnd free zlib's internal state before the z_stream itself is deleted.
NetBuffer::~NetBuffer() {
  if (inflate_) {
    inflateEnd(inflate_);
    delete inflate_;
  }
  if (deflate_) {
    deflateEnd(deflate_);
    delete deflate_;
  }
  delete inner_;
  delete[] send_buf_;
  delete[] recv_buf_;
}

bool NetBuffer::IsAlive() {
  bool alive = inner_->IsAlive();
  // Resetting both offsets makes HasBufferedInput false, so AllowsReadAhead then depends only on
  // the inner transport.
  if (!alive) read_ = fill_ = 0;
  return alive;
}

bool NetBuffer::AllowsReadAhead() {
  return HasBufferedInput() || inner_->AllowsReadAhead();
}

// An empty range in io (ptr equal to end) means the caller gave none, so the buffered send range
// or the free receive space takes its place. After the inner call, the offsets advance by however
// far the inner transport moved each pointer.
bool NetBuffer::InnerPass(NetIoPtrs *io, Error *send_error,
                          Error *receive_error) {
  bool own_send = io->send_ptr == io->send_end;
  bool own_receive = io->recv_ptr == io->recv_end;
  // A caller's range goes out behind what is buffered, in the same write.
  bool head = !own_send && gathers_ && send_start_ != send_end_;
  if (own_send) {
    io->send_ptr = send_buf_ + send_start_;
    io->send_end = send_buf_ + send_end_;
  }
  if (head) {
    io->head_ptr = send_buf_ + send_start_;
    io->head_end = send_buf_ + send_end_;
  }
  if (own_receive) {
    io->recv_ptr = recv_buf_ + fill_;
    io->recv_end = recv_buf_ + recv_size_;
  }
  // The start points are kept so that progress can be measured once the call returns.
  char *receive_from = io->recv_ptr;
  const char *send_from = io->send_ptr;
  bool moved = inner_->SendOrReceive(io, send_error, receive_error);
  // A partner that has finished sending still reads: a pass that found the
  // end of its stream is retried for the send direction alone.
  if (!moved && io->send_ptr != io->send_end && !send_error->Failed() &&
      !receive_error->Failed() && io->recv_ptr == receive_from &&
      io->recv_ptr != io->recv_end) {
    // Nulling the receive range makes the retry send only. It is restored afterwards so that the
    // accounting below sees the unmoved receive pointer.
    char *keep_ptr = io->recv_ptr;
    char *keep_end = io->recv_end;
    io->recv_ptr = io->recv_end = nullptr;
    moved = inner_->SendOrReceive(io, send_error, receive_error);
    io->recv_ptr = keep_ptr;
    io->recv_end = keep_end;
  }
  // For example, with send_start_ 10 and send_end_ 50, an inner pass that sent 15 bytes moves
  // send_from by 15, so send_start_ becomes 25.
  if (own_send) send_start_ += io->send_ptr - send_from;
  if (head) {
    // When the inner transport gathers, the buffered bytes went out as the head, so how far
    // head_ptr got becomes the new start. The caller accounts for its own range.
    send_start_ = io->head_ptr - send_buf_;
    io->head_ptr = io->head_end = nullptr;
  }
  if (own_receive) fill_ += io->recv_ptr - receive_from;
  // An emptied send buffer rewinds to offset zero, so the next copy gets the whole space.
  if (send_start_ == send_end_) send_start_ = send_end_ = 0;
  return moved;
}

// An empty NetIoPtrs makes InnerPass use both buffers.
bool NetBuffer::Pump(Error *send_error, Error *receive_error) {
  NetIoPtrs io;
  return InnerPass(&io, send_error, receive_error);
}

// Pending bytes slide down only once the end has reached the buffer size; until then the free tail
// is still usable. For example, with size 100, start 60 and end 100, the 40 bytes move to offsets
// 0 to 40.
void NetBuffer::MakeSendRoom() {
  if (send_start_ == send_end_) {
    send_start_ = send_end_ = 0;
  } else if (send_end_ == send_size_ && send_start_ > 0) {
    std::memmove(send_buf_, send_buf_ + send_start_, send_end_ - send_start_);
    send_end_ -= send_start_;
    send_start_ = 0;
  }
}

// Z_BUF_ERROR means no progress was possible and is not treated as a failure: the caller sees 0
// bytes consumed. For example, with room 100 and avail_out left at 30, send_end_ grows by 70.
int64_t NetBuffer::DeflateIntoBuffer(const char *data, int64_t n, int flush,
                                     Error *e) {
  int64_t room = send_size_ - send_end_;
  deflate_->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
  deflate_->avail_in = static_cast<uInt>(n);
  deflate_->next_out = reinterpret_cast<Bytef *>(send_buf_ + send_end_);
  deflate_->avail_out = static_cast<uInt>(room);
  int r = deflate(deflate_, flush);
  if (r != Z_OK && r != Z_BUF_ERROR) {
    e->AddMessage(MsgNet::kDeflateFailed);
    return -1;
  }
  send_end_ += room - deflate_->avail_out;
  return n - deflate_->avail_in;
}

void NetBuffer::Send(const char *data, int length, Error *e) {
  // Capping the threshold at the buffer size means a full buffer always reaches it and gets
  // pumped.
  int64_t limit = Tunable(kTunNetSendlimit);
  if (limit > send_size_) limit = send_size_;
  if (dump_io_ && NetTrace(5)) NetDumpBytes("NetBuffer snd", data, length);
  int64_t left = length;
  while (left > 0) {
    // A large write goes out from the caller's memory: alone, or behind the
    // buffered bytes where the inner transport gathers.
    if ((send_start_ == send_end_ || gathers_) && left >= limit && !deflate_) {
      // Compacting first gives the receive side that goes along with the pass its free space at
      // the end, or grows it.
      CompactReceive();
      NetIoPtrs io;
      io.send_ptr = data;
      io.send_end = data + left;
      bool moved = InnerPass(&io, e, e);
      left -= io.send_ptr - data;
      data = io.send_ptr;
      // When there is no progress the loop ends, with any failure already recorded in e.
      if (!moved) break;
      continue;
    }
    // Once the pending bytes reach the limit, they are pumped out before anything more is
    // buffered.
    if (send_end_ - send_start_ >= limit) {
      CompactReceive();
      if (!Pump(e, e)) break;
      continue;
    }
    MakeSendRoom();
    int64_t room = send_size_ - send_end_;
    // The deflater may hold input internally, so compress_pending_ records that a full flush is
    // still owed.
    if (deflate_) {
      int64_t used = DeflateIntoBuffer(data, left, Z_NO_FLUSH, e);
      if (used < 0) break;
      data += used;
      left -= used;
      compress_pending_ = true;
    } else {
      // Only as much as fits is copied; the next iteration pumps if the buffer has reached the
      // limit.
      int64_t n = left < room ? left : room;
      std::memcpy(send_buf_ + send_end_, data, n);
      send_end_ += n;
      data += n;
      left -= n;
    }
  }
}

// Loops until nothing is buffered and no compressed output is owed. Each pass makes room,
// deflate-flushes into that room if a flush is owed, then pumps.
void NetBuffer::Flush(Error *receive_error, Error *send_error) {
  if (NetTrace(1)) TunableTable::DebugPrint("NetBuffer flush\n");
  for (;;) {
    if (send_start_ == send_end_) {
      if (!compress_pending_) break;
      send_start_ = send_end_ = 0;
    }
    MakeSendRoom();
    int64_t room = send_size_ - send_end_;
    if (compress_pending_ && room > 0) {
      if (DeflateIntoBuffer(nullptr, 0, Z_FULL_FLUSH, send_error) < 0) break;
      // Output that filled the space may have more behind it.
      compress_pending_ = send_end_ == send_size_;
      // The flush produced nothing to send, so the top of the loop decides whether to stop.
      if (send_start_ == send_end_) continue;
    }
    // Moving unread input to the front leaves the pump's receive side room at the end.
    CompactUnread();
    if (!Pump(send_error, receive_error)) break;
  }
}

// Loops until size bytes are delivered. Buffered bytes are copied first, and a request of at least
// the buffer size reads directly into the caller's memory. Otherwise the buffer is refilled by a
// pump that also sends pending output.
int NetBuffer::Receive(char *buffer, int size, Error *e) {
  char *out = buffer;
  int64_t want = size;
  while (want > 0) {
    if (!inflate_) {
      if (read_ < fill_) {
        int64_t n = fill_ - read_ < want ? fill_ - read_ : want;
        std::memcpy(out, recv_buf_ + read_, n);
        read_ += n;
        out += n;
        want -= n;
        continue;
      }
      if (want >= recv_size_) {
        NetIoPtrs io;
        io.recv_ptr = out;
        io.recv_end = out + (want < recv_size_ ? want : recv_size_);
        // The buffer is empty here, so rewinding it loses nothing.
        read_ = fill_ = 0;
        bool moved = InnerPass(&io, e, e);
        int64_t got = io.recv_ptr - out;
        if (!moved) return 0;
        out += got;
        want -= got;
        continue;
      }
    } else if (read_ < fill_) {
      inflate_->next_in = reinterpret_cast<Bytef *>(recv_buf_ + read_);
      inflate_->avail_in = static_cast<uInt>(fill_ - read_);
      inflate_->next_out = reinterpret_cast<Bytef *>(out);
      inflate_->avail_out = static_cast<uInt>(want);
      int r = inflate(inflate_, Z_NO_FLUSH);
      // read_ follows from what zlib left unconsumed. For example, with fill_ 100, read_ 20 and
      // avail_in left at 30, read_ becomes 70.
      read_ = fill_ - inflate_->avail_in;
      int64_t got = want - inflate_->avail_out;
      out += got;
      want -= got;
      // The partner never ends its stream; an end before the bytes asked for
      // would leave the caller with bytes that never came.
      if (r == Z_STREAM_END && want > 0) r = Z_DATA_ERROR;
      if (r == Z_STREAM_END) break;
      if (r != Z_OK && r != Z_BUF_ERROR) {
        // The stream cannot be resynchronised: what is left of it would
        // fail the same way on every later receive.
        read_ = fill_ = 0;
        e->AddMessage(MsgNet::kInflateFailed);
        return 0;
      }
      continue;
    }
    if (deflate_) {
      // Deflated output only leaves through a flush, so a wait flushes first. Its pumps may bring
      // in input, which the check below uses.
      Flush(e, e);
      if (read_ < fill_) continue;
    }
    if (read_ == fill_) read_ = fill_ = 0;
    // A return of 0 reports failure, even when some bytes were already copied into buffer.
    if (!Pump(e, e)) return 0;
  }
  if (dump_io_ && NetTrace(5)) NetDumpBytes("NetBuffer rcv", buffer, size);
  return size;
}

// Lets a buffer above treat this one as its inner transport. A pending send range is buffered
// whole and counts as progress. Only without one, or after a send failure, is the receive range
// filled, and then completely or not at all.
bool NetBuffer::SendOrReceive(NetIoPtrs *io, Error *send_error,
                              Error *receive_error) {
  if (io->send_ptr != io->send_end && !send_error->Failed()) {
    Send(io->send_ptr, static_cast<int>(io->send_end - io->send_ptr),
         send_error);
    if (!send_error->Failed()) {
      io->send_ptr = io->send_end;
      return true;
    }
  }
  if (io->recv_ptr == io->recv_end || receive_error->Failed()) return false;
  int n = static_cast<int>(io->recv_end - io->recv_ptr);
  if (Receive(io->recv_ptr, n, receive_error) == 0) return false;
  io->recv_ptr += n;
  return true;
}

void NetBuffer::StartReceiveCompression(Error *e) {
  if (inflate_) return;
  if (NetTrace(4)) TunableTable::DebugPrint("NetBuffer recv compressing\n");
  inflate_ = new z_stream{};
  // Negative window bits select raw deflate with no zlib header or trailer. On failure the stream
  // is freed, so compression stays off.
  if (inflateInit2(inflate_, -15) != Z_OK) {
    delete inflate_;
    inflate_ = nullptr;
    e->AddMessage(MsgNet::kInflateInit);
  }
}

void NetBuffer::StartSendCompression(Error *e) {
  if (deflate_) return;
  if (NetTrace(4)) TunableTable::DebugPrint("NetBuffer send compressing\n");
  deflate_ = new z_stream{};
  // The level comes from a tunable; the rest is a raw 15-bit window with memory level 8.
  if (deflateInit2(deflate_, Tunable(kTunZlibCompressionLevel), Z_DEFLATED,
                   -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    delete deflate_;
    deflate_ = nullptr;
    e->AddMessage(MsgNet::kDeflateInit);
  }
}

// Only the kept range is copied, and at the same offsets, so existing offsets stay valid.
void NetBuffer::Grow(char **buffer, int64_t *size, int64_t new_size,
                     int64_t keep_from, int64_t keep_to) {
  char *fresh = new char[new_size];
  std::memcpy(fresh + keep_from, *buffer + keep_from, keep_to - keep_from);
  delete[] *buffer;
  *buffer = fresh;
  *size = new_size;
}

void NetBuffer::CompactUnread() {
  // While the buffer is not full, unread bytes stay where they are, because the tail still has
  // space.
  if (read_ == 0) return;
  if (read_ == fill_) {
    read_ = fill_ = 0;
  } else if (fill_ == recv_size_) {
    std::memmove(recv_buf_, recv_buf_ + read_, fill_ - read_);
    fill_ -= read_;
    read_ = 0;
  }
}

void NetBuffer::CompactReceive() {
  if (read_ > 0) {
    CompactUnread();
    return;
  }
  // The buffer grows only when autotune is on and the free space is at or below the low mark. Each
  // step is the base receive size clipped to the maximum; for example, with base 64K and maximum
  // 160K, it grows 64K to 128K, then 160K, then stops.
  if (Tunable(kTunNetAutotune) == 0) return;
  if (recv_size_ - fill_ > Tunable(kTunNetRcvbuflowmark)) return;
  int64_t step = Tunable(kTunNetRcvbufsize);
  int64_t left = Tunable(kTunNetRcvbufmaxsize) - recv_size_;
  if (step > left) step = left;
  if (step <= 0) return;
  Grow(&recv_buf_, &recv_size_, recv_size_ + step, 0, fill_);
  if (NetTrace(2)) {
    TunableTable::DebugPrint("NetBuffer grow to %d\n",
                             static_cast<int>(recv_size_));
  }
}

// Only grows, and a smaller size is ignored. The receive buffer keeps read_ to fill_, and the send
// buffer keeps send_start_ to send_end_.
void NetBuffer::EnsureBufferSizes(int receive_size, int send_size) {
  if (receive_size > recv_size_) {
    Grow(&recv_buf_, &recv_size_, receive_size, read_, fill_);
  }
  if (send_size > send_size_) {
    Grow(&send_buf_, &send_size_, send_size, send_start_, send_end_);
  }
}
