// The right side's changelists, jobs and traitlots that a merge takes out
// whole because they would land on another entity's number or name. Every
// right row that names one of them goes to the rejects journal with it;
// written, it would be read as a row of the entity it met.
//
// Changelists are held by the right side's old numbers: both the "CHchange"
// and the "CHkey" of a rejected changelist, as rows may name either. Jobs
// are held by the right side's old names under the process case mode, each
// with the job it met, for the warnings; beside them, the right jobs that
// keep their names and leave because a left job has one. A right traitlot
// is rejected when rejected rows name it and no written row does: the rows
// are noted while the tables that name traitlots are merged, before the
// attribute table.
// Dropped extension revisions are held by the right side's depot file and
// revision, noted before any table is merged (Merger::FindLeavingRevisions).
// Beside them, on either side, the pending changelists that leave with a
// client -f takes out (both numbers), and whether the attachment files
// leave with their depot, so that the code-review merger, which links none
// of the merger's own code, can tell a record naming one.
//
// Thread rules: one thread.
#ifndef QF_TOOL_REJECTEDENTITIES_H_
#define QF_TOOL_REJECTEDENTITIES_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "foundation/strbuf.h"

// Where the rows of a table describe revisions: the depot-path column the
// ownership declaration (tool/ownership.h) gives the table and its
// revision column. A table keyed by the file alone holds one row per file
// (its head, or its deleted head) that stands for the file's revisions of
// one side as a whole.
struct RevisionColumns {
  int file = -1;  // -1: the table's rows describe no revision
  int rev = -1;
  bool by_file = false;

  // The columns of a table of the table list, read from its current layout
  // and key.
  static RevisionColumns Of(int table);
};

// What ties a right row to a rejected entity.
struct RejectedReference {
  // kLeavingChange: a pending changelist of a client taken out, whose
  // client's force line counts the row. kUntakenJob: a job of the side
  // whose jobs the run does not take, of either side.
  // kLeavingAttachment: the attachment files of the side, which left with
  // their depot.
  enum Kind {
    kNone,
    kChange,
    kJob,
    kTraitLot,
    kLeavingChange,
    kUntakenJob,
    kLeavingAttachment
  };
  Kind kind = kNone;
  int64_t number = 0;  // the change or the traitlot
  StrBuf job;          // the job's name as the row holds it
};

class RejectedEntities {
 public:
  // The job a rejected job met: the name both would have in the merge.
  struct JobMeeting {
    std::string new_name;    // the rejected job's name in the merge
    std::string other;       // the other job's old name
    int32_t other_side = 0;  // kRowLeft or kRowRight
  };

  // Whether nothing is rejected (the row checks are skipped then).
  bool Empty() const { return changes_.empty() && jobs_.empty(); }

  // 0 and the largest value name no change and are never held.
  void AddChange(int64_t number);
  bool HasChange(int64_t number) const {
    return !changes_.empty() && changes_.count(number) != 0;
  }
  size_t ChangeCount() const { return changes_.size(); }

  void AddJob(const StrPtr &old_name, JobMeeting meeting);
  // The meeting of a rejected job of that name; null for any other name.
  // Inline, as the code-review merger's library asks it and links none of
  // the merger's own code.
  const JobMeeting *FindJob(const StrPtr &name) const {
    if (jobs_.empty()) return nullptr;
    auto found = jobs_.find(std::string(name.Text(), name.Length()));
    return found == jobs_.end() ? nullptr : &found->second;
  }
  size_t JobCount() const { return jobs_.size(); }

  // A right job that keeps its name (one not of the "job" and digits form)
  // where a left job has that name in the merge: it leaves whole, and the
  // left job stays. Inline for the code-review merger, as FindJob.
  void AddLeavingJob(std::string name) {
    leaving_jobs_.insert(std::move(name));
  }
  bool HasLeavingJob(const std::string &name) const {
    return !leaving_jobs_.empty() && leaving_jobs_.count(name) != 0;
  }
  bool HasLeavingJob(const StrPtr &name) const {
    return HasLeavingJob(std::string(name.Text(), name.Length()));
  }
  bool AnyLeavingJob() const { return !leaving_jobs_.empty(); }

  // A job of the side whose jobs the run does not take (-jl, -jr): its
  // rows are not merged, so the code-review records and index entries of
  // that side naming it have no job to stand by. Held only while
  // code-review data is merged. Inline for the code-review merger.
  void AddUntakenJob(int32_t side, std::string name) {
    untaken_jobs_[side != 0].insert(std::move(name));
  }
  bool HasUntakenJob(int32_t side, const std::string &name) const {
    const auto &jobs = untaken_jobs_[side != 0];
    return !jobs.empty() && jobs.count(name) != 0;
  }
  bool AnyUntakenJob(int32_t side) const {
    return !untaken_jobs_[side != 0].empty();
  }

  // The attachments depot of side leaves the merge (-f blasted it for a
  // depot of the other side): the attachment records of that side, and
  // their index entries, have no file to stand by. Inline for the
  // code-review merger.
  void SetAttachmentsLeave(int32_t side) {
    attachments_leave_[side != 0] = true;
  }
  bool AttachmentsLeave(int32_t side) const {
    return attachments_leave_[side != 0];
  }

  // A right revision of an extension file that both sides hold: the
  // revision rule keeps the left side's and drops it, so the rows that
  // index it must go too. Files compare under the process case mode.
  void AddDroppedRevision(const StrPtr &file, int64_t rev);
  bool HasDroppedRevision(const StrPtr &file, int64_t rev) const;
  // Whether a right revision of the file was dropped. The revision rule
  // drops every right revision of a file that both sides hold, so such a
  // file has no right revision left in the merge.
  bool HasDroppedFile(const StrPtr &file) const;
  bool AnyDroppedRevision() const { return !dropped_revisions_.empty(); }

  // A pending changelist of side (kRowLeft or kRowRight) that leaves with
  // its client.
  void AddLeavingChange(int32_t side, int64_t number) {
    leaving_changes_[side != 0].insert(number);
  }
  // One that stays after all: the client it was to leave with stays.
  void RemoveLeavingChange(int32_t side, int64_t number) {
    leaving_changes_[side != 0].erase(number);
  }
  bool HasLeavingChange(int32_t side, int64_t number) const {
    const auto &changes = leaving_changes_[side != 0];
    return !changes.empty() && changes.count(number) != 0;
  }
  bool AnyLeavingChange(int32_t side) const {
    return !leaving_changes_[side != 0].empty();
  }
  // Whether a record or index entry of side may belong to something that
  // leaves.
  bool NamesLeaving(int32_t side) const {
    return (side != 0 && (!Empty() || AnyLeavingJob())) ||
           AnyLeavingChange(side) || AnyUntakenJob(side) ||
           AttachmentsLeave(side);
  }

  // Notes a right row's traitlot (0 and -1 name none): named by a row that
  // was rejected, or by one that was written. Only rejected changelists
  // have revisions whose traitlots go with them: without one, nothing is
  // noted.
  void NoteTraitLot(int64_t traitlot, bool rejected);
  // Whether rejected rows named the traitlot and no written row did.
  bool HasTraitLot(int64_t traitlot) const {
    return rejected_traitlots_.count(traitlot) != 0 &&
           kept_traitlots_.count(traitlot) == 0;
  }

 private:
  // Names under the process case mode, as the job table's key orders them.
  struct CaseModeLess {
    bool operator()(const std::string &a, const std::string &b) const {
      return CompareByCaseMode(a.c_str(), b.c_str()) < 0;
    }
  };

  struct RevisionLess {
    bool operator()(const std::pair<std::string, int64_t> &a,
                    const std::pair<std::string, int64_t> &b) const;
  };

  std::unordered_set<int64_t> changes_;
  std::unordered_set<int64_t> leaving_changes_[2];
  std::map<std::string, JobMeeting, CaseModeLess> jobs_;
  std::set<std::string, CaseModeLess> leaving_jobs_;
  std::set<std::string, CaseModeLess> untaken_jobs_[2];
  bool attachments_leave_[2] = {false, false};
  std::unordered_set<int64_t> rejected_traitlots_;
  std::unordered_set<int64_t> kept_traitlots_;
  std::set<std::pair<std::string, int64_t>, RevisionLess> dropped_revisions_;
};

#endif  // QF_TOOL_REJECTEDENTITIES_H_
