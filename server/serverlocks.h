// ServerLocks: entity locks held as lock files in the server's lock
// directory, so that server processes sharing one root coordinate.
//
// For an entity (a type such as "clientEntity" and a name such as a
// client's) a lock creates a file under the lock directory and holds the
// operating system's byte lock on it. Lock types carry an order, and an
// object must take them in rising order, which rules out deadlocks between
// processes:
//
//   type                      order
//   "clients", "labels"           1
//   "change"                      2
//   "meta"                        3
//   "clientEntity", "labelEntity" 4
//   any other                     0 (takes no part in the rule)
//
// "clientEntity", "labelEntity" and "db-pt" may be locked again while held:
// each further lock counts up, each unlock down, the last one releases.
//
// Lock file path: the lock directory; unless the type is "raw", "/" and the
// type, then (when "spec.hashbuckets" is above 0 and the type is not
// "meta") "/" the bucket h mod "spec.hashbuckets" and ",d", where h = h *
// 293 + byte over the escaped name; then "/" and the escaped name. The name
// is escaped (unless "raw") by making it printable and writing each of
// % / [ ] : | < > + ; = . ? " \ as "%XX", then cut to 128 bytes.
//
// Lock file contents: a new file receives the caller's content (an archive
// lock writes the archive path); every exclusive lock rewrites it with the
// 17 bytes "Quillmar lockfile".
//
// Unlike the system the layout comes from, this platform lets a file be
// removed while others hold it open: a lock granted on a file that its path
// no longer names (another process cleaned it away meanwhile) is let go and
// taken again on the file now there.
//
// Ownership: an object owns its entries, their files and their paths; the
// environment is read at construction only. The lock reporter is borrowed.
//
// Thread rules: one thread per object; two objects of one process compete
// like two processes.
#ifndef QF_SERVER_SERVERLOCKS_H_
#define QF_SERVER_SERVERLOCKS_H_

#include <cstdint>
#include <memory>

#include "db/entitylocks.h"
#include "foundation/strbuf.h"
#include "foundation/ticktimer.h"

class Error;
class FileSys;
class ServerEnvironment;

// What a lock report goes to: the level it wants and the report text.
class LockReporter {
 public:
  LockReporter() = default;
  LockReporter(const LockReporter &) = delete;
  LockReporter &operator=(const LockReporter &) = delete;
  virtual ~LockReporter() = default;
  virtual int ReportLevel() = 0;
  virtual void ReportText(const StrPtr &text) = 0;
};

// The reporting side of a lock holder.
class DbReportLocks {
 public:
  void SetLockReporter(LockReporter *reporter) { reporter_ = reporter; }
  LockReporter *GetLockReporter() const { return reporter_; }

 protected:
  LockReporter *reporter_ = nullptr;
};

// One held lock.
class ServerLockEntry {
 public:
  // Makes the lock file of (type, name) under dir ready to be locked:
  // created with content when missing (directories included), then opened
  // for writing and stamped for an exclusive entry, for reading otherwise.
  // Null with the reason in *e: an empty name, or the file error of the
  // last of 1001 tries.
  static std::unique_ptr<ServerLockEntry> Create(
      const StrPtr &dir, const StrPtr &type, const StrPtr &name, bool exclusive,
      const StrPtr *content, Error *e);
  ~ServerLockEntry();

  // Whether a lock of level should be reported: always at level 1 or
  // below, otherwise when a wait or hold time reaches its threshold.
  bool ShouldReport(int level) const;
  // "type/name(W)" or "(R)".
  void Describe(StrBuf *out) const;

  StrBuf type;
  StrBuf name;  // escaped
  int32_t order = 0;
  std::unique_ptr<FileSys> file;
  StrBuf path;
  int32_t exclusive = 0;
  int32_t refs = 0;
  int32_t retained = 0;
  int32_t read_wait = 0;
  int32_t write_wait = 0;
  int32_t read_held = 0;
  int32_t write_held = 0;
  int32_t granted_at = 0;
  int64_t mod_time = 0;
  ServerLockEntry *next = nullptr;
  ServerLockEntry *prev = nullptr;

 private:
  ServerLockEntry() = default;
};

class ServerLocks : public EntityLocks, public DbReportLocks {
 public:
  // How the object sleeps between tries to open a lock file (milliseconds).
  using SleepHook = void (*)(int ms);

  // The lock directory is the environment's server.locks.dir: "server.locks"
  // (relative to the current directory) when that is empty, "server.locks",
  // or "disabled" while "db.peeking" is 1 or more or the services hold
  // distributed-master; otherwise "disabled" switches every lock call off,
  // and any other directory gets the server id joined under it when the id
  // is set.
  explicit ServerLocks(const ServerEnvironment *env);
  // Releases every lock, kept ones included.
  ~ServerLocks() override;

  // Type, "/", escaped name and "(W)" for an exclusive or "(R)" for a shared
  // lock, for each held lock, newest first, separated by ",".
  void ListLocks(StrBuf *out) override;
  // LockEntity without content.
  void Lock(const StrPtr &type, const StrPtr &name, int mode,
            Error *e) override;
  void Unlock(const StrPtr &type, const StrPtr &name, int remove,
              Error *e) override;
  void Retain(const StrPtr &type, const StrPtr &name, Error *e) override;

  // mode: 0 shared, 1 exclusive, 2 shared and 3 exclusive without waiting.
  // content: what a new lock file receives, or null.
  void LockEntity(const StrPtr &type, const StrPtr &name, int mode,
                  const StrPtr *content, Error *e);
  // Releases every held lock, or with all 0 every lock not kept.
  void ReleaseAll(int all, Error *e);

  bool Disabled() const { return disabled_ != 0; }
  const StrBuf &Directory() const { return dir_; }
  int CurrentOrder() const { return current_order_; }

  // The lock order of a type (0 for types outside the order table).
  static int OrderOf(const StrPtr &type);
  // The name as it appears in lock file paths (see the top of the file).
  static void EscapeName(const StrPtr &type, const StrPtr &name, StrBuf *out);
  // The lock file path of (type, escaped name) under dir.
  static void LockPath(const StrPtr &dir, const StrPtr &type,
                       const StrPtr &escaped, StrBuf *out);

  // Replaces the sleep between tries (tests); returns the one before. Null
  // puts the real sleep back.
  static SleepHook SetSleepHook(SleepHook hook);
  static void Sleep(int ms);

 private:
  friend void CleanLockDirectory(const ServerEnvironment *env,
                                 const StrPtr &subdir, Error *e);

  // LockEntity; without create a missing lock file is not made (nor its
  // directories) and nothing is locked.
  void LockFile(const StrPtr &type, const StrPtr &name, int mode,
                const StrPtr *content, bool create, Error *e);
  // The held entry of (type, name), or null; with report, a miss adds
  // "was never locked" to *e.
  ServerLockEntry *FindEntry(const StrPtr &type, const StrPtr &name,
                             bool report, Error *e);
  void Unlink(ServerLockEntry *entry);
  void RecomputeOrder();
  bool TraceWanted(const StrPtr &type) const;
  void ReportTimes(ServerLockEntry *entry);

  StrBuf dir_;
  int32_t disabled_ = 0;
  int32_t current_order_ = 0;
  int32_t client_lock_touch_ = 0;
  int32_t touch_capable_ = 0;
  TickTimer timer_;
  ServerLockEntry *head_ = nullptr;
};

// Removes stale lock files under the subdirectory subdir of the lock
// directory: every file no other process holds is locked, released and
// deleted; directories other than "storageup" are searched too, symbolic
// links are passed over. Nothing is done for an empty subdirectory or one
// with a ".." component. Per-file lock failures are dropped.
void CleanLockDirectory(const ServerEnvironment *env, const StrPtr &subdir,
                        Error *e);

// The lock of one archive file ("rcslk" named by the MD5 digest of the
// archive path), or nothing without an environment or with
// "lbr.rcs.locking" 0.
class ArchiveFileLock {
 public:
  ArchiveFileLock(const ServerEnvironment *env, const StrPtr &archive);
  ArchiveFileLock(const ArchiveFileLock &) = delete;
  ArchiveFileLock &operator=(const ArchiveFileLock &) = delete;
  ~ArchiveFileLock();

  // Exclusive or shared; the lock file holds the archive path.
  void Lock(bool exclusive, Error *e);
  // Releases the lock, removing the lock file after an exclusive one.
  void Unlock(Error *e);

 private:
  std::unique_ptr<ServerLocks> locks_;
  StrBuf archive_;
  StrBuf name_;
  int32_t held_ = 0;  // 0 none, 1 shared, 2 exclusive
};

#endif  // QF_SERVER_SERVERLOCKS_H_
