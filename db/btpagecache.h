// The page cache of one B-tree table file, and the handle on its meta page.
//
// BTPageCache keeps a budget of page buffers (BTPageDesc), found through a
// 53-bucket hash on the page number and reused in least-recently-used order.
// It owns the file's BTPageFile and forwards the file lock to it. Changed
// (dirty) pages are written back oldest first, each after the pages listed
// as having to reach the file before it (AddWriteOrder), and page 0, the
// meta page, always last. Pages that go out one after another with
// consecutive numbers are passed to the file in one system call (a page
// that waits for none of them may join in front). When another process may have changed the file the whole
// cache is thrown away (Invalidate).
//
// BTPage is the handle through which the B-tree file and its contexts read
// and change the meta header in page 0: the generation that tells a process
// whether its cache is current, the owner word that marks a write in
// progress, and the other header words.
//
// Meta header (page 0; the rest of the page is zero):
//   offset  size  field
//        0     4  magic 0xEDFF (0xEE00-0xEE09 newer formats; 0xEDB6 and
//                 0x53162 older ones; 0xFFED0000 the other byte order)
//        4     4  level: 0 or 1 accepted, 2 or more from a later version
//        8     4  page size
//       12     4  case stamp: the creating server's case mode + 1; 0 unset
//       16     8  last page handed out; 0 means page count - 1
//       24     8  root page of the free-page tree; 0 none
//       32     8  generation, raised at the end of every write
//       40     4  flags: bit 0, the file keeps a checksum of its main tree
//       44     4  toggled bits: the checksum, changed with XOR
//       48     4  owner: thread id of the write in progress; 0 none;
//                 0xFFFFFFFF when the file keeps no owner
//       52     4  bad-release count: writes found never ended
//
// The owner/generation cycle: a writer's first change claims the file (a
// new generation is started, the owner word takes the thread id, and page 0
// is written at once so that other processes see the claim before any other
// page changes); pages changed meanwhile carry the new generation; the end
// of the write clears the owner, stores the generation and the flush writes
// page 0 last. A process that takes the lock and finds another generation,
// or an owner, drops its cache (HasChanged).
//
// Page request statuses (GetPage): 0 found or read; 1 the page is not in
// the file (only when a missing page is allowed); 2 the page is not in the
// file; 4 no buffer could be had (or, on a memory disk, the page is not in
// the block); 12, 14, 15, 16 as BTPageFile::ReadPage. A page whose read came
// back 12, 14, 15 or 16 is returned for the caller to judge but is never
// found again: the next request reads it afresh.
//
// Ownership: the cache owns its descriptors, their buffers (not those of a
// memory-disk block, which the caller owns) and the page file (not the
// descriptor it reads, which the B-tree file opens and closes). Descriptors
// handed out stay the cache's; callers pin them by GetPage and unpin them by
// Release, and release every page before Invalidate (a page still pinned
// there is dropped from the cache but never freed). Destroying the cache
// does not flush; the owner flushes first.
//
// Thread rules: one thread uses a cache at a time (the thread that holds
// the file's lock). Other processes are kept out by the file lock; the
// generation and owner words tell them whether their cached pages are still
// those in the file.
#ifndef QF_DB_BTPAGECACHE_H_
#define QF_DB_BTPAGECACHE_H_

#include <cstdint>
#include <cstring>
#include <memory>

#include "db/btpagefile.h"
#include "foundation/vararray.h"

class BTPageCache;
class Error;

// One page buffer of a cache.
class BTPageDesc {
 public:
  BTPageDesc(const BTPageDesc &) = delete;
  BTPageDesc &operator=(const BTPageDesc &) = delete;

  char *Buffer() const { return buffer_; }
  uint32_t Size() const { return size_; }
  // -1 when the buffer holds no page.
  int64_t PageNumber() const { return page_; }
  int PinCount() const { return pin_; }
  bool IsDirty() const { return dirty_; }
  // The buffer belongs to a memory-disk block: never freed, read or written.
  bool IsExternal() const { return external_; }
  BTPageCache *Cache() const { return cache_; }
  // The buffer is known to be all zero bytes: it was filled blank for a page
  // beyond the end of the file and nothing has marked it changed since.
  bool IsBlank() const { return blank_; }
  // Pages that must reach the file before this one, and those waiting for
  // this one (BTPageDesc pointers).
  const VarArray &Before() const { return before_; }
  const VarArray &After() const { return after_; }

 private:
  friend class BTPageCache;
  friend class BTPage;
  BTPageDesc(BTPageCache *cache, char *buffer, uint32_t size, bool external)
      : buffer_(buffer), size_(size), external_(external), cache_(cache) {}

  char *buffer_;
  uint32_t size_;
  int64_t page_ = -1;
  int32_t pin_ = 0;
  bool dirty_ = false;
  bool writing_ = false;  // its prerequisites are being written
  bool on_free_list_ = false;
  bool external_;
  bool failed_read_ = false;  // contents not those of the page: not findable
  bool blank_ = false;
  bool queued_ = false;  // in the cache's queued run; dirty until it went out
  VarArray before_;
  VarArray after_;
  BTPageCache *cache_;
  BTPageDesc *lru_next_ = nullptr;  // also the free list's links
  BTPageDesc *lru_prev_ = nullptr;
  BTPageDesc *hash_next_ = nullptr;
  BTPageDesc *hash_prev_ = nullptr;
};

class BTPageCache {
 public:
  static constexpr int kBuckets = 53;

  // Clears a page buffer of size bytes.
  static void ZeroPage(char *buffer, uint32_t size);

  enum PageStatus : int {
    kPageFound = 0,
    kPageMissingAllowed = 1,
    kPageMissing = 2,
    kPageNoBuffer = 4,
    kPageShort = 12,
    kPageTorn = 14,
    kPageNewer = 15,
    kPageMisplaced = 16,
  };

  // Lock kinds.
  enum LockKind : int {
    kLockRead = 1,
    kLockPeek = 2,  // takes no file lock
    kLockWrite = 3,
  };

  // Results of Flush, WriteOne and Lock besides 0 and 1.
  static constexpr int kNotExclusive = 8;

  // Makes the cache and its page file over fd. A file that is not a regular
  // file gives "BTree is corrupt!" in *e and an unusable cache (no page
  // file). The page count is read from the file's size.
  BTPageCache(int fd, uint32_t page_size, int64_t budget,
              BTPageFile::ReadHook read_hook, BTPageFile::WriteHook write_hook,
              void *hook_owner, Error *e);
  BTPageCache(const BTPageCache &) = delete;
  BTPageCache &operator=(const BTPageCache &) = delete;
  ~BTPageCache();

  bool Usable() const { return page_file_ != nullptr; }

  // For a table kept in shared memory, on a fresh cache: n pages numbered 0
  // to n-1 over consecutive page-size slices of block (caller's; or buffers
  // of the cache's own when block is null). Nothing is ever read from or
  // written to the file afterwards, and Invalidate does nothing.
  void SetMemoryDisk(char *block, int64_t n);

  // Page n, pinned, or null (see the statuses above). allow_missing makes a
  // page beyond the end of the file come back zero-filled with status 1
  // (and no error recorded) instead of null with status 2.
  BTPageDesc *GetPage(int64_t n, int *status, int allow_missing, Error *e);
  // Page n pinned when it is cached (and its contents are the page's);
  // null otherwise. Reads nothing.
  BTPageDesc *FindPage(int64_t n);
  // Appends a zeroed page to the file and returns it pinned; null on
  // failure (or on a memory disk).
  BTPageDesc *getNewPage(Error *e);
  // Unpins a page.
  void Release(BTPageDesc *d);
  // Marks a page changed: its dirty flag and the cache's has-dirty flag.
  void MarkDirty(BTPageDesc *d) {
    d->dirty_ = true;
    d->blank_ = false;
    // Contents set by the caller are the page's from now on.
    d->failed_read_ = false;
    has_dirty_ = 1;
  }
  // Records that earlier must reach the file before later.
  void AddWriteOrder(BTPageDesc *later, BTPageDesc *earlier);

  // The number of pages in the file, which is also the number the next new
  // page receives; read from the file's size when not known.
  int64_t PageCount();

  // Drops every cached page (dirty contents unwritten), keeping page 0 when
  // keep_meta is set; buffers beyond the budget are freed. Nothing on a
  // memory disk.
  void Invalidate(int keep_meta);

  // Takes the file lock for kind (peek takes none): 0, 1 or 8, as
  // BTPageFile::Lock.
  int Lock(int kind, int no_wait, Error *e, BTPageFile::KeepWaiting keep,
           void *context);
  // Waits until no writer holds the file (a shared lock taken and let go);
  // nothing while this cache holds the lock. Returns whether *e failed.
  int WaitForWriter(Error *e);
  // Writes every dirty page, oldest first, each after its prerequisites,
  // page 0 last; with sync, makes them durable when anything was written
  // since the last sync. 0, 1 (a page could not be written; the rest stay
  // dirty) or 8 (dirty pages but no exclusive lock: nothing written).
  int Flush(int sync, Error *e);
  // Writes one page (after its prerequisites) as Flush would.
  int WriteOne(BTPageDesc *d, int sync, Error *e);
  // Flushes without sync, lets go of the file lock and forgets the page
  // count. 0, or the failure (the lock stays held after a failed flush).
  int Unlock(Error *e);

  BTPageFile *PageFile() const { return page_file_; }
  uint32_t PageSize() const { return page_size_; }
  int64_t Budget() const { return budget_; }
  int64_t BuffersAllocated() const { return allocated_; }
  bool HasDirtyPages() const { return has_dirty_ != 0; }
  bool IsMemoryDisk() const { return memory_disk_ != 0; }

  // Statistics, reset by ResetStatistics.
  uint64_t NewPages() const { return stats_[0]; }
  uint64_t PageWrites() const { return stats_[1]; }
  uint64_t PageReads() const { return stats_[2]; }
  uint64_t PageRequests() const { return stats_[3]; }
  uint64_t PageReleases() const { return stats_[4]; }
  void ResetStatistics();

 private:
  struct Bucket {
    BTPageDesc *first = nullptr;
    BTPageDesc *last = nullptr;
  };

  BTPageDesc *NewDescriptor(char *buffer, bool external);
  void FreeDescriptor(BTPageDesc *d);
  BTPageDesc *GetBuffer(Error *e);
  // Takes v (unpinned, clean) out of the hash and the LRU list for reuse.
  BTPageDesc *Evict(BTPageDesc *v);
  // A new buffer and descriptor, counted as allocated; null when there is
  // no memory.
  BTPageDesc *NewBuffer();
  // A buffer for a page read ahead: a free one, a new one within the
  // budget, or the least recently used clean, unpinned page's; else null.
  BTPageDesc *SpareBuffer();
  // Reads the missing page n into d, with the pages after it that are not
  // cached into spare buffers in the same call; those that came in whole
  // join the cache unpinned. Page n's read status; *last_read becomes the
  // last page read.
  int ReadAhead(int64_t n, BTPageDesc *d, int64_t *last_read, Error *e);
  void ResetDescriptor(BTPageDesc *d);
  void DropOrderLinks(BTPageDesc *d);
  bool WriteDescriptor(BTPageDesc *d, Error *e);
  // Writes the run of pages WriteDescriptor queued; only then are they
  // clean. On failure they stay dirty. Nothing is queued when a public call
  // returns.
  bool WriteQueued(Error *e);
  int SyncIfWritten(int sync, Error *e);
  // Whether page n certainly lies past the end of the file.
  bool PastFileEnd(int64_t n);

  void LruAppend(BTPageDesc *d);
  void LruRemove(BTPageDesc *d);
  void FreePush(BTPageDesc *d);
  BTPageDesc *FreePop();
  void HashPushFront(BTPageDesc *d);
  void HashRemove(BTPageDesc *d);
  BTPageDesc *HashFind(int64_t n) const;

  BTPageFile *page_file_ = nullptr;
  uint32_t page_size_;
  int64_t budget_;
  int64_t allocated_ = 0;
  int64_t page_count_ = 0;
  uint32_t page_count_known_ = 0;
  // Pages 0 to file_end_ - 1 may hold bytes in the file; -1 unknown. Known
  // only under an exclusive lock (no other process can grow the file then),
  // so that a new page past it is made blank without a read.
  int64_t file_end_ = -1;
  // The last page read for a miss; a miss for the page after it reads
  // ahead.
  int64_t last_miss_ = -2;
  static constexpr uint32_t kReadAheadBytes = 256 * 1024;
  static constexpr int kMaxReadAhead = 64;
  // Pages WriteDescriptor took but not yet passed to the file: a run of
  // consecutive page numbers, which goes out in one system call before any
  // other write or read. A page joins at the end, or at the front when it
  // does not wait for any page of the run. They stay dirty meanwhile, so
  // that nothing takes them for written.
  static constexpr int kMaxQueued = 64;
  BTPageDesc *queued_[kMaxQueued];
  int queued_count_ = 0;
  BTPageDesc *lru_first_ = nullptr;  // least recently used
  BTPageDesc *lru_last_ = nullptr;
  BTPageDesc *free_first_ = nullptr;
  BTPageDesc *free_last_ = nullptr;
  Bucket buckets_[kBuckets];
  uint32_t written_since_sync_ = 0;
  uint32_t has_dirty_ = 0;
  uint32_t memory_disk_ = 0;
  uint64_t stats_[6] = {};
};

// The handle on the meta header in page 0 of a cache. It holds page 0
// pinned from construction to Release. A handle over any other page, or
// without cache or descriptor, is empty: every getter gives 0.
class BTPage {
 public:
  static constexpr uint32_t kMagic = 0xEDFF;
  static constexpr uint32_t kMagicSwapped = 0xFFED0000;
  static constexpr uint32_t kNoOwner = 0xFFFFFFFF;
  static constexpr uint32_t kHeaderBytes = 56;

  // Judges the header in the cached page 0: magic 0xEDFF at level 0 or 1 is
  // valid; the other byte order at such a level is valid and swapped (its
  // first eight words are converted in place); an all-zero header is usable
  // but not valid; any other magic is not usable.
  BTPage(BTPageCache *cache, BTPageDesc *d);
  BTPage(const BTPage &) = delete;
  BTPage &operator=(const BTPage &) = delete;

  // Unpins page 0; the handle is empty afterwards.
  void Release();

  // 0 for 0xEDFF (or no header), 16 for a newer format, 17 for an older
  // one, 10 for anything else.
  int HeaderStatus() const;
  // 13 when the level is 2 or more, else 0.
  int LevelStatus() const;

  bool Usable() const { return usable_; }
  bool Valid() const { return valid_; }
  bool Swapped() const { return swapped_; }
  BTPageDesc *Descriptor() const { return desc_; }

  uint32_t Magic() const;
  uint32_t Level() const;
  uint32_t PageSize() const;
  uint32_t CaseStamp() const;
  // The handle's current generation.
  int64_t Generation() const { return desc_ ? current_ : 0; }
  int64_t PendingGeneration() const { return pending_; }
  // The generation word in the header.
  int64_t HeaderGeneration() const;
  uint32_t Owner() const;
  int64_t FreeRoot() const;
  // Flags bit 0: the file keeps a checksum of its main tree. Asked on
  // every insert, hence inline.
  uint32_t ChecksumFlag() const {
    if (!header_) return 0;
    uint32_t flags;
    std::memcpy(&flags, header_ + kFlagsAt, sizeof(flags));
    return flags & 1;
  }
  uint32_t ToggledBits() const;
  uint32_t BadReleaseCount() const;
  // The last-page word, or the page count - 1 when it is 0.
  int64_t LastPage() const;
  // The last-page word as the header holds it.
  int64_t LastPageWord() const;

  // Starts a new generation unless one is pending; returns the pending one.
  // Pages changed while a write is under way carry it.
  int64_t NextGeneration() {
    if (!pending_) pending_ = ++current_;
    return pending_;
  }
  // Makes a pending generation current.
  void CommitGeneration();

  // Writes a fresh header (level 1, generation 1, flags 1; owner the calling
  // thread, or none with no_owner) and marks page 0 dirty. 1 when the handle
  // is not usable, else 0.
  int InitHeader(uint32_t page_size, int no_owner);
  // Run when a write lock is taken: unless page 0 reads back unchanged with
  // no owner, claims the file and commits the claim's generation.
  void BeginWrite(Error *e);
  // Run before the final flush of a write: clears the owner and stores the
  // write's generation. The owner commits it after the flush.
  void EndWrite();
  // Run before the first change of a write: see the cycle above. 1 when
  // there was nothing to do, else 0.
  int Claim();
  // Run when a lock is taken: 1 when page 0 in the file differs from the
  // cached one (or cannot be read) or a writer's owner word is set.
  int HasChanged(Error *e);

  // Setters of header words; each claims the file (or marks page 0 dirty
  // when there is nothing to claim).
  void SetCaseStamp(uint32_t value);
  // Raises the last-page word to value when value is beyond the current
  // last page and returns the old last page; 0 and no change otherwise.
  int64_t SetLastPage(int64_t value);
  void SetFreeRoot(int64_t page);
  // XORs bits into the toggled-bits word.
  void ToggleFlags(uint32_t bits);

  // Claims the file, then marks d dirty.
  void MarkDirty(BTPageDesc *d) {
    // Only the first change of a write has anything to claim.
    if (header_ && !cache_->HasDirtyPages()) Claim();
    if (d) d->Cache()->MarkDirty(d);
  }
  // Records that page 0 goes to the file before d (page 0 is written last
  // by a flush anyway; the pair is only recorded).
  void MetaWrittenBefore(BTPageDesc *d);

 private:
  uint32_t Get32(int offset) const;
  int64_t Get64(int offset) const;
  void Put32(int offset, uint32_t v);
  void Put64(int offset, int64_t v);
  void MarkMetaDirty();
  // Reads page 0 from the file again; whether it was read whole with the
  // same generation word as the cached one. A page read whole replaces the
  // cached contents (unless they hold unwritten changes); a failed read
  // leaves them and makes page 0 be read afresh on its next request.
  bool RereadUnchanged(Error *e);

  BTPageCache *cache_ = nullptr;
  BTPageDesc *desc_ = nullptr;
  char *page_ = nullptr;
  // Offset of the header's flags word.
  static constexpr int kFlagsAt = 40;

  char *header_ = nullptr;
  bool usable_ = false;
  bool valid_ = false;
  bool swapped_ = false;
  int64_t current_ = 0;
  int64_t pending_ = 0;
  std::unique_ptr<char[]> scratch_;  // one page, for re-reads of page 0
};

#endif  // QF_DB_BTPAGECACHE_H_
