// The clean-ups the view generator applies to whole view maps. Each returns
// a new map (owned by the caller) and leaves its argument as it was, apart
// from the lookup caches a sort may build.
#ifndef QF_VIEWS_MAPCLEANUP_H_
#define QF_VIEWS_MAPCLEANUP_H_

#include "foundation/strbuf.h"
#include "foundation/viewmap.h"

// Drops the lines that repeat their neighbour in the path order of one side
// (ViewMap::SortedLines with path order: a type string's prefix is skipped).
// The lines are visited from the one that sorts last; each is kept when it
// is the first or differs from the line visited just before it:
//   side 0: by its left text (bytes);
//   side 1: by the remainder of its right text after the type prefix (the
//           part before the first "/" when the text begins with "%" or a
//           digit), and always when either right text begins with "1".
// The result's precedence follows the sort: the line that sorts last is the
// highest.
ViewMap *UniquifyMap(ViewMap *map, int side);

// The lines of map that are not ditto lines, then its ditto lines, each
// group in its own order: every ditto line ends above all other lines.
ViewMap *MoveImportDittoToMapEnd(const ViewMap &map);

// text with every positional wildcard ("%%" and a digit) written as "*".
void NormalizeWildcards(const StrPtr &text, StrBuf *out);

#endif  // QF_VIEWS_MAPCLEANUP_H_
