/*
 * Implements the view-map clean-ups. UniquifyMap sorts one side's lines and walks them from the
 * last, comparing each with its neighbour. MoveImportDittoToMapEnd regroups the lines in two
 * passes over one list. NormalizeWildcards rewrites positional wildcards byte by byte. Each builds
 * a fresh ViewMap and only reads the input's lines.
 */
#include "views/mapcleanup.h"

#include <memory>
#include <vector>

#include "foundation/debug.h"
#include "foundation/vararray.h"

namespace {

inline ViewMapLine *LineOf(const VarArray &a, int i) {
  return static_cast<ViewMapLine *>(a.Get(i));
}

// What follows the type prefix of a type string; the whole text when it has
// no prefix.
StrPtr Remainder(const StrPtr &text) {
  if (text.IsEmpty()) return text;
  const char c = text[0];
  // Only text that starts with '%' or a digit has a prefix. For example, "2/foo" gives "/foo" with
  // the slash kept, and "abc" is returned whole. A prefixed text with no '/' gives an empty
  // remainder.
  if (c != '%' && (c < '0' || c > '9')) return text;
  uint32_t i = 0;
  while (i < text.Length() && text[i] != '/') ++i;
  return StrPtr(text.Text() + i, text.Length() - i);
}

bool KeptOnSide1(const ViewMapLine *line, const ViewMapLine *before) {
  const StrBuf &a = line->right.Text();
  const StrBuf &b = before->right.Text();
  // A right text starting with '1' on either line forces a keep, whatever the remainders are.
  if ((!a.IsEmpty() && a[0] == '1') || (!b.IsEmpty() && b[0] == '1')) {
    return true;
  }
  return !Remainder(a).SameBytes(Remainder(b));
}

}  // namespace

ViewMap *UniquifyMap(ViewMap *map, int side) {
  // Any nonzero side counts as 1.
  side = side ? 1 : 0;
  const bool trace = DebugLevel(kDebugViewgen) >= 7;
  std::unique_ptr<VarArray> sorted(map->SortedLines(side, 1));
  if (trace) {
    for (int i = 0; i < sorted->Count(); ++i) {
      const ViewMapLine *l = LineOf(*sorted, i);
      TunableTable::DebugPrint("UniquifyMap Sorted Map %s %s %d\n",
                               l->left.Text().Text(), l->right.Text().Text(),
                               l->map_flag);
    }
  }
  ViewMap *out = new ViewMap;
  const ViewMapLine *before = nullptr;
  // Walking from the end makes the line that sorts last the first one considered. ReverseLines at
  // the end turns the added lines around.
  for (int i = sorted->Count() - 1; i >= 0; --i) {
    const ViewMapLine *l = LineOf(*sorted, i);
    bool keep;
    if (!before) {
      keep = true;
      if (trace) {
        TunableTable::DebugPrint("UniquifyMap ftf:INSERT %s %s %d\n",
                                 l->left.Text().Text(), l->right.Text().Text(),
                                 l->map_flag);
      }
    } else if (side == 0) {
      keep = !l->left.Text().SameBytes(before->left.Text());
    } else {
      if (trace) {
        TunableTable::DebugPrint(
            "UniquifyMap TEST str2 %d: %s %s %s %d :WITH str1 %d: %s %s %s "
            "%d\n",
            i, l->left.Text().Text(), l->right.Text().Text(),
            Remainder(l->right.Text()).Text(), l->map_flag, i + 1,
            before->left.Text().Text(), before->right.Text().Text(),
            Remainder(before->right.Text()).Text(), before->map_flag);
      }
      keep = KeptOnSide1(l, before);
      if (keep && trace) {
        TunableTable::DebugPrint("UniquifyMap INSERT str2: %s %s %d\n",
                                 l->left.Text().Text(), l->right.Text().Text(),
                                 l->map_flag);
      }
    }
    if (keep) {
      out->AddLine(l->left.Text(), l->right.Text(),
                   static_cast<MapFlag>(l->map_flag));
    }
    // before moves on even when l was dropped, so each line is compared with its direct neighbour
    // in sort order, not with the last kept line. For example, with left texts a, a, a the last is
    // kept and the other two are dropped.
    before = l;
  }
  out->ReverseLines();
  return out;
}

ViewMap *MoveImportDittoToMapEnd(const ViewMap &map) {
  // Filled head to tail. Each pass below adds lines from the tail back to the head.
  std::vector<const ViewMapLine *> newest_first;
  for (const ViewMapLine *l = map.Head(); l; l = l->next) {
    newest_first.push_back(l);
  }
  ViewMap *out = new ViewMap;
  // Pass 0 adds the non-ditto lines and pass 1 the ditto lines, so every ditto line is added after
  // all the others.
  for (int pass = 0; pass < 2; ++pass) {
    const bool dittos = pass == 1;
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
      const ViewMapLine *l = *it;
      if (l->IsDitto() != dittos) continue;
      out->AddLine(l->left.Text(), l->right.Text(),
                   static_cast<MapFlag>(l->map_flag));
    }
  }
  return out;
}

void NormalizeWildcards(const StrPtr &text, StrBuf *out) {
  out->Clear();
  const char *p = text.Text();
  const char *end = text.End();
  while (p < end) {
    if (end - p >= 3 && p[0] == '%' && p[1] == '%' && p[2] >= '0' &&
        p[2] <= '9') {
      out->AppendChar('*');
      p += 3;
      continue;
    }
    out->AppendChar(*p++);
  }
  // Terminates the buffer so its Text() can be read as a C string.
  out->NulTerminate();
}
