/*
 * Tests ViewMap, a list of lines that each pair a left and a right path pattern with a flag,
 * translating a path from either side to the other. Lines added later take precedence: the head is
 * the newest, slots number the lines from the oldest at 0, and LineAt counts from the head. A
 * lookup picks the newest matching line; an exclusion refuses, and a ditto line defers to the
 * newest matching non-ditto line unless that one is an exclusion. Further tests cover editing,
 * copying, sorting, validation, the debug dump, the lookup tree built on demand, adding lines only
 * when not already covered, and turning a path pair into a wildcard line.
 */
#include "foundation/viewmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/msgmap.h"
#include "foundation/tunabletable.h"
#include "tests/support/testkit.h"

namespace {

using testkit::CaseModeGuard;

using testkit::TraceCapture;

struct Line {
  const char *left;
  const char *right;
  MapFlag flag;
};

// Adds the lines oldest first, so the last one has the highest precedence.
void Fill(ViewMap *m, const std::vector<Line> &lines) {
  for (const Line &l : lines) m->AddLine(l.left, l.right, l.flag);
}

// The translation, or "(none)" when the path is unmapped.
std::string Trans(ViewMap *m, int side, const char *path) {
  StrBuf out;
  // MapTrans returns the deciding line, or null when the path is refused, so out is read only
  // after a match.
  return m->MapTrans(side, path, &out) ? std::string(out.Text()) : "(none)";
}

// "flag left right" of every line, newest first, with slots.
std::string Lines(const ViewMap &m) {
  std::string s;
  for (ViewMapLine *l = m.Head(); l; l = l->next) {
    // Each entry is the slot, the flag character (a space for a map line, '-' for an exclusion,
    // '+' for an overlay, as the expectations show), then left>right.
    s += std::to_string(l->slot) + MapFlagChar(l->map_flag) +
         l->left.Text().Text() + ">" + l->right.Text().Text() + " ";
  }
  return s;
}

struct TransCase {
  int side;
  const char *path;
  const char *expect;  // "(none)" when refused
};

void CheckTrans(ViewMap *m, const std::vector<TransCase> &cases) {
  for (const TransCase &c : cases) {
    SCOPED_TRACE(std::string("side ") + std::to_string(c.side) + " " + c.path);
    EXPECT_EQ(Trans(m, c.side, c.path), c.expect);
  }
}

TEST(ViewMapLookup, ExclusionUnmapsOnBothSides) {
  ViewMap m;
  Fill(&m, {{"//depot/...", "//client/...", kMapFlagMap},
            {"//depot/secret/...", "//client/secret/...", kMapFlagExclusion}});
  // //depot/secretive still maps because the exclusion's pattern needs a slash after "secret"; the
  // exclusion refuses from the right side as well.
  CheckTrans(&m, {{0, "//depot/secret/x", "(none)"},
                  {0, "//depot/a", "//client/a"},
                  {0, "//depot/secretive", "//client/secretive"},
                  {0, "//other/a", "(none)"},
                  {1, "//client/secret/x", "(none)"},
                  {1, "//client/a", "//depot/a"},
                  {1, "//client/x/y/z", "//depot/x/y/z"}});
}

TEST(ViewMapLookup, NewerLineWins) {
  ViewMap m;
  Fill(&m, {{"//depot/...", "//c/...", kMapFlagMap},
            {"//depot/a/...", "//c/b/...", kMapFlagMap}});
  // //depot/ab fails the newer //depot/a/... for lack of a slash and falls through to the older
  // line.
  CheckTrans(&m, {{0, "//depot/a/f", "//c/b/f"},
                  {0, "//depot/ab", "//c/ab"},
                  {1, "//c/b/f", "//depot/a/f"},
                  {1, "//c/x", "//depot/x"}});
}

TEST(ViewMapLookup, DittoLines) {
  ViewMap over_map;
  Fill(&over_map, {{"//depot/...", "//c/...", kMapFlagMap},
                   {"//depot/x/...", "//c/y/...", kMapFlagDitto}});
  // The highest non-ditto match decides.
  CheckTrans(&over_map, {{0, "//depot/x/f", "//c/x/f"},
                         {0, "//depot/z", "//c/z"},
                         {1, "//c/y/f", "//depot/y/f"},
                         {1, "//c/x/f", "//depot/x/f"}});

  // Here the newest non-ditto match is the exclusion, so the ditto line maps //depot/x/f to
  // //c/y/f, while //depot/z meets only the exclusion and is refused.
  ViewMap over_exclusion;
  Fill(&over_exclusion, {{"//depot/...", "//c/...", kMapFlagExclusion},
                         {"//depot/x/...", "//c/y/...", kMapFlagDitto}});
  // With only an exclusion below it, the ditto line decides.
  CheckTrans(&over_exclusion, {{0, "//depot/x/f", "//c/y/f"},
                               {0, "//depot/z", "(none)"},
                               {1, "//c/y/f", "//depot/x/f"},
                               {1, "//c/x/f", "(none)"}});

  // With no other line at all, the ditto line decides by itself.
  ViewMap alone;
  Fill(&alone, {{"//depot/x/...", "//c/y/...", kMapFlagDitto}});
  CheckTrans(&alone, {{0, "//depot/x/f", "//c/y/f"}});
}

TEST(ViewMapLookup, PositionalWildcardsReorder) {
  ViewMap m;
  Fill(&m, {{"//depot/%%1/%%2/...", "//c/%%2/%%1/...", kMapFlagMap},
            {"//depot/*.h", "//c/inc/*.h", kMapFlagMap}});
  // In the first case %%1 takes a and %%2 takes b and they swap on the right; //depot/f.c has only
  // one component below //depot, so the first line cannot match, and *.h refuses the .c name.
  CheckTrans(&m, {{0, "//depot/a/b/c/d", "//c/b/a/c/d"},
                  {0, "//depot/f.h", "//c/inc/f.h"},
                  {0, "//depot/f.c", "(none)"},
                  {1, "//c/b/a/x", "//depot/a/b/x"}});
}

TEST(ViewMapLookup, TableCaseMode) {
  CaseModeGuard guard(0);
  ViewMap m;
  Fill(&m, {{"//Depot/...", "//c/...", kMapFlagMap}});
  EXPECT_EQ(Trans(&m, 0, "//depot/a"), "(none)");
  ViewMap folded;
  // Under global case mode 0 //Depot and //depot differ in the first table; the second table's own
  // mode 1 folds the match, keeps the path's own case in the expanded part, and is stored in each
  // element of its patterns.
  folded.SetCaseMode(1);
  Fill(&folded, {{"//Depot/...", "//c/...", kMapFlagMap}});
  EXPECT_EQ(Trans(&folded, 0, "//depot/A"), "//c/A");
  EXPECT_EQ(folded.LineAt(0)->left.Elems()[0].case_mode, 1);
}

TEST(ViewMapEdit, AddLineAtMovesTheLine) {
  ViewMap m;
  Fill(&m, {{"//a", "//1", kMapFlagMap},
            {"//b", "//2", kMapFlagMap},
            {"//c", "//3", kMapFlagMap}});
  // AddLineAt counts positions from the oldest end: position 0 gives //z slot 0 and lifts every
  // other slot by one.
  m.AddLineAt("//z", 0, "//0", kMapFlagExclusion);
  EXPECT_EQ(Lines(m), "3 //c>//3 2 //b>//2 1 //a>//1 0-//z>//0 ");
  EXPECT_EQ(m.Count(), 4);
  // PositionFromEnd answers the same index LineAt took, counted from the head.
  EXPECT_EQ(m.PositionFromEnd(m.LineAt(3)), 3);

  m.AddLineAt("//m", 2, "//9", kMapFlagMap);
  EXPECT_EQ(Lines(m), "4 //c>//3 3 //b>//2 2 //m>//9 1 //a>//1 0-//z>//0 ");

  m.AddLineAt("//n", 99, "//8", kMapFlagMap);
  // Out-of-range positions clamp: 99 puts //n newest at slot 5, then -4 puts //q at slot 0 and
  // lifts //n to 6.
  m.AddLineAt("//q", -4, "//7", kMapFlagMap);
  EXPECT_STREQ(m.LineAt(0)->left.Text().Text(), "//n");
  EXPECT_EQ(m.LineAt(0)->slot, 6);
  EXPECT_STREQ(m.LineAt(6)->left.Text().Text(), "//q");
  EXPECT_EQ(m.LineAt(6)->slot, 0);
  EXPECT_EQ(m.LineAt(7), nullptr);
  EXPECT_EQ(m.LineAt(-1), nullptr);
}

TEST(ViewMapEdit, CopiesKeepOrderAndSlots) {
  ViewMap m;
  Fill(&m, {{"//a/...", "//x/...", kMapFlagMap},
            {"//a/b/...", "//x/b/...", kMapFlagExclusion},
            {"//a/c/...", "//y/...", kMapFlagOverlay}});
  const std::string original = Lines(m);

  ViewMap copy;
  copy.AddLine("//old", "//old", kMapFlagMap);
  // Assignment discards the //old line that copy held and takes m's lines with their slots.
  copy = m;
  EXPECT_EQ(Lines(copy), original);
  const ViewMap &same = copy;
  copy = same;  // self-assignment keeps the lines
  EXPECT_EQ(Lines(copy), original);
  // HasOverlay reports the overlay line //a/c/... carried over by the copies.
  EXPECT_EQ(copy.HasOverlay(), 1);

  // WithoutKind returns a new map that the caller deletes, lacking the exclusion and with slots
  // renumbered to 0 and 1.
  ViewMap *without = m.WithoutKind(kMapFlagExclusion);
  EXPECT_EQ(Lines(*without), "1+//a/c/...>//y/... 0 //a/...>//x/... ");
  delete without;
  // SidesSwapped exchanges each line's two patterns but keeps its flag and slot.
  ViewMap *swapped = m.SidesSwapped();
  EXPECT_EQ(Lines(*swapped),
            "2+//y/...>//a/c/... 1-//x/b/...>//a/b/... 0 //x/...>//a/... ");
  delete swapped;

  // Appending reverses the lines that were there before as well.
  ViewMap app;
  Fill(&app, {{"//p", "//p", kMapFlagMap}, {"//q", "//q", kMapFlagMap}});
  ViewMap two;
  Fill(&two, {{"//r", "//r", kMapFlagMap}, {"//s", "//s", kMapFlagMap}});
  app.AppendLinesOf(two, 1, 0);
  EXPECT_EQ(Lines(app), "3 //p>//p 2 //q>//q 1 //s>//s 0 //r>//r ");
  ViewMap both;
  // With the last argument 1 into an empty map, each of two's lines is added twice, the two copies
  // adjacent.
  both.AppendLinesOf(two, 1, 1);
  EXPECT_EQ(Lines(both), "3 //s>//s 2 //s>//s 1 //r>//r 0 //r>//r ");

  // RemoveAll also resets the HasMap and HasOverlay answers, and lookups then refuse.
  m.RemoveAll();
  EXPECT_EQ(m.Count(), 0);
  EXPECT_EQ(m.HasMap(), 0);
  EXPECT_EQ(m.HasOverlay(), 0);
  EXPECT_EQ(Trans(&m, 0, "//a/x"), "(none)");
}

TEST(ViewMapEdit, ValidateSideReportsEveryBadLine) {
  ViewMap m;
  Fill(&m, {{"//a/*...", "//b/...", kMapFlagMap},
            {"//a/...", "//b/...", kMapFlagMap},
            {"%%1/%%1", "//b/...", kMapFlagMap}});
  Error e;
  m.ValidateSide(0, &e);
  ASSERT_EQ(e.MessageCount(), 2);
  EXPECT_EQ(e.MessageAt(0)->code, 0x31011025u);  // newest line first
  EXPECT_EQ(e.MessageAt(1)->code, 0x3127104au);
  Error right;
  m.ValidateSide(1, &right);
  EXPECT_FALSE(right.Failed());
}

TEST(ViewMapSort, PrefixAndPathOrders) {
  ViewMap m;
  Fill(&m, {{"//a/*", "//a/b/c", kMapFlagMap},
            {"//a/...", "//a/bc", kMapFlagMap},
            {"//a/x/y", "//a/*", kMapFlagMap},
            {"//a/b", "//a/...", kMapFlagMap},
            {"%%1/b", "//a/bc", kMapFlagMap}});
  auto texts = [](const VarArray *a, int side) {
    std::string s;
    for (int i = 0; i < a->Count(); ++i) {
      const ViewMapLine *l = static_cast<const ViewMapLine *>(a->Get(i));
      s += std::string(l->Pattern(side).Text().Text()) + " ";
    }
    return s;
  };
  // Prefix order; the two equal patterns highest slot first.
  EXPECT_EQ(texts(m.SortedLines(0, 0), 0),
            "%%1/b //a/... //a/* //a/b //a/x/y ");
  // The prefix-order array is held by the map: a second call returns the same pointer, and the
  // test never deletes it, unlike the path-order arrays below.
  EXPECT_EQ(m.SortedLines(0, 0), m.SortedLines(0, 0));

  // Path order: "..." then "*" first; "/" last on side 0, first on side 1;
  // a leading "%%1" component is skipped (leaving "/b", which on side 0
  // sorts before "//"); equal texts by slot.
  VarArray *left = m.SortedLines(0, 1);
  EXPECT_EQ(texts(left, 0), "%%1/b //a/... //a/* //a/b //a/x/y ");
  delete left;
  VarArray *right = m.SortedLines(1, 1);
  EXPECT_EQ(texts(right, 1), "//a/... //a/* //a/b/c //a/bc //a/bc ");
  // Of the two //a/bc lines, slots 1 and 4, path order puts slot 1 first.
  const ViewMapLine *first_bc = static_cast<const ViewMapLine *>(right->Get(3));
  EXPECT_EQ(first_bc->slot, 1);
  delete right;
}

TEST(ViewMapDump, PrintsHeaderAndLines) {
  ViewMap empty;
  {
    TraceCapture capture;
    empty.DebugDump("x", 0);
    // An empty map prints only the header line.
    EXPECT_EQ(capture.text(), "map x: 0 items, joinError 0, emptyReason 0\n");
  }
  ViewMap m;
  Fill(&m, {{"//a/...", "//b/...", kMapFlagMap},
            {"//a/x/...", "//b/x/...", kMapFlagExclusion}});
  m.SetEmptyReason(&MsgMap::kJoinTooLarge);
  m.SetJoinError(1);
  TraceCapture capture;
  // With the second argument 1 the dump adds one tab-indented line per mapping, in the order the
  // lines were added, exclusions marked with '-'; the header shows the join error and empty reason
  // set just above.
  m.DebugDump("m", 1);
  EXPECT_EQ(capture.text(),
            "map m: 2 items, joinError 1, emptyReason 73\n"
            "\t  //a/... -> //b/...\n"
            "\t- //a/x/... -> //b/x/...\n");
}

TEST(ViewMapDump, TranslationTraceAtMapLevel5) {
  ViewMap m;
  Fill(&m, {{"//depot/...", "//client/...", kMapFlagMap}});
  // Map level 5 makes MapTrans print each translation; the level is set back to -1 before the
  // captured text is compared.
  DebugOverrides::Set(kDebugMap, 5);
  std::string text;
  {
    TraceCapture capture;
    EXPECT_EQ(Trans(&m, 0, "//depot/a"), "//client/a");
    text = capture.text();
  }
  DebugOverrides::Set(kDebugMap, -1);
  EXPECT_EQ(text, "MapTrans: //depot/a (0) -> //client/a\n");
}

TEST(ViewMapLookup, TreeLivesUntilTheNextAddedLine) {
  ViewMap m;
  Fill(&m, {{"//depot/...", "//client/...", kMapFlagMap}});
  // No tree exists for a side until the first lookup on it; here BuiltTree then reports the only
  // line, and adding a line drops the tree so the next lookup sees the new exclusion.
  EXPECT_EQ(m.BuiltTree(0), nullptr);
  EXPECT_NE(m.FindLine(0, "//depot/x"), nullptr);
  EXPECT_EQ(m.BuiltTree(0), m.LineAt(0));
  EXPECT_EQ(m.BuiltTree(1), nullptr);
  m.AddLine("//depot/x", "//client/y", kMapFlagExclusion);
  EXPECT_EQ(m.BuiltTree(0), nullptr);
  EXPECT_EQ(m.FindLine(0, "//depot/x"), nullptr);
}

// --- Lookup through the tree against a brute-force scan by slot ---

const char *const kPatternParts[] = {"a",    "b",   "ab", "A",   "x.c",
                                     "*",    "...", "a*", "*.c", "%%1",
                                     "b...", "b.x", "c"};
// Path components overlap the pattern literals, including the case variants A and B, so random
// paths match some lines and miss others.
const char *const kPathParts[] = {"a", "b", "ab",  "A",   "x.c",
                                  "c", "B", "abc", "b.x", "bz"};

std::string RandomPattern(std::mt19937 *rng, const char *root) {
  std::uniform_int_distribution<int> pick(0, 99);
  int r = pick(*rng);
  if (r < 3) return "//...";
  std::string s = std::string("//") + root;
  if (r < 6) return s + "...";
  int depth = pick(*rng) % 4;
  for (int i = 0; i < depth; ++i) {
    s += "/";
    s += kPatternParts[pick(*rng) % std::size(kPatternParts)];
  }
  int end = pick(*rng) % 4;
  if (end == 0) s += "/...";
  if (end == 1) s += "/*";
  return s;
}

std::string RandomPath(std::mt19937 *rng, const char *root) {
  std::uniform_int_distribution<int> pick(0, 99);
  // Three in a hundred paths are just the first two letters of the root: //de, or //cl, which is
  // the whole short root.
  if (pick(*rng) < 3) return "//" + std::string(root).substr(0, 2);
  std::string s = std::string("//") + root;
  int depth = 1 + pick(*rng) % 4;
  for (int i = 0; i < depth; ++i) {
    s += "/";
    s += kPathParts[pick(*rng) % std::size(kPathParts)];
  }
  return s;
}

// The deciding line found by trying every line, highest slot first.
const ViewMapLine *BruteFind(const ViewMap &m, int side,
                             const std::string &path) {
  // Applies the map's rules without the tree: the highest-slot matching line decides unless it is
  // a ditto line, which yields to the highest matching non-ditto line when one exists and is not
  // an exclusion; a deciding exclusion refuses.
  std::vector<const ViewMapLine *> lines;
  for (const ViewMapLine *l = m.Head(); l; l = l->next) lines.push_back(l);
  std::sort(lines.begin(), lines.end(),
            [](const ViewMapLine *a, const ViewMapLine *b) {
              return a->slot > b->slot;
            });
  StrPtr p(path.c_str(), static_cast<uint32_t>(path.size()));
  const ViewMapLine *best = nullptr;
  const ViewMapLine *best_non_ditto = nullptr;
  for (const ViewMapLine *l : lines) {
    uint32_t pos = 0;
    // A line counts only when its pattern's prefix comparison answers 0 and Match accepts the
    // whole path.
    if (l->Pattern(side).ComparePrefix(p, &pos) != 0) continue;
    if (!l->Pattern(side).Match(p, nullptr)) continue;
    if (!best) best = l;
    if (!best_non_ditto && !l->IsDitto()) best_non_ditto = l;
  }
  if (!best) return nullptr;
  if (best->IsDitto()) {
    return best_non_ditto && !best_non_ditto->IsExclusion() ? best_non_ditto
                                                            : best;
  }
  return best->IsExclusion() ? nullptr : best;
}

TEST(ViewMapLookup, TreeAgreesWithBruteForce) {
  // A fixed seed makes any failure reproducible from the printed table number.
  std::mt19937 rng(1327);
  std::uniform_int_distribution<int> pick(0, 99);
  const MapFlag kFlags[] = {kMapFlagMap,       kMapFlagMap,       kMapFlagMap,
                            kMapFlagExclusion, kMapFlagExclusion, kMapFlagDitto,
                            kMapFlagOverlay,   kMapFlagAt};
  int found = 0;
  int refused = 0;
  for (int table = 0; table < 400; ++table) {
    // Each table runs under a random global case mode from 0 to 2; table_mode -1 leaves the
    // table's own mode unset, while 0 or 1 sets it after the lines are in.
    CaseModeGuard guard(pick(rng) % 3);
    ViewMap m;
    const int table_mode = pick(rng) % 3 - 1;
    // Every tenth table has 151 lines, the rest 1 to 30.
    const int lines = 1 + (table % 10 == 0 ? 150 : pick(rng) % 30);
    for (int i = 0; i < lines; ++i) {
      std::string left = RandomPattern(&rng, "depot");
      std::string right = RandomPattern(&rng, "cl");
      MapFlag flag = kFlags[pick(rng) % std::size(kFlags)];
      if (pick(rng) < 10) {
        // About one line in ten is inserted at a random position 0..i among the i lines already
        // present.
        m.AddLineAt(left.c_str(), pick(rng) % (i + 1), right.c_str(), flag);
      } else {
        m.AddLine(left.c_str(), right.c_str(), flag);
      }
    }
    if (table_mode >= 0) m.SetCaseMode(table_mode);
    for (int n = 0; n < 150; ++n) {
      const int side = n & 1;
      std::string path = RandomPath(&rng, side ? "cl" : "depot");
      StrPtr p(path.c_str(), static_cast<uint32_t>(path.size()));
      const ViewMapLine *want = BruteFind(m, side, path);
      const ViewMapLine *got = m.FindLine(side, p);
      // The tree lookup must return the very same line object as the brute-force scan, or the
      // whole table is printed.
      ASSERT_EQ(got, want) << "table " << table << " side " << side << " "
                           << path << "\n"
                           << Lines(m);
      if (!want) {
        ++refused;
        continue;
      }
      ++found;
      WildSpan spans[kMaxWildSpans] = {};
      ASSERT_TRUE(want->Pattern(side).Match(p, spans));
      StrBuf expect, out;
      // The expected text expands the other side's pattern with the spans that the deciding line's
      // own match produced.
      want->Pattern(1 - side).Expand(p, &expect, spans);
      EXPECT_EQ(m.MapTrans(side, p, &out), want);
      EXPECT_STREQ(out.Text(), expect.Text());
    }
  }
  // The tables must exercise both outcomes, or the comparison says little.
  EXPECT_GT(found, 5000);
  EXPECT_GT(refused, 5000);
}

// Lines the map accepts, with several wildcards that can divide a long name
// in many ways: lookups and covering stay quick over names of hundreds of
// characters.
TEST(ViewMapLookup, WildcardHeavyLinesOverLongNames) {
  // The pattern needs a final b and a slash stops the match, so the first two names miss and only
  // the third maps.
  const std::string a300(300, 'a');
  ViewMap m;
  Fill(&m, {{"//d/*a*a*a*a*b", "//e/*a*a*a*a*b", kMapFlagMap}});
  Error e;
  m.ValidateSide(0, &e);
  ASSERT_FALSE(e.Failed());
  const std::string miss = "//d/" + a300;
  const std::string slash_miss = "//d/" + a300 + "/ab";
  const std::string hit = "//d/" + a300 + "b";
  CheckTrans(&m, {{0, miss.c_str(), "(none)"},
                  {0, slash_miss.c_str(), "(none)"},
                  {0, hit.c_str(), ("//e/" + a300 + "b").c_str()}});

  // The wildcard line does not cover the first name, but covers the second.
  m.AddLineUnlessCovered(miss.c_str(), ("//e/" + a300).c_str(), kMapFlagMap);
  // The wildcard line cannot map the name lacking b, so that pair is added; the b-ending pair is
  // covered and the count stays 2.
  EXPECT_EQ(m.Count(), 2);
  m.AddLineUnlessCovered(hit.c_str(), ("//e/" + a300 + "b").c_str(),
                         kMapFlagMap);
  EXPECT_EQ(m.Count(), 2);
}

// --- Adding lines unless covered, and generalised pairs ---

TEST(ViewMapCover, RecentCoveringLineBlocksTheNewOne) {
  ViewMap m;
  m.AddLine("//a/...", "//c/...", kMapFlagMap);
  // The older line already maps //a/b/... to //c/b/..., so the new line is covered; with //d/b/...
  // on the right the translations differ and it is added.
  m.AddLineUnlessCovered("//a/b/...", "//c/b/...", kMapFlagMap);
  EXPECT_EQ(m.Count(), 1);
  m.AddLineUnlessCovered("//a/b/...", "//d/b/...", kMapFlagMap);
  EXPECT_EQ(m.Count(), 2);

  // Overlay and dollar lines are covered only by identical texts.
  ViewMap o;
  o.AddLine("//a/...", "//c/...", kMapFlagOverlay);
  o.AddLineUnlessCovered("//a/...", "//c/...", kMapFlagOverlay);
  EXPECT_EQ(o.Count(), 1);
  o.AddLineUnlessCovered("//a/b/...", "//c/b/...", kMapFlagOverlay);
  EXPECT_EQ(o.Count(), 2);
  // A map line is covered by the overlay line with the same texts, while the dollar line below is
  // added even though its path falls under //a/....
  o.AddLineUnlessCovered("//a/...", "//c/...", kMapFlagMap);
  EXPECT_EQ(o.Count(), 2);  // same texts as the older overlay line
  o.AddLineUnlessCovered("//a/b/x", "//c/b/x", kMapFlagDollar);
  EXPECT_EQ(o.Count(), 3);
}

TEST(ViewMapCover, LookBackLimitsTheSearch) {
  // Look-back limits how many of the newest lines are searched for a covering one: 8 reaches the
  // eighth newest, while 3 and 0 do not.
  for (int look_back : {8, 3, 0}) {
    SCOPED_TRACE(look_back);
    ViewMap m;
    m.SetLookBack(look_back);
    m.AddLine("//a/...", "//c/...", kMapFlagMap);
    for (int i = 0; i < 7; ++i) {
      std::string t = "//other" + std::to_string(i);
      m.AddLine(t.c_str(), t.c_str(), kMapFlagMap);
    }
    // The covering line is the eighth newest.
    m.AddLineUnlessCovered("//a/x", "//c/x", kMapFlagMap);
    EXPECT_EQ(m.Count(), look_back >= 8 ? 8 : 9);
    m.AddLine("//other7", "//other7", kMapFlagMap);
    const int before = m.Count();
    // Now it is the ninth or further.
    m.AddLineUnlessCovered("//a/y", "//c/y", kMapFlagMap);
    // At the ninth position no look-back tried here reaches the covering line, so //a/y is always
    // added.
    EXPECT_EQ(m.Count(), before + 1);
  }
}

TEST(ViewMapCover, PromotedDittoLineDecidesAfterwards) {
  ViewMap m;
  Fill(&m, {{"//d/...", "//c/...", kMapFlagMap},
            {"//d/x/...", "//e/...", kMapFlagDitto}});
  EXPECT_EQ(Trans(&m, 0, "//d/x/f"), "//c/x/f");

  // Without promotion a covered map line changes nothing.
  m.AddLineUnlessCovered("//d/x/f", "//e/f", kMapFlagMap);
  // The ditto line //d/x/... to //e/... already gives //d/x/f the same right side, so the line
  // counts as covered even though the older map line decides the lookup.
  EXPECT_EQ(m.Count(), 2);
  EXPECT_EQ(Trans(&m, 0, "//d/x/f"), "//c/x/f");

  m.SetPromoteDitto(1);
  // With promotion the covering ditto line turns into a map line in place, so the count stays 2
  // and the lookup now gives //e/f.
  m.AddLineUnlessCovered("//d/x/f", "//e/f", kMapFlagMap);
  EXPECT_EQ(m.Count(), 2);
  EXPECT_EQ(m.LineAt(0)->map_flag, kMapFlagMap);
  EXPECT_EQ(Trans(&m, 0, "//d/x/f"), "//e/f");
}

TEST(ViewMapGeneralise, PairsBecomeWildcardLines) {
  struct Case {
    const char *left;
    const char *right;
    const char *want_left;
    const char *want_right;
  };
  const Case kCases[] = {
      {"//depot/a/x/y.c", "//depot/b/x/y.c", "//depot/a/...", "//depot/b/..."},
      {"//depot/a/xy/f", "//other/b/xy/f", "//depot/a/...", "//other/b/..."},
      // Too short a tail for "...": the paths stand.
      {"//depot/a/x/f", "//depot/b/x/f", "//depot/a/x/f", "//depot/b/x/f"},
      // Within one directory: "*".
      {"//depot/a/x.c", "//depot/b/y.c", "//depot/a/x*", "//depot/b/y*"},
      {"//depot/a/f", "//depot/b/f", "//depot/a/f", "//depot/b/f"},
      {"//depot/a/f", "//depot/b/g", "//depot/a/f", "//depot/b/g"},
      // "..." never follows a ".": the tail gives up one character.
      {"//depot/a.xx/yy", "//depot/a-xx/yy", "//depot/a.x...",
       "//depot/a-x..."},
      // The leading "//name/" parts never count.
      {"//depot/f", "//depot/f", "//depot/f", "//depot/f"},
      {"//ab/c/d/e", "//xab/c/d/e", "//ab/...", "//xab/..."},
  };
  // Each case adds one pair and checks the single line it becomes; the tail the two paths share,
  // after the leading //name/ part, may turn into ... or * on both sides, as //depot/a/x/y.c
  // becomes //depot/a/....
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.left) + " " + c.right);
    ViewMap m;
    m.AddGeneralisedPair(c.left, c.right, kMapFlagMap);
    ASSERT_EQ(m.Count(), 1);
    EXPECT_STREQ(m.LineAt(0)->left.Text().Text(), c.want_left);
    EXPECT_STREQ(m.LineAt(0)->right.Text().Text(), c.want_right);
  }
}

TEST(ViewMapGeneralise, FoldsCaseOnlyUnderCaseMode1) {
  for (int mode : {0, 1}) {
    CaseModeGuard guard(mode);
    ViewMap m;
    m.AddGeneralisedPair("//depot/a/X/y.c", "//depot/b/x/y.c", kMapFlagMap);
    EXPECT_STREQ(m.LineAt(0)->left.Text().Text(),
                 mode ? "//depot/a/..." : "//depot/a/X/*");
  }
}

TEST(ViewMapGeneralise, CoveredPairsAddNothing) {
  ViewMap m;
  m.AddGeneralisedPair("//depot/a/x/y.c", "//depot/b/x/y.c", kMapFlagMap);
  m.AddGeneralisedPair("//depot/a/q/r.c", "//depot/b/q/r.c", kMapFlagMap);
  m.AddGeneralisedPair("//depot/a/f", "//depot/b/f", kMapFlagMap);
  // The first pair becomes //depot/a/... to //depot/b/..., which covers the next two pairs.
  EXPECT_EQ(m.Count(), 1);
  for (int i = 0; i < 7; ++i) {
    std::string p = "//depot/n" + std::to_string(i) + "/f";
    std::string q = "//depot/m" + std::to_string(i) + "/g";
    // Ending in f and g, these pairs share no tail, so each stands as literal paths and is added.
    m.AddGeneralisedPair(p.c_str(), q.c_str(), kMapFlagMap);
  }
  EXPECT_EQ(m.Count(), 8);
  // The covering line is the eighth newest: still within the look-back.
  m.AddGeneralisedPair("//depot/a/k/l.c", "//depot/b/k/l.c", kMapFlagMap);
  EXPECT_EQ(m.Count(), 8);
  m.AddGeneralisedPair("//depot/n7/f", "//depot/m7/g", kMapFlagMap);
  // Now the ninth: the pair is added again.
  m.AddGeneralisedPair("//depot/a/k/l.c", "//depot/b/k/l.c", kMapFlagMap);
  // The default look-back reaches the eighth newest line but not the ninth, so the count goes to 9
  // with n7 and to 10 with the repeated pair, which again becomes //depot/a/....
  EXPECT_EQ(m.Count(), 10);
  EXPECT_STREQ(m.LineAt(0)->left.Text().Text(), "//depot/a/...");
}

}  // namespace
