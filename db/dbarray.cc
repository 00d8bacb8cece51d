/*
 * Implements the in-memory row store and its row vector. Rows are made and copied through the
 * array's own copy of the layout, kept in order in a DbVarArray, and freed through the owning
 * array on Clear, DropLast or destruction. NewRow and Put go through CheckedNewRow, which reports
 * to the keep-alive hook and grows the slots ahead of need; AddRow goes straight to the vector.
 */
#include "db/dbarray.h"

#include "db/dbkeepalive.h"
#include "db/msgdb.h"
#include "db/msgdbmem.h"
#include "foundation/error.h"
#include "foundation/msgcontainer.h"
#include "foundation/tunabletable.h"

namespace {

// The keep-alive hook hears of an array's size this often.
constexpr int kReportEvery = 10;

}  // namespace

// --- DbVarArray ---

int DbVarArray::Compare(const void *a, const void *b) const {
  if (!key_record_) {
    Error *e = DbFatalError();
    e->AddMessage(MsgDbMem::kCompareBeforeKeys);
    DbFailAndExit(e);
  }
  return key_record_->Compare(static_cast<const char *>(a),
                              static_cast<const char *>(b), key_record_,
                              nullptr, compare_mode_);
}

// Freeing goes back through the owning array, so a row is released by the layout copy that made
// it.
void DbVarArray::Delete(void *row) const {
  owner_->FreeRow(static_cast<char *>(row));
}

// --- DbArray ---

DbArray::DbArray(const DbRecord *layout, DbKeepAlive *keep_alive)
    : rows_(this), keep_alive_(keep_alive) {
  if (layout) Append(*layout);
}

// Frees every row, so no row handed out outlives the array.
DbArray::~DbArray() { Clear(0); }

int DbArray::GetRow(char *row, int index) const {
  const char *stored = Row(index);
  if (!stored) return 0;
  CopyRecord(row, stored);
  return 1;
}

char *DbArray::NewRow(Error *e) {
  if (e) return CheckedNewRow(e);
  // The hook is promised an Error to leave its verdict in.
  Error local;
  return CheckedNewRow(&local);
}

char *DbArray::CheckedNewRow(Error *e) {
  int n = rows_.Count();
  // The count is taken before the new row is added, so reports come at 0, 10, 20 rows held; with
  // 25 rows the next report is on the 31st NewRow.
  if (keep_alive_ && n % kReportEvery == 0) {
    keep_alive_->RowSeen(DbKeepAlive::kRowsHeld, n, e);
  }
  // This also returns null when *e had already failed before the call, with or without a hook.
  if (e->Failed()) return nullptr;

  // The tunable's minimum is 1, so the modulus is safe.
  int every = TunableTable::Value(kTunDbarrayPutcheck);
  // With every = 100, the check runs at n = 99, 199, and so on; the bytes announced are the extra
  // slots the next 100 rows need, times the size of a pointer, or 0 when the capacity already
  // covers them.
  if (keep_alive_ && every > 0 && n % every == every - 1) {
    int64_t need = rows_.CapacityFor(every);
    int64_t grow_bytes =
        need > rows_.Capacity()
            ? (need - rows_.Capacity()) * static_cast<int64_t>(sizeof(void *))
            : 0;
    keep_alive_->RowSeen(DbKeepAlive::kGrowthBytes, grow_bytes, e);
    if (e->Failed()) return nullptr;
    // TryGrow allocates the slots now, so an exhausted heap becomes an error here; a failure
    // leaves the rows already held untouched.
    if (need && !rows_.TryGrow()) {
      e->AddMessage(MsgContainer::kTooLarge);
      return nullptr;
    }
  }

  char *row = DbRecord::NewRow();
  rows_.Put(row);
  return row;
}

char *DbArray::Put(const char *row, Error *e) {
  char *fresh = NewRow(e);
  if (fresh) CopyRecord(fresh, row);
  return fresh;
}

char *DbArray::AddRow(const char *row) {
  char *fresh = DbRecord::NewRow();
  rows_.Put(fresh);
  if (row) CopyRecord(fresh, row);
  return fresh;
}

void DbArray::AppendAll(const DbArray &other, Error *e) {
  if (e && e->Failed()) return;
  // Fixed before the loop: other may be this array, which grows meanwhile.
  int n = other.Count();
  for (int i = 0; i < n; ++i) {
    // A null Put ends the copy; with a null e that is the only sign of failure.
    if (!Put(other.Row(i), e)) return;
  }
}

void DbArray::Clear(int start) {
  // A negative start counts as 0, so Clear(-3) empties the array; on 5 rows, Clear(2) frees rows 2
  // to 4 and keeps rows 0 and 1.
  if (start < 0) start = 0;
  for (int i = start; i < rows_.Count(); ++i) {
    FreeRow(static_cast<char *>(rows_.Get(i)));
  }
  rows_.Truncate(start);
}

void DbArray::DropLast() {
  int n = rows_.Count();
  if (n == 0) return;
  FreeRow(static_cast<char *>(rows_.Get(n - 1)));
  rows_.Truncate(n - 1);
}
