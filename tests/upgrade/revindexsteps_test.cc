/*
 * Tests the upgrade steps that rebuild index tables from db.rev, db.working and db.revcx, move
 * dated job bodies into text tables, and delete tables that are no longer used. Each test puts
 * rows through the StepTest fixture, runs steps by name and reads the tables back as text. Rev
 * adds a db.rev row holding a file, a revision and an action. Exists looks for a table's file in
 * the root directory, so the remove steps can be checked without reading the table.
 */
#include "upgrade/revindexsteps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/upgrade/steptest.h"

namespace {

class RevIndexStepsTest : public StepTest {
 protected:
  void Rev(const std::string &file, int rev, int action) {
    Put("db.rev", {{"REdfile", file},
                   {"RErev", std::to_string(rev)},
                   {"REaction", std::to_string(action)}});
  }
  bool Exists(const std::string &table) {
    // access with F_OK checks only that the file is there.
    return access((root_.Dir() + "/" + table).c_str(), F_OK) == 0;
  }
};

TEST_F(RevIndexStepsTest, HeadAndDeletedIndexesHoldOnlyHeads) {
  // Only each file's highest revision counts: a's rev 1 reaches neither index, b's rev 3 with
  // action 2 and c's with action 9 go to the deleted index, and a's rev 2 with action 1 is the one
  // live head.
  Rev("//depot/a", 2, 1);
  Rev("//depot/a", 1, 0);
  Rev("//depot/b", 3, 2);
  Rev("//depot/b", 2, 1);
  Rev("//depot/c", 1, 9);  // archived head
  // Stale rows go.
  Put("db.revhx", {{"REdfile", "//depot/old"}, {"RErev", "1"}});
  Put("db.revdx", {{"REdfile", "//depot/a"}, {"RErev", "1"}});
  EXPECT_EQ("", Run("BuildHeadRev"));
  EXPECT_EQ("", Run("BuildDelRev"));
  EXPECT_EQ(Rows{"//depot/a 2 1"},
            Read("db.revhx", {"REdfile", "RErev", "REaction"}));
  EXPECT_EQ((Rows{"//depot/b 3 2", "//depot/c 1 9"}),
            Read("db.revdx", {"REdfile", "RErev", "REaction"}));
  // Steps 7 and 10 each end with state 3 and empty info.
  EXPECT_EQ((Rows{"7 BuildHeadRev 3 ", "10 BuildDelRev 3 "}), Record());
}

TEST_F(RevIndexStepsTest, BuildLocksCopiesEveryWorkingRow) {
  Put("db.working", {{"WOcfile", "//c1/a"},
                     {"WOdfile", "//depot/a"},
                     {"WOclient", "c1"},
                     {"WOuser", "ann"},
                     {"WOaction", "1"},
                     {"WOchange", "12"},
                     {"WOislocked", "1"}});
  Put("db.working", {{"WOcfile", "//c2/b"},
                     {"WOdfile", "//depot/b"},
                     {"WOclient", "c2"},
                     {"WOuser", "bob"},
                     {"WOaction", "0"},
                     {"WOchange", "0"}});
  // The stale lock shows that db.locks is rebuilt from db.working alone.
  Put("db.locks", {{"LOdfile", "//depot/stale"}, {"LOclient", "c9"}});
  EXPECT_EQ("", Run("BuildLocks"));
  // b's row has no WOislocked, so its lock reads back as 0.
  EXPECT_EQ((Rows{"//depot/a c1 ann 1 1 12", "//depot/b c2 bob 0 0 0"}),
            Read("db.locks", {"LOdfile", "LOclient", "LOuser", "LOaction",
                              "LOislocked", "LOchange"}));
}

TEST_F(RevIndexStepsTest, BuildCommonPathSetsEachChangesRoot) {
  struct Case {
    int change;
    std::vector<std::string> files;
    const char *root;
  };
  const std::vector<Case> kCases = {
      {1, {"//depot/main/a/x.c", "//depot/main/a/y.c"}, "//depot/main/a/*"},
      {2, {"//depot/main/a/x.c", "//depot/main/b/y.c"}, "//depot/main/..."},
      {3, {"//depot/Main/a.c", "//depot/main/b.c"}, "//depot/Main/*"},
      {4, {"//depot/r1.0/a.c", "//depot/r1.1/b.c"}, "//depot/r1..."},
      {5, {"//depot/one/f.c"}, "//depot/one/*"},
  };
  for (const Case &c : kCases) {
    // Each change starts with an //old/... root that the step must overwrite.
    Put("db.change",
        {{"CHchange", std::to_string(c.change)}, {"CHroot", "//old/..."}});
    for (const std::string &f : c.files) {
      Put("db.revcx", {{"RXchange", std::to_string(c.change)}, {"RXdfile", f}});
    }
  }
  // Files of a change without a change row: passed over.
  Put("db.revcx", {{"RXchange", "9"}, {"RXdfile", "//depot/x/y.c"}});
  EXPECT_EQ("", Run("BuildCommonPath"));
  Rows want;
  // db.change reads back with the highest change first, so the wanted rows run from change 5 down
  // to 1, with none for change 9.
  for (auto c = kCases.rbegin(); c != kCases.rend(); ++c) {
    want.push_back(std::to_string(c->change) + " " + c->root);
  }
  EXPECT_EQ(want, Read("db.change", {"CHchange", "CHroot"}));
}

TEST_F(RevIndexStepsTest, BodyDatesBecomeTwelveDigitTexts) {
  // Dates become 12-digit zero-padded text: 7 becomes 000000000007 and 1700000000 gains two
  // leading zeros.
  Put("db.boddate",
      {{"BDkey", "job1"}, {"BDattr", "105"}, {"BDdate", "1700000000"}});
  Put("db.boddate", {{"BDkey", "job2"}, {"BDattr", "105"}, {"BDdate", "7"}});
  Put("db.ixdate",
      {{"IDdate", "1700000000"}, {"IDattr", "105"}, {"IDvalue", "job1"}});
  EXPECT_EQ("", Run("MoveBodyDate"));
  EXPECT_EQ((Rows{"job1 105 0 001700000000", "job2 105 0 000000000007"}),
            Read("db.bodtext", {"BTkey", "BTattr", "BTbulk", "BTtext"}));
  // The index row keeps attribute and job and takes the padded date as its word.
  EXPECT_EQ((Rows{"001700000000 105 job1"}),
            Read("db.ixtext", {"ITword", "ITattr", "ITvalue"}));
  // The dated tables are kept until their own step removes them.
  EXPECT_EQ(2u, Read("db.boddate", {"BDkey"}).size());
}

TEST_F(RevIndexStepsTest, RemoveStepsDeleteTheFilesOrCreateNone) {
  // The second pass runs on the root the first pass emptied, so both steps must succeed when the
  // tables are absent and must not create them.
  for (bool present : {true, false}) {
    SCOPED_TRACE(present);
    if (present) {
      Put("db.archive", {{"ARafile", "//depot/a"}, {"ARdfile", "//depot/a"}});
      Put("db.boddate", {{"BDkey", "job1"}, {"BDdate", "7"}});
      Put("db.ixdate", {{"IDdate", "7"}, {"IDvalue", "job1"}});
    }
    for (const char *t : {"db.archive", "db.boddate", "db.ixdate"}) {
      EXPECT_EQ(present, Exists(t)) << t;
    }
    EXPECT_EQ("", Run("RemoveArchiveTable"));
    EXPECT_EQ("", Run("RemoveBodyDate"));
    for (const char *t : {"db.archive", "db.boddate", "db.ixdate"}) {
      EXPECT_FALSE(Exists(t)) << t;
    }
  }
}

}  // namespace
