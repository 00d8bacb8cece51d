// The code-review data of the source that -sl or -sr does not take: its
// "vetra-" keys, its code-review index entries and every row that names one
// of its attachment files go to the rejects journal, counted, instead of
// being written beside the other side's. Written, they would keep their
// own numbers and be read as records, reviews and attachments of the side
// the run takes.
#include <cstring>
#include <utility>
#include <vector>

#include "db/dbpipe.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "foundation/errorreporter.h"
#include "schema/tablelist.h"
#include "tool/divertedrows.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/rowvalues.h"

namespace {

// The code-review product's attachments are files of this depot.
constexpr char kAttachmentsDepot[] = "//.vetra/attachments/";

// Whether a row names an attachment file in one of its file columns.
bool NamesAttachment(const DbRecordIo &record, const std::vector<int> &files,
                     const char *row) {
  static const StrPtr kDepot(kAttachmentsDepot);
  for (int column : files) {
    const StrBuf &file = TextValue(record.Attr(column), row);
    if (file.Length() < kDepot.Length()) continue;
    // Depot paths compare as the server's case mode orders them.
    if (StrPtr(file.Text(), kDepot.Length()).CompareByCaseModeN(kDepot) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool Merger::LeavesReviewDataOf(int32_t side) const {
  return (review_mode == kReviewLeft && side == kRowRight) ||
         (review_mode == kReviewRight && side == kRowLeft);
}

void Merger::RejectUntakenReviewRow(const DbRecordIo *record, char *row,
                                    Error *e) {
  // The pre-merge check said so once; the closing count says how much.
  ++untaken_review_rows_;
  RejectRow(record, row, e);
}

DbPipe *Merger::LeaveUntakenReviewFiles(int table, int32_t side,
                                        DbPipe *pipe) {
  if (!LeavesReviewDataOf(side) || !pipe->Record()) return pipe;
  const DbRecordIo *record = GetDbTableList()[table].recordIo;
  if (!record) return pipe;
  // Every file column: a revision of an attachment, and every row that
  // names one (have lists, labels, integrations, opened files, locks).
  std::vector<int> files;
  for (int c = 0; c < record->Count(); ++c) {
    if (std::strcmp(record->Attr(c).type->TypeName(), "file") == 0) {
      files.push_back(c);
    }
  }
  if (files.empty()) return pipe;
  return new DivertingPipe(
      pipe, [this, record, files = std::move(files)](char *row, bool again,
                                                     Error *e) {
        if (!NamesAttachment(*record, files, row)) return false;
        if (!again) RejectUntakenReviewRow(record, row, e);
        return true;
      });
}

void Merger::ReportUntakenReviewRows() const {
  // A count of rows left out, and the side they came from.
  auto report = [](const MessageId &message, int64_t rows, bool left_taken) {
    if (rows == 0) return;
    Error count;
    count.AddMessage(message).AddArgInt64(rows).AddArgText(
        left_taken ? "right" : "left");
    ProcessErrorReporter().ReportError(
        count, ErrorReporter::kReportHeader | ErrorReporter::kReportHook);
  };
  report(MsgQuillfuse::kUntakenReviewRowsRejected, untaken_review_rows_,
         review_mode == kReviewLeft);
  report(MsgQuillfuse::kUntakenJobReviewRowsRejected, untaken_job_review_rows_,
         job_side == kSideLeft);
}
