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
class RejectedEntities;
struct RejectedReference;
class StrBuf;
class StrPtr;

// Rows are unpacked rows of the table the calling rule merges; a hook
// changes their text columns in place and the rule stores the row. right
// tells a row of the right source. A hook a code-review merger has no use
// for does nothing.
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
  virtual void computeOffsets() {}
  // Before computeOffsets: the depot and archive paths of every revision
  // of either side under the attachments depot, so that the right side's
  // attachments are renumbered past every attachment that exists.
  virtual void noteAttachmentPath(const StrPtr & /*path*/) {}
  virtual bool handleKey(StrBuf * /*key*/, StrBuf * /*value*/,
                         bool /*right*/, Error * /*e*/) {
    return false;
  }
  // A right-side key whose name meets a key already merged: true when it
  // takes that key's place, otherwise false with the warning for its
  // rejection left in *e (root names the right source).
  virtual bool keyMeets(const StrPtr & /*key*/, const StrPtr & /*root*/,
                        Error * /*e*/) {
    return true;
  }
  // Revision rows before their numbers are mapped: "db.rev" rows of the
  // revision rule, and the sorted merge's "db.revdx", "db.revhx" and
  // "db.revbx" rows of either side.
  virtual void fixRevAttachment(char * /*row*/, bool /*right*/) {}
  // Right-side rows of "db.revcx" and "db.desc", before they are
  // renumbered.
  virtual void fixRevcxAttachment(char * /*row*/, bool /*right*/) {}
  virtual void fixDescAttachment(char * /*row*/, bool /*right*/) {}
  // After fixRevAttachment: true when the row's renamed attachment met one
  // that already exists, so that the row must be rejected (its archive was
  // not copied); the warning is then left in *e.
  virtual bool attachmentMeets(Error * /*e*/) { return false; }
  // A code-review index entry: word and value are its "ITword" and
  // "ITvalue", rewritten in place, id its "ITattr". Returns whether the
  // entry changed; a failure left in *e ends the table's merge.
  virtual bool handleIndexEntry(StrBuf * /*word*/, int32_t /*id*/,
                                StrBuf * /*value*/, bool /*right*/,
                                Error * /*e*/) {
    return false;
  }
  // The right side's rejected changelists and jobs, either side's pending
  // changelists that leave with a client taken out, and the jobs of a side
  // whose jobs the run does not take, set before the first key is handed;
  // null when nothing leaves. A record or index entry that names such a
  // changelist of its side (a review is a changelist of its number), or a
  // right one naming an attachment whose revision lies in a rejected one,
  // belongs to it, as a right one whose topic names a rejected job belongs
  // to that job, and one of either side whose topic names a job of the side
  // -jl or -jr leaves out belongs to that job: rejectedOwner answers so
  // after handleKey and handleIndexEntry, and a right revision row of a
  // rejected changelist is neither renamed nor has its archive copied.
  virtual void SetRejected(const RejectedEntities * /*rejected*/) {}
  // Before computeOffsets: a right revision under the attachments depot
  // (its depot file as the source holds it) in changelist change.
  virtual void noteAttachmentChange(const StrPtr & /*path*/,
                                    int64_t /*change*/) {}
  // After handleKey or handleIndexEntry of a row: true when the row belongs
  // to a changelist or job that leaves, *owner then names it. The caller
  // rejects the row as the source holds it; the index entries of a record
  // rejected so follow it.
  virtual bool rejectedOwner(RejectedReference * /*owner*/) { return false; }
  // What rejectedOwner would answer after handleIndexEntry of the entry,
  // asked before the index table is merged, once the keys are: the entry
  // is neither changed nor counted.
  virtual bool indexEntryOwner(const StrPtr & /*word*/, int32_t /*id*/,
                               const StrPtr & /*value*/, bool /*right*/,
                               RejectedReference * /*owner*/) {
    return false;
  }
  // Prints what the code-review data of one source held.
  virtual void printSideReport(bool /*right*/) {}
};

#endif  // QF_TOOL_REVIEWHOOKS_H_
