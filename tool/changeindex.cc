// The look-up index of a change map: each side's entries in a table of
// slots by old number, for the table merge's one look-up per change
// column of every row.
#include "tool/changemap.h"

namespace {

// Slots per entry a side may take before its numbers count as too sparse:
// changelist numbers are mostly dense, and a table of a few times the
// entries costs less than the tree it stands in for.
constexpr int64_t kSlotsPerEntry = 4;
constexpr int64_t kSlackSlots = 4096;

}  // namespace

void ChangeMap::BuildIndex() {
  for (SideIndex &side : index_) {
    side.slots.clear();
    side.slots.shrink_to_fit();
  }
  int64_t low[2] = {0, 0};
  int64_t high[2] = {-1, -1};
  int64_t count[2] = {0, 0};
  Error ignored;
  {
    AVLIterator it(this);
    while (const void *p = it.Next(&ignored)) {
      const ChangeMapEntry &entry = *static_cast<const ChangeMapEntry *>(p);
      if (entry.side != kRowLeft && entry.side != kRowRight) continue;
      const int s = entry.side;
      if (count[s] == 0 || entry.old_change < low[s]) low[s] = entry.old_change;
      if (count[s] == 0 || entry.old_change > high[s]) {
        high[s] = entry.old_change;
      }
      ++count[s];
    }
  }
  indexed_ = true;
  if (ignored.Failed()) return;
  for (int s = 0; s < 2; ++s) {
    if (count[s] == 0) continue;
    // Spans past the limit (or past int64_t) stay with the tree.
    int64_t span;
    if (__builtin_sub_overflow(high[s], low[s], &span) ||
        span >= count[s] * kSlotsPerEntry + kSlackSlots) {
      continue;
    }
    index_[s].first = low[s];
    index_[s].slots.assign(static_cast<size_t>(span) + 1, nullptr);
  }
  AVLIterator it(this);
  while (const void *p = it.Next(&ignored)) {
    const ChangeMapEntry *entry = static_cast<const ChangeMapEntry *>(p);
    if (entry->side != kRowLeft && entry->side != kRowRight) continue;
    SideIndex &side = index_[entry->side];
    if (side.slots.empty()) continue;
    side.slots[static_cast<size_t>(entry->old_change - side.first)] = entry;
  }
}

int64_t ChangeMap::MapNumber(int32_t side, int64_t number, Error *e) {
  if (!indexed_) BuildIndex();
  if (side == kRowLeft || side == kRowRight) {
    const SideIndex &index = index_[side];
    if (!index.slots.empty()) {
      // Unsigned, so that a number below the first wraps past the end.
      const uint64_t slot = static_cast<uint64_t>(number) -
                            static_cast<uint64_t>(index.first);
      if (slot < index.slots.size() && index.slots[slot]) {
        return index.slots[slot]->new_change;
      }
      // A miss in a full index is a miss in the tree: the tree words the
      // warning.
    }
  }
  return BaseChangeMap::MapNumber(side, number, e);
}
