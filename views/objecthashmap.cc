/*
 * Implements the id-keyed hash maps. BucketOf takes the leading bits of an id for the current
 * size, and each chain is kept ascending by memcmp so lookups stop early. Inserted counts every
 * successful insert and, once the count reaches the bucket count, rebuilds into the next size of
 * kSizes through the virtual RehashInsert. The mode map reuses the same buckets, growth and
 * linking, and overrides only the rebuild so that entries of one id keep their order.
 * ObjectHashIterator reads the buckets directly as a friend.
 */
#include "views/objecthashmap.h"

#include <cstring>

namespace {

// Bucket counts and the leading bits that pick a bucket.
struct Size {
  uint32_t buckets;
  int bits;
};
// The sizes are in growth order. Inserted steps to the next entry and stops growing at the last
// one (1048576 buckets, 20 bits).
constexpr Size kSizes[] = {
    {256, 8}, {4096, 12}, {65536, 16}, {262144, 18}, {1048576, 20}};

int BitsOf(uint32_t buckets) {
  for (const Size &s : kSizes) {
    if (s.buckets == buckets) return s.bits;
  }
  // bucket_count_ always comes from kSizes, so this fallback only mirrors the 4096 default.
  return 12;
}

uint32_t ValidCount(uint32_t buckets) {
  for (const Size &s : kSizes) {
    if (s.buckets == buckets) return buckets;
  }
  // There is no rounding to a nearby size: for example, 1000 becomes 4096, and so does 65535.
  return ObjectHashMap::kDefaultBuckets;
}

int CompareIds(const unsigned char *a, const unsigned char *b) {
  return memcmp(a, b, ObjectHashTableEntry::kIdSize);
}

const unsigned char *Bytes(const char *id) {
  return reinterpret_cast<const unsigned char *>(id);
}

// Deletes every entry of count chains and the bucket array.
void DeleteBuckets(ObjectHashTableEntry **buckets, uint32_t count) {
  for (uint32_t b = 0; b < count; ++b) {
    ObjectHashTableEntry *e = buckets[b];
    while (e) {
      ObjectHashTableEntry *next = e->next;
      delete e;
      e = next;
    }
  }
  delete[] buckets;
}

}  // namespace

ObjectHashTableEntry::ObjectHashTableEntry(const char *key, void *v)
    : value(v) {
  // Copies exactly 20 bytes, so key must point at that many. They are raw bytes, not a
  // NUL-terminated string.
  memcpy(id, key, kIdSize);
}

ObjectHashMap::ObjectHashMap(uint32_t bucket_count)
    : bucket_count_(ValidCount(bucket_count)),
      buckets_(new ObjectHashTableEntry *[bucket_count_]()) {}

ObjectHashMap::~ObjectHashMap() { DeleteBuckets(buckets_, bucket_count_); }

uint32_t ObjectHashMap::BucketOf(const unsigned char *id) const {
  const uint32_t lead = (static_cast<uint32_t>(id[0]) << 16) |
                        (static_cast<uint32_t>(id[1]) << 8) | id[2];
  // For example, 4096 buckets use 12 bits: id bytes 0xAB 0xCD 0xEF give 0xABCDEF >> 12 = 0xABC =
  // 2748.
  return lead >> (24 - BitsOf(bucket_count_));
}

void ObjectHashMap::LinkBefore(ObjectHashTableEntry **chain,
                               ObjectHashTableEntry *before,
                               ObjectHashTableEntry *last,
                               ObjectHashTableEntry *entry) {
  // When inserting before before, entry takes over before's predecessor link, or becomes the head
  // when before was first.
  if (before) {
    entry->next = before;
    entry->prev = before->prev;
    if (before->prev) {
      before->prev->next = entry;
    } else {
      *chain = entry;
    }
    before->prev = entry;
  } else {
    // When appending, entry->next stays null from construction, and a null last means the chain
    // was empty.
    entry->prev = last;
    if (last) {
      last->next = entry;
    } else {
      *chain = entry;
    }
  }
}

void *ObjectHashMap::Find(const char *id) {
  const unsigned char *key = Bytes(id);
  for (ObjectHashTableEntry *e = buckets_[BucketOf(key)]; e; e = e->next) {
    const int c = CompareIds(e->id, key);
    if (c == 0) return e->value;
    // Chains ascend, so the first greater id proves a miss.
    if (c > 0) break;
  }
  return nullptr;
}

int ObjectHashMap::Insert(const char *id, void *value) {
  // The test uses the count before this insert, so the map can reach kMaxEntries + 1 entries
  // before inserts are refused.
  if (count_ > kMaxEntries) return 0;
  const unsigned char *key = Bytes(id);
  ObjectHashTableEntry **chain = &buckets_[BucketOf(key)];
  ObjectHashTableEntry *last = nullptr;
  ObjectHashTableEntry *e = *chain;
  for (; e; last = e, e = e->next) {
    const int c = CompareIds(e->id, key);
    // A duplicate returns before any allocation, leaving the count and the chain untouched.
    if (c == 0) return 0;
    if (c > 0) break;
  }
  // e is the first greater entry or null, so the new entry lands in its ascending place.
  LinkBefore(chain, e, last, new ObjectHashTableEntry(id, value));
  Inserted();
  return 1;
}

void *ObjectHashMap::Remove(const char *id) {
  const unsigned char *key = Bytes(id);
  ObjectHashTableEntry **chain = &buckets_[BucketOf(key)];
  for (ObjectHashTableEntry *e = *chain; e; e = e->next) {
    const int c = CompareIds(e->id, key);
    if (c > 0) break;
    if (c < 0) continue;
    if (e->prev) {
      e->prev->next = e->next;
    } else {
      *chain = e->next;
    }
    if (e->next) e->next->prev = e->prev;
    void *value = e->value;
    delete e;
    // Removal never shrinks the table.
    --count_;
    return value;
  }
  return nullptr;
}

void ObjectHashMap::RehashInsert(ObjectHashTableEntry **buckets,
                                 const ObjectHashTableEntry &entry) {
  ObjectHashTableEntry **chain = &buckets[BucketOf(entry.id)];
  ObjectHashTableEntry *last = nullptr;
  ObjectHashTableEntry *e = *chain;
  for (; e; last = e, e = e->next) {
    const int c = CompareIds(e->id, entry.id);
    if (c == 0) return;
    if (c > 0) break;
  }
  LinkBefore(chain, e, last,
             new ObjectHashTableEntry(reinterpret_cast<const char *>(entry.id),
                                      entry.value));
}

void ObjectHashMap::Inserted() {
  ++count_;
  // For example, at 4096 buckets the 4096th entry triggers growth to 65536 buckets.
  if (count_ < bucket_count_) return;
  uint32_t next = 0;
  for (size_t i = 0; i + 1 < sizeof(kSizes) / sizeof(kSizes[0]); ++i) {
    if (kSizes[i].buckets == bucket_count_) next = kSizes[i + 1].buckets;
  }
  // At the largest size there is no next size, and the chains just grow longer.
  if (next == 0) return;
  ObjectHashTableEntry **old = buckets_;
  const uint32_t old_count = bucket_count_;
  ObjectHashTableEntry **fresh = new ObjectHashTableEntry *[next]();
  // This must be set before rehashing, because RehashInsert calls BucketOf, which reads
  // bucket_count_ for its bit count.
  bucket_count_ = next;  // BucketOf now picks the new buckets
  for (uint32_t b = 0; b < old_count; ++b) {
    for (ObjectHashTableEntry *e = old[b]; e; e = e->next) {
      // Each entry is copied, not moved, and DeleteBuckets then frees the old ones. Pointers to
      // entries therefore do not survive growth, though the values do.
      RehashInsert(fresh, *e);
    }
  }
  DeleteBuckets(old, old_count);
  buckets_ = fresh;
}

void *ObjectHashShaModeMap::FindMode(const char *id, int32_t mode) {
  const unsigned char *key = Bytes(id);
  for (ObjectHashTableEntry *e = buckets_[BucketOf(key)]; e; e = e->next) {
    const int c = CompareIds(e->id, key);
    if (c > 0) break;
    // Several entries can share an id, so the loop goes on past equal ids whose mode differs.
    if (c == 0 && static_cast<ObjectHashShaModeTableEntry *>(e)->mode == mode) {
      return e->value;
    }
  }
  return nullptr;
}

int ObjectHashShaModeMap::InsertMode(const char *id, int32_t mode,
                                     void *value) {
  if (count_ > kMaxEntries) return 0;
  const unsigned char *key = Bytes(id);
  ObjectHashTableEntry **chain = &buckets_[BucketOf(key)];
  ObjectHashTableEntry *last = nullptr;
  ObjectHashTableEntry *e = *chain;
  for (; e; last = e, e = e->next) {
    // Stops at the first entry not below the key, which starts the run of equal ids, if there is
    // one.
    if (CompareIds(e->id, key) >= 0) break;
  }
  // Entries of one id lie together: a duplicate is among them.
  for (ObjectHashTableEntry *same = e;
       same && CompareIds(same->id, key) == 0; same = same->next) {
    if (static_cast<ObjectHashShaModeTableEntry *>(same)->mode == mode) {
      return 0;
    }
  }
  // Linking in front of that run's first entry puts the newest entry first among its id.
  LinkBefore(chain, e, last, new ObjectHashShaModeTableEntry(id, mode, value));
  Inserted();
  return 1;
}

void ObjectHashShaModeMap::RehashInsert(ObjectHashTableEntry **buckets,
                                        const ObjectHashTableEntry &entry) {
  const int32_t mode =
      static_cast<const ObjectHashShaModeTableEntry &>(entry).mode;
  ObjectHashTableEntry **chain = &buckets[BucketOf(entry.id)];
  ObjectHashTableEntry *last = nullptr;
  ObjectHashTableEntry *e = *chain;
  for (; e; last = e, e = e->next) {
    if (CompareIds(e->id, entry.id) >= 0) break;
  }
  // Rebuilt chains keep the order of one id's entries: each copy goes
  // behind those already copied.
  ObjectHashTableEntry *before = e;
  while (before && CompareIds(before->id, entry.id) == 0) {
    if (static_cast<ObjectHashShaModeTableEntry *>(before)->mode == mode) {
      return;
    }
    // last follows before so that, when the run ends the chain, LinkBefore appends after the final
    // copy.
    last = before;
    before = before->next;
  }
  LinkBefore(chain, before, last,
             new ObjectHashShaModeTableEntry(
                 reinterpret_cast<const char *>(entry.id), mode, entry.value));
}

const ObjectHashTableEntry *ObjectHashIterator::Next() {
  // Continues within the current chain before moving on to the next non-empty bucket.
  if (current_ && current_->next) {
    current_ = current_->next;
    return current_;
  }
  // bucket_ starts at -1, so the first call checks bucket 0. After the last bucket, every further
  // call returns null.
  while (++bucket_ < static_cast<int64_t>(map_->bucket_count_)) {
    if (map_->buckets_[bucket_]) {
      current_ = map_->buckets_[bucket_];
      return current_;
    }
  }
  current_ = nullptr;
  return nullptr;
}
