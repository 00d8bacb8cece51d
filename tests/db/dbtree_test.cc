/*
 * Tests DbTree, an in-memory ordered set of rows over a record layout. Rows are filled in a
 * Scratch row and stored by Put, ordered by the key text and mode given to SetOrder, and read back
 * by walking FirstNode and NextNode or by Find. Put's VVarTree flag decides between inserting and
 * replacing. An optional DbKeepAlive watcher is told the row count as rows are put, and can stop
 * later Puts by adding an error.
 */
#include "db/dbtree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/dbkeepalive.h"
#include "db/dbrecordio.h"
#include "db/dbvtype.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"

namespace dbtree_test {

// The error the watcher adds to stop the tree. Only its identity matters, checked with
// FirstMessageIs.
const MessageId kStop{MessageCode(kSeverityError, 0, 0, 4, 999), "stop"};

// Columns a (int), b (text), c (int, never in a key).
class Layout {
 public:
  // io_ is built from columns_.data(), so columns_ must be declared, and therefore initialised,
  // before io_.
  Layout()
      : columns_{{"a", DbvTypeInt::Instance(), 1, 0, 0},
                 {"b", DbvTypeText::Instance(), 1, 0, 0},
                 {"c", DbvTypeInt::Instance(), 1, 0, 0}},
        io_(std::make_unique<DbRecordIo>(3, 0, 0, columns_.data(), nullptr,
                                         nullptr, nullptr, nullptr)) {}
  const DbRecordIo &io() const { return *io_; }

 private:
  std::vector<DbAttr> columns_;
  std::unique_ptr<DbRecordIo> io_;
};

// A scratch row of a tree's layout, freed with it.
class Scratch {
 public:
  // One row reused for every Put. Set overwrites all three columns, so nothing from the previous
  // row carries into the next.
  explicit Scratch(const DbTree &tree) : tree_(tree), row_(tree.NewRow()) {}
  // The row is freed through the tree that allocated it, so a Scratch must be destroyed before its
  // tree. Declaring it after the tree does that.
  ~Scratch() { tree_.FreeRow(row_); }
  char *Set(int a, const char *b, int c = 0) {
    tree_.Attr(0).type->SetInt(row_ + tree_.Attr(0).offset, a);
    tree_.Attr(1).StoreText(row_, StrPtr(b));
    tree_.Attr(2).type->SetInt(row_ + tree_.Attr(2).offset, c);
    return row_;
  }

 private:
  const DbTree &tree_;
  char *row_;
};

int Int(const DbTree &t, int column, const void *row) {
  return t.Attr(column).type->GetInt(static_cast<const char *>(row) +
                                     t.Attr(column).offset);
}
// GetText takes a mutable pointer, hence the const_cast. The length is used so the whole stored
// text is kept.
std::string Text(const DbTree &t, const void *row) {
  StrBuf *b = t.Attr(1).type->GetText(
      static_cast<char *>(const_cast<void *>(row)) + t.Attr(1).offset);
  return std::string(b->Text(), b->Length());
}

// The rows in tree order as "a:b" texts.
std::vector<std::string> InOrder(const DbTree &t) {
  std::vector<std::string> out;
  // NextNode returns null after the last node, which ends the walk.
  for (VVarTreeNode *n = t.FirstNode(); n; n = t.NextNode(n)) {
    out.push_back(std::to_string(Int(t, 0, n->item)) + ":" + Text(t, n->item));
  }
  return out;
}

class Watcher : public DbKeepAlive {
 public:
  // Every report is recorded. When the amount equals fail_at, kStop is added to e, and the tree
  // then refuses the Put.
  void RowSeen(int kind, int64_t amount, Error *e) override {
    kinds.push_back(kind);
    amounts.push_back(amount);
    if (amount == fail_at) e->AddMessage(kStop);
  }
  std::vector<int> kinds;
  std::vector<int64_t> amounts;
  int64_t fail_at = -1;
};

TEST(DbTreeTest, OrdersByItsKeyTextAndMode) {
  struct Row {
    int a;
    const char *b;
  };
  const std::vector<Row> kRows = {
      {2, "f10"}, {1, "F2"}, {3, "f2"}, {1, "e1"}, {2, "g"}};
  struct Case {
    const char *key;
    int mode;
    std::vector<std::string> order;
  };
  // Rows with equal keys keep the first one put. Under a=d, the rows 1:e1 and 2:g are dropped
  // because 1:F2 and 2:f10 came first. A trailing =d sorts that column descending and =a
  // ascending.
  const Case kCases[] = {
      {"a=d", 0, {"3:f2", "2:f10", "1:F2"}},  // equal keys: first one kept
      {"a=d,b", 0, {"3:f2", "2:f10", "2:g", "1:F2", "1:e1"}},
      {"a,b=d", 0, {"1:e1", "1:F2", "2:g", "2:f10", "3:f2"}},
      {"a=a,b=a", 0, {"1:F2", "1:e1", "2:f10", "2:g", "3:f2"}},
      {"b", 0, {"1:F2", "1:e1", "2:f10", "3:f2", "2:g"}},  // bytes
      {"b", 1, {"1:e1", "1:F2", "2:f10", "2:g"}},  // natural: 2 < 10, F2=f2
      {"b", 2, {"1:e1", "2:f10", "1:F2", "2:g"}},  // folded: F2=f2
  };
  Layout layout;
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.key) + " mode " + std::to_string(c.mode));
    // A fresh tree for each case, so rows and order from one case never reach the next.
    DbTree tree(&layout.io(), nullptr);
    tree.SetOrder(c.key, c.mode);
    Scratch s(tree);
    Error e;
    // Count matches the length of the expected order, so the duplicates that were not stored are
    // not counted either.
    for (const Row &r : kRows) tree.Put(s.Set(r.a, r.b), &e, 0);
    EXPECT_FALSE(e.Failed());
    EXPECT_EQ(InOrder(tree), c.order);
    EXPECT_EQ(tree.Count(), static_cast<int>(c.order.size()));
  }
}

TEST(DbTreeTest, StoresCopiesAndReplacesInPlace) {
  std::unique_ptr<DbTree> tree;
  {
    // The tree copies the layout: it outlives the one it was made from.
    Layout gone;
    tree = std::make_unique<DbTree>(&gone.io(), nullptr);
  }
  tree->SetOrder("a", 0);
  Scratch s(*tree);
  Error e;
  // Put returns the tree's own copy of the row. Changing the scratch row afterwards, on the next
  // line, leaves stored as it was.
  void *stored = tree->Put(s.Set(5, "first", 50), &e, VVarTree::kInsertOnly);
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(stored, s.Set(5, "caller's row changed", 51));
  EXPECT_EQ(Text(*tree, stored), "first");

  // kInsertOnly refuses an existing key and kReplaceOnly refuses a missing one. Both return null
  // without putting an error in e.
  EXPECT_EQ(tree->Put(s.Set(5, "refused", 52), &e, VVarTree::kInsertOnly),
            nullptr);
  EXPECT_EQ(tree->Put(s.Set(6, "absent", 60), &e, VVarTree::kReplaceOnly),
            nullptr);
  // The replace overwrites the stored copy at the same address, including column c, which is not
  // in the key.
  EXPECT_EQ(tree->Put(s.Set(5, "second", 53), &e, VVarTree::kInsertOrReplace),
            stored);
  EXPECT_EQ(Text(*tree, stored), "second");
  EXPECT_EQ(Int(*tree, 2, stored), 53);
  // Find matches on the key alone, so an empty b still finds the row.
  EXPECT_EQ(tree->Find(s.Set(5, "")), stored);
  EXPECT_EQ(tree->Count(), 1);
  EXPECT_FALSE(e.Failed());

  ::testing::internal::CaptureStdout();
  tree->Dump(stored);
  std::string dumped = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(dumped.find("second"), std::string::npos) << dumped;
  EXPECT_NE(dumped.find("53"), std::string::npos) << dumped;

  // Format replaces the buffer's old text instead of appending to it.
  StrBuf text("old");
  tree->Format(stored, &text);
  EXPECT_EQ(std::string(text.Text(), text.Length()), "<some DbRecord>");
}

// With no SetOrder every row compares equal, so the second insert-only Put is refused.
TEST(DbTreeTest, WithoutAKeyEveryRowIsEqual) {
  Layout layout;
  DbTree tree(&layout.io(), nullptr);
  Scratch s(tree);
  Error e;
  ASSERT_NE(tree.Put(s.Set(1, "one"), &e, VVarTree::kInsertOnly), nullptr);
  EXPECT_EQ(tree.Put(s.Set(2, "two"), &e, VVarTree::kInsertOnly), nullptr);
  EXPECT_EQ(tree.Count(), 1);
}

TEST(DbTreeTest, ReportsEveryHundredRowsAndStopsWhenTheWatcherSays) {
  Layout layout;
  Watcher watcher;
  DbTree tree(&layout.io(), &watcher);
  tree.SetOrder("a", 0);
  Scratch s(tree);
  Error e;
  for (int i = 0; i < 250; ++i) {
    ASSERT_NE(tree.Put(s.Set(i, "x"), &e, VVarTree::kInsertOnly), nullptr);
  }
  // Reports come when the count already held is a multiple of 100. Of the 250 insertions, that
  // happens before the rows numbered 0, 100 and 200.
  EXPECT_EQ(watcher.amounts, (std::vector<int64_t>{0, 100, 200}));
  EXPECT_EQ(watcher.kinds, std::vector<int>(3, DbKeepAlive::kRowsHeld));

  // Replacing counts as a Put too; at 300 rows the watcher says stop.
  watcher.fail_at = 300;
  for (int i = 250; i < 300; ++i) tree.Put(s.Set(i, "x"), &e, 0);
  // This replace arrives with 300 rows held, so the watcher stops it and it returns null.
  EXPECT_EQ(tree.Put(s.Set(0, "replaced"), &e, VVarTree::kInsertOrReplace),
            nullptr);
  // A later Put with a null error also returns null, and the count stays at 300.
  EXPECT_EQ(tree.Put(s.Set(300, "x"), nullptr, 0), nullptr);
  EXPECT_EQ(tree.Count(), 300);
  EXPECT_TRUE(e.FirstMessageIs(kStop));
  // The stopped replace left row 0 unchanged.
  EXPECT_EQ(Text(tree, tree.Find(s.Set(0, ""))), "x");
}

}  // namespace
