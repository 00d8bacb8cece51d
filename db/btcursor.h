// Cursors: positions in one tree of a B-tree table file.
//
// BTCursor holds the path of nodes from the root to a leaf. It finds keys,
// steps to the next or previous entry, delivers the key and data at its
// position, and inserts and removes entries, rebalancing the tree along its
// path (btcursorupdate.cc). BTSeqCursor is a forward-only cursor that visits
// the leaves of the main tree in page-number order without following the
// tree.
//
// Path entries: level 0 is the root. In an internal node the child followed
// is index_ - 1 when relation_ is 1 and index_ otherwise; at the leaf,
// relation_ 0 stands on entry index_, 1 before it, 2 after it. Levels from
// Depth() up hold nothing (no node, halves or page): whatever fills a level
// past the depth raises the depth with it, whatever lowers the depth
// empties the levels it leaves first, and updates work only on levels of
// the path.
//
// Results: 0 positioned; 1 a failure described in the Error (or one already
// there); 2 the context has no meta page; 10 a damaged tree ("BTree is
// corrupt!"), or a step past either end of the tree ("Internal BTree usage
// is not supported!"); 15 a page newer than the meta page (no message: the
// B-tree file re-reads and retries); other page read statuses as the cache
// gives them.
//
// Pages are outside input: every descent stops past BTContext::kMaxDepth
// levels, so that a child cycle in a damaged file gives 10, never a loop.
//
// The update protocol: find the key, insert or remove, release, then
// invalidate every other cursor of the file. An update leaves per-level
// states on the path that release consumes: release is where replaced pages
// are freed (each ordered to reach the file after the page that stopped
// naming it) and where a leaf parent that received a new child is written.
// Any change of tree structure clears the path-valid flag, which makes the
// next find descend from the root; invalidate passes that on.
//
// Ownership: the node object at level 0 is the context's cached root and
// is never deleted here; the node objects of deeper levels, and the split
// halves recorded on the path, belong to the cursor. A BTSeqCursor owns its
// one leaf. Keys and data delivered with copy 0 refer into pinned pages and
// stay valid only until the cursor moves or the tree changes.
//
// Thread rules: a cursor is used by the thread that holds its table's lock.
#ifndef QF_DB_BTCURSOR_H_
#define QF_DB_BTCURSOR_H_

#include <cstdint>

#include "db/btnode.h"
#include "foundation/error.h"

class BTContext;
class BTData;
class BTKey;
class BTKeyHolder;

// One level of a cursor's path.
struct BTPathEntry {
  int32_t index_ = 0;
  // 0 on entry index_, 1 before it, 2 after it.
  int32_t relation_ = 0;
  // Whether the node lies on the tree's leftmost / rightmost path, as the
  // search of this level found them.
  int32_t leftmost = 0;
  int32_t rightmost = 0;
  // Update state of the level (BTCursor::LocCng); 0 when unchanged.
  int32_t loccng = 0;
  // The two nodes that replace this level's node after a split.
  BTNode *left = nullptr;
  int32_t left_count = 0;
  BTNode *right = nullptr;
  int32_t right_count = 0;
  // The node of this level, or null when not loaded.
  BTNode *node = nullptr;
  // Its page number; 0 when not known.
  uint64_t page = 0;
};

class BTCursor {
 public:
  // Update states of a path level.
  enum LocCng : int32_t {
    kUnchanged = 0,
    kInserted = 1,       // an entry went into this node
    kNewChild = 2,       // an internal node received a new child reference
    kRootSplit = 3,      // the root became an internal node over two new ones
    kLeafSplit = 4,      // a leaf was split into two new leaves
    kInOrderSplit = 5,   // the old leaf stays as the left, a new right leaf
    kInternalSplit = 6,  // an internal node was split into two new ones
    kRemoved = 7,        // an entry was removed from this node
    kDropped = 8,        // the node was emptied or merged into a sibling
  };

  static constexpr int kInitialCapacity = 10;

  // An unpositioned cursor on ctx's tree. "Allocation failure in db!" when
  // the path cannot be had.
  BTCursor(BTContext *ctx, Error *e);
  BTCursor(const BTCursor &) = delete;
  BTCursor &operator=(const BTCursor &) = delete;
  virtual ~BTCursor();

  // At or after the last entry of the tree (and not before an entry).
  // Inline for the scan that asks before every step.
  virtual int atEnd() {
    // The flag first: it is clear on every step but the last.
    if (!leafentisright_ || !leaf_) return 0;
    return !(leafpos_->relation_ == 1 && leaf_->count() > 0);
  }
  // At or before the first entry of the tree (and not after an entry).
  virtual int atStart();
  // With key: positions on the key (relation_ 0) or between the entries
  // around it. Without key: before the first entry (start 1) or after the
  // last (start 0). Results as above.
  virtual int find(const BTKey *key, int start, Error *e);
  // Inserts the entry at the position of the preceding find, or replaces
  // the entry there when the key was found. Failures only in *e.
  virtual void insert(const BTKey &key, const BTData &data, Error *e);
  // Removes the entry at the position (relation_ 0). Failures only in *e.
  virtual void remove(Error *e);
  // Clears this cursor's path-valid flag when other's is clear.
  virtual void invalidate(const BTCursor *other);
  // Both cursors stand on the same page and index.
  virtual bool samePosition(const BTCursor *other) const;
  // Finishes an update along the path (see above).
  virtual void release();
  // Steps to the next (forward 1) or previous entry; 0 when positioned on
  // an entry. A position already on an entry does not move: callers mark
  // the entry consumed with setRelation(1) first.
  virtual int movetoNextEntry(int forward, Error *e);
  // The leaf position becomes after (1) or before (0) its entry.
  virtual void setRelation(int after);

  // Forgets the position and every node object (as after construction).
  void reset();

  // The key and data of the entry at the position (requires relation_ 0).
  int retrieveKeyData(int copy, BTKey *key, BTData *data, Error *e);
  // One forward step of a scan inside the leaf, in one pass over the page:
  // what movetoNextEntry(1), retrieveKeyData(0, ...) and setRelation(1)
  // do in turn when the position is after a consumed entry and the entry
  // after it is in the same leaf and lies whole on the page with its data
  // inline. -1, with nothing changed, in every other case: the caller then
  // takes those three steps, which also report whatever is wrong. Works
  // for both cursor kinds (a BTSeqCursor keeps its own end flags). Key and
  // Data as getInlineKeyData's.
  template <class Key, class Data>
  int nextInLeaf(Key *key, Data *data, Error *e);
  int retrieveData(int copy, BTData *data, Error *e);

  // Diagnostic dump on the debug output.
  void dump();

  // Update steps, public for the free-page tree and tests.
  // Whether an entry of k + d bytes needs an overflow chain and whether the
  // leaf must split, with a reserve of reserve_percent of the page.
  static void planInsert(BTNode *leaf, uint32_t k, uint32_t d,
                         uint32_t reserve_percent, int *overflow, int *split);
  // Copies into holder the first key of the leftmost leaf below node.
  int getLeftKey(BTNode *node, BTKeyHolder *holder, Error *e);
  // Makes the node of level refer to left and right in place of their old
  // child, splitting it in turn when full. 0 done; 1 failed, with this
  // level and those above as they were (the caller undoes its own level).
  int insertAtLevel(int level, BTNode *left, BTNode *right, Error *e);
  // Removes child reference child_index from the internal node of level
  // and rebalances. 0 once the reference is gone; 1 failed with it still
  // in place.
  int removeAtLevel(int level, int child_index, Error *e);

  BTContext *Context() const { return ctx_; }
  int Depth() const { return cur_depth_; }
  int Capacity() const { return capacity_; }
  // Null when the cursor stands on no page.
  BTNode *Leaf() const { return leaf_; }
  // The leaf level's path entry; null when unpositioned.
  const BTPathEntry *LeafPosition() const { return leaf_ ? leafpos_ : nullptr; }
  const BTPathEntry *Level(int i) const {
    return i >= 0 && i < capacity_ && path_ ? &path_[i] : nullptr;
  }
  int PathValid() const { return path_valid_; }
  int AtStartFlag() const { return at_start_; }
  int LeafEntIsRight() const { return leafentisright_; }

 protected:
  // Deletes a level's node (not level 0's unless the cursor owns it) and
  // its split halves; the level keeps its position fields.
  void DropLevelNodes(int level);
  // The node of level, read when not loaded (level 0 from the context's
  // root). Null with *status on failure.
  BTNode *NodeAt(int level, int *status, Error *e);

  BTContext *ctx_;
  BTPathEntry *path_ = nullptr;
  int32_t cur_depth_ = 0;
  int32_t capacity_ = 0;
  BTNode *leaf_ = nullptr;
  BTPathEntry *leafpos_ = nullptr;
  int32_t at_start_ = 0;
  int32_t leafentisright_ = 0;
  int32_t path_valid_ = 0;
  // Level 0's node is the cursor's own (BTSeqCursor), not the context's.
  bool owns_level0_ = false;
  // The last find that left its leaf had to go back to the root (QuickFind).
  bool scattered_ = false;
  // nextInLeaf's memo of the leaf bounds it last found sound: it describes
  // page header words, not a node, so nothing that moves the cursor or
  // changes a page needs to clear it.
  BTLeafNode::CheckedBounds leaf_checked_;
  // Null, or the leaf's path entry while these hold: leafpos_ is
  // &path_[cur_depth_ - 1], that entry's node is leaf_, and leaf_ is a leaf
  // object. It spares the scan's step those tests, so it is set only where
  // they were just made or hold by construction (the ends of the moves onto
  // a leaf), and cleared wherever leaf_, leafpos_, path_ or cur_depth_
  // changes or the node of its level goes. A find leaves it clear.
  BTPathEntry *step_at_ = nullptr;

 private:
  // insert's every case: replacement, overflow values, splits.
  void insertGeneral(const BTKey &key, const BTData &data, Error *e);
  bool Init(Error *e);
  void FreePath();
  bool Grow(int needed);
  int Descend(const BTKey *key, int start, int level, BTNode *node,
              int32_t leftmost, int32_t rightmost, Error *e);
  int QuickFind(const BTKey &key, Error *e);
  // DropLevelNodes for every level from level up that holds anything.
  void DropLevelsFrom(int level);
  void ConvertRoot(BTNode *left, BTNode *right, bool separator_from_right,
                   const char *failure, Error *e);
  void ReleaseLevel(int level);
  // nextInLeaf's delivery that failed with rc (the step from relation to
  // target is still taken, as movetoNextEntry would).
  int StepFailed(int relation, int target, int rc, Error *e);
};

// Inline: a scan calls it once per record. Only the scan's usual step is
// taken here, from a position after a delivered entry (relation_ 2, index_
// not negative) to the next entry of the same leaf; a position on or
// before an entry (after a find) goes the long way once.
template <class Key, class Data>
inline int BTCursor::nextInLeaf(Key *key, Data *data, Error *e) {
  // step_at_ vouches for the path (leaf_, leafpos_, depth, the level's
  // node); the position itself is tested here.
  BTPathEntry *const lp = step_at_;
  if (!lp || lp->relation_ != 2 || lp->index_ < 0) return -1;
  int n;
  const int rc = static_cast<BTLeafNode *>(lp->node)->getInlineKeyData(
      lp->index_ + 1, 0, key, data, &n, &leaf_checked_);
  if (rc < 0) return -1;
  if (rc) return StepFailed(2, leafpos_->index_ + 1, rc, e);
  // Stepped (movetoNextEntry), delivered (retrieveKeyData) and consumed
  // (setRelation(1)); the flags a step clears are set again here (the
  // entry delivered is never the leaf's first). The position and the count
  // (in the memo) are read again rather than kept across the delivery's
  // calls, which touch only the key and data.
  BTPathEntry *const at = leafpos_;
  const int target = ++at->index_;
  if (!owns_level0_) {
    at_start_ = 0;
    leafentisright_ = at->rightmost && target == leaf_checked_.count - 1;
  }
  return 0;
}

// A forward-only cursor over the leaves of a main tree in page order.
// A page that cannot be read ends the walk: every later step fails again
// with the same error (atEnd says false, so that the caller's next step
// hears it) until a find starts the walk again.
class BTSeqCursor : public BTCursor {
 public:
  BTSeqCursor(BTContext *ctx, Error *e);
  ~BTSeqCursor() override;

  int atEnd() override;
  // Accepts only a call without key and with start 1.
  int find(const BTKey *key, int start, Error *e) override;
  // Refused: "Internal BTree system failure!".
  void insert(const BTKey &key, const BTData &data, Error *e) override;
  void remove(Error *e) override;
  void invalidate(const BTCursor *) override {}
  bool samePosition(const BTCursor *) const override { return false; }
  void release() override {}
  // Forward only; the flag is ignored.
  int movetoNextEntry(int forward, Error *e) override;
  // A position on an entry becomes consumed.
  void setRelation(int after) override;

  int AtEndFlag() const { return at_end_; }

 private:
  void DropLeaf();
  // Records the failure of the page read that ended the walk.
  int Fail(int status, Error *e);

  int32_t at_end_ = 0;
  int32_t failed_ = 0;  // the status of the read that ended the walk
  Error failure_;       // and its messages
};

#endif  // QF_DB_BTCURSOR_H_
