/*
 * Reads, writes, checks and frees a long value stored as a chain of overflow pages, and the
 * 12-byte tag that names such a chain. BTOFDataTag packs the first page number and total length.
 * BTOverflowChain is made either for writing, where load allocates fresh pages, or from a tag for
 * reading, where load follows each page's next number. In both cases load builds a singly linked
 * list of BTOverflowNode objects, each holding the offset and length of its slice of the value.
 * Every other operation loads the list first, and releaseAll drops it whole.
 */
#include "db/btoverflow.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "db/btcontext.h"
#include "db/btpagecache.h"
#include "db/msgbt.h"
#include "foundation/error.h"

// --- BTOFDataTag ---

int BTOFDataTag::Set(int, uint32_t length, const char *bytes) {
  // Any length but 12 returns 1 and leaves the tag as it was.
  if (length != kSize) return 1;
  std::memcpy(bytes_, bytes, kSize);
  valid_ = true;
  return 0;
}

int BTOFDataTag::ReadAt(uint32_t offset, uint32_t length, char *out) const {
  if (!valid_ || offset != 0 || length != kSize) return 1;
  std::memcpy(out, bytes_, kSize);
  return 0;
}

uint64_t BTOFDataTag::FirstPage() const {
  uint64_t v;
  // Bytes 0-7 are the first page, in host byte order; memcpy avoids an unaligned read.
  std::memcpy(&v, bytes_, 8);
  return v;
}

uint32_t BTOFDataTag::TotalLength() const {
  uint32_t v;
  std::memcpy(&v, bytes_ + 8, 4);
  return v;
}

void BTOFDataTag::Store(uint64_t first_page, uint32_t total_length) {
  std::memcpy(bytes_, &first_page, 8);
  std::memcpy(bytes_ + 8, &total_length, 4);
  valid_ = true;
}

// --- BTOverflowNode ---

BTOverflowNode::BTOverflowNode(BTContext *ctx, BTPageDesc *d) : BTNode(ctx, d) {
  // A page of another kind makes a node that load rejects as damaged. For writing, load sets
  // usable itself after init.
  usable = Kind() == kOverflow;
}

// The pages after this one go first; iteratively, so that a long chain
// cannot exhaust the stack.
BTOverflowNode::~BTOverflowNode() {
  // Each node's next is cleared before it is deleted, so its own destructor has nothing to follow
  // and nesting stays one level deep.
  BTOverflowNode *n = next;
  next = nullptr;
  while (n) {
    BTOverflowNode *after = n->next;
    n->next = nullptr;
    delete n;
    n = after;
  }
}

// --- BTOverflowChain ---

BTOverflowChain::BTOverflowChain(BTContext *ctx)
    : ctx_(ctx),
      first_page_(0),
      total_length_(0),
      reading_(false),
      writing_(true) {}

BTOverflowChain::BTOverflowChain(BTContext *ctx, const BTOFDataTag &tag)
    : BTOverflowChain(ctx, tag.FirstPage(), tag.TotalLength()) {}

BTOverflowChain::BTOverflowChain(BTContext *ctx, uint64_t first_page,
                                 uint32_t length)
    : ctx_(ctx),
      first_page_(first_page),
      total_length_(length),
      reading_(true),
      writing_(false) {}

void BTOverflowChain::releaseAll() {
  // Deleting the first node deletes the whole list.
  delete first_;
  first_ = nullptr;
}

int BTOverflowChain::Damaged(Error *e) {
  // The message is only added when e is given; kDamaged is returned either way, and any partly
  // built list is dropped.
  if (e) e->AddMessage(MsgBt::kCorrupt);
  releaseAll();
  return BTNode::kDamaged;
}

int BTOverflowChain::load(BTCheckRecord *v, Error *e) {
  // Any list from an earlier load is dropped first.
  releaseAll();
  BTPageCache *cache = ctx_->Cache();
  if (!cache) return 1;
  const uint32_t page_size = cache->PageSize();
  // A page needs 40 bytes of header, next number and trailer, plus at least one value byte; P =
  // 4096 gives a capacity of 4056.
  if (page_size <= 40 || page_size > BTNode::kMaxPageSize) return Damaged(e);
  const uint32_t capacity = BTOverflowNode::Capacity(page_size);
  if (v) ++v->chains;

  uint64_t page = first_page_;
  uint64_t offset = 0;
  // Each pass takes at least one byte off remaining, so the walk always ends. A read tag of length
  // 0 builds no node and is reported damaged below.
  uint64_t remaining = total_length_;
  BTOverflowNode *last = nullptr;
  // A chain that comes back to a page it passed: the first pages are
  // compared with each other as they come, a long walk is cut short by
  // comparing each page with one remembered at steps 1, 2, 4, 8, ...
  // (Brent), and a long chain is checked whole once loaded.
  constexpr int kFew = 32;
  uint64_t few[kFew];
  uint64_t count = 0;
  uint64_t marker = 0;
  uint64_t power = 1;
  uint64_t steps = 0;
  while (remaining > 0) {
    BTPageDesc *d;
    if (writing_) {
      d = ctx_->getFreePage(e);
      if (!d) {
        // Pages taken so far go back rather than stay lost.
        for (BTOverflowNode *n = first_; n; n = n->next) n->freePage();
        releaseAll();
        return 1;
      }
      // Zeroing leaves the last page's next number at 0, which marks the end of the chain.
      std::memset(d->Buffer(), 0, d->Size());
    } else {
      // Pages above INT64_MAX are refused because GetPage takes a signed number.
      if (page == 0 || page > static_cast<uint64_t>(INT64_MAX) ||
          page == marker) {
        return Damaged(e);
      }
      // Example: in the chain 5, 6, 5, page 5 becomes the marker at step 1 and power becomes 2.
      // Page 6 is step 1 again, and the second 5 equals the marker, so the walk stops as damaged.
      if (++steps == power) {
        marker = page;
        power <<= 1;
        steps = 0;
      }
      // Only the first 32 pages are compared with each other; beyond that, the sorted check after
      // the loop catches repeats.
      if (count < kFew) {
        for (uint64_t i = 0; i < count; ++i) {
          if (few[i] == page) return Damaged(e);
        }
        few[count] = page;
      }
      ++count;
      if (v) {
        // A page the check record refuses counts as damage.
        if (!v->Visit(page)) return Damaged(e);
        ++v->overflow_pages;
      }
      int status;
      d = cache->GetPage(static_cast<int64_t>(page), &status, 0, e);
      if (!d) {
        // A missing page means the chain names a page beyond the file. Other failures return 1
        // without the corrupt message.
        if (status == BTPageCache::kPageMissing) return Damaged(e);
        releaseAll();
        return 1;
      }
      if (status != 0 || d->Size() != page_size) {
        cache->Release(d);
        // A page that holds another is a chain gone wrong, as one whose
        // own number is wrong below.
        if (status == BTPageCache::kPageMisplaced) return Damaged(e);
        releaseAll();
        // The page's read status is passed on unchanged.
        return status ? status : 1;
      }
    }
    BTOverflowNode *node = new (std::nothrow) BTOverflowNode(ctx_, d);
    if (!node) {
      cache->Release(d);
      releaseAll();
      // 4 means no memory.
      return 4;
    }
    if (writing_) {
      node->init(BTNode::kOverflow);
      node->usable = true;
    }
    // A read page must be an overflow page that carries its own number.
    if (!node->usable || (!writing_ && node->OwnNumber() != page)) {
      delete node;
      return Damaged(e);
    }
    // Example with P = 4096 and total 10000: the parts are at 0/4056, 4056/4056 and 8112/1888.
    node->part_offset = static_cast<uint32_t>(offset);
    node->part_length =
        static_cast<uint32_t>(remaining < capacity ? remaining : capacity);
    if (last) {
      last->next = node;
      // Only a written chain links pages by number; the last page keeps 0.
      if (writing_) last->SetNextPage(node->PageNumber());
    } else {
      first_ = node;
    }
    last = node;
    offset += node->part_length;
    if (reading_) page = node->NextPage();
    remaining -= node->part_length;
  }
  if (!first_) return Damaged(e);
  if (writing_) {
    // makeTag later names this page.
    first_page_ = first_->PageNumber();
  } else if (count > kFew) {
    std::vector<uint64_t> pages;
    pages.reserve(count);
    for (BTOverflowNode *n = first_; n; n = n->next) {
      pages.push_back(n->PageNumber());
    }
    std::sort(pages.begin(), pages.end());
    if (std::adjacent_find(pages.begin(), pages.end()) != pages.end()) {
      return Damaged(e);
    }
  }
  return 0;
}

int BTOverflowChain::Loaded(Error *e) {
  if (first_) return 0;
  return load(nullptr, e);
}

int BTOverflowChain::write(const BTData &data, Error *e) {
  // Only a chain made for writing may write.
  if (!writing_ || reading_) return 1;
  if (!first_) {
    // The value's size sets the chain length before pages are allocated.
    total_length_ = data.Size();
    int rc = load(nullptr, e);
    if (rc) return rc;
  }
  for (BTOverflowNode *n = first_; n; n = n->next) {
    if (data.ReadAt(n->part_offset, n->part_length,
                    n->Page() + BTOverflowNode::kPartAt)) {
      return 1;
    }
    n->touch();
    // The first page is ordered after every other page, so it reaches the file last.
    if (n != first_) first_->OrderAfter(n);
  }
  return 0;
}

int BTOverflowChain::read(int copy, BTData *data, Error *e) {
  if (!reading_) return 1;
  int rc = Loaded(e);
  if (rc) return rc;
  if (!first_->next) {
    // With a single page, data takes the bytes straight from the page.
    return data->Set(copy, total_length_,
                     first_->Page() + BTOverflowNode::kPartAt);
  }
  // Memory is reserved only after load has checked the whole chain.
  if (data->Reserve(total_length_)) return 1;
  for (BTOverflowNode *n = first_; n; n = n->next) {
    if (data->WriteAt(n->part_offset, n->part_length,
                      n->Page() + BTOverflowNode::kPartAt)) {
      return 1;
    }
  }
  return 0;
}

int BTOverflowChain::checksum(uint32_t *accumulator, Error *e) {
  if (!reading_) return 1;
  int rc = Loaded(e);
  if (rc) return rc;
  for (BTOverflowNode *n = first_; n; n = n->next) {
    *accumulator = BTNode::Crc32(
        *accumulator, n->Page() + BTOverflowNode::kPartAt, n->part_length);
  }
  return 0;
}

void BTOverflowChain::makeTag(BTOFDataTag *tag, uint8_t *flags) const {
  tag->Store(first_page_, total_length_);
  *flags |= 1;
}

int BTOverflowChain::orderBefore(BTNode *node, Error *e) {
  // If load fails, nothing is ordered; the result is nonzero only when e records a failure.
  if (Loaded(e) == 0) node->OrderAfter(first_);
  return e && e->Failed();
}

int BTOverflowChain::orderAfter(BTNode *node, Error *e) {
  if (Loaded(e) == 0) {
    // Walks to the last node of the list.
    BTOverflowNode *last = first_;
    while (last->next) last = last->next;
    last->OrderAfter(node);
  }
  return e && e->Failed();
}

int BTOverflowChain::freeAll(Error *e) {
  int rc = Loaded(e);
  if (rc) return rc;
  // The pages are marked free, but the list stays loaded.
  for (BTOverflowNode *n = first_; n; n = n->next) n->freePage();
  return 0;
}

int BTOverflowChain::verify(BTCheckRecord *v, Error *e) {
  int rc = load(v, e);
  if (rc) return rc;
  // After the chain checks in load, each page gets its own node check.
  for (BTOverflowNode *n = first_; n; n = n->next) n->verify(v);
  return 0;
}
