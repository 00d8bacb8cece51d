// Cursor updates: insert, remove and release. Searching and stepping are in
// btcursor.cc.
//
// Write order, which keeps the file a whole tree whatever subset of the
// changed pages reaches it: a new page (a split half, an overflow chain)
// goes to the file before the page that starts to name it, and a page that
// is freed goes after the page that stopped naming it.

#include <cstdint>
#include <cstring>
#include <vector>

#include "db/btcontext.h"
#include "db/btcursor.h"
#include "db/btkey.h"
#include "db/btnode.h"
#include "db/btoverflow.h"
#include "db/btpagecache.h"
#include "db/msgbt.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "foundation/vararray.h"

namespace {

void AddCorrupt(Error *e) {
  if (e) e->AddMessage(MsgBt::kCorrupt);
}

void SystemFailure(Error *e, const char *line) {
  if (e) e->AddMessage(MsgBt::kSystemFailure);
  TunableTable::DebugPrint("%s", line);
}

bool Failed(const Error *e) { return e && e->Failed(); }

int ChildIndex(const BTPathEntry &p) {
  return p.relation_ == 1 ? p.index_ - 1 : p.index_;
}

// A new page's node given up again after a failed update, so that no half
// filled node stays in the file as a leaf a sequential scan would read.
void WriteFreed(BTContext *ctx, uint64_t page);

void Discard(BTNode *node) {
  if (!node) return;
  BTContext *ctx = node->Context();
  const uint64_t page = node->PageNumber();
  node->freePage();
  delete node;
  if (ctx) WriteFreed(ctx, page);
}

// Gives back the chain a failed insert wrote for its value.
void DiscardChain(BTContext *ctx, const BTOFDataTag &tag) {
  if (!tag.Valid()) return;
  BTOverflowChain chain(ctx, tag);
  Error scratch;
  if (chain.load(nullptr, &scratch)) return;
  std::vector<uint64_t> pages;
  for (BTOverflowNode *o = chain.First(); o; o = o->next) {
    pages.push_back(o->PageNumber());
  }
  chain.freeAll(&scratch);
  chain.releaseAll();
  for (uint64_t page : pages) WriteFreed(ctx, page);
}

// When entry index of leaf keeps its value in an overflow chain, every page
// of the chain is ordered to reach the file after the leaf: removing the
// entry frees the chain, and no chain page may read as free while the leaf
// in the file still names it. The chain's pages go to *pages.
void OrderChainAfterLeaf(BTContext *ctx, BTLeafNode *leaf, int index,
                         std::vector<uint64_t> *pages) {
  pages->clear();
  const int n = leaf->count();
  if (index < 0 || index >= n) return;
  const char *page = leaf->Page();
  const uint64_t end = leaf->PageSize() - BTNode::kTrailerBytes;
  uint16_t offset;
  std::memcpy(&offset, page + BTNode::kHeaderBytes + 2 * index, 2);
  if (offset < leaf->Upper() ||
      uint64_t{offset} + BTNode::kLeafEntryHeader > end) {
    return;
  }
  uint32_t key_length, data_length;
  std::memcpy(&key_length, page + offset, 4);
  std::memcpy(&data_length, page + offset + 4, 4);
  const uint8_t flags = static_cast<uint8_t>(page[offset + 8]);
  const uint64_t tag_at =
      uint64_t{offset} + BTNode::kLeafEntryHeader + key_length;
  if (!(flags & 1) || data_length != BTOFDataTag::kSize ||
      tag_at + BTOFDataTag::kSize > end) {
    return;
  }
  BTOFDataTag tag;
  tag.Set(1, BTOFDataTag::kSize, page + tag_at);
  BTOverflowChain chain(ctx, tag);
  Error scratch;
  if (chain.load(nullptr, &scratch)) return;
  for (BTOverflowNode *o = chain.First(); o; o = o->next) {
    o->OrderAfter(leaf);
    pages->push_back(o->PageNumber());
  }
}

// A page just freed goes to the file at once, after the pages it must
// follow. The free-page manager may hand it out again within the same
// write; its new contents must then be free to go before the page that
// stopped naming it, which an ordering left over from its freeing would
// turn into a cycle.
void WriteFreed(BTContext *ctx, uint64_t page) {
  BTPageCache *cache = ctx->Cache();
  if (!cache || page == 0 || page > static_cast<uint64_t>(INT64_MAX)) return;
  BTPageDesc *d = cache->FindPage(static_cast<int64_t>(page));
  if (!d) return;
  Error scratch;
  cache->WriteOne(d, 0, &scratch);
  cache->Release(d);
}

// to takes over from's contents, in part or whole (a split half, a merge,
// a root that absorbs its child): it names what from named, so it must
// follow every page from still waits for (new children, new overflow
// chains).
void InheritOrder(BTNode *to, BTNode *from) {
  BTPageDesc *t = to ? to->Descriptor() : nullptr;
  BTPageDesc *f = from ? from->Descriptor() : nullptr;
  if (!t || !f || t == f) return;
  const VarArray &before = f->Before();
  for (int i = 0; i < before.Count(); ++i) {
    BTPageDesc *p = static_cast<BTPageDesc *>(before.Get(i));
    if (p != t) t->Cache()->AddWriteOrder(t, p);
  }
}

// Writes out the children of node that wait in the cache with unwritten
// changes, each after what it must follow, so that copies of them carry
// no pending order.
void WriteCachedChildren(BTContext *ctx, BTInternalNode *node) {
  BTPageCache *cache = ctx->Cache();
  if (!cache) return;
  Error scratch;
  for (int i = 0; i < node->count(); ++i) {
    uint64_t child = node->retrieveEntry(i, nullptr);
    if (!child || child > static_cast<uint64_t>(INT64_MAX)) continue;
    if (BTPageDesc *d = cache->FindPage(static_cast<int64_t>(child))) {
      cache->WriteOne(d, 0, &scratch);
      cache->Release(d);
    }
  }
}

// Frees a node's page (already ordered after the page that stopped naming
// it), writes it out and deletes the object.
void FreeAndWrite(BTContext *ctx, BTNode *node) {
  const uint64_t page = node->PageNumber();
  node->freePage();
  delete node;
  WriteFreed(ctx, page);
}

// Orders node after the page a descriptor held, while it still holds it.
void OrderAfterPage(BTNode *node, BTPageDesc *d, uint64_t page) {
  if (node && d && d->PageNumber() >= 0 &&
      static_cast<uint64_t>(d->PageNumber()) == page) {
    node->OrderAfter(d);
  }
}

}  // namespace

// --- Planning ---

void BTCursor::planInsert(BTNode *leaf, uint32_t k, uint32_t d,
                          uint32_t reserve_percent, int *overflow, int *split) {
  const uint64_t page_size = leaf->PageSize();
  const uint64_t limit = BTNode::InlineLimit(static_cast<uint32_t>(page_size));
  const uint64_t kd = uint64_t{k} + d;
  const bool fits = leaf->hasRoom(kd + reserve_percent * page_size / 100);
  const bool too_big = kd > limit;
  if (fits) {
    *split = 0;
    *overflow = too_big;
  } else if (too_big || d >= limit / 4) {
    *overflow = 1;
    *split = !leaf->hasRoom(uint64_t{k} + BTOFDataTag::kSize);
  } else {
    *overflow = 0;
    *split = 1;
  }
}

// --- Insert ---

namespace {

// A new node on a page near `near`. Null with "Allocation failure in db!".
BTNode *NewNodeNear(BTContext *ctx, bool leaf, uint64_t near, Error *e) {
  uint64_t page = ctx->allocPages(1, near, e);
  if (!page) {
    if (e) e->AddMessage(MsgBt::kAllocation);
    return nullptr;
  }
  if (leaf) return BTLeafNode::newLeaf(ctx, e, page);
  return BTInternalNode::newInternal(ctx, e, page);
}

}  // namespace

void BTCursor::insert(const BTKey &key, const BTData &data, Error *e) {
  // The usual insert: a new key into a leaf that has room for it inline.
  // It goes the general way's path with none of its other cases set up.
  if (leaf_ && leaf_->IsLeaf() && cur_depth_ >= 1 &&
      leafpos_ == &path_[cur_depth_ - 1] && leafpos_->relation_ != 0) {
    BTLeafNode *leaf = static_cast<BTLeafNode *>(leaf_);
    BTPathEntry *lp = leafpos_;
    const uint64_t k = key.Size();
    const uint64_t d = data.Size();
    const uint64_t page_size = leaf->PageSize();
    const bool in_order =
        leafentisright_ && ctx_->TreeId() != BTContext::kFreeTree;
    const uint64_t reserve = in_order ? ctx_->FreePercent() : 0;
    if (k + d <= BTNode::InlineLimit(static_cast<uint32_t>(page_size))) {
      const int idx = lp->relation_ == 2 ? lp->index_ + 1 : lp->index_;
      const char *placed = nullptr;
      const int rc = leaf->insertIfRoom(
          key, static_cast<uint32_t>(k), data, static_cast<uint32_t>(d),
          reserve * page_size / 100, idx, &placed);
      if (rc == BTNode::kNoRoom) {
        insertGeneral(key, data, e);
        return;
      }
      if (rc) {
        SystemFailure(e, "insert - Unable to add entry to tree\n");
        return;
      }
      lp->loccng = kInserted;
      // The key and value now lie together on the page.
      ctx_->entryPlaced(placed, static_cast<uint32_t>(k + d));
      return;
    }
  }
  insertGeneral(key, data, e);
}

void BTCursor::insertGeneral(const BTKey &key, const BTData &data, Error *e) {
  const bool in_order =
      leafentisright_ && ctx_->TreeId() != BTContext::kFreeTree;
  if (!leaf_ || !leaf_->IsLeaf() || cur_depth_ < 1 ||
      leafpos_ != &path_[cur_depth_ - 1]) {
    SystemFailure(e, "insert - Inserting into unspecified location\n");
    return;
  }
  BTLeafNode *leaf = static_cast<BTLeafNode *>(leaf_);
  BTPathEntry *lp = leafpos_;
  const bool sums = ctx_->checksumOn() != 0;
  uint32_t c = 0;
  int idx = lp->index_;

  if (lp->relation_ == 0) {
    if (leaf->replaceInPlace(idx, sums ? &c : nullptr, key, data) == 0) {
      if (sums) ctx_->toggleChecksum(c);
      return;
    }
    c = 0;
    std::vector<uint64_t> chain;
    OrderChainAfterLeaf(ctx_, leaf, idx, &chain);
    if (leaf->removeEntry(idx, sums ? &c : nullptr, e)) {
      SystemFailure(e, "insert - remove for replace failed\n");
      return;
    }
    for (uint64_t page : chain) WriteFreed(ctx_, page);
    if (sums) ctx_->toggleChecksum(c);
    lp->relation_ = 1;
  } else if (lp->relation_ == 2) {
    ++idx;
  }

  const uint32_t reserve = in_order ? ctx_->FreePercent() : 0;
  int overflow, split;
  planInsert(leaf, key.Size(), data.Size(), reserve, &overflow, &split);

  BTNode *left = nullptr;
  BTNode *right = nullptr;
  bool left_new = false;
  if (split) {
    if (in_order && cur_depth_ > 1) {
      left = leaf;
    } else {
      left = NewNodeNear(ctx_, true, leaf->PageNumber(), e);
      left_new = true;
    }
    if (!left) {
      TunableTable::DebugPrint("split no new left\n");
      return;
    }
    right = NewNodeNear(ctx_, true, leaf->PageNumber(), e);
    if (!right) {
      TunableTable::DebugPrint("split no new right!\n");
      if (left_new) Discard(left);
      return;
    }
  }
  BTOFDataTag tag;
  auto discard_new = [&]() {
    if (left_new) Discard(left);
    Discard(right);
    left = right = nullptr;
    DiscardChain(ctx_, tag);
  };

  const BTData *value = &data;
  uint8_t flags = 0;
  if (overflow) {
    BTOverflowChain chain(ctx_);
    if (chain.write(data, e) != 0 || Failed(e)) {
      SystemFailure(e, "insert - Unable to write overflow data to disk\n");
      discard_new();
      return;
    }
    if (split) {
      chain.orderBefore(left, e);
      chain.orderBefore(right, e);
    } else {
      chain.orderBefore(leaf, e);
    }
    chain.makeTag(&tag, &flags);
    value = &tag;
  }

  if (!split) {
    const char *placed = nullptr;
    if (leaf->insertLeafEntry(key, *value, idx, flags, &placed)) {
      DiscardChain(ctx_, tag);
      SystemFailure(e, "insert - Unable to add entry to tree\n");
      return;
    }
    lp->loccng = kInserted;
    if (sums && !overflow) {
      // The key and value now lie together on the page.
      ctx_->toggleEntryChecksum(placed, key.Size() + data.Size());
    } else if (sums) {
      ctx_->toggleEntryChecksum(key, data);
    }
    return;
  }

  path_valid_ = 0;
  if (!in_order) {
    if (BTNode::split(leaf, left, right, &key, value, 0, flags, idx)) {
      discard_new();
      SystemFailure(e, "insert - failed split\n");
      return;
    }
  } else {
    if (static_cast<BTLeafNode *>(right)->insertLeafEntry(key, *value, 0,
                                                          flags)) {
      discard_new();
      SystemFailure(e, "insert - Unable to add inorder entry to tree\n");
      return;
    }
    if (cur_depth_ == 1) {
      BTNode *copy = BTNode::copyFrom(left, leaf, e);
      if (!copy || !copy->IsLeaf()) {
        if (copy) left = copy;
        discard_new();
        SystemFailure(e, "insert - Unable to inorder split\n");
        return;
      }
      left = copy;
    }
  }
  if (sums) ctx_->toggleEntryChecksum(key, data);
  if (left_new) InheritOrder(left, leaf);
  if (!in_order) InheritOrder(right, leaf);
  lp->left = left;
  lp->left_count = left->count();
  lp->right = right;
  lp->right_count = right->count();

  if (cur_depth_ == 1) {
    lp->loccng = kRootSplit;
    ConvertRoot(left, right, true, "insert - Problem converting root\n", e);
    return;
  }
  lp->loccng = in_order ? kInOrderSplit : kLeafSplit;
  if (insertAtLevel(cur_depth_ - 2, left, right, e)) {
    // Nothing names the halves: the old leaf stays as it was, without
    // the new entry.
    if (sums) ctx_->toggleEntryChecksum(key, data);
    lp->left = lp->right = nullptr;
    lp->left_count = lp->right_count = 0;
    lp->loccng = kUnchanged;
    discard_new();
  }
}

// The root page becomes an internal node over left and right. The root
// page number never changes: its old contents went into the two halves.
void BTCursor::ConvertRoot(BTNode *left, BTNode *right,
                           bool separator_from_right, const char *failure,
                           Error *e) {
  BTNode *root = path_[0].node;
  BTNode *cached = ctx_->takeRoot();
  if (!root) {
    root = cached;
  } else if (cached && cached != root) {
    delete cached;  // a second object over the same page
  }
  BTPageDesc *d = root ? root->Detach() : nullptr;
  if (root == leaf_) leaf_ = nullptr;
  step_at_ = nullptr;
  delete root;
  path_[0].node = nullptr;
  path_[0].page = 0;
  path_valid_ = 0;
  if (!d) {
    SystemFailure(e, failure);
    return;
  }
  BTInternalNode *fresh = new BTInternalNode(ctx_, d);
  fresh->init(BTNode::kInternal);
  if (fresh->insertFirstRef(left->PageNumber())) {
    SystemFailure(e, failure);
    delete fresh;
    return;
  }
  BTKeyHolder holder;
  int rc;
  if (separator_from_right && right->IsLeaf()) {
    rc = right->getKey(&holder, 0, 0, e);
  } else {
    rc = getLeftKey(right, &holder, e);
    if (rc) {
      TunableTable::DebugPrint("insert at level - Problem finding left key\n");
    }
  }
  if (rc == 0 && fresh->insertRef(holder, right->PageNumber(), 1)) {
    AddCorrupt(e);
    TunableTable::DebugPrint("%s", failure);
  }
  fresh->OrderAfter(left);
  fresh->OrderAfter(right);
  delete fresh;
}

int BTCursor::getLeftKey(BTNode *node, BTKeyHolder *holder, Error *e) {
  BTNode *n = node;
  BTNode *owned = nullptr;
  int status = 0;
  for (int depth = 0; n && n->IsInternal(); ++depth) {
    uint64_t child = 0;
    if (depth < BTContext::kMaxDepth && n->count() > 0) {
      child = static_cast<BTInternalNode *>(n)->retrieveEntry(0, e);
    }
    BTNode *next = child ? ctx_->readnode(child, &status, e) : nullptr;
    delete owned;
    owned = next;
    n = next;
  }
  int rc = BTNode::kDamaged;
  if (n && n->IsLeaf() && n->count() > 0) rc = n->getKey(holder, 1, 0, e);
  delete owned;
  if (rc) {
    AddCorrupt(e);
    return status ? status : rc;
  }
  return 0;
}

int BTCursor::insertAtLevel(int level, BTNode *left, BTNode *right, Error *e) {
  if (level < 0 || level + 1 >= cur_depth_) {
    SystemFailure(e, "insert at level - Invalid node in tree\n");
    return 1;
  }
  BTKeyHolder holder;
  if (getLeftKey(right, &holder, e) || Failed(e)) return 1;
  int status;
  BTNode *n = NodeAt(level, &status, e);
  if (!n || !n->IsInternal()) {
    AddCorrupt(e);
    TunableTable::DebugPrint("insert at level - Invalid node in tree\n");
    return 1;
  }
  BTInternalNode *node = static_cast<BTInternalNode *>(n);
  BTPathEntry *p = &path_[level];
  const int c = ChildIndex(*p);
  const uint64_t old_child = node->retrieveEntry(c, e);
  if (Failed(e)) return 1;

  // Pages for a split are had before the node changes, so that a file
  // without room gives up with the tree as it was.
  const bool room = node->hasRoom(holder.Size());
  BTNode *a2 = nullptr;
  BTNode *b2 = nullptr;
  if (!room) {
    a2 = NewNodeNear(ctx_, false, node->PageNumber(), e);
    if (!a2) return 1;
    b2 = NewNodeNear(ctx_, false, node->PageNumber(), e);
    if (!b2) {
      Discard(a2);
      return 1;
    }
  }
  node->replaceRef(left->PageNumber(), c, e);
  if (Failed(e)) {
    Discard(a2);
    Discard(b2);
    return 1;
  }
  // The node now names left, also when its contents go on into a split.
  node->OrderAfter(left);

  if (room) {
    if (node->insertRef(holder, right->PageNumber(), c + 1)) {
      node->replaceRef(old_child, c, e);
      AddCorrupt(e);
      TunableTable::DebugPrint(
          "insert at level - Problem inserting entry into node\n");
      return 1;
    }
    p->loccng = kNewChild;
    node->OrderAfter(right);
    return 0;
  }

  if (BTInternalNode::splitInternal(node, static_cast<BTInternalNode *>(a2),
                                    static_cast<BTInternalNode *>(b2), holder,
                                    right, c + 1)) {
    node->replaceRef(old_child, c, e);
    Discard(a2);
    Discard(b2);
    SystemFailure(e, "insert at level - Problem spliting a node\n");
    return 1;
  }
  InheritOrder(a2, node);
  InheritOrder(b2, node);
  p->left = a2;
  p->left_count = a2->count();
  p->right = b2;
  p->right_count = b2->count();
  const int a2_count = p->left_count;

  if (level > 0) {
    p->loccng = kInternalSplit;
    if (insertAtLevel(level - 1, a2, b2, e)) {
      node->replaceRef(old_child, c, e);
      p->left = p->right = nullptr;
      p->left_count = p->right_count = 0;
      p->loccng = kUnchanged;
      Discard(a2);
      Discard(b2);
      return 1;
    }
  } else {
    p->loccng = kRootSplit;
    ConvertRoot(a2, b2, false, "insert at level - Problem converting root\n",
                e);
  }
  // The new halves name the two children of the split below.
  (c < a2_count ? a2 : b2)->OrderAfter(left);
  (c + 1 < a2_count ? a2 : b2)->OrderAfter(right);
  return 0;
}

// --- Remove ---

void BTCursor::remove(Error *e) {
  if (!leaf_ || !leaf_->IsLeaf() || cur_depth_ < 1 ||
      leafpos_ != &path_[cur_depth_ - 1] || leafpos_->relation_ != 0) {
    SystemFailure(e, "remove from unpositioned cursor\n");
    return;
  }
  BTLeafNode *leaf = static_cast<BTLeafNode *>(leaf_);
  BTPathEntry *lp = leafpos_;
  const bool sums = ctx_->checksumOn() != 0;
  uint32_t c = 0;
  std::vector<uint64_t> chain;
  OrderChainAfterLeaf(ctx_, leaf, lp->index_, &chain);
  if (leaf->removeEntry(lp->index_, sums ? &c : nullptr, e)) {
    SystemFailure(e, "remove failure\n");
    return;
  }
  for (uint64_t page : chain) WriteFreed(ctx_, page);
  if (sums) ctx_->toggleChecksum(c);
  if (leaf->count() > 0 || cur_depth_ == 1) {
    lp->loccng = kRemoved;
    return;
  }
  // Leaves are never merged: only an empty one leaves the tree.
  path_valid_ = 0;
  const int parent_level = cur_depth_ - 2;
  int status;
  BTNode *parent = NodeAt(parent_level, &status, e);
  if (!parent || !parent->IsInternal()) {
    AddCorrupt(e);
    TunableTable::DebugPrint("Invalid node in tree\n");
    return;
  }
  leaf->OrderAfter(parent);
  // The leaf's page is freed only when its parent stopped naming it.
  lp->loccng =
      removeAtLevel(parent_level, ChildIndex(path_[parent_level]), e) == 0
          ? kDropped
          : kRemoved;
}

int BTCursor::removeAtLevel(int level, int child_index, Error *e) {
  int status;
  BTNode *n = level >= 0 && level + 1 < cur_depth_ ? NodeAt(level, &status, e)
                                                   : nullptr;
  if (!n || !n->IsInternal() || child_index < 0 || child_index >= n->count()) {
    SystemFailure(e, "internal node remove failure\n");
    return 1;
  }
  BTInternalNode *node = static_cast<BTInternalNode *>(n);
  BTPathEntry *p = &path_[level];
  int a = child_index;

  if (a == 0 && node->count() == 1) {
    if (level == 0) {
      // The tree is empty: the root page becomes an empty leaf.
      BTNode *cached = ctx_->takeRoot();
      if (cached && cached != node) delete cached;
      BTPageDesc *d = node->Detach();
      step_at_ = nullptr;
      delete node;
      path_[0].node = nullptr;
      path_[0].page = 0;
      if (!d) {
        SystemFailure(e, "internal node remove failure\n");
        return 1;
      }
      BTLeafNode *empty = new BTLeafNode(ctx_, d);
      empty->init(BTNode::kLeaf);
      delete empty;
      return 0;
    }
    BTNode *parent = NodeAt(level - 1, &status, e);
    if (!parent || !parent->IsInternal()) {
      SystemFailure(e, "internal node remove failure\n");
      return 1;
    }
    node->OrderAfter(parent);
    if (removeAtLevel(level - 1, ChildIndex(path_[level - 1]), e)) return 1;
    p->loccng = kDropped;
    return 0;
  }

  const uint64_t first_child = node->retrieveEntry(0, e);
  if (Failed(e)) return 1;
  if (a == 0 && p->leftmost) {
    // Entry 0 of the leftmost path keeps its empty key.
    uint64_t second = node->retrieveEntry(1, e);
    if (Failed(e)) return 1;
    node->replaceRef(second, 0, e);
    if (Failed(e)) return 1;
    a = 1;
  }
  if (node->removeEntry(a, nullptr, e)) {
    if (a != child_index) node->replaceRef(first_child, 0, e);
    SystemFailure(e, "internal node remove failure\n");
    return 1;
  }
  p->loccng = kRemoved;

  const uint64_t page_size = node->PageSize();
  if (level > 0) {
    if (node->count() != 1 &&
        2 * page_size >= 3 * static_cast<uint64_t>(node->freeSpace())) {
      return 0;
    }
    BTNode *g = NodeAt(level - 1, &status, e);
    if (!g || !g->IsInternal()) {
      AddCorrupt(e);
      return 0;
    }
    BTInternalNode *grand = static_cast<BTInternalNode *>(g);
    if (grand->count() < 2) return 0;
    const int c = ChildIndex(path_[level - 1]);
    BTPageDesc *grand_desc = grand->Descriptor();
    const uint64_t grand_page = grand->PageNumber();
    if (c > 0) {
      BTKeyHolder separator;
      if (grand->getKey(&separator, 0, c, e)) return 0;
      uint64_t sibling_page = grand->retrieveEntry(c - 1, e);
      BTNode *s = sibling_page && !Failed(e)
                      ? ctx_->readnode(sibling_page, &status, e)
                      : nullptr;
      if (!s || !s->IsInternal()) {
        delete s;
        AddCorrupt(e);
        return 0;
      }
      int rc = BTInternalNode::mergeInternal(static_cast<BTInternalNode *>(s),
                                             node, &separator, e);
      if (rc == 0) {
        InheritOrder(s, node);
        node->OrderAfter(s);
        delete s;
        if (removeAtLevel(level - 1, c, e) == 0) {
          // Freed at release, after the parent that stops naming it.
          OrderAfterPage(node, grand_desc, grand_page);
          p->loccng = kDropped;
        }
      } else {
        delete s;
      }
    } else if (grand->count() > c + 1) {
      BTKeyHolder separator;
      if (grand->getKey(&separator, 0, c + 1, e)) return 0;
      uint64_t sibling_page = grand->retrieveEntry(c + 1, e);
      BTNode *r = sibling_page && !Failed(e)
                      ? ctx_->readnode(sibling_page, &status, e)
                      : nullptr;
      if (!r || !r->IsInternal()) {
        delete r;
        AddCorrupt(e);
        return 0;
      }
      int rc = BTInternalNode::mergeInternal(
          node, static_cast<BTInternalNode *>(r), &separator, e);
      if (rc == 0) {
        InheritOrder(node, r);
        r->OrderAfter(node);
        if (removeAtLevel(level - 1, c + 1, e) == 0) {
          OrderAfterPage(r, grand_desc, grand_page);
          FreeAndWrite(ctx_, r);
        } else {
          delete r;  // still named: it stays as it is
        }
      } else {
        delete r;
      }
    }
    return 0;
  }

  if (node->count() == 1) {
    // The root's only child moves into the root page: one level less, the
    // root page number unchanged.
    uint64_t child_page = node->retrieveEntry(0, e);
    BTNode *child = child_page && !Failed(e)
                        ? ctx_->readnode(child_page, &status, e)
                        : nullptr;
    if (!child) {
      AddCorrupt(e);
      return 0;
    }
    BTNode *cached = ctx_->takeRoot();
    if (cached && cached != node) delete cached;
    step_at_ = nullptr;
    path_[0].node = nullptr;
    path_[0].page = 0;
    InheritOrder(node, child);
    BTNode *root = BTNode::copyFrom(node, child, e);
    if (!root) {
      delete node;
      delete child;
      return 0;
    }
    child->OrderAfter(root);
    delete root;
    FreeAndWrite(ctx_, child);
  }
  return 0;
}

// --- Release ---

void BTCursor::release() {
  if (!path_) return;
  for (int i = cur_depth_ - 1; i >= 0; --i) {
    BTPathEntry *p = &path_[i];
    if (p->loccng == kUnchanged) break;
    if (p->loccng == kInserted && !p->left && !p->right) {
      // The usual insert, into a leaf with room: nothing to write or free.
      p->left_count = 0;
      p->right_count = 0;
      p->loccng = kUnchanged;
      continue;
    }
    ReleaseLevel(i);
  }
}

void BTCursor::ReleaseLevel(int level) {
  BTPathEntry *p = &path_[level];
  Error scratch;
  int status;
  switch (p->loccng) {
    case kNewChild: {
      BTNode *n = NodeAt(level, &status, &scratch);
      BTReorgSettings *settings = ctx_->ReorgSettings();
      if (n && n->IsInternal() && settings && cur_depth_ > 2 &&
          level == cur_depth_ - 2) {
        BTInternalNode *node = static_cast<BTInternalNode *>(n);
        BTNode *g = NodeAt(level - 1, &status, &scratch);
        if (g && g->IsInternal() &&
            node->shouldResequence(&scratch, settings)) {
          // The children are copied onto new pages; their unwritten
          // changes go out first, so that no copy needs an order it
          // cannot carry.
          WriteCachedChildren(ctx_, node);
          BTInternalNode *fresh = node->resequence(&scratch);
          if (fresh) {
            BTInternalNode *grand = static_cast<BTInternalNode *>(g);
            const int children = node->count();
            ctx_->countResequence(static_cast<uint32_t>(children));
            const int where = ChildIndex(path_[level - 1]);
            grand->replaceRef(fresh->PageNumber(), where, &scratch);
            if (DebugLevel(kDebugDb) > 1) {
              TunableTable::DebugPrint(
                  "doing resequence old node %lld new node %lld\n",
                  static_cast<long long>(node->PageNumber()),
                  static_cast<long long>(fresh->PageNumber()));
              TunableTable::DebugPrint(
                  "parent_loc node %lld index_ %d relation_ %d where %d\n",
                  static_cast<long long>(grand->PageNumber()),
                  path_[level - 1].index_, path_[level - 1].relation_, where);
            }
            grand->OrderAfter(fresh);
            // The copy freed the old children. The old parent, which the
            // grandparent named until now, still names them in the file,
            // so they follow the grandparent too, and then go out at once.
            std::vector<uint64_t> old_children;
            for (int i = 0; i < children; ++i) {
              old_children.push_back(node->retrieveEntry(i, nullptr));
            }
            BTPageCache *cache = ctx_->Cache();
            for (uint64_t child : old_children) {
              if (!cache || !child ||
                  child > static_cast<uint64_t>(INT64_MAX)) {
                continue;
              }
              if (BTPageDesc *d =
                      cache->FindPage(static_cast<int64_t>(child))) {
                cache->AddWriteOrder(d, grand->Descriptor());
                cache->Release(d);
              }
            }
            node->OrderAfter(grand);
            if (leaf_ == node) leaf_ = nullptr;
            step_at_ = nullptr;
            FreeAndWrite(ctx_, node);
            for (uint64_t child : old_children) WriteFreed(ctx_, child);
            p->node = fresh;
            p->page = fresh->PageNumber();
            path_valid_ = 0;
            n = fresh;
          }
        }
      }
      if (n && ctx_->Cache())
        ctx_->Cache()->WriteOne(n->Descriptor(), 0, &scratch);
      break;
    }
    case kRootSplit: {
      // The root page's old contents moved into the two halves; until the
      // new root is in the file, the old one there still names what they
      // now hold (overflow chains, children), which a later update may
      // free. So it goes out now, after the halves.
      path_valid_ = 0;
      BTNode *root = NodeAt(0, &status, &scratch);
      if (root && ctx_->Cache()) {
        ctx_->Cache()->WriteOne(root->Descriptor(), 0, &scratch);
      }
      break;
    }
    case kInOrderSplit:
      // The left half of an in-order split is the old leaf itself.
      path_valid_ = 0;
      break;
    case kLeafSplit:
    case kInternalSplit: {
      path_valid_ = 0;
      BTNode *old = NodeAt(level, &status, &scratch);
      if (old) {
        if (level > 0) {
          if (BTNode *parent = NodeAt(level - 1, &status, &scratch)) {
            old->OrderAfter(parent);
          }
        }
        if (leaf_ == old) leaf_ = nullptr;
        step_at_ = nullptr;
        p->node = nullptr;
        p->page = 0;
        FreeAndWrite(ctx_, old);
      }
      break;
    }
    case kDropped: {
      path_valid_ = 0;
      BTNode *old = NodeAt(level, &status, &scratch);
      if (leaf_ == old) leaf_ = nullptr;
      step_at_ = nullptr;
      p->node = nullptr;
      p->page = 0;
      if (old) FreeAndWrite(ctx_, old);
      break;
    }
    default:
      break;
  }
  // Clearing the level: the split halves are the cursor's objects, except
  // an in-order left half, which is the level's own node.
  if (p->left && p->left != p->node) delete p->left;
  if (p->right && p->right != p->node && p->right != p->left) delete p->right;
  p->left = nullptr;
  p->right = nullptr;
  p->left_count = 0;
  p->right_count = 0;
  p->loccng = kUnchanged;
}
