// The owners of the code-review records when the merge rejects right
// changelists or jobs, -f takes out a client of either side with its
// pending changelists or a side's attachments depot, or -jl or -jr leaves
// out a side's jobs: a record or index entry written without its changelist
// would be read as one of the other changelist of that number (a review is
// the changelist of its number), or name one the output lacks (a changelist
// or an attachment file), and one written without its job as one of the job
// that took the name. What a record names is what its
// kind's relocator moves by the change offset (moveChange), the jobs its
// topics name (mapTopic), the attachments it names, and for a record number
// of a kind that moves with changelists (reviews, file infos) that number
// itself; an index entry names the changelists its word and value spell,
// the job a topic word spells and the record its value names, which follows
// that record when it went.
#include <string>

#include "tool/rejectedentities.h"
#include "tool/review/vetrajson.h"
#include "tool/review/vetrakinds.h"
#include "tool/review/vetramerger.h"
#include "tool/review/vetratext.h"

namespace {

std::string Text(const StrPtr &s) { return std::string(s.Text(), s.Length()); }

}  // namespace

bool VetraMerger::notesOwners(int side) const {
  return side == 1 || (rejected_ && (rejected_->AnyLeavingChange(0) ||
                                     rejected_->AnyUntakenJob(0) ||
                                     rejected_->AttachmentsLeave(0)));
}

void VetraMerger::beginOwners(int side) {
  noting_ = rejected_ != nullptr;
  owner_side_ = side;
  owner_rejected_ = false;
  named_changes_.clear();
  named_attachments_.clear();
  named_jobs_.clear();
  named_record_ = {std::string(), 0};
}

bool VetraMerger::RejectedChange(int64_t change) const {
  return rejected_ && rejected_->HasChange(change);
}

void VetraMerger::noteAttachment(int32_t n) const {
  if (noting_) named_attachments_.push_back(n);
}

void VetraMerger::noteJob(const std::string &name) const {
  if (noting_) named_jobs_.push_back(name);
}

void VetraMerger::noteKeyOwners(const VetraKeyKind &kind, const StrPtr &key) {
  if (!noting_) return;
  StrBuf kind_name, number_text;
  kind.splitKey(key, &kind_name, &number_text);
  if (kind.suffix != KeySuffix::kDecimal &&
      kind.suffix != KeySuffix::kInvertedHex &&
      kind.suffix != KeySuffix::kText) {
    return;
  }
  const int32_t number = parseDecimal(number_text);
  if (movesWithChange(kind_name)) named_changes_.push_back(number);
  if (kind_name.SameBytes(StrPtr("attachment"))) noteAttachment(number);
  named_record_ = {Text(kind_name), number};
}

void VetraMerger::noteLeftRecordOwners(const VetraKeyKind &kind,
                                       const StrPtr &key,
                                       const StrPtr &value) {
  if (!noting_ || !kind.relocate) return;
  // A value that is no JSON names nothing the walk could find.
  if (recordJsonTooDeep(value)) return;
  if (!nlohmann::json::accept(value.Text(), value.End())) return;
  StrBuf kind_name, number_text, moved(value);
  kind.splitKey(key, &kind_name, &number_text);
  noting_only_ = true;
  kind.relocate(*this, kind, kind_name, &number_text, &moved);
  noting_only_ = false;
}

void VetraMerger::noteIndexOwners(const StrPtr &name, const StrPtr &value,
                                  const StrPtr &value_name,
                                  const StrPtr &value_number) {
  if (!noting_) return;
  // A comment's topic word names its job as "jobs/NAME".
  std::string job;
  if (jobOfTopic(Text(name), &job)) noteJob(job);
  if (movesWithChange(name) && !value.IsEmpty()) {
    named_changes_.push_back(parseDecimal(value));
  }
  if (movesWithChange(value_name) && !value_number.IsEmpty()) {
    named_changes_.push_back(parseDecimal(value_number));
  }
  // A topic value names its review as "reviews/N".
  StrBuf head, tail;
  char sep = 0;
  if (splitAtSeparator(StrBuf(value_name), &head, &tail, &sep) &&
      movesWithChange(head)) {
    named_changes_.push_back(parseDecimal(tail));
  }
  if (!value_number.IsEmpty()) {
    named_record_ = {Text(value_name), parseDecimal(value_number)};
  }
}

void VetraMerger::ownedBy(const RejectedReference &owner) {
  owner_rejected_ = true;
  owner_ = owner;
}

void VetraMerger::settleOwners(bool record) {
  if (!noting_) return;
  noting_ = false;
  const bool right = owner_side_ == 1;
  RejectedReference owner;
  for (int32_t n : named_changes_) {
    if (right && RejectedChange(n)) {
      owner.kind = RejectedReference::kChange;
    } else if (rejected_->HasLeavingChange(owner_side_, n)) {
      owner.kind = RejectedReference::kLeavingChange;
    } else {
      continue;
    }
    owner.number = n;
    ownedBy(owner);
    break;
  }
  owner.kind = RejectedReference::kChange;
  for (int32_t n : named_attachments_) {
    if (owner_rejected_ || !right) break;
    const auto found = rejected_attachments_.find(n);
    if (found != rejected_attachments_.end()) {
      owner.number = found->second;
      ownedBy(owner);
    }
  }
  // Every attachment file of a side whose attachments depot left is gone:
  // an attachment record would name a file the output lacks. Records that
  // only mention an attachment in their text stay, as their text does.
  if (!owner_rejected_ && record && named_record_.first == "attachment" &&
      rejected_->AttachmentsLeave(owner_side_)) {
    owner.kind = RejectedReference::kLeavingAttachment;
    owner.number = named_record_.second;
    ownedBy(owner);
  }
  for (const std::string &name : named_jobs_) {
    if (owner_rejected_) break;
    const StrBuf job(StrPtr(name.data(), static_cast<uint32_t>(name.size())));
    if (rejected_->HasUntakenJob(owner_side_, name)) {
      owner.kind = RejectedReference::kUntakenJob;
    } else if (right &&
               (rejected_->FindJob(job) || rejected_->HasLeavingJob(name))) {
      owner.kind = RejectedReference::kJob;
    } else {
      continue;
    }
    owner.number = 0;
    owner.job.Set(job);
    ownedBy(owner);
  }
  if (named_record_.first.empty()) return;
  auto &records = rejected_records_[right ? 1 : 0];
  if (record) {
    if (owner_rejected_) records.emplace(named_record_, owner_);
    return;
  }
  const auto found = records.find(named_record_);
  if (!owner_rejected_ && found != records.end()) {
    ownedBy(found->second);
  }
}

bool VetraMerger::indexEntryOwner(const StrPtr &word, int32_t id,
                                  const StrPtr &value, bool right,
                                  RejectedReference *owner) {
  const int side = right ? 1 : 0;
  if (!notesOwners(side)) return false;
  for (const VetraIndexKind *kind = VetraIndexKindTable;
       kind->id != 0 && kind->id <= id; ++kind) {
    if (kind->id != id) continue;
    beginOwners(side);
    kind->noteIndexEntryOwners(*this, word, value);
    settleOwners(false);
    return rejectedOwner(owner);
  }
  return false;
}

bool VetraMerger::rejectedOwner(RejectedReference *owner) {
  if (!owner_rejected_) return false;
  owner_rejected_ = false;
  owner->kind = owner_.kind;
  owner->number = owner_.number;
  owner->job.Set(owner_.job);
  return true;
}
