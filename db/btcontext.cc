/*
 * Manages the page-level state behind one B-tree: BTContext caches the root node, reads other
 * nodes through the page cache filling in a missing tree id, and walks the tree depth-first to
 * verify it. BTMainContext serves the main tree: it holds the meta page (page 0), batches entry
 * CRCs and toggles them into the meta page at commit, and picks a free-page manager on first need.
 * BTAltContext serves the free-page tree, taking pages by appending to the file and queuing the
 * pages it frees until DelayedFrees hands them to the main context's manager.
 */
#include "db/btcontext.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "db/btfreemgr.h"
#include "db/btkey.h"
#include "db/btnode.h"
#include "db/btpagecache.h"
#include "db/msgbt.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/memoryend.h"
#include "foundation/tunabletable.h"

namespace {

// Pages reach the cache as int64_t, so larger numbers are refused before any cast.
constexpr uint64_t kMaxPage = static_cast<uint64_t>(INT64_MAX);

void AddCorrupt(Error *e) {
  if (e) e->AddMessage(MsgBt::kCorrupt);
}

}  // namespace

// --- BTContext ---

BTContext::~BTContext() { delete root_; }

// The page number goes to this context's free manager before the descriptor is released; a null
// descriptor is ignored.
int BTContext::freePage(BTPageDesc *d) {
  if (!d) return 0;
  freePageNumber(static_cast<uint64_t>(d->PageNumber()));
  d->Cache()->Release(d);
  return 0;
}

void BTContext::reset() {
  delete root_;
  root_ = nullptr;
}

void BTContext::ReportStatus(Error *e) {
  if (!e) return;
  if (const MessageId *id = MsgBt::ForStatus(status_)) e->AddMessage(*id);
}

BTNode *BTContext::takeRoot() {
  BTNode *root = root_;
  root_ = nullptr;
  return root;
}

// The node and its children count as pages, the reorganisation record only the children: 5
// children add 6 to resequenced_pages_ and 5 to reorg_->pages.
void BTContext::countResequence(uint32_t children) {
  ++resequenced_nodes_;
  resequenced_pages_ += uint64_t{children} + 1;
  if (reorg_) reorg_->pages += children;
}

void BTContext::clearStats() {
  resequenced_nodes_ = 0;
  resequenced_pages_ = 0;
  leaf_splits_ = 0;
  internal_splits_ = 0;
}

// The buffer only grows, and growing drops its contents; a failed allocation leaves null and size
// 0, so the next call tries again.
char *BTContext::Scratch(uint32_t size) {
  if (scratch_size_ < size) {
    scratch_.reset(NewArrayOrNull<char>(size));
    scratch_size_ = scratch_ ? size : 0;
  }
  return scratch_.get();
}

// why is 1 where a page came back but failed and 5 where none came back or its kind is unknown;
// the caller gets the cache's status when nonzero, else kDamaged.
void BTContext::FailRoot(uint32_t why, int read_status, int *status, Error *e) {
  status_ = why;
  if (e) {
    if (const MessageId *id = MsgBt::ForStatus(why)) e->AddMessage(*id);
  }
  *status = read_status ? read_status : BTNode::kDamaged;
}

// The node returned stays owned by this context and the caller must not delete it; a page too new
// is passed up as kPageNewer without touching status_ or e.
BTNode *BTContext::getRootNode(int *status, Error *e) {
  *status = 0;
  if (root_) return root_;
  if (root_page_ == 0) {
    // The free-page tree's root could not be made.
    if (e) e->AddMessage(MsgBt::kAllocation);
    *status = 1;
    return nullptr;
  }
  // Starting at kPageMissing makes a missing cache or an out-of-range root page fail as no page.
  int rs = BTPageCache::kPageMissing;
  BTPageDesc *d = nullptr;
  if (cache_ && root_page_ <= kMaxPage) {
    d = cache_->GetPage(static_cast<int64_t>(root_page_), &rs, 0, e);
  }
  if (!d || rs != 0 || static_cast<uint64_t>(d->PageNumber()) != root_page_) {
    if (d) cache_->Release(d);
    if (rs == BTPageCache::kPageNewer) {
      *status = rs;
      return nullptr;
    }
    FailRoot(d ? 1 : 5, rs, status, e);
    return nullptr;
  }
  BTNode *root = BTNode::makeNode(this, d);
  if (!root) {
    // A page of a known kind whose header does not hold together is
    // damage; any other kind a format this code does not know.
    uint16_t kind;
    // The kind is read from bytes 2 and 3 of the page before the descriptor is released.
    std::memcpy(&kind, d->Buffer() + 2, sizeof(kind));
    cache_->Release(d);
    bool known = kind == BTNode::kLeaf || kind == BTNode::kInternal;
    FailRoot(known ? 1 : 5, 0, status, e);
    return nullptr;
  }
  root_ = root;
  uint8_t id = root->TreeIdByte();
  // A root with tree id 0 is claimed for this tree and returned at once; any other mismatch of id
  // or own page number is only printed at debug level, never refused.
  if (tree_id_ && id == 0) {
    root->SetTreeIdByte(static_cast<uint8_t>(tree_id_));
    return root;
  }
  if (DebugLevel(kDebugDb) > 0 &&
      (id != tree_id_ || root->OwnNumber() != root_page_)) {
    TunableTable::DebugPrint(
        "Context root for treeid %d page %lld isn't correct tree %d!!\n",
        static_cast<int>(tree_id_), static_cast<long long>(root_page_), id);
    TunableTable::DebugPrint(
        "context root cache page pinned %d pageno %lld ptr %x\n",
        d->PinCount() > 0, static_cast<long long>(d->PageNumber()),
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(d)));
  }
  return root;
}

// Unlike getRootNode, the node returned is new and the caller deletes it; on failure status is the
// cache's, or kDamaged for bad page numbers and mismatched pages.
BTNode *BTContext::readnode(uint64_t page, int *status, Error *e) {
  *status = 0;
  // Page 0 is the meta page and numbers past the file's reach come only
  // from damage.
  if (page == 0 || page > kMaxPage || !cache_) {
    *status = BTNode::kDamaged;
    return nullptr;
  }
  int rs;
  BTPageDesc *d = cache_->GetPage(static_cast<int64_t>(page), &rs, 0, e);
  if (d && rs == 0 && static_cast<uint64_t>(d->PageNumber()) == page) {
    BTNode *node = BTNode::makeNode(this, d);
    if (!node) {
      cache_->Release(d);
      *status = BTNode::kDamaged;
      return nullptr;
    }
    uint8_t id = node->TreeIdByte();
    if (tree_id_ && id == 0) {
      if (DebugLevel(kDebugDb) > 0) {
        TunableTable::DebugPrint(
            "Read page %lld wrong tree %d should be %d fixing\n",
            static_cast<long long>(page), id, static_cast<int>(tree_id_));
      }
      node->SetTreeIdByte(static_cast<uint8_t>(tree_id_));
    } else if (tree_id_ && id != tree_id_ && DebugLevel(kDebugDb) > 0) {
      TunableTable::DebugPrint("Read page %lld wrong tree %d should be %d\n",
                               static_cast<long long>(page), id,
                               static_cast<int>(tree_id_));
    }
    return node;
  }
  *status = rs;
  if (rs == BTPageCache::kPageNewer && DebugLevel(kDebugDb) > 0) {
    TunableTable::DebugPrint("read page %lld too new\n",
                             static_cast<long long>(page));
  } else if (rs == 0) {
    // A page read without error but carrying another number is printed whatever the debug level
    // and counted as damage.
    TunableTable::DebugPrint("readnode page %lld status 0 bcp pgno %lld\n",
                             static_cast<long long>(page),
                             static_cast<long long>(d ? d->PageNumber() : -2));
    *status = BTNode::kDamaged;
  }
  if (d) cache_->Release(d);
  return nullptr;
}

// Visits the root, then each child of an internal root at depth 1. kDamaged and kPageNewer end the
// walk at once; any other nonzero result is kept, the last one winning, and the walk goes on. The
// root is cached, so it is not deleted here.
int BTContext::checkTree(BTCheckRecord *v, Error *e) {
  int status;
  BTNode *root = getRootNode(&status, e);
  if (!root) return status ? status : BTNode::kDamaged;
  if (!v->Visit(root->PageNumber())) {
    AddCorrupt(e);
    return BTNode::kDamaged;
  }
  int rc = root->verify(v);
  if (rc == BTNode::kDamaged) {
    AddCorrupt(e);
    return rc;
  }
  if (!root->IsInternal()) return rc;
  for (int i = 0; i < root->count(); ++i) {
    uint64_t child = static_cast<BTInternalNode *>(root)->retrieveEntry(i, e);
    int sub = CheckSubtree(child, 1, v, e);
    if (sub == BTNode::kDamaged || sub == BTPageCache::kPageNewer) return sub;
    if (sub) rc = sub;
  }
  return rc;
}

int BTContext::CheckSubtree(uint64_t page, int depth, BTCheckRecord *v,
                            Error *e) {
  // A page met twice is a child cycle or a page shared by two parents;
  // either way the walk stops there, as it does past the depth limit.
  if (depth >= kMaxDepth || page == 0 || !v->Visit(page)) {
    AddCorrupt(e);
    return BTNode::kDamaged;
  }
  int status;
  // Each node read here is deleted only after its children have been walked.
  BTNode *node = readnode(page, &status, e);
  if (!node) {
    if (status == BTPageCache::kPageNewer) return status;
    AddCorrupt(e);
    return BTNode::kDamaged;
  }
  int rc = node->verify(v);
  if (rc == BTNode::kDamaged) {
    AddCorrupt(e);
  } else if (node->IsInternal()) {
    for (int i = 0; i < node->count(); ++i) {
      uint64_t child = static_cast<BTInternalNode *>(node)->retrieveEntry(i, e);
      int sub = CheckSubtree(child, depth + 1, v, e);
      if (sub == BTNode::kDamaged || sub == BTPageCache::kPageNewer) {
        rc = sub;
        break;
      }
      if (sub) rc = sub;
    }
  }
  delete node;
  return rc;
}

// --- BTMainContext ---

namespace {

// Continues a CRC-32 over a value's bytes, read in slices so that no copy
// of a long value is made.
uint32_t CrcOf(uint32_t acc, const BTData &value) {
  // A failed ReadAt stops early, leaving the CRC of the bytes read so far; a 2500-byte value is
  // read as 1024, 1024 and 452 bytes.
  char slice[1024];
  const uint32_t n = value.Size();
  for (uint32_t at = 0; at < n;) {
    uint32_t length = n - at < sizeof(slice) ? n - at : sizeof(slice);
    if (value.ReadAt(at, length, slice)) break;
    acc = BTChecksumBatch::Crc32(acc, slice, length);
    at += length;
  }
  return acc;
}

}  // namespace

void BTContext::toggleEntryChecksum(const BTKey &key, const BTData &data) {
  // Key and data are one continuous CRC run, the same entry CRC the batch gathers.
  toggleChecksum(CrcOf(CrcOf(0, key), data));
}

void BTContext::toggleEntryChecksum(const char *bytes, uint32_t n) {
  toggleChecksum(BTChecksumBatch::Crc32(0, bytes, n));
}

BTMainContext::BTMainContext(uint32_t no_grow)
    : BTContext(kMainTree, 1), no_grow_(no_grow) {}

// free_mgr_ goes before alt_, so the frees alt_ still holds find a null manager. The meta page is
// written once, errors ignored, before it is released.
BTMainContext::~BTMainContext() {
  // The alternate context hands its queued pages to the manager as it
  // goes; with the manager gone they are let go.
  delete free_mgr_;
  free_mgr_ = nullptr;
  delete alt_;
  alt_ = nullptr;
  if (meta_) {
    Error ignored;
    cache_->WriteOne(meta_->Descriptor(), 0, &ignored);
    meta_->Release();
    delete meta_;
    meta_ = nullptr;
  }
  delete root_;
  root_ = nullptr;
}

// A meta page that is not usable or not valid is released and dropped, so a later call tries
// again.
BTPage *BTMainContext::AdoptMeta(BTPageDesc *d) {
  BTPage *meta = new BTPage(cache_, d);
  if (meta->Usable() && meta->Valid()) {
    meta_ = meta;
    return meta;
  }
  meta->Release();
  delete meta;
  return nullptr;
}

BTPage *BTMainContext::getMeta(Error *e) {
  if (meta_) return meta_;
  if (!cache_) return nullptr;
  int status;
  BTPageDesc *d = cache_->GetPage(0, &status, 0, e);
  if (!d) return nullptr;
  if (d->PageNumber() != 0 || status != 0) {
    cache_->Release(d);
    return nullptr;
  }
  return AdoptMeta(d);
}

BTPage *BTMainContext::peekMeta() {
  if (meta_) return meta_;
  if (!cache_) return nullptr;
  // Unlike getMeta, takes whatever FindPage returns, with no status or page-number check.
  BTPageDesc *d = cache_->FindPage(0);
  if (!d) return nullptr;
  return AdoptMeta(d);
}

// The free tree's delayed frees go first. Batched entry CRCs join pending_checksum_, which is
// toggled into the meta flags only when nonzero and the meta page can be had, otherwise it waits
// for the next commit. With nothing pending and no meta held, 0 is returned without looking at e.
int BTMainContext::commit(Error *e) {
  if (alt_) alt_->commit(e);
  pending_checksum_ ^= entry_checksums_.Take();
  if (pending_checksum_) {
    if (BTPage *meta = getMeta(e)) {
      meta->ToggleFlags(pending_checksum_);
      pending_checksum_ = 0;
    }
  } else if (!meta_) {
    return 0;
  }
  return e && e->Failed();
}

// Runs once. With no_grow_ the manager lists pages over this context and no alternate context
// exists, so the table cannot grow; otherwise the free-page tree gets a context of its own. A
// manager given earlier through SetFreeMgr is kept.
void BTMainContext::ensureFreeMgr() {
  if (free_mgr_made_) return;
  free_mgr_made_ = true;
  if (no_grow_) {
    if (!free_mgr_) free_mgr_ = NewListFreeMgr(this);
    return;
  }
  alt_ = new BTAltContext(this);
  if (!free_mgr_) free_mgr_ = NewTreeFreeMgr(alt_);
}

// Takes ownership and deletes the old manager; passing the current one again does nothing.
void BTMainContext::SetFreeMgr(BTFreeMgr *mgr) {
  if (mgr == free_mgr_) return;
  delete free_mgr_;
  free_mgr_ = mgr;
}

// First a free page near page 2 from the manager; failing that, nothing under no_grow_, else a
// page appended by the alternate context.
BTPageDesc *BTMainContext::getFreePage(Error *e) {
  ensureFreeMgr();
  uint64_t page = free_mgr_ ? free_mgr_->Alloc(1, 2, e) : 0;
  if (page && page <= kMaxPage && cache_) {
    int status;
    BTPageDesc *d = cache_->GetPage(static_cast<int64_t>(page), &status, 0, e);
    if (d) return d;
  }
  if (no_grow_) {
    if (DebugLevel(kDebugDb) > 0) {
      TunableTable::DebugPrint("Suppressing getFreePage due to nogrow\n");
    }
    return nullptr;
  }
  if (DebugLevel(kDebugDb) > 0) {
    TunableTable::DebugPrint("Growing table by one page\n");
  }
  return alt_ ? alt_->getFreePage(e) : nullptr;
}

void BTMainContext::freePageNumber(uint64_t page) {
  ensureFreeMgr();
  if (free_mgr_) free_mgr_->Free(page, 1);
}

uint64_t BTMainContext::allocPages(int count, uint64_t near, Error *e) {
  ensureFreeMgr();
  int migrate = TunableTable::Value(kTunDbPageMigrate);
  // kTunDbPageMigrate is a percentage: a hint in the file's last that many percent of pages is
  // moved to page 2. With 10 and last page 1000, near 950 (95 > 90) becomes 2 while near 850
  // stays.
  if (migrate > 0) {
    BTPage *meta = getMeta(e);
    int64_t last = meta ? meta->LastPage() : 0;
    if (last > 0) {
      double pos = static_cast<double>(near) / static_cast<double>(last);
      if (pos * 100 > 100 - migrate) {
        if (DebugLevel(kDebugDb) > 1) {
          TunableTable::DebugPrint("migrating page allocation %llu pos %4lf\n",
                                   static_cast<unsigned long long>(near), pos);
        }
        near = 2;
      }
    }
  }
  uint64_t page = free_mgr_ ? free_mgr_->Alloc(count, near, e) : 0;
  if (page) return page;
  if (DebugLevel(kDebugDb) > 0) {
    TunableTable::DebugPrint("growing table by %d near %lld\n", count,
                             static_cast<long long>(near));
  }
  if (!no_grow_) return alt_ ? alt_->allocPages(count, near, e) : 0;
  if (DebugLevel(kDebugDb) > 0) {
    TunableTable::DebugPrint("allocPages returning invalid due to nogrow\n");
  }
  return 0;
}

// Drops the cached root and meta page without writing the meta page, unlike the destructor; the
// free manager and alternate context stay.
void BTMainContext::reset() {
  if (alt_) alt_->reset();
  delete root_;
  root_ = nullptr;
  if (meta_) {
    meta_->Release();
    delete meta_;
    meta_ = nullptr;
  }
}

// Only entries whose key and data both lie contiguous are batched; the others are CRCed now, in
// slices, by the base.
void BTMainContext::toggleEntryChecksum(const BTKey &key, const BTData &data) {
  const char *k = key.Contents();
  const char *d = data.Contents();
  if (!k || !d) {
    BTContext::toggleEntryChecksum(key, data);
    return;
  }
  entry_checksums_.AddEntry(k, key.Size(), d, data.Size());
}

void BTMainContext::entryPlaced(const char *bytes, uint32_t n) {
  // Entry bytes are batched only while the meta page's checksum flag is on.
  if (checksumOn()) entry_checksums_.AddBytes(bytes, n);
}

int BTMainContext::checksumOn() {
  // With no meta page held or readable, checksums count as off.
  if (meta_) return static_cast<int>(meta_->ChecksumFlag());
  return ChecksumOnUnheld();
}

// Out of line, so that the usual question (the handle held) needs no
// frame for the scratch error.
[[gnu::noinline]] int BTMainContext::ChecksumOnUnheld() {
  Error scratch;
  BTPage *meta = getMeta(&scratch);
  return meta ? static_cast<int>(meta->ChecksumFlag()) : 0;
}

// --- BTAltContext ---

BTAltContext::BTAltContext(BTMainContext *main)
    : BTContext(kFreeTree, 0), main_(main) {
  // Cache, page size and reorganisation settings are shared with the main tree. When the meta page
  // names no free root, one page is appended, made an empty leaf and recorded there; if that page
  // cannot be had root_page_ stays 0, which getRootNode reports as an allocation failure.
  cache_ = main->Cache();
  page_size_ = main->PageSize();
  reorg_ = main->ReorgSettings();
  Error scratch;
  BTPage *meta = main->getMeta(&scratch);
  if (!meta) return;
  root_page_ = static_cast<uint64_t>(meta->FreeRoot());
  if (root_page_ != 0) return;
  BTAppendFreeMgr *append = AppendMgr();
  uint64_t page = append ? append->Alloc(1, 0, &scratch) : 0;
  if (!page || page > kMaxPage) return;
  int status;
  BTPageDesc *d =
      cache_->GetPage(static_cast<int64_t>(page), &status, 1, &scratch);
  if (!d) return;
  BTLeafNode *leaf = new BTLeafNode(this, d);
  leaf->init(BTNode::kLeaf);
  root_ = leaf;
  root_page_ = page;
  meta->SetFreeRoot(static_cast<int64_t>(page));
}

BTAltContext::~BTAltContext() {
  // Queued frees go to the main context before this context is gone.
  DelayedFrees();
  delete root_;
  root_ = nullptr;
  delete append_;
}

BTAppendFreeMgr *BTAltContext::AppendMgr() {
  // Made on first use once the meta page is readable; until then each call tries again and returns
  // null.
  if (!append_) {
    Error scratch;
    BTPage *meta = main_->getMeta(&scratch);
    if (meta) append_ = new BTAppendFreeMgr(cache_, meta);
  }
  return append_;
}

// One meta page serves both trees.
BTPage *BTAltContext::getMeta(Error *e) { return main_->getMeta(e); }

BTPage *BTAltContext::peekMeta() { return main_->peekMeta(); }

int BTAltContext::commit(Error *e) {
  DelayedFrees();
  return e && e->Failed();
}

BTPageDesc *BTAltContext::getFreePage(Error *e) {
  BTAppendFreeMgr *append = AppendMgr();
  uint64_t page = append ? append->Alloc(1, 0, e) : 0;
  if (!page || page > kMaxPage || !cache_) return nullptr;
  int status;
  return cache_->GetPage(static_cast<int64_t>(page), &status, 1, e);
}

void BTAltContext::freePageNumber(uint64_t page) {
  // Frees are only queued, in an array doubling from 30 entries, and reach the main context's
  // manager at commit, reset or destruction.
  if (delayed_count_ == delayed_capacity_) {
    int capacity = delayed_capacity_ ? 2 * delayed_capacity_ : 30;
    uint64_t *grown = new uint64_t[capacity];
    if (delayed_count_) {
      std::memcpy(grown, delayed_.get(), delayed_count_ * sizeof(uint64_t));
    }
    delayed_.reset(grown);
    delayed_capacity_ = capacity;
  }
  delayed_[delayed_count_++] = page;
}

// The hint is ignored: the free tree only grows by appending.
uint64_t BTAltContext::allocPages(int count, uint64_t, Error *e) {
  BTAppendFreeMgr *append = AppendMgr();
  return append ? append->Alloc(count, 0, e) : 0;
}

void BTAltContext::reset() {
  DelayedFrees();
  delete root_;
  root_ = nullptr;
  // The append manager is rebuilt from the meta page on next use.
  delete append_;
  append_ = nullptr;
}

// Pages freed meanwhile are taken too: the loop reads the count afresh.
void BTAltContext::DelayedFrees() {
  if (delayed_count_ == 0) return;
  if (DebugLevel(kDebugDb) > 1) {
    TunableTable::DebugPrint("delayed free of %d pages\n", delayed_count_);
  }
  for (int i = 0; i < delayed_count_; ++i) main_->freePageNumber(delayed_[i]);
  if (DebugLevel(kDebugDb) > 1) {
    TunableTable::DebugPrint("delayed free complete\n");
  }
  delayed_count_ = 0;
}
