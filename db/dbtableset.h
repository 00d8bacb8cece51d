// DbTableSet: every table of one database, and the lock state that all users
// of the database share.
//
// The set is built over the static table list (dbtabledesc.h) and its lock
// order. It makes one DbTable per list row on first request (through a
// DbTableLocker, which is the only way tables are requested and locked) and
// keeps, per table, the level at which the set holds it and how many lockers
// hold it (the depth). A second locker of the same set that asks for a table
// already held at a level at least as high only deepens the hold.
//
// Settings that belong to the owner (the server layer): the journal, the open
// level handed to every table's Open, the skip flag, the journal-partitioned
// flag, the partition paths of "db.have.pt" and "db.sendq.pt", the keep-alive
// target and the server locks. They start empty or 0; the set only reads
// them.
//
// An error recorded in the set's own Error (a journal flush that failed at an
// unlock) is copied into every later locking call, which then fails.
//
// Tables with shared-memory pages keep their pages in a block that belongs
// to the table's file (its directory and name), not to the set: every set
// of the process over the same file shares the block, and the block goes
// when the last set that used it goes. Sets over other roots get their own.
//
// Ownership: the set owns its table objects, per-table objects and queued
// events, and shares the shared-memory blocks of the files it opened. The
// table list, the lock order, the journal, the server locks and the
// keep-alive target are borrowed and must outlive the set. Every locker of
// the set must be destroyed before the set.
//
// Thread rules: a set and all its lockers are used by one thread.
#ifndef QF_DB_DBTABLESET_H_
#define QF_DB_DBTABLESET_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "db/dbevent.h"
#include "db/dbtabledesc.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/strdict.h"

class DbJournal;
class DbKeepAliveTarget;
class DbTable;
class DbTableLocker;
class EntityLocks;
struct DbSharedRegion;

// An object the owner attaches to one table of the set (owned by the set).
// A table with one is requested by lockers without a wanted level unless the
// locker disabled that.
class DbTableSetObject {
 public:
  DbTableSetObject() = default;
  DbTableSetObject(const DbTableSetObject &) = delete;
  DbTableSetObject &operator=(const DbTableSetObject &) = delete;
  virtual ~DbTableSetObject() = default;
};

class DbTableSet {
 public:
  // list: the table list, ending with a row whose name is null (borrowed;
  // bit 0 of the flags of partitioned rows is rewritten when their table
  // objects are made). lock_order: one table number per row. locks: the
  // server's entity locks, or null to take none.
  DbTableSet(DbTableDesc *list, const int32_t *lock_order, EntityLocks *locks);
  DbTableSet(const DbTableSet &) = delete;
  DbTableSet &operator=(const DbTableSet &) = delete;
  // Prints "Table %s maxdepth %d maxlocklevel %d" for every table that was
  // ever locked (db debug level above 1), then closes every table.
  ~DbTableSet();

  // The tunable "db.peeking" as the database root hands it over (-1 until
  // then): a peek request becomes a read unless it is above 1.
  void SetPeekingLevel(int level) { peeking_level_ = level; }
  int PeekingLevel() const { return peeking_level_; }

  // The partition path of "db.have.pt" or "db.sendq.pt"; an empty text for
  // any other table.
  const StrPtr &PartitionPath(int table) const;
  // Sets the partition path of "db.have.pt" or "db.sendq.pt"; ignored for
  // other tables.
  void SetPartitionPath(int table, const StrPtr &path);

  // Owner settings (see the top of this file).
  void SetJournal(DbJournal *journal) { journal_ = journal; }
  DbJournal *Journal() const { return journal_; }
  void SetOpenLevel(int level) { open_level_ = level; }
  int OpenLevel() const { return open_level_; }
  void SetSkip(int skip) { skip_ = skip; }
  void SetJournalPartitioned(int flag) { journal_partitioned_ = flag; }
  void SetKeepAliveTarget(DbKeepAliveTarget *target) { keep_alive_ = target; }
  DbKeepAliveTarget *KeepAliveTarget() const { return keep_alive_; }
  EntityLocks *Locks() const { return locks_; }
  // Takes ownership of object (replacing any earlier one) for table.
  void SetTableObject(int table, std::unique_ptr<DbTableSetObject> object);

  // The set's own error (see the top of this file).
  Error *GetError() { return &error_; }

  int TableCount() const { return count_; }
  const DbTableDesc *Desc(int table) const { return &list_[table]; }
  // The table object, or null when none was requested yet.
  DbTable *Table(int table) const { return entries_[table].table.get(); }
  // The level at which the set holds the table (0 none, 1-3) and the number
  // of lockers holding it.
  int HeldLevel(int table) const { return entries_[table].level; }
  int Depth(int table) const { return entries_[table].depth; }
  int MaxLevel(int table) const { return entries_[table].max_level; }
  int MaxDepth(int table) const { return entries_[table].max_depth; }
  // Whether the set holds any table at a level.
  bool HoldsAny() const;
  // Set once a locking call had to fall back to its waiting pass.
  bool BlockingPassUsed() const { return blocking_pass_used_ != 0; }

  // Database-wide objects of the owner, freed with the set.
  void QueueEvent(std::unique_ptr<DbEvent> event) {
    events_.push_back(std::move(event));
  }
  const std::vector<std::unique_ptr<DbEvent>> &Events() const {
    return events_;
  }
  StrBufDict *Dict() { return &dict_; }
  StrBuf *ReplayBuffer() { return &replay_buffer_; }
  // Bit 7: journal replay counted its rows in the monitor counters, which
  // are put back to 0 when the set goes.
  void SetReplayState(uint32_t state) { replay_state_ = state; }
  uint32_t ReplayState() const { return replay_state_; }

 private:
  friend class DbTableLocker;

  struct Entry {
    std::unique_ptr<DbTable> table;
    int32_t level = 0;
    int32_t depth = 0;
    int32_t max_level = 0;
    int32_t max_depth = 0;
    std::unique_ptr<DbTableSetObject> object;
  };

  // The slot of the shared-memory block of table's file (opened by path),
  // or null when the list keeps no table in shared memory.
  char **SharedSlot(int table, const StrPtr &path);
  // Which partition text a table uses: 0 "db.have.pt", 1 "db.sendq.pt",
  // -1 none.
  int PartitionIndex(int table) const;

  int32_t count_ = 0;
  DbTableDesc *list_;
  const int32_t *lock_order_;
  // Per table, the shared-memory block its file was last opened over;
  // empty when no row of the list keeps its pages in shared memory.
  // Declared before the entries: the tables over a block go first.
  std::vector<std::shared_ptr<DbSharedRegion>> regions_;
  std::vector<Entry> entries_;
  StrBuf partition_paths_[2];
  int32_t journal_partitioned_ = 0;
  int32_t open_level_ = 0;
  int32_t skip_ = 0;
  DbJournal *journal_ = nullptr;
  Error error_;
  int32_t blocking_pass_used_ = 0;
  int32_t peeking_level_ = -1;
  DbKeepAliveTarget *keep_alive_ = nullptr;
  EntityLocks *locks_;
  std::vector<std::unique_ptr<DbEvent>> events_;
  StrBufDict dict_;
  StrBuf replay_buffer_;
  uint32_t replay_state_ = 0;
};

#endif  // QF_DB_DBTABLESET_H_
