// A buffered sequential reader over one open file, for the diff sequences
// (sequence.h) and for readers of archive files that walk a file once and
// now and then step back into it.
//
// The reader keeps one window of the file in its buffer: the bytes from the
// window's start offset up to its end offset. The current file position is
// the end offset minus the bytes of the window not yet consumed. A read
// error ends the file early, as if it were shorter; the error is kept in the
// reader's own Error (ReadError) for the caller to look at.
//
// Files whose kind translates bytes on reading (text, unicode, UTF-16 and
// UTF-8 kinds) have positions that are offsets in the translated stream; a
// step back before the window rereads such a file from its start.
//
// Ownership: the file is borrowed, but the reader closes it when it is
// destroyed (close errors go to the reader's own Error). The buffer is the
// reader's unless the caller supplied an area, which then must outlive it.
//
// Thread rules: one thread at a time.
#ifndef QF_LIBRARIAN_READBUFFER_H_
#define QF_LIBRARIAN_READBUFFER_H_

#include <cstdint>

#include "foundation/error.h"

class FileSys;

class ReadBuffer {
 public:
  // A buffer of filesys.bufsize bytes, allocated by Open.
  ReadBuffer();
  // The caller's area of size bytes (at least 1) as the buffer.
  ReadBuffer(char *area, int size);
  ~ReadBuffer();
  ReadBuffer(const ReadBuffer &) = delete;
  ReadBuffer &operator=(const ReadBuffer &) = delete;

  // Opens file for reading and takes its size. On failure the message is
  // in *e and the reader stays closed (every read then gives nothing).
  void Open(FileSys *file, Error *e);

  // Reads the next window: the number of bytes now in it, 0 at the end of
  // the file (the end offset reached the size) or after a read error (the
  // size then becomes the end offset). The bytes of the old window are
  // dropped.
  int Fill();
  // The next byte (0 to 255), or 0 at the end of the file.
  int GetChar();
  // Copies up to n bytes into area; the number copied.
  int Read(char *area, int n);
  // Copies up to n bytes into area, stopping after the first byte equal to
  // byte (which is copied); the number copied.
  int CopyUntil(char *area, int byte, int n);
  // Skips up to n bytes (-1: to the end of the file), stopping at, not
  // after, the first byte equal to byte; the number skipped.
  int64_t SkipTo(int byte, int64_t n);
  // Compares the next n bytes of this reader and other, advancing both: the
  // difference of the first unequal bytes (as unsigned), or 0 when all are
  // equal or either reader runs out first.
  int CompareWith(ReadBuffer *other, int64_t n);
  // Moves to a file offset (see the header comment for translating kinds).
  void Seek(int64_t offset);
  // Copies up to min(size, n) bytes into area in a line-end mode: 0 as they
  // are; 1 every CR made LF; 2 and 3 a CR followed by LF made one LF (the
  // LF is consumed and counts against n), a lone CR kept. The number of
  // bytes stored.
  int ReadText(char *area, int size, int64_t n, int mode);

  // The current file position.
  int64_t Tell() const { return end_offset_ - (end_ - pos_); }
  // The file size taken at open (smaller after a short read).
  int64_t FileSize() const { return size_; }
  // Read and close errors so far.
  const Error &ReadError() const { return error_; }
  FileSys *File() const { return file_; }

  // The next byte without consuming it, or -1 at the end of the file.
  int Peek() {
    if (pos_ == end_ && Fill() == 0) return -1;
    return static_cast<unsigned char>(*pos_);
  }
  // Tight loops scan the window directly: the unconsumed bytes run from
  // Cursor() to WindowEnd(); Advance() consumes bytes of the window.
  const char *Cursor() const { return pos_; }
  const char *WindowEnd() const { return end_; }
  void Advance(int64_t n) { pos_ += n; }

 private:
  // Whether positions of the file are those of a translated stream.
  bool Translates() const;

  FileSys *file_ = nullptr;  // borrowed; open between Open and destruction
  bool open_ = false;
  char *buffer_ = nullptr;
  int buffer_size_ = 0;
  bool own_buffer_ = true;
  const char *pos_ = nullptr;
  const char *end_ = nullptr;
  int64_t size_ = 0;
  int64_t end_offset_ = 0;  // file offset of end_
  Error error_;
};

#endif  // QF_LIBRARIAN_READBUFFER_H_
