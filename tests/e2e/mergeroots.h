// A fixture for whole runs of the program that merge tables: two source
// roots, a fresh output root, and the calls that put counters, run the
// program and read what it left in the output root.
#ifndef QF_TESTS_E2E_MERGEROOTS_H_
#define QF_TESTS_E2E_MERGEROOTS_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/checklines.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"

namespace e2e {

using Rows = std::vector<std::string>;

// The force log's header: three comment lines and an empty one, in CR LF
// on disk.
inline constexpr char kForceLogHeader[] =
    "# quillfuse -f forced actions.\r\n"
    "# Each line is something quillfuse would have refused to do\r\n"
    "# without -f. Review carefully before trusting the result.\r\n"
    "\r\n";

// Domain type letters as db.domain stores them.
namespace domain {
inline const std::string kClient = std::to_string('c');
inline const std::string kDepotDomain = std::to_string('d');
inline const std::string kLabel = std::to_string('l');
inline const std::string kStream = std::to_string('s');
inline const std::string kTypemap = std::to_string('t');
inline const std::string kUnloadedClient = std::to_string('C');
inline const std::string kUnloadedStream = std::to_string('S');
}  // namespace domain

// Every name under dir, recursively; empty when dir cannot be read.
inline std::set<std::string> Listing(const std::string &dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto &entry :
       std::filesystem::recursive_directory_iterator(dir, ec)) {
    names.insert(std::filesystem::relative(entry.path(), dir).string());
  }
  return names;
}

// A root as journal text, by the test kit's dumper (qf-root2jnl).
inline std::string Dump(const std::string &dir) {
  const ProgramResult r = RunProgram(QF_ROOT2JNL, {dir}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The same without the upgrade steps' rows, which hold the time they ran:
// two runs that merged alike dump alike.
inline std::string DumpWithoutUpgrades(const std::string &dir) {
  std::istringstream lines(Dump(dir));
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" @db.upgrades@ ") == std::string::npos) kept += line + "\n";
  }
  return kept;
}

// One side's journal: counters ("change" at change_counter), a changelist
// and revisions of the side's own files, enough of them that "db.rev" spans
// as many pages as a test needs.
inline std::string RevisionsJournal(const std::string &side,
                                    int change_counter, int revisions) {
  std::string text = "@pv@ 1 @db.counters@ @change@ @" +
                     std::to_string(change_counter) +
                     "@ \n@pv@ 1 @db.counters@ @upgrade@ @60@ \n"
                     "@pv@ 7 @db.change@ 1 1 @ws@ @bob@ 1700000300 1 @" +
                     side + "@ @//depot/...@ @@ @@ 1700000300 1700000300 @@ \n";
  for (int n = 1; n <= revisions; ++n) {
    const std::string file = "//depot/" + side + "/f" + std::to_string(n);
    text += "@pv@ 10 @db.rev@ @" + file +
            "@ 1 0 0 1 1700000200 1700000190 "
            "00112233445566778899AABBCCDDEEFF 120 0 1 @" +
            file.substr(2) + ",v@ @1.1@ 0 \n";
  }
  return text;
}

// The bytes of a file; empty when it cannot be read.
inline std::string FileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The rows per table of journal text ("@pv@ <version> @<table>@ ..." lines),
// as a dump of a root or "rejects.jnl" holds them.
inline std::map<std::string, int> RowsPerTable(const std::string &journal) {
  std::map<std::string, int> counts;
  std::istringstream lines(journal);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 5, "@pv@ ") != 0) continue;
    const size_t open = line.find(" @", 5);
    const size_t close = open == std::string::npos ? std::string::npos
                                                   : line.find("@ ", open + 2);
    if (close == std::string::npos) continue;
    ++counts[line.substr(open + 2, close - open - 2)];
  }
  return counts;
}

// Runs the program in dir with -y and options on left and right into out,
// expecting it to end by itself.
inline ProgramResult RunMergeIn(const std::string &dir,
                                std::vector<std::string> options,
                                const std::string &left,
                                const std::string &right,
                                const std::string &out) {
  options.insert(options.begin(), "-y");
  options.insert(options.end(), {left, right, out});
  ProgramResult r = RunProgramIn(dir, QF_QUILLFUSE, options, "");
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.signal, 0);
  return r;
}

class MergeRootsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(NewSources());
    NewOutput();
  }

  // Fresh, empty left and right roots of case mode (-1: the process's).
  void NewSources(int case_mode = -1) {
    left_ = std::make_unique<RootBuilder>(case_mode);
    right_ = std::make_unique<RootBuilder>(case_mode);
    ASSERT_TRUE(left_->Ok() && right_->Ok());
  }

  void NewOutput() {
    out_ = std::make_unique<RootBuilder>();
    ASSERT_TRUE(out_->Ok());
  }

  static void Counter(RootBuilder *root, const std::string &name,
                      const std::string &value) {
    ASSERT_TRUE(
        root->Put("db.counters", {{"COname", name}, {"COvalue", value}}));
  }

  // Runs the program with -y and options on left and right into the
  // output root.
  ProgramResult RunRoots(const RootBuilder &left, const RootBuilder &right,
                         std::vector<std::string> options) {
    options.insert(options.begin(), "-y");
    options.insert(options.end(), {left.Dir(), right.Dir(), out_->Dir()});
    ProgramResult r = RunProgram(QF_QUILLFUSE, options, "");
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.signal, 0);
    return r;
  }
  ProgramResult Run(std::vector<std::string> options) {
    return RunRoots(*left_, *right_, std::move(options));
  }

  // The output rows of table in key order, each the named columns' values
  // joined by a blank.
  Rows OutRows(const std::string &table,
               const std::vector<std::string> &columns) {
    Rows rows;
    EXPECT_TRUE(out_->Rows(table, columns, &rows)) << table;
    return rows;
  }

  std::string Rejects() { return FileText(out_->Dir() + "/rejects.jnl"); }

  std::unique_ptr<RootBuilder> left_;
  std::unique_ptr<RootBuilder> right_;
  std::unique_ptr<RootBuilder> out_;
};

// Sources that hold the upgrade counter of a current server and a change
// counter each, made afresh by NewSources; and runs that check that the
// rows of every table add up.
class CountedRootsTest : public MergeRootsTest {
 protected:
  explicit CountedRootsTest(std::string left_change = "3",
                            std::string right_change = "4")
      : left_change_(std::move(left_change)),
        right_change_(std::move(right_change)) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(NewSources());
    NewOutput();
  }

  void NewSources(int case_mode = -1) {
    ASSERT_NO_FATAL_FAILURE(MergeRootsTest::NewSources(case_mode));
    for (RootBuilder *root : {left_.get(), right_.get()}) {
      ASSERT_NO_FATAL_FAILURE(Counter(
          root, "change", root == left_.get() ? left_change_ : right_change_));
      ASSERT_NO_FATAL_FAILURE(Counter(root, "upgrade", "60"));
    }
  }

  // Runs into a fresh output root; checks that the sources' dumps are
  // unchanged and that every table of tables adds up (left + right -
  // rejected = output).
  ProgramResult RunCounted(std::vector<std::string> options,
                           const std::vector<std::string> &tables) {
    using Counts = std::map<std::string, int>;
    NewOutput();
    const std::string before[] = {Dump(left_->Dir()), Dump(right_->Dir())};
    ProgramResult r = Run(std::move(options));
    EXPECT_EQ(Dump(left_->Dir()), before[0]);
    EXPECT_EQ(Dump(right_->Dir()), before[1]);
    const Counts left = RowsPerTable(before[0]);
    const Counts right = RowsPerTable(before[1]);
    const Counts rejected = RowsPerTable(Rejects());
    Counts out = RowsPerTable(Dump(out_->Dir()));
    // The have-map lines the upgrade step derives from the output's have
    // lists are no merged rows.
    out["db.view"] -= static_cast<int>(HaveMapLines().size());
    for (const std::string &t : tables) {
      auto n = [&t](const Counts &c) {
        auto it = c.find(t);
        return it == c.end() ? 0 : it->second;
      };
      EXPECT_EQ(n(left) + n(right) - n(rejected), n(out)) << t;
    }
    return r;
  }

  // The output's view lines of kind 3 (have map), as "name seq".
  Rows HaveMapLines() {
    Rows lines;
    for (const std::string &row :
         OutRows("db.view", {"VImapflag", "VIname", "VIseq"})) {
      if (row.rfind("3 ", 0) == 0) lines.push_back(row.substr(2));
    }
    return lines;
  }

 private:
  std::string left_change_;
  std::string right_change_;
};

}  // namespace e2e

#endif  // QF_TESTS_E2E_MERGEROOTS_H_
