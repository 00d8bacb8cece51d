// The loaders of the merger: the counters, changelists, traits and jobs of
// both sources, read before any table is merged. The counters and
// changelists of the two roots are paired by merge joins of their
// key-ordered scans, so nothing is sorted in memory.
#include <cstring>
#include <memory>

#include "db/dbpipe.h"
#include "db/dbpipejoin.h"
#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "db/dbvtype.h"
#include "db/dmvtype.h"
#include "schema/tablelist.h"
#include "tool/avltree.h"
#include "tool/changemap.h"
#include "tool/counterformulas.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/keptchanges.h"
#include "tool/outputnumbers.h"
#include "tool/rowvalues.h"
#include "tool/sourcejoin.h"

namespace {

// Reads a text column of an unpacked row: the column's attribute gives its offset in the row,
// where a string buffer is stored.
const StrBuf &TextColumn(const DbRecordIo *io, int column, const char *row) {
  return *DbvTypeOctets::Buf(row + io->Attr(column).offset);
}

// Copies the eight bytes at the column's offset instead of casting, so the value need not be
// aligned in the row.
int64_t Int64Column(const DbRecordIo *io, int column, const char *row) {
  int64_t v;
  std::memcpy(&v, row + io->Attr(column).offset, sizeof v);
  return v;
}

// Scans one table of a root in key order.
template <typename Each>
void ScanTable(MergeRoot *root, int table, Error *e, Each each) {
  // The pipe reads the root's table in key order; with no record layout there is nothing to scan,
  // and each is never called.
  std::unique_ptr<DbPipe> pipe(root->OpenPipe(table));
  if (!pipe->Record()) return;
  // One row buffer is reused for every row, so each must copy whatever it keeps; the scan stops at
  // the first failure in *e, including one that each left there.
  char *row = pipe->Record()->NewRow();
  while (!e->Failed() && pipe->Get(row, e)) each(row);
  pipe->Record()->FreeRow(row);
}

}  // namespace

// Pairs the two roots' counters by name, so each name is stored once, with the larger side's value
// unless the name has a rule of its own; a name found on one side only counts the other as 0. For
// example, "foo" at 120 on the left and 80 on the right is stored as 120.
void Merger::LoadCounters(Error *e) {
  SourceJoin join(Root(kLeftRoot), Root(kRightRoot), kTableCounters,
                  "COname/COname");
  const DbRecordIo *io = join.Layout();
  const int name_column = io->IndexOf("COname");
  const int value_column = io->IndexOf("COvalue");
  bool have_change = false;
  int64_t left_change = 0;
  int64_t right_change = 0;
  while (join.Next(e)) {
    const char *row = join.HasLeft() ? join.Left() : join.Right();
    const StrBuf &name = TextColumn(io, name_column, row);
    const int64_t left =
        join.HasLeft()
            ? ParseInt64(TextColumn(io, value_column, join.Left()).Text())
            : 0;
    const int64_t right =
        join.HasRight()
            ? ParseInt64(TextColumn(io, value_column, join.Right()).Text())
            : 0;
    int64_t value = left > right ? left : right;
    if (std::strcmp(name.Text(), "change") == 0) {
      // The merge type's formula gives the output's next change; a value past the last usable
      // change refuses the run, naming the larger side's root and value, the left one on a tie.
      value = NextChangeCounter(left, right);
      if (value > kLastUsableChange) {
        // Each side's counter passed the source checks; together they
        // leave no number. The larger one is what the user can mend.
        const bool left_larger = left >= right;
        e->AddMessage(MsgQuillfuse::kCounterOverflows)
            .AddArg(name)
            .AddArg(left_larger ? LeftPath() : RightPath())
            .AddArgInt64(left_larger ? left : right)
            .AddArgInt64(left_larger ? right : left);
        return;
      }
      left_change = left;
      right_change = right;
      have_change = true;
    } else if (std::strcmp(name.Text(), "job") == 0) {
      value = NextJobCounter(left, right);
    } else if (std::strcmp(name.Text(), "logger") == 0) {
      // The "logger" counter is never stored for the output.
      continue;
    }
    counters_->StoreInt64(name, value);
  }
  if (e->Failed()) return;
  // A run needs a nonzero "change" counter on both sides; a counter missing on either side, or
  // zero there, refuses the run.
  if (!have_change || left_change == 0 || right_change == 0) {
    e->AddMessage(MsgQuillfuse::kMissingChangeCounters);
  }
}

void Merger::LoadChanges(Error *e) {
  {
    // The join lives only in this block, so it is gone before the map is renumbered.
    SourceJoin join(Root(kLeftRoot), Root(kRightRoot), kTableChange,
                    "CHchange/CHchange");
    while (join.Next(e)) {
      if (join.HasLeft()) change_map_->AddChange(kRowLeft, join.Left(), e);
      if (join.HasRight()) change_map_->AddChange(kRowRight, join.Right(), e);
    }
  }
  if (e->Failed()) return;
  // Renumbering gives every loaded change its new number; each new number is then noted, per side,
  // as a number the output uses.
  change_map_->Renumber(e);
  if (e->Failed()) return;
  AVLIterator it(change_map_.get());
  while (const void *p = it.Next(e)) {
    const ChangeMapEntry *x = static_cast<const ChangeMapEntry *>(p);
    output_numbers_.Note(OutputNumbers::kChange, x->side, x->new_change);
  }
  if (e->Failed()) return;
  Report(2, "Loaded and sorted %d changes\n", change_map_->Count());
  // Kept numbers are noted before the summary change is raised, because that change must pass them
  // too.
  NoteKeptChangeNumbers(e);
  if (e->Failed()) return;
  RaiseSummaryChange(e);
}

void Merger::NoteKeptChangeNumbers(Error *e) {
  // The columns whose change numbers are kept without a mapping: a plain
  // number, or a specifier that may be one.
  struct Source {
    int table;
    // Null-terminated, so a table has at most four number columns; the stream view table has none,
    // only its text column.
    const char *numbers[5];
    const char *text;
  };
  static const Source kSources[] = {
      {kTableStream,
       {"STchange", "STcopychg", "STmergechg", "SThighchg", nullptr},
       nullptr},
      {kTableTemplate, {"TVchange", nullptr}, "TVcmap"},
      {kTableTemplatesx, {"TSshelf", "TSwchange", "TSochange", nullptr},
       "TScmap"},
      {kTableTemplatewx, {"TWwchange", "TWochange", nullptr}, "TWcmap"},
      {kTableStreamviewx, {nullptr}, "SXchange"},
  };
  for (int32_t side : {kRowLeft, kRowRight}) {
    MergeRoot *root = Root(side == kRowLeft ? kLeftRoot : kRightRoot);
    // Zero and the none marker name no change, and a number the side's map holds is noted already;
    // so only a miss is noted, as the number the row will keep.
    auto note = [&](int64_t old) {
      if (old == 0 || old == BaseChangeMap::kNoChange) return;
      // A miss is expected here, so it fails this local Error and never the run's.
      Error miss;
      change_map_->MapNumber(side, old, &miss);
      if (!miss.Failed()) return;
      output_numbers_.Note(OutputNumbers::kChange, side,
                           KeptChanges::KeptNumber(side, old, RightShift()));
    };
    for (const Source &source : kSources) {
      const DbRecordIo *io = GetDbTableList()[source.table].recordIo;
      ScanTable(root, source.table, e, [&](const char *row) {
        for (const char *const *name = source.numbers; *name; ++name) {
          note(NumberValue(io->Attr(io->IndexOf(*name)), row));
        }
        if (!source.text) return;
        const StrBuf &text = TextValue(io->Attr(io->IndexOf(source.text)), row);
        if (!text.Length()) return;
        Error unread;
        int64_t number = 0;
        // The text column may hold a change specifier that is not a number; text that does not
        // scan is skipped, not refused.
        DmvTypeChange::Scan(&number, text, &unread);
        if (!unread.Failed()) note(number);
      });
      if (e->Failed()) return;
    }
  }
}

void Merger::LoadTraits(Error *e) {
  const DbRecordIo *io = GetDbTableList()[kTableTraits].recordIo;
  const int traitlot_column = io->IndexOf("TTtraitlot");
  // One counter runs across both sides: with three new left traitlots the left gets 1 to 3 and the
  // first new right one gets 4; a traitlot for which AddTraitLot answers false takes no number.
  int64_t next = 1;
  for (int32_t side : {kRowLeft, kRowRight}) {
    if (e->Failed()) break;
    // Root(side) works because the row sides equal the source root indexes.
    ScanTable(Root(side), kTableTraits, e, [&](const char *row) {
      if (trait_map_->AddTraitLot(side, Int64Column(io, traitlot_column, row),
                                  next, e)) {
        output_numbers_.Note(OutputNumbers::kTraitLot, side, next++);
      }
    });
  }
  if (e->Failed()) return;
  Report(2, "Loaded and sorted %d attributes\n", trait_map_->Count());
}

void Merger::LoadJobs(Error *e) {
  // The job side chooses which sources are read: the left, the right, or both when none was given.
  if (job_side == kSideLeft || job_side == kSideNotGiven) {
    ScanTable(Root(kLeftRoot), kTableJob, e, [&](const char *row) {
      job_map_->AddJob(kRowLeft, row, e);
    });
  }
  if (!e->Failed() && (job_side == kSideRight || job_side == kSideNotGiven)) {
    ScanTable(Root(kRightRoot), kTableJob, e, [&](const char *row) {
      job_map_->AddJob(kRowRight, row, e);
    });
  }
  if (e->Failed()) return;
  job_map_->Renumber(e);
  if (e->Failed()) return;
  // A job keeps its number, or the map gives it one, only under a standard
  // name; the new name is "job" and the number, in six digits or more.
  AVLIterator it(job_map_.get());
  while (const void *p = it.Next(e)) {
    const JobMapEntry *x = static_cast<const JobMapEntry *>(p);
    if (!MergeMap::IsStandardJobName(x->old_name)) continue;
    output_numbers_.Note(OutputNumbers::kJob, x->side,
                         MergeMap::StandardJobNumber(x->new_name));
  }
  if (e->Failed()) return;
  Report(2, "Loaded and sorted %d jobs\n", job_map_->Count());
}

// Raises the counters to cover every noted number, then checks the limit, telling the check
// whether a summary changelist will be written.
void Merger::SettleOutputNumbers(Error *e) {
  output_numbers_.Cover(counters_.get());
  output_numbers_.CheckLimit(counters_.get(), summary_mode != kSummaryNone,
                             e);
}
