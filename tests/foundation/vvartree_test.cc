/*
 * Tests an AVL-balanced search tree through IntTree, a subclass that supplies the compare, copy,
 * delete and format hooks for int keys and counts its heap copies. After every change, CheckTree
 * walks the whole tree with CheckSubtree. That walk checks parent and owner links, stored heights
 * and balances, the AVL bound and the key order, and it compares the node count and live copies
 * with Count. The tests cover four insert orders, the three Put modes, putting an already stored
 * item, inserts refused by MayInsert, the would-be parent that FindNode answers, and Dump's
 * output.
 */
#include "foundation/vvartree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "foundation/error.h"

namespace {

// Keys are ints; the tree stores heap copies and counts how many are alive,
// so a leaked or doubly deleted item shows.
class IntTree : public VVarTree {
 public:
  // Clear runs in the derived destructor so that its deletions reach this class's Delete, which a
  // base destructor could no longer dispatch to; live then returns to zero.
  ~IntTree() override { Clear(); }

  int Compare(const void *a, const void *b) const override {
    int x = *static_cast<const int *>(a);
    int y = *static_cast<const int *>(b);
    // Compares instead of subtracting, so keys near INT_MIN or INT_MAX cannot overflow the result.
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  void *Copy(const void *key) const override {
    // live rises with every copy and falls in Delete, while copies only rises, so tests can tell a
    // replace (copies grows, live unchanged) from a leak.
    ++live;
    ++copies;
    return new int(*static_cast<const int *>(key));
  }
  void Delete(void *item) const override {
    --live;
    delete static_cast<int *>(item);
  }
  void Format(const void *item, StrBuf *out) const override {
    out->AppendText("item ");
    out->AppendInt(*static_cast<const int *>(item));
  }
  // Setting allow to false makes every insert or replace fail; the Error argument is left
  // untouched.
  bool MayInsert(Error *) override { return allow; }

  // Passes the address of a local; the tree keeps only what Copy makes from it.
  void *PutInt(int key, int mode) { return Put(&key, &error, mode); }

  std::vector<int> InOrder() const {
    std::vector<int> out;
    // An in-order walk, so a correctly ordered tree yields its keys ascending.
    for (const VVarTreeNode *n = FirstNode(); n; n = NextNode(n)) {
      out.push_back(*static_cast<int *>(n->item));
    }
    return out;
  }

  // These are mutable because Copy and Delete are const hooks.
  mutable int live = 0;
  mutable int copies = 0;
  bool allow = true;
  Error error;
};

// Checks links, stored heights and balances, the AVL bound and the search
// order below node; returns the subtree's height.
int CheckSubtree(const IntTree &tree, const VVarTreeNode *node,
                 const VVarTreeNode *parent, const int *low, const int *high,
                 int *nodes) {
  // An empty subtree has height 0, so a leaf has height 1 and balance 0.
  if (!node) return 0;
  ++*nodes;
  int value = *static_cast<const int *>(node->item);
  EXPECT_EQ(node->parent, parent);
  EXPECT_EQ(node->tree, &tree);
  // The bounds are exclusive, so a duplicate key fails the order check.
  if (low) {
    EXPECT_GT(value, *low);
  }
  if (high) {
    EXPECT_LT(value, *high);
  }
  // The left subtree takes this value as its upper bound and the right subtree as its lower. For
  // example, a node with only a left leaf gives left 1, right 0, height 2 and balance 1.
  int left = CheckSubtree(tree, node->left, node, low, &value, nodes);
  int right = CheckSubtree(tree, node->right, node, &value, high, nodes);
  EXPECT_EQ(node->height, 1 + std::max(left, right)) << "at " << value;
  EXPECT_EQ(node->balance, left - right) << "at " << value;
  EXPECT_LE(std::abs(left - right), 1) << "unbalanced at " << value;
  return 1 + std::max(left, right);
}

// Counts the visited nodes, so that nodes lost from the links, or items not freed, differ from
// Count.
void CheckTree(const IntTree &tree) {
  int nodes = 0;
  CheckSubtree(tree, tree.Root(), nullptr, nullptr, nullptr, &nodes);
  EXPECT_EQ(nodes, tree.Count());
  EXPECT_EQ(tree.live, tree.Count());
}

TEST(VVarTreeBalance, StaysBalancedAndOrderedForEveryInsertOrder) {
  const int n = 1000;
  std::vector<int> ascending(n);
  std::iota(ascending.begin(), ascending.end(), 1);
  std::vector<int> descending(ascending.rbegin(), ascending.rend());
  std::vector<int> shuffled = ascending;
  // The fixed seed makes the shuffled order the same on every run.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(99));
  std::vector<int> zigzag;  // 1, 1000, 2, 999, ...
  for (int i = 0; i < n / 2; ++i) {
    zigzag.push_back(i + 1);
    zigzag.push_back(n - i);
  }
  const struct {
    const char *name;
    const std::vector<int> *keys;
  } kOrders[] = {{"ascending", &ascending},
                 {"descending", &descending},
                 {"shuffled", &shuffled},
                 {"zigzag", &zigzag}};

  for (const auto &order : kOrders) {
    SCOPED_TRACE(order.name);
    IntTree tree;
    for (int key : *order.keys) {
      ASSERT_NE(tree.PutInt(key, VVarTree::kInsertOnly), nullptr);
      CheckTree(tree);
      // Stops at the first broken tree instead of repeating the same failure for the remaining
      // keys.
      if (testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(tree.Count(), n);
    EXPECT_EQ(tree.InOrder(), ascending);
    // An AVL tree of 1000 nodes is at most 1.44 log2(1002) ~ 14 high.
    EXPECT_LE(tree.Root()->height, 14);
    EXPECT_FALSE(tree.error.Failed());

    // Clear must free every item, which live checks by returning to 0.
    tree.Clear();
    EXPECT_EQ(tree.Count(), 0);
    EXPECT_EQ(tree.live, 0);
    EXPECT_EQ(tree.FirstNode(), nullptr);
  }
}

TEST(VVarTree, PutModes) {
  struct Case {
    const char *name;
    bool present;  // key 5 already stored
    int mode;
    bool stored;  // Put answers an item (a new copy of the key)
    int count;
  };
  const Case kCases[] = {
      {"insert new", false, VVarTree::kInsertOnly, true, 3},
      {"insert present", true, VVarTree::kInsertOnly, false, 3},
      {"replace absent", false, VVarTree::kReplaceOnly, false, 2},
      {"replace present", true, VVarTree::kReplaceOnly, true, 3},
      {"either new", false, VVarTree::kInsertOrReplace, true, 3},
      {"either present", true, VVarTree::kInsertOrReplace, true, 3},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    IntTree tree;
    tree.PutInt(1, VVarTree::kInsertOnly);
    tree.PutInt(9, VVarTree::kInsertOnly);
    int five = 5;
    // With present set, old is the item that the first insert of 5 stored, and the later checks
    // compare against it.
    void *old = c.present ? tree.PutInt(5, VVarTree::kInsertOnly) : nullptr;
    // Snapshots copies so that the difference counts only the Put under test.
    int copies = tree.copies;

    void *got = tree.PutInt(five, c.mode);
    EXPECT_EQ(got != nullptr, c.stored);
    // Storing always copies the key; a replaced item was deleted (live).
    EXPECT_EQ(tree.copies - copies, c.stored ? 1 : 0);
    EXPECT_EQ(tree.Count(), c.count);
    EXPECT_EQ(tree.live, c.count);
    void *now = tree.Find(&five);
    if (c.stored) {
      EXPECT_EQ(got, now);
    } else {
      EXPECT_EQ(now, old);  // the old item, or none
    }
    EXPECT_FALSE(tree.error.Failed());
    CheckTree(tree);
  }
}

// Handing Put the stored item itself answers that item without copying or deleting anything, so
// live stays 1.
TEST(VVarTree, PuttingTheStoredItemItselfReplacesNothing) {
  IntTree tree;
  void *item = tree.PutInt(4, VVarTree::kInsertOnly);
  int copies = tree.copies;
  EXPECT_EQ(tree.Put(item, &tree.error, VVarTree::kInsertOrReplace), item);
  EXPECT_EQ(tree.copies, copies);
  EXPECT_EQ(tree.live, 1);
}

TEST(VVarTree, RefusedInsertStoresNothing) {
  IntTree tree;
  tree.PutInt(1, VVarTree::kInsertOnly);
  tree.allow = false;
  // The refused calls make no copy, since copies stays at the single one made for key 1, and
  // replacing the present key 1 is refused too.
  EXPECT_EQ(tree.PutInt(2, VVarTree::kInsertOnly), nullptr);
  EXPECT_EQ(tree.PutInt(1, VVarTree::kInsertOrReplace), nullptr);
  EXPECT_EQ(tree.Count(), 1);
  EXPECT_EQ(tree.copies, 1);
}

// With 20, 10 and 30 inserted, 20 is the root. FindNode answers the node where the search stops:
// 25 goes right to 30, finds no left child, and answers 30. Find answers only an exact match.
TEST(VVarTree, FindNodeAnswersTheWouldBeParent) {
  IntTree tree;
  int key = 25;
  EXPECT_EQ(tree.FindNode(&key), nullptr);
  EXPECT_EQ(tree.Find(&key), nullptr);
  for (int k : {20, 10, 30}) tree.PutInt(k, VVarTree::kInsertOnly);

  struct Case {
    int key;
    int node;    // value at the node FindNode answers
    bool found;  // Find answers it
  };
  const Case kCases[] = {{25, 30, false}, {35, 30, false}, {5, 10, false},
                         {15, 10, false}, {20, 20, true},  {30, 30, true}};
  for (const Case &c : kCases) {
    VVarTreeNode *node = tree.FindNode(&c.key);
    ASSERT_NE(node, nullptr) << c.key;
    EXPECT_EQ(*static_cast<int *>(node->item), c.node) << c.key;
    EXPECT_EQ(tree.Find(&c.key) != nullptr, c.found) << c.key;
  }
  // NextNode of null answers null rather than a first node.
  EXPECT_EQ(tree.NextNode(nullptr), nullptr);
}

// Dump writes the Format text plus a newline to standard output.
TEST(VVarTree, DumpPrintsTheFormattedItemToTheDebugOutput) {
  IntTree tree;
  void *item = tree.PutInt(42, VVarTree::kInsertOnly);
  testing::internal::CaptureStdout();
  tree.Dump(item);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "item 42\n");
}

}  // namespace
