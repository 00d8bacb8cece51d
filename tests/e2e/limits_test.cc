// Runs under the limits a user sets with ulimit: a file-size limit makes the
// write past it fail as a full disk does, and an address-space limit makes
// memory run out; either way the run ends with a report and status 255, the
// lock file removed once tables were made, the output root left as it was
// found before the first row or called incomplete after it; and a rerun
// once the limit is gone gives what a run that never failed gives.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/mergeroots.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"

namespace limits_test {

namespace fs = std::filesystem;
using e2e::Listing;

std::string Journal(const std::string &side, int revisions) {
  return e2e::RevisionsJournal(side, 1, revisions);
}

std::string Dump(const std::string &dir) { return e2e::DumpWithoutUpgrades(dir); }

std::string Incomplete(const std::string &out) {
  return "\tOutput path " + out +
         " is incomplete: remove it before running quillfuse again.\n";
}

class LimitsTest : public testing::Test {
 protected:
  void MakeSources(int revisions) {
    left_ = std::make_unique<RootBuilder>(0);
    right_ = std::make_unique<RootBuilder>(0);
    ASSERT_TRUE(left_->Ok() && right_->Ok());
    ASSERT_TRUE(left_->Replay(Journal("left", revisions)));
    ASSERT_TRUE(right_->Replay(Journal("right", revisions)));
    const std::string reference = Fresh("reference");
    const e2e::ProgramResult r = Run(reference, {});
    ASSERT_EQ(r.status, 0) << r.out;
    reference_ = Dump(reference);
  }

  std::string Fresh(const std::string &name) {
    const std::string dir = run_dir_.path() + "/" + name;
    fs::create_directory(dir);
    return dir;
  }

  // Without summary, the run as quiet as it goes and with no summary
  // changelist; with it, as a user runs it.
  e2e::ProgramResult Run(const std::string &out,
                         const e2e::RunConditions &conditions,
                         bool summary = false) {
    e2e::RunConditions watched = conditions;
    watched.seconds = 300;
    std::vector<std::string> args = {"-y", "-t", "merge"};
    if (!summary) args.insert(args.end(), {"-S", "none", "-v", "0"});
    args.insert(args.end(), {left_->Dir(), right_->Dir(), out});
    e2e::ProgramResult r = e2e::RunProgramUnder(run_dir_.path(), QF_QUILLFUSE,
                                                args, watched);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.signal, 0) << r.out << r.err;
    return r;
  }

  // After a run that failed: the lock file goes once tables were made;
  // before the first row the root is as it was found (but for the lock
  // file) and takes the run again, after it the root is called incomplete
  // and a fresh root takes the run.
  void ExpectRerunGivesTheMerge(const std::string &out, bool incomplete) {
    std::set<std::string> names = Listing(out);
    if (incomplete) {
      EXPECT_EQ(names.count("quillfuse.lock"), 0u);
      const e2e::ProgramResult again = Run(out, {});
      EXPECT_EQ(again.status, 255);
      EXPECT_EQ(again.out, "quillfuse error:\n\tOutput path " + out +
                               " already contains a database!\n");
      const std::string fresh = Fresh("fresh-" + std::to_string(++fresh_));
      EXPECT_EQ(Run(fresh, {}).status, 0);
      EXPECT_TRUE(Dump(fresh) == reference_);
      return;
    }
    names.erase("quillfuse.lock");
    EXPECT_EQ(names, std::set<std::string>{"notes.txt"});
    EXPECT_EQ(e2e::FileText(out + "/notes.txt"), "the user's own\n");
    const e2e::ProgramResult again = Run(out, {});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(Dump(out) == reference_);
  }

  e2e::TempDir run_dir_;
  std::unique_ptr<RootBuilder> left_;
  std::unique_ptr<RootBuilder> right_;
  std::string reference_;
  int fresh_ = 0;
};

// ulimit -f: a write past the limit fails (EFBIG) instead of ending the
// process, and is reported as a full disk is, the system's reason named.
TEST_F(LimitsTest, AFileSizeLimitFailsTheWriteAsAFullDiskDoes) {
  ASSERT_NO_FATAL_FAILURE(MakeSources(3000));
  uintmax_t largest = 0;
  for (const auto &entry :
       fs::directory_iterator(run_dir_.path() + "/reference")) {
    if (entry.is_regular_file()) largest = std::max(largest, entry.file_size());
  }
  struct Case {
    std::string name;
    rlim_t bytes;
    bool begun;  // the limit is met after the first row
  };
  const Case kCases[] = {
      {"the first page of a table", 4096, false},
      {"half-way through the largest table", largest / 2, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string out = Fresh("out-" + std::to_string(&c - kCases));
    std::ofstream(out + "/notes.txt") << "the user's own\n";
    e2e::RunConditions limited;
    limited.resource = RLIMIT_FSIZE;
    limited.value = c.bytes;
    const e2e::ProgramResult r = Run(out, limited);
    EXPECT_EQ(r.status, 255) << r.out;
    // The report on standard error, and last on standard output.
    EXPECT_EQ(r.err.rfind("quillfuse error:\n\tWriting table db.", 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find(": File too large\n"), std::string::npos) << r.err;
    ASSERT_GE(r.out.size(), r.err.size());
    EXPECT_EQ(r.out.substr(r.out.size() - r.err.size()), r.err);
    const bool incomplete = r.err.find(Incomplete(out)) != std::string::npos;
    EXPECT_EQ(incomplete, c.begun) << r.err;
    ExpectRerunGivesTheMerge(out, incomplete);
  }
}

// ulimit -f met as the output root is written out, after the summary
// changelist was made: the run never says the merge details were saved,
// and the failed write-back is told as the write it is, naming the table
// and the output root.
TEST_F(LimitsTest, AFileSizeLimitMetAsTheOutputIsWrittenOut) {
  ASSERT_NO_FATAL_FAILURE(MakeSources(3000));
  const uintmax_t rev_size =
      fs::file_size(run_dir_.path() + "/reference/db.rev");
  const std::string out = Fresh("out");
  e2e::RunConditions limited;
  limited.resource = RLIMIT_FSIZE;
  limited.value = rev_size / 2;
  const e2e::ProgramResult r = Run(out, limited, true);
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.out.find("Saving merge details to changelist...\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Merge details saved"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "quillfuse error:\n\tWriting table db.rev of database " +
                       out + " failed.\n\tDatabase write error on db.rev!\n"
                       "\tWriteFile: " + out + "/db.rev: File too large\n" +
                       Incomplete(out));
  EXPECT_EQ(Listing(out).count("quillfuse.lock"), 0u);
}

// ulimit -v low enough that memory runs out as the program starts, before
// its entry point (the tables' layouts are built by static initialisers)
// or before it opens a root: the run says that memory ran out, or that the
// interrupt watcher could not start, and leaves the output root as it found
// it. Below the band the system cannot even load the program.
TEST_F(LimitsTest, MemoryThatRunsOutAtStartUpIsReportedAsSuch) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's runtime cannot run under an "
                  "address-space limit";
#endif
  ASSERT_NO_FATAL_FAILURE(MakeSources(10));
  auto run_under = [&](rlim_t bytes, const std::string &out) {
    std::ofstream(out + "/notes.txt") << "the user's own\n";
    e2e::RunConditions limited;
    limited.resource = RLIMIT_AS;
    limited.value = bytes;
    return Run(out, limited);
  };
  // The program itself never ends with 127: that is the system's loader,
  // or an exec that found no room.
  auto loaded = [](const e2e::ProgramResult &r) {
    return !(r.status == 127 && r.out.empty());
  };
  // The least limit (to 64 KB) under which the system loads the program.
  rlim_t low = 1 << 20, high = 256 << 20;
  ASSERT_TRUE(loaded(run_under(high, Fresh("probe-high"))));
  while (high - low > (64 << 10)) {
    const rlim_t mid = low + (high - low) / 2;
    if (loaded(run_under(mid, Fresh("probe-" + std::to_string(mid))))) {
      high = mid;
    } else {
      low = mid;
    }
  }
  // From there up by a quarter megabyte at a time, past where the program
  // has room to start.
  const std::string kOutOfMemory =
      "quillfuse error:\n\tThe run ran out of memory.\n";
  const std::string kNoWatcher =
      "quillfuse error:\n\tThe thread that takes interrupts could not start (";
  for (rlim_t bytes = high; bytes < high + (6 << 20); bytes += 256 << 10) {
    SCOPED_TRACE(std::to_string(bytes >> 10) + " KB");
    const std::string out = Fresh("out-" + std::to_string(bytes));
    const e2e::ProgramResult r = run_under(bytes, out);
    if (!loaded(r)) continue;
    if (r.status == 0) {
      EXPECT_TRUE(Dump(out) == reference_);
      continue;
    }
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    const bool out_of_memory = r.err.rfind(kOutOfMemory, 0) == 0;
    EXPECT_TRUE(out_of_memory || r.err.rfind(kNoWatcher, 0) == 0)
        << "stdout:\n" << r.out << "stderr:\n" << r.err;
    // Said last on standard output too.
    ASSERT_GE(r.out.size(), r.err.size());
    EXPECT_EQ(r.out.substr(r.out.size() - r.err.size()), r.err);
    std::set<std::string> names = Listing(out);
    if (r.err.find(Incomplete(out)) != std::string::npos) {
      EXPECT_EQ(names.count("quillfuse.lock"), 0u);
      continue;
    }
    names.erase("quillfuse.lock");
    EXPECT_EQ(names, std::set<std::string>{"notes.txt"});
  }
}

// ulimit -v: memory runs out somewhere in the run. Whatever allocation meets
// it, the run says that memory ran out (never that a sound source or table
// is damaged or unsupported) and ends as after any failure.
TEST_F(LimitsTest, MemoryThatRunsOutIsReportedAsSuch) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's runtime cannot run under an "
                  "address-space limit";
#endif
  ASSERT_NO_FATAL_FAILURE(MakeSources(20000));
  int failed = 0;
  for (const rlim_t megabytes : {20, 30, 40, 50, 60, 80}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    const std::string out = Fresh("out-" + std::to_string(megabytes));
    std::ofstream(out + "/notes.txt") << "the user's own\n";
    e2e::RunConditions limited;
    limited.resource = RLIMIT_AS;
    limited.value = megabytes << 20;
    const e2e::ProgramResult r = Run(out, limited);
    if (r.status == 0) {
      EXPECT_TRUE(Dump(out) == reference_);
      continue;
    }
    ++failed;
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    if (r.err.rfind("quillfuse error:\n\tThe thread that takes interrupts "
                    "could not start (",
                    0) == 0) {
      // A limit too low for even the interrupt watcher's stack: refused
      // before anything is written.
      EXPECT_EQ(Listing(out), std::set<std::string>{"notes.txt"});
      continue;
    }
    EXPECT_EQ(
        r.err.rfind("quillfuse error:\n\tThe run ran out of memory.\n", 0), 0u)
        << r.out << r.err;
    for (const char *wrong : {"corrupt", "not supported", "check(s) failed"}) {
      EXPECT_EQ(r.out.find(wrong), std::string::npos) << r.out;
    }
    ExpectRerunGivesTheMerge(out,
                             r.err.find(Incomplete(out)) != std::string::npos);
  }
  EXPECT_GT(failed, 0) << "no limit was low enough";
}

}  // namespace limits_test
