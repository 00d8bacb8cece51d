/*
 * Checks VarArray, a growable array of pointers: its capacity steps, null answers outside the
 * count, truncation, the sizes CapacityFor proposes and the debug lines written when it is
 * extended and destroyed. The tests store addresses from the shared slots array only as distinct
 * pointers to compare against.
 */
#include "foundation/vararray.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "foundation/debug.h"

namespace {

int slots[400];

TEST(VarArrayGrowth, GrowsByHalfPlusSeventyFive) {
  VarArray a;
  EXPECT_EQ(a.Capacity(), 0);
  EXPECT_EQ(a.Count(), 0);
  a.Put(&slots[0]);
  EXPECT_EQ(a.Capacity(), 75);
  for (int i = 1; i < 75; ++i) a.Put(&slots[i]);
  EXPECT_EQ(a.Capacity(), 75);
  a.Put(&slots[75]);  // the 76th
  // Each step takes capacity c to c + c/2 + 75 with integer halving: 0 goes to 75, then 75 + 37 +
  // 75 = 187.
  EXPECT_EQ(a.Capacity(), 187);
  ASSERT_EQ(a.Count(), 76);
  // Elements survive the move to the larger array.
  for (int i = 0; i < 76; ++i) ASSERT_EQ(a.Get(i), &slots[i]) << i;

  // Forced growth grows a non-full array and hands out no slot.
  EXPECT_EQ(a.NewSlot(true), nullptr);
  // 187 + 93 + 75 = 355, and TryGrow below steps again to 355 + 177 + 75 = 607.
  EXPECT_EQ(a.Capacity(), 355);
  EXPECT_EQ(a.Count(), 76);
  EXPECT_TRUE(a.TryGrow());
  EXPECT_EQ(a.Capacity(), 607);
  EXPECT_EQ(a.Get(75), &slots[75]);

  a.Clear();
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Capacity(), 607);
  // Clear drops the count but keeps the allocation, so index 0 now lies outside the range.
  EXPECT_EQ(a.Get(0), nullptr);
}

TEST(VarArrayAccess, IndexesOutsideTheRangeAnswerNull) {
  VarArray a;
  EXPECT_EQ(a.Get(0), nullptr);
  EXPECT_EQ(a.Replace(0, &slots[9]), nullptr);
  for (int i = 0; i < 3; ++i) a.Put(&slots[i]);

  struct Case {
    int index;
  };
  const Case kOutside[] = {{-1}, {3}, {4}, {74}, {INT_MIN}, {INT_MAX}};
  for (const Case &c : kOutside) {
    EXPECT_EQ(a.Get(c.index), nullptr) << c.index;
    EXPECT_EQ(a.Replace(c.index, &slots[9]), nullptr) << c.index;
  }
  EXPECT_EQ(a.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.Get(i), &slots[i]);

  EXPECT_EQ(a.Replace(1, &slots[9]), &slots[1]);
  EXPECT_EQ(a.Get(1), &slots[9]);

  a.Truncate(2);
  EXPECT_EQ(a.Count(), 2);
  EXPECT_EQ(a.Get(2), nullptr);
  a.Truncate(5);  // never lengthens
  EXPECT_EQ(a.Count(), 2);
  // A negative length empties the array instead of being refused.
  a.Truncate(-1);
  EXPECT_EQ(a.Count(), 0);
}

TEST(VarArrayGrowth, CapacityFor) {
  VarArray empty;
  EXPECT_EQ(empty.CapacityFor(0), 0);
  EXPECT_EQ(empty.CapacityFor(1), 76);  // one growth from n = 1

  VarArray a;  // capacity 75, count 4
  for (int i = 0; i < 4; ++i) a.Put(&slots[i]);
  struct Case {
    int n;
    int64_t want;
  };
  const Case kCases[] = {
      {71, 0},    // exactly fills
      {72, 187},  // one growth from the capacity
      {75, 187},
      {76, 189},  // one growth from n, the larger
      // Computed in 64 bits: the result passes what an int holds.
      {INT_MAX, (int64_t{INT_MAX} * 3 + 150) / 2},
  };
  // Zero means the free room suffices (4 + 71 = 75); otherwise the answer is the larger of one
  // step from the capacity and one step from n: for 72, 187 beats 72 + 36 + 75 = 183, while for
  // 76, 76 + 38 + 75 = 189 wins.
  for (const Case &c : kCases) EXPECT_EQ(a.CapacityFor(c.n), c.want) << c.n;
}

class VarArrayTrace : public ::testing::Test {
 protected:
  // The record level in force is kept so the destructor can put it back, and all debug output is
  // routed into text_.
  VarArrayTrace() : saved_(DebugOverrides::Get(kDebugRecords)) {
    hook_.SetCallback(&VarArrayTrace::Collect, this);
    ZQDebugConfig::Install(&hook_);
  }
  ~VarArrayTrace() override {
    ZQDebugConfig::Install(nullptr);
    DebugOverrides::Set(kDebugRecords, saved_);
  }
  static void Collect(void *self, StrBuf *text) {
    static_cast<VarArrayTrace *>(self)->text_.append(text->Text(),
                                                     text->Length());
  }

  int saved_;
  ZQDebugConfig hook_;
  std::string text_;
};

TEST_F(VarArrayTrace, ExtensionAtFiveDestructionAtFour) {
  DebugOverrides::Set(kDebugRecords, 5);
  {
    VarArray a;
    a.Put(&slots[0]);
  }
  // Level 5 shows the extension to 75 as well as the destruction line with count and capacity;
  // level 4 keeps only the latter.
  EXPECT_EQ(text_, "VarArray extend 75\n~VarArray 1/75\n");

  text_.clear();
  DebugOverrides::Set(kDebugRecords, 4);
  {
    VarArray a;
    a.Put(&slots[0]);
  }
  EXPECT_EQ(text_, "~VarArray 1/75\n");
}

}  // namespace
