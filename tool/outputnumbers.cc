/*
 * Keeps the highest change, job and traitlot number the output holds, per kind and per side,
 * raises the counters in a StrBufDict to reach them, and refuses a run whose numbers pass
 * kLargestServerNumber. Note must be called for every number before Cover and CheckLimit, which
 * only read highest_. BlameOffset, if used, must come before CheckLimit, since it picks
 * CheckLimit's message. Both name tables are indexed by Kind, so their order must follow kChange,
 * kJob, kTraitLot.
 */
#include "tool/outputnumbers.h"

#include <initializer_list>

#include "foundation/strbuf.h"
#include "foundation/strdict.h"
#include "tool/msgquillfuse.h"

namespace {

// What the refusal calls a number of each kind.
constexpr const char *kKindNames[OutputNumbers::kKindCount] = {
    "change", "job number", "traitlot"};

// The counters that hand out numbers of each kind.
constexpr const char *kCounterNames[OutputNumbers::kKindCount] = {
    "change", "job", "traits"};

// A counter the dictionary lacks reads as 0, so Cover stores it as soon as its kind holds any
// number above 0.
int64_t CounterValue(StrBufDict *counters, const char *name) {
  const StrPtr *text = counters->LookupText(name);
  return text ? ParseInt64(text->Text()) : 0;
}

}  // namespace

void OutputNumbers::Note(Kind kind, int32_t side, int64_t number) {
  int64_t &highest = highest_[kind][side == 0 ? 0 : 1];
  if (number > highest) highest = number;
}

int64_t OutputNumbers::Highest(Kind kind) const {
  return highest_[kind][0] > highest_[kind][1] ? highest_[kind][0]
                                               : highest_[kind][1];
}

void OutputNumbers::Cover(StrBufDict *counters) const {
  for (int kind = 0; kind < kKindCount; ++kind) {
    const int64_t highest = Highest(static_cast<Kind>(kind));
    if (CounterValue(counters, kCounterNames[kind]) >= highest) continue;
    StrBuf value;
    value.AppendInt64(highest);
    counters->Replace(StrPtr(kCounterNames[kind]), value);
  }
}

// Noted numbers are checked before counters, and left before right. Only the first number past the
// limit is reported, so e gets one message. Example: a right job number 2147483648 with an offset
// of 5000 blamed names the offset, while the same number on the left does not.
void OutputNumbers::CheckLimit(StrBufDict *counters, bool summary,
                               Error *e) const {
  // The -o given is to blame for right numbers and the counters, never for
  // left numbers, which keep theirs, nor for traitlots, numbered from 1
  // whatever the offset.
  auto refuse = [&](const char *what, int64_t number, bool offsets) {
    if (offsets && blamed_offset_ > 0) {
      e->AddMessage(MsgQuillfuse::kOffsetPastLimit)
          .AddArgInt64(blamed_offset_)
          .AddArgText(what)
          .AddArgInt64(number)
          .AddArgInt64(kLargestServerNumber);
      return;
    }
    e->AddMessage(MsgQuillfuse::kNumberPastLimit)
        .AddArgText(what)
        .AddArgInt64(number)
        .AddArgInt64(kLargestServerNumber);
  };
  for (int side : {0, 1}) {
    for (int kind = 0; kind < kKindCount; ++kind) {
      if (highest_[kind][side] <= kLargestServerNumber) continue;
      refuse(kKindNames[kind], highest_[kind][side],
             side == 1 && kind != kTraitLot);
      return;
    }
  }
  const char *const counter_names[kKindCount] = {
      summary ? "the summary changelist and counter change" : "counter change",
      "counter job", "counter traits"};
  for (int kind = 0; kind < kKindCount; ++kind) {
    const int64_t value = CounterValue(counters, kCounterNames[kind]);
    if (value <= kLargestServerNumber) continue;
    refuse(counter_names[kind], value, kind != kTraitLot);
    return;
  }
}
