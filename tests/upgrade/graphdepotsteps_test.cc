/*
 * Tests the graph depot upgrade steps on a fixture of two graph depots, one with an owner in
 * db.domain, plus the repositories, refs, history and permissions that Repos adds.
 * PerformUpgrade171 is checked for adding the .git ending to repository names across db.repo,
 * db.ref, db.refhist and db.graphperm. It is also checked for moving archive directories under the
 * root's directory, giving owners an admin permission and removing the db.repoview file. The error
 * cases check that a bad name renames nothing and that a refused put keeps the row.
 * RemoveDbGraphIndex181 is checked for removing db.graphindex and zeroing repository ids.
 */
#include "upgrade/graphdepotsteps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/dbtable.h"
#include "foundation/error.h"
#include "upgrade/steptables.h"
#include "tests/upgrade/steptest.h"

namespace graphdepotsteps_test {

const std::vector<std::string> kPermColumns = {"GPname", "GPrepo", "GPref",
                                               "GPtype", "GPuser", "GPperm"};

// True when stat finds the path, whether a file or a directory.
bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Creates any missing parent directories first. The path must contain a slash, since everything
// before the last one is taken as the directory.
void MakeFile(const std::string &path) {
  std::filesystem::create_directories(path.substr(0, path.rfind('/')));
  std::ofstream(path) << "x\n";
}

// Graph depots "repo" (owned by gwen) and "repo2" (no owner), the
// repositories //repo/proj (owned by olive, with refs, history and a file in
// its archive) and //repo/lib.git, and permissions on three patterns.
class GraphDepotStepsTest : public StepTest {
 protected:
  GraphDepotStepsTest() {
    Depot("repo");
    Depot("repo2");
    Put("db.domain", {{"DOname", "repo"},
                      {"DOtype", std::to_string('d')},
                      {"DOowner", "gwen"}});
    Put("db.domain", {{"DOname", "repo2"}, {"DOtype", std::to_string('d')}});
  }
  void Depot(const std::string &name) {
    Put("db.depot",
        {{"DPname", name}, {"DPtype", "7"}, {"DPmap", name + "/..."}});
  }
  void Repos(const std::string &first = "//repo/proj") {
    Put("db.repo", {{"RPrepo", first},
                    {"RPowner", "olive"},
                    {"RPdesc", "the project"},
                    {"RPid", "7"}});
    // lib.git already ends in .git and has no owner, so only //repo/proj has a name to change.
    // Refs and history are written only for it.
    Put("db.repo", {{"RPrepo", "//repo/lib.git"}, {"RPid", "8"}});
    Put("db.ref", {{"RFrepo", "//repo/proj"},
                   {"RFname", "main"},
                   {"RFtype", "0"},
                   {"RFsymref", "sym"}});
    Put("db.refhist", {{"RHrepo", "//repo/proj"},
                       {"RHname", "main"},
                       {"RHtype", "0"},
                       {"RHaction", "1"},
                       {"RHdate", "5"},
                       {"RHuser", "olive"}});
    // One exact pattern and two wildcard patterns, all for ann on ref main.
    for (const char *pattern : {"//repo/proj", "//repo/...", "//repo/p*"}) {
      Put("db.graphperm", {{"GPname", "repo"},
                           {"GPrepo", pattern},
                           {"GPref", "main"},
                           {"GPtype", "1"},
                           {"GPuser", "ann"},
                           {"GPperm", "2"}});
    }
    // This row makes the db.repoview file exist, so its removal can be checked.
    Put("db.repoview", {{"VIname", "x"}, {"VIvfile", "a"}, {"VIdfile", "b"}});
  }
  std::string Dir() { return root_.Dir(); }
  Rows RepoNames() {
    return Read("db.repo", {"RPrepo", "RPowner", "RPdesc", "RPid"});
  }
  Rows Refs() { return Read("db.ref", {"RFrepo", "RFname", "RFsymref"}); }
  Rows History() {
    return Read("db.refhist", {"RHrepo", "RHname", "RHaction", "RHuser"});
  }
};

TEST_F(GraphDepotStepsTest, ReposGetTheirEndingAndOwnersTheAdminPermission) {
  Repos();
  MakeFile(Dir() + "/repo/proj/objects/pack");
  EXPECT_EQ("", Run("PerformUpgrade171"));
  // lib.git keeps its name and id. proj gains the ending and keeps its owner, description and id.
  EXPECT_EQ((Rows{"//repo/lib.git   8", "//repo/proj.git olive the project 7"}),
            RepoNames());
  EXPECT_EQ((Rows{"//repo/proj.git main sym"}), Refs());
  EXPECT_EQ((Rows{"//repo/proj.git main 1 olive"}), History());
  // Only the exact pattern follows the rename; the wildcard rows stay. The depot owner gwen and
  // the repository owner olive each gain a row for ref * with type 4 and permission 256. repo2 has
  // no owner and gets none.
  EXPECT_EQ(
      (Rows{"repo //repo/... * 4 gwen 256", "repo //repo/... main 1 ann 2",
            "repo //repo/p* main 1 ann 2", "repo //repo/proj * 4 olive 256",
            "repo //repo/proj.git main 1 ann 2"}),
      Read("db.graphperm", kPermColumns));
  // The archive directory moves whole, with its contents.
  EXPECT_TRUE(Exists(Dir() + "/repo/proj.git/objects/pack"));
  EXPECT_FALSE(Exists(Dir() + "/repo/proj"));
  EXPECT_FALSE(Exists(Dir() + "/db.repoview"));
  EXPECT_EQ("26 PerformUpgrade171 3 ", StepRecord(26));
}

TEST_F(GraphDepotStepsTest, AnArchiveMovesOnlyWhenItsNewPlaceIsFree) {
  Repos();
  MakeFile(Dir() + "/repo/proj/old");
  MakeFile(Dir() + "/repo/proj.git/new");
  // The new place already exists, so neither directory is touched and no files are merged.
  EXPECT_EQ("", Run("PerformUpgrade171"));
  EXPECT_TRUE(Exists(Dir() + "/repo/proj/old"));
  EXPECT_TRUE(Exists(Dir() + "/repo/proj.git/new"));
  EXPECT_FALSE(Exists(Dir() + "/repo/proj.git/old"));
}

TEST_F(GraphDepotStepsTest, ABadRepoNameRenamesNothing) {
  Repos();
  // After the ending is added, this name fails the relative path check. The step fails before any
  // rename, so all tables and directories stay as they were.
  Put("db.repo", {{"RPrepo", "//repo/../x"}});
  MakeFile(Dir() + "/repo/proj/old");
  EXPECT_EQ("Relative paths (., ..) not allowed in '//repo/../x.git'.",
            Run("PerformUpgrade171"));
  // The bad row's unset owner and description read back as blanks, and its id as 0.
  EXPECT_EQ((Rows{"//repo/../x   0", "//repo/lib.git   8",
                  "//repo/proj olive the project 7"}),
            RepoNames());
  EXPECT_EQ((Rows{"//repo/proj main sym"}), Refs());
  EXPECT_TRUE(Exists(Dir() + "/repo/proj/old"));
  EXPECT_FALSE(Exists(Dir() + "/repo/proj.git"));
  EXPECT_EQ(0u, StepRecord(26).find("26 PerformUpgrade171 5 "))
      << StepRecord(26);
}

const MessageId kRefused{MessageCode(kSeverityError, 0, 0, 6, 996),
                         "put refused"};

// Put hook that gives the error only for writes to db.ref.
void RefuseRefs(const DbTable *table, Error *e) {
  if (StrPtr(table->Name()).SameBytes(StrPtr("db.ref"))) {
    e->AddMessage(kRefused);
  }
}

TEST_F(GraphDepotStepsTest, ARefusedPutKeepsTheRowUnderItsOldName) {
  Repos();
  ScopedStepPutHook refuse(RefuseRefs);
  EXPECT_EQ("put refused", Run("PerformUpgrade171"));
  // The refused put leaves db.ref under the old repository name.
  EXPECT_EQ((Rows{"//repo/proj main sym"}), Refs());
  // The table before it was renamed.
  EXPECT_EQ((Rows{"//repo/proj.git main 1 olive"}), History());
}

TEST_F(GraphDepotStepsTest, TheGraphIndexGoesAndRepoIdsAreCleared) {
  Repos();
  Put("db.graphindex", {{"GIid", "7"}, {"GIname", "//repo/proj.git/a"}});
  // This step does not rename repositories. Names keep their old form, every RPid becomes 0 and
  // refs are untouched.
  EXPECT_EQ("", Run("RemoveDbGraphIndex181"));
  EXPECT_FALSE(Exists(Dir() + "/db.graphindex"));
  EXPECT_EQ((Rows{"//repo/lib.git   0", "//repo/proj olive the project 0"}),
            RepoNames());
  EXPECT_EQ((Rows{"//repo/proj main sym"}), Refs());
}

}  // namespace
