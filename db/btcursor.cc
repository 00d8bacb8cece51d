// Cursor search, movement and retrieval. The updates are in
// btcursorupdate.cc.

#include "db/btcursor.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "db/btcontext.h"
#include "db/btkey.h"
#include "db/btnode.h"
#include "db/btpagecache.h"
#include "db/msgbt.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/memoryend.h"
#include "foundation/tunabletable.h"

namespace {

void AddCorrupt(Error *e) {
  if (e) e->AddMessage(MsgBt::kCorrupt);
}

void AddSystemFailure(Error *e) {
  if (e) e->AddMessage(MsgBt::kSystemFailure);
}

bool Failed(const Error *e) { return e && e->Failed(); }

// Whether a node object still describes its page: a page freed and taken
// again for a node of another kind leaves an object of the old kind behind.
bool KindCurrent(const BTNode *n) {
  uint16_t kind = n->Kind();
  return (n->IsLeaf() && kind == BTNode::kLeaf) ||
         (n->IsInternal() && kind == BTNode::kInternal);
}

// The child an internal position follows.
int ChildIndex(const BTPathEntry &p) {
  return p.relation_ == 1 ? p.index_ - 1 : p.index_;
}

}  // namespace

// --- Construction ---

BTCursor::BTCursor(BTContext *ctx, Error *e) : ctx_(ctx) { Init(e); }

BTCursor::~BTCursor() { FreePath(); }

bool BTCursor::Init(Error *e) {
  path_ = NewArrayOrNull<BTPathEntry>(kInitialCapacity);
  capacity_ = path_ ? kInitialCapacity : 0;
  cur_depth_ = 0;
  leaf_ = nullptr;
  leafpos_ = nullptr;
  step_at_ = nullptr;
  at_start_ = 0;
  leafentisright_ = 0;
  path_valid_ = 0;
  if (!path_) {
    if (e) e->AddMessage(MsgBt::kAllocation);
    return false;
  }
  return true;
}

void BTCursor::FreePath() {
  for (int i = 0; i < capacity_; ++i) DropLevelNodes(i);
  delete[] path_;
  path_ = nullptr;
  capacity_ = 0;
  cur_depth_ = 0;
  leaf_ = nullptr;
  leafpos_ = nullptr;
  step_at_ = nullptr;
}

void BTCursor::reset() {
  FreePath();
  Error scratch;
  Init(&scratch);
}

void BTCursor::DropLevelNodes(int level) {
  BTPathEntry *p = &path_[level];
  BTNode *node = p->node;
  if (p->left && p->left != node) delete p->left;
  if (p->right && p->right != node && p->right != p->left) delete p->right;
  p->left = nullptr;
  p->right = nullptr;
  p->left_count = 0;
  p->right_count = 0;
  if (node) {
    if (node == leaf_) {
      // step_at_, when set, is the level of leaf_: no other level's node
      // is one it vouches for.
      leaf_ = nullptr;
      step_at_ = nullptr;
    }
    if (level > 0 || owns_level0_) delete node;
  }
  p->node = nullptr;
  p->page = 0;
}

void BTCursor::DropLevelsFrom(int level) {
  // Levels from cur_depth_ up hold nothing (see the header).
  for (int i = level; i < cur_depth_ && i < capacity_; ++i) {
    DropLevelNodes(i);
  }
}

bool BTCursor::Grow(int needed) {
  if (needed < capacity_) return true;
  int capacity = capacity_ > 0 ? capacity_ : kInitialCapacity;
  while (capacity <= needed) capacity *= 2;
  BTPathEntry *grown = NewArrayOrNull<BTPathEntry>(capacity);
  if (!grown) return false;
  step_at_ = nullptr;
  for (int i = 0; i < capacity_; ++i) grown[i] = path_[i];
  if (leafpos_) leafpos_ = grown + (leafpos_ - path_);
  delete[] path_;
  path_ = grown;
  capacity_ = capacity;
  return true;
}

BTNode *BTCursor::NodeAt(int level, int *status, Error *e) {
  *status = 0;
  if (level < 0 || level >= capacity_) {
    *status = BTNode::kDamaged;
    return nullptr;
  }
  BTPathEntry *p = &path_[level];
  if (p->node) return p->node;
  BTNode *node;
  if (level == 0 && !owns_level0_) {
    node = ctx_->getRootNode(status, e);
  } else {
    node = ctx_->readnode(p->page, status, e);
  }
  if (!node) {
    if (*status == 0) *status = BTNode::kDamaged;
    return nullptr;
  }
  // Never the level of step_at_, whose node is leaf_.
  p->node = node;
  p->page = node->PageNumber();
  return node;
}

// --- Position tests ---

int BTCursor::atStart() {
  if (!leaf_) return 0;
  return at_start_ && !(leafpos_->relation_ == 2 && leaf_->count() > 0);
}

bool BTCursor::samePosition(const BTCursor *other) const {
  const BTPathEntry *mine = LeafPosition();
  const BTPathEntry *theirs = other ? other->LeafPosition() : nullptr;
  return mine && theirs && mine->page == theirs->page &&
         mine->index_ == theirs->index_;
}

void BTCursor::invalidate(const BTCursor *other) {
  if (other && other->path_valid_ == 0) path_valid_ = 0;
}

void BTCursor::setRelation(int after) {
  if (!leaf_) return;
  BTPathEntry *lp = leafpos_;
  lp->relation_ = after ? 2 : 1;
  at_start_ = lp->leftmost && lp->index_ == 0;
  leafentisright_ = lp->rightmost && lp->index_ == leaf_->count() - 1;
}

// --- Find ---

int BTCursor::find(const BTKey *key, int start, Error *e) {
  if (Failed(e)) return 1;
  if (!path_) {
    if (e) e->AddMessage(MsgBt::kAllocation);
    return 1;
  }
  if (!ctx_->Meta(e)) return 2;

  if (path_valid_ && !start && key && leaf_) {
    int rc = QuickFind(*key, e);
    if (rc != -2) return rc;
  }

  path_valid_ = 1;
  int status;
  BTNode *root = ctx_->getRootNode(&status, e);
  if (!root) {
    if (status == BTPageCache::kPageNewer && DebugLevel(kDebugDb) < 1) {
      return status;
    }
    TunableTable::DebugPrint("getRootNode fail status %d etest %d\n", status,
                             Failed(e) ? 1 : 0);
    return status ? status : 1;
  }
  return Descend(key, start, 0, root, 1, 1, e);
}

// Finds key from the path of the last find: in the current leaf when its
// keys enclose the key, else from the lowest ancestor whose keys enclose
// it. A node can vouch only for keys between its outer keys (the edges of
// the tree excepted): a key past them may belong to a neighbour. Checking
// the outer keys first costs one or two compares where the key lies
// elsewhere, the common case of lookups in no particular order, which is
// why such lookups, once noticed, go to the root at once.
// -2: no usable path (descend from the root); else find's result.
int BTCursor::QuickFind(const BTKey &key, Error *e) {
  const int leaf_level = cur_depth_ - 1;
  if (leaf_level < 0 || leafpos_ != &path_[leaf_level] ||
      path_[leaf_level].node != leaf_ || !leaf_->IsLeaf() ||
      !KindCurrent(leaf_)) {
    return -2;
  }
  for (int i = 0; i < leaf_level; ++i) {
    if (!path_[i].node || !path_[i].node->IsInternal() ||
        !KindCurrent(path_[i].node)) {
      return -2;
    }
  }
  BTPathEntry *lp = leafpos_;
  if (lp->rightmost) {
    // Keys added in order land after the last key of the tree: one compare
    // places them, where the search would probe the same key first.
    int rc, n;
    if (leaf_->compareLast(key, &rc, &n)) {
      AddCorrupt(e);
      TunableTable::DebugPrint("Problem searching for a key (fast)\n");
      return BTNode::kDamaged;
    }
    if (rc > 0) {
      lp->index_ = n - 1;
      lp->relation_ = 2;
      at_start_ = 0;
      leafentisright_ = 1;
      return 0;
    }
  }
  if (scattered_ && leaf_level >= 2) {
    // Keys in no particular order seldom stay in one leaf or under one
    // parent: after a find that had to go back to the root, the next key
    // goes there at once, without the compares with the leaf's and the
    // parent's outer keys, until a key stays under its parent again.
    const uint64_t parent = path_[leaf_level - 1].page;
    const int rc = Descend(&key, 0, 0, path_[0].node, 1, 1, e);
    scattered_ = rc == 0 && !(cur_depth_ == leaf_level + 1 &&
                              path_[leaf_level - 1].page == parent);
    return rc;
  }
  // The leaf holds the key's place only when its outer keys enclose it (on
  // the right edge the last one was compared above).
  bool inside;
  if (leaf_->encloses(key, lp->leftmost, lp->rightmost, &inside)) {
    AddCorrupt(e);
    TunableTable::DebugPrint("Problem searching for a key (fast)\n");
    return BTNode::kDamaged;
  }
  if (inside) {
    BTPosition pos;
    int32_t l = lp->leftmost, r = lp->rightmost;
    if (leaf_->search(key, &pos, &l, &r)) {
      AddCorrupt(e);
      TunableTable::DebugPrint("Problem searching for a key (fast)\n");
      return BTNode::kDamaged;
    }
    lp->index_ = pos.index_;
    lp->relation_ = pos.relation_;
    at_start_ = l;
    leafentisright_ = r;
    scattered_ = false;
    return 0;
  }
  for (int i = leaf_level - 1; i >= 0; --i) {
    BTPathEntry *p = &path_[i];
    if (p->node->encloses(key, p->leftmost, p->rightmost, &inside)) {
      AddCorrupt(e);
      TunableTable::DebugPrint("Problem searching for a key (second)\n");
      return BTNode::kDamaged;
    }
    if (inside) {
      scattered_ = i == 0 && leaf_level >= 2;
      return Descend(&key, 0, i, p->node, p->leftmost, p->rightmost, e);
    }
  }
  return -2;
}

int BTCursor::Descend(const BTKey *key, int start, int level, BTNode *node,
                      int32_t leftmost, int32_t rightmost, Error *e) {
  // The position means nothing until a leaf is reached again.
  leaf_ = nullptr;
  step_at_ = nullptr;
  int lv = level;
  int n;
  // The page of node: below the first level it is the child number, which
  // the node read (or kept) for it was checked to carry.
  uint64_t page = node->PageNumber();
  for (;; ++lv) {
    BTPathEntry *p = &path_[lv];
    if (p->node != node) {
      if (lv > 0 && p->node) delete p->node;
      p->node = node;
    }
    p->page = page;
    if (cur_depth_ < lv + 1) cur_depth_ = lv + 1;

    if (key) {
      BTPosition pos;
      if (node->search(*key, &pos, &leftmost, &rightmost)) {
        AddCorrupt(e);
        TunableTable::DebugPrint("Problem searching for a key (slow)\n");
        return BTNode::kDamaged;
      }
      n = pos.count;
      p->index_ = pos.index_;
      p->relation_ = pos.relation_;
      p->leftmost = pos.leftmost;
      p->rightmost = pos.rightmost;
    } else {
      n = node->count();
      p->relation_ = 0;
      p->leftmost = leftmost;
      p->rightmost = rightmost;
      if (start) {
        p->index_ = 0;
        if (n >= 2) rightmost = 0;
      } else {
        p->index_ = n > 0 ? n - 1 : 0;
        if (n >= 2) leftmost = 0;
      }
    }

    if (node->IsLeaf()) break;
    if (!node->IsInternal()) {
      AddCorrupt(e);
      TunableTable::DebugPrint("BTCursor::find - Invalid node in tree");
      return BTNode::kDamaged;
    }
    if (p->relation_ == 1 && p->index_ == 0) {
      AddCorrupt(e);
      TunableTable::DebugPrint(
          "BTCursor::find - searching before zero in internal node\n");
      return BTNode::kDamaged;
    }
    if (n == 0) {
      AddCorrupt(e);
      TunableTable::DebugPrint("BTCursor::find - Invalid node in tree");
      return BTNode::kDamaged;
    }
    if (lv + 1 >= BTContext::kMaxDepth) {
      AddCorrupt(e);
      TunableTable::DebugPrint("BTCursor::find - tree deeper than %d levels\n",
                               BTContext::kMaxDepth);
      return BTNode::kDamaged;
    }
    if (lv + 2 >= capacity_ && !Grow(lv + 2)) {
      if (e) e->AddMessage(MsgBt::kAllocation);
      return 1;
    }
    p = &path_[lv];
    const int ci = ChildIndex(*p);
    uint64_t child = static_cast<BTInternalNode *>(node)->retrieveEntry(ci, e);
    if (Failed(e)) {
      TunableTable::DebugPrint("int node ret err index %d\n", ci);
      return BTNode::kDamaged;
    }
    BTPathEntry *q = &path_[lv + 1];
    BTNode *next = nullptr;
    if (q->node && q->page == child && q->node->PageNumber() == child &&
        KindCurrent(q->node)) {
      next = q->node;
    } else {
      int status;
      next = ctx_->readnode(child, &status, e);
      if (!next) {
        if (status == BTPageCache::kPageNewer) return status;
        AddCorrupt(e);
        TunableTable::DebugPrint(
            "BTCursor::find - Unable to read node %lld status %d\n",
            static_cast<long long>(child), status);
        dump();
        return BTNode::kDamaged;
      }
    }
    node = next;
    page = child;
  }

  BTPathEntry *p = &path_[lv];
  if (n == 0 && lv > 0) {
    // Only the root leaf is ever empty.
    AddCorrupt(e);
    TunableTable::DebugPrint("BTCursor::find - empty leaf %lld below root\n",
                             static_cast<long long>(p->page));
    return BTNode::kDamaged;
  }
  leafpos_ = p;
  leaf_ = node;
  at_start_ = leftmost;
  leafentisright_ = rightmost;
  if (lv == 0 && n == 0) {
    at_start_ = 1;
    leafentisright_ = 1;
  }
  if (!key) {
    int before = start ? 1 : 2;
    p->relation_ = n == 0 ? 3 - before : before;
  }
  DropLevelsFrom(lv + 1);
  cur_depth_ = lv + 1;
  // step_at_ stays clear: a find leaves no position the scan's step takes
  // (it starts after a consumed entry), and the first step, which goes
  // through movetoNextEntry, sets it.
  return 0;
}

// --- Movement ---

int BTCursor::movetoNextEntry(int forward, Error *e) {
  if (cur_depth_ == 0 || !path_) {
    AddSystemFailure(e);
    TunableTable::DebugPrint("movetoNextEntry depth was zero!\n");
    dump();
    return 1;
  }
  const int leaf_level = cur_depth_ - 1;
  BTPathEntry *lp = &path_[leaf_level];
  if (!leaf_ || leafpos_ != lp || lp->node != leaf_) {
    AddCorrupt(e);
    TunableTable::DebugPrint("leaf node null on move to next\n");
    return BTNode::kDamaged;
  }
  // The tests step_at_ stands for, but the kind, were just made.
  step_at_ = leaf_->IsLeaf() ? lp : nullptr;
  const int n = leaf_->count();
  int relation = lp->relation_;
  if (relation == 0) {
    if (lp->index_ >= 0 && lp->index_ < n) return 0;
    // The entry went away under the position: it stands before what
    // follows.
    relation = 1;
  }

  // Find the lowest level that can step without leaving its node; nothing
  // changes until one is found, so that a step past either end leaves the
  // position as it was.
  int settle = -1;
  int target = 0;
  if (forward) {
    target = relation == 1 ? lp->index_ : lp->index_ + 1;
  } else {
    target = relation == 2 ? lp->index_ : lp->index_ - 1;
  }
  if (target >= 0 && target < n) settle = leaf_level;
  for (int lv = leaf_level - 1; settle < 0 && lv >= 0; --lv) {
    int status;
    BTNode *node = NodeAt(lv, &status, e);
    if (!node) {
      if (status != BTPageCache::kPageNewer) AddCorrupt(e);
      return status;
    }
    const int left = ChildIndex(path_[lv]);
    target = forward ? left + 1 : left - 1;
    if (target >= 0 && target < node->count()) settle = lv;
  }
  if (settle < 0) {
    if (e) e->AddMessage(MsgBt::kInternalUsage);
    TunableTable::DebugPrint("moving past end of tree\n");
    return BTNode::kDamaged;
  }

  if (settle == leaf_level) {
    // A step onto another entry leaves both ends behind; taking up the
    // entry the position stood next to keeps what was known of it.
    if (target != lp->index_) {
      at_start_ = 0;
      leafentisright_ = 0;
    }
    lp->index_ = target;
    lp->relation_ = 0;
    return 0;
  }
  path_[settle].index_ = target;
  path_[settle].relation_ = 0;

  for (int lv = settle + 1; lv <= leaf_level; ++lv) DropLevelNodes(lv);
  leaf_ = nullptr;
  step_at_ = nullptr;

  int lv = settle;
  for (;;) {
    BTPathEntry *p = &path_[lv];
    BTNode *parent = p->node;
    if (!parent || !parent->IsInternal()) {
      AddCorrupt(e);
      TunableTable::DebugPrint("leaf node not found\n");
      return BTNode::kDamaged;
    }
    if (lv + 1 >= BTContext::kMaxDepth) {
      AddCorrupt(e);
      TunableTable::DebugPrint("BTCursor - tree deeper than %d levels\n",
                               BTContext::kMaxDepth);
      return BTNode::kDamaged;
    }
    if (lv + 2 >= capacity_ && !Grow(lv + 2)) {
      if (e) e->AddMessage(MsgBt::kAllocation);
      return 1;
    }
    p = &path_[lv];
    const int pn = parent->count();
    uint64_t child =
        static_cast<BTInternalNode *>(parent)->retrieveEntry(p->index_, e);
    int status = BTNode::kDamaged;
    BTNode *node =
        child && !Failed(e) ? ctx_->readnode(child, &status, e) : nullptr;
    if (!node) {
      if (DebugLevel(kDebugDb) > 0) {
        TunableTable::DebugPrint("can not read next node status %d\n", status);
      }
      if (status == BTPageCache::kPageNewer) return status;
      AddCorrupt(e);
      return status == BTPageCache::kPageShort ||
                     status == BTPageCache::kPageTorn ||
                     status == BTPageCache::kPageNoBuffer
                 ? status
                 : BTNode::kDamaged;
    }
    const int cn = node->count();
    BTPathEntry *q = &path_[lv + 1];
    DropLevelNodes(lv + 1);
    q->node = node;
    q->page = child;
    q->relation_ = 0;
    q->index_ = forward ? 0 : cn - 1;
    q->leftmost = p->leftmost && p->index_ == 0;
    q->rightmost = p->rightmost && p->index_ == pn - 1;
    q->loccng = 0;
    ++lv;
    if (cur_depth_ < lv + 1) cur_depth_ = lv + 1;
    if (cn == 0) {
      // Only the root is ever empty.
      AddCorrupt(e);
      TunableTable::DebugPrint("empty node %lld below root\n",
                               static_cast<long long>(child));
      cur_depth_ = lv + 1;
      return BTNode::kDamaged;
    }
    if (node->IsLeaf()) break;
  }
  DropLevelsFrom(lv + 1);
  cur_depth_ = lv + 1;
  leafpos_ = &path_[lv];
  leaf_ = path_[lv].node;
  at_start_ = 0;
  leafentisright_ = 0;
  // The deepest level, holding the leaf just reached: what step_at_ stands
  // for holds by construction.
  step_at_ = leafpos_;
  return 0;
}

// --- Retrieval ---

int BTCursor::StepFailed(int relation, int target, int rc, Error *e) {
  // The step, as movetoNextEntry takes it, then the failed delivery, as
  // retrieveKeyData reports it.
  BTPathEntry *lp = leafpos_;
  if (relation != 0) {
    if (target != lp->index_ && !owns_level0_) {
      at_start_ = 0;
      leafentisright_ = 0;
    }
    lp->index_ = target;
    lp->relation_ = 0;
  }
  if (rc != BTPageCache::kPageNewer) {
    AddSystemFailure(e);
    TunableTable::DebugPrint("retrievekeydata failure\n");
    dump();
  }
  return rc;
}

int BTCursor::retrieveKeyData(int copy, BTKey *key, BTData *data, Error *e) {
  if (!leaf_) {
    AddSystemFailure(e);
    TunableTable::DebugPrint(
        "retrieve from unpositioned cursor - leaf_ is null\n");
    return 1;
  }
  int rc = 1;
  if (leafpos_->relation_ == 0 && leaf_->IsLeaf()) {
    rc = static_cast<BTLeafNode *>(leaf_)->getKeyData(leafpos_->index_, copy,
                                                      key, data, e);
  }
  if (rc && rc != BTPageCache::kPageNewer) {
    AddSystemFailure(e);
    TunableTable::DebugPrint("retrievekeydata failure\n");
    dump();
  }
  return rc;
}

int BTCursor::retrieveData(int copy, BTData *data, Error *e) {
  if (!leaf_ || leafpos_->relation_ != 0 || !leaf_->IsLeaf()) {
    AddSystemFailure(e);
    TunableTable::DebugPrint("retrievedata from unpositioned cursor\n");
    return 1;
  }
  int rc = static_cast<BTLeafNode *>(leaf_)->getData(leafpos_->index_, copy,
                                                     data, e);
  if (rc && rc != BTPageCache::kPageNewer) {
    AddSystemFailure(e);
    TunableTable::DebugPrint("retrievedata failure\n");
    dump();
  }
  return rc;
}

// --- Diagnostics ---

void BTCursor::dump() {
  TunableTable::DebugPrint(
      "cursor dump: cur_depth %d leafentisright %d leaf %x\n", cur_depth_,
      leafentisright_,
      static_cast<unsigned>(reinterpret_cast<uintptr_t>(leaf_)));
  if (leaf_) {
    TunableTable::DebugPrint("leaf %lld index %d rel %d treeid %d\n",
                             static_cast<long long>(leafpos_->page),
                             leafpos_->index_, leafpos_->relation_,
                             static_cast<int>(ctx_->TreeId()));
  }
  for (int i = 0; i < cur_depth_ && i < capacity_; ++i) {
    const BTPathEntry &p = path_[i];
    TunableTable::DebugPrint("pos %d node %lld index %d loccng %d rel %d\n", i,
                             static_cast<long long>(p.page), p.index_, p.loccng,
                             p.relation_);
    if (p.node) p.node->dump();
  }
}

// --- Sequential cursor ---

BTSeqCursor::BTSeqCursor(BTContext *ctx, Error *e) : BTCursor(ctx, e) {
  owns_level0_ = true;
}

BTSeqCursor::~BTSeqCursor() { DropLeaf(); }

void BTSeqCursor::DropLeaf() {
  if (path_) {
    DropLevelNodes(0);
    path_[0].index_ = 0;
    path_[0].relation_ = 0;
  }
  leaf_ = nullptr;
  step_at_ = nullptr;
}

int BTSeqCursor::find(const BTKey *key, int start, Error *e) {
  if (key || start != 1 || !path_) {
    AddSystemFailure(e);
    return BTNode::kDamaged;
  }
  DropLeaf();
  leafentisright_ = 0;
  at_end_ = 0;
  failed_ = 0;
  failure_.Reset();
  // Pages are judged against the meta page's generation: without it every
  // page would look newer than the file.
  ctx_->Meta(e);
  return movetoNextEntry(1, e);
}

int BTSeqCursor::Fail(int status, Error *e) {
  failed_ = status ? status : 1;
  // A short or torn page adds nothing of its own.
  if (!Failed(e)) AddCorrupt(e);
  if (e) failure_ = *e;
  return failed_;
}

void BTSeqCursor::insert(const BTKey &, const BTData &, Error *e) {
  AddSystemFailure(e);
}

void BTSeqCursor::remove(Error *e) { AddSystemFailure(e); }

int BTSeqCursor::movetoNextEntry(int, Error *e) {
  if (!path_) {
    AddSystemFailure(e);
    return 1;
  }
  BTPathEntry *p = &path_[0];
  if (at_end_) return 0;
  if (failed_) {
    // Starting again from the first page would deliver every row again.
    if (e) e->AppendFrom(failure_, true);
    return failed_;
  }
  uint64_t from = 1;
  if (leaf_) {
    if (p->relation_ != 2) return 0;
    if (++p->index_ < leaf_->count()) {
      p->relation_ = 0;
      return 0;
    }
    from = p->page + 1;
    DropLeaf();
  }
  BTPageCache *cache = ctx_->Cache();
  if (!cache) {
    AddSystemFailure(e);
    return 1;
  }
  for (uint64_t page = from;; ++page) {
    if (page > static_cast<uint64_t>(INT64_MAX)) {
      at_end_ = 1;
      leafentisright_ = 1;
      return 0;
    }
    int status;
    BTPageDesc *d = cache->GetPage(static_cast<int64_t>(page), &status, 0, e);
    if (status == BTPageCache::kPageMissing) {
      if (d) cache->Release(d);
      at_end_ = 1;
      leafentisright_ = 1;
      return 0;
    }
    if (!d || (status && status != BTPageCache::kPageNewer)) {
      if (d) cache->Release(d);
      return Fail(status, e);
    }
    BTNode *node = BTNode::makeNode(ctx_, d);
    if (!node) {
      cache->Release(d);
      continue;
    }
    uint8_t tree = node->TreeIdByte();
    bool root = page == ctx_->RootPage();
    // A leaf that is not the root is never empty; an empty one is a page
    // left over by a failed update and holds nothing.
    if (!node->IsLeaf() || (tree != 0 && tree != ctx_->TreeId()) ||
        node->OwnNumber() != page || (node->count() == 0 && !root)) {
      delete node;
      continue;
    }
    p->node = node;
    p->page = page;
    p->index_ = 0;
    p->relation_ = 0;
    leaf_ = node;
    leafpos_ = p;
    cur_depth_ = 1;
    step_at_ = p;  // the one level, holding the leaf just taken
    if (root && node->count() == 0) leafentisright_ = 1;
    return 0;
  }
}

int BTSeqCursor::atEnd() {
  if (at_end_) return 1;
  Error scratch;
  movetoNextEntry(1, &scratch);
  return leafentisright_;
}

void BTSeqCursor::setRelation(int) {
  if (leaf_ && path_[0].relation_ == 0) path_[0].relation_ = 2;
}
