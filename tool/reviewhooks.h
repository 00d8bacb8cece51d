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

class Error;
class StrBuf;

class ReviewHooks {
 public:
  virtual ~ReviewHooks() = default;
  // The amounts added to right-side changelist and job numbers.
  virtual void SetOffsets(int64_t change_offset, int64_t job_offset) = 0;

  // The key merge calls computeOffsets once, after the last left-side key
  // and before the first right-side one, so that the offsets clear the
  // left side's highest numbers; then every "vetra-" key of either side
  // goes to handleKey, which may rewrite key and value in place and
  // answers whether it did. The merger reports and clears whatever the
  // handler leaves in *e and stores the row as the handler left it.
  virtual void computeOffsets() = 0;
  virtual bool handleKey(StrBuf *key, StrBuf *value, bool right,
                         Error *e) = 0;
  // Rows of the sorted merge, before they are renumbered: revision rows of
  // "db.revdx", "db.revhx" and "db.revbx" of either side, and right-side
  // rows of "db.revcx" and "db.desc"; each may change the row in place.
  virtual void fixRevAttachment(char *row, bool right) = 0;
  virtual void fixRevcxAttachment(char *row, bool right) = 0;
  virtual void fixDescAttachment(char *row, bool right) = 0;
};

#endif  // QF_TOOL_REVIEWHOOKS_H_
