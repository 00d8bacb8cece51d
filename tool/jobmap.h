// The job maps: (side, old job name) to the name the job gets in the merged
// database. Only standard names ("job" and six digits) are renumbered;
// every other name keeps itself on both sides.
//
//   merge type  map            sort order   standard names
//   merge       SimpleJobMap   name, side   job000001, job000002, ... for all
//   append      AppendJobMap   side, name   left keep theirs, right follow the
//                                           highest left number
//   offset      OffsetJobMap   side, name   left keep theirs, right number +
//                                           offset
//
// Names compare under the process case mode: two names of one side that
// differ only in case are one key when case is folded, and the second is
// refused ("Can't insert duplicate key."), which ends the load.
//
// Ownership: a JobMap owns its sort map and its entries; the sort map frees
// only its nodes.
//
// Thread rules: one thread.
#ifndef QF_TOOL_JOBMAP_H_
#define QF_TOOL_JOBMAP_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "tool/mergemap.h"

class Lbr;

struct JobMapEntry {
  int32_t side;
  StrBuf old_name;
  StrBuf new_name;  // empty until the map is numbered
};

// What the job maps and their sort maps share. Its own order is name, then
// side.
class BaseJobMap : public MergeMap {
 public:
  BaseJobMap(const StrPtr &left_path, const StrPtr &right_path, bool owns);
  ~BaseJobMap() override;

  int Compare(const void *a, const void *b) const override;
  void FreeNode(void *payload) override;
  // "Job: side/old (new)".
  void PrintNode(const void *payload, StrBuf *out) const override;

  // Copies the new name of (side, name) into *result; on a miss the warning
  // "No mapping for job ..." naming the side's root, *result unchanged.
  void MapName(int32_t side, const StrPtr &name, StrBuf *result,
               Error *e) override;

 protected:
  static int CompareSideName(const JobMapEntry *x, const JobMapEntry *y);

 private:
  bool owns_;
};

class JobSortMap : public BaseJobMap {
 public:
  JobSortMap(const StrPtr &left_path, const StrPtr &right_path)
      : BaseJobMap(left_path, right_path, false) {}
};

// Name, then side.
class SimpleJobSortMap : public JobSortMap {
 public:
  using JobSortMap::JobSortMap;
};

// Side, then name.
class AppendJobSortMap : public JobSortMap {
 public:
  using JobSortMap::JobSortMap;
  int Compare(const void *a, const void *b) const override;
};

class OffsetJobSortMap : public AppendJobSortMap {
 public:
  using AppendJobSortMap::AppendJobSortMap;
};

class JobMap : public BaseJobMap {
 public:
  ~JobMap() override;

  // Side, then name.
  int Compare(const void *a, const void *b) const override;

  // Adds the entry of one "db.job" row of the current layout.
  void AddJob(int32_t side, const char *row, Error *e);
  // The same from the job's name. A duplicate leaves "Can't insert
  // duplicate key." in *e.
  void AddJob(int32_t side, const StrPtr &name, Error *e);

  // Gives every entry its new name, walking the sort map once.
  virtual void Renumber(Error *e) = 0;

  JobSortMap *SortMap() const { return sort_.get(); }

  // The job map's part of the map file, as ChangeMap::WriteListing: lines
  // "\tJob " old "\tis now\t " new "\n" under "\nJobs from " root path
  // " database\n\n" headers; "\tJob " old "\twas rejected (rejects.jnl)\n"
  // for a job rejected(side, old) says went to the rejects journal.
  void WriteListing(
      Lbr *lbr, const std::function<bool(int32_t, const StrPtr &)> &rejected,
      Error *e);

 protected:
  // Takes sort.
  JobMap(const StrPtr &left_path, const StrPtr &right_path, JobSortMap *sort);

 private:
  std::unique_ptr<JobSortMap> sort_;
};

class SimpleJobMap : public JobMap {
 public:
  SimpleJobMap(const StrPtr &left_path, const StrPtr &right_path);
  void Renumber(Error *e) override;
};

class AppendJobMap : public JobMap {
 public:
  AppendJobMap(const StrPtr &left_path, const StrPtr &right_path);
  void Renumber(Error *e) override;
};

class OffsetJobMap : public JobMap {
 public:
  OffsetJobMap(const StrPtr &left_path, const StrPtr &right_path,
               int64_t offset);
  void Renumber(Error *e) override;

  int64_t Offset() const { return offset_; }
  void SetOffset(int64_t offset) { offset_ = offset; }

 private:
  int64_t offset_;
};

#endif  // QF_TOOL_JOBMAP_H_
