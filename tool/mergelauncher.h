// The seam between the entry point and the merge itself.
//
// The entry point settles the command line, shows the terms, makes the roots
// absolute and makes standard output unbuffered; then it hands the settings
// to the program's MergeLauncher and reports whatever failure comes back
// through the error reporter (status -1, seen as 255). A launcher that
// returns without a failure has completed the run and the process ends with
// status 0.
//
// What a launcher does with the settings, in this order:
//   1. in code-review modes left, right and both (settings.review.make), make
//      the code-review merger, give it settings.review and initialise it;
//   2. open the left, right and output roots by their absolute paths and make
//      the merger of settings.merge_type with settings.offset and
//      settings.offset_given; return at the first failure;
//   3. enter the output root through the descriptor held on it since it
//      was checked and locked (never by its name again: the roots' opening
//      returns to the start-up directory) and open "rejects.jnl" there,
//      emptied;
//   4. give the merger the remaining settings and the rejects journal, run
//      it, and close its force log whether or not the run failed;
//   5. write out the output root's tables, then seal the root: every file
//      synced and closed, the empty tables made for the run's duration
//      removed, and every file the run wrote checked to be still the one
//      at its name (a failure there is the run's); only then is the output
//      whole, and only then is the line the run ends with printed
//      (Merger::Closing: "Merge details saved to change N");
//   6. after a failure return with *e failed: a run refused before its
//      first row leaves the output root as it found it; one that had begun
//      writing rows gets the last line saying that the output root is
//      incomplete (each distinct message once), and it is kept, locks and
//      all, until the process ends, as tearing it down would write the
//      refused pages again; otherwise close the journals, delete the merger
//      and the code-review merger, and return.
//
// Thread rules: called once, on the entry point's thread.
#ifndef QF_TOOL_MERGELAUNCHER_H_
#define QF_TOOL_MERGELAUNCHER_H_

#include <memory>

#include "foundation/error.h"
#include "tool/commandline.h"

class MergeLauncher {
 public:
  virtual ~MergeLauncher() = default;
  virtual void Launch(const MergeSettings &settings, Error *e) = 0;
};

class VetraMerger;

// Step 1: the code-review merger with the switches, print mask and roots
// of review, initialised.
std::unique_ptr<VetraMerger> MakeReviewMerger(const ReviewSettings &review);

// The launcher the program runs with: the steps above.
MergeLauncher &ProgramMergeLauncher();

#endif  // QF_TOOL_MERGELAUNCHER_H_
