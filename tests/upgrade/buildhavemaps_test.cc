/*
 * Tests the BuildHaveMaps upgrade step. The fixture writes domain, view, have and working rows
 * into a fresh server root, runs the step by name through the data manager's upgrade runner with
 * stdout captured, and reads db.view back as space-joined rows. The first test follows how each
 * loaded client's view is rebuilt while an unloaded client and a label keep theirs. The second
 * corrupts the view table's file and checks three things: the step fails, db.upgrades records the
 * failure, and the file is left byte for byte as it was.
 */
#include "upgrade/buildhavemaps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db/datamanager.h"
#include "foundation/error.h"
#include "server/serverenvironment.h"
#include "server/serverlocks.h"
#include "upgrade/upgraderunner.h"
#include "tests/server/serverroot.h"
#include "tests/support/testkit.h"

namespace buildhavemaps_test {

using testkit::Text;
using Rows = std::vector<std::string>;

// Column order for reading db.view back. The last column is the comment, so a row with an empty
// comment ends in a blank.
const std::vector<std::string> kViewColumns = {
    "VIname", "VIseq", "VImapflag", "VIdfile", "VIvfile", "VIcomment"};

class BuildHaveMapsTest : public testing::Test {
 protected:
  void Domain(const std::string &name, const std::string &type) {
    ASSERT_TRUE(
        root_.Builder().Put("db.domain", {{"DOname", name}, {"DOtype", type}}));
  }
  // Writes one db.view row. Seq orders the lines of one owner and flag picks the kind of line; the
  // expectations below show that flags 0 and 1 stay in the view, flag 3 lines are rebuilt, and
  // flags 4 and 17 come out ahead of the rest.
  void View(const std::string &owner, int seq, int flag,
            const std::string &dfile, const std::string &vfile,
            const std::string &comment = "") {
    ASSERT_TRUE(
        root_.Builder().Put("db.view", {{"VIname", owner},
                                        {"VIseq", std::to_string(seq)},
                                        {"VImapflag", std::to_string(flag)},
                                        {"VIdfile", dfile},
                                        {"VIvfile", vfile},
                                        {"VIcomment", comment}}));
  }
  void Have(const std::string &cfile, const std::string &dfile) {
    ASSERT_TRUE(root_.Builder().Put("db.have",
                                    {{"HAcfile", cfile}, {"HAdfile", dfile}}));
  }
  void Working(const std::string &cfile, const std::string &dfile,
               const std::string &client) {
    ASSERT_TRUE(root_.Builder().Put(
        "db.working",
        {{"WOcfile", cfile}, {"WOdfile", dfile}, {"WOclient", client}}));
  }

  // The fixture root: ws1 with every kind of row, ws2 with have and working
  // rows only, ws3 without have or working rows, an unloaded client and a
  // label.
  void BuildRoot() {
    Domain("lab1", "108");  // 'l'
    Domain("ws1", "99");    // 'c'
    Domain("ws2", "99");
    Domain("ws3", "99");
    Domain("ws4", "67");  // 'C': unloaded
    View("ws1", 0, 0, "//depot/main/...", "//ws1/...", "kept once");
    // ws1's old flag-3 lines, here seq 1 and seq 7, are dropped and replaced by lines built from
    // db.have and db.working.
    View("ws1", 1, 3, "//depot/old/...", "//ws1/old/...");
    View("ws1", 2, 17, "//ws1/gen/...", "//ws1/gen/...");
    View("ws1", 3, 4, "//depot/lib/...", "42//depot/lib/...");
    // Seq 7 leaves a gap after seq 3; the rebuilt view is renumbered from 0 with no gaps.
    View("ws1", 7, 3, "//depot/older/...", "//ws1/older/...");
    Have("//ws1/a/f1.c", "//depot/main/a/f1.c");
    Have("//ws1/a/f2.c", "//depot/main/a/f2.c");
    Have("//ws1/b/f3.c", "//depot/rel/b/f3.c");
    Working("//ws1/c/g.c", "//depot/main/c/g.c", "ws1");
    Have("//ws2/z/z.c", "//depot/two/z/z.c");
    Working("//ws2/w/k.c", "//depot/wk/w/k.c", "ws2");  // opened, not had
    View("ws3", 0, 0, "//depot/x/...", "//ws3/x/...");
    View("ws3", 1, 3, "//depot/x/...", "//ws3/x/...");
    // A row with empty mappings, which the step removes.
    View("ws3", 2, 0, "", "");
    View("ws3", 3, 1, "//depot/x/y/...", "//ws3/x/y/...");
    View("ws3", 4, 3, "//depot/gone/...", "//ws3/gone/...");
    View("ws4", 0, 0, "//depot/u/...", "//ws4/u/...", "note");
    View("ws4", 2, 3, "//depot/u/...", "//ws4/u/...");
    // Label views have an empty target column; they must come through the step untouched.
    View("lab1", 0, 0, "//depot/l/...", "", "label line");
    View("lab1", 1, 3, "//depot/l2/...", "");
  }

  // Runs the step through the runner; returns what it printed.
  std::string Run(Error *e) {
    // The runner needs an open root. BuildRoot writes through the builder before this, so a test
    // that read rows first must have closed the root again.
    root_.Open();
    testing::internal::CaptureStdout();
    // The step is chosen by its name. Errors go into e rather than failing the test, so callers
    // check Text(e) or e.Failed().
    root_.Dm()->RunUpgrade(&env_, &locks_, StrPtr("BuildHaveMaps"), e);
    std::string out = testing::internal::GetCapturedStdout();
    return out;
  }

  Rows ViewOf(const std::string &owner) {
    Rows out;
    for (const std::string &r : root_.Rows("db.view", kViewColumns)) {
      // Matching the owner plus a blank keeps "ws1" from also taking rows of an owner such as
      // "ws10".
      if (r.compare(0, owner.size() + 1, owner + " ") == 0) out.push_back(r);
    }
    return out;
  }

  ServerRoot root_;
  ServerEnvironment env_;
  ServerLocks locks_{&env_};
};

TEST_F(BuildHaveMapsTest, EveryLoadedClientGetsItsHaveMapRebuilt) {
  BuildRoot();
  // Snapshots the owners the step must not touch, then closes the root so Run can reopen it.
  root_.Open();
  const Rows ws4_before = ViewOf("ws4");
  const Rows lab1_before = ViewOf("lab1");
  root_.Close();

  Error e;
  // The step prints its one-line banner, and e must stay empty.
  EXPECT_EQ("2007.3: (re)building haveMap from db.have/db.working.\n", Run(&e));
  EXPECT_EQ("", Text(e));

  // Side maps first, then the view without its comment, then the have map:
  // f2.c is covered by the line of f1.c and so is the working file g.c.
  EXPECT_EQ((Rows{"ws1 0 4 //depot/lib/... 42//depot/lib/... ",
                  "ws1 1 17 //ws1/gen/... //ws1/gen/... ",
                  "ws1 2 0 //depot/main/... //ws1/... ",
                  "ws1 3 3 //depot/main/... //ws1/... ",
                  "ws1 4 3 //depot/rel/... //ws1/... "}),
            ViewOf("ws1"));
  EXPECT_EQ((Rows{"ws2 0 3 //depot/two/... //ws2/... ",
                  "ws2 1 3 //depot/wk/... //ws2/... "}),
            ViewOf("ws2"));
  // No have or working rows: the old have-map lines and the empty row go.
  EXPECT_EQ((Rows{"ws3 0 0 //depot/x/... //ws3/x/... ",
                  "ws3 1 1 //depot/x/y/... //ws3/x/y/... "}),
            ViewOf("ws3"));
  // The unloaded client ws4 and the label lab1 keep their rows exactly, flag-3 lines included.
  EXPECT_EQ(ws4_before, ViewOf("ws4"));
  EXPECT_EQ(lab1_before, ViewOf("lab1"));
  // Guards against an empty comparison: both owners did have two rows before the step.
  EXPECT_EQ(2u, ws4_before.size());
  EXPECT_EQ(2u, lab1_before.size());

  // Sequence 15 with state 3 marks the step as completed, with no info text.
  EXPECT_EQ(
      (Rows{"15 BuildHaveMaps 3 "}),
      root_.Rows("db.upgrades", {"UPseq", "UPname", "UPstate", "UPinfo"}));
}

// Reads the whole file as raw bytes; a missing file reads as an empty string.
std::string FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

TEST_F(BuildHaveMapsTest, ADamagedViewTableFailsTheStepAndChangesNothing) {
  BuildRoot();

  // Garbage over the start of the view table's file.
  const std::string path = root_.Dir() + "/db.view";
  // Without O_CREAT the open fails unless the table file already exists, which the assertion below
  // checks.
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string junk(512, '\xA5');
  // pwrite at offset 0 overwrites the first 512 bytes in place and keeps the file's length.
  ASSERT_EQ(static_cast<ssize_t>(junk.size()),
            pwrite(fd, junk.data(), junk.size(), 0));
  close(fd);
  // Taken after the damage, so the final comparison shows the step wrote nothing at all to the
  // file.
  const std::string damaged = FileBytes(path);

  Error e;
  // The step still prints its banner before it meets the damaged table.
  EXPECT_EQ("2007.3: (re)building haveMap from db.have/db.working.\n", Run(&e));
  ASSERT_TRUE(e.Failed());
  const std::string message = Text(e);
  EXPECT_NE(std::string::npos, message.find("db.view")) << message;
  // State 5 records the failure, with the same error text as e in UPinfo.
  EXPECT_EQ(
      (Rows{"15 BuildHaveMaps 5 " + message}),
      root_.Rows("db.upgrades", {"UPseq", "UPname", "UPstate", "UPinfo"}));
  // Closing first means the comparison reads the file as the step and the root left it.
  root_.Close();
  // Not a byte of the view table was written.
  EXPECT_EQ(damaged, FileBytes(path));
}

}  // namespace
