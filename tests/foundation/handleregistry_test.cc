#include "foundation/handleregistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/msghandles.h"
#include "foundation/tunabletable.h"
#include "tests/support/testkit.h"

namespace {

// Counts its own destruction, so the tests see who deleted what.
class Tracked : public LastChance {
 public:
  explicit Tracked(int *deaths) : deaths_(deaths) {}
  ~Tracked() override { ++*deaths_; }

 private:
  int *deaths_;
};

using testkit::Text;

TEST(HandleRegistry, RegisterAndLookUp) {
  int deaths = 0;
  HandleRegistry registry;
  Error e;
  auto *a = new Tracked(&deaths);
  registry.Register("graph", a, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(registry.Lookup("graph", &e), a);
  EXPECT_FALSE(e.Failed());

  // Names compare as exact bytes.
  EXPECT_EQ(registry.Lookup("Graph", &e), nullptr);
  EXPECT_TRUE(e.HasMessage(MsgHandles::kNoSuch));
  EXPECT_EQ(Text(e), "Graph: no such handle!");
  EXPECT_EQ(e.Severity(), kSeverityFatal);
  EXPECT_EQ(e.Generic(), 33);

  // Without an Error a miss is silent.
  EXPECT_EQ(registry.Lookup("none"), nullptr);
}

TEST(HandleRegistry, SecondObjectUnderANameReplacesTheFirst) {
  int deaths = 0;
  HandleRegistry registry;
  Error e;
  registry.Register("h", new Tracked(&deaths), &e);
  auto *b = new Tracked(&deaths);
  registry.Register("h", b, &e);
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(registry.SlotsInUse(), 1);
  EXPECT_EQ(registry.Lookup("h"), b);

  // The same object again stays alive.
  registry.Register("h", b, &e);
  EXPECT_EQ(deaths, 1);
  EXPECT_FALSE(e.Failed());
}

TEST(HandleRegistry, DeletedObjectIsReportedAndItsSlotReusedOnlyWithoutErrors) {
  int deaths = 0;
  HandleRegistry registry;
  Error e;

  auto *a = new Tracked(&deaths);
  registry.Register("a", a, &e);
  delete a;  // detaches itself; the name stays
  EXPECT_EQ(registry.Lookup("a", &e), nullptr);
  EXPECT_TRUE(e.HasMessage(MsgHandles::kDeleted));
  EXPECT_EQ(Text(e), "a: deleted handled!");

  // That lookup raised the slot's error count: a new name takes a new slot.
  e.Reset();
  registry.Register("b", new Tracked(&deaths), &e);
  EXPECT_EQ(registry.SlotsInUse(), 2);

  // An object that failed leaves its error flag in the slot.
  auto *c = new Tracked(&deaths);
  registry.Register("c", c, &e);
  c->set_error_flag(1);
  delete c;
  registry.Register("d", new Tracked(&deaths), &e);
  EXPECT_EQ(registry.SlotsInUse(), 4);

  // A clean deletion leaves a slot free for any name, which renames it.
  auto *d = static_cast<Tracked *>(registry.Lookup("d"));
  delete d;
  auto *f = new Tracked(&deaths);
  registry.Register("f", f, &e);
  EXPECT_EQ(registry.SlotsInUse(), 4);
  EXPECT_EQ(registry.Lookup("f"), f);
  EXPECT_EQ(registry.Lookup("d", &e), nullptr);
  EXPECT_TRUE(e.HasMessage(MsgHandles::kNoSuch));

  // Re-registering under the deleted name reuses its slot.
  auto *a2 = new Tracked(&deaths);
  registry.Register("a", a2, &e);
  EXPECT_EQ(registry.SlotsInUse(), 4);
  EXPECT_EQ(registry.Lookup("a"), a2);
}

TEST(HandleRegistry, EleventhNameIsRefused) {
  int deaths = 0;
  {
    HandleRegistry registry;
    Error e;
    for (int i = 0; i < HandleRegistry::kMaxHandles; ++i) {
      registry.Register(StrBuf(std::to_string(i).c_str()), new Tracked(&deaths),
                        &e);
    }
    ASSERT_FALSE(e.Failed());

    Tracked eleventh(&deaths);
    registry.Register("eleventh", &eleventh, &e);
    EXPECT_TRUE(e.HasMessage(MsgHandles::kTooMany));
    EXPECT_EQ(Text(e), "eleventh: too many handles!");
    EXPECT_EQ(registry.SlotsInUse(), 10);
    EXPECT_EQ(registry.Lookup("eleventh"), nullptr);
    EXPECT_EQ(deaths, 0);
  }
  // The registry deleted its ten; the refused object was the caller's.
  EXPECT_EQ(deaths, 11);
}

TEST(HandleRegistry, ObjectMovedToASecondNameIsDeletedOnce) {
  int deaths = 0;
  {
    HandleRegistry registry;
    Error e;
    auto *a = new Tracked(&deaths);
    registry.Register("one", a, &e);
    registry.Register("two", a, &e);
    EXPECT_EQ(registry.Lookup("two"), a);
    EXPECT_EQ(registry.Lookup("one"), nullptr);
  }
  EXPECT_EQ(deaths, 1);
}

void Collect(void *context, StrBuf *text) {
  static_cast<std::string *>(context)->append(text->Text(), text->Length());
}

TEST(HandleRegistry, TracesAtHandleLevelOne) {
  TunableSnapshot saved;
  TunableTable::SetFromText("handle=1");
  std::string trace;
  ZQDebugConfig hook;
  hook.SetCallback(&Collect, &trace);
  ZQDebugConfig::Install(&hook);
  {
    // Outlives the registry, whose end deletes the object that counts here.
    int deaths = 0;
    HandleRegistry registry;
    Error e;
    registry.Register("x", new Tracked(&deaths), &e);
    registry.Lookup("x");
  }
  ZQDebugConfig::Install(nullptr);
  EXPECT_EQ(trace, "set handle x\nget handle x\nfinish handle x\n");
}

class NameTrieTest : public ::testing::Test {
 protected:
  void TearDown() override { root_.FreeChildren(); }
  NameTrieNode root_;
  int rows_[4] = {};
};

TEST_F(NameTrieTest, FindsRowsByName) {
  const int64_t nodes = NameTrieNode::NodeCount();
  const int64_t bytes = NameTrieNode::ByteCount();
  NameTrieNode::Insert(&root_, "db.rev", &rows_[0]);
  NameTrieNode::Insert(&root_, "db.have", &rows_[1]);
  NameTrieNode::Insert(&root_, "", &rows_[2]);
  NameTrieNode::Insert(&root_, "db", &rows_[3]);

  struct Case {
    const char *name;
    const void *row;
  };
  const Case kCases[] = {
      {"db.rev", &rows_[0]}, {"db.have", &rows_[1]}, {"", &rows_[2]},
      {"db", &rows_[3]},     {"db.", nullptr},       {"db.re", nullptr},
      {"db.revx", nullptr},  {"da", nullptr},        {"\x7f", nullptr},
      {"\x01", nullptr},     {"db.hive", nullptr},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(NameTrieNode::Find(&root_, c.name), c.row) << c.name;
  }

  // Nodes below the root: d, b, ., r, e, v, h, a, v, e.
  EXPECT_EQ(NameTrieNode::NodeCount() - nodes, 10);
  // "." spans 'h' to 'r' (11 slots); the others one slot each but the two
  // leaves.
  EXPECT_EQ(NameTrieNode::ByteCount() - bytes, 10 * 24 + 8 * (11 + 7));

  root_.FreeChildren();
  EXPECT_EQ(NameTrieNode::NodeCount(), nodes);
  EXPECT_EQ(NameTrieNode::ByteCount(), bytes);
  EXPECT_EQ(NameTrieNode::Find(&root_, "db"), nullptr);
  EXPECT_EQ(NameTrieNode::Find(&root_, ""), &rows_[2]);
}

}  // namespace
