// ReviewHooks: what the merger hands to the code-review merger while it
// runs. The offset merger settles its offset before anything is loaded and
// passes it on here, so that the code-review records' changelist and job
// numbers move by the same amount as the rest of the right side.
//
// Ownership: borrowed by the merger; null when the run merges no
// code-review data.
//
// Thread rules: the program's one thread.
#ifndef QF_TOOL_REVIEWHOOKS_H_
#define QF_TOOL_REVIEWHOOKS_H_

#include <cstdint>

class ReviewHooks {
 public:
  virtual ~ReviewHooks() = default;
  // The amounts added to right-side changelist and job numbers.
  virtual void SetOffsets(int64_t change_offset, int64_t job_offset) = 0;
};

#endif  // QF_TOOL_REVIEWHOOKS_H_
