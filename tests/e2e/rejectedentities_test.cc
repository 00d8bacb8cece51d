// Whole runs over sources whose right side holds an entity that meets
// another one in the merge: a changelist or job that keeps a number or name
// the left side holds (-t offset -o 0), or a job whose new name is another
// job's under the case mode. Every right row that names such an entity must
// go to "rejects.jnl" with it, never be written under the entity it met;
// per table, left + right - rejected = output, and the sources stay as they
// were.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/mergeroots.h"
#include "tests/support/rootbuilder.h"

namespace {

using e2e::Rows;
using Counts = std::map<std::string, int>;

// The lines of journal text that hold needle.
Rows LinesWith(const std::string &journal, const std::string &needle) {
  Rows found;
  std::istringstream lines(journal);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

// Whether rejects holds one job with its fix, text and index entry, and
// nothing else, each of the four lines holding needle.
testing::AssertionResult RejectsOneJob(const std::string &rejects,
                                       const std::string &needle) {
  const Counts kJobRows = {
      {"db.job", 1}, {"db.fix", 1}, {"db.bodtext", 1}, {"db.ixtext", 1}};
  if (e2e::RowsPerTable(rejects) != kJobRows) {
    return testing::AssertionFailure() << "rows per table differ:\n" << rejects;
  }
  const size_t lines = LinesWith(rejects, needle).size();
  if (lines != 4) {
    return testing::AssertionFailure()
           << lines << " lines hold " << needle << ":\n"
           << rejects;
  }
  return testing::AssertionSuccess();
}

class RejectedEntitiesTest : public e2e::MergeRootsTest {
 protected:
  // A root as journal text (qf-root2jnl).
  static std::string Dump(const RootBuilder &root) {
    e2e::ProgramResult dump = e2e::RunProgram(QF_ROOT2JNL, {root.Dir()}, "");
    EXPECT_EQ(dump.status, 0) << dump.err;
    return dump.out;
  }

  static void Put(RootBuilder *root, const std::string &table,
                  const RootBuilder::Values &values) {
    ASSERT_TRUE(root->Put(table, values)) << table;
  }

  static void Counters(RootBuilder *root, const std::string &change,
                       const std::string &job) {
    ASSERT_NO_FATAL_FAILURE(Counter(root, "change", change));
    ASSERT_NO_FATAL_FAILURE(Counter(root, "job", job));
    ASSERT_NO_FATAL_FAILURE(Counter(root, "upgrade", "60"));
  }

  // A changelist with its description, and one revision of file in it.
  static void Change(RootBuilder *root, const std::string &change,
                     const std::string &key, const std::string &file,
                     const std::string &traitlot = "0") {
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.change",
                                {{"CHchange", change},
                                 {"CHkey", key},
                                 {"CHdate", "100"},
                                 {"CHstatus", "1"},
                                 {"CHdesc", file}}));
    ASSERT_NO_FATAL_FAILURE(
        Put(root, "db.desc", {{"DEkey", key}, {"DEdesc", file}}));
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.rev",
                                {{"REdfile", file},
                                 {"RErev", "1"},
                                 {"REchange", change},
                                 {"REtraitlot", traitlot},
                                 {"REafile", file},
                                 {"REarev", "1." + change},
                                 {"REatype", "1"}}));
    ASSERT_NO_FATAL_FAILURE(
        Put(root, "db.revcx",
            {{"RXchange", change}, {"RXdfile", file}, {"RXrev", "1"}}));
  }

  // A job with its text, index entry and a fix in change.
  static void Job(RootBuilder *root, const std::string &job,
                  const std::string &change) {
    ASSERT_NO_FATAL_FAILURE(
        Put(root, "db.job", {{"JOjob", job}, {"JOdesc", job}}));
    ASSERT_NO_FATAL_FAILURE(
        Put(root, "db.fix", {{"FXjob", job}, {"FXchange", change}}));
    ASSERT_NO_FATAL_FAILURE(
        Put(root, "db.bodtext",
            {{"BTkey", job}, {"BTattr", "105"}, {"BTtext", "t"}}));
    ASSERT_NO_FATAL_FAILURE(
        Put(root, "db.ixtext",
            {{"ITword", "t"}, {"ITattr", "105"}, {"ITvalue", job}}));
  }

  // Runs the merge with options and checks the row counts of every table
  // the sources hold (but the counters, which the merge computes) and that
  // the sources are unchanged; returns the run with the output and the
  // rejects as journal text. dropped: the right rows per table that a rule
  // drops with a line of its own, neither written nor rejected.
  struct Merged {
    e2e::ProgramResult run;
    std::string out, rejects;
  };
  Merged MergeAndCount(const std::vector<std::string> &options,
                       const Counts &dropped = {}) {
    const std::string left = Dump(*left_), right = Dump(*right_);
    Merged m;
    m.run = Run(options);
    m.out = Dump(*out_);
    m.rejects = Rejects();
    EXPECT_EQ(Dump(*left_), left);
    EXPECT_EQ(Dump(*right_), right);
    if (m.run.status != 0) return m;
    const Counts l = e2e::RowsPerTable(left), r = e2e::RowsPerTable(right),
                 o = e2e::RowsPerTable(m.out), x = e2e::RowsPerTable(m.rejects);
    std::set<std::string> tables;
    for (const Counts *c : {&l, &r}) {
      for (const auto &[table, n] : *c) tables.insert(table);
    }
    tables.erase("db.counters");
    for (const std::string &table : tables) {
      auto n = [&](const Counts &c) {
        auto it = c.find(table);
        return it == c.end() ? 0 : it->second;
      };
      EXPECT_EQ(n(l) + n(r) - n(x) - n(dropped), n(o)) << table << "\n"
                                                       << m.run.out;
    }
    return m;
  }
};

TEST_F(RejectedEntitiesTest,
       ExplicitZeroOffsetRejectsTheRowsOfCollidingEntities) {
  // Left changes 5 and 7, job000042. Right change 7 meets left 7 by its
  // number, right 9 (pending as 5) by its key; right 8 and job000043 meet
  // nothing. Traitlot 3 is named only by a revision of change 7, traitlot
  // 4 by one of change 8 as well.
  ASSERT_NO_FATAL_FAILURE(Counters(left_.get(), "7", "42"));
  ASSERT_NO_FATAL_FAILURE(Counters(right_.get(), "9", "43"));
  ASSERT_NO_FATAL_FAILURE(Change(left_.get(), "5", "5", "//depot/l/a"));
  ASSERT_NO_FATAL_FAILURE(Change(left_.get(), "7", "7", "//depot/l/b"));
  ASSERT_NO_FATAL_FAILURE(Job(left_.get(), "job000042", "7"));
  ASSERT_NO_FATAL_FAILURE(Change(right_.get(), "7", "7", "//depot/r/a", "3"));
  ASSERT_NO_FATAL_FAILURE(Change(right_.get(), "8", "8", "//depot/r/b", "4"));
  ASSERT_NO_FATAL_FAILURE(Change(right_.get(), "9", "5", "//depot/r/c"));
  for (const char *file : {"//depot/r/a", "//depot/r/b"}) {
    ASSERT_NO_FATAL_FAILURE(Put(right_.get(), "db.rev",
                                {{"REdfile", file},
                                 {"RErev", "2"},
                                 {"REchange", "8"},
                                 {"REtraitlot", "4"},
                                 {"REafile", file},
                                 {"REarev", "1.8"},
                                 {"REatype", "1"}}));
  }
  for (const char *traitlot : {"3", "4"}) {
    ASSERT_NO_FATAL_FAILURE(Put(
        right_.get(), "db.traits",
        {{"TTtraitlot", traitlot}, {"TTname", "kind"}, {"TTvalue", traitlot}}));
  }
  ASSERT_NO_FATAL_FAILURE(Job(right_.get(), "job000042", "8"));
  ASSERT_NO_FATAL_FAILURE(Job(right_.get(), "job000043", "7"));
  ASSERT_NO_FATAL_FAILURE(Put(right_.get(), "db.integed",
                              {{"INtfile", "//depot/r/b"},
                               {"INffile", "//depot/r/a"},
                               {"INchange", "7"}}));
  for (const auto &[label, at] : {std::pair{"rel7", "@7"}, {"rel8", "@8"}}) {
    ASSERT_NO_FATAL_FAILURE(
        Put(right_.get(), "db.domain",
            {{"DOname", label}, {"DOtype", "108"}, {"DOextra", at}}));
  }

  const Merged m =
      MergeAndCount({"-t", "offset", "-o", "0", "-S", "none", "-v", "1"});
  ASSERT_EQ(m.run.status, 0) << m.run.out;

  // What the output holds of changes 5 and 7 and of job000042 is the left
  // side's; of the right side only change 8, job000043's job row (its fix
  // is in change 7) and the rows of traitlot 4 remain.
  EXPECT_EQ(OutRows("db.change", {"CHchange", "CHdesc"}),
            (Rows{"8 //depot/r/b", "7 //depot/l/b", "5 //depot/l/a"}));
  EXPECT_EQ(OutRows("db.rev", {"REdfile", "RErev", "REchange"}),
            (Rows{"//depot/l/a 1 5", "//depot/l/b 1 7", "//depot/r/a 2 8",
                  "//depot/r/b 2 8", "//depot/r/b 1 8"}));
  EXPECT_EQ(OutRows("db.revcx", {"RXchange", "RXdfile"}),
            (Rows{"8 //depot/r/b", "7 //depot/l/b", "5 //depot/l/a"}));
  EXPECT_EQ(OutRows("db.fix", {"FXjob", "FXchange"}), (Rows{"job000042 7"}));
  EXPECT_EQ(OutRows("db.job", {"JOjob"}), (Rows{"job000042", "job000043"}));
  EXPECT_EQ(OutRows("db.bodtext", {"BTkey"}), (Rows{"job000042", "job000043"}));
  EXPECT_EQ(OutRows("db.traits", {"TTtraitlot", "TTvalue"}).size(), 1u);
  EXPECT_EQ(OutRows("db.integed", {"INchange"}), Rows{});
  EXPECT_EQ(OutRows("db.domain", {"DOname", "DOextra"}), (Rows{"rel8 @8"}));

  // Every rejected row is the right side's.
  const Counts rejected = e2e::RowsPerTable(m.rejects);
  EXPECT_EQ(rejected, (Counts{{"db.change", 2},
                              {"db.desc", 2},
                              {"db.rev", 2},
                              {"db.revcx", 2},
                              {"db.traits", 1},
                              {"db.integed", 1},
                              {"db.domain", 1},
                              {"db.job", 1},
                              {"db.fix", 2},
                              {"db.bodtext", 1},
                              {"db.ixtext", 1}}))
      << m.rejects;
  EXPECT_EQ(LinesWith(m.rejects, "//depot/l/").size(), 0u) << m.rejects;

  const std::string right = right_->Dir();
  for (const std::string &warning :
       {"Change 7 of database " + right +
            " collides with the other side under -o 0. Rejecting.",
        "Change 9 of database " + right +
            " collides with the other side under -o 0. Rejecting.",
        "A db.rev row of database " + right +
            " belongs to change 7, which was rejected. Rejecting.",
        "A db.traits row of database " + right +
            " belongs to traitLot 3, which only rejected rows name. "
            "Rejecting.",
        "A db.fix row of database " + right +
            " belongs to job job000042, which was rejected. Rejecting.",
        "A db.domain row of database " + right +
            " belongs to change 7, which was rejected. Rejecting.",
        std::string("16 row(s) of the right side collided with left rows "
                    "under -o 0 and were written to rejects.jnl.")}) {
    EXPECT_NE(m.run.out.find("\t" + warning + "\n"), std::string::npos)
        << warning << "\n"
        << m.run.out;
  }
}

TEST_F(RejectedEntitiesTest, RenumberedJobMeetingAnotherNameUnderCaseMode) {
  // Right job000001 is renumbered job000002 (after left job000001) and
  // right JOB000002 keeps its name: one key when case is folded (mode 1),
  // two otherwise. Changes and traits ride along in every mode.
  struct Case {
    const char *type;
    int case_mode;
    bool collides;
  };
  const Case kCases[] = {
      {"append", 0, false}, {"append", 1, true}, {"append", 2, false},
      {"merge", 0, false},  {"merge", 1, true},  {"merge", 2, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " -C " + std::to_string(c.case_mode));
    left_ = std::make_unique<RootBuilder>(c.case_mode);
    right_ = std::make_unique<RootBuilder>(c.case_mode);
    NewOutput();
    ASSERT_NO_FATAL_FAILURE(Counters(left_.get(), "1", "1"));
    ASSERT_NO_FATAL_FAILURE(Counters(right_.get(), "2", "1"));
    ASSERT_NO_FATAL_FAILURE(Change(left_.get(), "1", "1", "//depot/l/a", "1"));
    ASSERT_NO_FATAL_FAILURE(Change(right_.get(), "1", "1", "//depot/r/a", "1"));
    ASSERT_NO_FATAL_FAILURE(Change(right_.get(), "2", "2", "//depot/r/b"));
    ASSERT_NO_FATAL_FAILURE(Put(left_.get(), "db.traits",
                                {{"TTtraitlot", "1"}, {"TTname", "Kind"}}));
    ASSERT_NO_FATAL_FAILURE(Put(right_.get(), "db.traits",
                                {{"TTtraitlot", "1"}, {"TTname", "kind"}}));
    ASSERT_NO_FATAL_FAILURE(Job(left_.get(), "job000001", "1"));
    ASSERT_NO_FATAL_FAILURE(Job(right_.get(), "job000001", "1"));
    ASSERT_NO_FATAL_FAILURE(Job(right_.get(), "JOB000002", "2"));

    const Merged m = MergeAndCount(
        {"-t", c.type, "-C", std::to_string(c.case_mode), "-S", "none"});
    ASSERT_EQ(m.run.status, 0) << m.run.out;
    EXPECT_EQ(OutRows("db.job", {"JOjob"}).size(), c.collides ? 2u : 3u);
    EXPECT_EQ(OutRows("db.change", {"CHchange"}).size(), 3u);
    EXPECT_EQ(OutRows("db.traits", {"TTtraitlot"}).size(), 2u);
    if (!c.collides) {
      EXPECT_EQ(m.rejects, "");
      continue;
    }
    // The renumbered job goes with its fix, text and index entry; the
    // right job that had the name stays with its own.
    EXPECT_TRUE(RejectsOneJob(m.rejects, "job000001"));
    EXPECT_EQ(OutRows("db.fix", {"FXjob"}), (Rows{"job000001", "JOB000002"}));
    const std::string right = right_->Dir();
    for (const std::string &warning :
         {"Job job000001 of database " + right +
              " would be named job000002, the name that job JOB000002 of "
              "database " +
              right + " has in the merge. Rejecting.",
          "A db.ixtext row of database " + right +
              " belongs to job job000001, which was rejected. Rejecting.",
          std::string("4 row(s) of the right side belong to jobs whose names "
                      "in the merge were other jobs' names and were written "
                      "to rejects.jnl.")}) {
      EXPECT_NE(m.run.out.find("\t" + warning + "\n"), std::string::npos)
          << warning << "\n"
          << m.run.out;
    }
  }
}

TEST_F(RejectedEntitiesTest, UnloadedRevisionsNameTheirOwnChangeOrGoWithIt) {
  // Left change 7; right 7 (meeting left 7 under -o 0) and 8. Each has a
  // revision of an unloaded file that names it.
  struct Case {
    std::vector<std::string> options;
    bool rejects;  // right change 7 and its rows go
  };
  const Case kCases[] = {
      {{"-t", "offset", "-o", "0"}, true},
      {{"-t", "merge"}, false},
      {{"-t", "append"}, false},
      {{"-t", "offset"}, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.options.size() > 2 ? "-o 0" : c.options[1]);
    ASSERT_NO_FATAL_FAILURE(NewSources());
    NewOutput();
    ASSERT_NO_FATAL_FAILURE(Counters(left_.get(), "7", "1"));
    ASSERT_NO_FATAL_FAILURE(Counters(right_.get(), "8", "1"));
    ASSERT_NO_FATAL_FAILURE(Change(left_.get(), "7", "7", "//depot/l/a"));
    ASSERT_NO_FATAL_FAILURE(Change(right_.get(), "7", "7", "//depot/r/a"));
    ASSERT_NO_FATAL_FAILURE(Change(right_.get(), "8", "8", "//depot/r/b"));
    for (const auto &[root, file, change] :
         {std::tuple{left_.get(), "//depot/l/u", "7"},
          {right_.get(), "//depot/r/u", "7"},
          {right_.get(), "//depot/r/v", "8"}}) {
      ASSERT_NO_FATAL_FAILURE(
          Put(root, "db.revux",
              {{"REdfile", file}, {"RErev", "1"}, {"REchange", change}}));
    }
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"-S", "none"});
    const Merged m = MergeAndCount(options);
    ASSERT_EQ(m.run.status, 0) << m.run.out;

    // The output number of the change whose description is file.
    std::map<std::string, std::string> number;
    for (const std::string &row :
         OutRows("db.change", {"CHdesc", "CHchange"})) {
      number[row.substr(0, row.find(' '))] = row.substr(row.find(' ') + 1);
    }
    Rows revux = {"//depot/l/u " + number["//depot/l/a"]};
    if (!c.rejects) revux.push_back("//depot/r/u " + number["//depot/r/a"]);
    revux.push_back("//depot/r/v " + number["//depot/r/b"]);
    EXPECT_EQ(OutRows("db.revux", {"REdfile", "REchange"}), revux);
    const Rows rejected = LinesWith(m.rejects, "@db.revux@");
    ASSERT_EQ(rejected.size(), c.rejects ? 1u : 0u) << m.rejects;
    if (!c.rejects) continue;
    EXPECT_NE(rejected[0].find("@//depot/r/u@"), std::string::npos)
        << rejected[0];
    const std::string warning = "\tA db.revux row of database " +
                                right_->Dir() +
                                " belongs to change 7, which was rejected. "
                                "Rejecting.\n";
    EXPECT_NE(m.run.out.find(warning), std::string::npos) << m.run.out;
  }
}

TEST_F(RejectedEntitiesTest, DroppedExtensionRevisionsTakeTheirChangeIndex) {
  // Both sides hold revisions of two extension files: the left side's stay,
  // the right side's (main.lua #1 in change 1 and #2 in change 2, old.lua
  // #1, deleted, in change 1) are dropped. Right change 2 also has a
  // revision of an extension file only the right side holds. Every table
  // whose rows describe revisions has rows of each: a dropped revision's
  // go, and so do a right head (db.revhx) and deleted head (db.revdx) of a
  // file whose right revisions went, whether or not the left side holds a
  // row of that key. The copied "db.revfs" names revisions by file and
  // revision too, without a change: a right row of a dropped revision would
  // replace the left row of its key. With case folded (-C 1) the right side spells the
  // shared files in other case and they still meet.
  const std::string kFile = "//.zq-extensions/ext/main.lua";
  const std::string kOld = "//.zq-extensions/ext/old.lua";
  const std::string kOwn = "//.zq-extensions/z";
  // A revision row beyond those of Change(); change is the side's own.
  struct Row {
    const char *table;
    bool right;
    std::string file;
    const char *rev;
    const char *change;
    bool rejected;  // a right row that must go to rejects.jnl
  };
  std::vector<Row> rows = {
      {"db.rev", false, kOld, "1", "1", false},
      {"db.revcx", false, kOld, "1", "1", false},
      {"db.revhx", false, kFile, "1", "1", false},
      {"db.revhx", false, kOld, "1", "1", false},
      {"db.rev", true, kFile, "2", "2", false},  // dropped, not rejected
      {"db.rev", true, kOld, "1", "1", false},   // dropped, not rejected
      {"db.revcx", true, kFile, "2", "2", true},
      {"db.revcx", true, kOld, "1", "1", true},
      {"db.revhx", true, kFile, "2", "2", true},  // meets the left key
      {"db.revhx", true, kOwn, "1", "2", false},
      {"db.revdx", true, kOld, "1", "1", true},  // meets no left row
  };
  for (const char *table : {"db.revtx", "db.revpx", "db.revsx", "db.revbx",
                            "db.revux", "db.revtr"}) {
    rows.push_back({table, false, kFile, "1", "1", false});
    rows.push_back({table, true, kFile, "2", "2", true});
    rows.push_back({table, true, kOwn, "1", "2", false});
  }
  struct Case {
    const char *type;
    int case_mode;
  };
  const Case kCases[] = {
      {"merge", 0}, {"append", 0}, {"offset", 0}, {"merge", 1}, {"offset", 1}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " -C " + std::to_string(c.case_mode));
    // The name of a shared file as the right side spells it.
    auto spelled = [&](const std::string &file) {
      std::string name = file;
      if (c.case_mode == 1 && file != kOwn) name.replace(17, 3, "EXT");
      return name;
    };
    left_ = std::make_unique<RootBuilder>(c.case_mode);
    right_ = std::make_unique<RootBuilder>(c.case_mode);
    ASSERT_TRUE(left_->Ok() && right_->Ok());
    NewOutput();
    ASSERT_NO_FATAL_FAILURE(Counters(left_.get(), "1", "1"));
    ASSERT_NO_FATAL_FAILURE(Counters(right_.get(), "2", "1"));
    ASSERT_NO_FATAL_FAILURE(Change(left_.get(), "1", "1", kFile));
    ASSERT_NO_FATAL_FAILURE(Change(right_.get(), "1", "1", spelled(kFile)));
    // Told apart from the left change 1 by its description.
    ASSERT_NO_FATAL_FAILURE(Put(right_.get(), "db.change",
                                {{"CHchange", "1"},
                                 {"CHkey", "1"},
                                 {"CHdate", "100"},
                                 {"CHstatus", "1"},
                                 {"CHdesc", "right"}}));
    ASSERT_NO_FATAL_FAILURE(Change(right_.get(), "2", "2", kOwn));
    for (const Row &row : rows) {
      RootBuilder *root = row.right ? right_.get() : left_.get();
      const std::string file = row.right ? spelled(row.file) : row.file;
      if (std::string(row.table) == "db.revcx") {
        ASSERT_NO_FATAL_FAILURE(Put(root, row.table,
                                    {{"RXchange", row.change},
                                     {"RXdfile", file},
                                     {"RXrev", row.rev}}));
        continue;
      }
      ASSERT_NO_FATAL_FAILURE(
          Put(root, row.table,
              {{"REdfile", file},
               {"RErev", row.rev},
               {"REchange", row.change},
               {"REafile", file},
               {"REarev", std::string("1.") + row.change},
               {"REatype", "1"}}));
    }

    // The sizes tell the sides' rows apart.
    struct Size {
      bool right;
      std::string file;
      const char *rev;
      const char *size;
    };
    const Size kSizes[] = {{false, kFile, "1", "10"},
                           {true, kFile, "1", "20"},
                           {true, kFile, "2", "30"},
                           {true, kOwn, "1", "40"}};
    for (const Size &size : kSizes) {
      ASSERT_NO_FATAL_FAILURE(
          Put(size.right ? right_.get() : left_.get(), "db.revfs",
              {{"RSdfile", size.right ? spelled(size.file) : size.file},
               {"RSrev", size.rev},
               {"RSctype", "gzip"},
               {"REcsize", size.size}}));
    }

    const Merged m = MergeAndCount(
        {"-t", c.type, "-C", std::to_string(c.case_mode), "-S", "none"},
        Counts{{"db.rev", 3}});
    ASSERT_EQ(m.run.status, 0) << m.run.out;

    // Each change's index names the revisions the output holds of it.
    std::map<std::string, std::string> number;
    for (const std::string &row :
         OutRows("db.change", {"CHdesc", "CHchange"})) {
      number[row.substr(0, row.find(' '))] = row.substr(row.find(' ') + 1);
    }
    const std::string left = number[kFile];
    const std::string right = number[kOwn];
    EXPECT_EQ(OutRows("db.rev", {"REdfile", "RErev", "REchange"}),
              (Rows{kFile + " 1 " + left, kOld + " 1 " + left,
                    kOwn + " 1 " + right}));
    Rows revcx = OutRows("db.revcx", {"RXchange", "RXdfile", "RXrev"});
    std::sort(revcx.begin(), revcx.end());
    Rows expected = {left + " " + kFile + " 1", left + " " + kOld + " 1",
                     right + " " + kOwn + " 1"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(revcx, expected);

    // The other tables: the left rows and the right rows of kOwn, each
    // under its change in the merge; the right rows of the dropped files
    // in rejects.jnl, each with its warning.
    std::map<std::string, Rows> out;
    Counts rejected = {{"db.revcx", 1},  // Change()'s row of right kFile#1
                       {"db.revfs", 2}};
    std::vector<std::string> warnings = {
        "db.revcx " + spelled(kFile) + "#1", "db.revfs " + spelled(kFile) + "#1",
        "db.revfs " + spelled(kFile) + "#2"};
    for (const Row &row : rows) {
      const std::string table = row.table;
      if (row.rejected) {
        ++rejected[table];
        warnings.push_back(table + " " + spelled(row.file) + "#" + row.rev);
      }
      if (table == "db.rev" || table == "db.revcx" || row.rejected ||
          (row.right && row.file != kOwn)) {
        continue;
      }
      out[table].push_back(row.file + " " + row.rev + " " +
                           (row.right ? right : left));
    }
    for (auto &[table, want] : out) {
      SCOPED_TRACE(table);
      std::sort(want.begin(), want.end());
      EXPECT_EQ(OutRows(table, {"REdfile", "RErev", "REchange"}), want);
    }
    EXPECT_EQ(OutRows("db.revdx", {"REdfile"}), Rows{});
    EXPECT_EQ(OutRows("db.revfs", {"RSdfile", "RSrev", "REcsize"}),
              (Rows{kFile + " 1 10", kOwn + " 1 40"}));
    EXPECT_EQ(e2e::RowsPerTable(m.rejects), rejected) << m.rejects;
    for (const std::string &w : warnings) {
      const size_t blank = w.find(' ');
      const std::string warning =
          "\tA " + w.substr(0, blank) + " row of database " + right_->Dir() +
          " belongs to revision " + w.substr(blank + 1) +
          ", a duplicate extension file revision that was dropped. "
          "Rejecting.\n";
      EXPECT_NE(m.run.out.find(warning), std::string::npos) << warning;
    }
  }
}

// Both sides shelve revision #2 of one extension file, the left in shelf 2
// and the right in shelf 5. Shelved revisions are keyed by their shelf, and
// the two shelves are two changelists of the merge: each keeps its shelved
// revision, under its own number, and nothing is dropped as a duplicate.
TEST_F(RejectedEntitiesTest, ShelvedRevisionsOfAnExtensionFileStayWithTheirShelf) {
  const std::string kFile = "//.zq-extensions/ext/main.lua";
  struct Case {
    std::vector<std::string> options;
    int case_mode;
  };
  const Case kCases[] = {{{"-t", "merge"}, 0},
                         {{"-t", "append"}, 0},
                         {{"-t", "offset"}, 0},
                         {{"-t", "offset", "-o", "0"}, 0},
                         {{"-t", "merge", "-C", "1"}, 1}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.options[1] + (c.options.size() > 2 ? " " + c.options[2] : ""));
    left_ = std::make_unique<RootBuilder>(c.case_mode);
    right_ = std::make_unique<RootBuilder>(c.case_mode);
    ASSERT_TRUE(left_->Ok() && right_->Ok());
    NewOutput();
    ASSERT_NO_FATAL_FAILURE(Counters(left_.get(), "2", "1"));
    ASSERT_NO_FATAL_FAILURE(Counters(right_.get(), "5", "1"));
    for (RootBuilder *root : {left_.get(), right_.get()}) {
      const bool right = root == right_.get();
      const std::string shelf = right ? "5" : "2";
      // Under a folding case mode the right side spells the file otherwise.
      std::string file = kFile;
      if (right && c.case_mode == 1) file.replace(17, 3, "EXT");
      ASSERT_NO_FATAL_FAILURE(Put(root, "db.change",
                                  {{"CHchange", shelf},
                                   {"CHkey", shelf},
                                   {"CHdate", right ? "200" : "100"},
                                   {"CHclient", right ? "rws" : "lws"},
                                   {"CHstatus", "0"},
                                   {"CHdesc", right ? "right" : "left"}}));
      ASSERT_NO_FATAL_FAILURE(Put(root, "db.revsh",
                                  {{"REdfile", file},
                                   {"RErev", "2"},
                                   {"REchange", shelf},
                                   {"REafile", file},
                                   {"REarev", "1." + shelf},
                                   {"REatype", "1"}}));
    }
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"-S", "none"});
    const Merged m = MergeAndCount(options);
    ASSERT_EQ(m.run.status, 0) << m.run.out;
    EXPECT_EQ(m.run.out.find("Duplicate extension file merged"),
              std::string::npos)
        << m.run.out;
    EXPECT_EQ(m.rejects, "");
    std::map<std::string, std::string> number;
    for (const std::string &row :
         OutRows("db.change", {"CHdesc", "CHchange"})) {
      number[row.substr(0, row.find(' '))] = row.substr(row.find(' ') + 1);
    }
    Rows shelved;
    for (const std::string &row :
         OutRows("db.revsh", {"REchange", "RErev", "REarev"})) {
      shelved.push_back(row);
    }
    std::sort(shelved.begin(), shelved.end());
    Rows expected = {number["left"] + " 2 1.2", number["right"] + " 2 1.5"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shelved, expected);
  }
}

TEST_F(RejectedEntitiesTest, AKeptJobNameMeetsTheNamesLeftJobsHaveInTheMerge) {
  // Merge type with case folded (-C 1), where the left side's numbered jobs
  // are renumbered too. A right job whose name is not numbered keeps it,
  // and clashes only with a job that has that name in the merge.
  struct Case {
    const char *what;
    std::vector<std::string> left, right;
    Rows jobs;             // the output's job names
    std::string rejected;  // the right job whose rows go; "" for none
    std::string warning;   // of its db.job row, after the right root's path
  };
  const std::string kNameClash =
      " has the name of a job of the other side. "
      "Rejecting its db.job row.";
  const Case kCases[] = {
      {"a name the left job had before it was renumbered",
       {"job000002"},
       {"JOB000002"},
       {"job000001", "JOB000002"},
       "",
       ""},
      {"a right job renumbered onto a kept name",
       {"job000002"},
       {"JOB000002", "job000003"},
       {"job000001", "JOB000002"},
       "job000003",
       " would be named job000002, the name that job JOB000002 of database "
       "RIGHT has in the merge. Rejecting."},
      {"the name a left job was renumbered to",
       {"job000005"},
       {"JOB000001"},
       {"job000001"},
       "JOB000001",
       kNameClash},
      {"a kept name of both sides",
       {"Fix-Me"},
       {"FIX-ME"},
       {"Fix-Me"},
       "FIX-ME",
       kNameClash},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    left_ = std::make_unique<RootBuilder>(1);
    right_ = std::make_unique<RootBuilder>(1);
    NewOutput();
    ASSERT_NO_FATAL_FAILURE(Counters(left_.get(), "1", "5"));
    ASSERT_NO_FATAL_FAILURE(Counters(right_.get(), "1", "3"));
    ASSERT_NO_FATAL_FAILURE(Change(left_.get(), "1", "1", "//depot/l/a"));
    ASSERT_NO_FATAL_FAILURE(Change(right_.get(), "1", "1", "//depot/r/a"));
    for (const std::string &job : c.left) {
      ASSERT_NO_FATAL_FAILURE(Job(left_.get(), job, "1"));
    }
    for (const std::string &job : c.right) {
      ASSERT_NO_FATAL_FAILURE(Job(right_.get(), job, "1"));
    }

    const Merged m = MergeAndCount({"-t", "merge", "-C", "1", "-S", "none"});
    ASSERT_EQ(m.run.status, 0) << m.run.out;
    EXPECT_EQ(OutRows("db.job", {"JOjob"}), c.jobs);
    if (c.rejected.empty()) {
      EXPECT_EQ(m.rejects, "");
      continue;
    }
    // The job goes with its fix, text and index entry.
    EXPECT_TRUE(RejectsOneJob(m.rejects, "@" + c.rejected + "@"));
    std::string warning = c.warning;
    const size_t right = warning.find("RIGHT");
    if (right != std::string::npos) warning.replace(right, 5, right_->Dir());
    warning = "\tJob " + c.rejected + " of database " + right_->Dir() +
              warning + "\n";
    EXPECT_NE(m.run.out.find(warning), std::string::npos) << m.run.out;
  }
}

TEST_F(RejectedEntitiesTest, TwoLeftJobsSharingANewNameRefuseTheMerge) {
  // Merge type: left job000005 becomes job000001, the name left JOB000001
  // keeps when case is folded. No side's rows may go, so nothing is merged.
  left_ = std::make_unique<RootBuilder>(1);
  right_ = std::make_unique<RootBuilder>(1);
  ASSERT_NO_FATAL_FAILURE(Counters(left_.get(), "1", "5"));
  ASSERT_NO_FATAL_FAILURE(Counters(right_.get(), "1", "1"));
  ASSERT_NO_FATAL_FAILURE(Change(left_.get(), "1", "1", "//depot/l/a"));
  ASSERT_NO_FATAL_FAILURE(Change(right_.get(), "1", "1", "//depot/r/a"));
  ASSERT_NO_FATAL_FAILURE(Job(left_.get(), "JOB000001", "1"));
  ASSERT_NO_FATAL_FAILURE(Job(left_.get(), "job000005", "1"));

  const Merged m = MergeAndCount({"-t", "merge", "-C", "1"});
  EXPECT_EQ(m.run.status, 255) << m.run.out;
  EXPECT_NE(m.run.out.find("\tJobs JOB000001 and job000005 of database " +
                           left_->Dir() +
                           " would both be named job000001 in the merge. "
                           "Rename one of them before merging.\n"),
            std::string::npos)
      << m.run.out;
  EXPECT_EQ(e2e::RowsPerTable(m.out), Counts{}) << m.out;
}

}  // namespace
