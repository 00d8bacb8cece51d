// The whole step table on a fresh root: every named step runs, succeeds
// without a message, and leaves only the depots it initializes.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "db/datamanager.h"
#include "foundation/error.h"
#include "upgrade/upgradesteps.h"
#include "tests/upgrade/steptest.h"

namespace {

class StepTableTest : public StepTest {};

TEST_F(StepTableTest, EveryNamedStepRunsCleanOnAFreshRoot) {
  // RunUpgrade is called directly below, so the root is opened here and not by Run.
  root_.Open();
  open_ = true;
  int named = 0;
  for (int i = 0; i < kUpgradeStepCount; ++i) {
    const UpgradeStep &s = UpgradeSteps[i];
    // Entries without a name are skipped and not counted.
    if (!s.name) continue;
    SCOPED_TRACE(s.name);
    ++named;
    Error e;
    testing::internal::CaptureStdout();
    root_.Dm()->RunUpgrade(&env_, &locks_, StrPtr(s.name), &e);
    // Each step prints exactly its description and a newline to stdout.
    EXPECT_EQ(std::string(s.description) + "\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ("", testkit::Text(e));
  }
  // Each of the 55 named steps must leave exactly one row in db.upgrades.
  EXPECT_EQ(55, named);
  const Rows record = Record();
  ASSERT_EQ(55u, record.size());
  for (const std::string &r : record) {
    // "seq name 3 " with an empty UPinfo.
    EXPECT_EQ(" 3 ", r.substr(r.size() - 3)) << r;
  }
  // The steps create these four depots, each with a matching domain row.
  EXPECT_EQ((Rows{".zq-extensions", ".zq-traits", "depot", "repo"}),
            Read("db.depot", {"DPname"}));
  EXPECT_EQ((Rows{".zq-extensions", ".zq-traits", "depot", "repo"}),
            Read("db.domain", {"DOname"}));

  root_.Close();
  open_ = false;
  std::string dump;
  ASSERT_TRUE(root_.Builder().Dump(&dump));
  std::set<std::string> tables;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    // A dump line names its table between " @" and the next "@", so "... @db.depot@ ..." yields
    // db.depot; the set holds each name once, so only the four written tables may appear.
    const size_t at = line.find(" @db.");
    if (at == std::string::npos) continue;
    tables.insert(line.substr(at + 2, line.find('@', at + 2) - at - 2));
  }
  EXPECT_EQ((std::set<std::string>{"db.counters", "db.depot", "db.domain",
                                   "db.upgrades"}),
            tables);
}

}  // namespace
