/*
 * Keeps a fixed-size chained hash index from borrowed texts to items: the constructor sizes the
 * bucket array once from the expected line count, Add stores a text only the first time it is
 * seen, Find probes a single chain, and the destructor frees the chained entries.
 */
#include "views/viewhash.h"

#include "foundation/debug.h"

namespace {

constexpr int kPrimes[] = {19,  37,  71,   97,   137,  199,  281,
                           409, 683, 997, 1487, 2797, 9999, 999999};

}  // namespace

// For 50 lines this gives 71 buckets. The count never changes afterwards, so more texts than
// expected only lengthen the chains.
ViewHash::ViewHash(int line_count)
    : buckets_(static_cast<size_t>(PickPrime(line_count))) {}

ViewHash::~ViewHash() {
  for (Entry &bucket : buckets_) {
    Entry *e = bucket.next;
    while (e) {
      Entry *next = e->next;
      delete e;
      e = next;
    }
  }
}

// A count of zero or less gives 19, 1000 gives 1487, and 2000000 gives 2000000 itself.
int ViewHash::PickPrime(int line_count) {
  int size = line_count;
  for (int p : kPrimes) {
    if (p >= line_count) {
      size = p;
      break;
    }
  }
  if (size > 2797 && DebugLevel(kDebugViewgen) >= 1) {
    TunableTable::DebugPrint("ViewHash::PickPrime() returns non-prime %d\n",
                             size);
  }
  return size;
}

// The sum ignores byte order, so "ab" and "ba" share a hash. Lookup's byte comparison keeps them
// apart.
uint32_t ViewHash::Hash(const StrPtr &text) {
  uint32_t h = 122949829u;
  for (uint32_t i = 0; i < text.Length(); ++i) {
    h += static_cast<uint32_t>(static_cast<unsigned char>(text[i])) * 80174u;
  }
  return h;
}

const ViewHash::Entry *ViewHash::Lookup(const StrPtr &text,
                                        uint32_t hash) const {
  const Entry *e = &buckets_[hash % buckets_.size()];
  if (!e->text) return nullptr;
  for (; e; e = e->next) {
    if (e->hash == hash && e->text->SameBytes(text)) return e;
  }
  return nullptr;
}

void *ViewHash::Find(const StrPtr &text) const {
  const Entry *e = Lookup(text, Hash(text));
  return e ? e->item : nullptr;
}

void ViewHash::Add(const StrPtr *text, void *item) {
  const uint32_t hash = Hash(*text);
  if (const Entry *e = Lookup(*text, hash)) {
    if (DebugLevel(kDebugViewgen) >= 7) {
      if (e->item == item) {
        TunableTable::DebugPrint("    ViewHash::Add(%s, %p) already exists\n",
                                 text->Text(), item);
      } else {
        TunableTable::DebugPrint(
            "    ViewHash::Add(%s, %p) already exists with different item "
            "%p\n",
            text->Text(), item, e->item);
      }
    }
    return;
  }
  // A bucket's first text is stored in place. Later texts are linked right behind it, so after the
  // head the newest entries come first.
  Entry &bucket = buckets_[hash % buckets_.size()];
  if (!bucket.text) {
    bucket.hash = hash;
    bucket.text = text;
    bucket.item = item;
    return;
  }
  Entry *e = new Entry;
  e->hash = hash;
  e->text = text;
  e->item = item;
  e->next = bucket.next;
  bucket.next = e;
}
