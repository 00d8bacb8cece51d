// The entities of the right side that meet another entity in the merge:
// changelists that keep numbers the left side holds (-o 0), and jobs whose
// names in the merge are another job's under the case mode. They are found
// once, after the maps are numbered and before any table is written; the
// table rules then send every right row that names one of them to the
// rejects journal instead of writing it under the entity it met.
#include <algorithm>
#include <memory>
#include <vector>

#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "schema/tablelist.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/rowvalues.h"

void Merger::FindRejectedEntities(Error *e) {
  if (reject_collisions_) FindCollidingChanges(e);
  if (!e->Failed()) FindCollidingJobs(e);
}

void Merger::FindCollidingChanges(Error *e) {
  const DbRecordIo *io = GetDbTableList()[kTableChange].recordIo;
  const DbAttr &change = io->Attr(io->IndexOf("CHchange"));
  const DbAttr &key = io->Attr(io->IndexOf("CHkey"));
  // A changelist's two numbers as the merge gives them, kNoChange for none.
  auto numbers = [&](int32_t side, const char *row, int64_t out[2]) {
    const int64_t old[2] = {NumberValue(change, row), NumberValue(key, row)};
    for (int i = 0; i < 2; ++i) {
      Error miss;
      out[i] = change_map_->MapNumber(side, old[i], &miss);
      if (miss.Failed()) out[i] = BaseChangeMap::kNoChange;
    }
  };
  auto scan = [&](int32_t side, auto each) {
    std::unique_ptr<DbPipe> pipe(Root(side)->OpenPipe(kTableChange));
    if (!pipe->Record()) return;
    RowBuffer row(pipe->Record());
    while (pipe->Get(row.Data(), e)) {
      each(static_cast<const char *>(row.Data()));
    }
  };

  std::vector<int64_t> left;
  scan(kRowLeft, [&](const char *row) {
    int64_t mapped[2];
    numbers(kRowLeft, row, mapped);
    for (int64_t n : mapped) {
      if (n != BaseChangeMap::kNoChange) left.push_back(n);
    }
  });
  if (e->Failed()) return;
  std::sort(left.begin(), left.end());
  auto meets = [&](int64_t n) {
    return n != BaseChangeMap::kNoChange &&
           std::binary_search(left.begin(), left.end(), n);
  };
  // Either number meeting a left one takes the whole changelist: its
  // description and pending rows name the other number.
  scan(kRowRight, [&](const char *row) {
    int64_t mapped[2];
    numbers(kRowRight, row, mapped);
    if (meets(mapped[0]) || meets(mapped[1])) {
      rejected_.AddChange(NumberValue(change, row));
      rejected_.AddChange(NumberValue(key, row));
    }
  });
}

void Merger::FindCollidingJobs(Error *e) {
  std::vector<const JobMapEntry *> jobs;
  AVLIterator it(job_map_.get());
  while (const void *p = it.Next(e)) {
    jobs.push_back(static_cast<const JobMapEntry *>(p));
  }
  if (e->Failed() || jobs.size() < 2) return;
  auto name_less = [](const JobMapEntry *a, const JobMapEntry *b) {
    return CompareByCaseMode(a->new_name.Text(), b->new_name.Text()) < 0;
  };
  // The map's order (side, then name) stays within a name: left first.
  std::stable_sort(jobs.begin(), jobs.end(), name_less);
  for (size_t first = 0; first < jobs.size();) {
    size_t end = first + 1;
    while (end < jobs.size() && !name_less(jobs[first], jobs[end])) ++end;
    const size_t count = end - first;
    const JobMapEntry *left = nullptr;
    const JobMapEntry *kept_name = nullptr;
    bool renumbered = false;
    for (size_t i = first; i < end && count > 1; ++i) {
      const JobMapEntry *job = jobs[i];
      const bool standard = MergeMap::IsStandardJobName(job->old_name);
      renumbered = renumbered || standard;
      if (!standard && !kept_name) kept_name = job;
      if (job->side != kRowLeft) continue;
      if (left) {
        e->AddMessage(MsgQuillfuse::kJobNamesMeet)
            .AddArg(left->old_name)
            .AddArg(job->old_name)
            .AddArg(LeftPath())
            .AddArg(job->new_name);
        return;
      }
      left = job;
    }
    // Names that no numbering made are one job's on both sides, a case
    // the job naming check warns of; under -o 0 every shared name is a
    // collision.
    if (count > 1 && (renumbered || reject_collisions_)) {
      // The left job stays; else the name a right job had already, else
      // the first.
      const JobMapEntry *keep = left        ? left
                                : kept_name ? kept_name
                                            : jobs[first];
      for (size_t i = first; i < end; ++i) {
        const JobMapEntry *job = jobs[i];
        if (job == keep) continue;
        RejectedEntities::JobMeeting meeting;
        meeting.new_name.assign(job->new_name.Text(), job->new_name.Length());
        meeting.other.assign(keep->old_name.Text(), keep->old_name.Length());
        meeting.other_side = keep->side;
        rejected_.AddJob(job->old_name, std::move(meeting));
      }
    }
    first = end;
  }
}

void Merger::FindRejectedReference(const int32_t *columns,
                                   const uint8_t *active, int active_count,
                                   const DbRecordIo *record, const char *row,
                                   RejectedReference *reference,
                                   int64_t *traitlot) const {
  *traitlot = 0;
  // The traitlots are told apart once every table that names them was
  // merged: the attribute table and those after it.
  const bool traitlots_known = table_index_ >= kTableTraits;
  for (int a = 0; a < active_count; ++a) {
    const int i = active[a];
    const RenumberColumn &entry = kRenumberColumnTable[i];
    const DbAttr &attr = record->Attr(columns[i]);
    RejectedReference found;
    if (entry.by_name) {
      const StrBuf &text = TextValue(attr, row);
      if (text.Length() && rejected_.FindJob(text)) {
        found.kind = RejectedReference::kJob;
        found.job.Set(text);
      }
    } else if (entry.kind == kRenumberTraitLotKind) {
      *traitlot = NumberValue(attr, row);
      if (traitlots_known && rejected_.HasTraitLot(*traitlot)) {
        found.kind = RejectedReference::kTraitLot;
        found.number = *traitlot;
      }
    } else if (rejected_.HasChange(NumberValue(attr, row))) {
      found.kind = RejectedReference::kChange;
      found.number = NumberValue(attr, row);
    }
    // The first reference names the row's entity; the scan goes on for
    // the traitlot.
    if (found.kind != RejectedReference::kNone &&
        reference->kind == RejectedReference::kNone) {
      reference->kind = found.kind;
      reference->number = found.number;
      reference->job.Set(found.job);
    }
  }
  if (traitlots_known) *traitlot = 0;
}

bool Merger::RejectsForChange(const DbRecordIo *record, char *row, int32_t side,
                              int64_t change, Error *e) {
  if (side != kRowRight || !rejected_.HasChange(change)) return false;
  RejectedReference reference;
  reference.kind = RejectedReference::kChange;
  reference.number = change;
  RejectCollision(record, row, reference, e);
  return true;
}

bool Merger::RejectsForJob(const DbRecordIo *record, char *row, int32_t side,
                           const StrPtr &job, Error *e) {
  if (side != kRowRight || !job.Length() || !rejected_.FindJob(job)) {
    return false;
  }
  RejectedReference reference;
  reference.kind = RejectedReference::kJob;
  reference.job.Set(job);
  RejectCollision(record, row, reference, e);
  return true;
}
