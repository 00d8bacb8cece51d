// The offset merger: the left side keeps its numbers and the right side's
// move up by one offset, checked against both sources' counters before
// anything is loaded.
#include <cstring>
#include <memory>

#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "foundation/errorreporter.h"
#include "foundation/strdict.h"
#include "schema/tablelist.h"
#include "tool/changemap.h"
#include "tool/counterformulas.h"
#include "tool/jobmap.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/reviewhooks.h"
#include "tool/rowvalues.h"

OffsetMerger::OffsetMerger(Roots roots, int64_t offset, bool offset_given)
    : Merger(std::move(roots)), offset_(offset), offset_given_(offset_given) {
  change_map_ =
      std::make_unique<OffsetChangeMap>(LeftPath(), RightPath(), offset_);
  job_map_ = std::make_unique<OffsetJobMap>(LeftPath(), RightPath(), offset_);
  // An explicit -o 0 keeps both sides' numbers, so they may meet.
  reject_collisions_ = offset_given_ && offset_ == 0;
}

void OffsetMerger::SetOffset(int64_t offset) {
  offset_ = offset;
  static_cast<OffsetChangeMap *>(change_map_.get())->SetOffset(offset);
  static_cast<OffsetJobMap *>(job_map_.get())->SetOffset(offset);
  if (review_hooks_) review_hooks_->SetOffsets(offset, offset);
}

int64_t OffsetMerger::ReadCounters(Error *e, SourceCounters *read) {
  // Counters are read in 64 bits: a value past the 32-bit numbers must
  // raise the offset, not wrap below it.
  SourceCounters found;
  int64_t (&values)[2][2] = found.values;
  for (int side : {kLeftRoot, kRightRoot}) {
    if (e->Failed()) break;
    std::unique_ptr<DbPipe> pipe(Root(side)->OpenPipe(kTableCounters));
    if (!pipe->Record()) continue;
    const DbRecordIo *io = GetDbTableList()[kTableCounters].recordIo;
    const DbAttr &name = io->Attr(io->IndexOf("COname"));
    const DbAttr &value = io->Attr(io->IndexOf("COvalue"));
    RowBuffer row(pipe->Record());
    while (pipe->Get(row.Data(), e)) {
      const char *counter = TextValue(name, row.Data()).Text();
      int slot = -1;
      if (CompareByCaseMode(counter, "change") == 0) slot = 0;
      if (CompareByCaseMode(counter, "job") == 0) slot = 1;
      if (slot >= 0) {
        values[side][slot] = ParseInt64(TextValue(value, row.Data()).Text());
      }
      found.job = found.job || slot == 1;
    }
  }
  if (e->Failed()) return 0;
  if (read) *read = found;
  int64_t largest = offset_;
  for (const auto &side : values) {
    for (int64_t v : side) largest = v > largest ? v : largest;
  }
  if (largest <= offset_) return largest;
  return (largest + 10000) / 1000 * 1000;
}

void OffsetMerger::PreMergeChecks(Error *e) {
  Merger::PreMergeChecks(e);
  if (e->Failed()) return;
  Report(2, "Checking job and change counters against offset... ");
  if (offset_given_ && offset_ == 0) {
    Report(2, "OK (explicit -o 0; auto-bump disabled)\n");
    SetOffset(0);
    return;
  }
  SourceCounters read;
  const int64_t wanted = ReadCounters(e, &read);
  if (e->Failed()) {
    Report(2, "FAIL\n");
    return;
  }
  // What the offset makes of the counters is known now: a run it takes
  // past the largest number a server takes is refused before anything is
  // loaded. An offset raised to clear the counters is theirs to blame; an
  // -o that stays, the user's.
  const bool raised = wanted > offset_;
  const int64_t offset = raised ? wanted : offset_;
  StrBufDict counters;
  counters.StoreInt64(StrPtr("change"),
                      NextOffsetCounter(read.values[kLeftRoot][0],
                                        read.values[kRightRoot][0],
                                        summary_mode, offset));
  if (read.job) {
    counters.StoreInt64(StrPtr("job"),
                        NextOffsetCounter(read.values[kLeftRoot][1],
                                          read.values[kRightRoot][1],
                                          summary_mode, offset));
  }
  if (!raised && offset_given_) output_numbers_.BlameOffset(offset);
  Error past;
  output_numbers_.CheckLimit(&counters, summary_mode != kSummaryNone, &past);
  if (raised && (wanted > kMaxOffset || past.Failed())) {
    Report(2, "FAIL\n");
    e->AddMessage(MsgQuillfuse::kOffsetTooLarge).AddArgInt64(wanted);
    return;
  }
  if (past.Failed()) {
    Report(2, "FAIL\n");
    *e = past;
    return;
  }
  if (raised) {
    SetOffset(wanted);
    Report(2, "OK (increased to %lld)\n", static_cast<long long>(offset_));
    return;
  }
  SetOffset(offset_);
  Report(2, "OK\n");
}

void OffsetMerger::MergeTables(Error *e) {
  Merger::MergeTables(e);
  if (e->Failed() || !reject_collisions_ || collided_rows_ == 0) return;
  Error count;
  count.AddMessage(MsgQuillfuse::kCollisionsRejected).AddArgInt64(collided_rows_);
  ProcessErrorReporter().ReportError(
      count, ErrorReporter::kReportHeader | ErrorReporter::kReportHook);
}

int64_t OffsetMerger::NextChangeCounter(int64_t left, int64_t right) {
  return NextOffsetCounter(left, right, summary_mode, offset_);
}

int64_t OffsetMerger::NextJobCounter(int64_t left, int64_t right) {
  return NextChangeCounter(left, right);
}
