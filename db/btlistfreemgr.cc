/*
 * Pops and pushes single pages on the free list threaded through the pages of a shared-memory
 * table. Alloc reads the list head from the meta page, takes the head page's link word and stores
 * it as the new head. Free walks the released run, marks each page's kind word freed and links it
 * to the previous head, then stores the last page as the head. Both reach pages only through
 * ReadPage, which pins a page only when the cache returns exactly the page asked for.
 */
#include "db/btlistfreemgr.h"

#include <cstdint>
#include <cstring>

#include "db/btcontext.h"
#include "db/btnode.h"
#include "db/btpagecache.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"

namespace {

// Offset of the u16 node kind word in a page; Free ORs BTNode::kFreed into it.
constexpr uint32_t kKindAt = 2;

// memcpy reads and writes the u64 at any alignment, in host byte order.
uint64_t Load64(const char *p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

void Store64(char *p, uint64_t v) { std::memcpy(p, &v, sizeof(v)); }

// Page n pinned when it is there to be read; null otherwise (released).
BTPageDesc *ReadPage(BTPageCache *cache, uint64_t n, Error *e) {
  // Page 0 ends the list and is never read; numbers above INT64_MAX cannot be passed to the
  // cache's signed page number.
  if (!cache || n == 0 || n > static_cast<uint64_t>(INT64_MAX)) return nullptr;
  int status;
  BTPageDesc *d = cache->GetPage(static_cast<int64_t>(n), &status, 0, e);
  // A non-zero status or a different page number means the cache did not deliver the page asked
  // for, so it is released and null returned.
  if (d && (status != 0 || static_cast<uint64_t>(d->PageNumber()) != n)) {
    cache->Release(d);
    return nullptr;
  }
  return d;
}

}  // namespace

uint64_t BTListFreeMgr::Alloc(int count, uint64_t, Error *e) {
  if (count != 1) {
    TunableTable::DebugPrint("LISTFREEMGR cnt != 1\n");
    return 0;
  }
  // Without a meta page, top stays 0 and the call fails with the notice below.
  BTPage *meta = main_->getMeta(e);
  uint64_t top = meta ? static_cast<uint64_t>(meta->FreeRoot()) : 0;
  if (DebugLevel(kDebugDb) > 6) {
    TunableTable::DebugPrint("listAlloc top is %lld\n",
                             static_cast<long long>(top));
  }
  uint64_t result = 0;
  if (top) {
    // An unreadable head page leaves the list head as it was, and Alloc returns 0.
    if (BTPageDesc *d = ReadPage(main_->Cache(), top, e)) {
      uint64_t next = Load64(d->Buffer() + kNextAt);
      meta->SetFreeRoot(static_cast<int64_t>(next));
      if (DebugLevel(kDebugDb) > 6) {
        TunableTable::DebugPrint("listAlloc new top is %lld\n",
                                 static_cast<long long>(next));
      }
      // Records a write order between the meta page and the popped page in the cache before the
      // page is let go.
      meta->MetaWrittenBefore(d);
      main_->Cache()->Release(d);
      result = top;
    }
  }
  if (DebugLevel(kDebugDb) > 4) {
    TunableTable::DebugPrint("List Alloc %d ret %lld\n", count,
                             static_cast<long long>(result));
  }
  if (!result) {
    TunableTable::DebugPrint("NOTICE: shared memory page allocation failed\n");
  }
  return result;
}

void BTListFreeMgr::Free(uint64_t first, int count) {
  if (DebugLevel(kDebugDb) > 4) {
    TunableTable::DebugPrint("ListFree Return pg %lld cnt %d\n",
                             static_cast<long long>(first), count);
  }
  if (count <= 0 || first == 0) return;
  // Errors from getting the meta page or reading pages go to this local Error and are dropped;
  // Free reports nothing to its caller.
  Error scratch;
  BTPage *meta = main_->getMeta(&scratch);
  if (!meta) return;
  uint64_t top = static_cast<uint64_t>(meta->FreeRoot());
  if (DebugLevel(kDebugDb) > 6) {
    TunableTable::DebugPrint("listFree top is %lld\n",
                             static_cast<long long>(top));
  }
  BTPageCache *cache = main_->Cache();
  // Example: first 10, count 3, head 5: page 10 links to 5, 11 to 10, 12 to 11, and 12 becomes the
  // head.
  for (int i = 0; i < count; ++i) {
    uint64_t page = first + static_cast<uint64_t>(i);
    BTPageDesc *d = ReadPage(cache, page, &scratch);
    if (!d) return;
    char *p = d->Buffer();
    uint16_t kind;
    std::memcpy(&kind, p + kKindAt, sizeof(kind));
    // A page a node freed already carries the mark.
    kind |= BTNode::kFreed;
    std::memcpy(p + kKindAt, &kind, sizeof(kind));
    Store64(p + kNextAt, top);
    cache->Release(d);
    top = page;
  }
  meta->SetFreeRoot(static_cast<int64_t>(top));
}
