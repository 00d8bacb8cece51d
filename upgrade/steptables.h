// What the upgrade steps that rewrite rows without a typed row holder share:
// columns found by name once, rows of a table's layout that free
// themselves, and the one place their puts go through.
//
// Thread rules: the put hook is process-wide and set by tests while no step
// runs; everything else belongs to the calling thread.
#ifndef QF_UPGRADE_STEPTABLES_H_
#define QF_UPGRADE_STEPTABLES_H_

#include <cstdint>
#include <memory>

#include "foundation/strbuf.h"

struct DbAttr;
class DataManager;
class DepotMap;
class ServerEnvironment;
class DbRecord;
class DbTable;
class Error;

// One column of a layout. The name must be a column of the layout: the
// steps name fixed columns, so a missing one is a build fault and ends the
// process through the error reporter.
class StepColumn {
 public:
  StepColumn(const DbRecord &layout, const char *name);

  // Integer columns of any width.
  int64_t Int(const char *row) const;
  void SetInt(char *row, int64_t v) const;
  // Text columns.
  const StrBuf &Text(const char *row) const;
  void SetText(char *row, const StrPtr &text) const;

 private:
  const DbAttr *attr_;
};

// A cleared row of a layout, freed with the object.
class StepRow {
 public:
  explicit StepRow(const DbRecord &layout);
  StepRow(const StepRow &) = delete;
  StepRow &operator=(const StepRow &) = delete;
  ~StepRow();
  char *Data() const { return row_; }

 private:
  const DbRecord &layout_;
  char *row_;
};

// Whether a revision of action owns no content: delete, purge,
// move/delete or archive.
inline bool DeletedLikeAction(int64_t action) {
  return action == 2 || action == 6 || action == 7 || action == 9;
}

// The identity an upgrade step's connections to other servers carry: the
// MD5 digest, as 32 upper-case hex digits, of name, the current time in
// seconds and a fresh temporary file name.
void UpgradeConnectionTag(const char *name, StrBuf *tag);
// A depot map whose connections to other servers carry the tag made from
// name instead of a program name; null with the reason in *e when it could
// not be built.
std::unique_ptr<DepotMap> UpgradeDepotMap(DataManager *dm,
                                          ServerEnvironment *env,
                                          const char *name, Error *e);

// table->Put(row), unless a test's hook refuses it first.
void StepPut(DbTable *table, char *row, Error *e);

// Tests: while the object lives, every StepPut first calls hook, which may
// leave a failure in *e to refuse the put.
using StepPutHook = void (*)(const DbTable *table, Error *e);
class ScopedStepPutHook {
 public:
  explicit ScopedStepPutHook(StepPutHook hook);
  ScopedStepPutHook(const ScopedStepPutHook &) = delete;
  ScopedStepPutHook &operator=(const ScopedStepPutHook &) = delete;
  ~ScopedStepPutHook();

 private:
  StepPutHook saved_;
};

#endif  // QF_UPGRADE_STEPTABLES_H_
