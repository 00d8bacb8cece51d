// Whole runs of the program that merge tables: every row of both sources
// must land where the rules put it, renumbered, or in "rejects.jnl".
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/checklines.h"
#include "tests/e2e/mergeroots.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"

namespace {

using e2e::Rows;

struct Change {
  int number;
  int date;
};

class TableMergeTest : public e2e::MergeRootsTest {
 protected:
  // A changelist with its description, one file of it in "db.revcx" and
  // its revision in "db.rev"; side names the depot folder.
  static void AddChange(RootBuilder *root, const std::string &side,
                        const Change &c) {
    const std::string n = std::to_string(c.number);
    const std::string file = "//depot/" + side + "/f" + n;
    ASSERT_TRUE(root->Put("db.change", {{"CHchange", n},
                                        {"CHkey", n},
                                        {"CHdate", std::to_string(c.date)},
                                        {"CHdesc", side + " " + n}}));
    ASSERT_TRUE(root->Put("db.desc", {{"DEkey", n}, {"DEdesc", side + " " + n}}));
    ASSERT_TRUE(root->Put("db.revcx", {{"RXchange", n},
                                       {"RXdfile", file},
                                       {"RXrev", "1"}}));
    ASSERT_TRUE(root->Put(
        "db.rev", {{"REdfile", file}, {"RErev", "1"}, {"REchange", n}}));
  }
  // Change 1 on each side, the left one older; the counters it needs.
  void OneChangeEach() {
    for (RootBuilder *root : {left_.get(), right_.get()}) {
      Counter(root, "change", "3");
      Counter(root, "upgrade", "60");
    }
    AddChange(left_.get(), "l", {1, 100});
    AddChange(right_.get(), "r", {1, 200});
  }
};

TEST_F(TableMergeTest, ChangesAreRenumberedWithEveryRowOfThem) {
  struct Case {
    std::string type;
    std::vector<Change> left, right;
    Rows changes;  // CHchange CHkey CHdate, in key order (descending)
  };
  const Case kCases[] = {
      {"merge",
       {{1, 100}, {2, 300}},
       {{1, 200}},
       {"3 3 300", "2 2 200", "1 1 100"}},
      {"append",
       {{1, 100}, {2, 300}, {5, 400}},
       {{1, 50}, {2, 60}},
       {"7 7 60", "6 6 50", "5 5 400", "2 2 300", "1 1 100"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.type);
    RootBuilder left, right;
    Counter(&left, "change", "2");
    Counter(&left, "upgrade", "60");
    Counter(&left, "foo", "5");
    Counter(&left, "review", "2");
    Counter(&left, "sequence", "8");
    Counter(&left, "lastCheckpointAction", "3");
    Counter(&left, "logger", "4");
    Counter(&right, "change", "1");
    Counter(&right, "upgrade", "60");
    Counter(&right, "foo", "9");
    for (const Change &ch : c.left) AddChange(&left, "l", ch);
    for (const Change &ch : c.right) AddChange(&right, "r", ch);
    NewOutput();
    e2e::ProgramResult r = e2e::RunProgram(
        QF_QUILLFUSE,
        {"-y", "-t", c.type, "-v", "0", left.Dir(), right.Dir(), out_->Dir()});
    EXPECT_EQ(r.status, 0) << r.out;
    // The right "foo" replaces the left one, which goes to the rejects.
    EXPECT_EQ(r.out,
              "quillfuse warning:\n\tA db.counters row of database " +
                  left.Dir() + " has the key of a row of database " +
                  right.Dir() +
                  " with other values, which replaces it. Rejecting the "
                  "replaced row.\nquillfuse warning:\n\t1 row(s) of the left "
                  "side were replaced by right rows of the same key with "
                  "other values and were written to rejects.jnl.\n" +
                  e2e::kUpgradeSteps);
    // The summary changelist 1000 comes first (its rows are checked by the
    // summary's own tests); the sources' changelists follow.
    Rows changes = OutRows("db.change", {"CHchange", "CHkey", "CHdate"});
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes[0].rfind("1000 1000 ", 0), 0u) << changes[0];
    changes.erase(changes.begin());
    EXPECT_EQ(changes, c.changes);
    // Every row of a changelist follows it: find each by its source.
    Rows desc = OutRows("db.desc", {"DEkey", "DEdesc"});
    Rows revcx = OutRows("db.revcx", {"RXchange", "RXdfile"});
    Rows rev = OutRows("db.rev", {"REchange", "REdfile"});
    ASSERT_EQ(desc.size(), c.changes.size() + 1);
    ASSERT_EQ(revcx.size(), c.changes.size() + 1);
    ASSERT_EQ(rev.size(), c.changes.size() + 1);
    Rows chdesc = OutRows("db.change", {"CHchange", "CHdesc"});
    chdesc.erase(chdesc.begin());
    desc.erase(desc.begin());
    revcx.erase(revcx.begin());
    for (size_t i = 0; i < chdesc.size(); ++i) {
      const std::string number = chdesc[i].substr(0, chdesc[i].find(' '));
      const std::string source = chdesc[i].substr(chdesc[i].find(' ') + 1);
      const std::string file =
          "//depot/" + source.substr(0, 1) + "/f" + source.substr(2);
      EXPECT_EQ(desc[i], number + " " + source);
      EXPECT_EQ(revcx[i], number + " " + file);
      EXPECT_NE(std::find(rev.begin(), rev.end(), number + " " + file),
                rev.end())
          << number << " " << file;
    }
    EXPECT_EQ(OutRows("db.counters", {"COname", "COvalue"}),
              (Rows{"change 1000", "foo 9", "maxCommitChange 1000",
                    "review 1000", "storage_top 1000", "upgrade 60"}));
    EXPECT_EQ(e2e::RowsPerTable(Rejects()),
              (std::map<std::string, int>{{"db.counters", 1}}));
    EXPECT_NE(Rejects().find("@db.counters@ @foo@ @5@"), std::string::npos)
        << Rejects();
  }
}

TEST_F(TableMergeTest, RowsWithoutMappingAreRejected) {
  OneChangeEach();  // the right one becomes 2
  ASSERT_TRUE(right_->Put("db.revcx", {{"RXchange", "999"},
                                      {"RXdfile", "//depot/r/b.txt"},
                                      {"RXrev", "1"}}));
  // Values that are no changelist or traitlot are written as they are.
  ASSERT_TRUE(left_->Put("db.rev", {{"REdfile", "//depot/l/zero"},
                                    {"RErev", "1"},
                                    {"REchange", "0"},
                                    {"REtraitlot", "0"}}));
  ASSERT_TRUE(left_->Put("db.rev", {{"REdfile", "//depot/l/max"},
                                    {"RErev", "1"},
                                    {"REchange", "9223372036854775807"}}));
  // Its change maps (1 -> 2) before its job misses: rejected as it stands.
  ASSERT_TRUE(
      right_->Put("db.fix", {{"FXjob", "job000077"}, {"FXchange", "1"}}));

  e2e::ProgramResult r = Run({"-t", "merge", "-v", "0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "quillfuse warning:\n\tNo mapping for change 999 in database " +
                right_->Dir() +
                ". Rejecting.\n"
                "quillfuse warning:\n\tNo mapping for job job000077 in "
                "database " +
                right_->Dir() + ". Rejecting.\n" + e2e::kUpgradeSteps);
  EXPECT_EQ(r.err, "");

  const std::string rejects = Rejects();
  const std::string revcx = "@pv@ 1 @db.revcx@ 999 @//depot/r/b.txt@ 1 0 \r\n";
  EXPECT_EQ(rejects.find(revcx), 0u) << rejects;
  const size_t fix = rejects.find("@pv@ 2 @db.fix@ @job000077@ 2 ");
  EXPECT_NE(fix, std::string::npos) << rejects;
  EXPECT_NE(rejects.find("@ex@ "), std::string::npos) << rejects;
  // Each line ends in CR LF.
  size_t lines = 0;
  for (size_t at = rejects.find('\n'); at != std::string::npos;
       at = rejects.find('\n', at + 1), ++lines) {
    EXPECT_EQ(rejects[at - 1], '\r') << at;
  }
  EXPECT_EQ(lines, 4u) << rejects;

  EXPECT_EQ(OutRows("db.revcx", {"RXchange", "RXdfile"}),
            (Rows{"1000 //depot/quillfuse/map.txt", "2 //depot/r/f1",
                  "1 //depot/l/f1"}));
  EXPECT_EQ(OutRows("db.fix", {"FXjob"}), Rows{});
  EXPECT_EQ(OutRows("db.rev", {"REdfile", "REchange", "REtraitlot"}),
            (Rows{"//depot/l/f1 1 0", "//depot/l/max 9223372036854775807 0",
                  "//depot/l/zero 0 0", "//depot/quillfuse/map.txt 1000 0",
                  "//depot/r/f1 2 0"}));

  // A stream's history may name changes the merge never saw: such a
  // column is written without a warning or a rejection, the right side's
  // moved by the offset like its mapped changes. Streams are merged only
  // by the offset merge.
  ASSERT_TRUE(left_->Put(
      "db.stream",
      {{"STstream", "//s/dev"}, {"STchange", "1"}, {"STmergechg", "777"}}));
  ASSERT_TRUE(right_->Put(
      "db.stream",
      {{"STstream", "//s/main"}, {"STchange", "1"}, {"STmergechg", "555"}}));
  ASSERT_NO_FATAL_FAILURE(NewOutput());
  r = Run({"-t", "offset", "-o", "1000", "-v", "0"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("555"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("777"), std::string::npos) << r.out;
  EXPECT_EQ(Rejects().find("db.stream"), std::string::npos) << Rejects();
  EXPECT_EQ(OutRows("db.stream", {"STstream", "STchange", "STmergechg"}),
            (Rows{"//s/dev 1 777", "//s/main 1001 1555"}));
}

// A left row a right row of its key replaces goes to the rejects; a left
// traitlot that only such rows named goes with it, with a line, as a right
// one that only rejected rows name does. One a written row still names
// stays.
TEST_F(TableMergeTest, ATraitlotOnlyReplacedRowsNamedGoesWithThem) {
  OneChangeEach();
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    const bool left = root == left_.get();
    const std::string side = left ? "left" : "right";
    const std::string digest(32, left ? 'A' : 'B');
    for (const char *lot : {"1", "2", "3"}) {
      ASSERT_TRUE(root->Put("db.traits", {{"TTtraitlot", lot},
                                          {"TTname", "color"},
                                          {"TTvalue", side + lot}}));
    }
    // Lot 3 is named by a replaced row and by a revision that stays.
    ASSERT_TRUE(root->Put("db.revtx", {{"REdfile", "//depot/x/shared3"},
                                       {"RErev", "1"},
                                       {"REchange", "1"},
                                       {"REdigest", digest},
                                       {"REtraitlot", "3"}}));
    ASSERT_TRUE(root->Put("db.rev", {{"REdfile", "//depot/x/" + side + "3"},
                                     {"RErev", "1"},
                                     {"REchange", "1"},
                                     {"REtraitlot", "3"}}));
    // One revision both sides hold, each with its own digest and lot 1.
    ASSERT_TRUE(root->Put("db.revtx", {{"REdfile", "//depot/x/shared"},
                                       {"RErev", "1"},
                                       {"REchange", "1"},
                                       {"REdigest", digest},
                                       {"REtraitlot", "1"}}));
    // Lot 2 is named by a row replaced and by one that stays.
    ASSERT_TRUE(root->Put("db.revdx", {{"REdfile", "//depot/x/shared"},
                                       {"RErev", "1"},
                                       {"REchange", "1"},
                                       {"REdigest", digest},
                                       {"REtraitlot", "2"}}));
    ASSERT_TRUE(root->Put("db.revdx", {{"REdfile", "//depot/x/" + side},
                                       {"RErev", "1"},
                                       {"REchange", "1"},
                                       {"REtraitlot", "2"}}));
  }
  e2e::ProgramResult r = Run({"-t", "merge", "-v", "0", "-S", "none"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("A db.traits row of database " + left_->Dir() +
                       " belongs to traitLot 1, which only rejected rows "
                       "name. Rejecting."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(OutRows("db.traits", {"TTvalue"}),
            (Rows{"left2", "left3", "right1", "right2", "right3"}));
  const std::string rejects = Rejects();
  EXPECT_NE(rejects.find("@db.traits@ 1 @color@ 0 5 "), std::string::npos)
      << rejects;
}

// Revisions are copied as stored with their numbers rewritten in place;
// those that cannot be take the usual way with the same result: a change
// without mapping, a traitlot, a new number too large for the stored form.
TEST_F(TableMergeTest, RevisionsThatCannotBeCopiedTakeTheUsualWay) {
  OneChangeEach();
  ASSERT_TRUE(left_->Put("db.traits", {{"TTtraitlot", "5"},
                                      {"TTname", "a"},
                                      {"TTtype", "0"},
                                      {"TTvalue", "v"}}));
  ASSERT_TRUE(left_->Put("db.rev", {{"REdfile", "//depot/l/trait"},
                                   {"RErev", "1"},
                                   {"REchange", "1"},
                                   {"REtraitlot", "5"}}));
  ASSERT_TRUE(right_->Put("db.rev", {{"REdfile", "//depot/r/gone"},
                                    {"RErev", "2"},
                                    {"REchange", "9"}}));

  e2e::ProgramResult r = Run({"-t", "merge", "-v", "0", "-S", "none"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "quillfuse warning:\n\tNo mapping for change 9 in database " +
                       right_->Dir() + ". Rejecting.\n" + e2e::kUpgradeSteps);
  EXPECT_EQ(Rejects().find("@db.rev@ @//depot/r/gone@ 2 "), 8u) << Rejects();
  EXPECT_EQ(OutRows("db.rev", {"REdfile", "RErev", "REchange", "REtraitlot"}),
            (Rows{"//depot/l/f1 1 1 0", "//depot/l/trait 1 1 1",
                  "//depot/r/f1 1 2 0"}));

  // A change past 32 bits is stored in eight bytes; renumbered it takes
  // four.
  ASSERT_NO_FATAL_FAILURE(NewOutput());
  ASSERT_TRUE(right_->Put("db.change", {{"CHchange", "2147483648"},
                                        {"CHkey", "2147483648"},
                                        {"CHdate", "300"},
                                        {"CHdesc", "r big"}}));
  ASSERT_TRUE(right_->Put("db.rev", {{"REdfile", "//depot/r/big"},
                                    {"RErev", "1"},
                                    {"REchange", "2147483648"}}));
  r = Run({"-t", "merge", "-v", "0", "-S", "none"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(OutRows("db.rev", {"REdfile", "REchange"}),
            (Rows{"//depot/l/f1 1", "//depot/l/trait 1", "//depot/r/big 3",
                  "//depot/r/f1 2"}));
}

TEST_F(TableMergeTest, ResequencedCopiedAndSkippedTables) {
  Counter(left_.get(), "change", "3");
  Counter(right_.get(), "change", "3");
  Counter(left_.get(), "upgrade", "60");
  Counter(right_.get(), "upgrade", "60");
  AddChange(left_.get(), "l", {1, 100});
  AddChange(right_.get(), "r", {1, 200});
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(
        left_->Put("db.trigger", {{"TRseq", std::to_string(i * 5)},
                                  {"TRname", "lt" + std::to_string(i)}}));
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(
        right_->Put("db.trigger", {{"TRseq", std::to_string(i + 1)},
                                   {"TRname", "rt" + std::to_string(i)}}));
  }
  // 255 is super; 31 and 1 are not.
  ASSERT_TRUE(left_->Put(
      "db.protect", {{"PRseq", "1"}, {"PRuser", "lsuper"}, {"PRperm", "255"}}));
  ASSERT_TRUE(left_->Put(
      "db.protect", {{"PRseq", "2"}, {"PRuser", "lwrite"}, {"PRperm", "31"}}));
  ASSERT_TRUE(right_->Put(
      "db.protect", {{"PRseq", "1"}, {"PRuser", "rread"}, {"PRperm", "1"}}));
  ASSERT_TRUE(right_->Put(
      "db.protect", {{"PRseq", "7"}, {"PRuser", "rsuper"}, {"PRperm", "255"}}));
  // Renumbered as the other revision tables are.
  ASSERT_TRUE(right_->Put(
      "db.revux",
      {{"REdfile", "//depot/r/u"}, {"RErev", "1"}, {"REchange", "1"}}));
  // Rows of skipped tables go to the rejects journal with a count:
  // SkippedTablesThatNoStepRebuildsGoToTheRejects.
  ASSERT_TRUE(left_->Put("db.job", {{"JOjob", "job000001"}}));
  ASSERT_TRUE(right_->Put("db.job", {{"JOjob", "job000001"}}));
  ASSERT_TRUE(
      right_->Put("db.fix", {{"FXjob", "job000001"}, {"FXchange", "1"}}));
  // A table the server no longer uses: its rows still arrive.
  ASSERT_TRUE(
      left_->Put("db.jobdesc", {{"JDjob", "job000001"}, {"JDdesc", "d"}}));
  ASSERT_TRUE(left_->Put(
      "db.config",
      {{"CFsname", "any"}, {"CFname", "unicode"}, {"CFvalue", "0"}}));
  ASSERT_TRUE(left_->Put(
      "db.config",
      {{"CFsname", "any"}, {"CFname", "monitor"}, {"CFvalue", "1"}}));
  for (const char *name : {"unicode", "configurationVersion", "monitor"}) {
    ASSERT_TRUE(right_->Put(
        "db.config", {{"CFsname", "any"}, {"CFname", name}, {"CFvalue", "2"}}));
  }

  e2e::ProgramResult r = Run({"-t", "merge", "-v", "0", "-jl", "-cl"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The sources' revisions name no archive, which the storage step notes.
  EXPECT_EQ(r.out,
            "quillfuse warning:\n\t2 row(s) of job data of the right side "
            "were not merged and were written to rejects.jnl.\n" +
                e2e::kUpgradeSteps + e2e::kStorageProblem);
  EXPECT_EQ(OutRows("db.trigger", {"TRseq", "TRname"}),
            (Rows{"0 lt0", "1 lt1", "2 lt2", "3 rt0", "4 rt1"}));
  EXPECT_EQ(OutRows("db.protect", {"PRseq", "PRuser"}),
            (Rows{"0 lwrite", "1 rread", "2 lsuper", "3 rsuper"}));
  EXPECT_EQ(OutRows("db.revux", {"REdfile", "REchange"}),
            Rows{"//depot/r/u 2"});
  // The sources' upgrade records are not merged; the output holds only
  // those of the two steps the run re-ran.
  EXPECT_EQ(OutRows("db.upgrades", {"UPseq"}), (Rows{"15", "31"}));
  // -jl: the right side's jobs and fixes are not written; they go to
  // rejects.jnl, counted.
  EXPECT_EQ(OutRows("db.job", {"JOjob"}), Rows{"job000001"});
  EXPECT_EQ(OutRows("db.fix", {"FXjob"}), Rows{});
  EXPECT_EQ(OutRows("db.jobdesc", {"JDjob", "JDdesc"}), Rows{"job000001 d"});
  EXPECT_EQ(e2e::RowsPerTable(Rejects()),
            (std::map<std::string, int>{{"db.fix", 1}, {"db.job", 1}}))
      << Rejects();
  EXPECT_EQ(OutRows("db.config", {"CFsname", "CFname", "CFvalue"}),
            (Rows{"any monitor 1", "any unicode 0", "right-any monitor 2"}));
}

// The tables the merge skips: the storage records the re-run upgrade step
// rebuilds from the merged revisions, and the sources' records of their own
// upgrade steps (the output holds those of the steps the run re-ran), leave
// no trace; every other skipped table's rows go to the rejects journal, each
// table with a count line. db.archmap is one of them: the storage step
// deletes it whole and rebuilds nothing of it.
TEST_F(TableMergeTest, SkippedTablesThatNoStepRebuildsGoToTheRejects) {
  OneChangeEach();
  const std::vector<std::string> kUnrebuilt = {
      "db.logger",   "db.topology", "db.user.rp", "db.ticket.rp", "db.view.rp",
      "db.repoview", "db.have.rp",  "db.have.pt", "db.archmap",   "db.scandir",
      "db.scanctl",  "db.storageg", "db.revstg",  "db.boddate",   "db.ixdate",
      "db.sendq",    "db.sendq.pt"};
  for (const std::string &table : kUnrebuilt) {
    ASSERT_TRUE(left_->Put(table, {})) << table;
  }
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    for (const char *table : {"db.upgrades", "db.upgrades.rp"}) {
      ASSERT_TRUE(root->Put(table, {{"UPseq", "7"}, {"UPname", "Step7"}}))
          << table;
    }
  }
  // The rows of the pairs the report gave, and one of each side.
  ASSERT_TRUE(left_->Replay(
      "@pv@ 1 @db.storageg@ @//gd/l@ "
      "@0123456789012345678901234567890123456789@ 3 2 1700000000 \n"
      "@pv@ 0 @db.logger@ 1 @change@ @1@ \n"
      "@pv@ 0 @db.archmap@ @depot/a,v@ @//depot/a@ \n"
      "@pv@ 4 @db.topology@ @ssl:lhost:1666@ @@ @lsvr@ 1700000000 "
      "@standard@ @ssl@ @lu@ 1700000000 0 @@ @@ @@ @2026.1@ \n"));
  ASSERT_TRUE(right_->Replay("@pv@ 0 @db.logger@ 1 @change@ @2@ \n"));
  for (const char *table : {"db.storagesh", "db.storage", "db.storagesx"}) {
    ASSERT_TRUE(right_->Put(table, {})) << table;
  }
  const std::string sources[] = {e2e::Dump(left_->Dir()),
                                 e2e::Dump(right_->Dir())};

  e2e::ProgramResult r = Run({"-t", "offset", "-v", "0", "-S", "none"});
  EXPECT_EQ(r.status, 0) << r.out;
  std::map<std::string, int> rejected = e2e::RowsPerTable(Rejects());
  std::string lines;
  for (const std::string &table : kUnrebuilt) {
    int held = 0;
    for (const std::string &source : sources) {
      held += e2e::RowsPerTable(source)[table];
    }
    ASSERT_GT(held, 0) << table;
    EXPECT_EQ(rejected[table], held) << table;
    rejected.erase(table);
    lines += "quillfuse warning:\n\t" + std::to_string(held) + " row(s) of " +
             table +
             " were written to rejects.jnl: the merge does not take the "
             "table, and no re-run upgrade step rebuilds it.\n";
  }
  EXPECT_TRUE(rejected.empty()) << Rejects();
  EXPECT_EQ(r.out, lines + e2e::kUpgradeSteps);
  for (const std::string &table : kUnrebuilt) {
    EXPECT_EQ(e2e::RowsPerTable(e2e::Dump(out_->Dir()))[table], 0) << table;
  }
  // The output's upgrade records are the run's own.
  EXPECT_EQ(OutRows("db.upgrades", {"UPseq"}), (Rows{"15", "31"}));
  EXPECT_EQ(OutRows("db.upgrades.rp", {"UPseq"}), Rows{});
}

// Graph index rows of both sides are left out of the output (their ids are
// each server's own series); without -f, whose force line says it, they go
// to the rejects journal with a count line.
TEST_F(TableMergeTest, GraphIndexRowsOfBothSidesGoToTheRejects) {
  OneChangeEach();
  ASSERT_TRUE(left_->Replay(
      "@pv@ 2 @db.graphindex@ 2 @//depot/l/f8@ 1700000064 "
      "a300000000000000000000000000000000000000 "
      "a600000000000000000000000000000000000000 10 10 0 @l-oid@ \n"));
  ASSERT_TRUE(right_->Replay(
      "@pv@ 2 @db.graphindex@ 0 @//depot/r/f1@ 1700000028 "
      "b200000000000000000000000000000000000000 "
      "b200000000000000000000000000000000000000 11 11 0 @r-oid@ \n"));

  e2e::ProgramResult r = Run({"-t", "offset", "-v", "0", "-S", "none"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(OutRows("db.graphindex", {"GIname"}), Rows{});
  EXPECT_EQ(e2e::RowsPerTable(Rejects()),
            (std::map<std::string, int>{{"db.graphindex", 2}}))
      << Rejects();
  EXPECT_EQ(r.out,
            "quillfuse warning:\n\t2 row(s) of db.graphindex were written to "
            "rejects.jnl: both sides hold graph index data, which the merge "
            "does not combine.\n" +
                std::string(e2e::kUpgradeSteps));
}

// Form definitions (the "db.bodtext" rows that are no job's) of one key on
// both sides: the right one replaces the left one, which goes to the
// rejects journal with the replaced-row warning; the counter of field codes
// handed out keeps the larger value, so that no code either side gave a
// field is handed out again.
TEST_F(TableMergeTest, SpecDefinitionsBothSidesHoldLeaveNoRowUnsaid) {
  struct Case {
    std::string left_code, right_code;
    std::string kept;       // the output's counter
    bool left_counter_out;  // which counter went to the rejects
  };
  const Case kCases[] = {
      {"10005", "10002", "10005", false},
      {"10002", "10005", "10005", true},
  };
  const std::string kReplaced =
      " with other values, which replaces it. Rejecting the replaced row.\n";
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.left_code + " " + c.right_code);
    ASSERT_NO_FATAL_FAILURE(NewSources());
    ASSERT_NO_FATAL_FAILURE(NewOutput());
    OneChangeEach();
    ASSERT_TRUE(left_->Replay(
        "@pv@ 1 @db.bodtext@ @client@ 2 0 @Client:301;LeftField:10005;;@ \n"
        "@pv@ 1 @db.bodtext@ @globalMaxFieldCode@ 3 0 @" +
        c.left_code +
        "@ \n@pv@ 1 @db.bodtext@ @stream@ 2 0 @Stream:701;;@ \n"));
    ASSERT_TRUE(right_->Replay(
        "@pv@ 1 @db.bodtext@ @client@ 2 0 @Client:301;RightField:10002;;@ \n"
        "@pv@ 1 @db.bodtext@ @globalMaxFieldCode@ 3 0 @" +
        c.right_code +
        "@ \n@pv@ 1 @db.bodtext@ @stream@ 2 0 @Stream:701;;@ \n"));

    e2e::ProgramResult r = Run({"-t", "offset", "-v", "0", "-S", "none"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string left_over =
        "quillfuse warning:\n\tA db.bodtext row of "
        "database " +
        left_->Dir() + " has the key of a row of database " + right_->Dir() +
        kReplaced;
    const std::string right_over =
        "quillfuse warning:\n\tA db.bodtext row of "
        "database " +
        right_->Dir() + " has the key of a row of database " + left_->Dir() +
        kReplaced;
    const std::string counts =
        c.left_counter_out
            ? "quillfuse warning:\n\t2 row(s) of the left side were replaced "
              "by right rows of the same key with other values and were "
              "written to rejects.jnl.\n"
            : "quillfuse warning:\n\t1 row(s) of the left side were replaced "
              "by right rows of the same key with other values and were "
              "written to rejects.jnl.\nquillfuse warning:\n\t1 row(s) of the "
              "right side were replaced by left rows of the same key with "
              "other values and were written to rejects.jnl.\n";
    EXPECT_EQ(r.out, left_over + (c.left_counter_out ? left_over : right_over) +
                         counts + e2e::kUpgradeSteps);
    EXPECT_EQ(
        OutRows("db.bodtext", {"BTkey", "BTattr", "BTtext"}),
        (Rows{"client 2 Client:301;RightField:10002;;",
              "globalMaxFieldCode 3 " + c.kept, "stream 2 Stream:701;;"}));
    // The rows alike on both sides are one row; the others are each in
    // the output or in the rejects.
    const std::string rejects = Rejects();
    EXPECT_EQ(e2e::RowsPerTable(rejects),
              (std::map<std::string, int>{{"db.bodtext", 2}}));
    EXPECT_NE(rejects.find("@client@ 2 0 @Client:301;LeftField:10005;;@"),
              std::string::npos)
        << rejects;
    EXPECT_NE(
        rejects.find("@globalMaxFieldCode@ 3 0 @" +
                     (c.left_counter_out ? c.left_code : c.right_code) + "@"),
        std::string::npos)
        << rejects;
  }
}

// Configuration rows of the side not chosen are renamed "right-<server>"
// (-cl, and -f by default) or "left-<server>" (-cr); a row of that name
// the chosen side holds already (the output of an earlier merge) is
// replaced by the renamed one and goes to the rejects journal with the
// replaced-row warning.
TEST_F(TableMergeTest, ConfigurationRowsOfARenamedServerNameAreNotLost) {
  struct Case {
    std::vector<std::string> options;
    bool left_chosen;
    Rows config;  // CFsname CFname CFvalue
  };
  const Case kCases[] = {
      {{"-cl"},
       true,
       {"any net.tcpsize 256k", "right-any net.tcpsize 1m",
        "right-left-any net.tcpsize 2m"}},
      {{"-f"},
       true,
       {"any net.tcpsize 256k", "right-any net.tcpsize 1m",
        "right-left-any net.tcpsize 2m"}},
      {{"-cr"},
       false,
       {"any net.tcpsize 1m", "left-any net.tcpsize 256k",
        "left-right-any net.tcpsize 512k"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.options[0]);
    ASSERT_NO_FATAL_FAILURE(NewSources());
    ASSERT_NO_FATAL_FAILURE(NewOutput());
    OneChangeEach();
    ASSERT_TRUE(left_->Replay(
        "@pv@ 1 @db.config@ @any@ @net.tcpsize@ @256k@ \n"
        "@pv@ 1 @db.config@ @right-any@ @net.tcpsize@ @512k@ \n"
        "@pv@ 1 @db.configh@ @any@ @net.tcpsize@ 1 1700000000 @lsvr@ @lu@ "
        "@@ @256k@ @@ \n"
        "@pv@ 1 @db.configh@ @right-any@ @net.tcpsize@ 1 1700000000 @lsvr@ "
        "@lu@ @@ @512k@ @@ \n"));
    ASSERT_TRUE(right_->Replay(
        "@pv@ 1 @db.config@ @any@ @net.tcpsize@ @1m@ \n"
        "@pv@ 1 @db.config@ @left-any@ @net.tcpsize@ @2m@ \n"
        "@pv@ 1 @db.configh@ @any@ @net.tcpsize@ 1 1700000000 @lsvr@ @ru@ "
        "@@ @1m@ @@ \n"
        "@pv@ 1 @db.configh@ @left-any@ @net.tcpsize@ 1 1700000000 @lsvr@ "
        "@ru@ @@ @2m@ @@ \n"));
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"-t", "offset", "-v", "0", "-S", "none"});
    e2e::ProgramResult r = Run(options);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string &kept = c.left_chosen ? left_->Dir() : right_->Dir();
    const std::string &renamed = c.left_chosen ? right_->Dir() : left_->Dir();
    std::string lines;
    for (const char *table : {"db.config", "db.configh"}) {
      lines += "quillfuse warning:\n\tA " + std::string(table) +
               " row of database " + kept +
               " has the key of a row of database " + renamed +
               " with other values, which replaces it. Rejecting the "
               "replaced row.\n";
    }
    lines += "quillfuse warning:\n\t2 row(s) of the " +
             std::string(c.left_chosen ? "left side were replaced by right"
                                       : "right side were replaced by left") +
             " rows of the same key with other values and were written to "
             "rejects.jnl.\n";
    EXPECT_NE(r.out.find(lines), std::string::npos) << r.out;
    EXPECT_EQ(OutRows("db.config", {"CFsname", "CFname", "CFvalue"}), c.config);
    const std::string rejects = Rejects();
    EXPECT_EQ(
        e2e::RowsPerTable(rejects),
        (std::map<std::string, int>{{"db.config", 1}, {"db.configh", 1}}));
    EXPECT_NE(rejects.find(c.left_chosen
                               ? "@db.config@ @right-any@ @net.tcpsize@ @512k@"
                               : "@db.config@ @left-any@ @net.tcpsize@ @2m@"),
              std::string::npos)
        << rejects;
  }
}

// Configuration history of a side without configuration rows: a side chosen
// with -c takes it renamed as its settings would be; with no side chosen
// (neither side holds db.config rows, so the check passes) the rows go to
// the rejects journal with a line, rather than vanish.
TEST_F(TableMergeTest, ConfigurationHistoryWithoutSettingsIsNotLost) {
  const std::string kHistory =
      "@pv@ 1 @db.configh@ @CXsname-K2@ @l-CXname-2@ 3 1700000064 @lsvr2@ "
      "@amy@ @old@ @new@ @cmt@ ";
  struct Case {
    std::vector<std::string> options;
    Rows history;  // CXsname CXname CXnvalue
    bool rejected;
  };
  const Case kCases[] = {
      {{"-jr"}, {}, true},
      {{"-cl"}, {"CXsname-K2 l-CXname-2 new"}, false},
      {{"-cr"}, {"left-CXsname-K2 l-CXname-2 new"}, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.options[0]);
    ASSERT_NO_FATAL_FAILURE(NewSources());
    ASSERT_NO_FATAL_FAILURE(NewOutput());
    OneChangeEach();
    ASSERT_TRUE(left_->Replay(kHistory + "\n"));
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"-t", "append", "-v", "0", "-S", "none"});
    e2e::ProgramResult r = Run(options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              (c.rejected ? "quillfuse warning:\n\t1 row(s) of db.configh were "
                            "written to rejects.jnl: neither side holds server "
                            "configuration data, so no side was chosen to take "
                            "its history from (-cl or -cr chooses one).\n"
                          : "") +
                  e2e::kUpgradeSteps);
    EXPECT_EQ(OutRows("db.configh", {"CXsname", "CXname", "CXnvalue"}),
              c.history);
    if (c.rejected) {
      EXPECT_EQ(Rejects().find(kHistory + "\r\n"), 0u) << Rejects();
    } else {
      EXPECT_EQ(Rejects(), "");
    }
  }
}

}  // namespace
