/*
 * Tests map clean-up helpers on view maps that are built line by line. UniquifyMap and Reambiguate
 * each return a new map with repeated texts on one side removed; UniquifyMap leaves its input
 * intact, while Reambiguate spares overlay and ditto lines and, once a branch view is built, drops
 * a ditto line that a joined remap moves. Further cases cover the view hash's sizes and lookups,
 * wildcard normalising, moving ditto lines to the end of a map, and the stream path type table.
 * Maps print highest precedence first, with "+", "&" and "-" marking overlay, ditto and exclusion
 * lines.
 */
#include "views/mapcleanup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/viewmap.h"
#include "tests/views/viewkit.h"
#include "views/streampathtype.h"
#include "views/viewgen.h"
#include "views/viewhash.h"

namespace {

using viewkit::Lines;
using Strings = std::vector<std::string>;

struct MapLine {
  MapFlag flag;
  const char *left;
  const char *right;
};

// A map whose lines are given lowest precedence first.
std::unique_ptr<ViewMap> MakeMap(const std::vector<MapLine> &lines) {
  auto map = std::make_unique<ViewMap>();
  // Each line is appended, so the last element of lines comes first in the printed list.
  for (const MapLine &l : lines) map->AddLine(l.left, l.right, l.flag);
  return map;
}

class MapCleanupTest : public viewkit::ViewTest {};

TEST_F(MapCleanupTest, UniquifyMap) {
  struct Case {
    const char *name;
    int side;
    std::vector<MapLine> lines;
    Strings kept;  // highest first
  };
  // Side 0 compares left texts byte for byte and keeps the later, higher line. Side 1 compares
  // right texts after the type string up to the first '/', so "8!5/x/..." and "8!8/x/..." clash
  // unless either type string starts with '1'.
  const Case kCases[] = {
      {"side 0 keeps the later of two equal left texts",
       0,
       {{kMapFlagMap, "a/...", "x"},
        {kMapFlagMap, "a/...", "y"},
        {kMapFlagMap, "b/...", "z"}},
       {"b/... z", "a/... y"}},
      {"side 0 compares bytes",
       0,
       {{kMapFlagMap, "a/...", "x"}, {kMapFlagMap, "A/...", "y"}},
       {"a/... x", "A/... y"}},
      {"side 1 drops a repeated path whatever its flags",
       1,
       {{kMapFlagMap, "x/...", "8!5/x/..."},
        {kMapFlagMap, "x/...", "8!8/x/..."}},
       {"x/... 8!8/x/..."}},
      {"side 1 keeps both when the later type string begins with 1",
       1,
       {{kMapFlagMap, "x/...", "5/x/..."}, {kMapFlagMap, "x/...", "1/x/..."}},
       {"x/... 1/x/...", "x/... 5/x/..."}},
      {"side 1 keeps both when the earlier type string begins with 1",
       1,
       {{kMapFlagMap, "x/...", "1/x/..."}, {kMapFlagMap, "x/...", "5/x/..."}},
       {"x/... 5/x/...", "x/... 1/x/..."}},
      {"side 1 orders by the path after the type prefix",
       1,
       {{kMapFlagMap, "b/...", "8/b/..."}, {kMapFlagMap, "a/...", "8/a/..."}},
       {"b/... 8/b/...", "a/... 8/a/..."}},
      {"side 1 compares a text without prefix whole",
       1,
       {{kMapFlagMap, "x", "a/x"}, {kMapFlagMap, "y", "b/x"}},
       {"y b/x", "x a/x"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ViewMap> map = MakeMap(c.lines);
    // The caller owns the returned map, hence the unique_ptr.
    std::unique_ptr<ViewMap> out(UniquifyMap(map.get(), c.side));
    EXPECT_EQ(Lines(out.get()), c.kept);
    // The input map still holds all of its lines afterwards.
    EXPECT_EQ(map->Count(), static_cast<int>(c.lines.size()));
  }
}

TEST_F(MapCleanupTest, Reambiguate) {
  struct Case {
    const char *name;
    int side;
    std::vector<MapLine> lines;
    Strings kept;
  };
  // On either side, a repeated map or exclusion text is removed when a higher line carries it.
  // Overlay and ditto lines survive a repeat, and with a ditto line on top, even two repeated map
  // lines under it all stay.
  const Case kCases[] = {
      {"side 0 keeps the higher of two map lines",
       0,
       {{kMapFlagMap, "a/...", "x/..."}, {kMapFlagMap, "a/...", "y/..."}},
       {"a/... y/..."}},
      {"side 1 keeps the higher of two map lines",
       1,
       {{kMapFlagMap, "x/...", "a/..."}, {kMapFlagMap, "y/...", "a/..."}},
       {"y/... a/..."}},
      {"an exclusion repeating a higher text goes too",
       1,
       {{kMapFlagExclusion, "x/...", "a/..."}, {kMapFlagMap, "y/...", "a/..."}},
       {"y/... a/..."}},
      {"a repeated overlay stays",
       0,
       {{kMapFlagOverlay, "a/...", "x/..."}, {kMapFlagMap, "a/...", "y/..."}},
       {"a/... y/...", "+a/... x/..."}},
      {"an overlay does not hide a lower line",
       0,
       {{kMapFlagMap, "a/...", "x/..."}, {kMapFlagOverlay, "a/...", "y/..."}},
       {"+a/... y/...", "a/... x/..."}},
      {"a repeated ditto line stays",
       0,
       {{kMapFlagDitto, "a/...", "x/..."}, {kMapFlagMap, "a/...", "y/..."}},
       {"a/... y/...", "&a/... x/..."}},
      {"a line under a ditto line stays",
       0,
       {{kMapFlagMap, "a/...", "x/..."},
        {kMapFlagMap, "a/...", "z/..."},
        {kMapFlagDitto, "a/...", "y/..."}},
       {"&a/... y/...", "a/... z/...", "a/... x/..."}},
      {"different texts all stay",
       0,
       {{kMapFlagMap, "a/...", "x/..."}, {kMapFlagMap, "b/...", "x/..."}},
       {"b/... x/...", "a/... x/..."}},
  };
  ViewGen gen;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ViewMap> map = MakeMap(c.lines);
    std::unique_ptr<ViewMap> out(gen.Reambiguate(map.get(), c.side));
    EXPECT_EQ(Lines(out.get()), c.kept);
  }
  // A map with no lines gives back a map with no lines rather than null.
  std::unique_ptr<ViewMap> empty(gen.Reambiguate(MakeMap({}).get(), 0));
  EXPECT_EQ(empty->Count(), 0);
}

TEST_F(MapCleanupTest, ReambiguateDropsRepeatedDittoThatARemapMoves) {
  // After a build, the joined remaps hold "y/..." -> "r/..." above the
  // "..." -> "..." line.
  ViewGen gen;
  // The share line and the remap line give BuildBranchView the remap that Reambiguate consults
  // next.
  gen.InsertPath("//depot/main", "", 0, kPathShare, "...", "", 0, 0);
  gen.InsertPath("//depot/main", "", 0, kPathRemapped, "r/...", "y/...", 0, 0);
  Error e;
  std::unique_ptr<ViewMap> built(gen.BuildBranchView(&e, 0));
  ASSERT_FALSE(e.Failed());
  ASSERT_EQ(Lines(gen.JoinedRemapps()), (Strings{"y/... r/...", "... ..."}));

  // On side 0, the lower ditto "a/... y/..." is removed because the joined remap covers y/...,
  // while with z/... both lines stay; on side 1, both lines stay in either case.
  const struct {
    const char *lower_right;
    Strings kept;
  } kCases[] = {
      {"y/...", {"&a/... x/..."}},
      {"z/...", {"&a/... x/...", "&a/... z/..."}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.lower_right);
    std::unique_ptr<ViewMap> map = MakeMap(
        {{kMapFlagDitto, "a/...", c.lower_right}, {kMapFlagDitto, "a/...", "x/..."}});
    std::unique_ptr<ViewMap> out(gen.Reambiguate(map.get(), 0));
    EXPECT_EQ(Lines(out.get()), c.kept);
    out.reset(gen.Reambiguate(map.get(), 1));
    EXPECT_EQ(out->Count(), 2);
  }
}

// The pairs show that PickPrime returns the smallest size it knows that is not below the line
// count, so 20 lines give 37 and 1488 give 2797, and past 999999 it returns the count itself.
TEST_F(MapCleanupTest, ViewHashSizesAndProbes) {
  const struct {
    int lines;
    int buckets;
  } kSizes[] = {{0, 19},          {20, 37},         {1487, 1487},
                {1488, 2797},     {2798, 9999},     {10000, 999999},
                {999999, 999999}, {1000000, 1000000}};
  for (const auto &c : kSizes) {
    EXPECT_EQ(ViewHash::PickPrime(c.lines), c.buckets) << c.lines;
  }

  // Anagrams share a hash; each text still finds its own item.
  EXPECT_EQ(ViewHash::Hash("ab"), ViewHash::Hash("ba"));
  EXPECT_EQ(ViewHash::Hash(""), 122949829u);
  ViewHash hash(3);
  const StrPtr ab("ab"), ba("ba"), abc("abc");
  // The hash stores item addresses, as Find returning &one shows, so these ints must outlive it.
  int one = 1, two = 2, three = 3;
  hash.Add(&ab, &one);
  hash.Add(&ba, &two);
  hash.Add(&abc, &three);
  hash.Add(&ab, &three);  // already there: unchanged
  EXPECT_EQ(hash.Find("ab"), &one);
  EXPECT_EQ(hash.Find("ba"), &two);
  EXPECT_EQ(hash.Find("abc"), &three);
  EXPECT_EQ(hash.Find("bb"), nullptr);
}

TEST_F(MapCleanupTest, NormalizeWildcards) {
  // "%%" followed by a digit becomes "*"; in "%%%1" the first '%' is kept and the rest becomes
  // "*", while "%%x" and a trailing "%%" are left as they are.
  const struct {
    const char *in;
    const char *out;
  } kCases[] = {
      {"a/%%1/b", "a/*/b"},   {"a/b", "a/b"},
      {"a/%%x", "a/%%x"},     {"%%1/%%2.c", "*/*.c"},
      {"a%%", "a%%"},         {"%%%1", "%*"},
      {"x%%9", "x*"},         {"", ""},
  };
  StrBuf out;
  for (const auto &c : kCases) {
    NormalizeWildcards(c.in, &out);
    EXPECT_STREQ(out.Text(), c.out) << c.in;
  }
}

TEST_F(MapCleanupTest, MoveImportDittoToMapEnd) {
  std::unique_ptr<ViewMap> map = MakeMap({{kMapFlagDitto, "d1", "v1"},
                                          {kMapFlagMap, "m1", "v2"},
                                          {kMapFlagDitto, "d2", "v3"},
                                          {kMapFlagExclusion, "m2", "v4"}});
  // The ditto lines move to the top of the printed list, d2 still above d1, and the other lines
  // keep their order beneath them.
  std::unique_ptr<ViewMap> out(MoveImportDittoToMapEnd(*map));
  EXPECT_EQ(Lines(out.get()),
            (Strings{"&d2 v3", "&d1 v1", "-m2 v4", "m1 v2"}));
}

// Of maps every value outside the known ones, including negatives and 9 to 14, to an "unused" row
// with flag '~'. ByFlag is the reverse lookup and returns null for '~' or for a char no row uses.
TEST_F(MapCleanupTest, PathTypeTable) {
  const struct {
    int value;
    const char *name;
    char flag;
    const char *label;
  } kRows[] = {
      {0, "Share", '8', "S"},          {1, "Isolate", '7', "0"},
      {2, "Import", '5', "I"},         {3, "Exclude", '0', "X"},
      {4, "Remapped", '?', "+"},       {5, "Ignored", '@', "-"},
      {6, "Inclusive", '2', "N"},      {7, "ImportPlus", '6', "J"},
      {8, "InclusivePlus", '3', "O"},  {9, "unused", '~', "z"},
      {14, "unused", '~', "z"},        {15, "ImportDitto", '4', "D"},
      {16, "InclusiveDitto", '1', "E"}, {-1, "unused", '~', "z"},
      {17, "unused", '~', "z"},        {1000, "unused", '~', "z"},
  };
  for (const auto &r : kRows) {
    SCOPED_TRACE(r.value);
    const StreamPathType &row = StreamPathType::Of(r.value);
    EXPECT_STREQ(row.name, r.name);
    EXPECT_EQ(row.flag, r.flag);
    EXPECT_STREQ(row.label, r.label);
    if (r.flag != '~') {
      ASSERT_NE(StreamPathType::ByFlag(r.flag), nullptr);
      EXPECT_EQ(StreamPathType::ByFlag(r.flag)->value, r.value);
      EXPECT_EQ(ValidateFlagChar(r.flag), r.flag);
    }
  }
  EXPECT_EQ(StreamPathType::ByFlag('~'), nullptr);
  EXPECT_EQ(StreamPathType::ByFlag('9'), nullptr);
  // ValidateFlagChar returns '~' for any char that no row carries and traces the char with its hex
  // code, as the 'A' case shows.
  for (char c : {'9', '~', '!', '/', 'A'}) {
    EXPECT_EQ(ValidateFlagChar(c), '~') << c;
  }
  EXPECT_TRUE(Traced("invalid flag char 'A' (0x41)\n"));
}

}  // namespace
