// The revision rule of the merger: the file revisions of both sources in
// depot-file order, renumbered. Two servers that both hold one depot file
// cannot be merged, as their histories of it would interleave; only the
// extension files, which each server installs alike, are taken from the
// left side. Their shelved revisions belong to each side's own shelves and
// are all kept.
#include <cstring>

#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "foundation/debug.h"
#include "foundation/errorreporter.h"
#include "schema/tablelist.h"
#include "tool/changemap.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/reviewhooks.h"
#include "tool/rowvalues.h"
#include "tool/traitmap.h"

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
  const int dfile_column = record->IndexOf("REdfile");
  const DbAttr &dfile = record->Attr(dfile_column);
  uint8_t active[kRenumberColumnCount];
  const int active_count = ActiveColumns(columns, active);

  DbPipe *pipes[2] = {left_pipe_->Record() ? left_pipe_ : nullptr,
                      right_pipe_->Record() ? right_pipe_ : nullptr};
  RowBuffer left(pipes[kRowLeft] ? pipes[kRowLeft]->Record() : record);
  RowBuffer right(pipes[kRowRight] ? pipes[kRowRight]->Record() : record);
  char *rows[2] = {left.Data(), right.Data()};
  bool have[2] = {false, false};

  // Most revisions are copied as their source file holds them, only their
  // change and traitlot rewritten in place: unpacking and packing every
  // row would cost more than the rest of the merge. That takes a source
  // table of the output's layout and nothing that wants the row itself: a
  // journal, the code-review merger, the collision test, row dumps.
  const bool review = review_hooks_ && review_mode >= kReviewLeft;
  bool copies = !review && !output_table_->Journal() && !reject_collisions_ &&
                DebugLevel(kDebugDb) <= 2 && dfile_column == 0 &&
                record->PacksAsText(dfile_column);
  int32_t stored_columns[kRenumberColumnCount];
  for (int a = 0; a < active_count; ++a) {
    stored_columns[a] = columns[active[a]];
    copies = copies && stored_columns[a] >= output_table_->KeyCount();
  }
  DbRecordIo::StoredPlan plan;
  copies = copies && record->PlanStored(output_table_->KeyCount(),
                                        stored_columns, active_count, &plan);
  DbPipeDb *stored_pipes[2] = {nullptr, nullptr};
  for (int32_t side : {kRowLeft, kRowRight}) {
    DbPipeDb *pipe = dynamic_cast<DbPipeDb *>(pipes[side]);
    if (copies && pipe && pipe->Table() &&
        pipe->Table()->RecordIo() == record &&
        pipe->Table()->KeyCount() == output_table_->KeyCount()) {
      stored_pipes[side] = pipe;
    }
  }
  // Per side: the row as stored (key, data) while stored[side], else
  // unpacked in rows[side].
  StrPtr keys[2], datas[2];
  bool stored[2] = {false, false};
  uint32_t offsets[2][kRenumberColumnCount];

  auto read = [&](int32_t side) {
    have[side] = false;
    stored[side] = false;
    if (!pipes[side] || e->Failed()) return;
    DbPipeDb *pipe = stored_pipes[side];
    if (!pipe) {
      have[side] = pipes[side]->Get(rows[side], e);
      return;
    }
    StrPtr &key = keys[side], &data = datas[side];
    if (!pipe->GetStored(&key, &data, e)) return;
    stored[side] =
        data.Length() >= 1 &&
        static_cast<unsigned char>(data.Text()[0]) == record->Version() &&
        DbRecordIo::LocateStored(
            plan, key, StrPtr(data.Text() + 1, data.Length() - 1),
            offsets[side]);
    if (!stored[side] &&
        !pipe->Table()->UnpackScanned(key, data, rows[side], e)) {
      return;
    }
    have[side] = pipe->Delivered(e);
  };
  // A stored row goes the usual way from here.
  auto unpack = [&](int32_t side) {
    if (!stored[side]) return true;
    stored[side] = false;
    return stored_pipes[side]->Table()->UnpackScanned(keys[side], datas[side],
                                                      rows[side], e);
  };
  auto write = [&](int32_t side) {
    current_side_ = side;
    if (stored[side]) {
      if (PutStoredRow(keys[side], datas[side], columns, active, active_count,
                       offsets[side], side, e)) {
        return;
      }
      if (!unpack(side)) return;
    }
    if (review) {
      review_hooks_->fixRevAttachment(rows[side], side == kRowRight);
      if (review_hooks_->attachmentMeets(e)) {
        RejectRow(record, rows[side], e);
        return;
      }
    }
    RenumberActive(columns, active, active_count, record, rows[side], side, e);
  };
  // The depot file of a side's row (the stored key begins with it).
  auto file_of = [&](int32_t side) {
    return stored[side] ? keys[side].Text() : TextValue(dfile, rows[side]).Text();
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
      order = CompareByCaseMode(file_of(kRowLeft), file_of(kRowRight));
    }
    if (order != 0) {
      const int32_t side = order < 0 ? kRowLeft : kRowRight;
      write(side);
      read(side);
      continue;
    }
    if (!unpack(kRowLeft)) return;
    const StrBuf &file = TextValue(dfile, rows[kRowLeft]);
    if (!file.StartsWith(kExtensionsDepot, sizeof(kExtensionsDepot) - 1)) {
      e->AddMessage(MsgQuillfuse::kBothContainFile).AddArg(file);
      return;
    }
    // Shelved revisions are keyed by their shelf, and the two sides'
    // shelves are two changelists of the merge: both sides' rows of the
    // file stay, the left side's first.
    if (table_index_ == kTableRevsh) {
      write(kRowLeft);
      read(kRowLeft);
      continue;
    }
    // Every right revision of the file goes (the pre-pass noted them, with
    // what names them); the left row stays current and meets the next
    // right one.
    StrBuf line;
    line.AppendText("Duplicate extension file merged: ");
    line.AppendStr(file);
    line.AppendChar('\n');
    ProcessErrorReporter().WriteText(line, false);
    read(kRowRight);
  }
}

bool Merger::PutStoredRow(const StrPtr &key, const StrPtr &data,
                          const int32_t *columns, const uint8_t *active,
                          int active_count, const uint32_t *offsets,
                          int32_t side, Error *e) {
  // The values as RenumberActive maps them; a miss goes back to it, which
  // words the warning and rejects the row.
  const DbRecordIo *record = output_table_->RecordIo();
  // Zeroed: g++ cannot see that only the patched ones are read.
  DbTable::StoredPatch patches[kRenumberColumnCount] = {};
  int patched = 0;
  int64_t traitlot = 0;
  for (int a = 0; a < active_count; ++a) {
    const int i = active[a];
    // The data's version byte comes before the located columns.
    const uint32_t at = offsets[a] + 1;
    const int64_t old_value = record->StoredNumber(columns[i], data.Text() + at);
    int64_t mapped;
    if (!MapNumberColumn(kRenumberColumnTable[i].kind, side, old_value,
                         &mapped, e)) {
      continue;
    }
    if (e->Failed()) {
      e->Reset();
      return false;
    }
    DbTable::StoredPatch &patch = patches[patched++];
    patch.offset = at;
    patch.length = record->RewriteStoredNumber(columns[i], mapped, patch.bytes);
    if (!patch.length) return false;
    if (kRenumberColumnTable[i].kind == kRenumberTraitLotKind) {
      traitlot = mapped;
    }
  }
  output_table_->PutStored(key, data, e, patches, patched);
  // Counted as RenumberActive counts the rows it writes.
  if (!e->Failed() && table_index_ >= 0 && table_index_ < kTableTraits) {
    traitlot_uses_.Written(traitlot);
  }
  return true;
}

bool Merger::IsRowOfDroppedRevision(const RevisionColumns &columns,
                                    const DbRecordIo *record,
                                    const char *row) const {
  const StrBuf &file = TextValue(record->Attr(columns.file), row);
  // A row keyed by the file alone would replace the left side's row of the
  // file, or stand beside the left revisions as the head of the right's.
  return columns.by_file
             ? rejected_.HasDroppedFile(file)
             : rejected_.HasDroppedRevision(
                   file, NumberValue(record->Attr(columns.rev), row));
}

bool Merger::RejectsRowOfDroppedRevision(const RevisionColumns &columns,
                                         const DbRecordIo *record, char *row,
                                         Error *e) {
  if (!IsRowOfDroppedRevision(columns, record, row)) return false;
  const StrBuf &file = TextValue(record->Attr(columns.file), row);
  const int64_t rev = NumberValue(record->Attr(columns.rev), row);
  e->AddMessage(MsgQuillfuse::kRowOfDroppedRevision)
      .AddArg(table_name_)
      .AddArg(RightPath())
      .AddArg(file)
      .AddArgInt64(rev);
  RejectRow(record, row, e);
  return true;
}
