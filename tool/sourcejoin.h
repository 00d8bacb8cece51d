// SourceJoin: the rows of one table of the two source roots, paired by a
// merge join of their key-ordered scans ("Full": every key of either side
// once, in key order), so nothing is sorted in memory.
//
// Ownership: the join owns both pipes and its joined row.
//
// Thread rules: the program's one thread.
#ifndef QF_TOOL_SOURCEJOIN_H_
#define QF_TOOL_SOURCEJOIN_H_

#include "db/dbpipejoin.h"
#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "db/dbvtype.h"
#include "schema/tablelist.h"
#include "tool/mergeroot.h"

class SourceJoin {
 public:
  SourceJoin(MergeRoot *left, MergeRoot *right, int table, const char *key)
      : io_(GetDbTableList()[table].recordIo),
        join_(left->OpenPipe(table), right->OpenPipe(table), key,
              DPJ::kFull) {
    if (join_.Record()) row_ = join_.Record()->NewRow();
  }
  ~SourceJoin() {
    if (row_) join_.Record()->FreeRow(row_);
  }
  SourceJoin(const SourceJoin &) = delete;
  SourceJoin &operator=(const SourceJoin &) = delete;

  // The next joined row; false at the end or when *e failed.
  bool Next(Error *e) { return row_ && join_.Get(row_, e); }
  bool HasLeft() const { return join_.LastReturn() & 1; }
  bool HasRight() const { return join_.LastReturn() & 2; }
  bool HasBoth() const { return join_.LastReturn() == 3; }
  // The two rows, in the table's current layout.
  const char *Left() const { return row_; }
  const char *Right() const {
    return row_ + join_.S2Offset() - io_->Attr(0).offset;
  }
  const DbRecordIo *Layout() const { return io_; }

 private:
  const DbRecordIo *io_;
  DbPipeJoin join_;
  char *row_ = nullptr;
};

#endif  // QF_TOOL_SOURCEJOIN_H_
