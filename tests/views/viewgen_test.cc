/*
 * Drives ViewGen through the viewkit fixture. Each test lists a chain of stream path lines,
 * running from the stream a view is for down to its mainline, feeds them to a fresh generator with
 * InsertPath, and builds either a client view backed by a path record tree or a branch view. The
 * resulting map lines, the joined type map and the stored path records are then compared as texts.
 * Messages collect in e_ until a case resets it. The ViewTest base restores the tunables and the
 * case mode, and captures debug output in trace_ for Traced checks.
 */
#include "views/viewgen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "server/msgspec.h"
#include "tests/views/viewkit.h"
#include "views/msgviews.h"
#include "views/streampathrecord.h"
#include "views/streampathtype.h"

namespace {

using viewkit::InsertAll;
using viewkit::kDevelopment;
using viewkit::kMainline;
using viewkit::kSparseDev;
using viewkit::kVirtual;
using viewkit::Lines;
using viewkit::Messages;
using viewkit::PathLine;
using viewkit::Records;

using Strings = std::vector<std::string>;

// Stream names used both as a PathLine's stream and as its parent; kMid sits between kDev and
// kMain in the three-level chains.
constexpr const char *kMain = "//depot/main";
constexpr const char *kDev = "//depot/dev";
constexpr const char *kMid = "//depot/mid";

// The helpers return map lines highest precedence first and leave their side results in members,
// so a test checks the view and then inspects joined_, no_view_, tree_ and e_.
class ViewGenTest : public viewkit::ViewTest {
 protected:
  // Builds the client view of "ws" with a path tree.
  Strings Client(const std::vector<PathLine> &chain,
                 const char *client = "ws") {
    // A new generator on every call, so lines inserted for an earlier case can never reach this
    // one.
    ViewGen gen;
    InsertAll(&gen, chain);
    // The fixture owns the tree rather than gen, so Records(*tree_) can still read this build's
    // records after gen goes out of scope. Replacing it drops the previous build's records.
    tree_.reset(StreamPathRecord::NewTree());
    gen.SetPathTree(tree_.get());
    // Lines turns a null view into an empty list, so no_view_ is the only way to tell a missing
    // view from an empty one.
    std::unique_ptr<ViewMap> view(gen.BuildClientView(client, &e_));
    // This is read after the build because the build composes it. The join-limit test shows it can
    // hold lines even when the build reports an error.
    joined_ = Lines(gen.JoinedTypeMap());
    no_view_ = view == nullptr;
    return Lines(view.get());
  }
  // Takes no path tree and no client name, and leaves no_view_ as the last Client call set it.
  // With keep_all 0 an imported line comes out as an exclusion; with 1 it comes out as a mapping.
  Strings Branch(const std::vector<PathLine> &chain, int keep_all) {
    ViewGen gen;
    InsertAll(&gen, chain);
    std::unique_ptr<ViewMap> view(gen.BuildBranchView(&e_, keep_all));
    joined_ = Lines(gen.JoinedTypeMap());
    return Lines(view.get());
  }

  // Messages pile up across builds until Reset, which is why every loop resets it before each
  // case.
  Error e_;
  std::unique_ptr<DbTree> tree_;
  Strings joined_;
  bool no_view_ = false;
};

// Each case gives the expected joined type map, client view and records for one chain. In the
// import+ cases the source spec and how change with what level 1 is: over an import the record
// names //depot/mid with how 3, and over a share it stays //depot/dev with how 1. The last case, a
// child share its parent never declares, expects all three empty, yet still no error and a
// non-null view.
TEST_F(ViewGenTest, WorkedChains) {
  struct Case {
    const char *name;
    std::vector<PathLine> chain;
    Strings joined;
    Strings client;
    Strings records;
  };
  const Case kCases[] = {
      {"mainline sharing everything",
       {{kMain, "", kMainline, kPathShare, "..."}},
       {"... 8/..."},
       {"//depot/main/... //ws/..."},
       {"//depot/main|//depot/main|...|//depot/main/...|0|1"}},
      {"development import over a mainline share",
       {{kDev, kMain, kDevelopment, kPathImport, "lib/..."},
        {kMain, "", kMainline, kPathShare, "lib/..."}},
       {"lib/... 8!5/lib/..."},
       {"//depot/main/lib/... //ws/lib/..."},
       {"//depot/dev|//depot/dev|lib/...|//depot/main/lib/...|2|1"}},
      {"import+ over an import takes the depot path from level 1",
       {{kDev, kMid, kDevelopment, kPathImportPlus, "x/..."},
        {kMid, kMain, kDevelopment, kPathImport, "x/..."},
        {kMain, "", kMainline, kPathShare, "x/..."}},
       {"x/... 8!5!6/x/..."},
       {"//depot/main/x/... //ws/x/..."},
       {"//depot/dev|//depot/mid|x/...|//depot/main/x/...|7|3"}},
      {"import+ over a share takes the depot path from level 2",
       {{kDev, kMid, kDevelopment, kPathImportPlus, "x/..."},
        {kMid, kMain, kDevelopment, kPathShare, "x/..."},
        {kMain, "", kMainline, kPathShare, "x/..."}},
       {"x/... 8!8!6/x/..."},
       {"//depot/mid/x/... //ws/x/..."},
       {"//depot/dev|//depot/dev|x/...|//depot/mid/x/...|7|1"}},
      {"import with a depot path is inclusive",
       {{kDev, kMain, kDevelopment, kPathImport, "lib/...",
         "//depot/other/lib/..."},
        {kMain, "", kMainline, kPathShare, "..."}},
       {"lib/... 8!2/lib/..."},
       {"//depot/other/lib/... //ws/lib/..."},
       {"//depot/dev|//depot/dev|lib/...|//depot/other/lib/...|2|1"}},
      {"import+ with a depot path is inclusive+",
       {{kDev, kMain, kDevelopment, kPathImportPlus, "lib/...",
         "//depot/other/lib/..."},
        {kMain, "", kMainline, kPathShare, "..."}},
       {"lib/... 8!3/lib/..."},
       {"//depot/other/lib/... //ws/lib/..."},
       {"//depot/dev|//depot/dev|lib/...|//depot/other/lib/...|7|1"}},
      {"import& with a depot path is an inclusive ditto",
       {{kDev, kMain, kDevelopment, kPathImportDitto, "lib/...",
         "//depot/other/lib/..."},
        {kMain, "", kMainline, kPathShare, "..."}},
       {"lib/... 8!1/lib/..."},
       {"&//depot/other/lib/... //ws/lib/..."},
       {"//depot/dev|//depot/dev|lib/...|//depot/other/lib/...|15|1"}},
      {"an explicit import in an ancestor is imported (how 3)",
       {{kDev, kMid, kDevelopment, kPathShare, "lib/..."},
        {kMid, kMain, kDevelopment, kPathImport, "lib/...",
         "//depot/other/lib/..."},
        {kMain, "", kMainline, kPathShare, "..."}},
       {"lib/... 8!2!8/lib/..."},
       {"//depot/other/lib/... //ws/lib/..."},
       {"//depot/dev|//depot/mid|lib/...|//depot/other/lib/...|2|3"}},
      {"a child line its parent does not declare",
       {{kDev, kMain, kDevelopment, kPathShare, "doc/..."},
        {kMain, "", kMainline, kPathShare, "src/..."}},
       {},
       {},
       {}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    e_.Reset();
    EXPECT_EQ(Client(c.chain), c.client);
    EXPECT_EQ(joined_, c.joined);
    EXPECT_EQ(Records(*tree_), c.records);
    // The streamed Messages(e_)[0] is only evaluated when this check fails.
    EXPECT_FALSE(e_.Failed()) << Messages(e_)[0];
    EXPECT_FALSE(no_view_);
  }
}

// With an empty client name, the right side is the bare view path, src/..., with no //ws/ root.
TEST_F(ViewGenTest, UnnamedClientKeepsViewPathsBare) {
  EXPECT_EQ(Client({{kMain, "", kMainline, kPathShare, "src/..."}}, ""),
            Strings{"//depot/main/src/... src/..."});
  EXPECT_FALSE(e_.Failed());
}

// With inherit 1, the mainline's branch view maps the stream onto itself. With 0, the right side
// has no stream root and reads /...
TEST_F(ViewGenTest, MainlineBranchViewFollowsParentViewInherit) {
  const struct {
    int inherit;
    Strings branch;
  } kCases[] = {
      {1, {"//depot/main/... //depot/main/..."}},
      {0, {"//depot/main/... /..."}},  // a mainline has no parent
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.inherit);
    // The three trailing values are target, is_virtual and inherit, in PathLine field order.
    EXPECT_EQ(Branch({{kMain, "", kMainline, kPathShare, "...", "", 0,
                       c.inherit}},
                     0),
              c.branch);
    EXPECT_FALSE(e_.Failed());
  }
}

// Checks the order of client view lines and their kind characters (- exclusion, + overlay, &
// ditto), not the records.
TEST_F(ViewGenTest, ClientViewShape) {
  struct Case {
    const char *name;
    std::vector<PathLine> chain;
    Strings client;
  };
  // In the ditto case, the two & lines come out lib then doc, as they were inserted, even though a
  // share and an exclusion sit between them in the chain. In the virtual case, is_virtual 1 on
  // //depot/v yields the same two lines as the sparse stream alone, and none of them names
  // //depot/v.
  const Case kCases[] = {
      {"an ignored path is the top line",
       {{kMain, "", kMainline, kPathShare, "..."},
        {kMain, "", kMainline, kPathIgnored, ".../*.o"}},
       // The joins write a "*" that meets a "..." as a positional
       // wildcard on both sides: the same paths map.
       {"-//depot/.../%%1.o //ws/.../%%1.o", "//depot/main/... //ws/..."}},
      {"ditto lines end above all others, in their own order",
       {{kDev, kMain, kDevelopment, kPathImportDitto, "lib/..."},
        {kDev, kMain, kDevelopment, kPathShare, "src/..."},
        {kDev, kMain, kDevelopment, kPathImportDitto, "doc/..."},
        {kDev, kMain, kDevelopment, kPathExclude, "src/tmp/..."},
        {kMain, "", kMainline, kPathShare, "..."}},
       {"&//depot/main/lib/... //ws/lib/...",
        "&//depot/main/doc/... //ws/doc/...",
        "-//depot/dev/src/tmp/... //ws/src/tmp/...",
        "//depot/dev/src/... //ws/src/..."}},
      {"a sparse stream's share is an overlay over its parent's",
       {{"//depot/sd", kMain, kSparseDev, kPathShare, "src/..."},
        {kMain, "", kMainline, kPathShare, "..."}},
       {"+//depot/sd/src/... //ws/src/...",
        "//depot/main/src/... //ws/src/..."}},
      {"a virtual stream over a sparse one underlays the base parent",
       {{"//depot/v", "//depot/sd", kVirtual, kPathShare, "src/...", "", 1},
        {"//depot/sd", kMain, kSparseDev, kPathShare, "src/..."},
        {kMain, "", kMainline, kPathShare, "..."}},
       {"+//depot/sd/src/... //ws/src/...",
        "//depot/main/src/... //ws/src/..."}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    e_.Reset();
    EXPECT_EQ(Client(c.chain), c.client);
    EXPECT_FALSE(e_.Failed());
  }
}

// Four lines of one mainline yield only three records.
TEST_F(ViewGenTest, RecordsOfRemapsAndIgnoresComeFromTrackedOrigins) {
  // The ignore record replaces the share's record of the same view path;
  // the remap's joined texts carry a positional wildcard, written back as
  // the stream line's "*".
  Client({{kMain, "", kMainline, kPathShare, "..."},
          {kMain, "", kMainline, kPathShare, "src/..."},
          {kMain, "", kMainline, kPathIgnored, "src/..."},
          {kMain, "", kMainline, kPathRemapped, "a/*/x/...", "b/*/x/..."}});
  EXPECT_FALSE(e_.Failed());
  EXPECT_EQ(Records(*tree_),
            (Strings{"//depot/main|//depot/main|...|//depot/main/...|0|1",
                     "//depot/main|//depot/main|a/*/x/...|b/*/x/...|4|1",
                     "//depot/main|//depot/main|src/...|src/...|5|1"}));
}

// The remap is declared by the parent. Its record therefore names //depot/dev as the stream but
// //depot/main as the source spec, with how 2 against 1 for the child's own share. The parent's
// own share adds no record.
TEST_F(ViewGenTest, InheritedRemapRecordNamesItsSpec) {
  Client({{kDev, kMain, kDevelopment, kPathShare, "..."},
          {kMain, "", kMainline, kPathShare, "..."},
          {kMain, "", kMainline, kPathRemapped, "a/...", "b/..."}});
  EXPECT_FALSE(e_.Failed());
  EXPECT_EQ(Records(*tree_),
            (Strings{"//depot/dev|//depot/dev|...|//depot/dev/...|0|1",
                     "//depot/dev|//depot/main|a/...|b/...|4|2"}));
}

// keep_all changes only the imported lib/... line: it is an exclusion with 0 and a mapping with 1.
// The ignored-path line and the share read the same both ways.
TEST_F(ViewGenTest, BranchView) {
  const std::vector<PathLine> chain = {
      {kDev, kMain, kDevelopment, kPathShare, "src/..."},
      {kDev, kMain, kDevelopment, kPathImport, "lib/..."},
      {kMain, "", kMainline, kPathShare, "..."},
      {kMain, "", kMainline, kPathIgnored, ".../*.o"}};
  const struct {
    int keep_all;
    Strings branch;
  } kCases[] = {
      {0,
       {"-//depot/.../%%1.o //depot/.../%%1.o",
        "//depot/dev/src/... //depot/main/src/...",
        "-//depot/dev/lib/... //depot/main/lib/..."}},
      {1,
       {"-//depot/.../%%1.o //depot/.../%%1.o",
        "//depot/dev/src/... //depot/main/src/...",
        "//depot/dev/lib/... //depot/main/lib/..."}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.keep_all);
    EXPECT_EQ(Branch(chain, c.keep_all), c.branch);
    EXPECT_FALSE(e_.Failed());
  }
}

TEST_F(ViewGenTest, UnknownPathTypeIsNeverAValidFlag) {
  // Type 17 is passed straight through as a path type that the conversion to StreamPathType
  // refuses.
  const std::vector<PathLine> chain = {{kMain, "", kMainline, 17, "x/..."}};

  // Without a tree: the message, and the view is still returned.
  {
    // Built without SetPathTree, the client build adds one error-severity message but still
    // returns a non-null, empty view.
    ViewGen gen;
    InsertAll(&gen, chain);
    Error e;
    std::unique_ptr<ViewMap> view(gen.BuildClientView("ws", &e));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Lines(view.get()), Strings{});
    EXPECT_EQ(Messages(e), Strings{"Invalid or  missing map type value"});
    EXPECT_EQ(e.Severity(), kSeverityError);
  }
  // These are checked outside the block because trace_ collects the debug output of the whole
  // test.
  EXPECT_TRUE(Traced(
      "invalid out-of-bounds conversion of DmtStreamPathType value 17 to "
      "StreamPathType\n"));
  EXPECT_TRUE(Traced("invalid flag char '~' (0x7e)\n"));

  // With a tree: the record of the unusable type, and no view.
  EXPECT_EQ(Client(chain), Strings{});
  EXPECT_TRUE(no_view_);
  EXPECT_EQ(Messages(e_), (Strings{"Invalid or  missing map type value",
                                   "126 spec template unusable!"}));
  EXPECT_EQ(e_.Severity(), kSeverityFatal);
  EXPECT_TRUE(e_.HasMessage(MsgSpec::kTemplateUnusable));
  EXPECT_EQ(Records(*tree_), Strings{"//depot/main|//depot/main|x/...||24|2"});

  // The branch build accepts the same line with no failure: it becomes an exclusion with keep_all
  // 0 and a mapping with 1. The right side is /x/... because a mainline has no parent.
  for (int keep_all : {0, 1}) {
    SCOPED_TRACE(keep_all);
    e_.Reset();
    EXPECT_EQ(Branch(chain, keep_all),
              Strings{std::string(keep_all ? "" : "-") +
                      "//depot/main/x/... /x/..."});
    EXPECT_FALSE(e_.Failed());
  }
}

// Each case lowers map.joinmax1 so that one composition goes over it. The client build and the
// branch build must each report exactly the joinmax1 message, quoting the limit.
TEST_F(ViewGenTest, CompositionsOverTheJoinLimitFail) {
  // Rebuilds the expected text around the limit n, so each case's joinmax1 must match the value in
  // its tunables string.
  auto message = [](const char *n) {
    return std::string("Command exceeded map.joinmax1 size (") + n +
           " bytes).  This length can be increased by setting the "
           "map.joinmax1 configurable.";
  };
  // A remap chain whose composition multiplies: every remap of the root
  // meets every remap of the child.
  std::vector<PathLine> remaps = {
      {kDev, kMain, kDevelopment, kPathShare, "..."},
      {kMain, "", kMainline, kPathShare, "..."}};
  // Inserting at the front puts the child's remaps, ending q3, q2, q1, ahead of its share. Three
  // child remaps onto p/... meeting three parent remaps from p/... give 3 × 3 = 9 combinations.
  for (const char *q : {"q1/...", "q2/...", "q3/..."}) {
    remaps.insert(remaps.begin(),
                  {kDev, kMain, kDevelopment, kPathRemapped, q, "p/..."});
  }
  for (const char *t : {"t1/...", "t2/...", "t3/..."}) {
    remaps.push_back({kMain, "", kMainline, kPathRemapped, "p/...", t});
  }
  const struct {
    const char *name;
    const char *tunables;
    const char *joinmax1;
    std::vector<PathLine> chain;
    Strings joined;  // the type maps still compose when the remaps fail
  } kCases[] = {
      {"type maps", "map.joinmax1=7,map.joinmax2=1", "7",
       {{kMain, "", kMainline, kPathShare, "..."}}, {}},
      {"remaps", "map.joinmax1=1", "1", remaps, {"... 8!8/..."}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // keep puts the tunables back as they were before the case, so the remaps case does not
    // inherit map.joinmax2=1.
    TunableSnapshot keep;
    TunableTable::SetFromText(c.tunables);
    // Client first, then Branch, with e_ reset between them, so each build must raise the message
    // by itself.
    for (int client : {1, 0}) {
      e_.Reset();
      if (client) {
        Client(c.chain);
      } else {
        Branch(c.chain, 0);
      }
      EXPECT_EQ(Messages(e_), Strings{message(c.joinmax1)});
      EXPECT_EQ(joined_, c.joined);
      EXPECT_TRUE(e_.HasMessage(MsgViews::kJoinMax1));
    }
  }
}

TEST_F(ViewGenTest, ViewPathsOverTheLimitAreRefused) {
  // The view path is the stream name, a slash and the path: 12 + 1 + 1024 = 1037 bytes, over 1023.
  // So the client build returns no lines and stores no record.
  const std::string deep(1020, 'd');
  const std::string path = deep + "/...";
  const std::string message = "View path '" + std::string(kMain) + "/" + path +
                              "' is longer than 1023 bytes.";
  const std::vector<PathLine> chain = {
      {kMain, "", kMainline, kPathShare, path.c_str()}};
  EXPECT_EQ(Client(chain), Strings{});
  EXPECT_EQ(Messages(e_), Strings{message});
  EXPECT_EQ(Records(*tree_), Strings{});

  e_.Reset();
  // The branch build refuses the same path; only its first message is compared.
  EXPECT_EQ(Branch(chain, 1), Strings{});
  EXPECT_EQ(Messages(e_).at(0), message);

  // 1023 bytes still fit.
  e_.Reset();
  // fits is 1023 − 12 − 5 = 1006 bytes. With the stream name, the slash and /..., the view path is
  // 12 + 1 + 1006 + 4 = 1023 bytes, exactly the limit.
  const std::string fits(1023 - std::string(kMain).size() - 5, 'f');
  EXPECT_EQ(Client({{kMain, "", kMainline, kPathShare,
                     (fits + "/...").c_str()}}),
            Strings{std::string(kMain) + "/" + fits + "/... //ws/" + fits +
                    "/..."});
  EXPECT_FALSE(e_.Failed());
}

// Builds once with tracing off, then at viewgen levels 3 and 9. It requires the views to be
// unchanged and the entry lines of both builds to be traced at each level.
TEST_F(ViewGenTest, TracesDoNotChangeTheViews) {
  const std::vector<PathLine> chain = {
      {kDev, kMain, kDevelopment, kPathImport, "lib/..."},
      {kDev, kMain, kDevelopment, kPathImportDitto, "doc/..."},
      {kDev, kMain, kDevelopment, kPathRemapped, "r/...", "lib/..."},
      {kMain, "", kMainline, kPathShare, "..."},
      {kMain, "", kMainline, kPathIgnored, ".../*.o"}};
  const Strings quiet_client = Client(chain);
  const Strings quiet_branch = Branch(chain, 0);
  ASSERT_FALSE(e_.Failed());
  for (const char *level : {"viewgen=3", "viewgen=9"}) {
    SCOPED_TRACE(level);
    TunableSnapshot keep;
    TunableTable::SetFromText(level);
    // Cleared for every level, so after the loop trace_ holds only the viewgen=9 output, where the
    // detail and dump lines checked below must appear.
    trace_.clear();
    EXPECT_EQ(Client(chain), quiet_client);
    EXPECT_EQ(Branch(chain, 0), quiet_branch);
    EXPECT_FALSE(e_.Failed());
    EXPECT_TRUE(Traced("ViewGen::BuildClientView\n"));
    EXPECT_TRUE(Traced("ViewGen::BuildBranchView\n"));
  }
  EXPECT_TRUE(Traced("min type 5, pos 2, index 0 (//depot/dev), end 3\n"));
  EXPECT_TRUE(Traced("######### ViewGen::Dump ########### completed client "
                     "view >>>>\n"));
}

// The two stream names differ only in letter case. Modes 0 and 2 keep two specs, while mode 1
// groups both lines under one. The depot root reads //depot when grouped and //Depot otherwise,
// while Spec(0) is //depot/main in every mode.
TEST_F(ViewGenTest, StreamNamesGroupLinesUnderTheCaseMode) {
  const struct {
    int case_mode;
    int specs;
  } kCases[] = {{0, 2}, {1, 1}, {2, 2}};  // 2 tells cases apart on a tie
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.case_mode);
    // The case mode is process-wide; the ViewTest destructor restores the mode it saw when
    // constructed.
    CaseMode::Set(c.case_mode);
    ViewGen gen;
    InsertAll(&gen, {{"//depot/main", "", kMainline, kPathShare, "a/..."},
                     {"//Depot/Main", "", kMainline, kPathShare, "b/..."}});
    EXPECT_EQ(gen.SpecCount(), c.specs);
    EXPECT_STREQ(gen.Spec(0).name.Text(), "//depot/main");
    EXPECT_STREQ(gen.DepotRoot().Text(),
                 c.specs == 1 ? "//depot" : "//Depot");
  }
}

// With no lines inserted, both builds return a non-null view with no lines, the client build
// stores no records, and no error is raised.
TEST_F(ViewGenTest, EmptyGeneratorGivesEmptyViews) {
  ViewGen client;
  std::unique_ptr<DbTree> tree(StreamPathRecord::NewTree());
  client.SetPathTree(tree.get());
  std::unique_ptr<ViewMap> view(client.BuildClientView("ws", &e_));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Count(), 0);
  EXPECT_EQ(tree->Count(), 0);

  ViewGen branch;
  view.reset(branch.BuildBranchView(&e_, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Count(), 0);
  EXPECT_FALSE(e_.Failed());
}

}  // namespace
