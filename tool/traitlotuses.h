// Which output traitlots only rows that leave the output name. A traitlot
// whose rows stay while every row naming it went to "rejects.jnl" would be
// named by nothing in the merged server: its attributes go with those rows.
//
// Two reasons a traitlot can lose every row naming it:
//   - left rows that right rows of their key and other values replaced: the
//     tables merged before db.traits count, per output traitlot, the written
//     rows naming it, and a replaced row takes its count back;
//   - rows of a side's code-review data that an -s option leaves out: the
//     traitlots of each side that only such rows name, found before the
//     tables are merged.
//
// Thread rules: one thread.
#ifndef QF_TOOL_TRAITLOTUSES_H_
#define QF_TOOL_TRAITLOTUSES_H_

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

class TraitLotUses {
 public:
  // A written row names the output traitlot lot (0 and the "no traitlot"
  // value are not traitlots).
  void Written(int64_t lot);
  // A left row naming lot that a right row replaced: it no longer names it.
  void ReplacedLeft(int64_t lot);
  // Whether lot was named by a replaced left row and no written row names
  // it now.
  bool OnlyReplacedName(int64_t lot) const;
  bool AnyReplacedLeft() const { return !replaced_left_.empty(); }

  // The traitlots of side (0 left, 1 right) that only the code-review rows
  // the run leaves out name; filled before the tables are merged.
  std::unordered_set<int64_t> &UntakenReview(int32_t side) {
    return untaken_review_[side ? 1 : 0];
  }
  const std::unordered_set<int64_t> &UntakenReview(int32_t side) const {
    return untaken_review_[side ? 1 : 0];
  }

 private:
  std::unordered_map<int64_t, int64_t> written_;
  std::unordered_set<int64_t> replaced_left_;
  std::unordered_set<int64_t> untaken_review_[2];
};

#endif  // QF_TOOL_TRAITLOTUSES_H_
