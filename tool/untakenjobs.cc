// The job data of the source whose jobs -jl or -jr leaves out (or that the
// checks leave out, when only the other source holds jobs): its jobs, their
// pending and description rows, its fixes, its job texts and job
// specification, and its job index entries go to the rejects journal as
// the source holds them, counted, rather than vanishing. The code-review
// records naming those jobs follow them elsewhere (tool/reviewrows.cc).
#include <functional>
#include <utility>

#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "schema/tablelist.h"
#include "tool/divertedrows.h"
#include "tool/jobtext.h"
#include "tool/merger.h"
#include "tool/rowvalues.h"

namespace {

const DbAttr &Column(const DbRecordIo *record, const char *name) {
  return record->Attr(record->IndexOf(name));
}

}  // namespace

DbPipe *Merger::LeaveUntakenJobRows(int table, int32_t side, DbPipe *pipe) {
  if (TakesJobs(side) || !pipe->Record()) return pipe;
  const DbRecordIo *record = GetDbTableList()[table].recordIo;
  // Whether a row of the table is job data.
  std::function<bool(const char *)> of_jobs;
  switch (table) {
    case kTableJob:
    case kTableJobpend:
    case kTableJobdesc:
    case kTableFix:
    case kTableFixrev:
      of_jobs = [](const char *) { return true; };
      break;
    case kTableBodtext:
      // A key with a digit is a job's; the key "job" holds the job
      // specification; a job may be named without a digit.
      of_jobs = [this, &key = Column(record, "BTkey")](const char *row) {
        const StrBuf &name = TextValue(key, row);
        return HasDigit({name.Text(), name.Length()}) ||
               CompareByCaseMode(name.Text(), "job") == 0 ||
               IsUntakenJob(name);
      };
      break;
    case kTableIxtext:
      of_jobs = [&field = Column(record, "ITattr")](const char *row) {
        return NumberValue(field, row) <= kLastJobField;
      };
      break;
    default:
      return pipe;
  }
  return new DivertingPipe(pipe, [this, record, of_jobs = std::move(of_jobs)](
                                     char *row, bool again, Error *e) {
    if (!of_jobs(row)) return false;
    if (!again) {
      left_out_.UntakenJobRow();
      RejectRow(record, row, e);
    }
    return true;
  });
}
