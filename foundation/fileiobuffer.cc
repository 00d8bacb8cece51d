/*
 * Buffers and translates line ends for reads and writes over FileIOCompress. Reads fill buffer_
 * through the compress layer and hand bytes out from read_cursor_, with avail_ counting what is
 * left. Writes gather pending_ bytes in buffer_ and leave through WriteFileSide. With gzip at the
 * interface, writes go straight to the compress layer, which hands plain bytes back through
 * WriteTranslatedAndDigest; otherwise Close and Seek flush pending_ themselves.
 */
#include "foundation/fileiobuffer.h"

#include <algorithm>
#include <cstring>

#include "foundation/error.h"
#include "foundation/md5.h"

namespace {

bool GzipAtInterface(FileTypeCode type) {
  return (type & kFileTypeCompressMask) == kFileTypeGzipAtInterface;
}

}  // namespace

FileIOBuffer::FileIOBuffer()
    : buffer_size_(
          static_cast<uint32_t>(std::max(ConfiguredFileBufferSize(), 1))) {
  buffer_.reset(new char[buffer_size_]);
}

FileIOBuffer::~FileIOBuffer() {
  EndInterruptRegistration();
  Error ignored;
  FileIOBuffer::Close(&ignored);
  // The compress layer must not reach this part once it is gone.
  SetTextSink(nullptr);
}

void FileIOBuffer::ResizeBuffer(int size) {
  // A resize is refused while a handle is open, because replacing buffer_ would drop its buffered
  // bytes; sizes of zero or less, or the same size, are also ignored.
  if (handle_ || size <= 0 || static_cast<uint32_t>(size) == buffer_size_) {
    return;
  }
  buffer_.reset(new char[size]);
  buffer_size_ = static_cast<uint32_t>(size);
  EmptyBuffer();
}

int FileIOBuffer::SetDigestSink(MD5 *md5) {
  // With gzip at the interface the digest is taken over plain bytes in WriteTranslatedAndDigest;
  // otherwise the digest goes to digest_.
  if (GzipAtInterface(type_)) {
    plain_digest_ = md5;
  } else {
    digest_ = md5;
  }
  return static_cast<int>(type_ & kFileTypeCompressMask);
}

void FileIOBuffer::Open(int mode, Error *e) {
  // The compress layer hands plain text back to this object only when gzip is at the interface.
  SetTextSink(GzipAtInterface(type_) ? this : nullptr);
  FileIOCompress::Open(mode, e);
  EmptyBuffer();
}

void FileIOBuffer::Close(Error *e) {
  Error local;
  if (!e) e = &local;
  // With gzip at the interface the compress layer hands its last plain
  // bytes back through WriteTranslatedAndDigest, which writes them out.
  if (!GzipAtInterface(type_)) {
    // The loop ends on an error or when a flush leaves pending_ no smaller.
    while (pending_ > 0 && !e->Failed()) {
      const uint32_t before = pending_;
      FlushBuffer(e);
      if (pending_ >= before) break;
    }
  }
  FileIOCompress::Close(e);
  EmptyBuffer();
}

void FileIOBuffer::WriteFileSide(const char *data, int64_t length, Error *e) {
  if (length <= 0) return;
  // A buffered file that asks for gzip on disk gets gzip, not plain bytes
  // under a gzip type word.
  if (CompressMode() == kGzipOnDisk) {
    FileIOCompress::Write(data, length, e);
  } else {
    WriteRaw(data, length, e);
  }
}

void FileIOBuffer::FlushBuffer(Error *e) {
  Error local;
  if (!e) e = &local;
  WriteFileSide(buffer_.get(), pending_, e);
  // pending_ is cleared even when the write failed, so those bytes are not written again.
  pending_ = 0;
}

void FileIOBuffer::FillBuffer(Error *e) {
  Error local;
  if (!e) e = &local;
  read_cursor_ = 0;
  avail_ = 0;
  // A failed read or end of file leaves avail_ at 0, which callers take as the end of data.
  const int64_t n = FileIOCompress::Read(buffer_.get(), buffer_size_, e);
  if (n > 0) avail_ = static_cast<uint32_t>(n);
}

// --- Reading ---

int64_t FileIOBuffer::Read(char *buffer, int64_t count, Error *e) {
  Error local;
  if (!e) e = &local;
  if (count <= 0) return 0;
  const int mode = LineEnd();
  int64_t delivered = 0;
  // The last byte delivered is a '\r' that a following '\n' joins.
  bool cr_pending = false;
  // After count is reached, the loop runs once more when the last byte delivered is a '\r', to
  // check for a joining '\n'.
  while (delivered < count || cr_pending) {
    if (avail_ == 0) {
      FillBuffer(e);
      if (e->Failed()) return -1;
      if (avail_ == 0) break;
    }
    const char *next = buffer_.get() + read_cursor_;
    if (cr_pending) {
      cr_pending = false;
      if (*next == '\n') {
        ++read_cursor_;
        --avail_;
        // In CR-or-CRLF mode the '\r' is already '\n', so this '\n' is swallowed; in the other
        // modes the '\r' becomes '\n'. For example, "a\r\nb" with count 2 delivers "a\n".
        buffer[delivered - 1] = '\n';
      }
      continue;
    }
    uint32_t take =
        static_cast<uint32_t>(std::min<int64_t>(avail_, count - delivered));
    const char *cr =
        mode == kLineEndRaw
            ? nullptr
            : static_cast<const char *>(std::memchr(next, '\r', take));
    // Copying stops just after a '\r' so that it can be translated.
    if (cr) take = static_cast<uint32_t>(cr - next) + 1;
    std::memcpy(buffer + delivered, next, take);
    read_cursor_ += take;
    avail_ -= take;
    delivered += take;
    if (!cr) continue;
    switch (mode) {
      case kLineEndCr:
        buffer[delivered - 1] = '\n';
        break;
      case kLineEndCrOrCrLf:
        buffer[delivered - 1] = '\n';
        cr_pending = true;
        break;
      default:
        cr_pending = true;
        break;
    }
  }
  return delivered;
}

// Line ends: mode 0 '\n'; mode 1 '\r' or '\n'; modes 2 and 3 '\n', with a
// '\r' right before it dropped. A '\r' that ends the buffered text is held
// until the next byte shows whether it starts "\r\n".
int FileIOBuffer::ReadLine(StrBuf *line, Error *e) {
  Error local;
  if (!e) e = &local;
  line->Clear();
  const int mode = LineEnd();
  const uint32_t limit = buffer_size_;
  bool cr_held = false;
  for (;;) {
    // A line that reaches buffer_size_ bytes without an end is returned with -1.
    if (!cr_held && line->Length() >= limit) {
      line->NulTerminate();
      return -1;
    }
    if (avail_ == 0) {
      FillBuffer(e);
      if (e->Failed() || avail_ == 0) {
        if (cr_held) line->AppendChar('\r');
        line->NulTerminate();
        // At end of data or on error, a partial line returns -1 and an empty one returns 0; a held
        // '\r' is kept as text.
        return line->Length() > 0 ? -1 : 0;
      }
    }
    const char *next = buffer_.get() + read_cursor_;
    if (cr_held) {
      cr_held = false;
      if (*next == '\n') {
        ++read_cursor_;
        --avail_;
        line->NulTerminate();
        return 1;
      }
      line->AppendChar('\r');
      continue;
    }

    // n is capped so the line never grows past the limit checked at the top.
    const uint32_t n = std::min(avail_, limit - line->Length());
    const char *end = nullptr;
    if (mode == kLineEndCr) {
      for (const char *p = next; p < next + n; ++p) {
        if (*p == '\r' || *p == '\n') {
          end = p;
          break;
        }
      }
    } else {
      end = static_cast<const char *>(std::memchr(next, '\n', n));
    }
    if (end) {
      uint32_t keep = static_cast<uint32_t>(end - next);
      if (mode >= kLineEndCrLf && keep > 0 && next[keep - 1] == '\r') --keep;
      line->AppendBytes(next, keep);
      const uint32_t used = static_cast<uint32_t>(end - next) + 1;
      read_cursor_ += used;
      avail_ -= used;
      line->NulTerminate();
      return 1;
    }
    if (mode >= kLineEndCrLf && next[n - 1] == '\r') {
      line->AppendBytes(next, n - 1);
      cr_held = true;
    } else {
      line->AppendBytes(next, n);
    }
    read_cursor_ += n;
    avail_ -= n;
  }
}

// --- Writing ---

void FileIOBuffer::Write(const char *data, int64_t length, Error *e) {
  Error local;
  if (!e) e = &local;
  // With gzip at the interface the bytes go to the compress layer untranslated; it hands them back
  // through WriteTranslatedAndDigest.
  if (GzipAtInterface(type_)) {
    FileIOCompress::Write(data, length, e);
    return;
  }
  if (!data || length <= 0) return;
  WriteTranslated(data, length, e);
}

void FileIOBuffer::WriteTranslated(const char *data, int64_t length, Error *e) {
  const int mode = LineEnd();
  // The '\n' of a "\r\n" written for a '\n' that filled the buffer.
  bool lf_pending = false;
  while (length > 0 || lf_pending) {
    // A flush that leaves the buffer full ends the write, as does an error.
    if (pending_ >= buffer_size_) {
      FlushBuffer(e);
      if (e->Failed() || pending_ >= buffer_size_) return;
    }
    char *room = buffer_.get() + pending_;
    if (lf_pending) {
      *room = '\n';
      ++pending_;
      lf_pending = false;
      continue;
    }
    uint32_t n = static_cast<uint32_t>(
        std::min<int64_t>(buffer_size_ - pending_, length));
    const char *lf = nullptr;
    // In CR mode each '\n' is written as '\r'. In CRLF mode it is written as '\r' then '\n', with
    // the '\n' carried in lf_pending when the buffer fills; for example, "a\n" buffers "a\r\n".
    if (mode == kLineEndCr || mode == kLineEndCrLf) {
      lf = static_cast<const char *>(std::memchr(data, '\n', n));
      if (lf) n = static_cast<uint32_t>(lf - data) + 1;
    }
    std::memcpy(room, data, n);
    if (lf) {
      room[n - 1] = '\r';
      lf_pending = mode == kLineEndCrLf;
    }
    pending_ += n;
    data += n;
    length -= n;
  }
}

void FileIOBuffer::WriteTranslatedAndDigest(const char *data, int64_t length,
                                            bool flush, Error *e) {
  Error local;
  if (!e) e = &local;
  if (data && length > 0) WriteTranslated(data, length, e);
  if (flush) {
    while (pending_ > 0 && !e->Failed()) {
      const uint32_t before = pending_;
      FlushBuffer(e);
      if (pending_ >= before) break;
    }
  }
  // The digest covers the plain bytes as given, before line-end translation.
  if (plain_digest_ && data && length > 0) {
    plain_digest_->AddBytes(data, static_cast<uint64_t>(length));
  }
}

// --- Positions ---

void FileIOBuffer::Seek(int64_t position, Error *e) {
  Error local;
  if (!e) e = &local;
  // Buffered writes are flushed before the move, while buffered reads are simply dropped by
  // EmptyBuffer.
  if (OpenForWriting()) {
    while (pending_ > 0 && !e->Failed()) {
      const uint32_t before = pending_;
      FlushBuffer(e);
      if (pending_ >= before) break;
    }
  }
  if (!e->Failed()) FileIOCompress::Seek(position, e);
  EmptyBuffer();
}

int64_t FileIOBuffer::Tell() {
  const int64_t at = FileIOCompress::Tell();
  // For example, a compress position of 100 gives 120 with 20 bytes pending while writing, and 80
  // with 20 unread bytes buffered while reading.
  return OpenForWriting() ? at + pending_ : at - avail_;
}
