// GzipStream: a streaming gzip coder over zlib's raw deflate and inflate
// (window bits -15). The gzip framing (header, header parsing, trailer) is
// ours; zlib only sees the deflate data.
//
// The caller sets an input run (the bytes still to be consumed) and an
// output run (the room still free) and calls Deflate or Inflate step by step;
// each call advances both runs. A stream is used in one direction only.
//
// Stream written by Deflate (multi-byte fields little-endian):
//   offset  size  field
//        0     2  1F 8B
//        2     1  8 (deflate)
//        3     1  0 (no flags)
//        4     4  0 (no modification time)
//        8     1  0 (no extra flags)
//        9     1  3 (operating system)
//       10     n  raw deflate data
//   10 + n     4  CRC-32 of the uncompressed data
//   14 + n     4  uncompressed byte count modulo 2^32
//
// Inflate reads the header above with any of the optional fields (flag 4
// extra field with its 16-bit length, 8 name and 16 comment up to a NUL,
// 2 header CRC), the deflate data and the trailer; it ignores the
// modification time, extra flags and system byte. Its input is outside
// data: a damaged stream gives MsgGzip::kBadMagic, kInflateFailed or
// kTrailerMismatch, and nothing is read outside the input run or written
// outside the output run.
//
// The trailer: a complete one must hold the CRC-32 and the length (modulo
// 2^32) of what was inflated, or the stream fails with kTrailerMismatch
// after the data were handed out, so a reader must take the error, not the
// bytes. Older writers could leave a file that ends right after its deflate
// data (or part way into the trailer); such a stream is complete: when the
// input ends while AwaitingTrailer() holds, the caller treats it as the end.
//
// Errors: a failed step adds a fatal MsgGzip message and returns 0; the
// stream is then finished for good and may only be destroyed.
//
// Thread rules: a stream belongs to one thread at a time.
#ifndef QF_FOUNDATION_GZIPSTREAM_H_
#define QF_FOUNDATION_GZIPSTREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/strbuf.h"

class Error;
struct z_stream_s;

class GzipStream {
 public:
  GzipStream();
  GzipStream(const GzipStream &) = delete;
  GzipStream &operator=(const GzipStream &) = delete;
  // Ends the coders that were started.
  ~GzipStream();

  // The input run: length bytes at data. FinishInput (a null input) says
  // that no more input will come, so Deflate finishes the stream.
  void SetInput(const char *data, size_t length) {
    in_next_ = data;
    in_end_ = data + length;
  }
  void FinishInput() { in_next_ = in_end_ = nullptr; }
  bool InputFinished() const { return in_next_ == nullptr; }
  // True when the input run is empty (also after FinishInput).
  bool InputConsumed() const { return in_next_ == in_end_; }
  const char *InputNext() const { return in_next_; }

  // The output run: length bytes of room at room.
  void SetOutput(char *room, size_t length) {
    out_next_ = room;
    out_end_ = room + length;
  }
  char *OutputNext() const { return out_next_; }
  bool OutputFull() const { return out_next_ == out_end_; }

  // One step of compression from the input run to the output run: 1 when it
  // must be called again (the output run is full, or the input run has been
  // consumed), 0 when the stream is complete or an error was added.
  int Deflate(Error *e);
  // One step of decompression: 1 when it must be called again (output full
  // or more input needed, also for the trailer), 0 once the trailer was
  // read and matched, or after an error.
  int Inflate(Error *e);
  // True when the deflate data have ended and Inflate waits for the rest of
  // the trailer: input that ends here ends a complete stream.
  bool AwaitingTrailer() const;

  // The name that kTrailerMismatch gives for the data (a file's path).
  void SetName(const StrPtr &name) { name_.Set(name); }

 private:
  // Copies pending header or trailer bytes to the output run; true when
  // none are left.
  bool DrainPendingOut();
  // Fills pending header bytes from the input run; true when complete.
  bool FillPendingIn();
  // Marks bytes [0, n) of header_ as the pending run.
  void SetPending(size_t n);

  const char *in_next_ = nullptr;
  const char *in_end_ = nullptr;
  char *out_next_ = nullptr;
  char *out_end_ = nullptr;
  std::unique_ptr<z_stream_s> z_;
  bool inflater_started_ = false;
  bool deflater_started_ = false;
  int state_ = 0;
  // A run of header bytes still to be copied: out of header_ when writing,
  // into header_ when reading.
  unsigned char *pending_next_ = nullptr;
  unsigned char *pending_end_ = nullptr;
  uint32_t crc_ = 0;
  // Bytes inflated so far, for the trailer's length field.
  uint64_t inflated_ = 0;
  unsigned char header_[12] = {};
  uint32_t flags_ = 0;
  uint32_t skip_ = 0;
  StrBuf name_;
};

#endif  // QF_FOUNDATION_GZIPSTREAM_H_
