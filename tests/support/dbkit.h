// Shared kit of the table tests: a scratch server root holding one table set,
// and a probe of a table file's write lock as another opener would meet it.
#ifndef QF_TESTS_SUPPORT_DBKIT_H_
#define QF_TESTS_SUPPORT_DBKIT_H_

#include <gtest/gtest.h>

#include <memory>

#include "db/btfile.h"
#include "db/dbtabledesc.h"
#include "db/dbtableset.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "tests/support/testkit.h"

namespace dbkit {

// Whether another opener of the table file at path would have to wait for
// a write lock on it.
inline bool LockedElsewhere(const char *path) {
  BTFile probe;
  Error e;
  probe.Open(StrPtr(path), BTFile::kAccessReadWrite, 0666, 96 * 8192, 8192,
             BTFile::kRequired, 0, nullptr, &e);
  if (e.Failed()) return false;
  if (probe.Lock(BTFile::kLockWrite, 1, &e) != BTFile::kOk) return true;
  probe.Unlock(&e);
  return false;
}

// A temporary server root as the current directory (see
// testkit::TempDirTest, with the short lock wait) and set_, a table set over
// the given table list and lock order, made in SetUp and dropped in TearDown
// before the root goes. The list and the order are the derived fixture's
// (usually its members): they are only read from SetUp on, and must outlive
// the set.
class TableSetTest : public testkit::TempDirTest {
 protected:
  TableSetTest(const char *name, DbTableDesc *list, const int32_t *order)
      : TempDirTest(name, kEnter, kShortLockWait),
        tables_(list),
        lock_order_(order) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    set_ = std::make_unique<DbTableSet>(tables_, lock_order_, nullptr);
  }
  void TearDown() override {
    set_.reset();
    TempDirTest::TearDown();
  }

  std::unique_ptr<DbTableSet> set_;

 private:
  DbTableDesc *tables_;
  const int32_t *lock_order_;
};

}  // namespace dbkit

#endif  // QF_TESTS_SUPPORT_DBKIT_H_
