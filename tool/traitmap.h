// TraitMap: (side, old traitlot) to the traitlot in the merged database.
// Traitlots get their final numbers as they are added (the loader numbers
// the left side's from 1 and the right side's after them), so the map has
// no renumbering of its own.
//
// Ownership: the map owns its entries. Thread rules: one thread.
#ifndef QF_TOOL_TRAITMAP_H_
#define QF_TOOL_TRAITMAP_H_

#include <cstdint>

#include "tool/mergemap.h"
#include "tool/rowvalues.h"

struct TraitMapEntry {
  int32_t side;
  int64_t old_traitlot;
  int64_t new_traitlot;
};

class TraitMap : public MergeMap {
 public:
  // The miss answer of MapTraitLot.
  static constexpr int64_t kNoTraitLot = -1;

  using MergeMap::MergeMap;
  ~TraitMap() override;

  // Side, then old traitlot.
  int Compare(const void *a, const void *b) const override;
  void FreeNode(void *payload) override;
  // "Trait: side/old (new)".
  void PrintNode(const void *payload, StrBuf *out) const override;

  // Adds (side, old) with its new traitlot; false, with nothing added and no
  // message, when the map already holds (side, old).
  bool AddTraitLot(int32_t side, int64_t old_traitlot, int64_t new_traitlot,
                   Error *e);
  // The new traitlot of (side, old); on a miss the warning "No mapping for
  // traitLot ..." naming the side's root, and kNoTraitLot.
  int64_t MapTraitLot(int32_t side, int64_t old_traitlot, Error *e);
};

// The traitlot a traitlot column of row holds, 0 for none.
inline int64_t TraitLotOf(const DbAttr &attr, const char *row) {
  const int64_t traitlot = NumberValue(attr, row);
  return traitlot == TraitMap::kNoTraitLot ? 0 : traitlot;
}

#endif  // QF_TOOL_TRAITMAP_H_
