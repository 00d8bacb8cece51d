// Graph objects and the graph cache: commits, tags and tree nodes parsed
// from hand-built db.object rows.
#include "views/graphobjects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/datamanager.h"
#include "foundation/error.h"
#include "foundation/handleregistry.h"
#include "tests/server/serverroot.h"
#include "tests/support/testkit.h"
#include "views/graphcache.h"

namespace {

using testkit::Text;

// A full id in hex: the given digits, then zeros.
std::string H(const std::string &digits) {
  // Pads to the 40 hex digits of a full id, so H("c1") is "c1" followed by 38 zeros; digits must
  // be at most 40 long.
  return digits + std::string(40 - digits.size(), '0');
}

// The 20 bytes of a hex id.
std::string Bytes(const std::string &hex) {
  // Unfilled bytes stay zero, so a short hex such as "abcd" gives 0xab, 0xcd and 18 zero bytes,
  // the form used for prefix lookups.
  std::string out(20, '\0');
  // Stops after 20 bytes or when fewer than two digits remain, so a trailing odd digit is dropped.
  for (size_t i = 0; i < 20 && 2 * i + 1 < hex.size(); ++i) {
    out[i] = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

// Inverse of Bytes: reads exactly 20 bytes from id and writes two lowercase digits for each.
std::string Hex(const char *id) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 20; ++i) {
    const unsigned char c = static_cast<unsigned char>(id[i]);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// One tree entry as stored.
std::string Entry(const std::string &mode, const std::string &name,
                  const std::string &hex) {
  // A stored entry is the mode as octal text, a space, the name, a NUL and the 20 raw id bytes.
  return mode + " " + name + std::string(1, '\0') + Bytes(hex);
}

// Builds an unparsed object with its id taken from hex, its type and its raw body.
GraphRawObject Raw(int type, const std::string &hex, const std::string &data) {
  GraphRawObject raw;
  memcpy(raw.id.data(), Bytes(hex).data(), 20);
  raw.type = type;
  raw.data = data;
  return raw;
}

const std::string kTree = H("7");
const std::string kParent = H("9");

// Parse fills the message and the people. On error Parsed stays false and the author is left as
// "||0", except for a bad zone, which keeps name, mail and time. The message is whatever follows
// the committer line, so a further header such as gpgsig begins it, and a committer line with no
// newline leaves the message empty.
TEST(GraphObjectsTest, CommitHeadersAndPeople) {
  struct Case {
    const char *what;
    std::string data;
    std::string error;
    std::string message;
    std::string author;  // "name|mail|time"
  };
  const std::string head = "tree " + kTree + "\nparent " + kParent + "\n";
  // In the "< first" case an author with nothing before "<" parses with an empty name, mail "au"
  // and time 5.
  const Case kCases[] = {
      {"no message", head + "author A U Thor <au> 100 +0100\ncommitter C <c> 200 -0200",
       "", "", "A U Thor|au|100"},
      {"a further header starts the message",
       head + "author A <a> 1 +0000\ncommitter C <c> 2 +0000\ngpgsig x\n\nm\n",
       "", "gpgsig x\n\nm\n", "A|a|1"},
      {"no <", head + "author A U Thor au 100 +0100\n",
       "Commit object syntax error: email start not found in A U Thor au 100 "
       "+0100.",
       "", "||0"},
      {"no >", head + "author A <au 100 +0100\n",
       "Commit object syntax error: email end not found in A <au 100 +0100.",
       "", "||0"},
      {"no blank after >", head + "author A <au>100 +0100\n",
       "Commit object syntax error: date not found in A <au>100 +0100.", "",
       "||0"},
      {"bad zone", head + "author A <au> 100 +01\n", "Invalid date '100 +01'.",
       "", "A|au|100"},
      {"< first", head + "author <au> 5 +0000\ncommitter C <c> 2 +0000\n", "",
       "", "|au|5"},
      {"bare author", head + "author", "Commit object syntax error: email "
                                       "start not found in .",
       "", "||0"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    // Every case uses id c1, which HexId reports as the full 40 digits.
    const GraphRawObject raw = Raw(GraphRawObject::kCommit, H("c1"), c.data);
    GraphCommit commit(&raw);
    EXPECT_EQ(H("c1"), commit.HexId().Text());
    Error e;
    commit.Parse(0, &e);
    EXPECT_EQ(c.error, Text(e));
    EXPECT_EQ(c.error.empty(), commit.Parsed());
    EXPECT_EQ(c.message, std::string(commit.Message().Text(),
                                     commit.Message().Length()));
    EXPECT_EQ(c.author, std::string(commit.Author().name.Text()) + "|" +
                            commit.Author().mail.Text() + "|" +
                            std::to_string(commit.Author().time));
    // The tree line is read even when the people fail to parse.
    EXPECT_EQ(kTree, commit.TreeText().Text());
  }
}

TEST(GraphObjectsTest, ParentsTreesAndShortHeaders) {
  // Parents only: people stay empty; the list is not parsed again.
  const GraphRawObject two =
      Raw(GraphRawObject::kCommit, H("c2"),
          "tree " + kTree + "\nparent " + kParent + "\nparent " + H("8") +
              "\nauthor A <a> 1 +0000\n");
  GraphCommit commit(&two);
  Error e;
  // GetParents reads both parent lines without a full Parse, so the author line stays empty.
  const std::vector<GraphId> *parents = commit.GetParents(&e);
  ASSERT_NE(nullptr, parents);
  EXPECT_EQ(2u, parents->size());
  EXPECT_EQ("", std::string(commit.Author().line.Text()));
  // Parent indexes count from 0; 2 and -1 lie outside the two parents and give null without an
  // error.
  EXPECT_EQ(H("8"), Hex(commit.GetParent(1, &e)));
  EXPECT_EQ(nullptr, commit.GetParent(2, &e));
  EXPECT_EQ(nullptr, commit.GetParent(-1, &e));
  char tree[20];
  // GetTree writes the 20 raw bytes of the tree id into the buffer.
  commit.GetTree(tree, &e);
  EXPECT_EQ(kTree, Hex(tree));
  EXPECT_EQ("", Text(e));

  const GraphRawObject root =
      Raw(GraphRawObject::kCommit, H("c3"), "tree " + kTree + "\n");
  GraphCommit first(&root);
  // A commit with no parent line returns null for index 0 and sets no error.
  EXPECT_EQ(nullptr, first.GetParent(0, &e));
  EXPECT_EQ("", Text(e));

  struct Case {
    std::string data;
    std::string error;
  };
  // A missing or short id makes GetTree fail with the offending text quoted, even when only a
  // parent line is bad.
  const Case kCases[] = {
      {"tree", "Invalid digest string ''."},
      {"tree " + kTree + "\nparent", "Invalid digest string ''."},
      {"tree " + kTree + "\nparent 12", "Invalid digest string '12'."},
  };
  // A tag whose "object" line ends where the id should begin.
  const GraphRawObject bare_tag = Raw(GraphRawObject::kTag, H("e1"),
                                      "object\ntype commit\ntag v1\n");
  GraphTag tag(&bare_tag);
  Error tag_error;
  // The tag's object line has no id, so GetTarget reports an empty digest.
  tag.GetTarget(tree, &tag_error);
  EXPECT_EQ("Invalid digest string ''.", Text(tag_error));
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.data);
    const GraphRawObject raw = Raw(GraphRawObject::kCommit, H("c4"), c.data);
    GraphCommit bad(&raw);
    Error err;
    bad.GetTree(tree, &err);
    EXPECT_EQ(c.error, Text(err));
  }
}

TEST(GraphObjectsTest, TreeEntriesAndParseErrors) {
  const std::string blob = H("b1");
  struct Case {
    std::string data;
    std::string error;
  };
  // "100644 f", a NUL and 10 of the 20 id bytes make 19 bytes, so the read runs out at offset 19.
  const std::string sha_error =
      "Tree parse error on " + H("71") + ": eof during sha parse at offset 19.";
  // Likewise "100644" runs out at offset 6 before a name, and "100644 name" at offset 11 before
  // its NUL.
  const Case kCases[] = {
      {"100644 f" + std::string(1, '\0') + Bytes(blob).substr(0, 10), sha_error},
      {"100644", "Tree parse error on " + H("71") +
                     ": eof during mode parse at offset 6."},
      {"100644 name", "Tree parse error on " + H("71") +
                          ": eof during name parse at offset 11."},
      {Entry("100644", "f", blob) + Entry("120000", "l", blob) +
           Entry("40000", "d", blob) + Entry("160000", "m", blob),
       ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.error);
    const GraphRawObject raw = Raw(GraphRawObject::kTree, H("71"), c.data);
    Error e;
    DmTree tree(nullptr, &raw, &e, 1);
    EXPECT_EQ(c.error, Text(e));
    if (!c.error.empty()) continue;
    ASSERT_EQ(4, tree.Count());
    EXPECT_EQ(DmTree::kTreeMode, tree.Mode());
    // Modes are octal text, so "40000" parses to 0x4000 and "160000" to 0xE000.
    const int32_t kModes[] = {0100644, 0120000, 0x4000, 0xE000};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(kModes[i], tree.Entry(i)->mode);
    // An index past the four entries gives null.
    EXPECT_EQ(nullptr, tree.GetEntryNode(4));
  }
  TreeEntry a;
  a.name = "a";
  a.mode = 0100644;
  TreeEntry dir;
  dir.name = "a";
  dir.mode = 0x4000;
  // A file named "a" orders before a directory of the same name, and the reverse comparison is
  // positive.
  EXPECT_LT(TreeItems::Compare(a, dir), 0);
  EXPECT_GT(TreeItems::Compare(dir, a), 0);
}

// A root with graph objects as db.object rows.
class GraphCacheTest : public testing::Test {
 protected:
  void Object(int type, const std::string &hex, const std::string &data) {
    // Writes a db.object row through the builder with OBsha as hex text; every test writes its
    // rows before root_.Open.
    ASSERT_TRUE(root_.Builder().Put("db.object",
                                    {{"OBsha", hex},
                                     {"OBtype", std::to_string(type)},
                                     {"OBdata", data}}));
  }
  std::string Commit(const std::string &tree) {
    // A minimal commit body with a tree line and both people, enough to parse.
    return "tree " + tree + "\nauthor A <a> 1 +0000\ncommitter C <c> 2 +0000\n";
  }
  GraphCache *Cache() {
    // Returns the manager's graph cache and expects no error on the way.
    Error e;
    GraphCache *cache = root_.Dm()->GetGraphCache(&e);
    EXPECT_EQ("", Text(e));
    return cache;
  }

  testkit::CaseModeGuard case_mode_{CaseMode::Get()};
  ServerRoot root_;
};

TEST_F(GraphCacheTest, AbbreviatedIdsKindsAndTheRegistry) {
  Object(GraphRawObject::kCommit, H("abcd01"), Commit(H("7")));
  Object(GraphRawObject::kCommit, H("ab1201"), Commit(H("7")));
  Object(GraphRawObject::kCommit, H("ab1202"), Commit(H("7")));
  Object(GraphRawObject::kTree, H("7"), "");
  root_.Open();
  GraphCache *cache = Cache();
  ASSERT_NE(nullptr, cache);
  Error e;
  // The cache is created once: a second call and the handle registry under "GraphCache" give the
  // same pointer.
  EXPECT_EQ(cache, root_.Dm()->GetGraphCache(&e));
  EXPECT_EQ(cache, root_.Dm()->Handles()->Lookup(StrPtr("GraphCache"), &e));

  GraphCommit *full = cache->GetCommit(Bytes(H("abcd01")).data(), &e);
  ASSERT_NE(nullptr, full);
  // A prefix resolves when exactly one object matches it: "abcd" leads only to abcd01.
  GraphCommit *prefix = cache->GetCommit(Bytes("abcd").data(), &e);
  EXPECT_EQ(full, prefix);
  EXPECT_EQ("", Text(e));

  // "ab12" matches both ab1201 and ab1202, so the lookup returns null and the error quotes the
  // prefix padded with zeros.
  EXPECT_EQ(nullptr, cache->GetCommit(Bytes("ab12").data(), &e));
  EXPECT_EQ("Commit sha prefix " + H("ab12") +
                " is not unique. Please specify a longer prefix.",
            Text(e));
  // The error is reset so the next checks start from an empty one.
  e = Error();
  // A tree asked as a commit is missing, not an error.
  EXPECT_EQ(nullptr, cache->GetCommit(Bytes(H("7")).data(), &e));
  EXPECT_EQ("", Text(e));
  // Lookup returns the raw object whatever its type.
  GraphRawObject *raw = cache->Lookup(Bytes(H("7")).data(), &e);
  ASSERT_NE(nullptr, raw);
  EXPECT_EQ(GraphRawObject::kTree, raw->type);
}

TEST_F(GraphCacheTest, TreesShareLeavesAndLinkSubtrees) {
  const std::string blob = H("b1");
  // Entries a and b point at the same blob, d at subtree 72, m at commit c9 whose tree is 72, and
  // n at a commit that is absent.
  Object(GraphRawObject::kTree, H("71"),
         Entry("100644", "a", blob) + Entry("100644", "b", blob) +
             Entry("40000", "d", H("72")) + Entry("160000", "m", H("c9")) +
             Entry("160000", "n", H("c8")));
  Object(GraphRawObject::kTree, H("72"), Entry("100755", "x", blob));
  Object(GraphRawObject::kCommit, H("c9"), Commit(H("72")));
  root_.Open();
  Error e;
  DmTree *tree = root_.Dm()->GetGraphTree(Bytes(H("71")).data(), &e);
  EXPECT_EQ("", Text(e));
  ASSERT_NE(nullptr, tree);
  ASSERT_EQ(5, tree->Count());
  // Leaves with the same id and mode share one node.
  EXPECT_EQ(tree->GetEntryNode(0), tree->GetEntryNode(1));
  EXPECT_EQ(0100644, tree->GetEntryNode(0)->Mode());
  DmTree *sub = tree->GetEntryNode(2);
  ASSERT_NE(nullptr, sub);
  EXPECT_EQ(H("72"), Hex(sub->GetId()));
  EXPECT_EQ(1, sub->Count());
  // A gitlink followed with recursion: its commit's tree, shared with the
  // same tree as a subtree; a missing commit leaves the link empty.
  EXPECT_EQ(sub, tree->GetEntryNode(3));
  EXPECT_EQ(nullptr, tree->GetEntryNode(4));
  // A second lookup of 71 returns the cached tree object.
  EXPECT_EQ(tree, root_.Dm()->GetGraphTree(Bytes(H("71")).data(), &e));
}

TEST_F(GraphCacheTest, TagsPeelToTheirCommitAndCyclesEnd) {
  // Builds an annotated tag body that points at target, with the given target type.
  auto tag = [](const std::string &target, const char *type) {
    return "object " + target + "\ntype " + type +
           "\ntag v1\ntagger T <t> 3 +0000\n\nmessage\n";
  };
  Object(GraphRawObject::kCommit, H("c1"), Commit(H("7")));
  Object(GraphRawObject::kTag, H("e1"), tag(H("c1"), "commit"));
  // e2 points at tag e1, which points at commit c1; f1 and f2 point at each other.
  Object(GraphRawObject::kTag, H("e2"), tag(H("e1"), "tag"));
  Object(GraphRawObject::kTag, H("f1"), tag(H("f2"), "tag"));
  Object(GraphRawObject::kTag, H("f2"), tag(H("f1"), "tag"));
  // A tree that lies within itself, directly and through a subtree.
  Object(GraphRawObject::kTree, H("75"), Entry("40000", "self", H("75")));
  Object(GraphRawObject::kTree, H("76"), Entry("40000", "down", H("77")));
  Object(GraphRawObject::kTree, H("77"), Entry("40000", "up", H("76")));
  root_.Open();
  GraphCache *cache = Cache();
  ASSERT_NE(nullptr, cache);
  Error e;
  char out[20];
  std::vector<GraphId> tags;
  // Peeling follows tags down to the commit and lists each tag passed, outermost first: e2, then
  // e1.
  cache->PeelToCommit(Bytes(H("e2")).data(), out, &tags, &e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ(H("c1"), Hex(out));
  ASSERT_EQ(2u, tags.size());
  EXPECT_EQ(H("e2"), Hex(tags[0].data()));
  EXPECT_EQ(H("e1"), Hex(tags[1].data()));

  tags.clear();
  // The f1 and f2 cycle ends without an error after both tags are recorded.
  cache->PeelToCommit(Bytes(H("f1")).data(), out, &tags, &e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ(2u, tags.size());

  // Tree 75 lists itself, and 76 and 77 list each other, so both lookups give null with a
  // "contains itself." error.
  for (const char *id : {"75", "76"}) {
    SCOPED_TRACE(id);
    Error err;
    EXPECT_EQ(nullptr, root_.Dm()->GetGraphTree(Bytes(H(id)).data(), &err));
    EXPECT_NE(std::string::npos, Text(err).find("contains itself."))
        << Text(err);
  }
}

}  // namespace
