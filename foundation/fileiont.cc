// The back end of FileIO and FileIOBinary: their operations on paths and
// open handles, over the native layer (ntfilehandle.h).
#include "foundation/fileiont.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/fileio.h"
#include "foundation/interrupthooks.h"
#include "foundation/md5.h"
#include "foundation/msgfileutil.h"
#include "foundation/pathsys.h"
#include "foundation/tunabletable.h"
#include "platform/nativefile.h"

namespace {

// One row per open mode, indexed by the mode value itself. Each row holds the operation text named
// in error reports, the flags that FileIOBinary::Open passes to the native layer, and the standard
// stream that a path of "-" maps to. The rows must stay in the order of the mode values from
// kFileRead to kFileWriteUntranslated.
constexpr FileOpenModeRow kOpenModes[] = {
    {"open for read", 0x8000, 0x8000, 0},
    {"open for write", 0x8301, 0x109, 1},
    {"open for read/write", 0x8102, 0x10a, 1},
    {"open for untranslated write", 0x8301, 0x8109, 1},
};

// Each thread has its own flag word, starting at zero. SetThreadFlags replaces the whole word, and
// TestThreadFlags reads back the masked bits.
thread_local uint32_t t_thread_flags = 0;

// When the error pointer is null, the failure goes unreported.
void ReportSystemError(Error *e, const char *operation, const StrPtr &arg) {
  if (e) AddSystemError(e, operation, arg.Text());
}

void SleepMilliseconds(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Only a path of exactly "-" names a standard stream; "-x" and "--" are ordinary names.
bool IsStdStreamPath(const StrPtr &path) {
  return path.Length() == 1 && path[0] == '-';
}

// A plain byte search for part anywhere in text; for example, "a/b" contains "a". Rename uses it
// as a first test for nested paths before the exact checks.
bool Contains(const StrPtr &text, const StrPtr &part) {
  return std::string_view(text.Text(), text.Length())
             .find(std::string_view(part.Text(), part.Length())) !=
         std::string_view::npos;
}

// The path a symbolic link's text names: a relative text lies in the link's
// directory.
void LinkTarget(const StrPtr &link_path, const StrBuf &text, bool join_local,
                StrBuf *out) {
  // An absolute text is used as it stands, and so is a relative one when the link has no parent
  // directory.
  if (!PathIsRelative(text)) {
    out->AssignStr(text);
    return;
  }
  std::unique_ptr<PathSys> dir(PathSys::New());
  dir->AssignStr(link_path);
  if (!dir->StepToParent() || dir->IsEmpty()) {
    out->AssignStr(text);
    return;
  }
  // With join_local, PathSys joins the parts. Otherwise the texts are joined with a '/' added when
  // the directory lacks one; for example, link "d/l" with text "t" gives "d/t".
  if (join_local) {
    dir->JoinLocal(*dir, text);
    out->AssignStr(*dir);
    return;
  }
  out->AssignStr(*dir);
  if (out->Length() == 0 || (*out)[out->Length() - 1] != '/') {
    out->AppendText("/");
  }
  out->AppendStr(text);
}

}  // namespace

const FileOpenModeRow *OpenModeRow(int mode) {
  // Modes out of range give null, which OpenHandle reports as bad arguments and Open treats as no
  // flags.
  if (mode < kFileRead || mode > kFileWriteUntranslated) return nullptr;
  return &kOpenModes[mode];
}

uint32_t TestThreadFlags(uint32_t mask) { return t_thread_flags & mask; }

void SetThreadFlags(uint32_t flags) { t_thread_flags = flags; }

// Returns 1 when bit n was already set; otherwise sets it and returns 0. Bit n lives in word n/32,
// so bits must hold at least n/32 + 1 words; for example, n = 37 is bit 5 of word 1.
int BitArrayTestAndSet(uint32_t *bits, uint32_t n) {
  const uint32_t bit = 1u << (n % 32);
  uint32_t &word = bits[n / 32];
  if (word & bit) return 1;
  word |= bit;
  return 0;
}

// --- FileIO: operations on paths ---

int FileIO::QueryStatus() {
  // A link is read and its target examined, so the bits describe what the link points to, with
  // kFileSymlink added. An unreadable link gives 0, and one whose target cannot be examined gives
  // only kFileSymlink.
  const bool unicode = UnicodePath();
  int status = 0;
  StrBuf target;
  const StrPtr *examined = &path_;
  if (SymlinksSupported() &&
      NtIsLink(path_, nullptr, unicode, path_flags_) == 1) {
    StrBuf text;
    if (NtReadLink(path_, &text, unicode, path_flags_) < 0) return 0;
    LinkTarget(path_, text, false, &target);
    status |= kFileSymlink;
    examined = &target;
  }

  NtStatRecord st;
  if (NtStat(*examined, &st, unicode, path_flags_) != 0) return status;
  status |= kFileExists;
  if (st.mode & kNtModeWrite) status |= kFileWritable;
  if (st.mode & kNtModeExecute) status |= kFileExecutable;
  if ((st.mode & kNtModeTypeMask) == kNtModeDirectory) status |= kFileDirectory;
  // Anything that is not a regular file is flagged, directories included.
  if ((st.mode & kNtModeTypeMask) != kNtModeRegular) status |= kFileNotRegular;
  if (st.size == 0) status |= kFileEmpty;
  return status;
}

int FileIO::OwnerId() {
  // Follows one level of link as QueryStatus does, but joins the target through PathSys. A return
  // of 0 stands both for owner id 0 and for any failure.
  const bool unicode = UnicodePath();
  StrBuf target;
  const StrPtr *examined = &path_;
  if (SymlinksSupported() &&
      NtIsLink(path_, nullptr, unicode, path_flags_) == 1) {
    StrBuf text;
    if (NtReadLink(path_, &text, unicode, path_flags_) < 0) return 0;
    LinkTarget(path_, text, true, &target);
    examined = &target;
  }
  NtStatRecord st;
  if (NtStat(*examined, &st, unicode, path_flags_) != 0) return 0;
  return static_cast<int>(st.user);
}

int64_t FileIO::ModTime() {
  NtFileTimes times;
  if (NtGetFileTimes(path_, &times, UnicodePath(), path_flags_) != 0) {
    return -1;
  }
  return AddZoneCorrection(times.mod_seconds);
}

int64_t FileIO::AccessTime() {
  NtFileTimes times;
  if (NtGetFileTimes(path_, &times, UnicodePath(), path_flags_) != 0) {
    return -1;
  }
  return AddZoneCorrection(times.access_seconds);
}

PreciseTimestamp FileIO::ModDateTime() {
  NtFileTimes times;
  int rc = NtGetFileTimes(path_, &times, UnicodePath(), path_flags_);
  // A native result of -2 gives a zero timestamp and any other failure gives -1 seconds.
  // Milliseconds become nanoseconds; for example, 250 ms gives 250000000.
  if (rc == -2) return PreciseTimestamp(0, 0);
  if (rc != 0) return PreciseTimestamp(-1, 0);
  return PreciseTimestamp(AddZoneCorrection(times.mod_seconds),
                          times.mod_milliseconds * 1000000);
}

void FileIO::TruncateTo(int64_t size, Error *e) {
  // A missing file is left missing rather than reported.
  if (!(QueryStatus() & kFileExists)) return;
  if (NtTruncatePath(path_, size, UnicodePath(), path_flags_) != 0) {
    ReportSystemError(e, "truncate", path_);
  }
}

void FileIO::TruncateEmpty(Error *e) {
  if (!(QueryStatus() & kFileExists)) return;
  // Truncates by opening with write and truncate flags and then freeing the handle at once.
  NtFileHandle *record = NtFileHandle::Open(path_, kNtWriteOnly | kNtTruncate,
                                            0200, UnicodePath(), path_flags_);
  if (!record) {
    ReportSystemError(e, "truncate", path_);
    return;
  }
  NtFileHandle::Free(record);
}

void FileIO::Remove(Error *e) { RemovePath(e, true); }

void FileIO::RemoveOnce(Error *e) { RemovePath(e, false); }

// The file is made writable first (0600 less the creation mask), so a read-only file can still be
// unlinked. Only an access-denied failure is retried, up to the rename tunables' count with their
// wait before each try; any other error ends at once. A failure is reported only when e holds no
// failure yet.
void FileIO::RemovePath(Error *e, bool retry) {
  if (path_.IsEmpty()) return;
  const bool unicode = UnicodePath();
  (void)SetWritableOnPath(path_, 0600 & ~FileCreationMask(), path_flags_);
  int rc = NtUnlink(path_, unicode, path_flags_);
  if (rc != 0 && retry && errno == platform::kErrorAccessDenied) {
    const int tries = TunableTable::Value(kTunSysRenameMax);
    const int wait = TunableTable::Value(kTunSysRenameWait);
    for (int i = 0; i < tries; ++i) {
      SleepMilliseconds(wait);
      rc = NtUnlink(path_, unicode, path_flags_);
      if (rc == 0 || errno != platform::kErrorAccessDenied) break;
    }
  }
  if (rc != 0 && e && !e->Failed()) ReportSystemError(e, "unlink", path_);
}

int FileIO::RenameWithFlags(const StrPtr &from, const StrPtr &to,
                            FileSys *target) {
  // The flags of both paths are combined, so a flag on either one applies to the rename.
  return NtRename(from, to, UnicodePath(), target->PathFlags() | path_flags_);
}

void FileIO::Rename(FileSys *target, Error *e) {
  Error local;
  if (!e) e = &local;
  // An atomic rename uses the native atomic primitive and is never retried.
  const bool atomic = path_flags_ & kPathAtomicRename;
  auto primitive = atomic ? &NtAtomicRename : &NtRename;

  // The source is made writable first; if that fails, nothing moves.
  SetPermissions(kPermReadWrite, e);
  if (e->Failed()) return;

  // The target's state is taken before the rename, so its permission code can be put back if the
  // rename fails.
  const int target_status = target->QueryStatus();
  const int was_writable = (target_status & kFileWritable) ? 1 : 0;
  const StrBuf target_path(*target->PathText());

  // An atomic rename onto a directory is refused up front with an access-denied error.
  if (atomic && (target_status & kFileDirectory)) {
    errno = platform::kErrorAccessDenied;
    StrBuf arg("open for write ");
    arg.AppendStr(target_path);
    ReportSystemError(e, "rename", arg);
    return;
  }

  // The system rename replaces the target in one step, so the target is
  // never removed beforehand: a rename that then failed would lose it.
  const bool unicode = UnicodePath();
  const uint32_t flags = path_flags_ | target->PathFlags();
  bool done = primitive(path_, target_path, unicode, flags) == 0;

  StrBuf source(path_);
  // The nested steps are tried only when one path's text contains the other. Each step returns at
  // once when its case does not apply; when it moves the file aside, it changes source to the
  // temporary name.
  if (!done &&
      (Contains(source, target_path) || Contains(target_path, source))) {
    MoveAsideForDeeperTarget(&source, target, e);
    if (!e->Failed()) MoveAsideForAncestorTarget(&source, target, e);
    if (e->Failed()) return;
    done = primitive(source, target_path, unicode, flags) == 0;
  }

  const int tries = TunableTable::Value(kTunSysRenameMax);
  if (!done && !atomic) {
    const int wait = TunableTable::Value(kTunSysRenameWait);
    // Each retry waits first; for example, 10 tries with a 100 ms wait make a failure that
    // persists take about one second.
    for (int i = 0; i < tries && !done; ++i) {
      SleepMilliseconds(wait);
      done = primitive(source, target_path, unicode, flags) == 0;
    }
  }

  if (!done) {
    StrBuf arg("failed to rename ");
    arg.AppendStr(target_path);
    arg.AppendText(" after ");
    arg.AppendInt(tries);
    arg.AppendText(" attempts");
    ReportSystemError(e, "rename", arg);
    // A source moved aside for a nested target goes back to its own name;
    // where that is no longer possible the error says where the data is.
    if (!source.SameBytes(path_) &&
        NtRename(source, path_, unicode, flags) != 0) {
      e->AddMessage(MsgFileUtil::kRenameLeftAtTemp).AddArg(path_).AddArg(source);
    }
    // The target was never touched; its permission code is put back only
    // where there is a file to carry it.
    if (target_status & kFileExists) {
      target->SetClosePermissions(was_writable);
      target->SetPermissions(was_writable, e);
    }
    return;
  }

  // On success the target takes this object's close permission. The object stops being temporary,
  // so discarding it will not remove the file now at the target.
  target->SetClosePermissions(close_permissions_);
  target->SetPermissions(close_permissions_, e);
  UnmarkTemporary();
}

void FileIO::SetPermissions(int code, Error *e) {
  if ((type_ & kFileTypeKindMask) == kFileTypeSymlink) return;
  // Codes 1, 4 and 5 mean writable and any other code means read-only. The creation mask can clear
  // the write bit; for example, with a mask of 0222 even a writable code sets no write bit.
  const bool writable = code == 1 || code == 4 || code == 5;
  const uint32_t permission = (writable ? 0200u : 0u) & ~FileCreationMask();
  if (SetWritableOnPath(path_, permission, path_flags_) != 0) {
    ReportSystemError(e, "chmod", path_);
  }
}

void FileIO::SetModTime(int64_t seconds, Error *e) {
  // Subtracting the zone correction undoes what ModTime adds, so a time set here reads back the
  // same.
  if (NtSetModTime(path_, SubtractZoneCorrection(seconds), 0, UnicodePath(),
                   path_flags_) != 0) {
    ReportSystemError(e, "utime", path_);
  }
}

void FileIO::SetModTimeFine(const PreciseTimestamp &time, Error *e) {
  // Nanoseconds are cut down to whole milliseconds; for example, 1999999 ns gives 1 ms.
  if (NtSetModTime(path_, SubtractZoneCorrection(time.Seconds()),
                   time.Nanoseconds() / 1000000, UnicodePath(),
                   path_flags_) != 0) {
    ReportSystemError(e, "utime", path_);
  }
}

void FileIO::SetFileAttributeBits(int bits, Error *e) {
  // Only bit 0 is used: when set the file becomes hidden, when clear it becomes visible.
  if (NtSetHidden(path_, (bits & 1) != 0, UnicodePath(), path_flags_) != 0) {
    ReportSystemError(e, "SetFileAttribute", path_);
  }
}

// --- FileIOBinary: operations on the open handle ---

void FileIOBinary::Open(int mode, Error *e) {
  const FileOpenModeRow *row = OpenModeRow(mode);
  // An unknown mode opens with no flags, and OpenHandle reports it.
  uint32_t flags = row ? row->binary_flags : 0;
  if (type_ & kFileTypeExclusive) flags |= kNtExclusive;
  if (!OpenHandle(mode, flags, e)) {
    // A file that an exclusive create found is someone else's.
    if ((flags & kNtCreate) && (flags & kNtExclusive)) UnmarkTemporary();
    return;
  }
  // A standard stream is not preallocated.
  if (std_stream_) return;

  // Preallocation only extends: a zero written inside a longer file would
  // overwrite its data, and a file open for reading cannot be extended.
  if (preallocation_ > 0 && mode != kFileRead) {
    const int64_t size = NtFileSize(handle_);
    if (size < 0) {
      ReportSystemError(e, "Seek", path_);
      return;
    }
    // For example, a preallocation_ of 4096 on a 100-byte file writes one zero at offset 4095. The
    // handle returns to offset 0 whether or not the file grew.
    if (size < preallocation_) {
      static const char kZero = 0;
      if (NtSeek(handle_, preallocation_ - 1) < 0) {
        ReportSystemError(e, "Seek", path_);
        return;
      }
      if (NtWrite(path_, handle_, &kZero, 1) != 1) {
        ReportSystemError(e, "write", path_);
        return;
      }
    }
    if (NtSeek(handle_, 0) < 0) ReportSystemError(e, "Seek", path_);
  }
}

bool FileIOBinary::OpenHandle(int mode, uint32_t flags, Error *e) {
  // The per-open state is reset first, so a failed open leaves no stale position or error.
  open_mode_ = mode;
  std_stream_ = 0;
  last_error_ = 0;
  position_ = 0;
  if (handle_) {
    // Opened again without a Close: the old handle is let go first.
    NtFileHandle::Free(handle_);
    handle_ = nullptr;
  }
  const FileOpenModeRow *row = OpenModeRow(mode);
  if (!row) {
    errno = platform::kErrorBadArguments;
    // last_error_ keeps errno so it can be examined after the call.
    last_error_ = errno;
    ReportSystemError(e, "open", path_);
    return false;
  }

  if (IsStdStreamPath(path_)) {
    // Whatever stdio still holds goes out before writes bypass it.
    if (mode != kFileRead) std::fflush(stdout);
    handle_ = NtFileHandle::FromStdStream(row->std_stream, flags);
    if (!handle_) {
      last_error_ = errno;
      ReportSystemError(e, row->operation, path_);
      return false;
    }
    std_stream_ = 1;
    return true;
  }

  // A temporary name's file is made here, and only by this object.
  const bool fresh_temp = temp_name_pending_.load() && (flags & kNtCreate);
  // Truncation is dropped and exclusivity forced, so an existing file of the same name makes the
  // open fail instead of being taken over.
  if (fresh_temp) flags = (flags & ~kNtTruncate) | kNtExclusive;
  {
    // No file is made once an interrupt's hooks have begun, so none is left
    // behind that they did not see; a temporary is made and recorded as the
    // object's own in one step.
    std::optional<InterruptHooks::Guard> guard;
    // Only a creating open takes the guard; an open that creates nothing leaves no new file
    // behind.
    if (flags & kNtCreate) guard.emplace();
    handle_ =
        NtFileHandle::Open(path_, flags, 0600, UnicodePath(), path_flags_);
    if (fresh_temp && handle_) {
      temp_name_pending_.store(false);
      UpdateInterruptName();
    }
  }
  if (!handle_) {
    last_error_ = errno;
    ReportSystemError(e, row->operation, path_);
    return false;
  }
  return true;
}

int64_t FileIOBinary::Read(char *buffer, int64_t count, Error *e) {
  if (!handle_) {
    errno = platform::kErrorInvalidHandle;
    ReportSystemError(e, "Read", path_);
    return -1;
  }
  int64_t got = NtRead(handle_, buffer, count);
  if (got < 0) {
    ReportSystemError(e, "read", path_);
    return -1;
  }
  // position_ counts every byte read, and the digest receives them all when one is set.
  position_ += got;
  if (digest_ && got > 0) digest_->AddBytes(buffer, static_cast<uint64_t>(got));
  return got;
}

void FileIOBinary::Write(const char *data, int64_t length, Error *e) {
  if (!handle_) {
    errno = platform::kErrorInvalidHandle;
    ReportSystemError(e, "Write", path_);
    return;
  }
  // Lengths of zero or less write nothing, but a handle is still required.
  if (length <= 0) return;
  // errno is cleared so that a short write which set no error can be detected and reported as
  // ENOSPC.
  errno = 0;
  int64_t put = NtWrite(path_, handle_, data, length);
  if (put < 0) {
    ReportSystemError(e, "write", path_);
    return;
  }
  if (put > 0) position_ += put;
  if (put < length) {
    // A write the system cut short has lost the rest of the data.
    if (errno == 0) errno = ENOSPC;
    ReportSystemError(e, "write", path_);
    // Only the bytes actually written reach the digest, so it matches the file.
    if (digest_ && put > 0) digest_->AddBytes(data, static_cast<uint64_t>(put));
    return;
  }
  if (digest_) digest_->AddBytes(data, static_cast<uint64_t>(length));
}

void FileIOBinary::Close(Error *e) {
  if (!handle_) return;
  if (std_stream_) {
    // The stream stays open; only the record goes.
    NtFileHandle::Free(handle_);
    handle_ = nullptr;
    std_stream_ = 0;
    return;
  }
  if (type_ & kFileTypeSync) SyncToDisk(e);
  // A close failure is reported only when the handle was open for writing; a reader's close
  // failure is ignored.
  const bool written = (handle_->open_flags & kNtAccessMask) != kNtReadOnly;
  const int closed = NtFileHandle::Free(handle_);
  handle_ = nullptr;
  // A file system may take written data and refuse it only at the close.
  if (closed != 0 && written) ReportSystemError(e, "close", path_);
  // Only kFileWrite applies the pending modification time and the close permission; read/write
  // opens leave both alone.
  if (open_mode_ == kFileWrite) {
    if (pending_mod_time_ != 0) SetModTime(pending_mod_time_, e);
    SetPermissions(close_permissions_, e);
  }
}

void FileIOBinary::Seek(int64_t position, Error *e) {
  if (!handle_) {
    errno = platform::kErrorInvalidHandle;
    ReportSystemError(e, "Seek", path_);
    return;
  }
  int64_t now = NtSeek(handle_, position);
  if (now < 0) {
    ReportSystemError(e, "Seek", path_);
    return;
  }
  // position_ takes the offset the system reports, not the one asked for.
  position_ = now;
}

int64_t FileIOBinary::Size() {
  NtStatRecord st;
  // -1 when the path cannot be examined; the size comes from the path, not the handle.
  if (NtStat(path_, &st, UnicodePath(), path_flags_) != 0) return -1;
  return st.size;
}
