/*
 * Implements entity locks as files. Each lock is a file under the lock directory, named from its
 * type and an escaped entity name, held open and locked through its OS handle. ServerLocks keeps
 * its held locks in a doubly linked list starting at head_ and tracks the highest nonzero order
 * among them, refusing any lock of a lower nonzero order. Repeat locks of the counted types are
 * counted instead of refused. LockFile creates an entry, locks it, checks the path still names the
 * locked file and links it; Unlock and ReleaseAll undo those steps. CleanLockDirectory and
 * ArchiveFileLock are built on ServerLocks.
 */
#include "server/serverlocks.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/filesys.h"
#include "foundation/md5.h"
#include "foundation/pathsys.h"
#include "foundation/tunabletable.h"
#include "foundation/vvararray.h"
#include "platform/nativefile.h"
#include "server/msgserver.h"
#include "server/serverenvironment.h"

namespace {

// The marker written into a file each time it is opened exclusive. The length leaves out the
// terminating NUL.
constexpr char kLockFileText[] = "Quillmar lockfile";
constexpr int kLockFileTextLength = sizeof(kLockFileText) - 1;
constexpr char kDefaultDirectory[] = "server.locks";
// Characters percent-encoded in non-raw names, so that a name cannot add path levels or special
// characters to the lock path.
constexpr char kEscapedSet[] = "%/[]:|<>+;=.?\"\\";
constexpr uint32_t kMaxEscapedName = 128;
// 1001 tries with 100 ms sleeps between them means up to 1000 sleeps, about 100 seconds, before
// Create gives up.
constexpr int kOpenTries = 1001;
constexpr int kRetryMs = 100;
// A lock granted on a file that was removed meanwhile is taken again on the
// new file; a path that keeps being replaced gives up after this many.
constexpr int kIdentityTries = 1000;

struct OrderRow {
  const char *type;
  int order;
};
// Types not listed have order 0, which the order check ignores. Holding "change" (order 2) refuses
// a later "clients" (order 1) but allows "meta" (order 3).
constexpr OrderRow kOrders[] = {
    {"clients", 1}, {"labels", 1},       {"change", 2},
    {"meta", 3},    {"clientEntity", 4}, {"labelEntity", 4},
};

// An exact, case-sensitive comparison that relies on text being NUL-terminated.
bool Is(const StrPtr &text, const char *literal) {
  return std::strcmp(text.Text(), literal) == 0;
}

bool IsRaw(const StrPtr &type) {
  return CompareByCaseMode(type.Text(), "raw") == 0;
}

// For these types a repeat lock of a held name raises refs, and only the last Unlock releases the
// file.
bool IsCounted(const StrPtr &type) {
  return Is(type, "clientEntity") || Is(type, "labelEntity") ||
         Is(type, EntityLocks::kPartitionedTable);
}

void RealSleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Process-wide. Null means the real sleep. SetSleepHook swaps it and returns the previous hook.
ServerLocks::SleepHook sleep_hook = nullptr;

// Whether the open lock file is still the file its path names: on this
// platform a file can be removed while another process waits for its lock.
bool PathStillNamesFile(ServerLockEntry *entry) {
  // The check compares device and inode of the open handle with those of the path. A path that no
  // longer stats means the file was removed, so the result is false.
  NtFileHandle *handle = entry->file->OsHandle();
  struct stat open_st;
  struct stat path_st;
  if (!handle || platform::NativeFstat(handle->handle, &open_st) != 0) {
    return true;  // nothing to compare with: keep what was granted
  }
  if (platform::NativeStat(entry->path.Text(), &path_st) != 0) return false;
  return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

}  // namespace

// --- ServerLockEntry ---

std::unique_ptr<ServerLockEntry> ServerLockEntry::Create(
    const StrPtr &dir, const StrPtr &type, const StrPtr &name, bool exclusive,
    const StrPtr *content, Error *e) {
  // An empty name is refused before any file or directory is made.
  if (name.Length() == 0) {
    e->AddMessage(MsgServer::kLockNameNull).AddArg(type);
    return nullptr;
  }
  std::unique_ptr<ServerLockEntry> entry(new ServerLockEntry);
  entry->type = type;
  // entry->name holds the escaped name, which is the form FindEntry compares against.
  ServerLocks::EscapeName(type, name, &entry->name);
  entry->order = ServerLocks::OrderOf(type);
  ServerLocks::LockPath(dir, type, entry->name, &entry->path);
  entry->exclusive = exclusive ? 1 : 0;

  Error last;
  // Each attempt uses a fresh FileSys. Only the last attempt's error reaches the caller.
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    if (attempt > 0) ServerLocks::Sleep(kRetryMs);
    last.Reset();
    entry->file.reset(FileSys::NewByType(kFileTypeBinary));
    FileSys *file = entry->file.get();
    file->SetPath(entry->path);
    // A missing file is made along with its parent directories. A directory failure sleeps and
    // retries.
    if (!(file->QueryStatus() & kFileExists)) {
      file->MakeDirectories(entry->path, &last);
      if (last.Failed()) continue;
      // A file that cannot be made here fails the open below.
      Error dropped;
      file->Open(kFileWrite, &dropped);
      // content is written only into a file made here, so an existing lock file keeps its text.
      if (content && !dropped.Failed()) {
        file->Write(content->Text(), content->Length(), &dropped);
      }
      file->Close(&dropped);
    }
    entry->mod_time = file->ModTime();
    // An exclusive entry makes the file writable, opens it for writing and writes the marker. A
    // shared entry only opens it for reading.
    if (exclusive) {
      file->SetPermissions(kPermReadWrite, &last);
      if (!last.Failed()) file->Open(kFileWrite, &last);
      if (!last.Failed()) {
        file->Write(kLockFileText, kLockFileTextLength, &last);
      }
    } else {
      file->Open(kFileRead, &last);
    }
    if (!last.Failed()) return entry;
    // The failed open is closed before the next attempt replaces the FileSys.
    Error dropped;
    file->Close(&dropped);
  }
  entry->file.reset();
  // Only the error of the final attempt is appended to *e.
  e->AppendFrom(last, false);
  return nullptr;
}

ServerLockEntry::~ServerLockEntry() {
  if (file) {
    Error dropped;
    file->Close(&dropped);
  }
}

// Levels 1 and below always report. Otherwise the four times are checked in turn, stopping at the
// first that reaches, with the level passed to each check by pointer.
bool ServerLockEntry::ShouldReport(int level) const {
  if (level <= 1) return true;
  int l = level;
  return TunableTable::LevelReaches(&l, 11, read_wait) ||
         TunableTable::LevelReaches(&l, 14, read_held) ||
         TunableTable::LevelReaches(&l, 12, write_wait) ||
         TunableTable::LevelReaches(&l, 15, write_held);
}

// For example, a shared "clientEntity" lock on "ws1" reads "clientEntity/ws1(R)".
void ServerLockEntry::Describe(StrBuf *out) const {
  out->AppendStr(type);
  out->AppendText("/");
  out->AppendStr(name);
  out->AppendStr(exclusive ? "(W)" : "(R)");
}

// --- ServerLocks ---

ServerLocks::ServerLocks(const ServerEnvironment *env) {
  // An empty setting or "server.locks" uses the default directory. So does "disabled" while db
  // peeking is on or on a distributed master. Any other "disabled" turns locking off. Any other
  // value is the directory, joined with the server id when one is set.
  const StrBuf &configured = env->server_locks_dir;
  const bool disabled = Is(configured, "disabled");
  if (configured.Length() == 0 ||
      (disabled && TunableTable::Value(kTunDbPeeking) >= 1) ||
      (disabled && (env->services & ServerEnvironment::kDistributedMaster)) ||
      Is(configured, kDefaultDirectory)) {
    dir_ = kDefaultDirectory;
  } else if (disabled) {
    disabled_ = 1;
  } else if (env->server_id.Length()) {
    // Servers that share a configured directory keep apart by their ids.
    std::unique_ptr<PathSys> path(PathSys::New());
    path->JoinLocal(configured, env->server_id);
    dir_ = *path;
  } else {
    dir_ = configured;
  }
  client_lock_touch_ = env->client_lock_touch;
  const uint64_t touch =
      ServerEnvironment::kLocalOpens | ServerEnvironment::kZqzkManaged;
  // Touching needs both the local-opens and the kZqzkManaged service bits.
  touch_capable_ = (env->services & touch) == touch ? 1 : 0;
  // Every wait and hold time is measured in milliseconds on this timer.
  timer_.Start();
}

ServerLocks::~ServerLocks() {
  Error local;
  // all is 1 here, so retained locks are released too.
  ReleaseAll(1, &local);
}

// A linear scan of kOrders. Unlisted types return 0.
int ServerLocks::OrderOf(const StrPtr &type) {
  for (const OrderRow &row : kOrders) {
    if (Is(type, row.type)) return row.order;
  }
  return 0;
}

void ServerLocks::EscapeName(const StrPtr &type, const StrPtr &name,
                             StrBuf *out) {
  // Raw names are used verbatim. This lets CleanLockDirectory lock a found file by its relative
  // path.
  if (IsRaw(type)) {
    out->Set(name);
    return;
  }
  // Non-printable bytes are made printable before escaping. Names whose escaped forms agree in
  // their first 128 bytes map to the same file.
  StrBuf printable;
  name.MakePrintable(&printable);
  printable.PercentEncodeSome(out, kEscapedSet);
  if (out->Length() > kMaxEscapedName) {
    out->SetLength(kMaxEscapedName);
    out->NulTerminate();
  }
}

// The path is dir/type/escaped for non-raw types and dir/escaped for raw ones. With 16 hash
// buckets, a "clientEntity" name "ws1" goes under "clientEntity/h,d/ws1", where h is from 0 to 15.
// "meta" is never bucketed.
void ServerLocks::LockPath(const StrPtr &dir, const StrPtr &type,
                           const StrPtr &escaped, StrBuf *out) {
  out->Set(dir);
  if (!IsRaw(type)) {
    out->AppendText("/");
    out->AppendStr(type);
    const int buckets = TunableTable::Value(kTunSpecHashbuckets);
    if (buckets > 0 && !Is(type, "meta")) {
      out->AppendText("/");
      out->AppendInt(static_cast<int32_t>(
          escaped.HashMod(static_cast<uint32_t>(buckets))));
      out->AppendText(",d");
    }
  }
  out->AppendText("/");
  out->AppendStr(escaped);
}

ServerLocks::SleepHook ServerLocks::SetSleepHook(SleepHook hook) {
  SleepHook before = sleep_hook;
  sleep_hook = hook;
  return before;
}

void ServerLocks::Sleep(int ms) { (sleep_hook ? sleep_hook : RealSleep)(ms); }

bool ServerLocks::TraceWanted(const StrPtr &type) const {
  return DebugLevel(kDebugDb) > 1 ||
         (DebugLevel(kDebugPeek) > 3 && IsCounted(type));
}

// The given name is escaped before matching. Types match exactly; names match with CompareFolded.
// e is used only when report is true.
ServerLockEntry *ServerLocks::FindEntry(const StrPtr &type, const StrPtr &name,
                                        bool report, Error *e) {
  StrBuf escaped;
  EscapeName(type, name, &escaped);
  for (ServerLockEntry *entry = head_; entry; entry = entry->next) {
    if (Is(entry->type, type.Text()) &&
        CompareFolded(entry->name.Text(), escaped.Text()) == 0) {
      return entry;
    }
  }
  if (report) {
    e->AddMessage(MsgServer::kNeverLocked).AddArg(type).AddArg(escaped);
  }
  return nullptr;
}

// Entries appear most recent first, separated by commas.
void ServerLocks::ListLocks(StrBuf *out) {
  for (ServerLockEntry *entry = head_; entry; entry = entry->next) {
    if (entry != head_) out->AppendText(",");
    entry->Describe(out);
  }
}

void ServerLocks::Lock(const StrPtr &type, const StrPtr &name, int mode,
                       Error *e) {
  LockEntity(type, name, mode, nullptr, e);
}

void ServerLocks::LockEntity(const StrPtr &type, const StrPtr &name, int mode,
                             const StrPtr *content, Error *e) {
  LockFile(type, name, mode, content, true, e);
}

void ServerLocks::LockFile(const StrPtr &type, const StrPtr &name, int mode,
                           const StrPtr *content, bool create, Error *e) {
  // Disabled locking succeeds without doing anything, as Unlock does.
  if (disabled_) return;
  if (ServerLockEntry *held = FindEntry(type, name, false, nullptr)) {
    if (IsCounted(type)) {
      ++held->refs;
      return;
    }
    e->AddMessage(MsgServer::kAlreadyLocked).AddArg(type).AddArg(name);
    return;
  }

  // The loop repeats only when the locked file turned out to be replaced at its path.
  for (int tries = 0;; ++tries) {
    // Without create, a path that no longer exists returns with no entry and no error.
    if (!create) {
      StrBuf escaped, path;
      EscapeName(type, name, &escaped);
      LockPath(dir_, type, escaped, &path);
      struct stat st;
      if (platform::NativeLstat(path.Text(), &st) != 0) return;
    }
    std::unique_ptr<ServerLockEntry> entry =
        ServerLockEntry::Create(dir_, type, name, (mode & 1) != 0, content, e);
    if (!entry) return;
    // Returning here destroys the entry, closing the file Create may have made.
    if (entry->order != 0 && entry->order < current_order_) {
      e->AddMessage(MsgServer::kLockOrder)
          .AddArg(type)
          .AddArg(name)
          .AddArgInt(entry->order)
          .AddArgInt(current_order_);
      return;
    }

    const int started = timer_.ElapsedMillis();
    NtFileHandle *handle = entry->file->OsHandle();
    // Lock(0) releases elsewhere, so the mode is shifted up by one when locking.
    if (!handle || handle->Lock(mode + 1) != 0) {
      AddSystemError(e, "lock", entry->path.Text());
      return;
    }
    // A replaced file is released and locked afresh through a new entry. After kIdentityTries
    // retries, the failure is reported as ENOENT.
    if (!PathStillNamesFile(entry.get())) {
      handle->Lock(0);
      if (tries < kIdentityTries) continue;
      errno = ENOENT;
      AddSystemError(e, "lock", entry->path.Text());
      return;
    }

    // Only "clientEntity" locks get their file's modification time refreshed, and only with a
    // positive touch setting on a touch-capable server.
    if (touch_capable_ && client_lock_touch_ > 0 && Is(type, "clientEntity")) {
      if (DebugLevel(kDebugCluster) > 4) {
        TunableTable::DebugPrint("Updating %s lock timestamp.\n", type.Text());
      }
      PreciseTimestamp now;
      now.SetToNow();
      Error dropped;
      entry->file->SetModTimeFine(now, &dropped);
    }
    if (TraceWanted(type)) {
      TunableTable::DebugPrint("ServerLocks: locked (%s) %s\n",
                               (mode & 1) ? "EX" : "SH", entry->path.Text());
    }
    const int now = timer_.ElapsedMillis();
    entry->granted_at = now;
    // Waits add up across grants. Any mode other than 0 counts as a write wait.
    if (mode == 0) {
      entry->read_wait += now - started;
    } else {
      entry->write_wait += now - started;
    }
    entry->refs = 1;
    // Lower nonzero orders were refused above, so this can only raise current_order_ or keep it.
    if (entry->order != 0) current_order_ = entry->order;
    // The list takes ownership, and the new entry becomes the head.
    ServerLockEntry *added = entry.release();
    added->next = head_;
    if (head_) head_->prev = added;
    head_ = added;
    return;
  }
}

void ServerLocks::Unlock(const StrPtr &type, const StrPtr &name, int remove,
                         Error *e) {
  if (disabled_) return;
  Error local;
  // A null e, or one that already failed, is swapped for a local Error. An earlier failure is then
  // kept alone, and this unlock's errors are dropped.
  if (!e || e->Failed()) e = &local;
  ServerLockEntry *entry = FindEntry(type, name, true, e);
  if (!entry) return;
  // A counted lock with other references left returns without touching the file.
  if (IsCounted(type) && --entry->refs > 0) return;

  // The file goes while it is still locked: whoever is granted it next sees
  // that its path no longer names it and makes a new one.
  if (remove) entry->file->RemoveOnce(e);
  if (entry->file->OsHandle()->Lock(0) != 0) {
    AddSystemError(e, "unlock", entry->path.Text());
  } else if (TraceWanted(type)) {
    TunableTable::DebugPrint("ServerLocks: unlocked %s\n", entry->path.Text());
  }
  // A removed file's close-time permission code has no file to go to.
  Error close_error;
  // A close error goes to e only when the file was kept.
  entry->file->Close(remove ? &close_error : e);
  // Unlike the waits, the hold time is overwritten, not added.
  const int held = timer_.ElapsedMillis() - entry->granted_at;
  if (entry->exclusive) {
    entry->write_held = held;
  } else {
    entry->read_held = held;
  }
  // Counted types report their times only at server debug level 4 or above.
  if (reporter_ && (!IsCounted(type) || DebugLevel(kDebugServer) >= 4)) {
    const int level = reporter_->ReportLevel();
    if (level > 0 && entry->ShouldReport(level)) ReportTimes(entry);
  }
  Unlink(entry);
  delete entry;
  // The removed entry may have held the highest order, so the order is computed again from the
  // list.
  RecomputeOrder();
}

// The text reads, for example, "--- meta/logrotate(R)" followed by "---   total lock wait+held
// read/write 3ms+10ms/0ms+0ms".
void ServerLocks::ReportTimes(ServerLockEntry *entry) {
  StrBuf text("--- ");
  entry->Describe(&text);
  text.AppendText("\n---   total lock wait+held read/write ");
  text.AppendInt(entry->read_wait);
  text.AppendText("ms+");
  text.AppendInt(entry->read_held);
  text.AppendText("ms/");
  text.AppendInt(entry->write_wait);
  text.AppendText("ms+");
  text.AppendInt(entry->write_held);
  text.AppendText("ms\n");
  reporter_->ReportText(text);
}

void ServerLocks::Retain(const StrPtr &type, const StrPtr &name, Error *e) {
  Error local;
  ServerLockEntry *entry = FindEntry(type, name, true, e ? e : &local);
  // A retained entry survives ReleaseAll(0). Only all set to 1 releases it.
  if (entry) entry->retained = 1;
}

void ServerLocks::ReleaseAll(int all, Error *e) {
  ServerLockEntry *entry = head_;
  while (entry) {
    // next is saved before the entry is deleted. The lock result only decides whether a trace line
    // prints, and lock files are never removed here.
    ServerLockEntry *next = entry->next;
    if (all || !entry->retained) {
      if (entry->file->OsHandle()->Lock(0) == 0 && TraceWanted(entry->type)) {
        TunableTable::DebugPrint("ServerLocks: unlocked %s\n",
                                 entry->path.Text());
      }
      entry->file->Close(e);
      Unlink(entry);
      delete entry;
    }
    entry = next;
  }
  RecomputeOrder();
}

void ServerLocks::Unlink(ServerLockEntry *entry) {
  if (entry->prev) {
    entry->prev->next = entry->next;
  } else {
    head_ = entry->next;
  }
  if (entry->next) entry->next->prev = entry->prev;
  entry->next = entry->prev = nullptr;
}

void ServerLocks::RecomputeOrder() {
  current_order_ = 0;
  for (ServerLockEntry *entry = head_; entry; entry = entry->next) {
    if (entry->order > current_order_) current_order_ = entry->order;
  }
}

// --- Cleaning the lock directory ---

void CleanLockDirectory(const ServerEnvironment *env, const StrPtr &subdir,
                        Error *e) {
  (void)e;
  if (subdir.Length() == 0) return;
  // A ".." anywhere could lead the removal out of the lock directory.
  const std::string text(subdir.Text(), subdir.Length());
  // Each '/'-separated component is checked for exactly "..". "a/../b" stops the clean, while
  // "a..b" passes. A trailing "/" yields one more, empty, component.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, end - start, "..") == 0) return;
    start = end + 1;
  }

  ServerLocks locks(env);
  // A ServerLocks built from the environment settles whether locking is disabled, in which case
  // nothing is removed.
  if (locks.Disabled()) return;
  // Each file is locked where it was found, under the walked directory.
  locks.dir_ = subdir;

  const StrPtr raw("raw");
  // dirs is a breadth-first queue that grows while it is walked, so it is indexed rather than
  // iterated.
  std::vector<std::string> dirs{text};
  for (size_t i = 0; i < dirs.size(); ++i) {
    std::unique_ptr<FileSys> dir(FileSys::NewByType(kFileTypeBinary));
    dir->SetPath(StrPtr(dirs[i].c_str()));
    if (!(dir->QueryStatus() & kFileExists)) continue;
    Error listing;
    std::unique_ptr<StrBufList> names(dir->ListDirectory(&listing));
    // A listing failure ends the whole walk, not just this directory.
    if (listing.Failed() || !names) break;
    for (int n = 0; n < names->Count(); ++n) {
      const StrBuf *name = names->At(n);
      const std::string child =
          dirs[i] + "/" + std::string(name->Text(), name->Length());
      struct stat st;
      if (platform::NativeLstat(child.c_str(), &st) != 0) continue;
      // Symbolic links are skipped so the walk stays inside the directory. Directories named
      // "storageup" are not entered.
      if (S_ISLNK(st.st_mode)) continue;
      if (S_ISDIR(st.st_mode)) {
        if (std::strcmp(name->Text(), "storageup") != 0) dirs.push_back(child);
        continue;
      }
      // The relative name is the child's path after the walked directory and its "/". For example,
      // "L" and "L/meta/logrotate" give "meta/logrotate".
      const StrPtr relative(
          child.c_str() + text.size() + 1,
          static_cast<uint32_t>(child.size() - text.size() - 1));
      Error one;
      // With create false, a file removed since the listing is skipped rather than made again. A
      // lock this mode cannot get leaves the file in place.
      locks.LockFile(raw, relative, EntityLocks::kExclusiveNoWait, nullptr,
                     false, &one);
      // LockFile can return with neither an error nor an entry. Only a lock actually held is
      // released with remove 1, which deletes the file.
      if (!one.Failed() && locks.FindEntry(raw, relative, false, nullptr)) {
        locks.Unlock(raw, relative, 1, &one);
      }
    }
  }
}

// --- ArchiveFileLock ---

ArchiveFileLock::ArchiveFileLock(const ServerEnvironment *env,
                                 const StrPtr &archive)
    : archive_(archive) {
  // Without an environment, or with the locking tunable at 0, locks_ stays null and Lock and
  // Unlock do nothing.
  if (!env || TunableTable::Value(kTunLbrRcsLocking) == 0) return;
  locks_ = std::make_unique<ServerLocks>(env);
  // The name is the MD5 hex of the archive path, so any path gives a fixed-length name. The path
  // itself becomes the content of a newly made lock file.
  MD5 md5;
  md5.AddText(archive);
  md5.FinishHex(&name_);
}

ArchiveFileLock::~ArchiveFileLock() {
  Error local;
  Unlock(&local);
}

void ArchiveFileLock::Lock(bool exclusive, Error *e) {
  if (!locks_) return;
  locks_->LockEntity(StrPtr("rcslk"), name_, exclusive ? 1 : 0, &archive_, e);
  // held_ records what was taken: 2 for exclusive, 1 for shared, 0 for nothing.
  if (!e->Failed()) held_ = exclusive ? 2 : 1;
}

void ArchiveFileLock::Unlock(Error *e) {
  if (!locks_ || !held_) return;
  // The third argument is Unlock's remove flag. Releasing an exclusive lock removes its file;
  // releasing a shared one keeps it.
  locks_->Unlock(StrPtr("rcslk"), name_, held_ == 2 ? 1 : 0, e);
  held_ = 0;
}
