// Whole runs of -t offset -o 0 where right rows name revisions of the
// changes it rejects: a row leaves when a revision it names leaves, found by
// the revision's own row in any table of revisions, its file compared as
// the tables' keys compare it under the case mode, and its word names the
// change of the lowest such revision it names. Every run checks that the
// rows of each table add up and that the sources are left as they were.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/mergeroots.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"

namespace leavingrevisions_test {

using e2e::Rows;

class LeavingRevisionsTest : public e2e::CountedRootsTest {
 protected:
  LeavingRevisionsTest() : CountedRootsTest("5", "5") {}

  static void Put(RootBuilder *root, const std::string &table,
                  const RootBuilder::Values &values) {
    ASSERT_TRUE(root->Put(table, values)) << table;
  }

  // A submitted changelist.
  static void Change(RootBuilder *root, const std::string &change) {
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.change",
                                {{"CHchange", change},
                                 {"CHkey", change},
                                 {"CHclient", "ws"},
                                 {"CHdate", "100"},
                                 {"CHstatus", "1"}}));
  }

  static void Revision(RootBuilder *root, const std::string &table,
                       const std::string &file, const std::string &rev,
                       const std::string &change) {
    ASSERT_NO_FATAL_FAILURE(
        Put(root, table,
            {{"REdfile", file}, {"RErev", rev}, {"REchange", change}}));
  }

  // An integration record of //depot/r/t#1 from the revisions of from
  // after start up to end.
  static void Integration(RootBuilder *root, const std::string &from,
                          const std::string &start, const std::string &end) {
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.integed",
                                {{"INtfile", "//depot/r/t"},
                                 {"INffile", from},
                                 {"INsfrev", start},
                                 {"INefrev", end},
                                 {"INstrev", "0"},
                                 {"INetrev", "1"},
                                 {"INchange", "1"}}));
  }

  // The words the run printed for table's rows, as the change each names
  // ("change 3").
  static Rows Words(const std::string &out, const std::string &root,
                    const std::string &table) {
    Rows words;
    const std::string lead =
        "A " + table + " row of database " + root + " belongs to ";
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find(lead);
      if (at == std::string::npos) continue;
      const std::string rest = line.substr(at + lead.size());
      words.push_back(rest.substr(0, rest.find(',')));
    }
    return words;
  }
};

// Right changes 2 and 3 meet the left's and leave; change 1 stays. File
// //depot/r/f holds #1 of change 1, #2 of change 3 and #3 of change 2 in
// "db.rev"; //depot/r/g holds #1 of change 3 in "db.revtx". An integration
// from f#1-#3 leaves with change 3 (#2, the lowest that leaves), one from
// f#3 with change 2, one from f#1 stays; a label naming g#1 leaves with
// change 3. A have row spells f "//depot/r/F": the same file where the case
// mode folds (1), another one, which the right side lacks, where it does
// not (0 and 2).
TEST_F(LeavingRevisionsTest, ARowLeavesWithTheLowestLeavingRevisionItNames) {
  struct Case {
    int case_mode;
    Rows have;  // the output's have rows
    Rows have_words;
  };
  const Case kCases[] = {
      {0, {"//rws/F"}, {}},
      {1, {}, {"change 2"}},
      {2, {"//rws/F"}, {}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.case_mode);
    ASSERT_NO_FATAL_FAILURE(NewSources(c.case_mode));
    RootBuilder *right = right_.get();
    for (const char *change : {"2", "3"}) {
      ASSERT_NO_FATAL_FAILURE(Change(left_.get(), change));
    }
    for (const char *change : {"1", "2", "3"}) {
      ASSERT_NO_FATAL_FAILURE(Change(right, change));
    }
    ASSERT_NO_FATAL_FAILURE(Revision(right, "db.rev", "//depot/r/t", "1", "1"));
    ASSERT_NO_FATAL_FAILURE(Revision(right, "db.rev", "//depot/r/f", "1", "1"));
    ASSERT_NO_FATAL_FAILURE(Revision(right, "db.rev", "//depot/r/f", "2", "3"));
    ASSERT_NO_FATAL_FAILURE(Revision(right, "db.rev", "//depot/r/f", "3", "2"));
    ASSERT_NO_FATAL_FAILURE(
        Revision(right, "db.revtx", "//depot/r/g", "1", "3"));
    ASSERT_NO_FATAL_FAILURE(Integration(right, "//depot/r/f", "0", "3"));
    ASSERT_NO_FATAL_FAILURE(Integration(right, "//depot/r/f", "2", "3"));
    ASSERT_NO_FATAL_FAILURE(Integration(right, "//depot/r/f", "0", "1"));
    ASSERT_NO_FATAL_FAILURE(
        Put(right, "db.label",
            {{"LAname", "rlab"}, {"LAfile", "//depot/r/g"}, {"LArev", "1"}}));
    ASSERT_NO_FATAL_FAILURE(Put(
        right, "db.have",
        {{"HAcfile", "//rws/F"}, {"HAdfile", "//depot/r/F"}, {"HArev", "3"}}));

    e2e::ProgramResult r = RunCounted(
        {"-t", "offset", "-o", "0", "-C", std::to_string(c.case_mode), "-S",
         "none", "-v", "0"},
        {"db.rev", "db.revtx", "db.integed", "db.label", "db.have"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(OutRows("db.integed", {"INffile", "INsfrev", "INefrev"}),
              Rows{"//depot/r/f 0 1"});
    EXPECT_EQ(Words(r.out, right->Dir(), "db.integed"),
              (Rows{"change 3", "change 2"}));
    EXPECT_EQ(OutRows("db.label", {"LAname"}), Rows{});
    EXPECT_EQ(Words(r.out, right->Dir(), "db.label"), Rows{"change 3"});
    EXPECT_EQ(OutRows("db.have", {"HAcfile"}), c.have);
    EXPECT_EQ(Words(r.out, right->Dir(), "db.have"), c.have_words);
  }
}

}  // namespace leavingrevisions_test
