// Debug levels of the 47 trace areas and the per-thread debug output hook.
//
// The effective level of an area on a thread is the process value of the
// area's tunable row (TunableTable, indexes kDebugDb..kDebugWebserver); when
// the thread's override for that area is not -1 and is larger, it is the
// override. Every thread starts with all overrides at -1 and an empty hook
// slot. A trace test is an inline read of one static and one thread-local
// integer:
//
//   if (DebugLevel(kDebugDb) >= 3) TunableTable::DebugPrint("...\n", ...);
//
// Thread rules: overrides and the hook slot belong to the calling thread.
#ifndef QF_FOUNDATION_DEBUG_H_
#define QF_FOUNDATION_DEBUG_H_

#include <array>
#include <cstdint>

#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"

class ErrorReporter;

// The calling thread's overrides of the debug levels, one per area.
class DebugOverrides {
 public:
  static int Get(int area) { return levels_[area]; }
  // -1 removes the override. area must be a debug area index.
  static void Set(int area, int level) { levels_[area] = level; }
  // Puts every override of the calling thread back to -1.
  static void Clear() { levels_ = None(); }

 private:
  static constexpr std::array<int32_t, kDebugAreaCount> None() {
    std::array<int32_t, kDebugAreaCount> a{};
    for (int32_t &v : a) v = -1;
    return a;
  }
  static thread_local constinit std::array<int32_t, kDebugAreaCount> levels_;
};

// The effective level of a debug area on the calling thread.
inline int DebugLevel(int area) {
  int level = TunableTable::Value(area);
  int over = DebugOverrides::Get(area);
  return (over != -1 && over > level) ? over : level;
}

// Replaces *out with "yyyy/mm/dd hh:mm:ss nnnnnnnnn pid <thread id>: " (local
// time, nine digits of nanoseconds). The prefix never holds a "%".
void FormatDebugPrefix(StrBuf *out);

// The per-thread debug hook: TunableTable::DebugPrint collects a thread's
// trace text in the hook's buffer and hands each finished line (a buffer
// ending in "\n") to Output.
//
// Output goes to the callback when one is set; otherwise to the hook's
// reporter (its WriteText), else to standard output, preceded by the debug
// prefix while the effective "time" level is above 0.
//
// Ownership: the hook owns its buffer, and its reporter when told so. The
// thread slot does not own the hook: whoever installs a hook deletes it, and
// deleting a hook empties the calling thread's slot when it holds this hook.
class ZQDebugConfig {
 public:
  using Callback = void (*)(void *context, StrBuf *text);

  ZQDebugConfig() = default;
  ZQDebugConfig(const ZQDebugConfig &) = delete;
  ZQDebugConfig &operator=(const ZQDebugConfig &) = delete;
  virtual ~ZQDebugConfig();

  // Writes the buffer out; does not empty it. Nothing without a buffer.
  virtual void Output();
  // The hook's buffer, made empty on first use.
  virtual StrBuf *Buffer();
  // Records that n more bytes are wanted after the buffer's length; the
  // high-water mark becomes max(itself, length + n). Returns the space to
  // offer: the high-water mark minus the length.
  virtual int Reserve(int n);
  // A new hook without buffer or callback that owns a copy of this hook's
  // reporter when this hook has one.
  virtual ZQDebugConfig *Clone();

  // Sends output to reporter (not owned unless owned is true).
  void SetReporter(ErrorReporter *reporter, bool owned);
  ErrorReporter *Reporter() const { return reporter_; }
  void SetCallback(Callback callback, void *context) {
    callback_ = callback;
    context_ = context;
  }

  // The calling thread's hook slot.
  static ZQDebugConfig *Current();
  static void Install(ZQDebugConfig *hook);

 private:
  StrBuf *buffer_ = nullptr;
  int high_water_ = 0;
  ErrorReporter *reporter_ = nullptr;
  bool owns_reporter_ = false;
  Callback callback_ = nullptr;
  void *context_ = nullptr;
};

#endif  // QF_FOUNDATION_DEBUG_H_
