#include "foundation/strptrarray.h"

#include <cstdint>
#include <new>

#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/memoryend.h"
#include "foundation/msgcontainer.h"
#include "foundation/tunabletable.h"

namespace {

void AddTooLarge(Error *e) {
  if (e) e->AddMessage(MsgContainer::kTooLarge);
}

}  // namespace

bool StrPtrArray::Reserve(int n, Error *e) {
  if (n <= capacity_) return true;
  StrPtr *fresh = NewArrayOrNull<StrPtr>(static_cast<size_t>(n));
  if (!fresh) {
    AddTooLarge(e);
    return false;
  }
  for (int i = 0; i < count_; ++i) fresh[i] = items_[i];
  delete[] items_;
  items_ = fresh;
  capacity_ = n;
  if (DebugLevel(kDebugRecords) >= 5) {
    TunableTable::DebugPrint("StrPtrArray extend %d\n", capacity_);
  }
  return true;
}

bool StrPtrArray::Append(const StrPtr &text, Error *e) {
  if (count_ >= capacity_) {
    // In 64 bits: near the top of the range the step would wrap an int, and
    // a capacity an int cannot count is refused like a failed allocation.
    int64_t grown = (static_cast<int64_t>(capacity_) * 3 + 150) / 2;
    if (grown > INT32_MAX) {
      AddTooLarge(e);
      return false;
    }
    if (!Reserve(static_cast<int>(grown), e)) return false;
  }
  items_[count_++] = text;
  return true;
}
