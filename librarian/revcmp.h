// Comparison of RCS revision numbers, on which every walk of a revision
// tree rests: the wanted number A against a number B of the tree.
//
// Both are read field by field (decimal numbers between "."), counting the
// fields compared (i from 1). In B a field 0 at an odd position of B is
// skipped, so that B's 1.2.0.4 compares as 1.2.4.
//
//   result       condition
//   kEqual       all fields equal and both end together
//   kMismatch    all compared fields equal but B goes on; or a difference
//                in field i > 2 with i odd
//   kDown        a difference in field 1 or 2, A smaller
//   kUp          a difference in field 1 or 2, A larger
//   kAtBranch    all of B equal, A goes on, i even (A lies on a branch
//                that starts at B)
//   kNumBranch   all of B equal, A goes on, i odd (B is a branch number
//                A lies on)
//   kOut         a difference in field i > 2 with i even, A larger
//   kIn          a difference in field i > 2 with i even, A smaller
//
// An empty A against a non-empty B is kMismatch; a non-empty A against an
// empty B kAtBranch; two empty numbers kEqual.
#ifndef QF_LIBRARIAN_REVCMP_H_
#define QF_LIBRARIAN_REVCMP_H_

#include "foundation/strbuf.h"

enum RevCmpResult : int {
  kRevEqual = 0,
  kRevMismatch = 1,
  kRevDown = 2,
  kRevUp = 3,
  kRevAtBranch = 4,
  kRevNumBranch = 5,
  kRevOut = 6,
  kRevIn = 7,
};

RevCmpResult RevCmp(const StrPtr &a, const StrPtr &b);
// "EQUAL", "MISMATCH", "DOWN", "UP", "ATBRANCH", "NUMBRANCH", "OUT", "IN".
const char *RevCmpName(int result);

#endif  // QF_LIBRARIAN_REVCMP_H_
