// ObjectHashMap: the in-memory index of the graph cache, from 20-byte object
// ids to objects. Ids are uniformly distributed, so the bucket of an id is
// its leading bits (8, 12, 16, 18 or 20 of them for 256, 4096, 65536,
// 262144 or 1048576 buckets; bytes most significant first), and the table
// grows a whole step as soon as the entry count reaches the bucket count.
// Each chain is doubly linked and ascending by id in memcmp order, so a
// miss stops at the first greater id.
//
// ObjectHashShaModeMap keys tree nodes by id and tree-entry mode: one id can
// be a subtree and a blob at once. Its entries of one id lie together, the
// latest inserted first; its plain Find, Insert and Remove do nothing.
//
// Ownership: the map owns its entries, never the values (owners free them,
// walking the map with ObjectHashIterator, before deleting it). Thread
// rules: one thread.
#ifndef QF_VIEWS_OBJECTHASHMAP_H_
#define QF_VIEWS_OBJECTHASHMAP_H_

#include <cstdint>

class ObjectHashTableEntry {
 public:
  static constexpr int kIdSize = 20;

  ObjectHashTableEntry(const char *id, void *value);
  ObjectHashTableEntry(const ObjectHashTableEntry &) = delete;
  ObjectHashTableEntry &operator=(const ObjectHashTableEntry &) = delete;
  virtual ~ObjectHashTableEntry() = default;

  ObjectHashTableEntry *next = nullptr;
  ObjectHashTableEntry *prev = nullptr;
  void *value;  // borrowed
  unsigned char id[kIdSize];
};

class ObjectHashShaModeTableEntry : public ObjectHashTableEntry {
 public:
  ObjectHashShaModeTableEntry(const char *id, int32_t mode, void *value)
      : ObjectHashTableEntry(id, value), mode(mode) {}

  int32_t mode;
};

class ObjectHashMap {
 public:
  // An insert into a map holding more entries than this is refused.
  static constexpr uint32_t kMaxEntries = 0x9FFFFF;
  static constexpr uint32_t kDefaultBuckets = 4096;

  // bucket_count: 256, 4096, 65536, 262144 or 1048576; any other is 4096.
  explicit ObjectHashMap(uint32_t bucket_count);
  ObjectHashMap(const ObjectHashMap &) = delete;
  ObjectHashMap &operator=(const ObjectHashMap &) = delete;
  // Deletes every entry (not the values) and the buckets.
  virtual ~ObjectHashMap();

  // The value of the entry whose 20-byte id equals id, else null.
  virtual void *Find(const char *id);
  virtual void *FindAgain(const char *id) { return Find(id); }
  // 1 when inserted; 0 when id is present (nothing changes) or the map is
  // full.
  virtual int Insert(const char *id, void *value);
  // Unlinks and deletes id's entry and returns its value; null when absent.
  virtual void *Remove(const char *id);

  uint32_t BucketCount() const { return bucket_count_; }
  uint32_t Count() const { return count_; }

 protected:
  // Links a copy of entry into buckets under the order rule (a rebuild).
  virtual void RehashInsert(ObjectHashTableEntry **buckets,
                            const ObjectHashTableEntry &entry);

  uint32_t BucketOf(const unsigned char *id) const;
  // Links entry in front of before (or at the end of chain when before is
  // null; last is the chain's last entry then).
  static void LinkBefore(ObjectHashTableEntry **chain,
                         ObjectHashTableEntry *before,
                         ObjectHashTableEntry *last,
                         ObjectHashTableEntry *entry);
  // Counts a successful insert and grows the table when it is due.
  void Inserted();

  uint32_t bucket_count_;
  uint32_t count_ = 0;
  ObjectHashTableEntry **buckets_;

 private:
  friend class ObjectHashIterator;
};

class ObjectHashShaModeMap : public ObjectHashMap {
 public:
  explicit ObjectHashShaModeMap(uint32_t bucket_count)
      : ObjectHashMap(bucket_count) {}

  void *Find(const char *) override { return nullptr; }
  int Insert(const char *, void *) override { return 0; }
  void *Remove(const char *) override { return nullptr; }

  // The value of the entry with equal id and mode, else null.
  void *FindMode(const char *id, int32_t mode);
  // 1 when inserted; 0 when (id, mode) is present or the map is full.
  int InsertMode(const char *id, int32_t mode, void *value);

 protected:
  void RehashInsert(ObjectHashTableEntry **buckets,
                    const ObjectHashTableEntry &entry) override;
};

// Walks every entry once, bucket by bucket, each chain from its head. The
// map must not change meanwhile.
class ObjectHashIterator {
 public:
  explicit ObjectHashIterator(const ObjectHashMap *map) : map_(map) {}

  // The next entry (its id and value), or null after the last bucket.
  const ObjectHashTableEntry *Next();

 private:
  const ObjectHashMap *map_;
  const ObjectHashTableEntry *current_ = nullptr;
  int64_t bucket_ = -1;
};

#endif  // QF_VIEWS_OBJECTHASHMAP_H_
