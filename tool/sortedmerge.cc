// The sorted merge of the merger: both sources' tables read together in key
// order, every row written once with its changelist, traitlot and job
// columns renumbered for its side, and a row whose value has no mapping
// taken out of the merge into the rejects journal.
#include <cstring>

#include "db/dbjournal.h"
#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dmvtype.h"
#include "foundation/errorreporter.h"
#include "schema/tablelist.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/reviewhooks.h"
#include "tool/rowvalues.h"

constinit const RenumberColumn kRenumberColumnTable[kRenumberColumnCount] = {
    {0x1, 0, "change", false},
    {0x2, 1, "traitlot", false},
    {0x4, 2, "key", false},
    {0x8, 3, "job", true},
    {0x10, 4, "key", true},
    {0x20, 5, "value", true},
    {0x40, 6, "text", true},
    {0x80, 7, "word", true},
    {0x100, 8, "copychg", false},
    {0x200, 9, "mergechg", false},
    {0x400, 10, "highchg", false},
    {0x800, 11, "workchange", false},
    {0x1000, 12, "shelf", false},
    {0x2000, 13, "fromchange", false},
    {0x4000, 14, "basechange", false},
    {0x8000, 15, "startfromchange", false},
    {0x10000, 16, "endfromchange", false},
    {0x20000, 17, "starttochange", false},
    {0x40000, 18, "endtochange", false},
};

namespace {

// The change columns of a stream, whose missing mappings keep the old
// value: a stream's history may name changes the merge never saw.
bool IsStreamChangeColumn(const char *name) {
  for (const char *stream_column :
       {"STchange", "STcopychg", "STmergechg", "SThighchg"}) {
    if (std::strcmp(name, stream_column) == 0) return true;
  }
  return false;
}

// Whether two rows of record hold the same values as the table tells them
// apart: names under the case mode, the rest exactly. Raw byte buffers,
// which their type's compare never tells apart, are compared byte by byte.
bool SameValues(const DbRecord &record, const char *a, const char *b) {
  for (int c = 0; c < record.Count(); ++c) {
    const DbAttr &attr = record.Attr(c);
    const char *x = a + attr.offset;
    const char *y = b + attr.offset;
    if (!attr.type->IsText() &&
        dynamic_cast<const DbvTypeOctets *>(attr.type) != nullptr) {
      const StrBuf &bx = *DbvTypeOctets::Buf(x);
      const StrBuf &by = *DbvTypeOctets::Buf(y);
      if (bx.Length() != by.Length() ||
          std::memcmp(bx.Text(), by.Text(), bx.Length()) != 0) {
        return false;
      }
    } else if (attr.type->Compare(x, y) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

void Merger::FindRenumberColumns(uint32_t mask, const DbRecord &record,
                                 const StrPtr &table_name, int32_t *columns,
                                 Error *e) {
  for (int i = 0; i < kRenumberColumnCount; ++i) columns[i] = -1;
  for (int c = 0; c < record.Count(); ++c) {
    const char *name = record.Attr(c).name;
    if (!name || std::strlen(name) < 2) continue;
    for (int i = 0; i < kRenumberColumnCount; ++i) {
      const RenumberColumn &entry = kRenumberColumnTable[i];
      if ((mask & entry.mask) &&
          CompareByCaseMode(name + 2, entry.suffix) == 0) {
        columns[i] = c;
      }
    }
  }
  for (int i = 0; i < kRenumberColumnCount; ++i) {
    if ((mask & kRenumberColumnTable[i].mask) && columns[i] < 0) {
      e->AddMessage(MsgQuillfuse::kNoRenumberField[i]).AddArg(table_name);
    }
  }
}

void Merger::MergeSorted(int32_t sides, uint32_t mask, int table, Error *e) {
  const DbRecordIo *record = output_table_->RecordIo();
  int32_t columns[kRenumberColumnCount];
  FindRenumberColumns(mask, *record, table_name_, columns, e);
  if (e->Failed()) return;
  uint8_t active[kRenumberColumnCount];
  const int active_count = ActiveColumns(columns, active);
  // Rows in the table's key order, compared by the key columns alone: two
  // rows of one key are the same row of the two servers, left first.
  const DbRecordDb *key = GetDbTableList()[table].recordDb;
  // A pipe without a table object has no rows (and no record of its own).
  const bool want_left =
      (sides == kSideLeft || sides == kSideNotGiven) && left_pipe_->Record();
  const bool want_right =
      (sides == kSideRight || sides == kSideNotGiven) && right_pipe_->Record();
  RowBuffer left(want_left ? left_pipe_->Record() : record);
  RowBuffer right(want_right ? right_pipe_->Record() : record);
  if (want_left) left_pipe_->Position(nullptr);
  if (want_right) right_pipe_->Position(nullptr);
  // A side whose read failed ends the merge: the other side is not read
  // with the failed error, which its table would only refuse.
  bool have_left = want_left && left_pipe_->Get(left.Data(), e);
  bool have_right =
      want_right && !e->Failed() && right_pipe_->Get(right.Data(), e);
  while (!e->Failed() && (have_left || have_right)) {
    int order = 0;
    if (!have_left) {
      order = 1;
    } else if (!have_right) {
      order = -1;
    } else {
      order = key->Compare(left.Data(), right.Data(), nullptr, nullptr, 0);
    }
    if (order <= 0) {
      WriteSortedRow(table, columns, active, active_count, left.Data(),
                     kRowLeft, e);
    }
    if (order >= 0) {
      // Only rows of one key in the sources meet in the output: the maps
      // give the two sides' numbers apart.
      over_left_row_ = order == 0;
      WriteSortedRow(table, columns, active, active_count, right.Data(),
                     kRowRight, e);
      over_left_row_ = false;
    }
    if (e->Failed()) break;
    if (order <= 0) have_left = left_pipe_->Get(left.Data(), e);
    if (order >= 0 && !e->Failed()) {
      have_right = right_pipe_->Get(right.Data(), e);
    }
  }
}

void Merger::WriteSortedRow(int table, const int32_t *columns,
                            const uint8_t *active, int active_count,
                            char *row, int32_t side, Error *e) {
  current_side_ = side;
  kept_changes_.Forget();
  if (table == kTableStreamviewx && !MapsViewLineChange(row, side, e)) return;
  // Without -f the checks refused identities both sides hold.
  if (force && side == kRowRight &&
      (table == kTableChange || table == kTableChangex ||
       table == kTableChangeidx) &&
      SettlesIdentityClash(table, output_table_->RecordIo(), row, e)) {
    return;
  }
  // Attachment names move with the right side's attachment numbers before
  // the row's changes are renumbered.
  if (ReviewHooks *review = ReviewMerger()) {
    const bool right = side == kRowRight;
    switch (table) {
      case kTableRevdx:
      case kTableRevhx:
      case kTableRevbx:
        review->fixRevAttachment(row, right);
        if (review->attachmentMeets(e)) {
          RejectRow(output_table_->RecordIo(), row, e);
          return;
        }
        break;
      case kTableRevcx:
        if (right) review->fixRevcxAttachment(row, right);
        break;
      case kTableDesc:
        if (right) review->fixDescAttachment(row, right);
        break;
      default:
        break;
    }
  }
  RenumberActive(columns, active, active_count, output_table_->RecordIo(), row,
                 side, e);
}

int Merger::ActiveColumns(const int32_t *columns, uint8_t *active) {
  int count = 0;
  for (int i = 0; i < kRenumberColumnCount; ++i) {
    if (columns[i] >= 0) active[count++] = static_cast<uint8_t>(i);
  }
  return count;
}

void Merger::RenumberRow(const int32_t *columns, const DbRecordIo *record,
                         char *row, int32_t side, Error *e) {
  uint8_t active[kRenumberColumnCount];
  const int active_count = ActiveColumns(columns, active);
  RenumberActive(columns, active, active_count, record, row, side, e);
}

void Merger::RenumberActive(const int32_t *columns, const uint8_t *active,
                            int active_count, const DbRecordIo *record,
                            char *row, int32_t side, Error *e) {
  // The numbers kept for this row are told once it is written, and
  // forgotten whatever becomes of it.
  struct ForgetKept {
    KeptChanges &kept;
    ~ForgetKept() { kept.Forget(); }
  } forget{kept_changes_};
  int64_t traitlot = 0;
  const bool checks = side == kRowRight && !rejected_.Empty();
  if (checks && RejectsNamingRejected(columns, active, active_count, record,
                                      row, &traitlot, e)) {
    return;
  }
  MapActive(columns, active, active_count, record, row, side, e);
  if (e->Severity() == kSeverityWarning) {
    RejectRow(record, row, e);
    return;
  }
  const int lot_column = columns[kRenumberTraitLotKind];
  const DbAttr *lot =
      lot_column >= 0 && table_index_ >= 0 && table_index_ <= kTableTraits
          ? &record->Attr(lot_column)
          : nullptr;
  if (lot && table_index_ == kTableTraits && side == kRowLeft &&
      traitlot_uses_.AnyReplacedLeft() && !e->Failed()) {
    const int64_t number = NumberValue(*lot, row);
    if (traitlot_uses_.OnlyReplacedName(number)) {
      e->AddMessage(MsgQuillfuse::kRowOfRejectedTraitLot)
          .AddArg(table_name_)
          .AddArg(LeftPath())
          .AddArgInt64(number);
      RejectRow(record, row, e);
      return;
    }
  }
  if (table_index_ == kTableTraits) lot = nullptr;
  // Every table merged in key order may hold rows of both sides under one
  // key, whether or not the rule renumbers a column of it.
  if (reject_collisions_ && side == kRowRight && !e->Failed()) {
    if (OutputHasKey(record, row, e)) {
      RejectCollision(record, row, RejectedReference(), e);
      if (checks) rejected_.NoteTraitLot(traitlot, true);
      return;
    }
  } else if (over_left_row_ && side == kRowRight && !e->Failed()) {
    RejectReplacedInOutput(record, row, e, kRowLeft, lot);
    if (e->Failed()) return;
  }
  output_table_->Put(row, e);
  if (kept_changes_.AnyNoted() && !e->Failed()) {
    ReportKeptChanges(record, row, e);
  }
  if (checks) rejected_.NoteTraitLot(traitlot, false);
  if (lot && !e->Failed()) traitlot_uses_.Written(NumberValue(*lot, row));
}

void Merger::MapActive(const int32_t *columns, const uint8_t *active,
                       int active_count, const DbRecordIo *record, char *row,
                       int32_t side, Error *e) {
  // The error is tested only after a look-up, the one thing in the loop
  // that sets it: the loop runs for every row of every table.
  for (int a = e->Failed() ? active_count : 0; a < active_count; ++a) {
    const int i = active[a];
    const RenumberColumn &entry = kRenumberColumnTable[i];
    const DbAttr &attr = record->Attr(columns[i]);
    if (entry.by_name) {
      StrBuf &text = TextValue(attr, row);
      if (!text.Length()) continue;
      StrBuf mapped;
      job_map_->MapName(current_side_, text, &mapped, e);
      if (e->Failed()) break;
      text = mapped;
      continue;
    }
    const int64_t old_value = NumberValue(attr, row);
    int64_t mapped;
    if (!MapNumberColumn(entry.kind, side, old_value, &mapped, e)) continue;
    if (entry.kind == kRenumberTraitLotKind) {
      if (e->Failed()) break;
      SetNumberValue(attr, row, mapped);
      continue;
    }
    // Only a miss answers kNoChange, and only a miss sets the error.
    if (mapped == BaseChangeMap::kNoChange && e->Failed()) {
      if (!IsStreamChangeColumn(attr.name)) break;
      // A right-side change moves with the right side's numbers (merge
      // and append move none); a left-side one stays.
      e->Reset();
      SetNumberValue(attr, row,
                     kept_changes_.Keep(side, old_value, RightShift()));
      continue;
    }
    SetNumberValue(attr, row, mapped);
  }
}

int64_t Merger::MapOrKeepChange(int64_t old, int32_t side, Error *e) {
  if (old == 0 || old == BaseChangeMap::kNoChange) return old;
  const int64_t mapped = change_map_->MapNumber(side, old, e);
  if (!e->Failed()) return mapped;
  e->Reset();
  return kept_changes_.Keep(side, old, RightShift());
}

bool Merger::MapsViewLineChange(char *row, int32_t side, Error *e) {
  const DbRecordIo *record = output_table_->RecordIo();
  StrBuf &text = TextValue(record->Attr(record->IndexOf("SXchange")), row);
  if (!text.Length()) return true;
  // A specifier that is no plain change number stays as it is.
  Error unread;
  int64_t number = 0;
  DmvTypeChange::Scan(&number, text, &unread);
  if (unread.Failed() || number == 0) return true;
  if (RejectsForChange(record, row, side, number, e)) return false;
  const int64_t mapped = MapOrKeepChange(number, side, e);
  if (mapped != number) text.Set(NumText(mapped));
  return !e->Failed();
}

void Merger::ReportKeptChanges(const DbRecordIo *record, const char *row,
                               Error *e) {
  // The row is named by the entity it is of: its first column naming a
  // client or stream.
  StrPtr entity;
  for (int c = 0; c < record->Count(); ++c) {
    const DbAttr &attr = record->Attr(c);
    if (std::strcmp(attr.type->TypeName(), "domain") == 0) {
      entity = TextValue(attr, row);
      break;
    }
  }
  kept_changes_.ForEachMeeting(
      change_map_.get(),
      [this](int32_t side, int64_t old) {
        return ChangeWentToRejects(side, old);
      },
      e,
      [&](int32_t side, int64_t old, const KeptChanges::Holder &holder) {
        Error line;
        line.AddMessage(MsgQuillfuse::kKeptChangeMeetsChange)
            .AddArg(table_name_)
            .AddArg(entity)
            .AddArg(side == kRowLeft ? LeftPath() : RightPath())
            .AddArgInt64(old)
            .AddArgInt64(holder.number)
            .AddArgInt64(holder.old)
            .AddArg(holder.side == kRowLeft ? LeftPath() : RightPath());
        ProcessErrorReporter().ReportError(
            line, ErrorReporter::kReportHeader | ErrorReporter::kReportHook);
      });
}

bool Merger::RejectsNamingRejected(const int32_t *columns,
                                   const uint8_t *active, int active_count,
                                   const DbRecordIo *record, char *row,
                                   int64_t *traitlot, Error *e) {
  RejectedReference reference;
  FindRejectedReference(columns, active, active_count, record, row,
                        &reference, traitlot);
  if (reference.kind == RejectedReference::kNone) return false;
  // The row goes to the rejects as its source holds it. A row whose key
  // the output holds is worded as the collision it also is.
  bool key_met = false;
  if (reject_collisions_ && active_count > 0) {
    RowBuffer mapped(record);
    CopyRow(record, row, mapped.Data());
    Error miss;
    MapActive(columns, active, active_count, record, mapped.Data(), kRowRight,
              &miss);
    key_met = !miss.Failed() && OutputHasKey(record, mapped.Data(), e);
  }
  if (!e->Failed()) {
    RejectCollision(record, row, key_met ? RejectedReference() : reference,
                    e);
  }
  rejected_.NoteTraitLot(*traitlot, true);
  return true;
}

void Merger::CopyRow(const DbRecordIo *record, const char *from, char *to) {
  for (int c = 0; c < record->Count(); ++c) {
    const DbAttr &attr = record->Attr(c);
    attr.type->Copy(to + attr.offset, from + attr.offset);
  }
}

bool Merger::OutputHasKey(const DbRecordIo *record, const char *row,
                          Error *e) {
  // Looked up in a copy: a found row's columns would overwrite the probe.
  RowBuffer probe(record);
  CopyRow(record, row, probe.Data());
  return !e->Failed() && output_table_->Get(probe.Data(), e) != 0;
}

void Merger::RejectReplaced(const DbRecordIo *record, char *replaced,
                            const char *row, Error *e, int32_t replaced_side) {
  if (SameValues(*record, replaced, row)) return;
  const bool left = replaced_side == kRowLeft;
  e->AddMessage(MsgQuillfuse::kRowReplaced)
      .AddArg(table_name_)
      .AddArg(left ? LeftPath() : RightPath())
      .AddArg(left ? RightPath() : LeftPath());
  left_out_.ReplacedRow(left);
  RejectRow(record, replaced, e);
}

void Merger::RejectReplacedInOutput(const DbRecordIo *record, const char *row,
                                    Error *e, int32_t replaced_side,
                                    const DbAttr *traitlot) {
  RowBuffer stored(record);
  CopyRow(record, row, stored.Data());
  if (output_table_->Get(stored.Data(), e) && !e->Failed()) {
    if (traitlot && replaced_side == kRowLeft &&
        !SameValues(*record, stored.Data(), row)) {
      traitlot_uses_.ReplacedLeft(NumberValue(*traitlot, stored.Data()));
    }
    RejectReplaced(record, stored.Data(), row, e, replaced_side);
  }
}

void Merger::RejectCollision(const DbRecordIo *record, char *row,
                             const RejectedReference &reference, Error *e) {
  const StrPtr &root = RightPath();
  const RejectedEntities::JobMeeting *meeting = nullptr;
  if (std::strcmp(table_name_.Text(), "db.job") == 0 && !reject_collisions_) {
    meeting = rejected_.FindJob(
        TextValue(record->Attr(record->IndexOf("JOjob")), row));
  }
  if (std::strcmp(table_name_.Text(), "db.change") == 0) {
    const DbAttr &change = record->Attr(record->IndexOf("CHchange"));
    e->AddMessage(MsgQuillfuse::kChangeCollision)
        .AddArgInt64(NumberValue(change, row))
        .AddArg(root);
  } else if (meeting) {
    e->AddMessage(MsgQuillfuse::kJobNameCollision)
        .AddArg(TextValue(record->Attr(record->IndexOf("JOjob")), row))
        .AddArg(root)
        .AddArgText(meeting->new_name.c_str())
        .AddArgText(meeting->other.c_str())
        .AddArg(meeting->other_side == kRowLeft ? LeftPath() : root);
  } else if (std::strcmp(table_name_.Text(), "db.job") == 0) {
    e->AddMessage(MsgQuillfuse::kJobCollision)
        .AddArg(TextValue(record->Attr(record->IndexOf("JOjob")), row))
        .AddArg(root);
  } else if (reference.kind == RejectedReference::kChange) {
    e->AddMessage(MsgQuillfuse::kRowOfRejectedChange)
        .AddArg(table_name_)
        .AddArg(root)
        .AddArgInt64(reference.number);
  } else if (reference.kind == RejectedReference::kJob) {
    e->AddMessage(MsgQuillfuse::kRowOfRejectedJob)
        .AddArg(table_name_)
        .AddArg(root)
        .AddArg(reference.job);
  } else if (reference.kind == RejectedReference::kTraitLot) {
    e->AddMessage(MsgQuillfuse::kRowOfRejectedTraitLot)
        .AddArg(table_name_)
        .AddArg(root)
        .AddArgInt64(reference.number);
  } else {
    e->AddMessage(MsgQuillfuse::kRowCollision).AddArg(table_name_).AddArg(root);
  }
  ++collided_rows_;
  RejectRow(record, row, e);
}

void Merger::RejectRow(const DbRecordIo *record, char *row, Error *e) {
  constexpr int kFlags = ErrorReporter::kReportHeader | ErrorReporter::kReportHook;
  ProcessErrorReporter().ReportError(*e, kFlags);
  e->Reset();
  if (!rejects_) return;
  rejects_->PutRecord(table_name_, record, DbJournal::kPv, row, e);
  rejects_->Flush(e);
  ProcessErrorReporter().ReportError(*e, kFlags);
}
