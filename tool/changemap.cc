/*
 * Maps each changelist, by side and old number, to the number it gets in the merged database. A
 * ChangeMap holds every entry in two trees: itself, keyed by side and old number for look-ups, and
 * a sort map that does not own its entries and is ordered the way its merge type hands out
 * numbers. AddChange loads the entries, then Renumber walks the sort map once to set new_change,
 * and MapNumber or MapNumberNearest read that number afterwards. The ChangeMap deletes the
 * entries, while the sort map frees only its nodes.
 */
#include "tool/changemap.h"

#include <cstring>

#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "db/dmvtype.h"
#include "schema/tablelist.h"
#include "tool/msgquillfuse.h"

namespace {

const ChangeMapEntry *Entry(const void *p) {
  return static_cast<const ChangeMapEntry *>(p);
}

// A column the layout lacks (a negative index) reads as 0. Otherwise the eight bytes at the
// column's offset are copied out, so the row need not be aligned.
int64_t ColumnInt64(const DbRecordIo *io, int column, const char *row) {
  int64_t v = 0;
  if (column >= 0) std::memcpy(&v, row + io->Attr(column).offset, sizeof v);
  return v;
}

}  // namespace

BaseChangeMap::BaseChangeMap(const StrPtr &left_path,
                             const StrPtr &right_path, bool owns)
    : MergeMap(left_path, right_path), owns_(owns) {}

BaseChangeMap::~BaseChangeMap() { Clear(); }

int BaseChangeMap::Compare(const void *a, const void *b) const {
  const ChangeMapEntry *x = Entry(a);
  const ChangeMapEntry *y = Entry(b);
  if (int c = CompareSides(x->side, y->side)) return c;
  return CompareNumbers(x->old_change, y->old_change);
}

void BaseChangeMap::FreeNode(void *payload) {
  // Sort maps are built with owns false, so an entry held by both trees is deleted only once, by
  // the ChangeMap.
  if (owns_) delete static_cast<ChangeMapEntry *>(payload);
}

void BaseChangeMap::PrintNode(const void *payload, StrBuf *out) const {
  const ChangeMapEntry *x = Entry(payload);
  out->AppendText("Change: ");
  out->AppendInt(x->side);
  out->AppendText("/");
  out->AppendInt64(x->old_change);
  out->AppendText(" (");
  out->AppendStr(DmvTypeDate::Format(&x->date));
  out->AppendText(")");
}

int64_t BaseChangeMap::MapNumber(int32_t side, int64_t number, Error *e) {
  const ChangeMapEntry key{side, number, 0, 0};
  if (const void *found = Find(&key)) return Entry(found)->new_change;
  e->AddMessage(MsgQuillfuse::kNoChangeMapping)
      .AddArgInt64(number)
      .AddArg(RootPath(side));
  return kNoChange;
}

int64_t BaseChangeMap::MapNumberNearest(int32_t side, int64_t number,
                                        Error *e) {
  const ChangeMapEntry key{side, number, 0, 0};
  if (const void *found = Find(&key)) return Entry(found)->new_change;
  // On a miss the whole tree is walked and other sides are skipped. With old numbers 5, 9 and 12,
  // number 10 takes the new number of 9, and number 3 takes that of 5, the smallest.
  const ChangeMapEntry *smallest = nullptr;
  const ChangeMapEntry *below = nullptr;
  AVLIterator it(this);
  while (const void *p = it.Next(e)) {
    if (e->Failed()) return kNoChange;
    const ChangeMapEntry *x = Entry(p);
    if (x->side != side) continue;
    if (!smallest || x->old_change < smallest->old_change) smallest = x;
    if (x->old_change <= number &&
        (!below || x->old_change > below->old_change)) {
      below = x;
    }
  }
  if (e->Failed()) return kNoChange;
  if (below) return below->new_change;
  if (smallest) return smallest->new_change;
  return kNoChange;
}

int SimpleChangeSortMap::Compare(const void *a, const void *b) const {
  const ChangeMapEntry *x = Entry(a);
  const ChangeMapEntry *y = Entry(b);
  if (int c = CompareNumbers(x->date, y->date)) return c;
  if (int c = CompareSides(x->side, y->side)) return c;
  return CompareNumbers(x->old_change, y->old_change);
}

ChangeMap::ChangeMap(const StrPtr &left_path, const StrPtr &right_path,
                     ChangeSortMap *sort)
    : BaseChangeMap(left_path, right_path, true), sort_(sort) {}

ChangeMap::~ChangeMap() {
  // The non-owning sort map goes first, while the entries it points at still exist. Clear then
  // deletes the entries this tree holds, and the loop deletes the ones only the sort map took.
  sort_.reset();
  Clear();
  for (ChangeMapEntry *entry : unfound_) delete entry;
}

void ChangeMap::AddChange(int32_t side, const char *row, Error *e) {
  // Every changelist of both roots comes here: the columns are found once.
  const DbRecordIo *io = GetDbTableList()[kTableChange].recordIo;
  static const int change = io->IndexOf("CHchange");
  static const int key = io->IndexOf("CHkey");
  static const int date = io->IndexOf("CHdate");
  AddChange(side, ColumnInt64(io, change, row), ColumnInt64(io, key, row),
            ColumnInt64(io, date, row), e);
}

void ChangeMap::AddChange(int32_t side, int64_t change, int64_t key,
                          int64_t date, Error *e) {
  AddEntry(new ChangeMapEntry{side, change, 0, date}, e);
  // A changelist 120 with key 117 gets the entries (side, 120) and (side, 117), and Renumber
  // numbers each of them on its own.
  if (key != change) AddEntry(new ChangeMapEntry{side, key, 0, date}, e);
}

void ChangeMap::AddEntry(ChangeMapEntry *entry, Error *e) {
  // An added entry makes the slot index stale, so MapNumber rebuilds it on its next call.
  indexed_ = false;
  sort_->Add(entry, e);
  const bool sorted = !e->Failed();
  if (!sorted) e->Reset();
  Add(entry, e);
  const bool mapped = !e->Failed();
  if (!mapped) e->Reset();
  if (mapped) return;
  // Still numbered by the walk of the sort map, so it lives as long as the
  // map; an entry neither tree took has no use at all.
  if (sorted) {
    unfound_.push_back(entry);
  } else {
    delete entry;
  }
}

SimpleChangeMap::SimpleChangeMap(const StrPtr &left_path,
                                 const StrPtr &right_path)
    : ChangeMap(left_path, right_path,
                new SimpleChangeSortMap(left_path, right_path)) {}

void SimpleChangeMap::Renumber(Error *e) {
  // Numbers follow date order across both sides: a left change 10 dated before a right change 3
  // gets 1, and the right one gets 2.
  int64_t next = 1;
  AVLIterator it(SortMap());
  while (void *p = it.Next(e)) {
    static_cast<ChangeMapEntry *>(p)->new_change = next++;
  }
}

AppendChangeMap::AppendChangeMap(const StrPtr &left_path,
                                 const StrPtr &right_path)
    : ChangeMap(left_path, right_path,
                new AppendChangeSortMap(left_path, right_path)) {}

void AppendChangeMap::Renumber(Error *e) {
  int64_t next = 1;
  AVLIterator it(SortMap());
  while (void *p = it.Next(e)) {
    ChangeMapEntry *x = static_cast<ChangeMapEntry *>(p);
    // Left entries sort first and keep their numbers, and next then runs on from the highest left
    // one, so left 1, 5, 7 and right 2, 3 become 1, 5, 7, 8, 9. With no left entries the right
    // ones start at 1, and saturation stops next from wrapping past INT64_MAX.
    if (x->side == kRowLeft) next = x->old_change;
    x->new_change = next;
    next = SaturatingAdd(next, 1);
  }
}

OffsetChangeMap::OffsetChangeMap(const StrPtr &left_path,
                                 const StrPtr &right_path, int64_t offset)
    : AppendChangeMap(left_path, right_path,
                      new OffsetChangeSortMap(left_path, right_path)),
      offset_(offset) {}

void OffsetChangeMap::Renumber(Error *e) {
  AVLIterator it(SortMap());
  while (void *p = it.Next(e)) {
    ChangeMapEntry *x = static_cast<ChangeMapEntry *>(p);
    // With offset 1000, right change 3 becomes 1003 and left change 3 stays 3. The sum saturates
    // rather than wrapping.
    x->new_change = x->side == kRowLeft ? x->old_change
                                        : SaturatingAdd(x->old_change, offset_);
  }
}

int64_t OffsetChangeMap::MapNumberNearest(int32_t side, int64_t number,
                                          Error *) {
  return side == kRowRight ? SaturatingAdd(number, offset_) : number;
}
