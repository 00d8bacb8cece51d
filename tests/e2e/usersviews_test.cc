// Whole runs of the program over the tables whose rows are paired by key
// across the two sources: users with a user side chosen, the lines of
// views, file revisions, and rows of one key on both sides that no option
// decides.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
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
    std::string kept;  // the side whose records of shared users stay
  };
  const Case kCases[] = {
      {"-ul",
       {"alice"},
       {"alice", "bob"},
       {"alice alice@l", "bob bob@r"},
       {"alice host-l", "bob host-r"},
       {"alice scope-l", "bob scope-r"},
       "left"},
      {"-ur",
       {"alice", "bob"},
       {"alice"},
       {"alice alice@r", "bob bob@l"},
       {"alice host-r", "bob host-l"},
       {"alice scope-r", "bob scope-l"},
       "right"},
      // Names compare folded here: both spellings are the one user, and
      // only the chosen side's rows of it come through.
      {"-ul",
       {"Alice"},
       {"alice"},
       {"Alice Alice@l"},
       {"Alice host-l"},
       {"Alice scope-l"},
       "left"},
      // Without a user side the users cannot clash: the table is copied.
      {"",
       {"alice"},
       {"bob"},
       {"alice alice@l", "bob bob@r"},
       {"alice host-l", "bob host-r"},
       {"alice scope-l", "bob scope-r"},
       ""},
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
    // The other side's record, ticket and key of the shared user went to
    // the rejects.
    EXPECT_EQ(r.out, (c.kept.empty()
                          ? ""
                          : "quillfuse warning:\n\t3 row(s) of 1 user(s) "
                            "that both sides hold were written to "
                            "rejects.jnl: the run keeps the " +
                                c.kept + " side's user records.\n") +
                         e2e::kUpgradeSteps);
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
      // Case mode 1: "typemap" and "TypeMap" are one view, whose lines
      // interleave as any other's.
      {"a view whose name the sides spell in other cases",
       {{"typemap", 0, 0, "binary+l", "//....png"}},
       {{"TypeMap", 0, 0, "binary+S", "//....zip"},
        {"TypeMap", 1, 0, "text+k", "//....c"},
        {"TypeMap", 2, 0, "binary", "//....gz"}},
       {"typemap 0 binary+l", "TypeMap 1 binary+S", "TypeMap 2 text+k",
        "TypeMap 3 binary"},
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

// The have-map step the run re-runs rewrites every client's view lines with
// empty comments; the merge puts each comment back on its line. A label's
// lines, which the step leaves alone, keep theirs as they stand.
TEST_F(PairedTablesTest, ViewLineCommentsOutliveTheHaveMapStep) {
  for (int case_mode : {0, 1}) {
    SCOPED_TRACE(case_mode);
    ASSERT_NO_FATAL_FAILURE(NewSources(case_mode));
    ASSERT_NO_FATAL_FAILURE(Sources(left_.get(), right_.get()));
    ASSERT_NO_FATAL_FAILURE(NewOutput());
    ASSERT_TRUE(left_->Replay(
        "@pv@ 8 @db.domain@ @lws3@ 99 @@ @/w/l@ @@ @@ @lu@ 0 0 0 @l ws@ @@ "
        "@@ 0 \n"
        "@pv@ 2 @db.view@ @lws3@ 0 0 @//lws3/m1/...@ @//depot/l/m1/...@ @@ \n"
        "@pv@ 2 @db.view@ @lws3@ 1 0 @//depot/l/m2/...@ @//depot/l/m3/...@ "
        "@l-VIcomment-2@ \n"
        "@pv@ 8 @db.domain@ @lab@ 108 @@ @@ @@ @@ @lu@ 0 0 0 @l label@ @@ @@ "
        "0 \n"
        "@pv@ 2 @db.view@ @lab@ 0 0 @@ @//depot/l/...@ @lc@ \n"
        "@pv@ 2 @db.view@ @lab@ 1 0 @@ @//depot/l/...@ @@ \n"));
    ASSERT_TRUE(right_->Replay(
        "@pv@ 8 @db.domain@ @rws@ 99 @@ @/w/r@ @@ @@ @ru@ 0 0 0 @r ws@ @@ @@ "
        "0 \n"
        "@pv@ 2 @db.view@ @rws@ 0 4 @//rws/c/...@ @//depot/c/...@ @chg@ \n"
        "@pv@ 2 @db.view@ @rws@ 1 0 @//rws/a/...@ @//depot/r/...@ @first@ \n"
        "@pv@ 2 @db.view@ @rws@ 2 1 @//rws/a/x/...@ @//depot/r/x/...@ "
        "@not x@ \n"
        "@pv@ 2 @db.view@ @rws@ 3 0 @//rws/b/...@ @//depot/b/...@ @@ \n"));
    e2e::ProgramResult r = Run({"-t", "offset", "-v", "0", "-S", "none"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, e2e::kUpgradeSteps);
    EXPECT_EQ(
        OutRows("db.view",
                {"VIname", "VIseq", "VImapflag", "VIdfile", "VIcomment"}),
        (Rows{"lab 0 0 //depot/l/... lc", "lab 1 0 //depot/l/... ",
              "lws3 0 0 //depot/l/m1/... ",
              "lws3 1 0 //depot/l/m3/... l-VIcomment-2",
              "rws 0 4 //depot/c/... chg", "rws 1 0 //depot/r/... first",
              "rws 2 1 //depot/r/x/... not x", "rws 3 0 //depot/b/... "}));
    EXPECT_EQ(Rejects(), "");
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

// Depot files both sides hold are found before anything is written: the
// run is refused with their count and the first five, and the output root
// is left as it was found. Extension files, whose left revisions the
// revision rule keeps, are no such files; names differing in case are one
// file only under case mode 1.
TEST_F(PairedTablesTest, AFileOfBothSidesEndsTheMerge) {
  struct Case {
    int case_mode;
    std::vector<std::string> left_files, right_files;
    std::string refusal;  // the count and the files named; empty: merged
    Rows rev;             // REdfile REchange, when merged
  };
  const Case kCases[] = {
      {1, {"//depot/m"}, {"//depot/m"}, "1 depot file(s) of the same name; "
       "the first of them:\n\n\t\t//depot/m\n", {}},
      {1, {"//depot/A.c"}, {"//depot/a.c"}, "1 depot file(s) of the same "
       "name; the first of them:\n\n\t\t//depot/A.c\n", {}},
      {0, {"//depot/A.c"}, {"//depot/a.c"}, "",
       {"//depot/A.c 1", "//depot/a 1", "//depot/a.c 2", "//depot/a.c 2"}},
      {0,
       {"//.zq-extensions/e", "//depot/f1", "//depot/f2", "//depot/f3",
        "//depot/f4", "//depot/f5", "//depot/f6", "//depot/f7", "//depot/l"},
       {"//.zq-extensions/e", "//depot/f1", "//depot/f2", "//depot/f3",
        "//depot/f4", "//depot/f5", "//depot/f6", "//depot/f7", "//depot/r"},
       "7 depot file(s) of the same name; the first of them:\n\n"
       "\t\t//depot/f1\n\t\t//depot/f2\n\t\t//depot/f3\n\t\t//depot/f4\n"
       "\t\t//depot/f5\n",
       {}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.left_files.back() + " " + std::to_string(c.case_mode));
    RootBuilder left(c.case_mode), right(c.case_mode);
    ASSERT_NO_FATAL_FAILURE(Sources(&left, &right));
    ASSERT_NO_FATAL_FAILURE(NewOutput());
    ASSERT_TRUE(left.Put("db.rev", {{"REdfile", "//depot/a"},
                                    {"RErev", "1"},
                                    {"REchange", "1"}}));
    for (const std::string &file : c.left_files) {
      ASSERT_TRUE(left.Put("db.rev", {{"REdfile", file},
                                      {"RErev", "1"},
                                      {"REchange", "1"}}));
    }
    for (const std::string &file : c.right_files) {
      // Two revisions each: a file is met once, however many it has.
      for (const char *rev : {"1", "2"}) {
        ASSERT_TRUE(right.Put("db.rev", {{"REdfile", file},
                                         {"RErev", rev},
                                         {"REchange", "1"}}));
      }
    }
    // Something of a later table, which a refused merge never reaches.
    ASSERT_TRUE(left.Put("db.change", {{"CHchange", "1"}, {"CHkey", "1"},
                                       {"CHdate", "100"}, {"CHdesc", "d"}}));
    e2e::ProgramResult r = RunRoots(
        left, right, {"-t", "merge", "-v", "0", "-S", "none", "-C",
                      std::to_string(c.case_mode)});
    if (c.refusal.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(OutRows("db.rev", {"REdfile", "REchange"}), c.rev);
      continue;
    }
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_EQ(r.out,
              "quillfuse error:\n\tCan't merge these databases! Both contain " +
                  c.refusal +
                  "\nquillfuse error:\n\t1 pre-merge check(s) failed. See "
                  "the errors above. Aborting merge.\n");
    // Refused before its first row: the root as the run found it.
    EXPECT_TRUE(e2e::Listing(out_->Dir()).empty());
  }
}

// Under -f a right depot of a left one's name and another type leaves with
// its files: a file of it that the left side holds too refuses nothing.
TEST_F(PairedTablesTest, AFileOfADepotForceTakesOutIsNoRefusal) {
  ASSERT_TRUE(left_->Replay("@pv@ 2 @db.depot@ @depot@ 0 @@ @depot/...@ @@ \n"));
  ASSERT_TRUE(
      right_->Replay("@pv@ 2 @db.depot@ @depot@ 3 @@ @depot/...@ @@ \n"));
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    ASSERT_TRUE(root->Put("db.rev", {{"REdfile", "//depot/m"},
                                     {"RErev", "1"},
                                     {"REchange", "1"}}));
  }
  e2e::ProgramResult r = Run({"-t", "offset", "-f", "-v", "0", "-S", "none"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(OutRows("db.rev", {"REdfile", "REchange"}), Rows{"//depot/m 1"});
  EXPECT_NE(Rejects().find("@db.rev@ @//depot/m@ 1 "), std::string::npos)
      << Rejects();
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

// Runs whose rows of each table add up (left + right - rejected = output)
// and that leave both sources as they were.
class SharedKeysTest : public e2e::CountedRootsTest {
 protected:
  static void Put(RootBuilder *root, const std::string &table,
                  const RootBuilder::Values &values) {
    ASSERT_TRUE(root->Put(table, values)) << table;
  }
  std::string Warning(const std::string &text) const {
    return "quillfuse warning:\n\t" + text + "\n";
  }
  std::string Replaced(const std::string &table) const {
    return Warning("A " + table + " row of database " + left_->Dir() +
                   " has the key of a row of database " + right_->Dir() +
                   " with other values, which replaces it. Rejecting the "
                   "replaced row.");
  }
};

// A user both sides hold comes from the side the run keeps (-ul, -ur, -f's
// default to the left): the other side's record, review lines, tickets and
// public keys of that user go to rejects.jnl, counted; a user of one side
// keeps all its rows.
TEST_F(SharedKeysTest, TheRowsOfAUserFollowTheRecordTheRunKeeps) {
  struct Case {
    std::vector<std::string> options;
    int case_mode;
    std::string left_name, right_name;
    Rows users;    // USuser USemail
    Rows reviews;  // RVuser RVseq RVdfile
    Rows tickets;  // UTuser UThost
    Rows keys;     // PKuser PKscope
    std::map<std::string, int> rejected;
    std::string count;  // the closing line's text
  };
  const std::map<std::string, int> kRightRows = {
      {"db.pubkey", 1}, {"db.review", 2}, {"db.ticket", 1}, {"db.user", 1}};
  const Case kCases[] = {
      {{"-t", "offset", "-ul"},
       0,
       "bob",
       "bob",
       {"bob bob@l", "carol carol@r"},
       {"bob 0 //depot/l/...", "carol 0 //depot/c/..."},
       {"bob host-l", "carol host-r"},
       {"bob scope-l", "carol scope-r"},
       kRightRows,
       "5 row(s) of 1 user(s) that both sides hold were written to "
       "rejects.jnl: the run keeps the left side's user records."},
      {{"-t", "offset", "-ur"},
       0,
       "bob",
       "bob",
       {"bob bob@r", "carol carol@r"},
       {"bob 0 //depot/r/...", "bob 1 //depot/r1/...",
        "carol 0 //depot/c/..."},
       {"bob host-r", "carol host-r"},
       {"bob scope-r", "carol scope-r"},
       {{"db.pubkey", 1}, {"db.review", 1}, {"db.ticket", 1}, {"db.user", 1}},
       "4 row(s) of 1 user(s) that both sides hold were written to "
       "rejects.jnl: the run keeps the right side's user records."},
      // Under a folding case mode both spellings are the one user.
      {{"-t", "merge", "-f", "-C", "1"},
       1,
       "Bob",
       "bob",
       {"Bob Bob@l", "carol carol@r"},
       {"Bob 0 //depot/l/...", "carol 0 //depot/c/..."},
       {"Bob host-l", "carol host-r"},
       {"Bob scope-l", "carol scope-r"},
       kRightRows,
       "5 row(s) of 1 user(s) that both sides hold were written to "
       "rejects.jnl: the run keeps the left side's user records."},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.options[2]);
    ASSERT_NO_FATAL_FAILURE(NewSources(c.case_mode));
    const Rows kDfiles[] = {{"//depot/l/..."},
                            {"//depot/r/...", "//depot/r1/..."}};
    for (const auto &[root, name, side, dfiles] :
         {std::tuple{left_.get(), c.left_name, "l", kDfiles[0]},
          {right_.get(), c.right_name, "r", kDfiles[1]}}) {
      ASSERT_NO_FATAL_FAILURE(Put(root, "db.user",
                                  {{"USuser", name},
                                   {"USemail", name + "@" + side}}));
      ASSERT_NO_FATAL_FAILURE(Put(
          root, "db.ticket",
          {{"UTuser", name}, {"UThost", std::string("host-") + side}}));
      ASSERT_NO_FATAL_FAILURE(Put(
          root, "db.pubkey",
          {{"PKuser", name}, {"PKscope", std::string("scope-") + side}}));
      for (size_t seq = 0; seq < dfiles.size(); ++seq) {
        ASSERT_NO_FATAL_FAILURE(Put(root, "db.review",
                                    {{"RVuser", name},
                                     {"RVseq", std::to_string(seq)},
                                     {"RVdfile", dfiles[seq]}}));
      }
    }
    // A user of the right side alone.
    ASSERT_NO_FATAL_FAILURE(Put(right_.get(), "db.user",
                                {{"USuser", "carol"},
                                 {"USemail", "carol@r"}}));
    ASSERT_NO_FATAL_FAILURE(Put(right_.get(), "db.ticket",
                                {{"UTuser", "carol"}, {"UThost", "host-r"}}));
    ASSERT_NO_FATAL_FAILURE(Put(right_.get(), "db.pubkey",
                                {{"PKuser", "carol"}, {"PKscope", "scope-r"}}));
    ASSERT_NO_FATAL_FAILURE(Put(right_.get(), "db.review",
                                {{"RVuser", "carol"},
                                 {"RVseq", "0"},
                                 {"RVdfile", "//depot/c/..."}}));
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"-S", "none", "-v", "0"});
    e2e::ProgramResult r = RunCounted(
        options, {"db.user", "db.ticket", "db.review", "db.pubkey"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, Warning(c.count) + e2e::kUpgradeSteps);
    EXPECT_EQ(OutRows("db.user", {"USuser", "USemail"}), c.users);
    EXPECT_EQ(OutRows("db.review", {"RVuser", "RVseq", "RVdfile"}), c.reviews);
    EXPECT_EQ(OutRows("db.ticket", {"UTuser", "UThost"}), c.tickets);
    EXPECT_EQ(OutRows("db.pubkey", {"PKuser", "PKscope"}), c.keys);
    EXPECT_EQ(e2e::RowsPerTable(Rejects()), c.rejected);
  }
}

// A key both sides hold with other values, which no option decides (groups,
// a copied table; a depot's domain, which the checks let both sides hold;
// locks, a table merged in key order): the right row is
// written over the left one as before, and the left one goes to
// rejects.jnl with a warning each and a count. Rows of other values only in
// letter case under a folding case mode, or of the same values, are one
// row: nothing is rejected.
TEST_F(SharedKeysTest, ARowReplacedByTheOtherSidesRowIsRejected) {
  struct Group {
    std::string user, group, maxr;
  };
  struct Case {
    std::string name;
    int case_mode;
    Group left, right;
    std::string left_desc, right_desc;   // GXdesc, DOdesc of the depot
    std::string left_user, right_user;   // LOuser of the lock
    std::vector<std::string> replaced;   // tables warned of
    Rows groups;   // GRuser GRgroup GRmaxr
    Rows groupx;   // GXgroup GXdesc
    Rows locks;    // LOdfile LOclient LOuser
  };
  const Case kCases[] = {
      {"other values",
       0,
       {"bob", "dev", "100"},
       {"bob", "dev", "200"},
       "left dev",
       "right dev",
       "ann",
       "bob",
       {"db.group", "db.groupx", "db.domain", "db.locks"},
       {"bob dev 200"},
       {"dev right dev"},
       {"//depot/f ws bob"}},
      {"the same values",
       0,
       {"bob", "dev", "100"},
       {"bob", "dev", "100"},
       "dev",
       "dev",
       "ann",
       "ann",
       {},
       {"bob dev 100"},
       {"dev dev"},
       {"//depot/f ws ann"}},
      {"other letter case under case mode 1",
       1,
       {"Bob", "dev", "100"},
       {"bob", "DEV", "100"},
       "dev",
       "dev",
       "Ann",
       "ann",
       {},
       {"bob DEV 100"},
       {"dev dev"},
       {"//depot/f ws ann"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(NewSources(c.case_mode));
    for (const auto &[root, group, desc, user] :
         {std::tuple{left_.get(), c.left, c.left_desc, c.left_user},
          {right_.get(), c.right, c.right_desc, c.right_user}}) {
      ASSERT_NO_FATAL_FAILURE(Put(root, "db.group",
                                  {{"GRuser", group.user},
                                   {"GRgroup", group.group},
                                   {"GRmaxr", group.maxr}}));
      ASSERT_NO_FATAL_FAILURE(
          Put(root, "db.groupx", {{"GXgroup", "dev"}, {"GXdesc", desc}}));
      ASSERT_NO_FATAL_FAILURE(Put(root, "db.domain",
                                  {{"DOname", "depot"},
                                   {"DOtype", e2e::domain::kDepotDomain},
                                   {"DOdesc", desc}}));
      ASSERT_NO_FATAL_FAILURE(Put(root, "db.locks",
                                  {{"LOdfile", "//depot/f"},
                                   {"LOclient", "ws"},
                                   {"LOuser", user}}));
    }
    // Rows of one side only pass as they are.
    ASSERT_NO_FATAL_FAILURE(Put(right_.get(), "db.group",
                                {{"GRuser", "carol"},
                                 {"GRgroup", "ops"},
                                 {"GRmaxr", "7"}}));
    const std::vector<std::string> tables = {"db.group", "db.groupx",
                                             "db.domain", "db.locks"};
    e2e::ProgramResult r =
        RunCounted({"-t", "merge", "-C", std::to_string(c.case_mode), "-S",
                    "none", "-v", "0"},
                   c.replaced.empty() ? std::vector<std::string>{} : tables);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string out;
    for (const std::string &table : c.replaced) out += Replaced(table);
    if (!c.replaced.empty()) {
      out += Warning(std::to_string(c.replaced.size()) +
                     " row(s) of the left side were replaced by right rows "
                     "of the same key with other values and were written to "
                     "rejects.jnl.");
    }
    EXPECT_EQ(r.out, out + e2e::kUpgradeSteps);
    Rows groups = c.groups;
    groups.push_back("carol ops 7");
    EXPECT_EQ(OutRows("db.group", {"GRuser", "GRgroup", "GRmaxr"}), groups);
    EXPECT_EQ(OutRows("db.groupx", {"GXgroup", "GXdesc"}), c.groupx);
    // The depot's domain holds what the group's description does.
    EXPECT_EQ(OutRows("db.domain", {"DOname", "DOdesc"}),
              Rows{"depot " + c.groupx[0].substr(4)});
    EXPECT_EQ(OutRows("db.locks", {"LOdfile", "LOclient", "LOuser"}), c.locks);
    std::map<std::string, int> rejected;
    for (const std::string &table : c.replaced) rejected[table] = 1;
    EXPECT_EQ(e2e::RowsPerTable(Rejects()), rejected);
    // The left rows that were replaced are what went.
    if (!c.replaced.empty()) {
      EXPECT_NE(Rejects().find("@db.group@ @bob@ @dev@ 0 100 "),
                std::string::npos)
          << Rejects();
      EXPECT_NE(Rejects().find("@db.groupx@ @dev@ @@ @@ @@ @@ @left dev@"),
                std::string::npos)
          << Rejects();
    }
  }
}

// An ordinary counter both sides hold with other values keeps the right
// value; the left row goes to rejects.jnl with a word and joins the closing
// count of replaced rows (here with a group row). Counters the merge
// computes ("journal": the larger; "sequence": dropped) and those both sides
// hold alike ("upgrade") keep their rules, without a word.
TEST_F(SharedKeysTest, ACounterBothSidesHoldKeepsTheRightValue) {
  using Counters = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string name;
    int case_mode;
    Counters left, right;
    Rows counters;  // COname COvalue of foo, bar, journal, sequence, upgrade
    Rows rejected;  // the left counters replaced, as "name value"
  };
  const Case kCases[] = {
      {"other values",
       0,
       {{"foo", "2"}, {"bar", "1"}},
       {{"foo", "35"}},
       {"bar 1", "foo 35", "journal 9", "upgrade 60"},
       {"foo 2"}},
      {"the same value",
       0,
       {{"foo", "35"}},
       {{"foo", "35"}},
       {"foo 35", "journal 9", "upgrade 60"},
       {}},
      {"names differing in case are two counters under case mode 0",
       0,
       {{"Foo", "2"}},
       {{"foo", "35"}},
       {"Foo 2", "foo 35", "journal 9", "upgrade 60"},
       {}},
      {"other letter case and value under case mode 1",
       1,
       {{"FOO", "2"}},
       {{"foo", "35"}},
       {"foo 35", "journal 9", "upgrade 60"},
       {"FOO 2"}},
      {"other letter case alone under case mode 1",
       1,
       {{"Foo", "35"}},
       {{"foo", "35"}},
       {"foo 35", "journal 9", "upgrade 60"},
       {}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(NewSources(c.case_mode));
    for (const auto &[root, counters, journal, sequence, maxr] :
         {std::tuple{left_.get(), c.left, "3", "8", "100"},
          {right_.get(), c.right, "9", "5", "200"}}) {
      for (const auto &[name, value] : counters) {
        ASSERT_NO_FATAL_FAILURE(Counter(root, name, value));
      }
      ASSERT_NO_FATAL_FAILURE(Counter(root, "journal", journal));
      ASSERT_NO_FATAL_FAILURE(Counter(root, "sequence", sequence));
      ASSERT_NO_FATAL_FAILURE(
          Put(root, "db.group",
              {{"GRuser", "bob"}, {"GRgroup", "dev"}, {"GRmaxr", maxr}}));
    }
    e2e::ProgramResult r =
        RunCounted({"-t", "merge", "-C", std::to_string(c.case_mode), "-S",
                    "none", "-v", "0"},
                   {"db.group"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string out;
    if (!c.rejected.empty()) out += Replaced("db.counters");
    out += Replaced("db.group") +
           Warning(std::to_string(c.rejected.size() + 1) +
                   " row(s) of the left side were replaced by right rows of "
                   "the same key with other values and were written to "
                   "rejects.jnl.");
    EXPECT_EQ(r.out, out + e2e::kUpgradeSteps);
    Rows counters;
    for (const std::string &row :
         OutRows("db.counters", {"COname", "COvalue"})) {
      const std::string name = row.substr(0, row.find(' '));
      if (name != "change" && name != "maxCommitChange" &&
          name != "storage_top") {
        counters.push_back(row);
      }
    }
    EXPECT_EQ(counters, c.counters);
    std::map<std::string, int> rejected = {{"db.group", 1}};
    if (!c.rejected.empty()) {
      rejected["db.counters"] = static_cast<int>(c.rejected.size());
    }
    EXPECT_EQ(e2e::RowsPerTable(Rejects()), rejected);
    for (const std::string &row : c.rejected) {
      const std::string name = row.substr(0, row.find(' '));
      const std::string value = row.substr(row.find(' ') + 1);
      EXPECT_NE(Rejects().find("@db.counters@ @" + name + "@ @" + value + "@"),
                std::string::npos)
          << Rejects();
    }
  }
}

}  // namespace
