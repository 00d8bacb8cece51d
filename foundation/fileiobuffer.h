// FileIOBuffer: the text kind. One buffer sits between the caller and the
// file, and line ends are translated between the file's convention and the
// single '\n' the system uses inside:
//
//   mode  type bits 0xF000         reading (file to caller)     writing
//   0     0x1000                   unchanged                    unchanged
//   1     0x2000                   '\r' becomes '\n'            '\n' -> '\r'
//   2     0, 0x3000, 0x5000 and up "\r\n" becomes '\n';         '\n' ->
//                                  a lone '\r' stays            "\r\n"
//   3     0x4000                   "\r\n" and a lone '\r'       unchanged
//                                  become '\n'
//
// The buffered kind rests on FileIOCompress: with type bits 0x800 the file
// is gzip, read through the inflater and written through the deflater; with
// 0xC00 the caller writes gzip, which is inflated and comes back here as
// plain text to translate (WriteTranslatedAndDigest), and reading yields
// gzip of the plain file.
//
// Text read from a file is outside data: lines longer than the buffer come
// back in pieces, never past it.
//
// Ownership: the object owns its buffer (filesys.bufsize bytes, made at
// construction; Open and Close only empty it). A plain digest sink is
// borrowed.
//
// Thread rules: as FileSys (one thread at a time per object).
#ifndef QF_FOUNDATION_FILEIOBUFFER_H_
#define QF_FOUNDATION_FILEIOBUFFER_H_

#include <cstdint>
#include <memory>

#include "foundation/fileiocompress.h"

class FileIOBuffer : public FileIOCompress {
 public:
  FileIOBuffer();
  // Closes with a private error: pending text is written first.
  ~FileIOBuffer() override;

  // While no file is open, replaces the buffer by one of size bytes.
  void ResizeBuffer(int size) override;
  // With type bits 0xC00 the sink receives the plain bytes written, else it
  // is the digest sink of the binary layer. Returns the compression bits.
  int SetDigestSink(MD5 *md5) override;
  void Open(int mode, Error *e) override;
  // Translated read: the bytes delivered, 0 at the end, -1 when refilling
  // the buffer added a failure.
  int64_t Read(char *buffer, int64_t count, Error *e) override;
  // Translated buffered write (type bits 0xC00: the data are gzip and go to
  // the inflater first).
  void Write(const char *data, int64_t length, Error *e) override;
  // Writes what is pending, then closes.
  void Close(Error *e) override;
  // One line without its terminator (see fileiobuffer.cc), at most the
  // buffer size: 1 ended by a terminator, -1 ended without one (the end of
  // the file, or the size limit), 0 nothing left. NUL-terminated.
  int ReadLine(StrBuf *line, Error *e) override;
  // Writes what is pending, seeks as FileIOCompress, empties the buffer.
  void Seek(int64_t position, Error *e) override;
  // The position at the interface, counting pending text and less the
  // text read ahead.
  int64_t Tell() override;

  // Writes the pending bytes to the file and empties the buffer.
  virtual void FlushBuffer(Error *e);
  // Reads up to a buffer of bytes through the compress layer.
  virtual void FillBuffer(Error *e);
  // Translated buffered write of plain text; with flush, then writes until
  // nothing is pending (or a failure); feeds the plain digest sink.
  void WriteTranslatedAndDigest(const char *data, int64_t length, bool flush,
                                Error *e);

  // The line-end mode; until set, the one of the type word.
  int LineEnd() const {
    return line_end_ >= 0 ? line_end_ : LineEndModeOf(type_);
  }
  void SetLineEnd(int mode) { line_end_ = mode; }
  int BufferSize() const { return static_cast<int>(buffer_size_); }

 protected:
  // Forgets the read-ahead and the pending text.
  void EmptyBuffer() {
    read_cursor_ = 0;
    avail_ = 0;
    pending_ = 0;
  }
  // Writes file-side bytes: through the deflater with type bits 0x800,
  // as they are otherwise.
  void WriteFileSide(const char *data, int64_t length, Error *e);
  void WriteTranslated(const char *data, int64_t length, Error *e);

  uint32_t read_cursor_ = 0;  // next unread byte in buffer_
  uint32_t avail_ = 0;        // unread bytes at read_cursor_
  uint32_t pending_ = 0;      // bytes at the start not yet written
  std::unique_ptr<char[]> buffer_;
  uint32_t buffer_size_ = 0;

 private:
  int line_end_ = -1;
  MD5 *plain_digest_ = nullptr;  // borrowed
};

#endif  // QF_FOUNDATION_FILEIOBUFFER_H_
