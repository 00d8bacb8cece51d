// VetraMerger: the code-review product's data inside a merge. The table
// rules hand it the "vetra-" keys of "db.nameval", the code-review entries
// of "db.ixtext" and the revision rows of attachments (through
// ReviewHooks); it counts and traces them, settles the offsets by which the
// right side's code-review numbers move, rewrites the rows it is handed in
// place, and prints a contents report of each side. It writes no table row
// itself.
//
// Ownership: made by the launcher in code-review modes left, right and
// both, borrowed by the merger for the run, deleted after the merger.
//
// Output: every line goes through printMessage, which counts error and
// warning lines whatever the print mask and writes the lines the mask lets
// through to the process-wide error reporter's target.
//
// Thread rules: the program's one thread; no locking.
#ifndef QF_TOOL_REVIEW_VETRAMERGER_H_
#define QF_TOOL_REVIEW_VETRAMERGER_H_

#include <cstdint>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "foundation/strbuf.h"
#include "tool/rejectedentities.h"
#include "tool/review/renamerule.h"
#include "tool/reviewhooks.h"

class Error;
struct VetraKeyKind;

class VetraMerger : public ReviewHooks {
 public:
  // Bits of the print mask; a line prints when its flags share a bit with
  // the mask.
  enum PrintFlag : int32_t {
    kPrintError = 1,
    kPrintKey = 2,
    kPrintRecord = 4,
    kPrintIndexEntry = 8,
    kPrintIndexTrace = 16,
    kPrintReport = 32,
    kPrintWarning = 64,
    kPrintArchive = 128,
  };
  static constexpr int32_t kDefaultPrintMask = 97;
  // printMessage's line buffer: longer lines are cut to one byte less.
  static constexpr int kLineRoom = 5120;

  // The kinds that carry an offset, a statistic and a highest number, in
  // the order of the report (change and job offsets are the merger's).
  enum Kind : int {
    kActivity = 0,
    kComment,
    kShortLink,
    kTestRun,
    kTestDef,
    kWorkflow,
    kAttachment,
    kJob,
    kJira,
    kAi,
    kKindCount,
  };

  VetraMerger() = default;
  VetraMerger(const VetraMerger &) = delete;
  VetraMerger &operator=(const VetraMerger &) = delete;
  ~VetraMerger() override = default;

  // Set by the launcher before initMerger. No journal is ever opened: the
  // journal, JSON-normalisation and round-trip switches are carried and do
  // nothing.
  StrBuf log_target;  // when not empty, the error reporter's target
  int32_t print_mask = kDefaultPrintMask;
  StrBuf input_journal_name = "input.jnl";
  bool input_journal = false;
  StrBuf output_journal_name = "output.jnl";
  bool output_journal_keys = false;
  bool output_journal_tables = false;
  bool normalize_json = false;
  bool statistics = false;
  bool relocate = false;  // renumber the right side's records
  bool collect_links = false;
  bool roundtrip_check = false;
  StrBuf left_root;
  StrBuf right_root;
  StrBuf output_root;

  // Prepares the merger once its fields are set: the reporter's target,
  // the counts (when counting) and an empty rename list.
  void initMerger();

  // ReviewHooks.
  void SetOffsets(int64_t change_offset, int64_t job_offset) override;
  void computeOffsets() override;
  void noteAttachmentPath(const StrPtr &path) override;
  bool attachmentMeets(Error *e) override;
  bool handleKey(StrBuf *key, StrBuf *value, bool right, Error *e) override;
  bool handleIndexEntry(StrBuf *word, int32_t id, StrBuf *value, bool right,
                        Error *e) override;
  void printSideReport(bool right) override;
  // Only a counter key takes the place of the key it meets.
  bool keyMeets(const StrPtr &key, const StrPtr &root, Error *e) override;
  void SetRejected(const RejectedEntities *rejected) override {
    rejected_ = rejected;
  }
  void noteAttachmentChange(const StrPtr &path, int64_t change) override;
  bool rejectedOwner(RejectedReference *owner) override;
  bool indexEntryOwner(const StrPtr &word, int32_t id, const StrPtr &value,
                       bool right, RejectedReference *owner) override;

  // Record owners (recordowners.cc). n plus the change offset: every
  // changelist or review number of a right record passes here, so that
  // the changelists the record names are known.
  int32_t moveChange(int32_t n) const;
  // An attachment number a right record or row names.
  void noteAttachment(int32_t n) const;
  // A job a right record's topic names, as the record holds it.
  void noteJob(const std::string &name) const;
  // The parts of a right index entry as read: the changelists and the
  // record it names.
  void noteIndexOwners(const StrPtr &name, const StrPtr &value,
                       const StrPtr &value_name, const StrPtr &value_number);
  // Whether relocateKey moves kind_name by the change offset.
  static bool movesWithChange(const StrPtr &kind_name);

  // Appends the contents report of one side to *out.
  void printReport(bool right, StrBuf *out) const;

  // The merger's only way to print: counts flags 1 and 64, then writes the
  // formatted line when flags share a bit with the print mask.
  void printMessage(int32_t flags, const char *format, ...)
      __attribute__((format(printf, 3, 4)));

  // A kind's statistic ("activity_count" ...) or a record number
  // ("activity" ...) of side 0 or 1; warning 305 for an unknown name.
  void noteStatistic(const StrPtr &name, int32_t value, int side);

  // The record trace: the value as indented JSON, or warning 302 when it
  // is not JSON.
  void dumpRecord(int32_t flag, const StrPtr &kind_name,
                  const StrPtr &number_text, const StrPtr &value, Error *e);
  // The index-entry trace; *e is reset in every case.
  void traceIndexEntry(int32_t flag, const StrPtr &row_name,
                       const StrPtr &name, const StrPtr &value,
                       const StrPtr &value_name, const StrPtr &value_value,
                       Error *e);
  // Notes a link between two labels on standard output and in the link
  // table, reversed as well when asked.
  void addXref(const StrPtr &from, const StrPtr &to, bool both_ways);

  // n plus the offset of the kind that kind_name names ("review",
  // "comment", "attachments" ...); 0 and a line on standard output for a
  // name of no kind.
  int32_t relocateKey(const StrPtr &kind_name, int32_t n) const;
  // Whether relocateKey knows kind_name.
  static bool knowsKind(const StrPtr &kind_name);
  // The text with its last attachment reference renumbered.
  std::string relocateAttachmentRefs(const std::string &text) const;

  // Attachments (attachments.cc). Revision rows of either side: a right
  // row's attachment names take the new number; the archive named by the
  // row is copied from its side's root into the output root, and a failed
  // copy prints "Missing archives from <side> side: <path>".
  void fixRevAttachment(char *row, bool right) override;
  void fixRevcxAttachment(char *row, bool right) override;
  void fixDescAttachment(char *row, bool right) override;
  // Copies archive (",v" a file, ",d" a directory of files) under
  // source_root to new_archive under target_root; both paths are depot
  // syntax and must lie under the attachments directory. False, or a
  // failure left in *e, when not everything was copied.
  bool copyArchives(const StrPtr &source_root, const StrPtr &archive,
                    const StrPtr &target_root, const StrPtr &new_archive,
                    Error *e);
  // Raises the highest attachment number by the archive files of a root's
  // attachments directory ("0000000012-a.png,v").
  void noteArchiveFiles(const StrPtr &root);
  void noteRelocated() { ++relocated_count_; }
  // A right-side key whose suffix holds no record number: warned, counted
  // as a warning, and kept as it is.
  void noteKeyWithoutNumber(const StrPtr &key);
  // The kind whose count a counter key's kind name ("comment_count" ...)
  // holds; false for any other name.
  static bool countKind(const StrPtr &name, Kind *kind);

  // What the report shows, for the rules and the tests.
  int32_t ChangeOffset() const { return change_offset_; }
  int32_t JobOffset() const { return job_offset_; }
  // While a left record's relocator runs only to note what it names: what
  // it cannot read is reported when the record is, not here.
  bool NotingOnly() const { return noting_only_; }
  int32_t Offset(Kind kind) const { return offsets_[kind]; }
  int32_t Statistic(Kind kind, int side) const { return stats_[kind][side]; }
  int32_t Highest(Kind kind) const { return highest_[kind]; }
  int32_t KeyCount(int side) const { return key_count_[side]; }
  int32_t IndexCount(int side) const { return index_count_[side]; }
  int32_t ErrorCount() const { return error_count_; }
  int32_t WarningCount() const { return warning_count_; }
  int32_t RelocatedCount() const { return relocated_count_; }
  int32_t RenamedCount() const { return renamed_count_; }
  std::vector<RenameRule> &RenameRules() { return rename_rules_; }

  // Renames and links. The program adds no rule and leaves the link switch
  // off; these two are how a caller asks for them.
  void addRenameRule(const StrPtr &type, const StrPtr &old_name,
                     const StrPtr &new_name);
  void setCollectLinks(bool on) { collect_links = on; }
  // Offers every rule, in order, to the rename handler of kind; each rule
  // that changes the record counts once in the renamed count and its hits.
  // True when one did.
  bool applyRenames(const VetraKeyKind &kind, const StrPtr &kind_name,
                    StrBuf *number_text, StrBuf *value);
  const std::multimap<std::string, std::string> &Links() const {
    return links_;
  }

 private:
  std::vector<RenameRule> rename_rules_;
  std::multimap<std::string, std::string> links_;
  int32_t change_offset_ = 0;
  int32_t job_offset_ = 0;
  int32_t offsets_[kKindCount] = {};  // the job slot stays unused
  int32_t key_count_[2] = {};
  int32_t index_count_[2] = {};
  int32_t stats_[kKindCount][2] = {};
  int32_t relocated_count_ = 0;
  int32_t renamed_count_ = 0;
  int32_t highest_[kKindCount] = {};
  // The highest attachment number of either side's revisions and archive
  // files.
  int32_t highest_attachment_file_ = 0;
  // Output archives copied so far, each with its side and source archive:
  // one output name never takes two attachments.
  std::map<std::string, std::pair<int, std::string>> copied_archives_;
  // The last right revision row's renamed attachment met another one.
  bool attachment_met_ = false;
  std::string met_attachment_;
  int32_t error_count_ = 0;
  int32_t warning_count_ = 0;

  // Whether the owners of side's records and index entries are noted: any
  // right ones while something is rejected, left ones while a left
  // pending changelist leaves with its client.
  bool notesOwners(int side) const;
  // Begins the owners of the record or index entry of side about to be
  // handled (recordowners.cc); notes what a record's key names; settles
  // the owners once it was handled, a rejected record noted for its index
  // entries.
  void beginOwners(int side);
  void noteKeyOwners(const VetraKeyKind &kind, const StrPtr &key);
  // A left record is never relocated: its kind's relocator runs on a copy,
  // only for the changelists it names, also where the right side's records
  // are not relocated (-sl).
  void noteLeftRecordOwners(const VetraKeyKind &kind, const StrPtr &key,
                            const StrPtr &value);
  void settleOwners(bool record);
  // Whether a changelist is one the merge rejects.
  bool RejectedChange(int64_t change) const;
  // The owner the record or entry being handled takes.
  void ownedBy(const RejectedReference &owner);

  const RejectedEntities *rejected_ = nullptr;
  // Right attachments with a revision in a rejected changelist, by number.
  std::map<int32_t, int64_t> rejected_attachments_;
  // Records of each side rejected with a changelist or a job, by kind name
  // and number, so that their index entries follow them.
  std::map<std::pair<std::string, int32_t>, RejectedReference>
      rejected_records_[2];
  // What the record or entry being handled names, as its side (owner_side_)
  // holds it; noted only while rejected_ is set.
  mutable std::vector<int32_t> named_changes_;
  mutable std::vector<int32_t> named_attachments_;
  mutable std::vector<std::string> named_jobs_;
  std::pair<std::string, int32_t> named_record_;
  bool noting_ = false;
  int owner_side_ = 1;
  bool noting_only_ = false;
  bool owner_rejected_ = false;
  RejectedReference owner_;
};

#endif  // QF_TOOL_REVIEW_VETRAMERGER_H_
