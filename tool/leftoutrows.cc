/*
 * Prints the closing lines that LeftOutRows counted. Each non-zero count becomes one Error holding
 * its message and arguments, reported through the process error reporter. A zero count prints
 * nothing. Untaken tables print in the order they were noted.
 */
#include "tool/leftoutrows.h"

#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "tool/msgquillfuse.h"

namespace {

void Print(const Error &count) {
  ProcessErrorReporter().ReportError(
      count, ErrorReporter::kReportHeader | ErrorReporter::kReportHook);
}

// A count of rows, when there are any, with the message's one argument.
void PrintCount(const MessageId &message, int64_t rows) {
  if (rows == 0) return;
  Error count;
  count.AddMessage(message).AddArgInt64(rows);
  Print(count);
}

// A count of rows left out, and the side they came from.
void PrintSideCount(const MessageId &message, int64_t rows, bool left_taken) {
  if (rows == 0) return;
  Error count;
  // The argument names the side not taken: with left_taken true, the rows came from "right".
  count.AddMessage(message).AddArgInt64(rows).AddArgText(left_taken ? "right"
                                                                    : "left");
  Print(count);
}

}  // namespace

void LeftOutRows::UntakenTable(const char *table, int64_t rows,
                               const MessageId &why) {
  // A table with no rows is never stored, so it prints no line. Only a pointer to why is kept, so
  // that MessageId must outlive this object.
  if (rows > 0) untaken_tables_.push_back({table, rows, &why});
}

void LeftOutRows::ReportOptionRows(bool jobs_left, bool review_left) const {
  PrintSideCount(MsgQuillfuse::kUntakenJobRowsRejected, untaken_job_rows_,
                 jobs_left);
  PrintSideCount(MsgQuillfuse::kUntakenReviewRowsRejected, untaken_review_rows_,
                 review_left);
  PrintSideCount(MsgQuillfuse::kUntakenJobReviewRowsRejected,
                 untaken_job_review_rows_, jobs_left);
  // Here the flag only chooses the side's name: index 0 passes false and prints "left", index 1
  // passes true and prints "right".
  PrintSideCount(MsgQuillfuse::kLeavingAttachmentRowsRejected,
                 leaving_attachment_rows_[0], false);
  PrintSideCount(MsgQuillfuse::kLeavingAttachmentRowsRejected,
                 leaving_attachment_rows_[1], true);
  PrintCount(MsgQuillfuse::kReviewPropertiesRejected, review_property_rows_);
}

void LeftOutRows::ReportLabelRows() const {
  PrintCount(MsgQuillfuse::kLabelRowsRejected, unmapped_label_rows_);
}

void LeftOutRows::ReportReplacedRows() const {
  PrintCount(MsgQuillfuse::kRowsReplaced, replaced_rows_);
  PrintCount(MsgQuillfuse::kRightRowsReplaced, replaced_right_rows_);
}

void LeftOutRows::ReportUntakenTables() const {
  for (const Table &t : untaken_tables_) {
    Error count;
    // The message gets the row count first, then the table's name.
    count.AddMessage(*t.why).AddArgInt64(t.rows).AddArgText(t.table.c_str());
    Print(count);
  }
}
