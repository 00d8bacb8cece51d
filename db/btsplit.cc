// Operations over several node pages: split, internal merge, space
// recovery and resequencing. The page format is in btnode.h.

#include <cstring>

#include "db/btcontext.h"
#include "db/btkey.h"
#include "db/btnode.h"
#include "db/btpagecache.h"
#include "db/msgbt.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"

namespace {

// Tolerates a null Error.
void AddCorrupt(Error *e) {
  if (e) e->AddMessage(MsgBt::kCorrupt);
}

}  // namespace

// --- Split ---

int BTNode::split(BTNode *old_node, BTNode *left, BTNode *right,
                  const BTKey *key, const BTData *data, uint64_t child,
                  uint8_t flags, int index) {
  // Places the old node's n entries and the new one, in slot order, on the empty pages left and
  // then right, closing left once it passes its byte budget; the old page is only read.
  BTNode *o = old_node;
  const bool leaf = o->is_leaf_;
  if (!leaf && !o->is_internal_) return kFailed;
  uint32_t o_lower, o_upper;
  if (!o->Bounds(&o_lower, &o_upper)) return kDamaged;
  // Slot offsets are 2 bytes each, so n is the slot count.
  const int n = static_cast<int>((o_lower - kHeaderBytes) / 2);
  if (index < 0 || index > n) return kFailed;
  // Both targets must be empty pages of the old page's kind and size, since entries fill them from
  // slot 0.
  for (BTNode *t : {left, right}) {
    uint32_t lo, up;
    if (t->is_leaf_ != leaf || t->is_internal_ != !leaf ||
        t->page_size_ != o->page_size_ || !t->Bounds(&lo, &up) ||
        lo != kHeaderBytes) {
      return kFailed;
    }
  }
  // The old entries are copied blind below; each must lie in the page.
  for (int i = 0; i < n; ++i) {
    Entry en;
    if (!o->EntryAt(i, &en)) return kDamaged;
  }

  const uint64_t k = key ? key->Size() : 0;
  const uint64_t d = data ? data->Size() : 0;
  uint64_t s;
  int64_t sp;
  if (leaf) {
    if (o->ctx_) o->ctx_->CountLeafSplit();
    s = k + d + kLeafEntryHeader;
    // The split point lies halfway between the insertion slot and the middle: with n = 10, index
    // 10 gives sp = 31 / 4 = 7 and index 0 gives sp = 11 / 4 = 2.
    sp = (2 * int64_t{index} + 1 + n) / 4;
  } else {
    if (o->ctx_) o->ctx_->CountInternalSplit();
    s = k + kInternalEntryHeader;
    // An internal append keeps every old entry left and sends only the new one right.
    sp = index < n ? (n + 1) / 2 : n - 1;
  }
  const uint64_t page_size = o->page_size_;
  const uint64_t total = o_lower + Pad8(s) + page_size - o_upper;
  // total is the old page's used bytes plus the padded new entry; total 4022 gives half 2000 and
  // max 3200.
  uint64_t half = (total - 22) / 2;
  const uint64_t max = (4 * total - 88) / 5;

  BTNode *t = left;
  int j = 0;
  auto close_left = [&]() {
    left->touch();
    t = right;
    j = 0;
  };
  for (int i = 0; i <= n; ++i) {
    // The last entry always goes right, so a successful split never leaves right empty.
    if (i == n && t == left) {
      sp = i - 1;
      half = 0;
      close_left();
    }
    if (i == index) {
      // The new entry; as the first entry of an internal node its key is
      // dropped.
      for (;;) {
        // An internal page's first entry keeps no key, so only its header needs room; the 2 extra
        // bytes are its slot.
        bool first_ref = !leaf && t->count() == 0;
        uint64_t need = first_ref ? 16 : Pad8(s);
        if (static_cast<uint64_t>(t->freeSpace()) >= need + 2) {
          int rc;
          if (leaf) {
            char header[kLeafEntryHeader];
            uint32_t k32 = static_cast<uint32_t>(k);
            uint32_t d32 = static_cast<uint32_t>(d);
            std::memcpy(header, &k32, 4);
            std::memcpy(header + 4, &d32, 4);
            header[8] = static_cast<char>(flags);
            rc = t->insertEntry(key, data, header, kLeafEntryHeader, j);
          } else {
            char header[kInternalEntryHeader];
            uint32_t k32 = first_ref ? 0 : static_cast<uint32_t>(k);
            std::memcpy(header, &child, 8);
            std::memcpy(header + 8, &k32, 4);
            rc = t->insertEntry(first_ref ? nullptr : key, nullptr, header,
                                kInternalEntryHeader, j);
          }
          if (rc) return kFailed;
          break;
        }
        if (t == right) {
          TunableTable::DebugPrint("page split fail - new item fit not left\n");
          return kFailed;
        }
        close_left();
      }
    } else {
      Entry en;
      // Old entries after the insertion slot shift by one; this read cannot fail after the check
      // above.
      o->EntryAt(i < index ? i : i - 1, &en);
      for (;;) {
        bool first_ref = !leaf && t->count() == 0;
        // An old internal entry that becomes a target's first entry copies only its header and
        // gets key length 0.
        uint64_t length =
            leaf ? uint64_t{kLeafEntryHeader} + en.key_length + en.data_length
                 : (first_ref ? uint64_t{kInternalEntryHeader}
                              : uint64_t{kInternalEntryHeader} + en.key_length);
        uint64_t size = Pad8(length);
        uint32_t lo, up;
        t->Bounds(&lo, &up);
        // Entries pack downward from upper while slots grow up from lower.
        if (up - lo >= size + 2) {
          uint32_t at = up - static_cast<uint32_t>(size);
          if (at < lo + 2) {
            TunableTable::DebugPrint(
                "insane page split - past available space\n");
            return kFailed;
          }
          std::memcpy(t->page_ + at, o->page_ + en.offset, length);
          std::memset(t->page_ + at + length, 0, size - length);
          if (first_ref) t->Put32(at + 8, 0);
          t->SetSlotOffset(j, at);
          t->SetUpper(at);
          t->SetLower(lo + 2);
          break;
        }
        if (t == right) {
          TunableTable::DebugPrint("page split fail - old item fit not left\n");
          return kFailed;
        }
        close_left();
      }
    }
    // Before sp left may grow to max; from sp on it closes once past half.
    if (t == left) {
      uint64_t used = left->used();
      if ((i < sp && used > max) || (i >= sp && (used > half || used > max))) {
        close_left();
      } else {
        ++j;
      }
    } else {
      ++j;
    }
  }
  right->touch();
  return kOk;
}

int BTInternalNode::splitInternal(BTInternalNode *old_node,
                                  BTInternalNode *left,
                                  BTInternalNode *right_new,
                                  const BTKey &holder, BTNode *right,
                                  int index) {
  // The new entry holds holder as key and right's page as child.
  return split(old_node, left, right_new, &holder, nullptr, right->PageNumber(),
               0, index);
}

// --- Space recovery ---

int BTInternalNode::recoverableSpace() const {
  // Counts the bytes between upper and the trailer that no entry occupies: a 1000-byte area
  // holding 900 bytes of entries gives 100; a damaged page gives 0.
  uint32_t lower, upper;
  if (!Bounds(&lower, &upper)) return 0;
  int n = static_cast<int>((lower - kHeaderBytes) / 2);
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    Entry en;
    if (!EntryAt(i, &en)) return 0;
    sum += en.size;
  }
  int64_t gaps = static_cast<int64_t>(page_size_) - upper - sum - kTrailerBytes;
  return gaps > 0 ? static_cast<int>(gaps) : 0;
}

int BTInternalNode::recoverSpace() {
  // Compacts the entries against the trailer in slot order through the context's scratch page,
  // returning 0 without one.
  int bytes = recoverableSpace();
  if (bytes == 0) return 0;
  char *scratch = ctx_ ? ctx_->Scratch(page_size_) : nullptr;
  if (!scratch) return 0;
  uint32_t lower, upper;
  // Already validated by recoverableSpace, so read unchecked.
  Bounds(&lower, &upper);
  int n = static_cast<int>((lower - kHeaderBytes) / 2);
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i) {
    Entry en;
    EntryAt(i, &en);
    std::memcpy(scratch + sum, page_ + en.offset, en.size);
    sum += en.size;
  }
  touch();
  // Entries now lie in slot order from at upward, so each offset is the previous plus a padded
  // size recomputed from the key length at header byte 8.
  uint32_t at = page_size_ - sum - kTrailerBytes;
  std::memcpy(page_ + at, scratch, sum);
  uint32_t pos = at;
  for (int i = 0; i < n; ++i) {
    uint32_t size = static_cast<uint32_t>(
        Pad8(uint64_t{kInternalEntryHeader} + Get32(pos + 8)));
    SetSlotOffset(i, pos);
    pos += size;
  }
  SetUpper(at);
  if (DebugLevel(kDebugDb) > 2) {
    TunableTable::DebugPrint(
        "did internal space recovery on page %lld bytes %d\n",
        static_cast<long long>(PageNumber()), bytes);
  }
  return bytes;
}

// --- Merge ---

int BTInternalNode::mergeInternal(BTInternalNode *receiver,
                                  BTInternalNode *donor, const BTKey *separator,
                                  Error *e) {
  // Copies donor's entry area below receiver's entries as one block and appends its slots; with a
  // separator, donor's first child is re-entered at the join under that key.
  BTInternalNode *r = receiver;
  BTInternalNode *d = donor;
  uint32_t r_lower, r_upper, d_lower, d_upper;
  if (!r->is_internal_ || !d->is_internal_ || !r->Bounds(&r_lower, &r_upper) ||
      !d->Bounds(&d_lower, &d_upper) || r->page_size_ != d->page_size_) {
    AddCorrupt(e);
    return kDamaged;
  }
  // The donor's entry area is moved as a block: every entry of both pages
  // must lie inside its page first.
  for (BTInternalNode *x : {r, d}) {
    for (int i = 0; i < x->count(); ++i) {
      Entry en;
      if (!x->EntryAt(i, &en)) {
        AddCorrupt(e);
        return kDamaged;
      }
    }
  }
  const int64_t page_size = r->page_size_;
  int64_t growth = 0;
  if (separator) {
    if (d->count() == 0) {
      if (e) e->AddMessage(MsgBt::kSystemFailure);
      return kFailed;
    }
    Entry first;
    d->EntryAt(0, &first);
    // Re-keying donor's first entry with the separator grows the pages by the difference of the
    // two padded entry sizes.
    growth = static_cast<int64_t>(
                 Pad8(uint64_t{kInternalEntryHeader} + separator->Size())) -
             static_cast<int64_t>(
                 Pad8(uint64_t{kInternalEntryHeader} + first.key_length));
  }
  // Positive need means the merge fits only if the tunable allows compaction and both pages' gaps
  // together cover it.
  int64_t need = growth + d->used() + r->used() - page_size;
  if (need > 0) {
    if (TunableTable::Value(kTunDbInternalRepair) == 0) return kFailed;
    if (int64_t{d->recoverableSpace()} + r->recoverableSpace() < need) {
      return kFailed;
    }
    if (DebugLevel(kDebugDb) > 2) {
      TunableTable::DebugPrint("int merge after space recovery\n");
    }
    r->recoverSpace();
    d->recoverSpace();
  }
  uint64_t c0 = 0;
  if (separator) {
    // Slot 0's child page passes to the separator entry.
    c0 = d->retrieveEntry(0, e);
    int rc = d->removeEntry(0, nullptr, e);
    if (rc) return rc;
  }
  r->Bounds(&r_lower, &r_upper);
  d->Bounds(&d_lower, &d_upper);
  const int t = r->count();
  const int m = d->count();
  // area includes any gaps; at must leave room above lower for the m donor slots.
  const uint32_t area =
      static_cast<uint32_t>(page_size) - d_upper - kTrailerBytes;
  int64_t at = int64_t{r_upper} - area;
  if (at < int64_t{r_lower} + 2 * m) {
    TunableTable::DebugPrint("internal merge failure!\n");
    return kFailed;
  }
  std::memcpy(r->page_ + at, d->page_ + d_upper, area);
  const int64_t shift = at - int64_t{d_upper};
  for (int i = 0; i < m; ++i) {
    r->SetSlotOffset(t + i, static_cast<uint32_t>(d->SlotOffset(i) + shift));
  }
  r->SetLower(r_lower + 2 * m);
  r->SetUpper(static_cast<uint32_t>(at));
  r->touch();
  if (!separator) return kOk;
  uint32_t k = separator->Size();
  char header[kInternalEntryHeader];
  std::memcpy(header, &c0, 8);
  std::memcpy(header + 8, &k, 4);
  // Slot t lies between the two pages' entries: receiver 3 and donor 4 give donor slots 3 to 5,
  // moved to 4 to 6 by the separator at 3.
  if (r->insertEntry(separator, nullptr, header, kInternalEntryHeader, t)) {
    TunableTable::DebugPrint("merge middle insert fail!\n");
    return kFailed;
  }
  return kOk;
}

// --- Resequencing ---

bool BTInternalNode::shouldResequence(Error *e,
                                      const BTReorgSettings *settings) const {
  // True when free space is at most occupancy times the page size and more than misorder times n
  // neighbouring children are not consecutive: children 10, 11, 12, 40, 41 have one break, above 5
  // × 0.1.
  if (!settings) return false;
  if (freeSpace() > page_size_ * settings->occupancy) return false;
  int n = count();
  int breaks = 0;
  uint64_t prev = n > 0 ? retrieveEntry(0, e) : 0;
  for (int i = 1; i < n; ++i) {
    uint64_t c = retrieveEntry(i, e);
    if (c != prev + 1) ++breaks;
    prev = c;
  }
  return breaks > n * settings->misorder;
}

BTInternalNode *BTInternalNode::resequence(Error *e) {
  // Copies this node and each child to a fresh run of n + 1 pages, itself first and child i at
  // first + 1 + i, then frees the old children; returns the new node or null.
  BTContext *ctx = ctx_;
  const int n = count();
  if (!ctx || n == 0) return nullptr;
  const uint64_t self = PageNumber();
  // Children are freed after copying: one named twice, or this node
  // itself, would be freed while still in use.
  for (int i = 0; i < n; ++i) {
    Entry en;
    if (!EntryAt(i, &en) || en.child == 0 || en.child == self ||
        en.child > static_cast<uint64_t>(INT64_MAX)) {
      AddCorrupt(e);
      return nullptr;
    }
    for (int j = 0; j < i; ++j) {
      Entry other;
      EntryAt(j, &other);
      if (other.child == en.child) {
        AddCorrupt(e);
        return nullptr;
      }
    }
  }
  const uint64_t first = ctx->allocPages(n + 1, 0, e);
  if (first == 0) return nullptr;
  for (int i = 0; i < n; ++i) {
    Entry en;
    EntryAt(i, &en);
    // A child inside the new run would be overwritten before it is copied.
    if (en.child >= first && en.child <= first + n) {
      AddCorrupt(e);
      return nullptr;
    }
  }
  BTInternalNode *m = newInternal(ctx, e, first);
  if (!m) return nullptr;
  if (!copyFrom(m, this, e)) {
    delete m;
    return nullptr;
  }
  // This node is ordered after m, as m is after each child copy below.
  OrderAfter(m);

  bool failed = false;
  for (int i = 0; i < n && !failed; ++i) {
    BTLeafNode *l = BTLeafNode::newLeaf(ctx, e, first + 1 + i);
    if (!l) {
      if (e) e->AddMessage(MsgBt::kAllocation);
      delete m;
      return nullptr;
    }
    m->OrderAfter(l);
    int status;
    BTNode *c = ctx->readnode(retrieveEntry(i, e), &status, e);
    BTNode *copy = c ? copyFrom(l, c, e) : nullptr;
    if (!copy) {
      failed = true;
      delete l;
    } else {
      m->replaceRef(copy->PageNumber(), i, e);
      delete copy;
    }
    delete c;
  }
  // A failed copy abandons the result before any old child is freed.
  if (failed) {
    AddCorrupt(e);
    delete m;
    return nullptr;
  }
  // Every child now has its copy: the old pages can go, each after the new
  // parent that stopped naming them.
  for (int i = 0; i < n; ++i) {
    int status;
    // An unreadable child ends the freeing there.
    BTNode *c = ctx->readnode(retrieveEntry(i, nullptr), &status, nullptr);
    if (!c) break;
    c->OrderAfter(m);
    c->freePage();
    delete c;
  }
  return m;
}
