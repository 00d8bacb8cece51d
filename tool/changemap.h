// The change maps: (side, old change number) to the number the changelist
// gets in the merged database.
//
// A ChangeMap finds entries by (side, old number); its sort map holds the
// same entries in the order in which the merge type hands out numbers, and
// Renumber walks it once after loading:
//
//   merge type  map               sort order             numbering
//   merge       SimpleChangeMap   date, side, old number 1, 2, 3, ... for all
//   append      AppendChangeMap   side, old number       left keep theirs, right
//                                                        follow the highest left
//   offset      OffsetChangeMap   side, old number       left keep theirs, right
//                                                        old number + offset
//
// A submitted changelist whose "CHkey" (its number before submission)
// differs from "CHchange" gets two entries of one side and date, so that
// rows naming either number find it.
//
// Ownership: a ChangeMap owns its sort map and every entry it made,
// including an entry that only the sort map took (it is numbered like the
// others but cannot be found); the sort map frees only its nodes.
//
// Thread rules: one thread.
#ifndef QF_TOOL_CHANGEMAP_H_
#define QF_TOOL_CHANGEMAP_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tool/mergemap.h"

class Lbr;

struct ChangeMapEntry {
  int32_t side;
  int64_t old_change;
  int64_t new_change;  // 0 until the map is numbered
  int64_t date;        // "CHdate" of the source changelist
};

// What the change maps and their sort maps share: entries keyed by side
// and old number unless a sort map orders them otherwise.
class BaseChangeMap : public MergeMap {
 public:
  // The miss answer of a change look-up: no real number.
  static constexpr int64_t kNoChange = INT64_MAX;

  BaseChangeMap(const StrPtr &left_path, const StrPtr &right_path, bool owns);
  ~BaseChangeMap() override;

  int Compare(const void *a, const void *b) const override;
  void FreeNode(void *payload) override;
  // "Change: side/old (date)".
  void PrintNode(const void *payload, StrBuf *out) const override;

  // The new number of (side, number); on a miss the warning "No mapping for
  // change ..." naming the side's root, and kNoChange.
  int64_t MapNumber(int32_t side, int64_t number, Error *e) override;
  // The new number of (side, number) when mapped; else that of the side's
  // entry with the largest old number not above it, else that of the
  // side's smallest; kNoChange when the side has none. Adds no message.
  virtual int64_t MapNumberNearest(int32_t side, int64_t number, Error *e);

 private:
  bool owns_;
};

// A sort map: the entries of a ChangeMap in numbering order.
class ChangeSortMap : public BaseChangeMap {
 public:
  ChangeSortMap(const StrPtr &left_path, const StrPtr &right_path)
      : BaseChangeMap(left_path, right_path, false) {}
};

// Date, then side (left first), then old number.
class SimpleChangeSortMap : public ChangeSortMap {
 public:
  using ChangeSortMap::ChangeSortMap;
  int Compare(const void *a, const void *b) const override;
};

// Side, then old number.
class AppendChangeSortMap : public ChangeSortMap {
 public:
  using ChangeSortMap::ChangeSortMap;
};

class OffsetChangeSortMap : public AppendChangeSortMap {
 public:
  using AppendChangeSortMap::AppendChangeSortMap;
};

class ChangeMap : public BaseChangeMap {
 public:
  ~ChangeMap() override;

  // Adds the entries of one "db.change" row of the current layout.
  void AddChange(int32_t side, const char *row, Error *e);
  // The same from the row's values. A duplicate key never stops the load:
  // the refusal is cleared and the entry is missing from the tree that
  // refused it.
  void AddChange(int32_t side, int64_t change, int64_t key, int64_t date,
                 Error *e);

  // Gives every entry its new number, walking the sort map once.
  virtual void Renumber(Error *e) = 0;

  ChangeSortMap *SortMap() const { return sort_.get(); }

  // The tree's answer, found through an index of each side's entries by
  // old number: the table merge maps every row's changes, and a tree walk
  // of virtual compares per value would cost more than moving the row.
  // The index holds entries, not numbers, so numbering after it was made
  // shows; an entry added drops it.
  int64_t MapNumber(int32_t side, int64_t number, Error *e) final;

  // Writes the listing of the summary changelist's map file to lbr (open
  // for writing), one Write per entry in the map's own order: "\tChange "
  // old "\tis now\tChange " new "\n", led by "\nChanges from " root path
  // " database\n\n" where the side's root path changes. A changelist
  // rejected(side, old) says went to the rejects journal has no number in
  // the output: its line is "\tChange " old "\twas rejected
  // (rejects.jnl)\n". Stops at the first failed write.
  void WriteListing(Lbr *lbr,
                    const std::function<bool(int32_t, int64_t)> &rejected,
                    Error *e);

 protected:
  // Takes sort.
  ChangeMap(const StrPtr &left_path, const StrPtr &right_path,
            ChangeSortMap *sort);

 private:
  void AddEntry(ChangeMapEntry *entry, Error *e);

  // Makes index_ from the tree: a side whose old numbers are too sparse
  // for a table of slots gets none and is looked up in the tree.
  void BuildIndex();

  std::unique_ptr<ChangeSortMap> sort_;
  // Entries only the sort map took.
  std::vector<ChangeMapEntry *> unfound_;
  struct SideIndex {
    int64_t first = 0;  // the old number of slots[0]
    std::vector<const ChangeMapEntry *> slots;  // null: no entry
  };
  SideIndex index_[2];
  bool indexed_ = false;
};

class SimpleChangeMap : public ChangeMap {
 public:
  SimpleChangeMap(const StrPtr &left_path, const StrPtr &right_path);
  void Renumber(Error *e) override;
};

class AppendChangeMap : public ChangeMap {
 public:
  AppendChangeMap(const StrPtr &left_path, const StrPtr &right_path);
  void Renumber(Error *e) override;

 protected:
  AppendChangeMap(const StrPtr &left_path, const StrPtr &right_path,
                  ChangeSortMap *sort)
      : ChangeMap(left_path, right_path, sort) {}
};

class OffsetChangeMap : public AppendChangeMap {
 public:
  OffsetChangeMap(const StrPtr &left_path, const StrPtr &right_path,
                  int64_t offset);
  void Renumber(Error *e) override;
  // Right: number + offset; left: the number itself. The tree is not
  // consulted.
  int64_t MapNumberNearest(int32_t side, int64_t number, Error *e) override;

  int64_t Offset() const { return offset_; }
  void SetOffset(int64_t offset) { offset_ = offset; }

 private:
  int64_t offset_;
};

#endif  // QF_TOOL_CHANGEMAP_H_
