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
  root_ = Insert(root_, payload, &grown, e);
}

AVLTree::Node *AVLTree::RotateRight(Node *p, Error *e) {
  Node *f = p->left;
  if (!f) {
    e->AddMessage(MsgQuillfuse::kTreeCannotRotate).AddArgText("left");
    return p;
  }
  p->left = f->right;
  f->right = p;
  return f;
}

AVLTree::Node *AVLTree::RotateLeft(Node *p, Error *e) {
  Node *f = p->right;
  if (!f) {
    e->AddMessage(MsgQuillfuse::kTreeCannotRotate).AddArgText("right");
    return p;
  }
  p->right = f->left;
  f->left = p;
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
  if (c < 0) {
    p->left = Insert(p->left, payload, grown, e);
    if (!*grown) return p;
    switch (p->balance) {
      case kEven:
        p->balance = kLeftTaller;
        return p;
      case kRightTaller:
        p->balance = kEven;
        *grown = 0;
        return p;
      default:
        break;
    }
    Node *f = p->left;
    Node *top;
    if (f->balance == kLeftTaller) {
      p->balance = kEven;
      f->balance = kEven;
      top = RotateRight(p, e);
    } else if (f->balance == kRightTaller) {
      Node *h = f->right;
      if (!h) {
        e->AddMessage(MsgQuillfuse::kTreeCannotRotate).AddArgText("right");
        return p;
      }
      switch (h->balance) {
        case kLeftTaller:
          p->balance = kRightTaller;
          f->balance = kEven;
          break;
        case kEven:
          p->balance = kEven;
          f->balance = kEven;
          break;
        default:
          p->balance = kEven;
          f->balance = kLeftTaller;
          break;
      }
      h->balance = kEven;
      p->left = RotateLeft(f, e);
      if (e->Failed()) return p;
      top = RotateRight(p, e);
    } else {
      e->AddMessage(MsgQuillfuse::kTreeAlreadyBalanced);
      return p;
    }
    if (!e->Failed()) *grown = 0;
    return top;
  }

  p->right = Insert(p->right, payload, grown, e);
  if (!*grown) return p;
  switch (p->balance) {
    case kEven:
      p->balance = kRightTaller;
      return p;
    case kLeftTaller:
      p->balance = kEven;
      *grown = 0;
      return p;
    default:
      break;
  }
  Node *f = p->right;
  Node *top;
  if (f->balance == kRightTaller) {
    p->balance = kEven;
    f->balance = kEven;
    top = RotateLeft(p, e);
  } else if (f->balance == kLeftTaller) {
    Node *h = f->left;
    if (!h) {
      e->AddMessage(MsgQuillfuse::kTreeCannotRotate).AddArgText("left");
      return p;
    }
    switch (h->balance) {
      case kLeftTaller:
        p->balance = kEven;
        f->balance = kRightTaller;
        break;
      case kEven:
        p->balance = kEven;
        f->balance = kEven;
        break;
      default:
        p->balance = kLeftTaller;
        f->balance = kEven;
        break;
    }
    h->balance = kEven;
    p->right = RotateRight(f, e);
    if (e->Failed()) return p;
    top = RotateLeft(p, e);
  } else {
    e->AddMessage(MsgQuillfuse::kTreeAlreadyBalanced);
    return p;
  }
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
