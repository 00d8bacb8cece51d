/*
 * Resizes an IntArray by allocating a new buffer, copying the kept entries and filling the rest.
 */
#include "net/intarray.h"

#include <algorithm>

void IntArray::Resize(int n) {
  if (n < 0) n = 0;
  // Resize(0) still allocates one slot, and a negative n is clamped to zero first.
  int32_t *entries = new int32_t[n > 0 ? n : 1];
  int kept = std::min(count_, n);
  std::copy(entries_, entries_ + kept, entries);
  std::fill(entries + kept, entries + n, fill_);
  delete[] entries_;
  entries_ = entries;
  count_ = n;
}
