/*
 * Runs the main B-tree context against a real table file from the BTTreeFileTest fixture, whose
 * cache, context, page size kP and Leaf helper build pages in place. Tests write pages by hand or
 * through node methods and then call the context. They check root caching and tree-id repair,
 * status codes and their messages, free-page allocation through a recording manager, delayed frees
 * of the free-page tree, checksum folding at commit, append allocation and tree checks. Several
 * tests build a fresh context per case, so that a status or cached root from one case cannot leak
 * into the next.
 */
#include "db/btcontext.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/btfreemgr.h"
#include "db/btkey.h"
#include "db/btnode.h"
#include "db/btpagecache.h"
#include "db/msgbt.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "tests/support/btkit.h"

namespace {

using namespace btkit;

class BTContextTest : public BTTreeFileTest {};

// A free-page manager that records what it is asked and hands out one
// preset page.
class RecordingFreeMgr : public BTFreeMgr {
 public:
  void Free(uint64_t first, int count) override {
    freed.emplace_back(first, count);
  }
  // Gives the preset page once and then 0, so a second request finds no free page unless next is
  // set again.
  uint64_t Alloc(int count, uint64_t near, Error *) override {
    asked.emplace_back(count, near);
    uint64_t page = next;
    next = 0;
    return page;
  }
  // Pairs in call order: (first page, count) for frees and (count, near hint) for allocations.
  std::vector<std::pair<uint64_t, int>> freed;
  std::vector<std::pair<int, uint64_t>> asked;
  uint64_t next = 0;
};

class BTContextFile : public BTContextTest {
 protected:
  BTPage *Meta() {
    BTPage *meta = ctx_->getMeta(&e_);
    EXPECT_TRUE(meta);
    return meta;
  }
  // Whole pages only, since integer division drops a partly written last page.
  int64_t FilePages() {
    struct stat st;
    fstat(fd_, &st);
    return st.st_size / kP;
  }
};

TEST_F(BTContextFile, RootNodeIsCachedAndGetsTheTreeId) {
  {
    auto leaf = Leaf(1);
    leaf->Page()[1] = 0;  // written without a tree id
  }
  int status = -1;
  BTNode *root = ctx_->getRootNode(&status, &e_);
  ASSERT_TRUE(root);
  EXPECT_EQ(0, status);
  EXPECT_TRUE(root->IsLeaf());
  // The root read without a tree id comes back with byte 1 set to 1, the main tree's id.
  EXPECT_EQ(1, root->Page()[1]);
  EXPECT_EQ(root, ctx_->getRootNode(&status, &e_));
  // takeRoot hands the cached node to the caller, so the next getRootNode reads a new one.
  std::unique_ptr<BTNode> taken(ctx_->takeRoot());
  EXPECT_EQ(root, taken.get());
  BTNode *again = ctx_->getRootNode(&status, &e_);
  EXPECT_NE(nullptr, again);
  EXPECT_NE(root, again);
}

TEST_F(BTContextFile, DamagedRootSetsTheStatus) {
  struct Case {
    const char *name;
    uint16_t kind;
    uint16_t lower;
    uint32_t context_status;
    const MessageId *message;
  };
  // Kind 0x42 is the leaf kind with the 0x40 flag of a freed page, and a slot end of 27 is odd
  // where 24 ends an empty leaf's header. The first two set context status 5, the third 1.
  const Case kCases[] = {
      {"unknown kind", 7, 24, 5, &MsgBt::kVariation},
      {"freed leaf", 0x42, 24, 5, &MsgBt::kVariation},
      {"leaf with an odd slot end", 2, 27, 1, &MsgBt::kCorrupt},
  };
  for (const Case &c : kCases) {
    ctx_ = std::make_unique<BTMainContext>();
    ctx_->SetCache(cache_.get());
    ctx_->SetPageSize(kP);
    {
      auto leaf = Leaf(1);
      // Offset 2 holds the node kind and offset 4 the end of the slot array.
      Put16(leaf->Page(), 2, c.kind);
      Put16(leaf->Page(), 4, c.lower);
    }
    Error e;
    int status = -1;
    EXPECT_EQ(nullptr, ctx_->getRootNode(&status, &e)) << c.name;
    EXPECT_EQ(10, status) << c.name;
    EXPECT_EQ(c.context_status, ctx_->Status()) << c.name;
    EXPECT_TRUE(e.HasMessage(*c.message)) << c.name;
    Error later;
    // The status kept from the failed read is reported again into a new, empty Error.
    EXPECT_EQ(1, ctx_->checkStatus(&later)) << c.name;
    EXPECT_TRUE(later.HasMessage(*c.message)) << c.name;
  }
}

TEST_F(BTContextFile, MissingRootPage) {
  int status = -1;
  EXPECT_EQ(nullptr, ctx_->getRootNode(&status, &e_));
  EXPECT_EQ(BTPageCache::kPageMissing, status);
  // A missing page is held in the context as status 5, the same as a damaged kind.
  EXPECT_EQ(5u, ctx_->Status());
}

TEST_F(BTContextFile, CheckStatusAddsTheStatusMessage) {
  struct Case {
    uint32_t status;
    const MessageId *message;
  };
  const Case kCases[] = {
      {1, &MsgBt::kCorrupt},       {2, &MsgBt::kOpenCreate},
      {3, &MsgBt::kInternalUsage}, {4, &MsgBt::kAllocation},
      {5, &MsgBt::kVariation},     {6, &MsgBt::kLaterVersion},
      {9, &MsgBt::kSystemFailure},
  };
  for (const Case &c : kCases) {
    ctx_->SetStatus(c.status);
    Error e;
    EXPECT_EQ(1, ctx_->checkStatus(&e));
    EXPECT_TRUE(e.FirstMessageIs(*c.message)) << c.status;
  }
  ctx_->SetStatus(0);
  Error e;
  EXPECT_EQ(0, ctx_->checkStatus(&e));
  EXPECT_FALSE(e.Failed());
}

// The file holds the meta page 0 and the leaf 1. The first free-page request builds the free-page
// tree at page 2, the end of the file, and returns page 3.
TEST_F(BTContextFile, FirstAllocationCreatesTheFreePageTree) {
  Leaf(1);
  ASSERT_EQ(0, cache_->Flush(0, &e_));
  ASSERT_EQ(2, FilePages());
  BTPageDesc *d = ctx_->getFreePage(&e_);
  ASSERT_TRUE(d);
  BTAltContext *alt = ctx_->Alt();
  ASSERT_TRUE(alt);
  EXPECT_EQ(2, Meta()->FreeRoot());  // the free-page tree's root: at the end
  EXPECT_EQ(2u, alt->RootPage());
  EXPECT_EQ(3, d->PageNumber());  // then the page asked for
  cache_->Release(d);
  int status;
  BTNode *root = alt->getRootNode(&status, &e_);
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->IsLeaf());
  EXPECT_EQ(0, root->count());
  EXPECT_EQ(2, root->Page()[1]);  // tree id of the free-page tree
  EXPECT_EQ(0, alt->checksumOn());
}

// With the migrate tunable at 20 and the last page 1000, a hint of 900 reaches the manager as 2,
// while a hint of 700 is passed through unchanged.
TEST_F(BTContextFile, MigrationMovesRequestsAtTheTail) {
  auto *mgr = new RecordingFreeMgr;
  ctx_->SetFreeMgr(mgr);
  Meta()->SetLastPage(1000);
  TunableTable::SetFromText(StrPtr("db.page.migrate=20"));
  mgr->next = 55;
  EXPECT_EQ(55u, ctx_->allocPages(1, 900, &e_));
  ctx_->allocPages(1, 700, &e_);  // grows the file
  ASSERT_EQ(2u, mgr->asked.size());
  EXPECT_EQ(2u, mgr->asked[0].second);
  EXPECT_EQ(700u, mgr->asked[1].second);
  // A free on the main context reaches the manager at once, unlike one on the free-page tree's
  // context.
  ctx_->freePageNumber(12);
  EXPECT_EQ(1u, mgr->freed.size());
}

TEST_F(BTContextFile, NoGrowGivesNothingPastTheFreePages) {
  // The argument 1 makes a context that never grows the file: no free page, no allocation and no
  // free-page tree.
  ctx_ = std::make_unique<BTMainContext>(1);
  ctx_->SetCache(cache_.get());
  ctx_->SetPageSize(kP);
  EXPECT_EQ(nullptr, ctx_->getFreePage(&e_));
  EXPECT_EQ(0u, ctx_->allocPages(2, 5, &e_));
  EXPECT_EQ(nullptr, ctx_->Alt());
}

// Frees on the free-page tree's context wait in a queue until a commit, here the main context's,
// passes them to the manager.
TEST_F(BTContextFile, FreedFreeTreePagesReachTheManagerAtCommit) {
  auto *mgr = new RecordingFreeMgr;
  ctx_->SetFreeMgr(mgr);
  ctx_->ensureFreeMgr();
  BTAltContext *alt = ctx_->Alt();
  ASSERT_TRUE(alt);
  alt->freePageNumber(7);
  alt->freePageNumber(8);
  EXPECT_TRUE(mgr->freed.empty());
  EXPECT_EQ(2, alt->DelayedCount());
  ctx_->commit(&e_);
  std::vector<std::pair<uint64_t, int>> want = {{7, 1}, {8, 1}};
  EXPECT_EQ(want, mgr->freed);
  EXPECT_EQ(0, alt->DelayedCount());
  // The queue grows past its first room.
  for (uint64_t p = 100; p < 170; ++p) alt->freePageNumber(p);
  alt->commit(&e_);
  // The two earlier frees plus pages 100 to 169 give 72.
  EXPECT_EQ(72u, mgr->freed.size());
}

// Toggles combine by XOR: 0xF0F0 ^ 0x00FF = 0xF00F stays pending until commit folds it into the
// meta page. Toggling 0xF00F again and committing clears it back to 0.
TEST_F(BTContextFile, CommitXorsTheChecksumIntoTheMetaPage) {
  EXPECT_EQ(1, ctx_->checksumOn());
  ctx_->toggleChecksum(0xF0F0);
  ctx_->toggleChecksum(0x00FF);
  EXPECT_EQ(0u, Meta()->ToggledBits());
  EXPECT_EQ(0, ctx_->commit(&e_));
  EXPECT_EQ(0xF00Fu, Meta()->ToggledBits());
  EXPECT_EQ(0u, ctx_->PendingChecksum());
  ctx_->toggleChecksum(0xF00F);
  ctx_->commit(&e_);
  EXPECT_EQ(0u, Meta()->ToggledBits());
}

TEST_F(BTContextFile, AppendManagerGrowsTheFile) {
  BTAppendFreeMgr append(cache_.get(), Meta());
  EXPECT_EQ(0u, append.Alloc(2, 0, &e_));  // only page 0: one page at a time
  EXPECT_EQ(1u, append.Alloc(1, 0, &e_));
  EXPECT_EQ(2, FilePages());  // written at once
  Meta()->SetLastPage(5);
  // The hint 99 is not used: three pages follow the last page 5, as 6 to 8, and the file is not
  // grown until they are written.
  EXPECT_EQ(6u, append.Alloc(3, 99, &e_));
  EXPECT_EQ(8, Meta()->LastPage());
  EXPECT_EQ(2, FilePages());  // the others when first written
  Meta()->SetLastPage(INT64_MAX - 1);
  // The next page would be INT64_MAX, and Alloc returns 0.
  EXPECT_EQ(0u, append.Alloc(1, 0, &e_));
}

// A check must reject a child that is page 0, past the file, an ancestor, or already reached from
// another node, returning 10 with the corrupt message.
TEST_F(BTContextFile, CheckTreeFindsChildCyclesAndSharedPages) {
  // Root (page 1) over a leaf (2) and an internal node (3).
  struct Case {
    const char *name;
    uint64_t grandchild;  // the child of page 3
    int want;
  };
  const Case kCases[] = {
      {"sound tree", 4, 0},
      {"child cycle", 1, 10},
      {"page named twice", 2, 10},
      {"child page 0", 0, 10},
      {"child past the file", 9999, 10},
  };
  for (const Case &c : kCases) {
    ctx_ = std::make_unique<BTMainContext>();
    ctx_->SetCache(cache_.get());
    ctx_->SetPageSize(kP);
    {
      std::unique_ptr<BTInternalNode> root(
          BTInternalNode::newInternal(ctx_.get(), &e_, 1));
      root->insertFirstRef(2);
      root->insertRef(TestKey("m"), 3, 1);
      auto leaf = Leaf(2);
      leaf->insertLeafEntry(TestKey("a"), TestKey("1"), 0, 0);
      std::unique_ptr<BTInternalNode> mid(
          BTInternalNode::newInternal(ctx_.get(), &e_, 3));
      mid->insertFirstRef(c.grandchild);
      auto leaf4 = Leaf(4);
      leaf4->insertLeafEntry(TestKey("n"), TestKey("2"), 0, 0);
    }
    // The pages are flushed to the file before the check.
    ASSERT_EQ(0, cache_->Flush(0, &e_));
    BTCheckRecord v;
    Error e;
    EXPECT_EQ(c.want, ctx_->checkTree(&v, &e)) << c.name;
    EXPECT_EQ(c.want == 10, e.HasMessage(MsgBt::kCorrupt)) << c.name;
    if (c.want == 0) {
      uint32_t a = BTNode::Crc32(BTNode::Crc32(0, "a", 1), "1", 1);
      uint32_t n = BTNode::Crc32(BTNode::Crc32(0, "n", 1), "2", 1);
      // A sound tree sums each entry as the CRC of its key followed by its data, XORed together:
      // "a"+"1" and "n"+"2". Four pages, 1 to 4, are counted.
      EXPECT_EQ(a ^ n, v.checksum);
      EXPECT_EQ(4u, v.pages.size());
    }
  }
}

TEST_F(BTContextFile, ReadNodeFixesAMissingTreeId) {
  {
    auto leaf = Leaf(2);
    leaf->Page()[1] = 0;
  }
  int status;
  std::unique_ptr<BTNode> node(ctx_->readnode(2, &status, &e_));
  ASSERT_TRUE(node);
  EXPECT_EQ(1, node->TreeIdByte());
  // Page 0 and a page number of 2^63 are refused with status 10.
  EXPECT_EQ(nullptr, ctx_->readnode(0, &status, &e_));
  EXPECT_EQ(10, status);
  EXPECT_EQ(nullptr, ctx_->readnode(uint64_t{1} << 63, &status, &e_));
  EXPECT_EQ(10, status);
}

TEST_F(BTContextFile, ResequenceCountersAddUp) {
  BTReorgSettings settings;
  ctx_->SetReorgSettings(&settings);
  ctx_->countResequence(5);
  ctx_->countResequence(3);
  EXPECT_EQ(2u, ctx_->ResequencedNodes());
  EXPECT_EQ(10u, ctx_->ResequencedPages());
  EXPECT_EQ(8u, settings.pages);
  ctx_->CountLeafSplit();
  // clearStats zeroes the resequence and leaf-split counts alike.
  ctx_->clearStats();
  EXPECT_EQ(0u, ctx_->ResequencedNodes());
  EXPECT_EQ(0u, ctx_->LeafSplits());
}

}  // namespace
