/*
 * Locks a chosen group of a table set's tables for one caller in the set's fixed lock order. GetDb
 * makes the table object when needed and records a request in this locker's own Request row.
 * LockAll or LockEvery then open and lock every pending request, and UnlockOne or UnlockAll give
 * the locks back. Each table's lock level and nesting depth live in the set's Entry, which every
 * locker of the set shares, so a table another locker already holds is only nested one level
 * deeper. The optional keep-alive objects report wait and hold times to a target, which may end a
 * long wait.
 */
#include "db/dbtablelocker.h"

#include <algorithm>
#include <cstring>

#include "db/dbjournal.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbtableset.h"
#include "db/msgdblock.h"
#include "db/msgdbtable.h"
#include "db/entitylocks.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/tunabletable.h"

namespace {

bool Tracing() { return DebugLevel(kDebugDb) > 1; }

bool SamePath(const StrPtr &a, const StrPtr &b) {
  return a.Length() == b.Length() &&
         std::memcmp(a.Text(), b.Text(), a.Length()) == 0;
}

bool ClientPartitioned(const DbTableDesc &desc) {
  return (desc.flags & kDbTablePartitioned) &&
         (desc.flags & kDbTableClientPartition);
}

// Ends the process when a lock could not be given back.
void FailIfFailed(const Error &e) {
  // An unlock failure is never returned to the caller; the error is reported and the process
  // exits.
  if (e.Failed()) ProcessErrorReporter().FailAndExit(e);
}

}  // namespace

// --- Keep-alive hooks ---

void DbQueryKeepAlive::RowSeen(int kind, int64_t amount, Error *e) {
  target_->Report(kind, static_cast<int>(amount), e);
  // Only the row kinds drive progress checks, and only every kTunDbIsalive rows. With the tunable
  // at 5000, amounts 5000 and 10000 ask the target and 4999 does not; a tunable of zero or less
  // turns the checks off.
  if (kind != kPipeRowsKept && kind != kPipeRows) return;
  int every = TunableTable::Value(kTunDbIsalive);
  if (every <= 0 || amount <= 0 || amount % every != 0) return;
  // elapsed stays 0 until LevelNotice or KeepWaiting has started the timer.
  int elapsed = started_ ? timer_.ElapsedMillis() : 0;
  target_->Report(DbKeepAliveTarget::kRows, elapsed, e);
  if (target_->Progress(locker_, set_, elapsed, 0, e)) progress_accepted_ = 1;
}

void DbQueryKeepAlive::LevelNotice(int level) {
  // The timer starts at the first lock above peek, or at a peek too when kTunDbPeekingUsemaxlock
  // is set; every later notice reports the time held so far.
  if (!started_) {
    if (level > 1 || TunableTable::Value(kTunDbPeekingUsemaxlock)) {
      timer_.Start();
      started_ = 1;
    }
    return;
  }
  ReportElapsed(DbKeepAliveTarget::kHeld, false);
}

void DbQueryKeepAlive::ReportElapsed(int kind, bool accepted_only) {
  // accepted_only limits the report to queries whose progress the target accepted at least once.
  if (!started_ || (accepted_only && !progress_accepted_)) return;
  Error e;
  target_->Report(kind, timer_.ElapsedMillis(), &e);
}

bool DbQueryKeepAlive::AskProgress(int elapsed_ms) {
  Error e;
  if (target_->Progress(locker_, set_, elapsed_ms, 1, &e)) {
    progress_accepted_ = 1;
  }
  // Anything below a warning, or a recursive-lock refusal, lets the wait go on; any other error is
  // reported and ends the wait.
  if (e.Severity() < kSeverityWarning ||
      e.FirstMessageIs(MsgDbTable::kRecursiveLock)) {
    return false;
  }
  ProcessErrorReporter().ReportError(e, 0);
  return true;
}

int DbQueryKeepAlive::KeepWaiting() {
  int elapsed = 0;
  // The first call only starts the clock and asks with 0 ms. The file lock keeps waiting on 1 and
  // gives up on 0.
  if (!started_) {
    timer_.Start();
    started_ = 1;
  } else {
    elapsed = timer_.ElapsedMillis();
    Error e;
    target_->Report(DbKeepAliveTarget::kWaiting, elapsed, &e);
  }
  return AskProgress(elapsed) ? 0 : 1;
}

// --- Locker ---

DbTableLocker::DbTableLocker(DbTableSet *set, DbKeepAliveTarget *target)
    : set_(set), requests_(set->TableCount()) {
  // Without a target no keep-alive objects exist, and KeepWaitingCallback then always answers 1,
  // so waits last until the lock is granted.
  if (target) {
    start_ = std::make_unique<DbQueryKeepAlive>(target, this, set);
    end_ = std::make_unique<DbQueryKeepAlive>(target, this, set);
  }
}

DbTableLocker::~DbTableLocker() { UnlockAll(); }

int DbTableLocker::KeepWaitingCallback(void *context) {
  auto *self = static_cast<DbTableLocker *>(context);
  if (!self->end_ || !self->keep_alive_) return 1;
  return self->end_->KeepWaiting();
}

DbTable *DbTableLocker::GetDb(int table, int level,
                              const StrPtr *partition_path) {
  if (table < 0 || table >= set_->count_) return nullptr;
  // Peeks are taken as reads unless the set's peeking level is above 1.
  if (level == DbTable::kPeek && set_->peeking_level_ <= 1) {
    level = DbTable::kRead;
  }
  DbTableDesc &desc = set_->list_[table];
  if (Tracing()) {
    TunableTable::DebugPrint("GetDb %s mode %d\n", desc.name, level);
  }
  DbTableSet::Entry &entry = set_->entries_[table];
  bool partitioned = (desc.flags & kDbTablePartitioned) != 0;
  // Partitioned tables journal only when the owner asked for it.
  auto set_journalling = [&](bool journal) {
    if (journal) {
      desc.flags &= ~kDbTableNoJournal;
    } else {
      desc.flags |= kDbTableNoJournal;
    }
  };
  bool has_path = partition_path && partition_path->Length() > 0;

  if (has_path && entry.table &&
      !SamePath(entry.table->FilePath(), *partition_path)) {
    // Lockers hold the object in use and its file lock; replacing it would
    // free it under them and drop their lock.
    if (entry.level > 0 || entry.depth > 0) return nullptr;
    if (partitioned) set_journalling(set_->journal_partitioned_ != 0);
    entry.table =
        std::make_unique<DbTable>(&desc, set_->journal_, *partition_path);
  } else if (entry.table) {
    // An existing partitioned object takes the current journalling choice and the set's current
    // partition path; SetPath ignores an empty or unchanged path.
    if (partitioned) {
      set_journalling(set_->journal_partitioned_ != 0);
      entry.table->SetJournal(set_->journal_);
      entry.table->SetPath(set_->PartitionPath(table));
    }
  } else {
    StrBuf path;
    if (partitioned) {
      // A new partitioned table journals only when the set journals partitions and either a path
      // was given or the table is db.have.pt.
      set_journalling(set_->journal_partitioned_ &&
                      (has_path || std::strcmp(desc.name, "db.have.pt") == 0));
      if (has_path) {
        path.Set(*partition_path);
      } else {
        path.Set(set_->PartitionPath(table));
      }
    }
    entry.table = std::make_unique<DbTable>(&desc, set_->journal_, path);
  }

  // With open_level_ and skip_ set, unjournalled tables other than client-partitioned ones are
  // handed out without a request, so LockAll neither opens nor locks them.
  if ((desc.flags & kDbTableNoJournal) && !ClientPartitioned(desc) &&
      set_->open_level_ && set_->skip_) {
    return entry.table.get();
  }

  // Requests are counted so that UnlockOne gives the lock back only at the last release. Repeated
  // requests keep the highest level: read then write asks for write. Only the first request marks
  // the table pending.
  if (level > 0) {
    Request &r = requests_[table];
    r.level = std::max(r.level, level);
    if (r.count++ == 0) r.pending = 1;
    if (entry.object && !no_clear_) r.level = 0;
  }
  return entry.table.get();
}

bool DbTableLocker::LockEntity(int table, int level, int server_lock,
                               int exclusive, Error *e) {
  const DbTableDesc &desc = set_->list_[table];
  // Returns true when an entity lock was asked for, even if *e failed.
  if (!(desc.flags & kDbTablePartitioned) || level <= 0 || !set_->locks_) {
    return false;
  }
  StrPtr type(EntityLocks::kPartitionedTable);
  StrPtr name(desc.name);
  // The entity lock is shared unless a server lock asks for write or exclusive; a write without
  // server_lock still takes a shared entity lock.
  int excl = ((level == DbTable::kWrite || exclusive) && server_lock) ? 1 : 0;
  set_->locks_->Lock(type, name, excl, e);
  if (server_lock && !e->Failed()) set_->locks_->Retain(type, name, e);
  return true;
}

void DbTableLocker::UnlockEntity(int table, Error *e) {
  const DbTableDesc &desc = set_->list_[table];
  if (!(desc.flags & kDbTablePartitioned) || !set_->locks_) return;
  set_->locks_->Unlock(StrPtr(EntityLocks::kPartitionedTable),
                       StrPtr(desc.name), 0, e);
}

void DbTableLocker::Release(int table, bool record_hold) {
  DbTableSet::Entry &entry = set_->entries_[table];
  // The entity lock is dropped only when the table was held, matching LockEntity, which asks only
  // for a level above 0.
  int held = entry.level;
  entry.level = 0;
  Error e;
  if (entry.table)
    entry.table->Lock(DbTable::kUnlocked, record_hold ? 0 : 1, &e);
  FailIfFailed(e);
  if (held > 0) UnlockEntity(table, &e);
  FailIfFailed(e);
}

int DbTableLocker::LockPass(int mode, Error *e, int server_lock, int exclusive,
                            int must_exist, int *missing) {
  int locked = -1;  // the last table locked in this pass
  int peeked = -1;  // a table peeked in this pass
  for (int pos = 0; pos < set_->count_ && !e->Failed(); ++pos) {
    int i = set_->lock_order_[pos];
    if (i < 0 || i >= set_->count_) continue;
    DbTableSet::Entry &entry = set_->entries_[i];
    Request &r = requests_[i];
    // A table already held that comes after one this pass locked breaks the lock order and fails
    // with kLockedAfter.
    if (locked >= 0 && entry.level > 0) {
      e->AddMessage(MsgDbLock::kLockedAfter)
          .AddArg(set_->entries_[locked].table->Name())
          .AddArg(entry.table ? entry.table->Name()
                              : StrPtr(set_->list_[i].name));
      break;
    }
    if (!r.pending) continue;
    DbTable *t = entry.table.get();
    // A table another locker of the set holds is nested through depth instead of locked again.
    // Asking for a higher level than the one held is refused with kNoUpgrade, since a new level
    // would only be recorded.
    if (entry.level > 0) {
      if (r.level > entry.level) {
        e->AddMessage(MsgDbLock::kNoUpgrade).AddArg(t->Name());
        break;
      }
      ++entry.depth;
      entry.max_depth = std::max(entry.max_depth, entry.depth);
      r.pending = 0;
      continue;
    }

    int opened = t->Open(set_->open_level_, e,
                         set_->SharedSlot(i, t->FilePath()), must_exist);
    if (opened == DbTable::kOpenRefused || e->Failed()) break;
    // A missing client-partition file is left unlocked with its request still pending, and is
    // reported through *missing = 2.
    if (opened == DbTable::kOpenPartitionMissing &&
        ClientPartitioned(set_->list_[i])) {
      if (missing) *missing = 2;
      continue;
    }

    bool entity = LockEntity(i, r.level, server_lock, exclusive, e);
    if (e->Failed()) break;
    // The first try does not wait, so a busy table can lead to back-off instead of a wait while
    // earlier tables are held.
    int rc = t->Lock(r.level, 1, e);
    // The entity lock is dropped again when the table lock failed or level 0 was asked; errors
    // from dropping are appended to *e.
    if (entity && (rc != 0 || r.level == 0)) {
      Error drop;
      UnlockEntity(i, &drop);
      e->AppendFrom(drop, true);
    }
    if (e->Failed()) break;
    if (rc != 0) {
      if (end_ && keep_alive_) end_->TableBlocked(i);
      // The result is the 1-based position of the blocked table. With order [3,1,5] and table 1
      // busy, it is 2: LockAll releases table 3 and waits on table 1. Otherwise the entity lock is
      // taken again and the table is waited for.
      if (mode == kNoWait || (mode == kTryThenWait && locked >= 0)) {
        return pos + 1;
      }
      entity = LockEntity(i, r.level, server_lock, exclusive, e);
      if (e->Failed()) break;
      rc = t->Lock(r.level, 0, e, KeepWaitingCallback, this);
      if (rc != 0 && entity) {
        Error drop;
        UnlockEntity(i, &drop);
        e->AppendFrom(drop, true);
      }
      if (rc != 0 || e->Failed()) break;
    }

    r.pending = 0;
    entry.level = r.level;
    ++entry.depth;
    // The maxima keep the highest level and the deepest nesting the entry has seen.
    entry.max_level = std::max(entry.max_level, entry.level);
    entry.max_depth = std::max(entry.max_depth, entry.depth);
    if (peeked >= 0 && r.level >= DbTable::kRead && Tracing()) {
      TunableTable::DebugPrint("Locking %s after Peeking %s\n",
                               set_->list_[i].name, set_->list_[peeked].name);
    }
    if (r.level == DbTable::kPeek) peeked = i;
    if (start_ && keep_alive_) start_->LevelNotice(r.level);
    locked = i;
  }
  if (start_ && keep_alive_) {
    start_->ReportElapsed(DbKeepAliveTarget::kHeld, false);
  }
  return 0;
}

int DbTableLocker::LockAll(Error *e, int mode, int server_lock, int exclusive,
                           int must_exist, int *missing) {
  // A set that failed earlier refuses all locking and returns its stored error.
  if (set_->error_.Failed()) {
    *e = set_->error_;
    return 0;
  }
  int tries = TunableTable::Value(kTunDbTrylock);
  // Back-off runs only for modes other than kWait, only while the set holds no table, and for at
  // most kTunDbTrylock passes.
  if (mode != kWait && !set_->HoldsAny() && tries > 0) {
    for (int pass = 0; pass < tries; ++pass) {
      int blocked =
          LockPass(mode, e, server_lock, exclusive, must_exist, missing);
      if (blocked == 0) return e->Failed() ? 0 : 1;

      // Give back what this pass took, so that nothing is held while
      // waiting.
      for (int pos = 0; pos < blocked - 1; ++pos) {
        int i = set_->lock_order_[pos];
        if (i < 0 || i >= set_->count_) continue;
        DbTableSet::Entry &entry = set_->entries_[i];
        if (entry.level <= 0) continue;
        if (Tracing()) {
          TunableTable::DebugPrint("Blocked! free up lock on '%s'\n",
                                   set_->list_[i].name);
        }
        // Each released table becomes pending again at its held level, and its depth is undone
        // before Release, so the next pass locks it afresh.
        requests_[i].pending = 1;
        requests_[i].level = entry.level;
        --entry.depth;
        Release(i, false);
      }
      // kNoWait gives 0 with *e clear when a table was busy.
      if (mode == kNoWait) return 0;

      int i = set_->lock_order_[blocked - 1];
      DbTable *t = set_->entries_[i].table.get();
      if (Tracing()) {
        TunableTable::DebugPrint("Blocking... wait for lock on '%s'\n",
                                 set_->list_[i].name);
      }
      // The locker waits for the blocking table and drops it at once, so nothing is held when the
      // next pass starts.
      if (t->Lock(requests_[i].level, 0, e, KeepWaitingCallback, this) != 0 ||
          e->Failed()) {
        return 0;
      }
      if (t->Lock(DbTable::kUnlocked, 0, e) != 0 || e->Failed()) return 0;
    }
    // When every try blocked, the flag is kept on the set, and the final pass waits at each busy
    // table in order.
    set_->blocking_pass_used_ = 1;
  }
  int rc = LockPass(kWait, e, server_lock, exclusive, must_exist, missing);
  return rc == 0 && !e->Failed() ? 1 : 0;
}

int DbTableLocker::LockEvery(int level, Error *e, int exclusive) {
  for (int i = 0; i < set_->count_; ++i) {
    // Every table except those flagged kDbTableNoLockEvery is requested, then all are waited for
    // under a server lock; missing partitions are ignored.
    if (!(set_->list_[i].flags & kDbTableNoLockEvery)) GetDb(i, level);
  }
  if (set_->error_.Failed()) {
    *e = set_->error_;
    return 0;
  }
  int missing = 0;
  return LockAll(e, kWait, 1, exclusive, 0, &missing);
}

void DbTableLocker::UnlockOne(int table) {
  if (table < 0 || table >= set_->count_) return;
  Request &r = requests_[table];
  if (r.count <= 0 || --r.count > 0) return;
  // A request that was never locked just goes. A locked one lowers the shared depth and unlocks
  // only when no nested hold remains.
  if (r.pending) {
    r = Request();
    return;
  }
  r = Request();
  DbTableSet::Entry &entry = set_->entries_[table];
  if (--entry.depth > 0 || entry.level <= 0) return;
  if (Tracing()) {
    TunableTable::DebugPrint("Unlocking %s (early release).\n",
                             set_->list_[table].name);
  }
  Release(table, true);
}

void DbTableLocker::UnlockAll() {
  bool flushed = false;
  for (int i = 0; i < set_->count_; ++i) {
    Request &r = requests_[i];
    // Each locked request undoes one depth level, however many times it was requested.
    if (r.count > 0 && !r.pending) {
      DbTableSet::Entry &entry = set_->entries_[i];
      --entry.depth;
      if (entry.depth < 1 && entry.level > 0) {
        if (Tracing()) {
          TunableTable::DebugPrint("Unlocking %s.\n", set_->list_[i].name);
        }
        // The journal is flushed once, before the first unlock. Its error goes into the set's
        // error, which makes later LockAll calls refuse.
        if (!flushed) {
          flushed = true;
          if (set_->journal_) set_->journal_->Flush(&set_->error_);
        }
        Release(i, true);
      }
    }
    r = Request();
  }
  // The held time is reported only when the target accepted progress.
  if (start_ && keep_alive_) {
    start_->ReportElapsed(DbKeepAliveTarget::kHeld, true);
  }
}
