// ViewHash: the scratch index of texts that ViewGen::Reambiguate keeps while
// it walks a view once, so that deciding whether a text was already taken
// costs one probe per line.
//
// The bucket count comes from a fixed list of sizes (PickPrime), so chains
// stay short for any map up to a million lines. The first entry of a chain
// lives in the bucket array; further entries are linked directly behind it.
// Entries borrow their texts (the patterns of the map being walked), which
// must outlive the index.
//
// Thread rules: not locked; an index belongs to one thread.
#ifndef QF_VIEWS_VIEWHASH_H_
#define QF_VIEWS_VIEWHASH_H_

#include <cstdint>
#include <vector>

#include "foundation/strbuf.h"

class ViewHash {
 public:
  // An index sized for line_count texts.
  explicit ViewHash(int line_count);
  ViewHash(const ViewHash &) = delete;
  ViewHash &operator=(const ViewHash &) = delete;
  ~ViewHash();

  // The first of 19, 37, 71, 97, 137, 199, 281, 409, 683, 997, 1487, 2797,
  // 9999, 999999 that is not below line_count; line_count itself above
  // 999999. A count above 2797 is traced (the size is then not a prime).
  static int PickPrime(int line_count);
  // 122949829 plus each byte (unsigned) times 80174, modulo 2^32.
  static uint32_t Hash(const StrPtr &text);

  // The item stored under text, or null.
  void *Find(const StrPtr &text) const;
  // Stores item under text (borrowed) unless the text is already there,
  // which is traced and changes nothing.
  void Add(const StrPtr *text, void *item);

  int Buckets() const { return static_cast<int>(buckets_.size()); }

 private:
  struct Entry {
    uint32_t hash = 0;
    const StrPtr *text = nullptr;  // null: an empty bucket
    void *item = nullptr;
    Entry *next = nullptr;  // owned when set
  };

  const Entry *Lookup(const StrPtr &text, uint32_t hash) const;

  std::vector<Entry> buckets_;
};

#endif  // QF_VIEWS_VIEWHASH_H_
