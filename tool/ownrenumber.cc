// The tables whose changes and jobs the generic renumbering cannot reach:
// numbers held in several columns with a fall-back of their own (templates),
// inside paths and texts (resolves of shelved files, working files), in rows
// that carry two changes (job resolves), or in job texts and index entries
// that are first sorted out by job side or handed to the code-review merge.
// Each rule reads the left source, then the right one, one row at a time.
#include <cstring>

#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dmvtype.h"
#include "db/dmvutil.h"
#include "schema/tablelist.h"
#include "tool/jobtext.h"
#include "tool/merger.h"
#include "tool/reviewhooks.h"
#include "tool/rowvalues.h"

namespace {

// The job field that holds the job's own name.
constexpr int64_t kJobNameField = 101;
// Index entries above the last job field, up to this one, are the
// code-review product's.
constexpr int64_t kLastReviewField = 1708;
// The code-review product's own entries: those a side whose code-review
// data the run leaves out takes with it.
constexpr int64_t kFirstReviewDataField = 1001;
constexpr int64_t kLastReviewDataField = 1801;

// The "db.bodtext" row that holds the highest field code handed out past
// the codes of the form types' own ranges, shared by every form type.
constexpr char kFieldCodeCounter[] = "globalMaxFieldCode";
constexpr int64_t kFieldCodeCounterAttr = 3;

// Renumbering masks: a job key; also its text; an index value; also its
// word.
constexpr uint32_t kJobKey = 0x10;
constexpr uint32_t kJobKeyAndText = 0x50;
constexpr uint32_t kJobValue = 0x20;
constexpr uint32_t kJobValueAndWord = 0xa0;

const DbAttr &Column(const DbRecordIo *record, const char *name) {
  return record->Attr(record->IndexOf(name));
}

// *path becomes "//", number and rest.
void SetChangePath(StrBuf *path, int64_t number, const StrPtr &rest) {
  StrBuf made;
  made.AppendText("//");
  made.AppendStr(NumText(number));
  made.AppendStr(rest);
  path->Set(made);
}

}  // namespace

bool Merger::RejectsForTemplate(const DbRecordIo *record,
                                const char *const *numbers,
                                const DbAttr &text_column, char *row,
                                int32_t side, Error *e) {
  if (side != kRowRight || rejected_.Empty()) return false;
  for (const char *const *name = numbers; *name; ++name) {
    if (RejectsForChange(record, row, side,
                         NumberValue(Column(record, *name), row), e)) {
      return true;
    }
  }
  const StrBuf &text = TextValue(text_column, row);
  if (!text.Length()) return false;
  Error unread;
  int64_t number = 0;
  DmvTypeChange::Scan(&number, text, &unread);
  return !unread.Failed() && RejectsForChange(record, row, side, number, e);
}

template <typename Each, typename Between>
void Merger::ForEachSourceRow(Error *e, Each each, Between between) {
  for (int32_t side : {kRowLeft, kRowRight}) {
    if (e->Failed()) return;
    if (side == kRowRight) between();
    if (e->Failed()) return;
    DbPipe *pipe = side == kRowLeft ? left_pipe_ : right_pipe_;
    if (!pipe->Record()) continue;
    pipe->Position(nullptr);
    RowBuffer row(pipe->Record());
    while (!e->Failed() && pipe->Get(row.Data(), e)) {
      current_side_ = side;
      each(row.Data(), side);
    }
  }
}

bool Merger::TakesJobs(int32_t side) const {
  return job_side == kSideNotGiven ||
         job_side == (side == kRowLeft ? kSideLeft : kSideRight);
}

void Merger::MergeTemplateTable(const char *const *numbers,
                                const char *text_column, Error *e) {
  const DbRecordIo *record = output_table_->RecordIo();
  const DbAttr &text = Column(record, text_column);
  ForEachSourceRow(
      e,
      [&](char *row, int32_t side) {
        kept_changes_.Forget();
        if (RejectsForTemplate(record, numbers, text, row, side, e)) return;
        // A template may name changes the merge never saw: without a
        // mapping the number stays, moved with the right side's numbers.
        for (const char *const *name = numbers; *name; ++name) {
          const DbAttr &column = Column(record, *name);
          SetNumberValue(column, row,
                         MapOrKeepChange(NumberValue(column, row), side, e));
        }
        StrBuf &change = TextValue(text, row);
        if (change.Length()) {
          int64_t number = 0;
          DmvTypeChange::Scan(&number, change, e);
          if (e->Failed()) {
            e->Reset();
          } else {
            change.Set(NumText(MapOrKeepChange(number, side, e)));
          }
        }
        output_table_->Put(row, e);
        if (kept_changes_.AnyNoted() && !e->Failed()) {
          ReportKeptChanges(record, row, e);
        }
      },
      [] {});
  kept_changes_.Forget();
}

void Merger::MergeTemplates(Error *e) {
  static const char *const kNumbers[] = {"TVchange", nullptr};
  MergeTemplateTable(kNumbers, "TVcmap", e);
}

void Merger::MergeTemplatesX(Error *e) {
  static const char *const kNumbers[] = {"TSshelf", "TSwchange", "TSochange",
                                         nullptr};
  MergeTemplateTable(kNumbers, "TScmap", e);
}

void Merger::MergeTemplateWX(Error *e) {
  static const char *const kNumbers[] = {"TWwchange", "TWochange", nullptr};
  MergeTemplateTable(kNumbers, "TWcmap", e);
}

void Merger::MergeResolveX(Error *e) {
  const DbRecordIo *record = output_table_->RecordIo();
  const DbAttr &tfile = Column(record, "RStfile");
  ForEachSourceRow(
      e,
      [&](char *row, int32_t side) {
        StrBuf &path = TextValue(tfile, row);
        // A path of a shelf begins with its change: "//123/depot/x".
        if (path.Length() >= 2 && HasNumericFirstComponent(path)) {
          const int64_t old = ParseInt64(path.Text() + 2);
          if (RejectsForChange(record, row, side, old, e)) return;
          const int64_t mapped = change_map_->MapNumber(side, old, e);
          if (e->Failed()) {
            RejectRow(record, row, e);
            return;
          }
          if (mapped != old) {
            const char *rest = static_cast<const char *>(
                std::memchr(path.Text() + 2, '/', path.Length() - 2));
            SetChangePath(
                &path, mapped,
                rest ? StrPtr(rest, static_cast<uint32_t>(path.End() - rest))
                     : StrPtr());
          }
        }
        output_table_->Put(row, e);
      },
      [] {});
}

void Merger::MergeWorkingX(Error *e) {
  const DbRecordIo *record = output_table_->RecordIo();
  const DbAttr &cfile = Column(record, "WOcfile");
  const DbAttr &dfile = Column(record, "WOdfile");
  const DbAttr &client = Column(record, "WOclient");
  const DbAttr &change = Column(record, "WOchange");
  const DbAttr &traitlot = Column(record, "WOtraitlot");
  ForEachSourceRow(
      e,
      [&](char *row, int32_t side) {
        const int64_t old = NumberValue(change, row);
        const int64_t old_traitlot = NumberValue(traitlot, row);
        // A right traitlot that only rejected rows name goes with them.
        if (RejectsForChange(record, row, side, old, e)) {
          rejected_.NoteTraitLot(old_traitlot, true);
          return;
        }
        const int64_t mapped = change_map_->MapNumber(side, old, e);
        if (e->Failed()) {
          RejectRow(record, row, e);
          return;
        }
        // The shelved file's attributes are renumbered with the attribute
        // table, as a revision's are.
        if (old_traitlot != 0 && old_traitlot != TraitMap::kNoTraitLot) {
          const int64_t new_traitlot =
              trait_map_->MapTraitLot(side, old_traitlot, e);
          if (e->Failed()) {
            RejectRow(record, row, e);
            return;
          }
          SetNumberValue(traitlot, row, new_traitlot);
        }
        if (mapped != old) {
          // The shelf's files live under "//<change>", the depot path's
          // own "//" giving one "/".
          const StrBuf &depot = TextValue(dfile, row);
          SetChangePath(&TextValue(cfile, row), mapped,
                        depot.Length()
                            ? StrPtr(depot.Text() + 1, depot.Length() - 1)
                            : StrPtr());
          TextValue(client, row).Set(NumText(mapped));
          SetNumberValue(change, row, mapped);
        }
        if (side == kRowRight) rejected_.NoteTraitLot(old_traitlot, false);
        output_table_->Put(row, e);
      },
      [] {});
}

void Merger::MergeBodResolve(Error *e) {
  const DbRecordIo *record = output_table_->RecordIo();
  const DbAttr &from = Column(record, "BRfromchange");
  const DbAttr &base = Column(record, "BRbasechange");
  // 0 and the largest value name no change, as in every renumbered column:
  // a resolve without a base change is no reason to reject it.
  auto map = [&](int64_t old, int32_t side) {
    if (old == 0 || old == BaseChangeMap::kNoChange) return old;
    return change_map_->MapNumber(side, old, e);
  };
  ForEachSourceRow(
      e,
      [&](char *row, int32_t side) {
        if (RejectsForChange(record, row, side, NumberValue(from, row), e) ||
            RejectsForChange(record, row, side, NumberValue(base, row), e)) {
          return;
        }
        const int64_t new_from = map(NumberValue(from, row), side);
        const int64_t new_base = map(NumberValue(base, row), side);
        if (e->Failed()) {
          RejectRow(record, row, e);
          return;
        }
        SetNumberValue(from, row, new_from);
        SetNumberValue(base, row, new_base);
        output_table_->Put(row, e);
      },
      [] {});
}

void Merger::MergeBodText(Error *e) {
  const DbRecordIo *record = output_table_->RecordIo();
  int32_t key_columns[kRenumberColumnCount];
  int32_t name_columns[kRenumberColumnCount];
  FindRenumberColumns(kJobKey, *record, table_name_, key_columns, e);
  FindRenumberColumns(kJobKeyAndText, *record, table_name_, name_columns, e);
  if (e->Failed()) return;
  const DbAttr &key = Column(record, "BTkey");
  const DbAttr &field = Column(record, "BTattr");
  ForEachSourceRow(
      e,
      [&](char *row, int32_t side) {
        // The job texts of a side whose jobs are not taken never come
        // here: its pipe took them out (LeaveUntakenJobRows).
        const StrBuf &name = TextValue(key, row);
        if (RejectsForJob(record, row, side, name, e)) return;
        // A key with a digit is a job's.
        if (HasDigit({name.Text(), name.Length()})) {
          RenumberRow(NumberValue(field, row) == kJobNameField ? name_columns
                                                               : key_columns,
                      record, row, side, e);
          return;
        }
        // Form definitions both sides hold: the right one is written over
        // the left one, which must not vanish unseen.
        if (side == kRowRight) {
          if (KeepsLargerFieldCode(record, row, e)) return;
          RejectReplacedInOutput(record, row, e);
          if (e->Failed()) return;
        }
        output_table_->Put(row, e);
      },
      [] {});
}

bool Merger::KeepsLargerFieldCode(const DbRecordIo *record, char *row,
                                  Error *e) {
  const DbAttr &key = Column(record, "BTkey");
  if (NumberValue(Column(record, "BTattr"), row) != kFieldCodeCounterAttr ||
      CompareByCaseMode(TextValue(key, row).Text(), kFieldCodeCounter) != 0) {
    return false;
  }
  RowBuffer left(record);
  CopyRow(record, row, left.Data());
  if (!output_table_->Get(left.Data(), e) || e->Failed()) return false;
  // A counter that does not read as a number is left to the usual rule.
  const DbAttr &text = Column(record, "BTtext");
  int64_t left_code = 0;
  int64_t right_code = 0;
  if (!ParseInt64Whole(TextValue(text, left.Data()).Text(), &left_code) ||
      !ParseInt64Whole(TextValue(text, row).Text(), &right_code) ||
      left_code <= right_code) {
    return false;
  }
  RejectReplaced(record, row, left.Data(), e, kRowRight);
  return true;
}

bool Merger::AsksReviewEntryOwner(int64_t id, int32_t side) const {
  return ReviewMerger() && id > kLastJobField && id <= kLastReviewField &&
         !(id >= kFirstReviewDataField && id <= kLastReviewDataField &&
           LeavesReviewDataOf(side));
}

void Merger::CountLeavingIndexEntries(Error *e) {
  if (index_entries_counted_ || !diverted_ || !ReviewMerger()) return;
  index_entries_counted_ = true;
  const DbRecordIo *record = GetDbTableList()[kTableIxtext].recordIo;
  const DbAttr &word = Column(record, "ITword");
  const DbAttr &field = Column(record, "ITattr");
  const DbAttr &value = Column(record, "ITvalue");
  for (int32_t side : {kRowLeft, kRowRight}) {
    if (!rejected_.AnyLeavingChange(side)) continue;
    Root(side)->ForEachRow(
        kTableIxtext, e, [&](const DbRecord *, const char *row) {
          const int64_t id = NumberValue(field, row);
          if (!AsksReviewEntryOwner(id, side)) return true;
          RejectedReference owner;
          if (review_hooks_->indexEntryOwner(
                  TextValue(word, row), static_cast<int32_t>(id),
                  TextValue(value, row), side == kRowRight, &owner) &&
              owner.kind == RejectedReference::kLeavingChange) {
            CountOnForceLine(side, kTableIxtext, owner.number);
          }
          return true;
        });
    if (e->Failed()) return;
  }
}

void Merger::MergeIxText(Error *e) {
  const DbRecordIo *record = output_table_->RecordIo();
  int32_t value_columns[kRenumberColumnCount];
  int32_t name_columns[kRenumberColumnCount];
  FindRenumberColumns(kJobValue, *record, table_name_, value_columns, e);
  FindRenumberColumns(kJobValueAndWord, *record, table_name_, name_columns, e);
  if (e->Failed()) return;
  const DbAttr &word = Column(record, "ITword");
  const DbAttr &field = Column(record, "ITattr");
  const DbAttr &value = Column(record, "ITvalue");
  const bool review_entries = review_hooks_ && (review_mode == kReviewRight ||
                                                review_mode == kReviewBoth);
  ForEachSourceRow(
      e,
      [&](char *row, int32_t side) {
        const int64_t id = NumberValue(field, row);
        if (id <= kLastJobField) {
          // Those of a side whose jobs are not taken were taken out with
          // its pipe (LeaveUntakenJobRows).
          StrBuf &job = TextValue(value, row);
          if (RejectsForJob(record, row, side, job, e)) return;
          StrBuf mapped;
          job_map_->MapName(side, job, &mapped, e);
          // A job without a mapping is rejected by the renumbering below.
          const bool renamed =
              e->Failed() || CompareByCaseMode(mapped.Text(), job.Text()) != 0;
          e->Reset();
          if (renamed) {
            RenumberRow(id == kJobNameField ? name_columns : value_columns,
                        record, row, side, e);
            return;
          }
        } else if (id >= kFirstReviewDataField && id <= kLastReviewDataField &&
                   review_mode == kReviewRemove) {
          // Dropped as -sz drops the records they stand for: written, they
          // would name records the output lacks.
          return;
        } else if (id >= kFirstReviewDataField &&
                   id <= kLastReviewDataField && LeavesReviewDataOf(side)) {
          // Counted in its side's report where entries are handed, and kept
          // as the source holds it.
          if (id <= kLastReviewField && review_entries) {
            StrBuf read_word(TextValue(word, row)),
                read_value(TextValue(value, row));
            review_hooks_->handleIndexEntry(&read_word,
                                            static_cast<int32_t>(id),
                                            &read_value, side == kRowRight, e);
            if (e->Failed()) return;
          }
          RejectUntakenReviewRow(record, row, e);
          return;
        } else if (AsksReviewEntryOwner(id, side)) {
          const bool owners = rejected_.NamesLeaving(side);
          RejectedReference owner;
          if (!review_entries) {
            // Taken as the source holds it (-sl), unless it goes with a
            // changelist or record that left.
            if (owners && review_hooks_->indexEntryOwner(
                              TextValue(word, row), static_cast<int32_t>(id),
                              TextValue(value, row), side == kRowRight,
                              &owner)) {
              RejectReviewOwnedRow(kTableIxtext, side, record, row, owner, e);
              return;
            }
          } else {
            // The entry as it came, in case it goes with a rejected
            // changelist or a record that went with one.
            StrBuf read_word, read_value;
            if (owners) {
              read_word.Set(TextValue(word, row));
              read_value.Set(TextValue(value, row));
            }
            review_hooks_->handleIndexEntry(
                &TextValue(word, row), static_cast<int32_t>(id),
                &TextValue(value, row), side == kRowRight, e);
            if (e->Failed()) return;
            if (owners && review_hooks_->rejectedOwner(&owner)) {
              TextValue(word, row).Set(read_word);
              TextValue(value, row).Set(read_value);
              RejectReviewOwnedRow(kTableIxtext, side, record, row, owner, e);
              return;
            }
          }
        }
        output_table_->Put(row, e);
      },
      [&] {
        if (review_hooks_) review_hooks_->printSideReport(false);
      });
  if (review_hooks_) review_hooks_->printSideReport(true);
}
