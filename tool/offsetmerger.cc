// The offset merger: the left side keeps its numbers and the right side's
// move up by one offset, checked against both sources' counters before
// anything is loaded.
#include <cstring>
#include <memory>

#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "foundation/errorreporter.h"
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

int64_t OffsetMerger::ReadCounters(Error *e) {
  // Counters are read in 64 bits: a value past the 32-bit numbers must
  // raise the offset, not wrap below it.
  int64_t values[2][2] = {{0, 0}, {0, 0}};  // [side][change, job]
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
    }
  }
  if (e->Failed()) return 0;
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
  const int64_t wanted = ReadCounters(e);
  if (e->Failed()) {
    Report(2, "FAIL\n");
    return;
  }
  if (wanted > kMaxOffset) {
    Report(2, "FAIL\n");
    e->AddMessage(MsgQuillfuse::kOffsetTooLarge).AddArgInt64(wanted);
    return;
  }
  if (wanted > offset_) {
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
