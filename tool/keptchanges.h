// The change numbers that rows keep where their side's change map has no
// entry for them. A stream's record, a template line and a stored view line
// may name changes the merge never saw (a stream's history outlives the
// changes it names): such a number stays, moved with its side's numbers
// (a right-side one by as much as the right side's numbers move; merge and
// append move none), and the row is written. A number kept so may be one
// that a change of the output now has, which the row never meant: each row
// written so is named with a warning, and the caller decides nothing else.
//
// The numbers the output's changes have are gathered from the change map at
// the first kept number that needs them, the map being whole by then (rows
// are merged after the maps are loaded): runs that keep no number never
// gather them.
//
// Thread rules: the program's one thread.
#ifndef QF_TOOL_KEPTCHANGES_H_
#define QF_TOOL_KEPTCHANGES_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/error.h"
#include "foundation/strbuf.h"

class ChangeMap;

class KeptChanges {
 public:
  // What a kept number names in the output: the change of side whose old
  // number was old.
  struct Holder {
    int64_t number;
    int32_t side;
    int64_t old;
  };
  // Whether the change of side with old number went to the rejects
  // journal, so that the output does not hold it.
  using WentToRejects = std::function<bool(int32_t, int64_t)>;

  // The number a change column of side keeps for old, which the side's map
  // lacks: old moved by shift on the right side, where that does not pass
  // the largest number; old itself on the left side. Noted for the row
  // being written.
  int64_t Keep(int32_t side, int64_t old, int64_t shift);
  // The number Keep keeps, without noting it.
  static int64_t KeptNumber(int32_t side, int64_t old, int64_t shift);

  // Forgets what was noted: before each row, and after it whatever became
  // of it.
  void Forget() {
    if (!notes_.empty()) notes_.clear();
  }
  bool AnyNoted() const { return !notes_.empty(); }

  // Once the row is written: for each number noted for it that a change of
  // the output has, each(side, old, holder), side and old the row's, then
  // forgets them. map gives the output's changes (but those went says
  // went to the rejects journal); read only at the first call that needs
  // it.
  void ForEachMeeting(
      ChangeMap *map, const WentToRejects &went, Error *e,
      const std::function<void(int32_t, int64_t, const Holder &)> &each);

 private:
  struct Note {
    int32_t side;
    int64_t old;
    int64_t kept;
  };
  void Gather(ChangeMap *map, const WentToRejects &went, Error *e);

  std::vector<Note> notes_;
  // The output's changes by number, once gathered.
  std::vector<Holder> holders_;
  bool gathered_ = false;
};

#endif  // QF_TOOL_KEPTCHANGES_H_
