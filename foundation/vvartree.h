// VVarTree: a balanced (AVL) search tree over items that a subclass knows
// how to compare, copy, delete and format.
//
// Put stores Copy(key), never the key itself; the stored items belong to the
// tree and are freed through Delete by Clear. The base destructor frees
// nothing: a subclass that stores items calls Clear in its own destructor
// (Delete cannot be reached from the base destructor). There is no removal
// of single items.
//
// Every node keeps its height and balance (left height minus right height);
// insertion rebalances along the path to the root with at most one single
// or double rotation, so the height stays within 1.44 log2(count + 2).
//
// Thread rules: not locked; a tree belongs to one thread at a time.
#ifndef QF_FOUNDATION_VVARTREE_H_
#define QF_FOUNDATION_VVARTREE_H_

#include <cstdint>

#include "foundation/strbuf.h"

class Error;
class VVarTree;

// One allocation per stored item.
struct VVarTreeNode {
  void *item;  // made by VVarTree::Copy, freed by VVarTree::Delete
  VVarTreeNode *parent;
  VVarTreeNode *left;
  VVarTreeNode *right;
  int32_t balance;  // height of left subtree minus height of right subtree
  int32_t height;   // 1 for a leaf; a missing subtree counts 0
  VVarTree *tree;
};

class VVarTree {
 public:
  // Modes of Put.
  enum PutMode : int {
    kInsertOnly = 0,
    kReplaceOnly = 1,
    kInsertOrReplace = 2,
  };

  VVarTree() = default;
  VVarTree(const VVarTree &) = delete;
  VVarTree &operator=(const VVarTree &) = delete;
  virtual ~VVarTree() = default;

  // Negative, 0 or positive as a orders before, with or after b.
  virtual int Compare(const void *a, const void *b) const = 0;
  // Makes the item to store for a key.
  virtual void *Copy(const void *key) const = 0;
  // Frees a stored item.
  virtual void Delete(void *item) const = 0;
  // Formats the item and prints it with a newline to the debug output.
  virtual void Dump(void *item) const;
  // Appends a readable form of the item to *out.
  virtual void Format(const void *item, StrBuf *out) const = 0;
  // Put stores nothing while this answers false (it may add to *e).
  virtual bool MayInsert(Error *e);
  // Deletes old_item and returns Copy(new_key).
  virtual void *ReplaceItem(void *old_item, const void *new_key);

  // Inserts and/or replaces by mode; returns the stored item, or null when
  // nothing was stored. A node that cannot be allocated adds the
  // exhausted-memory message to *e.
  void *Put(const void *key, Error *e, int mode);
  // The stored item equal to key, or null.
  void *Find(const void *key) const;
  // The node holding an item equal to key; otherwise the last node on the
  // search path (the would-be parent); null for an empty tree.
  VVarTreeNode *FindNode(const void *key) const;
  // The node of the smallest item, null when empty.
  VVarTreeNode *FirstNode() const;
  // The in-order successor of node, null after the last.
  VVarTreeNode *NextNode(const VVarTreeNode *node) const;
  // Deletes every node and its item; the tree becomes empty.
  void Clear();

  int Count() const { return count_; }
  const VVarTreeNode *Root() const { return root_; }

 private:
  void ClearSubtree(VVarTreeNode *node);
  void Rebalance(VVarTreeNode *from);
  VVarTreeNode *RotateLeft(VVarTreeNode *node);
  VVarTreeNode *RotateRight(VVarTreeNode *node);
  void ReplaceChild(VVarTreeNode *parent, VVarTreeNode *old_child,
                    VVarTreeNode *new_child);

  VVarTreeNode *root_ = nullptr;
  int32_t count_ = 0;
};

#endif  // QF_FOUNDATION_VVARTREE_H_
