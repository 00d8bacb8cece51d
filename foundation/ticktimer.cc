/*
 * Measures elapsed milliseconds from a 32-bit monotonic tick count and formats millisecond counts
 * as short seconds text. TickCount supplies the ticks; StartAt and ElapsedMillisAt split them into
 * seconds and microseconds; Start and ElapsedMillis pass in the current count.
 */
#include "foundation/ticktimer.h"

#include <ctime>

uint32_t TickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000 +
                static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  // Keeps only the low 32 bits, so the count wraps about every 49.7 days; ElapsedMillisAt allows
  // for one wrap.
  return static_cast<uint32_t>(ms);
}

void TickTimer::Start() { StartAt(TickCount()); }

int TickTimer::ElapsedMillis() { return ElapsedMillisAt(TickCount()); }

void TickTimer::StartAt(uint32_t ticks) {
  start_seconds_ = ticks / 1000;
  start_micros_ = (ticks % 1000) * 1000;
}

int TickTimer::ElapsedMillisAt(uint32_t ticks) {
  last_seconds_ = ticks / 1000;
  last_micros_ = (ticks % 1000) * 1000;
  int64_t seconds = last_seconds_;
  int64_t micros = last_micros_;
  // Example: a start at 4294967000 ticks and a read at 500 after the wrap give (4294967 - 4294967)
  // * 1000 + (796000 - 0) / 1000 = 796 ms.
  if (last_seconds_ < start_seconds_) {
    // The 32-bit millisecond counter wrapped: add 2^32 ms.
    seconds += 4294967;
    micros += 296000;
  }
  return static_cast<int>((seconds - start_seconds_) * 1000 +
                          (micros - start_micros_) / 1000);
}

const NumText &FormatMillisAsSeconds(int32_t ms, NumText *out) {
  // The leading "1" added for counts under a second keeps the fraction's
  // zeros; the point then overwrites it.
  int64_t n = int64_t{ms} + (int64_t{ms} / 1000) * 9000 + 1000;
  int point;
  if (ms < 1000) {
    point = 0;
  } else if (ms < 10000) {
    // Example: ms = 5678 gives n = 5678 + 45000 + 1000 = 51678, then 5167, and the point over the
    // spare digit makes "5.67".
    n /= 10;
    point = 1;
  } else if (ms < 100000) {
    n /= 100;
    point = 2;
  } else {
    out->Set(n / 10000);
    return *out;
  }
  out->Set(n);
  if (static_cast<int>(out->Length()) > point) out->Data()[point] = '.';
  return *out;
}
