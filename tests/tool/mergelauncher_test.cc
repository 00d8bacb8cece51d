// The whole run of the program in this process, with the seams of
// platform/ making the world go wrong at a chosen moment, in a child
// process (a failed run ends the process):
// - a disk that fills while the merge writes its output: the run ends with
//   one report that names the file, its root and the system's reason, and
//   says the output is incomplete; the sources stay as they were, and a run
//   into a fresh output root gives what a run that never failed gives;
// - a link placed in the output root just as the run makes each kind of
//   file there: no write goes where it leads; the root renamed, or a FIFO
//   placed, while the run goes on;
// - memory that runs out at each stage of the run.
#include "tool/mergelauncher.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/errorreporter.h"
#include "foundation/memoryend.h"
#include "platform/confinedtree.h"
#include "platform/nativefile.h"
#include "platform/pagefile.h"
#include "tests/e2e/mergeroots.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"
#include "tests/support/testkit.h"
#include "tests/support/treecontents.h"
#include "tool/entrypoint.h"
#include "tool/merger.h"

namespace mergelauncher_test {

// Revisions enough that "db.rev" spans many pages.
constexpr int kRevisions = 3000;

std::string Journal(const std::string &side, int counter) {
  return e2e::RevisionsJournal(side, counter, kRevisions);
}

std::string Dump(const std::string &dir) { return e2e::DumpWithoutUpgrades(dir); }

std::string FileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program's entry point in this process, standard output into a file;
// returns the exit status (a failed run exits by itself).
int RunHere(const std::vector<std::string> &words,
            const std::string &stdout_file) {
  std::fflush(stdout);
  if (!std::freopen(stdout_file.c_str(), "w", stdout)) return 99;
  std::vector<std::string> own = words;
  own.insert(own.begin(), "quillfuse");
  std::vector<char *> argv;
  for (std::string &w : own) argv.push_back(w.data());
  argv.push_back(nullptr);
  return EntryPoint::Main(static_cast<int>(own.size()), argv.data(),
                          ProgramMergeLauncher());
}

// text with each word replaced by its text, every place it stands.
std::string WithWords(
    std::string text,
    const std::vector<std::pair<std::string, std::string>> &by) {
  for (const auto &[word, with] : by) {
    for (size_t at = text.find(word); at != std::string::npos;
         at = text.find(word, at + with.size())) {
      text.replace(at, word.size(), with);
    }
  }
  return text;
}

class DiskFullTest : public testkit::TempDirTest {
 protected:
  DiskFullTest() : TempDirTest("diskfull") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    saved_case_mode_ = CaseMode::Get();
    saved_case_fixed_ = CaseMode::IsFixed();
    ASSERT_TRUE(left_.Ok() && right_.Ok());
    ASSERT_TRUE(left_.Replay(Journal("left", 3)));
    ASSERT_TRUE(right_.Replay(Journal("right", 2)));
  }
  void TearDown() override {
    platform::ClearPageFileFaults();
    platform::ClearNativeFaults();
    CaseMode::Set(saved_case_mode_);
    CaseMode::SetFixed(saved_case_fixed_);
    ProcessErrorReporter().SetTag("Error");
    ProcessErrorReporter().SetTarget("stderr");
    TempDirTest::TearDown();
  }

  // The page writes that opening the three roots makes: the disk fills
  // right after them.
  int OpeningWrites(const std::string &probe) {
    std::filesystem::create_directory(probe);
    platform::ClearPageFileFaults();
    Error e;
    std::unique_ptr<Merger> merger(
        CreateMerger(StrPtr(left_.Dir().c_str()), StrPtr(right_.Dir().c_str()),
                     StrPtr(probe.c_str()), kMergeTypeMerge, 0, false, &e));
    EXPECT_FALSE(e.Failed()) << testkit::Text(e);
    const int writes =
        platform::PageFileCallCount(platform::PageFileOp::kWrite);
    opening_descriptors_ = OpenDescriptors();
    merger.reset();
    opening_descriptors_ -= OpenDescriptors();
    platform::ClearPageFileFaults();
    return writes;
  }

  std::vector<std::string> Args(const std::string &out) const {
    return {"-y", "-t", "merge",     "-S",         "none",
            "-v", "0",  left_.Dir(), right_.Dir(), out};
  }

  static int OpenDescriptors() {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         it != std::filesystem::directory_iterator(); it.increment(ec)) {
      ++n;
    }
    return n;
  }

  RootBuilder left_{0};
  RootBuilder right_{0};
  // The descriptors the three open roots hold, as OpeningWrites found.
  int opening_descriptors_ = 0;
  int saved_case_mode_ = 0;
  bool saved_case_fixed_ = false;
};

TEST_F(DiskFullTest, AWriteFailureIsReportedOnceAndTheOutputIsIncomplete) {
  struct Case {
    std::string name;
    const char *tunables;             // null: the defaults
    std::string before;               // what the run printed before its report
    std::vector<std::string> report;  // its lines, OUT for the output root
  };
  const Case kCases[] = {
      // Two cache pages a table: "db.rev" writes pages while it is merged.
      {"while a table is merged",
       "dbopen.cache=2",
       "",
       {"Writing table db.rev of database OUT failed.",
        "Database write error on db.rev!", "Allocation failure in db!",
        "WriteFile: OUT/db.rev: No space left on device"}},
      // Every page stays cached until the output is written out at the end.
      {"as the output is written out",
       nullptr,
       "2007.3: (re)building haveMap from db.have/db.working.\n"
       "2019.1: building db.storage from db.rev, db.revsh and db.revtx\n",
       {"Writing table db.counters of database OUT failed.",
        "Database write error on db.counters!",
        "WriteFile: OUT/db.counters: No space left on device"}},
  };
  const std::string sources[] = {Dump(left_.Dir()), Dump(right_.Dir())};
  const std::string reference = Path("reference");
  std::filesystem::create_directory(reference);
  e2e::ProgramResult r = e2e::RunProgram(QF_QUILLFUSE, Args(reference), "");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string merged = Dump(reference);
  ASSERT_NE(merged.find("@//depot/right/f3000@"), std::string::npos);

  // Forked as it is: the child must see the roots this test made.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    TunableSnapshot tunables;
    if (c.tunables) TunableTable::SetFromText(StrPtr(c.tunables));
    const std::string n = std::to_string(&c - kCases);
    const int opening = OpeningWrites(Path("probe-" + n));
    ASSERT_GT(opening, 0);
    const std::string out = Path("out-" + n);
    std::filesystem::create_directory(out);
    const std::string shown = Path("stdout-" + n);
    EXPECT_EXIT(
        {
          platform::ArmPageFileFault(platform::PageFileOp::kWrite, ENOSPC, -1,
                                     opening);
          std::exit(RunHere(Args(out), shown));
        },
        testing::ExitedWithCode(255), "is incomplete");
    // One report: the system's reason once, with the file and its root,
    // the output's state last, and no line of the engine's own.
    std::string want = c.before + "quillfuse error:\n";
    for (std::string line : c.report) {
      for (size_t at = line.find("OUT"); at != std::string::npos;
           at = line.find("OUT", at + out.size())) {
        line.replace(at, 3, out);
      }
      want += "\t" + line + "\n";
    }
    want += "\tOutput path " + out +
            " is incomplete: remove it before running quillfuse again.\n";
    EXPECT_EQ(FileText(shown), want);
    // Its tables stay for the user to remove, without the run's lock file.
    EXPECT_TRUE(std::filesystem::exists(out + "/db.counters"));
    EXPECT_FALSE(std::filesystem::exists(out + "/quillfuse.lock"));

    EXPECT_TRUE(Dump(left_.Dir()) == sources[0]);
    EXPECT_TRUE(Dump(right_.Dir()) == sources[1]);
    // Once the disk has room again, a fresh output root takes the whole
    // merge.
    const std::string again = Path("again-" + std::to_string(&c - kCases));
    std::filesystem::create_directory(again);
    r = e2e::RunProgram(QF_QUILLFUSE, Args(again), "");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Dump(again) == merged);
  }
}

// Fills the disk once the run makes a temporary file (the summary's
// archive is written through one): every later write fails.
struct FillDiskAtTemporary {
  bool armed = false;

  static void Hook(void *context, int, const char *name) {
    FillDiskAtTemporary &fill = *static_cast<FillDiskAtTemporary *>(context);
    if (fill.armed || fnmatch("*.tmp", name, 0) != 0) return;
    fill.armed = true;
    platform::ArmNativeFault(platform::NativeOp::kWrite, ENOSPC);
  }
};

// The temporary files left anywhere in the output root.
std::set<std::string> Temporaries(const std::string &out) {
  std::set<std::string> found;
  for (const std::string &name : e2e::Listing(out)) {
    if (fnmatch("*.tmp", name.c_str(), 0) == 0) found.insert(name);
  }
  return found;
}

// The end of a run that merged every row: the summary's archive, the
// tables' last sync, the sync of another file of the run, the removal of an
// empty table made only for the run's duration. Each failure is the run's:
// one report names the file, its root and the system's reason, and says
// that the output is incomplete; the lock file goes, and so does any
// temporary file the run made.
// Called done, such a run would leave data the disk never took, or files a
// finished run removes.
TEST_F(DiskFullTest, AFailureAsTheRunEndsLeavesTheOutputIncomplete) {
  struct Case {
    std::string name;
    std::function<void()> arm;
    std::vector<std::string> report;  // TABLE: the table named first
    bool summary = false;             // the summary changelist is made
  };
  const Case kCases[] = {
      {"the summary archive's rename",
       [] { platform::ArmNativeFault(platform::NativeOp::kRename, EIO); },
       {"rename: failed to rename depot/quillfuse/map.txt,d/1.1000.gz after "
        "10 attempts: Input/output error"},
       true},
      {"the summary archive's writing, the disk full",
       [] {
         static FillDiskAtTemporary fill;
         platform::SetConfinedEntryHook(&FillDiskAtTemporary::Hook, &fill);
       },
       {"write: depot/quillfuse/map.txt,d/TEMPORARY: No space left on "
        "device"},
       true},

      {"a table's last sync",
       [] { platform::ArmPageFileFault(platform::PageFileOp::kSync, ENOSPC); },
       {"Writing table TABLE of database OUT failed.",
        "Database write error on TABLE!",
        "FlushFileBuffers: OUT/TABLE: No space left on device"}},
      {"the rejects journal's sync",
       [] { platform::ArmNativeFault(platform::NativeOp::kSync, EIO); },
       {"Writing file rejects.jnl of database OUT failed.",
        "fsync: rejects.jnl: Input/output error"}},
      {"the rejects journal's close",
       [] { platform::ArmNativeFault(platform::NativeOp::kClose, EIO); },
       {"Writing file rejects.jnl of database OUT failed.",
        "close: rejects.jnl: Input/output error"}},
      {"an empty table's removal",
       [] {
         platform::ArmNativeFault(platform::NativeOp::kUnlink, EIO, -1,
                                  "db.boddate");
       },
       {"Writing table db.boddate of database OUT failed.",
        "unlink: db.boddate: Input/output error"}},
  };
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(&c - kCases);
    const std::string out = Path("end-" + n);
    std::filesystem::create_directory(out);
    const std::string shown = Path("end-stdout-" + n);
    EXPECT_EXIT(
        {
          c.arm();
          std::vector<std::string> args = Args(out);
          if (c.summary) args.erase(args.begin() + 3, args.begin() + 5);
          std::exit(RunHere(args, shown));
        },
        testing::ExitedWithCode(255), "is incomplete");
    const std::string text = FileText(shown);
    std::string table;
    const std::string named = "Writing table ";
    if (const size_t at = text.find(named); at != std::string::npos) {
      table = text.substr(at + named.size(), text.find(' ', at + named.size()) -
                                                 at - named.size());
    }
    // The temporary file's name, which the run chose.
    std::string temporary;
    const std::string folder = "map.txt,d/";
    if (const size_t at = text.find(folder); at != std::string::npos) {
      temporary = text.substr(at + folder.size(),
                              text.find(':', at) - at - folder.size());
    }
    // After the progress lines of the upgrade steps, which come last.
    std::string want =
        "2007.3: (re)building haveMap from db.have/db.working.\n"
        "2019.1: building db.storage from db.rev, db.revsh and db.revtx\n"
        "quillfuse error:\n";
    for (const std::string &line : c.report) {
      want += "\t" +
              WithWords(line, {{"TABLE", table},
                               {"OUT", out},
                               {"TEMPORARY", temporary}}) +
              "\n";
    }
    want += "\tOutput path " + out +
            " is incomplete: remove it before running quillfuse again.\n";
    EXPECT_EQ(text, want);
    EXPECT_FALSE(std::filesystem::exists(out + "/quillfuse.lock"));
    EXPECT_EQ(Temporaries(out), std::set<std::string>{});
  }
}

// Links placed in the output root while the run makes its files there: the
// root held none when it was taken, and every write of the run reaches its
// file without following one, whichever layer makes the file.
class LinksDuringRunTest : public testkit::TempDirTest {
 protected:
  LinksDuringRunTest() : TempDirTest("linksduringrun") {}

  void TearDown() override {
    platform::SetConfinedEntryHook(nullptr, nullptr);
    ProcessErrorReporter().SetTag("Error");
    ProcessErrorReporter().SetTarget("stderr");
    TempDirTest::TearDown();
  }

  // Sources with a change and a revision each. review: the right one has
  // a code-review attachment with its archive; clash: both hold a key "x",
  // which only -f merges; unstored: a right shelved revision names no
  // archive, which the storage upgrade logs as a problem.
  void NewSources(bool review, bool clash, bool unstored) {
    left_ = std::make_unique<RootBuilder>(0);
    right_ = std::make_unique<RootBuilder>(0);
    ASSERT_TRUE(left_->Ok() && right_->Ok());
    for (RootBuilder *root : {left_.get(), right_.get()}) {
      const std::string side = root == left_.get() ? "left" : "right";
      const std::string file = "//depot/" + side + "/f";
      ASSERT_TRUE(
          root->Put("db.counters", {{"COname", "upgrade"}, {"COvalue", "60"}}));
      ASSERT_TRUE(
          root->Put("db.counters", {{"COname", "change"}, {"COvalue", "1"}}));
      ASSERT_TRUE(root->Put(
          "db.change", {{"CHchange", "1"}, {"CHkey", "1"}, {"CHdate", "100"}}));
      ASSERT_TRUE(root->Put("db.rev", {{"REdfile", file},
                                       {"RErev", "1"},
                                       {"REchange", "1"},
                                       {"REafile", file},
                                       {"REarev", "1.1"}}));
      if (clash) {
        ASSERT_TRUE(
            root->Put("db.nameval", {{"COname", "x"}, {"COvalue", side}}));
      }
    }
    if (unstored) {
      ASSERT_TRUE(right_->Put(
          "db.revsh",
          {{"REdfile", "//depot/right/g"}, {"RErev", "1"}, {"REchange", "1"}}));
    }
    if (!review) return;
    ASSERT_TRUE(left_->Put("db.nameval", {{"COname", "vetra-attachment:count"},
                                          {"COvalue", "40"}}));
    ASSERT_TRUE(right_->Put("db.nameval", {{"COname", "vetra-attachment:count"},
                                           {"COvalue", "3"}}));
    const std::string file = "//.vetra/attachments/0000000012-a.png";
    ASSERT_TRUE(right_->Put("db.rev", {{"REdfile", file},
                                       {"RErev", "1"},
                                       {"REchange", "1"},
                                       {"REafile", file},
                                       {"REarev", "1.1"},
                                       {"REatype", "0"}}));
    const std::string archive =
        right_->Dir() + "/.vetra/attachments/0000000012-a.png,v";
    std::filesystem::create_directories(
        std::filesystem::path(archive).parent_path());
    std::ofstream(archive, std::ios::binary) << "head 1.1;\n";
  }

  std::unique_ptr<RootBuilder> left_;
  std::unique_ptr<RootBuilder> right_;
};

// What the seam does: the first time the run is about to make an entry
// whose name matches trigger, a link named link (trigger's own name when
// empty) is put beside it, leading to target.
struct PlaceLink {
  std::string trigger;
  std::string link;
  std::string target;
  bool placed = false;

  static void Hook(void *context, int dir_fd, const char *name) {
    PlaceLink &place = *static_cast<PlaceLink *>(context);
    if (place.placed || fnmatch(place.trigger.c_str(), name, 0) != 0) return;
    place.placed = true;
    const std::string link = place.link.empty() ? name : place.link;
    if (symlinkat(place.target.c_str(), dir_fd, link.c_str()) != 0) {
      std::perror("symlinkat");
      std::_Exit(98);
    }
  }
};

TEST_F(LinksDuringRunTest, ALinkPlacedAsAFileIsMadeIsNeverFollowed) {
  const std::string loop = ": Too many levels of symbolic links";
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string trigger;  // the entry whose making places the link
    std::string link;     // empty: at the trigger's own name
    bool to_folder;       // the link leads to a folder outside
    int status;
    // What the run's output says of the file; empty: it says nothing of
    // a link.
    std::string said;
  };
  const std::vector<std::string> merge = {"-t", "merge"};
  const std::vector<std::string> review = {"-t",  "offset", "-o",  "1000",
                                           "-sb", "-S",     "none"};
  const Case kCases[] = {
      {"the lock file", merge, "quillfuse.lock", "", false, 255,
       "/quillfuse.lock" + loop},
      {"a table file", merge, "db.config", "", false, 255,
       "open: db.config" + loop},
      {"a partition of a table file", merge, "db.have.pt", "", false, 255,
       "open: db.have.pt" + loop},
      {"a table file made after another one", merge, "db.config", "db.protect",
       false, 255, "open: db.protect" + loop},
      // Looked at under the lock, a link at a table's name is a database.
      {"a table file made after the lock", merge, "quillfuse.lock", "db.jnlack",
       false, 255, "already contains a database!"},
      {"the rejects journal", merge, "rejects.jnl", "", false, 255,
       "open for write: rejects.jnl" + loop},
      {"the summary archive's folder", merge, "depot", "", true, 255,
       "mkdir: depot/quillfuse" + loop},
      // Made only where no entry stands.
      {"the summary archive's temporary", merge, "t*.tmp", "", false, 255,
       ".tmp: File exists"},
      // A rename replaces the link; nothing is written through it.
      {"the summary archive", merge, "1.*.gz", "", false, 0, ""},
      // As for any failure to write them, the run goes on without them.
      {"the force log",
       {"-t", "merge", "-f"},
       "quillfuse-force.log",
       "",
       false,
       0,
       "/quillfuse-force.log" + loop},
      {"an attachment's archive", review, "*-a.png,v", "", false, 0,
       "/.vetra/attachments/0000000052-a.png,v"},
      // As for the run's other files, a failure to write it fails the run.
      {"the storage upgrade's problem log", merge, "storage_upgrade_errors", "",
       false, 255, "open for write: storage_upgrade_errors" + loop},
  };
  // Forked as it is: the child must see the roots this test made.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    auto given = [&](const char *option) {
      return std::find(c.options.begin(), c.options.end(), option) !=
             c.options.end();
    };
    ASSERT_NO_FATAL_FAILURE(NewSources(given("-sb"), given("-f"),
                                       c.trigger == "storage_upgrade_errors"));
    const std::string n = std::to_string(&c - kCases);
    const std::string out = Path("out-" + n);
    const std::string outside = Path("outside-" + n);
    std::filesystem::create_directory(out);
    std::filesystem::create_directory(outside);
    std::ofstream(outside + "/notes.txt") << "the user's own\n";
    const std::set<std::string> outside_before = testkit::TreeContents(outside);
    const std::string sources[] = {Dump(left_->Dir()), Dump(right_->Dir())};
    PlaceLink place{c.trigger, c.link,
                    c.to_folder ? outside : outside + "/evil"};
    const std::string shown = Path("stdout-" + n);

    std::vector<std::string> args = c.options;
    args.insert(args.begin(), "-y");
    args.insert(args.end(), {left_->Dir(), right_->Dir(), out});
    // 97: the run never made the file, so no link was placed.
    EXPECT_EXIT(
        {
          platform::SetConfinedEntryHook(&PlaceLink::Hook, &place);
          const int status = RunHere(args, shown);
          std::exit(place.placed ? status : 97);
        },
        testing::ExitedWithCode(c.status), "");

    const std::string said = FileText(shown);
    if (c.said.empty()) {
      EXPECT_EQ(said.find("symbolic link"), std::string::npos) << said;
    } else {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
    EXPECT_EQ(testkit::TreeContents(outside), outside_before);
    EXPECT_TRUE(Dump(left_->Dir()) == sources[0]);
    EXPECT_TRUE(Dump(right_->Dir()) == sources[1]);
  }
}

// The disk fills, or files run out, while the output root's tables and
// rejects journal are made, before any row goes in: the run names the root
// and the system's reason and leaves the root as it found it (but for its
// lock file), so that the same root takes the run once there is room.
TEST_F(DiskFullTest, AFailureWhileTheOutputIsMadeLeavesTheRootAsItWas) {
  const std::string sources[] = {Dump(left_.Dir()), Dump(right_.Dir())};
  const std::set<std::string> source_names[] = {e2e::Listing(left_.Dir()),
                                                e2e::Listing(right_.Dir())};
  const std::string reference = Path("reference");
  std::filesystem::create_directory(reference);
  e2e::ProgramResult r = e2e::RunProgram(QF_QUILLFUSE, Args(reference), "");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string merged = Dump(reference);
  const int opening = OpeningWrites(Path("probe"));
  ASSERT_GT(opening, 2);

  struct Case {
    std::string name;
    std::function<void()> arm;
    // The report's lines, TABLE for the table the first one names and OUT
    // for the output root.
    std::vector<std::string> report;
  };
  const std::vector<std::string> table_full = {
      "Writing table TABLE of database OUT failed.",
      "Database open error on TABLE!",
      "WriteFile: OUT/TABLE: No space left on device"};
  const Case kCases[] = {
      {"the first table's first page",
       [] { platform::ArmPageFileFault(platform::PageFileOp::kWrite, ENOSPC); },
       table_full},
      {"a table half-way",
       [&] {
         platform::ArmPageFileFault(platform::PageFileOp::kWrite, ENOSPC, -1,
                                    opening / 2);
       },
       table_full},
      {"the last table",
       [&] {
         platform::ArmPageFileFault(platform::PageFileOp::kWrite, ENOSPC, -1,
                                    opening - 1);
       },
       table_full},
      // The last table files find no descriptor left.
      {"the last tables, out of descriptors",
       [&] {
         struct rlimit limit;
         getrlimit(RLIMIT_NOFILE, &limit);
         limit.rlim_cur = OpenDescriptors() + opening_descriptors_ - 3;
         setrlimit(RLIMIT_NOFILE, &limit);
       },
       {"Writing table TABLE of database OUT failed.",
        "Database open error on TABLE!", "open: TABLE: Too many open files"}},
      {"the rejects journal, out of descriptors",
       [] {
         platform::ArmNativeFault(platform::NativeOp::kOpen, EMFILE, -1,
                                  "rejects.jnl");
       },
       {"Writing file rejects.jnl of database OUT failed.",
        "open for write: rejects.jnl: Too many open files"}},
  };
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime takes descriptors of its own, so a limit
    // counted from this process's does not fall where the case needs it.
    if (c.name.find("out of descriptors") != std::string::npos &&
        c.name.find("rejects") == std::string::npos) {
      continue;
    }
#endif
    const std::string n = std::to_string(&c - kCases);
    const std::string out = Path("out-" + n);
    std::filesystem::create_directory(out);
    std::ofstream(out + "/notes.txt") << "the user's own\n";
    // What lies beside the output root and its report.
    auto beside = [&] {
      std::set<std::string> names;
      for (const std::string &name : e2e::Listing(Path(""))) {
        if (name == "out-" + n || name.rfind("out-" + n + "/", 0) == 0 ||
            name == "stdout-" + n) {
          continue;
        }
        names.insert(name);
      }
      return names;
    };
    const std::set<std::string> around = beside();
    const std::string shown = Path("stdout-" + n);
    EXPECT_EXIT(
        {
          c.arm();
          std::exit(RunHere(Args(out), shown));
        },
        testing::ExitedWithCode(255), "");
    const std::string text = FileText(shown);
    std::string table;
    const std::string named = "Writing table ";
    if (const size_t at = text.find(named); at != std::string::npos) {
      table = text.substr(at + named.size(), text.find(' ', at + named.size()) -
                                                 at - named.size());
    }
    std::string want = "quillfuse error:\n";
    for (const std::string &line : c.report) {
      want += "\t" + WithWords(line, {{"TABLE", table}, {"OUT", out}}) + "\n";
    }
    EXPECT_EQ(text, want);
    EXPECT_EQ(table.rfind("db.", 0) == 0, c.report.size() == 3) << table;
    // Nothing of the run stays, not even its lock file; nothing around the
    // root changed; the sources are as they were.
    EXPECT_EQ(e2e::Listing(out), (std::set<std::string>{"notes.txt"}));
    EXPECT_EQ(FileText(out + "/notes.txt"), "the user's own\n");
    EXPECT_EQ(beside(), around);
    EXPECT_EQ(e2e::Listing(left_.Dir()), source_names[0]);
    EXPECT_EQ(e2e::Listing(right_.Dir()), source_names[1]);
    EXPECT_TRUE(Dump(left_.Dir()) == sources[0]);
    EXPECT_TRUE(Dump(right_.Dir()) == sources[1]);
    // With room again, the same root takes the whole merge.
    r = e2e::RunProgram(QF_QUILLFUSE, Args(out), "");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Dump(out) == merged);
  }
}

// The output root renamed, and a link to a folder outside put in its place,
// while the run makes its tables: every later file of the run ("rejects.jnl",
// the storage upgrade's problem log, the summary's archive) goes into the
// folder that was checked and locked, now under its new name; nothing goes
// where the link leads.
struct MoveRoot {
  std::string trigger;
  std::string root;
  std::string moved;
  std::string outside;
  bool done = false;

  static void Hook(void *context, int, const char *name) {
    MoveRoot &move = *static_cast<MoveRoot *>(context);
    if (move.done || fnmatch(move.trigger.c_str(), name, 0) != 0) return;
    move.done = true;
    if (rename(move.root.c_str(), move.moved.c_str()) != 0 ||
        symlink(move.outside.c_str(), move.root.c_str()) != 0) {
      std::perror("move");
      std::_Exit(98);
    }
  }
};

TEST_F(LinksDuringRunTest, ARootRenamedDuringTheRunTakesEveryFileOfIt) {
  ASSERT_NO_FATAL_FAILURE(NewSources(false, false, true));
  const std::string out = Path("out");
  const std::string moved = Path("moved");
  const std::string outside = Path("outside");
  std::filesystem::create_directory(out);
  std::filesystem::create_directory(outside);
  std::ofstream(outside + "/notes.txt") << "the user's own\n";
  const std::set<std::string> outside_before = testkit::TreeContents(outside);
  MoveRoot move{"db.config", out, moved, outside};
  const std::string shown = Path("stdout");
  const std::vector<std::string> args = {"-y",         "-t",          "merge",
                                         left_->Dir(), right_->Dir(), out};
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        platform::SetConfinedEntryHook(&MoveRoot::Hook, &move);
        const int status = RunHere(args, shown);
        std::exit(move.done ? status : 97);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(testkit::TreeContents(outside), outside_before) << FileText(shown);
  const std::set<std::string> names = e2e::Listing(moved);
  for (const char *name :
       {"db.config", "db.rev", "rejects.jnl", "storage_upgrade_errors",
        "depot/quillfuse/map.txt,d"}) {
    EXPECT_EQ(names.count(name), 1u) << name << "\n" << FileText(shown);
  }
  EXPECT_EQ(names.count("quillfuse.lock"), 0u);
}

// A table file of the output removed, or replaced by rename with another
// table, while the run merges (as "rejects.jnl" is made, the tables being
// open): its rows went to a file no longer at the name, so the run fails,
// naming the file, and says the output is incomplete; the lock file goes.
struct SwapTable {
  std::string table;
  std::string replacement;  // empty: the table is removed
  bool done = false;

  static void Hook(void *context, int dir_fd, const char *name) {
    SwapTable &swap = *static_cast<SwapTable *>(context);
    if (swap.done || std::string(name) != "rejects.jnl") return;
    swap.done = true;
    const int rc = swap.replacement.empty()
                       ? unlinkat(dir_fd, swap.table.c_str(), 0)
                       : renameat(AT_FDCWD, swap.replacement.c_str(), dir_fd,
                                  swap.table.c_str());
    if (rc != 0) {
      std::perror("swap");
      std::_Exit(98);
    }
  }
};

TEST_F(LinksDuringRunTest, ATableRemovedOrReplacedDuringTheRunFailsIt) {
  ASSERT_NO_FATAL_FAILURE(NewSources(false, false, false));
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    const std::string n = replaced ? "1" : "0";
    const std::string out = Path("swap-out-" + n);
    std::filesystem::create_directory(out);
    // Another root's table, with rows of its own.
    const std::string foreign = Path("foreign-" + n);
    std::filesystem::copy_file(right_->Dir() + "/db.rev", foreign);
    SwapTable swap{"db.rev", replaced ? foreign : ""};
    const std::string shown = Path("swap-stdout-" + n);
    const std::vector<std::string> args = {
        "-y", "-t", "merge", "-S", "none", left_->Dir(), right_->Dir(), out};
    EXPECT_EXIT(
        {
          platform::SetConfinedEntryHook(&SwapTable::Hook, &swap);
          const int status = RunHere(args, shown);
          std::exit(swap.done ? status : 97);
        },
        testing::ExitedWithCode(255), "is incomplete");
    const std::string said = FileText(shown);
    EXPECT_NE(said.find("quillfuse error:\n\tFile db.rev of database " + out +
                        " was removed or replaced during the run.\n\tOutput "
                        "path " +
                        out +
                        " is incomplete: remove it before running quillfuse "
                        "again.\n"),
              std::string::npos)
        << said;
    EXPECT_FALSE(std::filesystem::exists(out + "/quillfuse.lock"));
  }
}

// The storage upgrade's problem log, which the run makes only when the
// upgrade finds a problem, cannot be written: the run fails, naming the file
// and the system's reason, and says the output is incomplete, as for its
// other files; the notice that sends the reader to the log is not printed.
// A folder put at its name during the run is such a failure too (one there
// when the root was taken is refused before the first row).
struct PlaceFolder {
  bool placed = false;

  static void Hook(void *context, int dir_fd, const char *name) {
    PlaceFolder &place = *static_cast<PlaceFolder *>(context);
    if (place.placed || std::string(name) != "storage_upgrade_errors") return;
    place.placed = true;
    if (mkdirat(dir_fd, name, 0700) != 0) {
      std::perror("mkdirat");
      std::_Exit(98);
    }
  }
};

TEST_F(LinksDuringRunTest, AProblemLogThatCannotBeWrittenFailsTheRun) {
  ASSERT_NO_FATAL_FAILURE(NewSources(false, false, true));
  struct Case {
    std::string name;
    bool folder;  // else the disk is full as the log is made
    std::string reason;
  };
  const Case kCases[] = {
      {"a full disk", false,
       "open for write: storage_upgrade_errors: No space left on device"},
      {"a folder put at its name", true,
       "open for write: storage_upgrade_errors: Is a directory"},
  };
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(&c - kCases);
    const std::string out = Path("log-out-" + n);
    std::filesystem::create_directory(out);
    const std::string shown = Path("log-stdout-" + n);
    const std::vector<std::string> args = {
        "-y", "-t", "merge", "-S", "none", left_->Dir(), right_->Dir(), out};
    PlaceFolder place;
    EXPECT_EXIT(
        {
          if (c.folder) {
            platform::SetConfinedEntryHook(&PlaceFolder::Hook, &place);
          } else {
            platform::ArmNativeFault(platform::NativeOp::kOpen, ENOSPC, -1,
                                     "storage_upgrade_errors");
          }
          std::exit(RunHere(args, shown));
        },
        testing::ExitedWithCode(255), "is incomplete");
    const std::string said = FileText(shown);
    EXPECT_NE(said.find("quillfuse error:\n\tThe storage upgrade could not "
                        "write its problem log \"storage_upgrade_errors\": "
                        "the problems it found are not all recorded.\n\t" +
                        c.reason + "\n\tOutput path " + out +
                        " is incomplete: remove it before running quillfuse "
                        "again.\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("View the file"), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(out + "/quillfuse.lock"));
  }
}

// As the summary archive is renamed into its folder, the folder is moved
// aside and a link put in its place, leading to a folder outside the root
// that holds a file of the archive's name: the run neither changes that
// file (its mode) nor takes it for the archive; it fails, naming the
// archive, and says the output is incomplete.
struct SwapArchiveFolder {
  std::string folder;  // the archive's folder in the output root
  std::string aside;   // where it goes
  std::string victim;  // the folder outside the link leads to
  bool done = false;

  static void Hook(void *context, int, const char *name) {
    SwapArchiveFolder &swap = *static_cast<SwapArchiveFolder *>(context);
    if (swap.done || fnmatch("1.*.gz", name, 0) != 0) return;
    swap.done = true;
    const std::string file = swap.victim + "/" + name;
    if (std::rename(swap.folder.c_str(), swap.aside.c_str()) != 0 ||
        mkdir(swap.victim.c_str(), 0700) != 0 ||
        !(std::ofstream(file) << "the user's own\n") ||
        chmod(file.c_str(), 0600) != 0 ||
        symlink(swap.victim.c_str(), swap.folder.c_str()) != 0) {
      std::perror("swap");
      std::_Exit(98);
    }
  }
};

TEST_F(LinksDuringRunTest, AnArchiveFolderSwappedForALinkIsNeverWalked) {
  ASSERT_NO_FATAL_FAILURE(NewSources(false, false, false));
  const std::string out = Path("out");
  std::filesystem::create_directory(out);
  SwapArchiveFolder swap{out + "/depot/quillfuse/map.txt,d", Path("aside"),
                         Path("victim")};
  const std::string shown = Path("stdout");
  const std::vector<std::string> args = {"-y", "-t", "merge", left_->Dir(),
                                         right_->Dir(), out};
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        platform::SetConfinedEntryHook(&SwapArchiveFolder::Hook, &swap);
        const int status = RunHere(args, shown);
        std::exit(swap.done ? status : 97);
      },
      testing::ExitedWithCode(255), "is incomplete");
  const std::string said = FileText(shown);
  EXPECT_NE(said.find("depot/quillfuse/map.txt,d/1."), std::string::npos)
      << said;
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(swap.victim)) {
    ++files;
    struct stat st;
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    EXPECT_EQ(FileText(entry.path().string()), "the user's own\n");
  }
  EXPECT_EQ(files, 1);
  EXPECT_FALSE(std::filesystem::exists(out + "/quillfuse.lock"));
}

// A FIFO placed at the force log's name just as the lock file appears: the
// force log is refused, naming it, as a link there is, and the run goes on
// without it instead of waiting on the FIFO for good.
struct PlaceFifo {
  std::string trigger;
  std::string fifo;
  bool placed = false;

  static void Hook(void *context, int dir_fd, const char *name) {
    PlaceFifo &place = *static_cast<PlaceFifo *>(context);
    if (place.placed || fnmatch(place.trigger.c_str(), name, 0) != 0) return;
    place.placed = true;
    if (mkfifoat(dir_fd, place.fifo.c_str(), 0600) != 0) {
      std::perror("mkfifoat");
      std::_Exit(98);
    }
  }
};

TEST_F(LinksDuringRunTest, AFifoPlacedAsTheLockAppearsNeverHoldsTheRun) {
  ASSERT_NO_FATAL_FAILURE(NewSources(false, true, false));
  const std::string out = Path("out");
  std::filesystem::create_directory(out);
  PlaceFifo place{"quillfuse.lock", "quillfuse-force.log"};
  const std::string shown = Path("stdout");
  const std::vector<std::string> args = {
      "-y", "-t", "merge", "-f", left_->Dir(), right_->Dir(), out};
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        // A run held for good is ended (SIGALRM) rather than the test.
        alarm(120);
        platform::SetConfinedEntryHook(&PlaceFifo::Hook, &place);
        const int status = RunHere(args, shown);
        std::exit(place.placed ? status : 97);
      },
      testing::ExitedWithCode(0), "");
  const std::string said = FileText(shown);
  EXPECT_NE(said.find(out + "/quillfuse-force.log: Invalid argument"),
            std::string::npos)
      << said;
  EXPECT_FALSE(std::filesystem::exists(out + "/quillfuse.lock"));
}

// Memory that runs out (an allocation the engine may fail, failed through
// the seam) ends the run as any failure does: one line saying so, never
// that a table is damaged; before the first row the root is left as it was
// found (but for the lock file) and takes the run again; after it the root
// is called incomplete and lets go of its lock.
TEST_F(DiskFullTest, MemoryThatRunsOutEndsTheRunAsAFailure) {
  const std::string reference = Path("reference");
  std::filesystem::create_directory(reference);
  e2e::ProgramResult r = e2e::RunProgram(QF_QUILLFUSE, Args(reference), "");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string merged = Dump(reference);

  // How many allocations through the seam a whole run makes, and how many
  // of them before the output root's rejects journal is made.
  struct Counts {
    int at_rejects = -1;
    int total = -1;
  };
  static Counts counts;
  struct CountAtRejects {
    static void Hook(void *, int, const char *name) {
      if (counts.at_rejects < 0 && std::string(name) == "rejects.jnl") {
        counts.at_rejects = AllocationChecks();
      }
    }
  };
  const std::string probe = Path("probe");
  std::filesystem::create_directory(probe);
  const std::string counted = Path("counts");
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        ClearAllocationFault();
        platform::SetConfinedEntryHook(&CountAtRejects::Hook, nullptr);
        const int status = RunHere(Args(probe), Path("probe-stdout"));
        const int total = AllocationChecks();
        std::ofstream(counted) << counts.at_rejects << " " << total << "\n";
        std::exit(status);
      },
      testing::ExitedWithCode(0), "");
  std::ifstream(counted) >> counts.at_rejects >> counts.total;
  ASSERT_GT(counts.at_rejects, 0);
  ASSERT_GT(counts.total, counts.at_rejects + 8);

  struct Case {
    std::string name;
    int skip;
    bool begun;
    std::string before;  // what the run printed before its report
  };
  const std::string upgrades =
      "2007.3: (re)building haveMap from db.have/db.working.\n"
      "2019.1: building db.storage from db.rev, db.revsh and db.revtx\n";
  const Case kCases[] = {
      {"opening the sources", 0, false, ""},
      {"making the output's tables", counts.at_rejects - 1, false, ""},
      {"merging", counts.at_rejects + (counts.total - counts.at_rejects) / 2,
       true, ""},
      {"writing the output out", counts.total - 2, true, upgrades},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(&c - kCases);
    const std::string out = Path("memory-" + n);
    std::filesystem::create_directory(out);
    std::ofstream(out + "/notes.txt") << "the user's own\n";
    const std::string shown = Path("memory-stdout-" + n);
    EXPECT_EXIT(
        {
          ClearAllocationFault();
          ArmAllocationFault(c.skip);
          std::exit(RunHere(Args(out), shown));
        },
        testing::ExitedWithCode(255), "");
    std::string want =
        c.before + "quillfuse error:\n\tThe run ran out of memory.\n";
    if (c.begun) {
      want += "\tOutput path " + out +
              " is incomplete: remove it before running quillfuse again.\n";
    }
    EXPECT_EQ(FileText(shown), want);
    std::set<std::string> names = e2e::Listing(out);
    if (c.begun) {
      EXPECT_EQ(names.count("quillfuse.lock"), 0u);
      EXPECT_EQ(names.count("db.counters"), 1u);
      continue;
    }
    names.erase("quillfuse.lock");
    EXPECT_EQ(names, std::set<std::string>{"notes.txt"});
    // With memory again, the same root takes the whole merge.
    r = e2e::RunProgram(QF_QUILLFUSE, Args(out), "");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Dump(out) == merged);
  }
}

}  // namespace mergelauncher_test
