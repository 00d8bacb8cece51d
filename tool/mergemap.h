// MergeMap: the base of the renumbering maps of the merge. For every
// changelist, job and traitlot of the two source roots a map remembers the
// number or name it gets in the merged database; the table merge then maps
// every changelist, job and traitlot column of every row through them.
//
// Every map is an AVLTree of entries keyed by side (0 the left root, 1 the
// right root) and old value. A look-up that misses is a warning naming the
// side's root, which the caller turns into a rejected row.
//
// Ownership: the two root paths are borrowed and must outlive the map (the
// merger's roots hold them).
//
// Thread rules: one thread.
#ifndef QF_TOOL_MERGEMAP_H_
#define QF_TOOL_MERGEMAP_H_

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "tool/avltree.h"

// Row sides in maps and rules; also the indexes of the source roots.
enum RowSide : int32_t {
  kRowLeft = 0,
  kRowRight = 1,
};

// a + b, held at the 64-bit limits instead of wrapping: numbers read from a
// damaged root must not turn into small ones that collide.
inline int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

class MergeMap : public AVLTree {
 public:
  // The paths of the left and right roots, borrowed.
  MergeMap(const StrPtr &left_path, const StrPtr &right_path);

  // The new number of (side, number) in a change map; 0 in other maps.
  virtual int64_t MapNumber(int32_t side, int64_t number, Error *e);
  // Copies the new name of (side, name) into *result in a job map; other
  // maps leave *result and *e as they are.
  virtual void MapName(int32_t side, const StrPtr &name, StrBuf *result,
                       Error *e);

  // "job" followed by exactly six ASCII digits: the only names that are
  // renumbered. Inline, as the code-review merger follows the job maps by
  // the same rule.
  static bool IsStandardJobName(const StrPtr &name) {
    if (name.Length() != 9 || !name.StartsWith("job", 3)) return false;
    for (uint32_t i = 3; i < 9; ++i) {
      if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
  }
  // The number of a standard job name.
  static int64_t StandardJobNumber(const StrPtr &name) {
    int64_t n = 0;
    for (uint32_t i = 3; i < name.Length(); ++i) n = n * 10 + (name[i] - '0');
    return n;
  }
  // Sets *name to "job" and the number zero-padded to six digits (more
  // digits for a million and up, no longer a standard name).
  static void FormatJobName(int64_t number, StrBuf *name) {
    char text[32];
    std::snprintf(text, sizeof text, "job%06" PRId64, number);
    name->AssignText(text);
  }

  // The path of a side's root, for messages.
  const StrPtr &RootPath(int32_t side) const;

 protected:
  // Compares sides, then 64-bit numbers: -1, 0 or 1.
  static int CompareSides(int32_t a, int32_t b) {
    return a < b ? -1 : a > b ? 1 : 0;
  }
  static int CompareNumbers(int64_t a, int64_t b) {
    return a < b ? -1 : a > b ? 1 : 0;
  }

 private:
  const StrPtr *paths_[2];
};

#endif  // QF_TOOL_MERGEMAP_H_
