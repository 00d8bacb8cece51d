// Node pages of a B-tree table file, and the node objects that work on them.
//
// Every page but page 0 is a slotted node page (P = page size; integers in
// the byte order of the machine, little-endian here):
//   offset  size  field
//        0     1  magic 49 ('1')
//        1     1  tree id: 1 main tree, 2 free-page tree, 0 written without
//        2     2  kind: 1 internal, 2 leaf, 4 overflow; + 0x40 once freed
//        4     2  lower: end of the slot array, 24 + 2 * entries
//                 (overflow pages: 32)
//        6     2  upper: start of the entry area; entries lie in
//                 [upper, P - 8); 0 reads as P - 8
//        8     8  generation of the write that last changed the page
//       16     8  the page's own number
//       24   2*n  slots: offset of entry i from the page start, key order
//      P-8     8  trailer: a second copy of the generation
// Entries are packed downwards from P - 8, each taking its length raised to
// a multiple of 8 (pad8); the free space is upper - lower.
//
// Leaf entry, pad8(9 + k + d) bytes:
//        0     4  key length k
//        4     4  data length d
//        8     1  flags: bit 0 the data is a 12-byte overflow tag (u64
//                 first page, u32 total length; btoverflow.h); any other
//                 bit makes the entry invalid
//        9     k  key
//      9+k     d  data
// Internal entry, pad8(12 + k) bytes:
//        0     8  child page
//        8     4  key length k
//       12     k  key
// Entry 0 of an internal node is never compared (nodes made here give it
// key length 0); child i holds the keys from key i up to key i + 1.
//
// Limits: keys and data stay inline while k + d <= L = (P - 24) / 2 - 11
// (4073 for 8192-byte pages); the longest key is L - 12.
//
// Page contents are outside input. Every slot offset, key and data length
// and child page number is checked against the page before it is used; a
// violation gives 10 ("BTree is corrupt!" where an Error is given) and never
// a read or write outside the page.
//
// Node objects: a node pins its page in the cache for its lifetime and
// releases it when deleted, unless the page was handed on (freePage, or a
// node object that replaced it). With copy flag 0, keys and data delivered
// by getKey/getData refer into the pinned page and stay valid only while it
// stays pinned and unchanged. Every change ends with touch(), which stamps
// the page with the write's generation and marks it dirty; pages reach the
// file when the cache writes them, in the order recorded with OrderAfter.
//
// Thread rules: a node and its page are used by the one thread that holds
// the table's lock.
#ifndef QF_DB_BTNODE_H_
#define QF_DB_BTNODE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_set>

#include "db/btkey.h"

class BTContext;
class BTData;
class BTKey;
class BTPageDesc;
class Error;
struct BTReorgSettings;

// A position in one node, as a search leaves it.
struct BTPosition {
  int32_t index_ = 0;
  // 0 on entry index_, 1 before it, 2 after it.
  int32_t relation_ = 0;
  // The path flags as they were when the node was searched.
  int32_t leftmost = 0;
  int32_t rightmost = 0;
  // The node's entry count, as the search read it.
  int32_t count = 0;
};

// What a verification of pages collects. Owned by the caller.
struct BTCheckRecord {
  enum Flag : uint32_t {
    kBadEntry = 0x400,
    kBadChain = 0x800,
    kBadSpace = 0x1000,
  };

  // Marks page as seen; false when it was seen before.
  bool Visit(uint64_t page) { return pages.insert(page).second; }

  std::unordered_set<uint64_t> pages;
  uint64_t chains = 0;          // overflow chains seen
  uint64_t overflow_pages = 0;  // overflow pages seen
  uint32_t flags = 0;
  int fix = 0;  // non-zero: bad entries are removed from their page
  uint32_t checksum = 0;
};

class BTNode {
 public:
  enum Kind : uint16_t {
    kInternal = 1,
    kLeaf = 2,
    kOverflow = 4,
    kFreed = 0x40,
  };
  enum Result : int {
    kOk = 0,
    kFailed = 1,
    kNoRoom = 6,
    kDamaged = 10,
  };

  static constexpr uint8_t kMagic = 49;
  static constexpr uint32_t kHeaderBytes = 24;
  static constexpr uint32_t kTrailerBytes = 8;
  static constexpr uint32_t kLeafEntryHeader = 9;
  static constexpr uint32_t kInternalEntryHeader = 12;
  static constexpr uint32_t kMaxPageSize = 65536;

  static constexpr uint64_t Pad8(uint64_t x) { return (x + 7) & ~uint64_t{7}; }
  // zlib's CRC-32 of n bytes, continuing acc (0 starts afresh).
  static uint32_t Crc32(uint32_t acc, const char *bytes, uint64_t n);
  // The inline limit L of a page size.
  static constexpr uint32_t InlineLimit(uint32_t page_size) {
    return (page_size - 24) / 2 - 11;
  }

  BTNode(const BTNode &) = delete;
  BTNode &operator=(const BTNode &) = delete;
  // Releases the page unless it was handed on.
  virtual ~BTNode();

  // A search makes and deletes a node object for every level it visits, so
  // the storage of deleted leaf and internal node objects is kept on a
  // short per-thread list for the next one rather than going back to the
  // allocator each time. Objects of another size go straight to the
  // allocator. An object may be deleted by another thread than made it.
  static void *operator new(std::size_t size);
  static void *operator new(std::size_t size, const std::nothrow_t &) noexcept;
  static void operator delete(void *p, std::size_t size) noexcept;

  // 0 good, 1 a bad entry was found, 10 the page is unusable.
  virtual int verify(BTCheckRecord *v);
  // Whether an entry of x bytes (leaf: key + data; internal: key) fits.
  virtual int hasRoom(uint64_t x);
  virtual void dumpEntry(int index);

  // A leaf or internal node object over a pinned page (taking over the
  // pin), or null, after a diagnostic line, when the page holds neither or
  // its header is damaged; the caller then still holds the pin.
  static BTNode *makeNode(BTContext *ctx, BTPageDesc *d);
  // Sets page up as an empty node of kind: zeroes it, writes its own
  // number, the tree id, magic, lower and upper, and touches it.
  void init(uint16_t kind);
  // Stamps the page with the write's generation and marks it dirty.
  void touch();
  // Marks the page freed, touches it and hands it to the context's
  // free-page manager; the object no longer holds it.
  void freePage();
  // Copies src's page over dest's (keeping dest's own number) and returns
  // the node object for dest: dest itself when the kinds agree, else a new
  // object that replaces it (dest deleted). Null with a message when either
  // is an overflow page, or when the copy holds no node; dest then stays
  // the caller's.
  static BTNode *copyFrom(BTNode *dest, BTNode *src, Error *e);
  // Records that this page must reach the file after other's.
  void OrderAfter(BTNode *other);
  void OrderAfter(BTPageDesc *other);

  // Entry count and free bytes (0 when the header is damaged).
  int count() const;
  int freeSpace() const;
  // Bytes the node occupies with its header and trailer: lower + P - upper.
  uint32_t used() const;

  // Binary search for key. leftmost and rightmost are in-out path flags:
  // they stay set only while the key lies left of every key (right of every
  // key) of the node. *pos also carries the entry count. 0, or 10 for a
  // damaged page.
  int search(const BTKey &key, BTPosition *pos, int32_t *leftmost,
             int32_t *rightmost) const;
  // Sets holder to the key of entry index (leaf or internal). 0 or Set's
  // result; 1 with "Internal BTree system failure!" for another kind or an
  // index out of range; 10 with "BTree is corrupt!" for a damaged entry.
  int getKey(BTKey *holder, int copy, int index, Error *e) const;
  // Whether the node's own keys place key inside it (*inside): a leaf's
  // from its first key to its last, an internal node's from key 1 up to,
  // not including, its last key (entry 0's key is never compared). An open
  // side (the edge of the tree) is not compared; a node with no keys to
  // compare holds key only when both sides are open. 0, or 10 for a
  // damaged page or entry.
  int encloses(const BTKey &key, bool open_low, bool open_high,
               bool *inside) const;
  // Compares key with the node's last key (the sign in *result; 0 when the
  // node has no key to compare) and sets *count. 0, or 10 for a damaged
  // page or entry.
  int compareLast(const BTKey &key, int *result, int *count) const;

  // Inserts an entry of header bytes, key and data (either may be null) at
  // index. 1 when the index is past the count, the entry does not fit or a
  // key or data read fails; the page is then unchanged.
  // With placed, *placed is set to where the key's bytes (followed by the
  // data's) now lie on the page.
  int insertEntry(const BTKey *key, const BTData *data, const char *header,
                  uint32_t header_length, int index,
                  const char **placed = nullptr);
  // Removes entry index and closes the gap. With a checksum, the entry's
  // CRC-32 (key, then data or the overflow chain's contents) continues the
  // accumulator; an overflow entry's chain pages are freed. 1 for an index
  // out of range or a page that is not leaf or internal; 10 for a damaged
  // entry or chain; the page is unchanged on failure.
  int removeEntry(int index, uint32_t *checksum, Error *e);
  // Removes only slot index; the entry's bytes stay as a gap.
  int removeSlot(int index);

  // Distributes old_node's entries and one new entry at position index
  // over the empty nodes left and right of the same kind (leaf: {key, data,
  // flags}; internal: {child, key}). old_node is not changed. 0 success; 1
  // the entries do not fit (left and right hold part and are the caller's
  // to discard); 10 old_node's page is damaged.
  static int split(BTNode *old_node, BTNode *left, BTNode *right,
                   const BTKey *key, const BTData *data, uint64_t child,
                   uint8_t flags, int index);

  // Diagnostic dump on the debug output.
  void dump();

  bool IsLeaf() const { return is_leaf_; }
  bool IsInternal() const { return is_internal_; }
  bool IsOverflow() const { return is_overflow_; }
  BTContext *Context() const { return ctx_; }
  BTPageDesc *Descriptor() const { return desc_; }
  char *Page() const { return page_; }
  uint32_t PageSize() const { return page_size_; }
  // The descriptor's page number; 0 once handed on.
  uint64_t PageNumber() const;
  // Header fields as stored.
  uint16_t Kind() const {
    uint16_t kind;
    std::memcpy(&kind, page_ + kKindAt, sizeof(kind));
    return kind;
  }
  uint8_t TreeIdByte() const;
  void SetTreeIdByte(uint8_t id);
  uint16_t Lower() const;
  uint16_t Upper() const;  // 0 read as P - 8
  int64_t Generation() const;
  uint64_t OwnNumber() const;
  // Forgets the page without releasing it (its pin goes with it).
  BTPageDesc *Detach();

 protected:
  BTNode(BTContext *ctx, BTPageDesc *d);

  // insertEntry with the key's and data's sizes (k, d) known.
  int PlaceEntry(const BTKey *key, uint64_t k, const BTData *data, uint64_t d,
                 const char *header, uint32_t header_length, int index,
                 const char **placed);
  // PlaceEntry on a page whose bounds (lower, upper) were just checked.
  int PlaceWithin(uint32_t lower, uint32_t upper, const BTKey *key, uint64_t k,
                  const BTData *data, uint64_t d, const char *header,
                  uint32_t header_length, int index, const char **placed);

  // Header offsets read by the inline readers.
  static constexpr uint32_t kKindAt = 2;
  static constexpr uint32_t kLowerAt = 4;
  static constexpr uint32_t kUpperAt = 6;
  static constexpr uint32_t kSlotsAt = 24;
  // The smallest page that holds a header, a slot, an entry and the trailer.
  static constexpr uint32_t kMinPageSize = 64;

  // lower and upper when they describe a slotted page of whole slots (both
  // 0 when they do not).
  bool Bounds(uint32_t *lower, uint32_t *upper) const;
  uint32_t SlotOffset(int i) const;
  void SetSlotOffset(int i, uint32_t offset);
  void SetLower(uint32_t lower);
  void SetUpper(uint32_t upper);
  uint32_t Get32(uint32_t at) const;
  uint64_t Get64(uint32_t at) const;
  void Put32(uint32_t at, uint32_t v);
  void Put64(uint32_t at, uint64_t v);

  // A checked view of one entry.
  struct Entry {
    uint32_t offset = 0;
    uint32_t key_length = 0;
    uint32_t data_length = 0;  // leaf
    uint8_t flags = 0;         // leaf
    uint64_t child = 0;        // internal
    uint32_t size = 0;         // padded bytes
    const char *key = nullptr;
    const char *data = nullptr;
  };
  // Entry i of a leaf or internal page, checked to lie whole inside the
  // entry area; false when it does not (or i is out of range).
  bool EntryAt(int i, Entry *out) const;
  // EntryAt for a page whose bounds were checked: i within [0, count) and
  // upper the checked upper bound.
  bool EntryWithin(int i, uint32_t upper, Entry *out) const;
  // The key of entry i (within [0, count)) of a leaf (leaf) or internal
  // page whose bounds were checked, end = P - 8 and upper the checked upper
  // bound, with the checks of EntryWithin; false when the entry does not lie
  // whole inside the page. Static, so that a search keeps the page in
  // registers across its compares.
  static bool KeyOnPage(const char *page, uint32_t end, uint32_t upper, int i,
                        bool leaf, const char **key, uint32_t *key_length);

  BTContext *ctx_;
  BTPageDesc *desc_;
  char *page_;
  char *header_;
  char *trailer_;
  uint32_t page_size_;
  bool is_leaf_ = false;
  bool is_internal_ = false;
  bool is_overflow_ = false;
};

class BTLeafNode : public BTNode {
 public:
  BTLeafNode(BTContext *ctx, BTPageDesc *d) : BTNode(ctx, d) {}

  // An empty leaf on page (0: a page from the context's getFreePage; else
  // that page, a page past the end of the file being a new one). Null with
  // "Allocation failure in db!" when no page can be had.
  static BTLeafNode *newLeaf(BTContext *ctx, Error *e, uint64_t page);

  int verify(BTCheckRecord *v) override;
  int hasRoom(uint64_t x) override;
  void dumpEntry(int index) override;

  // 6 when the entry does not fit; else as insertEntry, with the 9-byte
  // entry header {k, d, flags}.
  int insertLeafEntry(const BTKey &key, const BTData &data, int index,
                      uint8_t flags, const char **placed = nullptr);
  // The same with the key's and data's sizes given (k = key.Size(),
  // d = data.Size()).
  int insertLeafEntry(const BTKey &key, uint32_t k, const BTData &data,
                      uint32_t d, int index, uint8_t flags,
                      const char **placed);
  // The usual insert of a row: insertLeafEntry with flags 0, refused with
  // 6 unless the leaf also has room for reserve more bytes (hasRoom(k + d +
  // reserve)). One look at the page's bounds serves the room test and the
  // placing, which every insert would otherwise repeat.
  int insertIfRoom(const BTKey &key, uint32_t k, const BTData &data,
                   uint32_t d, uint64_t reserve, int index,
                   const char **placed);
  // Delivers entry index's data: inline data through Set (its result), an
  // overflow value read from its chain. 10 for an index past the count or
  // a damaged entry or chain.
  int getData(int index, int copy, BTData *data, Error *e) const;
  // The data as getData, then the key.
  int getKeyData(int index, int copy, BTKey *key, BTData *data, Error *e) const;
  // What getInlineKeyData remembers of the last page whose bounds held.
  // The verdict of the bounds check depends on nothing but the page size
  // and the lower and upper words, so a page that shows the same three
  // needs no second check. All zero remembers nothing (a count of 0 lets no
  // index through, as the check of a page of size 0 would).
  struct CheckedBounds {
    uint32_t page_size = 0;
    uint32_t words = 0;  // lower and upper as they lie on the page
    uint32_t upper = 0;  // the checked upper bound
    int32_t count = 0;
  };
  // getKeyData's common case, the one step of a scan: when the object is a
  // leaf's, the page's bounds hold, index lies in [0, count) and the entry
  // lies whole on the page with its data inline, sets *count and delivers
  // the data, then the key (the first failing Set's result). -1, with
  // nothing delivered, for anything else. With checked, the bounds check is
  // skipped for a page it describes, and recorded there for any other page
  // that passes it. Key and Data are BTKey and BTData or holders derived
  // from them: with a holder's own type its Set is a direct call.
  template <class Key, class Data>
  int getInlineKeyData(int index, int copy, Key *key, Data *data, int *count,
                       CheckedBounds *checked = nullptr) const;
  // Overwrites an inline entry whose key and data lengths are those given.
  // 1 (page untouched) for an index out of range, an overflow entry, a
  // length that differs or a read that fails.
  int replaceInPlace(int index, uint32_t *checksum, const BTKey &key,
                     const BTData &data);
};

class BTInternalNode : public BTNode {
 public:
  BTInternalNode(BTContext *ctx, BTPageDesc *d) : BTNode(ctx, d) {}

  // An empty internal node, as newLeaf.
  static BTInternalNode *newInternal(BTContext *ctx, Error *e, uint64_t page);

  int verify(BTCheckRecord *v) override;
  // With "db.internal.repair" set, gaps are recovered before giving up.
  int hasRoom(uint64_t x) override;
  void dumpEntry(int index) override;

  // The child page of entry index; 0 with "Internal BTree system failure!"
  // out of range, 0 with "BTree is corrupt!" for a damaged entry.
  uint64_t retrieveEntry(int index, Error *e) const;
  // Inserts {child, holder's key} at index. 1 when index is past the count
  // or the entry does not fit.
  int insertRef(const BTKey &holder, uint64_t child, int index);
  // Writes {child, key length 0} as the only entry; 1 when not empty.
  int insertFirstRef(uint64_t child);
  // Points entry index at child (touching the page only on a change).
  void replaceRef(uint64_t child, int index, Error *e);

  // Bytes of gaps in the entry area (0 for a damaged page).
  int recoverableSpace() const;
  // Compacts the entry area in key order; the bytes regained.
  int recoverSpace();

  // Whether the node is nearly full and its children lie out of page order.
  bool shouldResequence(Error *e, const BTReorgSettings *settings) const;
  // A new internal node on fresh pages, with its children copied onto the
  // pages right after it in key order; the old children are freed once
  // every one was copied. Null on failure (this node and its children stay
  // in place).
  BTInternalNode *resequence(Error *e);

  // Moves donor's entries into receiver, with the separator's key on the
  // donor's first child between them. 0 done; 1 refused (nodes unchanged)
  // or failed.
  static int mergeInternal(BTInternalNode *receiver, BTInternalNode *donor,
                           const BTKey *separator, Error *e);
  // split() of an internal node whose new entry is {right's page, holder's
  // key} at index.
  static int splitInternal(BTInternalNode *old_node, BTInternalNode *left,
                           BTInternalNode *right_new, const BTKey &holder,
                           BTNode *right, int index);
};

// The bounds check runs on every step of a search or a scan, hence inline.
inline bool BTNode::Bounds(uint32_t *lower, uint32_t *upper) const {
  *lower = 0;
  *upper = 0;
  if (!desc_ || page_size_ < kMinPageSize || page_size_ > kMaxPageSize) {
    return false;
  }
  uint16_t lo16, up16;
  std::memcpy(&lo16, page_ + kLowerAt, sizeof(lo16));
  std::memcpy(&up16, page_ + kUpperAt, sizeof(up16));
  const uint32_t lo = lo16;
  const uint32_t up = up16 ? up16 : page_size_ - kTrailerBytes;
  if (lo < kHeaderBytes || lo > up || up > page_size_ - kTrailerBytes ||
      (lo - kHeaderBytes) % 2 != 0) {
    return false;
  }
  *lower = lo;
  *upper = up;
  return true;
}

inline int BTNode::count() const {
  uint32_t lower, upper;
  if (!Bounds(&lower, &upper)) return 0;
  return static_cast<int>((lower - kHeaderBytes) / 2);
}

// The one step of a scan, hence inline: the checks of EntryWithin for a
// leaf entry, spelled out on the page.
template <class Key, class Data>
inline int BTLeafNode::getInlineKeyData(int index, int copy, Key *key,
                                        Data *data, int *count,
                                        CheckedBounds *checked) const {
  if (!is_leaf_ || !desc_) return -1;
  static_assert(kUpperAt == kLowerAt + 2);
  uint32_t words;
  std::memcpy(&words, page_ + kLowerAt, sizeof(words));
  const uint32_t end = page_size_ - kTrailerBytes;
  uint32_t upper;
  int n;
  if (checked && checked->words == words && checked->page_size == page_size_)
      [[likely]] {
    upper = checked->upper;
    n = checked->count;
  } else {
    uint32_t lower;
    if (!Bounds(&lower, &upper)) return -1;
    n = static_cast<int>((lower - kHeaderBytes) / 2);
    if (checked) *checked = {page_size_, words, upper, n};
  }
  if (index < 0 || index >= n) return -1;
  uint16_t off16;
  std::memcpy(&off16, page_ + kSlotsAt + 2 * index, sizeof(off16));
  const uint32_t off = off16;
  if (off < upper || off + kLeafEntryHeader > end) return -1;
  uint32_t k, d;
  std::memcpy(&k, page_ + off, sizeof(k));
  std::memcpy(&d, page_ + off + 4, sizeof(d));
  if (page_[off + 8] != 0) return -1;  // flags: overflow or invalid
  if (off + Pad8(uint64_t{kLeafEntryHeader} + k + d) > end) return -1;
  *count = n;
  const char *key_bytes = page_ + off + kLeafEntryHeader;
  const int rc = data->Set(copy, d, key_bytes + k);
  if (rc) return rc;
  return key->Set(copy, k, key_bytes);
}

#endif  // QF_DB_BTNODE_H_
