/*
 * Reads and changes B-tree node pages in place, and keeps a per-thread store of deleted node
 * objects for reuse. A page holds a header (magic byte, tree id, kind, generation, own page
 * number, lower and upper), an array of 2-byte slot offsets from the header up to lower, and
 * entries padded to 8 bytes from the trailer down to upper; the trailer repeats the generation.
 * makeNode, newLeaf and newInternal wrap a pinned page descriptor, which the node releases when
 * deleted unless Detach took it. Inserts, removals and replacements end in touch, which stamps a
 * new generation and marks the page dirty. Readers check slot offsets and entry lengths against
 * upper and the trailer before using key bytes.
 */
#include "db/btnode.h"

#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "db/btchecksumbatch.h"
#include "db/btcontext.h"
#include "db/btkey.h"
#include "db/btoverflow.h"
#include "db/btpagecache.h"
#include "db/msgbt.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/memoryend.h"
#include "foundation/tunabletable.h"

namespace {

// Header offsets (the others are BTNode's).
constexpr uint32_t kTreeIdAt = 1;
// The generation and the page's own number are u64 words at fixed header offsets; makeNode reads
// both raw for its diagnostics even after the kind check failed.
constexpr uint32_t kGenerationAt = 8;
constexpr uint32_t kOwnNumberAt = 16;

// memcpy reads and writes the u16 at any alignment, in host byte order, as the rest of this file
// does for page words.
uint16_t Load16(const char *p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

void Store16(char *p, uint16_t v) { std::memcpy(p, &v, sizeof(v)); }

// Every entry checksum in this file goes through BTNode::Crc32, so removeEntry, replaceInPlace and
// verify chain CRCs the same way.
uint32_t Crc(uint32_t acc, const char *bytes, uint64_t n) {
  return BTNode::Crc32(acc, bytes, n);
}

// Both helpers accept a null Error and then record nothing.
void AddCorrupt(Error *e) {
  if (e) e->AddMessage(MsgBt::kCorrupt);
}

void AddSystemFailure(Error *e) {
  if (e) e->AddMessage(MsgBt::kSystemFailure);
}

// The storage of deleted node objects a thread keeps for its next ones.
struct NodeStore {
  // A singly linked stack: the first pointer-sized bytes of each kept block hold the next block's
  // address, null at the bottom.
  void *head = nullptr;  // each kept block starts with the next one's address
  uint32_t count = 0;
  // How many may be kept: 0 until the thread's drain is registered and
  // again once it ran.
  uint32_t limit = 0;
  // Set on the first delete of a node-sized block in this thread; the drain is created then, so a
  // thread that never deletes one keeps nothing and has no drain.
  bool registered = false;
};
// constinit makes the store zero-initialised before first use in each thread, with no
// initialisation step on access.
constinit thread_local NodeStore t_nodes;
// At most 64 blocks are kept per thread; deletes beyond that go to the global operator delete.
constexpr uint32_t kKeptNodes = 64;
// Only blocks of exactly this size are kept or handed out, which is why the static_assert below
// pins both node subclasses to it.
constexpr std::size_t kNodeSize = sizeof(BTNode);

// A kept block is off limits to everything but the store: under
// AddressSanitizer a use of a deleted node object is still reported.
void Poison(void *p) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(p, kNodeSize);
#else
  (void)p;
#endif
}
void Unpoison(void *p) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(p, kNodeSize);
#else
  (void)p;
#endif
}

// Precondition: head is non-null. The block is unpoisoned before its link word is read, since
// reading poisoned memory would itself be reported.
void *TakeKept() {
  NodeStore &s = t_nodes;
  void *p = s.head;
  Unpoison(p);
  std::memcpy(&s.head, p, sizeof(void *));
  --s.count;
  return p;
}

// The link is written before poisoning; after that only TakeKept touches the block. Keeping A then
// B leaves head = B and B's first word = A.
void Keep(void *p) {
  NodeStore &s = t_nodes;
  std::memcpy(p, &s.head, sizeof(void *));
  Poison(p);
  s.head = p;
  ++s.count;
}

// Gives the kept blocks back when the thread ends; nothing is kept after.
struct NodeStoreDrain {
  // Runs at thread exit. limit goes to 0 first, so any node deleted during or after the drain
  // bypasses the store; then each kept block is freed with the sized global delete.
  ~NodeStoreDrain() {
    NodeStore &s = t_nodes;
    s.limit = 0;
    while (s.head) ::operator delete(TakeKept(), kNodeSize);
  }
};

// Constructing this function-local thread_local object is what schedules ~NodeStoreDrain for the
// calling thread's exit.
void RegisterDrain() {
  thread_local NodeStoreDrain drain;
  (void)drain;
}

}  // namespace

// Leaves and internal nodes share the kept storage only while they are
// BTNode's size.
static_assert(sizeof(BTLeafNode) == sizeof(BTNode) &&
              sizeof(BTInternalNode) == sizeof(BTNode));

// A kept block is reused only for a node-sized request; anything else, or an empty store, goes to
// the global operator new, which throws on failure.
void *BTNode::operator new(std::size_t size) {
  if (size == kNodeSize && t_nodes.head) return TakeKept();
  return ::operator new(size);
}

// The nothrow form reuses kept blocks the same way and otherwise returns AllocateOrNull's result,
// which may be null.
void *BTNode::operator new(std::size_t size, const std::nothrow_t &) noexcept {
  if (size == kNodeSize && t_nodes.head) return TakeKept();
  return AllocateOrNull(size);
}

// The first node-sized delete in a thread registers the drain and sets limit to 64; blocks then go
// to the store until 64 are kept. Once the drain ran, registered stays true and limit is 0, so
// every later block is freed.
void BTNode::operator delete(void *p, std::size_t size) noexcept {
  if (!p) return;
  if (size == kNodeSize) {
    NodeStore &s = t_nodes;
    if (!s.registered) {
      s.registered = true;
      RegisterDrain();
      s.limit = kKeptNodes;
    }
    if (s.count < s.limit) {
      Keep(p);
      return;
    }
  }
  ::operator delete(p, size);
}

uint32_t BTNode::Crc32(uint32_t acc, const char *bytes, uint64_t n) {
  return BTChecksumBatch::Crc32(acc, bytes, n);
}

// --- Construction and header ---

BTNode::BTNode(BTContext *ctx, BTPageDesc *d)
    : ctx_(ctx),
      desc_(d),
      page_(d->Buffer()),
      header_(d->Buffer()),
      trailer_(d->Buffer() + d->Size() - kTrailerBytes),
      page_size_(d->Size()) {
  // A flag is set only when the kind word equals that kind exactly; any other word leaves all
  // three false, and such a node reads as damaged in search and friends.
  uint16_t kind = Load16(page_ + kKindAt);
  is_leaf_ = kind == kLeaf;
  is_internal_ = kind == kInternal;
  is_overflow_ = kind == kOverflow;
}

// A node keeps its page pinned for its lifetime; Detach hands the descriptor out so that this
// release is skipped.
BTNode::~BTNode() {
  if (desc_) desc_->Cache()->Release(desc_);
}

// Afterwards PageNumber returns 0 and touch, init and freePage do nothing, though page_ still
// points at the buffer.
BTPageDesc *BTNode::Detach() {
  BTPageDesc *d = desc_;
  desc_ = nullptr;
  return d;
}

uint64_t BTNode::PageNumber() const {
  return desc_ ? static_cast<uint64_t>(desc_->PageNumber()) : 0;
}

uint8_t BTNode::TreeIdByte() const {
  return static_cast<uint8_t>(page_[kTreeIdAt]);
}
void BTNode::SetTreeIdByte(uint8_t id) {
  page_[kTreeIdAt] = static_cast<char>(id);
}
uint16_t BTNode::Lower() const { return Load16(page_ + kLowerAt); }
// A stored upper of 0 reads as the start of the trailer, the upper of an empty page; dump prints
// the raw word instead.
uint16_t BTNode::Upper() const {
  uint16_t upper = Load16(page_ + kUpperAt);
  return upper ? upper : static_cast<uint16_t>(page_size_ - kTrailerBytes);
}
int64_t BTNode::Generation() const {
  return static_cast<int64_t>(Get64(kGenerationAt));
}
uint64_t BTNode::OwnNumber() const { return Get64(kOwnNumberAt); }

uint32_t BTNode::Get32(uint32_t at) const {
  uint32_t v;
  std::memcpy(&v, page_ + at, sizeof(v));
  return v;
}

uint64_t BTNode::Get64(uint32_t at) const {
  uint64_t v;
  std::memcpy(&v, page_ + at, sizeof(v));
  return v;
}

void BTNode::Put32(uint32_t at, uint32_t v) {
  std::memcpy(page_ + at, &v, sizeof(v));
}

void BTNode::Put64(uint32_t at, uint64_t v) {
  std::memcpy(page_ + at, &v, sizeof(v));
}

void BTNode::SetLower(uint32_t lower) {
  Store16(page_ + kLowerAt, static_cast<uint16_t>(lower));
}

void BTNode::SetUpper(uint32_t upper) {
  Store16(page_ + kUpperAt, static_cast<uint16_t>(upper));
}

// Slot i is the 2-byte offset at kSlotsAt + 2i; there is no bounds check here, so callers keep i
// below the slot count.
uint32_t BTNode::SlotOffset(int i) const {
  return Load16(page_ + kSlotsAt + 2 * i);
}

void BTNode::SetSlotOffset(int i, uint32_t offset) {
  Store16(page_ + kSlotsAt + 2 * i, static_cast<uint16_t>(offset));
}

// The slot count comes from lower: lower = kHeaderBytes + 10 gives n = 5, so indexes 0 to 4 are
// valid.
bool BTNode::EntryAt(int i, Entry *out) const {
  uint32_t lower, upper;
  if (!Bounds(&lower, &upper)) return false;
  int n = static_cast<int>((lower - kHeaderBytes) / 2);
  if (i < 0 || i >= n) return false;
  return EntryWithin(i, upper, out);
}

// An offset below upper would point into the free gap or the slots, so it is refused. Sizes are
// summed in 64 bits, so a huge key or data length cannot wrap past the trailer check.
inline bool BTNode::EntryWithin(int i, uint32_t upper, Entry *out) const {
  const uint32_t end = page_size_ - kTrailerBytes;
  uint32_t off = SlotOffset(i);
  if (off < upper) return false;
  out->offset = off;
  if (is_leaf_) {
    // Leaf entry: u32 key length, u32 data length and a flags byte, then key and data bytes; key 5
    // and data 10 give a size of Pad8(kLeafEntryHeader + 15).
    if (uint64_t{off} + kLeafEntryHeader > end) return false;
    out->key_length = Get32(off);
    out->data_length = Get32(off + 4);
    out->flags = static_cast<uint8_t>(page_[off + 8]);
    uint64_t size =
        Pad8(uint64_t{kLeafEntryHeader} + out->key_length + out->data_length);
    if (off + size > end) return false;
    out->size = static_cast<uint32_t>(size);
    out->key = page_ + off + kLeafEntryHeader;
    out->data = out->key + out->key_length;
    return true;
  }
  // Internal entry: u64 child page and u32 key length, then the key; there are no data bytes.
  if (is_internal_) {
    if (uint64_t{off} + kInternalEntryHeader > end) return false;
    out->child = Get64(off);
    out->key_length = Get32(off + 8);
    uint64_t size = Pad8(uint64_t{kInternalEntryHeader} + out->key_length);
    if (off + size > end) return false;
    out->size = static_cast<uint32_t>(size);
    out->key = page_ + off + kInternalEntryHeader;
    out->data = nullptr;
    return true;
  }
  // Overflow and unknown kinds have no entries this can read.
  return false;
}

// Reads only a slot's key, with the same offset, header and padded-size checks as EntryWithin,
// taking the page, end and upper as arguments so search's loop need not reload them.
inline bool BTNode::KeyOnPage(const char *page, uint32_t end, uint32_t upper,
                              int i, bool leaf, const char **key,
                              uint32_t *key_length) {
  const uint32_t off = Load16(page + kSlotsAt + 2 * i);
  if (off < upper) return false;
  const uint32_t header = leaf ? kLeafEntryHeader : kInternalEntryHeader;
  if (uint64_t{off} + header > end) return false;
  uint32_t k, d = 0;
  // The key length is at offset 0 of a leaf entry and 8 of an internal one; d stays 0 for internal
  // entries, so the size check counts header and key only.
  std::memcpy(&k, page + off + (leaf ? 0 : 8), sizeof(k));
  if (leaf) std::memcpy(&d, page + off + 4, sizeof(d));
  if (off + Pad8(uint64_t{header} + k + d) > end) return false;
  *key = page + off + header;
  *key_length = k;
  return true;
}

// The gap between the slot array and the entries; 0 for a page whose bounds fail.
int BTNode::freeSpace() const {
  uint32_t lower, upper;
  if (!Bounds(&lower, &upper)) return 0;
  return static_cast<int>(upper - lower);
}

// Header and slots plus entries and trailer; a page whose bounds fail counts as full.
uint32_t BTNode::used() const {
  uint32_t lower, upper;
  if (!Bounds(&lower, &upper)) return page_size_;
  return lower + page_size_ - upper;
}

// --- Making and setting up nodes ---

BTNode *BTNode::makeNode(BTContext *ctx, BTPageDesc *d) {
  // A page smaller than kMinPageSize is never read and gets kind 0, so it always fails; overflow
  // and other kinds fail too. A node built over bad bounds is detached before deletion so the
  // descriptor is not released: on a null result the caller still owns d.
  const char *page = d->Buffer();
  uint32_t size = d->Size();
  uint16_t kind = size >= kMinPageSize ? Load16(page + kKindAt) : 0;
  BTNode *node = nullptr;
  if (kind == kLeaf) {
    node = new BTLeafNode(ctx, d);
  } else if (kind == kInternal) {
    node = new BTInternalNode(ctx, d);
  }
  uint32_t lower, upper;
  if (node && node->Bounds(&lower, &upper)) return node;
  if (node) {
    node->Detach();
    delete node;
  }
  uint64_t own = 0;
  uint16_t lo = 0, up = 0;
  if (size >= kMinPageSize) {
    std::memcpy(&own, page + kOwnNumberAt, sizeof(own));
    lo = Load16(page + kLowerAt);
    up = Load16(page + kUpperAt);
  }
  TunableTable::DebugPrint(
      "page format problem a: pg %lld hdr pg %lld flags %x lower %d upper "
      "%d\n",
      static_cast<long long>(d->PageNumber()), static_cast<long long>(own),
      kind, lo, up);
  // The page's generation is printed beside the meta page's only when the context's peekMeta
  // returns a meta page.
  if (BTPage *meta = ctx ? ctx->peekMeta() : nullptr) {
    int64_t gen = 0;
    if (size >= kMinPageSize) std::memcpy(&gen, page + kGenerationAt, 8);
    TunableTable::DebugPrint("generation on page %lld, from meta %lld\n",
                             static_cast<long long>(gen),
                             static_cast<long long>(meta->Generation()));
  }
  return nullptr;
}

namespace {

// A page for a new node: the given one (a page past the end of the file is
// a new page) or one from the context.
BTPageDesc *NewNodePage(BTContext *ctx, Error *e, uint64_t page, int *status) {
  *status = 0;
  // Page 0 means no page was named, so the context supplies one; a named page above INT64_MAX
  // cannot be asked of the cache.
  if (page == 0) return ctx->getFreePage(e);
  if (page > static_cast<uint64_t>(INT64_MAX) || !ctx->Cache()) return nullptr;
  return ctx->Cache()->GetPage(static_cast<int64_t>(page), status, 1, e);
}

}  // namespace

// Failure to get a page adds kAllocation to e; on success the page is formatted as an empty leaf
// and marked dirty.
BTLeafNode *BTLeafNode::newLeaf(BTContext *ctx, Error *e, uint64_t page) {
  int status;
  BTPageDesc *d = NewNodePage(ctx, e, page, &status);
  if (!d) {
    TunableTable::DebugPrint("new leaf fail status %d pgno %ld\n", status,
                             static_cast<long>(page));
    if (e) e->AddMessage(MsgBt::kAllocation);
    return nullptr;
  }
  BTLeafNode *leaf = new BTLeafNode(ctx, d);
  leaf->init(kLeaf);
  return leaf;
}

BTInternalNode *BTInternalNode::newInternal(BTContext *ctx, Error *e,
                                            uint64_t page) {
  int status;
  BTPageDesc *d = NewNodePage(ctx, e, page, &status);
  if (!d) {
    if (e) e->AddMessage(MsgBt::kAllocation);
    return nullptr;
  }
  BTInternalNode *node = new BTInternalNode(ctx, d);
  node->init(kInternal);
  return node;
}

// Formats the page as an empty node: own number, tree id (0 without a context), magic byte, kind,
// lower at the header's end and upper at the trailer. touch must follow the zeroing, which would
// wipe the generation; an overflow page then moves lower to BTOverflowNode::kLower.
void BTNode::init(uint16_t kind) {
  if (!desc_) return;
  // A page just made blank past the end of the file needs no second pass.
  if (!desc_->IsBlank()) BTPageCache::ZeroPage(page_, page_size_);
  Put64(kOwnNumberAt, PageNumber());
  page_[kTreeIdAt] = static_cast<char>(ctx_ ? ctx_->TreeId() : 0);
  page_[0] = static_cast<char>(kMagic);
  Store16(page_ + kKindAt, kind);
  SetLower(kHeaderBytes);
  SetUpper(page_size_ - kTrailerBytes);
  is_leaf_ = kind == kLeaf;
  is_internal_ = kind == kInternal;
  is_overflow_ = kind == kOverflow;
  touch();
  if (is_overflow_) SetLower(BTOverflowNode::kLower);
}

// Takes the next generation from the meta page, writes it to header and trailer, and marks the
// page dirty through the meta page. Without a context or meta page the page is only marked dirty
// in its cache and keeps its old generation.
void BTNode::touch() {
  if (!desc_) return;
  BTPage *meta = ctx_ ? ctx_->Meta(nullptr) : nullptr;
  if (meta) {
    uint64_t gen = static_cast<uint64_t>(meta->NextGeneration());
    Put64(kGenerationAt, gen);
    std::memcpy(trailer_, &gen, sizeof(gen));
    meta->MarkDirty(desc_);
  } else {
    desc_->Cache()->MarkDirty(desc_);
  }
}

// Marks the kind word freed and dirties the page, then hands the descriptor to the context's
// freePage rather than releasing it; without a context it is just released. The node holds no
// descriptor afterwards.
void BTNode::freePage() {
  if (!desc_) return;
  Store16(page_ + kKindAt, Kind() | kFreed);
  touch();
  BTPageDesc *d = Detach();
  if (ctx_) {
    ctx_->freePage(d);
  } else {
    d->Cache()->Release(d);
  }
}

// Adds a write-order link between this node's page and other's in the cache; nothing when either
// descriptor is missing.
void BTNode::OrderAfter(BTPageDesc *other) {
  if (desc_ && other) desc_->Cache()->AddWriteOrder(desc_, other);
}

void BTNode::OrderAfter(BTNode *other) {
  if (other) OrderAfter(other->desc_);
}

// Copies src's whole page over dest, restores dest's own page number and touches it. When the
// kinds differ, a node of the right class is built over dest's descriptor and dest, detached, is
// deleted, so the caller must use the returned node. On a null result dest is not deleted.
BTNode *BTNode::copyFrom(BTNode *dest, BTNode *src, Error *e) {
  if (dest->is_overflow_ || src->is_overflow_ || !dest->desc_ || !src->desc_ ||
      dest->page_size_ != src->page_size_) {
    if (DebugLevel(kDebugDb) > 0) {
      TunableTable::DebugPrint("Can't rewrite overflow page\n");
    }
    AddSystemFailure(e);
    return nullptr;
  }
  uint64_t own = dest->PageNumber();
  std::memcpy(dest->page_, src->page_, dest->page_size_);
  dest->Put64(kOwnNumberAt, own);
  dest->touch();
  if (dest->is_leaf_ == src->is_leaf_ &&
      dest->is_internal_ == src->is_internal_) {
    return dest;
  }
  BTNode *node = makeNode(dest->ctx_, dest->desc_);
  if (!node) {
    if (e) e->AddMessage(MsgBt::kAllocation);
    return nullptr;
  }
  dest->Detach();
  delete dest;
  return node;
}

// --- Reading ---

int BTNode::search(const BTKey &key, BTPosition *pos, int32_t *leftmost,
                   int32_t *rightmost) const {
  // Binary search of key among the slot keys: pos gets the slot count, the last slot compared
  // (index_) and the relation: 0 equal, 1 key sorts before that slot's key, 2 after it.
  uint32_t lower, upper;
  if ((!is_leaf_ && !is_internal_) || !Bounds(&lower, &upper)) {
    return kDamaged;
  }
  const int n = static_cast<int>((lower - kHeaderBytes) / 2);
  const int32_t in_left = *leftmost;
  const int32_t in_right = *rightmost;
  pos->leftmost = in_left;
  pos->rightmost = in_right;
  pos->count = n;
  // An internal node with one slot holds only its keyless first reference, so the result is child
  // 0 without a compare.
  if (is_internal_ && n == 1) {
    pos->index_ = 0;
    pos->relation_ = 0;
    return kOk;
  }
  // Internal slot 0 carries no key (insertFirstRef places it keyless), so the search starts at
  // slot 1.
  const int s = is_leaf_ ? 0 : 1;
  int lo = s, hi = n, rc = -1, last = 0;
  // With rightmost set the first probe is the last slot, so an ascending append is settled in one
  // compare: leaf n = 5 and a key above slot 4 make lo 5 and end the loop. Otherwise leaf n = 5
  // starts at 2, internal n = 5 at 3.
  int mid = in_right ? n - 1 : (n + s) / 2;
  bool found = false;
  const char *const page = page_;
  const uint32_t end = page_size_ - kTrailerBytes;
  const bool leaf = is_leaf_;
  while (lo < hi) {
    const char *k;
    uint32_t k_length;
    // mid stays within [s, n): the bounds were checked above.
    if (!KeyOnPage(page, end, upper, mid, leaf, &k, &k_length)) {
      return kDamaged;
    }
    rc = key.Compare(k, k_length);
    last = mid;
    if (rc < 0) {
      hi = mid;
    } else if (rc == 0) {
      found = true;
      break;
    } else {
      lo = mid + 1;
    }
    // lo and hi are never negative: no sign fix-up for the halving.
    mid = static_cast<int>((static_cast<unsigned>(lo) + hi) / 2);
  }
  // When the loop never ran (an empty leaf), index 0 with rc still -1 gives relation 1.
  pos->index_ = last;
  pos->relation_ = found ? 0 : (rc < 0 ? 1 : 2);
  const int index = last;
  // leftmost and rightmost are only narrowed when they came in non-zero: a leaf is leftmost when
  // the key sorts before slot 0, an internal node when it goes to child 0 (slot 0, or slot 1 with
  // a smaller key); rightmost likewise at the last slot, or for an empty leaf.
  if (in_left) {
    *leftmost = is_leaf_ ? (index == 0 && rc < 0)
                         : (index == 0 || (index == 1 && rc < 0));
  }
  if (in_right) {
    *rightmost = is_leaf_ ? ((index == n - 1 && rc > 0) || n == 0)
                          : (index == n - 1 && rc >= 0);
  }
  return kOk;
}

// Sets inside when key falls within the node's keys; an open side is not checked. Below the first
// keyed slot (0 for leaves, 1 for internal nodes) is outside; above the last key is outside, and
// for an internal node equal to it is outside too.
int BTNode::encloses(const BTKey &key, bool open_low, bool open_high,
                     bool *inside) const {
  *inside = false;
  uint32_t lower, upper;
  if ((!is_leaf_ && !is_internal_) || !Bounds(&lower, &upper)) {
    return kDamaged;
  }
  const int n = static_cast<int>((lower - kHeaderBytes) / 2);
  const int low = is_leaf_ ? 0 : 1;
  // With no keyed slot there is nothing to compare, so only a range open on both sides counts as
  // holding the key.
  if (n <= low) {
    *inside = open_low && open_high;
    return kOk;
  }
  const char *k;
  uint32_t k_length;
  const uint32_t end = page_size_ - kTrailerBytes;
  if (!open_high) {
    if (!KeyOnPage(page_, end, upper, n - 1, is_leaf_, &k, &k_length)) {
      return kDamaged;
    }
    const int rc = key.Compare(k, k_length);
    if (is_leaf_ ? rc > 0 : rc >= 0) return kOk;
  }
  if (!open_low) {
    if (!KeyOnPage(page_, end, upper, low, is_leaf_, &k, &k_length)) {
      return kDamaged;
    }
    if (key.Compare(k, k_length) < 0) return kOk;
  }
  *inside = true;
  return kOk;
}

// result is key compared with the last slot's key; it stays 0 when the node has no keyed slot, so
// callers read count too.
int BTNode::compareLast(const BTKey &key, int *result, int *count) const {
  *result = 0;
  *count = 0;
  uint32_t lower, upper;
  if ((!is_leaf_ && !is_internal_) || !Bounds(&lower, &upper)) {
    return kDamaged;
  }
  const int n = static_cast<int>((lower - kHeaderBytes) / 2);
  *count = n;
  if (n <= (is_leaf_ ? 0 : 1)) return kOk;
  const char *k;
  uint32_t k_length;
  if (!KeyOnPage(page_, page_size_ - kTrailerBytes, upper, n - 1, is_leaf_, &k,
                 &k_length)) {
    return kDamaged;
  }
  *result = key.Compare(k, k_length);
  return kOk;
}

// An out-of-range index is a caller error (system failure), an entry failing its checks is
// corruption; the holder borrows or copies the key per copy and its Set result is returned.
int BTNode::getKey(BTKey *holder, int copy, int index, Error *e) const {
  if ((!is_leaf_ && !is_internal_) || index < 0 || index >= count()) {
    AddSystemFailure(e);
    return kFailed;
  }
  Entry en;
  if (!EntryAt(index, &en)) {
    AddCorrupt(e);
    return kDamaged;
  }
  return holder->Set(copy, en.key_length, en.key);
}

// --- Changing ---

namespace {

// Copies all n bytes of value to out: in place when the value can be read
// so, else through ReadAt (its result).
int CopyOut(const BTData &value, uint64_t n, char *out) {
  if (const char *bytes = value.Contents()) {
    if (n) std::memcpy(out, bytes, n);
    return 0;
  }
  return value.ReadAt(0, static_cast<uint32_t>(n), out);
}

}  // namespace

int BTNode::insertEntry(const BTKey *key, const BTData *data,
                        const char *header, uint32_t header_length, int index,
                        const char **placed) {
  // Sizes come from the objects themselves; a null key or data contributes no bytes.
  return PlaceEntry(key, key ? key->Size() : 0, data, data ? data->Size() : 0,
                    header, header_length, index, placed);
}

int BTNode::PlaceEntry(const BTKey *key, uint64_t k, const BTData *data,
                       uint64_t d, const char *header, uint32_t header_length,
                       int index, const char **placed) {
  uint32_t lower, upper;
  if (!Bounds(&lower, &upper)) return kFailed;
  return PlaceWithin(lower, upper, key, k, data, d, header, header_length,
                     index, placed);
}

int BTNode::PlaceWithin(uint32_t lower, uint32_t upper, const BTKey *key,
                        uint64_t k, const BTData *data, uint64_t d,
                        const char *header, uint32_t header_length, int index,
                        const char **placed) {
  // Space needed is the padded entry plus one 2-byte slot: header_length 12 and k 9 give length
  // 21, size 24 and need 26 free bytes. The entry goes at the top of the free gap.
  int n = static_cast<int>((lower - kHeaderBytes) / 2);
  if (index < 0 || index > n) return kFailed;
  uint64_t length = header_length + k + d;
  uint64_t size = Pad8(length);
  if (size + 2 > upper - lower) {
    TunableTable::DebugPrint("insane page insert - past available space\n");
    return kFailed;
  }
  uint32_t at = upper - static_cast<uint32_t>(size);
  char *entry = page_ + at;
  // The padding is cleared first, with one store where the entry is that
  // long; the entry's own bytes then overwrite what of it they cover.
  if (size >= 8) {
    const uint64_t zero = 0;
    std::memcpy(entry + size - 8, &zero, 8);
  } else {
    std::memset(entry + length, 0, size - length);
  }
  // The two header sizes in use are copied as constants.
  if (header_length == kLeafEntryHeader) {
    std::memcpy(entry, header, kLeafEntryHeader);
  } else if (header_length == kInternalEntryHeader) {
    std::memcpy(entry, header, kInternalEntryHeader);
  } else if (header_length) {
    std::memcpy(entry, header, header_length);
  }
  // A failed copy returns before slots, lower and upper change, so the page's entries stay as they
  // were; only bytes in the free gap were written.
  if (key && CopyOut(*key, k, entry + header_length)) return kFailed;
  if (data && CopyOut(*data, d, entry + header_length + k)) return kFailed;
  char *slots = page_ + kSlotsAt;
  // Slots from index up move one place to open slot index; index = n appends with nothing to move.
  if (index < n) {
    std::memmove(slots + 2 * (index + 1), slots + 2 * index, 2 * (n - index));
  }
  SetSlotOffset(index, at);
  SetLower(lower + 2);
  SetUpper(at);
  touch();
  // placed gets the first byte after the entry header inside the page: the key, or the data when
  // there is no key.
  if (placed) *placed = entry + header_length;
  return kOk;
}

// For a leaf with checksum, the key and then the data (or the overflow chain's contents) are
// CRC-chained onto *checksum before the entry goes.
int BTNode::removeEntry(int index, uint32_t *checksum, Error *e) {
  if (!is_leaf_ && !is_internal_) return kFailed;
  uint32_t lower, upper;
  if (!Bounds(&lower, &upper)) {
    AddCorrupt(e);
    return kDamaged;
  }
  int n = static_cast<int>((lower - kHeaderBytes) / 2);
  if (index < 0 || index >= n) return kFailed;
  Entry en;
  if (!EntryAt(index, &en)) {
    AddCorrupt(e);
    return kDamaged;
  }
  uint32_t acc = checksum ? *checksum : 0;
  if (is_leaf_) {
    if (checksum) acc = Crc(acc, en.key, en.key_length);
    // Flag bit 0 marks data that is an overflow tag of exactly BTOFDataTag::kSize bytes; any other
    // length is corruption. The chain is checksummed or loaded, given a write order against this
    // node, then freed.
    if (en.flags & 1) {
      if (en.data_length != BTOFDataTag::kSize) {
        AddCorrupt(e);
        return kDamaged;
      }
      BTOFDataTag tag;
      tag.Set(1, BTOFDataTag::kSize, en.data);
      BTOverflowChain chain(ctx_, tag);
      int rc = checksum ? chain.checksum(&acc, e) : chain.load(nullptr, e);
      // A chain failure returns before the page changes, so the entry and its slot stay.
      if (rc) return rc;
      chain.orderAfter(this, e);
      rc = chain.freeAll(e);
      if (rc) return rc;
    } else if (checksum) {
      acc = Crc(acc, en.data, en.data_length);
    }
  }
  // Compaction: with upper 3000 and a 40-byte entry at 3100, bytes 3000 to 3099 move to 3040, 3000
  // to 3039 are zeroed, each slot offset below 3100 gains 40, and upper becomes 3040.
  uint32_t size = en.size;
  std::memmove(page_ + upper + size, page_ + upper, en.offset - upper);
  std::memset(page_ + upper, 0, size);
  for (int i = 0; i < n; ++i) {
    uint32_t off = SlotOffset(i);
    if (i != index && off < en.offset) SetSlotOffset(i, off + size);
  }
  char *slots = page_ + kSlotsAt;
  // The slot array closes over index and the vacated last slot is zeroed, keeping the bytes past
  // lower clear.
  std::memmove(slots + 2 * index, slots + 2 * (index + 1), 2 * (n - 1 - index));
  Store16(slots + 2 * (n - 1), 0);
  SetUpper(upper + size);
  SetLower(lower - 2);
  touch();
  if (checksum) *checksum = acc;
  return kOk;
}

// Drops only the slot: the entry's bytes stay where they were, upper does not move and their space
// is not regained.
int BTNode::removeSlot(int index) {
  uint32_t lower, upper;
  if (!Bounds(&lower, &upper)) return kDamaged;
  int n = static_cast<int>((lower - kHeaderBytes) / 2);
  if (index < 0 || index >= n) return kFailed;
  char *slots = page_ + kSlotsAt;
  std::memmove(slots + 2 * index, slots + 2 * (index + 1), 2 * (n - 1 - index));
  Store16(slots + 2 * (n - 1), 0);
  SetLower(lower - 2);
  touch();
  return kOk;
}

// --- Leaf nodes ---

int BTLeafNode::hasRoom(uint64_t x) {
  // The payload is rounded down to a multiple of 8 and 18 added: x = 100 needs 96 + 18 = 114 free
  // bytes.
  return static_cast<uint64_t>(freeSpace()) >= (x & ~uint64_t{7}) + 18;
}

int BTLeafNode::insertLeafEntry(const BTKey &key, const BTData &data, int index,
                                uint8_t flags, const char **placed) {
  return insertLeafEntry(key, key.Size(), data, data.Size(), index, flags,
                         placed);
}

int BTLeafNode::insertLeafEntry(const BTKey &key, uint32_t k,
                                const BTData &data, uint32_t d, int index,
                                uint8_t flags, const char **placed) {
  // kNoRoom comes back before any write, leaving the page untouched.
  if (!BTLeafNode::hasRoom(uint64_t{k} + d)) return kNoRoom;
  // Flag bit 0 of the header's flags byte marks data that is an overflow tag, as removeEntry and
  // getData read it.
  char header[kLeafEntryHeader];
  std::memcpy(header, &k, 4);
  std::memcpy(header + 4, &d, 4);
  header[8] = static_cast<char>(flags);
  return PlaceEntry(&key, k, &data, d, header, kLeafEntryHeader, index, placed);
}

int BTLeafNode::insertIfRoom(const BTKey &key, uint32_t k, const BTData &data,
                             uint32_t d, uint64_t reserve, int index,
                             const char **placed) {
  uint32_t lower, upper;
  // Room as hasRoom judges it; room for the entry and the reserve is room
  // for the entry alone.
  if (!Bounds(&lower, &upper) ||
      upper - lower < ((uint64_t{k} + d + reserve) & ~uint64_t{7}) + 18) {
    return kNoRoom;
  }
  char header[kLeafEntryHeader];
  std::memcpy(header, &k, 4);
  std::memcpy(header + 4, &d, 4);
  header[8] = 0;
  return PlaceWithin(lower, upper, &key, k, &data, d, header, kLeafEntryHeader,
                     index, placed);
}

// A flag bit other than bit 0, or an overflow tag of the wrong length, is corruption; inline data
// is borrowed or copied per copy.
int BTLeafNode::getData(int index, int copy, BTData *data, Error *e) const {
  uint32_t lower, upper;
  const int n =
      Bounds(&lower, &upper) ? static_cast<int>((lower - kHeaderBytes) / 2) : 0;
  if (index < 0 || index >= n) {
    if (DebugLevel(kDebugDb) > 0) {
      TunableTable::DebugPrint("data where %d more than count %d\n", index, n);
    }
    return kDamaged;
  }
  Entry en;
  if (!EntryWithin(index, upper, &en) || (en.flags & ~1) ||
      ((en.flags & 1) && en.data_length != BTOFDataTag::kSize)) {
    AddCorrupt(e);
    return kDamaged;
  }
  if (!(en.flags & 1)) return data->Set(copy, en.data_length, en.data);
  BTOFDataTag tag;
  tag.Set(1, BTOFDataTag::kSize, en.data);
  BTOverflowChain chain(ctx_, tag);
  // The chain's pages are let go before the caller looks at the value, so
  // a value from overflow pages is always copied.
  return chain.read(1, data, e);
}

int BTLeafNode::getKeyData(int index, int copy, BTKey *key, BTData *data,
                           Error *e) const {
  // The common case, an entry kept whole on the page, is read with one
  // check of the page bounds; everything else takes the path below, which
  // reports what is wrong.
  int n;
  int rc = getInlineKeyData(index, copy, key, data, &n);
  // A non-negative result from getInlineKeyData is final; a negative one sends the entry through
  // the checked path below, which reads data before the key.
  if (rc >= 0) return rc;
  n = count();
  if (index < 0 || index >= n) {
    if (DebugLevel(kDebugDb) > 0) {
      TunableTable::DebugPrint("keydata where %d more than count %d\n", index,
                               n);
    }
    return kDamaged;
  }
  rc = getData(index, copy, data, e);
  if (rc) return rc;
  return getKey(key, copy, index, e);
}

// Only a non-overflow entry whose key and data sizes match is overwritten; anything else fails
// before a write. With checksum, old_crc chains *checksum over the old key and data, and the
// result is old_crc XOR the CRC of the new key and data started from 0.
int BTLeafNode::replaceInPlace(int index, uint32_t *checksum, const BTKey &key,
                               const BTData &data) {
  if (index < 0 || index >= count()) return kFailed;
  Entry en;
  if (!EntryAt(index, &en)) return kDamaged;
  if ((en.flags & 1) || en.key_length != key.Size() ||
      en.data_length != data.Size()) {
    return kFailed;
  }
  char *key_at = page_ + en.offset + kLeafEntryHeader;
  char *data_at = key_at + en.key_length;
  uint32_t old_crc = 0;
  if (checksum) {
    old_crc =
        Crc(Crc(*checksum, key_at, en.key_length), data_at, en.data_length);
  }
  if (key.ReadAt(0, en.key_length, key_at) ||
      data.ReadAt(0, en.data_length, data_at)) {
    return kFailed;
  }
  if (checksum) {
    *checksum =
        old_crc ^ Crc(Crc(0, key_at, en.key_length), data_at, en.data_length);
  }
  touch();
  return kOk;
}

// --- Internal nodes ---

int BTInternalNode::hasRoom(uint64_t x) {
  // x plus 19, rounded down to 8, plus a 2-byte slot: x = 10 needs 24 + 2 = 26 bytes. Only with
  // the kTunDbInternalRepair tunable non-zero is the space recoverSpace reports counted as well.
  uint64_t need = ((x + 19) & ~uint64_t{7}) + 2;
  uint64_t free = static_cast<uint64_t>(freeSpace());
  if (free >= need) return 1;
  if (TunableTable::Value(kTunDbInternalRepair) == 0) return 0;
  return free + static_cast<uint64_t>(recoverSpace()) >= need;
}

// Returns slot index's child page; 0 signals failure, with a system failure for a bad index or
// corruption for a bad entry.
uint64_t BTInternalNode::retrieveEntry(int index, Error *e) const {
  uint32_t lower, upper;
  const int n =
      Bounds(&lower, &upper) ? static_cast<int>((lower - kHeaderBytes) / 2) : 0;
  if (index < 0 || index >= n) {
    TunableTable::DebugPrint("Bad index to BTInternalNode::retrieveEntry\n");
    AddSystemFailure(e);
    return 0;
  }
  Entry en;
  if (!EntryWithin(index, upper, &en)) {
    AddCorrupt(e);
    return 0;
  }
  return en.child;
}

// The internal header is built from child and the holder's size; the holder's key bytes follow
// through CopyOut.
int BTInternalNode::insertRef(const BTKey &holder, uint64_t child, int index) {
  if (index < 0 || index > count()) return kFailed;
  uint32_t k = holder.Size();
  char header[kInternalEntryHeader];
  std::memcpy(header, &child, 8);
  std::memcpy(header + 8, &k, 4);
  return insertEntry(&holder, nullptr, header, kInternalEntryHeader, index);
}

// Only into an empty node: slot 0 gets the child with a zero key length and no key bytes, the
// keyless reference search skips.
int BTInternalNode::insertFirstRef(uint64_t child) {
  uint32_t lower, upper;
  if (!Bounds(&lower, &upper) || lower != kHeaderBytes) return kFailed;
  char header[kInternalEntryHeader] = {};
  std::memcpy(header, &child, 8);
  return insertEntry(nullptr, nullptr, header, kInternalEntryHeader, 0);
}

// An unchanged child leaves the page clean; otherwise the u64 at the start of the entry is
// rewritten in place and the page touched.
void BTInternalNode::replaceRef(uint64_t child, int index, Error *e) {
  if (index < 0 || index >= count()) {
    TunableTable::DebugPrint(
        "Trying to replace non-existent entry in "
        "BTInternalNode::replaceRef\n");
    AddSystemFailure(e);
    return;
  }
  Entry en;
  if (!EntryAt(index, &en)) {
    AddCorrupt(e);
    return;
  }
  if (en.child == child) return;
  Put64(en.offset, child);
  touch();
}

// --- Verification ---

int BTNode::verify(BTCheckRecord *) { return 0; }
int BTNode::hasRoom(uint64_t) { return 0; }
void BTNode::dumpEntry(int index) {
  TunableTable::DebugPrint("dump entry %d on unknown node kind\n", index);
}

// Checks every slot and XORs each good entry's CRC (key, then data or chain contents) into
// v->checksum, so the total does not depend on slot order. With v->fix a bad slot is removed and
// the same index checked again.
int BTLeafNode::verify(BTCheckRecord *v) {
  const bool say = DebugLevel(kDebugDb) > 2;
  const long long pg = static_cast<long long>(PageNumber());
  uint32_t lower, upper;
  if (!Bounds(&lower, &upper)) {
    if (say) {
      TunableTable::DebugPrint("leaf page %lld in tree has corrupt header\n",
                               pg);
    }
    return kDamaged;
  }
  // Only the root leaf may be empty.
  if (lower == kHeaderBytes) {
    if (ctx_ && PageNumber() == ctx_->RootPage()) return kOk;
    if (say) {
      TunableTable::DebugPrint("leaf page %lld in tree has zero entries\n", pg);
    }
    return kDamaged;
  }
  const uint32_t end = page_size_ - kTrailerBytes;
  int result = kOk;
  uint64_t sum = 0;
  for (int i = 0; i < count();) {
    uint32_t off = SlotOffset(i);
    bool bad = false;
    Entry en;
    // An offset below upper, or too close to the page end to hold an entry header, is bad before
    // any length is read.
    if (off < upper || off > page_size_ - 9) {
      bad = true;
    } else {
      uint64_t length =
          uint64_t{kLeafEntryHeader} + Get32(off) + Get32(off + 4);
      // sum counts the padded size of every slot whose offset passed, whether or not the entry
      // then proves bad.
      sum += Pad8(length);
      bad = !EntryAt(i, &en) || off + Pad8(length) > end;
    }
    if (!bad && en.flags > 1) {
      if (say) {
        TunableTable::DebugPrint("bad flags %x pg %lld item %d\n", en.flags, pg,
                                 i);
      }
      bad = true;
    }
    if (!bad) {
      uint32_t crc = Crc(0, en.key, en.key_length);
      if (en.flags & 1) {
        BTOFDataTag tag;
        if (en.data_length != BTOFDataTag::kSize ||
            tag.Set(1, BTOFDataTag::kSize, en.data)) {
          v->flags |= BTCheckRecord::kBadChain;
          bad = true;
        } else {
          BTOverflowChain chain(ctx_, tag);
          if (chain.verify(v, nullptr) || chain.checksum(&crc, nullptr)) {
            v->flags |= BTCheckRecord::kBadChain;
            bad = true;
          }
        }
      } else {
        crc = Crc(crc, en.data, en.data_length);
      }
      if (!bad) v->checksum ^= crc;
    }
    if (bad) {
      result = 1;
      v->flags |= BTCheckRecord::kBadEntry;
      if (v->fix) {
        removeSlot(i);
        continue;
      }
    }
    ++i;
  }
  // The padded entries must fill exactly from upper to the trailer: upper 8000 on an 8192-byte
  // page with a trailer of T bytes needs a sum of 192 − T.
  int64_t diff = static_cast<int64_t>(page_size_) - upper -
                 static_cast<int64_t>(sum) - kTrailerBytes;
  if (diff != 0) {
    v->flags |= BTCheckRecord::kBadSpace;
    if (say) {
      TunableTable::DebugPrint(
          "LEAF BAD SPACE: page check %lld: entry_sum %d diff %d\n", pg,
          static_cast<int>(sum), static_cast<int>(diff));
    }
  }
  // A node left with no slots, by fix or otherwise, is reported damaged.
  return count() == 0 ? kDamaged : result;
}

// The same walk as the leaf check without checksums; an empty internal node is always damaged, and
// a zero key length after slot 0 is printed but not counted as bad.
int BTInternalNode::verify(BTCheckRecord *v) {
  const bool say = DebugLevel(kDebugDb) > 2;
  const long long pg = static_cast<long long>(PageNumber());
  uint32_t lower, upper;
  if (!Bounds(&lower, &upper)) {
    if (say) {
      TunableTable::DebugPrint(
          "internal page %lld in tree has corrupt header\n", pg);
    }
    return kDamaged;
  }
  if (lower == kHeaderBytes) {
    if (say) {
      TunableTable::DebugPrint("internal page %lld in tree has zero entries\n",
                               pg);
    }
    return kDamaged;
  }
  const uint32_t end = page_size_ - kTrailerBytes;
  int result = kOk;
  uint64_t sum = 0;
  for (int i = 0; i < count();) {
    uint32_t off = SlotOffset(i);
    bool bad = false;
    Entry en;
    if (off < upper || off > page_size_ - 12) {
      bad = true;
    } else {
      uint64_t length = uint64_t{kInternalEntryHeader} + Get32(off + 8);
      sum += Pad8(length);
      bad = !EntryAt(i, &en) || off + Pad8(length) > end;
      if (!bad) {
        if (DebugLevel(kDebugDb) > 3) {
          TunableTable::DebugPrint("entry index %d, end %d\n", i,
                                   static_cast<int>(off + Pad8(length)));
        }
        if (i > 0 && en.key_length == 0) {
          TunableTable::DebugPrint("internal bad ksize pg %lld item %d\n", pg,
                                   i);
        }
      }
    }
    if (bad) {
      result = 1;
      v->flags |= BTCheckRecord::kBadEntry;
      if (v->fix) {
        removeSlot(i);
        continue;
      }
    }
    ++i;
  }
  int64_t diff = static_cast<int64_t>(page_size_) - upper -
                 static_cast<int64_t>(sum) - kTrailerBytes;
  if (diff != 0) {
    v->flags |= BTCheckRecord::kBadSpace;
    if (say) {
      TunableTable::DebugPrint("INTERNAL BAD SPACE: page check %lld: diff %d\n",
                               pg, static_cast<int>(diff));
    }
  }
  return count() == 0 ? kDamaged : result;
}

// --- Dumps ---

void BTNode::dump() {
  // The raw upper word is printed, so a stored 0 shows as 0 rather than the trailer start Upper()
  // gives.
  if (Kind() & kFreed) TunableTable::DebugPrint("Free ");
  if (is_leaf_) {
    TunableTable::DebugPrint("Leaf");
  } else if (is_internal_) {
    TunableTable::DebugPrint("Internal");
  } else if (is_overflow_) {
    TunableTable::DebugPrint("Overflow");
  }
  TunableTable::DebugPrint(" Node Page %lld with %d entries (%d bytes free):\n",
                           static_cast<long long>(PageNumber()), count(),
                           freeSpace());
  TunableTable::DebugPrint(
      "hdr: pgno %lld gen %lld treeid %u flags %x lower %d upper %d\n",
      static_cast<long long>(OwnNumber()), static_cast<long long>(Generation()),
      TreeIdByte(), Kind(), Lower(), Load16(page_ + kUpperAt));
  int n = count();
  for (int i = 0; i < n; ++i) dumpEntry(i);
}

// For an overflow entry the tag's first 8 bytes print as the chain's first page and the next 4 as
// the data size, read only when the tag has its full size and the entry passes EntryAt.
void BTLeafNode::dumpEntry(int index) {
  uint32_t off = index >= 0 && index < count() ? SlotOffset(index) : 0;
  if (off + uint64_t{kLeafEntryHeader} > page_size_ - kTrailerBytes) {
    TunableTable::DebugPrint("%2d: index %d outside the page\n", index, off);
    return;
  }
  uint32_t k = Get32(off);
  uint32_t d = Get32(off + 4);
  uint8_t flags = static_cast<uint8_t>(page_[off + 8]);
  TunableTable::DebugPrint("%2d: index %d flags %x key size %d data size %d",
                           index, off, flags, static_cast<int>(k),
                           static_cast<int>(d));
  if (flags & 1) {
    uint64_t first = 0;
    uint32_t length = 0;
    Entry en;
    if (d == BTOFDataTag::kSize && EntryAt(index, &en)) {
      std::memcpy(&first, en.data, 8);
      std::memcpy(&length, en.data + 8, 4);
    }
    TunableTable::DebugPrint(" chain %lld datasize %u",
                             static_cast<long long>(first), length);
  }
  if (flags > 1) TunableTable::DebugPrint(" INVALID FLAGS");
  TunableTable::DebugPrint("\n");
}

// Prints the child page and key length once the entry header fits before the trailer; the key
// length itself is not checked.
void BTInternalNode::dumpEntry(int index) {
  uint32_t off = index >= 0 && index < count() ? SlotOffset(index) : 0;
  if (off + uint64_t{kInternalEntryHeader} > page_size_ - kTrailerBytes) {
    TunableTable::DebugPrint("%3d: index %d outside the page\n", index, off);
    return;
  }
  TunableTable::DebugPrint("%3d: index %d pgno %lld key size %d\n", index, off,
                           static_cast<long long>(Get64(off)),
                           static_cast<int>(Get32(off + 8)));
}
