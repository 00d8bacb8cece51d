// The operating-system file kinds: FileIO, the operations on paths that
// every kind with a file behind it shares (status, times, permissions,
// truncation, removal and rename with their retries), and FileIOBinary, the
// unbuffered file on an open handle record on which the other kinds rest.
// Their bodies are the back end in fileiont.cc, over the native layer of
// ntfilehandle.h.
//
// Removal and rename retry against other processes: a removal refused with
// "access denied" and a failed rename are tried again up to sys.rename.max
// times, sys.rename.wait milliseconds apart. A rename replaces its target
// in one system call and never removes it beforehand, so a failed rename
// leaves both files where they were.
//
// Ownership: a FileIOBinary owns its handle record from a successful Open to
// Close; deleting the object closes it and removes the file when it is
// marked delete-on-close.
//
// Thread rules: as FileSys (one thread at a time per object). The
// file-creation mask is read once, by the first FileIO made, and kept.
#ifndef QF_FOUNDATION_FILEIO_H_
#define QF_FOUNDATION_FILEIO_H_

#include <cstdint>
#include <memory>

#include "foundation/filesys.h"

class PathSys;

// One row of the open-mode table.
struct FileOpenModeRow {
  const char *operation;  // named in messages: "open for read", ...
  uint32_t binary_flags;  // open flags of the binary kinds
  uint32_t append_flags;  // open flags of the append kind
  int std_stream;         // the standard stream "-" stands for
};
// The row of a FileOpenMode; null for any other value.
const FileOpenModeRow *OpenModeRow(int mode);

class FileIO : public FileSys {
 public:
  FileIO();

  // Status bits of the path; a symbolic link adds kFileSymlink and its
  // target is examined in its place.
  int QueryStatus() override;
  int OwnerId() override;
  int64_t ModTime() override;
  int64_t AccessTime() override;
  // -1 seconds when the path cannot be examined; zero when the wide route
  // failed with path flags set.
  PreciseTimestamp ModDateTime() override;
  // Both only act on a file that exists ("truncate" on failure).
  void TruncateTo(int64_t size, Error *e) override;
  void TruncateEmpty(Error *e) override;
  // An empty path does nothing. A failure is reported ("unlink") only when
  // e is given and holds no error yet.
  void Remove(Error *e) override;
  void RemoveOnce(Error *e) override;
  // Makes this file writable, then moves it onto target's path; with
  // retries (see above). On success the target takes this object's close
  // permission code and this object is no longer delete-on-close.
  void Rename(FileSys *target, Error *e) override;
  // Codes 1, 4 and 5 make the file writable, the others read-only (masked by
  // the file-creation mask); execute permission is not kept. Nothing for
  // the symbolic-link kind.
  void SetPermissions(int code, Error *e) override;
  void ApplyPendingModTime(Error *e) override;
  // Sets the modification time to the millisecond.
  void SetModTimeFine(const PreciseTimestamp &time, Error *e) override;
  void SetFileAttributeBits(int bits, Error *e) override;
  // Extended attributes (bodies in xattrs.cc). Failures read
  // "%operation%: %arg%: %errmsg%" under "SetExtendedAttribute",
  // "SetExtendedAttributes" or "GetExtendedAttributes" with the path.
  void SetExtendedAttribute(const StrPtr &name, const StrPtr *value,
                            Error *e) override;
  void SetExtendedAttributes(StrDict *attrs, Error *e) override;
  void GetExtendedAttribute(const StrPtr &name, StrBuf *out, Error *e) override;
  void GetExtendedAttributes(StrDict *attrs, Error *e) override;

  // Directories: see FileSys.
  StrBufList *ListDirectory(Error *e) override;
  void MakeDirectories(const StrPtr &path, Error *e) override;
  void RemoveTree(const StrPtr &path, Error *e) override;
  void RemoveEmptyParents(const StrPtr &path, Error *e) override;

  // Sets the modification time ("utime" on failure).
  virtual void SetModTime(int64_t seconds, Error *e);
  // The nested-rename steps a rename runs when one of the two paths
  // contains the other: temp holds this path on entry and, when the source
  // was moved aside, its temporary name on return.
  virtual void MoveAsideForDeeperTarget(StrBuf *temp, FileSys *target,
                                        Error *e);
  virtual void MoveAsideForAncestorTarget(StrBuf *temp, FileSys *target,
                                          Error *e);
  // The system rename of from to to with both objects' path flags; 0 on
  // success.
  virtual int RenameWithFlags(const StrPtr &from, const StrPtr &to,
                              FileSys *target);

  // The process file-creation mask.
  static unsigned FileCreationMask();

 protected:
  bool UnicodePath() const;

 private:
  void RemovePath(Error *e, bool retry);
  std::unique_ptr<PathSys> ParentOf(const StrPtr &path, Error *e) const;
};

// An unbuffered file on an open handle record (binary: bytes pass
// unchanged). "-" opens a standard stream, which Close leaves open.
class FileIOBinary : public FileIO {
 public:
  FileIOBinary() = default;
  ~FileIOBinary() override;

  void Open(int mode, Error *e) override;
  void Write(const char *data, int64_t length, Error *e) override;
  int64_t Read(char *buffer, int64_t count, Error *e) override;
  void Close(Error *e) override;
  void Seek(int64_t position, Error *e) override;
  int64_t Tell() override { return position_; }
  // The size of the file at the path, -1 when it cannot be examined.
  int64_t Size() override;
  void SizeInto(int64_t *out) override { *out = Size(); }
  NtFileHandle *OsHandle() override { return handle_; }
  bool OpenFailedOnExisting() override;

 protected:
  // Records the mode and opens the handle with flags: "-" takes the mode's
  // standard stream (standard output flushed first when writing), any other
  // path the native open. A failure is reported with the mode's operation
  // and leaves the system error in last_error_. The kinds built on this one
  // open through it with their own flags.
  bool OpenHandle(int mode, uint32_t flags, Error *e);

  NtFileHandle *handle_ = nullptr;  // owned while open
  uint32_t std_stream_ = 0;         // "-" was opened
  int64_t position_ = 0;
  int last_error_ = 0;  // errno of the last failed open
};

// A resource fork; on this platform exactly a binary file.
class FileIOResource : public FileIOBinary {};

#endif  // QF_FOUNDATION_FILEIO_H_
