/*
 * Tests the three string dictionaries StrBufDict, StrPtrDict and BufferDict, reading them through
 * Get by name and through Pairs in iteration order. A typed suite checks what all three share:
 * insertion order, the first stored value winning a look-up, null values being ignored, composed
 * names, required look-ups and the rewinding iterator. A second typed suite covers the two list
 * dictionaries, whose drop moves the last entry into the gap. Separate tests cover StrBufDict
 * copying, StrPtrDict referring to caller texts, and BufferDict's last-only drop, twenty-slot
 * limit and length-compared names.
 */
#include "foundation/strdict.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/msgsupp.h"
#include "tests/support/testkit.h"

namespace strdict_test {

using testkit::Str;

// "<missing>" for a name the dictionary does not hold.
std::string Get(StrDict &d, const char *name) {
  StrPtr *v = d.LookupText(name);
  // Str returns a std::string, so the result is unaffected by later stores into the dictionary.
  return v ? Str(*v) : "<missing>";
}

// Names in iteration order, "name=value" each.
std::vector<std::string> Pairs(StrDict &d) {
  std::vector<std::string> out;
  StrPtr name, value;
  // Iterate hands back the dictionary's one iterator rewound to the first entry, as IterateRewinds
  // shows, so Pairs can be called repeatedly on the same dictionary; Get returns false once past
  // the last entry.
  for (StrDictIterator *it = d.Iterate(); it->Get(&name, &value); it->Next()) {
    out.push_back(Str(name) + "=" + Str(value));
  }
  return out;
}

using Strings = std::vector<std::string>;

// Behaviour shared by all three dictionaries.
template <typename T>
class DictCommon : public ::testing::Test {};
using DictTypes = ::testing::Types<StrBufDict, StrPtrDict, BufferDict>;
TYPED_TEST_SUITE(DictCommon, DictTypes);

TYPED_TEST(DictCommon, InsertionOrderAndFirstValueWins) {
  TypeParam d;
  d.StoreText("b", "2");
  d.StoreText("a", "1");
  // The second "a" is kept as an entry of its own: Count becomes 4 and iteration shows both, yet
  // the look-up below still finds the first value.
  d.StoreText("a", "one again");
  d.StoreFlag("flag");
  EXPECT_EQ(d.Count(), 4);
  EXPECT_EQ(Get(d, "a"), "1");
  // A flag is stored with an empty value, which Get tells apart from a missing name.
  EXPECT_EQ(Get(d, "flag"), "");
  EXPECT_EQ(Get(d, "A"), "<missing>");  // names are case-sensitive
  EXPECT_EQ(Get(d, "c"), "<missing>");
  EXPECT_EQ(Pairs(d), (Strings{"b=2", "a=1", "a=one again", "flag="}));

  StrPtr name, value;
  // Valid positions run from 0 to Count()-1, so both -1 and 4 fall outside.
  EXPECT_FALSE(d.EntryAt(-1, &name, &value));
  EXPECT_FALSE(d.EntryAt(4, &name, &value));

  d.Reset();
  EXPECT_EQ(d.Count(), 0);
  EXPECT_EQ(Get(d, "a"), "<missing>");
  d.StoreText("x", "9");  // storage reused after Reset
  EXPECT_EQ(Pairs(d), (Strings{"x=9"}));
}

TYPED_TEST(DictCommon, NullValuesStoreNothing) {
  TypeParam d;
  // A null value leaves the dictionary untouched through every storing call, replace included, so
  // Count stays 0.
  d.StoreText("a", nullptr);
  d.ReplaceText("a", nullptr);
  d.StoreNamedIfSet("a", nullptr);
  EXPECT_EQ(d.Count(), 0);
  StrPtr v("set");
  d.StoreNamedIfSet("a", &v);
  d.StoreNamed("b", StrPtr("named"));
  EXPECT_EQ(Pairs(d), (Strings{"a=set", "b=named"}));
}

TYPED_TEST(DictCommon, ComposedNames) {
  TypeParam d;
  d.StoreIndexedInt("code", 3, 805);
  d.StorePair("x", 1, 2, StrPtr("v"));
  d.StoreByte("byte", 200);
  d.StoreIndexedByte("b", 0, 255);
  // The name is built from the base name, the first index, a comma and the second index: "big"
  // with -1 and 10 gives "big-1,10", and INT64_MIN prints in full.
  d.StorePairInt64("big", -1, 10, INT64_MIN);
  d.StoreInt("neg", -7);
  d.StoreInt64("wide", 1234567890123LL);
  d.StorePairByte("p", 0, 0, 1);
  d.StorePairInt("q", 5, 6, 56);
  d.StoreIndexedInt64("r", 12, -2);
  d.StoreIndexed("fmt", 12, StrPtr("text"));
  EXPECT_EQ(Pairs(d), (Strings{"code3=805", "x1,2=v", "byte=200", "b0=255",
                               "big-1,10=-9223372036854775808", "neg=-7",
                               "wide=1234567890123", "p0,0=1", "q5,6=56",
                               "r12=-2", "fmt12=text"}));
  EXPECT_EQ(Str(*d.LookupIndexed("code", 3)), "805");
  EXPECT_EQ(d.LookupIndexed("code", 4), nullptr);

  // A composed name is cut to 63 characters rather than overrun its area.
  const std::string long_name(70, 'n');
  // Seventy "n" plus the index would pass the limit; only the first 63 characters survive, so the
  // index is lost entirely.
  d.StoreIndexedInt(StrPtr(long_name.c_str()), 12345, 1);
  EXPECT_EQ(Get(d, std::string(63, 'n').c_str()), "1");
}

TYPED_TEST(DictCommon, LookupRequiredReportsTheMissingName) {
  TypeParam d;
  d.StoreText("user", "bob");
  Error e;
  EXPECT_EQ(Str(*d.LookupRequired("user", &e)), "bob");
  EXPECT_EQ(e.Severity(), kSeverityEmpty);
  // On a missing name LookupRequired returns null and records a fatal error whose formatted text
  // names the parameter.
  EXPECT_EQ(d.LookupRequired("client", &e), nullptr);
  EXPECT_EQ(e.Severity(), kSeverityFatal);
  EXPECT_TRUE(e.HasMessage(MsgSupp::kRequiredParameter));
  EXPECT_EQ(e.MessageAt(0)->code, 0x41210409u);
  StrBuf text;
  e.Format(&text, 0);
  EXPECT_EQ(Str(text), "Required parameter 'client' not set!");
}

TYPED_TEST(DictCommon, IterateRewinds) {
  TypeParam d;
  d.StoreText("a", "1");
  d.StoreText("b", "2");
  StrDictIterator *it = d.Iterate();
  // The iterator now stands on the second entry; calling Iterate again below rewinds this same
  // object.
  it->Next();
  StrPtr name, value;
  ASSERT_TRUE(it->Get(&name, &value));
  EXPECT_EQ(Str(name), "b");
  EXPECT_EQ(d.Iterate(), it);  // one iterator per dictionary
  ASSERT_TRUE(it->Get(&name, &value));
  EXPECT_EQ(Str(name), "a");
}

// --- The list dictionaries: drop anywhere, last one moves into the gap ---

template <typename T>
class DictList : public ::testing::Test {};
using ListTypes = ::testing::Types<StrBufDict, StrPtrDict>;
TYPED_TEST_SUITE(DictList, ListTypes);

TYPED_TEST(DictList, DropMovesTheLastIntoTheGap) {
  TypeParam d;
  d.StoreText("a", "1");
  d.StoreText("a", "2");
  // Dropping the first "a" pulls the later "a" into its slot, so the look-up now finds "2".
  d.DropText("a");
  EXPECT_EQ(d.Count(), 1);
  EXPECT_EQ(Get(d, "a"), "2");

  d.Reset();
  d.StoreText("a", "1");
  d.StoreText("b", "2");
  d.StoreText("c", "3");
  d.DropText("a");
  EXPECT_EQ(Pairs(d), (Strings{"c=3", "b=2"}));
  d.DropText("zz");  // absent: nothing
  EXPECT_EQ(d.Count(), 2);

  // The replaced entry ends up last, after b, the order that dropping c and then appending it
  // would give.
  d.Replace(StrPtr("c"), StrPtr("new"));
  EXPECT_EQ(Pairs(d), (Strings{"b=2", "c=new"}));
}

TYPED_TEST(DictList, KeysCompareAsCStrings) {
  TypeParam d;
  d.StoreText("name", "v");
  // A key that carries no NUL after its counted length is read no further.
  const char raw[] = {'n', 'a', 'm', 'e', 'X'};
  // Comparison stops at the counted length: four bytes match "name", three do not.
  EXPECT_NE(d.Lookup(StrPtr(raw, 4)), nullptr);
  EXPECT_EQ(d.Lookup(StrPtr(raw, 3)), nullptr);
  // A key with an embedded NUL compares up to it.
  EXPECT_NE(d.Lookup(StrPtr("name\0junk", 9)), nullptr);
}

TEST(DictStrBuf, OwnsCopiesAndReusesRecords) {
  StrBufDict d;
  {
    std::string name = "key", value = "value";
    // StrBufDict copies name and value, so overwriting the caller's strings afterwards changes
    // nothing.
    d.Store(StrPtr(name.c_str()), StrPtr(value.c_str()));
    name[0] = value[0] = 'X';
  }
  EXPECT_EQ(Get(d, "key"), "value");

  // Replacing with its own value: the record reused is the value's source.
  d.Replace(StrPtr("key"), *d.LookupText("key"));
  EXPECT_EQ(Get(d, "key"), "value");

  StrBufDict copy;
  copy.StoreText("old", "gone");
  d.StoreText("second", "2");
  // The old "old" entry is gone after CopyFrom, and copying a dictionary onto itself keeps its two
  // entries.
  copy.CopyFrom(d);
  EXPECT_EQ(Pairs(copy), (Strings{"key=value", "second=2"}));
  copy.CopyFrom(copy);
  EXPECT_EQ(copy.Count(), 2);
}

TEST(DictStrPtr, RefersToTheCallersTexts) {
  std::string value = "before";
  StrPtrDict d;
  d.Store(StrPtr("k"), StrPtr(value.c_str()));
  value[0] = 'B';
  EXPECT_EQ(Get(d, "k"), "Before");
}

// --- BufferDict ---

TEST(DictBuffer, DropsOnlyTheLast) {
  BufferDict d;
  d.StoreText("a", "1");
  d.StoreText("b", "2");
  // "a" is not the last entry, so nothing is dropped; only the last entry can be removed.
  d.DropText("a");
  EXPECT_EQ(Pairs(d), (Strings{"a=1", "b=2"}));
  d.DropText("b");
  EXPECT_EQ(Pairs(d), (Strings{"a=1"}));

  d.StoreText("b", "2");
  d.ReplaceText("a", "new");  // a is not last: appended, first still wins
  EXPECT_EQ(Pairs(d), (Strings{"a=1", "b=2", "a=new"}));
  EXPECT_EQ(Get(d, "a"), "1");
  d.ReplaceText("a", "newer");  // now a is last: replaced
  EXPECT_EQ(Pairs(d), (Strings{"a=1", "b=2", "a=newer"}));
  d.ReplaceText("q", "fresh");
  EXPECT_EQ(Get(d, "q"), "fresh");
}

TEST(DictBuffer, TwentyFirstStoreTakesTheTwentiethSlot) {
  BufferDict d;
  for (int i = 0; i < 20; ++i) d.StoreIndexedInt("v", i, i);
  EXPECT_EQ(d.Count(), 20);
  // With all 20 slots full, a new store overwrites the last slot: v19 is lost and Count stays 20.
  d.StoreText("late", "x");
  EXPECT_EQ(d.Count(), 20);
  EXPECT_EQ(Get(d, "late"), "x");
  EXPECT_EQ(d.LookupIndexed("v", 19), nullptr);
  EXPECT_EQ(Str(*d.LookupIndexed("v", 18)), "18");
  d.StoreText("later", "y");
  EXPECT_EQ(Get(d, "late"), "<missing>");
  EXPECT_EQ(Get(d, "later"), "y");
}

TEST(DictBuffer, ComparesByLengthAndKeepsNamesWithNul) {
  BufferDict d;
  // BufferDict keeps the counted length, so the embedded NUL is part of the name and "ab" alone
  // does not match.
  d.Store(StrPtr("ab\0c", 4), StrPtr("v"));
  EXPECT_EQ(d.Lookup(StrPtr("ab")), nullptr);
  EXPECT_NE(d.Lookup(StrPtr("ab\0c", 4)), nullptr);
}

TEST(DictBuffer, StoringItsOwnTextsSurvivesGrowth) {
  BufferDict d;
  d.StoreText("a", "first value");
  // The looked-up value lies in the buffer that the stores below outgrow.
  for (int i = 0; i < 10; ++i) {
    StrPtr *v = d.LookupText("a");
    d.StoreIndexed("copy", i, *v);
  }
  EXPECT_EQ(Str(*d.LookupIndexed("copy", 9)), "first value");

  BufferDict copy;
  copy.CopyFrom(d);
  d.Reset();
  // Eleven entries, "a" plus ten copies, remain in the copy after its source is reset.
  EXPECT_EQ(copy.Count(), 11);
  EXPECT_EQ(Get(copy, "copy5"), "first value");
}

}  // namespace
