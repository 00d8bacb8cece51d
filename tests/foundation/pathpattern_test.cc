#include "foundation/pathpattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/msgmap.h"
#include "foundation/tunabletable.h"
#include "tests/support/testkit.h"

namespace {

using testkit::CaseModeGuard;
using testkit::Sign;

// A whole-path match, as a lookup does it: the fixed prefix first.
bool MatchPath(const PathPattern &p, const std::string &path, WildSpan *spans) {
  StrPtr s(path.c_str(), static_cast<uint32_t>(path.size()));
  uint32_t pos = 0;
  return p.ComparePrefix(s, &pos) == 0 && p.Match(s, spans) == 1;
}

std::string SpanText(const std::string &path, const WildSpan &s) {
  return path.substr(s.start, s.end - s.start);
}

TEST(PathPatternParse, ElementsPrefixAndNumbers) {
  struct Case {
    const char *text;
    uint32_t fixed_len;
    int has_wild;
    int wild_count;
    std::vector<int> wild_kinds;    // kinds of the wildcards, in order
    std::vector<int> wild_numbers;  // their numbers
  };
  const Case kCases[] = {
      {"//depot/a%b", 11, 0, 0, {}, {}},
      {"//depot/%%1/x", 8, 1, 1, {kPatternPositional}, {1}},
      {"//depot/...", 8, 1, 1, {kPatternDots}, {20}},
      {"//a/*/b/*/...",
       4,
       1,
       3,
       {kPatternStar, kPatternStar, kPatternDots},
       {10, 11, 20}},
      {"//a/....", 4, 1, 1, {kPatternDots}, {20}},  // then a plain "."
      {"//a/%%", 6, 0, 0, {}, {}},                  // no digit: characters
      {"", 0, 0, 0, {}, {}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    PathPattern p;
    p.Parse(c.text);
    EXPECT_STREQ(p.Text().Text(), c.text);
    EXPECT_EQ(p.FixedLen(), c.fixed_len);
    EXPECT_EQ(p.HasWild(), c.has_wild);
    EXPECT_EQ(p.WildCount(), c.wild_count);
    std::vector<int> kinds, numbers;
    for (uint32_t i = 0; i < p.ElemCount(); ++i) {
      if (p.Elems()[i].IsWild()) {
        kinds.push_back(p.Elems()[i].kind);
        numbers.push_back(p.Elems()[i].wild_no);
      }
    }
    EXPECT_EQ(kinds, c.wild_kinds);
    EXPECT_EQ(numbers, c.wild_numbers);
    EXPECT_EQ(p.Elems()[p.EndElem()].kind, kPatternEnd);
  }

  // The trailing fixed run starts after the last wildcard.
  PathPattern p;
  p.Parse("//a/.../x.c");
  EXPECT_EQ(p.TrailStart(), 5u);
  EXPECT_EQ(p.EndElem() - p.TrailStart(), 4u);
  // Reparsing reuses the pattern.
  p.Parse("//b");
  EXPECT_EQ(p.FixedLen(), 3u);
  EXPECT_EQ(p.HasWild(), 0);
  EXPECT_EQ(p.TrailStart(), 0u);
}

TEST(PathPatternMatch, WildcardsAndSpans) {
  struct Case {
    const char *pattern;
    const char *path;
    bool matches;
    std::vector<std::pair<int, const char *>> spans;  // number, text
  };
  const Case kCases[] = {
      {"//a/*", "//a/", true, {{10, ""}}},
      {"//a/*", "//a/b", true, {{10, "b"}}},
      {"//a/*", "//a/b/c", false, {}},
      {"//a/...", "//a/b/c", true, {{20, "b/c"}}},
      {"//a/*/x/...", "//a/b/x/y/z", true, {{10, "b"}, {20, "y/z"}}},
      {"//a/.../x", "//a/b/x/c/x", true, {{20, "b/x/c"}}},
      {"//a/%%1/%%2.c", "//a/d/f.c", true, {{1, "d"}, {2, "f"}}},
      {"//a/*.c", "//a/f.h", false, {}},
      {"//a/*.c", "//a/d/f.c", false, {}},
      {"//a/*x*", "//a/axbxc", true, {{10, "axb"}, {11, "c"}}},
      {"//a/b", "//a/b", true, {}},
      {"//a/b", "//a/bc", false, {}},
      {"//a/b", "//a/", false, {}},
      {"//a/...", "//a", false, {}},
      {"//...", "", false, {}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.path);
    PathPattern p;
    p.Parse(c.pattern);
    WildSpan spans[kMaxWildSpans] = {};
    EXPECT_EQ(MatchPath(p, c.path, spans), c.matches);
    for (const auto &[no, text] : c.spans) {
      EXPECT_EQ(SpanText(c.path, spans[no]), text) << "wildcard " << no;
    }
  }
}

TEST(PathPatternMatch, CaseModes) {
  struct Case {
    int pattern_mode;  // -1 follows the process mode
    int process_mode;
    const char *pattern;
    const char *path;
    bool matches;
  };
  const Case kCases[] = {
      {0, 1, "//A/...", "//a/x", false},
      {1, 0, "//A/*.C", "//a/x.c", true},
      {-1, 0, "//A/*.C", "//a/x.c", false},
      {-1, 1, "//A/*.C", "//a/x.c", true},
      // Mode 2 finds the prefix folded but then wants it exact.
      {-1, 2, "//A/...", "//a/x", false},
      {-1, 2, "//A/...", "//A/x", true},
      // Bit 0x20 differences of non-letters never fold.
      {1, 1, "//a/@", "//a/`", false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.path);
    CaseModeGuard guard(c.process_mode);
    PathPattern p;
    p.Parse(c.pattern);
    if (c.pattern_mode >= 0) p.SetCaseMode(c.pattern_mode);
    EXPECT_EQ(MatchPath(p, c.path, nullptr), c.matches);
  }
}

TEST(PathPatternMatch, OversizedPatternsStayInTheirTables) {
  // Unvalidated patterns from outside: wildcard numbers past the span table
  // are not recorded, and a walk needing more frames than it has is no match.
  // Fifteen "..." numbered 20 to 34, each followed by its own character.
  const std::string seps = "0123456789abcde";
  std::string many_dots = "//a/";
  for (char c : seps) many_dots += std::string("...") + c;
  PathPattern dots;
  dots.Parse(many_dots.c_str());
  std::vector<WildSpan> spans(kMaxWildSpans);  // exactly the table's size
  EXPECT_TRUE(MatchPath(dots, "//a/x" + seps, spans.data()));
  EXPECT_EQ(SpanText("//a/x" + seps, spans[20]), "x");

  std::string many_stars = "//a/";
  for (int i = 0; i < 25; ++i) many_stars += "*";
  PathPattern stars;
  stars.Parse(many_stars.c_str());
  EXPECT_FALSE(MatchPath(stars, "//a/b", spans.data()));
  EXPECT_EQ(stars.Covers(stars), 0);

  StrBuf out;
  std::vector<WildSpan> empty(kMaxWildSpans);
  stars.Expand("//a/b", &out, empty.data());
  EXPECT_STREQ(out.Text(), "//a/");
}

class PathPatternValidate : public testing::Test {
 protected:
  TunableSnapshot tunables_;
};

TEST_F(PathPatternValidate, RefusedPatternsGiveTheirMessages) {
  struct Case {
    const char *text;
    uint32_t code;  // 0: valid
  };
  const Case kCases[] = {
      {"//depot/...", 0},
      {"//a/.../b/.../c/...", 0},
      {"//a/.../b/.../c/.../d/...", 0x31011023},
      {"//a/*/*/*/*/*/*/*/*/*/*/*", 0x31011024},
      {"%%1/%%1", 0x31011025},
      {"//a/*...", 0x3127104a},
      {"//a/%%1*", 0x3127104a},
      {"//a/%%0/%%1/%%2/%%3/%%4/%%5/%%6/%%7/%%8/%%9/*", 0x3027104f},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    PathPattern p;
    p.Parse(c.text);
    Error e;
    p.Validate(&e);
    if (c.code == 0) {
      EXPECT_FALSE(e.Failed());
      continue;
    }
    ASSERT_EQ(e.MessageCount(), 1);
    EXPECT_EQ(e.MessageAt(0)->code, c.code);
  }

  PathPattern p;
  p.Parse("//a/.../.../.../...");
  Error e;
  p.Validate(&e);
  StrBuf text;
  e.Format(&text, 0);
  EXPECT_STREQ(text.Text(),
               "Only three ... permitted in '//a/.../.../.../...'.");
}

TEST_F(PathPatternValidate, WildcardLimitFollowsTheTunable) {
  TunableTable::SetFromText("map.maxwild=2");
  PathPattern p;
  p.Parse("//a/*/b/*/c/...");
  Error e;
  p.Validate(&e);
  EXPECT_TRUE(e.FirstMessageIs(MsgMap::kTooManyWildcards));
  StrBuf text;
  e.Format(&text, 0);
  EXPECT_STREQ(text.Text(),
               "Excessive combinations of wildcards in path and maps.");

  PathPattern two;
  two.Parse("//a/*/b/...");
  Error ok;
  two.Validate(&ok);
  EXPECT_FALSE(ok.Failed());
}

TEST(PathPatternOrder, CompareAndPrefixes) {
  struct Case {
    const char *a;
    const char *b;
    int compare;  // sign
  };
  const Case kCases[] = {
      {"//a/b", "//a/*", 1},    {"//a/b", "//a/", 1},
      {"//a/*", "//a/...", 0},  {"//a/", "//a/...", 0},
      {"//a/b", "//a/c", -1},   {"//a/b/...", "//a/b", 1},
      {"//a/x/...", "//a/", 1}, {"//b/...", "//a/z/...", 1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " <> " + c.b);
    PathPattern a, b;
    a.Parse(c.a);
    b.Parse(c.b);
    EXPECT_EQ(Sign(a.Compare(b)), c.compare);
    EXPECT_EQ(Sign(b.Compare(a)), -c.compare);
  }

  PathPattern a, b;
  a.Parse("//depot/a/...");
  b.Parse("//depot/ab/*");
  EXPECT_EQ(a.CommonPrefix(b), 9);
  EXPECT_EQ(b.CommonPrefix(a), 9);
  // '/' against 'b': the negated difference.
  EXPECT_GT(a.PrefixOrder(b), 0);
  EXPECT_LT(b.PrefixOrder(a), 0);
  b.Parse("//depot/a/x/...");
  EXPECT_EQ(a.CommonPrefix(b), 10);
  EXPECT_EQ(a.PrefixOrder(b), 0);
  // A wildcard of the other pattern never counts as a fixed character.
  a.Parse("//a.x");
  b.Parse("//a...");
  EXPECT_EQ(a.CommonPrefix(b), 3);

  // ComparePrefix advances past the equal characters.
  a.Parse("//depot/a/...");
  uint32_t pos = 2;
  EXPECT_EQ(a.ComparePrefix("//depot/a/f", &pos), 0);
  EXPECT_EQ(pos, 10u);
  pos = 0;
  EXPECT_LT(a.ComparePrefix("//depot/", &pos), 0);
  pos = 0;
  EXPECT_GT(a.ComparePrefix("//depot/b", &pos), 0);
  EXPECT_EQ(pos, 8u);
  pos = 0;
  EXPECT_LT(a.ComparePrefix("//depot/0", &pos), 0);
}

TEST(PathPatternOrder, SuffixConflictAndReachesBelow) {
  struct Case {
    const char *a;
    const char *b;
    int conflict;
  };
  const Case kCases[] = {
      {"//a/*.c", "//b/....c", 0}, {"//a/*.c", "//b/*.h", 1},
      {"//a/*.c", "//b/...", 0},   {"//a/*x.c", "//b/*y.c", 1},
      {"//a/*.c", "//b/*..c", 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " <> " + c.b);
    PathPattern a, b;
    a.Parse(c.a);
    b.Parse(c.b);
    EXPECT_EQ(a.SuffixConflict(b), c.conflict);
    EXPECT_EQ(b.SuffixConflict(a), c.conflict);
  }

  PathPattern p;
  p.Parse("//a/*");
  EXPECT_EQ(p.ReachesBelow(4), 0);
  EXPECT_EQ(p.ReachesBelow(0), 1);
  p.Parse("//a/...");
  EXPECT_EQ(p.ReachesBelow(4), 1);
  p.Parse("//a/b/*");
  EXPECT_EQ(p.ReachesBelow(4), 1);
  EXPECT_EQ(p.ReachesBelow(99), 0);
}

TEST(PathPatternCovers, ElementByElement) {
  struct Case {
    const char *outer;
    const char *inner;
    int covers;
  };
  const Case kCases[] = {
      {"//a/...", "//a/b/...", 1}, {"//a/...", "//a/*/x", 1},
      {"//a/*", "//a/x", 1},       {"//a/*", "//a/%%1", 1},
      {"//a/*", "//a/x*y", 1},     {"//a/*", "//a/b/c", 0},
      {"//a/*", "//a/...", 0},     {"//a/b/...", "//a/...", 0},
      {"//a/b", "//a/b", 1},       {"//a/b", "//a/B", 0},
      {"//a/*.c", "//a/x/y.c", 0}, {"//a/.../*.c", "//a/x/y/*.c", 1},
      {"//a/...x", "//a/...x", 1}, {"//...", "", 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.outer) + " covers " + c.inner);
    PathPattern o, i;
    o.Parse(c.outer);
    i.Parse(c.inner);
    EXPECT_EQ(o.Covers(i), c.covers);
  }
}

TEST(PathPatternExpand, ReplacesWildcardsBySpans) {
  PathPattern from, to;
  from.Parse("//depot/%%1/.../*.c");
  to.Parse("//client/*.c/.../%%1");
  const std::string path = "//depot/main/x/y/f.c";
  WildSpan spans[kMaxWildSpans] = {};
  ASSERT_TRUE(MatchPath(from, path, spans));
  StrBuf out;
  out.AppendText("old contents");
  StrPtr text(path.c_str(), static_cast<uint32_t>(path.size()));
  to.Expand(text, &out, spans);
  EXPECT_STREQ(out.Text(), "//client/f.c/x/y/main");

  // A span outside the text gives nothing rather than a read past it.
  WildSpan bad[kMaxWildSpans] = {};
  bad[10] = {3, 999};
  to.Expand(text, &out, bad);
  EXPECT_STREQ(out.Text(), "//client/.c//");
}

}  // namespace
