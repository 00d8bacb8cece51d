/*
 * Implements the append file over FileIOBuffer. Open uses the mode's append flags, each write is
 * one unbuffered write inside the exclusive lock, and Size is read under the shared lock. Rename
 * tries an atomic move when kPathAtomicRename is set and both paths are on one drive. Otherwise it
 * copies into the target and then empties this file.
 */
#include "foundation/fileioappend.h"

#include <cerrno>

#include "foundation/charset.h"
#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/msgfile.h"
#include "foundation/tunabletable.h"
#include "platform/nativefile.h"

FileIOAppend::~FileIOAppend() {
  EndInterruptRegistration();
  Error ignored;
  // The qualified call runs this class's Close, which resets the mode to read before closing.
  FileIOAppend::Close(&ignored);
}

void FileIOAppend::Open(int mode, Error *e) {
  Error local;
  if (!e) e = &local;
  const FileOpenModeRow *row = OpenModeRow(mode);
  // A mode with no table row opens with zero flags.
  OpenHandle(mode, row ? row->append_flags : 0, e);
  EmptyBuffer();
}

void FileIOAppend::Write(const char *data, int64_t length, Error *e) {
  Error local;
  if (!e) e = &local;
  if (!handle_) {
    errno = platform::kErrorInvalidHandle;
    AddSystemError(e, "Write", path_.Text());
    return;
  }
  // Code 2 takes the exclusive lock and 0 releases it; when locking fails nothing is written.
  if (handle_->Lock(2) != 0) {
    AddSystemError(e, "lock", path_.Text());
    return;
  }
  FileIOBinary::Write(data, length, e);
  if (handle_->Lock(0) != 0) AddSystemError(e, "unlock", path_.Text());
}

void FileIOAppend::Close(Error *e) {
  // Marking the file as read makes FileIOBuffer::Close skip the close-time steps of a written
  // file.
  open_mode_ = kFileRead;
  FileIOBuffer::Close(e);
}

int64_t FileIOAppend::Size() {
  if (!handle_) {
    errno = platform::kErrorInvalidHandle;
    return -1;
  }
  // A handle open only for writing cannot hold the shared lock.
  if (handle_->Lock(1) != 0) return FileIOBinary::Size();
  int64_t size = NtFileSize(handle_);
  // A negative size from the open handle is reported as 0.
  if (size < 0) size = 0;
  handle_->Lock(0);
  return size;
}

int64_t FileIOAppend::AppendSize() {
  if (path_flags_ & kPathAtomicRename) return FileIOBinary::Size();
  return Size();
}

// The same path, or another name of the same file: copying it onto itself
// and then emptying it would lose it.
bool FileIOAppend::SameFileAs(FileSys *target) {
  const StrPtr &other = *target->PathText();
  if (path_.SameBytes(other)) return true;
  NtStatRecord mine;
  NtStatRecord theirs;
  if (NtStat(path_, &mine, UnicodePath(), path_flags_) != 0) return false;
  if (NtStat(other, &theirs, IsUnicodeCharSet(target->PathCharSet()),
             target->PathFlags()) != 0) {
    return false;
  }
  return mine.device == theirs.device && mine.inode == theirs.inode;
}

void FileIOAppend::Rename(FileSys *target, Error *e) {
  Error local;
  if (!e) e = &local;
  if (SameFileAs(target)) return;

  const bool same_drive = SameDrive(path_, *target->PathText());
  if (same_drive && (path_flags_ & kPathAtomicRename)) {
    Error attempt;
    FileIO::Rename(target, &attempt);
    // A failed atomic attempt is reported as a warning, and then the copy runs.
    if (!attempt.Failed()) return;
    Error fallback;
    fallback.AddMessage(MsgFile::kAtomicRenameFallback)
        .AddArg(*target->PathText());
    ProcessErrorReporter().ReportError(
        fallback, ErrorReporter::kReportHeader | ErrorReporter::kReportHook);
  }

  if (TunableTable::Level(kDebugServer) > 3) {
    TunableTable::DebugPrint(
        "Rename failed, doing copy/truncate instead: %s %s %d\n", path_.Text(),
        target->PathText()->Text(), same_drive ? 1 : 0);
  }
  CopyTo(target, close_permissions_, e);
  // This file is emptied only after the copy succeeded, so a failed copy keeps its contents.
  if (!e->Failed()) TruncateEmpty(e);
}
