/*
 * Tests DepotMap, which turns db.depot rows of a test server root into librarian objects and
 * answers depot-level questions. It covers archive paths, librarian types and sites, remote-server
 * connections, unload file names, free-space limits, location paths and graph depots. The fixture
 * writes depot rows through the root's builder, and then Open opens the root and builds a DepotMap
 * over it. Rows added after Open need root_.Close first and a fresh Open afterwards. Space tests
 * install a global measurer through the static SetMeasurer, and the fixture destructor clears it
 * so no later test inherits it.
 */
#include "depot/depotmap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/dbarray.h"
#include "db/dmvtype.h"
#include "foundation/error.h"
#include "foundation/msgidentifier.h"
#include "foundation/tunabletable.h"
#include "foundation/viewmap.h"
#include "foundation/volumespace.h"
#include "librarian/lbr.h"
#include "librarian/msglbr.h"
#include "librarian/msgs3.h"
#include "net/dmremotelbr.h"
#include "net/dmremoteserver.h"
#include "net/dmremoteservertable.h"
#include "schema/layouts.h"
#include "depot/msgdepot.h"
#include "depot/rowfield.h"
#include "server/serverenvironment.h"
#include "tests/depot/revrow.h"
#include "tests/server/filetypeword.h"
#include "tests/server/serverroot.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Text;

// True when stat succeeds, whatever kind of file the path names.
bool Exists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// One measured file system for every path, or none.
VolumeSpace measured;
bool measurable = true;
// Fails with kEmpty and returns 0 while measurable is false; otherwise copies the global
// VolumeSpace out and returns 1.
int FakeMeasure(const StrPtr &, VolumeSpace *space, Error *e) {
  if (!measurable) {
    e->AddMessage(MsgIdentifier::kEmpty);
    return 0;
  }
  *space = measured;
  return 1;
}

class DepotMapTest : public testing::Test {
 protected:
  // SetMeasurer is static, so it is reset here to keep a fake measurer from reaching other tests.
  ~DepotMapTest() override { DepotMap::SetMeasurer(nullptr); }

  // Adds one db.depot row; extra and objaddr default to empty strings.
  void Depot(const std::string &name, int type, const std::string &map,
             const std::string &extra = "", const std::string &objaddr = "") {
    ASSERT_TRUE(root_.Builder().Put("db.depot",
                                    {{"DPname", name},
                                     {"DPtype", std::to_string(type)},
                                     {"DPextra", extra},
                                     {"DPmap", map},
                                     {"DPobjaddr", objaddr}}));
  }

  std::unique_ptr<DepotMap> Open(Error *e) {
    // The root must be open before the DepotMap reads its depot table.
    root_.Open();
    return std::make_unique<DepotMap>(root_.Dm(), &env_, &program_, nullptr,
                                      e);
  }

  // Writes text as a new revision through lbr and checks it in.
  void WriteRevision(Lbr *lbr, const std::string &text) {
    // All four steps share one Error and it is checked once at the end, so a failure at any step
    // fails the test.
    Error e;
    lbr->Open(1, &e);
    lbr->Write(text.data(), static_cast<int>(text.size()), &e);
    lbr->Close(&e);
    lbr->Checkin(&e);
    ASSERT_EQ("", Text(e));
  }

  // Restores the process case mode when the test ends, since some tests call CaseMode::Set.
  testkit::CaseModeGuard case_mode_{CaseMode::Get()};
  ServerRoot root_;
  ServerEnvironment env_;
  const StrPtr program_{"quillfuse"};
};

TEST_F(DepotMapTest, MapFileOfTheSummaryChangeLandsUnderTheCurrentDirectory) {
  Depot("depot", DepotMap::kLocal, "depot/...");
  Error e;
  auto map = Open(&e);
  ASSERT_EQ("", Text(e));
  RevRow rev("//depot/quillfuse/map.txt", "//depot/quillfuse/map.txt",
             "1.3000");
  // GetLbr hands back an owned librarian, or null with the reason in e.
  std::unique_ptr<Lbr> lbr(map->GetLbr(rev.Get(), &e));
  ASSERT_TRUE(lbr) << Text(e);
  EXPECT_EQ(Lbr::kCompress, lbr->GetLbrType());
  EXPECT_EQ("depot/quillfuse/map.txt", testkit::Str(lbr->GetLbrFile()));
  WriteRevision(lbr.get(), "summary\n");
  // A compressed archive keeps each revision as <archive file>,d/<rev>.gz, here
  // map.txt,d/1.3000.gz under the root directory.
  EXPECT_TRUE(Exists(root_.Dir() + "/depot/quillfuse/map.txt,d/1.3000.gz"));
  EXPECT_EQ(1, map->LoadCount());
}

TEST_F(DepotMapTest, ArchivePathsFollowRootCaseModeAndLazyCopies) {
  // An empty want_file switches a case to the error branch, which checks that the error text
  // contains want_error.
  struct Case {
    const char *what;
    int case_mode;
    const char *server_root;
    const char *depot_map;
    const char *afile;
    const char *want_file;  // empty: want_error
    const char *want_error;
    bool folds;
  };
  const Case kCases[] = {
      {"server root joins", 0, "/srv/root", "depot/...", "//depot/a.c",
       "/srv/root/depot/a.c", "", false},
      {"server root with slash", 0, "/srv/root/", "depot/...", "//depot/a.c",
       "/srv/root/depot/a.c", "", false},
      {"case mode 1 folds", 1, "", "Depot/...", "//depot/Dir/A.c",
       "depot/dir/a.c", "", true},
      {"absolute map kept", 0, "/srv/root", "/abs/store/...", "//depot/a.c",
       "/abs/store/a.c", "", false},
      {"lazy copy takes the other depot's row", 0, "", "depot/...",
       "//other/a.c", "other/a.c", "", false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    // The process case mode and the root's case mode are set together so that path building and
    // the table agree.
    CaseMode::Set(c.case_mode);
    ServerRoot root(c.case_mode);
    ASSERT_TRUE(root.Builder().Put(
        "db.depot", {{"DPname", "depot"}, {"DPtype", "0"}, {"DPmap", c.depot_map}}));
    // A second depot whose objaddr puts its archives in an object store; the lazy-copy case points
    // a //depot revision's archive file into it.
    ASSERT_TRUE(root.Builder().Put("db.depot", {{"DPname", "other"},
                                                {"DPtype", "0"},
                                                {"DPmap", "other/..."},
                                                {"DPobjaddr", "s3,bucket:b,profile:p"}}));
    root.Open();
    ServerEnvironment env;
    // A relative map is joined under server_root, and a trailing slash is not doubled:
    // "/srv/root/" and "depot/a.c" give "/srv/root/depot/a.c". An absolute map ignores
    // server_root.
    env.server_root = c.server_root;
    Error e;
    DepotMap map(root.Dm(), &env, &program_, nullptr, &e);
    ASSERT_EQ("", Text(e));
    RevRow rev("//depot/a.c", c.afile, "1.1");
    std::unique_ptr<Lbr> lbr(map.GetLbr(rev.Get(), &e));
    if (*c.want_file) {
      ASSERT_TRUE(lbr) << Text(e);
      EXPECT_EQ(c.want_file, testkit::Str(lbr->GetLbrFile()));
      EXPECT_EQ(c.folds, lbr->FoldsCase());
      // The other depot keeps its archives in an object store.
      EXPECT_EQ(std::string(c.afile).rfind("//other/", 0) == 0
                    ? Lbr::kSiteObjectStore
                    : Lbr::kSiteLocal,
                lbr->GetArchiveSite());
    } else {
      EXPECT_FALSE(lbr);
      EXPECT_NE(std::string::npos, Text(e).find(c.want_error)) << Text(e);
    }
    // Each case builds its own root, so it is closed before the next iteration.
    root.Close();
  }
}

TEST_F(DepotMapTest, BadDepotPathsAndMapsAreRefusedBeforeAnythingIsWritten) {
  Depot("depot", DepotMap::kLocal, "depot/...");
  // A map that climbs out of the root with "..", and below it an objaddr in a form the
  // object-store setup rejects.
  Depot("up", DepotMap::kLocal, "../qf-escape-map/...");
  Depot("obj", DepotMap::kLocal, "obj/...", "", "s3://bucket");
  Error e;
  auto map = Open(&e);
  ASSERT_EQ("", Text(e));
  struct Case {
    const char *dfile;
    const char *afile;
    const MessageId *want;
  };
  const Case kCases[] = {
      {"//depot/a", "//depot/../../qf-escape-path", &MsgIdentifier::kRelativePath},
      {"//up/a", "//up/a", &MsgIdentifier::kRelativePath},
      {"//obj/a", "//obj/a", &MsgS3::kInvalidMode},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.afile);
    Error le;
    RevRow rev(c.dfile, c.afile, "1.1");
    std::unique_ptr<Lbr> lbr(map->GetLbr(rev.Get(), &le));
    EXPECT_FALSE(lbr);
    EXPECT_TRUE(le.HasMessage(*c.want)) << Text(le);
  }
  // Nothing reached the parent of the root.
  const std::string parent = root_.Dir() + "/..";
  // Neither escape created anything beside the root directory.
  EXPECT_FALSE(Exists(parent + "/qf-escape-path"));
  EXPECT_FALSE(Exists(parent + "/qf-escape-map"));
  // Refused lookups do not reload the depot table, unlike a missing depot.
  EXPECT_EQ(1, map->LoadCount());
}

TEST_F(DepotMapTest, AbsoluteMapIsWrittenThere) {
  // Lower case: the process folds archive paths under case mode 1.
  const std::string store = "/tmp/qf-depotabs-" + std::to_string(::getpid());
  ASSERT_EQ(0, ::mkdir(store.c_str(), 0700));
  Depot("depot", DepotMap::kLocal, store + "/...");
  Error e;
  auto map = Open(&e);
  RevRow rev("//depot/f.txt", "//depot/f.txt", "1.2");
  std::unique_ptr<Lbr> lbr(map->GetLbr(rev.Get(), &e));
  ASSERT_TRUE(lbr) << Text(e);
  EXPECT_EQ(store + "/f.txt", testkit::Str(lbr->GetLbrFile()));
  WriteRevision(lbr.get(), "abs\n");
  EXPECT_TRUE(Exists(store + "/f.txt,d/1.2.gz"));
  // Removes the store, which lies outside the test root.
  std::string rm = "rm -rf '" + store + "'";
  EXPECT_EQ(0, std::system(rm.c_str()));
}

// No depot rows exist at all.
TEST_F(DepotMapTest, MissingDepotRebuildsOnceThenFails) {
  Error e;
  auto map = Open(&e);
  ASSERT_EQ("", Text(e));
  RevRow rev("//depot/x", "//depot/x", "1.1");
  std::unique_ptr<Lbr> lbr(map->GetLbr(rev.Get(), &e));
  EXPECT_FALSE(lbr);
  EXPECT_EQ("Can't find //depot/x in depot map!", Text(e));
  // The miss made the map reload once before it failed.
  EXPECT_EQ(2, map->LoadCount());

  Error ne;
  // A second miss through LbrForRev with 1 fails with kNotInDepotMap and does not reload again.
  lbr.reset(map->LbrForRev(rev.Get(), 1, &ne));
  EXPECT_FALSE(lbr);
  EXPECT_TRUE(ne.HasMessage(MsgDepot::kNotInDepotMap));
  EXPECT_EQ(2, map->LoadCount());
  EXPECT_EQ(0, map->GetDepotType(StrPtr("//nowhere/a")));
}

TEST_F(DepotMapTest, RemoteDepotsAreServedByTheirOwnEntry) {
  // Three remote depots over two addresses; ra and rc share peer1:1666.
  Depot("ra", DepotMap::kRemote, "//theirs/...", "peer1:1666");
  Depot("rb", DepotMap::kRemote, "//elsewhere/...", "peer2:1666");
  Depot("rc", DepotMap::kRemote, "//more/...", "peer1:1666");
  Depot("zz", DepotMap::kLocal, "zz/...");
  Error e;
  auto map = Open(&e);
  ASSERT_EQ("", Text(e));
  const DmRemoteServerTable &remote = *map->RemoteServers();
  // Only remote depots are entered in the table; the local zz is not.
  ASSERT_EQ(3, remote.Count());
  EXPECT_EQ(4, remote.Capacity());
  // One connection per address.
  EXPECT_EQ(0, remote.ConnectionOf(0));
  EXPECT_EQ(1, remote.ConnectionOf(1));
  EXPECT_EQ(0, remote.ConnectionOf(2));
  EXPECT_EQ(DepotMap::kRemote, map->GetDepotType(StrPtr("//rb/a")));
  RevRow rev("//rb/a", "//rb/a", "1.1");
  std::unique_ptr<Lbr> lbr(map->GetLbr(rev.Get(), &e));
  ASSERT_EQ("", Text(e));
  auto *remote_lbr = dynamic_cast<DmRemoteLbr *>(lbr.get());
  ASSERT_TRUE(remote_lbr);
  EXPECT_EQ(255, lbr->GetLbrType());
  EXPECT_EQ(Lbr::kSiteRemote, lbr->GetArchiveSite());
  EXPECT_TRUE(lbr->Exists());
  // The remote file and rev are the row's archive file and rev as given.
  EXPECT_EQ("//rb/a", std::string(remote_lbr->GetRemoteFile().Text()));
  EXPECT_EQ("1.1", std::string(remote_lbr->GetRemoteRev().Text()));
  // Writing and deleting are refused before any connection is made.
  Error we;
  lbr->Open(1, &we);
  EXPECT_EQ("//rb/a - can't checkin remote file!", Text(we));
  EXPECT_FALSE(lbr->IsOpen());
  Error de;
  lbr->Delete(&de);
  EXPECT_EQ("//rb/a - can't delete remote file!", Text(de));
  EXPECT_FALSE(remote.Server(1)->Connection());
}

// Unload file names: the kind character selects a directory under the unload depot (c client, L
// label, s stream) and adds ".ckp". The name is percent-encoded: '/' becomes %2F, ':' %3A, '|'
// %7C, '<' %3C, '>' %3E, '%' %25 and '\\' %5C.
TEST_F(DepotMapTest, UnloadFileNames) {
  Depot("depot", DepotMap::kLocal, "depot/...");
  Error e;
  auto map = Open(&e);
  StrBuf path;
  map->UnloadFileName('c', StrPtr("a/b"), &path, nullptr, &e);
  EXPECT_EQ("No unload depot has been defined for this server.", Text(e));
  // Closing lets the unload depot row be added before the map is rebuilt.
  root_.Close();

  Depot("unload", DepotMap::kUnload, "unload/...");
  Error e2;
  map = Open(&e2);
  struct Case {
    char kind;
    const char *name;
    const char *want;
  };
  const Case kCases[] = {
      {'c', "a/b", "//unload/client/a%2Fb.ckp"},
      {'L', "l:1|<x>", "//unload/label/l%3A1%7C%3Cx%3E.ckp"},
      {'s', "s%\\t", "//unload/stream/s%25%5Ct.ckp"},
  };
  for (const Case &c : kCases) {
    OwnedRow rev(DbRevRecordIo);
    // Besides the path, the call writes it into the revision row's REdfile and sets RErev to 0.
    map->UnloadFileName(c.kind, StrPtr(c.name), &path, rev.Get(), &e2);
    EXPECT_EQ(c.want, testkit::Str(path));
    EXPECT_EQ(c.want,
              testkit::Str(*RowField(DbRevRecordIo, "REdfile").Text(rev.Get())));
    EXPECT_EQ(0, RowField(DbRevRecordIo, "RErev").Int(rev.Get()));
    // From the unload depot's name alone, as a reader of a depot table
    // without a map asks it.
    StrBuf named;
    DepotMap::UnloadFileNameIn(StrPtr("unload"), c.kind, StrPtr(c.name),
                               &named);
    EXPECT_EQ(c.want, testkit::Str(named));
  }
  EXPECT_EQ("", Text(e2));
}

// Negative limits are percentages of the measured total: -10 of 1,000,000,000 bytes gives
// 100,000,000 and -1 gives 10,000,000. The positive 40 is kept as given.
TEST_F(DepotMapTest, SpaceLimitsConvertAgainstTheMeasuredFileSystem) {
  DepotMap::SetMeasurer(FakeMeasure);
  measured = VolumeSpace();
  measured.total_bytes = 1000000000;
  measured.free_bytes = 500;
  measured.fs_type = "ext4";
  measurable = true;
  Depot("depot", DepotMap::kLocal, "depot/...");
  env_.free_space_min[ServerEnvironment::kRootMin] = -10;
  env_.free_space_min[ServerEnvironment::kJournalMin] = 40;
  env_.free_space_min[ServerEnvironment::kDepotMin] = -1;
  Error e;
  auto map = Open(&e);
  ASSERT_EQ("", Text(e));
  EXPECT_EQ(100000000, env_.free_space_min[ServerEnvironment::kRootMin]);
  EXPECT_EQ(40, env_.free_space_min[ServerEnvironment::kJournalMin]);
  EXPECT_EQ(10000000, env_.free_space_min[ServerEnvironment::kDepotMin]);

  struct Case {
    bool can;
    const char *fs;
    int64_t want;
  };
  // -25 becomes 250,000,000 on a measured ext4 volume. It becomes 0 when measuring fails, and 0 on
  // ramfs even when measured.
  const Case kCases[] = {{true, "ext4", 250000000},
                         {false, "ext4", 0},
                         {true, "ramfs", 0}};
  for (const Case &c : kCases) {
    measurable = c.can;
    measured.fs_type = c.fs;
    int64_t limit = -25;
    map->ConvertSpaceLimit(StrPtr("ZQROOT"), &limit, &e);
    EXPECT_EQ(c.want, limit) << c.fs << c.can;
  }
  EXPECT_EQ("", Text(e));
}

// LocationPath maps a setting name to the file checked for space. ZQROOT gives db.counters and
// ZQJOURNAL the journal path. The locks dir gives locks/diskspace and a depot name gives
// depot/diskspace,v. ZQLOG and the unset directory and log settings return false with an empty
// path, while the unknown "nodepot" is returned unchanged with true.
TEST_F(DepotMapTest, LocationPaths) {
  Depot("depot", DepotMap::kLocal, "depot/...");
  env_.journal_path = "journal";
  env_.server_locks_dir = "locks";
  Error e;
  auto map = Open(&e);
  struct Case {
    const char *name;
    bool has;
    const char *want;
  };
  const Case kCases[] = {
      {"ZQROOT", true, "db.counters"},
      {"ZQJOURNAL", true, "journal"},
      {"ZQLOG", false, ""},
      {"server.locks.dir", true, "locks/diskspace"},
      {"client.sendq.dir", false, ""},
      {"serverlog.file.0", false, ""},
      {"serverlog.file.1", false, ""},
      {"depot", true, "depot/diskspace,v"},
      {"nodepot", true, "nodepot"},
  };
  for (const Case &c : kCases) {
    StrBuf path;
    EXPECT_EQ(c.has, map->LocationPath(StrPtr(c.name), &path, &e)) << c.name;
    EXPECT_EQ(c.want, testkit::Str(path)) << c.name;
  }
  EXPECT_EQ("", Text(e));
}

}  // namespace

namespace {

TEST_F(DepotMapTest, GraphDepotsGetPackLibrariansAndRepoArchivesMove) {
  Depot("depot", DepotMap::kLocal, "depot/...");
  Depot("git", DepotMap::kGraph, "git/...");
  Error e;
  auto map = Open(&e);
  ASSERT_EQ("", Text(e));

  // GraphLbr gives a raw pack librarian for a path in a graph depot and null for a path in any
  // other depot.
  std::unique_ptr<Lbr> lbr(map->GraphLbr(StrPtr("//git/repo.git"), &e));
  ASSERT_TRUE(lbr) << Text(e);
  EXPECT_EQ(Lbr::kGraphPackRaw, lbr->GetLbrType());
  EXPECT_EQ("git/repo.git", testkit::Str(lbr->GetLbrFile()));
  lbr.reset(map->GraphLbr(StrPtr("//depot/x"), &e));
  EXPECT_FALSE(lbr);
  RevRow rev("//git/repo.git", "//git/repo.git", "1.1");
  lbr.reset(map->GetLbr(rev.Get(), &e));
  ASSERT_TRUE(lbr) << Text(e);
  EXPECT_EQ(Lbr::kGraphPackRaw, lbr->GetLbrType());
  EXPECT_EQ("", Text(e));

  ViewMap view;
  view.AddLine(StrPtr("//depot/..."), StrPtr("//ws/d/..."), kMapFlagMap);
  view.AddLine(StrPtr("//git/r/..."), StrPtr("//ws/g/..."), kMapFlagMap);
  view.AddLine(StrPtr("//git/s/..."), StrPtr("//ws/s/..."), kMapFlagMap);
  int in_graph = -1;
  int elsewhere = -1;
  StrBuf first;
  // The view has one //depot line and two lines in the git depot; the test expects 1 in both
  // outputs and the first git line in first.
  FindGraphDepotLines(map.get(), &view, &in_graph, &elsewhere, &first);
  EXPECT_EQ(1, in_graph);
  EXPECT_EQ(1, elsewhere);
  EXPECT_EQ("//git/r/...", testkit::Str(first));

  // The archive moves from the name without ".git" only when the new one
  // is not there yet.
  ASSERT_EQ(0, ::mkdir((root_.Dir() + "/git").c_str(), 0700));
  ASSERT_EQ(0, ::mkdir((root_.Dir() + "/git/repo").c_str(), 0700));
  EXPECT_EQ(1, map->RenameRepoArchive(StrPtr("//git/repo.git"), &e));
  EXPECT_TRUE(Exists(root_.Dir() + "/git/repo.git"));
  EXPECT_FALSE(Exists(root_.Dir() + "/git/repo"));
  // With repo.git already in place a second call changes nothing and still returns 1.
  EXPECT_EQ(1, map->RenameRepoArchive(StrPtr("//git/repo.git"), &e));
  EXPECT_EQ("", Text(e));
  // A path in no depot still returns 1 but records kNoArchiveMap.
  EXPECT_EQ(1, map->RenameRepoArchive(StrPtr("//nowhere/r.git"), &e));
  EXPECT_TRUE(e.HasMessage(MsgDepot::kNoArchiveMap));
}

}  // namespace
