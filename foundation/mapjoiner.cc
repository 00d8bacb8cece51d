#include "foundation/mapjoiner.h"

#include <unordered_map>
#include <vector>

#include "foundation/debug.h"
#include "foundation/msgmap.h"
#include "foundation/tunabletable.h"

namespace {

enum JoinAction : uint8_t {
  kMiss,
  kMatch,
  kOk,
  kLhsWild,
  kRhsWild,
  kLhsNext,
  kRhsNext,
  kBothStar,
  kLhsStar,
  kRhsStar,
};

const char *const kActionNames[] = {
    "MISS",     "MATCH",    "OK",        "LHS-WILD", "RHS-WILD",
    "LHS-NEXT", "RHS-NEXT", "BOTH-STAR", "LHS-STAR", "RHS-STAR",
};

// [level][L's kind][R's kind]. Level 0 walks both patterns in step; at level
// 1 a wildcard of L absorbs R's elements, at level 2 one of R absorbs L's.
// "*" and "%%n" never absorb a "/", "..." absorbs anything.
constexpr JoinAction kActions[3][6][6] = {
    {
        {kOk, kMiss, kMiss, kRhsWild, kRhsWild, kRhsWild},
        {kMiss, kMatch, kMiss, kRhsWild, kRhsWild, kRhsWild},
        {kMiss, kMiss, kMatch, kRhsWild, kRhsWild, kRhsWild},
        {kLhsWild, kLhsWild, kLhsWild, kBothStar, kBothStar, kBothStar},
        {kLhsWild, kLhsWild, kLhsWild, kBothStar, kBothStar, kBothStar},
        {kLhsWild, kLhsWild, kLhsWild, kBothStar, kBothStar, kBothStar},
    },
    {
        {kOk, kMiss, kMiss, kMiss, kMiss, kMiss},
        {kMiss, kMatch, kMiss, kRhsNext, kRhsNext, kRhsNext},
        {kMiss, kMiss, kMatch, kMiss, kMiss, kRhsNext},
        {kMiss, kLhsNext, kMiss, kLhsStar, kLhsStar, kLhsStar},
        {kMiss, kLhsNext, kMiss, kLhsStar, kLhsStar, kLhsStar},
        {kMiss, kLhsNext, kLhsNext, kLhsStar, kLhsStar, kLhsStar},
    },
    {
        {kOk, kMiss, kMiss, kMiss, kMiss, kMiss},
        {kMiss, kMatch, kMiss, kRhsNext, kRhsNext, kRhsNext},
        {kMiss, kMiss, kMatch, kMiss, kMiss, kRhsNext},
        {kMiss, kLhsNext, kMiss, kRhsStar, kRhsStar, kRhsStar},
        {kMiss, kLhsNext, kMiss, kRhsStar, kRhsStar, kRhsStar},
        {kMiss, kLhsNext, kLhsNext, kRhsStar, kRhsStar, kRhsStar},
    },
};

inline int KindIndex(const PatternChar &c) {
  return (c.kind >= kPatternEnd && c.kind <= kPatternDots) ? c.kind
                                                           : kPatternChar;
}

inline JoinAction ActionAt(int level, const PatternChar &a,
                           const PatternChar &b) {
  return kActions[level][KindIndex(a)][KindIndex(b)];
}

// [left flag][right flag].
constexpr MapFlag kJoinKinds[6][6] = {
    {kMapFlagMap, kMapFlagExclusion, kMapFlagOverlay, kMapFlagDollar,
     kMapFlagAt, kMapFlagDitto},
    {kMapFlagExclusion, kMapFlagExclusion, kMapFlagExclusion, kMapFlagExclusion,
     kMapFlagExclusion, kMapFlagExclusion},
    {kMapFlagOverlay, kMapFlagExclusion, kMapFlagOverlay, kMapFlagDollar,
     kMapFlagAt, kMapFlagDitto},
    {kMapFlagDollar, kMapFlagExclusion, kMapFlagDollar, kMapFlagDollar,
     kMapFlagDollar, kMapFlagDitto},
    {kMapFlagAt, kMapFlagExclusion, kMapFlagAt, kMapFlagDollar, kMapFlagAt,
     kMapFlagDitto},
    {kMapFlagDitto, kMapFlagExclusion, kMapFlagDitto, kMapFlagDitto, kMapFlagAt,
     kMapFlagDitto},
};

// Appends the pattern's text with marker inserted before element index.
void AppendMarked(const PathPattern &p, uint32_t index, char marker,
                  StrBuf *out) {
  uint32_t off = 0;
  for (uint32_t i = 0; i < index && i < p.EndElem(); ++i) {
    const int kind = p.Elems()[i].kind;
    off += (kind == kPatternDots || kind == kPatternPositional) ? 3 : 1;
  }
  const StrBuf &t = p.Text();
  if (off > t.Length()) off = t.Length();
  out->AppendBytes(t.Text(), off);
  out->AppendChar(marker);
  out->AppendBytes(t.Text() + off, t.Length() - off);
}

// A point to come back to: resume at (l, r) with level and k, the text cut
// to cut. span is the wildcard span this frame extends. A frame left behind
// by two wildcards meeting also puts back the other wildcard's span (peer),
// which the sibling frame explored first may have stretched.
struct Frame {
  uint32_t l;
  uint32_t r;
  WildSpan *span;
  uint32_t cut;
  int32_t level;
  int32_t k;
  WildSpan *peer;
  WildSpan peer_value;
};

// A frame's exploration (everything from taking it until the frames it
// pushed are used up) is steered only by the frame's l, r and level, so an
// exploration that found no intersection finds none the next time a frame
// with the same three is taken. Patterns whose wildcards can divide a text
// in many ways reach the same frames again and again; remembering the
// barren ones keeps the walk polynomial. The depth an exploration needed is
// kept with it, so that a frame is passed over only where retaking it could
// not have filled the stack either.
struct Exploration {
  uint64_t key;
  int base;        // the depth after the frame was taken
  int deepest;     // the deepest the stack went since
  uint64_t found;  // intersections found before the frame was taken
};

// Lines a joiner remembers having offered.
constexpr size_t kMaxOffered = 4096;

// Frames taken before the walk starts remembering: most pairs end sooner,
// and they should cost no allocation.
constexpr int kFramesBeforeMemo = 64;

}  // namespace

MapFlag MapJoinKind(int left_flag, int right_flag) {
  if (left_flag < kMapFlagMap || left_flag > kMapFlagDitto ||
      right_flag < kMapFlagMap || right_flag > kMapFlagDitto) {
    return kMapFlagExclusion;
  }
  return kJoinKinds[left_flag][right_flag];
}

Joiner::Joiner() {
  for (int i = 0; i < kMaxWildSpans; ++i) {
    left_spans[i] = {0, 0};
    right_spans[i] = {0, 0};
  }
}

Joiner::~Joiner() = default;

int64_t JoinLineLimit(int left_count, int right_count) {
  int64_t limit = static_cast<int64_t>(left_count) + right_count +
                  TunableTable::Value(kTunMapJoinmax1);
  if (limit > TunableTable::Value(kTunMapJoinmax2)) {
    limit = TunableTable::Value(kTunMapJoinmax2);
  }
  return limit;
}

void Joiner::LimitTo(int64_t lines) {
  walk_limit = lines;
  line_limit = lines;
  extra_budget = TunableTable::Value(kTunMapJoinmax2);
  offered_.clear();
  offered_to_ = nullptr;
}

void Joiner::Offer(const StrPtr &left, const StrPtr &right, MapFlag flag) {
  // Forgetting is always safe; the cap keeps a walk of many different
  // covered lines from holding them all.
  if (offered_to_ != out || offered_count_ != out->Count() ||
      offered_.size() >= kMaxOffered) {
    offered_.clear();
    offered_to_ = out;
    offered_count_ = out->Count();
  }
  key_.assign(1, static_cast<char>('0' + flag));
  key_.append(left.Text(), left.Length());
  key_.push_back('\0');
  key_.append(right.Text(), right.Length());
  if (!offered_.insert(key_).second) return;
  out->AddLineUnlessCovered(left, right, flag);
}

void MapJoiner::Joined() {
  left_line->left.Expand(*this, &out_left, left_spans);
  left_line->right.Expand(*this, &out_right, left_spans);
  Offer(out_left, out_right,
        MapJoinKind(left_line->map_flag, right_line->map_flag));
}

void MapJoiner2::Joined() {
  left_line->Pattern(1 - side_a).Expand(*this, &out_left, left_spans);
  right_line->Pattern(1 - side_b).Expand(*this, &out_right, right_spans);
  Offer(out_left, out_right,
        MapJoinKind(left_line->map_flag, right_line->map_flag));
}

void MapDisambiguate::Joined() {
  left_line->left.Expand(*this, &out_left, right_spans);
  left_line->right.Expand(*this, &out_right, right_spans);
  Offer(out_left, out_right, kMapFlagExclusion);
}

int MapPairArray::Compare(const void *a, const void *b) const {
  const MapPair *x = static_cast<const MapPair *>(a);
  const MapPair *y = static_cast<const MapPair *>(b);
  if (x->left_line->slot != y->left_line->slot) {
    return x->left_line->slot > y->left_line->slot ? -1 : 1;
  }
  if (x->right_line->slot != y->right_line->slot) {
    return x->right_line->slot > y->right_line->slot ? -1 : 1;
  }
  return 0;
}

void JoinPatterns(const PathPattern &left, const PathPattern &right,
                  Joiner *joiner) {
  const PatternChar *le = left.Elems();
  const PatternChar *re = right.Elems();
  const int level_trace = DebugLevel(kDebugMap);
  if (level_trace > 3) {
    TunableTable::DebugPrint("--- '%s','%s' ----\n", left.Text().Text(),
                             right.Text().Text());
  }

  joiner->Clear();
  for (int i = 0; i < kMaxWildSpans; ++i) {
    joiner->left_spans[i] = {0, 0};
    joiner->right_spans[i] = {0, 0};
  }

  // The walk tries every way of dividing the texts between the wildcards,
  // which grows steeply with their number; a pattern with more wildcards
  // than any setting of "map.maxwild" lets through is refused outright.
  if (left.WildCount() > kMaxJoinPatternWilds ||
      right.WildCount() > kMaxJoinPatternWilds) {
    joiner->overflow = 1;
    return;
  }

  // The shared fixed prefix; most pairs that do not meet differ near its
  // end, so it is compared from there.
  const uint32_t n =
      left.FixedLen() < right.FixedLen() ? left.FixedLen() : right.FixedLen();
  for (uint32_t i = n; i-- > 0;) {
    if (!le[i].Equals(re[i].ch)) return;
  }

  // Wildcard numbers outside the span tables (only patterns that break the
  // validation rules have them) record into a span nobody reads.
  WildSpan scratch = {0, 0};
  auto left_span = [&](const PatternChar &c) {
    return (c.wild_no >= 0 && c.wild_no < kMaxWildSpans)
               ? &joiner->left_spans[c.wild_no]
               : &scratch;
  };
  auto right_span = [&](const PatternChar &c) {
    return (c.wild_no >= 0 && c.wild_no < kMaxWildSpans)
               ? &joiner->right_spans[c.wild_no]
               : &scratch;
  };

  Frame stack[kMaxJoinFrames];
  int depth = 0;
  Frame cur = {};
  uint32_t l = n;
  uint32_t r = n;
  int level = 0;
  int k = 0;
  const int maxwild = TunableTable::Value(kTunMapMaxwild);
  StrBuf trace;
  uint64_t found = 0;
  int taken = 0;
  const uint64_t columns = static_cast<uint64_t>(right.EndElem()) + 2;
  std::vector<Exploration> open;
  std::unordered_map<uint64_t, int> barren;  // key -> the depth it needed

  auto append_wild = [&](const PatternChar &a, const PatternChar &b) {
    if (a.kind == kPatternDots && b.kind == kPatternDots) {
      joiner->AppendRaw("...", 3);
    } else {
      joiner->AppendRaw("%%", 2);
      joiner->AppendInt(++k);
    }
  };

  for (;;) {
    if (!open.empty() && open.back().deepest < depth) {
      open.back().deepest = depth;
    }
    const PatternChar &a = le[l];
    const PatternChar &b = re[r];
    JoinAction act = ActionAt(level, a, b);
    if (act == kMatch && !a.Equals(b.ch)) act = kMiss;

    if (level_trace > 3) {
      trace.Clear();
      trace.AppendChar('(');
      AppendMarked(left, l, level == 1 ? '=' : '-', &trace);
      trace.AppendText(") (");
      AppendMarked(right, r, level == 2 ? '=' : '-', &trace);
      TunableTable::DebugPrint("%s) %d-> %s\n", trace.Text(), depth,
                               kActionNames[act]);
    }

    const uint32_t len = joiner->Length();
    switch (act) {
      case kMatch:
        ++l;
        ++r;
        level = 0;
        continue;

      case kLhsWild: {
        if (depth == kMaxJoinFrames) break;
        WildSpan *s = left_span(a);
        *s = {len, len};
        stack[depth++] = {l, r, s, len, 1, k, nullptr, {0, 0}};
        ++l;
        level = 0;
        continue;
      }

      case kRhsWild: {
        if (depth == kMaxJoinFrames) break;
        WildSpan *s = right_span(b);
        *s = {len, len};
        stack[depth++] = {l, r, s, len, 2, k, nullptr, {0, 0}};
        ++r;
        level = 0;
        continue;
      }

      case kLhsNext:
        // cur is the frame of L's wildcard at l; it takes R's character.
        joiner->AppendChar(static_cast<char>(b.ch));
        cur.cut = joiner->Length();
        cur.span->end = cur.cut;
        cur.r = r + 1;
        if (ActionAt(level, a, re[r + 1]) == kLhsStar) {
          ++r;
          level = 1;
          continue;
        }
        if (depth == kMaxJoinFrames) break;
        stack[depth++] = cur;
        ++l;
        ++r;
        level = 0;
        continue;

      case kRhsNext:
        joiner->AppendChar(static_cast<char>(a.ch));
        cur.cut = joiner->Length();
        cur.span->end = cur.cut;
        cur.l = l + 1;
        if (ActionAt(level, le[l + 1], b) == kRhsStar) {
          ++l;
          level = 2;
          continue;
        }
        if (depth == kMaxJoinFrames) break;
        stack[depth++] = cur;
        ++l;
        ++r;
        level = 0;
        continue;

      case kBothStar:
      case kLhsStar: {
        if (depth + 2 > kMaxJoinFrames) break;
        if (act == kBothStar) {
          WildSpan *s = left_span(a);
          *s = {len, len};
          cur = {l, r, s, len, 1, k, nullptr, {0, 0}};
        }
        WildSpan *rs = right_span(b);
        rs->start = len;
        append_wild(a, b);
        const uint32_t end = joiner->Length();
        cur.span->end = end;
        rs->end = end;
        stack[depth++] = {l, r + 1, cur.span, end, 1, k, rs, *rs};
        stack[depth++] = {l + 1, r, rs, end, 2, k, nullptr, {0, 0}};
        ++l;
        ++r;
        level = 0;
        continue;
      }

      case kRhsStar: {
        if (depth + 2 > kMaxJoinFrames) break;
        WildSpan *ls = left_span(a);
        ls->start = len;
        append_wild(a, b);
        const uint32_t end = joiner->Length();
        cur.span->end = end;
        ls->end = end;
        stack[depth++] = {l + 1, r, cur.span, end, 2, k, ls, *ls};
        stack[depth++] = {l, r + 1, ls, end, 1, k, nullptr, {0, 0}};
        ++l;
        ++r;
        level = 0;
        continue;
      }

      case kOk:
        if (k > maxwild || k > 9 ||
            found >= static_cast<uint64_t>(joiner->walk_limit) ||
            (found > 0 && joiner->extra_budget <= 0)) {
          joiner->overflow = 1;
          return;
        }
        if (found > 0) --joiner->extra_budget;
        ++found;
        joiner->NulTerminate();
        if (level_trace > 3) {
          for (int i = 0; i < depth; ++i) {
            const Frame &f = stack[i];
            TunableTable::DebugPrint("\tframe %d: %u-%u\n", i, f.span->start,
                                     f.span->end);
          }
          TunableTable::DebugPrint("\ttext '%s'\n", joiner->Text());
        }
        joiner->Joined();
        if (joiner->out && joiner->out->Count() >= joiner->line_limit) return;
        [[fallthrough]];

      case kMiss:
        for (;;) {
          while (!open.empty() && open.back().base >= depth) {
            const Exploration done = open.back();
            open.pop_back();
            if (done.found == found) {
              barren[done.key] = done.deepest - done.base;
            }
            if (!open.empty() && open.back().deepest < done.deepest) {
              open.back().deepest = done.deepest;
            }
          }
          if (depth == 0) return;
          cur = stack[--depth];
          cur.span->end = cur.cut;
          if (cur.peer) *cur.peer = cur.peer_value;
          if (cur.cut < joiner->Length()) joiner->SetLength(cur.cut);
          if (++taken <= kFramesBeforeMemo) break;
          const uint64_t key =
              (static_cast<uint64_t>(cur.l) * columns + cur.r) * 3 +
              static_cast<uint64_t>(cur.level);
          const auto known = barren.find(key);
          if (known == barren.end()) {
            open.push_back({key, depth, depth, found});
            break;
          }
          if (depth + known->second > kMaxJoinFrames) break;  // may overflow
          if (!open.empty() && open.back().deepest < depth + known->second) {
            open.back().deepest = depth + known->second;
          }
        }
        k = cur.k;
        l = cur.l;
        r = cur.r;
        level = cur.level;
        continue;
    }

    // A push found the frame stack full.
    joiner->overflow = 1;
    return;
  }
}

void JoinTables(ViewMap *out, const ViewMap &left, int side_a,
                const ViewMap &right, int side_b, Joiner *joiner,
                const MessageId *reason) {
  side_a = side_a ? 1 : 0;
  side_b = side_b ? 1 : 0;
  const int trace = DebugLevel(kDebugMap);
  if (trace > 2) {
    left.DebugDump(side_a ? "rhs" : "lhs", 0);
    right.DebugDump(side_b ? "rhs" : "lhs", 0);
  }
  if (left.CaseMode() == 0 || left.CaseMode() == 1) {
    out->SetCaseMode(left.CaseMode());
  }

  const int64_t limit = JoinLineLimit(left.Count(), right.Count());

  joiner->out = out;
  joiner->overflow = 0;
  joiner->LimitTo(limit);
  ViewMapLine *const tree = right.BuiltTree(side_b);
  std::vector<ViewMapLine *> walk;
  std::vector<MapPair> found;
  MapPairArray pairs;

  // Runs one pair; false when the join must end (overflow or the bound).
  auto join_pair = [&](ViewMapLine *l, ViewMapLine *r) {
    joiner->left_line = l;
    joiner->right_line = r;
    JoinPatterns(l->Pattern(side_a), r->Pattern(side_b), joiner);
    return !joiner->overflow && out->Count() < limit;
  };

  bool go_on = true;
  for (ViewMapLine *l = left.Head(); l && go_on && out->Count() < limit;
       l = l->next) {
    const PathPattern &lp = l->Pattern(side_a);
    if (!tree) {
      for (ViewMapLine *r = right.Head(); r && go_on; r = r->next) {
        go_on = join_pair(l, r);
      }
      continue;
    }

    // Only lines whose fixed prefix agrees with the left pattern's as far as
    // both go, and whose trailing runs agree, can meet it.
    found.clear();
    walk.clear();
    walk.push_back(tree);
    while (!walk.empty()) {
      ViewMapLine *node = walk.back();
      walk.pop_back();
      const PathPattern &np = node->Pattern(side_b);
      const MapTreeLinks &t = np.Tree();
      const int rc = np.PrefixOrder(lp);
      if (trace > 2) {
        TunableTable::DebugPrint("cmp %d %s %s\n", rc, lp.Text().Text(),
                                 np.Text().Text());
      }
      if (rc == 0 && !np.SuffixConflict(lp)) {
        found.push_back({l, node, &lp, &np});
      }
      if (rc <= 0 && t.lower) walk.push_back(t.lower);
      if (rc >= 0 && t.higher) walk.push_back(t.higher);
      if (rc == 0 && t.equal) walk.push_back(t.equal);
    }
    pairs.Clear();
    for (MapPair &p : found) pairs.Put(&p);
    pairs.Sort();
    for (int i = 0; i < pairs.Count() && go_on; ++i) {
      const MapPair *p = static_cast<const MapPair *>(pairs.Get(i));
      go_on = join_pair(p->left_line, p->right_line);
    }
  }

  if (joiner->overflow) {
    // Lines joined so far are in the wrong precedence order and incomplete;
    // nothing of them may be used.
    out->RemoveAll();
    out->SetJoinError(1);
    out->SetEmptyReason(&MsgMap::kJoinTooLarge);
    return;
  }

  out->ReverseLines();

  if (out->Count() >= limit) {
    out->SetEmptyReason(&MsgMap::kJoinTooLarge);
    out->RemoveAll();
  } else if (!left.HasMap() && left.EmptyReason()) {
    out->SetEmptyReason(left.EmptyReason());
  } else if (!right.HasMap() && right.EmptyReason()) {
    out->SetEmptyReason(right.EmptyReason());
  } else if (!out->HasMap() && reason) {
    out->SetEmptyReason(reason);
  }

  if (trace > 2) out->DebugDump("joined", 0);
}
