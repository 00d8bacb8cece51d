#include "db/btpagecache.h"

#include <emmintrin.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "db/msgbt.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/memoryend.h"
#include "foundation/tunabletable.h"

namespace {

constexpr uint32_t kRegularFile = 0x8000;

// Header word offsets.
constexpr int kMagicAt = 0;
constexpr int kLevelAt = 4;
constexpr int kPageSizeAt = 8;
constexpr int kCaseStampAt = 12;
constexpr int kLastPageAt = 16;
constexpr int kFreeRootAt = 24;
constexpr int kGenerationAt = 32;
constexpr int kToggledAt = 44;
constexpr int kOwnerAt = 48;
constexpr int kBadReleaseAt = 52;

int BucketOf(int64_t n) {
  return static_cast<int>(static_cast<uint64_t>(n) % BTPageCache::kBuckets);
}

BTPageDesc *At(const VarArray &list, int i) {
  return static_cast<BTPageDesc *>(list.Get(i));
}

bool Contains(const VarArray &list, const BTPageDesc *d) {
  for (int i = 0; i < list.Count(); ++i) {
    if (list.Get(i) == d) return true;
  }
  return false;
}

// Removes d from list; the last entry takes its place.
void RemoveFrom(VarArray *list, const BTPageDesc *d) {
  int n = list->Count();
  for (int i = 0; i < n; ++i) {
    if (list->Get(i) == d) {
      list->Replace(i, list->Get(n - 1));
      list->Truncate(n - 1);
      return;
    }
  }
}

uint32_t CallingThread() { return static_cast<uint32_t>(gettid()); }

}  // namespace

// --- BTPageCache ---

BTPageCache::BTPageCache(int fd, uint32_t page_size, int64_t budget,
                         BTPageFile::ReadHook read_hook,
                         BTPageFile::WriteHook write_hook, void *hook_owner,
                         Error *e)
    : page_size_(page_size), budget_(budget) {
  // A page must at least hold the meta header; a size beyond an int cannot
  // be read in one request.
  if (page_size < BTPage::kHeaderBytes || page_size > 0x40000000) {
    if (e) e->AddMessage(MsgBt::kCorrupt);
    return;
  }
  page_file_ = new BTPageFile(fd, static_cast<int>(page_size), read_hook,
                              write_hook, hook_owner);
  BTFileStat st;
  page_file_->Stat(&st);
  if ((st.mode & 0xF000) != kRegularFile) {
    delete page_file_;
    page_file_ = nullptr;
    if (e) e->AddMessage(MsgBt::kCorrupt);
    return;
  }
  page_count_ = st.size / page_size;
}

BTPageCache::~BTPageCache() {
  for (BTPageDesc *d = lru_first_; d;) {
    BTPageDesc *next = d->lru_next_;
    FreeDescriptor(d);
    d = next;
  }
  for (BTPageDesc *d = free_first_; d;) {
    BTPageDesc *next = d->lru_next_;
    FreeDescriptor(d);
    d = next;
  }
  delete page_file_;
}

BTPageDesc *BTPageCache::NewDescriptor(char *buffer, bool external) {
  return new BTPageDesc(this, buffer, page_size_, external);
}

void BTPageCache::FreeDescriptor(BTPageDesc *d) {
  if (!d->external_) delete[] d->buffer_;
  delete d;
}

// --- Lists ---

void BTPageCache::LruAppend(BTPageDesc *d) {
  d->lru_next_ = nullptr;
  d->lru_prev_ = lru_last_;
  if (lru_last_) {
    lru_last_->lru_next_ = d;
  } else {
    lru_first_ = d;
  }
  lru_last_ = d;
}

void BTPageCache::LruRemove(BTPageDesc *d) {
  if (d->lru_prev_) {
    d->lru_prev_->lru_next_ = d->lru_next_;
  } else {
    lru_first_ = d->lru_next_;
  }
  if (d->lru_next_) {
    d->lru_next_->lru_prev_ = d->lru_prev_;
  } else {
    lru_last_ = d->lru_prev_;
  }
  d->lru_next_ = d->lru_prev_ = nullptr;
}

// A loop of vector stores costs what memset costs here, but memset's string
// instruction counts as one instruction per byte under callgrind, which would
// make the benchmark's instruction figures say nothing about the rest of an
// insert.
void BTPageCache::ZeroPage(char *buffer, uint32_t size) {
  const __m128i zero = _mm_setzero_si128();
  for (uint32_t at = 0; at + 64 <= size; at += 64) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(buffer + at), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(buffer + at + 16), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(buffer + at + 32), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(buffer + at + 48), zero);
  }
  if (size % 64) std::memset(buffer + size - size % 64, 0, size % 64);
}

void BTPageCache::FreePush(BTPageDesc *d) {
  d->on_free_list_ = true;
  d->lru_prev_ = nullptr;
  d->lru_next_ = free_first_;
  if (free_first_) {
    free_first_->lru_prev_ = d;
  } else {
    free_last_ = d;
  }
  free_first_ = d;
}

BTPageDesc *BTPageCache::FreePop() {
  BTPageDesc *d = free_first_;
  if (!d) return nullptr;
  free_first_ = d->lru_next_;
  if (free_first_) {
    free_first_->lru_prev_ = nullptr;
  } else {
    free_last_ = nullptr;
  }
  d->lru_next_ = d->lru_prev_ = nullptr;
  d->on_free_list_ = false;
  return d;
}

void BTPageCache::HashPushFront(BTPageDesc *d) {
  Bucket &b = buckets_[BucketOf(d->page_)];
  d->hash_prev_ = nullptr;
  d->hash_next_ = b.first;
  if (b.first) {
    b.first->hash_prev_ = d;
  } else {
    b.last = d;
  }
  b.first = d;
}

void BTPageCache::HashRemove(BTPageDesc *d) {
  Bucket &b = buckets_[BucketOf(d->page_)];
  if (d->hash_prev_) {
    d->hash_prev_->hash_next_ = d->hash_next_;
  } else {
    b.first = d->hash_next_;
  }
  if (d->hash_next_) {
    d->hash_next_->hash_prev_ = d->hash_prev_;
  } else {
    b.last = d->hash_prev_;
  }
  d->hash_next_ = d->hash_prev_ = nullptr;
}

BTPageDesc *BTPageCache::HashFind(int64_t n) const {
  for (BTPageDesc *d = buckets_[BucketOf(n)].first; d; d = d->hash_next_) {
    if (d->page_ == n) return d;
  }
  return nullptr;
}

// --- Write order ---

void BTPageCache::AddWriteOrder(BTPageDesc *later, BTPageDesc *earlier) {
  if (!later || !earlier || later == earlier) return;
  if (!Contains(later->before_, earlier)) later->before_.Put(earlier);
  if (!Contains(earlier->after_, later)) earlier->after_.Put(later);
}

// Both lists are kept symmetric (x in d's "before" list exactly when d is in
// x's "after" list), so no list ever names a descriptor that was reset or
// freed.
void BTPageCache::DropOrderLinks(BTPageDesc *d) {
  for (int i = 0; i < d->before_.Count(); ++i) {
    RemoveFrom(&At(d->before_, i)->after_, d);
  }
  for (int i = 0; i < d->after_.Count(); ++i) {
    RemoveFrom(&At(d->after_, i)->before_, d);
  }
  d->before_.Clear();
  d->after_.Clear();
}

void BTPageCache::ResetDescriptor(BTPageDesc *d) {
  DropOrderLinks(d);
  d->page_ = -1;
  d->pin_ = 0;
  d->dirty_ = false;
  d->writing_ = false;
  d->on_free_list_ = false;
  d->failed_read_ = false;
  d->blank_ = false;
  d->queued_ = false;
  d->hash_next_ = d->hash_prev_ = nullptr;
  d->lru_next_ = d->lru_prev_ = nullptr;
}

namespace {

// Whether a page names no other page: a leaf none of whose entries keeps
// its value in an overflow chain. Only such a page may reach the file ahead
// of pages written before it.
bool NamesNoPage(const char *page, uint32_t size) {
  constexpr uint32_t kSlots = 24;
  constexpr int kLeaf = 2;
  uint16_t kind, lower;
  std::memcpy(&kind, page + 2, 2);
  std::memcpy(&lower, page + 4, 2);
  if ((kind & 0x1F) != kLeaf || lower < kSlots || lower > size) return false;
  for (uint32_t at = kSlots; at + 2 <= lower; at += 2) {
    uint16_t off;
    std::memcpy(&off, page + at, 2);
    if (uint32_t{off} + 9 > size || (page[off + 8] & 1)) return false;
  }
  return true;
}

}  // namespace

bool BTPageCache::WriteDescriptor(BTPageDesc *d, Error *e) {
  // Under way further up, or already in the queued run.
  if (d->writing_ || d->queued_) return true;
  d->writing_ = true;
  // Newest prerequisite first. Writing one takes it (and whatever it drags
  // along) off this list, so the index is pulled back within the list.
  for (int i = d->before_.Count() - 1; i >= 0; --i) {
    if (i >= d->before_.Count()) {
      i = d->before_.Count();
      continue;
    }
    BTPageDesc *p = At(d->before_, i);
    // The meta page always goes last, by the flush.
    if (!p->dirty_ || p->page_ == 0) continue;
    if (!WriteDescriptor(p, e)) {
      d->writing_ = false;
      return false;
    }
  }
  d->writing_ = false;
  bool waits_for_queued = false;
  for (int i = 0; i < d->before_.Count(); ++i) {
    BTPageDesc *p = At(d->before_, i);
    if (p->queued_) waits_for_queued = true;
    RemoveFrom(&p->after_, d);
  }
  d->before_.Clear();

  ++stats_[1];
  if (d->external_ || memory_disk_) {
    d->dirty_ = false;
    for (int i = 0; i < d->after_.Count(); ++i) {
      RemoveFrom(&At(d->after_, i)->before_, d);
    }
    d->after_.Clear();
    return true;
  }
  // The page joins the queued run when it follows it, or precedes it and
  // waits for none of its pages (a split's two halves, written newest
  // first); otherwise the run goes out first.
  if (queued_count_ > 0 && queued_count_ < kMaxQueued &&
      d->page_ == queued_[0]->page_ - 1 && !waits_for_queued &&
      NamesNoPage(d->buffer_, page_size_)) {
    std::memmove(queued_ + 1, queued_, queued_count_ * sizeof(queued_[0]));
    queued_[0] = d;
    ++queued_count_;
    d->queued_ = true;
    return true;
  }
  if (queued_count_ > 0 &&
      (queued_count_ == kMaxQueued ||
       d->page_ != queued_[queued_count_ - 1]->page_ + 1) &&
      !WriteQueued(e)) {
    return false;
  }
  // What waits for it may join the run behind it. It stays dirty until its
  // bytes are in the file: no eviction or flush takes it for clean.
  queued_[queued_count_++] = d;
  d->queued_ = true;
  return true;
}

bool BTPageCache::WriteQueued(Error *e) {
  if (queued_count_ == 0) return true;
  const int n = queued_count_;
  queued_count_ = 0;
  const int64_t first = queued_[0]->page_;
  for (int i = 0; i < n; ++i) queued_[i]->queued_ = false;
  int ok;
  if (n == 1) {
    ok = page_file_->WritePage(first, queued_[0]->buffer_, e);
  } else {
    char *buffers[kMaxQueued];
    for (int i = 0; i < n; ++i) buffers[i] = queued_[i]->buffer_;
    ok = page_file_->WritePages(first, buffers, n, e);
  }
  if (!ok) {
    file_end_ = -1;  // a failed write may still have grown the file
    has_dirty_ = 1;
    return false;
  }
  if (file_end_ >= 0 && first + n > file_end_) file_end_ = first + n;
  for (int i = 0; i < n; ++i) {
    BTPageDesc *d = queued_[i];
    d->dirty_ = false;
    for (int j = 0; j < d->after_.Count(); ++j) {
      RemoveFrom(&At(d->after_, j)->before_, d);
    }
    d->after_.Clear();
  }
  return true;
}

// --- Buffers and pages ---

BTPageDesc *BTPageCache::GetBuffer(Error *e) {
  if (BTPageDesc *d = FreePop()) {
    ResetDescriptor(d);
    return d;
  }
  if (allocated_ >= budget_) {
    for (BTPageDesc *v = lru_first_; v; v = v->lru_next_) {
      if (v->pin_ > 0) continue;
      if (v->dirty_) {
        bool written = WriteDescriptor(v, e);
        if (!WriteQueued(e) || !written) return nullptr;
        written_since_sync_ = 1;
      }
      return Evict(v);
    }
  }
  // Every buffer is pinned (or the budget allows more): grow past it.
  return NewBuffer();
}

BTPageDesc *BTPageCache::Evict(BTPageDesc *v) {
  HashRemove(v);
  LruRemove(v);
  ResetDescriptor(v);
  return v;
}

BTPageDesc *BTPageCache::NewBuffer() {
  char *buffer = NewArrayOrNull<char>(page_size_);
  if (!buffer) return nullptr;
  ++allocated_;
  return NewDescriptor(buffer, false);
}

BTPageDesc *BTPageCache::SpareBuffer() {
  if (BTPageDesc *d = FreePop()) {
    ResetDescriptor(d);
    return d;
  }
  if (allocated_ < budget_) return NewBuffer();
  // Only a clean page may make way: a guess never costs a write.
  for (BTPageDesc *v = lru_first_; v; v = v->lru_next_) {
    if (v->pin_ == 0 && !v->dirty_ && !v->writing_ && !v->before_.Count() &&
        !v->after_.Count()) {
      return Evict(v);
    }
  }
  return nullptr;
}

int BTPageCache::ReadAhead(int64_t n, BTPageDesc *d, int64_t *last_read,
                           Error *e) {
  // Pages read one after another are read the same way ahead of need, a run
  // a system call: a scan of a table asks for them in that order.
  int want = static_cast<int>(kReadAheadBytes / page_size_);
  if (budget_ / 8 < want) want = static_cast<int>(budget_ / 8);
  if (want > kMaxReadAhead) want = kMaxReadAhead;
  // The lock keeps the file's length: no buffer is taken for pages past
  // its end, so that opening a table of a page or two costs a page or two.
  BTFileStat st;
  if (page_file_->Stat(&st) == 0) {
    const int64_t left = (st.size + page_size_ - 1) / page_size_ - n;
    if (left < want) want = left > 1 ? static_cast<int>(left) : 1;
  }
  BTPageDesc *ahead[kMaxReadAhead];
  char *buffers[kMaxReadAhead];
  buffers[0] = d->buffer_;
  int count = 1;
  while (count < want && !HashFind(n + count)) {
    BTPageDesc *x = SpareBuffer();
    if (!x) break;
    ahead[count] = x;
    buffers[count] = x->buffer_;
    ++count;
  }
  int good = 0;
  int rs = page_file_->ReadPages(n, buffers, count, &good, e);
  for (int i = 1; i < count; ++i) {
    BTPageDesc *x = ahead[i];
    if (rs != BTPageFile::kReadOk || i > good) {
      FreePush(x);
      continue;
    }
    x->page_ = n + i;
    HashPushFront(x);
    LruAppend(x);
    *last_read = n + i;
  }
  return rs;
}

BTPageDesc *BTPageCache::GetPage(int64_t n, int *status, int allow_missing,
                                 Error *e) {
  *status = kPageFound;
  ++stats_[3];
  if (!page_file_) {
    *status = kPageNoBuffer;
    return nullptr;
  }
  BTPageDesc *d = HashFind(n);
  bool fresh = false;
  if (!d) {
    // Every page of a memory disk is in the block; there is nothing to
    // read, and evicting would drop a page of the shared table.
    if (memory_disk_) {
      *status = kPageNoBuffer;
      return nullptr;
    }
    d = GetBuffer(e);
    if (!d) {
      *status = kPageNoBuffer;
      return nullptr;
    }
    d->page_ = n;
    fresh = true;
  } else if (!d->failed_read_) {
    if (d != lru_last_) {
      LruRemove(d);
      LruAppend(d);
    }
    ++d->pin_;
    return d;
  }

  // A miss, or a page whose last read failed: read it (again).
  ++stats_[2];
  if (d->dirty_) std::fputs("Reusing in use page\n", stderr);
  int rs;
  int64_t last_read = n;
  if (d->external_) {
    rs = kPageNoBuffer;
  } else if (allow_missing && PastFileEnd(n)) {
    // A page just handed out past the end: a read could only find nothing.
    rs = BTPageFile::kReadNothing;
  } else if (allow_missing || n != last_miss_ + 1 || !page_file_->Locked()) {
    // Without a lock (peeking) another process may change the file between
    // reads; a page is then read only when it is needed, so that it is
    // checked against the newest meta page.
    rs = page_file_->ReadPage(n, d->buffer_, allow_missing ? nullptr : e);
  } else {
    rs = ReadAhead(n, d, &last_read, e);
  }
  last_miss_ = last_read;
  if (rs == BTPageFile::kReadNothing && !allow_missing) {
    *status = kPageMissing;
    if (!fresh) {
      if (d->pin_ > 0) return nullptr;  // a holder keeps it; still unfindable
      HashRemove(d);
      LruRemove(d);
    }
    ResetDescriptor(d);
    FreePush(d);
    return nullptr;
  }
  // A page beyond the end comes back blank for the caller to fill.
  if (rs == BTPageFile::kReadNothing) {
    ZeroPage(d->buffer_, page_size_);
    d->blank_ = true;
  } else {
    d->blank_ = false;
  }
  d->failed_read_ = rs == kPageShort || rs == kPageTorn || rs == kPageNewer ||
                    rs == kPageMisplaced;
  *status = rs;
  if (fresh) {
    HashPushFront(d);
    LruAppend(d);
  } else if (d != lru_last_) {
    LruRemove(d);
    LruAppend(d);
  }
  ++d->pin_;
  return d;
}

BTPageDesc *BTPageCache::FindPage(int64_t n) {
  BTPageDesc *d = HashFind(n);
  if (!d || d->failed_read_) return nullptr;
  HashRemove(d);
  HashPushFront(d);
  if (d != lru_last_) {
    LruRemove(d);
    LruAppend(d);
  }
  ++d->pin_;
  return d;
}

BTPageDesc *BTPageCache::getNewPage(Error *e) {
  ++stats_[0];
  if (!page_file_) return nullptr;
  if (memory_disk_) {
    TunableTable::DebugPrint("getNewPage on Memory disk!\n");
    return nullptr;
  }
  BTPageDesc *d = GetBuffer(e);
  if (!d) return nullptr;
  std::memset(d->buffer_, 0, page_size_);
  int64_t n = PageCount();
  if (!page_file_->WritePage(n, d->buffer_, e)) {
    file_end_ = -1;
    FreePush(d);
    return nullptr;
  }
  if (file_end_ >= 0 && n >= file_end_) file_end_ = n + 1;
  written_since_sync_ = 1;
  d->page_ = n;
  page_count_ = n + 1;
  d->pin_ = 1;
  HashPushFront(d);
  LruAppend(d);
  return d;
}

void BTPageCache::Release(BTPageDesc *d) {
  ++stats_[4];
  --d->pin_;
}

bool BTPageCache::PastFileEnd(int64_t n) {
  if (!page_file_->Exclusive()) return false;
  if (file_end_ < 0) {
    BTFileStat st;
    if (page_file_->Stat(&st) != 0) return false;
    // A partial page at the end still holds bytes.
    file_end_ = (st.size + page_size_ - 1) / page_size_;
  }
  return n >= file_end_;
}

int64_t BTPageCache::PageCount() {
  if (!page_count_known_ && page_file_) {
    BTFileStat st;
    // Without a size, keep the count we have rather than start again at 0
    // (which would hand out the meta page as a new page).
    if (page_file_->Stat(&st) == 0) {
      page_count_ = st.size / page_size_;
      page_count_known_ = 1;
    }
  }
  return page_count_;
}

void BTPageCache::SetMemoryDisk(char *block, int64_t n) {
  if (n < 0) n = 0;
  page_count_ = n;
  allocated_ = n;
  budget_ = n;
  page_count_known_ = 1;
  memory_disk_ = 1;
  for (int64_t i = 0; i < n; ++i) {
    char *buffer;
    if (block) {
      buffer = block + i * page_size_;
    } else {
      buffer = new char[page_size_];
      std::memset(buffer, 0, page_size_);
    }
    BTPageDesc *d = NewDescriptor(buffer, block != nullptr);
    d->page_ = i;
    LruAppend(d);
    HashPushFront(d);
  }
}

void BTPageCache::Invalidate(int keep_meta) {
  if (memory_disk_) return;
  // Dirty contents are dropped unwritten, the queued run's too.
  for (int i = 0; i < queued_count_; ++i) queued_[i]->queued_ = false;
  queued_count_ = 0;
  page_count_known_ = 0;
  file_end_ = -1;
  for (Bucket &b : buckets_) b.first = b.last = nullptr;
  BTPageDesc *kept = nullptr;
  for (BTPageDesc *d = lru_first_; d;) {
    BTPageDesc *next = d->lru_next_;
    if (keep_meta && d->page_ == 0 && !kept) {
      kept = d;
      d->hash_next_ = d->hash_prev_ = nullptr;
      HashPushFront(d);
      d = next;
      continue;
    }
    bool pinned = d->pin_ > 0;
    LruRemove(d);
    ResetDescriptor(d);
    // A pinned descriptor is still referred to by its holder: never freed.
    if (allocated_ > budget_ && !pinned) {
      FreeDescriptor(d);
      --allocated_;
    } else {
      FreePush(d);
    }
    d = next;
  }
}

// --- Locks and writing ---

int BTPageCache::Lock(int kind, int no_wait, Error *e,
                      BTPageFile::KeepWaiting keep, void *context) {
  if (kind == kLockPeek) return 0;
  if (!page_file_) return 1;
  file_end_ = -1;  // others may have grown the file while we held no lock
  return page_file_->Lock(kind == kLockWrite, no_wait, e, keep, context);
}

int BTPageCache::WaitForWriter(Error *e) {
  // A lock this cache holds already keeps writers out; taking the byte
  // again and letting it go would drop that lock.
  if (page_file_ && !page_file_->Locked() &&
      page_file_->Lock(0, 0, e, nullptr, nullptr) == 0) {
    page_file_->Unlock(e);
  }
  return e && e->Failed();
}

int BTPageCache::SyncIfWritten(int sync, Error *e) {
  if (!sync || !written_since_sync_) return 0;
  if (page_file_->Sync(e) != 1) return 1;
  written_since_sync_ = 0;
  return 0;
}

int BTPageCache::Flush(int sync, Error *e) {
  if (!page_file_) return 1;
  BTPageDesc *meta = nullptr;
  for (BTPageDesc *d = lru_first_; d; d = d->lru_next_) {
    if (!d->dirty_) continue;
    if (!page_file_->Exclusive()) return kNotExclusive;
    if (d->page_ == 0) {
      meta = d;
      continue;
    }
    if (d->writing_) continue;
    if (!WriteDescriptor(d, e)) {
      WriteQueued(e);
      return 1;
    }
    written_since_sync_ = 1;
  }
  if (!WriteQueued(e)) return 1;
  if (meta && meta->dirty_) {
    bool written = WriteDescriptor(meta, e);
    if (!WriteQueued(e) || !written) return 1;
    written_since_sync_ = 1;
  }
  has_dirty_ = 0;
  return SyncIfWritten(sync, e);
}

int BTPageCache::WriteOne(BTPageDesc *d, int sync, Error *e) {
  if (!page_file_ || !page_file_->Exclusive()) return kNotExclusive;
  if (!d->dirty_) return 0;
  bool written = WriteDescriptor(d, e);
  if (!WriteQueued(e) || !written) return 1;
  written_since_sync_ = 1;
  return SyncIfWritten(sync, e);
}

int BTPageCache::Unlock(Error *e) {
  if (!page_file_) return 1;
  int rc = Flush(0, e);
  if (rc != 0) return rc;
  if (page_file_->Locked() && page_file_->Unlock(e) != 0) return 1;
  if (!memory_disk_) page_count_known_ = 0;
  file_end_ = -1;
  return 0;
}

void BTPageCache::ResetStatistics() {
  for (uint64_t &s : stats_) s = 0;
}

// --- BTPage ---

BTPage::BTPage(BTPageCache *cache, BTPageDesc *d) {
  if (!cache || !d || d->PageNumber() != 0 || d->Size() < kHeaderBytes) return;
  cache_ = cache;
  desc_ = d;
  page_ = header_ = d->Buffer();
  usable_ = true;
  uint32_t magic = Get32(kMagicAt);
  uint32_t level = Get32(kLevelAt);
  if (magic == kMagic) {
    valid_ = level <= 1;
  } else if (magic == kMagicSwapped && __builtin_bswap32(level) <= 1) {
    valid_ = true;
    swapped_ = true;
    for (int i = 0; i < 8; ++i) Put32(4 * i, __builtin_bswap32(Get32(4 * i)));
  } else if (!(magic == 0 && level == 0)) {
    usable_ = false;
  }
  current_ = Get64(kGenerationAt);
}

void BTPage::Release() {
  if (desc_) cache_->Release(desc_);
  desc_ = nullptr;
  page_ = header_ = nullptr;
}

uint32_t BTPage::Get32(int offset) const {
  if (!header_) return 0;
  uint32_t v;
  std::memcpy(&v, header_ + offset, sizeof(v));
  return v;
}

int64_t BTPage::Get64(int offset) const {
  if (!header_) return 0;
  int64_t v;
  std::memcpy(&v, header_ + offset, sizeof(v));
  return v;
}

void BTPage::Put32(int offset, uint32_t v) {
  if (header_) std::memcpy(header_ + offset, &v, sizeof(v));
}

void BTPage::Put64(int offset, int64_t v) {
  if (header_) std::memcpy(header_ + offset, &v, sizeof(v));
}

int BTPage::HeaderStatus() const {
  if (!header_) return 0;
  uint32_t magic = Get32(kMagicAt);
  if (magic == kMagic) return 0;
  if (magic >= 0xEE00 && magic <= 0xEE09) return 16;
  if (magic == 0xEDB6 || magic == 0x53162) return 17;
  return 10;
}

int BTPage::LevelStatus() const { return Level() >= 2 ? 13 : 0; }

uint32_t BTPage::Magic() const { return Get32(kMagicAt); }
uint32_t BTPage::Level() const { return Get32(kLevelAt); }
uint32_t BTPage::PageSize() const { return Get32(kPageSizeAt); }
uint32_t BTPage::CaseStamp() const { return Get32(kCaseStampAt); }
int64_t BTPage::HeaderGeneration() const { return Get64(kGenerationAt); }
uint32_t BTPage::Owner() const { return Get32(kOwnerAt); }
int64_t BTPage::FreeRoot() const { return Get64(kFreeRootAt); }
uint32_t BTPage::ToggledBits() const { return Get32(kToggledAt); }
uint32_t BTPage::BadReleaseCount() const { return Get32(kBadReleaseAt); }

int64_t BTPage::LastPageWord() const { return Get64(kLastPageAt); }

int64_t BTPage::LastPage() const {
  if (!header_) return 0;
  int64_t last = Get64(kLastPageAt);
  return last ? last : cache_->PageCount() - 1;
}

void BTPage::CommitGeneration() {
  if (pending_) {
    current_ = pending_;
    pending_ = 0;
  }
}

void BTPage::MarkMetaDirty() { cache_->MarkDirty(desc_); }

int BTPage::InitHeader(uint32_t page_size, int no_owner) {
  if (!usable_ || !header_) return 1;
  std::memset(page_, 0, desc_->Size());
  Put32(kMagicAt, kMagic);
  Put32(kLevelAt, 1);
  Put32(kPageSizeAt, page_size);
  Put64(kLastPageAt, 0);
  Put32(kCaseStampAt, 0);
  Put64(kGenerationAt, 1);
  Put32(kFlagsAt, 1);
  Put32(kOwnerAt, no_owner ? kNoOwner : CallingThread());
  valid_ = true;
  swapped_ = false;
  current_ = pending_ = 1;
  MarkMetaDirty();
  return 0;
}

int BTPage::Claim() {
  if (!header_ || cache_->HasDirtyPages()) return 1;
  uint32_t owner = Owner();
  if (owner == kNoOwner) return 1;
  if (owner != 0) {
    // A writer took the file and never ended its write.
    if (DebugLevel(kDebugDb) >= 1) {
      TunableTable::DebugPrint(">>>> BAD LOCK RELEASE by %d <<<<<\n",
                               static_cast<int>(owner));
    }
    Put32(kBadReleaseAt, BadReleaseCount() + 1);
  }
  NextGeneration();
  Put32(kOwnerAt, CallingThread());
  MarkMetaDirty();
  // Other processes must see the claim before any other page changes.
  Error ignored;
  cache_->WriteOne(desc_, 0, &ignored);
  return 0;
}

bool BTPage::RereadUnchanged(Error *e) {
  if (desc_->IsExternal()) return false;
  uint32_t size = desc_->Size();
  if (!scratch_) scratch_.reset(new char[size]);
  int rs = cache_->PageFile()->ReadPage(0, scratch_.get(), e);
  if (rs != BTPageFile::kReadOk) {
    desc_->failed_read_ = true;
    return false;
  }
  int64_t before = Get64(kGenerationAt);
  int64_t after;
  std::memcpy(&after, scratch_.get() + kGenerationAt, sizeof(after));
  // Unwritten changes of our own stay; otherwise the cache takes the file's
  // header, so that the owner word read next is the file's.
  if (!desc_->IsDirty()) std::memcpy(page_, scratch_.get(), size);
  return after == before;
}

void BTPage::BeginWrite(Error *e) {
  if (!header_) return;
  if (Get64(kGenerationAt) != 0 && RereadUnchanged(e)) {
    uint32_t owner = Owner();
    if (owner == 0 || owner == kNoOwner) return;
  }
  Claim();
  CommitGeneration();
  MarkMetaDirty();
}

void BTPage::EndWrite() {
  if (!header_) return;
  uint32_t owner = Owner();
  if (owner == 0) return;
  if (owner != kNoOwner) Put32(kOwnerAt, 0);
  NextGeneration();
  Put64(kGenerationAt, pending_);
  MarkMetaDirty();
}

int BTPage::HasChanged(Error *e) {
  if (!header_) return 1;
  if (Get64(kGenerationAt) == 0) return 1;
  if (!RereadUnchanged(e)) return 1;
  uint32_t owner = Owner();
  return (owner != 0 && owner != kNoOwner) ? 1 : 0;
}

void BTPage::SetCaseStamp(uint32_t value) {
  if (!header_) return;
  Put32(kCaseStampAt, value);
  if (Claim() == 1) MarkMetaDirty();
}

int64_t BTPage::SetLastPage(int64_t value) {
  if (!header_) return 0;
  int64_t last = LastPage();
  if (value <= last) return 0;
  Put64(kLastPageAt, value);
  if (Claim() == 1) MarkMetaDirty();
  return last;
}

void BTPage::SetFreeRoot(int64_t page) {
  if (!header_) return;
  Put64(kFreeRootAt, page);
  if (Claim() == 1) MarkMetaDirty();
}

void BTPage::ToggleFlags(uint32_t bits) {
  if (!header_) return;
  Put32(kToggledAt, ToggledBits() ^ bits);
  if (Claim() == 1) MarkMetaDirty();
}

void BTPage::MetaWrittenBefore(BTPageDesc *d) {
  if (desc_ && d) cache_->AddWriteOrder(d, desc_);
}
