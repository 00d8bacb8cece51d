// The change numbers rows keep without a mapping: see tool/keptchanges.h.
#include "tool/keptchanges.h"

#include <algorithm>

#include "tool/avltree.h"
#include "tool/changemap.h"

// Example with shift 1000: a right-side old 40 becomes 1040, while a left-side old 40 stays 40.
int64_t KeptChanges::KeptNumber(int32_t side, int64_t old, int64_t shift) {
  // A value too large to move stays as it is rather than wrap.
  if (side == kRowRight && old <= BaseChangeMap::kNoChange - shift) {
    return old + shift;
  }
  return old;
}

int64_t KeptChanges::Keep(int32_t side, int64_t old, int64_t shift) {
  const int64_t kept = KeptNumber(side, old, shift);
  notes_.push_back({side, old, kept});
  return kept;
}

// gathered_ is set before the walk, so a walk that fails is not retried. Entries that went to
// rejects are skipped, so a kept number equal to their new number meets nothing. Sorting by number
// lets ForEachMeeting binary-search.
void KeptChanges::Gather(ChangeMap *map, const WentToRejects &went, Error *e) {
  gathered_ = true;
  AVLIterator it(map);
  while (const void *payload = it.Next(e)) {
    const ChangeMapEntry &entry = *static_cast<const ChangeMapEntry *>(payload);
    if (went(entry.side, entry.old_change)) continue;
    holders_.push_back({entry.new_change, entry.side, entry.old_change});
  }
  std::sort(
      holders_.begin(), holders_.end(),
      [](const Holder &a, const Holder &b) { return a.number < b.number; });
}

void KeptChanges::ForEachMeeting(
    ChangeMap *map, const WentToRejects &went, Error *e,
    const std::function<void(int32_t, int64_t, const Holder &)> &each) {
  // A run that kept no number never walks the change map.
  if (notes_.empty()) return;
  if (!gathered_) Gather(map, went, e);
  for (size_t n = 0; n < notes_.size(); ++n) {
    if (e->Failed()) break;
    const Note &note = notes_[n];
    // Columns of one row naming one change keep one number: one meeting.
    if (std::any_of(notes_.begin(), notes_.begin() + n, [&](const Note &o) {
          return o.side == note.side && o.old == note.old;
        })) {
      continue;
    }
    // Only a holder with exactly the kept number is a meeting.
    auto holder = std::lower_bound(
        holders_.begin(), holders_.end(), note.kept,
        [](const Holder &h, int64_t number) { return h.number < number; });
    if (holder != holders_.end() && holder->number == note.kept) {
      each(note.side, note.old, *holder);
    }
  }
  // Cleared even when a failure stopped the loop early.
  notes_.clear();
}
