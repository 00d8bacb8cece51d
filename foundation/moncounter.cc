/*
 * Monitoring counters that link themselves into one process-wide list, newest first. Their values
 * live in storage_ slots, changed through std::atomic_ref so that threads may update them at once.
 * Without storage a counter formats as "inactive", ignores changes and reads 0. MonIntMax keeps
 * the value in slot 0 and the highest value seen in slot 1.
 */
#include "foundation/moncounter.h"

#include <atomic>

namespace {
// Counters are made by static initialisers of every layer, so the head is
// constant-initialised and pushes are lock-free.
constinit std::atomic<MonItem *> newest_counter{nullptr};

std::atomic_ref<int64_t> At(int64_t *storage, int slot) {
  return std::atomic_ref<int64_t>(storage[slot]);
}
}  // namespace

MonItem::MonItem(const char *name, uint32_t tag)
    : name_(name), tag_(tag), next_(newest_counter.load()) {
  // A failed exchange reloads next_ with the current head, so the push retries until this item is
  // linked ahead of it.
  while (!newest_counter.compare_exchange_weak(next_, this)) {
  }
}

MonItem *MonItem::Newest() { return newest_counter.load(); }

void MonItem::Format(StrBuf *out) const { out->AppendText("unknown type"); }

MonInteger::MonInteger(const char *name, uint32_t tag, int64_t reset_value)
    : MonItem(name, tag), reset_value_(reset_value) {}

void MonInteger::Format(StrBuf *out) const {
  if (!storage_) {
    out->AppendText("inactive");
    return;
  }
  out->AppendInt64(At(storage_, 0).load());
}

void MonInteger::Reset() {
  if (storage_) At(storage_, 0).store(0);
}

void MonInteger::Increment() {
  if (!storage_) return;
  At(storage_, 0).fetch_add(1);
  AfterChange();
}

void MonInteger::Decrement() {
  if (!storage_) return;
  At(storage_, 0).fetch_sub(1);
  AfterChange();
}

void MonInteger::Store(int64_t value) {
  if (!storage_) return;
  At(storage_, 0).exchange(value);
  AfterChange();
}

int64_t MonInteger::Value() const {
  return storage_ ? At(storage_, 0).load() : 0;
}

void MonIntMax::Format(StrBuf *out) const {
  if (!storage_) {
    out->AppendText("inactive");
    return;
  }
  out->AppendInt64(At(storage_, 0).load());
  out->AppendText(" max ");
  out->AppendInt64(At(storage_, 1).load());
}

void MonIntMax::Reset() {
  if (!storage_) return;
  At(storage_, 0).store(reset_value_);
  // A maximum of -1 lets the first change after a reset set the maximum to any value of 0 or more.
  At(storage_, 1).store(-1);
}

void MonIntMax::AfterChange() {
  if (!storage_) return;
  int64_t value = At(storage_, 0).load();
  std::atomic_ref<int64_t> maximum = At(storage_, 1);
  int64_t seen = maximum.load();
  // Example: value 5 over a maximum of 3 stores 5. If another thread already stored 7, the failed
  // exchange reloads seen as 7 and the loop stops.
  while (seen < value && !maximum.compare_exchange_weak(seen, value)) {
  }
}

int64_t MonIntMax::Maximum() const {
  return storage_ ? At(storage_, 1).load() : 0;
}
