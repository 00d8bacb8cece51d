// Sources and sinks of pages for the nodes of a B-tree table file.
//
// A free-page manager hands out runs of consecutive pages for new nodes and
// takes back the pages a tree stopped using. The main context of a file
// (btcontext.h) keeps one manager for its main tree; the free-page tree's
// own context keeps an append manager, which only ever hands out pages at
// the end of the file.
//
// BTAppendFreeMgr grows the file: it raises the meta header's last-page
// word (the pages it names are written when first used) or, in a file that
// holds nothing but page 0, appends one zeroed page. It never takes pages
// back.
//
// Ownership: a manager borrows the cache and the meta-page handle of its
// context, which outlive it.
//
// Thread rules: a manager is used by the thread that holds the file's write
// lock.
#ifndef QF_DB_BTFREEMGR_H_
#define QF_DB_BTFREEMGR_H_

#include <cstdint>

class BTAltContext;
class BTMainContext;
class BTPage;
class BTPageCache;
class Error;

class BTFreeMgr {
 public:
  BTFreeMgr() = default;
  BTFreeMgr(const BTFreeMgr &) = delete;
  BTFreeMgr &operator=(const BTFreeMgr &) = delete;
  virtual ~BTFreeMgr() = default;

  // Takes back count consecutive pages starting at first. Nothing here.
  virtual void Free(uint64_t first, int count);
  // The first of count consecutive pages now owned by the caller, or 0 when
  // none can be had. near is where the caller would like them.
  virtual uint64_t Alloc(int count, uint64_t near, Error *e) = 0;
  // values[0] holds the file's page count; values[1] to values[10] receive
  // the free pages in each tenth of the file. Nothing here.
  virtual void Histogram(uint64_t *values, Error *e);
};

class BTAppendFreeMgr : public BTFreeMgr {
 public:
  BTAppendFreeMgr(BTPageCache *cache, BTPage *meta)
      : cache_(cache), meta_(meta) {}

  // near is ignored: pages come from the end of the file. With a last-page
  // word L, the result is L + 1 and the word becomes L + count; 0 when the
  // pages would lie past what a file can address.
  uint64_t Alloc(int count, uint64_t near, Error *e) override;

 private:
  BTPageCache *cache_;
  BTPage *meta_;
};

// The managers of the main tree are made through these two makers: one for
// a table kept in a fixed-size shared-memory area (BTListFreeMgr: free
// pages threaded through a list, never growing), one for a normal file
// (BTTreeFreeMgr: free extents kept in the free-page tree of alt). The
// caller owns the manager.
BTFreeMgr *NewListFreeMgr(BTMainContext *main);
BTFreeMgr *NewTreeFreeMgr(BTAltContext *alt);

#endif  // QF_DB_BTFREEMGR_H_
