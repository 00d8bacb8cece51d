/*
 * Condenses one side of a view map into fixed prefixes with reach bits. BuildStrings walks that
 * side's non-exclusion lines in sorted order and keeps one current pattern, folding each next
 * pattern into it while their common prefix covers its fixed prefix. The entries point at the
 * lines' own patterns.
 */
#include "foundation/mapstrings.h"

#include "foundation/debug.h"
#include "foundation/tunabletable.h"
#include "foundation/viewmap.h"

MapStrings::~MapStrings() {
  for (int i = 0; i < entries_.Count(); ++i) {
    delete static_cast<Entry *>(entries_.Get(i));
  }
}

void MapStrings::Add(const PathPattern *pattern, int bits) {
  entries_.Put(new Entry{bits, pattern});
}

void MapStrings::Get(int index, StrPtr *prefix, int *bits) const {
  const Entry *e = static_cast<const Entry *>(entries_.Get(index));
  // An index outside the entries finds no entry and gives an empty prefix with bits 0.
  if (!e) {
    prefix->Set("", 0);
    *bits = 0;
    return;
  }
  prefix->Set(e->pattern->Text().Text(), e->pattern->FixedLen());
  *bits = e->bits;
}

void MapStrings::Dump() const {
  TunableTable::DebugPrint("strings for map:\n");
  for (int i = 0; i < entries_.Count(); ++i) {
    StrPtr prefix;
    int bits;
    Get(i, &prefix, &bits);
    TunableTable::DebugPrint("\t-> %d: %.*s (%d)\n", i,
                             static_cast<int>(prefix.Length()), prefix.Text(),
                             bits);
  }
}

MapStrings *ViewMap::BuildStrings(int side) {
  // Any nonzero side counts as side 1, so the pattern index is always 0 or 1.
  side = side ? 1 : 0;
  MapStrings *out = new MapStrings;
  const VarArray *sorted = SortedLines(side, 0);
  const bool trace = DebugLevel(kDebugMap) > 2;

  const PathPattern *cur = nullptr;
  int bits = 0;
  for (int i = 0; i < sorted->Count(); ++i) {
    const ViewMapLine *line = static_cast<const ViewMapLine *>(sorted->Get(i));
    if (line->IsExclusion()) continue;
    const PathPattern *p = &line->Pattern(side);
    const int p_len = static_cast<int>(p->FixedLen());
    if (!cur) {
      cur = p;
      bits = p->ReachesBelow(p_len);
      continue;
    }
    const int b = cur->CommonPrefix(*p);
    if (trace) {
      TunableTable::DebugPrint("MapStrings: %s match %d fixed %d\n",
                               p->Text().Text(), b, p_len);
    }
    // Example: with a current fixed length of 6 and a common prefix of 6, p lies wholly under the
    // current prefix, so it only adds its reach.
    if (b == static_cast<int>(cur->FixedLen())) {
      bits |= p->ReachesBelow(b);
      continue;
    }
    if (b < p_len) {
      out->Add(cur, bits);
      bits = p->ReachesBelow(p_len);
    } else {
      // p's prefix is a prefix of the current one (never so in prefix
      // order): p takes its place, and keeps what the current one reached.
      bits = p->ReachesBelow(p_len) | bits | cur->ReachesBelow(b);
    }
    cur = p;
  }
  // The loop adds an entry only when a new prefix replaces the current one, so the last one is
  // added here; with no non-exclusion lines the result is empty.
  if (cur) out->Add(cur, bits);
  if (trace) out->Dump();
  return out;
}
