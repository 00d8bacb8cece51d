// The revision rule of the merger: the file revisions of both sources in
// depot-file order, renumbered. Two servers that both hold one depot file
// cannot be merged, as their histories of it would interleave; only the
// extension files, which each server installs alike, are taken from the
// left side.
#include <cstring>

#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "foundation/errorreporter.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/reviewhooks.h"
#include "tool/rowvalues.h"

namespace {

// The extensions depot, without its closing "/".
constexpr char kExtensionsDepot[] = "//.zq-extensions";

// Renumbered: the change and the traitlot.
constexpr uint32_t kRevisionMask = 0x3;

}  // namespace

void Merger::MergeRevs(Error *e) {
  const DbRecordIo *record = output_table_->RecordIo();
  int32_t columns[kRenumberColumnCount];
  FindRenumberColumns(kRevisionMask, *record, table_name_, columns, e);
  if (e->Failed()) return;
  const DbAttr &dfile = record->Attr(record->IndexOf("REdfile"));

  DbPipe *pipes[2] = {left_pipe_->Record() ? left_pipe_ : nullptr,
                      right_pipe_->Record() ? right_pipe_ : nullptr};
  RowBuffer left(pipes[kRowLeft] ? pipes[kRowLeft]->Record() : record);
  RowBuffer right(pipes[kRowRight] ? pipes[kRowRight]->Record() : record);
  char *rows[2] = {left.Data(), right.Data()};
  bool have[2] = {false, false};
  auto read = [&](int32_t side) {
    have[side] = pipes[side] && !e->Failed() && pipes[side]->Get(rows[side], e);
  };
  auto write = [&](int32_t side) {
    current_side_ = side;
    if (review_hooks_ && review_mode >= kReviewLeft) {
      review_hooks_->fixRevAttachment(rows[side], side == kRowRight);
    }
    RenumberRow(columns, record, rows[side], side, e);
  };

  for (int32_t side : {kRowLeft, kRowRight}) {
    if (pipes[side]) pipes[side]->Position(nullptr);
    read(side);
  }
  while (!e->Failed() && (have[kRowLeft] || have[kRowRight])) {
    int order = 0;
    if (!have[kRowLeft]) {
      order = 1;
    } else if (!have[kRowRight]) {
      order = -1;
    } else {
      order = CompareByCaseMode(TextValue(dfile, rows[kRowLeft]).Text(),
                                TextValue(dfile, rows[kRowRight]).Text());
    }
    if (order != 0) {
      const int32_t side = order < 0 ? kRowLeft : kRowRight;
      write(side);
      read(side);
      continue;
    }
    const StrBuf &file = TextValue(dfile, rows[kRowLeft]);
    if (!file.StartsWith(kExtensionsDepot, sizeof(kExtensionsDepot) - 1)) {
      e->AddMessage(MsgQuillfuse::kBothContainFile).AddArg(file);
      return;
    }
    // Every right revision of the file goes; the left row stays current
    // and meets the next right one.
    StrBuf line;
    line.AppendText("Duplicate extension file merged: ");
    line.AppendStr(file);
    line.AppendChar('\n');
    ProcessErrorReporter().WriteText(line, false);
    read(kRowRight);
  }
}
