/*
 * Tests AVLTree through IntTree, a subclass whose payloads are ints owned by each test and ordered
 * by value. The tests check the shapes that rotations produce, the empty tree, refusal of a
 * duplicate key, and an in-order iterator that keeps returning null past the end. A random run
 * compares the tree with a std::set. CheckedHeight walks the whole tree and checks the height rule
 * and every balance field, so it can follow any sequence of Add calls.
 */
#include "tool/avltree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/testkit.h"
#include "tool/msgquillfuse.h"

namespace {

// A tree of ints whose payloads are the caller's.
class IntTree : public AVLTree {
 public:
  // Clear hands each stored payload to FreeNode, which only counts it in freed because the ints
  // belong to the test; the duplicate test relies on that count.
  ~IntTree() override { Clear(); }
  // The order is numeric; a key that compares equal (0) to a stored one is what Add refuses as a
  // duplicate.
  int Compare(const void *a, const void *b) const override {
    const int x = *static_cast<const int *>(a);
    const int y = *static_cast<const int *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  void FreeNode(void *) override { ++freed; }
  int freed = 0;
};

int Key(const AVLTree::Node *n) { return *static_cast<const int *>(n->payload); }

// The height of a subtree; fails the test where a balance field does not
// say which side is taller.
int CheckedHeight(const AVLTree::Node *n) {
  // Post-order: both subtree heights come first, and null counts 0, so a leaf is 1. For a node
  // with only a left leaf, l=1 and r=0, so the wanted balance is kLeftTaller and the height
  // returned is 2.
  if (!n) return 0;
  const int l = CheckedHeight(n->left);
  const int r = CheckedHeight(n->right);
  // The AVL rule: at every node the two subtree heights differ by at most one.
  EXPECT_LE(std::abs(l - r), 1) << "at " << Key(n);
  const int want = l > r   ? AVLTree::kLeftTaller
                   : l < r ? AVLTree::kRightTaller
                           : AVLTree::kEven;
  EXPECT_EQ(n->balance, want) << "at " << Key(n);
  return std::max(l, r) + 1;
}

std::vector<int> Walk(const AVLTree &tree, Error *e) {
  std::vector<int> keys;
  AVLIterator it(&tree);
  while (void *p = it.Next(e)) keys.push_back(*static_cast<int *>(p));
  return keys;
}

// Keys are added in the listed order, and the root and its two children must come out as given.
// For {3, 1, 2}, 1 goes left of 3 and 2 goes right of 1; 3 is then left-heavy through a
// right-leaning child, so a double rotation lifts 2 to the root.
TEST(AVLTreeTest, ShapesAfterRotations) {
  struct Case {
    std::vector<int> keys;
    int root, left, right;
  };
  const Case kCases[] = {
      {{1, 2, 3, 4, 5, 6, 7}, 4, 2, 6},
      {{7, 6, 5, 4, 3, 2, 1}, 4, 2, 6},
      {{3, 1, 2}, 2, 1, 3},  // double rotation, left side
      {{1, 3, 2}, 2, 1, 3},  // double rotation, right side
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    // keys is declared before tree, so the ints outlive the tree's destructor, which runs Clear.
    std::vector<int> keys = c.keys;
    IntTree tree;
    Error e;
    for (int &k : keys) tree.Add(&k, &e);
    ASSERT_FALSE(e.Failed()) << testkit::Text(e);
    ASSERT_NE(tree.Root(), nullptr);
    EXPECT_EQ(Key(tree.Root()), c.root);
    EXPECT_EQ(Key(tree.Root()->left), c.left);
    EXPECT_EQ(Key(tree.Root()->right), c.right);
    CheckedHeight(tree.Root());
    // Seven keys can only fit height 3 as a perfect tree, since 2^3 - 1 = 7.
    if (keys.size() == 7) {
      // A full tree of height 3: every node even.
      EXPECT_EQ(CheckedHeight(tree.Root()), 3);
    }
  }
}

TEST(AVLTreeTest, EmptyTree) {
  IntTree tree;
  int k = 1;
  Error e;
  EXPECT_EQ(tree.Find(&k), nullptr);
  EXPECT_EQ(tree.Count(), 0);
  AVLIterator it(&tree);
  EXPECT_EQ(it.Next(&e), nullptr);
  EXPECT_EQ(it.Next(&e), nullptr);
  EXPECT_FALSE(e.Failed());
}

// The second 3 lives at a different address from keys[1], so Find shows which payload the tree
// kept.
TEST(AVLTreeTest, DuplicateIsRefusedAndTheFirstStays) {
  IntTree tree;
  int keys[] = {5, 3, 8};
  int again = 3;
  Error e;
  for (int &k : keys) tree.Add(&k, &e);
  tree.Add(&again, &e);
  EXPECT_EQ(e.Severity(), kSeverityError);
  EXPECT_TRUE(e.HasMessage(MsgQuillfuse::kTreeDuplicateKey));
  EXPECT_EQ(testkit::Text(e), "Can't insert duplicate key.");
  EXPECT_EQ(tree.Count(), 3);
  // Find returns the stored payload pointer, the first 3 added, not the one it was probed with.
  EXPECT_EQ(tree.Find(&again), &keys[1]);
  tree.Clear();
  // The refused payload is not the tree's to release.
  EXPECT_EQ(tree.freed, 3);
  EXPECT_EQ(tree.Root(), nullptr);
}

// Keys added as 2, 1, 3 must come out in order 1, 2, 3, and further Next calls must record nothing
// in e.
TEST(AVLTreeTest, WalkPastTheEndStaysNullAndQuiet) {
  IntTree tree;
  int keys[] = {2, 1, 3};
  Error e;
  for (int &k : keys) tree.Add(&k, &e);
  AVLIterator it(&tree);
  for (int want : {1, 2, 3}) {
    void *p = it.Next(&e);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*static_cast<int *>(p), want);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(it.Next(&e), nullptr);
  EXPECT_EQ(e.Severity(), kSeverityEmpty);
}

// With a fixed seed the run is repeatable. Each Add must fail exactly when std::set::insert
// reports the key as already present.
TEST(AVLTreeTest, RandomInsertsAgainstASet) {
  std::mt19937 rng(20261214);
  std::uniform_int_distribution<int> dist(0, 5000);
  std::vector<int> keys(3000);
  for (int &k : keys) k = dist(rng);
  IntTree tree;
  std::set<int> reference;
  for (int &k : keys) {
    // A fresh Error for each Add keeps one refusal from showing up in the check of the next key.
    Error e;
    tree.Add(&k, &e);
    const bool fresh = reference.insert(k).second;
    EXPECT_EQ(e.Failed(), !fresh) << k;
  }
  Error e;
  const std::vector<int> walked = Walk(tree, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(walked, std::vector<int>(reference.begin(), reference.end()));
  EXPECT_EQ(tree.Count(), static_cast<int>(reference.size()));
  CheckedHeight(tree.Root());
  // The probes cover both ends and the middle of the drawn range. Find must agree with the set
  // about presence, and a hit must point at an equal key.
  for (int probe : {0, 17, 2500, 5000}) {
    const int *found = static_cast<const int *>(tree.Find(&probe));
    EXPECT_EQ(found != nullptr, reference.count(probe) == 1) << probe;
    if (found) {
      EXPECT_EQ(*found, probe);
    }
  }
}

}  // namespace
