// A millisecond stopwatch over the system's 32-bit tick count, and the
// millisecond formatter of performance reports.
//
// Thread rules: a TickTimer belongs to one thread at a time.
#ifndef QF_FOUNDATION_TICKTIMER_H_
#define QF_FOUNDATION_TICKTIMER_H_

#include <cstdint>

#include "foundation/strbuf.h"

class TickTimer {
 public:
  // Reads the tick count as the start.
  void Start();
  // Milliseconds since Start; one wrap of the 32-bit tick counter is allowed.
  int ElapsedMillis();

  // Same, with the tick count given (milliseconds, as the system keeps it).
  void StartAt(uint32_t ticks);
  int ElapsedMillisAt(uint32_t ticks);

 private:
  uint32_t start_seconds_ = 0;
  uint32_t start_micros_ = 0;
  uint32_t last_seconds_ = 0;
  uint32_t last_micros_ = 0;
};

// The system's millisecond tick count (wraps every 2^32 ms).
uint32_t TickCount();

// Writes ms as seconds with three significant digits (truncated) into *out
// and returns it: ".234", "1.23", "12.3", "123".
const NumText &FormatMillisAsSeconds(int32_t ms, NumText *out);

#endif  // QF_FOUNDATION_TICKTIMER_H_
