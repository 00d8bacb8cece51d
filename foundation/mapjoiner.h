// Joins of view maps: the intersection of two path patterns and the joining
// of two tables line against line.
//
// JoinPatterns walks two parsed patterns (L and R) element by element and
// finds every pattern text that matches exactly the paths both match. It
// hands each one to a Joiner, together with the part of that text which
// every wildcard of either pattern stood for (the spans, indexed by wildcard
// number as in foundation/pathpattern.h). The text starts after the fixed
// prefix the two patterns share and holds only what the wildcards cover:
// expanding either pattern with its spans over the text gives the joined
// pattern. Where a wildcard of L meets one of R, the text gets a new
// wildcard: "..." when both are "...", else "%%1", "%%2", ... in order.
//
// The walk backtracks over a fixed stack of kMaxJoinFrames frames, one per
// wildcard of either pattern. A pattern with more wildcards than any setting
// of "map.maxwild" allows (kMaxJoinPatternWilds; such a pattern never passes
// PathPattern::Validate), a walk that would need more frames, or an
// intersection with more new wildcards than "map.maxwild" (or than the nine
// that a single-digit "%%n" can number) sets the joiner's overflow and ends
// that walk; JoinTables then abandons the join (joinError, empty reason
// MsgMap::kJoinTooLarge, no lines). So a hostile pattern never overruns a
// frame or span table. The walk remembers the points it came back to that
// led to no intersection and does not walk on from them again, so patterns
// whose wildcards can divide a text in many ways cost steps in proportion to
// their lengths and the intersections found, not to the ways of dividing.
//
// The intersections themselves can still be countless: "//d/*a*a*a*a*a*a*a"
// meets a fixed "//d/aaa...a" once for every way of placing its "a"s, and
// the lines they make may all differ (the other side can keep the stars
// apart). So a walk is bounded by the joiner's limits: it overflows once it
// has found more intersections than walk_limit, or more than one per walk
// beyond extra_budget (shared by all walks of a join), and it ends, without
// overflow, once the output table holds line_limit lines. The joins set the
// first and the last to their line limit (JoinLineLimit) and the budget to
// "map.joinmax2": no pair of lines may ask for more lines than the whole
// join may hold, nor a join for more than any join may hold. A walk whose
// intersections repeat lines already offered (the same two texts and flag
// while the output is unchanged) skips the coverage test for them, which
// would answer as it did before.
//
// JoinTables pairs every line of one table with every line of another whose
// patterns on the joined sides intersect, newest lines first, and lets the
// joiner add the resulting lines (ViewMap::AddLineUnlessCovered) to the
// output table. The output's lines end up in precedence order: the pair of
// the newest left and newest right line has the highest slot. The output is
// bounded by "map.joinmax1" and "map.joinmax2"; a join that reaches the bound
// gives an empty table with the reason MsgMap::kJoinTooLarge.
//
// Ownership: a joiner borrows its output table and lines; it owns its text
// and expansion buffers. Thread rules: not locked; the tables and the joiner
// belong to the calling thread for the duration of a join.
#ifndef QF_FOUNDATION_MAPJOINER_H_
#define QF_FOUNDATION_MAPJOINER_H_

#include <cstdint>
#include <string>
#include <unordered_set>

#include "foundation/error.h"
#include "foundation/pathpattern.h"
#include "foundation/strbuf.h"
#include "foundation/viewmap.h"
#include "foundation/vvararray.h"

inline constexpr int kMaxJoinFrames = 32;
// The most wildcards a joined pattern may have: the ceiling of "map.maxwild".
inline constexpr int kMaxJoinPatternWilds = 10;
inline constexpr int64_t kJoinUnlimited = INT64_MAX;

// The most lines a join of tables of left_count and right_count lines may
// give: the sum and "map.joinmax1", at most "map.joinmax2".
int64_t JoinLineLimit(int left_count, int right_count);

// The flag of a joined line from the flags of its left and right lines. A
// flag outside MapFlag gives an exclusion, so a damaged flag never maps.
MapFlag MapJoinKind(int left_flag, int right_flag);

// Receives the intersections of JoinPatterns. The base StrBuf holds the
// joined text (NUL-terminated while Joined runs).
class Joiner : public StrBuf {
 public:
  Joiner();
  Joiner(const Joiner &) = delete;
  Joiner &operator=(const Joiner &) = delete;
  virtual ~Joiner();

  // Called once per intersection, with the joined text in this buffer and
  // the wildcards' parts of it in left_spans and right_spans. Spans of
  // wildcard numbers that neither pattern uses are empty at offset 0.
  virtual void Joined() = 0;

  // Offers a line to out (ViewMap::AddLineUnlessCovered), unless the same
  // line was offered since out last changed: then the answer is known.
  void Offer(const StrPtr &left, const StrPtr &right, MapFlag flag);

  // Starts a join giving at most lines lines: sets the limits (see above)
  // and forgets the lines offered so far.
  void LimitTo(int64_t lines);

  int32_t overflow = 0;
  int64_t walk_limit = kJoinUnlimited;    // intersections one walk may find
  int64_t extra_budget = kJoinUnlimited;  // beyond the first of each walk
  int64_t line_limit = kJoinUnlimited;    // a walk ends when out has these
  WildSpan left_spans[kMaxWildSpans];
  WildSpan right_spans[kMaxWildSpans];
  ViewMap *out = nullptr;  // borrowed
  ViewMapLine *left_line = nullptr;
  ViewMapLine *right_line = nullptr;
  StrBuf out_left;
  StrBuf out_right;

 private:
  // Lines offered (flag, left, NUL, right) while out had offered_count_
  // lines. Only an added line changes what a line's offer does: a ditto
  // line promoted to map still covers what it covered, and is found first
  // by the same offers.
  std::unordered_set<std::string> offered_;
  const ViewMap *offered_to_ = nullptr;
  int offered_count_ = -1;
  std::string key_;
};

// Restricting: the left line, both sides narrowed by its own spans, with the
// flag MapJoinKind gives.
class MapJoiner : public Joiner {
 public:
  void Joined() override;
};

// Composing: the left line's other side (1 - side_a) and the right line's
// other side (1 - side_b), each narrowed by its own spans.
class MapJoiner2 : public MapJoiner {
 public:
  MapJoiner2(int a, int b) : side_a(a), side_b(b) {}
  void Joined() override;

  int32_t side_a;
  int32_t side_b;
};

// Removing overlaps: an exclusion made of the left line's patterns narrowed
// by the right pattern's spans. The walk runs with the newer line's pattern
// as L and the left line's as R, so the right spans are the left line's.
class MapDisambiguate : public MapJoiner {
 public:
  void Joined() override;
};

// One candidate pair of a join.
struct MapPair {
  ViewMapLine *left_line;
  ViewMapLine *right_line;
  const PathPattern *left;
  const PathPattern *right;
};

// Candidate pairs (MapPair pointers, not owned: Delete does nothing),
// ordered by the left line's slot and then the right line's, higher first.
class MapPairArray : public VVarArray {
 public:
  int Compare(const void *a, const void *b) const override;
  void Delete(void *) const override {}
};

// Calls joiner->Joined() for every intersection of left and right; may set
// joiner->overflow (then the walk ended early).
void JoinPatterns(const PathPattern &left, const PathPattern &right,
                  Joiner *joiner);

// Joins every line of left on side_a with every line of right on side_b into
// out (which should be empty) through joiner. reason (or null) is recorded as
// out's empty reason when nothing maps and neither table gives one. When the
// right table already has its lookup tree on side_b, only lines whose fixed
// prefix and trailing run fit are tried.
void JoinTables(ViewMap *out, const ViewMap &left, int side_a,
                const ViewMap &right, int side_b, Joiner *joiner,
                const MessageId *reason);

#endif  // QF_FOUNDATION_MAPJOINER_H_
