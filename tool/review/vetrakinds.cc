#include "tool/review/vetrakinds.h"

// No kind has its rules yet: every key and entry takes the unhandled path.
constinit const VetraKeyKind VetraKeyKindTable[] = {
    {nullptr, nullptr, KeySuffix::kCounter},
};

constinit const VetraIndexKind VetraIndexKindTable[] = {
    {0, 0, 0, nullptr},
};

bool VetraKeyKind::processKey(VetraMerger &, StrBuf *, StrBuf *, int,
                              Error *) const {
  return false;
}

bool VetraIndexKind::relocateIndexEntry(VetraMerger &, StrBuf *, StrBuf *,
                                        int, Error *) const {
  return false;
}
