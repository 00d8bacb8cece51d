// DbTableLocker: the short-lived handle through which one operation uses the
// tables of a DbTableSet. The operation requests tables with a wanted lock
// level (GetDb), locks all requested tables at once (LockAll or LockEvery),
// uses them, and releases them (UnlockAll, or the destructor).
//
// Tables are always locked in the set's lock order, whatever the order of the
// requests. Up to "db.trylock" (default 3) passes lock without waiting; a pass
// that meets a table held elsewhere gives back what it took and waits for that
// table alone, so that no process waits while holding a table it took in the
// pass. After that one pass waits for each table in turn. Locking a table
// whose file is missing creates the file unless the table is retired.
//
// A failure to release a table's lock ends the process through the error
// reporter: a table left locked would stall every other user of the
// database.
//
// Partitioned tables are also guarded by the server's entity lock of type
// "db-pt" on the table's list name when the set has server locks.
//
// Ownership: the locker borrows its set (which must outlive it) and owns its
// keep-alive hooks. Table objects returned by GetDb belong to the set.
//
// Thread rules: the thread of the set.
#ifndef QF_DB_DBTABLELOCKER_H_
#define QF_DB_DBTABLELOCKER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "db/dbkeepalive.h"
#include "foundation/strbuf.h"
#include "foundation/ticktimer.h"

class DbTable;
class DbTableLocker;
class DbTableSet;
class Error;

// An outside watcher of locking and of long queries.
class DbKeepAliveTarget {
 public:
  // Kinds of Report: the row notices of DbKeepAlive::ReportKind are
  // forwarded with their own kind and row count; the others carry
  // milliseconds.
  enum Kind : int {
    kWaiting = 2,  // time spent waiting for a table held elsewhere
    kHeld = 3,     // time since the first table of an operation was locked
    kRows = 4,     // time since the first lock, at every "db.isalive" rows
  };

  DbKeepAliveTarget() = default;
  DbKeepAliveTarget(const DbKeepAliveTarget &) = delete;
  DbKeepAliveTarget &operator=(const DbKeepAliveTarget &) = delete;
  virtual ~DbKeepAliveTarget() = default;

  virtual void Report(int kind, int elapsed_ms, Error *e) = 0;
  // Whether a report is wanted after elapsed_ms.
  virtual int Ask(int elapsed_ms) = 0;
  // Progress of an operation; a failure of warning severity or worse left in
  // *e asks the operation to stop. Returns non-zero when the target took
  // note (so that the end of the operation is reported too).
  virtual int Progress(DbTableLocker *locker, DbTableSet *set, int elapsed_ms,
                       int flag, Error *e) = 0;
};

// A keep-alive hook of a locker: the start hook times an operation from its
// first lock, the end hook times waits for tables held elsewhere.
class DbQueryKeepAlive : public DbKeepAlive {
 public:
  DbQueryKeepAlive(DbKeepAliveTarget *target, DbTableLocker *locker,
                   DbTableSet *set)
      : target_(target), locker_(locker), set_(set) {}

  // Forwards to the target; every "db.isalive" rows (default 10000) of kind
  // 0 or 5 also reports the elapsed time and asks for progress.
  void RowSeen(int kind, int64_t amount, Error *e) override;
  // Forwarded to the target.
  virtual int Ask(int elapsed_ms) { return target_->Ask(elapsed_ms); }
  virtual void Report(int kind, int elapsed_ms, Error *e) {
    target_->Report(kind, elapsed_ms, e);
  }

  // A table was locked at level: the first notice of a level above 1 (of
  // any level when "db.peeking.usemaxlock" is set) starts the timer; later
  // notices report the elapsed time.
  void LevelNotice(int level);
  // The table that a no-wait lock found held elsewhere.
  void TableBlocked(int table) { blocked_table_ = table; }
  int BlockedTable() const { return blocked_table_; }
  // Reports the elapsed time when the timer runs (accepted_only: only when
  // the target took note of progress).
  void ReportElapsed(int kind, bool accepted_only);
  // One call of the keep-waiting callback: 1 goes on waiting.
  int KeepWaiting();

  int Started() const { return started_; }

 private:
  // Asks the target for progress; true when it asks to stop (the error is
  // reported first).
  bool AskProgress(int elapsed_ms);

  DbKeepAliveTarget *target_;
  TickTimer timer_;
  int32_t started_ = 0;
  DbTableLocker *locker_;
  DbTableSet *set_;
  int32_t progress_accepted_ = 0;
  int32_t blocked_table_ = -1;
};

class DbTableLocker {
 public:
  // Modes of LockAll.
  enum Mode : int {
    kTryThenWait = 0,  // try passes, then the waiting pass
    kNoWait = 1,       // never waits; 0 without an error when blocked
    kWait = 2,         // the waiting pass at once
  };

  // target: the keep-alive watcher, or null.
  DbTableLocker(DbTableSet *set, DbKeepAliveTarget *target = nullptr);
  DbTableLocker(const DbTableLocker &) = delete;
  DbTableLocker &operator=(const DbTableLocker &) = delete;
  // Runs UnlockAll.
  ~DbTableLocker();

  // Requests table (its list row) at level (0 only makes the object, 1 peek,
  // 2 read, 3 write) and returns its object, made on first request; null
  // for a table number outside the list. partition_path: the file of a
  // partitioned table, or null for the set's; another file than the one of
  // the table's object replaces the object, except while the set holds the
  // table (then null: the holders still use the old one).
  DbTable *GetDb(int table, int level, const StrPtr *partition_path = nullptr);

  // Locks every requested table. Returns 1 when all are locked, else 0 with
  // the reason in *e (none in mode 1 when a table is held elsewhere). The
  // flags are 0 for every caller but LockEvery: server_lock takes the
  // "db-pt" entity locks exclusive for writes (or for all with exclusive)
  // and keeps them; must_exist creates no missing file; *missing becomes 2
  // when a client partition's file is missing (the table is left unlocked).
  int LockAll(Error *e, int mode = kTryThenWait, int server_lock = 0,
              int exclusive = 0, int must_exist = 0, int *missing = nullptr);

  // Requests every table of the list without kDbTableNoLockEvery at level
  // and locks them with the waiting pass. Returns as LockAll.
  int LockEvery(int level, Error *e, int exclusive = 0);

  // Gives back one request of table early; the last one releases the table
  // when no other locker holds it.
  void UnlockOne(int table);

  // Releases every table this locker holds (flushing the set's journal once
  // before the first table the set stops holding).
  void UnlockAll();

  // Keeps the wanted level of tables that have a per-table object.
  void DisableLevelClearing() { no_clear_ = 1; }

  // The hooks (null without a keep-alive target).
  DbQueryKeepAlive *StartHook() const { return start_.get(); }
  DbQueryKeepAlive *EndHook() const { return end_.get(); }

 private:
  struct Request {
    int32_t count = 0;
    int32_t pending = 0;
    int32_t level = 0;
  };

  // One walk over the lock order. Returns 0 (done, or ended by *e), or the
  // 1-based lock-order position of a table held elsewhere.
  int LockPass(int mode, Error *e, int server_lock, int exclusive,
               int must_exist, int *missing);
  // Takes the "db-pt" entity lock of a partitioned table when the set has
  // server locks; true when it was taken.
  bool LockEntity(int table, int level, int server_lock, int exclusive,
                  Error *e);
  void UnlockEntity(int table, Error *e);
  // The set stops holding table: its lock and entity lock are dropped; a
  // failure ends the process.
  void Release(int table, bool record_hold);

  static int KeepWaitingCallback(void *context);

  DbTableSet *set_;
  std::unique_ptr<DbQueryKeepAlive> start_;
  std::unique_ptr<DbQueryKeepAlive> end_;
  int32_t keep_alive_ = 1;
  std::vector<Request> requests_;
  int32_t no_clear_ = 0;
};

#endif  // QF_DB_DBTABLELOCKER_H_
