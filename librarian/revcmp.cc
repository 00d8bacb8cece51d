/*
 * Classifies revision number a against b field by field: the order of trunk revisions, whether a
 * sits on a branch of b, and the order along a branch. Field turns one dotted field into a number,
 * Compare walks both numbers in step, and RevCmp wraps Compare with a trace at "rcs" debug level
 * 2.
 */
#include "librarian/revcmp.h"

#include <cstdint>

#include "foundation/debug.h"

namespace {

// Reads the field at *at (digits up to "." or the end) and steps past its
// ".". Fields saturate rather than wrap.
uint64_t Field(const char **at, const char *end) {
  uint64_t v = 0;
  while (*at < end && **at != '.') {
    const char c = **at;
    // Bytes other than digits are skipped, so "1x2" reads as 12.
    if (c >= '0' && c <= '9' && v < UINT64_MAX / 10 - 10) {
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    ++*at;
  }
  if (*at < end) ++*at;
  return v;
}

RevCmpResult Compare(const StrPtr &a, const StrPtr &b) {
  // An empty a matches only an empty b; an empty b puts any non-empty a at its branch.
  if (a.IsEmpty()) return b.IsEmpty() ? kRevEqual : kRevMismatch;
  if (b.IsEmpty()) return kRevAtBranch;
  const char *pa = a.Text(), *ea = a.End();
  const char *pb = b.Text(), *eb = b.End();
  int i = 0;        // fields compared
  int b_field = 0;  // fields of B read
  for (;;) {
    uint64_t fb = 0;
    bool b_more = pb < eb;
    while (b_more) {
      fb = Field(&pb, eb);
      ++b_field;
      if (!((b_field & 1) && fb == 0)) break;
      b_more = pb < eb;
    }
    const bool a_more = pa < ea;
    if (!a_more && !b_more) return kRevEqual;
    if (!a_more) return kRevMismatch;
    if (!b_more) return (i & 1) ? kRevNumBranch : kRevAtBranch;
    const uint64_t fa = Field(&pa, ea);
    ++i;
    if (fa == fb) continue;
    // The first two fields order the trunk: a "1.3" against b "1.2" gives kRevUp.
    if (i <= 2) return fa < fb ? kRevDown : kRevUp;
    if (i & 1) return kRevMismatch;
    return fa > fb ? kRevOut : kRevIn;
  }
}

}  // namespace

const char *RevCmpName(int result) {
  static const char *const kNames[] = {"EQUAL",    "MISMATCH", "DOWN",
                                       "UP",       "ATBRANCH", "NUMBRANCH",
                                       "OUT",      "IN"};
  // The names follow the result values 0 to 7; any other value prints "?".
  return result >= 0 && result < 8 ? kNames[result] : "?";
}

RevCmpResult RevCmp(const StrPtr &a, const StrPtr &b) {
  const RevCmpResult r = Compare(a, b);
  if (DebugLevel(kDebugRcs) >= 2) {
    TunableTable::DebugPrint("rev cmp %.*s %.*s: %s\n",
                             static_cast<int>(a.Length()), a.Text(),
                             static_cast<int>(b.Length()), b.Text(),
                             RevCmpName(r));
  }
  return r;
}
