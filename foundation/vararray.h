// VarArray: a growing array of untyped pointers.
//
// The array never owns what its elements point to: destroying it frees the
// slot array only. Capacity grows by one and a half times plus 75 slots
// (75, 187, 355, 607, 985, ... from empty); a capacity of 2^30 slots or more is
// refused as an allocation failure (std::bad_alloc). Only TryGrow turns that
// failure into a result; on every other growth path it ends the process.
//
// Growth is traced at debug area "records": level 5 prints every extension,
// level 4 the final size when the array is destroyed.
//
// Thread rules: not locked; an array belongs to one thread at a time.
#ifndef QF_FOUNDATION_VARARRAY_H_
#define QF_FOUNDATION_VARARRAY_H_

#include <cstdint>

class VarArray {
 public:
  // Capacities from this value up cannot be allocated.
  static constexpr int64_t kMaxCapacity = 0x40000000;

  VarArray() = default;
  VarArray(const VarArray &) = delete;
  VarArray &operator=(const VarArray &) = delete;
  ~VarArray();

  // Grows when the array is full, or always when grow_anyway is set. Without
  // the flag returns the address of a new last slot (the count grows by 1);
  // with it returns null.
  void **NewSlot(bool grow_anyway = false);

  // Stores p in a new last slot.
  void Put(void *p) { *NewSlot() = p; }

  // The element at index i; null outside 0 to Count()-1.
  void *Get(int i) const {
    return (i >= 0 && i < count_) ? elements_[i] : nullptr;
  }

  // Stores p at index i and returns the previous element; null and no change
  // outside 0 to Count()-1.
  void *Replace(int i, void *p);

  int Count() const { return count_; }
  int Capacity() const { return capacity_; }

  // Sets the count to 0; the slot array is kept for reuse.
  void Clear() { count_ = 0; }

  // Keeps the first n elements (n is clamped to 0..Count()); for containers
  // built on this one that remove elements in place.
  void Truncate(int n);

  // Grows once; false when the allocation fails.
  bool TryGrow();

  // 0 when n more elements fit (Count() + n <= Capacity() and n <=
  // Capacity()); otherwise the capacity one growth from the larger of the
  // capacity and n would give.
  int64_t CapacityFor(int n) const;

 private:
  void Grow();

  int capacity_ = 0;
  int count_ = 0;
  void **elements_ = nullptr;
};

#endif  // QF_FOUNDATION_VARARRAY_H_
