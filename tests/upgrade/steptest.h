// A root for the upgrade steps' tests, alone or as a fixture: rows are put by
// column name, the root is opened, a step runs by name through the runner, and
// tables are read back as text.
#ifndef QF_TESTS_UPGRADE_STEPTEST_H_
#define QF_TESTS_UPGRADE_STEPTEST_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "db/datamanager.h"
#include "foundation/error.h"
#include "server/serverenvironment.h"
#include "server/serverlocks.h"
#include "upgrade/upgraderunner.h"
#include "tests/server/serverroot.h"
#include "tests/support/testkit.h"

class StepRoot {
 public:
  using Rows = std::vector<std::string>;
  using Columns = std::vector<std::pair<std::string, std::string>>;

  explicit StepRoot(int case_mode = -1) : root_(case_mode) {}

  void Put(const std::string &table, const Columns &columns) {
    ASSERT_TRUE(root_.Builder().Put(table, columns));
  }

  // Runs the step called name through the runner (opening the root when it
  // is closed); returns the error's text.
  std::string Run(const std::string &name) {
    if (!open_) {
      root_.Open();
      open_ = true;
    }
    Error e;
    testing::internal::CaptureStdout();
    root_.Dm()->RunUpgrade(&env_, &locks_, StrPtr(name.c_str()), &e);
    testing::internal::GetCapturedStdout();
    return testkit::Text(e);
  }

  Rows Read(const std::string &table, const std::vector<std::string> &cols) {
    if (!open_) {
      root_.Open();
      open_ = true;
    }
    return root_.Rows(table, cols);
  }

  // The upgrade record as "seq name state info".
  Rows Record() {
    return Read("db.upgrades", {"UPseq", "UPname", "UPstate", "UPinfo"});
  }

  // The record of step seq, or "" when it has none.
  std::string StepRecord(int seq) {
    for (const std::string &r : Record()) {
      if (r.rfind(std::to_string(seq) + " ", 0) == 0) return r;
    }
    return "";
  }

  // Writes garbage over a table's file in the closed root: 512 bytes over
  // its start (the file then fails to open), or a page's worth at an offset
  // past the header (it opens, and a read or write of that page fails).
  void Damage(const std::string &table, off_t at = 0) {
    const std::string path = root_.Dir() + "/" + table;
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    const std::string junk(at == 0 ? 512 : 4096, '\xA5');
    ASSERT_EQ(static_cast<ssize_t>(junk.size()),
              pwrite(fd, junk.data(), junk.size(), at));
    close(fd);
  }

  ServerRoot root_;
  ServerEnvironment env_;
  ServerLocks locks_{&env_};
  bool open_ = false;
};

class StepTest : public testing::Test, public StepRoot {
 protected:
  using StepRoot::Run;
};

#endif  // QF_TESTS_UPGRADE_STEPTEST_H_
