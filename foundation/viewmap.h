// ViewMap: the mapping table behind client, branch and stream views, type
// maps and remappings. An ordered list of lines, each pairing a left (side 0)
// and a right (side 1) PathPattern under a MapFlag. Precedence is by slot:
// the line added last has the highest slot and wins over all older lines.
//
// Deciding a path on one side (FindLine): the matching line of highest slot
// decides; an exclusion unmaps the path. When that line is a ditto line, the
// highest matching non-ditto line decides instead, unless there is none or it
// is an exclusion, in which case the ditto line decides. MapTrans then
// rewrites the path into the other side's pattern.
//
// Lookups go through a per-side cache: the lines sorted by pattern (prefix
// order) and a search tree over them whose links live in the patterns. The
// cache is built on the first lookup on a side and dropped by AddLine and
// RemoveAll (and by promoting a ditto line); ReverseLines, slot moves and
// SetCaseMode leave it alone, so callers finish editing before looking up.
// A lookup walks one path of the tree, allocates nothing and stops as soon as
// nothing below can beat the best match.
//
// Ownership: the table owns its lines, their patterns and the caches.
// Tables returned by WithoutKind, SidesSwapped, RestrictTo and Compose, and
// the strings of BuildStrings, belong to the caller. Thread rules: lookups
// build caches lazily and so modify the table; a table belongs to one thread at
// a time.
#ifndef QF_FOUNDATION_VIEWMAP_H_
#define QF_FOUNDATION_VIEWMAP_H_

#include <cstdint>

#include "foundation/error.h"
#include "foundation/pathpattern.h"
#include "foundation/strbuf.h"
#include "foundation/vararray.h"

class MapStrings;

// The kind of a mapping line, as stored in the server's "mapflag" columns.
enum MapFlag : int32_t {
  kMapFlagMap = 0,        // " "
  kMapFlagExclusion = 1,  // "-"
  kMapFlagOverlay = 2,    // "+"
  kMapFlagDollar = 3,     // "$"
  kMapFlagAt = 4,         // "@"
  kMapFlagDitto = 5,      // "&"
};

// The character dumps print for a flag ("?" for a value outside the enum).
char MapFlagChar(int flag);

// One mapping line. next runs from newer to older lines.
struct ViewMapLine {
  ViewMapLine *next = nullptr;
  int32_t map_flag = kMapFlagMap;
  int32_t slot = 0;  // precedence; 0 for the oldest
  PathPattern left;
  PathPattern right;

  PathPattern &Pattern(int side) { return side ? right : left; }
  const PathPattern &Pattern(int side) const { return side ? right : left; }
  bool IsDitto() const { return map_flag == kMapFlagDitto; }
  bool IsExclusion() const { return map_flag == kMapFlagExclusion; }
};

class ViewMap {
 public:
  static constexpr int kDefaultLookBack = 8;

  ViewMap();
  ViewMap(const ViewMap &) = delete;
  ~ViewMap();
  // CopyFrom.
  ViewMap &operator=(const ViewMap &other) {
    CopyFrom(other);
    return *this;
  }

  // Appends a line as the newest (slot = Count()). When the table's case
  // mode is 0 or 1 both patterns take it.
  void AddLine(const StrPtr &left, const StrPtr &right, MapFlag flag);
  // Adds a line and gives it precedence slot (a negative slot counts as 0;
  // a slot at or above the new line's leaves it newest); older lines from
  // that slot up move one slot higher.
  void AddLineAt(const StrPtr &left, int slot, const StrPtr &right,
                 MapFlag flag);
  // Deletes every line; Count() and the kind flags 0; caches dropped. The
  // join state, case mode, ditto promotion and look-back stay.
  void RemoveAll();
  // Unless other is this table: RemoveAll, then a copy of other's lines with
  // the same order and slots. Only lines are copied.
  void CopyFrom(const ViewMap &other);
  // Adds each line of other, newest first, as it stands (as_is) and/or with
  // its sides exchanged (swapped); then ReverseLines over the whole table.
  void AppendLinesOf(const ViewMap &other, int as_is, int swapped);
  // Reverses the list; each slot becomes top - slot, top being the newest
  // line's slot before the reversal.
  void ReverseLines();

  // The n-th line from the newest (0); null outside the table.
  ViewMapLine *LineAt(int n) const;
  // Count() - slot - 1.
  int PositionFromEnd(const ViewMapLine *line) const {
    return count_ - line->slot - 1;
  }
  // For 0 or 1 only: stores mode and sets it into every pattern.
  void SetCaseMode(int mode);

  // New tables (default settings, owned by the caller) with copies of the
  // lines whose flag differs from flag / with every line's sides exchanged;
  // same order.
  ViewMap *WithoutKind(MapFlag flag) const;
  ViewMap *SidesSwapped() const;

  // Validates that side's pattern of every line, newest first; each line
  // that breaks a wildcard rule adds its message to *e.
  void ValidateSide(int side, Error *e) const;

  // All lines sorted by that side. path_order 0: prefix order (equal
  // patterns highest slot first), the array owned by the table and valid
  // until the next edit. path_order 1: path order in a new array that the
  // caller deletes.
  VarArray *SortedLines(int side, int path_order);

  // The line that decides path on side, or null (no match, or excluded).
  ViewMapLine *FindLine(int side, const StrPtr &path);
  // Translates path from side to the other side into *out and returns the
  // deciding line; without one, *out is untouched and null is returned.
  ViewMapLine *MapTrans(int side, const StrPtr &path, StrBuf *out);

  // Adds the line unless one of the newest LookBack() lines covers it: an
  // overlay or dollar line (old or new) only by equal texts, every other by
  // PathPattern::Covers on both sides. With ditto promotion on, a covering
  // ditto line of a new map line becomes a map line.
  void AddLineUnlessCovered(const StrPtr &left, const StrPtr &right,
                            MapFlag flag);
  // Adds (unless covered) a line generalised from two concrete paths: their
  // common trailing part becomes "..." (or "*" within one directory).
  void AddGeneralisedPair(const StrPtr &left, const StrPtr &right,
                          MapFlag flag);

  // Joins (foundation/mapjoiner.h); the new tables belong to the caller.
  //
  // This table's lines narrowed to where their side_a meets other's side_b
  // (flags combined by MapJoinKind). reason (or null) becomes the result's
  // empty reason when nothing maps and neither table has one.
  ViewMap *RestrictTo(int side_a, const ViewMap &other, int side_b,
                      const MessageId *reason) const;
  // Lines from this table's other side (1 - side_a) to other's other side
  // (1 - side_b), wherever this table's side_a meets other's side_b: a path
  // translated through the result is the path translated through this
  // table and then through other. Ditto promotion carries over.
  ViewMap *Compose(int side_a, const ViewMap &other, int side_b,
                   const MessageId *reason) const;
  // 1 when other restricted on side_b by this table on side_a keeps a line
  // that is not an exclusion.
  int Intersects(int side_a, const ViewMap &other, int side_b) const;
  // Rewrites the table so that no two lines overlap: exclusion lines go,
  // and each remaining line is preceded by exclusions for what newer lines
  // already map on either side (look_back as in AddLineUnlessCovered). A
  // newer ditto line shares its left side with older lines by design, so
  // it narrows them on the right side only. The rewrite is bounded as a
  // join of the table with itself (foundation/mapjoiner.h): when a join of
  // two lines overflows or the lines reach the limit, the table keeps its
  // lines as they were, with JoinError() set and the empty reason
  // MsgMap::kJoinTooLarge.
  void RemoveOverlaps(int look_back);

  // The fixed prefixes under which that side's lines can match (owned by
  // the caller; valid while this table is unchanged).
  MapStrings *BuildStrings(int side);

  // Prints "map <name>: ..." and one line per mapping line, newest first
  // (oldest first when asked), through the debug output.
  void DebugDump(const char *name, int oldest_first) const;

  // The root of that side's lookup tree when an earlier lookup built it,
  // else null (joins use a tree that is already there, never build one).
  ViewMapLine *BuiltTree(int side) const {
    const SideCache &c = caches_[side ? 1 : 0];
    return c.tree_built ? c.root : nullptr;
  }

  int Count() const { return count_; }
  ViewMapLine *Head() const { return head_; }
  int HasMap() const { return has_map_; }
  int HasOverlay() const { return has_overlay_; }
  int HasDollar() const { return has_dollar_; }
  int HasDitto() const { return has_ditto_; }
  int CaseMode() const { return case_mode_; }

  const MessageId *EmptyReason() const { return empty_reason_; }
  void SetEmptyReason(const MessageId *reason) { empty_reason_ = reason; }
  int JoinError() const { return join_error_; }
  void SetJoinError(int v) { join_error_ = v; }
  int PromoteDitto() const { return promote_ditto_; }
  void SetPromoteDitto(int v) { promote_ditto_ = v; }
  int LookBack() const { return look_back_; }
  void SetLookBack(int v) { look_back_ = v; }

 private:
  // The lookup cache of one side.
  struct SideCache {
    VarArray *sorted = nullptr;  // prefix order; owned
    ViewMapLine *root = nullptr;
    int32_t depth = 0;
    bool tree_built = false;
  };

  void DropCaches();
  SideCache &Sorted(int side);
  ViewMapLine *Tree(int side);
  void BuildTree(int side);
  ViewMapLine *NewLine(const StrPtr &left, const StrPtr &right, MapFlag flag);

  int32_t count_ = 0;
  ViewMapLine *head_ = nullptr;
  SideCache caches_[2];
  const MessageId *empty_reason_ = nullptr;
  int32_t join_error_ = 0;
  int32_t has_map_ = 0;
  int32_t has_overlay_ = 0;
  int32_t has_dollar_ = 0;
  int32_t has_ditto_ = 0;
  int32_t case_mode_ = -1;
  int32_t promote_ditto_ = 0;
  int32_t look_back_ = kDefaultLookBack;

  // Scratch of AddLineUnlessCovered and AddGeneralisedPair, kept so that
  // generalising pair after pair allocates only for the lines it adds.
  PathPattern scratch_left_;
  PathPattern scratch_right_;
  StrBuf gen_left_;
  StrBuf gen_right_;
};

#endif  // QF_FOUNDATION_VIEWMAP_H_
