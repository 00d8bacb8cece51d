// The job data of the source whose jobs -jl or -jr leaves out (or that the
// checks leave out, when only the other source holds jobs): its jobs, their
// pending and description rows, its fixes, its job texts and job
// specification, and its job index entries go to the rejects journal as
// the source holds them, counted, rather than vanishing. The code-review
// records naming those jobs follow them elsewhere (tool/reviewrows.cc).
#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "schema/tablelist.h"
#include "tool/divertedrows.h"
#include "tool/merger.h"
#include "tool/rowvalues.h"

namespace {

// Index entries up to this field are a job's.
constexpr int64_t kLastJobField = 199;

bool HasDigit(const StrBuf &text) {
  for (uint32_t i = 0; i < text.Length(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') return true;
  }
  return false;
}

const DbAttr &Column(const DbRecordIo *record, const char *name) {
  return record->Attr(record->IndexOf(name));
}

}  // namespace

bool Merger::IsUntakenJobRow(int table, const char *row) const {
  const DbRecordIo *record = GetDbTableList()[table].recordIo;
  switch (table) {
    case kTableJob:
    case kTableJobpend:
    case kTableJobdesc:
    case kTableFix:
    case kTableFixrev:
      return true;
    case kTableBodtext: {
      // A key with a digit is a job's; the key "job" holds the job
      // specification; a job may be named without a digit.
      const StrBuf &key = TextValue(Column(record, "BTkey"), row);
      return HasDigit(key) || CompareByCaseMode(key.Text(), "job") == 0 ||
             IsUntakenJob(key);
    }
    case kTableIxtext:
      return NumberValue(Column(record, "ITattr"), row) <= kLastJobField;
    default:
      return false;
  }
}

DbPipe *Merger::LeaveUntakenJobRows(int table, int32_t side, DbPipe *pipe) {
  if (TakesJobs(side) || !pipe->Record()) return pipe;
  switch (table) {
    case kTableJob:
    case kTableJobpend:
    case kTableJobdesc:
    case kTableFix:
    case kTableFixrev:
    case kTableBodtext:
    case kTableIxtext:
      break;
    default:
      return pipe;
  }
  const DbRecordIo *record = GetDbTableList()[table].recordIo;
  return new DivertingPipe(
      pipe, [this, table, record](char *row, bool again, Error *e) {
        if (!IsUntakenJobRow(table, row)) return false;
        if (!again) {
          ++untaken_job_rows_;
          RejectRow(record, row, e);
        }
        return true;
      });
}
