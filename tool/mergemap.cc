#include "tool/mergemap.h"

#include <cinttypes>
#include <cstdio>

MergeMap::MergeMap(const StrPtr &left_path, const StrPtr &right_path)
    : paths_{&left_path, &right_path} {}

int64_t MergeMap::MapNumber(int32_t, int64_t, Error *) { return 0; }

void MergeMap::MapName(int32_t, const StrPtr &, StrBuf *, Error *) {}

bool MergeMap::IsStandardJobName(const StrPtr &name) {
  if (name.Length() != 9 || !name.StartsWith("job", 3)) return false;
  for (uint32_t i = 3; i < 9; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

int64_t MergeMap::StandardJobNumber(const StrPtr &name) {
  int64_t n = 0;
  for (uint32_t i = 3; i < name.Length(); ++i) n = n * 10 + (name[i] - '0');
  return n;
}

void MergeMap::FormatJobName(int64_t number, StrBuf *name) {
  char text[32];
  std::snprintf(text, sizeof text, "job%06" PRId64, number);
  name->AssignText(text);
}

const StrPtr &MergeMap::RootPath(int32_t side) const {
  static const StrPtr kNone;
  return side == kRowLeft || side == kRowRight ? *paths_[side] : kNone;
}
