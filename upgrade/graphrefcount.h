// Reference counts of graph objects, kept as db.refcntadjust rows, and the
// two upgrade steps that build them. A row means, by RAwalked:
//   0  a pending adjustment: RAadjustment is to be added to the count of
//      RAsha; RAadjustObject is carried to the adjustments that follow;
//   1  an accumulated count for adjustments whose RAadjustObject is 0
//      (kept only in states 4 and 5);
//   2  an accumulated count (the reference count) for the others.
//
// The counter "graphDepotRefcountState": 0 idle, 1 (or 3) being reset and
// seeded, 2 (or 4) seeded with the walk pending or running. "meta" locks:
// "grefcounter" while the state is read and changed, "grefreset" from state
// 1 until 2, "gref" for a walk.
//
// A count spreads along the graph only when an object crosses between
// unreferenced and referenced: the first reference to a commit counts its
// parents and tree once; further references raise its own count only.
//
// Thread rules: one thread; exclusion against other processes comes from
// the server locks.
#ifndef QF_UPGRADE_GRAPHREFCOUNT_H_
#define QF_UPGRADE_GRAPHREFCOUNT_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "foundation/error.h"

class DataManager;
class ServerEnvironment;
class ServerLocks;

// One db.refcntadjust row.
struct RefcntAdjustRow {
  int32_t walked = 0;
  std::string sha;  // 20 bytes
  int32_t adjustment = 0;
  int32_t adjust_object = 0;
};

// Up to a limit of db.refcntadjust rows, ordered by RAsha. walked_set: bit
// 1 selects RAwalked 0, 2 selects 1, 4 selects 2.
class RefcntAdjustBatch {
 public:
  RefcntAdjustBatch(DataManager *dm, int limit, int walked_set, Error *e);

  // By (RAsha, RAwalked).
  std::map<std::pair<std::string, int32_t>, RefcntAdjustRow> rows;
};

class GraphRefcount {
 public:
  explicit GraphRefcount(DataManager *dm) : dm_(dm) {}

  // The stored state; 0 when absent or unreadable.
  int64_t ReadState(Error *e);
  void SetState(ServerLocks *locks, int64_t state, int write, Error *e);
  // Deletes every row whose RAwalked is in walked_set, a batch at a time.
  void ClearAdjustments(int walked_set, Error *e);
  // A pending adjustment of 1 for every non-zero target of db.ref and
  // db.refhist.
  void SeedFromReferences(int32_t adjust_object, Error *e);
  // Walks the pending rows until none is left.
  void Walk(int64_t state, ServerLocks *locks, Error *e);

  // The batch sizes (10000 pending rows, 1000 cleared rows); 0 restores
  // them. For tests.
  static void SetBatchLimits(int pending, int cleared);

 private:
  DataManager *dm_;
};

void ComputeGraphObjectRefcount212(DataManager *dm, ServerEnvironment *env,
                                   ServerLocks *locks, Error *e);
void MoveGraphObjectRefcount221(DataManager *dm, ServerEnvironment *env,
                                ServerLocks *locks, Error *e);

#endif  // QF_UPGRADE_GRAPHREFCOUNT_H_
