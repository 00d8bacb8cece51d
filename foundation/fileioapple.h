// The AppleSingle/AppleDouble kind: a Mac file kept on disk as a plain data
// file plus an AppleDouble header file beside it, read and written as one
// AppleSingle stream (stream format: applefork.h).
//
// For the path dir/name the data file is dir/name and the header file
// dir/%name. Reading delivers the header file's entries followed by the data
// file as entry 1; writing a stream sends entry 1 to the data file as it
// arrives and collects the other entries, which Close writes to the header
// file as an AppleDouble stream. A header file that is not such a stream
// fails with "Bad AppleSingle/Double header.".
//
// Path operations (status, times, permissions, removal, rename) act on both
// files, the header file first. Sizes and positions are 0; truncating to a
// size and seeking do nothing.
//
// Ownership: the object owns its two component files, the splitter, the
// combiner and the data-fork sink. Deleting it removes both files when it
// is marked delete-on-close, and removes the combiner's spill file.
//
// Thread rules: as FileSys.
#ifndef QF_FOUNDATION_FILEIOAPPLE_H_
#define QF_FOUNDATION_FILEIOAPPLE_H_

#include <cstdint>
#include <memory>

#include "foundation/applefork.h"
#include "foundation/fileio.h"

class FileIOApple : public FileIO {
 public:
  FileIOApple();
  ~FileIOApple() override;

  // Sets this object's path and the data file's to path, and the header
  // file's to "%" and the last component of path in the same directory
  // (SetPathChecked comes here too).
  void SetPath(const StrPtr &path) override;

  // kFileRead: reads the header file ("Unable to read AppleDouble Header."
  // when it cannot be opened) and, unless it held the data fork, the data
  // file ("Unable to read AppleDouble Data."); Read then delivers the
  // AppleSingle stream. kFileWrite: Write takes an AppleSingle or
  // AppleDouble stream; the data and header files take this object's close
  // permission code and pending modification time. Every open starts from
  // an empty stream. Other modes are only recorded.
  void Open(int mode, Error *e) override;
  int64_t Read(char *buffer, int64_t count, Error *e) override;
  void Write(const char *data, int64_t length, Error *e) override;
  // After kFileWrite: checks that the stream was complete, then writes the
  // collected entries to the header file ("Unable to write AppleDouble
  // Header." when it cannot be opened). A stream that failed or stopped
  // short leaves the header file as it was.
  void Close(Error *e) override;

  // The status bits of both files together.
  int QueryStatus() override;
  // The later of the two files' times.
  int64_t ModTime() override;
  int64_t AccessTime() override;
  PreciseTimestamp ModDateTime() override;

  void SetPermissions(int code, Error *e) override;
  void SetModTime(int64_t seconds, Error *e) override;
  void SetModTimeFine(const PreciseTimestamp &time, Error *e) override;
  void TruncateEmpty(Error *e) override;
  void Remove(Error *e) override;
  // True when both files have the mode bits.
  bool HasModeBits(int mode) override;
  // Moves both files onto target's pair: target's own files when it is an
  // Apple kind, otherwise the pair its path would have. Clears
  // delete-on-close.
  void Rename(FileSys *target, Error *e) override;

  void TruncateTo(int64_t size, Error *e) override { (void)size, (void)e; }
  void Seek(int64_t position, Error *e) override { (void)position, (void)e; }
  int64_t Size() override { return 0; }
  int64_t Tell() override { return 0; }
  void SizeInto(int64_t *out) override { (void)out; }

  FileIOBinary *DataFile() { return data_file_.get(); }
  FileIOBinary *HeaderFile() { return header_file_.get(); }

 private:
  // Starts a fresh stream for an open.
  void StartStream();

  std::unique_ptr<AppleForkSplit> splitter_;
  std::unique_ptr<AppleForkCombine> combiner_;
  std::unique_ptr<DataFork> data_fork_;  // while open for writing
  std::unique_ptr<FileIOBinary> data_file_;
  std::unique_ptr<FileIOBinary> header_file_;
};

#endif  // QF_FOUNDATION_FILEIOAPPLE_H_
