/*
 * Builds graph-object reference counts as db.refcntadjust rows for two upgrade steps.
 * ComputeGraphObjectRefcount212 clears the table and seeds a pending row for each non-zero target
 * in db.ref and db.refhist. It then walks: each pending row folds into its object's accumulated
 * row, and when that count leaves or returns to zero a pending ±1 spreads to the object's parents,
 * tree or subtrees, round after round until none is left. MoveGraphObjectRefcount221 instead
 * copies positive db.object refcounts into accumulated rows. The db.counters state, changed only
 * through SetState under meta locks, lets an interrupted step resume.
 */
#include "upgrade/graphrefcount.h"

#include <cstring>
#include <memory>
#include <vector>

#include "db/datamanager.h"
#include "db/dbpipe.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "db/entitylocks.h"
#include "foundation/strbuf.h"
#include "schema/tablelist.h"
#include "server/serverlocks.h"
#include "views/columnrow.h"
#include "views/graphcache.h"
#include "views/graphobjects.h"
#include "views/graphrefs.h"
#include "views/msggraph.h"

namespace {

// Batch sizes: pending rows read per walk round, and rows deleted per clearing round.
constexpr int kDefaultPending = 10000;
constexpr int kDefaultCleared = 1000;
int pending_limit = kDefaultPending;
int cleared_limit = kDefaultCleared;

const char kStateCounter[] = "graphDepotRefcountState";
const StrPtr kMeta("meta");

const DbRecord &LayoutOf(int table) { return *GetDbTableList()[table].recordIo; }

int OffsetOf(int table, const char *column) {
  const DbRecord &l = LayoutOf(table);
  return l.Attr(l.IndexOf(column)).offset;
}

bool IsSet(const char *id) {
  for (int i = 0; i < DmvTypeSHA1::kSize; ++i) {
    if (id[i]) return true;
  }
  return false;
}

StrBuf Hex(const std::string &id) {
  StrBuf hex;
  DmvTypeSHA1::FormatHex(id.data(), &hex);
  return hex;
}

// A null locks skips locking altogether, and Unlock discards its own error, so releasing never
// fails the caller's error.
void Lock(ServerLocks *locks, const char *name, int mode, Error *e) {
  if (locks) locks->Lock(kMeta, StrPtr(name), mode, e);
}
void Unlock(ServerLocks *locks, const char *name) {
  Error ignored;
  if (locks) locks->Unlock(kMeta, StrPtr(name), 0, &ignored);
}

// The db.refcntadjust rows through a locked table.
class AdjustTable {
 public:
  // One reused row buffer serves every call, so each call writes the key into it first.
  explicit AdjustTable(DbTable *table)
      : table_(table), row_(&LayoutOf(kTableRefcntadjust)) {}

  // The row {walked, sha}; absent reads as 0 / 0. True when it exists.
  bool Get(int32_t walked, const std::string &sha, RefcntAdjustRow *out,
           Error *e) {
    Key(walked, sha);
    out->walked = walked;
    out->sha = sha;
    // When the row is absent, out keeps its key with both values zero, so a caller can add to it
    // and Put it as a new row.
    const int found = table_->Get(row_.Row(), e);
    out->adjustment =
        found ? static_cast<int32_t>(row_.Num("RAadjustment")) : 0;
    out->adjust_object =
        found ? static_cast<int32_t>(row_.Num("RAadjustObject")) : 0;
    return found && !e->Failed();
  }
  void Put(const RefcntAdjustRow &r, Error *e) {
    Key(r.walked, r.sha);
    row_.SetNum("RAadjustment", r.adjustment);
    row_.SetNum("RAadjustObject", r.adjust_object);
    table_->Put(row_.Row(), e);
  }
  void Delete(int32_t walked, const std::string &sha, Error *e) {
    Key(walked, sha);
    table_->Delete(row_.Row(), e);
  }

 private:
  void Key(int32_t walked, const std::string &sha) {
    row_.SetNum("RAwalked", walked);
    memcpy(row_.Row() + OffsetOf(kTableRefcntadjust, "RAsha"), sha.data(),
           DmvTypeSHA1::kSize);
  }

  DbTable *table_;
  ColumnRow row_;
};

// The ids an object passes its change on to.
void ChildrenOf(DataManager *dm, GraphCache *cache, const GraphRawObject &raw,
                std::vector<std::string> *children, Error *e) {
  // A tag passes on to its target only when the cache knows that object. A commit passes on to
  // every parent and then its tree. A tree passes on only to its entries with tree mode. Any other
  // type passes on to nothing.
  switch (raw.type) {
    case GraphRawObject::kTag: {
      GraphTag tag(&raw);
      char target[DmvTypeSHA1::kSize];
      tag.GetTarget(target, e);
      if (e->Failed()) return;
      if (cache->Lookup(target, e)) {
        children->emplace_back(target, DmvTypeSHA1::kSize);
      }
      // Clears any failure from the target lookup, so a dangling tag target does not end the walk.
      e->Reset();
      return;
    }
    case GraphRawObject::kCommit: {
      GraphCommit *commit = cache->GetCommit(raw.id.data(), e);
      if (!commit) return;
      const char *parent = nullptr;
      for (int i = 0; (parent = commit->GetParent(i, e)) != nullptr; ++i) {
        children->emplace_back(parent, DmvTypeSHA1::kSize);
      }
      if (e->Failed()) return;
      char tree[DmvTypeSHA1::kSize];
      commit->GetTree(tree, e);
      if (!e->Failed()) children->emplace_back(tree, DmvTypeSHA1::kSize);
      return;
    }
    case GraphRawObject::kTree: {
      DmTree *tree = dm->GetGraphTree(raw.id.data(), e);
      for (int i = 0; tree && i < tree->Count(); ++i) {
        const DmTree *node = tree->GetEntryNode(i);
        if (node && node->Mode() == DmTree::kTreeMode) {
          children->emplace_back(node->GetId(), DmvTypeSHA1::kSize);
        }
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace

// Non-positive values restore the defaults, so (0, 50) gives 10000 pending and 50 cleared rows.
void GraphRefcount::SetBatchLimits(int pending, int cleared) {
  pending_limit = pending > 0 ? pending : kDefaultPending;
  cleared_limit = cleared > 0 ? cleared : kDefaultCleared;
}

RefcntAdjustBatch::RefcntAdjustBatch(DataManager *dm, int limit,
                                     int walked_set, Error *e) {
  const DbRecord &layout = LayoutOf(kTableRefcntadjust);
  DbTableLocker locker(dm->TableSet());
  std::unique_ptr<DbPipe> pipe;
  // A walked_set naming exactly one RAwalked (1, 2 or 4 select 0, 1 or 2) is read through a probe
  // on that value. Any other set scans the whole table and filters row by row.
  const int single = walked_set == 1 ? 0 : walked_set == 2 ? 1
                     : walked_set == 4 ? 2
                                       : -1;
  ColumnRow key(&layout);
  DbPipe *scan = new DbPipeDb(&locker, kTableRefcntadjust, DbTable::kPeek, 0);
  if (single >= 0) {
    key.SetNum("RAwalked", single);
    pipe.reset(new DbPipeProbe(&layout, scan, "RAwalked", key.Row()));
  } else {
    pipe.reset(scan);
  }
  if (!locker.LockAll(e)) return;
  ColumnRow row(&layout);
  const int sha = OffsetOf(kTableRefcntadjust, "RAsha");
  while ((limit == 0 || static_cast<int>(rows.size()) < limit) &&
         pipe->Get(row.Row(), e)) {
    const int32_t walked = static_cast<int32_t>(row.Num("RAwalked"));
    // For the set 3 (RAwalked 0 and 1), reading stops at the first RAwalked 2 row instead of
    // skipping it.
    if (walked_set == 3 && walked == 2) break;
    // Bit test: with walked_set 5, a row with RAwalked 1 gives 5 & 2 = 0 and is skipped, while
    // rows with 0 and 2 are kept.
    if (walked < 0 || walked > 2 || !(walked_set & (1 << walked))) continue;
    RefcntAdjustRow r;
    r.walked = walked;
    r.sha.assign(row.Row() + sha, DmvTypeSHA1::kSize);
    r.adjustment = static_cast<int32_t>(row.Num("RAadjustment"));
    r.adjust_object = static_cast<int32_t>(row.Num("RAadjustObject"));
    rows[{r.sha, walked}] = r;
  }
}

int64_t GraphRefcount::ReadState(Error *) {
  // An unreadable counter reads as idle; the caller's error stays clean.
  StrBuf value;
  Error local;
  dm_->GetCounter(StrPtr(kStateCounter), &value, 0, &local);
  if (local.Failed()) return 0;
  return ParseInt64(value.Text());
}

void GraphRefcount::SetState(ServerLocks *locks, int64_t state, int write,
                             Error *e) {
  // Every state change happens under grefcounter. If taking that lock fails, nothing else is done
  // and nothing is unlocked.
  Lock(locks, "grefcounter", EntityLocks::kExclusive, e);
  if (e->Failed()) return;
  const int64_t stored = ReadState(e);
  // States 1 and 3 take grefreset and keep it across calls until a later SetState to 2 or 4
  // releases it.
  if (state == 1 || state == 3) {
    Lock(locks, "grefreset", EntityLocks::kExclusive, e);
  } else if (state == 2 || state == 4) {
    Unlock(locks, "grefreset");
  } else if (state == 0) {
    if (stored == 1 || stored == 3) {
      e->AddMessage(MsgGraph::kRefcountInProgress).AddArgInt64(stored);
    } else if (!write) {
      Lock(locks, "grefreset", EntityLocks::kSharedNoWait, e);
    }
  }
  if (!e->Failed() && write) {
    DbTableLocker locker(dm_->TableSet());
    DbTable *counters = locker.GetDb(kTableCounters, DbTable::kWrite);
    if (counters && locker.LockAll(e)) {
      ColumnRow row(&LayoutOf(kTableCounters));
      row.SetText("COname", StrPtr(kStateCounter));
      StrBuf text;
      text.AppendInt64(state);
      row.SetText("COvalue", text);
      counters->Put(row.Row(), e);
    }
  }
  Unlock(locks, "grefcounter");
}

void GraphRefcount::ClearAdjustments(int walked_set, Error *e) {
  // Each round reads a fresh batch of at most cleared_limit rows and deletes it under a write
  // lock, until a batch comes back empty or a failure occurs.
  while (!e->Failed()) {
    RefcntAdjustBatch batch(dm_, cleared_limit, walked_set, e);
    if (e->Failed() || batch.rows.empty()) return;
    DbTableLocker locker(dm_->TableSet());
    DbTable *t = locker.GetDb(kTableRefcntadjust, DbTable::kWrite);
    if (!t || !locker.LockAll(e)) return;
    AdjustTable table(t);
    for (const auto &[key, row] : batch.rows) {
      table.Delete(row.walked, row.sha, e);
      if (e->Failed()) return;
    }
  }
}

// All targets are collected before the write lock is taken. Each target adds 1 to its RAwalked 0
// row, so a commit named by three refs gets adjustment 3.
void GraphRefcount::SeedFromReferences(int32_t adjust_object, Error *e) {
  std::vector<std::string> targets;
  {
    DmrReference refs(dm_, nullptr, nullptr, 0, e);
    const int ref = OffsetOf(kTableRef, "RFref");
    while (const char *r = refs.Next()) {
      if (IsSet(r + ref)) targets.emplace_back(r + ref, DmvTypeSHA1::kSize);
    }
  }
  if (e->Failed()) return;
  {
    DmrReferenceHistory history(dm_, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, e);
    const int ref = OffsetOf(kTableRefhist, "RHref");
    while (const char *r = history.Next()) {
      if (IsSet(r + ref)) targets.emplace_back(r + ref, DmvTypeSHA1::kSize);
    }
  }
  if (e->Failed()) return;
  DbTableLocker locker(dm_->TableSet());
  DbTable *t = locker.GetDb(kTableRefcntadjust, DbTable::kWrite);
  if (!t || !locker.LockAll(e)) return;
  AdjustTable table(t);
  for (const std::string &id : targets) {
    RefcntAdjustRow row;
    table.Get(0, id, &row, e);
    if (e->Failed()) return;
    row.adjustment += 1;
    // adjust_object takes the argument, replacing what the row held. A sum of 0 (for example, an
    // old row of -1 plus 1) deletes the row instead of storing zero.
    row.adjust_object = adjust_object;
    if (row.adjustment != 0) {
      table.Put(row, e);
    } else {
      table.Delete(0, id, e);
    }
    if (e->Failed()) return;
  }
}

// Holds gref for the whole walk. Each round read-locks db.ref and db.refhist, write-locks
// db.refcntadjust, and processes up to pending_limit RAwalked 0 rows in id order. Rows added for
// children are picked up by later rounds.
void GraphRefcount::Walk(int64_t state, ServerLocks *locks, Error *e) {
  Lock(locks, "gref", EntityLocks::kExclusive, e);
  if (e->Failed()) return;
  GraphCache *cache = dm_->GetGraphCache(e);
  while (cache && !e->Failed()) {
    DbTableLocker locker(dm_->TableSet());
    locker.GetDb(kTableRef, DbTable::kRead);
    locker.GetDb(kTableRefhist, DbTable::kRead);
    DbTable *t = locker.GetDb(kTableRefcntadjust, DbTable::kWrite);
    if (!t || !locker.LockAll(e)) break;
    AdjustTable table(t);
    RefcntAdjustBatch batch(dm_, pending_limit, 1, e);
    if (e->Failed() || batch.rows.empty()) break;
    for (auto it = batch.rows.begin(); it != batch.rows.end() && !e->Failed();
         ++it) {
      const RefcntAdjustRow h = it->second;
      GraphRawObject *raw = cache->Lookup(h.sha.data(), e);
      if (!raw) {
        e->AddMessage(MsgGraph::kNoSuchObject).AddArg(Hex(h.sha));
        break;
      }
      RefcntAdjustRow c;
      // The accumulated row is RAwalked 2 when the pending row carries adjust_object, otherwise
      // RAwalked 1.
      table.Get(h.adjust_object ? 2 : 1, h.sha, &c, e);
      if (e->Failed()) break;
      const int32_t t_value = h.adjustment;
      const int32_t u = c.adjustment;
      // For pending t and accumulated u: t 3, u 0 gives +1; t 1, u 2 gives 0 (no spread); t -2, u
      // 2 gives -1; t -1, u 2 gives 0.
      const int32_t change = (t_value >= 1 && u == 0)          ? 1
                             : (t_value < 0 && u + t_value == 0) ? -1
                                                                 : 0;
      std::vector<std::string> children;
      if (change != 0) ChildrenOf(dm_, cache, *raw, &children, e);
      if (e->Failed()) break;
      if (h.adjust_object) {
        c.adjustment = u + t_value;
        table.Put(c, e);
      }
      if (!e->Failed()) table.Delete(0, h.sha, e);
      for (const std::string &child : children) {
        if (e->Failed()) break;
        RefcntAdjustRow pending;
        const bool existed = table.Get(0, child, &pending, e);
        if (e->Failed()) break;
        pending.adjustment += change;
        pending.adjust_object = h.adjust_object;
        table.Put(pending, e);
        // A child that was already pending and is held in this batch gets its in-memory copy
        // refreshed. If it comes later in id order, it is then processed with the new sum.
        auto held = batch.rows.find({child, 0});
        if (existed && held != batch.rows.end()) {
          held->second.adjustment = pending.adjustment;
          held->second.adjust_object = pending.adjust_object;
        }
      }
      // In states 4 and 5 the object's RAwalked 1 row also gathers the whole adjustment t.
      if (!e->Failed() && (state == 4 || state == 5)) {
        RefcntAdjustRow own;
        table.Get(1, h.sha, &own, e);
        own.adjustment += t_value;
        if (!e->Failed()) table.Put(own, e);
      }
    }
  }
  Unlock(locks, "gref");
}

void ComputeGraphObjectRefcount212(DataManager *dm, ServerEnvironment *,
                                   ServerLocks *locks, Error *e) {
  // When bit 1 of the data manager's options is set, the step does nothing.
  if (dm->Options() & 1) return;
  GraphRefcount counts(dm);
  int64_t state = counts.ReadState(e);
  // A stored state of 0 or 1 (idle, or a reset cut short) starts over with clear, seed and then
  // state 2. A state of 2 or more goes straight to the walk and resumes it.
  if (state <= 1) {
    counts.SetState(locks, 1, 1, e);
    if (e->Failed()) return;
    {
      DbTableLocker locker(dm->TableSet());
      locker.GetDb(kTableRef, DbTable::kRead);
      locker.GetDb(kTableRefhist, DbTable::kRead);
      if (!locker.LockAll(e)) return;
      // 7 selects RAwalked 0, 1 and 2. Seeding with adjust_object 1 sends the counts into RAwalked
      // 2 rows.
      counts.ClearAdjustments(7, e);
      if (!e->Failed()) counts.SeedFromReferences(1, e);
    }
    if (e->Failed()) return;
    counts.SetState(locks, 2, 1, e);
    if (e->Failed()) return;
    state = 2;
  }
  counts.Walk(state, locks, e);
  // State 0 is written only after a full walk. A failed walk leaves state 2, so the next run
  // resumes walking.
  if (!e->Failed()) counts.SetState(locks, 0, 1, e);
}

void MoveGraphObjectRefcount221(DataManager *dm, ServerEnvironment *,
                                ServerLocks *locks, Error *e) {
  if (dm->Options() & 1) return;
  GraphRefcount counts(dm);
  const int64_t state = counts.ReadState(e);
  // A stored state above 1 is set to 0 without any row being changed.
  if (state > 1) {
    counts.SetState(locks, 0, 1, e);
    return;
  }
  counts.SetState(locks, 1, 1, e);
  if (!e->Failed()) counts.ClearAdjustments(3, e);
  if (e->Failed()) return;
  {
    DbTableLocker locker(dm->TableSet());
    DbPipeDb objects(&locker, kTableObject, DbTable::kRead, 0);
    DbTable *t = locker.GetDb(kTableRefcntadjust, DbTable::kWrite);
    if (!t || !locker.LockAll(e)) return;
    AdjustTable table(t);
    ColumnRow row(&LayoutOf(kTableObject));
    const int sha = OffsetOf(kTableObject, "OBsha");
    while (objects.Get(row.Row(), e)) {
      const int32_t count = static_cast<int32_t>(row.Num("OBrefcount"));
      if (count <= 0) continue;
      const std::string id(row.Row() + sha, DmvTypeSHA1::kSize);
      RefcntAdjustRow kept;
      const bool existed = table.Get(2, id, &kept, e);
      if (e->Failed()) return;
      // A non-zero RAwalked 2 row is kept. OBrefcount 5 with no row writes 5, but an existing row
      // holding 3 stays at 3.
      if (existed && kept.adjustment != 0) continue;
      kept.adjustment = count;
      kept.adjust_object = 0;
      table.Put(kept, e);
      if (e->Failed()) return;
    }
    if (e->Failed()) return;
  }
  // Passing through state 2 releases the grefreset lock taken at state 1, which setting 0 alone
  // would not do.
  counts.SetState(locks, 2, 1, e);
  if (!e->Failed()) counts.SetState(locks, 0, 1, e);
}
