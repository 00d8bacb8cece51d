// Whole runs of the three merge types to their end: every reference
// renumbered, the upgrade steps re-run on the output, and the summary
// changelist with its map file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/checklines.h"
#include "tests/e2e/mergeroots.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"

namespace {

namespace fs = std::filesystem;
using e2e::Rows;

constexpr const char kDescription[] =
    "The change below records the result of a merge of two Quillmar\n"
    "databases performed using the utility quillfuse. The file submitted\n"
    "contains a listing showing how the changelist and job numbers were\n"
    "renumbered as part of the merge.\n"
    "\n"
    "This information may be useful in future.\n";
constexpr const char kArchive[] = "/depot/quillfuse/map.txt,d/";

bool HaveTools() {
  return std::system("command -v gzip >/dev/null 2>&1 && "
                     "command -v zcat >/dev/null 2>&1 && "
                     "command -v md5sum >/dev/null 2>&1") == 0;
}

// Standard output and status of a shell command made of the test's own
// paths.
e2e::ProgramResult Shell(const std::string &command) {
  return e2e::RunProgram("/bin/sh", {"-c", command});
}

// What one side of the pair holds: its changelists (number, date), its one
// job and its change counter.
struct SideData {
  std::string name;  // "l" or "r": the depot folder and client of the side
  std::vector<std::pair<int, int>> changes;
  std::string job;
  int change_counter;
};

class SummaryTest : public e2e::MergeRootsTest {
 protected:
  // Fresh, empty left, right and output roots.
  void NewRoots() {
    ASSERT_NO_FATAL_FAILURE(NewSources());
    NewOutput();
  }

  // Counters, changelists with descriptions, a revision of each in
  // "db.rev" and "db.revcx", a shelved revision of the first, the job
  // with a fix, index and text rows, traitlot 4 on the first revision,
  // and a client with its view and have rows.
  static void Fill(RootBuilder *root, const SideData &s) {
    auto put = [&](const std::string &table, const RootBuilder::Values &v) {
      ASSERT_TRUE(root->Put(table, v)) << table;
    };
    put("db.counters", {{"COname", "change"},
                        {"COvalue", std::to_string(s.change_counter)}});
    put("db.counters", {{"COname", "upgrade"}, {"COvalue", "60"}});
    put("db.counters", {{"COname", "job"}, {"COvalue", "1"}});
    const std::string first = std::to_string(s.changes[0].first);
    for (const auto &[number, date] : s.changes) {
      const std::string n = std::to_string(number);
      const std::string file = "//depot/" + s.name + "/f" + n;
      put("db.change", {{"CHchange", n},
                        {"CHkey", n},
                        {"CHdate", std::to_string(date)},
                        {"CHclient", s.name + "ws"},
                        {"CHstatus", "1"},
                        {"CHdesc", s.name + n}});
      put("db.desc", {{"DEkey", n}, {"DEdesc", s.name + n}});
      put("db.rev", {{"REdfile", file},
                     {"RErev", "1"},
                     {"REchange", n},
                     {"REtraitlot", n == first ? "4" : "0"},
                     {"REafile", file},
                     {"REarev", "1." + n},
                     {"REatype", "1"}});
      put("db.revcx", {{"RXchange", n}, {"RXdfile", file}, {"RXrev", "1"}});
    }
    const std::string shelved = "//depot/" + s.name + "/shelved";
    put("db.revsh", {{"REdfile", shelved},
                     {"RErev", "1"},
                     {"REchange", first},
                     {"REafile", shelved},
                     {"REarev", "1." + first},
                     {"REatype", "1"}});
    put("db.traits",
        {{"TTtraitlot", "4"}, {"TTname", "kind"}, {"TTvalue", s.name}});
    put("db.job", {{"JOjob", s.job}, {"JOuser", "u"}, {"JOdesc", "fix"}});
    put("db.fix", {{"FXjob", s.job}, {"FXchange", first}});
    put("db.ixtext", {{"ITword", "fix"}, {"ITattr", "105"}, {"ITvalue", s.job}});
    put("db.bodtext", {{"BTkey", s.job}, {"BTattr", "105"}, {"BTtext", "fix"}});
    const std::string client = s.name + "ws";
    put("db.domain", {{"DOname", client}, {"DOtype", "99"}});
    put("db.view", {{"VIname", client},
                    {"VIseq", "0"},
                    {"VIdfile", "//depot/" + s.name + "/..."},
                    {"VIvfile", "//" + client + "/..."}});
    put("db.have", {{"HAcfile", "//" + client + "/f" + first},
                    {"HAdfile", "//depot/" + s.name + "/f" + first},
                    {"HArev", "1"}});
  }

  void FillPair(int right_change, const std::string &right_job,
                int right_counter) {
    Fill(left_.get(), {"l", {{1, 100}, {2, 300}}, "job000001", 2});
    Fill(right_.get(), {"r", {{right_change, 200}}, right_job, right_counter});
    // A file of a changelist the right side does not hold.
    ASSERT_TRUE(right_->Put("db.revcx", {{"RXchange", "9"},
                                        {"RXdfile", "//depot/r/gone"},
                                        {"RXrev", "1"}}));
  }

  // The output's rows of table whose first column is the summary's number
  // left out.
  Rows OutWithout(const std::string &summary, const std::string &table,
                  const std::vector<std::string> &columns) {
    Rows rows = OutRows(table, columns);
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const std::string &row) {
                                return row.rfind(summary + " ", 0) == 0;
                              }),
               rows.end());
    return rows;
  }

  // The same rows in text order, for a comparison that does not depend on
  // how a merge type orders the changes.
  static Rows Sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(SummaryTest, EachMergeTypeRenumbersEveryReferenceAndRecordsItself) {
  struct Case {
    std::vector<std::string> options;
    int right_change;       // in the right source
    std::string right_job;  // in the right source
    int right_counter;
    std::string left1, left2, right1;  // the changes' new numbers
    std::string new_right_job;
    std::string summary;
  };
  const Case kCases[] = {
      {{"-t", "merge"}, 1, "job000001", 1, "1", "3", "2", "job000002", "1000"},
      {{"-t", "merge", "-S", "next"},
       1, "job000001", 1, "1", "3", "2", "job000002", "4"},
      {{"-t", "append"}, 1, "job000001", 1, "1", "2", "3", "job000002", "1000"},
      {{"-t", "offset", "-v", "2"},
       1, "job000001", 1, "1", "2", "10001", "job010001", "20000"},
      {{"-t", "offset", "-o", "0"},
       101, "job000101", 101, "1", "2", "101", "job000101", "102"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.options[1] + " " + c.options.back());
    ASSERT_NO_FATAL_FAILURE(NewRoots());
    ASSERT_NO_FATAL_FAILURE(
        FillPair(c.right_change, c.right_job, c.right_counter));
    e2e::ProgramResult r = Run(c.options);
    ASSERT_EQ(r.status, 0) << r.out;
    if (c.options.back() == "2") {
      EXPECT_NE(r.out.find("OK (increased to 10000)"), std::string::npos)
          << r.out;
    }
    EXPECT_NE(r.out.find("Merge details saved to change " + c.summary + "\n"),
              std::string::npos)
        << r.out;

    const std::string &l1 = c.left1, &l2 = c.left2, &r1 = c.right1;
    const std::string rc = std::to_string(c.right_change);
    // Changelists, descriptions and the changes' files.
    EXPECT_EQ(Sorted(OutWithout(c.summary, "db.change",
                                {"CHchange", "CHkey", "CHdesc"})),
              Sorted({r1 + " " + r1 + " r" + rc, l2 + " " + l2 + " l2",
                      l1 + " " + l1 + " l1"}));
    EXPECT_EQ(Sorted(OutWithout(c.summary, "db.desc", {"DEkey", "DEdesc"})),
              Sorted({r1 + " r" + rc, l2 + " l2", l1 + " l1"}));
    EXPECT_EQ(Sorted(OutWithout(c.summary, "db.revcx", {"RXchange", "RXdfile"})),
              Sorted({r1 + " //depot/r/f" + rc, l2 + " //depot/l/f2",
                      l1 + " //depot/l/f1"}));
    Rows revs = OutRows("db.rev", {"REdfile", "REchange"});
    EXPECT_EQ(revs, (Rows{"//depot/l/f1 " + l1, "//depot/l/f2 " + l2,
                          "//depot/quillfuse/map.txt " + c.summary,
                          "//depot/r/f" + rc + " " + r1}));
    EXPECT_EQ(OutRows("db.revsh", {"REdfile", "REchange"}),
              (Rows{"//depot/l/shelved " + l1, "//depot/r/shelved " + r1}));
    // Jobs and fixes follow the job map and the change map.
    Rows jobs = OutRows("db.job", {"JOjob"});
    EXPECT_EQ(jobs, (Rows{"job000001", c.new_right_job}));
    Rows fixes = OutRows("db.fix", {"FXjob", "FXchange"});
    std::sort(fixes.begin(), fixes.end());
    EXPECT_EQ(fixes, (Rows{"job000001 " + l1, c.new_right_job + " " + r1}));
    // Each side's traitlot 4 became its own lot, and its revision names it.
    Rows traits = OutRows("db.traits", {"TTtraitlot", "TTvalue"});
    ASSERT_EQ(traits.size(), 2u);
    const std::string left_lot = traits[0].substr(0, traits[0].find(' '));
    const std::string right_lot = traits[1].substr(0, traits[1].find(' '));
    EXPECT_EQ(traits[0], left_lot + " l");
    EXPECT_EQ(traits[1], right_lot + " r");
    EXPECT_EQ(OutRows("db.rev", {"REdfile", "REtraitlot"})[0],
              "//depot/l/f1 " + left_lot);
    EXPECT_EQ(OutRows("db.rev", {"REdfile", "REtraitlot"})[3],
              "//depot/r/f" + rc + " " + right_lot);
    // The row of the change the right side lacks is rejected.
    const std::string rejects = Rejects();
    EXPECT_NE(rejects.find("@db.revcx@ 9 @//depot/r/gone@ 1 0 "),
              std::string::npos)
        << rejects;
    // The counters the summary changelist takes its number from.
    Rows counters = OutRows("db.counters", {"COname", "COvalue"});
    EXPECT_NE(std::find(counters.begin(), counters.end(), "change " + c.summary),
              counters.end());
  }
}

TEST_F(SummaryTest, TheSummaryChangelistAndItsMapFile) {
  ASSERT_NO_FATAL_FAILURE(FillPair(1, "job000001", 1));
  e2e::ProgramResult r = Run({"-t", "merge"});
  ASSERT_EQ(r.status, 0) << r.out;

  // The changelist, by the user and client "quillfuse", submitted; its
  // dates are the run's time, one value throughout.
  Rows change = OutRows("db.change", {"CHchange", "CHkey", "CHclient", "CHuser",
                                      "CHstatus", "CHdesc", "CHroot",
                                      "CHimporter", "CHidentity", "CHstream"});
  ASSERT_FALSE(change.empty());
  EXPECT_EQ(change[0], "1000 1000 quillfuse quillfuse 1 The change below "
                       "records the re    ");
  const std::string now = OutRows("db.change", {"CHdate"})[0];
  EXPECT_NE(now, "0");
  EXPECT_EQ(OutRows("db.change", {"CHdate", "CHaccess", "CHupdate"})[0],
            now + " " + now + " " + now);
  EXPECT_EQ(OutRows("db.desc", {"DEkey", "DEdesc"})[0],
            std::string("1000 ") + kDescription);

  // The revision, in "db.rev" and "db.revhx" alike, and its change row.
  const std::vector<std::string> columns = {
      "REdfile", "RErev",     "REtype",  "REaction", "REchange",
      "REdate",  "REmodtime", "REtraitlot", "REalazy",  "REafile",
      "REarev",  "REatype"};
  const std::string rev =
      "//depot/quillfuse/map.txt 1 3 0 1000 " + now + " " + now +
      " 0 0 //depot/quillfuse/map.txt 1.1000 3";
  Rows revs = OutRows("db.rev", columns);
  ASSERT_EQ(revs.size(), 4u);
  EXPECT_EQ(revs[2], rev);
  EXPECT_EQ(OutRows("db.revhx", columns), Rows{rev});
  EXPECT_EQ(
      OutRows("db.revcx", {"RXchange", "RXdfile", "RXrev", "RXaction"})[0],
      "1000 //depot/quillfuse/map.txt 1 0");
  const std::string digest = OutRows("db.rev", {"REdigest"})[2];
  const std::string size = OutRows("db.rev", {"REsize"})[2];
  EXPECT_EQ(OutRows("db.revhx", {"REdigest", "REsize"}),
            Rows{digest + " " + size});

  // The default depot the summary needed.
  EXPECT_EQ(OutRows("db.depot",
                    {"DPname", "DPtype", "DPextra", "DPmap", "DPobjaddr"}),
            Rows{"depot 0  depot/... "});
  Rows domain = OutRows("db.domain", {"DOname", "DOtype", "DOowner",
                                      "DOoptions", "DOdesc", "DOcontents"});
  EXPECT_EQ(domain[0], "depot 100  0 Default depot 0");

  // The archive: gzip with a zero time, holding the listing.
  const std::string archive = out_->Dir() + kArchive + "1.1000.gz";
  const std::string bytes = e2e::FileText(archive);
  ASSERT_GE(bytes.size(), 10u);
  EXPECT_EQ(bytes.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10));
  if (!HaveTools()) {
    GTEST_SKIP() << "gzip, zcat or md5sum is not installed (scripts/test.sh "
                    "installs them)";
  }
  EXPECT_EQ(Shell("gzip -t '" + archive + "'").status, 0);
  const std::string listing =
      "\nChanges from " + left_->Dir() + " database\n\n"
      "\tChange 1\tis now\tChange 1\n"
      "\tChange 2\tis now\tChange 3\n"
      "\nChanges from " + right_->Dir() + " database\n\n"
      "\tChange 1\tis now\tChange 2\n"
      "\nJobs from " + left_->Dir() + " database\n\n"
      "\tJob job000001\tis now\t job000001\n"
      "\nJobs from " + right_->Dir() + " database\n\n"
      "\tJob job000001\tis now\t job000002\n";
  EXPECT_EQ(Shell("zcat '" + archive + "'").out, listing);
  std::string sum = Shell("zcat '" + archive + "' | md5sum").out.substr(0, 32);
  for (char &ch : sum) ch = static_cast<char>(std::toupper(ch));
  EXPECT_EQ(digest, sum);
  EXPECT_EQ(size, std::to_string(listing.size()));
}

TEST_F(SummaryTest, TheMapFileFollowsTheMergedHeadRevision) {
  struct Case {
    std::string name;
    std::string head_action;  // of #2 in the left source; empty for none
    bool depot;               // the left source holds the depot "depot"
    std::string rev;          // the summary's revision and action (0 add,
                              // 1 edit)
  };
  const Case kCases[] = {
      {"no head, no depot", "", false, "1 0"},
      {"edited head", "1", true, "3 1"},
      {"deleted head", "2", true, "3 0"},
      {"moved-in head", "8", false, "3 1"},
      {"archived head", "9", true, "3 0"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(NewRoots());
    ASSERT_NO_FATAL_FAILURE(FillPair(1, "job000001", 1));
    if (!c.head_action.empty()) {
      for (const char *rev : {"1", "2"}) {
        ASSERT_TRUE(left_->Put(
            "db.rev", {{"REdfile", "//depot/quillfuse/map.txt"},
                       {"RErev", rev},
                       {"REaction", rev[0] == '1' ? "0" : c.head_action},
                       {"REchange", "2"},
                       {"REtraitlot", "4"},
                       {"REalazy", "1"},
                       {"REafile", "//depot/quillfuse/map.txt"},
                       {"REarev", std::string("1.") + rev},
                       {"REatype", "1"}}));
      }
    }
    if (c.depot) {
      ASSERT_TRUE(left_->Put("db.depot", {{"DPname", "depot"},
                                          {"DPtype", "0"},
                                          {"DPmap", "kept/..."}}));
      ASSERT_TRUE(left_->Put("db.domain", {{"DOname", "depot"},
                                           {"DOtype", "100"},
                                           {"DOdesc", "Ours"}}));
    }
    e2e::ProgramResult r = Run({"-t", "merge", "-v", "2"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("  Creating default depot to save merge details\n") !=
                  std::string::npos,
              !c.depot)
        << r.out;
    Rows revs =
        OutRows("db.revcx", {"RXchange", "RXdfile", "RXrev", "RXaction"});
    ASSERT_FALSE(revs.empty());
    EXPECT_EQ(OutRows("db.rev", {"REdfile", "RErev", "REaction", "REchange",
                                 "REtraitlot", "REalazy", "REarev"})[2],
              "//depot/quillfuse/map.txt " + c.rev + " 1000 " +
                  (c.head_action.empty() ? "0 0" : "1 1") + " 1.1000");
    EXPECT_EQ(OutRows("db.domain", {"DOname", "DOdesc"})[0],
              c.depot ? "depot Ours" : "depot Default depot");
    const std::string where = c.depot ? "/kept" : "/depot";
    EXPECT_TRUE(fs::exists(out_->Dir() + where +
                           "/quillfuse/map.txt,d/1.1000.gz"));
  }
}

TEST_F(SummaryTest, UpgradeStepsRunOnTheOutputBeforeTheSummary) {
  ASSERT_NO_FATAL_FAILURE(FillPair(1, "job000001", 1));
  const std::string to_merging =
      "Running pre-merge sanity checks...\n"
      "Pre-loading merge data...\n"
      "Loading counters...\n"
      "Loading and resequencing changelists...\n"
      "Loading and resequencing traits (attributes)...\n"
      "Loading and resequencing jobs...\n"
      "Merging...\n"
      "quillfuse warning:\n\tNo mapping for change 9 in database " +
      right_->Dir() + ". Rejecting.\n";
  e2e::ProgramResult r = Run({"-t", "merge", "-v", "1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, to_merging +
                       "Re-running required upgrades ...\n" +
                       e2e::kUpgradeSteps +
                       "Saving merge details to changelist...\n"
                       "Merge details saved to change 1000\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(OutRows("db.upgrades", {"UPseq", "UPname", "UPstate", "UPinfo"}),
            (Rows{"15 BuildHaveMaps 3 ", "31 BuildStorage191 3 "}));
  // Each client's view ends with the have map's lines.
  EXPECT_EQ(
      OutRows("db.view", {"VIname", "VIseq", "VIdfile", "VIvfile"}),
      (Rows{"lws 0 //depot/l/... //lws/...", "lws 1 //depot/l/* //lws/*",
            "rws 0 //depot/r/... //rws/...", "rws 1 //depot/r/* //rws/*"}));
  EXPECT_EQ(OutRows("db.storagesh", {"SRfile", "SRrev", "SRrefcount"}),
            (Rows{"//depot/l/shelved 1.1 1", "//depot/r/shelved 1.1 1"}));
  Rows counters = OutRows("db.counters", {"COname", "COvalue"});
  EXPECT_NE(std::find(counters.begin(), counters.end(), "storage_top 1000"),
            counters.end());
  // "db.archmap", which the storage step removes, is gone.
  EXPECT_FALSE(fs::exists(out_->Dir() + "/db.archmap"));
}

TEST_F(SummaryTest, StepLinesAndWhatNoneLeavesOut) {
  struct Case {
    std::vector<std::string> options;
    std::string tail;  // the output from the upgrade step on
    bool summary;
  };
  const Case kCases[] = {
      {{"-v", "2"}, e2e::VerboseTail("1000"), true},
      {{"-v", "1", "-S", "none"},
       "Re-running required upgrades ...\n" + e2e::kUpgradeSteps, false},
      {{"-v", "0"}, e2e::kUpgradeSteps, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.options.back());
    ASSERT_NO_FATAL_FAILURE(NewRoots());
    ASSERT_NO_FATAL_FAILURE(FillPair(1, "job000001", 1));
    std::vector<std::string> options = {"-t", "merge"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    e2e::ProgramResult r = Run(options);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_GE(r.out.size(), c.tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail);
    EXPECT_EQ(OutRows("db.upgrades", {"UPseq", "UPstate"}),
              (Rows{"15 3", "31 3"}));
    EXPECT_EQ(OutRows("db.change", {"CHchange"})[0], c.summary ? "1000" : "3");
    EXPECT_EQ(OutRows("db.depot", {"DPname"}).size(), c.summary ? 1u : 0u);
    EXPECT_EQ(fs::exists(out_->Dir() + "/depot"), c.summary);
  }
}

TEST_F(SummaryTest, AnArchiveThatCannotBeMadeFailsTheRunWithoutSummaryRows) {
  ASSERT_NO_FATAL_FAILURE(FillPair(1, "job000001", 1));
  // The depot's map puts the archive folder under the run's own rejects
  // journal, a file by the time the archive is made.
  ASSERT_TRUE(left_->Put(
      "db.depot",
      {{"DPname", "depot"}, {"DPtype", "0"}, {"DPmap", "rejects.jnl/..."}}));
  e2e::ProgramResult r = Run({"-t", "merge", "-v", "0"});
  EXPECT_EQ(r.status, 255);
  const std::string report =
      "quillfuse error:\n\tmkdir: rejects.jnl/quillfuse: Not a directory\n"
      "\tOutput path " +
      out_->Dir() +
      " is incomplete: remove it before running quillfuse again.\n";
  EXPECT_EQ(r.err, report);
  ASSERT_GE(r.out.size(), report.size());
  EXPECT_EQ(r.out.substr(r.out.size() - report.size()), report);
  EXPECT_EQ(OutRows("db.change", {"CHchange"})[0], "3");
  EXPECT_EQ(OutRows("db.desc", {"DEkey"})[0], "3");
  for (const char *table : {"db.rev", "db.revcx", "db.revhx"}) {
    Rows rows = OutRows(table, {table[6] == 'c' ? "RXdfile" : "REdfile"});
    EXPECT_EQ(std::find(rows.begin(), rows.end(), "//depot/quillfuse/map.txt"),
              rows.end())
        << table;
  }
}

TEST_F(SummaryTest, JobIndexAndTextRowsFollowTheJobMap) {
  ASSERT_NO_FATAL_FAILURE(FillPair(1, "job000001", 1));
  e2e::ProgramResult r = Run({"-t", "merge"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(OutRows("db.ixtext", {"ITword", "ITvalue"}),
            (Rows{"fix job000001", "fix job000002"}));
  EXPECT_EQ(OutRows("db.bodtext", {"BTkey", "BTtext"}),
            (Rows{"job000001 fix", "job000002 fix"}));
}

// Four servers merged two at a time, then the two outputs: both hold the
// map file. The right output's revisions of it, with the rows naming them,
// go to "rejects.jnl" with a line, and the new summary's revision follows
// the left output's.
TEST_F(SummaryTest, OutputsOfEarlierMergesMergeAgain) {
  e2e::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::vector<std::unique_ptr<RootBuilder>> servers;
  for (const char *name : {"a", "b", "c", "d"}) {
    servers.push_back(std::make_unique<RootBuilder>());
    ASSERT_TRUE(servers.back()->Ok());
    Fill(servers.back().get(), {name, {{1, 100}}, "job000001", 1});
  }
  const std::string halves[2] = {dir.path() + "/ab", dir.path() + "/cd"};
  for (int half : {0, 1}) {
    fs::create_directory(halves[half]);
    e2e::ProgramResult r = e2e::RunMergeIn(
        dir.path(), {"-t", "offset"}, servers[2 * half]->Dir(),
        servers[2 * half + 1]->Dir(), halves[half]);
    ASSERT_EQ(r.status, 0) << r.out;
  }
  e2e::ProgramResult r = e2e::RunMergeIn(dir.path(), {"-t", "offset"},
                                         halves[0], halves[1], out_->Dir());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("quillfuse warning:\n\tBoth databases hold "
                       "//depot/quillfuse/map.txt, the map file of an earlier "
                       "merge: the rows of database " +
                       halves[1] +
                       " that hold or name its revisions were written to "
                       "rejects.jnl (1 of db.rev, 1 of db.revcx, 1 of "
                       "db.revhx), and the summary changelist continues the "
                       "other side's.\n"),
            std::string::npos)
      << r.out;
  const size_t saved = r.out.find("Merge details saved to change ");
  ASSERT_NE(saved, std::string::npos) << r.out;
  const std::string summary =
      r.out.substr(saved + 30, r.out.find('\n', saved) - saved - 30);

  // The left output's summary stays as revision 1; the new one edits it.
  Rows map_revs;
  for (const std::string &row :
       OutRows("db.rev", {"REdfile", "RErev", "REaction", "REchange"})) {
    if (row.rfind("//depot/quillfuse/map.txt ", 0) == 0) map_revs.push_back(row);
  }
  EXPECT_EQ(map_revs, (Rows{"//depot/quillfuse/map.txt 2 1 " + summary,
                            "//depot/quillfuse/map.txt 1 0 20000"}));
  EXPECT_TRUE(fs::exists(out_->Dir() + kArchive + "1." + summary + ".gz"));
  // The right output's rows of its map file, as it held them.
  const std::string rejects = Rejects();
  for (const std::string row :
       {"@db.rev@ @//depot/quillfuse/map.txt@ 1 3 0 20000 ",
        "@db.revcx@ 20000 @//depot/quillfuse/map.txt@ 1 0 ",
        "@db.revhx@ @//depot/quillfuse/map.txt@ 1 3 0 20000 "}) {
    EXPECT_NE(rejects.find(row), std::string::npos) << row << "\n" << rejects;
  }
  // Every other file of the four servers is merged.
  Rows files = OutRows("db.rev", {"REdfile"});
  for (const char *name : {"a", "b", "c", "d"}) {
    EXPECT_NE(std::find(files.begin(), files.end(),
                        std::string("//depot/") + name + "/f1"),
              files.end())
        << name;
  }
}

// A changelist or job that went to "rejects.jnl" whole has no number or
// name in the output: the map file says it was rejected instead of naming
// the left entity it met (-o 0, a free job name both sides hold) or a
// number the output lacks (a blasted client's pending changelist under
// -t merge -f).
TEST_F(SummaryTest, TheMapFileListsWhatWentToTheRejectsAsRejected) {
  struct Case {
    const char *name;
    std::vector<std::string> options;
    int right_change;       // the right side's submitted changelist
    std::string right_job;  // the right side's job; "fixit" the left's too
    bool blasted;  // the right side adds an unloaded client's pending 3
    std::string right_changes, right_jobs;  // the right side's listing
    std::string rejected, client;  // a rejected changelist and its client
  };
  const Case kCases[] = {
      {"-o 0", {"-t", "offset", "-o", "0"}, 2, "job000001", false,
       "\tChange 2\twas rejected (rejects.jnl)\n",
       "\tJob job000001\twas rejected (rejects.jnl)\n", "2", "rws"},
      {"-t merge -f", {"-t", "merge", "-f"}, 1, "job000001", true,
       "\tChange 1\tis now\tChange 2\n"
       "\tChange 3\twas rejected (rejects.jnl)\n",
       "\tJob job000001\tis now\t job000002\n", "3", "gone"},
      {"a free job name", {"-t", "merge"}, 1, "fixit", false,
       "\tChange 1\tis now\tChange 2\n",
       "\tJob fixit\twas rejected (rejects.jnl)\n", "", ""},
  };
  if (!HaveTools()) {
    GTEST_SKIP() << "gzip, zcat or md5sum is not installed (scripts/test.sh "
                    "installs them)";
  }
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(NewRoots());
    ASSERT_NO_FATAL_FAILURE(FillPair(c.right_change, c.right_job, 3));
    std::string left_jobs = "\tJob job000001\tis now\t job000001\n";
    if (c.right_job == "fixit") {
      ASSERT_TRUE(left_->Put("db.job", {{"JOjob", "fixit"}, {"JOdesc", "l"}}));
      left_jobs = "\tJob fixit\tis now\t fixit\n" + left_jobs;
    }
    if (c.blasted) {
      ASSERT_TRUE(right_->Put("db.domain", {{"DOname", "gone"},
                                            {"DOtype", std::to_string('C')}}));
      ASSERT_TRUE(right_->Put("db.change", {{"CHchange", "3"},
                                            {"CHkey", "3"},
                                            {"CHdate", "400"},
                                            {"CHclient", "gone"},
                                            {"CHstatus", "0"},
                                            {"CHdesc", "r3"}}));
    }
    e2e::ProgramResult r = Run(c.options);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string listing =
        "\nChanges from " + left_->Dir() + " database\n\n"
        "\tChange 1\tis now\tChange 1\n" +
        (c.blasted ? "\tChange 2\tis now\tChange 3\n"
                   : c.options[1] == "merge" ? "\tChange 2\tis now\tChange 3\n"
                                             : "\tChange 2\tis now\tChange 2\n") +
        "\nChanges from " + right_->Dir() + " database\n\n" +
        c.right_changes + "\nJobs from " + left_->Dir() + " database\n\n" +
        left_jobs + "\nJobs from " + right_->Dir() + " database\n\n" +
        c.right_jobs;
    EXPECT_EQ(Shell("zcat '" + out_->Dir() + "'/depot/quillfuse/map.txt,d/*.gz")
                  .out,
              listing);
    // What the map calls rejected is in the rejects journal, not the output.
    const std::string rejects = Rejects();
    if (c.right_jobs.find("was rejected") != std::string::npos) {
      EXPECT_NE(rejects.find("@db.job@ @" + c.right_job + "@"),
                std::string::npos)
          << rejects;
    }
    if (c.rejected.empty()) continue;
    EXPECT_NE(rejects.find("@db.change@ " + c.rejected + " " + c.rejected +
                           " @" + c.client + "@"),
              std::string::npos)
        << rejects;
    for (const std::string &row : OutRows("db.change", {"CHclient"})) {
      EXPECT_NE(row, c.client);
    }
  }
}

}  // namespace
