/*
 * Implements the AVL tree. Put descends through FindNode to an equal node or the would-be parent,
 * then either replaces the item there or links a new node under it. Rebalance then walks parent
 * links upward, refreshing heights with UpdateMetrics and doing at most one single or double
 * rotation. Items pass only through the subclass's Compare, Copy, Delete and Format hooks.
 * FirstNode and NextNode give in-order traversal through parent links, and Clear frees each node
 * after its subtrees.
 */
#include "foundation/vvartree.h"

#include <algorithm>
#include <new>

#include "foundation/error.h"
#include "foundation/memoryend.h"
#include "foundation/msgcontainer.h"
#include "foundation/tunabletable.h"

namespace {

// A missing child counts as height 0, so a leaf gets height 1.
int32_t HeightOf(const VVarTreeNode *node) { return node ? node->height : 0; }

// Reads only the children's stored heights, so children must be current first; e.g. left height 2
// and no right child give height 3 and balance +2.
void UpdateMetrics(VVarTreeNode *node) {
  int32_t left = HeightOf(node->left);
  int32_t right = HeightOf(node->right);
  node->height = 1 + std::max(left, right);
  node->balance = left - right;
}

}  // namespace

void VVarTree::Dump(void *item) const {
  StrBuf text;
  Format(item, &text);
  TunableTable::DebugPrint("%s\n", text.Text());
}

bool VVarTree::MayInsert(Error *) { return true; }

void *VVarTree::ReplaceItem(void *old_item, const void *new_key) {
  Delete(old_item);
  return Copy(new_key);
}

// When the next child in the key's direction is missing it stops at the current node, which is
// where a new item would hang.
VVarTreeNode *VVarTree::FindNode(const void *key) const {
  VVarTreeNode *node = root_;
  while (node) {
    int cmp = Compare(key, node->item);
    if (cmp == 0) return node;
    VVarTreeNode *next = cmp < 0 ? node->left : node->right;
    if (!next) return node;
    node = next;
  }
  return nullptr;
}

void *VVarTree::Find(const void *key) const {
  VVarTreeNode *node = FindNode(key);
  // FindNode may return the would-be parent rather than a match, so equality is checked again
  // here.
  if (node && Compare(key, node->item) == 0) return node->item;
  return nullptr;
}

void *VVarTree::Put(const void *key, Error *e, int mode) {
  if (!MayInsert(e)) return nullptr;

  VVarTreeNode *parent = FindNode(key);
  if (parent && Compare(key, parent->item) == 0) {
    if (mode == kInsertOnly) return nullptr;
    // Putting the stored item itself leaves it alone, since ReplaceItem deletes the old item
    // before copying the key.
    if (key != parent->item) parent->item = ReplaceItem(parent->item, key);
    return parent->item;
  }
  if (mode == kReplaceOnly) return nullptr;

  VVarTreeNode *node = NewOrNull<VVarTreeNode>();
  if (!node) {
    if (e) e->AddMessage(MsgContainer::kTooLarge);
    return nullptr;
  }
  node->item = Copy(key);
  node->parent = parent;
  node->left = nullptr;
  node->right = nullptr;
  node->balance = 0;
  node->height = 1;
  node->tree = this;
  ++count_;

  if (!parent) {
    root_ = node;
  } else if (Compare(key, parent->item) < 0) {
    parent->left = node;
  } else {
    parent->right = node;
  }
  // Starts at the parent because the new leaf's own metrics are already set.
  Rebalance(parent);
  return node->item;
}

// Walks up from the new node's parent. A node whose balance is unchanged has
// kept its height, so nothing above it changes either; after one rotation
// the subtree is back at its height before the insertion.
void VVarTree::Rebalance(VVarTreeNode *node) {
  while (node) {
    int32_t before = node->balance;
    UpdateMetrics(node);
    if (node->balance == before) return;
    if (node->balance < -1) {
      // E.g. inserting 1, 3, 2: node 1 reaches balance -2 and its right child 3 has +1, so 3
      // rotates right, then 1 rotates left, leaving 2 on top.
      if (node->right->balance > 0) RotateRight(node->right);
      RotateLeft(node);
      return;
    }
    if (node->balance > 1) {
      if (node->left->balance < 0) RotateLeft(node->left);
      RotateRight(node);
      return;
    }
    node = node->parent;
  }
}

void VVarTree::ReplaceChild(VVarTreeNode *parent, VVarTreeNode *old_child,
                            VVarTreeNode *new_child) {
  if (!parent) {
    root_ = new_child;
  } else if (parent->left == old_child) {
    parent->left = new_child;
  } else {
    parent->right = new_child;
  }
}

VVarTreeNode *VVarTree::RotateLeft(VVarTreeNode *node) {
  VVarTreeNode *pivot = node->right;
  node->right = pivot->left;
  if (pivot->left) pivot->left->parent = node;
  pivot->parent = node->parent;
  ReplaceChild(node->parent, node, pivot);
  pivot->left = node;
  node->parent = pivot;
  // node is now pivot's child, so its metrics must be refreshed before pivot's.
  UpdateMetrics(node);
  UpdateMetrics(pivot);
  return pivot;
}

VVarTreeNode *VVarTree::RotateRight(VVarTreeNode *node) {
  VVarTreeNode *pivot = node->left;
  node->left = pivot->right;
  if (pivot->right) pivot->right->parent = node;
  pivot->parent = node->parent;
  ReplaceChild(node->parent, node, pivot);
  pivot->right = node;
  node->parent = pivot;
  UpdateMetrics(node);
  UpdateMetrics(pivot);
  return pivot;
}

VVarTreeNode *VVarTree::FirstNode() const {
  VVarTreeNode *node = root_;
  if (!node) return nullptr;
  while (node->left) node = node->left;
  return node;
}

VVarTreeNode *VVarTree::NextNode(const VVarTreeNode *node) const {
  if (!node) return nullptr;
  if (node->right) {
    VVarTreeNode *next = node->right;
    while (next->left) next = next->left;
    return next;
  }
  const VVarTreeNode *child = node;
  VVarTreeNode *parent = node->parent;
  // Climbs while arriving from a right child; the first ancestor reached from its left side is the
  // successor.
  while (parent && parent->right == child) {
    child = parent;
    parent = parent->parent;
  }
  return parent;
}

void VVarTree::Clear() {
  ClearSubtree(root_);
  root_ = nullptr;
}

// Recursion depth is the tree's height, which balancing keeps logarithmic.
void VVarTree::ClearSubtree(VVarTreeNode *node) {
  if (!node) return;
  Delete(node->item);
  ClearSubtree(node->left);
  ClearSubtree(node->right);
  delete node;
  // Each freed node decrements count_, so Clear leaves Count() at 0.
  --count_;
}
