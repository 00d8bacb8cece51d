/*
 * Tests VVarArray's sorting and helpers through IntArray, which stores pointers into a caller's
 * vector of ints and counts its compares so sort cost can be bounded; ChaoticArray answers at
 * random to show an inconsistent comparator still leaves a permutation. Also checked are
 * StrVarArray ordering in exact and folded case modes, and StrBufList holding copies of its texts.
 */
#include "foundation/vvararray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Elements are pointers into a vector of ints that the test keeps alive.
// Compare counts its calls and refuses any slot outside the array (a null
// from VarArray::Get), so an over-read fails the test instead of passing
// silently.
class IntArray : public VVarArray {
 public:
  int Compare(const void *a, const void *b) const override {
    ++compares;
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    // Answering 0 after the failed expectations keeps the sort running without dereferencing the
    // null.
    if (!a || !b) return 0;
    int x = *static_cast<const int *>(a);
    int y = *static_cast<const int *>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  void Delete(void *) const override {}

  // Put stores each element's address, so the vector must outlive the array and not reallocate
  // while loaded; Clear lets one array be reloaded.
  void Load(std::vector<int> &values) {
    Clear();
    for (int &v : values) Put(&v);
  }
  std::vector<int> Values() const {
    std::vector<int> out;
    for (int i = 0; i < Count(); ++i)
      out.push_back(*static_cast<int *>(Get(i)));
    return out;
  }

  // Mutable because Compare is const.
  mutable int64_t compares = 0;
};

// A comparator that answers at random, as a broken or inconsistent Compare
// would.
class ChaoticArray : public IntArray {
 public:
  int Compare(const void *a, const void *b) const override {
    // Called only to count and to check for null slots; its answer is ignored.
    IntArray::Compare(a, b);
    return static_cast<int>(rng() % 3) - 1;
  }
  mutable std::mt19937 rng{7};
};

// "sorted" and any unknown name keep 0..n-1; random draws from 0..n, few-values from 0..2,
// organ-pipe rises then falls, and sawtooth repeats 0..16.
std::vector<int> Make(const std::string &pattern, int n, std::mt19937 *rng) {
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = i;
  if (pattern == "reversed") {
    std::reverse(v.begin(), v.end());
  } else if (pattern == "equal") {
    std::fill(v.begin(), v.end(), 42);
  } else if (pattern == "random") {
    for (int &x : v) x = static_cast<int>((*rng)() % (n + 1));
  } else if (pattern == "few-values") {
    for (int &x : v) x = static_cast<int>((*rng)() % 3);
  } else if (pattern == "organ-pipe") {
    for (int i = 0; i < n; ++i) v[i] = std::min(i, n - 1 - i);
  } else if (pattern == "sawtooth") {
    for (int i = 0; i < n; ++i) v[i] = i % 17;
  } else if (pattern == "nearly-sorted") {
    // n/20 + 1 random swaps, skipped when n is 0 or 1 so % n never sees 0.
    for (int k = 0; k < n / 20 + 1 && n > 1; ++k) {
      std::swap(v[(*rng)() % n], v[(*rng)() % n]);
    }
  }
  return v;
}

TEST(VVarArraySort, AgreesWithStdSort) {
  const char *kPatterns[] = {"sorted",   "reversed",     "equal",
                             "random",   "few-values",   "organ-pipe",
                             "sawtooth", "nearly-sorted"};
  // Around the insertion-sort cut-off (7), the nine-sample pivot (40) and
  // the insertion pass's limit of 1024 moves.
  const int kSizes[] = {0,  1,  2,  3,   5,    6,    7,    8,    9,    39,
                        40, 41, 42, 100, 1000, 1023, 1024, 1025, 1100, 4096};
  std::mt19937 rng(12345);
  for (const char *pattern : kPatterns) {
    for (int n : kSizes) {
      SCOPED_TRACE(std::string(pattern) + " n=" + std::to_string(n));
      std::vector<int> values = Make(pattern, n, &rng);
      std::vector<int> expected = values;
      std::sort(expected.begin(), expected.end());
      IntArray array;
      array.Load(values);
      array.Sort();
      EXPECT_EQ(array.Values(), expected);
    }
  }
}

// Pairs swapped in the outer quarters of 0..5999: the first partition (pivot
// 3000) swaps nothing, and the insertion pass needs exactly `pairs` moves.
TEST(VVarArraySort, InsertionPassStopsPastItsLimit) {
  const int n = 6000;
  for (int pairs : {1, 1023, 1024, 1025, 1200}) {
    SCOPED_TRACE("pairs=" + std::to_string(pairs));
    std::vector<int> values(n);
    for (int i = 0; i < n; ++i) values[i] = i;
    for (int k = 0; k < pairs; ++k) {
      // The first 750 pairs sit at even positions 0 to 1498 and the rest from 4500, the last at
      // 4500 + 2*449 = 5398 for 1200 pairs, so 3000 keeps its place and each pair is one adjacent
      // transposition.
      int at = k < 750 ? 2 * k : n / 4 * 3 + 2 * (k - 750);
      std::swap(values[at], values[at + 1]);
    }
    IntArray array;
    array.Load(values);
    array.Sort();
    std::vector<int> expected(n);
    for (int i = 0; i < n; ++i) expected[i] = i;
    EXPECT_EQ(array.Values(), expected);
    // Finished by the pass: one partition plus one insertion pass.
    if (pairs <= 1024) {
      // Up to the 1024-move limit the pass finishes within 3n compares; past it the sort does
      // further work and costs more.
      EXPECT_LE(array.compares, 3 * n);
    } else {
      EXPECT_GT(array.compares, 3 * n);
    }
  }
}

TEST(VVarArraySort, OrderedAndEqualInputCostLinearCompares) {
  for (const char *pattern : {"sorted", "equal"}) {
    SCOPED_TRACE(pattern);
    std::mt19937 rng(1);
    std::vector<int> values = Make(pattern, 1000, &rng);
    IntArray array;
    array.Load(values);
    array.Sort();
    std::vector<int> sorted = array.Values();
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
    // At most three compares per element for 1000 ordered or equal values.
    EXPECT_LE(array.compares, 3 * 1000);
  }
}

TEST(VVarArraySort, RangeSortsOnlyItsSlotsAndIsCutToTheArray) {
  struct Case {
    int first;
    int n;
    std::vector<int> expected;  // from 9 8 7 6 5 4 3 2 1 0
  };
  // SortRange clips first and n to the array: -5 with 10 sorts slots 0..4, 8 with 100 sorts slots
  // 8 and 9, and a negative n, a start at 10 or beyond, INT_MIN with INT_MAX (ending at -1) and
  // INT_MAX with INT_MAX all change nothing.
  const Case kCases[] = {
      {2, 5, {9, 8, 3, 4, 5, 6, 7, 2, 1, 0}},
      {0, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {-5, 10, {5, 6, 7, 8, 9, 4, 3, 2, 1, 0}},
      {8, 100, {9, 8, 7, 6, 5, 4, 3, 2, 0, 1}},
      {0, INT_MAX, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {INT_MIN, INT_MAX, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {INT_MAX, INT_MAX, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {4, -3, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {10, 1, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE("first=" + std::to_string(c.first) +
                 " n=" + std::to_string(c.n));
    std::vector<int> values = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    IntArray array;
    array.Load(values);
    array.SortRange(c.first, c.n);
    EXPECT_EQ(array.Values(), c.expected);
  }
}

TEST(VVarArraySort, InconsistentCompareStaysInsideTheArray) {
  // Sizes straddle the insertion cut-off and the nine-sample threshold and reach large arrays;
  // only the multiset is checked, since no order can hold.
  for (int n : {6, 7, 40, 41, 500, 3000}) {
    std::vector<int> values(n);
    for (int i = 0; i < n; ++i) values[i] = i;
    ChaoticArray array;
    array.Load(values);
    array.Sort();
    std::vector<int> after = array.Values();
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, values) << "n=" << n;  // still a permutation
  }
}

TEST(VVarArray, MedianOf3) {
  struct Case {
    int a, b, c;
    int median;
  };
  const Case kCases[] = {
      {1, 2, 3, 2}, {1, 3, 2, 2}, {2, 1, 3, 2}, {2, 3, 1, 2}, {3, 1, 2, 2},
      {3, 2, 1, 2}, {1, 1, 2, 1}, {2, 1, 1, 1}, {1, 2, 2, 2}, {5, 5, 5, 5},
  };
  for (const Case &c : kCases) {
    std::vector<int> values = {c.a, c.b, c.c};
    IntArray array;
    array.Load(values);
    // MedianOf3 returns an index, not a value; with ties any index holding the median passes.
    int at = array.MedianOf3(0, 1, 2);
    ASSERT_GE(at, 0);
    ASSERT_LE(at, 2);
    EXPECT_EQ(values[at], c.median) << c.a << " " << c.b << " " << c.c;
  }
}

TEST(VVarArray, DropAdjacentDuplicates) {
  struct Case {
    std::vector<int> in;
    std::vector<int> out;
  };
  // Only runs of neighbours merge: the 1 after the 2 survives, and an empty input stays empty.
  const Case kCases[] = {
      {{1, 1, 2, 1}, {1, 2, 1}},
      {{}, {}},
      {{7}, {7}},
      {{3, 3, 3, 3}, {3}},
      {{1, 2, 3}, {1, 2, 3}},
      {{1, 2, 2, 3, 3, 3, 2}, {1, 2, 3, 2}},
  };
  for (const Case &c : kCases) {
    std::vector<int> values = c.in;
    IntArray array;
    array.Load(values);
    array.DropAdjacentDuplicates();
    EXPECT_EQ(array.Values(), c.out);
    EXPECT_EQ(array.Count(), static_cast<int>(c.out.size()));
  }
}

class StrVarArrayTest : public ::testing::Test {
 protected:
  void Load(std::vector<StrBuf> &texts) {
    // array_ keeps pointers to the caller's StrBufs, which must outlive it.
    for (StrBuf &t : texts) array_.Put(&t);
  }
  std::string At(int i) const {
    return static_cast<StrBuf *>(array_.Get(i))->Text();
  }
  StrVarArray array_;
};

TEST_F(StrVarArrayTest, FoldedSortKeepsCaseVariantsTogether) {
  std::vector<StrBuf> texts = {"b", "A", "a"};
  Load(texts);
  // A new StrVarArray compares folded, so A and a compare equal and may come in either order, but
  // both precede b.
  EXPECT_EQ(array_.CaseExact(), 0);
  array_.Sort();
  EXPECT_EQ(At(2), "b");
  EXPECT_TRUE((At(0) == "A" && At(1) == "a") || (At(0) == "a" && At(1) == "A"));
}

TEST_F(StrVarArrayTest, ExactSortOrdersBytesUnsigned) {
  std::vector<StrBuf> texts = {"b", "\xe9t\xe9", "a", "A", "B"};
  Load(texts);
  array_.SetCaseExact(1);
  // Exact order compares bytes unsigned: uppercase before lowercase, and the 0xE9 byte after every
  // ASCII letter.
  array_.Sort();
  const char *kExpected[] = {"A", "B", "a", "b", "\xe9t\xe9"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(At(i), kExpected[i]);
}

TEST_F(StrVarArrayTest, CompareAnswersOnlyUnitSteps) {
  struct Case {
    const char *a, *b;
    int exact;
    int folded;
  };
  // Compare answers only -1, 0 or 1; ABC and abc differ only when exact, a prefix sorts first, and
  // the 0xFF byte sorts above a in both modes.
  const Case kCases[] = {
      {"a", "z", -1, -1},    {"z", "a", 1, 1}, {"ABC", "abc", -1, 0},
      {"ab", "abc", -1, -1}, {"", "", 0, 0},   {"\xff", "a", 1, 1},
  };
  for (const Case &c : kCases) {
    StrBuf a(c.a), b(c.b);
    array_.SetCaseExact(1);
    EXPECT_EQ(array_.Compare(&a, &b), c.exact) << c.a << " " << c.b;
    array_.SetCaseExact(0);
    EXPECT_EQ(array_.Compare(&a, &b), c.folded) << c.a << " " << c.b;
  }
}

TEST(StrBufList, OwnsCopiesOfItsTexts) {
  StrBufList list;
  // AddEmpty returns a new empty StrBuf held by the list, filled through the returned pointer.
  list.AddEmpty()->AssignText("one");
  list.AddEmpty()->AssignText("two");
  StrBuf *empty = list.AddEmpty();
  EXPECT_EQ(list.Count(), 3);
  EXPECT_STREQ(empty->Text(), "");
  EXPECT_EQ(list.At(3), nullptr);
  EXPECT_EQ(list.At(-1), nullptr);

  StrBufList copy;
  copy.AddEmpty()->AssignText("zero");
  // CopyFrom appends copies after copy's own "zero", so the count is 4 and list's first text lands
  // at index 1.
  copy.CopyFrom(list);
  ASSERT_EQ(copy.Count(), 4);
  EXPECT_STREQ(copy.At(1)->Text(), "one");
  EXPECT_NE(copy.At(1), list.At(0));  // a copy, not the same StrBuf
  list.At(0)->AssignText("changed");
  EXPECT_STREQ(copy.At(1)->Text(), "one");

  // Copying a list into itself appends each text once.
  copy.CopyFrom(copy);
  // Only the four texts present when the self-copy starts are appended, giving 8.
  ASSERT_EQ(copy.Count(), 8);
  EXPECT_STREQ(copy.At(4)->Text(), "zero");
  EXPECT_STREQ(copy.At(7)->Text(), "");
}

}  // namespace
