// PathPattern: one side of a view-map line, a depot or client path written
// with three kinds of wildcard, parsed once into an array of elements.
//
//   "..."   matches anything, "/" included        (dots, numbered 20 + k)
//   "*"     matches anything but "/"              (star, numbered 10 + k)
//   "%%d"   matches anything but "/", positional  (numbered d, 0-9)
//
// k counts the earlier wildcards of the same kind. A "%" in any other
// position, and every other byte, is a plain character. The first run of
// plain elements is the fixed prefix; view-map lookups compare it before
// any matching, so fixedLen is also the byte length of that prefix.
//
// Patterns compare under a case mode: each element carries its own, either
// unset (-1: follow the process CaseMode) or forced by the table that holds
// the pattern (0 case-sensitive, 1 case-insensitive on ASCII letters).
//
// Wildcard spans: Match (and the joins) record for each wildcard number
// 0-29 the offsets (start, end) of the text the wildcard stood for, in a
// table of kMaxWildSpans entries that the caller provides. Numbers outside
// that range (only patterns that break the validation rules have them) are
// never recorded, and Expand replaces such a wildcard by nothing.
//
// Matching and covering backtrack over a fixed array of kMaxMatchFrames
// frames, one per wildcard; a pattern that would need more (more than
// twenty wildcards, so never a validated one) does not match and covers
// nothing. Each wildcard is tried at each position at most once, so their
// time is polynomial in the lengths: at worst wildcards x positions x span
// lengths. Parse allocates (reusing the element array whenever it is large
// enough); Match and Covers allocate only for long texts under a pattern
// with many wildcards; nothing else does.
//
// Ownership: a pattern owns its text and elements. The tree links belong to
// the view map that holds the line (foundation/viewmap.h) and point at its
// lines. Thread rules: not locked; a pattern belongs to one thread at a time.
#ifndef QF_FOUNDATION_PATHPATTERN_H_
#define QF_FOUNDATION_PATHPATTERN_H_

#include <cstdint>

#include "foundation/strbuf.h"

class Error;
struct ViewMapLine;

// Element kinds; the numbers index the action tables of the joins.
enum PatternKind : int32_t {
  kPatternEnd = 0,
  kPatternChar = 1,
  kPatternSlash = 2,
  kPatternPositional = 3,  // "%%" and a digit
  kPatternStar = 4,        // "*"
  kPatternDots = 5,        // "..."
};

// One element of a parsed pattern.
struct PatternChar {
  uint8_t ch;         // the byte; 0 for the end; "%", "*" or "." for wildcards
  int8_t wild_no;     // wildcard number (see the file comment); 0 otherwise
  int32_t kind;       // PatternKind
  int32_t case_mode;  // -1 unset; 0 exact; 1 ASCII letters fold

  bool IsWild() const { return kind >= kPatternPositional; }
  bool IsFixed() const { return kind == kPatternChar || kind == kPatternSlash; }

  // Whether path byte c equals this element's character under its case mode.
  bool Equals(unsigned char c) const {
    if (ch == c) return true;
    if ((ch ^ c) != 0x20) return false;
    return EqualsFolded(c);
  }
  // This element's character minus c, under its case mode.
  int Order(unsigned char c) const;

 private:
  bool EqualsFolded(unsigned char c) const;
};

// The part of a text that one wildcard stood for: [start, end).
struct WildSpan {
  uint32_t start;
  uint32_t end;
};

inline constexpr int kMaxWildSpans = 30;

// Links and summaries of a line in one side's lookup tree (see ViewMap).
struct MapTreeLinks {
  ViewMapLine *lower = nullptr;
  ViewMapLine *equal = nullptr;
  ViewMapLine *higher = nullptr;
  int32_t max_slot = 0;
  int32_t common_with_parent = 0;
  int32_t ditto_below = 0;
  int32_t max_non_ditto_slot = -1;
};

class PathPattern {
 public:
  static constexpr int kMaxMatchFrames = 20;

  PathPattern();
  PathPattern(const PathPattern &) = delete;
  PathPattern &operator=(const PathPattern &) = delete;
  ~PathPattern();

  // Sets the text (unless text is already this pattern's own) and parses
  // it. Never fails: every text is some pattern. Parsing stops at a NUL.
  void Parse(const StrPtr &text);

  // Stores mode (-1, 0 or 1) in the pattern and in every element.
  void SetCaseMode(int mode);

  // Adds the first breach of the wildcard rules to *e, with the text as
  // argument: a fourth "...", an eleventh "*", a repeated "%%d", two
  // wildcards side by side, or more wildcards than "map.maxwild".
  void Validate(Error *e) const;

  // Sort order of patterns: by fixed prefix (under this pattern's case
  // mode); at the first position where either ends or reaches a wildcard, a
  // pattern with a character there sorts after; two that both end or reach
  // wildcards there compare equal.
  int Compare(const PathPattern &other) const;

  // Leading elements (at most FixedLen()) whose characters compare equal
  // with the other's fixed elements at the same positions.
  int CommonPrefix(const PathPattern &other) const;

  // Compares the fixed prefix with path from *pos on, advancing *pos past
  // the equal characters: below 0 when the path sorts before the prefix
  // (or is shorter than it), above 0 when after, 0 when it begins with it.
  int ComparePrefix(const StrPtr &path, uint32_t *pos) const;

  // Over the shorter of the two fixed prefixes: the negated difference of
  // the first unequal pair, else 0.
  int PrefixOrder(const PathPattern &other) const;

  // 1 when the two trailing fixed runs, aligned at their ends, differ where
  // they overlap; else 0.
  int SuffixConflict(const PathPattern &other) const;

  // 1 when a "/" or a "..." comes before the end, from element index on.
  int ReachesBelow(int index) const;

  // 1 when path matches, filling spans (kMaxWildSpans entries, or null);
  // else 0. The caller has already found that the path begins with the
  // fixed prefix (ComparePrefix).
  int Match(const StrPtr &path, WildSpan *spans) const;

  // 1 when every path the other pattern matches is matched by this one,
  // judged element by element.
  int Covers(const PathPattern &other) const;

  // Writes this pattern into *out with each wildcard replaced by its span of
  // text; spans outside text give nothing. Keeps a NUL.
  void Expand(const StrPtr &text, StrBuf *out, const WildSpan *spans) const;

  const StrBuf &Text() const { return text_; }
  // The elements, ElemCount() of them, the last being the end element.
  const PatternChar *Elems() const { return elems_; }
  uint32_t ElemCount() const { return end_elem_ + 1; }
  uint32_t TrailStart() const { return trail_start_; }
  uint32_t EndElem() const { return end_elem_; }
  uint32_t FixedLen() const { return fixed_len_; }
  int HasWild() const { return has_wild_; }
  int WildCount() const { return wild_count_; }
  int CaseMode() const { return case_mode_; }

  MapTreeLinks &Tree() { return tree_; }
  const MapTreeLinks &Tree() const { return tree_; }

 private:
  static PatternChar empty_elems_[1];

  StrBuf text_;
  PatternChar *elems_;  // owned when elem_capacity_ > 0
  uint32_t elem_capacity_ = 0;
  uint32_t trail_start_ = 0;
  uint32_t end_elem_ = 0;
  uint32_t fixed_len_ = 0;
  int32_t has_wild_ = 0;
  int32_t wild_count_ = 0;
  int32_t case_mode_ = -1;
  MapTreeLinks tree_;
};

#endif  // QF_FOUNDATION_PATHPATTERN_H_
