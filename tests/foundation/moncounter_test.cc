/*
 * Tests monitor counters that write through int64 slots given to Attach. Without storage they
 * format as "inactive", ignore every update and read 0. MonInteger uses one slot. MonIntMax uses
 * two: the value, then the highest value seen. Each constructed item becomes the head of a list,
 * linked through Next to the item made before it. The thread test checks that concurrent updates
 * lose neither field.
 */
#include "foundation/moncounter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

std::string Formatted(const MonItem &item) {
  StrBuf out;
  // The "[" written first shows that Format appends to what the buffer already holds.
  out.AppendText("[");
  item.Format(&out);
  return out.Text();
}

TEST(MonCounter, WithoutStorageIsInactiveAndIgnoresUpdates) {
  MonInteger count("count", 0, 5);
  MonIntMax peak("peak", 0, 5);
  for (MonInteger *c : {&count, static_cast<MonInteger *>(&peak)}) {
    c->Increment();
    c->Decrement();
    c->Store(9);
    c->Reset();
    EXPECT_EQ(Formatted(*c), "[inactive");
    EXPECT_EQ(c->Value(), 0);
  }
  MonItem plain("plain", 7);
  EXPECT_EQ(Formatted(plain), "[unknown type");
  EXPECT_EQ(plain.Tag(), 7u);
}

TEST(MonCounter, KindsDescribeTheirStorage) {
  MonItem item("item", 0);
  MonInteger integer("integer", 0, 0);
  MonIntMax intmax("intmax", 0, 0);
  struct Case {
    const MonItem *item;
    int storage, value, type;
  } const kCases[] = {
      {&item, 0, 0, 1}, {&integer, 8, 8, 2}, {&intmax, 16, 8, 3}};
  for (const Case &c : kCases) {
    EXPECT_EQ(c.item->StorageSize(), c.storage) << c.item->Name();
    EXPECT_EQ(c.item->ValueSize(), c.value) << c.item->Name();
    EXPECT_EQ(c.item->TypeCode(), c.type) << c.item->Name();
  }
}

TEST(MonCounter, NewestCounterHeadsTheList) {
  MonInteger first("first", 0, 0);
  MonIntMax second("second", 0, 0);
  EXPECT_EQ(MonItem::Newest(), &second);
  EXPECT_EQ(second.Next(), &first);
}

TEST(MonCounter, IntegerCountsAndResetsToZero) {
  alignas(8) int64_t storage[1] = {0};
  MonInteger count("count", 0, 42);
  count.Attach(storage);
  count.Store(5);
  count.Increment();
  count.Increment();
  count.Decrement();
  EXPECT_EQ(Formatted(count), "[6");
  EXPECT_EQ(storage[0], 6);
  // Reset zeroes the value here even though the constructor's third argument was 42.
  count.Reset();
  EXPECT_EQ(storage[0], 0);
}

TEST(MonCounter, IntMaxKeepsTheHighestValue) {
  alignas(8) int64_t storage[2] = {0, 0};
  MonIntMax peak("peak", 0, 3);
  peak.Attach(storage);
  // For MonIntMax, Reset puts the constructor's third argument (3) in the value slot and -1 in the
  // maximum slot.
  peak.Reset();
  EXPECT_EQ(storage[0], 3);
  EXPECT_EQ(storage[1], -1);
  // Trace: Store 7 raises the maximum to 7. Store 2 and then Decrement bring the value to 1 while
  // the maximum stays 7, giving "[1 max 7".
  peak.Store(7);
  peak.Store(2);
  peak.Decrement();
  EXPECT_EQ(Formatted(peak), "[1 max 7");
  // A lower, even negative, store never lowers the maximum.
  peak.Store(-4);
  EXPECT_EQ(peak.Maximum(), 7);
}

TEST(MonCounter, IntMaxHoldsUnderTwoUpdatingThreads) {
  // The maximum slot starts at -1, the same state Reset leaves.
  alignas(8) int64_t storage[2] = {0, -1};
  MonIntMax peak("peak", 0, 0);
  peak.Attach(storage);
  constexpr int kRounds = 200000;
  auto bump = [&] {
    for (int i = 0; i < kRounds; ++i) peak.Increment();
  };
  std::thread a(bump), b(bump);
  a.join();
  b.join();
  // Whichever increment came last saw the full count, so the maximum must
  // hold it; a lost update of either field shows here.
  EXPECT_EQ(peak.Value(), 2 * kRounds);
  EXPECT_EQ(peak.Maximum(), 2 * kRounds);

  // Racing stores: the maximum is raised from the value read after each
  // store, so it never ends below the final value nor above any stored one.
  peak.Reset();
  std::thread up([&] {
    for (int i = 0; i < kRounds; ++i) peak.Store(i);
  });
  std::thread down([&] {
    for (int i = 3 * kRounds; i > 0; --i) peak.Store(i);
  });
  up.join();
  down.join();
  EXPECT_GE(peak.Maximum(), peak.Value());
  EXPECT_LE(peak.Maximum(), 3 * kRounds);
  // The up thread's last store is kRounds - 1, so the maximum can never end below it.
  EXPECT_GE(peak.Maximum(), kRounds - 1);
}

}  // namespace
