/*
 * Tests PathPattern, which parses depot-style patterns into elements: fixed characters, "*",
 * "...", "%%n" positionals and a closing end element. Other parts of the API match a path and
 * record the span each wildcard took, expand another pattern with those spans, order patterns and
 * their fixed prefixes, check whether one pattern covers another, and validate limits against
 * messages and a tunable. Matching here follows MatchPath: ComparePrefix on the fixed prefix, then
 * Match. A plain backtracking walk defined here is the reference. Match and Covers must agree with
 * it, spans included, on chosen and pseudo-random inputs. Large inputs check that the real
 * routines finish.
 */
#include "foundation/pathpattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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
  // ComparePrefix must report 0, meaning the fixed prefix is equal, before Match is asked. Match
  // returns 1 for a match.
  return p.ComparePrefix(s, &pos) == 0 && p.Match(s, spans) == 1;
}

std::string SpanText(const std::string &path, const WildSpan &s) {
  // A zero-initialised span gives the empty string.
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
  // FixedLen counts the characters before the first wildcard, or the whole text when there is none
  // ("//depot/a%b" gives 11). Stars are numbered 10, 11 and so on in order, "..." is numbered 20,
  // and a positional takes its digit. "...." is a "..." followed by a plain '.', and "%%" with no
  // digit is two ordinary characters.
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
    // Every parsed pattern, the empty one included, closes with an end element at EndElem.
    EXPECT_EQ(p.Elems()[p.EndElem()].kind, kPatternEnd);
  }

  // The trailing fixed run starts after the last wildcard.
  PathPattern p;
  p.Parse("//a/.../x.c");
  // The elements are "//a/" at 0 to 3, "..." at 4, and "/x.c" at 5 to 8. So the trailing run
  // starts at 5 and holds four elements.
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
  // A "*" stops at '/', while "..." crosses it. Either may be empty ("//a/" against "*"). Spans
  // are greedy: "//a/.../x" on "//a/b/x/c/x" gives "b/x/c", and "*x*" on "axbxc" gives the first
  // star "axb". "//a/..." does not match "//a" because the '/' before the dots is fixed.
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
    // Indexed by wildcard number, so a star's span is at 10 and a "..." span at 20.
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
  // Mode 0 compares exactly and mode 1 folds ASCII letters. A mode set with SetCaseMode overrides
  // the process mode. -1 leaves the pattern on the mode it got from the process.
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
    // Parsed inside the guard, so a pattern left at -1 takes this process mode.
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
  // Fifteen "..." are numbered 20 to 34. Numbers beyond the table are not stored, so a vector of
  // exactly kMaxWildSpans entries must not be written past. On "//a/x0123456789abcde" the first
  // "..." takes "x" and every later one takes nothing before its own character.
  std::string many_dots = "//a/";
  for (char c : seps) many_dots += std::string("...") + c;
  PathPattern dots;
  dots.Parse(many_dots.c_str());
  std::vector<WildSpan> spans(kMaxWildSpans);  // exactly the table's size
  EXPECT_TRUE(MatchPath(dots, "//a/x" + seps, spans.data()));
  EXPECT_EQ(SpanText("//a/x" + seps, spans[20]), "x");

  std::string many_stars = "//a/";
  // Twenty-five stars need more frames than a walk allows. So the match fails, even self-coverage
  // is refused, and Expand writes no text for the stars, leaving only "//a/".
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
  // Held for each test of this fixture. WildcardLimitFollowsTheTunable changes map.maxwild through
  // TunableTable.
  TunableSnapshot tunables_;
};

TEST_F(PathPatternValidate, RefusedPatternsGiveTheirMessages) {
  struct Case {
    const char *text;
    uint32_t code;  // 0: valid
  };
  // Three "..." pass and a fourth is refused. Eleven stars are refused, as is a repeated %%1. A
  // wildcard directly followed by another ("*...", "%%1*") is refused, and so are ten positionals
  // plus a star. Each refused pattern must give exactly one message with the listed code.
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
  // The message is formatted with the pattern's own text filled in.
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
  // The common fixed text is "//depot/a", nine characters. It stops where '/' meets 'b'.
  EXPECT_EQ(a.CommonPrefix(b), 9);
  EXPECT_EQ(b.CommonPrefix(a), 9);
  // '/' against 'b': the negated difference.
  EXPECT_GT(a.PrefixOrder(b), 0);
  EXPECT_LT(b.PrefixOrder(a), 0);
  b.Parse("//depot/a/x/...");
  // The fixed parts agree through "//depot/a/" (10 characters) and neither has a differing fixed
  // character, so the order is 0.
  EXPECT_EQ(a.CommonPrefix(b), 10);
  EXPECT_EQ(a.PrefixOrder(b), 0);
  // A wildcard of the other pattern never counts as a fixed character.
  a.Parse("//a.x");
  b.Parse("//a...");
  // "//a" is common. b's next element is the "..." wildcard, so a's fixed '.' does not extend the
  // prefix.
  EXPECT_EQ(a.CommonPrefix(b), 3);

  // ComparePrefix advances past the equal characters.
  a.Parse("//depot/a/...");
  // Starting past "//", the whole fixed prefix "//depot/a/" compares equal and pos ends at its
  // length, 10. A shorter text compares lower. At a difference pos stays at the first unequal
  // index (8), and the sign follows the text's character against the pattern's: 'b' > 'a', '0' <
  // 'a'.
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
  // Compares the fixed runs after each pattern's last wildcard over their shared tail. ".c"
  // against ".h", or "x.c" against "y.c", conflicts. "....c" is "..." plus ".c", and "*..c" ends
  // in "..c", which shares the tail ".c" and does not conflict. A pattern with no trailing run
  // never conflicts. Both directions must agree.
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
  // In these cases ReachesBelow reports 1 when a '/' can appear at or after the offset, either as
  // a fixed character or through "...". A "*" after offset 4 cannot supply one.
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
  // Inner is covered when every path it matches also matches outer. A "*" covers characters, stars
  // and positionals, but not '/' or "...". A "..." covers anything. Fixed characters must be
  // equal, and under the default mode "//a/b" does not cover "//a/B". An empty inner is not
  // covered.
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

// The plain backtracking walks that matching and covering first had: each
// wildcard takes the longest span it can, then gives back one element at a
// time, the newest wildcard first. Exponential in the wildcards, so only
// for small inputs; the first success they find fixes the spans.
struct Frame {
  // The span is kept in path offsets for matching, or in inner-pattern element indices for
  // covering.
  uint32_t elem, start, end;  // a wildcard and its span [start, end)
};

// The newest wildcard that can give back one element does so; null when
// none can (the walk has failed).
const Frame *GiveBackOne(std::vector<Frame> *frames) {
  // A frame whose span is already empty has nothing to give back. Popping it passes the retry to
  // the next older wildcard.
  while (!frames->empty() && frames->back().end == frames->back().start) {
    frames->pop_back();
  }
  if (frames->empty()) return nullptr;
  // The caller restarts the walk just after this wildcard, at the shortened end.
  --frames->back().end;
  return &frames->back();
}

int BacktrackingMatch(const PathPattern &pat, const std::string &path,
                      WildSpan *spans) {
  const PatternChar *elems = pat.Elems();
  const uint32_t len = static_cast<uint32_t>(path.size());
  // Early rejections before the walk: the path is shorter than the fixed prefix, or it does not
  // end with the pattern's trailing fixed run. For "//a/.../x.c" the last four characters must be
  // "/x.c".
  if (len < pat.FixedLen()) return 0;
  if (pat.HasWild()) {
    const uint32_t trail = pat.EndElem() - pat.TrailStart();
    // Cannot underflow: the check above ensures len >= FixedLen.
    if (len - pat.FixedLen() < trail) return 0;
    for (uint32_t k = 0; k < trail; ++k) {
      if (!elems[pat.TrailStart() + k].Equals(path[len - trail + k])) return 0;
    }
  }
  // Numbers outside the table, and a null spans pointer, record nothing, as Match must do.
  auto set_span = [spans](int no, uint32_t start, uint32_t end) {
    if (spans && no >= 0 && no < kMaxWildSpans) spans[no] = {start, end};
  };
  std::vector<Frame> frames;
  // The fixed prefix counts as already checked by ComparePrefix, so the walk starts after it. Mode
  // 2 starts from element 0 instead, so a prefix found with folding is compared again exactly.
  uint32_t e = CaseMode::Get() == 2 ? 0 : pat.FixedLen();
  uint32_t off = e;
  for (;;) {
    const PatternChar &c = elems[e];
    if (c.kind == kPatternEnd) {
      // Success needs the path fully used at the end element. Otherwise control falls through to
      // backtracking.
      if (off == len) return 1;
    } else if (c.IsFixed()) {
      if (off < len && c.Equals(path[off])) {
        ++e;
        ++off;
        continue;
      }
    } else {
      // A pattern needing more frames than PathPattern allows is no match, as Match also reports.
      if (frames.size() == PathPattern::kMaxMatchFrames) return 0;
      uint32_t end = len;
      if (c.kind != kPatternDots) {
        const size_t slash = path.find('/', off);
        if (slash != std::string::npos) end = static_cast<uint32_t>(slash);
      }
      frames.push_back({e, off, end});
      set_span(c.wild_no, off, end);
      ++e;
      off = end;
      continue;
    }
    const Frame *f = GiveBackOne(&frames);
    if (!f) return 0;
    // The shortened span is recorded again. Later wildcards are re-recorded as the walk passes
    // them, so the spans left are those of the first success.
    set_span(elems[f->elem].wild_no, f->start, f->end);
    e = f->elem + 1;
    off = f->end;
  }
}

// The same walk, but over inner pattern elements instead of path characters. An outer "*" may
// absorb inner characters, stars and positionals but stops at '/' or "...", while an outer "..."
// absorbs everything up to inner's end. An outer fixed character needs an inner element of the
// same kind and character, so an inner wildcard never satisfies it.
int BacktrackingCovers(const PathPattern &outer, const PathPattern &inner) {
  const PatternChar *a = outer.Elems();
  const PatternChar *o = inner.Elems();
  std::vector<Frame> frames;
  uint32_t i = 0;
  uint32_t j = 0;
  for (;;) {
    const PatternChar &c = a[i];
    if (c.kind == kPatternEnd) {
      if (o[j].kind == kPatternEnd) return 1;
    } else if (c.IsFixed()) {
      if (o[j].kind == c.kind && o[j].ch == c.ch) {
        ++i;
        ++j;
        continue;
      }
    } else {
      if (frames.size() == PathPattern::kMaxMatchFrames) return 0;
      uint32_t end = j;
      if (c.kind == kPatternDots) {
        end = inner.EndElem();
      } else {
        while (o[end].kind == kPatternChar || o[end].kind == kPatternStar ||
               o[end].kind == kPatternPositional) {
          ++end;
        }
      }
      frames.push_back({i, j, end});
      ++i;
      j = end;
      continue;
    }
    const Frame *f = GiveBackOne(&frames);
    if (!f) return 0;
    i = f->elem + 1;
    j = f->end;
  }
}

// Compares Match with the backtracking walk on one pattern and path: the
// answer, and on a match every recorded span.
void ExpectSameMatch(const std::string &pattern, const std::string &path) {
  SCOPED_TRACE("'" + pattern + "' vs '" + path + "'");
  PathPattern p;
  p.Parse(StrPtr(pattern.c_str(), static_cast<uint32_t>(pattern.size())));
  WildSpan got[kMaxWildSpans];
  WildSpan want[kMaxWildSpans];
  // Both tables start with the same filler, so entries that neither routine sets compare equal,
  // and an entry set by only one routine shows up.
  std::memset(got, 0xEE, sizeof(got));
  std::memset(want, 0xEE, sizeof(want));
  StrPtr s(path.c_str(), static_cast<uint32_t>(path.size()));
  const int answer = BacktrackingMatch(p, path, want);
  ASSERT_EQ(p.Match(s, got), answer);
  // Match must give the same answer without a span table.
  ASSERT_EQ(p.Match(s, nullptr), answer);
  if (answer == 0) return;
  // Every entry is compared, unset ones included.
  for (int no = 0; no < kMaxWildSpans; ++no) {
    EXPECT_EQ(got[no].start, want[no].start) << "wildcard " << no;
    EXPECT_EQ(got[no].end, want[no].end) << "wildcard " << no;
  }
}

void ExpectSameCovers(const std::string &outer, const std::string &inner) {
  SCOPED_TRACE("'" + outer + "' covers '" + inner + "'");
  PathPattern o, i;
  o.Parse(StrPtr(outer.c_str(), static_cast<uint32_t>(outer.size())));
  i.Parse(StrPtr(inner.c_str(), static_cast<uint32_t>(inner.size())));
  // Covers records no spans, so only the answers are compared.
  ASSERT_EQ(o.Covers(i), BacktrackingCovers(o, i));
}

TEST(PathPatternBacktracking, SameAnswersAsThePlainWalkOnATable) {
  struct Case {
    const char *pattern;
    const char *path;
  };
  // Greedy spans that must give back, repeated and clamped numbers, more
  // wildcards than the walk has frames, and slashes that end a "*".
  const Case kCases[] = {
      {"//d/*a*a*b", "//d/aaaabaab"},
      {"//d/*a*a*b", "//d/aaaaaaaa"},
      {"//d/...a...a...b", "//d/a/a/ba/ab"},
      {"//d/*/...", "//d/x/y/z"},
      {"//d/.../*", "//d/x/y/z"},
      {"//d/...x...", "//d/axbxc/x"},
      {"//d/%%1x%%1", "//d/axbxc"},
      {"//d/%%2*%%1...", "//d/ab/c"},
      {"//d/*b*", "//d/ab/cb"},
      {"//d/*.c", "//d/a.c.c"},
      {"//d/a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a", "//d/aaaaaaaaaaaaaaaaaaaaaa"},
      {"//d/*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*", "//d/aaaaaaaaaaaaaaaaaaaa"},
      {"//d/...", "//d/"},
      {"//d/", "//d/"},
      {"", ""},
  };
  for (const Case &c : kCases) ExpectSameMatch(c.pattern, c.path);
  // Each case mode runs with a path whose prefix differs only in letter case and one where it is
  // equal, which covers mode 2's exact recheck.
  for (int mode : {0, 1, 2}) {
    CaseModeGuard guard(mode);
    ExpectSameMatch("//D/*A*b", "//D/aAbaB");
    ExpectSameMatch("//D/*A*b", "//d/aAbaB");
  }

  const Case kCovers[] = {
      {"//d/*a*a*b", "//d/*aa*ab"},
      {"//d/*a*a*b", "//d/aaaa*b"},
      {"//d/...a...b", "//d/*a/.../b"},
      {"//d/...", "//d/%%1/*"},
      {"//d/*/*", "//d/.../x"},
      {"//d/%%1a*", "//d/*a%%2a"},
      {"//d/a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a", "//d/aaaaaaaaaaaaaaaaaaaaa"},
  };
  // Covering is not symmetric, so both directions are checked.
  for (const Case &c : kCovers) {
    ExpectSameCovers(c.pattern, c.path);
    ExpectSameCovers(c.path, c.pattern);
  }
}

TEST(PathPatternBacktracking, SameAnswersAsThePlainWalkOnRandomInputs) {
  // A linear congruential generator. Fixed constants and seed make the inputs identical on every
  // run.
  uint32_t state = 30;  // fixed seed: the same inputs on every run
  auto next = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    // The low bits of this generator cycle quickly, so only the upper 16 bits are used.
    return (state >> 16) % n;
  };
  // "a" is listed twice so that patterns are weighted towards characters that paths contain often.
  const char *const kTokens[] = {"a", "a", "b", "/", "*", "...", "%%1", "%%2"};
  auto pattern = [&](uint32_t max_tokens) {
    std::string p = "//d/";
    const uint32_t n = next(max_tokens + 1);
    for (uint32_t k = 0; k < n; ++k) p += kTokens[next(std::size(kTokens))];
    return p;
  };
  auto path = [&]() {
    std::string p = "//d/";
    const uint32_t n = next(11);
    // 'a' appears twice in "aab/", so it is drawn half the time.
    for (uint32_t k = 0; k < n; ++k) p += "aab/"[next(4)];
    return p;
  };
  for (int round = 0; round < 4000; ++round) {
    ExpectSameMatch(pattern(8), path());
    ExpectSameCovers(pattern(8), pattern(8));
    // Stops at the first failed ASSERT instead of repeating it over thousands of rounds.
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(PathPatternBacktracking, ManyWildcardsOverLongTextsFinish) {
  const std::string a200(200, 'a');
  const std::string a400(400, 'a');
  std::string eight_stars;
  for (int k = 0; k < 8; ++k) eight_stars += "*a";
  std::string a_slashes;  // "a/a/..." 400 long
  for (int k = 0; k < 200; ++k) a_slashes += "a/";

  struct MatchCase {
    std::string pattern;
    std::string path;
    int matches;
    int first_span;  // length of wildcard 10 or 20 on a match
  };
  // The failing cases would take exponential time under a plain backtracking walk, so they check
  // that Match finishes. On a match, with eight "*a" pairs, the first star greedily takes all but
  // one 'a' per pair: 200 - 8 = 192, and 400 - 8 = 392 before "b". For "...a...a...a/" over 400
  // characters of "a/", the first "..." takes 394 and leaves "a/a/a/".
  const MatchCase kMatches[] = {
      {"//d/*a*a*a*a*b", "//d/" + a200, 0, 0},
      {"//d/*a*a*a*a*b", "//d/" + a400, 0, 0},
      {"//d/" + eight_stars + "b", "//d/" + a200, 0, 0},
      {"//d/" + eight_stars, "//d/" + a200, 1, 192},
      {"//d/" + eight_stars + "b", "//d/" + a400 + "b", 1, 392},
      // The name's end agrees, but no "*" crosses the slash before it.
      {"//d/" + eight_stars + "b", "//d/" + a400 + "/ab", 0, 0},
      {"//d/...a...a...a...b", "//d/" + a_slashes, 0, 0},
      {"//d/...a...a...a/", "//d/" + a_slashes, 1, 394},
  };
  for (const MatchCase &c : kMatches) {
    SCOPED_TRACE(c.pattern.substr(0, 40) + " vs " + c.path.substr(0, 12) +
                 "... (" + std::to_string(c.path.size()) + ")");
    PathPattern p;
    p.Parse(StrPtr(c.pattern.c_str(), static_cast<uint32_t>(c.pattern.size())));
    WildSpan spans[kMaxWildSpans] = {};
    EXPECT_EQ(MatchPath(p, c.path, spans), c.matches == 1);
    if (c.matches) {
      // The first wildcard's span is at 20 when it is "..." and at 10 when it is "*".
      const WildSpan &s = p.Elems()[p.FixedLen()].kind == kPatternDots
                              ? spans[20]
                              : spans[10];
      EXPECT_EQ(static_cast<int>(s.end - s.start), c.first_span);
    }
  }

  struct CoversCase {
    std::string outer;
    std::string inner;
    int covers;
  };
  // Like the match cases, these check that Covers finishes on inputs where a plain walk would
  // backtrack exponentially.
  const CoversCase kCovers[] = {
      {"//d/*a*a*a*a*b", "//d/" + a200, 0},
      {"//d/*a*a*a*a*b", "//d/" + a400, 0},
      {"//d/*a*a*a*a*b", "//d/" + a400 + "b", 1},
      {"//d/" + eight_stars + "b", "//d/" + a200 + "*", 0},
      {"//d/...a...a...a...b", "//d/" + a_slashes, 0},
  };
  for (const CoversCase &c : kCovers) {
    SCOPED_TRACE(c.outer.substr(0, 40) + " covers " + c.inner.substr(0, 12) +
                 "... (" + std::to_string(c.inner.size()) + ")");
    PathPattern o, i;
    o.Parse(StrPtr(c.outer.c_str(), static_cast<uint32_t>(c.outer.size())));
    i.Parse(StrPtr(c.inner.c_str(), static_cast<uint32_t>(c.inner.size())));
    EXPECT_EQ(o.Covers(i), c.covers);
  }
}

TEST(PathPatternExpand, ReplacesWildcardsBySpans) {
  PathPattern from, to;
  // Matching gives %%1 = "main", "..." = "x/y" and "*" = "f". Expand writes them into to's
  // wildcards in to's order and replaces the earlier contents of out.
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
  // Span 10 runs past the text and gives nothing. The zeroed spans for %%1 and "..." are empty,
  // which leaves only the fixed characters "//client/.c//".
  bad[10] = {3, 999};
  to.Expand(text, &out, bad);
  EXPECT_STREQ(out.Text(), "//client/.c//");
}

}  // namespace
