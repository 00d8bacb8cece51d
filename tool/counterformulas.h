// The counters of the merged database: the next "change" and "job" counters
// that each merge type computes from the two sources' counters. The "change"
// result is also the number of the summary changelist.
//
// Every value is 64-bit and none wraps: a sum past the 64-bit range is held
// at its limit.
#ifndef QF_TOOL_COUNTERFORMULAS_H_
#define QF_TOOL_COUNTERFORMULAS_H_

#include <cstdint>

// The largest change number whose successor still lies below the value the
// maps keep for "none" (INT64_MAX): no change or "change" counter of the
// merge may pass it.
inline constexpr int64_t kLastUsableChange = INT64_MAX - 2;

// The merge and append types, for both counters: with summary mode "next"
// (1) left + right + 1; otherwise the sum rounded up to the next multiple of
// 1000 strictly above it (2000 gives 3000, 1999 gives 2000).
int64_t NextCounterRounded(int64_t left, int64_t right, int32_t summary_mode);

// The offset type, for both counters, with the merger's offset: offset 0
// gives max(left, right) + 1 in any mode; else summary mode "next" gives
// right + offset + 1; else 2 * offset while right is at most the offset,
// offset * (ceil(right / offset) + 1) above it. The left value counts only
// for offset 0. A negative offset (which the offset check never leaves)
// is taken as 0.
int64_t NextOffsetCounter(int64_t left, int64_t right, int32_t summary_mode,
                          int64_t offset);

#endif  // QF_TOOL_COUNTERFORMULAS_H_
