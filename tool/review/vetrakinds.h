// The code-review key kinds and index-entry kinds that the merger looks
// keys and "db.ixtext" entries up in. Both tables end with a closing row
// (a null prefix; a field code of 0); a key or entry that finds no row is
// reported and stored unchanged.
#ifndef QF_TOOL_REVIEW_VETRAKINDS_H_
#define QF_TOOL_REVIEW_VETRAKINDS_H_

#include <cstdint>

class Error;
class StrBuf;
class VetraMerger;

// How a key's suffix spells the record's number.
enum class KeySuffix : int {
  kCounter = 1,
  kDecimal = 2,
  kText = 3,
  kInvertedHex = 4,
  kHexText = 5,
  kName = 6,
};

// A row of VetraKeyKindTable: the keys that begin with prefix.
struct VetraKeyKind {
  const char *prefix;
  const char *kindName;
  KeySuffix suffix;

  // Counts, traces and (right side, relocation on) renumbers one key of
  // this kind; true when key or value changed.
  bool processKey(VetraMerger &merger, StrBuf *key, StrBuf *value, int side,
                  Error *e) const;
};

// A row of VetraIndexKindTable: the entries of one field code.
struct VetraIndexKind {
  int32_t id;
  uint8_t wordFlags;
  uint8_t valueFlags;
  const char *name;

  // Renumbers one entry of this field code; true when word or value
  // changed.
  bool relocateIndexEntry(VetraMerger &merger, StrBuf *word, StrBuf *value,
                          int side, Error *e) const;
};

// Tried in order; the first row whose prefix begins the key wins.
extern const VetraKeyKind VetraKeyKindTable[];
// Sorted by field code.
extern const VetraIndexKind VetraIndexKindTable[];

#endif  // QF_TOOL_REVIEW_VETRAKINDS_H_
