// Whole runs over sources that hold stored stream view lines
// ("db.streamviewx"): every line arrives with the change it was made at
// (its change specifier, written as text) mapped as a template's change
// text is, in every merge type: a change its side holds takes the change's
// new number, one the side lacks stays (moved with the right side's
// numbers), and an empty specifier or one that is no plain change number
// stays as it is. A right line naming a change -o 0 rejects goes with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/mergeroots.h"
#include "tests/support/rootbuilder.h"

namespace {

using e2e::Rows;

class StreamViewxTest : public e2e::MergeRootsTest {};

TEST_F(StreamViewxTest, EveryLineArrivesWithItsChangeMappedInEveryMergeType) {
  struct Case {
    std::vector<std::string> options;
    Rows lines;     // SXdfile SXstream SXchange SXsource SXpath
    bool rejected;  // the right line of change 2 went with it
  };
  // Change 2 of each side: the left's first by date. The offset the
  // counters (77) call for is 10000.
  const Case kCases[] = {
      {{"-t", "merge"},
       {"//depot/lib/... //s/l 1 //s/l 24", "//depot/lib/... //s/r 2 //s/r 24",
        "//depot/main/... //s/l  //s/l 24", "//depot/main/... //s/r  //s/r 24",
        "//depot/old/... //s/l 77 //s/l 24",
        "//depot/old/... //s/r 50 //s/r 24",
        "//depot/tip/... //s/r x7 //s/r 24"},
       false},
      {{"-t", "append"},
       {"//depot/lib/... //s/l 2 //s/l 24", "//depot/lib/... //s/r 3 //s/r 24",
        "//depot/main/... //s/l  //s/l 24", "//depot/main/... //s/r  //s/r 24",
        "//depot/old/... //s/l 77 //s/l 24",
        "//depot/old/... //s/r 50 //s/r 24",
        "//depot/tip/... //s/r x7 //s/r 24"},
       false},
      {{"-t", "offset"},
       {"//depot/lib/... //s/l 2 //s/l 24",
        "//depot/lib/... //s/r 10002 //s/r 24",
        "//depot/main/... //s/l  //s/l 24", "//depot/main/... //s/r  //s/r 24",
        "//depot/old/... //s/l 77 //s/l 24",
        "//depot/old/... //s/r 10050 //s/r 24",
        "//depot/tip/... //s/r x7 //s/r 24"},
       false},
      {{"-t", "offset", "-o", "0"},
       {"//depot/lib/... //s/l 2 //s/l 24", "//depot/main/... //s/l  //s/l 24",
        "//depot/main/... //s/r  //s/r 24", "//depot/old/... //s/l 77 //s/l 24",
        "//depot/old/... //s/r 50 //s/r 24",
        "//depot/tip/... //s/r x7 //s/r 24"},
       true},
  };
  struct Line {
    RootBuilder *root;
    const char *dfile, *stream, *change;
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.options.back());
    ASSERT_NO_FATAL_FAILURE(NewSources());
    NewOutput();
    for (RootBuilder *root : {left_.get(), right_.get()}) {
      ASSERT_NO_FATAL_FAILURE(Counter(root, "change", "77"));
      ASSERT_NO_FATAL_FAILURE(Counter(root, "upgrade", "60"));
      ASSERT_TRUE(root->Put("db.change",
                            {{"CHchange", "2"},
                             {"CHkey", "2"},
                             {"CHdate", root == left_.get() ? "100" : "200"}}));
    }
    const Line kLines[] = {
        {left_.get(), "//depot/lib/...", "//s/l", "2"},
        {left_.get(), "//depot/main/...", "//s/l", ""},
        {left_.get(), "//depot/old/...", "//s/l", "77"},
        {right_.get(), "//depot/lib/...", "//s/r", "2"},
        {right_.get(), "//depot/main/...", "//s/r", ""},
        {right_.get(), "//depot/old/...", "//s/r", "50"},
        {right_.get(), "//depot/tip/...", "//s/r", "x7"},
    };
    for (const Line &l : kLines) {
      ASSERT_TRUE(l.root->Put("db.streamviewx", {{"SXdfile", l.dfile},
                                                 {"SXvfile", "//x/..."},
                                                 {"SXmapflag", "0"},
                                                 {"SXstream", l.stream},
                                                 {"SXchange", l.change},
                                                 {"SXsource", l.stream},
                                                 {"SXpath", "24"}}));
    }
    std::vector<std::string> run = c.options;
    run.insert(run.end(), {"-S", "none"});
    e2e::ProgramResult r = Run(run);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("No mapping"), std::string::npos) << r.out;
    // No number kept meets a change of the output.
    EXPECT_EQ(r.out.find("does not hold"), std::string::npos) << r.out;
    EXPECT_EQ(OutRows("db.streamviewx", {"SXdfile", "SXstream", "SXchange",
                                         "SXsource", "SXpath"}),
              c.lines);
    const std::string line =
        "@pv@ 2 @db.streamviewx@ @//depot/lib/...@ @//x/...@ 0 @//s/r@ @2@ "
        "@//s/r@ 24 @@ 0 ";
    if (!c.rejected) {
      EXPECT_EQ(Rejects(), "");
    } else {
      EXPECT_NE(Rejects().find(line), std::string::npos) << Rejects();
      EXPECT_NE(r.out.find("A db.streamviewx row of database " + right_->Dir() +
                           " belongs to change 2, which was rejected."),
                std::string::npos)
          << r.out;
    }
  }
}

}  // namespace
