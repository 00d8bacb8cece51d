/*
 * Checks the upgrade runner of DataManager. RunUpgrade finds a step by its exact name in
 * UpgradeSteps and prints its announcement, or else the whole option list. It then calls the
 * step's function and writes a db.upgrades row of seq, name, state, info and start and end dates.
 * Tests swap the function of step 55 through ScopedUpgradeFunction, count calls in a global
 * counter, arm native lock faults and install an event sink that can veto a step. SetUp opens a
 * fresh root session for each test, and Rows scans db.upgrades, keeping the last row in last_ for
 * the date checks.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/datamanager.h"
#include "db/dbevent.h"
#include "foundation/error.h"
#include "platform/nativefile.h"
#include "schema/rowholders.h"
#include "server/serverenvironment.h"
#include "server/serverlocks.h"
#include "upgrade/upgradesteps.h"
#include "tests/support/rootbuilder.h"
#include "tests/support/rootkit.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Text;

// Table number handed to ScanRows to read db.upgrades.
constexpr int kUpgradesTable = 5;
constexpr int kMarker = 55;  // "InstallationRunning2025.1"

// Failing adds the warning and then the error, yet the expected text lists the error first.
const MessageId kStepWarning{MessageCode(kSeverityWarning, 0, 0, 6, 990),
                             "step warned"};
const MessageId kStepError{MessageCode(kSeverityError, 0, 0, 6, 991),
                           "step failed"};
const MessageId kStepInfo{MessageCode(kSeverityInfo, 0, 0, 6, 992),
                          "step noted"};
const MessageId kSinkRefusal{MessageCode(kSeverityError, 0, 0, 6, 993),
                             "sink refused"};

// Step functions are plain function pointers with no state, so they count their calls here; SetUp
// and each case reset it to 0.
int calls = 0;

void Failing(DataManager *, ServerEnvironment *, ServerLocks *, Error *e) {
  ++calls;
  e->AddMessage(kStepWarning);
  e->AddMessage(kStepError);
}

// An info message alone does not fail the step: the record ends in state 3 with empty info, while
// the message still reaches the caller's Error.
void InfoOnly(DataManager *, ServerEnvironment *, ServerLocks *, Error *e) {
  ++calls;
  e->AddMessage(kStepInfo);
}

// Succeeds, but leaves every later table lock failing.
void BreaksTheTableLocks(DataManager *, ServerEnvironment *, ServerLocks *,
                         Error *) {
  ++calls;
  // The armed fault makes every later native lock fail with EIO until ClearNativeFaults, so the
  // runner's closing record write fails.
  platform::ArmNativeFault(platform::NativeOp::kLock, EIO);
}

class UpgradeRunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    calls = 0;
    session_ = std::make_unique<rootkit::RootSession>(
        root_.Dir(), 0, -1, rootkit::RootSession::kDataManager, &locks_);
    // The session shares locks_ with the runner calls; the test stops here if the root could not
    // be opened.
    ASSERT_EQ("", session_->Failure());
  }
  void TearDown() override {
    // Faults are cleared before the session is reset, so an armed fault cannot reach its shutdown.
    platform::ClearNativeFaults();
    session_.reset();
  }

  DataManager *Dm() { return session_->Manager(); }

  // Runs the step called name, capturing what it prints.
  std::string Run(const std::string &name, Error *e) {
    // RunUpgrade prints the announcement or the option list to stdout, which is captured and
    // returned.
    testing::internal::CaptureStdout();
    Dm()->RunUpgrade(&env_, &locks_, StrPtr(name.c_str()), e);
    return testing::internal::GetCapturedStdout();
  }

  // The rows of db.upgrades as "seq name state info".
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    std::string failure = session_->ScanRows(kUpgradesTable, [&](char *row) {
      // Each row arrives as raw bytes laid out as an UpgradeRecord; last_ keeps a copy of the
      // latest one.
      const UpgradeRecord *r = reinterpret_cast<const UpgradeRecord *>(row);
      rows.push_back(std::to_string(r->UPseq) + " " + r->UPname.Text() + " " +
                     std::to_string(r->UPstate) + " " + r->UPinfo.Text());
      last_ = *r;
    });
    // Any scan failure fails the calling test.
    EXPECT_EQ("", failure);
    return rows;
  }

  RootBuilder root_;
  ServerEnvironment env_;
  // locks_ is built from &env_, so env_ must stay declared before it for member initialization
  // order.
  ServerLocks locks_{&env_};
  std::unique_ptr<rootkit::RootSession> session_;
  // The last row Rows saw, kept for checks of its dates.
  UpgradeRecord last_;
};

TEST_F(UpgradeRunnerTest, AMarkerIsAnnouncedAndRecordedCompleted) {
  Error e;
  // A marker step only announces its release; it ends with an empty error and a row at seq 55 with
  // state 3 and empty info.
  EXPECT_EQ("2025.1: Installation running 2025.1 release.\n",
            Run("InstallationRunning2025.1", &e));
  EXPECT_EQ("", Text(e));
  EXPECT_EQ(std::vector<std::string>{"55 InstallationRunning2025.1 3 "},
            Rows());
  // The start date is set and the end date is never before it.
  EXPECT_GT(last_.UPstartdate, 0);
  EXPECT_GE(last_.UPenddate, last_.UPstartdate);
}

TEST_F(UpgradeRunnerTest, ANameMatchesExactlyOrTheOptionsAreListed) {
  // The list: one line per step with a function, in step order.
  std::string want = "Upgrade options are:\n";
  int lines = 0;
  for (int i = 0; i < kUpgradeStepCount; ++i) {
    if (!UpgradeSteps[i].function) continue;
    want += std::string("\t") + UpgradeSteps[i].name + ": " +
            UpgradeSteps[i].description + "\n";
    ++lines;
  }
  // 55 steps have functions, and slots 9, 11, 13, 14 and 16 are among the empty ones.
  EXPECT_EQ(55, lines);
  for (int empty : {9, 11, 13, 14, 16}) {
    EXPECT_EQ(nullptr, UpgradeSteps[empty].function);
  }
  EXPECT_EQ(0u, want.find("Upgrade options are:\n\tSplitInteg: 2001.1: "
                          "splitting db.integ into db.integed/db.resolve.\n"
                          "\tSplitHave: "));
  EXPECT_NE(std::string::npos,
            want.find("\n\tIncreaseSecurityLevel2026.1: 2026.1: Increase the "
                      "security level to 4.\n"));

  // Matching is exact. Another case, a trailing space, an empty name and a mere prefix all print
  // the full list, fail with an error-severity message and write no row.
  for (const char *name : {"buildhavemaps", "BuildHaveMaps ", "", "Split"}) {
    SCOPED_TRACE(name);
    Error e;
    EXPECT_EQ(want, Run(name, &e));
    EXPECT_EQ(
        std::string("That upgrade function '") + name + "' does not exist.",
        Text(e));
    EXPECT_EQ(kSeverityError, e.Severity());
    EXPECT_TRUE(Rows().empty());
  }
  Error e;
  // The by-name call returns -1 for an unknown step.
  EXPECT_EQ(-1, Dm()->RunUpgradeByName(&env_, &locks_, StrPtr("nosuch"), &e));
}

TEST_F(UpgradeRunnerTest, TheStepTableHasItsShape) {
  // Steps whose work is built; they need a root to run on.
  const std::set<int> kBuilt = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12,
                                15, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                28, 29, 30, 31, 32, 33, 34, 37, 38, 41, 42,
                                43, 45, 46, 48, 51, 53, 56, 59};
  int markers = 0;
  for (int i = 0; i < kUpgradeStepCount; ++i) {
    const UpgradeStep &s = UpgradeSteps[i];
    if (!s.function) {
      EXPECT_EQ(nullptr, s.name) << i;
      EXPECT_EQ(nullptr, s.description) << i;
      continue;
    }
    // Every description starts with its release: "yyyy.n: ".
    const std::string d = s.description;
    // In "2001.1: " the '.' sits at index 4 and ": " at index 6, so each release has a four-digit
    // year and a one-digit minor.
    EXPECT_TRUE(d.size() > 8 && d[4] == '.' && d.substr(6, 2) == ": ") << d;
    // A step that does its work needs a root; it is tested on its own.
    if (kBuilt.count(i)) continue;
    Error e;
    // Marker steps are called with null manager, environment and locks and must add no message, so
    // they use none of them.
    s.function(nullptr, nullptr, nullptr, &e);
    EXPECT_EQ(0, e.MessageCount()) << s.name;
    ++markers;
  }
  // 41 built steps plus 14 markers give the 55 steps counted above.
  EXPECT_EQ(14, markers);
  // Index and name are pinned for two steps, so a shift in the table is caught.
  EXPECT_STREQ("BuildHaveMaps", UpgradeSteps[15].name);
  EXPECT_STREQ("BuildStorage191", UpgradeSteps[31].name);
}

TEST_F(UpgradeRunnerTest, HowAStepEndsIsWhatTheRecordSays) {
  struct Case {
    const char *what;
    UpgradeFunction function;
    int want_state;
    std::string want_info;
    std::string want_error;
  };
  const Case kCases[] = {
      {"failure", Failing, 5, "step failed\nstep warned",
       "step failed\nstep warned"},
      {"information", InfoOnly, 3, "", "step noted"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    // The seam swaps step 55's function only while it is in scope.
    ScopedUpgradeFunction seam(kMarker, c.function);
    calls = 0;
    Error e;
    testing::internal::CaptureStdout();
    // RunUpgradeStep returns the state it recorded.
    EXPECT_EQ(c.want_state, Dm()->RunUpgradeStep(&env_, &locks_, kMarker, &e));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, calls);
    EXPECT_EQ(c.want_error, Text(e));
    // Running a step again replaces its row.
    EXPECT_EQ(std::vector<std::string>{"55 InstallationRunning2025.1 " +
                                       std::to_string(c.want_state) + " " +
                                       c.want_info},
              Rows());
    EXPECT_GE(last_.UPenddate, last_.UPstartdate);
  }
}

// A sink that refuses every step, noting what it was told.
class RefusingSink : public DbEventSink {
 public:
  explicit RefusingSink(std::vector<std::string> *seen) : seen_(seen) {}
  // Logs the event kind and its first three texts, then refuses by adding an error.
  void Receive(const DbEvent &event, Error *e) override {
    seen_->push_back(std::to_string(event.kind) + " " + event.texts[0].Text() +
                     " " + event.texts[1].Text() + " " + event.texts[2].Text());
    e->AddMessage(kSinkRefusal);
  }

 private:
  // Not owned; the vector belongs to the test.
  std::vector<std::string> *seen_;
};

TEST_F(UpgradeRunnerTest, AStepTheSinkRefusesIsNeitherRunNorRecorded) {
  std::vector<std::string> seen;
  // The sink is asked before the function runs. It sees event kind 6 with texts "55", the step
  // name and an empty third, and its refusal stops both the call and the record.
  Dm()->SetEventSink(std::make_unique<RefusingSink>(&seen));
  ScopedUpgradeFunction seam(kMarker, InfoOnly);
  Error e;
  Run("InstallationRunning2025.1", &e);
  EXPECT_EQ("sink refused", Text(e));
  EXPECT_EQ(std::vector<std::string>{"6 55 InstallationRunning2025.1 "}, seen);
  EXPECT_EQ(0, calls);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(UpgradeRunnerTest, ARecordThatCannotBeWrittenAfterwardsFailsTheStep) {
  ScopedUpgradeFunction seam(kMarker, BreaksTheTableLocks);
  Error e;
  testing::internal::CaptureStdout();
  // The function runs once, yet the step ends in state 5 because the closing record write fails
  // with EIO.
  EXPECT_EQ(5, Dm()->RunUpgradeStep(&env_, &locks_, kMarker, &e));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(1, calls);
  EXPECT_TRUE(e.Failed());
  EXPECT_NE(std::string::npos, Text(e).find("Input/output error")) << Text(e);
  // Cleared before Rows so the scan itself can lock the table.
  platform::ClearNativeFaults();
  // The row stays as it was before the step.
  EXPECT_EQ(std::vector<std::string>{"55 InstallationRunning2025.1 2 "},
            Rows());
  EXPECT_EQ(0, last_.UPenddate);
}

TEST_F(UpgradeRunnerTest, NothingRunsOnAnErrorAlreadySet) {
  ScopedUpgradeFunction seam(kMarker, InfoOnly);
  Error e;
  e.AddMessage(kStepError);
  // With an error already set, nothing is printed, called or recorded, and the error stays as it
  // was.
  EXPECT_EQ("", Run("InstallationRunning2025.1", &e));
  EXPECT_EQ(0, calls);
  EXPECT_EQ("step failed", Text(e));
  EXPECT_TRUE(Rows().empty());
}

TEST_F(UpgradeRunnerTest, TheRootIsPreparedBeforeTheStep) {
  // The builder writes a db.server row straight into the root's files.
  ASSERT_TRUE(root_.Put("db.server", {{"SVid", "B"}, {"SVservices", "8192"}}));
  // The builder's write is seen by a fresh database root.
  session_.reset();
  session_ = std::make_unique<rootkit::RootSession>(
      root_.Dir(), 0, -1, rootkit::RootSession::kDataManager, &locks_);
  Error e;
  Run("InstallationRunning2025.1", &e);
  EXPECT_EQ("", Text(e));
  // After the run, OptionText1 holds that row's SVid, showing the root was set up from db.server
  // before the step.
  EXPECT_EQ("B", testkit::Str(Dm()->OptionText1()));
}

}  // namespace
