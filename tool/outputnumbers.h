// OutputNumbers: the highest change, job and traitlot numbers the merged
// database holds, the counters that hand out numbers after them, and the
// largest number any of them may reach.
//
// The counter formulas start from the sources' counters, but the loaders
// number the changes, jobs and traitlots themselves: the traitlots of both
// sides follow one another, and a source whose counter lags its own numbers
// passes the lag on. A counter below a number the output holds would hand
// that number out again, to another file's attributes or another change.
//
// A server of default settings ("sys.types.allow64" clear) takes no change,
// job number, traitlot or counter past kLargestServerNumber: a run whose
// numbers would pass it is refused before anything is written.
//
// Thread rules: one thread.
#ifndef QF_TOOL_OUTPUTNUMBERS_H_
#define QF_TOOL_OUTPUTNUMBERS_H_

#include <cstdint>

#include "foundation/error.h"

class StrBufDict;

// The largest number a server of default settings takes.
inline constexpr int64_t kLargestServerNumber = 2147483647;

class OutputNumbers {
 public:
  enum Kind { kChange, kJob, kTraitLot, kKindCount };

  // A number of kind that the output holds, from side (kRowLeft or
  // kRowRight).
  void Note(Kind kind, int32_t side, int64_t number);
  int64_t Highest(Kind kind) const;

  // The offset given with -o is the one in force: a right number or a
  // counter past the limit is its doing, and the refusal names it.
  void BlameOffset(int64_t offset) { blamed_offset_ = offset; }

  // Raises "change", "job" and "traits" in *counters to the highest number
  // of their kind where they fall below it, storing one the sources lack
  // when the output holds numbers of its kind.
  void Cover(StrBufDict *counters) const;
  // Refuses, naming the first number that passes kLargestServerNumber: a
  // left number, a right one, or one of the counters "change", "job" and
  // "traits" of counters ("change" being the summary changelist's number
  // too when summary is set).
  void CheckLimit(StrBufDict *counters, bool summary, Error *e) const;

 private:
  int64_t highest_[kKindCount][2] = {{0, 0}, {0, 0}, {0, 0}};
  int64_t blamed_offset_ = 0;  // 0: no -o to blame
};

#endif  // QF_TOOL_OUTPUTNUMBERS_H_
