#include "db/btfreemgr.h"

#include <cstdint>

#include "db/btlistfreemgr.h"
#include "db/btpagecache.h"
#include "db/bttreefreemgr.h"

void BTFreeMgr::Free(uint64_t, int) {}

void BTFreeMgr::Histogram(uint64_t *, Error *) {}

uint64_t BTAppendFreeMgr::Alloc(int count, uint64_t, Error *e) {
  if (count < 1 || !meta_ || !cache_) return 0;
  int64_t last = meta_->LastPage();
  if (last < 0) return 0;
  if (last != 0) {
    // The header word is outside input: pages past what a file offset can
    // reach are never handed out.
    int64_t limit = INT64_MAX / static_cast<int64_t>(cache_->PageSize());
    if (last > limit - count) return 0;
    meta_->SetLastPage(last + count);
    return static_cast<uint64_t>(last) + 1;
  }
  // Only page 0 is in the file: the first page is written out at once.
  if (count != 1) return 0;
  BTPageDesc *d = cache_->getNewPage(e);
  if (!d) return 0;
  int64_t page = d->PageNumber();
  meta_->SetLastPage(page);
  cache_->Release(d);
  return static_cast<uint64_t>(page);
}

BTFreeMgr *NewListFreeMgr(BTMainContext *main) {
  return new BTListFreeMgr(main);
}

BTFreeMgr *NewTreeFreeMgr(BTAltContext *alt) { return new BTTreeFreeMgr(alt); }
