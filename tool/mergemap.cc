/*
 * Base MergeMap behaviour: it keeps the two borrowed root paths, and its default look-ups map
 * nothing, numbers to 0 and names left untouched.
 */
#include "tool/mergemap.h"

MergeMap::MergeMap(const StrPtr &left_path, const StrPtr &right_path)
    : paths_{&left_path, &right_path} {}

int64_t MergeMap::MapNumber(int32_t, int64_t, Error *) { return 0; }

void MergeMap::MapName(int32_t, const StrPtr &, StrBuf *, Error *) {}

const StrPtr &MergeMap::RootPath(int32_t side) const {
  static const StrPtr kNone;
  return side == kRowLeft || side == kRowRight ? *paths_[side] : kNone;
}
