// Whole runs of the program over the tables that renumber with rules of
// their own: changes in several columns with a fall-back (templates),
// inside paths (resolves and working files of shelves), in two columns at
// once (job resolves), and job names in job texts and index entries.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/mergeroots.h"
#include "tests/support/rootbuilder.h"

namespace {

using e2e::Rows;

class OwnRenumberTest : public e2e::MergeRootsTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MergeRootsTest::SetUp());
    for (RootBuilder *root : {left_.get(), right_.get()}) {
      ASSERT_NO_FATAL_FAILURE(Counter(root, "upgrade", "60"));
    }
  }

  static void Change(RootBuilder *root, int change, int date) {
    const std::string n = std::to_string(change);
    ASSERT_TRUE(root->Put("db.change", {{"CHchange", n},
                                        {"CHkey", n},
                                        {"CHdate", std::to_string(date)}}));
  }

  void Put(RootBuilder *root, const std::string &table,
           const RootBuilder::Values &values) {
    ASSERT_TRUE(root->Put(table, values));
  }
};

TEST_F(OwnRenumberTest, ChangesInColumnsAndPaths) {
  // Left changes 1 to 11 keep their numbers in both types; right 7, 12
  // and 123 become 12, 13 and 14 in a merge, 1007, 1012 and 1123 with the
  // offset 1000.
  ASSERT_NO_FATAL_FAILURE(Counter(left_.get(), "change", "11"));
  ASSERT_NO_FATAL_FAILURE(Counter(right_.get(), "change", "123"));
  for (int n = 1; n <= 11; ++n)
    ASSERT_NO_FATAL_FAILURE(Change(left_.get(), n, n));
  ASSERT_NO_FATAL_FAILURE(Change(right_.get(), 7, 100));
  ASSERT_NO_FATAL_FAILURE(Change(right_.get(), 12, 200));
  ASSERT_NO_FATAL_FAILURE(Change(right_.get(), 123, 300));

  // Templates: unmapped numbers stay (moved with the right side), 0 and
  // texts that name no change too.
  Put(left_.get(), "db.template",
      {{"TVname", "//s/l"}, {"TVchange", "99"}, {"TVcmap", "abc"}});
  Put(right_.get(), "db.template",
      {{"TVname", "//s/r"}, {"TVchange", "98"}, {"TVcmap", "12"}});
  Put(right_.get(), "db.template",
      {{"TVname", "//s/y"}, {"TVchange", "123"}, {"TVcmap", "7"}});
  Put(right_.get(), "db.template", {{"TVname", "//s/z"}, {"TVchange", "0"}});
  Put(right_.get(), "db.templatesx",
      {{"TSshelf", "7"},
       {"TSname", "//s/x"},
       {"TSwchange", "123"},
       {"TScmap", "12"},
       {"TSochange", "55"}});
  Put(left_.get(), "db.templatewx",
      {{"TWclient", "c"},
       {"TWname", "//s/w"},
       {"TWwchange", "11"},
       {"TWcmap", "99"}});
  // Resolves of shelved files: a path that begins with a change.
  Put(right_.get(), "db.resolvex",
      {{"RStfile", "//123/depot/x"}, {"RSffile", "a"}});
  Put(right_.get(), "db.resolvex", {{"RStfile", "//12a/x"}, {"RSffile", "b"}});
  Put(left_.get(), "db.resolvex",
      {{"RStfile", "//5/depot/y"}, {"RSffile", "c"}});
  Put(left_.get(), "db.resolvex", {{"RStfile", "//depot/z"}, {"RSffile", "d"}});
  Put(right_.get(), "db.workingx",
      {{"WOcfile", "//7/depot/w"},
       {"WOdfile", "//depot/w"},
       {"WOclient", "7"},
       {"WOchange", "7"}});
  // Job resolves: without a base change; with a from-change the right side
  // lacks.
  Put(right_.get(), "db.bodresolve",
      {{"BRclient", "c"},
       {"BRtokey", "k1"},
       {"BRfromchange", "123"},
       {"BRbasechange", "0"}});
  Put(right_.get(), "db.bodresolve",
      {{"BRclient", "c"},
       {"BRtokey", "k2"},
       {"BRfromchange", "555"},
       {"BRbasechange", "7"}});
  Put(left_.get(), "db.bodresolve",
      {{"BRclient", "c"},
       {"BRtokey", "k3"},
       {"BRfromchange", "5"},
       {"BRbasechange", "11"}});

  struct Case {
    std::vector<std::string> options;
    Rows templates;   // TVname TVchange TVcmap
    Rows shelves;     // TSshelf TSwchange TScmap TSochange
    Rows clients;     // TWwchange TWcmap TWochange
    Rows resolves;    // RStfile
    Rows working;     // WOcfile WOclient WOchange
    Rows jobresolve;  // BRtokey BRfromchange BRbasechange
  };
  const Case kCases[] = {
      {{"-t", "merge"},
       {"//s/l 99 abc", "//s/r 98 13", "//s/y 14 12", "//s/z 0 "},
       {"12 14 13 55"},
       {"11 99 0"},
       {"//12a/x", "//14/depot/x", "//5/depot/y", "//depot/z"},
       {"//12/depot/w 12 12"},
       {"k1 14 0", "k3 5 11"}},
      {{"-t", "offset", "-o", "1000"},
       {"//s/l 99 abc", "//s/r 1098 1012", "//s/y 1123 1007", "//s/z 0 "},
       {"1007 1123 1012 1055"},
       {"11 99 0"},
       {"//1123/depot/x", "//12a/x", "//5/depot/y", "//depot/z"},
       {"//1007/depot/w 1007 1007"},
       {"k1 1123 0", "k3 5 11"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.options[1]);
    ASSERT_NO_FATAL_FAILURE(NewOutput());
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"-v", "0", "-S", "none"});
    e2e::ProgramResult r = Run(options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "quillfuse warning:\n\tNo mapping for change 555 in "
              "database " +
                  right_->Dir() + ". Rejecting.\n" + e2e::kUpgradeSteps);
    EXPECT_EQ(OutRows("db.template", {"TVname", "TVchange", "TVcmap"}),
              c.templates);
    EXPECT_EQ(OutRows("db.templatesx",
                      {"TSshelf", "TSwchange", "TScmap", "TSochange"}),
              c.shelves);
    EXPECT_EQ(OutRows("db.templatewx", {"TWwchange", "TWcmap", "TWochange"}),
              c.clients);
    EXPECT_EQ(OutRows("db.resolvex", {"RStfile"}), c.resolves);
    EXPECT_EQ(OutRows("db.workingx", {"WOcfile", "WOclient", "WOchange"}),
              c.working);
    EXPECT_EQ(OutRows("db.bodresolve",
                      {"BRtokey", "BRfromchange", "BRbasechange"}),
              c.jobresolve);
    EXPECT_NE(Rejects().find("@db.bodresolve@ 0 @c@ @k2@ 0 @@ 555 @@ 7 "),
              std::string::npos)
        << Rejects();
  }
}

// A change number a stream's record, a template line or a stored view line
// keeps without a mapping stays, moved with its side's numbers; where that
// number is one a change of the output has (the other side's, kept by
// -o 0 or by append), the row is named with a warning. A number no change
// of the output has is kept without a word.
TEST_F(OwnRenumberTest, AKeptChangeNumberThatAChangeHasNamesTheRow) {
  // A row named: its table and stream, of the right side or the left,
  // and the change it names, which the other side's change of that number
  // has in the output.
  struct Named {
    const char *table;
    const char *entity;
    bool right;
    int change;
  };
  struct Case {
    const char *name;
    std::vector<std::string> options;
    int left_changes;    // 1 to this, at dates 1, 2, ...
    bool right_rows;     // a right stream, template and view line naming 7
    bool left_template;  // a left template line naming 9
    std::vector<Named> named;
  };
  const Case kCases[] = {
      {"-o 0 meets",
       {"-t", "offset", "-o", "0"},
       7,
       true,
       false,
       {{"db.stream", "//s/r", true, 7},
        {"db.streamviewx", "//s/r", true, 7},
        {"db.template", "//s/r", true, 7}}},
      {"-o 0 meets none", {"-t", "offset", "-o", "0"}, 6, true, false, {}},
      {"append",
       {"-t", "append"},
       7,
       false,
       true,
       {{"db.template", "//s/l", false, 9}}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(NewSources());
    NewOutput();
    for (RootBuilder *root : {left_.get(), right_.get()}) {
      ASSERT_NO_FATAL_FAILURE(Counter(root, "upgrade", "60"));
    }
    ASSERT_NO_FATAL_FAILURE(
        Counter(left_.get(), "change", std::to_string(c.left_changes)));
    ASSERT_NO_FATAL_FAILURE(Counter(right_.get(), "change", "9"));
    for (int n = 1; n <= c.left_changes; ++n) {
      ASSERT_NO_FATAL_FAILURE(Change(left_.get(), n, n));
    }
    ASSERT_NO_FATAL_FAILURE(Change(right_.get(), 8, 100));
    ASSERT_NO_FATAL_FAILURE(Change(right_.get(), 9, 200));
    if (c.right_rows) {
      Put(right_.get(), "db.stream",
          {{"STstream", "//s/r"},
           {"STparent", "none"},
           {"STchange", "8"},
           {"STmergechg", "7"},
           {"SThighchg", "7"}});
      Put(right_.get(), "db.template",
          {{"TVname", "//s/r"}, {"TVchange", "7"}, {"TVcmap", "7"}});
      Put(right_.get(), "db.streamviewx",
          {{"SXdfile", "//depot/r/..."},
           {"SXvfile", "//s/r/..."},
           {"SXstream", "//s/r"},
           {"SXchange", "7"},
           {"SXsource", "//s/r"}});
    }
    if (c.left_template) {
      Put(left_.get(), "db.template",
          {{"TVname", "//s/l"}, {"TVchange", "9"}, {"TVcmap", "9"}});
    }
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"-v", "0", "-S", "none"});
    e2e::ProgramResult r = Run(options);
    ASSERT_EQ(r.status, 0) << r.out;
    // The rows keep their numbers.
    if (c.right_rows) {
      EXPECT_EQ(OutRows("db.stream", {"STchange", "STmergechg", "SThighchg"}),
                Rows{"8 7 7"});
      EXPECT_EQ(OutRows("db.template", {"TVname", "TVchange", "TVcmap"}),
                Rows{"//s/r 7 7"});
      EXPECT_EQ(OutRows("db.streamviewx", {"SXchange"}), Rows{"7"});
    } else {
      EXPECT_EQ(OutRows("db.template", {"TVname", "TVchange", "TVcmap"}),
                Rows{"//s/l 9 9"});
    }
    EXPECT_EQ(Rejects(), "");
    std::vector<std::string> named;
    for (const Named &n : c.named) {
      const std::string change = std::to_string(n.change);
      named.push_back(
          std::string("\tA ") + n.table + " row of " + n.entity +
          " of database " + (n.right ? right_->Dir() : left_->Dir()) +
          " names change " + change +
          ", which that side does not hold: it keeps the number " + change +
          ", which change " + change + " of database " +
          (n.right ? left_->Dir() : right_->Dir()) + " has in the output.");
    }
    std::vector<std::string> lines;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) {
      if (line.find("does not hold") != std::string::npos) {
        lines.push_back(line);
      }
    }
    EXPECT_EQ(lines, named) << r.out;
  }
}

TEST_F(OwnRenumberTest, ShelvedFilesNameTheirAttributesInTheMerge) {
  // The attribute sets are numbered left first: left 4 is 1, right 4 and 9
  // are 2 and 3. Right 5 has no attributes.
  ASSERT_NO_FATAL_FAILURE(Counter(left_.get(), "change", "1"));
  ASSERT_NO_FATAL_FAILURE(Counter(right_.get(), "change", "7"));
  ASSERT_NO_FATAL_FAILURE(Change(left_.get(), 1, 100));
  ASSERT_NO_FATAL_FAILURE(Change(right_.get(), 7, 200));
  Put(left_.get(), "db.traits", {{"TTtraitlot", "4"}, {"TTname", "l4"}});
  Put(right_.get(), "db.traits", {{"TTtraitlot", "4"}, {"TTname", "r4"}});
  Put(right_.get(), "db.traits", {{"TTtraitlot", "9"}, {"TTname", "r9"}});
  for (const auto &[file, traitlot] :
       {std::pair{"//depot/a", "9"}, {"//depot/b", "0"}, {"//depot/c", "5"}}) {
    Put(right_.get(), "db.workingx",
        {{"WOcfile", std::string("//7") + (file + 1)},
         {"WOdfile", file},
         {"WOclient", "7"},
         {"WOchange", "7"},
         {"WOtraitlot", traitlot}});
  }
  auto dump = [](const RootBuilder &root) {
    return e2e::RunProgram(QF_ROOT2JNL, {root.Dir()}, "").out;
  };
  const std::string left = dump(*left_), right = dump(*right_);
  e2e::ProgramResult r = Run({"-t", "merge", "-v", "0", "-S", "none"});
  EXPECT_EQ(dump(*left_), left);
  EXPECT_EQ(dump(*right_), right);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "quillfuse warning:\n\tNo mapping for traitLot 5 in database " +
                right_->Dir() + ". Rejecting.\n" + e2e::kUpgradeSteps);
  EXPECT_EQ(OutRows("db.workingx", {"WOdfile", "WOchange", "WOtraitlot"}),
            (Rows{"//depot/a 2 3", "//depot/b 2 0"}));
  EXPECT_EQ(OutRows("db.traits", {"TTtraitlot", "TTname"}),
            (Rows{"1 l4", "2 r4", "3 r9"}));
  EXPECT_NE(Rejects().find("@db.workingx@ @//7/depot/c@"), std::string::npos)
      << Rejects();
}

TEST_F(OwnRenumberTest, JobNamesInTextsAndIndexEntries) {
  ASSERT_NO_FATAL_FAILURE(Counter(left_.get(), "change", "1"));
  ASSERT_NO_FATAL_FAILURE(Counter(right_.get(), "change", "1"));
  ASSERT_NO_FATAL_FAILURE(Change(left_.get(), 1, 100));
  ASSERT_NO_FATAL_FAILURE(Change(right_.get(), 1, 200));
  // The right side's job000001 is job000002 in the merged database.
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    Put(root, "db.job", {{"JOjob", "job000001"}});
    Put(root, "db.ixtext", {{"ITword", "job000001"}, {"ITattr", "101"},
                            {"ITvalue", "job000001"}});
    Put(root, "db.ixtext",
        {{"ITword", "fix"}, {"ITattr", "102"}, {"ITvalue", "job000001"}});
    Put(root, "db.bodtext", {{"BTkey", "job000001"}, {"BTattr", "101"},
                             {"BTtext", "job000001"}});
  }
  Put(left_.get(), "db.bodtext",
      {{"BTkey", "lnotes"}, {"BTattr", "0"}, {"BTtext", "left"}});
  Put(right_.get(), "db.bodtext",
      {{"BTkey", "job000001"},
       {"BTattr", "102"},
       {"BTtext", "job000001 text"}});
  Put(right_.get(), "db.bodtext",
      {{"BTkey", "rnotes"}, {"BTattr", "0"}, {"BTtext", "right"}});
  // The job specification.
  Put(left_.get(), "db.bodtext",
      {{"BTkey", "job"}, {"BTattr", "0"}, {"BTtext", "spec"}});
  // A job the right side does not hold, and entries of other fields.
  Put(right_.get(), "db.ixtext",
      {{"ITword", "orphan"}, {"ITattr", "102"}, {"ITvalue", "job000077"}});
  Put(right_.get(), "db.ixtext",
      {{"ITword", "rv"}, {"ITattr", "300"}, {"ITvalue", "job000077"}});
  Put(right_.get(), "db.ixtext",
      {{"ITword", "zz"}, {"ITattr", "1801"}, {"ITvalue", "job000077"}});

  struct Case {
    std::vector<std::string> options;
    std::string right_spec;
    Rows entries;  // ITword ITattr ITvalue
    Rows texts;    // BTkey BTattr BTtext
    bool rejected;
    // The right side's job data that -jl leaves out, to rejects.jnl.
    std::map<std::string, int> untaken;
  };
  const Case kCases[] = {
      {{},
       "spec",
       {"fix 102 job000001", "fix 102 job000002", "job000001 101 job000001",
        "job000002 101 job000002", "rv 300 job000077", "zz 1801 job000077"},
       {"job 0 spec", "job000001 101 job000001", "job000002 101 job000002",
        "job000002 102 job000001 text", "lnotes 0 left", "rnotes 0 right"},
       true,
       {}},
      // The right side's jobs are not taken, nor its job specification:
      // its job, its job texts and job index entries go to rejects.jnl.
      {{"-jl"},
       "other",
       {"fix 102 job000001", "job000001 101 job000001", "rv 300 job000077",
        "zz 1801 job000077"},
       {"job 0 spec", "job000001 101 job000001", "lnotes 0 left",
        "rnotes 0 right"},
       false,
       {{"db.bodtext", 3}, {"db.ixtext", 3}, {"db.job", 1}}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.options.empty() ? "both" : c.options[0]);
    ASSERT_NO_FATAL_FAILURE(NewOutput());
    Put(right_.get(), "db.bodtext",
        {{"BTkey", "job"}, {"BTattr", "0"}, {"BTtext", c.right_spec}});
    std::vector<std::string> options = {"-t", "merge", "-v", "0", "-S",
                                        "none"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    e2e::ProgramResult r = Run(options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(OutRows("db.ixtext", {"ITword", "ITattr", "ITvalue"}),
              c.entries);
    EXPECT_EQ(OutRows("db.bodtext", {"BTkey", "BTattr", "BTtext"}), c.texts);
    if (c.rejected) {
      EXPECT_EQ(r.out,
                "quillfuse warning:\n\tNo mapping for job job000077 "
                "in database " +
                    right_->Dir() + ". Rejecting.\n" + e2e::kUpgradeSteps);
      EXPECT_NE(Rejects().find("@db.ixtext@ @orphan@ 102 @job000077@ \r\n"),
                std::string::npos)
          << Rejects();
    } else {
      EXPECT_EQ(r.out,
                "quillfuse warning:\n\t7 row(s) of job data of the right "
                "side were not merged and were written to rejects.jnl.\n" +
                    e2e::kUpgradeSteps);
      EXPECT_EQ(e2e::RowsPerTable(Rejects()), c.untaken) << Rejects();
      EXPECT_NE(Rejects().find("@db.bodtext@ @job@ 0 0 @other@"),
                std::string::npos)
          << Rejects();
    }
  }
}

}  // namespace
