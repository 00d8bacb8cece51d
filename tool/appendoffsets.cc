// The append merger and the code-review data: the right side's changelists
// and standard jobs are numbered on from the left side's highest, and the
// code-review records that hold those numbers move with them by one amount
// each. That is only right when every right number moves by the same
// amount; otherwise the combination is refused before the first row is
// written, as a "merge" type merge of code-review data is.
#include <algorithm>
#include <cstdint>

#include "foundation/error.h"
#include "tool/avltree.h"
#include "tool/changemap.h"
#include "tool/jobmap.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/reviewhooks.h"

namespace {

// The one amount by which a right-side number moves; an empty right side
// moves as its number 1 would, past the left side's highest. False when
// two right numbers move by different amounts or the amount leaves the
// 32-bit range of the records.
class Shift {
 public:
  void Left(int64_t number) { highest_left_ = std::max(highest_left_, number); }
  void Right(int64_t old_number, int64_t new_number) {
    const int64_t d = new_number - old_number;
    plain_ = plain_ && (!any_ || d == shift_);
    shift_ = d;
    any_ = true;
  }
  bool Settle(int64_t *shift) const {
    *shift = any_ ? shift_ : highest_left_;
    return plain_ && *shift >= INT32_MIN && *shift <= INT32_MAX;
  }

 private:
  int64_t highest_left_ = 0;
  int64_t shift_ = 0;
  bool any_ = false;
  bool plain_ = true;
};

}  // namespace

void AppendMerger::SettleReviewShift(Error *e) {
  ReviewHooks *review = Hooks();
  if (review && (review_mode == kReviewRight || review_mode == kReviewBoth)) {
    Shift changes, jobs;
    AVLIterator change_walk(change_map_->SortMap());
    while (void *p = change_walk.Next(e)) {
      const ChangeMapEntry *x = static_cast<const ChangeMapEntry *>(p);
      if (x->side == kRowLeft) {
        changes.Left(x->new_change);
      } else {
        changes.Right(x->old_change, x->new_change);
      }
    }
    AVLIterator job_walk(job_map_->SortMap());
    while (void *p = job_walk.Next(e)) {
      const JobMapEntry *x = static_cast<const JobMapEntry *>(p);
      if (!MergeMap::IsStandardJobName(x->old_name)) continue;
      if (x->side == kRowLeft) {
        jobs.Left(MergeMap::StandardJobNumber(x->old_name));
      } else {
        jobs.Right(MergeMap::StandardJobNumber(x->old_name),
                   MergeMap::StandardJobNumber(x->new_name));
      }
    }
    if (e->Failed()) return;
    int64_t change_shift = 0;
    int64_t job_shift = 0;
    const bool changes_plain = changes.Settle(&change_shift);
    if (!changes_plain || !jobs.Settle(&job_shift)) {
      e->AddMessage(MsgQuillfuse::kReviewAppendNotPlain)
          .AddArgText(changes_plain ? "job" : "changelist");
      return;
    }
    review->SetOffsets(change_shift, job_shift);
  }
}
