/*
 * Tests the storage upgrade steps BuildStorage191 and BuildShelfStorageIndex. Revision rows are
 * filled field by field through the revision record layout and put straight into the revision
 * tables. The step is then run by name, and four things are compared with what it should produce:
 * the storage, index and counter rows, the problem log in the server root, and the notices sent to
 * the process reporter. A batch hook set by the fixture counts batch starts and can delete one row
 * between batches, which tests how the step resumes. The last test runs two upgrade steps while
 * every table of the root is write-locked, then writes archives through the depot map.
 */
#include "upgrade/buildstorage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db/datamanager.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/tunabletable.h"
#include "librarian/lbr.h"
#include "schema/layouts.h"
#include "schema/tablelist.h"
#include "depot/depotmap.h"
#include "depot/rowfield.h"
#include "server/serverenvironment.h"
#include "server/serverlocks.h"
#include "upgrade/msgstorage.h"
#include "upgrade/upgraderunner.h"
#include "tests/server/filetypeword.h"
#include "tests/server/serverroot.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Text;
using Rows = std::vector<std::string>;

// The digest written into every Rev unless a case sets another. It is also the digest expected in
// the storage and index rows.
constexpr char kDigest[] = "0123456789ABCDEF0123456789ABCDEF";
// The digest the tests expect wherever the step records none, as it does for keyword revisions.
constexpr char kZero[] = "00000000000000000000000000000000";

// One revision row as the storage step reads it.
struct Rev {
  // Depot file of the revision. The storage rows are keyed by afile and arev instead, as the
  // expected rows show.
  std::string dfile;
  int rev = 1;
  const char *type = "binary";
  // Action 0 is used for ordinary revisions; the tests use 2, 6, 7 and 9 for actions that own no
  // archive.
  int action = 0;
  const char *digest = kDigest;
  int64_t size = 5;
  std::string afile;
  // An empty arev makes the librarian fields invalid, so the step sends the row to the problem
  // log.
  std::string arev = "1.1";
  const char *atype = "binary";
};

// Copies each Rev field into a row laid out as DbRevRecordIo. File types are stored as the numbers
// TypeWord gives for their names, and the digest is parsed from its hex text.
void FillRev(char *row, const Rev &r) {
  const DbRecord &l = DbRevRecordIo;
  RowField(l, "REdfile").SetText(row, StrPtr(r.dfile.c_str()));
  RowField(l, "RErev").SetInt(row, r.rev);
  RowField(l, "REtype").SetInt(row, TypeWord(r.type));
  RowField(l, "REaction").SetInt(row, r.action);
  Error e;
  DmvTypeDigest::Scan(RowField(l, "REdigest").Value(row), StrPtr(r.digest), &e);
  RowField(l, "REsize").SetInt64(row, r.size);
  RowField(l, "REafile").SetText(row, StrPtr(r.afile.c_str()));
  RowField(l, "REarev").SetText(row, StrPtr(r.arev.c_str()));
  RowField(l, "REatype").SetInt(row, TypeWord(r.atype));
}

// Puts rows into table of the open root in one write lock.
void PutRevs(DataManager *dm, int table, const std::vector<Rev> &revs) {
  // All the puts share one locker, so the table is write-locked once for the whole list and
  // released when locker leaves scope.
  DbTableLocker locker(dm->TableSet());
  DbTable *t = locker.GetDb(table, DbTable::kWrite);
  Error e;
  ASSERT_TRUE(t && locker.LockAll(&e)) << Text(e);
  OwnedRow row(DbRevRecordIo);
  for (const Rev &r : revs) {
    // Resets the row before each fill so fields of the previous Rev cannot carry over.
    DbRevRecordIo.SetRowToStart(row.Get());
    FillRev(row.Get(), r);
    t->Put(row.Get(), &e);
    ASSERT_EQ("", Text(e));
  }
}

// Rebuilds the row from the same Rev that PutRevs wrote and expects Delete to report exactly one
// row removed.
void DeleteRev(DataManager *dm, int table, const Rev &r) {
  DbTableLocker locker(dm->TableSet());
  DbTable *t = locker.GetDb(table, DbTable::kWrite);
  Error e;
  ASSERT_TRUE(t && locker.LockAll(&e)) << Text(e);
  OwnedRow row(DbRevRecordIo);
  FillRev(row.Get(), r);
  EXPECT_EQ(1, t->Delete(row.Get(), &e));
  EXPECT_EQ("", Text(e));
}

// Makes count revisions in put order: the offset of 100000 keeps every number six digits long, so
// f100000, f100001 and so on also sort that way. Their archives are spread round-robin over
// archives names. With 7 and 1, all seven share a0; with 2500 and 5, each of a0 to a4 gets 500.
std::vector<Rev> Numbered(const std::string &dir, int count, int archives) {
  std::vector<Rev> revs;
  for (int i = 0; i < count; ++i) {
    Rev r;
    r.dfile = dir + "/f" + std::to_string(100000 + i);
    r.afile = dir + "/a" + std::to_string(i % archives);
    revs.push_back(r);
  }
  return revs;
}

// What the process reporter was asked to report with its hook.
std::vector<std::string> reported;
// Report hook that collects the text of every error the process reporter is asked to report, so
// tests can see the notices the step sends.
void CaptureReport(void *, const Error &e) { reported.push_back(Text(e)); }

// Batch hook state: calls seen, and a row to delete before the next batch.
int batches_started = 0;
const Rev *delete_before_next = nullptr;
// Installed as the storage batch hook. It counts each batch start and, if a row is set in
// delete_before_next, deletes that row from the table being processed, once, and clears the
// setting.
void TestBatchHook(DataManager *dm, int table, int) {
  ++batches_started;
  if (delete_before_next) {
    DeleteRev(dm, table, *delete_before_next);
    delete_before_next = nullptr;
  }
}

class BuildStorageTest : public testing::Test {
 protected:
  // The globals live across tests, so each test starts by resetting them, installing the batch
  // hook and routing reports to CaptureReport.
  BuildStorageTest() {
    SetStorageBatchHook(TestBatchHook);
    batches_started = 0;
    delete_before_next = nullptr;
    reported.clear();
    ProcessErrorReporter().SetReportHook(CaptureReport, nullptr);
  }
  // Removes both hooks so later tests in the binary run the step without them.
  ~BuildStorageTest() override {
    SetStorageBatchHook(nullptr);
    ProcessErrorReporter().SetReportHook(nullptr, nullptr);
  }

  void Depot(const std::string &name) {
    ASSERT_TRUE(root_.Builder().Put("db.depot", {{"DPname", name},
                                                 {"DPtype", "0"},
                                                 {"DPmap", name + "/..."}}));
  }
  void Counter(const std::string &name, const std::string &value) {
    ASSERT_TRUE(root_.Builder().Put("db.counters",
                                    {{"COname", name}, {"COvalue", value}}));
  }

  // Runs a step through the runner; returns what it printed.
  std::string Run(const char *step, Error *e) {
    testing::internal::CaptureStdout();
    root_.Dm()->RunUpgrade(&env_, &locks_, StrPtr(step), e);
    return testing::internal::GetCapturedStdout();
  }

  Rows Storage(const char *table) {
    return root_.Rows(table, {"SRfile", "SRrev", "SRrefcount", "SRdigest",
                              "SRsize", "SRserversz"});
  }
  Rows Index() {
    return root_.Rows("db.storagesx", {"SHdigest", "SHsize", "SHfile"});
  }
  // Reads the problem log the step writes in the server root; an absent log reads as empty.
  std::string ErrorFile() {
    std::ifstream in(root_.Dir() + "/" + StorageErrorLog::kFileName,
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool HasFile(const std::string &name) {
    struct stat st;
    return ::stat((root_.Dir() + "/" + name).c_str(), &st) == 0;
  }

  // Declared first, so it is built before, and destroyed after, the root, the environment and the
  // locks.
  TunableSnapshot tunables_;
  ServerRoot root_;
  ServerEnvironment env_;
  ServerLocks locks_{&env_};
};

TEST_F(BuildStorageTest, ReferencesAreCountedPerArchive) {
  Depot("depot");
  root_.Open();
  std::vector<Rev> shelved;
  // Ten shelved revisions share one archive, so its storage row must count 10 references.
  for (int i = 1; i <= 10; ++i) {
    Rev r;
    r.dfile = "//depot/s" + std::to_string(i);
    r.afile = "//depot/shelved";
    shelved.push_back(r);
  }
  // Deleted, purged, moved-away and archived revisions own no archive.
  for (int action : {2, 6, 7, 9}) {
    Rev r;
    r.dfile = "//depot/gone" + std::to_string(action);
    r.action = action;
    r.afile = "//depot/gone";
    shelved.push_back(r);
  }
  PutRevs(root_.Dm(), kTableRevsh, shelved);
  // A shelved revision with the zero digest gets a storage row of its own but, unlike
  // //depot/shelved, no index row.
  Rev zero;
  zero.dfile = "//depot/z";
  zero.afile = "//depot/zero";
  zero.digest = kZero;
  PutRevs(root_.Dm(), kTableRevsh, {zero});
  Rev submitted;
  submitted.dfile = "//depot/t";
  submitted.afile = "//depot/tx";
  submitted.size = 9;
  Rev second = submitted;
  second.rev = 2;
  second.size = 11;
  // Two revisions of one archive in db.revtx. The storage row takes size 11 from #2, the first
  // revision the step meets.
  PutRevs(root_.Dm(), kTableRevtx, {submitted, second});
  Rev spec = submitted;
  spec.dfile = "//spec/x";
  // The same archive again, from db.revsx. Its reference joins db.storage, which makes the count 3
  // there: two from db.revtx and one from db.revsx.
  PutRevs(root_.Dm(), kTableRevsx, {spec});

  Error e;
  EXPECT_EQ("2019.1: building db.storage from db.rev, db.revsh and db.revtx\n",
            Run("BuildStorage191", &e));
  EXPECT_EQ("", Text(e));
  // Columns are file, rev, references, digest, size and server size. The server size stays -1 in
  // every row the step writes here.
  EXPECT_EQ((Rows{"//depot/shelved 1.1 10 " + std::string(kDigest) + " 5 -1",
                  "//depot/zero 1.1 1 " + std::string(kZero) + " 5 -1"}),
            Storage("db.storagesh"));
  // Revisions come newest first: #2 is the first reference.
  EXPECT_EQ((Rows{"//depot/tx 1.1 3 " + std::string(kDigest) + " 11 -1"}),
            Storage("db.storage"));
  EXPECT_EQ((Rows{std::string(kDigest) + " 5 //depot/shelved"}), Index());
  // With no problem rows the step leaves no log and reports nothing.
  EXPECT_FALSE(HasFile(StorageErrorLog::kFileName));
  EXPECT_TRUE(reported.empty());
}

TEST_F(BuildStorageTest, ProblemRowsAreLoggedAndTheStepStillCompletes) {
  Depot("depot");
  root_.Open();
  Rev bad;
  bad.dfile = "//depot/f";
  bad.afile = "//depot/f";
  // An empty archive revision: the row is logged as invalid and gets no storage row.
  bad.arev = "";
  Rev keyed;
  keyed.dfile = "//depot/k";
  // A keyword revision. It gets a storage row with no digest or size, and it adds no line to the
  // log.
  keyed.type = "text+k";
  keyed.afile = "//depot/k";
  PutRevs(root_.Dm(), kTableRevtx, {bad});
  PutRevs(root_.Dm(), kTableRevsh, {keyed});

  Error e;
  Run("BuildStorage191", &e);
  // A problem does not fail the step. e carries the phase-problem message without being a failure,
  // and the reporter gets one notice that points at the log.
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_TRUE(e.HasMessage(MsgStorage::kPhaseProblem));
  const std::string notice =
      "The storage upgrade phase one has detected a problem. View the file "
      "\"storage_upgrade_errors\" in the server root for details.";
  EXPECT_EQ((std::vector<std::string>{notice}), reported);
  // Each log line ends in a carriage return and a line feed.
  EXPECT_EQ(
      "Revision //depot/f#1 from table db.revtx has at least one invalid lbr "
      "field.\r\n",
      ErrorFile());
  // Sequence 31 with state 3: the step is recorded as completed despite the logged row.
  EXPECT_EQ(Rows{"31 3"}, root_.Rows("db.upgrades", {"UPseq", "UPstate"}));
  // The keyword file: no digest, no size, no index row, nothing read.
  EXPECT_EQ((Rows{"//depot/k 1.1 1 " + std::string(kZero) + " -1 -1"}),
            Storage("db.storagesh"));
  EXPECT_EQ(Rows{}, Index());
  // The invalid db.revtx row produced no storage row.
  EXPECT_EQ(Rows{}, Storage("db.storage"));
}

// A problem log that cannot be written (here a folder, with a file, stands
// at its name) fails the step, naming the file and the system's reason:
// the problems would otherwise go unrecorded while the step says it
// completed. No notice sends the reader to the log.
TEST_F(BuildStorageTest, ALogThatCannotBeWrittenFailsTheStep) {
  Depot("depot");
  root_.Open();
  const std::string folder = root_.Dir() + "/" + StorageErrorLog::kFileName;
  // A non-empty directory stands where the log file would be written, so writing the log fails.
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
  std::ofstream(folder + "/notes") << "the user's own\n";
  Rev bad;
  bad.dfile = "//depot/f";
  bad.afile = "//depot/f";
  bad.arev = "";
  Rev later;
  later.dfile = "//depot/g";
  later.afile = "//depot/g";
  later.arev = "";
  // Two bad rows. Only the first is reached before the failed log write stops the step.
  PutRevs(root_.Dm(), kTableRevtx, {bad, later});

  Error e;
  Run("BuildStorage191", &e);
  EXPECT_TRUE(e.Failed());
  EXPECT_TRUE(e.HasMessage(MsgStorage::kLogFailed)) << Text(e);
  EXPECT_FALSE(e.HasMessage(MsgStorage::kPhaseProblem)) << Text(e);
  const std::string text = Text(e);
  EXPECT_NE(text.find("The storage upgrade could not write its problem log "
                      "\"storage_upgrade_errors\""),
            std::string::npos)
      << text;
  // The system's reason for the failure follows the file name.
  EXPECT_NE(text.find("storage_upgrade_errors: Is a directory"),
            std::string::npos)
      << text;
  // Once: the second problem row is not met after the failure.
  EXPECT_EQ(text.find("could not write", text.find("could not write") + 1),
            std::string::npos)
      << text;
  EXPECT_TRUE(reported.empty());
  // After the failure, the step is not recorded as completed.
  EXPECT_NE(Rows{"31 3"}, root_.Rows("db.upgrades", {"UPseq", "UPstate"}));
}

TEST_F(BuildStorageTest, KeywordDigestsAreReadOnlyWhenAsked) {
  struct Case {
    const char *skip;
    const char *depot;  // of the revision
    std::string want_log;
  };
  // Three cases: skipping is on; skipping is off but the archive was never written in a known
  // depot; and the revision's depot has no db.depot row.
  const Case kCases[] = {
      {"1", "depot", "Skipped generating digest for //depot/k#1.1.\r\n"},
      {"0", "depot",
       "Failed to create digest for revision //depot/k#1. Archive //depot/k "
       "1.1\r\n"},
      {"0", "nodepot",
       "Unable to find librarian file for revision //nodepot/k#1.\r\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.skip + std::string(" ") + c.depot);
    // Set before the root opens. Each case gets its own root, so logs and tables from different
    // cases do not mix.
    TunableTable::SetFromText(StrPtr(
        (std::string("lbr.storage.skipkeyed=") + c.skip).c_str()));
    ServerRoot root;
    ASSERT_TRUE(root.Builder().Put(
        "db.depot", {{"DPname", "depot"}, {"DPtype", "0"}, {"DPmap", "depot/..."}}));
    root.Open();
    Rev keyed;
    keyed.dfile = std::string("//") + c.depot + "/k";
    keyed.type = "text+k";
    keyed.afile = keyed.dfile;
    // The archive type differs from the revision type; the storage row is keyed by afile and arev
    // either way.
    keyed.atype = "text+C";
    PutRevs(root.Dm(), kTableRevtx, {keyed});
    Error e;
    testing::internal::CaptureStdout();
    root.Dm()->RunUpgrade(&env_, &locks_, StrPtr("BuildStorage191"), &e);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(e.Failed()) << Text(e);
    std::ifstream in(root.Dir() + "/storage_upgrade_errors", std::ios::binary);
    EXPECT_EQ(c.want_log, std::string(std::istreambuf_iterator<char>(in), {}));
    // In every case the storage row records one reference with no digest and size -1. Only the log
    // line differs.
    EXPECT_EQ(Rows{keyed.afile + " 1.1 1 " + std::string(kZero) + " -1 -1"},
              root.Rows("db.storage", {"SRfile", "SRrev", "SRrefcount",
                                       "SRdigest", "SRsize", "SRserversz"}));
    root.Close();
  }
}

TEST_F(BuildStorageTest, BatchesCountEveryRowOnce) {
  Depot("depot");
  root_.Open();
  // 2500 rows over five archives, 500 each. The hook sees two batch starts, and each count stays
  // exactly 500, so no row is counted twice or missed at the batch boundary.
  PutRevs(root_.Dm(), kTableRevtx, Numbered("//depot", 2500, 5));
  Error e;
  Run("BuildStorage191", &e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ(2, batches_started);
  Rows want;
  for (int i = 0; i < 5; ++i) {
    want.push_back("//depot/a" + std::to_string(i) + " 1.1 500 " +
                   std::string(kDigest) + " 5 -1");
  }
  EXPECT_EQ(want, Storage("db.storage"));
}

TEST_F(BuildStorageTest, RowDeletedAtABatchBoundaryLeavesTheNextCounted) {
  Depot("depot");
  root_.Open();
  const std::vector<Rev> revs = Numbered("//depot", 7, 1);
  PutRevs(root_.Dm(), kTableRevtx, revs);
  // Batches of three; the row that ended the first batch goes before the
  // second starts.
  testkit::DebugLevelGuard small(kDebugStg, 0x10);
  // revs[2] is //depot/f100002, the third row and the last of the first batch. Deleting it before
  // the second batch must not make the step lose its place.
  delete_before_next = &revs[2];
  Error e;
  Run("BuildStorage191", &e);
  EXPECT_EQ("", Text(e));
  // Seven references: three counted in the first batch, then the four rows after the deleted one.
  EXPECT_EQ(Rows{"//depot/a0 1.1 7 " + std::string(kDigest) + " 5 -1"},
            Storage("db.storage"));
}

TEST_F(BuildStorageTest, CountersTablesAndStaleLogAreReset) {
  struct Case {
    const char *change;  // null: no counter
    Rows want;
  };
  // With a change counter, maxCommitChange and storage_top take its value. Without one, only
  // maxCommitChange appears, set to 0.
  const Case kCases[] = {
      {"42", {"change 42", "maxCommitChange 42", "storage_top 42"}},
      {nullptr, {"maxCommitChange 0"}},
  };
  for (const Case &c : kCases) {
    ServerRoot root;
    if (c.change) {
      ASSERT_TRUE(root.Builder().Put("db.counters",
                                     {{"COname", "change"}, {"COvalue", c.change}}));
    }
    // Puts a row with no columns set, so that db.archmap exists on disk; the stat below confirms
    // it before the step runs.
    ASSERT_TRUE(root.Builder().Put("db.archmap", {}));
    root.Open();
    Rev staged;
    staged.dfile = "//depot/stg";
    staged.afile = "//depot/stg";
    // A staged revision; the step must leave db.revstg empty.
    PutRevs(root.Dm(), kTableRevstg, {staged});
    {
      // A stale log, as from an earlier run. The step removes it and, finding no problems, writes
      // no new one.
      std::ofstream stale(root.Dir() + "/storage_upgrade_errors");
      stale << "old problem\n";
    }
    struct stat st;
    ASSERT_EQ(0, ::stat((root.Dir() + "/db.archmap").c_str(), &st));
    Error e;
    testing::internal::CaptureStdout();
    root.Dm()->RunUpgrade(&env_, &locks_, StrPtr("BuildStorage191"), &e);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ("", Text(e));
    EXPECT_EQ(c.want, root.Rows("db.counters", {"COname", "COvalue"}));
    EXPECT_EQ(Rows{}, root.Rows("db.revstg", {"REdfile"}));
    EXPECT_NE(0, ::stat((root.Dir() + "/db.archmap").c_str(), &st));
    EXPECT_NE(0, ::stat((root.Dir() + "/storage_upgrade_errors").c_str(), &st));
    root.Close();
  }
}

TEST_F(BuildStorageTest, ShelfIndexTakesOnlyDigestsAcrossItsRelocks) {
  // Fills db.storagesh directly; no revision table is involved in this step.
  root_.Open();
  {
    DbTableLocker locker(root_.Dm()->TableSet());
    DbTable *t = locker.GetDb(kTableStoragesh, DbTable::kWrite);
    Error e;
    ASSERT_TRUE(t && locker.LockAll(&e));
    OwnedRow row(DbStorageshRecordIo);
    // Even i get kDigest and odd i get the zero digest, 1250 of each.
    for (int i = 0; i < 2500; ++i) {
      const std::string file = "//depot/s" + std::to_string(10000 + i);
      RowField(DbStorageshRecordIo, "SRfile").SetText(row.Get(), StrPtr(file.c_str()));
      RowField(DbStorageshRecordIo, "SRrev").SetText(row.Get(), StrPtr("1.1"));
      DmvTypeDigest::Scan(RowField(DbStorageshRecordIo, "SRdigest").Value(row.Get()),
                          StrPtr(i % 2 ? kZero : kDigest), &e);
      t->Put(row.Get(), &e);
    }
    ASSERT_EQ("", Text(e));
  }
  Error e;
  EXPECT_EQ("2020.2: building db.storagesx index from db.storagesh\n",
            Run("BuildShelfStorageIndex", &e));
  EXPECT_EQ("", Text(e));
  const Rows index = Index();
  // Only the 1250 rows with kDigest get index rows, however many relocks the 2500 rows take.
  ASSERT_EQ(1250u, index.size());
  for (const std::string &r : index) {
    EXPECT_EQ(0u, r.find(kDigest)) << r;
  }
}

}  // namespace

namespace {

// The merge holds every table of its output root for writing while it
// re-runs the upgrades and then writes its summary through the depot map.
TEST_F(BuildStorageTest, RunsUnderTheMergesWholeRootLock) {
  Depot("depot");
  root_.Open();
  Rev shelved;
  shelved.dfile = "//depot/s";
  shelved.afile = "//depot/s";
  PutRevs(root_.Dm(), kTableRevsh, {shelved});
  // Set on env_ before locks is built from it. The check at the end shows the free-space limits
  // are still 40 after both steps.
  env_.unicode = 1;
  for (int64_t &limit : env_.free_space_min) limit = 40;
  // A separate ServerLocks built from the changed environment; the fixture's locks_ is not used in
  // this test.
  ServerLocks locks(&env_);

  DbTableLocker outer(root_.Dm()->TableSet());
  Error e;
  // Write-locks every table of the root. LockEvery returns 1 on success, and this lock stays held
  // across both steps and the archive writes.
  ASSERT_EQ(1, outer.LockEvery(DbTable::kWrite, &e)) << Text(e);
  testing::internal::CaptureStdout();
  root_.Dm()->RunUpgrade(&env_, &locks, StrPtr("BuildHaveMaps"), &e);
  // The storage step runs only if the have-map step succeeded, so a failure is reported once.
  if (!e.Failed()) {
    root_.Dm()->RunUpgrade(&env_, &locks, StrPtr("BuildStorage191"), &e);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ("", Text(e));
  EXPECT_EQ(
      "2007.3: (re)building haveMap from db.have/db.working.\n"
      "2019.1: building db.storage from db.rev, db.revsh and db.revtx\n",
      out);

  const StrPtr program("quillfuse");
  // Three changes write revisions 1.1 to 1.3 of one archive through the depot map while the outer
  // lock is still held.
  for (int change = 1; change <= 3; ++change) {
    SCOPED_TRACE(change);
    DepotMap depots(root_.Dm(), &env_, &program, nullptr, &e);
    ASSERT_EQ("", Text(e));
    OwnedRow rev(DbRevRecordIo);
    Rev summary;
    summary.dfile = "//depot/quillfuse/map.txt";
    summary.afile = summary.dfile;
    summary.arev = "1." + std::to_string(change);
    summary.atype = "text+C";
    // Builds a revision row only to hand it to GetLbr, which picks the librarian for it.
    FillRev(rev.Get(), summary);
    std::unique_ptr<Lbr> lbr(depots.GetLbr(rev.Get(), &e));
    ASSERT_TRUE(lbr) << Text(e);
    const std::string text = "change " + std::to_string(change) + "\n";
    // Open, write, close, then check in; the digest and size are read only after the check-in.
    lbr->Open(1, &e);
    lbr->Write(text.data(), static_cast<int>(text.size()), &e);
    lbr->Close(&e);
    lbr->Checkin(&e);
    StrBuf hex;
    lbr->Digest(&hex, nullptr, nullptr, nullptr, nullptr, &e);
    EXPECT_EQ(static_cast<int64_t>(text.size()), lbr->FileSize(&e));
    EXPECT_EQ("", Text(e));
    // The digest comes back as 32 hex characters.
    EXPECT_EQ(32u, hex.Length());
    // Each text+C revision is stored as its own gzipped file in the archive's ,d directory.
    EXPECT_TRUE(HasFile("depot/quillfuse/map.txt,d/1." +
                        std::to_string(change) + ".gz"));
  }
  EXPECT_EQ(40, env_.free_space_min[ServerEnvironment::kRootMin]);
  // No archive map file is left in the root.
  EXPECT_FALSE(HasFile("db.archmap"));
  outer.UnlockAll();
  // Once the outer lock is released, no server.locks file remains in the root.
  EXPECT_FALSE(HasFile("server.locks"));
}

}  // namespace
