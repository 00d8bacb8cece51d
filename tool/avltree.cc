/*
 * Implements insertion, look-up, counting, clearing and the in-order walk of the AVL tree. Insert
 * recurses to a null link, makes a leaf and reports growth through *grown. Each level on the way
 * back calls Rebalance, which either adjusts the balance or rotates through Lift, using the
 * mirrored Side tables so that left and right inserts share one path. Duplicate keys, a missing
 * rotation child, an unexpected balance and a broken iterator stack all become messages in Error,
 * and the tree is left as it stood.
 */
#include "tool/avltree.h"

#include <cstdio>

#include "tool/msgquillfuse.h"

void AVLTree::PrintNode(const void *payload, StrBuf *out) const {
  char text[32];
  std::snprintf(text, sizeof text, "%p", payload);
  out->AppendText(text);
}

void AVLTree::Add(void *payload, Error *e) {
  int grown = 0;
  // On a duplicate, Insert hands back the same node at every level, so root_ is unchanged.
  root_ = Insert(root_, payload, &grown, e);
}

constinit const AVLTree::Side AVLTree::kLeftSide = {
    &Node::left, &Node::right, kLeftTaller, kRightTaller, "left", "right"};
constinit const AVLTree::Side AVLTree::kRightSide = {
    &Node::right, &Node::left, kRightTaller, kLeftTaller, "right", "left"};

// f, p's child on the given side, takes p's place: f's inner subtree moves under p, and p becomes
// f's child on the other side. Callers set the balances before lifting.
AVLTree::Node *AVLTree::Lift(Node *p, Node *Node::*child, Node *Node::*other,
                             const char *child_name, Error *e) {
  Node *f = p->*child;
  if (!f) {
    e->AddMessage(MsgQuillfuse::kTreeCannotRotate).AddArgText(child_name);
    return p;
  }
  p->*child = f->*other;
  f->*other = p;
  return f;
}

AVLTree::Node *AVLTree::Insert(Node *p, void *payload, int *grown, Error *e) {
  if (!p) {
    *grown = 1;
    return new Node{nullptr, nullptr, payload, kEven};
  }
  const int c = Compare(payload, p->payload);
  if (c == 0) {
    e->AddMessage(MsgQuillfuse::kTreeDuplicateKey);
    return p;
  }
  const Side &s = c < 0 ? kLeftSide : kRightSide;
  p->*s.near = Insert(p->*s.near, payload, grown, e);
  // Once a subtree has stopped growing, no balance above it changes, so the remaining levels
  // return their nodes untouched.
  if (!*grown) return p;
  return Rebalance(p, s, grown, e);
}

AVLTree::Node *AVLTree::Rebalance(Node *p, const Side &s, int *grown,
                                  Error *e) {
  // An even node now leans toward the grown side; its height has risen, so *grown stays 1 for the
  // parent.
  if (p->balance == kEven) {
    p->balance = s.near_taller;
    return p;
  }
  if (p->balance == s.far_taller) {
    p->balance = kEven;
    *grown = 0;
    return p;
  }
  Node *f = p->*s.near;
  Node *top;
  if (f->balance == s.near_taller) {
    // Single rotation: the near child takes p's place.
    p->balance = kEven;
    f->balance = kEven;
    top = Lift(p, s.near, s.far, s.near_name, e);
  } else if (f->balance == s.far_taller) {
    // Double rotation through the near child's far child.
    Node *h = f->*s.far;
    if (!h) {
      e->AddMessage(MsgQuillfuse::kTreeCannotRotate).AddArgText(s.far_name);
      return p;
    }
    // h's two subtrees are split between f and p, so whichever of them lacks a level ends up
    // leaning away from the side h was short on.
    if (h->balance == s.near_taller) {
      p->balance = s.far_taller;
      f->balance = kEven;
    } else if (h->balance == kEven) {
      p->balance = kEven;
      f->balance = kEven;
    } else {
      p->balance = kEven;
      f->balance = s.near_taller;
    }
    h->balance = kEven;
    p->*s.near = Lift(f, s.far, s.near, s.far_name, e);
    if (e->Failed()) return p;
    top = Lift(p, s.near, s.far, s.near_name, e);
  } else {
    e->AddMessage(MsgQuillfuse::kTreeAlreadyBalanced);
    return p;
  }
  // A completed rotation restores the subtree's previous height, so the ancestors stop
  // rebalancing.
  if (!e->Failed()) *grown = 0;
  return top;
}

void *AVLTree::Find(const void *key) const {
  Node *n = root_;
  while (n) {
    const int c = Compare(key, n->payload);
    if (c == 0) return n->payload;
    n = c < 0 ? n->left : n->right;
  }
  return nullptr;
}

int AVLTree::Count() const {
  AVLIterator it(this);
  Error e;
  int count = 0;
  while (it.Next(&e)) ++count;
  return count;
}

void AVLTree::ClearNode(Node *n) {
  if (!n) return;
  ClearNode(n->left);
  ClearNode(n->right);
  FreeNode(n->payload);
  delete n;
}

void AVLTree::Clear() {
  ClearNode(root_);
  root_ = nullptr;
}

void *AVLIterator::Descend(AVLTree::Node *n) {
  for (;;) {
    stack_.Put(n);
    if (!n->left) break;
    n = n->left;
  }
  current_ = n;
  return n->payload;
}

void *AVLIterator::Next(Error *e) {
  if (!current_) {
    if (!tree_->root_) return nullptr;
    return Descend(tree_->root_);
  }
  // steps caps the loop at the stack depth on entry. A left child coming back makes top the next
  // payload; a right child coming back pops top and keeps climbing.
  for (int steps = stack_.Count(); steps > 0 && stack_.Count() > 0; --steps) {
    AVLTree::Node *top = Top();
    if (top == current_) {
      if (top->right) return Descend(top->right);
      Pop();
      continue;
    }
    if (top->left == current_) {
      current_ = top;
      return top->payload;
    }
    if (top->right == current_) {
      Pop();
      current_ = top;
      continue;
    }
    e->AddMessage(MsgQuillfuse::kTreeBadIterator);
    stack_.Clear();
    return nullptr;
  }
  return nullptr;
}
