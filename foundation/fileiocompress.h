// FileIOCompress: the binary kind whose bytes pass through a gzip stream
// (gzipstream.h). The compression bits of the type word choose the
// direction:
//   0x800  gzip on disk, plain at the interface: reading inflates the file,
//          writing deflates into it (compressed archive revisions);
//   0xC00  plain on disk, gzip at the interface: reading deflates the plain
//          file, writing inflates the caller's gzip into the file (gzip data
//          from a peer stored as plain, or translated text through a
//          buffered-text sink, fileiobuffer.h);
//   other  no compression: exactly FileIOBinary.
//
// In both compressed directions Seek moves forward only (by reading and
// discarding) and Tell counts the bytes passed at the interface. A file
// written with 0x800 is finished (deflate end block and trailer) by Close.
//
// Gzip read from a file or a caller is outside data: damage gives the
// stream's fatal messages, "Unexpected end of file" or, when a complete
// trailer does not match the data, MsgGzip::kTrailerMismatch naming the
// file; never an over-read. A file that ends after its deflate data without
// (all of) its trailer reads completely.
//
// Ownership: the object owns its stream and staging buffer from Open to
// Close. The buffered-text sink is the object itself seen as its buffered
// kind (set by FileIOBuffer::Open), never another object.
//
// Thread rules: as FileSys (one thread at a time per object).
#ifndef QF_FOUNDATION_FILEIOCOMPRESS_H_
#define QF_FOUNDATION_FILEIOCOMPRESS_H_

#include <cstdint>
#include <memory>

#include "foundation/fileio.h"

class FileIOBuffer;
class GzipStream;

class FileIOCompress : public FileIOBinary {
 public:
  // Compression modes.
  enum CompressionMode : int {
    kCompressNone = 0,
    kGzipOnDisk = 1,       // type bits 0x800
    kGzipAtInterface = 2,  // type bits 0xC00
  };

  FileIOCompress();
  // Closes (finishing a stream being written) with a private error.
  ~FileIOCompress() override;

  // Takes the compression mode from the type word; in a compressed mode
  // makes a stream and a staging buffer of filesys.bufsize bytes. Then
  // opens as FileIOBinary.
  void Open(int mode, Error *e) override;
  // Mode 1: deflates into the file; Write(nullptr, 0) finishes the stream.
  // Mode 2: inflates the caller's gzip into the file (or the text sink).
  void Write(const char *data, int64_t length, Error *e) override;
  // The bytes produced (mode 1 inflated, mode 2 deflated), 0 at the end;
  // -1 after a failure.
  int64_t Read(char *buffer, int64_t count, Error *e) override;
  // Finishes and flushes what was written, frees the stream, closes.
  void Close(Error *e) override;
  // Modes 1 and 2: forward only, by reading and discarding; a position at
  // or before Tell does nothing.
  void Seek(int64_t position, Error *e) override;
  // Modes 1 and 2: the bytes passed at the interface since Open.
  int64_t Tell() override;

  // The size of the contents as the caller sees them: mode 0 Size(); modes
  // 1 and 2 the bytes a full pass of the file through a private stream
  // produces (-1 when the file cannot be read). Cached until the next Open.
  virtual int64_t ContentSize();
  // Writes bytes to the file without the stream.
  virtual void WriteRaw(const char *data, int64_t length, Error *e);

  int CompressMode() const { return compress_mode_; }

 protected:
  // Mode 2: the buffered kind that receives the plain output in place of
  // the file (this object itself; null for none).
  void SetTextSink(FileIOBuffer *sink) { text_sink_ = sink; }
  // Whether the last Open was for writing.
  bool OpenForWriting() const { return open_mode_ != kFileRead; }

 private:
  int64_t ReadInflating(char *buffer, int64_t count, Error *e);
  int64_t ReadDeflating(char *buffer, int64_t count, Error *e);
  void WriteDeflating(const char *data, int64_t length, Error *e);
  void WriteInflating(const char *data, int64_t length, Error *e);
  // Mode 2: hands the staged plain bytes to the sink or the file.
  void PassStaged(bool flush, Error *e);
  void FreeStream();
  static int CompressModeOf(FileTypeCode type);

  int compress_mode_ = kCompressNone;
  std::unique_ptr<GzipStream> stream_;
  std::unique_ptr<char[]> staging_;
  int staging_size_ = 0;
  int64_t interface_count_ = 0;
  int64_t content_size_ = -1;  // cache of ContentSize; -1 unknown
  bool file_end_ = false;      // mode 2 reading: the plain file has ended
  FileIOBuffer *text_sink_ = nullptr;
};

#endif  // QF_FOUNDATION_FILEIOCOMPRESS_H_
