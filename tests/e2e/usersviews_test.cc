// Whole runs of the program over the tables whose rows are paired by key
// across the two sources: users with a user side chosen, the lines of
// views, and file revisions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/mergeroots.h"
#include "tests/support/rootbuilder.h"

namespace {

using e2e::Rows;

class PairedTablesTest : public e2e::MergeRootsTest {
 protected:
  // Counters, and changes left 1 (date 100) and right 1 (200), 123 (300):
  // the merge numbers them 1, 2 and 3.
  static void Sources(RootBuilder *left, RootBuilder *right) {
    ASSERT_NO_FATAL_FAILURE(Counter(left, "change", "1"));
    ASSERT_NO_FATAL_FAILURE(Counter(right, "change", "123"));
    for (RootBuilder *root : {left, right}) {
      ASSERT_NO_FATAL_FAILURE(Counter(root, "upgrade", "60"));
    }
    for (const auto &[root, change, date] :
         {std::tuple{left, "1", "100"}, {right, "1", "200"},
          {right, "123", "300"}}) {
      ASSERT_TRUE(root->Put("db.change", {{"CHchange", change},
                                          {"CHkey", change},
                                          {"CHdate", date}}));
    }
  }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MergeRootsTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(Sources(left_.get(), right_.get()));
  }

  // A user with a ticket and a public key, each marked with its side.
  static void User(RootBuilder *root, const std::string &name,
                   const std::string &side) {
    ASSERT_TRUE(root->Put("db.user", {{"USuser", name},
                                      {"USemail", name + "@" + side}}));
    ASSERT_TRUE(root->Put("db.ticket", {{"UTuser", name},
                                        {"UThost", "host-" + side}}));
    ASSERT_TRUE(root->Put("db.pubkey", {{"PKuser", name},
                                        {"PKscope", "scope-" + side}}));
  }
};

TEST_F(PairedTablesTest, UsersOfBothSidesComeFromTheChosenSide) {
  struct Case {
    std::string option;  // "" for none
    Rows left_users, right_users;
    Rows users;    // USuser USemail
    Rows tickets;  // UTuser UThost
    Rows keys;     // PKuser PKscope
  };
  const Case kCases[] = {
      {"-ul",
       {"alice"},
       {"alice", "bob"},
       {"alice alice@l", "bob bob@r"},
       {"alice host-l", "bob host-r"},
       {"alice scope-l", "bob scope-r"}},
      {"-ur",
       {"alice", "bob"},
       {"alice"},
       {"alice alice@r", "bob bob@l"},
       {"alice host-r", "bob host-l"},
       {"alice scope-r", "bob scope-l"}},
      // Names compare folded here: both spellings are the one user, and
      // only the chosen side's rows of it come through.
      {"-ul",
       {"Alice"},
       {"alice"},
       {"Alice Alice@l"},
       {"Alice host-l"},
       {"Alice scope-l"}},
      // Without a user side the users cannot clash: the table is copied.
      {"",
       {"alice"},
       {"bob"},
       {"alice alice@l", "bob bob@r"},
       {"alice host-l", "bob host-r"},
       {"alice scope-l", "bob scope-r"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.option + " " + c.left_users[0]);
    RootBuilder left(1), right(1);
    ASSERT_NO_FATAL_FAILURE(Sources(&left, &right));
    for (const std::string &name : c.left_users) User(&left, name, "l");
    for (const std::string &name : c.right_users) User(&right, name, "r");
    ASSERT_NO_FATAL_FAILURE(NewOutput());
    std::vector<std::string> options = {"-t", "merge", "-v", "0", "-S",
                                        "none"};
    if (!c.option.empty()) options.push_back(c.option);
    e2e::ProgramResult r = RunRoots(left, right, options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, e2e::kUpgradeSteps);
    EXPECT_EQ(OutRows("db.user", {"USuser", "USemail"}), c.users);
    EXPECT_EQ(OutRows("db.ticket", {"UTuser", "UThost"}), c.tickets);
    EXPECT_EQ(OutRows("db.pubkey", {"PKuser", "PKscope"}), c.keys);
  }
}

struct ViewLine {
  std::string name;
  int seq;
  int kind;  // 4 for an "@" line
  std::string vfile;
  std::string dfile;
};

TEST_F(PairedTablesTest, ViewLines) {
  auto lines = [](const std::string &name, int count, const std::string &side) {
    std::vector<ViewLine> v;
    for (int i = 0; i < count; ++i) {
      v.push_back({name, i, 0, "//" + side + std::to_string(i), "//c/x"});
    }
    return v;
  };
  struct Case {
    std::string name;
    std::vector<ViewLine> left, right;
    Rows view;  // VIname VIseq VIvfile
    std::string unmapped;  // the change warned of, or ""
    std::string rejects;   // what rejects.jnl begins with, or ""
  };
  const Case kCases[] = {
      {"a view of both sides interleaves",
       lines("cl", 3, "l"),
       lines("cl", 5, "r"),
       {"cl 0 //l0", "cl 1 //r0", "cl 2 //l1", "cl 3 //r1", "cl 4 //l2",
        "cl 5 //r2", "cl 6 //r3", "cl 7 //r4"},
       "",
       ""},
      {"a view of one side keeps its numbers",
       lines("ll", 4, "l"),
       lines("rr", 2, "r"),
       {"ll 0 //l0", "ll 1 //l1", "ll 2 //l2", "ll 3 //l3", "rr 0 //r0",
        "rr 1 //r1"},
       "",
       ""},
      {"the change of an @ line is renumbered",
       {{"both", 0, 4, "1/x", "//depot/l/..."}},
       {{"both", 0, 4, "1/x", "//depot/r/..."},
        {"at", 0, 4, "123/...", "//depot/a/..."},
        {"at", 1, 4, "abc/...", "//depot/b/..."},
        {"at", 2, 4, "123", "//depot/c/..."},
        {"at", 3, 0, "123/...", "//depot/d/..."}},
       {"at 0 3//depot/a/...", "at 1 abc/...", "at 2 123", "at 3 123/...",
        "both 0 1//depot/l/...", "both 1 2//depot/r/..."},
       "",
       ""},
      {"an @ line without a mapping is rejected",
       {},
       {{"at", 0, 4, "999/...", "//depot/a/..."},
        {"at", 1, 0, "//depot/b/...", "//c/b/..."}},
       {"at 1 //depot/b/..."},
       "999",
       "@pv@ 2 @db.view@ @at@ 0 4 @999/...@ @//depot/a/...@ @@ \r\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    RootBuilder left(1), right(1);
    ASSERT_NO_FATAL_FAILURE(Sources(&left, &right));
    ASSERT_NO_FATAL_FAILURE(NewOutput());
    for (auto [root, view] : {std::pair{&left, &c.left}, {&right, &c.right}}) {
      for (const ViewLine &v : *view) {
        ASSERT_TRUE(root->Put("db.view", {{"VIname", v.name},
                                          {"VIseq", std::to_string(v.seq)},
                                          {"VImapflag", std::to_string(v.kind)},
                                          {"VIvfile", v.vfile},
                                          {"VIdfile", v.dfile}}));
      }
    }
    e2e::ProgramResult r = RunRoots(left, right, {"-t", "merge", "-v", "0", "-S", "none"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, (c.unmapped.empty()
                          ? ""
                          : "quillfuse warning:\n\tNo mapping for change " +
                                c.unmapped + " in database " + right.Dir() +
                                ". Rejecting.\n") +
                         e2e::kUpgradeSteps);
    EXPECT_EQ(OutRows("db.view", {"VIname", "VIseq", "VIvfile"}), c.view);
    if (c.rejects.empty()) {
      EXPECT_EQ(Rejects(), "");
    } else {
      EXPECT_EQ(Rejects().find(c.rejects), 0u) << Rejects();
    }
  }
}

TEST_F(PairedTablesTest, RevisionsOfBothSidesInFileOrder) {
  for (const auto &[root, side, change] :
       {std::tuple{left_.get(), "l", "1"}, {right_.get(), "r", "1"}}) {
    ASSERT_TRUE(root->Put("db.traits", {{"TTtraitlot", "4"}, {"TTname", side}}));
  }
  struct Revision {
    RootBuilder *root;
    const char *table, *file, *rev, *change, *traitlot;
  };
  const Revision kRevisions[] = {
      {left_.get(), "db.rev", "//depot/b", "1", "1", "4"},
      {left_.get(), "db.rev", "//depot/b", "2", "1", "0"},
      {right_.get(), "db.rev", "//depot/a", "1", "123", "4"},
      {right_.get(), "db.rev", "//depot/c", "3", "1", "0"},
      {left_.get(), "db.revsh", "//depot/s2", "1", "1", "4"},
      {right_.get(), "db.revsh", "//depot/s1", "1", "123", "4"},
  };
  for (const Revision &v : kRevisions) {
    ASSERT_TRUE(v.root->Put(v.table, {{"REdfile", v.file},
                                      {"RErev", v.rev},
                                      {"REchange", v.change},
                                      {"REtraitlot", v.traitlot}}));
  }
  e2e::ProgramResult r = Run({"-t", "merge", "-v", "0", "-S", "none"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The revisions name no archive files.
  EXPECT_EQ(r.out, e2e::kUpgradeSteps + e2e::kStorageProblem);
  const std::vector<std::string> kColumns = {"REdfile", "RErev", "REchange",
                                             "REtraitlot"};
  EXPECT_EQ(OutRows("db.rev", kColumns),
            (Rows{"//depot/a 1 3 2", "//depot/b 2 1 0", "//depot/b 1 1 1",
                  "//depot/c 3 2 0"}));
  EXPECT_EQ(OutRows("db.revsh", kColumns),
            (Rows{"//depot/s1 1 3 2", "//depot/s2 1 1 1"}));
  EXPECT_EQ(Rejects(), "");
}

TEST_F(PairedTablesTest, AFileOfBothSidesEndsTheMerge) {
  struct Case {
    int case_mode;
    std::string left_file, right_file;
    int status;
    Rows rev;  // REdfile REchange
  };
  const Case kCases[] = {
      {1, "//depot/m", "//depot/m", 255, {"//depot/a 1"}},
      {1, "//depot/A.c", "//depot/a.c", 255, {"//depot/a 1"}},
      {0, "//depot/A.c", "//depot/a.c", 0,
       {"//depot/A.c 1", "//depot/a 1", "//depot/a.c 2"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.left_file + " " + std::to_string(c.case_mode));
    RootBuilder left(c.case_mode), right(c.case_mode);
    ASSERT_NO_FATAL_FAILURE(Sources(&left, &right));
    ASSERT_NO_FATAL_FAILURE(NewOutput());
    ASSERT_TRUE(left.Put("db.rev", {{"REdfile", "//depot/a"},
                                    {"RErev", "1"},
                                    {"REchange", "1"}}));
    ASSERT_TRUE(left.Put("db.rev", {{"REdfile", c.left_file},
                                    {"RErev", "1"},
                                    {"REchange", "1"}}));
    ASSERT_TRUE(right.Put("db.rev", {{"REdfile", c.right_file},
                                     {"RErev", "2"},
                                     {"REchange", "1"}}));
    // Something of a later table, which a refused merge never reaches.
    ASSERT_TRUE(left.Put("db.change", {{"CHchange", "1"}, {"CHkey", "1"},
                                       {"CHdate", "100"}, {"CHdesc", "d"}}));
    e2e::ProgramResult r = RunRoots(
        left, right, {"-t", "merge", "-v", "0", "-S", "none", "-C",
                      std::to_string(c.case_mode)});
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.status != 0) {
      const std::string report =
          "quillfuse error:\n\tCan't merge these databases! Both contain a "
          "file called:\n\n\t\t" +
          c.left_file + "\n\n\tOutput path " + out_->Dir() +
          " is incomplete: remove it before running quillfuse again.\n";
      EXPECT_EQ(r.out, report);
      EXPECT_EQ(OutRows("db.change", {"CHchange"}), Rows{});
    }
    EXPECT_EQ(OutRows("db.rev", {"REdfile", "REchange"}), c.rev);
  }
}

TEST_F(PairedTablesTest, ExtensionFilesOfBothSidesKeepTheLeftRevisions) {
  const std::string kFile = "//.zq-extensions/ext/main.lua";
  for (const auto &[root, revs] :
       {std::pair{left_.get(), std::vector<std::string>{"1", "2"}},
        {right_.get(), std::vector<std::string>{"1", "2", "3"}}}) {
    for (const std::string &rev : revs) {
      ASSERT_TRUE(root->Put(
          "db.rev",
          {{"REdfile", kFile},
           {"RErev", rev},
           {"REchange", "1"},
           {"REdigest", root == left_.get() ? std::string(32, 'A')
                                            : std::string(32, 'B')}}));
    }
  }
  ASSERT_TRUE(right_->Put("db.rev", {{"REdfile", "//.zq-extensions/z"},
                                     {"RErev", "1"},
                                     {"REchange", "123"}}));
  e2e::ProgramResult r = Run({"-t", "merge", "-v", "0", "-S", "none"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string line = "Duplicate extension file merged: " + kFile + "\n";
  EXPECT_EQ(r.out, line + line + line + e2e::kUpgradeSteps);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(OutRows("db.rev", {"REdfile", "RErev", "REchange", "REdigest"}),
            (Rows{kFile + " 2 1 " + std::string(32, 'A'),
                  kFile + " 1 1 " + std::string(32, 'A'),
                  "//.zq-extensions/z 1 3 " + std::string(32, '0')}));
}

}  // namespace
