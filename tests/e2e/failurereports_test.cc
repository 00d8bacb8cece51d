// What a failed run says: each reason once, in the words of the failure,
// never a line about the program's own handling of it. Sources damaged
// where the pre-merge checks or the table merge read them, and a limit on
// open files met at each point in turn as the output root is made.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "tests/e2e/mergeroots.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"

namespace failurereports_test {

namespace fs = std::filesystem;

// The report lines (tab-indented) that a run's output holds more than once
// within one report.
std::set<std::string> RepeatedLines(const std::string &output) {
  std::set<std::string> repeated;
  std::set<std::string> seen;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '\t') {
      seen.clear();  // a new report's header
      continue;
    }
    if (!seen.insert(line).second) repeated.insert(line);
  }
  return repeated;
}

// Jobs with texts on both sides (so that the job specifications are
// compared), and a change whose description spans many pages.
std::string Journal(const std::string &side, int jobs) {
  std::string text =
      "@pv@ 1 @db.counters@ @change@ @2@ \n"
      "@pv@ 1 @db.counters@ @upgrade@ @60@ \n"
      "@pv@ 1 @db.counters@ @job@ @" +
      std::to_string(jobs) + "@ \n";
  for (int n = 1; n <= 2; ++n) {
    text += "@pv@ 7 @db.change@ " + std::to_string(n) + " " +
            std::to_string(n) + " @ws@ @bob@ 1700000300 1 @" + side +
            "@ @//depot/...@ @@ @@ 1700000300 1700000300 @@ \n";
    std::string description = side + " change " + std::to_string(n);
    // Change 1's description runs over many overflow pages.
    if (n == 1) {
      for (int i = 0; i < 20000; ++i) description += " " + std::to_string(i);
    }
    text += "@pv@ 1 @db.desc@ " + std::to_string(n) + " @" + description +
            "@ \n";
  }
  for (int n = 1; n <= jobs; ++n) {
    char name[16];
    std::snprintf(name, sizeof(name), "job%06d", n);
    text += "@pv@ 1 @db.job@ @" + std::string(name) + "@ @" + side +
            "u@ 1 0 @" + side + " job@ \n";
    text += "@pv@ 1 @db.bodtext@ @" + std::string(name) + "@ 105 0 @" + side +
            " job text of " + name + ", long enough to fill pages@ \n";
  }
  return text;
}

class FailureReportsTest : public testing::Test {
 protected:
  void SetUp() override {
    left_ = std::make_unique<RootBuilder>(0);
    right_ = std::make_unique<RootBuilder>(0);
    ASSERT_TRUE(left_->Ok() && right_->Ok());
    ASSERT_TRUE(left_->Replay(Journal("l", 800)));
    ASSERT_TRUE(right_->Replay(Journal("r", 600)));
  }

  e2e::ProgramResult Run(const std::string &left, const std::string &out,
                         const e2e::RunConditions &conditions = {}) {
    e2e::RunConditions watched = conditions;
    watched.seconds = 300;
    e2e::ProgramResult r = e2e::RunProgramUnder(
        run_dir_.path(), QF_QUILLFUSE,
        {"-y", "-t", "merge", left, right_->Dir(), out}, watched);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.signal, 0) << r.out << r.err;
    return r;
  }

  std::string Fresh(const std::string &name) {
    const std::string dir = run_dir_.path() + "/" + name;
    fs::create_directory(dir);
    return dir;
  }

  e2e::TempDir run_dir_;
  std::unique_ptr<RootBuilder> left_;
  std::unique_ptr<RootBuilder> right_;
};

// A damaged left table read by the pre-merge checks (the job texts, where
// the job specification is looked up) or by the table merge (an overflow
// chain of a description): the run is refused or left incomplete with the
// table, its side and the engine's reason, each once; no line says that an
// error was handed on to another read.
TEST_F(FailureReportsTest, ADamagedSourceIsToldOnceWithoutInternalLines) {
  struct Case {
    std::string name;
    std::string table;
    // Damages the copy of the table file at path.
    void (*damage)(const std::string &path);
    std::string first;  // the report's first line after its header
  };
  const Case kCases[] = {
      {"the job texts cut at 16384 bytes", "db.bodtext",
       [](const std::string &path) { fs::resize_file(path, 16384); },
       "Reading table db.bodtext of the left database LEFT failed."},
      {"a page of a description's overflow chain overwritten", "db.desc",
       [](const std::string &path) {
         std::fstream file(path, std::ios::in | std::ios::out |
                                     std::ios::binary);
         file.seekp(5 * 8192 + 8);
         const std::string garbage(16, '\x5a');
         file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
       },
       "Reading table db.desc of the left database LEFT failed."},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(&c - kCases);
    const std::string left = run_dir_.path() + "/left-" + n;
    fs::copy(left_->Dir(), left, fs::copy_options::recursive);
    ASSERT_GT(fs::file_size(left + "/" + c.table), 6u * 8192);
    c.damage(left + "/" + c.table);
    const std::string out = Fresh("out-" + n);
    const e2e::ProgramResult r = Run(left, out);
    EXPECT_EQ(r.status, 255) << r.out;
    std::string first = c.first;
    first.replace(first.find("LEFT"), 4, left);
    // A check's refusal is reported on standard output alone.
    EXPECT_NE(r.out.find("quillfuse error:\n\t" + first + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("already set with an error"), std::string::npos)
        << r.out;
    EXPECT_EQ(RepeatedLines(r.out), std::set<std::string>{}) << r.out;
  }
}

// ulimit -n met at each point in turn as the run opens its roots and makes
// the output's tables and files: every reason is told once (the rejects
// journal's failure named once, not by each step that met it).
TEST_F(FailureReportsTest, AnOpenFileLimitIsToldOnceWhereverItIsMet) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime takes descriptors of its own in the program (a
  // pipe to probe memory when it first checks an object's type, the
  // symbolizer's sockets): with none left it reports a fault of its own.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  auto run_under = [&](rlim_t files) {
    e2e::RunConditions limited;
    limited.resource = RLIMIT_NOFILE;
    limited.value = files;
    return Run(left_->Dir(), Fresh("out-" + std::to_string(files)), limited);
  };
  // The least limit that takes the whole run.
  rlim_t low = 8, high = 4096;
  const e2e::ProgramResult whole = run_under(high);
  if (whole.status == 125 && whole.out.empty()) {
    GTEST_SKIP() << "the open-file limit cannot be set to " << high;
  }
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  while (high - low > 1) {
    const rlim_t mid = low + (high - low) / 2;
    if (run_under(mid).status == 0) {
      high = mid;
    } else {
      low = mid;
    }
  }
  // Just below it the last files of the output root find no descriptor.
  for (rlim_t files = high - 1; files + 8 > high; --files) {
    SCOPED_TRACE(std::to_string(files) + " files");
    const e2e::ProgramResult r = run_under(files);
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.err.find(": Too many open files\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(RepeatedLines(r.err), std::set<std::string>{}) << r.err;
  }
}

}  // namespace failurereports_test
