// The output root is the run's alone: roots that hold a database, another
// run's lock or one of the sources are refused before anything is written;
// the summary changelist takes a number above every merged change and
// writes nothing outside the output root; numbers past the range and
// offsets past 32 bits are refused; a run that fails after writing rows
// says that the output is incomplete, and names a damaged source; every
// file of the run goes into the root that was locked, whatever its name
// resolves to and however long its path.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/filelock.h"
#include "tests/e2e/mergeroots.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"
#include "tests/support/treecontents.h"

namespace outputroot_test {

namespace fs = std::filesystem;
using e2e::Dump;
using e2e::Listing;

// text with every LEFT, RIGHT and OUT replaced by the path.
std::string Paths(std::string text, const std::string &left,
                  const std::string &right, const std::string &out) {
  for (const auto &[word, path] :
       {std::pair<std::string, std::string>{"LEFT", left},
        {"RIGHT", right},
        {"OUT", out}}) {
    for (size_t at = text.find(word); at != std::string::npos;
         at = text.find(word, at + path.size())) {
      text.replace(at, word.size(), path);
    }
  }
  return text;
}

std::string Refusal(const std::string &message) {
  return "quillfuse error:\n\t" + message + "\n";
}

// Journal text of count revisions of change 1 in the side's own folder:
// enough that "db.rev" spans many pages.
std::string Revisions(const std::string &side, int count) {
  std::string journal;
  for (int n = 1; n <= count; ++n) {
    const std::string file = "depot/" + side + "/f" + std::to_string(n);
    journal += "@pv@ 10 @db.rev@ @//" + file +
               "@ 1 0 0 1 1700000200 1700000190 "
               "00112233445566778899AABBCCDDEEFF 120 0 1 @" +
               file + ",v@ @1.1@ 0 \n";
  }
  return journal;
}

// A copy of the root at from, at to (its folders made).
void CopyRoot(const std::string &from, const std::string &to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy(from, to, fs::copy_options::recursive);
}

// A table file with one bit of a row changed, in a leaf past the file's
// middle: the file passes every check made before its rows are read, and
// the rows no longer add up to its header's checksum.
std::string WithARowChanged(const std::string &whole) {
  constexpr size_t kP = 8192;
  std::string bytes = whole;
  for (size_t page = whole.size() / kP / 2; page < whole.size() / kP; ++page) {
    uint16_t kind, off;
    uint64_t own;
    std::memcpy(&kind, whole.data() + page * kP + 2, sizeof kind);
    std::memcpy(&own, whole.data() + page * kP + 16, sizeof own);
    if (kind != 2 || own != page) continue;
    std::memcpy(&off, whole.data() + page * kP + 24, sizeof off);
    uint32_t k, d;
    std::memcpy(&k, whole.data() + page * kP + off, sizeof k);
    std::memcpy(&d, whole.data() + page * kP + off + 4, sizeof d);
    bytes[page * kP + off + 9 + k + d / 2] ^= 0x04;
    return bytes;
  }
  return bytes;
}

// The end of the report of a source table whose rows do not add up to its
// checksum, from the table file's name on.
bool EndsAsChanged(const std::string &err, const std::string &file,
                   const std::string &out) {
  const std::string head = "\tTable file " + file +
                           " is damaged: its rows do not add up to the "
                           "checksum its header keeps (0x";
  const size_t at = err.find(head);
  if (at == std::string::npos) return false;
  const std::string tail = " kept).\n\tOutput path " + out +
                           " is incomplete: remove it before running "
                           "quillfuse again.\n";
  return err.size() == at + head.size() + 8 + 9 + 8 + tail.size() &&
         err.compare(err.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Incomplete(const std::string &out) {
  return "\tOutput path " + out +
         " is incomplete: remove it before running quillfuse again.\n";
}

class OutputRootTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(run_dir_.path().empty());
    out_ = run_dir_.path() + "/out";
    fs::create_directory(out_);
    ASSERT_NO_FATAL_FAILURE(NewSources());
  }

  // Fresh sources of case mode, each with counters and one changelist 1.
  void NewSources(int case_mode = 0) {
    left_ = std::make_unique<RootBuilder>(case_mode);
    right_ = std::make_unique<RootBuilder>(case_mode);
    ASSERT_TRUE(left_->Ok() && right_->Ok());
    for (RootBuilder *root : {left_.get(), right_.get()}) {
      const bool left = root == left_.get();
      ASSERT_TRUE(root->Replay(std::string("@pv@ 1 @db.counters@ @change@ @") +
                               (left ? "3" : "2") +
                               "@ \n@pv@ 1 @db.counters@ @upgrade@ @60@ \n"));
      ASSERT_NO_FATAL_FAILURE(Change(root, "1", left ? "left" : "right"));
    }
  }

  std::string Paths(const std::string &text) const {
    return outputroot_test::Paths(text, left_->Dir(), right_->Dir(), out_);
  }

  // A submitted changelist with its description and one revision.
  static void Change(RootBuilder *root, const std::string &number,
                     const std::string &desc) {
    ASSERT_TRUE(root->Put("db.change", {{"CHchange", number},
                                        {"CHkey", number},
                                        {"CHdate", "100"},
                                        {"CHstatus", "1"},
                                        {"CHdesc", desc}}));
    ASSERT_TRUE(root->Put("db.desc", {{"DEkey", number}, {"DEdesc", desc}}));
    ASSERT_TRUE(root->Put("db.rev", {{"REdfile", "//depot/" + desc},
                                     {"RErev", "1"},
                                     {"REchange", number}}));
  }

  e2e::ProgramResult Run(std::vector<std::string> options,
                         const std::string &left, const std::string &right,
                         const std::string &out) {
    return e2e::RunMergeIn(run_dir_.path(), std::move(options), left, right,
                           out);
  }
  e2e::ProgramResult Run(const std::vector<std::string> &options) {
    return Run(options, left_->Dir(), right_->Dir(), out_);
  }

  // Left + right + the summary's own rows = output, table by table, and
  // nothing rejected.
  // (The upgrade steps' tables and the default depot are not compared.)
  void ExpectAllRowsMerged(bool summary) {
    std::map<std::string, int> want = e2e::RowsPerTable(Dump(left_->Dir()));
    for (const auto &[table, n] : e2e::RowsPerTable(Dump(right_->Dir()))) {
      want[table] += n;
    }
    if (summary) {
      for (const char *table :
           {"db.change", "db.desc", "db.rev", "db.revcx", "db.revhx"}) {
        ++want[table];
      }
    }
    std::map<std::string, int> got = e2e::RowsPerTable(Dump(out_));
    for (const auto &[table, n] : want) {
      if (table == "db.counters") continue;  // one row per name
      EXPECT_EQ(got[table], n) << table;
    }
    EXPECT_EQ(e2e::FileText(out_ + "/rejects.jnl"), "");
  }

  std::unique_ptr<RootBuilder> left_;
  std::unique_ptr<RootBuilder> right_;
  e2e::TempDir run_dir_;
  std::string out_;
};

TEST_F(OutputRootTest, RootsThatAreNotTheRunsAloneAreRefusedUntouched) {
  RootBuilder stale(0);
  ASSERT_TRUE(stale.Put(
      "db.rev",
      {{"REdfile", "//depot/old"}, {"RErev", "1"}, {"REchange", "1"}}));
  const std::string empty = run_dir_.path() + "/empty";
  fs::create_directory(empty);
  const std::string left_link = run_dir_.path() + "/left-link";
  fs::create_directory_symlink(left_->Dir(), left_link);
  const std::string empty_link = run_dir_.path() + "/empty-link";
  fs::create_directory_symlink(empty, empty_link);
  const std::string left_spelled =
      left_->Dir() + "/../" + fs::path(left_->Dir()).filename().string();
  struct Case {
    std::string name;
    std::function<void()> prepare;  // of out_
    std::string left, right, out;
    std::string message;
  };
  const Case kCases[] = {
      {"a table file of an earlier run", nullptr, left_->Dir(), right_->Dir(),
       stale.Dir(),
       "Output path " + stale.Dir() + " already contains a database!"},
      {"a first table a killed run left zero-filled",
       [&] { std::ofstream(out_ + "/db.config") << std::string(8192, '\0'); },
       left_->Dir(), right_->Dir(), out_,
       "Output path " + out_ + " already contains a database!"},
      {"the rejects of an earlier run",
       [&] { std::ofstream(out_ + "/rejects.jnl") << "@pv@ 1 @db.x@ \n"; },
       left_->Dir(), right_->Dir(), out_,
       "Output path " + out_ + " already contains a database!"},
      {"rejects that lead elsewhere",
       [&] { fs::create_symlink("/dev/full", out_ + "/rejects.jnl"); },
       left_->Dir(), right_->Dir(), out_,
       "Output path " + out_ + " already contains a database!"},
      {"left and right through a link", nullptr, left_->Dir(), left_link, out_,
       "The left and right roots " + left_->Dir() + " and " + left_link +
           " are the same directory!"},
      {"left and right spelled two ways", nullptr, left_->Dir(), left_spelled,
       out_,
       "The left and right roots " + left_->Dir() + " and " + left_spelled +
           " are the same directory!"},
      {"an empty source as output through a link", nullptr, left_->Dir(), empty,
       empty_link,
       "The right and output roots " + empty + " and " + empty_link +
           " are the same directory!"},
      {"the left root as output", nullptr, left_->Dir(), right_->Dir(),
       left_->Dir(),
       "Output path " + left_->Dir() + " already contains a database!"},
      // Sources are only read: none may lie where the run writes.
      {"the left root in a folder of the output root",
       [&] { CopyRoot(left_->Dir(), out_ + "/depot"); }, out_ + "/depot",
       right_->Dir(), out_,
       "The left root " + out_ + "/depot lies inside the output root " + out_ +
           ": sources are only read, so none may lie inside the output root."},
      {"the left root where the summary's folder goes",
       [&] { CopyRoot(left_->Dir(), out_ + "/depot/quillfuse"); },
       out_ + "/depot/quillfuse", right_->Dir(), out_,
       "The left root " + out_ +
           "/depot/quillfuse lies inside the output root " + out_ +
           ": sources are only read, so none may lie inside the output root."},
      {"the right root where the map file's archive goes, through a link",
       [&] {
         CopyRoot(right_->Dir(), out_ + "/depot/quillfuse/map.txt,d");
         fs::create_directory_symlink(out_ + "/depot/quillfuse/map.txt,d",
                                      run_dir_.path() + "/right-link");
       },
       left_->Dir(), run_dir_.path() + "/right-link", out_,
       "The right root " + run_dir_.path() +
           "/right-link lies inside the output root " + out_ +
           ": sources are only read, so none may lie inside the output root."},
  };
  const std::string sources[] = {Dump(left_->Dir()), Dump(right_->Dir()),
                                 Dump(stale.Dir())};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out_);
    fs::remove(run_dir_.path() + "/right-link");
    fs::create_directory(out_);
    if (c.prepare) c.prepare();
    const std::set<std::string> before[] = {Listing(c.left), Listing(c.right),
                                            Listing(c.out)};
    const e2e::ProgramResult r = Run({"-t", "merge"}, c.left, c.right, c.out);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, Refusal(c.message));
    EXPECT_EQ(r.err, Refusal(c.message));
    EXPECT_EQ(Listing(c.left), before[0]);
    EXPECT_EQ(Listing(c.right), before[1]);
    EXPECT_EQ(Listing(c.out), before[2]);
    EXPECT_EQ(Dump(left_->Dir()), sources[0]);
    EXPECT_EQ(Dump(right_->Dir()), sources[1]);
    EXPECT_EQ(Dump(stale.Dir()), sources[2]);
  }
}

TEST_F(OutputRootTest, ARootLockedByAnotherRunIsRefusedAtOnce) {
  const std::string lock = out_ + "/quillfuse.lock";
  const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, platform::LockFileByte(fd, platform::kFileExclusiveNoWait, 0,
                                      nullptr, nullptr));
  e2e::ProgramResult r = Run({"-t", "merge"});
  const std::string message =
      "Output path " + out_ + " is in use by another run of quillfuse!";
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, Refusal(message));
  EXPECT_EQ(Listing(out_), std::set<std::string>{"quillfuse.lock"});
  close(fd);
  // Once the other run is gone the root is taken, and the lock file goes
  // with the run that filled it.
  r = Run({"-t", "merge"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists(lock));
  ExpectAllRowsMerged(true);
}

// Started together into one empty root, one run merges and the other is
// refused. QF_RACE_REPEATS sets how often (a few times by default).
TEST_F(OutputRootTest, TwoRunsStartedTogetherNeverBothSucceed) {
  const char *repeats_text = std::getenv("QF_RACE_REPEATS");
  const int repeats = repeats_text ? std::atoi(repeats_text) : 4;
  const std::string refusals[] = {
      Refusal("Output path " + out_ +
              " is in use by another run of "
              "quillfuse!"),
      Refusal("Output path " + out_ + " already contains a database!")};
  for (int i = 0; i < repeats; ++i) {
    SCOPED_TRACE(i);
    fs::remove_all(out_);
    fs::create_directory(out_);
    e2e::ProgramResult results[2];
    std::thread first([&] { results[0] = Run({"-t", "merge", "-v", "0"}); });
    results[1] = Run({"-t", "merge", "-v", "0"});
    first.join();
    int succeeded = 0;
    for (const e2e::ProgramResult &r : results) {
      if (r.status == 0) {
        ++succeeded;
        continue;
      }
      EXPECT_EQ(r.status, 255);
      EXPECT_TRUE(r.out == refusals[0] || r.out == refusals[1]) << r.out;
    }
    EXPECT_EQ(succeeded, 1);
    ExpectAllRowsMerged(true);
  }
}

TEST_F(OutputRootTest, TheSummaryTakesANumberAboveEveryMergedChange) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    bool right;          // whose change lies above its counter
    std::string number;  // that change
    std::string summary;
  };
  const Case kCases[] = {
      // The counters call for 1000, the merged change already has it.
      {"append, rounded", {"-t", "append"}, false, "1000", "2000"},
      // The counters call for 6; the right change follows the left 6.
      {"append, next", {"-t", "append", "-S", "next"}, false, "6", "8"},
      // Offset 10000: right 10000 becomes 20000, where the counters put
      // the summary.
      {"offset", {"-t", "offset"}, true, "10000", "21000"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(NewSources());
    RootBuilder *root = c.right ? right_.get() : left_.get();
    ASSERT_NO_FATAL_FAILURE(Change(root, c.number, "above"));
    const std::string sources[] = {Dump(left_->Dir()), Dump(right_->Dir())};
    fs::remove_all(out_);
    fs::create_directory(out_);
    e2e::ProgramResult r = Run(c.options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Merge details saved to change " + c.summary + "\n"),
              std::string::npos)
        << r.out;
    ExpectAllRowsMerged(true);
    // The merged change keeps its rows; the summary has its own.
    const std::string out = Dump(out_);
    EXPECT_NE(out.find("@db.desc@ " +
                       std::string(c.right ? "20000" : c.number) + " @above@"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("@db.counters@ @change@ @" + c.summary + "@"),
              std::string::npos)
        << out;
    EXPECT_EQ(Dump(left_->Dir()), sources[0]);
    EXPECT_EQ(Dump(right_->Dir()), sources[1]);
  }
}

TEST_F(OutputRootTest, NumbersAndPlacesTheMergeCannotTakeAreRefused) {
  const std::string elsewhere = run_dir_.path() + "/elsewhere";
  fs::create_directory(elsewhere);
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::vector<std::string> options;
    std::string message;
  };
  const Case kCases[] = {
      {"a change at the none value",
       [&] { Change(left_.get(), "9223372036854775807", "last"); },
       {"-t", "merge"},
       "Change 9223372036854775807 of database LEFT"
       " is too large to merge: change numbers must stay below "
       "9223372036854775806."},
      {"a key just below it",
       [&] {
         ASSERT_TRUE(right_->Put(
             "db.change",
             {{"CHchange", "5"}, {"CHkey", "9223372036854775806"}}));
       },
       {"-t", "append"},
       "Change 9223372036854775806 of database RIGHT"
       " is too large to merge: change numbers must stay below "
       "9223372036854775806."},
      {"a counter whose next value is none",
       [&] {
         ASSERT_TRUE(left_->Replay(
             "@pv@ 1 @db.counters@ @change@ @9223372036854775806@ \n"));
       },
       {"-t", "merge"},
       "Counter change of database LEFT"
       " is 9223372036854775806, too large to merge: counters must "
       "stay below 9223372036854775806."},
      {"a counter that passes only with the other side's",
       [&] {
         ASSERT_TRUE(right_->Replay(
             "@pv@ 1 @db.counters@ @change@ @9223372036854775805@ \n"));
       },
       {"-t", "merge"},
       "Counter change of database RIGHT is 9223372036854775805, too large "
       "to merge with the other side's 3: the merged counter would pass "
       "9223372036854775805."},
      {"right review data in a time-based merge",
       [&] {
         for (RootBuilder *root : {left_.get(), right_.get()}) {
           ASSERT_TRUE(root->Put("db.nameval",
                                 {{"COname", "vetra-1"}, {"COvalue", "x"}}));
         }
       },
       {"-t", "merge", "-sb"},
       "The servers being merged contain Vetra data. Only offset or append "
       "type merges\n\tare supported when Vetra data is present.\n"},
      {"right review data alone in a time-based merge",
       [&] {
         ASSERT_TRUE(right_->Put("db.nameval",
                                 {{"COname", "vetra-1"}, {"COvalue", "x"}}));
       },
       {"-t", "merge", "-sr"},
       "The servers being merged contain Vetra data. Only offset or append "
       "type merges\n\tare supported when Vetra data is present.\n"},
      {"review data asked of a side without it",
       [&] {
         ASSERT_TRUE(right_->Put("db.nameval",
                                 {{"COname", "vetra-1"}, {"COvalue", "x"}}));
       },
       {"-t", "append", "-sb"},
       "Data Missing: The server being merged does not contain required left "
       "side vetra data.\n\tOption -sb or -sl is set incorrectly\n"},
      {"an explicit offset past 32 bits",
       nullptr,
       {"-t", "offset", "-o", "3000000000"},
       "Offset 3000000000 given with -o makes the summary changelist and "
       "counter change 6000000000 in the merged database, past 2147483647, "
       "the largest number a server takes while sys.types.allow64 is 0 (its "
       "default). Give a smaller -o."},
      {"a summary archive in another directory",
       [&] {
         ASSERT_TRUE(left_->Put("db.depot", {{"DPname", "depot"},
                                             {"DPtype", "0"},
                                             {"DPmap", elsewhere + "/..."}}));
       },
       {"-t", "merge"},
       "The summary changelist's archive would be written outside the "
       "output root " +
           out_ + ": depot 'depot' maps its files to '" + elsewhere +
           "/...'. Use -S none to merge without the summary changelist."},
      {"a summary archive above the output root",
       [&] {
         ASSERT_TRUE(right_->Put("db.depot", {{"DPname", "depot"},
                                              {"DPtype", "0"},
                                              {"DPmap", "../depot/..."}}));
       },
       {"-t", "merge"},
       "The summary changelist's archive would be written outside the "
       "output root " +
           out_ +
           ": depot 'depot' maps its files to '../depot/...'. Use -S none "
           "to merge without the summary changelist."},
      // The map file is a file of a local depot: the output's depot
      // "depot" (the left side's, else the right side's) of another type
      // holds no such file.
      {"a summary depot that is a graph depot",
       [&] {
         ASSERT_TRUE(
             left_->Replay("@pv@ 2 @db.depot@ @depot@ 7 @@ @depot/...@ @@ \n"));
       },
       {"-t", "offset"},
       "The summary changelist's map file cannot be stored in depot 'depot' "
       "of LEFT: it is a depot of type graph, and only a local depot holds "
       "it. Use -S none to merge without the summary changelist."},
      {"a summary depot that is a stream depot",
       [&] {
         ASSERT_TRUE(right_->Replay(
             "@pv@ 2 @db.depot@ @depot@ 3 @@ @depot/...@ @@ \n"));
       },
       {"-t", "offset"},
       "The summary changelist's map file cannot be stored in depot 'depot' "
       "of RIGHT: it is a depot of type stream, and only a local depot holds "
       "it. Use -S none to merge without the summary changelist."},
      {"a summary depot that is an unload depot",
       [&] {
         ASSERT_TRUE(
             left_->Replay("@pv@ 2 @db.depot@ @depot@ 5 @@ @depot/...@ @@ \n"));
       },
       {"-t", "offset"},
       "The summary changelist's map file cannot be stored in depot 'depot' "
       "of LEFT: it is a depot of type unload, and only a local depot holds "
       "it. Use -S none to merge without the summary changelist."},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(NewSources());
    if (c.prepare) {
      ASSERT_NO_FATAL_FAILURE(c.prepare());
    }
    const std::string sources[] = {Dump(left_->Dir()), Dump(right_->Dir())};
    fs::remove_all(out_);
    fs::create_directory(out_);
    std::ofstream(out_ + "/notes.txt") << "the user's own\n";
    e2e::ProgramResult r = Run(c.options);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find(Refusal(Paths(c.message))), std::string::npos)
        << r.out;
    // Refused before its first row: the root is as the run found it, its
    // lock file gone too, and takes a later run.
    EXPECT_EQ(Listing(out_), (std::set<std::string>{"notes.txt"}));
    EXPECT_EQ(e2e::FileText(out_ + "/notes.txt"), "the user's own\n");
    EXPECT_TRUE(Listing(elsewhere).empty());
    EXPECT_EQ(Dump(left_->Dir()), sources[0]);
    EXPECT_EQ(Dump(right_->Dir()), sources[1]);
  }

  // Without the summary the outside map is no matter; a map into the
  // output root is no refusal.
  ASSERT_NO_FATAL_FAILURE(NewSources());
  ASSERT_TRUE(left_->Put(
      "db.depot",
      {{"DPname", "depot"}, {"DPtype", "0"}, {"DPmap", elsewhere + "/..."}}));
  // Into the root the last refused run left.
  e2e::ProgramResult r = Run({"-t", "merge", "-S", "none"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Listing(elsewhere).empty());
  ExpectAllRowsMerged(false);
}

// An entry of another kind where the run must make a folder or file of its
// own (the summary's archive folders, the lock file, the attachments'
// archive folder) refuses the root before anything is written
// in it, naming the entry; the map file's archive, named by the summary's
// number, before the first row. A folder of the user's own there is used.
TEST_F(OutputRootTest, EntriesWhereTheRunMakesItsOwnAreRefusedUntouched) {
  struct Case {
    std::string name;
    std::function<void()> prepare;            // of the sources
    std::vector<std::string> files, folders;  // in the output root
    std::vector<std::string> options;
    std::string entry, kind;
    // Met once the changes are numbered, under the run's lock: the lock
    // file goes with the run, as after other refusals there.
    bool locked = false;
  };
  const Case kCases[] = {
      {"a file where the summary's depot folder goes",
       nullptr,
       {"depot"},
       {},
       {"-t", "merge"},
       "depot",
       "folder"},
      {"a file further down",
       nullptr,
       {"depot/quillfuse"},
       {"depot"},
       {"-t", "merge"},
       "depot/quillfuse",
       "folder"},
      {"a file where the map file's archive folder goes",
       nullptr,
       {"depot/quillfuse/map.txt,d"},
       {"depot/quillfuse"},
       {"-t", "offset"},
       "depot/quillfuse/map.txt,d",
       "folder"},
      {"a file where a depot map of its own puts the archive",
       [&] {
         ASSERT_TRUE(left_->Put("db.depot", {{"DPname", "depot"},
                                             {"DPtype", "0"},
                                             {"DPmap", out_ + "/arch/..."}}));
       },
       {"arch"},
       {},
       {"-t", "merge"},
       "arch",
       "folder"},
      {"a folder where the lock file goes",
       nullptr,
       {},
       {"quillfuse.lock"},
       {"-t", "merge"},
       "quillfuse.lock",
       "file"},
      {"a file where the attachments' archives go",
       [&] {
         for (RootBuilder *root : {left_.get(), right_.get()}) {
           ASSERT_TRUE(root->Put("db.nameval",
                                 {{"COname", "vetra-1"}, {"COvalue", "x"}}));
         }
         fs::create_directories(right_->Dir() + "/.vetra/attachments");
       },
       {".vetra"},
       {},
       {"-t", "offset", "-sb"},
       ".vetra",
       "folder"},
      {"a folder where the map file's archive goes",
       nullptr,
       {},
       {"depot/quillfuse/map.txt,d/1.1000.gz"},
       {"-t", "merge"},
       "depot/quillfuse/map.txt,d/1.1000.gz",
       "file",
       true},
      // The archive would replace it.
      {"a file where the map file's archive goes",
       nullptr,
       {"depot/quillfuse/map.txt,d/1.1000.gz"},
       {"depot/quillfuse/map.txt,d"},
       {"-t", "merge"},
       "depot/quillfuse/map.txt,d/1.1000.gz",
       "file",
       true},
      // The storage upgrade removes it when it starts, and writes its own
      // there when it finds problems: any entry, even with no problem to
      // log (these sources have none).
      {"a file where the storage upgrade's problem log goes",
       nullptr,
       {"storage_upgrade_errors"},
       {},
       {"-t", "merge"},
       "storage_upgrade_errors",
       "file"},
      {"a folder where the storage upgrade's problem log goes",
       nullptr,
       {"storage_upgrade_errors/notes"},
       {"storage_upgrade_errors"},
       {"-t", "merge", "-S", "none"},
       "storage_upgrade_errors",
       "file"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(NewSources());
    if (c.prepare) {
      ASSERT_NO_FATAL_FAILURE(c.prepare());
    }
    const std::string sources[] = {Dump(left_->Dir()), Dump(right_->Dir())};
    const std::set<std::string> source_names[] = {Listing(left_->Dir()),
                                                  Listing(right_->Dir())};
    fs::remove_all(out_);
    fs::create_directory(out_);
    for (const std::string &folder : c.folders) {
      fs::create_directories(out_ + "/" + folder);
    }
    for (const std::string &file : c.files) {
      std::ofstream(out_ + "/" + file) << "the user's own\n";
    }
    // What lies beside the output root.
    auto beside = [&] {
      std::set<std::string> names;
      for (const std::string &name : Listing(run_dir_.path())) {
        if (name.rfind("out/", 0) != 0) names.insert(name);
      }
      return names;
    };
    const std::set<std::string> before = Listing(out_);
    const std::set<std::string> around = beside();
    const e2e::ProgramResult r = Run(c.options);
    EXPECT_EQ(r.status, 255);
    const std::string refusal =
        Refusal("Output path " + out_ + " holds " + c.entry +
                " where the run must make a " + c.kind + " of its own.");
    // Refused at once, or after the progress lines of the checks and the
    // loading of changes.
    const size_t report = c.locked ? r.out.find("quillfuse error:") : 0;
    EXPECT_EQ(report == std::string::npos ? r.out : r.out.substr(report),
              refusal);
    EXPECT_EQ(r.err, refusal);
    // Nothing written, or nothing left: not even the lock file.
    EXPECT_EQ(Listing(out_), before);
    EXPECT_EQ(beside(), around);
    for (const std::string &file : c.files) {
      EXPECT_EQ(e2e::FileText(out_ + "/" + file), "the user's own\n");
    }
    EXPECT_EQ(Listing(left_->Dir()), source_names[0]);
    EXPECT_EQ(Listing(right_->Dir()), source_names[1]);
    EXPECT_EQ(Dump(left_->Dir()), sources[0]);
    EXPECT_EQ(Dump(right_->Dir()), sources[1]);
  }

  // Without the summary a file named "depot" is no matter; the summary's
  // folders of the user's own are used as they are.
  ASSERT_NO_FATAL_FAILURE(NewSources());
  fs::remove_all(out_);
  fs::create_directory(out_);
  std::ofstream(out_ + "/depot") << "the user's own\n";
  e2e::ProgramResult r = Run({"-t", "merge", "-S", "none"});
  EXPECT_EQ(r.status, 0) << r.out;
  ExpectAllRowsMerged(false);
  fs::remove_all(out_);
  fs::create_directories(out_ + "/depot/quillfuse");
  std::ofstream(out_ + "/depot/quillfuse/notes.txt") << "the user's own\n";
  r = Run({"-t", "merge"});
  EXPECT_EQ(r.status, 0) << r.out;
  ExpectAllRowsMerged(true);
  EXPECT_EQ(e2e::FileText(out_ + "/depot/quillfuse/notes.txt"),
            "the user's own\n");
}

TEST_F(OutputRootTest, AnArchiveMapInsideTheOutputRootIsTaken) {
  for (const std::string &map :
       {std::string("archive/..."), out_ + "/archive/..."}) {
    SCOPED_TRACE(map);
    ASSERT_NO_FATAL_FAILURE(NewSources());
    ASSERT_TRUE(left_->Put(
        "db.depot", {{"DPname", "depot"}, {"DPtype", "0"}, {"DPmap", map}}));
    fs::remove_all(out_);
    fs::create_directory(out_);
    e2e::ProgramResult r = Run({"-t", "merge"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(out_ + "/archive/quillfuse")) << r.out;
  }
}

// The summary's archive goes where the depot "depot" the output holds puts
// it: without -f a right row of that name replaces the left one, with -f
// the left one stays. One outside the output root (another folder, an
// object store) is refused before the first row, and a file already there
// is left as it was; a map is taken as its row spells it.
TEST_F(OutputRootTest, TheSummaryArchiveFollowsTheDepotRowTheOutputHolds) {
  const std::string elsewhere = run_dir_.path() + "/elsewhere";
  const std::string placed = elsewhere + "/quillfuse/map.txt,d/1.1000.gz";
  struct Case {
    std::string name;
    std::string left_map, right_map, right_objaddr;
    std::vector<std::string> options;
    std::string message;  // the refusal; empty for a run that finishes
    std::string archive;  // the folder below the output root it goes in
    int case_mode = 0;
  };
  const std::string outside_message =
      "The summary changelist's archive would be written outside the output "
      "root OUT: depot 'depot' maps its files to '";
  const std::string outside_end =
      "'. Use -S none to merge without the summary changelist.";
  const Case kCases[] = {
      {"an absolute map on the right", "depot/...", elsewhere + "/...", "",
       {"-t", "merge"}, outside_message + elsewhere + "/..." + outside_end,
       ""},
      {"an object store on the right", "depot/...", "depot/...",
       "s3,bucket:archive,region:eu", {"-t", "merge"},
       outside_message + "s3,bucket:archive,region:eu" + outside_end, ""},
      {"an absolute map on the left, a relative one on the right",
       elsewhere + "/...", "archive/...", "", {"-t", "merge"}, "",
       "archive"},
      {"-f keeps the left row", "archive/...", elsewhere + "/...", "",
       {"-t", "merge", "-f"}, "", "archive"},
      {"capitals under case mode 1", "", out_ + "/Archive/...", "",
       {"-t", "merge", "-C", "1"}, "", "Archive", 1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(NewSources(c.case_mode));
    if (!c.left_map.empty()) {
      ASSERT_TRUE(left_->Put("db.depot", {{"DPname", "depot"},
                                          {"DPtype", "0"},
                                          {"DPmap", c.left_map}}));
    }
    ASSERT_TRUE(right_->Put("db.depot", {{"DPname", "depot"},
                                         {"DPtype", "0"},
                                         {"DPmap", c.right_map},
                                         {"DPobjaddr", c.right_objaddr}}));
    fs::remove_all(out_);
    fs::create_directory(out_);
    // The file an archive outside would be written over.
    fs::remove_all(elsewhere);
    fs::create_directories(fs::path(placed).parent_path());
    std::ofstream(placed) << "the user's own\n";
    ASSERT_EQ(::chmod(placed.c_str(), 0644), 0);
    e2e::ProgramResult r = Run(c.options);
    if (!c.message.empty()) {
      EXPECT_EQ(r.status, 255) << r.out;
      EXPECT_NE(r.out.find(Refusal(Paths(c.message))), std::string::npos)
          << r.out;
      EXPECT_TRUE(Listing(out_).empty());
    } else {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(fs::exists(out_ + "/" + c.archive +
                             "/quillfuse/map.txt,d/1.1000.gz"))
          << r.out;
    }
    if (c.case_mode == 1) {
      EXPECT_FALSE(fs::exists(out_ + "/archive")) << r.out;
    }
    EXPECT_EQ(Listing(elsewhere),
              (std::set<std::string>{"quillfuse", "quillfuse/map.txt,d",
                                     "quillfuse/map.txt,d/1.1000.gz"}));
    EXPECT_EQ(e2e::FileText(placed), "the user's own\n");
    struct stat st;
    ASSERT_EQ(::stat(placed.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}

TEST_F(OutputRootTest, AFailedRunSaysItsOutputIsIncompleteAndIsNotRunOver) {
  // A right "db.rev" with a row changed passes the checks and fails
  // mid-merge.
  ASSERT_TRUE(right_->Replay(Revisions("right", 3000)));
  const std::string file = right_->Dir() + "/db.rev";
  const std::string whole = e2e::FileText(file);
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << WithARowChanged(whole);
  e2e::ProgramResult r = Run({"-t", "merge", "-v", "0"});
  EXPECT_EQ(r.status, 255);
  const std::string incomplete = Incomplete(out_);
  ASSERT_GE(r.err.size(), incomplete.size());
  EXPECT_EQ(r.err.substr(r.err.size() - incomplete.size()), incomplete);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << whole;
  r = Run({"-t", "merge", "-v", "0"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out,
            Refusal("Output path " + out_ + " already contains a database!"));
}

// A source whose table file has a row changed passes the checks and fails
// once its table was merged: the report names the root and the table, and
// the output is incomplete. Mended, the source merges into a fresh root.
TEST_F(OutputRootTest, ADamagedSourceIsNamedWithItsTable) {
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    ASSERT_TRUE(
        root->Replay(Revisions(root == left_.get() ? "left" : "right", 3000)));
  }
  for (RootBuilder *damaged : {right_.get(), left_.get()}) {
    RootBuilder *other = damaged == left_.get() ? right_.get() : left_.get();
    SCOPED_TRACE(damaged->Dir());
    const std::string file = damaged->Dir() + "/db.rev";
    const std::string whole = e2e::FileText(file);
    ASSERT_GT(whole.size(), 200000u);
    const std::string cut = WithARowChanged(whole);
    ASSERT_NE(cut, whole);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << cut;
    const std::string kept = Dump(other->Dir());
    fs::remove_all(out_);
    fs::create_directory(out_);

    // The damage is met where the table is read: by the pre-merge check of
    // the files both sides hold, before anything is written (the sides'
    // files are read only as far as they may meet), or by the table's merge.
    e2e::ProgramResult r = Run({"-t", "merge", "-v", "0"});
    EXPECT_EQ(r.status, 255);
    const std::string named =
        "quillfuse error:\n\tReading table db.rev of the " +
        std::string(damaged == left_.get() ? "left" : "right") + " database " +
        damaged->Dir() +
        " failed.\n\tDatabase scan error on db.rev!\n"
        "\tBTree is corrupt!\n";
    const std::string refused =
        "quillfuse error:\n\t1 pre-merge check(s) failed. See the errors "
        "above. Aborting merge.\n";
    if (r.err == refused) {
      EXPECT_EQ(r.out.substr(0, named.size()), named);
      EXPECT_NE(r.out.find(" is damaged: its rows do not add up to the "
                           "checksum its header keeps"),
                std::string::npos)
          << r.out;
      EXPECT_TRUE(Listing(out_).empty());
    } else {
      EXPECT_EQ(r.err.substr(0, named.size()), named);
      EXPECT_TRUE(EndsAsChanged(r.err, file, out_)) << r.err;
      EXPECT_EQ(r.out, r.err);
    }
    EXPECT_EQ(e2e::FileText(file), cut);
    EXPECT_EQ(Dump(other->Dir()), kept);

    std::ofstream(file, std::ios::binary | std::ios::trunc) << whole;
    fs::remove_all(out_);
    fs::create_directory(out_);
    r = Run({"-t", "merge", "-v", "0"});
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectAllRowsMerged(true);
  }
}

// The shell entered its folder through a link (cd lsub, where lsub leads to
// phys/sub): the roots' relative names are made absolute from the folder as
// the shell names it, and every file of the run goes into that output root,
// the one that was checked and locked: its tables, "rejects.jnl" and the
// summary's archive. Nothing where the names lead physically changes.
TEST_F(OutputRootTest, ARunFromALinkedFolderWritesOnlyIntoTheRootItLocked) {
  const std::string base = run_dir_.path();
  fs::create_directories(base + "/phys/sub");
  fs::create_directories(base + "/phys/out");
  std::ofstream(base + "/phys/out/rejects.jnl") << "the user's own\n";
  fs::create_directory_symlink("phys/sub", base + "/lsub");
  fs::create_directory_symlink(left_->Dir(), base + "/left");
  fs::create_directory_symlink(right_->Dir(), base + "/right");
  const std::set<std::string> phys = testkit::TreeContents(base + "/phys");
  const std::string sources[] = {Dump(left_->Dir()), Dump(right_->Dir())};

  // The logical folder, as a shell that entered it by the link says.
  const char *saved = std::getenv("PWD");
  const std::string saved_pwd = saved ? saved : "";
  setenv("PWD", (base + "/lsub").c_str(), 1);
  const e2e::ProgramResult r = e2e::RunMergeIn(base + "/lsub", {"-t", "merge"},
                                               "../left", "../right", "../out");
  if (saved) {
    setenv("PWD", saved_pwd.c_str(), 1);
  } else {
    unsetenv("PWD");
  }
  EXPECT_EQ(r.status, 0) << r.out;
  ExpectAllRowsMerged(true);
  EXPECT_TRUE(fs::exists(out_ + "/depot/quillfuse/map.txt,d/1.1000.gz"))
      << r.out;
  EXPECT_FALSE(fs::exists(out_ + "/quillfuse.lock"));
  EXPECT_EQ(testkit::TreeContents(base + "/phys"), phys);
  EXPECT_EQ(Dump(left_->Dir()), sources[0]);
  EXPECT_EQ(Dump(right_->Dir()), sources[1]);
}

// A source table file that is present but cannot be opened (a link to a
// volume not mounted, a loop of links) is a damaged source, not an empty
// table: the run is refused before its first row, naming the side, the
// root and the table, and the output root is left as it was. Mended, the
// sources merge whole.
TEST_F(OutputRootTest, ASourceTableThatCannotBeOpenedIsRefused) {
  struct Case {
    std::string name;
    bool left;
    std::string target;  // the link's text
    std::string reason;
  };
  const Case kCases[] = {
      {"a link to nothing", false, "/nonexistent-volume/db.rev",
       "No such file or directory"},
      {"a loop of links", true, "db.rev", "Too many levels of symbolic links"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    RootBuilder *damaged = c.left ? left_.get() : right_.get();
    const std::string file = damaged->Dir() + "/db.rev";
    const std::string whole = e2e::FileText(file);
    fs::remove(file);
    fs::create_symlink(c.target, file);
    fs::remove_all(out_);
    fs::create_directory(out_);
    std::ofstream(out_ + "/notes.txt") << "the user's own\n";

    e2e::ProgramResult r = Run({"-t", "merge", "-v", "0"});
    EXPECT_EQ(r.status, 255);
    const std::string named =
        "quillfuse error:\n\tReading table db.rev of the " +
        std::string(c.left ? "left" : "right") + " database " + damaged->Dir() +
        " failed.\n";
    EXPECT_EQ(r.err.rfind(named, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("incomplete"), std::string::npos) << r.err;
    EXPECT_EQ(Listing(out_), std::set<std::string>{"notes.txt"});

    fs::remove(file);
    std::ofstream(file, std::ios::binary) << whole;
    fs::remove(out_ + "/notes.txt");
    r = Run({"-t", "merge", "-v", "0"});
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectAllRowsMerged(true);
  }
}

// Removes the tree below parent's entry name, reaching every entry from its
// folder's descriptor: the paths may be longer than the system takes.
void RemoveTreeAt(int parent, const char *name) {
  const int fd =
      openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    unlinkat(parent, name, 0);
    return;
  }
  std::vector<std::string> names;
  if (DIR *d = fdopendir(dup(fd))) {
    while (const dirent *entry = readdir(d)) {
      const std::string n = entry->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  for (const std::string &n : names) RemoveTreeAt(fd, n.c_str());
  close(fd);
  unlinkat(parent, name, AT_REMOVEDIR);
}

// An output root whose absolute path leaves too little room for a file name
// after it within the system's limit: the run merges, and lets go of its
// lock file as after any whole run.
TEST_F(OutputRootTest, ARootWithALongPathLetsGoOfItsLock) {
  for (const size_t length : {4090u, 4092u, 4094u}) {
    SCOPED_TRACE(length);
    std::string path = run_dir_.path();
    ASSERT_LT(path.size() + 300, length);
    while (path.size() < length) {
      size_t left = length - path.size();
      // Each step adds '/' and a name; the last one must not be left with
      // room for the '/' alone.
      const size_t name = left > 201 ? (left - 201 == 1 ? 199 : 200) : left - 1;
      path += "/" + std::string(name, 'd');
    }
    ASSERT_EQ(path.size(), length);
    fs::create_directories(path);
    const e2e::ProgramResult r =
        Run({"-t", "merge", "-v", "0"}, left_->Dir(), right_->Dir(), path);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("error"), std::string::npos) << r.out;
    const int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    struct stat st;
    EXPECT_EQ(fstatat(dir, "db.rev", &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_NE(fstatat(dir, "quillfuse.lock", &st, AT_SYMLINK_NOFOLLOW), 0);
    close(dir);
    const int top = open(run_dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(top, 0);
    RemoveTreeAt(top, std::string(200, 'd').c_str());
    close(top);
  }
}

// The run's own files are shared as its tables are: every file it writes
// in the output root gets 0666 under the file-creation mask, so that a
// shared folder's group reads "rejects.jnl", the summary's archive and the
// storage upgrade's problem log too.
TEST_F(OutputRootTest, TheRunsFilesFollowTheFileCreationMask) {
  // A shelved revision without archive fields: the storage upgrade logs it
  // in "storage_upgrade_errors".
  ASSERT_TRUE(right_->Put(
      "db.revsh",
      {{"REdfile", "//depot/right/g"}, {"RErev", "1"}, {"REchange", "1"}}));
  for (const mode_t mask : {mode_t{002}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    fs::remove_all(out_);
    fs::create_directory(out_);
    const mode_t saved = umask(mask);
    const e2e::ProgramResult r = Run({"-t", "merge", "-v", "0"});
    umask(saved);
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char *file : {"db.rev", "rejects.jnl",
                             "depot/quillfuse/map.txt,d/1.1000.gz",
                             "storage_upgrade_errors"}) {
      struct stat st;
      ASSERT_EQ(lstat((out_ + "/" + file).c_str(), &st), 0) << file;
      EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << file;
    }
  }
}

// A program's path in the system's folders, or empty.
std::string SystemProgram(const std::string &name) {
  for (const char *dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// Runs a system program; its output when it fails, else empty.
std::string RunSystem(const std::string &dir, const std::string &name,
                      const std::vector<std::string> &args) {
  const std::string program = SystemProgram(name);
  if (program.empty()) return name + " is not installed";
  const e2e::ProgramResult r = e2e::RunProgramIn(dir, program, args, "");
  if (r.failure.empty() && r.status == 0) return "";
  return name + " failed: " + r.failure + r.out + r.err;
}

// A file system whose device runs out of room only when its data is written
// back (an ext4 image, far larger than it can grow, on a small tmpfs,
// through a loop device): every write the run makes is taken, and only the
// last sync learns that the data never reached the device. The run fails,
// says its output is incomplete and lets go of the root. Mounting needs
// root and loop devices; where they are not allowed the test is skipped.
TEST_F(OutputRootTest, AnOutputWhoseLastSyncFailsIsIncomplete) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string backing = run_dir_.path() + "/backing";
  const std::string mounted = run_dir_.path() + "/mounted";
  fs::create_directory(backing);
  fs::create_directory(mounted);
  struct Mounts {
    std::string dir;
    std::vector<std::string> points;
    ~Mounts() {
      for (auto it = points.rbegin(); it != points.rend(); ++it) {
        RunSystem(dir, "umount", {*it});
      }
    }
  } mounts{run_dir_.path(), {}};
  std::string failed =
      RunSystem(run_dir_.path(), "mount",
                {"-t", "tmpfs", "-o", "size=2m", "tmpfs", backing});
  if (!failed.empty()) GTEST_SKIP() << "no tmpfs mount here: " << failed;
  mounts.points.push_back(backing);
  const std::string image = backing + "/image";
  failed = RunSystem(run_dir_.path(), "mkfs.ext4",
                     {"-q", "-F", "-E", "nodiscard", image, "64M"});
  if (!failed.empty()) GTEST_SKIP() << "no ext4 image here: " << failed;
  failed = RunSystem(run_dir_.path(), "mount", {"-o", "loop", image, mounted});
  if (!failed.empty()) GTEST_SKIP() << "no loop device here: " << failed;
  mounts.points.push_back(mounted);

  // Sources whose merge takes far more than the device holds.
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    const std::string side = root == left_.get() ? "left" : "right";
    ASSERT_TRUE(root->Replay(Revisions(side, 20000)));
  }
  const std::string out = mounted + "/out";
  fs::create_directory(out);
  const e2e::ProgramResult r =
      Run({"-t", "merge", "-v", "0"}, left_->Dir(), right_->Dir(), out);
  EXPECT_EQ(r.status, 255) << r.out;
  const std::string incomplete = Incomplete(out);
  ASSERT_GE(r.err.size(), incomplete.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - incomplete.size()), incomplete);
  // Met by the last sync, or by a write once the file system gave up.
  EXPECT_NE(r.err.find("\tWriting table db."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" of database " + out + " failed.\n"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(out + "/quillfuse.lock"));
}

}  // namespace outputroot_test
