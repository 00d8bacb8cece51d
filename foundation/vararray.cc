#include "foundation/vararray.h"

#include <cstring>
#include <new>

#include "foundation/debug.h"

namespace {

// One growth step from capacity c, in 64 bits so that no capacity wraps.
int64_t GrownCapacity(int64_t c) { return (c * 3 + 150) / 2; }

}  // namespace

VarArray::~VarArray() {
  if (DebugLevel(kDebugRecords) >= 4) {
    TunableTable::DebugPrint("~VarArray %d/%d\n", count_, capacity_);
  }
  delete[] elements_;
}

void VarArray::Grow() {
  int64_t fresh_capacity = GrownCapacity(capacity_);
  // Past this limit the slot array's byte size nears what a 32-bit count can
  // address; refuse it as the allocator would.
  if (fresh_capacity >= kMaxCapacity) throw std::bad_alloc();
  void **fresh = new void *[static_cast<size_t>(fresh_capacity)]();
  if (capacity_) {
    std::memcpy(fresh, elements_, sizeof(void *) * capacity_);
  }
  delete[] elements_;
  elements_ = fresh;
  capacity_ = static_cast<int>(fresh_capacity);
  if (DebugLevel(kDebugRecords) >= 5) {
    TunableTable::DebugPrint("VarArray extend %d\n", capacity_);
  }
}

void **VarArray::NewSlot(bool grow_anyway) {
  if (grow_anyway) {
    Grow();
    return nullptr;
  }
  if (count_ >= capacity_) Grow();
  return &elements_[count_++];
}

void *VarArray::Replace(int i, void *p) {
  if (i < 0 || i >= count_) return nullptr;
  void *old = elements_[i];
  elements_[i] = p;
  return old;
}

void VarArray::Truncate(int n) {
  if (n < 0) n = 0;
  if (n < count_) count_ = n;
}

bool VarArray::TryGrow() {
  try {
    Grow();
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

int64_t VarArray::CapacityFor(int n) const {
  if (static_cast<int64_t>(count_) + n <= capacity_ && n <= capacity_) {
    return 0;
  }
  return GrownCapacity(capacity_ > n ? capacity_ : n);
}
