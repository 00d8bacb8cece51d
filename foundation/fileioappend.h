// FileIOAppend: the append-only file of logs and journals.
//
// Opening for writing (modes 1 and 3) appends and creates; mode 1 writes
// through a text-mode handle (each '\n' becomes "\r\n"), mode 3 writes the
// bytes as they are. Every Write takes the exclusive byte-range lock of the
// file (the byte at the highest offset, fileutil.h) around one unbuffered
// write, so that the writes of several processes never interleave. Size
// reads the size under the shared lock. Reading is buffered and translated
// as for a text file (fileiobuffer.h).
//
// Close never applies the close permission code or a pending modification
// time: an append file is shared, and its writer does not own its mode.
//
// Rename moves the file atomically where that is asked for (path flag 8)
// and possible; otherwise it copies the contents to the target (through the
// target's own writes, so an append target that exists takes them at its
// end) and empties this file, so a writer that keeps appending to this path
// goes on in an empty file. A rename onto the same file does nothing.
//
// Thread rules: as FileSys (one thread at a time per object); other
// processes are kept in order by the byte-range lock.
#ifndef QF_FOUNDATION_FILEIOAPPEND_H_
#define QF_FOUNDATION_FILEIOAPPEND_H_

#include <cstdint>

#include "foundation/fileiobuffer.h"

class FileIOAppend : public FileIOBuffer {
 public:
  FileIOAppend() = default;
  // Closes without the close-time steps of a written file.
  ~FileIOAppend() override;

  // Opens with the append flags of the mode (no exclusive create, no
  // preallocation).
  void Open(int mode, Error *e) override;
  // One locked, unbuffered write ("lock", "write" or "unlock" on failure).
  void Write(const char *data, int64_t length, Error *e) override;
  // Closes as a file opened for reading.
  void Close(Error *e) override;
  // The size of the open file under the shared lock; the size at the path
  // when the lock cannot be had; -1 without an open file.
  int64_t Size() override;
  // With path flag 8 the size at the path, otherwise Size().
  int64_t AppendSize() override;
  void Rename(FileSys *target, Error *e) override;

 private:
  bool SameFileAs(FileSys *target);
};

#endif  // QF_FOUNDATION_FILEIOAPPEND_H_
