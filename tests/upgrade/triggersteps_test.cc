/*
 * Checks the upgrade steps for db.trigger and db.server. AddDbTriggerExtNs appends a namespc
 * clause to the action of each trigger that has a TRtfile and no clause yet.
 * NormalizeTriggerFields182 empties TRtfile. MoveUpdateCachedRepos192 splits the SVexternalAddress
 * list of each type 5 server into db.svrview rows. A put hook installed through ScopedStepPutHook
 * makes writes to a chosen table fail, showing that a refused write leaves the row unchanged.
 */
#include "upgrade/triggersteps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/dbtable.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "upgrade/steptables.h"
#include "tests/upgrade/steptest.h"

namespace {

// Column lists shared by the reads below; each returned row is these values joined by spaces.
const std::vector<std::string> kTriggerColumns = {"TRseq", "TRname", "TRtfile",
                                                  "TRaction"};
const std::vector<std::string> kViewColumns = {"SFid", "SFtype", "SFseq",
                                               "SFmapflag", "SFvfile"};

class TriggerStepsTest : public StepTest {
 protected:
  // TRdfile is fixed so the normalize test can check that the step leaves it alone.
  void Trigger(int seq, const std::string &name, const std::string &tfile,
               const std::string &action) {
    Put("db.trigger", {{"TRseq", std::to_string(seq)},
                       {"TRname", name},
                       {"TRdfile", "//depot/..."},
                       {"TRtfile", tfile},
                       {"TRaction", action}});
  }
  void Server(const std::string &id, int type, const std::string &list) {
    Put("db.server", {{"SVid", id},
                      {"SVtype", std::to_string(type)},
                      {"SVexternalAddress", list}});
  }
  Rows Servers() { return Read("db.server", {"SVid", "SVexternalAddress"}); }
};

TEST_F(TriggerStepsTest, TheNamespaceIsAddedOnceAndOnlyWithATfile) {
  Trigger(1, "ext", "//.zq-extensions/x", "run.sh");
  Trigger(2, "plain", "", "run.sh");
  Trigger(3, "named", "//.zq-extensions/y", "go namespc Other");
  // Running the step twice shows it adds nothing the second time: row 1 gains the clause once, row
  // 2 has no TRtfile and is untouched, and row 3 keeps the clause it already had.
  for (int run = 0; run < 2; ++run) EXPECT_EQ("", Run("AddDbTriggerExtNs"));
  EXPECT_EQ(
      (Rows{"1 ext //.zq-extensions/x run.sh namespc ExampleInc",
            "2 plain  run.sh", "3 named //.zq-extensions/y go namespc Other"}),
      Read("db.trigger", kTriggerColumns));
}

TEST_F(TriggerStepsTest, NormalizeEmptiesOnlyTheTfile) {
  Trigger(1, "ext", "//.zq-extensions/x", "run.sh");
  // An action holding a %change% variable passes through unchanged, and a TRtfile that is already
  // empty stays empty.
  Trigger(2, "plain", "", "other.sh %change%");
  EXPECT_EQ("", Run("NormalizeTriggerFields182"));
  EXPECT_EQ((Rows{"1 ext  run.sh", "2 plain  other.sh %change%"}),
            Read("db.trigger", kTriggerColumns));
  EXPECT_EQ((Rows{"//depot/...", "//depot/..."}),
            Read("db.trigger", {"TRdfile"}));
}

const MessageId kRefused{MessageCode(kSeverityError, 0, 0, 6, 995),
                         "put refused"};

// Adds the error only for db.trigger, comparing table names byte for byte, so writes to every
// other table still go through.
void RefuseTrigger(const DbTable *table, Error *e) {
  if (StrPtr(table->Name()).SameBytes(StrPtr("db.trigger"))) {
    e->AddMessage(kRefused);
  }
}

TEST_F(TriggerStepsTest, ARefusedTriggerPutLeavesTheRowAsItWas) {
  Trigger(1, "ext", "//.zq-extensions/x", "run.sh");
  const Rows before = {"1 ext //.zq-extensions/x run.sh"};
  for (const char *step : {"AddDbTriggerExtNs", "NormalizeTriggerFields182"}) {
    SCOPED_TRACE(step);
    // The hook lives for one loop pass, so each step runs under its own refusal and nothing
    // carries into later tests.
    ScopedStepPutHook refuse(RefuseTrigger);
    // Run returns the hook's message as the step's error text.
    EXPECT_EQ("put refused", Run(step));
    EXPECT_EQ(before, Read("db.trigger", kTriggerColumns));
  }
}

TEST_F(TriggerStepsTest, ConnectorListsBecomeServerViewRows) {
  // Lists may be separated by a comma and space or by runs of spaces, as c2 uses two spaces.
  Server("c1", 5, "//a/x, //b/y, //c/z");
  Server("c2", 5, "//a/x  //b/y");
  Server("c3", 5, "");
  Server("s0", 0, "//a/x, //b/y");
  EXPECT_EQ("", Run("MoveUpdateCachedRepos192"));
  // Each list element becomes one view row with SFtype 4, SFmapflag 0 and SFseq counting from 0 in
  // list order. c3's empty list adds no row, and the type 0 server s0 is skipped.
  EXPECT_EQ((Rows{"c1 4 0 0 //a/x", "c1 4 1 0 //b/y", "c1 4 2 0 //c/z",
                  "c2 4 0 0 //a/x", "c2 4 1 0 //b/y"}),
            Read("db.svrview", kViewColumns));
  // Converted servers end with an empty list, shown as the id and a trailing space, while s0 keeps
  // its list.
  EXPECT_EQ((Rows{"c1 ", "c2 ", "c3 ", "s0 //a/x, //b/y"}), Servers());
}

TEST_F(TriggerStepsTest, ABadPathEndsTheStepAndTheServerKeepsItsList) {
  struct Case {
    const char *list;
    const char *message;
  };
  // A ".." element ends the step whether it comes first or after a good element, and the message
  // quotes that element.
  const Case kCases[] = {
      {"//a/x, //a/../x", "Relative paths (., ..) not allowed in '//a/../x'."},
      {"//a/../x", "Relative paths (., ..) not allowed in '//a/../x'."},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.list);
    // A fresh StepRoot per case keeps one case's records and rows out of the next.
    StepRoot s;
    s.Put("db.server",
          {{"SVid", "c1"}, {"SVtype", "5"}, {"SVexternalAddress", c.list}});
    EXPECT_EQ(c.message, s.Run("MoveUpdateCachedRepos192"));
    // The record sits at seq 33 with state 5 and the message as its info.
    EXPECT_EQ(StepRoot::Rows{std::string("33 MoveUpdateCachedRepos192 5 ") +
                             c.message},
              s.Record());
    EXPECT_EQ(StepRoot::Rows{std::string("c1 ") + c.list},
              s.Read("db.server", {"SVid", "SVexternalAddress"}));
  }
}

}  // namespace
