// Tree contexts: everything the node and cursor code needs to know about one
// tree of a B-tree table file.
//
// A context names the file's page cache and page size, the tree's id and
// root page, the meta-page handle, and where new pages come from and freed
// pages go. It carries the status word through which a file reports why it
// can no longer be used, the cached root node, and the counters of splits
// and resequencing.
//
//   BTMainContext  the main tree of a file (tree id 1, root page 1). Its
//                  pages come from a free-page manager and, failing that,
//                  from the end of the file; a table kept in shared memory
//                  (no-grow) never grows.
//   BTAltContext   the free-page tree (tree id 2) of a file in tree mode,
//                  made by the main context on first need. Its own pages
//                  always come from the end of the file, and the pages it
//                  gives up while it changes are handed to the main context
//                  only at commit, never while the free-page tree is being
//                  changed.
//
// Status words and their messages (MsgBt): 1 "BTree is corrupt!", 2 "could
// not be opened or created", 3 internal usage, 4 allocation failure, 5
// variation, 6 later version, anything else internal system failure. A
// status once set stays set; the file reports it on every later operation
// through checkStatus.
//
// Page results: node and context operations return 0 for success, 1 for a
// failure described in the Error, 10 for a damaged page or tree (with
// "BTree is corrupt!" where an Error is given), 15 when a page is newer than
// the meta page (the file re-reads and retries), and the cache's page
// statuses otherwise.
//
// Ownership: a context owns its cached root node, its meta-page handle, its
// free-page manager and the alternate context; it borrows the page cache,
// which the B-tree file owns and which outlives it. The checksum change
// accumulated by the main tree's updates reaches the meta header at commit.
//
// Thread rules: a context is used by the one thread that holds its file's
// lock.
#ifndef QF_DB_BTCONTEXT_H_
#define QF_DB_BTCONTEXT_H_

#include <cstdint>
#include <memory>

#include "db/btchecksumbatch.h"

class BTAltContext;
class BTData;
class BTKey;
class BTAppendFreeMgr;
class BTFreeMgr;
class BTNode;
class BTPage;
class BTPageCache;
class BTPageDesc;
class Error;
struct BTCheckRecord;

// Whether and how far a leaf's parent is rewritten with its children on
// consecutive pages. Owned by the table; a context only borrows it.
struct BTReorgSettings {
  // Rewrite when more than this fraction of the children break the page
  // order ("db.reorg.misorder" / 100).
  double misorder = 0.8;
  // Consider only nodes with at most this fraction of the page free
  // ("db.reorg.occup" / 100).
  double occupancy = 0.08;
  // Child pages rewritten so far.
  uint32_t pages = 0;
};

class BTContext {
 public:
  // Tree descents and tree walks give up past this many levels: a deeper
  // tree can only come from a damaged file (a child cycle, for one).
  static constexpr int kMaxDepth = 64;

  enum TreeId : uint32_t { kMainTree = 1, kFreeTree = 2 };

  BTContext(const BTContext &) = delete;
  BTContext &operator=(const BTContext &) = delete;
  virtual ~BTContext();

  // The meta-page handle; null when page 0 cannot be read or holds no valid
  // header.
  virtual BTPage *getMeta(Error *e) = 0;
  // The meta-page handle only when page 0 is already cached.
  virtual BTPage *peekMeta() = 0;
  // Finishes a write transaction of the tree. Returns whether *e failed.
  virtual int commit(Error *e) = 0;
  // A pinned page for a new node, or null.
  virtual BTPageDesc *getFreePage(Error *e) = 0;
  // Frees the page a node held and releases the descriptor. Returns 0.
  virtual int freePage(BTPageDesc *d);
  // Frees a page by number.
  virtual void freePageNumber(uint64_t page) = 0;
  // The first of count consecutive free pages, or 0.
  virtual uint64_t allocPages(int count, uint64_t near, Error *e) = 0;
  // Drops the cached root (and, on the main context, the meta handle), so
  // that they are read again after the cache was invalidated.
  virtual void reset();
  // The meta-page handle as getMeta gives it, without the virtual call
  // once this context keeps the handle (the main context does): every
  // change of a page asks for it.
  BTPage *Meta(Error *e) { return meta_ ? meta_ : getMeta(e); }
  // Whether updates keep the file checksum (never on the free-page tree).
  virtual int checksumOn() { return 0; }
  // An entry of n bytes (key, then data) was placed: its CRC-32 goes into
  // the file checksum when updates keep one. One call for the question and
  // the change, as every insert asks both.
  virtual void entryPlaced(const char *bytes, uint32_t n) {
    if (checksumOn()) toggleEntryChecksum(bytes, n);
  }
  // Adds a change of the file checksum (XOR).
  virtual void toggleChecksum(uint32_t value) { (void)value; }
  // Adds the CRC-32 of an entry (key bytes, then data bytes) to the file
  // checksum; the base computes it at once and hands it to toggleChecksum.
  virtual void toggleEntryChecksum(const BTKey &key, const BTData &data);
  // The same for an entry whose key and data lie together in n bytes.
  virtual void toggleEntryChecksum(const char *bytes, uint32_t n);

  // The root node, cached. Null on failure, with *status 15 (the root page
  // is newer than the meta page: no message) or 10 after the reason was set
  // as the context's status and its message added to *e.
  BTNode *getRootNode(int *status, Error *e);
  // A new node object for a page of this tree (the caller owns it), or null
  // with *status: 10 for a page that holds no node (or is page 0), 15 for a
  // page newer than the meta page, else the cache's status.
  BTNode *readnode(uint64_t page, int *status, Error *e);
  // Adds the status's message when the status is set; returns whether it
  // is.
  int checkStatus(Error *e) {
    if (status_ == 0) return 0;
    ReportStatus(e);
    return 1;
  }
  // Gives up the cached root without deleting it (the caller takes it).
  BTNode *takeRoot();
  // Counts one resequenced node with its children.
  void countResequence(uint32_t children);
  // Zeroes the split and resequencing counters.
  void clearStats();

  // Walks the tree from its root and verifies every node and overflow
  // chain into *v (pages, counts, flags, checksum; with v->fix bad entries
  // are removed). 0 good, 1 bad entries found, 10 damaged (a page that
  // holds no node, a child named twice or a cycle, a tree deeper than
  // kMaxDepth), with "BTree is corrupt!" added; 15 as readnode.
  int checkTree(BTCheckRecord *v, Error *e);

  uint32_t Status() const { return status_; }
  void SetStatus(uint32_t status) { status_ = status; }
  uint32_t FreePercent() const { return free_percent_; }
  void SetFreePercent(uint32_t percent) { free_percent_ = percent; }
  BTPageCache *Cache() const { return cache_; }
  void SetCache(BTPageCache *cache) { cache_ = cache; }
  uint32_t PageSize() const { return page_size_; }
  void SetPageSize(uint32_t size) { page_size_ = size; }
  uint64_t RootPage() const { return root_page_; }
  uint32_t TreeId() const { return tree_id_; }
  BTReorgSettings *ReorgSettings() const { return reorg_; }
  void SetReorgSettings(BTReorgSettings *settings) { reorg_ = settings; }

  uint64_t ResequencedNodes() const { return resequenced_nodes_; }
  uint64_t ResequencedPages() const { return resequenced_pages_; }
  uint64_t LeafSplits() const { return leaf_splits_; }
  uint64_t InternalSplits() const { return internal_splits_; }
  void CountLeafSplit() { ++leaf_splits_; }
  void CountInternalSplit() { ++internal_splits_; }

  // A work area of at least size bytes for node rewrites, made on first
  // use and kept; null when it cannot be had.
  char *Scratch(uint32_t size);

 protected:
  BTContext(uint32_t tree_id, uint64_t root_page)
      : root_page_(root_page), tree_id_(tree_id) {}

  uint32_t status_ = 0;
  uint32_t free_percent_ = 0;
  BTPageCache *cache_ = nullptr;
  BTNode *root_ = nullptr;
  uint64_t root_page_;
  uint32_t page_size_ = 0;
  uint32_t tree_id_;
  uint64_t resequenced_nodes_ = 0;
  uint64_t resequenced_pages_ = 0;
  BTReorgSettings *reorg_ = nullptr;
  uint64_t leaf_splits_ = 0;
  uint64_t internal_splits_ = 0;
  // The meta-page handle when this context keeps one (the main context,
  // over its page 0 while the header is valid).
  BTPage *meta_ = nullptr;

 private:
  // Adds the message of the (set) status.
  void ReportStatus(Error *e);
  // Sets the context's status (1 when the root page came back, 5 when none
  // did), adds its message and reports 10 (or the read status).
  void FailRoot(uint32_t why, int read_status, int *status, Error *e);
  int CheckSubtree(uint64_t page, int depth, BTCheckRecord *v, Error *e);

  std::unique_ptr<char[]> scratch_;
  uint32_t scratch_size_ = 0;
};

class BTMainContext final : public BTContext {
 public:
  // no_grow: the table lives in a fixed-size shared-memory area; the file
  // never grows and its free pages form a list.
  explicit BTMainContext(uint32_t no_grow = 0);
  ~BTMainContext() override;

  BTPage *getMeta(Error *e) override;
  BTPage *peekMeta() override;
  // Commits the free-page tree first, then XORs the pending checksum change
  // into the meta header's toggled-bits word.
  int commit(Error *e) override;
  // From the free-page manager (near page 2), else a new page at the end of
  // the file (not with no-grow).
  BTPageDesc *getFreePage(Error *e) override;
  void freePageNumber(uint64_t page) override;
  // From the free-page manager near near ("db.page.migrate" moves requests
  // aimed at the file's tail to its start), else at the end of the file
  // (not with no-grow).
  uint64_t allocPages(int count, uint64_t near, Error *e) override;
  void reset() override;
  // Bit 0 of the meta header's flags.
  int checksumOn() override;
  void toggleChecksum(uint32_t value) override { pending_checksum_ ^= value; }
  // Gathers the entry's CRC-32 until commit (btchecksumbatch.h).
  void toggleEntryChecksum(const BTKey &key, const BTData &data) override;
  void toggleEntryChecksum(const char *bytes, uint32_t n) override {
    entry_checksums_.AddBytes(bytes, n);
  }
  void entryPlaced(const char *bytes, uint32_t n) override;

  // Makes the free-page manager (and, in tree mode, the alternate context)
  // once.
  void ensureFreeMgr();
  // Takes over mgr as the free-page manager in place of the one
  // ensureFreeMgr would make (the alternate context is still made in tree
  // mode when needed).
  void SetFreeMgr(BTFreeMgr *mgr);

  BTAltContext *Alt() const { return alt_; }
  BTFreeMgr *FreeMgr() const { return free_mgr_; }
  // The checksum change that commit would apply.
  uint32_t PendingChecksum() {
    pending_checksum_ ^= entry_checksums_.Take();
    return pending_checksum_;
  }
  uint32_t NoGrow() const { return no_grow_; }

 private:
  // A handle over page 0 kept when its header is valid.
  BTPage *AdoptMeta(BTPageDesc *d);
  // checksumOn when the meta handle is not held yet.
  int ChecksumOnUnheld();

  BTAltContext *alt_ = nullptr;
  BTFreeMgr *free_mgr_ = nullptr;
  uint32_t pending_checksum_ = 0;
  BTChecksumBatch entry_checksums_;
  uint32_t no_grow_;
  bool free_mgr_made_ = false;
};

class BTAltContext : public BTContext {
 public:
  // Takes the free-page tree's root from the meta header; when there is
  // none yet, creates it as an empty leaf at the end of the file and records
  // it there. When no page can be had the tree stays without root and
  // getRootNode fails with "Allocation failure in db!".
  explicit BTAltContext(BTMainContext *main);
  ~BTAltContext() override;

  BTPage *getMeta(Error *e) override;
  BTPage *peekMeta() override;
  // Hands the pages given up meanwhile to the main context.
  int commit(Error *e) override;
  // A new page at the end of the file.
  BTPageDesc *getFreePage(Error *e) override;
  // Queued until commit.
  void freePageNumber(uint64_t page) override;
  uint64_t allocPages(int count, uint64_t near, Error *e) override;
  void reset() override;

  BTMainContext *Main() const { return main_; }
  int DelayedCount() const { return delayed_count_; }

 private:
  BTAppendFreeMgr *AppendMgr();
  void DelayedFrees();

  BTMainContext *main_;
  BTAppendFreeMgr *append_ = nullptr;
  std::unique_ptr<uint64_t[]> delayed_;
  int delayed_count_ = 0;
  int delayed_capacity_ = 0;
};

#endif  // QF_DB_BTCONTEXT_H_
