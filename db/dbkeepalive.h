// DbKeepAlive: the hook through which long database operations (filling
// in-memory tables, scanning tables through pipes) tell an outside watcher
// how far they got, so that the watcher can log progress or cut the
// operation short.
//
// The watcher stops an operation by leaving a failure in the Error it is
// handed; the operation then ends as if it had failed itself, keeping what
// it had done so far. What a watcher does with each kind of report is its
// own business (the table locker's query hook is one).
//
// Ownership: an operation only borrows its hook; whoever set it keeps it
// alive for as long as the operation runs.
//
// Thread rules: a hook is called on the thread of the operation it watches.
#ifndef QF_DB_DBKEEPALIVE_H_
#define QF_DB_DBKEEPALIVE_H_

#include <cstdint>

class Error;

class DbKeepAlive {
 public:
  // What the amount of a report counts.
  enum ReportKind : int {
    // Rows read by a table pipe whose keep-alive flag is set.
    kPipeRowsKept = 0,
    // Rows held by an in-memory array or tree, before the next is added.
    kRowsHeld = 1,
    // Rows read by a table pipe without the keep-alive flag.
    kPipeRows = 5,
    // Bytes that an in-memory array is about to allocate for its next block
    // of row slots (0 when it needs none).
    kGrowthBytes = 6,
  };

  DbKeepAlive() = default;
  DbKeepAlive(const DbKeepAlive &) = delete;
  DbKeepAlive &operator=(const DbKeepAlive &) = delete;
  virtual ~DbKeepAlive() = default;

  // One progress report. e is never null; a failure left in it stops the
  // reporting operation.
  virtual void RowSeen(int kind, int64_t amount, Error *e) = 0;
};

#endif  // QF_DB_DBKEEPALIVE_H_
