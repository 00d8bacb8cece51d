/*
 * Buffers reads of one file through a single window: buffer_ holds the bytes ending at file offset
 * end_offset_, and pos_ marks the next unconsumed byte. The copying, skipping and comparing
 * readers consume from pos_ and call Fill whenever the window runs dry. Fill replaces the whole
 * window with the next read. On a short or failed read it shrinks size_ so that later fills stop.
 * Seek either moves pos_ inside the window or repositions the file and empties the window. Open
 * must come first; until then Fill gives nothing.
 */
#include "librarian/readbuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/filesys.h"

// Only the size is set here; Open allocates the buffer the first time it runs.
ReadBuffer::ReadBuffer() : buffer_size_(ConfiguredFileBufferSize()) {}

// With own_buffer_ false, neither Open nor the destructor allocates or frees the caller's area.
ReadBuffer::ReadBuffer(char *area, int size)
    : buffer_(area), buffer_size_(size), own_buffer_(false) {
  pos_ = end_ = buffer_;
}

ReadBuffer::~ReadBuffer() {
  // Close errors go to error_, since no caller Error is at hand here.
  if (open_) file_->Close(&error_);
  if (own_buffer_) delete[] buffer_;
}

void ReadBuffer::Open(FileSys *file, Error *e) {
  file_ = file;
  file->Open(kFileRead, e);
  if (e->Failed()) return;
  open_ = true;
  // A negative size from the file system counts as empty, so Fill reads nothing.
  size_ = std::max<int64_t>(file->Size(), 0);
  // Allocated only once, so reopening reuses the buffer; at least 1 byte so that each Fill can
  // make progress.
  if (own_buffer_ && !buffer_) {
    buffer_size_ = std::max(buffer_size_, 1);
    buffer_ = new char[buffer_size_];
  }
  pos_ = end_ = buffer_;
  end_offset_ = 0;
}

bool ReadBuffer::Translates() const {
  switch (file_->Type() & kFileTypeKindMask) {
    case kFileTypeText:
    case kFileTypeUnicode:
    case kFileTypeUtf16:
    case kFileTypeUtf8:
      return true;
    default:
      return false;
  }
}

int ReadBuffer::Fill() {
  // Stops at the size taken at open without reading, even if the file has grown since.
  if (!open_ || end_offset_ >= size_) return 0;
  const int64_t got = file_->Read(buffer_, buffer_size_, &error_);
  // A short read or read error ends the file here: size_ becomes end_offset_, so every later Fill
  // returns 0 at once.
  if (got <= 0 || error_.Failed()) {
    size_ = end_offset_;
    return 0;
  }
  pos_ = buffer_;
  end_ = buffer_ + got;
  end_offset_ += got;
  return static_cast<int>(got);
}

int ReadBuffer::GetChar() {
  if (pos_ == end_ && Fill() == 0) return 0;
  return static_cast<unsigned char>(*pos_++);
}

int ReadBuffer::Read(char *area, int n) {
  int done = 0;
  while (done < n) {
    if (pos_ == end_ && Fill() == 0) break;
    // take is bounded both by what is still wanted and by what the window holds.
    const int take =
        static_cast<int>(std::min<int64_t>(n - done, end_ - pos_));
    std::memcpy(area + done, pos_, take);
    pos_ += take;
    done += take;
  }
  return done;
}

int ReadBuffer::CopyUntil(char *area, int byte, int n) {
  int done = 0;
  while (done < n) {
    if (pos_ == end_ && Fill() == 0) break;
    const int avail =
        static_cast<int>(std::min<int64_t>(n - done, end_ - pos_));
    const void *hit = std::memchr(pos_, byte, avail);
    // The matched byte is copied too (+1). Example: with window "ab\ncd", byte LF and n 10, it
    // copies 3 bytes and leaves pos_ at "c".
    const int take =
        hit ? static_cast<int>(static_cast<const char *>(hit) - pos_) + 1
            : avail;
    std::memcpy(area + done, pos_, take);
    pos_ += take;
    done += take;
    if (hit) break;
  }
  return done;
}

int64_t ReadBuffer::SkipTo(int byte, int64_t n) {
  int64_t done = 0;
  while (n < 0 || done < n) {
    if (pos_ == end_ && Fill() == 0) break;
    int64_t avail = end_ - pos_;
    if (n >= 0) avail = std::min(avail, n - done);
    const void *hit = std::memchr(pos_, byte, avail);
    // The matched byte is not consumed, so Peek then returns it.
    const int64_t take =
        hit ? static_cast<const char *>(hit) - pos_ : avail;
    pos_ += take;
    done += take;
    if (hit) break;
  }
  return done;
}

int ReadBuffer::CompareWith(ReadBuffer *other, int64_t n) {
  while (n > 0) {
    // Either reader running out ends the compare with 0, the same result as equal bytes.
    if (pos_ == end_ && Fill() == 0) return 0;
    if (other->pos_ == other->end_ && other->Fill() == 0) return 0;
    const int64_t take =
        std::min({n, static_cast<int64_t>(end_ - pos_),
                  static_cast<int64_t>(other->end_ - other->pos_)});
    const unsigned char *a = reinterpret_cast<const unsigned char *>(pos_);
    const unsigned char *b =
        reinterpret_cast<const unsigned char *>(other->pos_);
    // memcmp found a difference within take bytes, so the byte loop stops inside that range, and
    // both readers move past the differing byte. Example: "abc" against "abd" gives 'c' - 'd' =
    // -1, with both readers advanced 3.
    if (std::memcmp(a, b, take) != 0) {
      int64_t i = 0;
      while (a[i] == b[i]) ++i;
      pos_ += i + 1;
      other->pos_ += i + 1;
      return a[i] - b[i];
    }
    pos_ += take;
    other->pos_ += take;
    n -= take;
  }
  return 0;
}

void ReadBuffer::Seek(int64_t offset) {
  // Offset of buffer_[0]; the window covers window_start to end_offset_, with the end included.
  const int64_t window_start = end_offset_ - (end_ - buffer_);
  // buffer_ is null before Open, so a reader never opened falls through to the open_ check.
  if (buffer_ && offset >= window_start && offset <= end_offset_) {
    pos_ = end_ - (end_offset_ - offset);
    return;
  }
  if (!open_) return;
  // Translated offsets do not match the raw file, so the reader can only reread: back to offset 0
  // when the target lies before the window, then forward one window at a time.
  if (Translates()) {
    if (offset < window_start) {
      file_->Seek(0, &error_);
      pos_ = end_ = buffer_;
      end_offset_ = 0;
    }
    // Read forward until the target lies in the window; at the end of the
    // file the position stays at the end.
    while (offset > end_offset_) {
      if (Fill() == 0) {
        pos_ = end_;
        return;
      }
    }
    pos_ = end_ - (end_offset_ - offset);
    return;
  }
  // The window is emptied with end_offset_ at the target, so Tell() gives offset and the next Fill
  // reads from there.
  file_->Seek(offset, &error_);
  pos_ = end_ = buffer_;
  end_offset_ = offset;
}

int ReadBuffer::ReadText(char *area, int size, int64_t n, int mode) {
  int stored = 0;
  const int64_t limit = std::min<int64_t>(size, n);
  if (mode == 0) return Read(area, static_cast<int>(limit));
  int64_t consumed = 0;
  // consumed counts source bytes against n, and stored counts output bytes against size; a CR LF
  // pair consumes 2 and stores 1. Example: mode 2 with "a\r\nb" and n 4 stores "a\nb" and returns
  // 3.
  while (stored < size && consumed < n) {
    const int c = Peek();
    if (c < 0) break;
    // Peek has just made the window non-empty, so stepping pos_ directly is enough.
    ++pos_;
    ++consumed;
    if (c != '\r') {
      area[stored++] = static_cast<char>(c);
      continue;
    }
    if (mode == 1) {
      area[stored++] = '\n';
    } else if (consumed < n && Peek() == '\n') {
      ++pos_;
      ++consumed;
      area[stored++] = '\n';
    } else {
      area[stored++] = '\r';
    }
  }
  return stored;
}
