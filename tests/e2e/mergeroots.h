// A fixture for whole runs of the program that merge tables: two source
// roots, a fresh output root, and the calls that put counters, run the
// program and read what it left in the output root.
#ifndef QF_TESTS_E2E_MERGEROOTS_H_
#define QF_TESTS_E2E_MERGEROOTS_H_

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/checklines.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"

namespace e2e {

using Rows = std::vector<std::string>;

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

  // Fresh, empty left and right roots.
  void NewSources() {
    left_ = std::make_unique<RootBuilder>();
    right_ = std::make_unique<RootBuilder>();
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

}  // namespace e2e

#endif  // QF_TESTS_E2E_MERGEROOTS_H_
