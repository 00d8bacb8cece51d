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
// A scan from the start of a table whose file keeps a checksum of its rows
// and is only read (BTFile::KeptChecksum) adds every row it delivers to a
// checksum of its own; the scan that reaches the end compares the two, and
// a difference fails that last Scan (DbTable::Scan). A scan positioned at a
// key, or placed again after the table changed or was unlocked, has not
// seen every row, and is not judged.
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
#include <memory>

#include "db/btchecksumbatch.h"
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
  // Adds the row just delivered (key_ and data_, still where the file holds
  // them) to the scan's checksum. Inline: a scan of a judged file calls it
  // for every row.
  void Sum() {
    const char *key = key_.Current();
    const uint32_t k = key_.CurrentLength();
    const char *data = data_.Current();
    const uint32_t d = data_.CurrentLength();
    // An inline entry's data follows its key on the page: one span.
    if (key + k == data) {
      sum_->AddBytes(key, k + d);
    } else {
      sum_->AddEntry(key, k, data, d);
    }
  }

  DbTable *table_;
  BTFileCursor *entry_ = nullptr;
  uint64_t entry_serial_ = 0;  // the table's file serial the entry belongs to
  DbThang key_;                // the last key delivered, or the start key
  DbThang data_;
  DbThang next_key_;  // a key read while stepping over the last one
  int32_t state_ = kFromStart;
  int32_t forward_only_;
  // Every row of the table so far went into sum_ (made for the first scan
  // that is judged).
  bool summing_ = false;
  std::unique_ptr<BTChecksumBatch> sum_;
};

#endif  // QF_DB_DBCURSOR_H_
