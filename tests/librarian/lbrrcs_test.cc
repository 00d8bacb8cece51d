/*
 * Checks the RCS librarian (Lbr::kRcs) against byte-exact archives and, when GNU RCS is installed,
 * against co and rlog reading the same files. Tests run in a temporary directory with TZ forced to
 * UTC, so the dates written into archives do not depend on the machine. SetUp saves the old TZ,
 * and TearDown restores it and clears injected faults. Check-ins and reads go through the
 * fixture's Make, Checkin, Read and Delete, which wrap lbrkit. rcskit::ArchiveOf parses archives
 * back so tests can inspect revision states. Cases cover revision order, branches, deletes,
 * damaged archives, refused call orders, failed commits, locking, case folding and message codes.
 */
#include "librarian/lbrrcs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "librarian/msglbr.h"
#include "librarian/msgrcs.h"
#include "platform/nativefile.h"
#include "server/serverenvironment.h"
#include "tests/librarian/diffkit.h"
#include "tests/librarian/lbrkit.h"
#include "tests/librarian/rcskit.h"
#include "tests/support/testkit.h"

namespace {

using diffkit::ReadBytes;
using diffkit::WriteBytes;
using lbrkit::Files;
using lbrkit::ReadRevision;
using testkit::Text;
using Strings = std::vector<std::string>;

// The working-file name; its archive is the same path with ,v appended.
constexpr const char *kFile = "depot/sub/a.txt";
constexpr const char *kArchive = "depot/sub/a.txt,v";
// 2024-05-01 02:03:04 and 2024-05-06 07:08:09 UTC.
constexpr int64_t kTime11 = 1714528984;
// Both times are in seconds; with TZ at UTC they become the date lines of kGolden.
constexpr int64_t kTime12 = 1714979289;

// Drops a CR only where an LF follows, so "a\r\nb\r" becomes "a\nb\r"; a lone CR is kept.
std::string Lf(const std::string &crlf) {
  std::string out;
  for (size_t i = 0; i < crlf.size(); ++i) {
    if (crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n') continue;
    out += crlf[i];
  }
  return out;
}

// All three GNU RCS tools must be on the path before any cross-check runs.
bool HaveRcs() {
  return diffkit::HaveTool("co") && diffkit::HaveTool("rlog") &&
         diffkit::HaveTool("ci");
}

// Whether "rlog -h" reads the archive without complaint (its listing is
// dropped).
bool RlogAccepts(const std::string &archive) {
  // Only stdout goes to /dev/null (the file action on descriptor 1); rlog's stderr still reaches
  // the test log.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string args[] = {"rlog", "-h", archive};
  char *argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
  pid_t pid;
  const int rc = posix_spawnp(&pid, "rlog", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // True only if the spawn worked, the child was reaped, exited normally and returned 0; a missing
  // rlog gives false.
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

constexpr const char *kNoRcs =
    "GNU RCS (co, rlog, ci) is not installed (scripts/test.sh installs it)";

class LbrRcsTest : public testkit::TempDirTest {
 protected:
  LbrRcsTest() : TempDirTest("lbrrcs", kEnter) {}

  void SetUp() override {
    TempDirTest::SetUp();
    const char *tz = std::getenv("TZ");
    if (tz) saved_tz_ = tz;
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // tzset after setenv makes the C library use UTC before any check-in formats a date.
    tzset();
  }
  void TearDown() override {
    platform::ClearNativeFaults();
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    TempDirTest::TearDown();
  }

  // Uses EXPECT, since ASSERT cannot return a value; callers test the result for null.
  std::unique_ptr<Lbr> Make(const std::string &rev,
                            const std::string &file = kFile) {
    Error e;
    auto lbr = lbrkit::Make(&env_, Lbr::kRcs, file, rev, &e);
    EXPECT_TRUE(lbr) << Text(e);
    return lbr;
  }

  // Checks text in as rev dated when (0: now); "" or the messages.
  std::string Checkin(const std::string &rev, const std::string &text,
                      int64_t when = 0, const std::string &file = kFile,
                      bool fold = false) {
    auto lbr = Make(rev, file);
    if (!lbr) return "no librarian";
    if (fold) lbr->FoldCase();
    // A when of 0 skips SetModTime and leaves the time to the librarian.
    if (when) lbr->SetModTime(when);
    return lbrkit::WriteRevision(lbr.get(), {text});
  }

  std::string Read(const std::string &rev, const std::string &file = kFile,
                   bool fold = false, int chunk = 4096) {
    auto lbr = Make(rev, file);
    if (!lbr) return "no librarian";
    if (fold) lbr->FoldCase();
    return ReadRevision(lbr.get(), chunk);
  }

  std::string Delete(const std::string &rev) {
    auto lbr = Make(rev);
    Error e;
    lbr->Delete(&e);
    return Text(e);
  }

  // GNU co's text of rev with its CR LF made LF.
  static std::string Co(const std::string &rev,
                        const std::string &archive = kArchive) {
    // -kb gives the bytes without keyword expansion, -p prints to stdout and -q silences co. Lf
    // then turns the archive's CR LF line ends back into the texts' LF.
    return Lf(diffkit::RunTool({"co", "-q", "-kb", "-p", "-r" + rev, archive}));
  }

  ServerEnvironment env_;

 private:
  std::string saved_tz_;
  bool had_tz_ = false;
};

// The archive of two check-ins as the format makes it by hand: the head in
// full, the older revision as the script from the head's text, CR LF lines.
const std::string kText11 = "a@b\nkeep\nold\nend";
const std::string kText12 = "a@b\nkeep\nnew\nend\n";
const std::string kGolden =
    "head     1.2;\r\n"
    "access   ;\r\n"
    "symbols  ;\r\n"
    "locks    ;comment  @@;\r\n"
    "\r\n"
    "\r\n"
    "1.2\r\n"
    "date     2024.05.06.07.08.09;  author zq;  state Exp;\r\n"
    "branches ;\r\n"
    "next     1.1;\r\n"
    "\r\n"
    "1.1\r\n"
    "date     2024.05.01.02.03.04;  author zq;  state Exp;\r\n"
    "branches ;\r\n"
    "next     ;\r\n"
    "\r\n"
    "\r\n"
    "desc\r\n"
    "@@\r\n"
    "\r\n"
    "\r\n"
    "1.2\r\n"
    "log\r\n"
    "@@\r\n"
    "text\r\n"
    "@a@@b\r\nkeep\r\nnew\r\nend\r\n@\r\n"
    "\r\n"
    "\r\n"
    "1.1\r\n"
    "log\r\n"
    "@@\r\n"
    "text\r\n"
    "@d3 2\r\na4 2\r\nold\r\nend@\r\n";

TEST_F(LbrRcsTest, TwoCheckinsMakeTheGoldenArchiveThatRcsReads) {
  ASSERT_EQ("", Checkin("1.1", kText11, kTime11));
  ASSERT_EQ("", Checkin("1.2", kText12, kTime12));
  // Every byte is compared, CR LF and spacing included.
  EXPECT_EQ(kGolden, ReadBytes(kArchive));
  EXPECT_EQ(Strings{kArchive}, Files());

  // A chunk of 1 byte forces a read boundary everywhere, including inside doubled @ and line ends.
  for (int chunk : {1, 2, 3, 4096}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(kText11, Read("1.1", kFile, false, chunk));
    EXPECT_EQ(kText12, Read("1.2", kFile, false, chunk));
  }
  auto lbr = Make("1.1");
  Error e;
  EXPECT_EQ(kTime11, lbr->GetModTime(&e));
  // GetSize gives the whole archive's size, not the length of the revision's text.
  EXPECT_EQ(static_cast<int64_t>(kGolden.size()), lbr->GetSize(&e));
  ASSERT_TRUE(lbr->GetFilePath());
  EXPECT_EQ(kArchive, testkit::Str(*lbr->GetFilePath()));
  EXPECT_EQ("", Text(e));
  // For a revision missing from the archive, GetModTime returns 0 and the error names it.
  EXPECT_EQ(0, Make("1.7")->GetModTime(&e));
  EXPECT_EQ("RCS no such revision 1.7!", Text(e));

  if (!HaveRcs()) GTEST_SKIP() << kNoRcs;
  EXPECT_EQ(kText11, Co("1.1"));
  EXPECT_EQ(kText12, Co("1.2"));
  EXPECT_TRUE(RlogAccepts(kArchive));
}

// Text i of a file that grows and changes in places, CR-free.
std::string Version(int i) {
  std::string out;
  for (int line = 0; line < 40 + 3 * i; ++line) {
    if (line % 7 == i % 7) {
      out += "changed in " + std::to_string(i) + " @ line " +
             std::to_string(line) + "\n";
    } else {
      out += "line " + std::to_string(line) + "\n";
    }
  }
  return out;
}

// Check-ins come in any order or replace an existing revision, and every revision must still read
// back through the librarian and through co.
TEST_F(LbrRcsTest, CheckinsInAnyOrderPlaceEachRevisionWhereRcsFindsIt) {
  struct Step {
    const char *rev;
    int version;
  };
  struct Case {
    const char *name;
    std::vector<Step> steps;
    Strings want;  // revision: version, after all steps
  };
  const Case kCases[] = {
      {"trunk in order",
       {{"1.1", 1}, {"1.2", 2}, {"1.3", 3}, {"1.4", 4}},
       {"1.1=1", "1.2=2", "1.3=3", "1.4=4"}},
      {"older and middle revisions",
       {{"1.3", 3}, {"1.1", 1}, {"1.2", 2}},
       {"1.1=1", "1.2=2", "1.3=3"}},
      {"replaced head, middle and tail",
       {{"1.1", 1}, {"1.2", 2}, {"1.3", 3}, {"1.3", 6}, {"1.2", 5}, {"1.1", 4}},
       {"1.1=4", "1.2=5", "1.3=6"}},
      {"identical texts", {{"1.1", 1}, {"1.2", 1}}, {"1.1=1", "1.2=1"}},
      {"empty texts",
       {{"1.1", 0}, {"1.2", -1}, {"1.3", 0}},
       {"1.1=0", "1.2=-1", "1.3=0"}},
  };
  // Version -1 stands for the empty text; 0 is Version(0), a full 40-line text.
  auto text_of = [](int version) {
    return version < 0 ? std::string() : Version(version);
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no archive.
    std::filesystem::remove_all("depot");
    for (const Step &s : c.steps) {
      ASSERT_EQ("", Checkin(s.rev, text_of(s.version)));
    }
    for (const std::string &w : c.want) {
      // Entries are "rev=version"; for example, "1.2=-1" gives rev 1.2 and the empty text.
      const std::string rev = w.substr(0, w.find('='));
      const int version = std::stoi(w.substr(w.find('=') + 1));
      SCOPED_TRACE(rev);
      EXPECT_EQ(text_of(version), Read(rev));
      if (HaveRcs()) {
        EXPECT_EQ(text_of(version), Co(rev));
      }
    }
    if (HaveRcs()) {
      EXPECT_TRUE(RlogAccepts(kArchive));
    }
  }
}

TEST_F(LbrRcsTest, CheckinOnAnExistingBranch) {
  WriteBytes("b.txt,v", rcskit::Golden());
  ASSERT_EQ("", Checkin("1.1.1.2", "branch text\nmore\n", 0, "b.txt"));
  EXPECT_EQ("branch text\nmore\n", Read("1.1.1.2", "b.txt"));
  EXPECT_EQ("one\ntwo\nthree on branch\nfour @\n", Read("1.1.1.1", "b.txt"));
  EXPECT_EQ("one\ntwo @ 2\nthree\n", Read("1.2", "b.txt"));
  EXPECT_EQ("one\ntwo\nthree\n", Read("1.1", "b.txt"));
  // A branch that does not start anywhere has no place.
  const std::string before = ReadBytes("b.txt,v");
  const std::string failed = Checkin("1.2.1.1", "x\n", 0, "b.txt");
  EXPECT_NE(std::string::npos,
            failed.find("RCS no branch to revision 1.2.1.1!"))
      << failed;
  EXPECT_EQ(before, ReadBytes("b.txt,v"));
  if (!HaveRcs()) GTEST_SKIP() << kNoRcs;
  EXPECT_EQ("branch text\nmore\n", Co("1.1.1.2", "b.txt,v"));
  EXPECT_EQ("one\ntwo\nthree on branch\nfour @\n", Co("1.1.1.1", "b.txt,v"));
  EXPECT_TRUE(RlogAccepts("b.txt,v"));
}

TEST_F(LbrRcsTest, AnUnplaceableNumberFailsAndLeavesTheArchive) {
  ASSERT_EQ("", Checkin("1.1", "one\n", kTime11));
  ASSERT_EQ("", Checkin("1.2", "two\n", kTime12));
  const std::string before = ReadBytes(kArchive);
  // A one-part number fits nowhere; the check-in reports it, changes nothing and leaves no
  // temporary behind.
  const std::string failed = Checkin("1", "lost?\n");
  EXPECT_EQ(0u, failed.find("RCS checkin ")) << failed;
  EXPECT_NE(std::string::npos, failed.find("#1 failed!")) << failed;
  EXPECT_EQ(before, ReadBytes(kArchive));
  EXPECT_EQ(Strings{kArchive}, Files());
}

// A deleted revision is either dropped from the chain or, as in the middle case, kept with state
// deleted and still readable. Deleting the only revision removes the archive and its emptied
// directories, and deleting an absent or unplaceable one fails.
TEST_F(LbrRcsTest, DeletesHideDeadRevisionsAndEmptyArchivesGo) {
  struct Case {
    const char *name;
    Strings revs;  // checked in, in order
    const char *deleted;
    const char *error;  // "" when it succeeds
    bool archive_stays;
    Strings readable;  // revisions that still read back
    Strings states;    // "rev state" of the archive afterwards
  };
  const Case kCases[] = {
      {"oldest of two",
       {"1.1", "1.2"},
       "1.1",
       "",
       true,
       {"1.2"},
       {"1.2 Exp next="}},
      {"the only revision", {"1.1"}, "1.1", "", false, {}, {}},
      {"middle with a live older neighbour",
       {"1.1", "1.2", "1.3"},
       "1.2",
       "",
       true,
       {"1.1", "1.2", "1.3"},
       {"1.3 Exp next=1.2", "1.2 deleted next=1.1", "1.1 Exp next="}},
      {"absent",
       {"1.1", "1.2"},
       "1.5",
       "RCS non-existant revision 1.5 to delete!",
       true,
       {"1.1", "1.2"},
       {"1.2 Exp next=1.1", "1.1 Exp next="}},
      {"unplaceable",
       {"1.1", "1.2"},
       "1",
       "RCS non-existant revision 1 to delete!",
       true,
       {"1.1", "1.2"},
       {"1.2 Exp next=1.1", "1.1 Exp next="}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("depot");
    for (const std::string &rev : c.revs) {
      ASSERT_EQ("", Checkin(rev, "text of " + rev + "\n"));
    }
    const std::string before = ReadBytes(kArchive);
    EXPECT_EQ(c.error, Delete(c.deleted));
    // On an error the archive must be unchanged byte for byte.
    if (*c.error) {
      EXPECT_EQ(before, ReadBytes(kArchive));
    }
    if (!c.archive_stays) {
      // The emptied directories went with the archive.
      EXPECT_FALSE(std::filesystem::exists("depot"));
      continue;
    }
    EXPECT_EQ(Strings{kArchive}, Files());
    for (const std::string &rev : c.readable) {
      EXPECT_EQ("text of " + rev + "\n", Read(rev));
      if (HaveRcs()) {
        EXPECT_EQ("text of " + rev + "\n", Co(rev));
      }
    }
    // Parsed back to list each record's rev, state and next link, in the archive's order.
    rcskit::ArchiveOf parsed(kArchive, nullptr);
    ASSERT_EQ("", parsed.ErrorText());
    Strings states;
    for (const RcsRevRecord &r : parsed.header.revisions) {
      states.push_back(testkit::Str(r.rev) + " " + testkit::Str(r.state) +
                       " next=" + testkit::Str(r.next));
    }
    EXPECT_EQ(c.states, states);
    if (HaveRcs()) {
      EXPECT_TRUE(RlogAccepts(kArchive));
    }
  }
}

TEST_F(LbrRcsTest, ARevisionThatABranchStartsFromIsOnlyMarkedDeleted) {
  // Hiding 1.1 would leave its branch revision unreachable.
  WriteBytes("b.txt,v", rcskit::Golden());
  auto lbr = Make("1.1", "b.txt");
  Error e;
  lbr->Delete(&e);
  EXPECT_EQ("", Text(e));
  rcskit::ArchiveOf parsed("b.txt,v", nullptr);
  ASSERT_EQ("", parsed.ErrorText());
  // All three records remain, and the second one is the one marked deleted.
  ASSERT_EQ(3u, parsed.header.revisions.size());
  EXPECT_EQ("deleted", testkit::Str(parsed.header.revisions[1].state));
  EXPECT_EQ("one\ntwo\nthree on branch\nfour @\n", Read("1.1.1.1", "b.txt"));
  EXPECT_EQ("one\ntwo\nthree\n", Read("1.1", "b.txt"));
}

// Exists is true even for an archive that does not parse. DeleteVFile leaves a good archive alone
// but removes a damaged one and reports its parse error.
TEST_F(LbrRcsTest, DamagedArchivesExistAndOnlyTheyAreRemovedByDeleteVFile) {
  ASSERT_EQ("", Checkin("1.1", "fine\n"));
  auto good = Make("1.1");
  EXPECT_TRUE(good->Exists());
  EXPECT_FALSE(Make("1.9")->Exists());
  EXPECT_FALSE(Make("1.1", "depot/none.txt")->Exists());
  Error e;
  good->DeleteVFile(&e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ("fine\n", Read("1.1"));

  WriteBytes("depot/sub/bad.txt,v", "head 1.1;\r\nthis is no archive");
  auto bad = Make("1.1", "depot/sub/bad.txt");
  EXPECT_TRUE(bad->Exists());
  // Nothing is written over an archive that does not parse.
  const std::string checkin = Checkin("1.2", "new\n", 0, "depot/sub/bad.txt");
  EXPECT_NE(std::string::npos, checkin.find("RCS parse error at line 2!"))
      << checkin;
  EXPECT_EQ("head 1.1;\r\nthis is no archive",
            ReadBytes("depot/sub/bad.txt,v"));
  bad->DeleteVFile(&e);
  EXPECT_NE(std::string::npos, Text(e).find("RCS parse error at line 2!"))
      << Text(e);
  EXPECT_EQ(Strings{kArchive}, Files());
}

// Read and Close before Open are refused, and Checkin is refused until Close.
TEST_F(LbrRcsTest, OperationsOutOfOrderAreRefused) {
  ASSERT_EQ("", Checkin("1.1", "fine\n"));
  auto lbr = Make("1.1");
  char buffer[16];
  Error e;
  EXPECT_EQ(0, lbr->Read(buffer, sizeof(buffer), &e));
  EXPECT_EQ("Librarian Read attempted on depot/sub/a.txt which is not open!",
            Text(e));
  e.Reset();
  lbr->Close(&e);
  EXPECT_EQ("Librarian Close attempted on depot/sub/a.txt which is not open!",
            Text(e));
  e.Reset();
  lbr->Open(1, &e);
  // The written data survives the refused Checkin; after Close, the same librarian checks it in.
  lbr->Write("unflushed\n", 10, &e);
  ASSERT_EQ("", Text(e));
  lbr->Checkin(&e);
  EXPECT_EQ("Librarian for depot/sub/a.txt is already open!", Text(e));
  e.Reset();
  lbr->Close(&e);
  lbr->Checkin(&e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ("unflushed\n", Read("1.1"));

  // Reading a revision the archive lacks, or an archive that is not there.
  EXPECT_EQ(
      "ERROR: Error opening librarian file depot/sub/a.txt revision "
      "1.4.\nRCS checkout 1.4 failed!\nRCS no such revision 1.4!",
      Read("1.4"));
  // A missing revision gives three messages, from the open, the checkout and the revision lookup;
  // a missing archive gives the native open error instead.
  EXPECT_EQ(0u, Read("1.1", "depot/none.txt").find("ERROR: open for read: "));
}

TEST_F(LbrRcsTest, AFailedCommitLeavesTheOldArchiveAndNoTemporaries) {
  // Renames are retried with these settings, yet both the check-in and the Delete still fail at
  // commit, since the fault stays armed until it is cleared below.
  TunableTable::SetFromText(StrPtr("sys.rename.max=10"));
  TunableTable::SetFromText(StrPtr("sys.rename.wait=50"));
  ASSERT_EQ("", Checkin("1.1", "one\n"));
  ASSERT_EQ("", Checkin("1.2", "two\n"));
  const std::string before = ReadBytes(kArchive);
  platform::ArmNativeFault(platform::NativeOp::kRename, EACCES);
  const std::string checkin = Checkin("1.3", "three\n");
  auto lbr = Make("1.1");
  Error e;
  lbr->Delete(&e);
  const std::string deleted = Text(e);
  platform::ClearNativeFaults();
  for (const std::string &failed : {checkin, deleted}) {
    EXPECT_NE(std::string::npos,
              failed.find("RCS can't commit changes to depot/sub/a.txt,v!"))
        << failed;
  }
  EXPECT_EQ(before, ReadBytes(kArchive));
  EXPECT_EQ(Strings{kArchive}, Files());
}

TEST_F(LbrRcsTest, ArchiveLockingLeavesNoLockFileAfterACheckin) {
  // Lock files go to the relative locks directory, so they show in Files(); a check-in leaves none
  // behind.
  TunableTable::SetFromText(StrPtr("lbr.rcs.locking=1"));
  env_.server_locks_dir = "locks";
  ASSERT_EQ("", Checkin("1.1", "one\n"));
  EXPECT_EQ(Strings{kArchive}, Files());
  // A reader's shared lock leaves its file: the locks are real ones.
  EXPECT_EQ("one\n", Read("1.1"));
  // A read leaves its lock file, which is the second file here.
  EXPECT_EQ(2u, Files().size());
  ASSERT_EQ("", Checkin("1.2", "two\n"));
  EXPECT_EQ(Strings{kArchive}, Files());
}

// A check-in without FoldCase writes the given-case archive, which a folded read still finds. A
// folded check-in then moves it to the lower-cased name, keeping 1.1.
TEST_F(LbrRcsTest, FoldCaseMovesAGivenCaseArchiveToTheLowerCasedName) {
  std::filesystem::create_directories("Depot");
  std::filesystem::create_directories("depot");
  ASSERT_EQ("", Checkin("1.1", "given case\n", 0, "Depot/A.txt"));
  EXPECT_EQ(Strings{"Depot/A.txt,v"}, Files());
  EXPECT_EQ("given case\n", Read("1.1", "Depot/A.txt", true));
  auto folded = Make("1.1", "Depot/A.txt");
  folded->FoldCase();
  EXPECT_TRUE(folded->Exists());

  ASSERT_EQ("", Checkin("1.2", "moved\n", 0, "Depot/A.txt", true));
  EXPECT_EQ(Strings{"depot/a.txt,v"}, Files());
  EXPECT_EQ("given case\n", Read("1.1", "Depot/A.txt", true));
  EXPECT_EQ("moved\n", Read("1.2", "depot/a.txt"));

  // With both spellings the lower-cased archive is the one read.
  ASSERT_EQ("", Checkin("1.1", "upper\n", 0, "Depot/A.txt"));
  // A new given-case archive beside the moved one: folded reads take depot/a.txt,v and exact reads
  // take Depot/A.txt,v.
  EXPECT_EQ((Strings{"Depot/A.txt,v", "depot/a.txt,v"}), Files());
  EXPECT_EQ("moved\n", Read("1.2", "Depot/A.txt", true));
  EXPECT_EQ("upper\n", Read("1.1", "Depot/A.txt"));
}

// Every listed message has subsystem 2, its number, fatal severity and generic code 33.
TEST(MsgRcsTest, CodesOfTheLibrarianMessages) {
  struct Case {
    const MessageId *id;
    int number;
  } kCases[] = {
      {&MsgRcs::kCheckinFailed, 102},      {&MsgRcs::kCantCommit, 104},
      {&MsgRcs::kDiffFailed, 105},         {&MsgRcs::kAuthorStateEmpty, 109},
      {&MsgRcs::kLockFailed, 115},         {&MsgRcs::kDeltaMangled, 117},
      {&MsgRcs::kCantMakeDirectory, 118},  {&MsgRcs::kNoBranchTo, 119},
      {&MsgRcs::kNoRevisionToDelete, 124}, {&MsgRcs::kNotOpen, 149},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.id->fmt);
    EXPECT_EQ(2, c.id->Subsystem());
    EXPECT_EQ(c.number, c.id->Number());
    EXPECT_EQ(kSeverityFatal, c.id->Severity());
    EXPECT_EQ(33, c.id->Generic());
    int placeholders = 0;
    // ArgCount must be half the '%' signs in fmt, so each argument uses two of them; for example,
    // four '%' give two arguments.
    for (const char *p = c.id->fmt; *p; ++p) placeholders += *p == '%';
    EXPECT_EQ(placeholders / 2, c.id->ArgCount());
  }
}

}  // namespace
