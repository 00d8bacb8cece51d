/*
 * Tests the depot upgrade steps through StepTest and StepRoot. Each test seeds tables with Put,
 * runs a step by name with Run, and compares sorted rows read back as space-joined column values;
 * Run returns the error text, or an empty string on success. The tests cover when the default
 * depot is created and what happens to client views, which names the graph, traits and extensions
 * depots get, that they are created only once, and which spec revisions move to db.revsx,
 * including when a put is refused.
 */
#include "upgrade/depotsteps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/dbtable.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "upgrade/steptables.h"
#include "tests/upgrade/steptest.h"

namespace depotsteps_test {

// DPextra and DPobjaddr stay blank in every row these tests make, so each expected depot row ends
// in two spaces, as in "main 0 main/...  ".
const std::vector<std::string> kDepotColumns = {"DPname", "DPtype", "DPmap",
                                                "DPextra", "DPobjaddr"};

class DepotStepsTest : public StepTest {
 protected:
  void Depot(const std::string &name, int type) {
    Put("db.depot", {{"DPname", name},
                     {"DPtype", std::to_string(type)},
                     {"DPmap", name + "/..."}});
  }
  void View(const std::string &client, int seq, const std::string &dfile) {
    Put("db.view", {{"VIname", client},
                    {"VIseq", std::to_string(seq)},
                    {"VIdfile", dfile},
                    {"VIvfile", "//" + client + "/..."}});
  }
  void Rev(const std::string &file, int rev) {
    Put("db.rev", {{"REdfile", file}, {"RErev", std::to_string(rev)}});
  }
  // The domain rows as "name type desc", checking the time stamps.
  Rows Domains() {
    // Each row is split at its first blank; the update and access stamps must match and must not
    // be "0".
    for (const std::string &r : Read("db.domain", {"DOupdate", "DOaccess"})) {
      const size_t blank = r.find(' ');
      EXPECT_EQ(r.substr(0, blank), r.substr(blank + 1));
      EXPECT_NE("0", r.substr(0, blank));
    }
    return Read("db.domain", {"DOname", "DOtype", "DOdesc"});
  }
};

TEST_F(DepotStepsTest, TheDefaultDepotIsMadeOnlyWhenSomethingNeedsIt) {
  struct Case {
    const char *what;
    std::vector<std::string> depots;
    const char *rev;   // a revision's file, or ""
    const char *lock;  // a lock's file, or ""
    bool made;
  };
  // The default depot is needed when there is no depot, or when a revision or a lock lies under
  // //depot/. A lock on //depots/x does not count, because matching stops at the slash.
  const std::vector<Case> kCases = {
      {"no depot at all", {}, "", "", true},
      {"a revision under it", {"main"}, "//depot/a/f.c", "", true},
      {"only a lock under it", {"main"}, "", "//depot/g.c", true},
      {"nothing under it", {"main"}, "//main/f.c", "//depots/x", false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    StepRoot s;  // a fresh root per case
    for (const std::string &d : c.depots) {
      ASSERT_TRUE(s.root_.Builder().Put(
          "db.depot", {{"DPname", d}, {"DPtype", "0"}, {"DPmap", d + "/..."}}));
    }
    if (*c.rev) {
      ASSERT_TRUE(s.root_.Builder().Put("db.rev", {{"REdfile", c.rev}}));
    }
    if (*c.lock) {
      ASSERT_TRUE(s.root_.Builder().Put(
          "db.locks", {{"LOdfile", c.lock}, {"LOclient", "c"}}));
    }
    // Each of two clients gets three views: seq 0 maps exactly //depot/..., seq 1 maps a subtree
    // of it and seq 2 maps another depot, six rows in all.
    for (const char *client : {"c1", "c2"}) {
      for (const auto &[seq, dfile] : std::vector<std::pair<int, std::string>>{
               {0, "//depot/..."}, {1, "//depot/a/..."}, {2, "//main/..."}}) {
        ASSERT_TRUE(s.root_.Builder().Put(
            "db.view", {{"VIname", client},
                        {"VIseq", std::to_string(seq)},
                        {"VIdfile", dfile},
                        {"VIvfile", std::string("//") + client + "/..."}}));
      }
    }
    EXPECT_EQ("", s.Run("IntializeDepotDepot"));
    const Rows views = s.Read("db.view", {"VIname", "VIseq", "VIdfile"});
    if (c.made) {
      EXPECT_EQ("depot 0 depot/...  ",
                s.Read("db.depot", kDepotColumns).front());
      EXPECT_EQ(Rows{"depot 100 Default depot"},
                s.Read("db.domain", {"DOname", "DOtype", "DOdesc"}));
      EXPECT_EQ(6u, views.size());
    } else {
      // When the default depot is not made, the existing depot is untouched and no domain row is
      // written. Only the seq 0 views naming exactly //depot/... are dropped, leaving four rows;
      // the //depot/a/... views stay.
      EXPECT_EQ(Rows{"main 0 main/...  "}, s.Read("db.depot", kDepotColumns));
      EXPECT_TRUE(s.Read("db.domain", {"DOname"}).empty());
      EXPECT_EQ((Rows{"c1 1 //depot/a/...", "c1 2 //main/...",
                      "c2 1 //depot/a/...", "c2 2 //main/..."}),
                views);
    }
  }
}

TEST(DepotStepsCaseTest, ADepotNamedAlikeUnderTheCaseModeIsKept) {
  // The root is built with 1, the mode this test's name ties to case. The view on //depot/... then
  // matches the existing depot Depot, so no depot is added and the one view stays.
  StepRoot s(1);
  s.Put("db.depot",
        {{"DPname", "Depot"}, {"DPtype", "0"}, {"DPmap", "Depot/..."}});
  s.Put("db.view", {{"VIname", "c1"}, {"VIdfile", "//depot/..."}});
  EXPECT_EQ("", s.Run("IntializeDepotDepot"));
  EXPECT_EQ(StepRoot::Rows{"Depot 0 Depot/...  "},
            s.Read("db.depot", kDepotColumns));
  EXPECT_EQ(1u, s.Read("db.view", {"VIname"}).size());
}

TEST_F(DepotStepsTest, GraphAndTraitsDepotsAreMadeOnce) {
  // Running both steps twice still leaves one depot and one domain row each, so the second run
  // adds nothing.
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ("", Run("InitializeGraphDepot"));
    EXPECT_EQ("", Run("InitializeTraitsDepot"));
  }
  EXPECT_EQ((Rows{".zq-traits 9 .zq-traits/...  ", "repo 7 repo/...  "}),
            Read("db.depot", kDepotColumns));
  EXPECT_EQ(
      (Rows{".zq-traits 100 ZQ Traits depot.", "repo 100 Default graph depot"}),
      Domains());
}

TEST_F(DepotStepsTest, TheExtensionsDepotTakesTheFirstFreeName) {
  Depot(".zq-extensions", 8);
  Depot(".zq-extensions-1", 8);
  Depot(".zq-extensions-3", 8);
  // With .zq-extensions, -1 and -3 taken, the step picks the first gap, -2. Only that new depot
  // gets a domain row.
  EXPECT_EQ("", Run("IntializeExtsDepot182"));
  EXPECT_EQ((Rows{".zq-extensions 8 .zq-extensions/...  ",
                  ".zq-extensions-1 8 .zq-extensions-1/...  ",
                  ".zq-extensions-2 8 .zq-extensions-2/...  ",
                  ".zq-extensions-3 8 .zq-extensions-3/...  "}),
            Read("db.depot", kDepotColumns));
  EXPECT_EQ(Rows{".zq-extensions-2 100 ZQ Extensions depot."}, Domains());
}

TEST_F(DepotStepsTest, OnlyTheFirstSpecDepotsRevisionsMove) {
  Depot("spec", 2);
  Depot("spec2", 2);
  for (const char *file :
       {"//spec/user/ann.p4s", "//spec2/user/bob.p4s", "//depot/a.c"}) {
    Rev(file, 1);
    Put("db.revhx", {{"REdfile", file}, {"RErev", "1"}});
    Put("db.revdx", {{"REdfile", file}, {"RErev", "1"}});
  }
  EXPECT_EQ("", Run("MoveSpecDepot"));
  // Rows under spec leave db.rev, db.revhx and db.revdx, but db.revsx gets one copy. Rows under
  // spec2 and depot stay.
  const Rows rest = {"//depot/a.c 1", "//spec2/user/bob.p4s 1"};
  EXPECT_EQ(rest, Read("db.rev", {"REdfile", "RErev"}));
  EXPECT_EQ(rest, Read("db.revhx", {"REdfile", "RErev"}));
  EXPECT_EQ(rest, Read("db.revdx", {"REdfile", "RErev"}));
  EXPECT_EQ(Rows{"//spec/user/ann.p4s 1"},
            Read("db.revsx", {"REdfile", "RErev"}));
}

const MessageId kRefused{MessageCode(kSeverityError, 0, 0, 6, 994),
                         "put refused"};

// Put hook that adds the error only when the target table is db.revsx, so every other write goes
// through.
void RefuseRevsx(const DbTable *table, Error *e) {
  if (StrPtr(table->Name()).SameBytes(StrPtr("db.revsx"))) {
    e->AddMessage(kRefused);
  }
}

TEST_F(DepotStepsTest, ARefusedSpecPutLosesNoRevision) {
  Depot("spec", 2);
  Rev("//spec/user/ann.p4s", 2);
  Rev("//spec/user/ann.p4s", 1);
  ScopedStepPutHook refuse(RefuseRevsx);
  EXPECT_EQ("put refused", Run("MoveSpecDepot"));
  // Both revisions remain in db.rev, rev 2 before rev 1, and db.revsx stays empty, so no revision
  // is deleted without its copy.
  EXPECT_EQ((Rows{"//spec/user/ann.p4s 2", "//spec/user/ann.p4s 1"}),
            Read("db.rev", {"REdfile", "RErev"}));
  EXPECT_TRUE(Read("db.revsx", {"REdfile"}).empty());
  EXPECT_EQ(Rows{"12 MoveSpecDepot 5 put refused"}, Record());
}

}  // namespace
