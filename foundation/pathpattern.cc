/*
 * Compiles a pattern text into an array of PatternChar elements (plain characters, '/', and the
 * wildcards "*", "..." and "%%n") closed by an end element, then answers questions about it. Parse
 * fills elems_ and the derived fixed_len_, has_wild_, trail_start_ and wild_count_, which every
 * other method relies on; a pattern never parsed points at the shared one-element empty array.
 * Match and Covers share one backtracking walk: each wildcard first takes its longest span and
 * gives it back one step at a time, and FailedStates prunes states already known to fail. Match
 * records spans by wildcard number, and Expand reads them to build a text from this pattern.
 */
#include "foundation/pathpattern.h"

#include <cstring>

#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/msgmap.h"
#include "foundation/tunabletable.h"

namespace {

// Highest number a wildcard element can carry (the field is 8 bits signed).
constexpr int kMaxWildNo = 127;

// Trace output in this file is written only above level 5.
inline int MapLevel() { return DebugLevel(kDebugMap); }

// spans may be null, and wildcard numbers outside [0, kMaxWildSpans) are not recorded.
inline void SetSpan(WildSpan *spans, int wild_no, uint32_t start,
                    uint32_t end) {
  if (spans && wild_no >= 0 && wild_no < kMaxWildSpans) {
    spans[wild_no].start = start;
    spans[wild_no].end = end;
  }
}

// The states of a backtracking walk known to lead nowhere: (wildcard,
// position). A wildcard reached again at a position where it failed before
// fails again, since what follows depends only on those two; refusing it at
// once bounds a walk by wildcards x positions x span lengths, where plain
// backtracking grows exponentially with the wildcards ("*a*a*a*a*b" against
// a long run of "a"). The first wildcard of a walk is reached at one position
// only, so it needs no row. Small walks keep their bits on the stack.
class FailedStates {
 public:
  // One row for each wildcard after the first, each row positions bits wide. Three wildcards over
  // a path of 10 bytes (11 positions) need 22 bits, which fit in one inline word.
  FailedStates(uint32_t wildcards, uint32_t positions)
      : positions_(positions) {
    const uint32_t rows = wildcards > 1 ? wildcards - 1 : 0;
    const size_t words = (size_t{rows} * positions + 63) / 64;
    // More than 256 words (16384 bits) go to the heap, which heap_ owns and the destructor frees.
    bits_ = words > kInlineWords ? (heap_ = new uint64_t[words]) : inline_;
    std::memset(bits_, 0, words * sizeof(uint64_t));
  }
  FailedStates(const FailedStates &) = delete;
  FailedStates &operator=(const FailedStates &) = delete;
  ~FailedStates() { delete[] heap_; }

  // ordinal counts the wildcards before this one on the walk (1 or more).
  bool Has(int ordinal, uint32_t position) const {
    const size_t bit = Bit(ordinal, position);
    return (bits_[bit / 64] >> (bit % 64)) & 1;
  }
  void Add(int ordinal, uint32_t position) {
    const size_t bit = Bit(ordinal, position);
    bits_[bit / 64] |= uint64_t{1} << (bit % 64);
  }

 private:
  static constexpr size_t kInlineWords = 256;

  // Row ordinal - 1, column position. With 11 positions, ordinal 2 and position 4 give bit 15.
  size_t Bit(int ordinal, uint32_t position) const {
    return size_t(ordinal - 1) * positions_ + position;
  }

  uint32_t positions_;
  uint64_t *bits_;
  uint64_t *heap_ = nullptr;
  uint64_t inline_[kInlineWords];
};

// Wildcards a walk can reach before it gives up (see kMaxMatchFrames).
inline uint32_t WalkRows(int32_t wild_count) {
  // depth never reaches kMaxMatchFrames when Has or Add is called, so rows for at most
  // kMaxMatchFrames - 1 ordinals are enough.
  return static_cast<uint32_t>(wild_count < PathPattern::kMaxMatchFrames
                                   ? wild_count
                                   : PathPattern::kMaxMatchFrames);
}

}  // namespace

// Shared by every pattern not yet parsed; never freed, because elem_capacity_ stays 0 for it.
PatternChar PathPattern::empty_elems_[1] = {{0, 0, kPatternEnd, -1}};

// Mode 0 never reports a folded match, mode 1 folds with FoldChar, and any other mode is passed to
// CharsEqualByCaseMode.
bool PatternChar::EqualsFolded(unsigned char c) const {
  switch (case_mode) {
    case 0:
      return false;
    case 1:
      return FoldChar(ch) == FoldChar(c);
    default:
      return CharsEqualByCaseMode(ch, c);
  }
}

// Only the sign matters. Under mode 0 this is a raw byte difference: 'a' against 'B' gives 97 - 66
// = 31.
int PatternChar::Order(unsigned char c) const {
  switch (case_mode) {
    case 0:
      return static_cast<int>(ch) - static_cast<int>(c);
    case 1:
      return static_cast<int>(FoldChar(ch)) - static_cast<int>(FoldChar(c));
    default:
      return CompareCharByCaseMode(ch, c);
  }
}

PathPattern::PathPattern() : elems_(empty_elems_) {}

PathPattern::~PathPattern() {
  if (elem_capacity_ > 0) delete[] elems_;
}

void PathPattern::Parse(const StrPtr &text) {
  // Parsing the same text again keeps it as it is and only rebuilds the elements.
  if (text.Text() != text_.Text() || text.Length() != text_.Length()) {
    const char *own = text_.Text();
    if (text.Text() >= own && text.Text() < own + text_.Capacity()) {
      // A piece of our own buffer: copy it out before overwriting.
      StrBuf copy(text);
      text_.AssignStr(copy);
    } else {
      text_.AssignStr(text);
    }
  }

  const uint32_t len = text_.Length();
  // Each element takes at least one byte, so len + 1 slots hold every element plus the end. The
  // test on 0 ensures the shared empty array is never written; the array never shrinks.
  if (elem_capacity_ < len + 1 || elem_capacity_ == 0) {
    uint32_t want = len + 1;
    if (want < 16) want = 16;
    PatternChar *grown = new PatternChar[want];
    if (elem_capacity_ > 0) delete[] elems_;
    elems_ = grown;
    elem_capacity_ = want;
  }

  const unsigned char *p =
      reinterpret_cast<const unsigned char *>(text_.Text());
  uint32_t n = 0;
  int stars = 0;
  int dots = 0;
  wild_count_ = 0;
  // A NUL byte inside the text also ends the pattern.
  for (uint32_t i = 0; i < len && p[i] != 0;) {
    PatternChar &e = elems_[n++];
    e.case_mode = case_mode_;
    e.ch = p[i];
    e.wild_no = 0;
    if (p[i] == '/') {
      e.kind = kPatternSlash;
      i += 1;
    } else if (p[i] == '.' && i + 2 < len && p[i + 1] == '.' &&
               p[i + 2] == '.') {
      e.kind = kPatternDots;
      int no = 20 + dots++;
      // Clamped so the number fits the 8-bit field; Validate reports the overflow.
      e.wild_no = static_cast<int8_t>(no > kMaxWildNo ? kMaxWildNo : no);
      ++wild_count_;
      i += 3;
    } else if (p[i] == '%' && i + 2 < len && p[i + 1] == '%' &&
               p[i + 2] >= '0' && p[i + 2] <= '9') {
      e.kind = kPatternPositional;
      e.wild_no = static_cast<int8_t>(p[i + 2] - '0');
      ++wild_count_;
      i += 3;
    } else if (p[i] == '*') {
      e.kind = kPatternStar;
      int no = 10 + stars++;
      e.wild_no = static_cast<int8_t>(no > kMaxWildNo ? kMaxWildNo : no);
      ++wild_count_;
      i += 1;
    } else {
      e.kind = kPatternChar;
      i += 1;
    }
  }
  PatternChar &end = elems_[n];
  end.ch = 0;
  end.wild_no = 0;
  end.kind = kPatternEnd;
  end.case_mode = case_mode_;
  end_elem_ = n;

  // The end element is not fixed, so this scan stops inside the array.
  uint32_t f = 0;
  while (elems_[f].IsFixed()) ++f;
  fixed_len_ = f;
  // The element after the prefix is either a wildcard or the end; 0 means the whole pattern is
  // fixed.
  has_wild_ = elems_[f].IsWild() ? 1 : 0;

  uint32_t t = n;
  while (t > 0 && elems_[t - 1].IsFixed()) --t;
  trail_start_ = t;
}

void PathPattern::SetCaseMode(int mode) {
  case_mode_ = mode;
  if (elem_capacity_ == 0) return;  // the shared empty element stays unset
  for (uint32_t i = 0; i <= end_elem_; ++i) elems_[i].case_mode = mode;
}

// Reports only the first fault found in the elements, but the total wildcard count is checked even
// when no earlier fault was found.
void PathPattern::Validate(Error *e) const {
  uint32_t seen = 0;  // wildcard numbers 0-29 met so far
  bool prev_wild = false;
  for (uint32_t i = 0; i < end_elem_; ++i) {
    const PatternChar &c = elems_[i];
    const MessageId *bad = nullptr;
    // Numbers above 22 mean a fourth "...".
    if (c.kind == kPatternDots && c.wild_no > 22) {
      bad = &MsgMap::kOnlyThreeDots;
    } else if (c.kind == kPatternStar && c.wild_no >= 20) {
      bad = &MsgMap::kTooManyStars;
    } else if (c.kind == kPatternPositional || c.kind == kPatternStar) {
      // Stars get distinct numbers, so only a repeated "%%n" can set an existing bit.
      uint32_t bit = 1u << c.wild_no;  // wild_no is 0-19 here
      if (seen & bit) bad = &MsgMap::kDuplicateWildcards;
      seen |= bit;
    }
    // Two wildcards side by side, as in "**" or "*...".
    if (!bad && c.IsWild() && prev_wild) bad = &MsgMap::kJuxtaposedWildcards;
    if (bad) {
      e->AddMessage(*bad).AddArg(text_);
      return;
    }
    prev_wild = c.IsWild();
  }
  if (wild_count_ > TunableTable::Value(kTunMapMaxwild)) {
    e->AddMessage(MsgMap::kTooManyWildcards).AddArg(text_);
  }
}

// At i = n one of the two elements is past its fixed prefix and so is not fixed, so the table
// decides on the first turn: the pattern whose prefix ends first sorts lower, and equal prefixes
// give 0. "ab*" against "abc" gives -1.
int PathPattern::Compare(const PathPattern &other) const {
  const uint32_t n =
      fixed_len_ < other.fixed_len_ ? fixed_len_ : other.fixed_len_;
  uint32_t i = 0;
  for (; i < n; ++i) {
    int d = elems_[i].Order(other.elems_[i].ch);
    if (d != 0) return d;
  }
  // Past the shorter prefix: the kind table. Wildcards and the end behave
  // alike; each loop turn stops unless both elements are fixed.
  for (;; ++i) {
    const PatternChar &a = elems_[i];
    const PatternChar &b = other.elems_[i];
    const bool a_fixed = a.IsFixed();
    const bool b_fixed = b.IsFixed();
    if (!a_fixed) return b_fixed ? -1 : 0;
    if (!b_fixed) return 1;
    if (a.kind == kPatternSlash && b.kind == kPatternSlash) continue;
    int d = a.Order(b.ch);
    if (d != 0) return d;
  }
}

// Counts leading elements that are fixed in both patterns and equal under this pattern's Order.
int PathPattern::CommonPrefix(const PathPattern &other) const {
  uint32_t i = 0;
  // other's end element is never fixed, so the walk stays inside it.
  while (i < fixed_len_ && other.elems_[i].IsFixed() &&
         elems_[i].Order(other.elems_[i].ch) == 0) {
    ++i;
  }
  return static_cast<int>(i);
}

// *pos is both where the comparison starts and where it stopped. The result is from the path's
// side: prefix "abc" against "abd" under mode 0 gives 1 with *pos 2, and a path shorter than the
// prefix gives -1.
int PathPattern::ComparePrefix(const StrPtr &path, uint32_t *pos) const {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(path.Text());
  const uint32_t len = path.Length();
  uint32_t i = *pos;
  while (i < fixed_len_ && i < len) {
    int d = elems_[i].Order(p[i]);
    if (d != 0) {
      *pos = i;
      return -d;
    }
    ++i;
  }
  *pos = i;
  return len < fixed_len_ ? -1 : 0;
}

// From other's side, and 0 when the shorter prefix begins the longer.
int PathPattern::PrefixOrder(const PathPattern &other) const {
  const uint32_t n =
      fixed_len_ < other.fixed_len_ ? fixed_len_ : other.fixed_len_;
  for (uint32_t i = 0; i < n; ++i) {
    int d = elems_[i].Order(other.elems_[i].ch);
    if (d != 0) return -d;
  }
  return 0;
}

int PathPattern::SuffixConflict(const PathPattern &other) const {
  uint32_t a = end_elem_;
  uint32_t b = other.end_elem_;
  while (a > trail_start_ && b > other.trail_start_) {
    --a;
    --b;
    if (!elems_[a].Equals(other.elems_[b].ch)) return 1;
  }
  return 0;
}

// 1 when a '/' or "..." lies at or after index, so the pattern can reach into a lower directory; a
// negative index counts from 0.
int PathPattern::ReachesBelow(int index) const {
  if (index < 0) index = 0;
  for (uint32_t i = static_cast<uint32_t>(index); i < end_elem_; ++i) {
    if (elems_[i].kind == kPatternSlash || elems_[i].kind == kPatternDots) {
      return 1;
    }
  }
  return 0;
}

int PathPattern::Match(const StrPtr &path, WildSpan *spans) const {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(path.Text());
  const uint32_t len = path.Length();
  // The fixed prefix alone is longer than the path.
  if (len < fixed_len_) return 0;

  if (has_wild_) {
    // Most misses differ in the trailing run (the file name): refuse them
    // before any backtracking.
    const uint32_t trail = end_elem_ - trail_start_;
    if (len - fixed_len_ < trail) return 0;
    const unsigned char *tail = p + len - trail;
    for (uint32_t k = 0; k < trail; ++k) {
      if (!elems_[trail_start_ + k].Equals(tail[k])) return 0;
    }
  }

  struct Frame {
    uint32_t elem;   // the wildcard
    uint32_t start;  // its span
    uint32_t end;
  };
  Frame frames[kMaxMatchFrames];
  int depth = 0;
  // off runs from 0 to len, hence len + 1 positions.
  FailedStates failed(WalkRows(wild_count_), len + 1);

  const bool trace = MapLevel() > 5;
  // Under case mode 2 the prefix was found with folded comparison; walk it
  // again so that it must match exactly.
  uint32_t e = CaseMode::Get() == 2 ? 0 : fixed_len_;
  uint32_t off = e;

  for (;;) {
    const PatternChar &c = elems_[e];
    // The end matches only at the end of the path; otherwise this falls through to backtracking.
    if (c.kind == kPatternEnd) {
      if (off == len) return 1;
    } else if (c.kind == kPatternChar || c.kind == kPatternSlash) {
      if (trace) {
        TunableTable::DebugPrint("matching %c vs %.*s\n", c.ch,
                                 static_cast<int>(len - off),
                                 reinterpret_cast<const char *>(p + off));
      }
      if (off < len && c.Equals(p[off])) {
        ++e;
        ++off;
        continue;
      }
    } else if (depth == kMaxMatchFrames) {
      return 0;
    } else if (depth == 0 || !failed.Has(depth, off)) {
      uint32_t end = len;
      // "*" and "%%n" stop at the next '/', while "..." may span slashes.
      if (c.kind != kPatternDots) {
        const void *slash = std::memchr(p + off, '/', len - off);
        if (slash)
          end = static_cast<uint32_t>(
              static_cast<const unsigned char *>(slash) - p);
      }
      // The longest span first. For "*x" against "axbx" the star takes [0,4), the 'x' then fails
      // at the end, the span shrinks to [0,3), and the match succeeds.
      frames[depth++] = {e, off, end};
      SetSpan(spans, c.wild_no, off, end);
      ++e;
      off = end;
      continue;
    }

    // Mismatch: the newest wildcard gives back one character.
    for (;;) {
      if (depth == 0) return 0;
      Frame &f = frames[depth - 1];
      // An empty span cannot shrink, so this wildcard fails at this start whatever follows; it is
      // recorded under depth - 1, the ordinal it had when pushed.
      if (f.end == f.start) {
        if (depth > 1) failed.Add(depth - 1, f.start);
        --depth;
        continue;
      }
      // Gives back one byte and resumes with the element after the wildcard.
      --f.end;
      SetSpan(spans, elems_[f.elem].wild_no, f.start, f.end);
      e = f.elem + 1;
      off = f.end;
      break;
    }
  }
}

// Walks this pattern against the other's elements. Fixed elements must agree exactly in kind and
// byte, with no case folding, and each wildcard here absorbs a run of the other's elements.
// Returns 1 when both ends are reached together.
int PathPattern::Covers(const PathPattern &other) const {
  struct Frame {
    uint32_t elem;   // this pattern's wildcard
    uint32_t start;  // the other's elements it absorbs: [start, end)
    uint32_t end;
  };
  Frame frames[kMaxMatchFrames];
  int depth = 0;
  // j runs from 0 to other.end_elem_, hence that many plus one positions.
  FailedStates failed(WalkRows(wild_count_), other.end_elem_ + 1);

  const PatternChar *o = other.elems_;
  uint32_t i = 0;
  uint32_t j = 0;
  for (;;) {
    const PatternChar &c = elems_[i];
    if (c.kind == kPatternEnd) {
      if (o[j].kind == kPatternEnd) return 1;
    } else if (c.IsFixed()) {
      if (o[j].kind == c.kind && o[j].ch == c.ch) {
        ++i;
        ++j;
        continue;
      }
    } else if (depth == kMaxMatchFrames) {
      return 0;
    } else if (depth == 0 || !failed.Has(depth, j)) {
      uint32_t end = j;
      if (c.kind == kPatternDots) {
        end = other.end_elem_;
      } else {
        while (o[end].kind == kPatternChar || o[end].kind == kPatternStar ||
               o[end].kind == kPatternPositional) {
          ++end;
        }
      }
      frames[depth++] = {i, j, end};
      ++i;
      j = end;
      continue;
    }

    for (;;) {
      if (depth == 0) return 0;
      Frame &f = frames[depth - 1];
      if (f.end == f.start) {
        if (depth > 1) failed.Add(depth - 1, f.start);
        --depth;
        continue;
      }
      --f.end;
      i = f.elem + 1;
      j = f.end;
      break;
    }
  }
}

// Builds out from this pattern's fixed characters and, for each wildcard, the bytes of text that
// spans[wild_no] gives. With spans[1] = {2,5} over "ab123", the pattern "x/%%1.c" gives "x/123.c".
void PathPattern::Expand(const StrPtr &text, StrBuf *out,
                         const WildSpan *spans) const {
  const int level = MapLevel();
  if (level > 5) TunableTable::DebugPrint("Expand %s\n", text_.Text());
  out->Clear();
  const uint32_t len = text.Length();
  for (uint32_t i = 0; i < end_elem_; ++i) {
    const PatternChar &c = elems_[i];
    if (c.IsFixed()) {
      out->AppendChar(static_cast<char>(c.ch));
      continue;
    }
    // A wildcard with no span array, a number out of range, or a span outside text adds nothing.
    if (!spans || c.wild_no < 0 || c.wild_no >= kMaxWildSpans) continue;
    const WildSpan &s = spans[c.wild_no];
    if (s.start > s.end || s.end > len) continue;
    if (level > 5) {
      TunableTable::DebugPrint(
          "... %d %p to '%.*s'\n", c.wild_no, static_cast<const void *>(&s),
          static_cast<int>(s.end - s.start), text.Text() + s.start);
    }
    out->AppendRaw(text.Text() + s.start, s.end - s.start);
  }
  out->NulTerminate();
  if (level > 5) TunableTable::DebugPrint("Expanded to %s\n", out->Text());
}
