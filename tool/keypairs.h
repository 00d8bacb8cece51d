// KeyPairs: the rows of one table of the two sources paired by the table's
// key: every key of either side once, in key order, with the row of each
// side that holds it. Both pipes deliver their rows in key order, so one row
// per side is in memory whatever the table's size.
//
// A side whose table has no file has no rows: every row of the other side
// then comes alone (a join of the two pipes would return none).
//
// Rows are read into buffers of the pairing; a caller may change the rows it
// was handed, which the next step reads over.
//
// Ownership: the pipes are borrowed and must outlive the pairing.
//
// Thread rules: the program's one thread.
#ifndef QF_TOOL_KEYPAIRS_H_
#define QF_TOOL_KEYPAIRS_H_

#include "db/dbpipe.h"
#include "db/dbrecord.h"
#include "foundation/error.h"
#include "tool/rowvalues.h"

class KeyPairs {
 public:
  // record: the table's layout, for a side without a table; key: the
  // table's key order.
  KeyPairs(DbPipe *left, DbPipe *right, const DbRecord *record,
           const DbRecordDb *key)
      : key_(key),
        left_pipe_(left->Record() ? left : nullptr),
        right_pipe_(right->Record() ? right : nullptr),
        left_(left_pipe_ ? left_pipe_->Record() : record),
        right_(right_pipe_ ? right_pipe_->Record() : record) {
    if (left_pipe_) left_pipe_->Position(nullptr);
    if (right_pipe_) right_pipe_->Position(nullptr);
  }
  KeyPairs(const KeyPairs &) = delete;
  KeyPairs &operator=(const KeyPairs &) = delete;

  // Moves to the next key; false at the end or when *e failed.
  bool Next(Error *e) {
    if (!started_ || on_left_) have_left_ = Read(left_pipe_, left_, e);
    if (!started_ || on_right_) have_right_ = Read(right_pipe_, right_, e);
    started_ = true;
    on_left_ = on_right_ = false;
    if (e->Failed() || (!have_left_ && !have_right_)) return false;
    int order = 0;
    if (!have_left_) {
      order = 1;
    } else if (!have_right_) {
      order = -1;
    } else {
      order = key_->Compare(left_.Data(), right_.Data(), nullptr, nullptr, 0);
    }
    on_left_ = order <= 0;
    on_right_ = order >= 0;
    return true;
  }

  // The key's row of a side, or null when that side lacks the key.
  char *Left() const { return on_left_ ? left_.Data() : nullptr; }
  char *Right() const { return on_right_ ? right_.Data() : nullptr; }

 private:
  static bool Read(DbPipe *pipe, const RowBuffer &row, Error *e) {
    return pipe && !e->Failed() && pipe->Get(row.Data(), e);
  }

  const DbRecordDb *key_;
  DbPipe *left_pipe_;
  DbPipe *right_pipe_;
  RowBuffer left_;
  RowBuffer right_;
  bool started_ = false;
  bool have_left_ = false;
  bool have_right_ = false;
  bool on_left_ = false;
  bool on_right_ = false;
};

#endif  // QF_TOOL_KEYPAIRS_H_
