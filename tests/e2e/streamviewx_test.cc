// Whole runs over sources that hold stored stream view lines
// ("db.streamviewx"): every line arrives as its source holds it, its
// change specifier text too, in every merge type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/mergeroots.h"
#include "tests/support/rootbuilder.h"

namespace {

using e2e::Rows;

class StreamViewxTest : public e2e::MergeRootsTest {};

TEST_F(StreamViewxTest, EveryLineArrivesUnchangedInEveryMergeType) {
  const std::vector<std::vector<std::string>> kOptions = {
      {"-t", "merge"},
      {"-t", "append"},
      {"-t", "offset"},
      {"-t", "offset", "-o", "0"}};
  struct Line {
    RootBuilder *root;
    const char *dfile, *stream, *change;
  };
  for (const std::vector<std::string> &options : kOptions) {
    SCOPED_TRACE(options.back());
    ASSERT_NO_FATAL_FAILURE(NewSources());
    NewOutput();
    for (RootBuilder *root : {left_.get(), right_.get()}) {
      ASSERT_NO_FATAL_FAILURE(Counter(root, "change", "77"));
      ASSERT_NO_FATAL_FAILURE(Counter(root, "upgrade", "60"));
    }
    const Line kLines[] = {
        {left_.get(), "//depot/lib/...", "//s/l", "77"},
        {left_.get(), "//depot/main/...", "//s/l", ""},
        {right_.get(), "//depot/lib/...", "//s/r", "50"},
        {right_.get(), "//depot/main/...", "//s/r", ""},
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
    std::vector<std::string> run = options;
    run.insert(run.end(), {"-S", "none"});
    e2e::ProgramResult r = Run(run);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("No mapping"), std::string::npos) << r.out;
    EXPECT_EQ(Rejects(), "");
    EXPECT_EQ(OutRows("db.streamviewx", {"SXdfile", "SXstream", "SXchange",
                                         "SXsource", "SXpath"}),
              (Rows{"//depot/lib/... //s/l 77 //s/l 24",
                    "//depot/lib/... //s/r 50 //s/r 24",
                    "//depot/main/... //s/l  //s/l 24",
                    "//depot/main/... //s/r  //s/r 24"}));
  }
}

}  // namespace
