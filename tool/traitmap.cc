/*
 * Implements the MergeMap callbacks for TraitMapEntry payloads, ordered by side and then old
 * traitlot, and the add and lookup calls built on Find and Add. A lookup builds a key on the stack
 * whose new traitlot Compare never reads.
 */
#include "tool/traitmap.h"

#include "tool/msgquillfuse.h"

namespace {

const TraitMapEntry *Entry(const void *p) {
  return static_cast<const TraitMapEntry *>(p);
}

}  // namespace

TraitMap::~TraitMap() { Clear(); }

int TraitMap::Compare(const void *a, const void *b) const {
  const TraitMapEntry *x = Entry(a);
  const TraitMapEntry *y = Entry(b);
  if (int c = CompareSides(x->side, y->side)) return c;
  return CompareNumbers(x->old_traitlot, y->old_traitlot);
}

void TraitMap::FreeNode(void *payload) {
  delete static_cast<TraitMapEntry *>(payload);
}

void TraitMap::PrintNode(const void *payload, StrBuf *out) const {
  const TraitMapEntry *x = Entry(payload);
  out->AppendText("Trait: ");
  out->AppendInt(x->side);
  out->AppendText("/");
  out->AppendInt64(x->old_traitlot);
  out->AppendText(" (");
  out->AppendInt64(x->new_traitlot);
  out->AppendText(")");
}

bool TraitMap::AddTraitLot(int32_t side, int64_t old_traitlot,
                           int64_t new_traitlot, Error *e) {
  TraitMapEntry *entry = new TraitMapEntry{side, old_traitlot, new_traitlot};
  // Find matches on side and old traitlot only, so a second add for the same pair keeps the first
  // new traitlot.
  if (Find(entry)) {
    delete entry;
    return false;
  }
  Add(entry, e);
  // On a failed Add the entry is deleted here and false is returned, with the message left in *e.
  if (e->Failed()) {
    delete entry;
    return false;
  }
  return true;
}

int64_t TraitMap::MapTraitLot(int32_t side, int64_t old_traitlot, Error *e) {
  const TraitMapEntry key{side, old_traitlot, 0};
  if (const void *found = Find(&key)) return Entry(found)->new_traitlot;
  e->AddMessage(MsgQuillfuse::kNoTraitLotMapping)
      .AddArgInt64(old_traitlot)
      .AddArg(RootPath(side));
  // kNoTraitLot is -1, which TraitLotOf turns into 0 when it reads a column holding it.
  return kNoTraitLot;
}
