// AVLTree: the height-balanced binary search tree under every renumbering
// map of the merge. It holds untyped payload pointers ordered by a virtual
// comparison that each map supplies, refuses a second payload whose key
// compares equal, and is walked in key order by AVLIterator, which keeps an
// explicit stack because the nodes have no parent links.
//
// Balance field of a node: 0 the left subtree is one level taller, 1 both
// are as tall, 2 the right subtree is one level taller. Insertion and
// look-up cost O(log n) compares; payloads are never removed one by one.
//
// Ownership: the tree owns its nodes; what happens to the payloads when the
// tree is cleared is the derived class's FreeNode. A payload the tree
// refused stays its caller's.
//
// Thread rules: one thread.
#ifndef QF_TOOL_AVLTREE_H_
#define QF_TOOL_AVLTREE_H_

#include <cstdint>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/vararray.h"

class AVLIterator;

class AVLTree {
 public:
  // Node balance values.
  enum Balance : int32_t {
    kLeftTaller = 0,
    kEven = 1,
    kRightTaller = 2,
  };

  struct Node {
    Node *left;
    Node *right;
    void *payload;
    int32_t balance;
  };

  AVLTree() = default;
  AVLTree(const AVLTree &) = delete;
  AVLTree &operator=(const AVLTree &) = delete;
  // Frees nothing: a derived class clears the tree in its own destructor,
  // while its FreeNode is still the one that runs.
  virtual ~AVLTree() = default;

  // Negative when a orders before b, 0 for equal keys, positive otherwise.
  virtual int Compare(const void *a, const void *b) const = 0;
  // Releases one payload while the tree is cleared.
  virtual void FreeNode(void *payload) = 0;
  // Appends a one-line form of a payload for diagnostics; here its address.
  virtual void PrintNode(const void *payload, StrBuf *out) const;

  // Inserts payload. An equal key leaves the tree as it was and "Can't
  // insert duplicate key." in *e; the payload then stays the caller's.
  void Add(void *payload, Error *e);
  // The payload whose key equals key's (a partly filled payload of the
  // map's kind), or null.
  void *Find(const void *key) const;
  // The number of payloads (a walk of the whole tree).
  int Count() const;
  // Frees every node, releasing each payload through FreeNode.
  void Clear();

  // For diagnostics and tests: the root node, or null.
  const Node *Root() const { return root_; }

 private:
  friend class AVLIterator;

  // One side of a node and its mirror, so that the rebalancing after an
  // insertion on either side is one piece of code.
  struct Side {
    Node *Node::*near;  // the side that grew
    Node *Node::*far;
    int32_t near_taller;
    int32_t far_taller;
    const char *near_name;
    const char *far_name;
  };
  static const Side kLeftSide;
  static const Side kRightSide;

  Node *Insert(Node *p, void *payload, int *grown, Error *e);
  // Rebalances p after its subtree on side s grew by one level.
  static Node *Rebalance(Node *p, const Side &s, int *grown, Error *e);
  // Lifts p's child on the given side into p's place; p unchanged (with a
  // fatal message naming the side) when that child is missing.
  static Node *Lift(Node *p, Node *Node::*child, Node *Node::*other,
                    const char *child_name, Error *e);
  void ClearNode(Node *n);

  Node *root_ = nullptr;
};

// Walks a tree in ascending key order. Made on the caller's stack; the tree
// must not change during the walk.
class AVLIterator {
 public:
  explicit AVLIterator(const AVLTree *tree) : tree_(tree) {}
  AVLIterator(const AVLIterator &) = delete;
  AVLIterator &operator=(const AVLIterator &) = delete;

  // The next payload, or null when the walk is over (and on every later
  // call). A stack that does not lead back to the current node adds "Bad
  // iterator stack." and ends the walk.
  void *Next(Error *e);

 private:
  // Pushes n and its chain of left children; the last becomes current.
  void *Descend(AVLTree::Node *n);
  AVLTree::Node *Top() const {
    return static_cast<AVLTree::Node *>(stack_.Get(stack_.Count() - 1));
  }
  void Pop() { stack_.Truncate(stack_.Count() - 1); }

  VarArray stack_;
  const AVLTree *tree_;
  AVLTree::Node *current_ = nullptr;
};

#endif  // QF_TOOL_AVLTREE_H_
