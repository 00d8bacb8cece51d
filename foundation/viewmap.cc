/*
 * Keeps a table of mapping lines as a singly linked list, newest first, where a line's slot is its
 * precedence and the head holds the highest. AddLine pushes at the head; copies walk a source head
 * first and then call ReverseLines to restore order and renumber. Each side has a lazily built
 * cache, a pattern-sorted array and a lookup tree whose links live in the lines' patterns; adding
 * or removing lines drops both. FindLine walks the tree for the highest matching slot, MapTrans
 * expands the other side from it, and the joins hand tables to JoinTables or JoinPatterns.
 */
#include "foundation/viewmap.h"

#include <cstring>
#include <vector>

#include "foundation/debug.h"
#include "foundation/mapjoiner.h"
#include "foundation/msgmap.h"
#include "foundation/tunabletable.h"

namespace {

inline ViewMapLine *LineOf(const VarArray *a, int i) {
  return static_cast<ViewMapLine *>(a->Get(i));
}

// A stable bottom-up merge sort. The path order below is not transitive for
// every set of texts, and a merge sort stays inside its arrays whatever the
// comparison answers, where std::sort would not.
template <typename Cmp>
void MergeSortLines(std::vector<ViewMapLine *> *lines, Cmp cmp) {
  std::vector<ViewMapLine *> &v = *lines;
  const size_t n = v.size();
  if (n < 2) return;
  std::vector<ViewMapLine *> tmp(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = lo + width < n ? lo + width : n;
      size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        tmp[k++] = cmp(v[i], v[j]) <= 0 ? v[i++] : v[j++];
      }
      while (i < mid) tmp[k++] = v[i++];
      while (j < hi) tmp[k++] = v[j++];
    }
    // The merged runs become the source of the next pass; with n = 5 the passes merge
    // (0,1)(2,3)(4), then (0-3)(4), then (0-4).
    v.swap(tmp);
  }
}

int CompareSlots(const ViewMapLine *a, const ViewMapLine *b) {
  return a->slot < b->slot ? -1 : a->slot > b->slot ? 1 : 0;
}

// Path order of two lines' texts on one side (see SortedLines).
int ComparePathOrder(const ViewMapLine *la, const ViewMapLine *lb, int side,
                     bool dots_low) {
  const StrBuf &ta = la->Pattern(side).Text();
  const StrBuf &tb = lb->Pattern(side).Text();
  const char *a = ta.Text();
  const char *ae = a + ta.Length();
  const char *b = tb.Text();
  const char *be = b + tb.Length();
  // A text that starts with '%' or a digit loses its first component up to, but not past, the
  // first '/', so such leading parts never decide the order.
  auto skip_first = [](const char *p, const char *end) {
    if (p < end && (*p == '%' || (*p >= '0' && *p <= '9'))) {
      while (p < end && *p != '/') ++p;
    }
    return p;
  };
  a = skip_first(a, ae);
  b = skip_first(b, be);
  while (a < ae && b < be && *a == *b) {
    ++a;
    ++b;
  }
  // Equal remainders fall back to slot order, lower slot first.
  if (a == ae && b == be) return CompareSlots(la, lb);
  if (a == ae) return -1;
  if (b == be) return 1;
  // After the prefix rule, a remainder of exactly "..." sorts first, then one starting with '*'; a
  // '/' sorts last on side 0 and first on side 1.
  if (ae - a == 3 && std::memcmp(a, "...", 3) == 0) return -1;
  if (be - b == 3 && std::memcmp(b, "...", 3) == 0) return 1;
  if (*a == '*') return -1;
  if (*b == '*') return 1;
  if (*a == '/') return side == 0 ? 1 : -1;
  if (*b == '/') return side == 0 ? -1 : 1;
  // With the dots-low tunable set, a '.' sorts after any byte the rules above leave.
  if (dots_low) {
    if (*a == '.') return 1;
    if (*b == '.') return -1;
  }
  // Bytes are compared as signed chars, so bytes from 0x80 up sort below ASCII.
  return static_cast<int>(static_cast<signed char>(*a)) -
         static_cast<int>(static_cast<signed char>(*b));
}

inline int Max(int a, int b) { return a > b ? a : b; }

}  // namespace

char MapFlagChar(int flag) {
  static const char kChars[] = " -+$@&";
  // Flag values from 0 to kMapFlagDitto index the string; any other value prints '?'.
  return (flag >= 0 && flag <= kMapFlagDitto) ? kChars[flag] : '?';
}

ViewMap::ViewMap() = default;

ViewMap::~ViewMap() { RemoveAll(); }

// Frees the sorted arrays but not the lines they point to; the tree links stored in the lines'
// patterns stay as they are until the next BuildTree rewrites them.
void ViewMap::DropCaches() {
  for (SideCache &c : caches_) {
    delete c.sorted;
    c.sorted = nullptr;
    c.root = nullptr;
    c.depth = 0;
    c.tree_built = false;
  }
}

ViewMapLine *ViewMap::NewLine(const StrPtr &left, const StrPtr &right,
                              MapFlag flag) {
  ViewMapLine *line = new ViewMapLine;
  line->map_flag = flag;
  line->left.Parse(left);
  line->right.Parse(right);
  if (case_mode_ == 0 || case_mode_ == 1) {
    line->left.SetCaseMode(case_mode_);
    line->right.SetCaseMode(case_mode_);
  }
  return line;
}

void ViewMap::AddLine(const StrPtr &left, const StrPtr &right, MapFlag flag) {
  ViewMapLine *line = NewLine(left, right, flag);
  // The slot is the count before the add, so three adds to an empty table give slots 2, 1, 0 from
  // the head.
  line->slot = count_++;
  line->next = head_;
  head_ = line;
  if (flag != kMapFlagExclusion) has_map_ = 1;
  if (flag == kMapFlagOverlay || flag == kMapFlagDollar) has_overlay_ = 1;
  if (flag == kMapFlagDollar) has_dollar_ = 1;
  if (flag == kMapFlagDitto) has_ditto_ = 1;
  DropCaches();
}

void ViewMap::AddLineAt(const StrPtr &left, int slot, const StrPtr &right,
                        MapFlag flag) {
  AddLine(left, right, flag);
  ViewMapLine *added = head_;
  const int target = slot < 0 ? 0 : slot;
  // The new line already holds the top slot, so a target at or above it leaves the line at the
  // head.
  if (target >= added->slot) return;

  head_ = added->next;
  ViewMapLine *prev = nullptr;
  // Walks down from the highest slot, raising each slot at or above the target; with slots 3, 2,
  // 1, 0 and a target of 1, they become 4, 3, 2, 0 and the new line takes slot 1 between the 2 and
  // the 0.
  for (ViewMapLine *l = head_; l; prev = l, l = l->next) {
    if (l->slot < target) {
      // Slots with a gap: the new line goes in front of the first line
      // below the target.
      break;
    }
    const int old = l->slot++;
    if (old == target) {
      prev = l;
      break;
    }
  }
  added->slot = target;
  if (prev) {
    added->next = prev->next;
    prev->next = added;
  } else {
    added->next = head_;
    head_ = added;
  }
}

void ViewMap::RemoveAll() {
  while (head_) {
    ViewMapLine *next = head_->next;
    delete head_;
    head_ = next;
  }
  count_ = 0;
  has_map_ = has_overlay_ = has_dollar_ = has_ditto_ = 0;
  DropCaches();
}

void ViewMap::CopyFrom(const ViewMap &other) {
  if (&other == this) return;
  RemoveAll();
  // Walking other newest first reverses the order and ReverseLines turns it back; slots come out
  // as 0 to Count()-1 even where other's had gaps, and the lines take this table's case mode.
  for (const ViewMapLine *l = other.head_; l; l = l->next) {
    AddLine(l->left.Text(), l->right.Text(), static_cast<MapFlag>(l->map_flag));
  }
  ReverseLines();
}

void ViewMap::AppendLinesOf(const ViewMap &other, int as_is, int swapped) {
  // Lines are added in front of head_, so the walk (which starts at the old
  // head) never meets them, even when other is this table.
  for (const ViewMapLine *l = other.head_; l; l = l->next) {
    MapFlag flag = static_cast<MapFlag>(l->map_flag);
    // With both flags set, each line of other yields its own copy and then one with left and right
    // exchanged.
    if (as_is) AddLine(l->left.Text(), l->right.Text(), flag);
    if (swapped) AddLine(l->right.Text(), l->left.Text(), flag);
  }
  ReverseLines();
}

void ViewMap::ReverseLines() {
  if (!head_) return;
  // Slot s becomes top - s, so contiguous slots stay 0 to top while precedence inverts: a list C
  // 2, B 1, A 0 becomes A 2, B 1, C 0.
  const int top = head_->slot;
  ViewMapLine *reversed = nullptr;
  while (head_) {
    ViewMapLine *next = head_->next;
    head_->next = reversed;
    head_->slot = top - head_->slot;
    reversed = head_;
    head_ = next;
  }
  head_ = reversed;
}

ViewMapLine *ViewMap::LineAt(int n) const {
  if (n < 0) return nullptr;
  ViewMapLine *l = head_;
  while (l && n-- > 0) l = l->next;
  return l;
}

void ViewMap::SetCaseMode(int mode) {
  if (mode != 0 && mode != 1) return;
  case_mode_ = mode;
  for (ViewMapLine *l = head_; l; l = l->next) {
    l->left.SetCaseMode(mode);
    l->right.SetCaseMode(mode);
  }
}

ViewMap *ViewMap::WithoutKind(MapFlag flag) const {
  // Returns a new table with contiguous slots; it does not take this table's case mode.
  ViewMap *out = new ViewMap;
  for (const ViewMapLine *l = head_; l; l = l->next) {
    if (l->map_flag == flag) continue;
    out->AddLine(l->left.Text(), l->right.Text(),
                 static_cast<MapFlag>(l->map_flag));
  }
  out->ReverseLines();
  return out;
}

ViewMap *ViewMap::SidesSwapped() const {
  ViewMap *out = new ViewMap;
  for (const ViewMapLine *l = head_; l; l = l->next) {
    out->AddLine(l->right.Text(), l->left.Text(),
                 static_cast<MapFlag>(l->map_flag));
  }
  out->ReverseLines();
  return out;
}

void ViewMap::ValidateSide(int side, Error *e) const {
  for (const ViewMapLine *l = head_; l; l = l->next) {
    l->Pattern(side).Validate(e);
  }
}

ViewMap::SideCache &ViewMap::Sorted(int side) {
  SideCache &c = caches_[side ? 1 : 0];
  if (c.sorted) return c;
  std::vector<ViewMapLine *> lines;
  lines.reserve(static_cast<size_t>(count_));
  for (ViewMapLine *l = head_; l; l = l->next) lines.push_back(l);
  MergeSortLines(&lines, [side](const ViewMapLine *a, const ViewMapLine *b) {
    int d = a->Pattern(side).Compare(b->Pattern(side));
    // Lines whose patterns compare equal put the higher slot first, which BuildTree's chains rely
    // on.
    return d != 0 ? d : CompareSlots(b, a);
  });
  c.sorted = new VarArray;
  for (ViewMapLine *l : lines) c.sorted->Put(l);
  return c;
}

VarArray *ViewMap::SortedLines(int side, int path_order) {
  side = side ? 1 : 0;
  // The prefix-sorted array belongs to the cache; a path-order array is made afresh on every call
  // and not kept by the table.
  if (!path_order) return Sorted(side).sorted;
  std::vector<ViewMapLine *> lines;
  for (ViewMapLine *l = head_; l; l = l->next) lines.push_back(l);
  const bool dots_low = TunableTable::Value(kTunStreamviewDotsLow) != 0;
  MergeSortLines(&lines,
                 [side, dots_low](const ViewMapLine *a, const ViewMapLine *b) {
                   return ComparePathOrder(a, b, side, dots_low);
                 });
  VarArray *out = new VarArray;
  for (ViewMapLine *l : lines) out->Put(l);
  return out;
}

ViewMapLine *ViewMap::Tree(int side) {
  SideCache &c = caches_[side];
  if (!c.tree_built) BuildTree(side);
  return c.root;
}

// Builds the lookup tree of one side over its prefix-sorted lines. Every
// node's equal subtree holds exactly the lines (of its range) that begin
// with the node's fixed prefix; lower and higher hold lines that sort before
// and after and cannot match a path that begins with it. The build keeps its
// own work stack so that deeply nested prefixes cannot exhaust the C stack.
void ViewMap::BuildTree(int side) {
  SideCache &c = Sorted(side);
  const VarArray *a = c.sorted;
  c.root = nullptr;
  c.depth = 0;
  c.tree_built = true;

  struct Task {
    int lo;
    int hi;  // exclusive
    ViewMapLine **link;
    ViewMapLine *parent;
    int depth;
  };
  std::vector<Task> work;
  std::vector<ViewMapLine *> made;  // parents before their children
  made.reserve(static_cast<size_t>(a->Count()));
  work.push_back({0, a->Count(), &c.root, nullptr, 1});

  auto place = [&](ViewMapLine *node, ViewMapLine *parent, int depth) {
    MapTreeLinks &t = node->Pattern(side).Tree();
    t.lower = t.equal = t.higher = nullptr;
    // The prefix length shared with the parent lets FindLine rewind its compared position on
    // reaching this node.
    t.common_with_parent =
        parent ? node->Pattern(side).CommonPrefix(parent->Pattern(side)) : 0;
    made.push_back(node);
    if (depth > c.depth) c.depth = depth;
  };

  while (!work.empty()) {
    Task task = work.back();
    work.pop_back();
    *task.link = nullptr;
    if (task.lo >= task.hi) continue;

    ViewMapLine *first = LineOf(a, task.lo);
    const PathPattern &fp = first->Pattern(side);
    const int first_len = static_cast<int>(fp.FixedLen());
    ViewMapLine *last = LineOf(a, task.hi - 1);

    // The range is split when it holds more than one line and its last line does not begin with
    // the first line's whole fixed prefix.
    if (task.hi - task.lo > 1 &&
        fp.CommonPrefix(last->Pattern(side)) < first_len) {
      // Split: the node is the earliest line whose prefix mid begins with
      // (so that no line of the lower part could match under it).
      const int mid = task.lo + (task.hi - task.lo) / 2;
      ViewMapLine *mid_line = LineOf(a, mid);
      int at = mid;
      // The first line from lo whose whole fixed prefix begins mid's; when none does, mid itself
      // becomes the node.
      for (int i = task.lo; i < mid; ++i) {
        const PathPattern &p = LineOf(a, i)->Pattern(side);
        if (p.CommonPrefix(mid_line->Pattern(side)) ==
            static_cast<int>(p.FixedLen())) {
          at = i;
          break;
        }
      }
      ViewMapLine *node = LineOf(a, at);
      const PathPattern &np = node->Pattern(side);
      const int node_len = static_cast<int>(np.FixedLen());
      int run_end = at + 1;
      // The lines after the node that begin with its whole fixed prefix form its equal range;
      // those before go lower, those after higher.
      while (run_end < task.hi &&
             np.CommonPrefix(LineOf(a, run_end)->Pattern(side)) == node_len) {
        ++run_end;
      }
      *task.link = node;
      place(node, task.parent, task.depth);
      MapTreeLinks &t = node->Pattern(side).Tree();
      work.push_back({task.lo, at, &t.lower, node, task.depth + 1});
      work.push_back({run_end, task.hi, &t.higher, node, task.depth + 1});
      work.push_back({at + 1, run_end, &t.equal, node, task.depth + 1});
      continue;
    }

    // Every line of the range begins with the first line's prefix. Those
    // with exactly that prefix (highest slot first) form a chain; the longer
    // ones hang below the chain's last line.
    int k = task.lo + 1;
    while (k < task.hi &&
           static_cast<int>(LineOf(a, k)->Pattern(side).FixedLen()) ==
               first_len) {
      ++k;
    }
    ViewMapLine **link = task.link;
    ViewMapLine *parent = task.parent;
    int depth = task.depth;
    for (int i = task.lo; i < k; ++i) {
      ViewMapLine *node = LineOf(a, i);
      *link = node;
      place(node, parent, depth);
      link = &node->Pattern(side).Tree().equal;
      parent = node;
      ++depth;
    }
    work.push_back({k, task.hi, link, parent, depth});
  }

  // Summaries, children before parents.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    ViewMapLine *node = *it;
    MapTreeLinks &t = node->Pattern(side).Tree();
    // max_slot is the highest slot in the node's subtree, max_non_ditto_slot the highest non-ditto
    // slot (-1 when none), and ditto_below whether any line under the node is a ditto.
    int max_slot = node->slot;
    int max_non_ditto = node->IsDitto() ? -1 : node->slot;
    int ditto_below = 0;
    for (ViewMapLine *child : {t.lower, t.equal, t.higher}) {
      if (!child) continue;
      const MapTreeLinks &ct = child->Pattern(side).Tree();
      max_slot = Max(max_slot, ct.max_slot);
      max_non_ditto = Max(max_non_ditto, ct.max_non_ditto_slot);
      if (ct.ditto_below || child->IsDitto()) ditto_below = 1;
    }
    t.max_slot = max_slot;
    t.max_non_ditto_slot = max_non_ditto;
    t.ditto_below = ditto_below;
  }
}

ViewMapLine *ViewMap::FindLine(int side, const StrPtr &path) {
  side = side ? 1 : 0;
  ViewMapLine *node = Tree(side);
  if (!node) return nullptr;

  // With a ditto line on this side the answer may be the best non-ditto
  // match rather than the best match, so both are tracked.
  const bool dittos = node->IsDitto() || node->Pattern(side).Tree().ditto_below;
  int best = -1;
  int best_non_ditto = -1;
  ViewMapLine *best_line = nullptr;
  ViewMapLine *best_non_ditto_line = nullptr;
  // pos counts the path bytes already known to agree with the fixed prefixes on the way down.
  uint32_t pos = 0;

  while (node) {
    const PathPattern &p = node->Pattern(side);
    const MapTreeLinks &t = p.Tree();
    // A node's summary covers every slot under it, so when none can beat either best and no ditto
    // is involved the search ends here.
    if (t.max_slot < best && !t.ditto_below && !node->IsDitto() &&
        t.max_non_ditto_slot < best_non_ditto) {
      break;
    }
    // A node sharing fewer prefix bytes with its parent than were matched sends the comparison
    // back to that length.
    if (static_cast<uint32_t>(t.common_with_parent) < pos) {
      pos = static_cast<uint32_t>(t.common_with_parent);
    }
    if (pos < p.FixedLen()) {
      // ComparePrefix advances pos; a negative result goes to lower, a positive one to higher, and
      // zero falls through to a full match of this node.
      int r = p.ComparePrefix(path, &pos);
      if (r < 0) {
        node = t.lower;
        continue;
      }
      if (r > 0) {
        node = t.higher;
        continue;
      }
    }
    // A full Match is needed only for a higher slot, or, with dittos present, for a non-ditto line
    // that can raise the non-ditto best.
    if (node->slot > best) {
      if (p.Match(path, nullptr)) {
        best = node->slot;
        best_line = node;
        if (!node->IsDitto()) {
          best_non_ditto = node->slot;
          best_non_ditto_line = node;
        }
      }
    } else if (dittos && !node->IsDitto() && node->slot > best_non_ditto &&
               p.Match(path, nullptr)) {
      best_non_ditto = node->slot;
      best_non_ditto_line = node;
    }
    node = t.equal;
  }

  if (!best_line) return nullptr;
  // With slot 5 a matching ditto and slot 3 a matching map line, slot 3 is returned; were slot 3
  // an exclusion, the ditto at 5 would be.
  if (best_line->IsDitto()) {
    if (best_non_ditto_line && !best_non_ditto_line->IsExclusion()) {
      return best_non_ditto_line;
    }
    return best_line;
  }
  return best_line->IsExclusion() ? nullptr : best_line;
}

ViewMapLine *ViewMap::MapTrans(int side, const StrPtr &path, StrBuf *out) {
  side = side ? 1 : 0;
  ViewMapLine *line = FindLine(side, path);
  if (!line) return nullptr;
  // Match records the wildcard spans on the matched side and Expand fills the other side's
  // wildcards from them; a null result leaves out untouched.
  WildSpan spans[kMaxWildSpans] = {};
  line->Pattern(side).Match(path, spans);
  line->Pattern(1 - side).Expand(path, out, spans);
  if (DebugLevel(kDebugMap) > 4) {
    TunableTable::DebugPrint("MapTrans: %.*s (%d) -> %s\n",
                             static_cast<int>(path.Length()), path.Text(),
                             line->slot, out->Text());
  }
  return line;
}

void ViewMap::AddLineUnlessCovered(const StrPtr &left, const StrPtr &right,
                                   MapFlag flag) {
  scratch_left_.Parse(left);
  scratch_right_.Parse(right);
  const bool new_overlay = flag == kMapFlagOverlay || flag == kMapFlagDollar;
  int examined = 0;
  // Only the look_back_ newest lines are examined; with a look-back of 0 or less the line is
  // always added.
  for (ViewMapLine *l = head_; l && examined < look_back_;
       l = l->next, ++examined) {
    // When either line is an overlay or dollar line, only a byte-identical pair counts as a
    // duplicate; coverage is not tested.
    if (new_overlay || l->map_flag == kMapFlagOverlay ||
        l->map_flag == kMapFlagDollar) {
      if (l->left.Text().SameBytes(left) && l->right.Text().SameBytes(right)) {
        return;
      }
      continue;
    }
    if (l->left.Covers(scratch_left_) && l->right.Covers(scratch_right_)) {
      // A covered map line turns a covering ditto line into a map line instead of adding itself.
      if (promote_ditto_ && l->IsDitto() && flag == kMapFlagMap) {
        l->map_flag = kMapFlagMap;
        has_map_ = 1;
        // The tree's ditto summaries no longer hold.
        DropCaches();
      }
      return;
    }
  }
  AddLine(left, right, flag);
}

void ViewMap::AddGeneralisedPair(const StrPtr &left, const StrPtr &right,
                                 MapFlag flag) {
  // The part up to and including the third "/" ("//depot/") never joins
  // the generalised tail.
  auto compared_from = [](const StrPtr &p) {
    int slashes = 0;
    for (uint32_t i = 0; i < p.Length(); ++i) {
      if (p[i] == '/' && ++slashes == 3) return i + 1;
    }
    return p.Length();
  };
  const char *p = left.Text();
  const char *q = right.Text();
  const uint32_t p_from = compared_from(left);
  const uint32_t q_from = compared_from(right);

  uint32_t i = left.Length();  // T is p[i, end) and q[j, end)
  uint32_t j = right.Length();
  while (i > p_from && j > q_from) {
    unsigned char a = static_cast<unsigned char>(p[i - 1]);
    unsigned char b = static_cast<unsigned char>(q[j - 1]);
    // Bytes count as equal when identical, or when they differ only in bit 0x20 and
    // CharsEqualByCaseMode accepts them.
    if (a != b && ((a ^ b) != 0x20 || !CharsEqualByCaseMode(a, b))) break;
    --i;
    --j;
  }
  uint32_t t_len = left.Length() - i;
  int slashes = 0;
  for (uint32_t k = i; k < left.Length(); ++k) slashes += p[k] == '/';

  if (t_len > 0 && p[i] == '/') {
    ++i;
    ++j;
    --t_len;
    --slashes;
  }

  const char *wild = nullptr;
  // A tail spanning a slash becomes "..." when longer than three bytes, one within a component "*"
  // when longer than one; "//depot/a/x/y.c" and "//ws/b/x/y.c" share "x/y.c" and give
  // "//depot/a/..." and "//ws/b/...".
  if (slashes != 0) {
    if (t_len > 0 &&
        ((i > 0 && p[i - 1] == '.') || (j > 0 && q[j - 1] == '.'))) {
      ++i;
      ++j;
      --t_len;
    }
    if (t_len > 3) wild = "...";
  } else if (t_len > 1) {
    wild = "*";
  }
  if (!wild) {
    AddLineUnlessCovered(left, right, flag);
    return;
  }
  gen_left_.Clear();
  gen_left_.AppendBytes(p, i);
  gen_left_.AppendText(wild);
  gen_right_.Clear();
  gen_right_.AppendBytes(q, j);
  gen_right_.AppendText(wild);
  AddLineUnlessCovered(gen_left_, gen_right_, flag);
}

ViewMap *ViewMap::RestrictTo(int side_a, const ViewMap &other, int side_b,
                             const MessageId *reason) const {
  ViewMap *out = new ViewMap;
  MapJoiner joiner;
  JoinTables(out, *this, side_a, other, side_b, &joiner, reason);
  return out;
}

ViewMap *ViewMap::Compose(int side_a, const ViewMap &other, int side_b,
                          const MessageId *reason) const {
  side_a = side_a ? 1 : 0;
  side_b = side_b ? 1 : 0;
  ViewMap *out = new ViewMap;
  if (promote_ditto_) out->SetPromoteDitto(1);
  MapJoiner2 joiner(side_a, side_b);
  JoinTables(out, *this, side_a, other, side_b, &joiner, reason);
  return out;
}

int ViewMap::Intersects(int side_a, const ViewMap &other, int side_b) const {
  // Nonzero when restricting other to this table leaves a table whose HasMap is set; the temporary
  // table is freed.
  ViewMap *restricted = other.RestrictTo(side_b, *this, side_a, nullptr);
  const int meets = restricted->HasMap();
  delete restricted;
  return meets;
}

void ViewMap::RemoveOverlaps(int look_back) {
  ViewMap fresh;
  fresh.SetLookBack(look_back);
  MapDisambiguate joiner;
  joiner.out = &fresh;
  // The rewrite joins the table with itself and is bounded as such a join.
  const int64_t limit = JoinLineLimit(count_, count_);
  joiner.LimitTo(limit);
  // Each join feeds the disambiguating joiner, whose output table is fresh; the walk stops once
  // the joiner overflows or fresh reaches the limit.
  auto join = [&](const PathPattern &newer, const PathPattern &older) {
    JoinPatterns(newer, older, &joiner);
    return !joiner.overflow && fresh.Count() < limit;
  };
  bool go_on = true;
  // Each non-exclusion line n is joined against every newer line c ahead of it in the list, and
  // then copied itself.
  for (ViewMapLine *n = head_; n && go_on; n = n->next) {
    if (n->IsExclusion()) continue;
    for (ViewMapLine *c = head_; c != n && go_on; c = c->next) {
      if (c->map_flag == kMapFlagOverlay || c->map_flag == kMapFlagDollar) {
        continue;
      }
      joiner.left_line = n;
      joiner.right_line = c;
      // A ditto line maps its left side in addition to the older lines,
      // which keep deciding it; narrowing them there would hand their
      // paths to the ditto line.
      if (!c->IsDitto()) go_on = join(c->left, n->left);
      if (go_on) go_on = join(c->right, n->right);
    }
    fresh.AddLine(n->left.Text(), n->right.Text(),
                  static_cast<MapFlag>(n->map_flag));
  }
  if (!go_on) {
    // Without all its exclusions the rewrite would map paths twice; the
    // table is refused as it stands.
    join_error_ = 1;
    empty_reason_ = &MsgMap::kJoinTooLarge;
    return;
  }
  // fresh is reversed once here, and AppendLinesOf reverses again after walking it into the now
  // empty table.
  fresh.ReverseLines();
  RemoveAll();
  AppendLinesOf(fresh, 1, 0);
}

void ViewMap::DebugDump(const char *name, int oldest_first) const {
  TunableTable::DebugPrint(
      "map %s: %d items, joinError %d, emptyReason %d\n", name, count_,
      join_error_,
      empty_reason_ ? static_cast<int>(empty_reason_->code & 0x3ff) : 0);
  std::vector<const ViewMapLine *> lines;
  for (const ViewMapLine *l = head_; l; l = l->next) lines.push_back(l);
  for (size_t n = 0; n < lines.size(); ++n) {
    // oldest_first prints from the tail, the lowest slot, upward.
    const ViewMapLine *l =
        oldest_first ? lines[lines.size() - 1 - n] : lines[n];
    TunableTable::DebugPrint("\t%c %s -> %s\n", MapFlagChar(l->map_flag),
                             l->left.Text().Text(), l->right.Text().Text());
  }
}
