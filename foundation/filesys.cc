/*
 * Holds the shared base of the file kinds: a factory that picks a concrete class from a type code,
 * path handling that derives platform path flags, the line reader all kinds share, and the
 * bookkeeping that lets an interrupt remove a temporary file. Each object registers with the
 * interrupt hooks at construction. The name the hook may remove is copied under the hooks' lock
 * whenever the path or the delete-on-close mark changes, and it is cleared when the file is
 * discarded.
 */
#include "foundation/filesys.h"

#include <atomic>
#include <memory>

#include "foundation/charset.h"
#include "foundation/error.h"
#include "foundation/fileio.h"
#include "foundation/fileioappend.h"
#include "foundation/fileioapple.h"
#include "foundation/fileiocompress.h"
#include "foundation/fileiodir.h"
#include "foundation/fileiosymlink.h"
#include "foundation/fileiounicode.h"
#include "foundation/hostinfo.h"
#include "foundation/interrupthooks.h"
#include "foundation/msgfile.h"
#include "foundation/pathsys.h"
#include "foundation/tunabletable.h"
#include "foundation/utf8fold.h"

namespace {

// One process-wide value; atomic access lets any thread set it while path-flag computation reads
// it.
constinit std::atomic<bool> g_atomic_rename_switch{false};

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

int LineEndModeOf(FileTypeCode type) {
  // Only the line-end bits count; any value other than raw, CR or CR-or-CRLF means CRLF.
  switch (type & kFileTypeLineEndMask) {
    case kFileTypeLineEndRaw:
      return kLineEndRaw;
    case kFileTypeLineEndCr:
      return kLineEndCr;
    case kFileTypeLineEndCrOrCrLf:
      return kLineEndCrOrCrLf;
    default:
      return kLineEndCrLf;
  }
}

// --- Construction and the factory ---

FileSys::FileSys()
    : path_charset_(CurrentCharSet()), content_charset_(CurrentCharSet()) {
  InterruptHooks::Add(&FileSys::OnInterrupt, this);
  registered_ = true;
}

FileSys::~FileSys() { EndInterruptRegistration(); }

void FileSys::EndInterruptRegistration() {
  // The flag makes a repeat call, such as a subclass destructor's followed by this one's, do
  // nothing.
  if (!registered_) return;
  registered_ = false;
  InterruptHooks::Remove(this);
}

// Runs on the interrupt watcher thread, under the hooks' mutex, while the
// owner may be writing: only the recorded name is used, never the object's
// handle, stream or virtual operations. The process ends afterwards.
void FileSys::OnInterrupt(void *object) {
  const FileSys *file = static_cast<const FileSys *>(object);
  if (file->interrupt_name_.IsEmpty()) return;
  if (file->interrupt_tree_) {
    FileIOBinary remover;
    remover.SetPathCharSet(file->path_charset_);
    Error ignored;
    remover.RemoveTree(file->interrupt_name_, &ignored);
    return;
  }
  (void)NtUnlink(file->interrupt_name_, file->interrupt_unicode_,
                 file->interrupt_path_flags_);
}

void FileSys::UpdateInterruptName() {
  // A name is owned for interrupts only when the file is marked delete-on-close, has no pending
  // temporary name and has a path.
  const bool own = delete_on_close_.load() != 0 &&
                   !temp_name_pending_.load() && !path_.IsEmpty();
  if (!own && interrupt_name_.IsEmpty()) return;
  // An unchanged name and unchanged flags return before the hooks' lock is taken, so repeated path
  // sets do no locking.
  if (own && interrupt_name_.SameBytes(path_) &&
      interrupt_path_flags_ == path_flags_) {
    return;
  }
  // The guard keeps the watcher thread from reading interrupt_name_ while it is rewritten.
  InterruptHooks::Guard guard;
  if (own) {
    interrupt_name_.AssignStr(path_);
    interrupt_path_flags_ = path_flags_;
    interrupt_unicode_ = IsUnicodeCharSet(path_charset_);
  } else {
    interrupt_name_.Clear();
  }
}

void FileSys::MarkTemporary() {
  delete_on_close_.store(1);
  UpdateInterruptName();
}

void FileSys::UnmarkTemporary() {
  delete_on_close_.store(0);
  UpdateInterruptName();
}

FileSys *FileSys::NewByType(FileTypeCode type) {
  FileSys *file = nullptr;
  // A kind outside these cases leaves file null, so the caller gets null; the full type code,
  // modifier bits included, is stored on the new object.
  switch (type & kFileTypeKindMask) {
    case kFileTypeBinary:
      if (type & kFileTypeCompressMask) {
        file = new FileIOCompress;
      } else {
        file = new FileIOBinary;
      }
      break;
    case kFileTypeSymlink:
      // Without link support a link's contents are kept as a plain file.
      if (SymlinksSupported()) {
        file = new FileIOSymlink;
      } else {
        file = new FileIOBinary;
      }
      break;
    case kFileTypeResource:
      file = new FileIOResource;
      break;
    case kFileTypeDirectory:
      file = new FileIODir;
      break;
    case kFileTypeEmpty:
      file = new FileIOEmpty;
      break;
    case kFileTypeText:
      file = new FileIOBuffer;
      break;
    case kFileTypeUnicode:
      file = new FileIOUnicode;
      break;
    case kFileTypeUtf16:
      file = new FileIOUTF16;
      break;
    case kFileTypeUtf8:
      file = new FileIOUTF8;
      break;
    case kFileTypeAppend:
      file = new FileIOAppend;
      break;
    case kFileTypeAppleSingle:
    case kFileTypeAppleDouble:
      file = new FileIOApple;
      break;
    default:
      break;
  }
  if (file) file->type_ = type;
  return file;
}

void FileSys::NewInto(std::unique_ptr<FileSys> *out, FileTypeCode type) {
  out->reset(NewByType(type));
}

void FileSys::CheckAtomicRename(Error *e) {
  if (e && !AtomicRenameSupported()) {
    e->AddMessage(MsgFile::kAtomicRenameUnsupported);
  }
}

void FileSys::SetAtomicRenameSwitch(bool on) { g_atomic_rename_switch = on; }

bool FileSys::AtomicRenameSwitch() { return g_atomic_rename_switch; }

// --- Paths ---

void FileSys::FoldPathToLowerCase() {
  if (IsUnicodeCharSet(path_charset_)) {
    StrBuf folded;
    // A non-zero result from the UTF-8 fold falls through to ASCII lowering, so a path that fails
    // to fold still loses its ASCII capitals.
    if (FoldUtf8ToLower(path_, &folded) == 0) {
      path_ = folded;
      UpdateInterruptName();
      return;
    }
  }
  path_.LowerAscii();
  UpdateInterruptName();
}

bool FileSys::ParentDirMissing() {
  std::unique_ptr<PathSys> parent(PathSys::New());
  parent->AssignStr(path_);
  // A path without a directory part lies in the current directory.
  if (!parent->StepToParent() || parent->IsEmpty()) return false;
  FileIOBinary probe;
  probe.SetPathCharSet(path_charset_);
  probe.SetPath(*parent);
  // The parent counts as missing when the probe's status lacks kFileExists.
  return (probe.QueryStatus() & kFileExists) == 0;
}

bool FileSys::ComputePathFlags(const StrPtr &path) {
  // filesys.windowslfn 0 leaves the length flags untouched, 10 forces kPathLong, and other values
  // set it only from 256 bytes, counting the current directory for relative paths.
  const int lfn = TunableTable::Value(kTunFilesysWindowsLfn);
  if (lfn != 0) {
    const bool absolute = (path.Length() > 0 && IsSeparator(path[0])) ||
                          (path.Length() > 1 && path[1] == ':');
    uint64_t length = path.Length();
    // A relative path's length includes the current directory: "x\y" (3 bytes) under a 254-byte
    // directory gives 257, which sets kPathLong.
    if (!absolute && lfn != 10) {
      StrBuf cwd;
      HostInfo::CurrentDir(&cwd);
      length += cwd.Length();
    }
    if (lfn == 10 || length >= 256) path_flags_ = kPathLong;

    // A flagged path that starts with two separators and has another separator later, as in
    // "\\host\share", also gets kPathUnc.
    if (path_flags_ != 0 && path.Length() > 2 && IsSeparator(path[0]) &&
        IsSeparator(path[1])) {
      for (uint32_t i = 2; i < path.Length(); ++i) {
        if (IsSeparator(path[i])) {
          path_flags_ |= kPathUnc;
          break;
        }
      }
    }
  }
  // A Unicode path character set adds kPathUtf8, whatever the tunable says.
  const bool unicode = IsUnicodeCharSet(path_charset_);
  if (unicode) path_flags_ |= kPathUtf8;
  return unicode;
}

void FileSys::CheckAtomicRenameFlag() {
  if (AtomicRenameSupported() && AtomicRenameSwitch()) {
    path_flags_ |= kPathAtomicRename;
  }
}

void FileSys::SetPath(const StrPtr &path) {
  temp_name_pending_.store(false);
  // A path beginning with '-' keeps the previous flags instead of having new ones computed.
  if (path.Length() == 0 || path[0] != '-') ComputePathFlags(path);
  // The pointer comparison skips the copy when the caller passes path_ itself.
  if (path.Text() != path_.Text()) path_.AssignStr(path);
  UpdateInterruptName();
}

void FileSys::SetPathChecked(const StrPtr &path, Error *e) {
  const uint32_t length = path.Length();
  SetPath(path);
  // Only a path left with no flags at all is checked against kNtNarrowPathMax; the length is taken
  // before SetPath.
  if (path_flags_ == 0 && e && length > kNtNarrowPathMax) {
    e->AddMessage(MsgFile::kFilenameTooLong)
        .AddArg(path_)
        .AddArgInt64(length)
        .AddArgInt(static_cast<int32_t>(kNtNarrowPathMax));
  }
}

// --- Shared bodies ---

int FileSys::ReadLine(StrBuf *line, Error *e) {
  line->Clear();
  // A line stops at filesys.bufsize bytes: a longer line returns its first part with -1, and the
  // next call continues with the rest.
  const uint32_t limit = static_cast<uint32_t>(ConfiguredFileBufferSize());
  bool any = false;
  while (line->Length() < limit) {
    char c;
    if (Read(&c, 1, e) <= 0) break;
    any = true;
    // The newline ends the line but is not stored, so "ab\n" gives "ab" and 1.
    if (c == '\n') {
      line->NulTerminate();
      return 1;
    }
    line->AppendChar(c);
  }
  line->NulTerminate();
  // -1 marks a line cut short by the end, a failed read or the limit; 0 means no byte was read.
  return any ? -1 : 0;
}

void FileSys::DiscardIfTemporary() {
  Error ignored;
  Close(&ignored);
  // The name is forgotten with the file, so that an interrupt never removes
  // a file someone else has made at the name since.
  InterruptHooks::Guard guard;
  // A file with a pending temporary name is left in place; only a marked file that has its own
  // path is removed.
  if (IsTemporary() && !temp_name_pending_.load()) Remove(nullptr);
  interrupt_name_.Clear();
}

// --- The empty kind ---

void FileIOEmpty::Open(int mode, Error *e) {
  (void)e;
  // The empty kind only records the mode; writes vanish and reads report the end at once.
  open_mode_ = mode;
}

void FileIOEmpty::Write(const char *data, int64_t length, Error *e) {
  (void)data, (void)length, (void)e;
}

int64_t FileIOEmpty::Read(char *buffer, int64_t count, Error *e) {
  (void)buffer, (void)count, (void)e;
  return 0;
}

void FileIOEmpty::Close(Error *e) { (void)e; }

// --- Helpers ---

bool FileExists(const char *path) {
  // A null path counts as missing and is never probed.
  if (!path) return false;
  FileIOBinary file;
  file.SetPath(StrPtr(path));
  return (file.QueryStatus() & kFileExists) != 0;
}

bool PathIsRelative(const StrPtr &path) {
  // "" counts as relative, while "/x", "\x" and "C:x" do not, the last because of the colon at
  // index 1.
  if (path.Length() == 0) return true;
  if (IsSeparator(path[0])) return false;
  return !(path.Length() > 1 && path[1] == ':');
}

int ConfiguredFileBufferSize() {
  // Returns the raw tunable, which may be zero or negative; FileIOUnicode clamps it to at least 1
  // on its own.
  return TunableTable::Value(kTunFilesysBufsize);
}
