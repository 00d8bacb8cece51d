// Whole runs over rows that an option leaves out of the merge: the jobs of
// the side -jl or -jr does not take, a user's code-review record of the
// side -ul or -ur does not keep, code-review records whose attachment files
// left with their depot under -f, the attributes that only left-out
// code-review rows name under -sl or -sr, and the code-review properties
// every -s option drops. Each goes to "rejects.jnl" as its source holds it
// and the run says how many; every run checks that the rows of every table
// add up (left + right - rejected = output) and that the sources are left
// as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/mergeroots.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"

namespace leftoutrows_test {

namespace fs = std::filesystem;
using Counts = std::map<std::string, int>;

// Each source's counters and its changelist 1 by its own user.
std::string Head(const std::string &user) {
  return "@pv@ 1 @db.counters@ @change@ @1@ \n"
         "@pv@ 1 @db.counters@ @upgrade@ @60@ \n"
         "@pv@ 7 @db.change@ 1 1 @@ @" +
         user + "@ 1 1 @" + user + " 1@ @@ @@ @@ 0 0 @@ \n";
}

// The lines of journal text that hold rows ("@pv@ ..."), each without its
// line end.
std::set<std::string> RowLines(const std::string &journal) {
  std::set<std::string> rows;
  std::istringstream lines(journal);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, 5, "@pv@ ") == 0) rows.insert(line);
  }
  return rows;
}

class LeftOutRowsTest : public e2e::MergeRootsTest {
 protected:
  struct Merged {
    e2e::ProgramResult run;
    std::string out;
    std::set<std::string> rejected;  // the rows of rejects.jnl
  };

  // Fresh sources from journal text, with archives for the attachment
  // revisions of each (paths below the root, ",v" included).
  void Sources(const std::string &left, const std::string &right,
               const std::vector<std::string> &left_archives = {},
               const std::vector<std::string> &right_archives = {}) {
    ASSERT_NO_FATAL_FAILURE(NewSources());
    ASSERT_TRUE(left_->Replay(left));
    ASSERT_TRUE(right_->Replay(right));
    for (const auto &[root, archives] :
         {std::pair{left_.get(), left_archives},
          std::pair{right_.get(), right_archives}}) {
      for (const std::string &archive : archives) {
        const fs::path path = root->Dir() + "/" + archive;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "head 1.1;\n";
      }
    }
  }

  // Runs into a fresh output root; checks that the sources are unchanged
  // and that every table's rows add up, but those of the tables whose rows
  // the run drops with a line of their own (dropped).
  Merged Merge(const std::vector<std::string> &options,
               const std::set<std::string> &dropped = {}) {
    const std::string before[] = {e2e::Dump(left_->Dir()),
                                  e2e::Dump(right_->Dir())};
    NewOutput();
    Merged m;
    m.run = Run(options);
    EXPECT_EQ(m.run.status, 0) << m.run.out << m.run.err;
    m.out = e2e::DumpWithoutUpgrades(out_->Dir());
    const std::string rejects = Rejects();
    m.rejected = RowLines(rejects);
    EXPECT_EQ(e2e::Dump(left_->Dir()), before[0]);
    EXPECT_EQ(e2e::Dump(right_->Dir()), before[1]);
    const Counts l = e2e::RowsPerTable(before[0]),
                 r = e2e::RowsPerTable(before[1]), o = e2e::RowsPerTable(m.out),
                 x = e2e::RowsPerTable(rejects);
    std::set<std::string> tables;
    for (const Counts *c : {&l, &r, &o, &x}) {
      for (const auto &[table, n] : *c) tables.insert(table);
    }
    // The counters the merge governs, and the upgrade steps' own rows.
    tables.erase("db.counters");
    tables.erase("db.upgrades");
    for (const std::string &table : dropped) tables.erase(table);
    for (const std::string &table : tables) {
      auto n = [&](const Counts &c) {
        auto it = c.find(table);
        return it == c.end() ? 0 : it->second;
      };
      EXPECT_EQ(n(l) + n(r) - n(x), n(o)) << table << "\n" << rejects;
    }
    return m;
  }

  static void ExpectLine(const Merged &m, const std::string &line) {
    EXPECT_NE(m.run.out.find("quillfuse warning:\n\t" + line + "\n"),
              std::string::npos)
        << m.run.out;
  }
};

// -jl and -jr: the other side's job, its texts, its fix and its index entry
// go to rejects.jnl with a count, as the source holds them; the taken
// side's job is merged.
TEST_F(LeftOutRowsTest, JobsOfTheSideNotTakenGoToRejects) {
  const std::string kLeftJob = "@pv@ 1 @db.job@ @job000001@ @lu@ 1 0 @l job@ ";
  const std::string kRightRows[] = {
      "@pv@ 1 @db.job@ @job000001@ @ru@ 1 0 @r job@ ",
      "@pv@ 1 @db.bodtext@ @job000001@ 105 0 @right job text@ ",
      "@pv@ 2 @db.fix@ @job000001@ 1 1700000300 @closed@ @rws@ @ru@ ",
      "@pv@ 0 @db.ixtext@ @right@ 105 @job000001@ ",
  };
  std::string right = Head("ru");
  for (const std::string &row : kRightRows) right += row + "\n";
  ASSERT_NO_FATAL_FAILURE(Sources(Head("lu") + kLeftJob + "\n", right));

  const struct {
    const char *option;
    std::set<std::string> rejected;
    std::string line;
    std::string kept;  // the job row the output holds
  } kCases[] = {
      {"-jl",
       {kRightRows[0], kRightRows[1], kRightRows[2], kRightRows[3]},
       "4 row(s) of job data of the right side were not merged and were "
       "written to rejects.jnl.",
       kLeftJob},
      // The right job takes the offset.
      {"-jr",
       {kLeftJob},
       "1 row(s) of job data of the left side were not merged and were "
       "written to rejects.jnl.",
       "@pv@ 1 @db.job@ @job010001@ @ru@ 1 0 @r job@ "},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.option);
    const Merged m = Merge({"-t", "offset", "-S", "none", c.option});
    EXPECT_EQ(m.rejected, c.rejected);
    ExpectLine(m, c.line);
    EXPECT_NE(m.out.find(c.kept + "\n"), std::string::npos) << m.out;
  }
}

// -ur and -ul: the code-review record of a user both sides hold follows the
// user record the run keeps; the other side's goes to rejects.jnl with that
// user's record, counted with it.
TEST_F(LeftOutRowsTest, UserReviewRecordFollowsTheKeptUser) {
  const std::string kUser[] = {
      "@pv@ 8 @db.user@ @ann@ @ann@@l@ @@ 1700000000 1700000500 @Ann L@ @@ "
      "0 @@ 0 0 0 0 0 0 ",
      "@pv@ 8 @db.user@ @ann@ @ann@@r@ @@ 1700000000 1700000500 @Ann R@ @@ "
      "0 @@ 0 0 0 0 0 0 "};
  const std::string kRecord[] = {
      R"(@pv@ 1 @db.nameval@ @vetra-user-ann@ @{"follows":{"user":["bob"]}}@ )",
      R"(@pv@ 1 @db.nameval@ @vetra-user-ann@ )"
      R"(@{"follows":{"user":["carl"]},"right":true}@ )"};
  ASSERT_NO_FATAL_FAILURE(
      Sources(Head("lu") + kUser[0] + "\n" + kRecord[0] + "\n",
              Head("ru") + kUser[1] + "\n" + kRecord[1] + "\n"));
  const struct {
    const char *option;
    int kept;  // the side whose user and record stay
    const char *side;
  } kCases[] = {{"-ur", 1, "right"}, {"-ul", 0, "left"}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.option);
    const Merged m = Merge({"-t", "offset", "-S", "none", "-sb", c.option});
    const int other = 1 - c.kept;
    EXPECT_EQ(m.rejected,
              (std::set<std::string>{kUser[other], kRecord[other]}));
    EXPECT_NE(m.out.find(kUser[c.kept] + "\n"), std::string::npos) << m.out;
    EXPECT_NE(m.out.find(kRecord[c.kept] + "\n"), std::string::npos) << m.out;
    ExpectLine(m, std::string("2 row(s) of 1 user(s) that both sides hold "
                              "were written to rejects.jnl: the run keeps "
                              "the ") +
                      c.side + " side's user records.");
  }
}

// -f blasts the right ".vetra" depot for a left one of another type, with
// the attachment revision: the attachment's record and its index entry go
// with the file instead of naming one the output lacks. A comment that
// mentions the attachment in its text stays, as its text does.
TEST_F(LeftOutRowsTest, AttachmentRecordsLeaveWithTheirFiles) {
  const std::string kFile = "//.vetra/attachments/1/a.png";
  const std::string kRevision =
      "@pv@ 10 @db.rev@ @" + kFile +
      "@ 1 0 0 1 1700000001 1700000000 00000000000000000000000000000000 5 0 "
      "0 @" +
      kFile + "@ @1.1@ 0 ";
  const std::string kRecord =
      R"(@pv@ 1 @db.nameval@ @vetra-attachment-0000000001@ @{"depotFile":")" +
      kFile + R"(","references":{"comment":[1]}}@ )";
  const std::string kEntry =
      "@pv@ 0 @db.ixtext@ @31@ 1201 @vetra-attachment-0000000001@ ";
  ASSERT_NO_FATAL_FAILURE(Sources(
      Head("lu") + "@pv@ 2 @db.depot@ @.vetra@ 0 @@ @.vetra/...@ @@ \n" +
          R"(@pv@ 1 @db.nameval@ @vetra-comment-0000000005@ @{"body":"l"}@ )" +
          "\n",
      Head("ru") + "@pv@ 2 @db.depot@ @.vetra@ 3 @@ @.vetra/...@ @@ \n" +
          kRevision + "\n" + kRecord + "\n" + kEntry + "\n" +
          R"(@pv@ 1 @db.nameval@ @vetra-comment-0000000001@ )"
          R"(@{"body":"see //.vetra/attachments/0000000001-a.png"}@ )"
          "\n",
      {}, {".vetra/attachments/1/a.png,v"}));
  // The blasted depot's row leaves with its force-log line.
  const Merged m =
      Merge({"-t", "offset", "-S", "none", "-sb", "-f"}, {"db.depot"});
  EXPECT_NE(e2e::FileText(out_->Dir() + "/quillfuse-force.log")
                .find("depot '.vetra': kept left-side depot (type local), "
                      "blasted conflicting right-side depot (type stream); "
                      "its rows went to rejects.jnl: 1 of db.rev\r\n"),
            std::string::npos);
  EXPECT_EQ(m.rejected, (std::set<std::string>{kRevision, kRecord, kEntry}));
  EXPECT_EQ(m.out.find("vetra-attachment-"), std::string::npos) << m.out;
  EXPECT_NE(m.out.find("see //.vetra/attachments/"), std::string::npos)
      << m.out;
  ExpectLine(m,
             "2 row(s) of Vetra data of the right side name attachment files "
             "that left the merge with their depot and were written to "
             "rejects.jnl.");
  EXPECT_FALSE(fs::exists(out_->Dir() + "/.vetra/attachments/1/a.png,v"));
}

// -sr leaves out the left attachment revision and its change index row:
// the attributes of the traitlot only they name go with them. A traitlot
// that a revision which stays names too stays.
TEST_F(LeftOutRowsTest, TraitsOnlyLeftOutRowsNameGoWithThem) {
  const std::string kFile = "//.vetra/attachments/1/a.png";
  const std::string kRevision =
      "@pv@ 10 @db.rev@ @" + kFile +
      "@ 1 0 0 1 1700000001 1700000000 00000000000000000000000000000000 5 1 "
      "0 @" +
      kFile + "@ @1.1@ 0 ";
  const std::string kIndex = "@pv@ 1 @db.revcx@ 1 @" + kFile + "@ 1 0 ";
  const std::string kRecord =
      R"(@pv@ 1 @db.nameval@ @vetra-attachment-0000000001@ @{"depotFile":")" +
      kFile + R"("}@ )";
  const std::string kTraits = "@pv@ 1 @db.traits@ 1 @owner@ 0 5 YWxpY2U ";
  const std::string kRight =
      Head("ru") +
      R"(@pv@ 1 @db.nameval@ @vetra-comment-0000000001@ @{"body":"r"}@ )" +
      "\n";
  const struct {
    const char *what;
    std::string also;  // another left row
    bool traits_leave;
  } kCases[] = {
      {"only the attachment names it", "", true},
      {"a depot file names it too",
       "@pv@ 10 @db.rev@ @//depot/x@ 1 0 0 1 1700000001 1700000000 "
       "00000000000000000000000000000000 5 1 0 @//depot/x@ @1.1@ 0 \n",
       false},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(
        Sources(Head("lu") + kRevision + "\n" + kIndex + "\n" + kRecord + "\n" +
                    kTraits + "\n" + c.also,
                kRight, {".vetra/attachments/1/a.png,v"}, {}));
    const Merged m = Merge({"-t", "offset", "-S", "none", "-sr"});
    std::set<std::string> rejected = {kRevision, kIndex, kRecord};
    if (c.traits_leave) rejected.insert(kTraits);
    EXPECT_EQ(m.rejected, rejected);
    EXPECT_EQ(m.out.find(kTraits + "\n") != std::string::npos, !c.traits_leave)
        << m.out;
    ExpectLine(m, std::to_string(rejected.size()) +
                      " row(s) of Vetra data of the left side were not "
                      "merged and were written to rejects.jnl.");
  }
}

// Every -s option drops the code-review properties of both sides: they go
// to rejects.jnl, and a line counts them. Without one they are merged.
TEST_F(LeftOutRowsTest, ReviewPropertiesGoToRejectsCounted) {
  const std::string kProperty[] = {
      "@pv@ 1 @db.property@ @ZQ.Vetra.left@ 1 0 @@ @lv@ 1700000000 @admin@ ",
      "@pv@ 1 @db.property@ @ZQ.Vetra.right@ 1 0 @@ @rv@ 1700000000 "
      "@admin@ "};
  // Each side holds code-review data, as -sl, -sb and -sr require.
  ASSERT_NO_FATAL_FAILURE(Sources(
      Head("lu") + kProperty[0] + "\n" +
          R"(@pv@ 1 @db.nameval@ @vetra-comment-0000000001@ @{"body":"l"}@ )" +
          "\n",
      Head("ru") + kProperty[1] + "\n" +
          R"(@pv@ 1 @db.nameval@ @vetra-comment-0000000002@ @{"body":"r"}@ )" +
          "\n"));
  for (const char *option : {"-sl", "-sb", "-sz", "-sr"}) {
    SCOPED_TRACE(option);
    // -sz drops the code-review keys with the line that says it will not
    // merge them.
    const bool sz = std::string(option) == "-sz";
    const Merged m = Merge(
        {"-t", "offset", "-S", "none", option},
        sz ? std::set<std::string>{"db.nameval"} : std::set<std::string>{});
    if (sz) {
      ExpectLine(m, "Will not merge Vetra data found on the left side.");
    }
    for (const std::string &property : kProperty) {
      EXPECT_EQ(m.rejected.count(property), 1u) << property;
      EXPECT_EQ(m.out.find(property), std::string::npos) << m.out;
    }
    ExpectLine(m,
               "2 row(s) of Vetra properties (names beginning ZQ.Vetra) were "
               "not merged and were written to rejects.jnl.");
  }
  const Merged plain = Merge({"-t", "offset", "-S", "none"});
  EXPECT_EQ(plain.rejected, std::set<std::string>{});
  for (const std::string &property : kProperty) {
    EXPECT_NE(plain.out.find(property + "\n"), std::string::npos) << plain.out;
  }
  EXPECT_EQ(plain.run.out.find("Vetra properties"), std::string::npos);
}

}  // namespace leftoutrows_test
