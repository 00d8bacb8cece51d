// StrPtrArray: a growing array of text references (StrPtr values).
//
// The texts are neither copied nor owned: every referenced text must outlive
// its use through the array. The array owns only its slots.
//
// Growth is traced at debug area "records" level 5. An allocation failure is
// reported as "Request too large for server memory (try later?)." and leaves
// the array as it was.
//
// Thread rules: not locked; an array belongs to one thread at a time.
#ifndef QF_FOUNDATION_STRPTRARRAY_H_
#define QF_FOUNDATION_STRPTRARRAY_H_

#include <cstdint>

#include "foundation/strbuf.h"

class Error;

class StrPtrArray {
 public:
  StrPtrArray() = default;
  StrPtrArray(const StrPtrArray &) = delete;
  StrPtrArray &operator=(const StrPtrArray &) = delete;
  ~StrPtrArray() { delete[] items_; }

  // True when at least n slots exist; otherwise grows to exactly n slots,
  // keeping the items. On allocation failure adds the exhausted-memory
  // message to *e (when e is not null) and returns false.
  bool Reserve(int n, Error *e);
  // Stores the reference at the end, growing by one and a half times plus 75
  // when full; false (and the message) when that growth fails.
  bool Append(const StrPtr &text, Error *e);

  int Count() const { return count_; }
  int Capacity() const { return capacity_; }
  // The reference at index i; null outside 0 to Count()-1.
  const StrPtr *Get(int i) const {
    return (i >= 0 && i < count_) ? &items_[i] : nullptr;
  }

 private:
  StrPtr *items_ = nullptr;
  int capacity_ = 0;
  int count_ = 0;
};

#endif  // QF_FOUNDATION_STRPTRARRAY_H_
