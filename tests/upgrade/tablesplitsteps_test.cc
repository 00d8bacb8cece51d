/*
 * Checks the upgrade steps that split or rewrite tables: SplitInteg, SplitHave, SplitChange,
 * TempObjRevUpdate and TempObjWorkingUpdate, plus the TempObjType function. Each fixture test
 * seeds rows with StepTest's Put and runs one step by name through Run, which returns the error
 * text and is empty on success. It then reads tables back with Read as rows of space-joined column
 * values. Record gives the step's own row as "seq name state info", where the tests expect state 3
 * after success and 5 after a failure.
 */
#include "upgrade/tablesplitsteps.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/upgrade/steptest.h"

namespace {

class TableSplitStepsTest : public StepTest {
 protected:
  // Writes one db.rev row; Put takes text, so the numeric fields go in as decimal strings.
  void Rev(const std::string &file, int rev, int type, int action, int change) {
    Put("db.rev", {{"REdfile", file},
                   {"RErev", std::to_string(rev)},
                   {"REtype", std::to_string(type)},
                   {"REaction", std::to_string(action)},
                   {"REchange", std::to_string(change)}});
  }
};

// A committed row (INcomm 1) moves to db.integed with a target range built from INtrev, so rev 3
// gives 2 3 and rev 0 gives 0 0. An uncommitted row moves to db.resolve with range 0 0 and its
// source file and start rev (//depot/src 4) as base. INres 1 gives state 2 and INres 0 gives state
// 1.
TEST_F(TableSplitStepsTest, SplitIntegSendsEachRowToItsTable) {
  struct Case {
    const char *tfile;
    int trev, comm, res;
  };
  const Case kCases[] = {
      {"//depot/a", 3, 1, 0},  // committed: integed 2/3
      {"//depot/b", 0, 1, 0},  // committed at rev 0: integed 0/0
      {"//depot/c", 5, 0, 1},  // resolved: state 2
      {"//depot/d", 5, 0, 0},  // unresolved: state 1
  };
  for (const Case &c : kCases) {
    // Every row shares the same source, how and change, so only tfile, trev, comm and res vary in
    // the output.
    Put("db.integ", {{"INtfile", c.tfile},
                     {"INffile", "//depot/src"},
                     {"INsfrev", "4"},
                     {"INefrev", "6"},
                     {"INtrev", std::to_string(c.trev)},
                     {"INhow", "2"},
                     {"INcomm", std::to_string(c.comm)},
                     {"INres", std::to_string(c.res)},
                     {"INchange", "77"}});
  }
  EXPECT_EQ("", Run("SplitInteg"));
  EXPECT_EQ((Rows{"//depot/a //depot/src 4 6 2 3 2 77",
                  "//depot/b //depot/src 4 6 0 0 2 77"}),
            Read("db.integed", {"INtfile", "INffile", "INsfrev", "INefrev",
                                "INstrev", "INetrev", "INhow", "INchange"}));
  EXPECT_EQ(
      (Rows{"//depot/c //depot/src 4 6 0 0 2 2 //depot/src 4",
            "//depot/d //depot/src 4 6 0 0 2 1 //depot/src 4"}),
      Read("db.resolve", {"RStfile", "RSffile", "RSsfrev", "RSefrev", "RSstrev",
                          "RSetrev", "RShow", "RSstate", "RSbfile", "RSbrev"}));
  // The source table is emptied once every row has been moved.
  EXPECT_TRUE(Read("db.integ", {"INtfile"}).empty());
  // One record row for the step, at seq 0 with state 3 and empty info.
  EXPECT_EQ(Rows{"0 SplitInteg 3 "}, Record());
}

TEST_F(TableSplitStepsTest, ADamagedIntegTableFailsAndWritesNothing) {
  Put("db.integ", {{"INtfile", "//depot/a"}, {"INcomm", "1"}});
  // A row already in db.integed shows whether the failed step wrote anything to the target tables.
  Put("db.integed", {{"INtfile", "//depot/old"}, {"INffile", "//depot/o"}});
  Damage("db.integ");
  const std::string message = Run("SplitInteg");
  // The error text names the damaged table, and the same text is kept as the record's info with
  // state 5.
  EXPECT_NE(std::string::npos, message.find("db.integ")) << message;
  EXPECT_EQ(Rows{"0 SplitInteg 5 " + message}, Record());
  // The old target row survives alone and db.resolve stays empty, so nothing was written before
  // the failure.
  EXPECT_EQ(Rows{"//depot/old"}, Read("db.integed", {"INtfile"}));
  EXPECT_TRUE(Read("db.resolve", {"RStfile"}).empty());
}

// Rows under domain "rel", including the deeper //rel/x/b.c, become db.label rows. LAname comes
// from the domain, and LAfile and LArev come from HAdfile and HArev. Domain "release" differs both
// in DOtype and in having "rel" only as a prefix, and its row stays in db.have.
TEST_F(TableSplitStepsTest, SplitHaveMovesOnlyTheLabelsOwnRows) {
  Put("db.domain", {{"DOname", "rel"}, {"DOtype", "108"}});
  Put("db.domain", {{"DOname", "release"}, {"DOtype", "99"}});
  Put("db.have",
      {{"HAcfile", "//rel/a.c"}, {"HAdfile", "//depot/a.c"}, {"HArev", "3"}});
  Put("db.have",
      {{"HAcfile", "//rel/x/b.c"}, {"HAdfile", "//depot/b.c"}, {"HArev", "1"}});
  Put("db.have", {{"HAcfile", "//release/a.c"},
                  {"HAdfile", "//depot/a.c"},
                  {"HArev", "2"}});
  EXPECT_EQ("", Run("SplitHave"));
  EXPECT_EQ((Rows{"rel //depot/a.c 3", "rel //depot/b.c 1"}),
            Read("db.label", {"LAname", "LAfile", "LArev"}));
  EXPECT_EQ((Rows{"//release/a.c //depot/a.c 2"}),
            Read("db.have", {"HAcfile", "HAdfile", "HArev"}));
}

TEST_F(TableSplitStepsTest, SplitChangeCopiesOnlyPendingChanges) {
  Put("db.change", {{"CHchange", "5"}, {"CHstatus", "0"}, {"CHuser", "u"}});
  Put("db.change", {{"CHchange", "6"}, {"CHstatus", "1"}, {"CHuser", "v"}});
  Put("db.change", {{"CHchange", "7"}, {"CHstatus", "2"}, {"CHuser", "w"}});
  EXPECT_EQ("", Run("SplitChange"));
  // Change numbers sort newest first.
  EXPECT_EQ((Rows{"7 2 w", "5 0 u"}),
            Read("db.changex", {"CHchange", "CHstatus", "CHuser"}));
  EXPECT_EQ(3u, Read("db.change", {"CHchange"}).size());
}

// Types 4, 6 and 20 become 129, 131 and 145 on every rev of a file, while type 0 is left alone.
// Under t's live head every older rev becomes action 6. Under u's deleted head, rev 2 keeps action
// 1 and only rev 1 becomes 6. Each older rev of a rewritten file, but no head, gets a db.revcx row
// keyed by its change with its new action, listed newest change first.
TEST_F(TableSplitStepsTest, TempObjRevUpdateRewritesTypesAndPurgesOlderRevs) {
  // t: live head; u: deleted head; v, w: storage 6 and 4 with other bits;
  // z: an ordinary file.
  Rev("//depot/t", 3, 4, 1, 30);
  Rev("//depot/t", 2, 4, 1, 20);
  Rev("//depot/t", 1, 4, 0, 10);
  Rev("//depot/u", 3, 4, 2, 31);
  Rev("//depot/u", 2, 4, 1, 21);
  Rev("//depot/u", 1, 4, 0, 11);
  Rev("//depot/v", 1, 6, 0, 12);
  Rev("//depot/w", 1, 20, 0, 13);
  Rev("//depot/z", 2, 0, 1, 14);
  Rev("//depot/z", 1, 0, 0, 4);
  EXPECT_EQ("", Run("TempObjRevUpdate"));
  EXPECT_EQ((Rows{"//depot/t 3 129 1", "//depot/t 2 129 6", "//depot/t 1 129 6",
                  "//depot/u 3 129 2", "//depot/u 2 129 1", "//depot/u 1 129 6",
                  "//depot/v 1 131 0", "//depot/w 1 145 0", "//depot/z 2 0 1",
                  "//depot/z 1 0 0"}),
            Read("db.rev", {"REdfile", "RErev", "REtype", "REaction"}));
  EXPECT_EQ((Rows{"21 //depot/u 2 1", "20 //depot/t 2 6", "11 //depot/u 1 6",
                  "10 //depot/t 1 6"}),
            Read("db.revcx", {"RXchange", "RXdfile", "RXrev", "RXaction"}));
}

TEST_F(TableSplitStepsTest, TempObjRevUpdateLeavesOlderDeletedRevsAlone) {
  Rev("//depot/t", 3, 4, 1, 30);
  // An older delete keeps both its type 4 and action 2 and gets no db.revcx row, while rev 1 below
  // it is still purged to action 6.
  Rev("//depot/t", 2, 4, 2, 20);  // an older delete: not rewritten
  Rev("//depot/t", 1, 4, 0, 10);
  EXPECT_EQ("", Run("TempObjRevUpdate"));
  EXPECT_EQ((Rows{"//depot/t 3 129 1", "//depot/t 2 4 2", "//depot/t 1 129 6"}),
            Read("db.rev", {"REdfile", "RErev", "REtype", "REaction"}));
  EXPECT_EQ(Rows{"10 //depot/t 1 6"},
            Read("db.revcx", {"RXchange", "RXdfile", "RXrev", "RXaction"}));
}

// Type 4 becomes 129 and 22 becomes 147, while type 1 is left as it is.
TEST_F(TableSplitStepsTest, TempObjWorkingUpdateRewritesOnlyOldTypes) {
  Put("db.working",
      {{"WOcfile", "//c/a"}, {"WOdfile", "//depot/a"}, {"WOtype", "4"}});
  Put("db.working",
      {{"WOcfile", "//c/b"}, {"WOdfile", "//depot/b"}, {"WOtype", "22"}});
  Put("db.working",
      {{"WOcfile", "//c/c"}, {"WOdfile", "//depot/c"}, {"WOtype", "1"}});
  EXPECT_EQ("", Run("TempObjWorkingUpdate"));
  EXPECT_EQ((Rows{"//depot/a 129", "//depot/b 147", "//depot/c 1"}),
            Read("db.working", {"WOdfile", "WOtype"}));
}

TEST(TempObjTypeTest, OnlyStorageFourAndSixChange) {
  // A value whose low four bits are 4 or 6 maps to 0x81 or 0x83 with its higher bits kept, so 0x14
  // becomes 0x91 and 0x24 becomes 0xA1; 0, 1 and 0x10 come back unchanged.
  const int kCases[][2] = {{4, 0x81}, {6, 0x83}, {0x14, 0x91}, {0x16, 0x93},
                           {0, 0},    {1, 1},    {0x24, 0xA1}, {0x10, 0x10}};
  for (const auto &c : kCases) EXPECT_EQ(c[1], TempObjType(c[0])) << c[0];
}

}  // namespace
