// The directory kind and FileIO's operations on directory paths: listing,
// making and removing trees, removing emptied parents, and the two steps
// that let a rename move a file into or over its own directory chain.
#include "foundation/fileiodir.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/charset.h"
#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/fileutil.h"
#include "foundation/interrupthooks.h"
#include "foundation/msgfile.h"
#include "foundation/msgfileutil.h"
#include "foundation/ntfilehandle.h"
#include "foundation/pathsys.h"
#include "foundation/vvararray.h"
#include "platform/nativedir.h"
#include "platform/sysinfo.h"

namespace {

// Directories are made open to all, as the process's file-creation mask
// allows.
constexpr unsigned kDirectoryMode = 0777;

const char kDsStore[] = ".DS_Store";

bool IsValidUtf8(const std::string &name) {
  CharSetUTF8Valid valid;
  const char *at = nullptr;
  return valid.Check(name.data(), static_cast<int>(name.size()), &at) == 1;
}

// "rmdir" and "getcwd" failures name the system's text twice: as their
// argument and as the message.
void AddErrnoTextError(Error *e, const char *operation) {
  StrBuf text;
  SystemErrorText(&text);
  AddSystemError(e, operation, text.Text());
}

// The text without one final separator (the root keeps its own).
StrBuf WithoutFinalSeparator(const StrPtr &path) {
  StrBuf out(path);
  if (out.Length() > 1 && out[out.Length() - 1] == '/') {
    out.SetLength(out.Length() - 1);
    out.NulTerminate();
  }
  return out;
}

// Whether two directory paths are the same under the process case mode; a
// final separator does not count.
bool SameDirectory(const StrPtr &a, const StrPtr &b) {
  const StrBuf x = WithoutFinalSeparator(a);
  const StrBuf y = WithoutFinalSeparator(b);
  return CompareByCaseMode(x.Text(), y.Text()) == 0;
}

// Whether path lies below dir: dir, a separator, then more.
bool IsBelow(const StrPtr &path, const StrPtr &dir) {
  return dir.Length() > 0 && path.Length() > dir.Length() &&
         std::memcmp(path.Text(), dir.Text(), dir.Length()) == 0 &&
         (path[dir.Length()] == '/' || dir[dir.Length() - 1] == '/');
}

// Whether the directory chain from dir down to a single entry holds more
// than that chain: two entries anywhere in it block; an empty directory or a
// single entry that is not a directory ends it. A link is not followed.
bool ChainBlocked(const StrPtr &dir, int charset, Error *e) {
  FileIOBinary probe;
  probe.SetPathCharSet(charset);
  probe.SetPath(dir);
  std::unique_ptr<StrBufList> names(probe.ListDirectory(e));
  if (e->Failed()) return true;
  if (names->Count() == 0) return false;
  if (names->Count() >= 2) return true;
  std::unique_ptr<PathSys> child(PathSys::New());
  child->SetCharacterSet(charset);
  child->JoinLocal(dir, *names->At(0));
  probe.SetPath(*child);
  if (NtIsLink(*child, nullptr, IsUnicodeCharSet(charset), probe.PathFlags()) ==
      1) {
    return false;
  }
  if (!(probe.QueryStatus() & kFileDirectory)) return false;
  return ChainBlocked(*child, charset, e);
}

}  // namespace

// --- The directory kind ---

FileIODir::~FileIODir() {
  EndInterruptRegistration();
  DiscardIfTemporary();
  // Nothing is left for the binary kind's destructor to remove.
  UnmarkTemporary();
}

void FileIODir::Open(int mode, Error *e) { (void)mode, (void)e; }

void FileIODir::Write(const char *data, int64_t length, Error *e) {
  (void)data, (void)length, (void)e;
}

int64_t FileIODir::Read(char *buffer, int64_t count, Error *e) {
  (void)buffer, (void)count, (void)e;
  return 0;
}

void FileIODir::Close(Error *e) { (void)e; }

void FileIODir::Seek(int64_t position, Error *e) { (void)position, (void)e; }

void FileIODir::DiscardIfTemporary() {
  if (!IsTemporary() || path_.IsEmpty()) return;
  Error ignored;
  RemoveTree(path_, &ignored);
  InterruptHooks::Guard guard;
  interrupt_name_.Clear();
}

// --- FileSys's body for kinds without a directory behind them ---

StrBufList *FileSys::ListDirectory(Error *e) {
  (void)e;
  return new StrBufList;
}

// --- Directory operations ---

StrBufList *FileIO::ListDirectory(Error *e) {
  (void)e;
  StrBufList *list = new StrBufList;
  const bool unicode = UnicodePath();
  const bool wide = unicode || path_flags_ != 0;
  if (wide) {
    int length = 0;
    if (!ToWidePath(path_, path_flags_, &length)) return list;
  }
  std::vector<std::string> names;
  if (platform::NativeDirList(path_.Text(), &names) != 0) return list;
  for (const std::string &name : names) {
    // A name that is no UTF-8 cannot be handed on in the path character set.
    if (unicode && !IsValidUtf8(name)) continue;
    list->AddEmpty()->AssignStr(
        StrPtr(name.data(), static_cast<uint32_t>(name.size())));
  }
  return list;
}

// The parent directory of path, checked against the narrow path limit; null
// when *e is set or path has no parent.
std::unique_ptr<PathSys> FileIO::ParentOf(const StrPtr &path, Error *e) const {
  if (path_flags_ == 0 && path.Length() > kNtNarrowPathMax) {
    e->AddMessage(MsgFile::kFilenameTooLong)
        .AddArg(path)
        .AddArgInt64(path.Length())
        .AddArgInt(static_cast<int32_t>(kNtNarrowPathMax));
  }
  if (e->Failed()) return nullptr;
  std::unique_ptr<PathSys> parent(PathSys::New());
  parent->SetCharacterSet(path_charset_);
  parent->AssignStr(path);
  if (!parent->StepToParent() || parent->IsEmpty()) return nullptr;
  return parent;
}

void FileIO::MakeDirectories(const StrPtr &path, Error *e) {
  Error local;
  if (!e) e = &local;
  std::unique_ptr<PathSys> parent = ParentOf(path, e);
  if (!parent) return;

  const bool unicode = UnicodePath();
  NtStatRecord st;
  const bool is_link = NtIsLink(*parent, nullptr, unicode, path_flags_) == 1;
  const bool is_dir = NtStat(*parent, &st, unicode, path_flags_) == 0 &&
                      (st.mode & kNtModeTypeMask) == kNtModeDirectory;
  if (is_link || is_dir) return;

  MakeDirectories(*parent, e);
  if (e->Failed()) return;
  if (platform::NativeDirMake(parent->Text(), kDirectoryMode) == 0) return;
  const int error = errno;
  // Someone else may have made it meanwhile.
  if (error == EEXIST || NtStat(*parent, &st, unicode, path_flags_) == 0) {
    return;
  }
  errno = error;
  AddSystemError(e, "mkdir", parent->Text());
}

void FileIO::RemoveTree(const StrPtr &path, Error *e) {
  Error local;
  if (!e) e = &local;
  const bool unicode = UnicodePath();
  FileIOBinary entry;
  entry.SetPathCharSet(path_charset_);
  entry.SetPath(path);
  // A link goes as the link it is; what it points to is not the tree's.
  if (NtIsLink(path, nullptr, unicode, path_flags_) == 1) {
    entry.Remove(e);
    return;
  }
  if (!(entry.QueryStatus() & kFileExists)) return;

  std::unique_ptr<StrBufList> names(entry.ListDirectory(e));
  std::unique_ptr<PathSys> child(PathSys::New());
  child->SetCharacterSet(path_charset_);
  for (int i = 0; i < names->Count() && !e->Failed(); ++i) {
    child->JoinLocal(path, *names->At(i));
    entry.SetPath(*child);
    const bool is_link = NtIsLink(*child, nullptr, unicode, path_flags_) == 1;
    if (!is_link && (entry.QueryStatus() & kFileDirectory)) {
      RemoveTree(*child, e);
    } else {
      entry.Remove(e);
    }
  }
  if (e->Failed()) return;

  entry.SetPath(path);
  entry.SetPermissions(kPermReadWrite, e);
  if (platform::NativeDirRemove(path.Text()) != 0) {
    AddErrnoTextError(e, "rmdir");
  }
}

void FileIO::RemoveEmptyParents(const StrPtr &path, Error *e) {
  Error local;
  if (!e) e = &local;
  std::unique_ptr<PathSys> parent = ParentOf(path, e);
  if (!parent) return;

  if (keep_current_dir_) {
    std::string cwd;
    if (!platform::CurrentDirectory(&cwd)) {
      AddErrnoTextError(e, "getcwd");
      return;
    }
    if (SameDirectory(*parent, StrPtr(cwd.c_str()))) return;
  }
  if (!stop_dir_.IsEmpty() && SameDirectory(*parent, stop_dir_)) return;

  const bool unicode = UnicodePath();
  if (NtIsLink(*parent, nullptr, unicode, path_flags_) == 1) return;

  if (platform::NativeDirRemove(parent->Text()) == 0) {
    RemoveEmptyParents(*parent, e);
    return;
  }
  if (unicode || path_flags_ != 0) return;

  // A directory that holds only the listing file another system leaves
  // behind counts as empty.
  std::vector<std::string> names;
  if (platform::NativeDirList(parent->Text(), &names) != 0 ||
      names.size() != 1 || names[0] != kDsStore) {
    return;
  }
  std::unique_ptr<PathSys> store(PathSys::New());
  store->JoinLocal(*parent, StrPtr(kDsStore));
  FileIOBinary file;
  file.SetPathCharSet(path_charset_);
  file.SetPath(*store);
  if (file.QueryStatus() & kFileDirectory) return;
  file.Remove(nullptr);
  if (platform::NativeDirRemove(parent->Text()) == 0) {
    RemoveEmptyParents(*parent, e);
  }
}

// --- Nested renames ---

void FileIO::MoveAsideForDeeperTarget(StrBuf *temp, FileSys *target, Error *e) {
  const StrBuf to(*target->PathText());
  if (!IsBelow(to, path_)) return;

  char name[kTempFileNameSize];
  FormatTempFileName(name, sizeof(name));
  temp->AppendText(name);
  if (RenameWithFlags(path_, *temp, target) != 0) {
    e->AddMessage(MsgFileUtil::kRenameToTempFailed).AddArg(*temp);
    return;
  }
  MakeDirectories(to, e);
  if (e->Failed()) {
    // The file goes back where it was rather than stay under a name no one
    // knows.
    (void)RenameWithFlags(*temp, path_, target);
    e->AddMessage(MsgFileUtil::kRenameDirCreateFailed).AddArg(path_);
  }
}

void FileIO::MoveAsideForAncestorTarget(StrBuf *temp, FileSys *target,
                                        Error *e) {
  const StrBuf to(*target->PathText());
  // Only a directory above this path; a target that merely occurs inside
  // the text names some other directory.
  if (!(target->QueryStatus() & kFileDirectory) || !IsBelow(path_, to)) return;

  Error search;
  const bool blocked = ChainBlocked(to, path_charset_, &search);
  if (search.Failed()) {
    e->AddMessage(MsgFileUtil::kRenameDirSearchFailed).AddArg(to);
    return;
  }
  if (blocked) {
    e->AddMessage(MsgFileUtil::kRenameDirNotEmpty).AddArg(to);
    return;
  }

  char name[kTempFileNameSize];
  FormatTempFileName(name, sizeof(name));
  const StrBuf source(path_);
  temp->AssignStr(WithoutFinalSeparator(to));
  temp->AppendText(name);
  if (RenameWithFlags(source, *temp, target) != 0) {
    e->AddMessage(MsgFileUtil::kRenameToTempFailed).AddArg(*temp);
    return;
  }
  RemoveEmptyParents(path_, e);
  if (e->Failed()) {
    (void)RenameWithFlags(*temp, source, target);
    e->AddMessage(MsgFileUtil::kRenameDirRemoveFailed).AddArg(path_);
  }
}
