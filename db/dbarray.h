// DbArray: rows of one layout held in memory, in the order they were added.
//
// Server operations collect rows here to read a pipe completely, to hold
// rows while a table is rewritten, and as scratch rows of the database root.
// The array is itself a DbRecord: a copy of the layout it was made for, so
// it can make, copy and free its rows without the original layout.
//
// Growth is watched: with a keep-alive hook set, NewRow and Put report the
// row count to the hook every 10 rows (DbKeepAlive::kRowsHeld), and once
// every "dbarray.putcheck" rows announce the bytes the next block of row
// slots will take (DbKeepAlive::kGrowthBytes) and allocate that block at
// once, so that an exhausted heap becomes an error ("Request too large for
// server memory (try later?).") instead of ending the process. AddRow skips
// every check. Without a hook nothing is reported or checked.
//
// Ownership: the array owns every row in it. A row handed out by Row,
// NewRow, Put or AddRow stays valid until Clear or DropLast removes it or the
// array is destroyed. The keep-alive hook is borrowed and must outlive the
// array's growth.
//
// Name note: Count() and NewRow(Error *) here are the array's; the layout's
// attribute count and plain row maker are reached through DbRecord.
//
// Thread rules: not locked; an array belongs to one thread at a time.
#ifndef QF_DB_DBARRAY_H_
#define QF_DB_DBARRAY_H_

#include <cstdint>

#include "db/dbrecord.h"
#include "foundation/vvararray.h"

class DbArray;
class DbKeepAlive;
class Error;

// The row vector of a DbArray. Rows compare by a key record when one is set;
// nothing sets one yet, so comparing (and so sorting) is a misuse and ends
// the process ("DbVarArray::Compare() called before keys set!"). Delete
// frees a row through the owning array.
class DbVarArray : public VVarArray {
 public:
  explicit DbVarArray(DbArray *owner) : owner_(owner) {}

  int Compare(const void *a, const void *b) const override;
  void Delete(void *row) const override;

 private:
  const DbRecord *key_record_ = nullptr;
  DbArray *owner_;
  int32_t compare_mode_ = 0;
};

class DbArray : public DbRecord {
 public:
  // Copies layout's attributes when layout is given (an array without a
  // layout holds rows of no columns). keep_alive may be null.
  DbArray(const DbRecord *layout, DbKeepAlive *keep_alive);
  ~DbArray() override;

  // The number of rows.
  int Count() const { return rows_.Count(); }
  // The row at index, or null outside 0 to Count()-1.
  char *Row(int index) const { return static_cast<char *>(rows_.Get(index)); }
  // Copies the row at index into row (a row of this layout) and returns 1;
  // 0 when no row is stored at index.
  int GetRow(char *row, int index) const;

  // Appends an empty row and returns it, after the keep-alive and memory
  // checks; null when one fails (the reason is in *e, and the array keeps
  // the rows it had). A null e is allowed: failures are then only seen as
  // the null result.
  char *NewRow(Error *e);
  // NewRow, then copies row into the new row.
  char *Put(const char *row, Error *e);
  // Appends a row without any check, copying row into it when given.
  char *AddRow(const char *row);
  // Puts a copy of every row of other, in order, stopping after the first
  // Put that fails; nothing when *e already failed. Appending an array to
  // itself copies the rows it had when the call began.
  void AppendAll(const DbArray &other, Error *e);

  // Frees the rows from index start on and keeps the first start rows;
  // Clear(0) empties the array.
  void Clear(int start);
  // Frees and removes the last row; nothing when the array is empty.
  void DropLast();

 private:
  // NewRow with a non-null error.
  char *CheckedNewRow(Error *e);

  DbVarArray rows_;
  DbKeepAlive *keep_alive_;
};

#endif  // QF_DB_DBARRAY_H_
