/*
 * Tests for ServerEnvironment. They cover its defaults and how PrepareDataManager turns services,
 * replica mode, server id and the db.server rows into a data manager's option bits and two option
 * texts. They also cover how the edge and commit server look-ups walk those rows, and how the seed
 * state file is read. PrepareTest puts rows with the root builder first and only then opens a root
 * session, so every look-up sees the whole table. SeedFileTest writes the seed file into its
 * scratch directory, where ReadSeedEndJournal finds it by its relative name.
 */
#include "server/serverenvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "db/datamanager.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "schema/rowholders.h"
#include "tests/support/rootbuilder.h"
#include "tests/support/rootkit.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;
using testkit::Text;

constexpr uint64_t kStandard = 0x903;
constexpr uint64_t kLocalOpens = 0x1000;
constexpr uint64_t kDistributedMaster = 0x2000;
constexpr uint64_t kZqzkManaged = 0x4000;
constexpr uint64_t kDistribution = 0x200000;

TEST(ServerEnvironmentTest, AFreshEnvironmentHasTheDefaults) {
  ServerEnvironment env;
  EXPECT_EQ("state", Str(env.state_file));
  EXPECT_EQ("", Str(env.server_id));
  EXPECT_EQ(kStandard, env.services);
  EXPECT_EQ(0, env.unicode);
  EXPECT_EQ(0, env.replica_mode);
  EXPECT_EQ(0, env.ReplicaMode(0));
  EXPECT_EQ(0, env.ReplicaMode(1));
  EXPECT_EQ(0, env.StructuredLogCount());
  EXPECT_EQ(nullptr, env.OwnLocks());
  EXPECT_STREQ("Quillmar server", env.Reporter(0)->Tag());
  EXPECT_STREQ("Quillmar server", env.Reporter(1)->Tag());

  // A commit server answers for its replica mode only when asked raw.
  env.services = kDistributedMaster;
  env.replica_mode = 5;
  EXPECT_EQ(0, env.ReplicaMode(0));
  EXPECT_EQ(5, env.ReplicaMode(1));
  // With the standard services the same call gives the stored 5, so the zero from ReplicaMode(0)
  // came from the distributed-master services.
  env.services = kStandard;
  EXPECT_EQ(5, env.ReplicaMode(0));
}

// A root with the given db.server rows, open as a database root.
class PrepareTest : public testing::Test {
 protected:
  // One db.server row: its id, its services as a number, and the id that the rpl_from chain
  // follows next ("" ends the chain).
  struct Server {
    const char *id;
    uint64_t services;
    const char *rpl_from;
  };

  // Every row is put before the session opens, so the opened root sees them all. An ASSERT inside
  // a helper only returns from the helper, which is why callers wrap Build in
  // ASSERT_NO_FATAL_FAILURE.
  void Build(std::initializer_list<Server> servers) {
    for (const Server &s : servers) {
      ASSERT_TRUE(
          root_.Put("db.server", {{"SVid", s.id},
                                  {"SVservices", std::to_string(s.services)},
                                  {"SVrplFrom", s.rpl_from}}));
    }
    session_ = std::make_unique<rootkit::RootSession>(
        root_.Dir(), 0, -1, rootkit::RootSession::kDataManager);
    // An empty Failure() means the session opened; every later Dm() call relies on it.
    ASSERT_EQ("", session_->Failure());
  }

  DataManager *Dm() { return session_->Manager(); }

  TunableSnapshot tunables_;
  RootBuilder root_;
  std::unique_ptr<rootkit::RootSession> session_;
};

TEST_F(PrepareTest, OptionBitsAndServerIdsFollowServicesAndServerTable) {
  struct Case {
    const char *what;
    uint64_t services;
    int replica_mode;
    const char *server_id;
    uint32_t want_bits;
    const char *want_commit;
    const char *want_edge;
  };
  // The commit id is B, the first row put with distributed-master services, unless the server has
  // those services itself; then its own id is taken even though no C1 or C2 row exists. The edge
  // id is the server's own when it has local-opens services, else the first local-opens server
  // along the rpl_from chain.
  const Case kCases[] = {
      // A standard server finds the first distributed-master row.
      {"standard", kStandard, 0, "", 16, "B", ""},
      {"replica", 0x3, 1, "", 7 | 16, "B", ""},
      {"forwarding replica", kLocalOpens | kZqzkManaged, 1, "E", 9 | 16, "B",
       "E"},
      {"commit server", kDistributedMaster, 0, "C1", 8, "C1", ""},
      {"distributing commit", kDistributedMaster | kDistribution, 3, "C2",
       8 | 16, "C2", ""},
      // The chain from R1 reaches the local-opens server L.
      {"chain to an edge", kStandard, 0, "R1", 16, "B", "L"},
      // M has distributed-master: the chain stops there.
      {"chain to a commit", kStandard, 0, "R3", 16, "B", ""},
      {"chain that ends", kStandard, 0, "R4", 16, "B", ""},
      {"unknown server", kStandard, 0, "nosuch", 16, "B", ""},
      // X and Y name each other: the look-up must end.
      {"cycle", kStandard, 0, "X", 16, "B", ""},
  };
  // Row order matters: B precedes C and M, so B is the commit server found for any server that is
  // not one itself.
  ASSERT_NO_FATAL_FAILURE(Build({
      {"A", kStandard, ""},
      {"B", kDistributedMaster | kDistribution, ""},
      {"C", kDistributedMaster, ""},
      {"L", kLocalOpens, ""},
      {"M", kDistributedMaster, ""},
      {"R1", kStandard, "R2"},
      {"R2", kStandard, "L"},
      {"R3", kStandard, "M"},
      {"R4", kStandard, ""},
      {"X", kStandard, "Y"},
      {"Y", kStandard, "X"},
  }));
  // Each case gets a fresh environment, and only services, replica mode and server id vary.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    ServerEnvironment env;
    env.services = c.services;
    env.replica_mode = c.replica_mode;
    env.server_id = c.server_id;
    // Options only grow on a root: each case starts from a fresh one.
    session_.reset();
    session_ = std::make_unique<rootkit::RootSession>(
        root_.Dir(), 0, -1, rootkit::RootSession::kDataManager);
    env.PrepareDataManager(Dm());
    EXPECT_EQ(c.want_bits, Dm()->Options());
    EXPECT_EQ(c.want_commit, Str(Dm()->OptionText1()));
    EXPECT_EQ(c.want_edge, Str(Dm()->OptionText2()));
  }
}

// These are the same inputs as the "replica" case. With no rows the options are 7 instead of 7 |
// 16, and neither id is set.
TEST_F(PrepareTest, WithoutServerRowsNoIdIsFound) {
  ASSERT_NO_FATAL_FAILURE(Build({}));
  ServerEnvironment env;
  env.replica_mode = 1;
  env.services = 0x3;
  env.PrepareDataManager(Dm());
  EXPECT_EQ(7u, Dm()->Options());
  EXPECT_EQ("", Str(Dm()->OptionText1()));
  EXPECT_EQ("", Str(Dm()->OptionText2()));
}

TEST_F(PrepareTest, AReplicaThatForwardsLoginsTakesTheForwardingBits) {
  ASSERT_NO_FATAL_FAILURE(Build({}));
  // With rpl.forward.login=1 and replica mode 2 the options come to 1 | 4.
  TunableTable::SetFromText(StrPtr("rpl.forward.login=1"));
  ServerEnvironment env;
  env.replica_mode = 2;
  env.services = 0x3;
  env.PrepareDataManager(Dm());
  EXPECT_EQ(1u | 4u, Dm()->Options());
}

// L has local-opens services, so it is its own edge server. X reaches the Y and Z cycle, and that
// look-up ends with 0 and no error, as does an id with no row.
TEST_F(PrepareTest, EdgeServerLookUpFollowsTheChain) {
  ASSERT_NO_FATAL_FAILURE(Build({
      {"L", kLocalOpens, ""},
      {"R1", kStandard, "R2"},
      {"R2", kStandard, "L"},
      {"X", kStandard, "Y"},
      {"Y", kStandard, "Z"},
      {"Z", kStandard, "Y"},
  }));
  struct Case {
    const char *from;
    int want;
    const char *want_id;
  };
  const Case kCases[] = {
      {"R1", 1, "L"},
      {"L", 1, "L"},
      {"X", 0, ""},
      {"nosuch", 0, ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.from);
    ServerRow row;
    Error e;
    EXPECT_EQ(c.want, Dm()->FindEdgeServer(StrPtr(c.from), &row, &e));
    EXPECT_FALSE(e.Failed()) << Text(e);
    if (c.want) {
      EXPECT_EQ(c.want_id, Str(row.SVid));
    }
  }
  // No row here has distributed-master services, so the commit look-up finds nothing, again
  // without an error.
  ServerRow row;
  Error e;
  EXPECT_EQ(0, Dm()->FindCommitServer(&row, &e));
  EXPECT_FALSE(e.Failed()) << Text(e);
}

class SeedFileTest : public testkit::TempDirTest {
 protected:
  SeedFileTest() : TempDirTest("seed", kEnter) {}
  void Write(const std::string &name, const std::string &text) {
    // Binary mode writes the text byte for byte, so "  42\n" keeps its newline exactly.
    std::ofstream(Path(name), std::ios::binary) << text;
  }
};

TEST_F(SeedFileTest, TheSeedFileNamesTheEndJournal) {
  struct Case {
    const char *content;  // null: no file
    int want;
    const char *want_error;
    int want_seeding;
  };
  // Leading blanks and a trailing newline are read past. -1 is refused with an error and seeding
  // stays 0. No file gives -1 with no error. Text that is no number reads as 0 yet still sets
  // seeding.
  const Case kCases[] = {
      {"17", 17, "", 1},
      {"  42\n", 42, "", 1},
      {"-1", -1, "Unable to find end journal in seed state file: -1", 0},
      {nullptr, -1, "", 0},
      {"abc", 0, "", 1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.content ? c.content : "(none)");
    // Removing first makes the no-file case really have no file after an earlier case wrote one.
    std::remove(Path("stateSEEDING").c_str());
    if (c.content) Write("stateSEEDING", c.content);
    ServerEnvironment env;
    Error e;
    EXPECT_EQ(c.want, env.ReadSeedEndJournal(&e));
    EXPECT_EQ(c.want_error, Text(e));
    EXPECT_EQ(c.want_seeding, env.seeding);
  }
}

TEST_F(SeedFileTest, TheStateFileNameGivesTheSeedFileAndTheTraceNamesIt) {
  Write("ckpSEEDING", "9");
  ServerEnvironment env;
  env.state_file = "ckp";
  Error e;
  // The error arrives already holding an error message; after the good read it no longer reports a
  // failure.
  e.AddMessage(MessageId{MessageCode(kSeverityError, 0, 0, 6, 999), "old"});
  testkit::TraceCapture trace(kDebugRpl, 1);
  EXPECT_EQ(9, env.ReadSeedEndJournal(&e));
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ("Found seed end journal 9\n", trace.text());
}

}  // namespace
