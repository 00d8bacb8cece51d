/*
 * Moves bytes between the caller and FileIOBinary through a GzipStream, in the direction set by
 * the compression bits of the type word. Open makes the stream and a staging buffer. Reads and
 * writes then run loops that move data between staging_, the file and the caller's buffer, and
 * interface_count_ counts the bytes passed at the interface for Tell and the forward-only Seek.
 * When plain bytes are written to disk, PassStaged hands the inflated bytes to the text sink or to
 * the file. Close must run to finish a stream being written, and the destructor calls it with a
 * private error.
 */
#include "foundation/fileiocompress.h"

#include <algorithm>
#include <memory>

#include "foundation/error.h"
#include "foundation/fileiobuffer.h"
#include "foundation/gzipstream.h"
#include "foundation/msggzip.h"

FileIOCompress::FileIOCompress() = default;

FileIOCompress::~FileIOCompress() {
  EndInterruptRegistration();
  Error ignored;
  // Errors from closing are dropped, since a destructor has no caller to report them to.
  FileIOCompress::Close(&ignored);
}

// Only the two exact values under the mask give a compressed mode; any other mix of those bits
// counts as uncompressed.
int FileIOCompress::CompressModeOf(FileTypeCode type) {
  switch (type & kFileTypeCompressMask) {
    case kFileTypeGzipOnDisk:
      return kGzipOnDisk;
    case kFileTypeGzipAtInterface:
      return kGzipAtInterface;
    default:
      return kCompressNone;
  }
}

// Runs at Open, after an open that failed, and at Close, so a stream never outlives the handle it
// served.
void FileIOCompress::FreeStream() {
  stream_.reset();
  staging_.reset();
  staging_size_ = 0;
}

void FileIOCompress::Open(int mode, Error *e) {
  Error local;
  if (!e) e = &local;
  // Drops any stream left from an earlier Open before the new mode is read.
  FreeStream();
  compress_mode_ = CompressModeOf(type_);
  interface_count_ = 0;
  // Resetting the cache makes ContentSize measure a reopened file again.
  content_size_ = -1;
  file_end_ = false;
  if (compress_mode_ != kCompressNone) {
    stream_ = std::make_unique<GzipStream>();
    stream_->SetName(path_);
    // std::max keeps the staging buffer at least one byte long even when the configured size is
    // zero or negative.
    staging_size_ = std::max(ConfiguredFileBufferSize(), 1);
    staging_ = std::make_unique<char[]>(staging_size_);
    // Reading starts with an empty input run, writing with a free output
    // run of the whole staging buffer.
    stream_->SetInput(staging_.get(), 0);
    stream_->SetOutput(staging_.get(), static_cast<size_t>(staging_size_));
  }
  FileIOBinary::Open(mode, e);
  // When the open fails no stream is left, so Read, Write and Seek fall back to the binary paths,
  // which report the missing handle.
  if (!handle_) FreeStream();
}

void FileIOCompress::WriteRaw(const char *data, int64_t length, Error *e) {
  FileIOBinary::Write(data, length, e);
}

// --- Reading ---

int64_t FileIOCompress::Read(char *buffer, int64_t count, Error *e) {
  Error local;
  if (!e) e = &local;
  if (compress_mode_ == kCompressNone || !stream_) {
    return FileIOBinary::Read(buffer, count, e);
  }
  // Counts of zero or less return here, before count is cast to size_t for the output run, where a
  // negative value would become huge.
  if (count <= 0) return 0;
  int64_t got = compress_mode_ == kGzipOnDisk ? ReadInflating(buffer, count, e)
                                              : ReadDeflating(buffer, count, e);
  // Tell and Seek rely on interface_count_ growing by exactly what was delivered.
  interface_count_ += got;
  return got;
}

// Inflates straight into the caller's buffer and refills staging_ from the file whenever the input
// run is used up. The loop stops when the output is full, when Inflate reports no progress, or
// when a failure is added. The result is how far the output pointer moved; for example, a count of
// 100 with 40 bytes left in the stream gives 40.
int64_t FileIOCompress::ReadInflating(char *buffer, int64_t count, Error *e) {
  GzipStream &s = *stream_;
  s.SetOutput(buffer, static_cast<size_t>(count));
  for (;;) {
    if (s.InputConsumed()) {
      // Output zlib still holds comes before more input is read.
      if (s.Inflate(e) == 0 || e->Failed() || s.OutputFull()) break;
      // The whole staging buffer becomes the next input run, because the previous run has been
      // consumed by then.
      const int64_t n = FileIOBinary::Read(staging_.get(), staging_size_, e);
      if (n < 0 || e->Failed()) break;
      if (n == 0) {
        // A file that ends after its deflate data, with no trailer or part
        // of one, is complete as older writers left it.
        if (!s.AwaitingTrailer()) e->AddMessage(MsgGzip::kUnexpectedEof);
        break;
      }
      s.SetInput(staging_.get(), static_cast<size_t>(n));
    }
    if (s.Inflate(e) == 0 || e->Failed() || s.OutputFull()) break;
  }
  return s.OutputNext() - buffer;
}

// Reads the plain file through staging_ and deflates it into the caller's buffer. At the end of
// the file, FinishInput lets the deflater emit its end block and trailer. file_end_ then stops
// further reads, so later calls only drain what zlib still holds until Deflate reports no
// progress.
int64_t FileIOCompress::ReadDeflating(char *buffer, int64_t count, Error *e) {
  GzipStream &s = *stream_;
  s.SetOutput(buffer, static_cast<size_t>(count));
  for (;;) {
    if (s.InputConsumed() && !file_end_) {
      const int64_t n = FileIOBinary::Read(staging_.get(), staging_size_, e);
      if (n < 0 || e->Failed()) break;
      if (n == 0) {
        file_end_ = true;
        s.FinishInput();
      } else {
        s.SetInput(staging_.get(), static_cast<size_t>(n));
      }
    }
    if (s.Deflate(e) == 0 || e->Failed() || s.OutputFull()) break;
  }
  return s.OutputNext() - buffer;
}

// --- Writing ---

void FileIOCompress::Write(const char *data, int64_t length, Error *e) {
  Error local;
  if (!e) e = &local;
  if (compress_mode_ == kCompressNone || !stream_) {
    FileIOBinary::Write(data, length, e);
    return;
  }
  // In mode 1 a null data pointer is the finishing call that Close makes; a non-null pointer with
  // no length does nothing.
  if (compress_mode_ == kGzipOnDisk) {
    if (data && length <= 0) return;
    if (!data) length = 0;
    WriteDeflating(data, length, e);
  } else {
    // Mode 2 has no finishing call here, so empty or null input does nothing.
    if (!data || length <= 0) return;
    WriteInflating(data, length, e);
  }
  // Counts the caller's bytes (the gzip bytes in mode 2), and only when no failure was added.
  if (!e->Failed()) interface_count_ += length;
}

// Deflates into staging_ and writes the buffer to the file each time it fills, then gives the
// stream a fresh full run. With data, the loop ends once the input is consumed. With null, it runs
// until Deflate reports no progress, so the end block and trailer are fully staged before Close
// writes the rest.
void FileIOCompress::WriteDeflating(const char *data, int64_t length,
                                    Error *e) {
  GzipStream &s = *stream_;
  if (data) {
    s.SetInput(data, static_cast<size_t>(length));
  } else {
    s.FinishInput();
  }
  for (;;) {
    if (s.OutputFull()) {
      WriteRaw(staging_.get(), staging_size_, e);
      s.SetOutput(staging_.get(), static_cast<size_t>(staging_size_));
      if (e->Failed()) return;
    }
    if (s.Deflate(e) == 0 || e->Failed()) return;
    if (data && s.InputConsumed()) return;
  }
}

// Staged bytes are those between the start of staging_ and the stream's output pointer. With a
// text sink, every call reaches it even when nothing is staged, so a flushing call can still make
// the sink write its pending text. Without a sink, an empty stage writes nothing.
void FileIOCompress::PassStaged(bool flush, Error *e) {
  const int64_t staged = stream_->OutputNext() - staging_.get();
  if (text_sink_) {
    text_sink_->WriteTranslatedAndDigest(staging_.get(), staged, flush, e);
  } else if (staged > 0) {
    WriteRaw(staging_.get(), staged, e);
  }
  // Afterwards the whole buffer is free for the next inflate.
  stream_->SetOutput(staging_.get(), static_cast<size_t>(staging_size_));
}

// Inflates the caller's gzip into staging_ and passes each full staging buffer on without a flush.
void FileIOCompress::WriteInflating(const char *data, int64_t length,
                                    Error *e) {
  GzipStream &s = *stream_;
  s.SetInput(data, static_cast<size_t>(length));
  for (;;) {
    if (s.OutputFull()) {
      PassStaged(false, e);
      if (e->Failed()) return;
    }
    const bool went_on = s.Inflate(e) != 0;
    if (!went_on || e->Failed()) return;
    // A full staging buffer may hide more output that zlib still holds.
    if (s.InputConsumed() && !s.OutputFull()) return;
  }
}

// --- Closing, seeking, sizes ---

void FileIOCompress::Close(Error *e) {
  Error local;
  if (!e) e = &local;
  // Only a stream open for writing has output to finish; a reader's stream is simply freed.
  if (stream_ && handle_ && OpenForWriting()) {
    if (compress_mode_ == kGzipOnDisk) {
      // The null call finishes the deflate stream, and whatever it left staged short of a full
      // buffer is written next.
      WriteDeflating(nullptr, 0, e);
      const int64_t staged = stream_->OutputNext() - staging_.get();
      if (staged > 0) WriteRaw(staging_.get(), staged, e);
    } else {
      // The last staged bytes go with flush set, so a text sink writes everything it still holds.
      PassStaged(true, e);
    }
  }
  // The stream is freed and the handle closed even when finishing added an error.
  FreeStream();
  FileIOBinary::Close(e);
}

void FileIOCompress::Seek(int64_t position, Error *e) {
  Error local;
  if (!e) e = &local;
  if (compress_mode_ == kCompressNone || !stream_) {
    FileIOBinary::Seek(position, e);
    return;
  }
  // A stream cannot go back, so positions at or behind the bytes already passed are ignored.
  if (position <= interface_count_) return;
  const int64_t chunk = std::max(ConfiguredFileBufferSize(), 1);
  std::unique_ptr<char[]> discard(new char[chunk]);
  // Each round reads at most one chunk; for example, moving from 0 to 10000 with a 4096-byte chunk
  // asks for 4096, 4096, then 1808. The qualified call skips any derived Read, so the discarded
  // bytes are the stream's own output. A read that returns nothing or adds a failure stops the
  // loop, leaving Tell short of the target.
  while (interface_count_ < position) {
    const int64_t want = std::min(chunk, position - interface_count_);
    if (FileIOCompress::Read(discard.get(), want, e) <= 0 || e->Failed()) {
      return;
    }
  }
}

int64_t FileIOCompress::Tell() {
  // In a compressed mode the file's own position is not the caller's, so the interface count is
  // returned instead.
  if (compress_mode_ == kCompressNone) return FileIOBinary::Tell();
  return interface_count_;
}

int64_t FileIOCompress::ContentSize() {
  if (content_size_ >= 0) return content_size_;
  const int mode = CompressModeOf(type_);
  if (mode == kCompressNone) {
    content_size_ = Size();
    return content_size_;
  }
  // A Size of -1 means the file cannot be examined; nothing is cached in that case.
  if (Size() == -1) return -1;

  // A private reader of the same direction, so that the object's own
  // position is left alone.
  FileIOCompress file;
  // The private object keeps this file's compression bits on a binary base, so it sees the same
  // stream output the caller would.
  file.SetType(kFileTypeBinary | (type_ & kFileTypeCompressMask));
  file.SetPathCharSet(path_charset_);
  file.SetPath(path_);
  Error private_error;
  file.Open(kFileRead, &private_error);
  // A private error keeps a failed measurement out of the caller's error; a failed open returns -1
  // and caches nothing.
  if (private_error.Failed()) return -1;

  const int size = std::max(ConfiguredFileBufferSize(), 1);
  std::unique_ptr<char[]> out(new char[size]);
  int64_t total = 0;
  for (;;) {
    const int64_t n = file.Read(out.get(), size, &private_error);
    // A failing read ends the count at what was read so far, and that partial total is still
    // cached until the next Open.
    if (n <= 0 || private_error.Failed()) break;
    total += n;
  }
  file.Close(&private_error);
  content_size_ = total;
  return content_size_;
}
