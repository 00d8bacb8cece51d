// Overflow pages: values too long to stay in their leaf entry.
//
// Such a value is stored in a chain of overflow pages of the same file, and
// the leaf entry keeps a 12-byte tag naming the chain, with bit 0 set in the
// entry's flags byte (btnode.h).
//
// Overflow page (P = page size):
//   offset  size  field
//        0    24  node header: magic 49, tree id, kind 4 (0x44 once freed),
//                 lower 32, upper P - 8, generation, own page number
//       24     8  next page of the chain; 0 in the last page
//       32   ...  the next part of the value: P - 40 bytes in every page but
//                 the last, which holds the rest
//      P-8     8  trailer generation
// Overflow tag (the data of a leaf entry with flags bit 0):
//        0     8  first page of the chain
//        8     4  total length of the value
//
// A chain read from a tag is outside input: it must be as long as the tag
// says, name no page 0, no page beyond the file and no page twice, and
// reach only overflow pages that carry their own number; anything else is
// 10 with "BTree is corrupt!", found before any byte of the value is
// delivered or any memory of the tag's length is reserved.
//
// Write order: every page of a new chain reaches the file before its first
// page, and the first page before the leaf that holds the tag; a chain's
// pages are marked free only after the leaf that stopped naming them.
//
// Thread rules: the thread that holds the table's lock.
#ifndef QF_DB_BTOVERFLOW_H_
#define QF_DB_BTOVERFLOW_H_

#include <cstdint>
#include <cstring>

#include "db/btkey.h"
#include "db/btnode.h"

class BTContext;
class BTPageDesc;
class Error;

// The 12-byte tag of a value kept in an overflow chain.
class BTOFDataTag : public BTData {
 public:
  static constexpr uint32_t kSize = 12;

  BTOFDataTag() = default;
  // A tag is a value: copies carry the 12 bytes and the valid flag.
  BTOFDataTag(const BTOFDataTag &other) : BTData() { *this = other; }
  BTOFDataTag &operator=(const BTOFDataTag &other) {
    valid_ = other.valid_;
    std::memcpy(bytes_, other.bytes_, kSize);
    return *this;
  }

  uint32_t Size() const override { return kSize; }
  // Only a length of 12 is taken: the first page and the total length.
  int Set(int copy, uint32_t length, const char *bytes) override;
  int Reserve(uint32_t) override { return 1; }
  int WriteAt(uint32_t, uint32_t, const char *) override { return 1; }
  // The 12 bytes, only whole (offset 0, length 12) and only when valid.
  int ReadAt(uint32_t offset, uint32_t length, char *out) const override;
  char *Buffer() const override { return const_cast<char *>(bytes_); }
  int Compare(const char *, uint32_t) const override { return 0; }
  int Folds() const override { return 0; }

  bool Valid() const { return valid_; }
  uint64_t FirstPage() const;
  uint32_t TotalLength() const;
  void Store(uint64_t first_page, uint32_t total_length);

 private:
  bool valid_ = false;
  char bytes_[kSize] = {};
};

// One page of a chain. It keeps the verify, hasRoom and dumpEntry of the
// base (every overflow page passes verify). Deleting a node deletes the
// nodes after it first.
class BTOverflowNode : public BTNode {
 public:
  static constexpr uint32_t kNextAt = 24;
  static constexpr uint32_t kPartAt = 32;
  static constexpr uint32_t kLower = 32;

  BTOverflowNode(BTContext *ctx, BTPageDesc *d);
  ~BTOverflowNode() override;

  // The bytes of a value one page holds: P - 40.
  static uint32_t Capacity(uint32_t page_size) { return page_size - 40; }

  uint64_t NextPage() const { return Get64(kNextAt); }
  void SetNextPage(uint64_t page) { Put64(kNextAt, page); }

  BTOverflowNode *next = nullptr;
  bool usable = false;
  uint32_t part_offset = 0;
  uint32_t part_length = 0;
};

// A working object for one value: made for writing a new chain, or from a
// tag for reading, checking or freeing an existing one.
class BTOverflowChain {
 public:
  // For writing.
  explicit BTOverflowChain(BTContext *ctx);
  // For reading the chain a tag names.
  BTOverflowChain(BTContext *ctx, const BTOFDataTag &tag);
  BTOverflowChain(BTContext *ctx, uint64_t first_page, uint32_t length);
  BTOverflowChain(const BTOverflowChain &) = delete;
  BTOverflowChain &operator=(const BTOverflowChain &) = delete;
  ~BTOverflowChain() { releaseAll(); }

  // Builds the list of page objects (writing: allocates fresh pages).
  // With v, counts the chain and its pages and records every page in it.
  // 0; 1 no page could be had; 4 no memory; 10 a damaged chain (with
  // "BTree is corrupt!"); 12, 14, 15 a page read status.
  int load(BTCheckRecord *v, Error *e);
  // Writes the value (its length is data's Size) into fresh pages. 1 for a
  // chain made from a tag.
  int write(const BTData &data, Error *e);
  // Delivers the value: with one page and copy 0, data refers into the
  // pinned page; otherwise data reserves the total length and receives
  // each part. 1 when data refuses, or for a chain not made from a tag.
  int read(int copy, BTData *data, Error *e);
  // Continues a CRC-32 over the value's bytes in chain order.
  int checksum(uint32_t *accumulator, Error *e);
  // Stores the first page and the total length in tag and sets bit 0 of
  // the entry flags.
  void makeTag(BTOFDataTag *tag, uint8_t *flags) const;
  // node's page is ordered after the chain's first page.
  int orderBefore(BTNode *node, Error *e);
  // The chain's last page is ordered after node's page.
  int orderAfter(BTNode *node, Error *e);
  // Frees every page of the chain. 0, or the load status.
  int freeAll(Error *e);
  // Loads the chain under v. The load status.
  int verify(BTCheckRecord *v, Error *e);
  // Deletes the page objects (releasing their pages).
  void releaseAll();

  uint64_t FirstPage() const { return first_page_; }
  uint32_t TotalLength() const { return total_length_; }
  BTOverflowNode *First() const { return first_; }

 private:
  int Loaded(Error *e);
  int Damaged(Error *e);

  BTContext *ctx_;
  BTOverflowNode *first_ = nullptr;
  uint64_t first_page_;
  uint32_t total_length_;
  bool reading_;
  bool writing_;
};

#endif  // QF_DB_BTOVERFLOW_H_
