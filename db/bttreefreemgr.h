// The free-page manager of a normal table file: free pages kept as extents
// in a second B-tree of the same file, the free-page tree.
//
// An extent is a run of consecutive free pages. The free-page tree (tree id
// 2; its root page is the meta header's free-tree root) is an ordinary tree
// of node pages (btnode.h) whose leaf entries have an 8-byte key and 8-byte
// data, both unsigned 64-bit values in the machine's byte order:
//   key   the last page of the extent
//   data  its page count
// so the extent {key e, count c} covers pages e - c + 1 to e. Keys order as
// signed 64-bit numbers, not byte by byte (BTFreeData).
//
// Allocation is first fit, starting at the extent that ends at or before
// the requested page and wrapping to the first extent, and takes the low end
// of an extent, so that new pages lie near their neighbours and files stay
// dense at their start. Released runs are joined with a touching predecessor
// and, when one exists, a touching successor.
//
// The tree's own pages come from the end of the file, and the pages it gives
// up while it changes are queued by its context (BTAltContext) and come back
// here at commit, never while the tree is being changed.
//
// Failures inside the manager (a damaged free-page tree) stay on a scratch
// Error, go to the debug output, and are never passed to the caller: an
// allocation then answers 0 (the caller grows the file) and a release leaves
// the pages out of the tree. Extents that cannot describe free pages of the
// file (count 0, page 0 or 1, pages past the last page) are never handed
// out.
//
// Ownership: the manager borrows the alternate context, which its main
// context deletes after it. Every operation makes its own cursor on the
// free-page tree and deletes it before returning.
//
// Thread rules: the thread that holds the file's write lock.
#ifndef QF_DB_BTTREEFREEMGR_H_
#define QF_DB_BTTREEFREEMGR_H_

#include <cstdint>

#include "db/btfreemgr.h"
#include "db/btkey.h"

class BTAltContext;
class BTCursor;
class Error;

// One unsigned 64-bit value, the key or the data of a free-page tree entry.
// Misuse (another length) prints on the debug output at db level 1 and up
// and fails with 1.
class BTFreeData : public BTKey {
 public:
  BTFreeData() = default;
  explicit BTFreeData(uint64_t value) : value_(value) {}

  uint32_t Size() const override { return 8; }
  // Only a length of 8 is taken, always copied.
  int Set(int copy, uint32_t length, const char *bytes) override;
  // Only a length of 8; there is nothing to make.
  int Reserve(uint32_t length) override;
  // Always fails.
  int WriteAt(uint32_t offset, uint32_t length, const char *bytes) override;
  // The 8 bytes for a length of 8 (the offset is ignored).
  int ReadAt(uint32_t offset, uint32_t length, char *out) const override;
  char *Buffer() const override {
    return reinterpret_cast<char *>(const_cast<uint64_t *>(&value_));
  }
  // The value against 8 bytes read as a signed 64-bit number: -1, 0 or 1.
  int Compare(const char *bytes, uint32_t length) const override;
  int Folds() const override { return 0; }

  uint64_t Value() const { return value_; }
  void SetValue(uint64_t value) { value_ = value; }

 private:
  uint64_t value_ = 0;
};

class BTTreeFreeMgr : public BTFreeMgr {
 public:
  explicit BTTreeFreeMgr(BTAltContext *alt) : alt_(alt) {}

  // Records pages first to first + count - 1 as an extent, joined with its
  // neighbours where they touch.
  void Free(uint64_t first, int count) override;
  // The first page of count consecutive free pages, taken from the low end
  // of the first extent large enough, searching from the one that ends at
  // or before near and wrapping once; 0 when none is.
  uint64_t Alloc(int count, uint64_t near, Error *e) override;
  // values[0] is the file's page count; values[1] to values[10] receive the
  // free pages in each tenth of the file (an extent is divided at the tenth
  // boundaries, except single pages and extents starting in the last
  // tenth).
  void Histogram(uint64_t *values, Error *e) override;

  // A position on the free-page tree: an extent read through the cursor.
  // {0, 0} means no extent.
  struct Extent {
    uint64_t last = 0;
    uint64_t count = 0;
    BTCursor *cursor = nullptr;
    bool Empty() const { return last == 0 && count == 0; }
  };

  // The extent with the greatest last page not above near, or {0, 0}; the
  // cursor stands after it (consumed), so nextExtent goes on from there.
  void seekNear(Extent *pos, uint64_t near, Error *e);
  // The extent after the cursor's, or {0, 0} at the end of the tree.
  void nextExtent(Extent *pos, Error *e);
  // Inserts or replaces the extent {pos->last, pos->count}.
  void putExtent(Extent *pos, Error *e);
  // Removes the extent whose last page is pos->last.
  void dropExtent(Extent *pos, Error *e);

 private:
  // Reads the entry under the cursor into pos; what names the failure in
  // the debug line.
  void ReadExtent(Extent *pos, const char *what, Error *e);
  // Whether pos describes pages of the file.
  bool Sound(const Extent &pos, uint64_t last_page) const;
  uint64_t LastPage() const;

  BTAltContext *alt_;
};

#endif  // QF_DB_BTTREEFREEMGR_H_
