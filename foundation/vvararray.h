// VVarArray: a VarArray whose elements a subclass knows how to compare and
// delete, so that it can be sorted and cleared of adjacent duplicates.
// StrVarArray holds StrBuf pointers and compares their texts; StrBufList is
// a list of texts that owns its StrBufs.
//
// Ownership: like VarArray, a VVarArray never deletes its elements by itself
// (neither its destructor nor DropAdjacentDuplicates calls Delete); Delete is
// offered to owners that free elements themselves. StrBufList owns its
// StrVarArray and every StrBuf in it.
//
// Thread rules: not locked; an array belongs to one thread at a time.
#ifndef QF_FOUNDATION_VVARARRAY_H_
#define QF_FOUNDATION_VVARARRAY_H_

#include "foundation/strbuf.h"
#include "foundation/vararray.h"

class VVarArray : public VarArray {
 public:
  VVarArray() = default;
  virtual ~VVarArray() = default;

  // Negative, 0 or positive as element a orders before, with or after b.
  virtual int Compare(const void *a, const void *b) const = 0;
  // Frees one element; called only by owners that free their elements.
  virtual void Delete(void *element) const = 0;

  // Sorts the n elements from index first in ascending order of Compare
  // (not stable). A range reaching outside 0 to Count()-1 is cut to the part
  // that lies inside, so no slot outside the array is ever read.
  void SortRange(int first, int n);
  void Sort() { SortRange(0, Count()); }

  // The index (a, b or c) of the median of the three elements.
  int MedianOf3(int a, int b, int c) const;

  // Removes every element that compares equal to the last one kept before
  // it. Removed elements are not deleted.
  void DropAdjacentDuplicates();

 private:
  int CompareAt(int i, int j) const { return Compare(Get(i), Get(j)); }
  void SortSpan(int first, int n);
  void Swap(int i, int j);
  void SwapRuns(int i, int j, int n);
  void InsertionSort(int first, int n);
  bool BoundedInsertionSort(int first, int n);
};

// Elements are StrBuf pointers, not owned. With the case-exact flag 0 texts
// compare with ASCII letters folded (whatever the process case mode); with it
// set byte by byte as unsigned values.
class StrVarArray : public VVarArray {
 public:
  StrVarArray() = default;

  int CaseExact() const { return case_exact_; }
  void SetCaseExact(int flag) { case_exact_ = flag; }

  // -1, 0 or +1 over the two texts as C strings.
  int Compare(const void *a, const void *b) const override;
  // The array does not own its texts.
  void Delete(void *) const override {}

 private:
  int case_exact_ = 0;
};

// An ordered list of texts; the list owns every StrBuf it hands out.
class StrBufList {
 public:
  StrBufList();
  StrBufList(const StrBufList &) = delete;
  StrBufList &operator=(const StrBufList &) = delete;
  ~StrBufList();

  // Appends a new empty text and returns it (owned by the list).
  StrBuf *AddEmpty();
  // Appends a copy of each of other's texts, in order.
  void CopyFrom(const StrBufList &other);
  // The text at index i; null outside 0 to Count()-1.
  StrBuf *At(int i) const;
  int Count() const;

 private:
  StrVarArray *texts_;  // owned, as are its elements
};

#endif  // QF_FOUNDATION_VVARARRAY_H_
