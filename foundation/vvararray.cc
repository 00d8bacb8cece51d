#include "foundation/vvararray.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Ranges shorter than this are left to insertion sort.
constexpr int kInsertionSortBelow = 7;
// Ranges longer than this take their pivot from nine samples.
constexpr int kNinePointAbove = 40;
// A partition that swapped nothing suggests ordered input; an insertion pass
// finishes it unless the elements have to move further than this in all.
constexpr int64_t kInsertionPassLimit = 1024;

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

void VVarArray::Swap(int i, int j) {
  void *a = Get(i);
  Replace(i, Replace(j, a));
}

void VVarArray::SwapRuns(int i, int j, int n) {
  for (int k = 0; k < n; ++k) Swap(i + k, j + k);
}

void VVarArray::InsertionSort(int first, int n) {
  for (int i = first + 1; i < first + n; ++i) {
    for (int j = i; j > first && CompareAt(j - 1, j) > 0; --j) Swap(j - 1, j);
  }
}

bool VVarArray::BoundedInsertionSort(int first, int n) {
  int64_t moved = 0;
  for (int i = first + 1; i < first + n; ++i) {
    for (int j = i; j > first && CompareAt(j - 1, j) > 0; --j) {
      Swap(j - 1, j);
      if (++moved > kInsertionPassLimit) return false;
    }
  }
  return true;
}

int VVarArray::MedianOf3(int a, int b, int c) const {
  if (CompareAt(a, b) < 0) {
    if (CompareAt(b, c) < 0) return b;
    return CompareAt(a, c) < 0 ? c : a;
  }
  if (CompareAt(b, c) > 0) return b;
  return CompareAt(a, c) < 0 ? a : c;
}

void VVarArray::SortRange(int first, int n) {
  int64_t lo = first;
  int64_t hi = lo + n;
  lo = std::clamp<int64_t>(lo, 0, Count());
  hi = std::clamp<int64_t>(hi, lo, Count());
  SortSpan(static_cast<int>(lo), static_cast<int>(hi - lo));
}

// Three-way quicksort in the manner of Bentley and McIlroy. Every index it
// touches lies in [first, first + n), whatever Compare answers, and it
// recurses only into the smaller part, so the stack stays logarithmic.
void VVarArray::SortSpan(int first, int n) {
  for (;;) {
    if (n < kInsertionSortBelow) {
      InsertionSort(first, n);
      return;
    }

    int pivot = first + n / 2;
    if (n > kInsertionSortBelow) {
      int low = first;
      int high = first + n - 1;
      if (n > kNinePointAbove) {
        int s = n / 8;
        low = MedianOf3(low, low + s, low + 2 * s);
        pivot = MedianOf3(pivot - s, pivot, pivot + s);
        high = MedianOf3(high - 2 * s, high - s, high);
      }
      pivot = MedianOf3(low, pivot, high);
    }
    Swap(first, pivot);

    // [first, pa) equal, [pa, pb) less, (pc, pd] greater, (pd, end) equal.
    int pa = first + 1;
    int pb = pa;
    int pc = first + n - 1;
    int pd = pc;
    bool swapped = false;
    for (;;) {
      int r;
      while (pb <= pc && (r = CompareAt(pb, first)) <= 0) {
        if (r == 0) Swap(pa++, pb);
        ++pb;
      }
      while (pb <= pc && (r = CompareAt(pc, first)) >= 0) {
        if (r == 0) Swap(pc, pd--);
        --pc;
      }
      if (pb > pc) break;
      Swap(pb++, pc--);
      swapped = true;
    }

    int end = first + n;
    int d = std::min(pa - first, pb - pa);
    SwapRuns(first, pb - d, d);
    d = std::min(pd - pc, end - pd - 1);
    SwapRuns(pb, end - d, d);

    // The range is now less | equal | greater; an insertion pass keeps that
    // order of the three parts even when it is abandoned half way.
    if (!swapped && BoundedInsertionSort(first, n)) return;

    int less = pb - pa;
    int greater = pd - pc;
    int greater_first = end - greater;
    if (less <= greater) {
      if (less > 1) SortSpan(first, less);
      first = greater_first;
      n = greater;
    } else {
      if (greater > 1) SortSpan(greater_first, greater);
      n = less;
    }
  }
}

void VVarArray::DropAdjacentDuplicates() {
  int kept = 0;
  for (int i = 0; i < Count(); ++i) {
    void *element = Get(i);
    if (kept > 0 && Compare(element, Get(kept - 1)) == 0) continue;
    Replace(kept++, element);
  }
  Truncate(kept);
}

int StrVarArray::Compare(const void *a, const void *b) const {
  const char *ta = static_cast<const StrBuf *>(a)->Text();
  const char *tb = static_cast<const StrBuf *>(b)->Text();
  if (!case_exact_) return Sign(CompareFolded(ta, tb));
  return Sign(std::strcmp(ta, tb));
}

StrBufList::StrBufList() : texts_(new StrVarArray) {}

StrBufList::~StrBufList() {
  for (int i = 0; i < texts_->Count(); ++i) {
    delete static_cast<StrBuf *>(texts_->Get(i));
  }
  delete texts_;
}

StrBuf *StrBufList::AddEmpty() {
  StrBuf *text = new StrBuf;
  texts_->Put(text);
  return text;
}

void StrBufList::CopyFrom(const StrBufList &other) {
  int n = other.Count();  // other may be this list
  for (int i = 0; i < n; ++i) AddEmpty()->AssignStr(*other.At(i));
}

StrBuf *StrBufList::At(int i) const {
  return static_cast<StrBuf *>(texts_->Get(i));
}

int StrBufList::Count() const { return texts_->Count(); }
