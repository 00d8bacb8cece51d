#include "tool/mergeroot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "db/datamanager.h"
#include "db/dbcursor.h"
#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbtablelocker.h"
#include "db/dbtableset.h"
#include "db/msgdbtable.h"
#include "foundation/errorreporter.h"
#include "foundation/filesys.h"
#include "foundation/hostinfo.h"
#include "foundation/interrupthooks.h"
#include "platform/confinedtree.h"
#include "platform/filelock.h"
#include "platform/nativefile.h"
#include "schema/tablelist.h"
#include "server/dmxspec.h"
#include "server/spectype.h"
#include "tool/msgquillfuse.h"
#include "upgrade/buildstorage.h"

namespace {

StrBuf root_paths[3];

void ListNames(DIR *d, std::set<std::string> *names) {
  if (!d) return;
  while (const struct dirent *entry = ::readdir(d)) {
    names->insert(entry->d_name);
  }
  ::closedir(d);
}

void ListNames(const char *dir, std::set<std::string> *names) {
  ListNames(::opendir(dir), names);
}

// The names in the directory open on dir_fd, which stays open. Listed
// through an open of its own: a duplicate would share (and start at) the
// position where the last listing of dir_fd ended.
void ListNamesAt(int dir_fd, std::set<std::string> *names) {
  const int listed = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR *d = ::fdopendir(listed);
  if (!d) {
    ::close(listed);
    return;
  }
  ListNames(d, names);
}

// Whether a database file is present, as present(file) answers.
template <typename Present>
bool AnyDatabaseFile(Present present) {
  if (present("rejects.jnl")) return true;
  const DbTableDesc *tables = GetDbTableList();
  for (int table = 0; table < kDbTableCount; ++table) {
    if (present(tables[table].name)) return true;
  }
  return false;
}

// Looks through the tree below the directory open on dir (never following
// a link) for a symbolic link; its path below the root goes into *link.
// False with *e set when a directory cannot be read.
bool FindLink(int dir, const std::string &below, std::string *link, Error *e) {
  const int listed = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  DIR *d = listed < 0 ? nullptr : ::fdopendir(listed);
  if (!d) {
    if (listed >= 0) ::close(listed);
    AddSystemError(e, "opendir", below.empty() ? "." : below.c_str());
    return false;
  }
  std::vector<std::string> directories;
  bool found = false;
  while (const struct dirent *entry = ::readdir(d)) {
    const char *name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      *link = below + name;
      found = true;
      break;
    }
    if (S_ISDIR(st.st_mode)) directories.emplace_back(name);
  }
  ::closedir(d);
  if (found) return true;
  for (const std::string &name : directories) {
    const std::string path = below + name;
    const int sub = ::openat(dir, name.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      AddSystemError(e, "open", path.c_str());
      return false;
    }
    const bool more = FindLink(sub, path + "/", link, e);
    ::close(sub);
    if (!more || !link->empty()) return more;
  }
  return true;
}

// Whether the directory at path lies below the directory (device, inode),
// walking up through ".." from it by descriptor, so that no spelling of
// either path (links, "..", another mount of the same tree) hides it.
bool LiesBelow(const char *path, uint64_t device, uint64_t inode) {
  int dir = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  struct stat here;
  bool below = false;
  if (::fstat(dir, &here) == 0) {
    // Deeper than any path the system takes: a loop of mounts ends here.
    for (int depth = 0; depth < PATH_MAX / 2; ++depth) {
      const int up = ::openat(dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (up < 0) break;
      ::close(dir);
      dir = up;
      struct stat parent;
      if (::fstat(dir, &parent) != 0) break;
      if (parent.st_dev == device && parent.st_ino == inode) {
        below = true;
        break;
      }
      // The top of the tree is its own parent.
      if (parent.st_dev == here.st_dev && parent.st_ino == here.st_ino) break;
      here = parent;
    }
  }
  ::close(dir);
  return below;
}

bool SameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

const StrPtr &MergeLeftRootPath() { return root_paths[0]; }
const StrPtr &MergeRightRootPath() { return root_paths[1]; }
const StrPtr &MergeOutputRootPath() { return root_paths[2]; }

void SetMergeRootPaths(const StrPtr &left, const StrPtr &right,
                       const StrPtr &output) {
  root_paths[0].Set(left);
  root_paths[1].Set(right);
  root_paths[2].Set(output);
}

bool HoldsDatabase(const char *dir) {
  std::string name;
  struct stat st;
  return AnyDatabaseFile([&](const char *file) {
    name.assign(dir).append("/").append(file);
    return ::lstat(name.c_str(), &st) == 0;
  });
}

MergeRoot::MergeRoot(const StrPtr &path, bool is_output, Error *e,
                     const MergeRoot *left, const MergeRoot *right,
                     const std::vector<OutputEntry> &entries)
    : path_(path), is_output_(is_output) {
  // Held by a descriptor, not found again by name: a start folder that was
  // removed (or renamed) meanwhile has no name to go back to.
  const int start_dir = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (start_dir < 0) {
    AddSystemError(e, "open", ".");
    return;
  }
  if (chdir(path_.Text()) != 0) {
    AddSystemError(e, "chdir", path_.Text());
    ::close(start_dir);
    return;
  }

  struct stat st;
  if (::stat(".", &st) != 0) {
    AddSystemError(e, "stat", path_.Text());
  } else {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  if (e->Failed()) {
    // Nothing of this root is used; the way back is tried all the same.
  } else if (!is_output_) {
    Open(e);
  } else {
    const MergeRoot *source = nullptr;
    const char *roles = nullptr;
    if (left && SameDirectory(*left)) {
      source = left;
      roles = "left and output";
    } else if (right && SameDirectory(*right)) {
      source = right;
      roles = "right and output";
    }
    if (source) {
      // A source is never written, not even a lock file; one that holds
      // its database is refused as any used output root is.
      if (HoldsDatabase(".")) {
        e->AddMessage(MsgQuillfuse::kOutputHasDatabase).AddArg(path_);
      } else {
        e->AddMessage(MsgQuillfuse::kSameRoot)
            .AddArgText(roles)
            .AddArg(source->Path())
            .AddArg(path_);
      }
    } else if (HoldsDatabase(".")) {
      // Looked at again under the lock; a database is the first reason to
      // give, whatever else the root holds.
      e->AddMessage(MsgQuillfuse::kOutputHasDatabase).AddArg(path_);
    } else if (RefuseSourcesInside(left, right, e) && RefuseLinks(e) &&
               RefuseEntriesInTheWay(entries, e) && LockOutput(e)) {
      if (HoldsDatabase(".")) {
        e->AddMessage(MsgQuillfuse::kOutputHasDatabase).AddArg(path_);
      } else {
        ListNames(".", &found_names_);
        {
          InterruptHooks::Guard guard;
          InterruptHooks::Add(&MergeRoot::OnInterrupt, this);
          interrupt_hooked_ = true;
          discard_on_interrupt_ = true;
        }
        Open(e);
        if (e->Failed()) FailedOpeningOutput(e);
      }
    }
  }

  // Files the run makes by relative name must not land in a root, so a way
  // back that fails is a failure too.
  if (::fchdir(start_dir) != 0) AddSystemError(e, "chdir", ".");
  ::close(start_dir);
}

bool MergeRoot::SameDirectory(const MergeRoot &other) const {
  return (device_ != 0 || inode_ != 0) && device_ == other.device_ &&
         inode_ == other.inode_;
}

bool MergeRoot::RefuseSourcesInside(const MergeRoot *left,
                                    const MergeRoot *right, Error *e) {
  for (const MergeRoot *source : {left, right}) {
    if (!source || !LiesBelow(source->Path().Text(), device_, inode_)) {
      continue;
    }
    e->AddMessage(MsgQuillfuse::kSourceInsideOutput)
        .AddArgText(source == left ? "left" : "right")
        .AddArg(source->Path())
        .AddArg(path_);
    return false;
  }
  return true;
}

bool MergeRoot::RefuseLinks(Error *e) {
  const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    AddSystemError(e, "open", path_.Text());
    return false;
  }
  std::string link;
  if (!FindLink(dir, "", &link, e)) {
    ::close(dir);
    return false;
  }
  if (!link.empty()) {
    ::close(dir);
    e->AddMessage(MsgQuillfuse::kOutputHoldsLink)
        .AddArg(path_)
        .AddArgText(link.c_str());
    return false;
  }
  // From here on every entry the run makes or changes in the root is
  // reached without following a link, so one placed there later fails the
  // write instead of leading it outside.
  if (platform::ConfineTree(dir, path_.Text()) != 0) {
    AddSystemError(e, "open", path_.Text());
    ::close(dir);
    return false;
  }
  tree_fd_ = dir;
  return true;
}

bool MergeRoot::RefuseEntriesInTheWay(const std::vector<OutputEntry> &entries,
                                      Error *e) {
  // The storage upgrade removes an old log of its own when it starts and
  // writes a new one where it finds problems: whatever stands at the name
  // in a root without a database is the user's, and would be lost.
  struct stat log;
  if (::lstat(StorageErrorLog::kFileName, &log) == 0) {
    e->AddMessage(MsgQuillfuse::kOutputEntryInTheWay)
        .AddArg(path_)
        .AddArgText(StorageErrorLog::kFileName)
        .AddArgText("file");
    return false;
  }
  if (errno != ENOENT) {
    AddSystemError(e, "lstat", StorageErrorLog::kFileName);
    return false;
  }
  std::vector<OutputEntry> all = entries;
  all.push_back({kOutputLockName, false});
  for (const OutputEntry &entry : all) {
    // Each folder above the entry, then the entry itself; the walk ends at
    // the first that is absent, as the run makes the rest.
    for (size_t end = 0; end != std::string::npos;) {
      end = entry.path.find('/', end + 1);
      const std::string step = entry.path.substr(0, end);
      if (step.empty() || step.back() == '/') continue;
      const bool folder = end != std::string::npos || entry.folder;
      struct stat st;
      if (::lstat(step.c_str(), &st) != 0) {
        if (errno == ENOENT) break;
        AddSystemError(e, "lstat", step.c_str());
        return false;
      }
      if (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) continue;
      e->AddMessage(MsgQuillfuse::kOutputEntryInTheWay)
          .AddArg(path_)
          .AddArgText(step.c_str())
          .AddArgText(folder ? "folder" : "file");
      return false;
    }
  }
  return true;
}

bool MergeRoot::LockOutput(Error *e) {
  StrBuf name(path_);
  name.AppendText("/");
  name.AppendText(kOutputLockName);
  // Every run removes the lock file while it still holds it. A run that
  // opened the file before that and locks it after holds a file no longer
  // at the name, so it looks again; two runs thus always meet on the file
  // at the name. Made through the confined calls as every other file of
  // the root.
  constexpr int kAttempts = 8;
  for (int attempt = 1;; ++attempt) {
    const int fd = platform::NativeOpen(
        kOutputLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      AddSystemError(e, "open", name.Text());
      return false;
    }
    if (platform::LockFileByte(fd, platform::kFileExclusiveNoWait, 0, nullptr,
                               nullptr) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EAGAIN || error == EACCES) {
        e->AddMessage(MsgQuillfuse::kOutputInUse).AddArg(path_);
      } else {
        errno = error;
        AddSystemError(e, "lock", name.Text());
      }
      return false;
    }
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && StatInRoot(kOutputLockName, &named) &&
        SameFile(held, named)) {
      lock_fd_ = fd;
      return true;
    }
    ::close(fd);
    // Other runs keep taking and leaving the root: it is in use.
    if (attempt == kAttempts) {
      e->AddMessage(MsgQuillfuse::kOutputInUse).AddArg(path_);
      return false;
    }
  }
}

void MergeRoot::Open(Error *e) {
  database_ = std::make_unique<DataManager>(GetDbTableList(),
                                            DbTableLockOrderPtr, 0, 0, nullptr);
  table_set_ = database_->TableSet();
  // Sources are only read; in the output a retired table gets its file
  // only when a row goes into it, so that no source row is dropped.
  table_set_->SetOpenLevel(is_output_ ? 2 : 1);
  locker_ = std::make_unique<DbTableLocker>(table_set_);
  locker_->LockEvery(is_output_ ? DbTable::kWrite : DbTable::kRead, e);
}

void MergeRoot::FailedOpeningOutput(Error *e) {
  // Nothing of the run is in the root yet but empty tables: they go, as
  // after a refusal, so that the root takes the run once the cause is gone.
  DiscardOnClose();
  // The engine may meet one refused write twice on its way out.
  Error report;
  report.AppendFrom(*e, true);
  // Messages print newest first: the table and root come first.
  if (const DbTable *table = FailedTable()) {
    report.AddMessage(MsgQuillfuse::kOutputTableFailed)
        .AddArg(table->Name())
        .AddArg(path_);
  }
  *e = report;
}

// Runs on the interrupt watcher while the run may still be making files;
// the root's path and found names are fixed by then, and the files go by
// name.
void MergeRoot::OnInterrupt(void *object) {
  const MergeRoot *root = static_cast<const MergeRoot *>(object);
  if (root->discard_on_interrupt_) root->RemoveAddedFiles();
  root->RemoveLockFile();
}

MergeRoot::~MergeRoot() {
  locker_.reset();
  database_.reset();
  if (lock_fd_ >= 0) {
    if (discard_) RemoveAddedFiles();
    RemoveLockFile();
  }
  // Only now: an interrupt while the tables close still takes the lock file
  // away. The hook reads nothing the closing changes, and the lock and root
  // descriptors it uses stay open until it is gone.
  if (interrupt_hooked_) InterruptHooks::Remove(this);
  if (lock_fd_ >= 0) ::close(lock_fd_);
  EndConfinement();
}

void MergeRoot::Enter(Error *e) const {
  if (tree_fd_ < 0 || ::fchdir(tree_fd_) != 0) {
    if (tree_fd_ < 0) errno = EBADF;
    AddSystemError(e, "chdir", path_.Text());
  }
}

void MergeRoot::RemoveLockFile() const {
  if (lock_fd_ < 0) return;
  // Removed while still held, and only when the name still leads to it: a
  // run that waits on it finds it gone from the name (see LockOutput).
  struct stat held, named;
  if (::fstat(lock_fd_, &held) == 0 && StatInRoot(kOutputLockName, &named) &&
      SameFile(held, named)) {
    UnlinkInRoot(kOutputLockName);
  }
}

void MergeRoot::EndConfinement() {
  if (tree_fd_ < 0) return;
  platform::EndConfinedTree(tree_fd_);
  ::close(tree_fd_);
  tree_fd_ = -1;
}

void MergeRoot::RemoveAddedFiles() const {
  std::set<std::string> names;
  if (tree_fd_ >= 0) {
    ListNamesAt(tree_fd_, &names);
  } else {
    ListNames(path_.Text(), &names);
  }
  struct stat st;
  for (const std::string &file : names) {
    if (found_names_.count(file)) continue;
    if (file != "rejects.jnl" && file.compare(0, 3, "db.") != 0) continue;
    // Only what the run can have made: plain files, never through a link.
    if (!StatInRoot(file.c_str(), &st) || !S_ISREG(st.st_mode)) continue;
    UnlinkInRoot(file.c_str());
  }
}

// While the root is confined its files are reached through the held root
// descriptor, not the path: a link put in place of the root, or of a folder
// above it, during the run then leads nowhere. The native file layer's
// confined calls remove them so; a status read is no confined call there,
// so the descriptor is read here.
bool MergeRoot::StatInRoot(const char *file, struct stat *st) const {
  if (tree_fd_ >= 0) {
    return ::fstatat(tree_fd_, file, st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  const std::string name = std::string(path_.Text()) + "/" + file;
  return platform::NativeLstat(name.c_str(), st) == 0;
}

void MergeRoot::UnlinkInRoot(const char *file) const {
  const std::string name = std::string(path_.Text()) + "/" + file;
  platform::NativeUnlink(name.c_str());
}

void MergeRoot::ReleaseTables(Error *e) {
  if (!table_set_) return;
  for (int table = 0; table < table_set_->TableCount(); ++table) {
    DbTable *t = table_set_->Table(table);
    if (!t || t->LockLevel() == DbTable::kUnlocked) continue;
    // The locker's own release ends the process on a failure; the run
    // reports it instead, with the root it happened in.
    const bool written = t->LockLevel() == DbTable::kWrite;
    Error local;
    t->Lock(DbTable::kUnlocked, 0, &local);
    if (local.Failed()) {
      // Letting go of a table written to writes its last pages back: what
      // failed there is a write, and is told as one, not as the engine's
      // locking error.
      const int newest = local.MessageCount() - 1;
      if (written && newest > 0 &&
          local.MessageAt(newest)->code == MsgDbTable::kLockError.code) {
        local.DropNewestMessage();
        local.AddMessage(MsgDbTable::kWriteError).AddArg(t->Name());
      }
      e->AppendFrom(local, true);
      return;
    }
  }
}

void MergeRoot::Wrote(const StrPtr &path, Error *e) {
  const std::string file(path.Text(), path.Length());
  const int fd = OpenBelow(file, O_RDONLY | O_NONBLOCK);
  struct stat st;
  const char *failed = nullptr;
  if (fd < 0) {
    failed = "open";
  } else if (::fstat(fd, &st) != 0) {
    failed = "stat";
  } else if (::fchmod(fd, 0666 & ~platform::NativeFileCreationMask()) != 0) {
    // The native file layer makes every file for its owner alone; the
    // run's files are shared as its tables are, by the file-creation mask.
    failed = "chmod";
  }
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (failed) {
    errno = error;
    AddSystemError(e, failed, file.c_str());
    e->AddMessage(MsgQuillfuse::kOutputFileFailed).AddArg(path).AddArg(path_);
    return;
  }
  written_.push_back({file, static_cast<uint64_t>(st.st_dev),
                      static_cast<uint64_t>(st.st_ino)});
}

void MergeRoot::WroteIfMade(const StrPtr &path, Error *e) {
  struct stat st;
  if (StatBelow(std::string(path.Text(), path.Length()), &st) != 0 &&
      errno == ENOENT) {
    return;
  }
  Wrote(path, e);
}

bool MergeRoot::StillAtItsName(const std::string &path, uint64_t device,
                               uint64_t inode, Error *e) const {
  struct stat st;
  if (StatBelow(path, &st) == 0 &&
      static_cast<uint64_t>(st.st_dev) == device &&
      static_cast<uint64_t>(st.st_ino) == inode) {
    return true;
  }
  e->AddMessage(MsgQuillfuse::kOutputFileReplaced)
      .AddArgText(path.c_str())
      .AddArg(path_);
  return false;
}

int MergeRoot::OpenBelow(const std::string &path, int flags) const {
  std::string below = path;
  if (!below.empty() && below[0] == '/') {
    // An absolute path in the root (a depot map may name one) is walked
    // from the root as well.
    std::string root(path_.Text(), path_.Length());
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (below.compare(0, root.size(), root) != 0 ||
        below.size() <= root.size() || below[root.size()] != '/') {
      errno = EXDEV;
      return -1;
    }
    below.erase(0, root.size() + 1);
  }
  if (tree_fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  return platform::OpenBelow(tree_fd_, below.c_str(), flags);
}

int MergeRoot::StatBelow(const std::string &path, struct stat *st) const {
  const int fd = OpenBelow(path, O_PATH);
  if (fd < 0) return -1;
  const int rc = ::fstat(fd, st);
  const int error = errno;
  ::close(fd);
  errno = error;
  return rc;
}

bool MergeRoot::SyncInRoot(const std::string &path, Error *e) const {
  const int fd = OpenBelow(path, O_RDONLY | O_NONBLOCK);
  const char *failed = nullptr;
  if (fd < 0) {
    failed = "open";
  } else {
    if (platform::NativeSync(fd) != 0) failed = "fsync";
    const int error = errno;
    if (::close(fd) != 0 && !failed) {
      failed = "close";
    } else {
      errno = error;
    }
  }
  if (!failed) return true;
  AddSystemError(e, failed, path.c_str());
  e->AddMessage(MsgQuillfuse::kOutputFileFailed)
      .AddArgText(path.c_str())
      .AddArg(path_);
  return false;
}

void MergeRoot::Seal(Error *e) {
  if (!is_output_ || !table_set_ || tree_fd_ < 0) return;
  // The tables first: their pages reach the disk through their own
  // descriptors, whose sync is the one that learns of a failed write-back.
  for (int table = 0; table < table_set_->TableCount(); ++table) {
    DbTable *t = table_set_->Table(table);
    if (!t || !t->IsOpen()) continue;
    uint64_t device = 0, inode = 0;
    Error local;
    t->CloseWrittenOut(&local, &device, &inode);
    if (local.Failed()) {
      e->AppendFrom(local, true);
      e->AddMessage(MsgQuillfuse::kOutputTableFailed)
          .AddArg(t->Name())
          .AddArg(path_);
      return;
    }
    // A table removed as empty has no file to look for.
    if (device == 0 && inode == 0) continue;
    const std::string name(t->FilePath().Text(), t->FilePath().Length());
    if (!StillAtItsName(name, device, inode, e)) return;
  }
  for (const WrittenFile &file : written_) {
    if (!StillAtItsName(file.path, file.device, file.inode, e) ||
        !SyncInRoot(file.path, e)) {
      return;
    }
    // Then the folders the run may have made on the way to the file, each
    // after what it holds, up to the root, which comes last.
    for (size_t end = file.path.rfind('/');
         end != std::string::npos && end != 0;
         end = file.path.rfind('/', end - 1)) {
      const std::string folder = file.path.substr(0, end);
      struct stat st;
      if (StatBelow(folder, &st) != 0 ||
          (static_cast<uint64_t>(st.st_dev) == device_ &&
           static_cast<uint64_t>(st.st_ino) == inode_)) {
        break;
      }
      if (!SyncFolder(folder.c_str(), e)) return;
    }
  }
  SyncFolder(".", e);
}

bool MergeRoot::SyncFolder(const char *folder, Error *e) const {
  const bool root = std::strcmp(folder, ".") == 0;
  StrBuf shown;
  if (folder[0] != '/') shown.Set(path_);
  if (!root) {
    if (folder[0] != '/') shown.AppendText("/");
    shown.AppendText(folder);
  }
  const int fd = OpenBelow(folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    AddSystemError(e, "open", shown.Text());
  } else {
    const int rc = platform::NativeSync(fd);
    const int error = errno;
    ::close(fd);
    // Some file systems cannot sync a folder at all; theirs is no failure
    // of the run.
    if (rc == 0 || error == EINVAL || error == ENOTSUP) return true;
    errno = error;
    AddSystemError(e, "fsync", shown.Text());
  }
  if (!root) {
    e->AddMessage(MsgQuillfuse::kOutputFileFailed)
        .AddArgText(folder)
        .AddArg(path_);
  }
  return false;
}

const DbTable *MergeRoot::FailedTable() const {
  if (!table_set_) return nullptr;
  for (int table = 0; table < table_set_->TableCount(); ++table) {
    const DbTable *t = table_set_->Table(table);
    if (t && t->HasFailed()) return t;
  }
  return nullptr;
}

bool MergeRoot::HasJobs(Error *e) {
  if (has_jobs_ >= 0) return has_jobs_ == 1;
  DbTable *table = locker_->GetDb(kTableJob, DbTable::kRead);
  if (!table) return false;
  const DbRecordIo *io = table->RecordIo();
  char *row = io->NewRow();
  {
    DbCursor cursor(table);
    has_jobs_ = table->Scan(&cursor, row, e) ? 1 : 0;
  }
  io->FreeRow(row);
  return has_jobs_ == 1;
}

void MergeRoot::JobSpecText(StrBuf *text, Error *e) {
  const SpecTypeEntry *type = SpecTypeByIndex(11, e);
  if (!type) return;
  DmxSpec spec(database_.get(), StrPtr(type->name), StrPtr(type->descriptor),
               StrPtr(), e);
  if (e->Failed()) return;
  text->Set(spec.SpecRecord());
}

DbPipe *MergeRoot::OpenPipe(int table) {
  return new DbPipeDb(locker_.get(), table, DbTable::kRead, 1);
}
