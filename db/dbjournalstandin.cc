#include "db/dbjournalstandin.h"

#include <cerrno>
#include <cstdio>

#include "db/msgjournal.h"
#include "foundation/charset.h"
#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/fileio.h"
#include "foundation/md5.h"
#include "foundation/ntfilehandle.h"
#include "platform/nativefile.h"

namespace {

bool IsStdStreamPath(const StrPtr &path) {
  return path.Length() == 1 && path[0] == '-';
}

void ReportSystem(Error *e, const char *operation, const StrPtr &path) {
  if (e) AddSystemError(e, operation, path.Text());
}

}  // namespace

// --- DbJournalAppendFile ---

DbJournalAppendFile::~DbJournalAppendFile() {
  EndInterruptRegistration();
  Error ignored;
  Close(&ignored);
}

void DbJournalAppendFile::Open(int mode, Error *e) {
  Error ignored;
  Close(&ignored);
  open_mode_ = mode;
  const FileOpenModeRow *row = OpenModeRow(mode);
  if (!row) {
    errno = platform::kErrorBadArguments;
    ReportSystem(e, "open", path_);
    return;
  }
  if (IsStdStreamPath(path_)) {
    // Whatever stdio still holds goes out before writes bypass it.
    if (mode != kFileRead) std::fflush(stdout);
    handle_ = NtFileHandle::FromStdStream(row->std_stream, row->append_flags);
  } else {
    handle_ = NtFileHandle::Open(path_, row->append_flags, 0600,
                                 IsUnicodeCharSet(PathCharSet()), path_flags_);
  }
  if (!handle_) ReportSystem(e, row->operation, path_);
}

void DbJournalAppendFile::Write(const char *data, int64_t length, Error *e) {
  if (!handle_) {
    errno = platform::kErrorInvalidHandle;
    ReportSystem(e, "Write", path_);
    return;
  }
  if (length <= 0) return;
  // Writers in other processes append to the same file: each block goes in
  // whole under the exclusive lock.
  const bool lock = !(handle_->state & NtFileHandle::kBorrowed);
  if (lock && handle_->Lock(2) != 0) {
    ReportSystem(e, "lock", path_);
    return;
  }
  errno = 0;
  const int64_t n = NtWrite(path_, handle_, data, length);
  if (n != length) {
    // A short write leaves errno as the system left it; say "no space" when
    // it gave no reason.
    if (n >= 0 && errno == 0) errno = ENOSPC;
    ReportSystem(e, "write", path_);
  } else if (digest_) {
    digest_->AddBytes(data, static_cast<uint64_t>(length));
  }
  if (lock && handle_->Lock(0) != 0) ReportSystem(e, "unlock", path_);
}

int64_t DbJournalAppendFile::Read(char *buffer, int64_t count, Error *e) {
  if (!handle_) {
    errno = platform::kErrorInvalidHandle;
    ReportSystem(e, "Read", path_);
    return -1;
  }
  if (count <= 0) return 0;
  const int64_t n = NtRead(handle_, buffer, count);
  if (n < 0) {
    ReportSystem(e, "read", path_);
  } else if (n > 0 && digest_) {
    digest_->AddBytes(buffer, static_cast<uint64_t>(n));
  }
  return n;
}

void DbJournalAppendFile::Close(Error *e) {
  (void)e;
  NtFileHandle::Free(handle_);
  handle_ = nullptr;
  // Closing an append file never applies the close permission code.
  open_mode_ = kFileRead;
}

int64_t DbJournalAppendFile::Size() {
  if (!handle_) {
    errno = platform::kErrorInvalidHandle;
    return -1;
  }
  if (handle_->Lock(1) != 0) {
    // Without the lock the size of the path is the best answer.
    NtStatRecord st;
    return NtStat(path_, &st, IsUnicodeCharSet(PathCharSet()), path_flags_) == 0
               ? st.size
               : -1;
  }
  int64_t size = NtFileSize(handle_);
  if (size < 0) size = 0;
  handle_->Lock(0);
  return size;
}

// --- DbJournalNoFile ---

void DbJournalNoFile::Refuse(Error *e) {
  if (e) e->AddMessage(MsgJournal::kNoFileKind).AddArgInt(Type());
}

void DbJournalNoFile::Open(int mode, Error *e) {
  open_mode_ = mode;
  Refuse(e);
}

void DbJournalNoFile::Write(const char *data, int64_t length, Error *e) {
  (void)data, (void)length;
  Refuse(e);
}

int64_t DbJournalNoFile::Read(char *buffer, int64_t count, Error *e) {
  (void)buffer, (void)count;
  Refuse(e);
  return -1;
}
