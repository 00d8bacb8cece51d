// MapStrings: one side of a view map condensed into the fixed prefixes
// under which any of its (non-exclusion) lines can match, each with a bit
// that says whether matches can lie below the prefix's own directory level.
// Table scans read only the key ranges that begin with these prefixes.
//
// Ownership: made by ViewMap::BuildStrings and owned by the caller. The
// entries point at the patterns of the view map's lines, so the strings are
// valid only while that table is unchanged; destruction frees the entries,
// not the patterns. Thread rules: not locked; one thread at a time.
#ifndef QF_FOUNDATION_MAPSTRINGS_H_
#define QF_FOUNDATION_MAPSTRINGS_H_

#include <cstdint>

#include "foundation/pathpattern.h"
#include "foundation/strbuf.h"
#include "foundation/vararray.h"

class MapStrings {
 public:
  MapStrings() = default;
  MapStrings(const MapStrings &) = delete;
  MapStrings &operator=(const MapStrings &) = delete;
  ~MapStrings();

  // Appends an entry: the first FixedLen() characters of pattern's text.
  void Add(const PathPattern *pattern, int bits);

  int Count() const { return entries_.Count(); }
  // The entry's prefix (the pattern text cut to its fixed length) and bits;
  // an index outside 0 to Count()-1 gives an empty prefix and bits 0.
  void Get(int index, StrPtr *prefix, int *bits) const;

  // Prints "strings for map:" and one "\t-> index: prefix (bits)" line per
  // entry through the debug output.
  void Dump() const;

 private:
  struct Entry {
    int32_t bits;
    const PathPattern *pattern;  // not owned
  };

  VarArray entries_;  // of Entry, owned
};

#endif  // QF_FOUNDATION_MAPSTRINGS_H_
