/*
 * Counts the written rows for each output traitlot, takes one back for each replaced left row, and
 * notes every traitlot a replaced left row named. OnlyReplacedName needs that note and a count at
 * or below zero.
 */
#include "tool/traitlotuses.h"

#include "tool/traitmap.h"

namespace {

bool IsTraitLot(int64_t lot) {
  return lot != 0 && lot != TraitMap::kNoTraitLot;
}

}  // namespace

void TraitLotUses::Written(int64_t lot) {
  if (IsTraitLot(lot)) ++written_[lot];
}

void TraitLotUses::ReplacedLeft(int64_t lot) {
  if (!IsTraitLot(lot)) return;
  --written_[lot];
  replaced_left_.insert(lot);
}

bool TraitLotUses::OnlyReplacedName(int64_t lot) const {
  if (!replaced_left_.count(lot)) return false;
  auto written = written_.find(lot);
  return written == written_.end() || written->second <= 0;
}
