// The free-page manager of a table kept in a fixed-size shared-memory area.
//
// Such a table never grows: every page it will ever use exists from the
// start, and the pages not in use form a singly linked list threaded through
// the pages themselves. Each allocation pops one page, each release pushes
// pages, one page read apiece; no tree is involved.
//
// List format:
//   meta header, offset 24 (u64)  the first free page; 0 when none
//   free page, offset 2 (u16)     the node kind with 0x40 set
//   free page, offset 24 (u64)    the next free page; 0 at the end
// (the rest of a free page keeps whatever the node held).
//
// Released pages are changed in place in the shared area and are not marked
// dirty: a memory-disk cache never writes them anyway.
//
// Ownership: the manager borrows the main context (and through it the cache
// and the meta-page handle), which outlives it.
//
// Thread rules: the thread that holds the file's write lock.
#ifndef QF_DB_BTLISTFREEMGR_H_
#define QF_DB_BTLISTFREEMGR_H_

#include <cstdint>

#include "db/btfreemgr.h"

class BTMainContext;
class Error;

class BTListFreeMgr : public BTFreeMgr {
 public:
  // Byte offset of the next-page link in a free page.
  static constexpr uint32_t kNextAt = 24;

  explicit BTListFreeMgr(BTMainContext *main) : main_(main) {}

  // Pushes count consecutive pages, first to first + count - 1, so that the
  // last of them heads the list. A page that cannot be read stops the
  // release and leaves the list head as it was (pages already linked stay
  // changed).
  void Free(uint64_t first, int count) override;
  // Pops the head of the list. Only a count of 1 is served ("LISTFREEMGR
  // cnt != 1" otherwise); near is ignored. 0 when the list is empty or its
  // head cannot be read.
  uint64_t Alloc(int count, uint64_t near, Error *e) override;

 private:
  BTMainContext *main_;
};

#endif  // QF_DB_BTLISTFREEMGR_H_
