/*
 * Tests StrPtrArray, an array that keeps references to its callers' texts. It checks how Append
 * grows capacity in steps, how Reserve grows to exactly the size asked, the trace line written on
 * extension at records level 5, and, in a child process with a real address-space limit, that a
 * failed allocation is reported while the array keeps its contents.
 */
#include "foundation/strptrarray.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/msgcontainer.h"
#include "foundation/tunabletable.h"

namespace {

TEST(StrPtrArray, AppendGrowsByTheGrowthRuleAndKeepsReferences) {
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) texts.push_back("t" + std::to_string(i));

  StrPtrArray array;
  Error e;
  // Each pair gives a count to reach by appending and the capacity expected then: capacity holds
  // while there is room and jumps on the next append, from 75 to 187 at the 76th and from 187 to
  // 355 at the 188th.
  const struct {
    int appended;
    int capacity;
  } kSteps[] = {{1, 75}, {75, 75}, {76, 187}, {187, 187}, {188, 355}};
  int done = 0;
  for (const auto &step : kSteps) {
    for (; done < step.appended; ++done) {
      ASSERT_TRUE(array.Append(StrPtr(texts[done].c_str()), &e));
    }
    EXPECT_EQ(array.Capacity(), step.capacity) << step.appended;
  }
  EXPECT_FALSE(e.Failed());
  ASSERT_EQ(array.Count(), 188);
  for (int i = 0; i < 188; ++i) {
    // The reference, not a copy: same bytes at the same address.
    EXPECT_EQ(array.Get(i)->Text(), texts[i].c_str());
    EXPECT_EQ(array.Get(i)->Length(), texts[i].size());
  }
  EXPECT_EQ(array.Get(188), nullptr);
  EXPECT_EQ(array.Get(-1), nullptr);
}

TEST(StrPtrArray, ReserveGrowsToExactlyWhatIsAsked) {
  StrPtrArray array;
  Error e;
  // Zero and negative requests succeed without allocating, even with no error object.
  EXPECT_TRUE(array.Reserve(0, &e));
  EXPECT_TRUE(array.Reserve(-4, nullptr));
  EXPECT_EQ(array.Capacity(), 0);
  ASSERT_TRUE(array.Append("a", &e));
  ASSERT_TRUE(array.Append("b", &e));
  EXPECT_TRUE(array.Reserve(10, &e));  // smaller than 75: unchanged
  EXPECT_EQ(array.Capacity(), 75);
  EXPECT_TRUE(array.Reserve(1000, &e));
  EXPECT_EQ(array.Capacity(), 1000);
  EXPECT_STREQ(array.Get(0)->Text(), "a");
  EXPECT_STREQ(array.Get(1)->Text(), "b");
  EXPECT_EQ(array.Count(), 2);
  EXPECT_FALSE(e.Failed());
}

TEST(StrPtrArray, ExtensionIsTracedAtRecordsLevelFive) {
  TunableSnapshot saved;
  struct Case {
    const char *level;
    std::string expected;
  };
  const Case kCases[] = {{"records=4", ""},
                         {"records=5", "StrPtrArray extend 75\n"}};
  for (const Case &c : kCases) {
    // The snapshot restores the tunables afterwards; the first append extends the array, which
    // prints the trace at records 5 but not at 4.
    TunableTable::SetFromText(c.level);
    StrPtrArray array;
    testing::internal::CaptureStdout();
    array.Append("x", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << c.level;
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Runs in a child with a small address-space limit, so that the allocation
// fails for real; the array must report it and stay usable.
void ReserveUnderAddressLimit() {
  StrPtrArray array;
  Error e;
  // Exit codes 2 and 3 mark a failed setup and 1 a failed check; _Exit leaves the child without
  // running destructors or exit handlers.
  if (!array.Append("kept", &e)) std::_Exit(2);
  // A 4 GiB limit, 1 shifted left by 32, against which reserving INT_MAX entries is expected to
  // fail.
  struct rlimit limit = {1L << 32, 1L << 32};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  bool grew = array.Reserve(INT_MAX, &e);
  bool reported = e.Severity() == kSeverityFatal && e.Generic() == 39 &&
                  e.HasMessage(MsgContainer::kTooLarge);
  bool kept = array.Count() == 1 && array.Capacity() == 75 &&
              StrPtr("kept").SameBytes(*array.Get(0));
  // Without an error object the failure still shows in the false return.
  bool silent = !array.Reserve(INT_MAX, nullptr);
  std::_Exit(!grew && reported && kept && silent ? 0 : 1);
}

TEST(StrPtrArrayDeathTest, FailedReserveReportsAndKeepsTheArray) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "the address sanitizer cannot run under an address limit";
  }
  EXPECT_EXIT(ReserveUnderAddressLimit(), testing::ExitedWithCode(0), "");
}

}  // namespace
