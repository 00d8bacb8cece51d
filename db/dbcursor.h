// A position in a table for scans (DbTable::Scan).
//
// A cursor starts at the beginning of its table, or at the first row whose
// key is not less than a given row's key (Position). Each Scan delivers the
// next row and remembers its key, so that a scan goes on after the last row
// it delivered even when the table changed meanwhile or was unlocked and
// locked again: the scan then seeks that key again and steps over the row
// only when it is still there, so no row is delivered twice and none is
// skipped.
//
// A forward-only cursor visits the leaves in page order (BTSeqCursor): it
// is cheaper for a whole-table read, but it cannot seek, so it must not be
// positioned at a key nor used across changes of the table or an unlock
// (the scan then fails with an error naming the table).
//
// Ownership: the cursor borrows its table, which must outlive it; it owns
// its entry in the table's B-tree file (closed by the destructor, unless the
// file went away first) and its buffers.
//
// Thread rules: used by the thread that holds the table's lock.
#ifndef QF_DB_DBCURSOR_H_
#define QF_DB_DBCURSOR_H_

#include <cstdint>

#include "db/btkey.h"

class BTFileCursor;
class Error;
class DbTable;

class DbCursor {
 public:
  // Where the next Scan starts.
  enum State : int {
    kFromStart = 0,  // the first row of the table
    kAfterLast = 1,  // the row after the last one delivered
    kAtKey = 2,      // the first row at or after the positioned key
  };

  DbCursor(DbTable *table, int forward_only = 0);
  DbCursor(const DbCursor &) = delete;
  DbCursor &operator=(const DbCursor &) = delete;
  ~DbCursor();

  // With no row: the next Scan starts from the beginning. With a row of the
  // table's current layout: it starts at the row's key. Counts a position.
  void Position(const char *row = nullptr);

  DbTable *Table() const { return table_; }
  int GetState() const { return state_; }
  bool ForwardOnly() const { return forward_only_ != 0; }

 private:
  friend class DbTable;

  // The entry in the table's file, made on first use; null when the file
  // cannot give one (*e says why).
  BTFileCursor *Entry(Error *e);

  DbTable *table_;
  BTFileCursor *entry_ = nullptr;
  uint64_t entry_serial_ = 0;  // the table's file serial the entry belongs to
  DbThang key_;                // the last key delivered, or the start key
  DbThang data_;
  DbThang next_key_;  // a key read while stepping over the last one
  int32_t state_ = kFromStart;
  int32_t forward_only_;
};

#endif  // QF_DB_DBCURSOR_H_
