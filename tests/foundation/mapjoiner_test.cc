#include "foundation/mapjoiner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/debug.h"
#include "foundation/msgmap.h"
#include "foundation/tunabletable.h"
#include "foundation/viewmap.h"
#include "tests/support/testkit.h"

namespace mapjoiner_test {

using testkit::DebugLevelGuard;
using testkit::TraceCapture;

struct Line {
  const char *left;
  const char *right;
  MapFlag flag;
};

void Fill(ViewMap *m, const std::vector<Line> &lines) {
  for (const Line &l : lines) m->AddLine(l.left, l.right, l.flag);
}

// "flag left right" of every line, highest precedence first.
std::string Lines(const ViewMap &m) {
  std::string s;
  for (ViewMapLine *l = m.Head(); l; l = l->next) {
    if (!s.empty()) s += " | ";
    s += MapFlagChar(l->map_flag);
    s += l->left.Text().Text();
    s += " ";
    s += l->right.Text().Text();
  }
  return s;
}

// The translation, or "(none)".
std::string Trans(ViewMap *m, int side, const std::string &path) {
  StrBuf out;
  StrPtr p(path.c_str(), static_cast<uint32_t>(path.size()));
  return m->MapTrans(side, p, &out) ? std::string(out.Text()) : "(none)";
}

bool MatchPath(const PathPattern &p, const std::string &path) {
  StrPtr s(path.c_str(), static_cast<uint32_t>(path.size()));
  uint32_t pos = 0;
  return p.ComparePrefix(s, &pos) == 0 && p.Match(s, nullptr) == 1;
}

// One intersection as the joiner saw it: the joined text and both patterns
// expanded with their own spans over it.
struct Meet {
  std::string text;
  std::string left;
  std::string right;
};

class CollectJoiner : public Joiner {
 public:
  CollectJoiner(const PathPattern &l, const PathPattern &r) : l_(l), r_(r) {}
  void Joined() override {
    StrBuf a, b;
    l_.Expand(*this, &a, left_spans);
    r_.Expand(*this, &b, right_spans);
    meets.push_back({Text(), a.Text(), b.Text()});
  }
  std::vector<Meet> meets;

 private:
  const PathPattern &l_;
  const PathPattern &r_;
};

std::vector<Meet> Join(const char *left, const char *right,
                       int32_t *overflow = nullptr) {
  PathPattern l, r;
  l.Parse(left);
  r.Parse(right);
  CollectJoiner j(l, r);
  JoinPatterns(l, r, &j);
  if (overflow) *overflow = j.overflow;
  return j.meets;
}

TEST(MapJoinPatterns, JoinedTextsAndExpansions) {
  struct Case {
    const char *left;
    const char *right;
    std::vector<std::string> texts;   // joined texts in the order found
    std::vector<std::string> joined;  // the left expansion of each
  };
  const Case kCases[] = {
      {"//depot/...", "//depot/main/*", {"main/%%1"}, {"//depot/main/%%1"}},
      {"//a/*", "//a/b/c", {}, {}},
      {"//a/...", "//a/...", {"..."}, {"//a/..."}},
      {"//a/...", "//b/...", {}, {}},
      {"//a/b", "//a/b", {""}, {"//a/b"}},
      {"//a/b", "//a/bc", {}, {}},
      {"//a/*", "//a/*", {"%%1"}, {"//a/%%1"}},
      {"//a/*", "//a/...", {"%%1"}, {"//a/%%1"}},
      {"//a/.../x", "//a/*", {}, {}},
      {"//a/...c", "//a/*", {"%%1c"}, {"//a/%%1c"}},
      // Two wildcards overlap and the star's rest is matched by L's dots:
      // the second result must see the star's span as it was.
      {"//a/...b", "//a/*bb", {"%%1b"}, {"//a/%%1bb"}},
      // Matched characters stay out of the text; only wildcards' parts go in.
      {"//a/*/x", "//a/y/*", {"yx"}, {"//a/y/x"}},
      {"//a/%%1/%%2", "//a/*/...", {"%%1%%2"}, {"//a/%%1/%%2"}},
      {"//a/.../...",
       "//a/b/...",
       {"b...", "b/.../..."},
       {"//a/b/...", "//a/b/.../..."}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.left) + " with " + c.right);
    std::vector<Meet> got = Join(c.left, c.right);
    std::vector<std::string> texts, joined;
    for (const Meet &m : got) {
      texts.push_back(m.text);
      joined.push_back(m.left);
      EXPECT_EQ(m.left, m.right);
    }
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(joined, c.joined);
  }
}

// Random pattern over a small alphabet, with no two wildcards side by side.
std::string RandomPattern(std::mt19937 *rng, const char *root) {
  static const char *const kFixed[] = {"a", "b", "/", "ab", "a/", "/b"};
  static const char *const kWild[] = {"*", "...", "%%1", "%%2"};
  std::string s = root;
  bool used[4] = {};
  const int parts = static_cast<int>((*rng)() % 5);
  bool prev_wild = false;
  for (int i = 0; i < parts; ++i) {
    if (!prev_wild && (*rng)() % 2 == 0) {
      int w = static_cast<int>((*rng)() % 4);
      if (w >= 2 && used[w]) w = 0;
      used[w] = true;
      s += kWild[w];
      prev_wild = true;
    } else {
      s += kFixed[(*rng)() % 6];
      prev_wild = false;
    }
  }
  return s;
}

std::string RandomPath(std::mt19937 *rng, const char *root) {
  static const char kChars[] = {'a', 'b', '/'};
  std::string s = root;
  const int n = static_cast<int>((*rng)() % 7);
  for (int i = 0; i < n; ++i) s += kChars[(*rng)() % 3];
  return s;
}

// A path the pattern matches: each wildcard replaced by a few characters
// ("/" only for "...").
std::string Instantiate(std::mt19937 *rng, const std::string &pattern) {
  std::string s;
  for (size_t i = 0; i < pattern.size();) {
    const bool dots = pattern.compare(i, 3, "...") == 0;
    const bool positional = pattern.compare(i, 2, "%%") == 0 &&
                            i + 2 < pattern.size() && pattern[i + 2] >= '0' &&
                            pattern[i + 2] <= '9';
    if (!dots && !positional && pattern[i] != '*') {
      s += pattern[i++];
      continue;
    }
    const int n = static_cast<int>((*rng)() % 4);
    for (int k = 0; k < n; ++k) s += "ab/"[(*rng)() % (dots ? 3 : 2)];
    i += pattern[i] == '*' ? 1 : 3;
  }
  return s;
}

// Every path both patterns match is matched by some joined pattern, and
// every joined pattern matches only such paths; both patterns expand to the
// same joined pattern.
TEST(MapJoinPatterns, IntersectionIsExact) {
  std::mt19937 rng(20240611);
  int in_both = 0;
  for (int round = 0; round < 400; ++round) {
    std::string ls = RandomPattern(&rng, "//d/");
    std::string rs = RandomPattern(&rng, "//d/");
    SCOPED_TRACE(ls + " with " + rs);
    PathPattern l, r;
    l.Parse(StrPtr(ls.c_str(), static_cast<uint32_t>(ls.size())));
    r.Parse(StrPtr(rs.c_str(), static_cast<uint32_t>(rs.size())));
    CollectJoiner j(l, r);
    JoinPatterns(l, r, &j);
    ASSERT_EQ(j.overflow, 0);
    std::vector<PathPattern *> joined;
    for (const Meet &m : j.meets) {
      EXPECT_EQ(m.left, m.right);
      PathPattern *p = new PathPattern;
      p->Parse(StrPtr(m.left.c_str(), static_cast<uint32_t>(m.left.size())));
      joined.push_back(p);
    }
    for (int k = 0; k < 60; ++k) {
      std::string path = k % 2 ? Instantiate(&rng, k % 4 == 1 ? ls : rs)
                               : RandomPath(&rng, "//d/");
      const bool both = MatchPath(l, path) && MatchPath(r, path);
      bool any = false;
      for (PathPattern *p : joined) any = any || MatchPath(*p, path);
      EXPECT_EQ(any, both) << path;
      in_both += both;
    }
    for (PathPattern *p : joined) delete p;
  }
  EXPECT_GT(in_both, 1500);  // the walk really was put to work
}

TEST(MapJoinPatterns, TooManyWildcardsOverflow) {
  TunableSnapshot saved;
  struct Case {
    const char *tunables;
    const char *left;
    const char *right;
    int overflow;
    int meets;  // intersections expected without overflow
  };
  // Eleven wildcards never pass validation, and the walk over them would
  // take far too long.
  std::string many = "//a/*";
  std::string path = "//a/x";
  for (int i = 0; i < 10; ++i) {
    many += "/*";
    path += "/x";
  }
  const Case kCases[] = {
      {"map.maxwild=2", "//a/*/*", "//a/*/*", 0, 1},
      {"map.maxwild=2", "//a/*/*/*", "//a/*/*/*", 1, 0},
      {"map.maxwild=2", "//a/.../.../...", "//a/.../.../...", 0, 13},  // no %%n
      // A tenth new wildcard would be written "%%10", which reads back as
      // "%%1" followed by "0".
      {"map.maxwild=10", "//a/*/*/*/*/*/*/*/*/*/*", "//a/*/*/*/*/*/*/*/*/*/*",
       1, 0},
      {"map.maxwild=10", "//a/*/*/*/*/*/*/*/*/*", "//a/*/*/*/*/*/*/*/*/*", 0,
       1},
      {"map.maxwild=10", many.c_str(), many.c_str(), 1, 0},
      {"map.maxwild=10", path.c_str(), many.c_str(), 1, 0},
      {"map.maxwild=10", "//a/x/...", many.c_str(), 1, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.left) + " " + c.tunables);
    TunableTable::SetFromText(c.tunables);
    int32_t overflow = -1;
    std::vector<Meet> got = Join(c.left, c.right, &overflow);
    EXPECT_EQ(overflow, c.overflow);
    if (!c.overflow) {
      EXPECT_EQ(got.size(), static_cast<size_t>(c.meets));
    }
  }
}

TEST(MapJoinPatterns, TraceAtMapLevel4) {
  TraceCapture capture(kDebugMap, 4);
  Join("//a/*", "//a/b");
  const std::string &t = capture.text();
  EXPECT_EQ(t.rfind("--- '//a/*','//a/b' ----\n", 0), 0u) << t;
  EXPECT_NE(t.find("(//a/-*) (//a/-b) 0-> LHS-WILD\n"), std::string::npos);
  EXPECT_NE(t.find("(//a/=*) (//a/-b) 0-> LHS-NEXT\n"), std::string::npos);
  EXPECT_NE(t.find("\ttext 'b'\n"), std::string::npos);
}

// Wildcards that can divide a text in many ways, before a character that
// the other pattern lacks or holds once: each barren way of dividing is
// given up once, so the walk's steps grow with the patterns' lengths, not
// with the number of ways (walking every way takes about 100,000 steps).
TEST(MapJoinPatterns, BarrenDivisionsAreWalkedOnce) {
  const std::string run = "//d/" + std::string(16, 'a');
  struct Case {
    std::string left;
    std::string right;
    size_t meets;
  };
  const Case kCases[] = {
      {run, "//d/*a*a*a*a*a*a*:*", 0},
      {run + ":b/c", "//d/*a*a*a*a*a*a*:*", 0},
      {run + "/b", "//d/*a*a*a*a*a*a*...:*", 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.left + " with " + c.right);
    TraceCapture capture(kDebugMap, 4);
    int32_t overflow = -1;
    EXPECT_EQ(Join(c.left.c_str(), c.right.c_str(), &overflow).size(), c.meets);
    EXPECT_EQ(overflow, 0);
    size_t steps = 0;
    for (size_t at = 0;
         (at = capture.text().find("-> ", at)) != std::string::npos; ++at) {
      ++steps;
    }
    EXPECT_LT(steps, 5000u);
  }
}

// Two tables whose lines all meet one another: 3 x 3 joined lines, none
// covering another.
void FillMultiplying(ViewMap *a, ViewMap *b) {
  Fill(a, {{"//d/...a", "//l/...a", kMapFlagMap},
           {"//d/...b", "//l/...b", kMapFlagMap},
           {"//d/...c", "//l/...c", kMapFlagMap}});
  Fill(b, {{"//d/x...", "//r/x...", kMapFlagMap},
           {"//d/y...", "//r/y...", kMapFlagMap},
           {"//d/z...", "//r/z...", kMapFlagMap}});
}

TEST(MapJoinTables, LineLimitEmptiesTheResult) {
  TunableSnapshot saved;
  ViewMap a, b;
  FillMultiplying(&a, &b);

  ViewMap *all = a.RestrictTo(0, b, 0, nullptr);
  EXPECT_EQ(all->Count(), 9);
  EXPECT_EQ(Lines(*all).substr(0, 22), " //d/z...c //l/z...c |");
  EXPECT_EQ(all->EmptyReason(), nullptr);
  delete all;

  // The bound is 3 + 3 + map.joinmax1 (or map.joinmax2 when smaller).
  for (const char *t :
       {"map.joinmax1=1", "map.joinmax1=10000,map.joinmax2=9"}) {
    SCOPED_TRACE(t);
    TunableTable::SetFromText(t);
    ViewMap *cut = a.RestrictTo(0, b, 0, nullptr);
    EXPECT_EQ(cut->Count(), 0);
    EXPECT_EQ(cut->HasMap(), 0);
    EXPECT_EQ(cut->EmptyReason(), &MsgMap::kJoinTooLarge);
    EXPECT_EQ(cut->JoinError(), 0);
    TraceCapture capture;
    cut->DebugDump("cut", 0);
    EXPECT_EQ(capture.text(),
              "map cut: 0 items, joinError 0, emptyReason 73\n");
    delete cut;
  }
  TunableTable::SetFromText("map.joinmax2=10");
  ViewMap *fits = a.RestrictTo(0, b, 0, nullptr);
  EXPECT_EQ(fits->Count(), 9);
  delete fits;
}

TEST(MapJoinTables, WildcardExcessAbandonsTheJoin) {
  TunableSnapshot saved;
  TunableTable::SetFromText("map.maxwild=2");
  ViewMap a, b;
  Fill(&a, {{"//d/*/*/*", "//c/*/*/*", kMapFlagMap},
            {"//d/x/...", "//c/x/...", kMapFlagMap}});
  Fill(&b, {{"//d/*/*/*", "//e/*/*/*", kMapFlagMap}});
  ViewMap *out = a.RestrictTo(0, b, 0, &MsgMap::kTooManyWildcards);
  EXPECT_EQ(out->Count(), 0);
  EXPECT_EQ(out->JoinError(), 1);
  EXPECT_EQ(out->EmptyReason(), &MsgMap::kJoinTooLarge);
  delete out;
}

// "//d/*a*a*a*a*a*a*a*a" meets "//d/aaa...a" once for every way of placing
// its eight "a"s: C(15, 7) = 6435 times for sixteen "a"s (the last "a"
// ends both), C(39, 7) for forty. Whether the lines made differ depends on
// the other side.
constexpr const char *kEightStars = "//d/*a*a*a*a*a*a*a*a";
std::string DepotAs(int n) { return "//d/" + std::string(n, 'a'); }

TEST(MapJoinTables, PairsWhoseIntersectionsMultiply) {
  struct Case {
    const char *name;
    const char *tunables;
    const char *left_right;  // the right side of the starred line
    int as;                  // "a"s of the fixed line
    int count;
    int join_error;
    bool too_large;
  };
  const Case kCases[] = {
      // Every intersection makes the same line: it is added once.
      {"repeats within the bound", "", "//c/*a*a*a*a*a*a*a*a", 16, 1, 0, false},
      // More intersections than the join may give lines.
      {"repeats beyond the bound", "", "//c/*a*a*a*a*a*a*a*a", 40, 0, 1, true},
      // Every intersection makes a line of its own: the join reaches its
      // line limit.
      {"lines beyond the limit", "", "//c/*/*/*/*/*/*/*/*", 40, 0, 0, true},
      // Two starred lines share the budget of intersections beyond the
      // first of each pair.
      {"budget of the join", "map.joinmax2=10000", "//c/*a*a*a*a*a*a*a*a", 16,
       0, 1, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    TunableSnapshot saved;
    TunableTable::SetFromText(c.tunables);
    ViewMap a, b;
    a.AddLine(kEightStars, c.left_right, kMapFlagMap);
    if (*c.tunables)
      a.AddLine(kEightStars, "//e/*a*a*a*a*a*a*a*a", kMapFlagMap);
    const std::string fixed = DepotAs(c.as);
    b.AddLine(fixed.c_str(), "//r/x", kMapFlagMap);
    ViewMap *out = a.RestrictTo(0, b, 0, nullptr);
    EXPECT_EQ(out->Count(), c.count);
    EXPECT_EQ(out->JoinError(), c.join_error);
    EXPECT_EQ(out->EmptyReason(),
              c.too_large ? &MsgMap::kJoinTooLarge : nullptr);
    if (c.count == 1) {
      EXPECT_EQ(Lines(*out), " " + fixed + " //c/" + std::string(16, 'a'));
    }
    delete out;
  }
}

TEST(MapJoinTables, FlagsCombine) {
  struct Case {
    MapFlag left;
    MapFlag right;
    char expect;
  };
  const Case kCases[] = {
      {kMapFlagMap, kMapFlagMap, ' '},
      {kMapFlagMap, kMapFlagExclusion, '-'},
      {kMapFlagExclusion, kMapFlagMap, '-'},
      {kMapFlagOverlay, kMapFlagDitto, '&'},
      {kMapFlagDollar, kMapFlagAt, '$'},
      {kMapFlagDitto, kMapFlagAt, '@'},
      {kMapFlagAt, kMapFlagOverlay, '@'},
  };
  for (const Case &c : kCases) {
    ViewMap a, b;
    a.AddLine("//d/...", "//c/...", c.left);
    b.AddLine("//d/x/...", "//e/x/...", c.right);
    ViewMap *out = a.RestrictTo(0, b, 0, nullptr);
    EXPECT_EQ(Lines(*out), std::string(1, c.expect) + "//d/x/... //c/x/...");
    delete out;
  }
  EXPECT_EQ(MapJoinKind(7, kMapFlagMap), kMapFlagExclusion);
  EXPECT_EQ(MapJoinKind(kMapFlagMap, -1), kMapFlagExclusion);
}

TEST(MapJoinTables, RestrictKeepsPrecedenceAndCaseMode) {
  ViewMap a, b;
  a.SetCaseMode(1);
  Fill(&a, {{"//D/...", "//c/...", kMapFlagMap},
            {"//d/secret/...", "//c/secret/...", kMapFlagExclusion}});
  Fill(&b, {{"//d/*", "//x/*", kMapFlagMap},
            {"//d/s...", "//x/s...", kMapFlagMap}});
  ViewMap *out = a.RestrictTo(0, b, 0, nullptr);
  EXPECT_EQ(out->CaseMode(), 1);
  EXPECT_EQ(Lines(*out),
            "-//d/secret/... //c/secret/... |  //D/s... //c/s... |  "
            "//D/%%1 //c/%%1");
  EXPECT_EQ(Trans(out, 0, "//d/secret/f"), "(none)");
  EXPECT_EQ(Trans(out, 0, "//d/sx/f"), "//c/sx/f");
  EXPECT_EQ(Trans(out, 0, "//d/f"), "//c/f");
  EXPECT_EQ(Trans(out, 0, "//d/x/f"), "(none)");
  delete out;
}

TEST(MapJoinTables, EmptyReasons) {
  const MessageId *const kLeft = &MsgMap::kOnlyThreeDots;
  const MessageId *const kRight = &MsgMap::kTooManyStars;
  const MessageId *const kCaller = &MsgMap::kDuplicateWildcards;
  struct Case {
    const char *name;
    MapFlag left_flag;
    const MessageId *left_reason;
    MapFlag right_flag;
    const MessageId *right_reason;
    const char *right_left;  // right table's side 0 pattern
    const MessageId *expect;
  };
  const Case kCases[] = {
      {"left gives", kMapFlagExclusion, kLeft, kMapFlagMap, kRight, "//d/...",
       kLeft},
      {"left maps", kMapFlagMap, kLeft, kMapFlagExclusion, kRight, "//d/...",
       kRight},
      {"caller", kMapFlagMap, kLeft, kMapFlagMap, kRight, "//x/...", kCaller},
      {"caller, only exclusions", kMapFlagMap, nullptr, kMapFlagExclusion,
       nullptr, "//d/...", kCaller},
      {"something maps", kMapFlagMap, kLeft, kMapFlagMap, kRight, "//d/...",
       nullptr},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ViewMap a, b;
    a.AddLine("//d/...", "//c/...", c.left_flag);
    a.SetEmptyReason(c.left_reason);
    b.AddLine(c.right_left, "//e/...", c.right_flag);
    b.SetEmptyReason(c.right_reason);
    ViewMap *out = a.RestrictTo(0, b, 0, kCaller);
    EXPECT_EQ(out->EmptyReason(), c.expect);
    delete out;
  }
}

TEST(MapJoinTables, IntersectsAndComposeSettings) {
  ViewMap a, b, c;
  Fill(&a, {{"//d/a/...", "//c/a/...", kMapFlagMap}});
  Fill(&b, {{"//c/...", "//e/...", kMapFlagMap}});
  Fill(&c, {{"//c/...", "//e/...", kMapFlagMap},
            {"//c/a/...", "//e/a/...", kMapFlagExclusion}});
  EXPECT_EQ(a.Intersects(1, b, 0), 1);
  EXPECT_EQ(b.Intersects(0, a, 1), 1);
  EXPECT_EQ(a.Intersects(0, b, 0), 0);  // //d/... never meets //c/...
  EXPECT_EQ(a.Intersects(1, c, 0), 0);  // only an exclusion is left

  a.SetPromoteDitto(1);
  ViewMap *ab = a.Compose(1, b, 0, nullptr);
  EXPECT_EQ(ab->PromoteDitto(), 1);
  EXPECT_EQ(Lines(*ab), " //d/a/... //e/a/...");
  delete ab;
  ViewMap *ba = b.Compose(0, a, 1, nullptr);
  EXPECT_EQ(ba->PromoteDitto(), 0);
  EXPECT_EQ(Lines(*ba), " //e/a/... //d/a/...");
  delete ba;
}

TEST(MapJoinTables, TracesAtMapLevel3) {
  DebugLevelGuard level(kDebugMap, 3);
  ViewMap a, b;
  Fill(&a, {{"//d/...", "//c/...", kMapFlagMap}});
  Fill(&b, {{"//d/x/...", "//e/...", kMapFlagMap}});
  b.FindLine(0, "//d/x/y");  // the join walks this tree
  TraceCapture capture;
  ViewMap *out = a.RestrictTo(1, b, 0, nullptr);
  delete out;
  EXPECT_EQ(capture.text(),
            "map rhs: 1 items, joinError 0, emptyReason 0\n"
            "\t  //d/... -> //c/...\n"
            "map lhs: 1 items, joinError 0, emptyReason 0\n"
            "\t  //d/x/... -> //e/...\n"
            "cmp -1 //c/... //d/x/...\n"
            "map joined: 0 items, joinError 0, emptyReason 0\n");
}

// Random tables of map and exclusion lines. The left sides start with
// left_root, the right sides with right_root; both sides of a line carry
// the same wildcards (positional ones sometimes swapped). With unambiguous
// set, every wildcard but the last is a "*" or "%%n" followed by "/", so a
// path matches each line in one way only.
void RandomTable(std::mt19937 *rng, ViewMap *m, const char *left_root,
                 const char *right_root, int lines, bool unambiguous) {
  static const char *const kFixed[] = {"a", "b", "a/", "/b", "ab/", "/"};
  static const char *const kWild[] = {"*", "...", "%%1", "%%2"};
  for (int n = 0; n < lines; ++n) {
    std::string l = left_root, r = right_root;
    const int wilds = static_cast<int>((*rng)() % 3);
    std::vector<std::string> ws;
    bool used_pos[2] = {};
    for (int i = 0; i < wilds; ++i) {
      int w = static_cast<int>((*rng)() % 4);
      if (w >= 2) {
        if (used_pos[w - 2]) {
          w = 0;
        } else {
          used_pos[w - 2] = true;
        }
      }
      if (unambiguous && i + 1 < wilds && w == 1) w = 0;
      ws.push_back(kWild[w]);
    }
    std::vector<std::string> rws = ws;
    if (rws.size() == 2 && rws[0][0] == '%' && rws[1][0] == '%' &&
        (*rng)() % 2) {
      std::swap(rws[0], rws[1]);
    }
    for (size_t i = 0; i <= ws.size(); ++i) {
      // Fixed text between wildcards (never empty there, so no two touch).
      const bool need = i > 0 && i < ws.size();
      if (unambiguous && need) {
        l += '/';
        r += '/';
      }
      if (need || (*rng)() % 2) l += kFixed[(*rng)() % 6];
      if (need || (*rng)() % 2) r += kFixed[(*rng)() % 6];
      if (i < ws.size()) {
        l += ws[i];
        r += rws[i];
      }
    }
    const MapFlag flag = (*rng)() % 4 == 0 ? kMapFlagExclusion : kMapFlagMap;
    m->AddLine(StrPtr(l.c_str(), static_cast<uint32_t>(l.size())),
               StrPtr(r.c_str(), static_cast<uint32_t>(r.size())), flag);
  }
}

// Translating through Compose(A, B) is translating through A, then B.
TEST(MapJoinTables, ComposeTranslatesLikeBothTables) {
  std::mt19937 rng(7001);
  int both_defined = 0;
  for (int round = 0; round < 150; ++round) {
    ViewMap a, b;
    RandomTable(&rng, &a, "//d/", "//c/", 1 + static_cast<int>(rng() % 5),
                true);
    RandomTable(&rng, &b, "//c/", "//e/", 1 + static_cast<int>(rng() % 5),
                true);
    if (rng() % 2) b.AddLineAt("//c/...", 0, "//e/all/...", kMapFlagMap);
    // The same composition from either table's sides swapped.
    ViewMap *ab = nullptr;
    switch (rng() % 3) {
      case 0:
        ab = a.Compose(1, b, 0, nullptr);
        break;
      case 1: {
        ViewMap *swapped = a.SidesSwapped();
        ab = swapped->Compose(0, b, 0, nullptr);
        delete swapped;
        break;
      }
      default: {
        ViewMap *swapped = b.SidesSwapped();
        ab = a.Compose(1, *swapped, 1, nullptr);
        delete swapped;
        break;
      }
    }
    ASSERT_EQ(ab->JoinError(), 0);
    for (int k = 0; k < 80; ++k) {
      const std::string p = RandomPath(&rng, "//d/");
      const std::string q = Trans(&a, 0, p);
      const std::string r = q == "(none)" ? q : Trans(&b, 0, q);
      const std::string direct = Trans(ab, 0, p);
      if (r != "(none)") {
        EXPECT_EQ(direct, r) << p << "\nA:\n"
                             << Lines(a) << "\nB:\n"
                             << Lines(b) << "\nAB:\n"
                             << Lines(*ab);
        ++both_defined;
      }
    }
    delete ab;
  }
  EXPECT_GT(both_defined, 1000);
}

// A join through the right table's lookup tree pairs only lines that can
// meet, and gives the same table as pairing every line.
TEST(MapJoinTables, TreeJoinEqualsFullJoin) {
  std::mt19937 rng(4242);
  int joined_lines = 0;
  for (int round = 0; round < 120; ++round) {
    ViewMap a, b, b_tree;
    RandomTable(&rng, &a, "//d/", "//d/", 1 + static_cast<int>(rng() % 6),
                false);
    RandomTable(&rng, &b, "//d/", "//d/", 1 + static_cast<int>(rng() % 12),
                false);
    b_tree = b;
    const int side_a = static_cast<int>(rng() % 2);
    const int side_b = static_cast<int>(rng() % 2);
    b_tree.FindLine(side_b, "//d/x");
    ASSERT_NE(b_tree.BuiltTree(side_b), nullptr);
    ASSERT_EQ(b.BuiltTree(side_b), nullptr);

    ViewMap *full = a.RestrictTo(side_a, b, side_b, nullptr);
    ViewMap *tree = a.RestrictTo(side_a, b_tree, side_b, nullptr);
    EXPECT_EQ(Lines(*tree), Lines(*full));
    joined_lines += full->Count();
    delete full;
    delete tree;
    full = a.Compose(side_a, b, side_b, nullptr);
    tree = a.Compose(side_a, b_tree, side_b, nullptr);
    EXPECT_EQ(Lines(*tree), Lines(*full));
    delete full;
    delete tree;
  }
  EXPECT_GT(joined_lines, 150);
}

TEST(MapRemoveOverlaps, NewerLinesTakeTheirPathsFromOlderOnes) {
  ViewMap m;
  Fill(&m, {{"//d/...", "//c/...", kMapFlagMap},
            {"//d/x/...", "//c/y/...", kMapFlagMap},
            {"//d/secret/...", "//c/secret/...", kMapFlagExclusion}});
  m.RemoveOverlaps(8);
  EXPECT_EQ(Lines(m),
            " //d/x/... //c/y/... | -//d/secret/... //c/secret/... | "
            "-//d/x/... //c/x/... | -//d/y/... //c/y/... |  //d/... //c/...");
  EXPECT_EQ(m.JoinError(), 0);
  // Each path now has one line on either side.
  EXPECT_EQ(Trans(&m, 0, "//d/x/f"), "//c/y/f");
  EXPECT_EQ(Trans(&m, 1, "//c/y/f"), "//d/x/f");
  EXPECT_EQ(Trans(&m, 0, "//d/y/f"), "(none)");  // its target is taken
  EXPECT_EQ(Trans(&m, 1, "//c/x/f"), "(none)");
  EXPECT_EQ(Trans(&m, 0, "//d/secret/f"), "(none)");
  EXPECT_EQ(Trans(&m, 0, "//d/z/f"), "//c/z/f");
}

TEST(MapRemoveOverlaps, OverlayAndDittoLines) {
  struct Case {
    const char *name;
    std::vector<Line> lines;
    const char *expect;
  };
  const Case kCases[] = {
      // An overlay line adds to older lines; it takes nothing from them.
      {"overlay",
       {{"//d/...", "//c/...", kMapFlagMap},
        {"//e/...", "//c/...", kMapFlagOverlay}},
       "+//e/... //c/... |  //d/... //c/..."},
      // A ditto line maps the same left paths a second time: the older line
      // keeps them, and only the ditto line's right side is cut out of it.
      {"ditto",
       {{"//d/...", "//c/...", kMapFlagMap},
        {"//d/a/...", "//c/b/...", kMapFlagDitto}},
       "&//d/a/... //c/b/... | -//d/b/... //c/b/... |  //d/... //c/..."},
      {"ditto, separate right sides",
       {{"//d/a/...", "//c/a/...", kMapFlagMap},
        {"//d/a/...", "//e/a/...", kMapFlagDitto}},
       "&//d/a/... //e/a/... |  //d/a/... //c/a/..."},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ViewMap m;
    Fill(&m, c.lines);
    m.RemoveOverlaps(8);
    EXPECT_EQ(Lines(m), c.expect);
  }

  // The ditto table still means what it meant on the left side.
  ViewMap m;
  Fill(&m, {{"//d/a/...", "//c/a/...", kMapFlagMap},
            {"//d/a/...", "//e/a/...", kMapFlagDitto}});
  m.RemoveOverlaps(8);
  EXPECT_EQ(Trans(&m, 0, "//d/a/f"), "//c/a/f");
  EXPECT_EQ(Trans(&m, 1, "//e/a/f"), "//d/a/f");
  EXPECT_EQ(Trans(&m, 1, "//c/a/f"), "//d/a/f");
}

TEST(MapRemoveOverlaps, OverflowMarksTheTable) {
  TunableSnapshot saved;
  TunableTable::SetFromText("map.maxwild=2");
  ViewMap m;
  Fill(&m, {{"//d/*/*/*", "//c/*/*/*", kMapFlagMap},
            {"//d/*/*/*", "//e/*/*/*", kMapFlagMap}});
  m.RemoveOverlaps(8);
  EXPECT_EQ(m.JoinError(), 1);
  EXPECT_EQ(m.Count(), 2);  // the overlap's exclusion could not be made
}

// An older line whose pattern meets a newer one in countless ways: the
// exclusions it needs are made once, or the table is refused as it was.
TEST(MapRemoveOverlaps, PairsWhoseIntersectionsMultiply) {
  struct Case {
    const char *name;
    int as;
    const char *expect;  // "" when the table is refused
  };
  const Case kCases[] = {
      {"within the bound", 16,
       " //d/aaaaaaaaaaaaaaaa //e/x | -//d/aaaaaaaaaaaaaaaa "
       "//c/aaaaaaaaaaaaaaaa |  //d/*a*a*a*a*a*a*a*a //c/*a*a*a*a*a*a*a*a"},
      {"beyond the bound", 40, ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ViewMap m;
    const std::string fixed = DepotAs(c.as);
    Fill(&m, {{kEightStars, "//c/*a*a*a*a*a*a*a*a", kMapFlagMap},
              {fixed.c_str(), "//e/x", kMapFlagMap}});
    const std::string before = Lines(m);
    m.RemoveOverlaps(8);
    if (*c.expect) {
      EXPECT_EQ(Lines(m), c.expect);
      EXPECT_EQ(m.JoinError(), 0);
      EXPECT_EQ(m.EmptyReason(), nullptr);
    } else {
      EXPECT_EQ(Lines(m), before);
      EXPECT_EQ(m.JoinError(), 1);
      EXPECT_EQ(m.EmptyReason(), &MsgMap::kJoinTooLarge);
    }
  }
}

// After the rewrite every mapped path has exactly one line on each side:
// the left translation is one the table gave before, and it translates
// back.
TEST(MapRemoveOverlaps, ResultIsOneToOne) {
  std::mt19937 rng(99);
  int mapped = 0;
  for (int round = 0; round < 150; ++round) {
    ViewMap m, before;
    RandomTable(&rng, &m, "//d/", "//d/", 1 + static_cast<int>(rng() % 6),
                true);
    before = m;
    m.RemoveOverlaps(8);
    ASSERT_EQ(m.JoinError(), 0);
    for (int k = 0; k < 60; ++k) {
      const std::string p = RandomPath(&rng, "//d/");
      const std::string q = Trans(&m, 0, p);
      if (q == "(none)") continue;
      ++mapped;
      EXPECT_EQ(q, Trans(&before, 0, p)) << p << "\n" << Lines(before);
      EXPECT_EQ(Trans(&m, 1, q), p) << "\n"
                                    << Lines(before) << "\n"
                                    << Lines(m);
    }
  }
  EXPECT_GT(mapped, 500);
}

}  // namespace
