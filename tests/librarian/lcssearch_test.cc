/*
 * Checks the line-by-line longest-common-subsequence search and the budget it picks. The fixture
 * turns each text into a sequence under a path in the test's temporary directory, runs an
 * LcsSearch over the pair, and follows the runs from First() through next. The run-list cases
 * compare those runs against expected lists. The limit cases apply tunable settings from text for
 * one case at a time and check what LimitFor returns for an average and a fast flag.
 */
#include "librarian/lcssearch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/tunabletable.h"
#include "tests/librarian/diffkit.h"
#include "tests/support/testkit.h"

namespace {

using diffkit::SequenceOf;

class LcsSearchTest : public testkit::TempDirTest {
 protected:
  LcsSearchTest() : TempDirTest("lcssearch") {}

  // The runs of a search of two texts as "startA-endA/startB-endB".
  std::vector<std::string> Runs(const std::string &a, const std::string &b) {
    SequenceOf sa(Path("a"), a, 0);
    SequenceOf sb(Path("b"), b, 0);
    LcsSearch search(sa.sequence.get(), sb.sequence.get(), 0);
    std::vector<std::string> runs;
    for (const LcsRun *r = search.First(); r; r = r->next) {
      runs.push_back(std::to_string(r->start_a) + "-" +
                     std::to_string(r->end_a) + "/" +
                     std::to_string(r->start_b) + "-" +
                     std::to_string(r->end_b));
    }
    return runs;
  }
};

TEST_F(LcsSearchTest, RunLists) {
  struct Case {
    const char *name;
    std::string a, b;
    std::vector<std::string> runs;
  };
  const Case kCases[] = {
      {"two empty", "", "", {"0-0/0-0"}},
      {"identical", "x\ny\nz\n", "x\ny\nz\n", {"0-3/0-3"}},
      {"against empty", "x\ny\n", "", {"0-0/0-0", "2-2/0-0"}},
      {"empty against", "", "x\ny\n", {"0-0/0-0", "0-0/2-2"}},
      {"middle changed", "x\ny\nz\n", "x\nY\nz\n", {"0-1/0-1", "2-3/2-3"}},
      {"nothing common", "x\n", "y\n", {"0-0/0-0", "1-1/1-1"}},
      {"head and tail added", "y\n", "x\ny\nz\n",
       {"0-0/0-0", "0-1/1-2", "1-1/3-3"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.runs, Runs(c.a, c.b));
  }
}

TEST_F(LcsSearchTest, Limits) {
  struct Case {
    const char *tunables;
    int64_t average;
    int fast;
    int limit;
  };
  // With default tunables the fast limit is 1000 at an average of 10000 and 100 at 100000. It is
  // 42 for an average of 5 or 0, and 3000 for an average of 3000. With fast 0 an average of 10000
  // keeps 10000, but 50000 drops to 200; each case without tunables has one of these outcomes.
  const Case kCases[] = {
      {"", 10000, 1, 1000},
      {"", 100000, 1, 100},
      {"", 5, 1, 42},
      {"", 0, 1, 42},
      {"", 3000, 1, 3000},       // the budget allows more than the average
      {"", 10000, 0, 10000},     // diff.slimit2 below diff.sthresh
      {"", 50000, 0, 200},       // at diff.sthresh the first budget again
      {"diff.slimit2=20000000", 10000, 0, 2000},
      {"diff.slimit1=1m", 10000, 1, 100},
      {"diff.sthresh=5000", 10000, 0, 1000},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.tunables) + " " + std::to_string(c.average));
    // The snapshot is taken before this case's settings are applied and lives until the end of the
    // iteration.
    TunableSnapshot saved;
    TunableTable::SetFromText(StrPtr(c.tunables));
    EXPECT_EQ(c.limit, LcsSearch::LimitFor(c.average, c.fast));
  }
}

}  // namespace
