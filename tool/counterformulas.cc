/*
 * Computes the merged database's next change and job counters for each merge type, with saturating
 * arithmetic so no result wraps.
 */
#include "tool/counterformulas.h"

#include "tool/commandline.h"
#include "tool/mergemap.h"

namespace {

int64_t SaturatingMul(int64_t a, int64_t b) {
  int64_t product;
  if (__builtin_mul_overflow(a, b, &product)) {
    return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
  }
  return product;
}

}  // namespace

int64_t NextCounterRounded(int64_t left, int64_t right, int32_t summary_mode) {
  const int64_t sum = SaturatingAdd(left, right);
  if (summary_mode == kSummaryNext) return SaturatingAdd(sum, 1);
  // sum % 1000 truncates, so a sum of 2000 gives 2000 + 1000 = 3000 and 1999 gives 1000 + 1000 =
  // 2000.
  return SaturatingAdd(sum - sum % 1000, 1000);
}

int64_t NextOffsetCounter(int64_t left, int64_t right, int32_t summary_mode,
                          int64_t offset) {
  if (offset <= 0) return SaturatingAdd(left > right ? left : right, 1);
  if (summary_mode == kSummaryNext) {
    return SaturatingAdd(SaturatingAdd(right, offset), 1);
  }
  if (right <= offset) return SaturatingMul(2, offset);
  // right > offset > 0: the number of whole offsets that cover it, plus one.
  const int64_t covers = right / offset + (right % offset != 0);
  // With offset 1000 and right 2500, covers is 2 + 1 = 3, giving 1000 * 4 = 4000.
  return SaturatingMul(offset, SaturatingAdd(covers, 1));
}
