// The rows a run sends to "rejects.jnl" that no line of their own names:
// the rows an option leaves out (-jl, -jr and the -s options), the rows of
// labels naming a change of a side without changelists, the rows replaced by
// a row of their key with other values, and the tables no step rebuilds.
// Each kind is counted while the tables are merged and told once, by a
// closing line, after them: a user reads how much went, and why.
//
// Thread rules: one thread.
#ifndef QF_TOOL_LEFTOUTROWS_H_
#define QF_TOOL_LEFTOUTROWS_H_

#include <cstdint>
#include <string>
#include <vector>

struct MessageId;

class LeftOutRows {
 public:
  // The job rows, texts, fixes and index entries of the side -jl or -jr
  // leaves out.
  void UntakenJobRow() { ++untaken_job_rows_; }
  // Code-review rows that went with the jobs -jl or -jr leaves out.
  void UntakenJobReviewRow() { ++untaken_job_review_rows_; }
  // Rows of the code-review data -sl or -sr leaves out.
  void UntakenReviewRow() { ++untaken_review_rows_; }
  // The code-review properties an -s option leaves out, of both sides.
  void ReviewPropertyRow() { ++review_property_rows_; }
  // A code-review row that went with an attachment whose file left with its
  // depot, of side (0 left, 1 right).
  void LeavingAttachmentRow(int32_t side) {
    ++leaving_attachment_rows_[side ? 1 : 0];
  }
  // A row of a label naming a change of a side without changelists.
  void UnmappedLabelRow() { ++unmapped_label_rows_; }
  // A left row a right row of its key replaced (left true), or the other
  // way round.
  void ReplacedRow(bool left) {
    ++(left ? replaced_rows_ : replaced_right_rows_);
  }
  // The rows of a table that no step rebuilds, and the line saying why.
  void UntakenTable(const char *table, int64_t rows, const MessageId &why);

  // The closing lines, in the order a run prints them. jobs_left and
  // review_left: whether the run takes the left side's jobs (-jl), and the
  // left side's code-review data (-sl); the lines name the other side.
  void ReportOptionRows(bool jobs_left, bool review_left) const;
  void ReportLabelRows() const;
  void ReportReplacedRows() const;
  void ReportUntakenTables() const;

 private:
  int64_t untaken_job_rows_ = 0;
  int64_t untaken_job_review_rows_ = 0;
  int64_t untaken_review_rows_ = 0;
  int64_t review_property_rows_ = 0;
  int64_t leaving_attachment_rows_[2] = {0, 0};
  int64_t unmapped_label_rows_ = 0;
  int64_t replaced_rows_ = 0;
  int64_t replaced_right_rows_ = 0;
  struct Table {
    std::string table;
    int64_t rows;
    const MessageId *why;
  };
  std::vector<Table> untaken_tables_;
};

#endif  // QF_TOOL_LEFTOUTROWS_H_
