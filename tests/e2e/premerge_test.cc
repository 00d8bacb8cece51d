// The pre-merge checks of whole runs on roots made by the test kit: the
// titles each option set runs, the name collisions that refuse a merge, how
// failures are counted, and the offset check of the offset merge.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/checklines.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"

namespace {

namespace fs = std::filesystem;

// Printed once at the start of the checks. Checks() uses its length to skip past it, so it must
// match the run's output byte for byte, trailing newline included.
constexpr char kStart[] = "Running pre-merge sanity checks...\n";
// Title of the offset merge's counter check. Tests append "  OK", "  OK (increased to N)" or "
// FAIL" to it, because the result is printed on the same line as the title.
constexpr char kOffsetTitle[] =
    "  Checking job and change counters against offset... ";
// Marks the end of the check output: Checks() cuts stdout at the first occurrence of this line
// after kStart.
constexpr char kLoading[] = "Pre-loading merge data...\n";

// Fixture shared by every test here: it owns two source roots and an output root, seeds counters,
// runs the program with Run() and reads back the check block and refusal summary. Tests that need
// other rows or a case mode replace left_ and right_ wholesale, so they must call Counters()
// again.
class PreMergeTest : public testing::Test {
 protected:
  // Runs before each test on the roots built by the member initializers. The left change counter 3
  // and the right change counter 2 are the baseline for every test that does not rebuild the
  // roots.
  void SetUp() override {
    // Stops the test before any Put when either root directory could not be prepared.
    ASSERT_TRUE(left_->Ok() && right_->Ok());
    // ASSERT_NO_FATAL_FAILURE is needed because a failed ASSERT inside Counters returns only from
    // Counters, not from SetUp.
    ASSERT_NO_FATAL_FAILURE(Counters(left_.get(), "3", "0"));
    ASSERT_NO_FATAL_FAILURE(Counters(right_.get(), "2", "0"));
  }

  // A value "0" or "" leaves that counter out.
  static void Counters(RootBuilder *root, const std::string &change,
                       const std::string &job,
                       const std::string &upgrade = "60") {
    // Walks the three counters in a fixed order (change, job, upgrade). Each kept value becomes
    // one db.counters row named by the first element of its pair.
    for (const auto &[name, value] :
         {std::pair<std::string, std::string>{"change", change},
          {"job", job},
          {"upgrade", upgrade}}) {
      // Example: Counters(root, "3", "0") writes change=3 and upgrade=60 but no job row. The
      // upgrade-level test relies on "" to leave the upgrade counter out entirely.
      if (value == "0" || value.empty()) continue;
      // On failure this ASSERT returns from Counters only, so callers wrap the call in
      // ASSERT_NO_FATAL_FAILURE to stop the test.
      ASSERT_TRUE(
          root->Put("db.counters", {{"COname", name}, {"COvalue", value}}));
    }
  }

  // Runs the program with -y on the two sources and a fresh output root.
  e2e::ProgramResult Run(std::vector<std::string> options) {
    // A new output root for each call, so every run writes to an empty directory and
    // ExpectRefused's empty-dump check sees only this run's output.
    out_ = std::make_unique<RootBuilder>();
    EXPECT_TRUE(out_->Ok());
    // Puts -y ahead of the caller's options. The three roots follow them in the order left, right,
    // output, so options must not carry positional arguments.
    options.insert(options.begin(), "-y");
    options.insert(options.end(), {left_->Dir(), right_->Dir(), out_->Dir()});
    // Runs with an empty stdin string. failure and signal are expected to be "" and 0 for every
    // run, refused or not; status is left to each test because refusals exit with 255.
    e2e::ProgramResult r = e2e::RunProgram(QF_QUILLFUSE, options, "");
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.signal, 0);
    return r;
  }

  // What a run printed from its first check to its loading.
  static std::string Checks(const std::string &out) {
    // Example: for the output "x" + kStart + "A\nB\n" + kLoading, from is 1 and the result is
    // "A\nB\n". Without kStart, the marker "<no checks>" is returned so the comparison fails
    // readably.
    const size_t from = out.find(kStart);
    if (from == std::string::npos) return "<no checks>";
    // Searching from `from` ignores any loading line printed before the checks. When no loading
    // line follows, the rest of the output is returned.
    const size_t to = out.find(kLoading, from);
    // sizeof kStart counts the terminating NUL, hence the -1 for the text length L. The length to
    // - from - L is the distance from the end of kStart to the start of kLoading.
    return out.substr(from + sizeof kStart - 1,
                      to == std::string::npos ? std::string::npos
                                              : to - from - sizeof kStart + 1);
  }

  // Returns the root's dump text, recording a non-fatal failure if Dump fails. Tests compare dumps
  // before and after a run to show the sources were only read, and expect an empty output dump
  // when nothing may be written.
  std::string Dump(RootBuilder *root) {
    std::string text;
    EXPECT_TRUE(root->Dump(&text));
    return text;
  }

  // A refused run: status 255, the count on both streams, nothing written.
  void ExpectRefused(const e2e::ProgramResult &r, int count) {
    // count is the number of failed checks; a run with three failing checks is expected to print
    // "3 pre-merge check(s) failed".
    const std::string summary =
        "quillfuse error:\n\t" + std::to_string(count) +
        " pre-merge check(s) failed. See the errors above. Aborting merge.\n";
    EXPECT_EQ(r.status, 255);
    // stderr holds the summary alone, while stdout ends with it after the per-check reports. The
    // ASSERT_GE guards the substr below, which would throw if stdout were shorter than the
    // summary.
    EXPECT_EQ(r.err, summary);
    ASSERT_GE(r.out.size(), summary.size());
    EXPECT_EQ(r.out.substr(r.out.size() - summary.size()), summary);
    // Looks at out_ as set by the latest Run().
    EXPECT_EQ(Dump(out_.get()), "");
  }

  // Built when the fixture is constructed, before SetUp checks Ok() on both roots.
  std::unique_ptr<RootBuilder> left_ = std::make_unique<RootBuilder>();
  std::unique_ptr<RootBuilder> right_ = std::make_unique<RootBuilder>();
  // Null until the first Run(), and replaced by every Run().
  std::unique_ptr<RootBuilder> out_;
};

// Checks the check titles each merge type and list option prints. The two depots have different
// names, so no check fails.
TEST_F(PreMergeTest, TitlesOfEachOptionSet) {
  // Different names keep the depot type check from failing while still giving it rows to compare.
  ASSERT_TRUE(left_->Put("db.depot", {{"DPname", "depot"}, {"DPtype", "0"}}));
  ASSERT_TRUE(right_->Put("db.depot", {{"DPname", "other"}, {"DPtype", "4"}}));
  struct Case {
    std::vector<std::string> options;
    std::string checks;
  };
  // CheckLines builds the expected title block from flags: -cl drops the configuration check, -jl
  // the jobs check, and the offset type adds the offset title. With the default offset the line
  // reads "increased to 10000"; with -o 5000 it is a plain OK. At -v 1 the start line is still
  // printed but nothing lies between it and the loading line, so Checks() yields "".
  const Case kCases[] = {
      {{"-t", "merge", "-v", "2"}, e2e::CheckLines({})},
      {{"-t", "append", "-v", "2", "-cl"},
       e2e::CheckLines({.config = false})},
      {{"-t", "merge", "-v", "2", "-jl"},
       e2e::CheckLines({.jobs = false})},
      {{"-t", "offset", "-v", "2"},
       e2e::CheckLines({.offset = true}) +
           kOffsetTitle + "  OK (increased to 10000)\n"},
      {{"-t", "offset", "-v", "2", "-o", "5000"},
       e2e::CheckLines({.offset = true}) +
           kOffsetTitle + "  OK\n"},
      {{"-t", "merge", "-v", "1"}, ""},
  };
  for (const Case &c : kCases) {
    // Labels failures with the option list, since all cases share one test.
    SCOPED_TRACE(testing::PrintToString(c.options));
    e2e::ProgramResult r = Run(c.options);
    EXPECT_EQ(r.status, 0) << r.out;
    // Compares the whole check block, so an extra, absent or reordered title fails the case.
    EXPECT_EQ(Checks(r.out), c.checks);
    EXPECT_EQ(r.err, "");
  }
}

// Rows put into the left and the right root.
struct Side {
  // Table the row goes into, e.g. "db.depot".
  std::string table;
  // Column values of that one row, passed to RootBuilder::Put as given.
  RootBuilder::Values values;
};

// One collision scenario: rows for each side, extra options, the case mode handed to both
// RootBuilders, and the expected failure text.
struct CollisionCase {
  std::string name;
  std::vector<Side> left, right;
  std::vector<std::string> options;
  // Passed to the RootBuilder constructor for both sides. It is -1 in every case without a -C
  // option, 1 with -C 1 and 0 with -C 0.
  int case_mode;
  // Empty when the run passes.
  std::string title, rows, summary;
};

// Covers each collision check on two roots that share a name. A failing check prints its title,
// one line per conflicting row, FAIL and its error. The run is then refused with a count of one,
// and neither source is changed.
TEST_F(PreMergeTest, NameCollisions) {
  const std::string depot = "Checking for depot specification type differences ... ";
  const std::string domain = "Checking for domain name collisions ... ";
  const std::string keys = "Checking for key name collisions ... ";
  const std::string props = "Checking for property name collisions ... ";
  // Builds a db.domain row with its type given as text.
  auto dom = [](const char *name, const char *type) {
    return Side{"db.domain", {{"DOname", name}, {"DOtype", type}}};
  };
  // std::to_string of a char promotes it to int, so the domain types are character codes written
  // as decimal text: 'd' gives "100", 't' "116" and 'c' "99".
  const std::string d = std::to_string('d'), t = std::to_string('t'),
                    c = std::to_string('c');
  // Passing cases leave title, rows and summary empty. Same-named domains pass here only when both
  // are depots or both are typemaps. A depot against a client fails, as do two clients differing
  // only in case under -C 1. In the three-key case the left-only key is not listed, all three
  // shared keys appear under one title, and the failure still counts once.
  const CollisionCase kCases[] = {
      {"same depot, other type", {{"db.depot", {{"DPname", "main"}, {"DPtype", "0"}}}},
       {{"db.depot", {{"DPname", "main"}, {"DPtype", "4"}}}}, {}, -1, depot,
       "Depot type conflict: (main vs. main)\n",
       "Source servers have Depot specification conflicts and cannot be merged."},
      {"same depot, same type", {{"db.depot", {{"DPname", "main"}, {"DPtype", "4"}}}},
       {{"db.depot", {{"DPname", "main"}, {"DPtype", "4"}}}}, {}, -1, "", "", ""},
      {"depot domains", {dom("main", d.c_str())}, {dom("main", d.c_str())}, {}, -1,
       "", "", ""},
      {"typemap domains", {dom("tm", t.c_str())}, {dom("tm", t.c_str())}, {}, -1,
       "", "", ""},
      {"depot against client", {dom("main", d.c_str())}, {dom("main", c.c_str())},
       {}, -1, domain, "Domain conflict: 'main' (depot vs. client)\n",
       "Source servers have domain conflicts and cannot be merged."},
      {"clients, case folded", {dom("Main", c.c_str())}, {dom("main", c.c_str())},
       {"-C", "1"}, 1, domain, "Domain conflict: 'Main' (client vs. client)\n",
       "Source servers have domain conflicts and cannot be merged."},
      {"clients, case exact", {dom("Main", c.c_str())}, {dom("main", c.c_str())},
       {"-C", "0"}, 0, "", "", ""},
      {"shared repo", {{"db.repo", {{"RPrepo", "//g/r"}}}},
       {{"db.repo", {{"RPrepo", "//g/r"}}}}, {}, -1,
       "Checking for repo specification name collisions ... ",
       "Repo specification conflict: (//g/r vs. //g/r)\n",
       "Source servers have Repo specification conflicts and cannot be merged."},
      {"shared remote", {{"db.remote", {{"RMid", "origin"}}}},
       {{"db.remote", {{"RMid", "origin"}}}}, {}, -1,
       "Checking for remote specification name collisions ... ",
       "Remote specification conflict: (origin vs. origin)\n",
       "Source servers have Remote specification conflicts and cannot be "
       "merged."},
      {"shared server", {{"db.server", {{"SVid", "edge"}}}},
       {{"db.server", {{"SVid", "edge"}}}}, {}, -1,
       "Checking for server specification name collisions ... ",
       "Server specification conflict: (edge vs. edge)\n",
       "Source servers have server specification conflicts and cannot be "
       "merged."},
      {"shared change identity", {{"db.changeidx", {{"CDidentity", "id1"}, {"CDchange", "1"}}}},
       {{"db.changeidx", {{"CDidentity", "id1"}, {"CDchange", "1"}}}}, {}, -1,
       "Checking for ChangeIdentity collisions ... ",
       "ChangeIdentity conflict: (id1 vs. id1)\n",
       "Source servers have ChangeIdentity conflicts and cannot be merged."},
      {"shared ldap", {{"db.ldap", {{"LDname", "corp"}}}},
       {{"db.ldap", {{"LDname", "corp"}}}}, {}, -1,
       "Checking for LDAP specification name collisions ... ",
       "LDAP specification conflict: (corp vs. corp)\n",
       "Source servers have LDAP specification conflicts and cannot be "
       "merged."},
      {"three shared keys",
       {{"db.nameval", {{"COname", "a"}, {"COvalue", "1"}}},
        {"db.nameval", {{"COname", "b"}, {"COvalue", "1"}}},
        {"db.nameval", {{"COname", "c"}, {"COvalue", "1"}}},
        {"db.nameval", {{"COname", "left-only"}, {"COvalue", "1"}}}},
       {{"db.nameval", {{"COname", "a"}, {"COvalue", "2"}}},
        {"db.nameval", {{"COname", "b"}, {"COvalue", "2"}}},
        {"db.nameval", {{"COname", "c"}, {"COvalue", "2"}}}},
       {}, -1, keys,
       "Key conflict: (a vs. a)\nKey conflict: (b vs. b)\nKey conflict: (c vs. c)\n",
       "Source servers have key conflicts and cannot be merged."},
      {"shared vetra key without -s",
       {{"db.nameval", {{"COname", "vetra-1"}, {"COvalue", "1"}}}},
       {{"db.nameval", {{"COname", "vetra-1"}, {"COvalue", "2"}}}}, {}, -1, keys,
       "Key conflict: (vetra-1 vs. vetra-1)\n",
       "Source servers have key conflicts and cannot be merged."},
      {"shared property", {{"db.property", {{"PXname", "ZQ.Vetra.url"}}}},
       {{"db.property", {{"PXname", "ZQ.Vetra.url"}}}}, {}, -1, props,
       "Property conflict: (ZQ.Vetra.url vs. ZQ.Vetra.url)\n",
       "Source servers have property conflicts and cannot be merged."},
  };
  for (const CollisionCase &k : kCases) {
    SCOPED_TRACE(k.name);
    // The SetUp roots are replaced because the case mode is a constructor argument, so the
    // counters must be written again below.
    left_ = std::make_unique<RootBuilder>(k.case_mode);
    right_ = std::make_unique<RootBuilder>(k.case_mode);
    ASSERT_NO_FATAL_FAILURE(Counters(left_.get(), "3", "0"));
    ASSERT_NO_FATAL_FAILURE(Counters(right_.get(), "2", "0"));
    for (const Side &s : k.left) ASSERT_TRUE(left_->Put(s.table, s.values));
    for (const Side &s : k.right) ASSERT_TRUE(right_->Put(s.table, s.values));
    // Dumps are taken after all Puts and before the run, to show afterwards that the run only read
    // the sources.
    const std::string dumps[] = {Dump(left_.get()), Dump(right_.get())};
    std::vector<std::string> options = {"-t", "merge", "-v", "2"};
    // Case options go after the type and level, so e.g. -C 1 is appended last.
    options.insert(options.end(), k.options.begin(), k.options.end());
    e2e::ProgramResult r = Run(options);
    if (k.title.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      // A passing case must print the default title block with every check OK.
      EXPECT_EQ(Checks(r.out), e2e::CheckLines({}));
    } else {
      // The title, the conflict rows and FAIL are printed contiguously, followed by the error
      // header and the case's summary. The find checks this whole sequence in one piece, so
      // interleaved output would fail it.
      EXPECT_NE(r.out.find("  " + k.title + k.rows + "  FAIL\nquillfuse error:\n\t" +
                           k.summary + "\n"),
                std::string::npos)
          << r.out;
      ExpectRefused(r, 1);
    }
    // Sources must dump identically after either outcome.
    EXPECT_EQ(Dump(left_.get()), dumps[0]);
    EXPECT_EQ(Dump(right_.get()), dumps[1]);
  }
}

}  // namespace

namespace {

// Shows three things: checks go on after a failure and the refusal count adds the failures up; the
// user-name check reports its own message without a conflict row; and -v 1 hides titles but keeps
// the reports.
TEST_F(PreMergeTest, FailedChecksAreCounted) {
  // A domain, a depot type and a server shared: three failed checks.
  ASSERT_TRUE(left_->Put("db.domain", {{"DOname", "ws"}, {"DOtype", "99"}}));
  // The same domain row on both sides. "99" is the text std::to_string('c') gives for client
  // domains in NameCollisions.
  ASSERT_TRUE(right_->Put("db.domain", {{"DOname", "ws"}, {"DOtype", "99"}}));
  ASSERT_TRUE(left_->Put("db.depot", {{"DPname", "main"}, {"DPtype", "0"}}));
  ASSERT_TRUE(right_->Put("db.depot", {{"DPname", "main"}, {"DPtype", "4"}}));
  ASSERT_TRUE(left_->Put("db.server", {{"SVid", "edge"}}));
  ASSERT_TRUE(right_->Put("db.server", {{"SVid", "edge"}}));
  e2e::ProgramResult r = Run({"-t", "merge", "-v", "2"});
  // Three checks fail: domain, depot type and server name.
  ExpectRefused(r, 3);
  // Checks after a failing one still run, so the unicode and unload-depot checks report OK despite
  // the failures.
  EXPECT_NE(r.out.find("Checking for unicode...   OK\n"), std::string::npos);
  EXPECT_NE(r.out.find("Checking Unload depots ...  OK\n"), std::string::npos);

  // A shared user: the one message, no line of its own.
  left_ = std::make_unique<RootBuilder>();
  // Both roots are rebuilt so the first part's rows add no failures to the second part.
  right_ = std::make_unique<RootBuilder>();
  ASSERT_NO_FATAL_FAILURE(Counters(left_.get(), "3", "0"));
  ASSERT_NO_FATAL_FAILURE(Counters(right_.get(), "2", "0"));
  ASSERT_TRUE(left_->Put("db.user", {{"USuser", "ann"}}));
  ASSERT_TRUE(right_->Put("db.user", {{"USuser", "ann"}}));
  // bob exists only on the right, so ann is the only shared user.
  ASSERT_TRUE(right_->Put("db.user", {{"USuser", "bob"}}));
  r = Run({"-t", "merge", "-v", "2"});
  // FAIL follows the title directly and no conflict line names the user. The search stops at
  // "Either resolve", so the rest of that message is not pinned down.
  EXPECT_NE(
      r.out.find("  Checking for user name collisions ...   FAIL\n"
                 "quillfuse error:\n\tThe servers being merged contain "
                 "conflicting user names! Either resolve\n"),
      std::string::npos)
      << r.out;
  ExpectRefused(r, 1);
  // At -v 1 no title, only the reports.
  r = Run({"-t", "merge", "-v", "1"});
  // No text containing "Checking" appears at -v 1, though the error and the summary still reach
  // stdout.
  EXPECT_EQ(r.out.find("Checking"), std::string::npos) << r.out;
  ExpectRefused(r, 1);
}

}  // namespace

namespace {

// Corrupts one byte of a right-side db.remote row so that table's read fails inside its own check,
// and shows the next check's result is unaffected.
TEST_F(PreMergeTest, DamagedTableFailsItsCheckOnly) {
  // db.remote has a row only on the right, so without the damage its check would pass.
  ASSERT_TRUE(right_->Put("db.remote", {{"RMid", "origin"}}));
  ASSERT_TRUE(left_->Put("db.server", {{"SVid", "edge"}}));
  ASSERT_TRUE(right_->Put("db.server", {{"SVid", "edge"}}));
  {
    // A byte of the row's data in the root leaf: the table passes what is
    // checked before its rows are read, and its scan ends with rows that
    // do not add up to the header's checksum.
    std::fstream file(right_->Dir() + "/db.remote",
                      std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file);
    // Reads a 16-bit value stored low byte first at file offset 8192 + 24, and uses it as an
    // offset from 8192.
    file.seekg(8192 + 24);
    const int low = file.get();
    const int off = low | (file.get() << 8);
    file.seekg(8192 + off);
    // k and d are read as 4-byte values in host byte order. The chosen byte lies 9 + k + d - 1
    // bytes past 8192 + off. Example: off 100, k 5 and d 3 pick file offset 8192 + 100 + 16.
    uint32_t k = 0, d = 0;
    file.read(reinterpret_cast<char *>(&k), 4);
    file.read(reinterpret_cast<char *>(&d), 4);
    const std::streamoff at = 8192 + off + 9 + k + d - 1;
    file.seekg(at);
    const char byte = static_cast<char>(file.get());
    file.seekp(at);
    // XOR with 0x01 changes only the lowest bit, so the file keeps its size. The fstream closes at
    // the brace, before the run starts.
    file.put(static_cast<char>(byte ^ 0x01));
  }
  e2e::ProgramResult r = Run({"-t", "merge", "-v", "2"});
  // Named with its side and root; the engine's trace line ("page format
  // problem") is left out.
  EXPECT_NE(r.out.find("  Checking for remote specification name collisions "
                       "...   FAIL\nquillfuse error:\n\tReading table "
                       "db.remote of the right database " +
                       right_->Dir() +
                       " failed.\n\tDatabase scan error on db.remote!\n"),
            std::string::npos)
      << r.out;
  // The trace line stays out because no debug level was asked for.
  EXPECT_EQ(r.out.find("page format problem"), std::string::npos) << r.out;
  // The next check's failure is its own, not the damaged table's.
  EXPECT_NE(r.out.find("Server specification conflict: (edge vs. edge)\n"
                       "  FAIL\nquillfuse error:\n\tSource servers"),
            std::string::npos)
      << r.out;
  // A check after both failures still runs and passes.
  EXPECT_NE(r.out.find("  Checking for ChangeIdentity collisions ...   OK\n"),
            std::string::npos);
  // Two failures: the damaged table's check and the server check.
  ExpectRefused(r, 2);
}

}  // namespace

namespace {

// Reads the whole file in binary. A path that does not exist gives "", since the stream fails to
// open and the iterator range is empty.
std::string FileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Shows that -o 0 keeps right rows at their own numbers: rows whose keys the left already holds
// are rejected with one warning each and written to rejects.jnl. The default offset instead moves
// the right side up, so nothing collides.
TEST_F(PreMergeTest, ExplicitZeroOffsetRejectsCollisions) {
  left_ = std::make_unique<RootBuilder>();
  right_ = std::make_unique<RootBuilder>();
  // Left counters are change 7 and job 42; right counters are change 8 and job 43.
  ASSERT_NO_FATAL_FAILURE(Counters(left_.get(), "7", "42"));
  ASSERT_NO_FATAL_FAILURE(Counters(right_.get(), "8", "43"));
  // Change 7 is on both sides and change 8 only on the right. Each change gets a matching db.desc
  // row whose text is the side name, which later shows which side a kept row came from.
  for (const auto &[root, n, side] :
       {std::tuple{left_.get(), "7", "left"}, {right_.get(), "7", "right"},
        {right_.get(), "8", "right"}}) {
    ASSERT_TRUE(root->Put("db.change", {{"CHchange", n}, {"CHkey", n},
                                        {"CHdate", "100"},
                                        {"CHdesc", side}}));
    ASSERT_TRUE(root->Put("db.desc", {{"DEkey", n}, {"DEdesc", side}}));
  }
  // job000042 is on both sides; job000043 is only on the right.
  ASSERT_TRUE(left_->Put("db.job", {{"JOjob", "job000042"}}));
  ASSERT_TRUE(right_->Put("db.job", {{"JOjob", "job000042"}}));
  ASSERT_TRUE(right_->Put("db.job", {{"JOjob", "job000043"}}));
  const std::string dumps[] = {Dump(left_.get()), Dump(right_.get())};

  // -o 0 at -v 1, and the run still exits 0: collisions under -o 0 are warnings, not check
  // failures.
  e2e::ProgramResult r = Run({"-t", "offset", "-o", "0", "-v", "1"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string right = right_->Dir();
  // One warning per colliding right row: change 7, its description row and job000042.
  for (const std::string &warning :
       {"Change 7 of database " + right,
        "A db.desc row of database " + right,
        "Job job000042 of database " + right}) {
    EXPECT_NE(r.out.find("quillfuse warning:\n\t" + warning +
                         " collides with the other side under -o 0. "
                         "Rejecting.\n"),
              std::string::npos)
        << warning << "\n" << r.out;
  }
  // The count 3 matches the three warnings above.
  EXPECT_NE(r.out.find("\t3 row(s) of the right side collided with left "
                       "rows under -o 0 and were written to rejects.jnl.\n"),
            std::string::npos)
      << r.out;
  // The summary changelist (9) follows the highest of both sides.
  const std::string summary = "9 The change below records the re";
  std::vector<std::string> rows;
  ASSERT_TRUE(out_->Rows("db.change", {"CHchange", "CHdesc"}, &rows));
  // The right change 7 is absent from the output and the left one is kept. The right change 8
  // passes through unchanged, since no left row has that number.
  EXPECT_EQ(rows, (std::vector<std::string>{summary, "8 right", "7 left"}));
  ASSERT_TRUE(out_->Rows("db.desc", {"DEkey", "DEdesc"}, &rows));
  ASSERT_EQ(rows.size(), 3u);
  // rfind(..., 0) == 0 tests that rows[0] starts with this text.
  EXPECT_EQ(rows[0].rfind("9 The change below", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1], "8 right");
  EXPECT_EQ(rows[2], "7 left");
  ASSERT_TRUE(out_->Rows("db.job", {"JOjob"}, &rows));
  EXPECT_EQ(rows, (std::vector<std::string>{"job000042", "job000043"}));
  const std::string rejects = FileText(out_->Dir() + "/rejects.jnl");
  // The rejected change row keeps its number 7 and its side's text, and no left row is written to
  // the file.
  EXPECT_NE(rejects.find("@db.change@ 7 7 "), std::string::npos) << rejects;
  EXPECT_NE(rejects.find("@right@"), std::string::npos) << rejects;
  EXPECT_EQ(rejects.find("@left@"), std::string::npos) << rejects;
  // The sources are untouched.
  EXPECT_EQ(Dump(left_.get()), dumps[0]);
  EXPECT_EQ(Dump(right_.get()), dumps[1]);

  // Without -o 0 the right side moves up and nothing collides.
  r = Run({"-t", "offset", "-v", "1"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("collides"), std::string::npos) << r.out;
  // Right changes 7 and 8 become 10007 and 10008, the left 7 stays, and the summary change is
  // 20000.
  ASSERT_TRUE(out_->Rows("db.change", {"CHchange", "CHdesc"}, &rows));
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "20000 The change below records the re", "10008 right",
                      "10007 right", "7 left"}));
  // FileText gives "" for an empty file and for one that was never created, so either passes.
  EXPECT_EQ(FileText(out_->Dir() + "/rejects.jnl"), "");
}

// Runs the offset check with an extra left counter row, covering case folding of the counter name
// and offsets that exceed 32 bits.
TEST_F(PreMergeTest, OffsetCheckEndToEnd) {
  struct Case {
    std::string name;
    int case_mode;
    std::string counter, value;
    std::vector<std::string> options;
    std::string line;
    std::string failure;
  };
  // Under -C 1 the row named "Change" with value 12345 counts and the offset becomes 22000; under
  // -C 0 it does not, and the offset stays 10000. In both failing cases the reported offset is the
  // counter plus 10000. For example, 2147474000 + 10000 = 2147484000, which is above 2147483647,
  // the largest signed 32-bit value.
  const Case kCases[] = {
      {"folded counter name", 1, "Change", "12345", {"-C", "1"},
       "OK (increased to 22000)", ""},
      {"exact counter name", 0, "Change", "12345", {"-C", "0"},
       "OK (increased to 10000)", ""},
      {"counter past 32 bits", 0, "change", "2147474000", {}, "FAIL",
       "Change or job counters of the source servers are too large for an "
       "offset merge: the offset would be 2147484000."},
      {"job past 32 bits", 0, "job", "5000000000", {}, "FAIL",
       "Change or job counters of the source servers are too large for an "
       "offset merge: the offset would be 5000010000."},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    left_ = std::make_unique<RootBuilder>(c.case_mode);
    right_ = std::make_unique<RootBuilder>(c.case_mode);
    ASSERT_NO_FATAL_FAILURE(Counters(left_.get(), "3", "0"));
    ASSERT_NO_FATAL_FAILURE(Counters(right_.get(), "2", "0"));
    // Added after Counters, so the left root holds this row next to change 3.
    ASSERT_TRUE(left_->Put("db.counters",
                           {{"COname", c.counter}, {"COvalue", c.value}}));
    std::vector<std::string> options = {"-t", "offset", "-v", "2"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    e2e::ProgramResult r = Run(options);
    // The title line is checked for every case, passing or failing.
    EXPECT_NE(r.out.find(std::string(kOffsetTitle) + "  " + c.line + "\n"),
              std::string::npos)
        << r.out;
    // Passing cases stop after the title line.
    if (c.failure.empty()) continue;
    const std::string report = "quillfuse error:\n\t" + c.failure + "\n";
    EXPECT_EQ(r.status, 255);
    // stderr holds only this report, without the count summary that ExpectRefused expects.
    EXPECT_EQ(r.err, report);
    EXPECT_EQ(Dump(out_.get()), "");
  }
}

}  // namespace

namespace {

// Every case is refused, because the program accepts only level 60 on both sides; even 59 on both
// fails. The failing upgrade check ends the run before any other check, so the check block is
// exactly the FAIL line and the report.
TEST_F(PreMergeTest, UpgradeLevelsMustMatchTheProgram) {
  struct Case {
    std::string left, right;  // "" for no counter
    std::string shown;
  };
  // An empty right value writes no upgrade counter and is shown as 0. 4294967356 is 2^32 + 60, so
  // a reading cut to 32 bits would see 60; the case expects the full value shown and a refusal.
  const Case kCases[] = {
      {"60", "59", "left=60, right=59"},
      {"59", "59", "left=59, right=59"},
      {"60", "", "left=60, right=0"},
      {"4294967356", "60", "left=4294967356, right=60"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.shown);
    left_ = std::make_unique<RootBuilder>();
    right_ = std::make_unique<RootBuilder>();
    ASSERT_NO_FATAL_FAILURE(Counters(left_.get(), "3", "0", c.left));
    ASSERT_NO_FATAL_FAILURE(Counters(right_.get(), "2", "0", c.right));
    e2e::ProgramResult r = Run({"-t", "merge", "-v", "2"});
    const std::string report = "quillfuse error:\n\tVersion mismatch: " +
                               c.shown + ", quillfuse=60. Aborting!\n";
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, report);
    // An exact comparison: nothing else may be printed between the start line and the loading line
    // or the end.
    EXPECT_EQ(Checks(r.out), std::string("  Checking database upgrade "
                                             "levels ...   FAIL\n") +
                                 report);
    EXPECT_EQ(Dump(out_.get()), "");
  }
}

// Covers data that some merge types cannot take: streams, Lindry counters, a .pelleth depot,
// unicode and server configuration rows, unload depots and unloaded clients. A passing case needs
// only status 0. A failing case prints its title, FAIL and its message, and is refused with a
// count of one.
TEST_F(PreMergeTest, DataTheMergeTypesCannotTake) {
  // As in NameCollisions, the types are character codes as decimal text; 'C' gives "67".
  const std::string d = std::to_string('d'), c = std::to_string('c'),
                    unloaded = std::to_string('C');
  // The message when only offset merges may take the data.
  auto only_offset = [](const std::string &what) {
    return "The servers being merged contain " + what +
           " data. Only offset type merges\n\tare supported when " + what +
           " data is present.\n";
  };
  auto offset_or_append = [](const std::string &what) {
    return "The servers being merged contain " + what +
           " data. Only offset or append type merges\n\tare supported when " +
           what + " data is present.\n";
  };
  // Used where the data sits on the right under a type that the left-side cases accept: "right
  // lindry, offset", "right pelleth, append" and "right unloaded client, offset".
  auto conflict = [](const std::string &what) {
    return "Data Conflict: The servers being merged contain " + what +
           " data. Please see the\n\t'Limitations' section of the Quillfuse "
           "documentation for further details on how\n\tto proceed.\n";
  };
  // Expected when one side holds a configuration row and neither -cl nor -cr is given.
  const std::string config =
      "The servers being merged contain server configuration data! Please "
      "specify\n\twhich database to take server configuration data from by "
      "supplying the\n\t-cl or -cr option on the quillfuse command line.\n";
  auto cfg = [](const char *name) {
    return Side{"db.config", {{"CFsname", "any"}, {"CFname", name}, {"CFvalue", "1"}}};
  };
  auto counter = [](const char *name) {
    return Side{"db.counters", {{"COname", name}, {"COvalue", "1"}}};
  };
  auto depot = [](const char *name, const char *type) {
    return Side{"db.depot", {{"DPname", name}, {"DPtype", type}}};
  };
  auto domain = [](const char *name, const std::string &type) {
    return Side{"db.domain", {{"DOname", name}, {"DOtype", type}}};
  };
  struct Case {
    std::string name;
    std::vector<Side> left, right;
    std::vector<std::string> options;
    std::string title, message;  // empty: passes
  };
  const Side stream{"db.stream", {{"STstream", "//s/main"}}};
  // The unicode case passes -cl so the configuration check is satisfied and only the unicode check
  // fails. The Lindry, Pelleth and unload titles end in "..." without a trailing space, so the
  // expected text must keep that spacing.
  const Case kCases[] = {
      {"left stream, merge", {stream}, {}, {"-t", "merge"},
       "Checking for streams data ... ", only_offset("streams")},
      {"right stream, append", {}, {stream}, {"-t", "append"},
       "Checking for streams data ... ", only_offset("streams")},
      {"streams on both sides, offset", {stream}, {stream}, {"-t", "offset"},
       "", ""},
      {"left lindry, merge", {counter("lindrySalt")}, {}, {"-t", "merge"},
       "Checking for Lindry data ...", offset_or_append("Lindry")},
      {"left lindry, append", {counter("lindrySpaceID")}, {}, {"-t", "append"},
       "", ""},
      {"right lindry, offset", {}, {counter("lindryMetadataLevel")},
       {"-t", "offset"}, "Checking for Lindry data ...", conflict("Lindry")},
      {"left pelleth, merge", {depot(".pelleth", "0")}, {}, {"-t", "merge"},
       "Checking for Pelleth data ...", offset_or_append("Pelleth")},
      {"left pelleth, offset", {depot(".pelleth", "0")}, {}, {"-t", "offset"},
       "", ""},
      {"right pelleth, append", {}, {depot(".pelleth", "0")}, {"-t", "append"},
       "Checking for Pelleth data ...", conflict("Pelleth")},
      {"unicode on one side", {cfg("unicode")}, {}, {"-t", "merge", "-cl"},
       "Checking for unicode... ",
       "Can't merge a unicode database with a non-unicode database!"},
      {"one configuration row", {}, {cfg("monitor")}, {"-t", "merge"},
       "Checking for server configuration data... ", config},
      {"one configuration row, -cl", {}, {cfg("monitor")},
       {"-t", "merge", "-cl"}, "", ""},
      {"two unicode rows each", {cfg("unicode"), cfg("monitor")},
       {cfg("unicode"), cfg("monitor")}, {"-t", "merge"}, "", ""},
      {"same unload depot", {depot("unload", "5")}, {depot("unload", "5")},
       {"-t", "merge"}, "", ""},
      {"different unload depots", {depot("unload", "5")},
       {depot("archive-unload", "5")}, {"-t", "merge"},
       "Checking Unload depots ...",
       "The servers being merged contain unload depots with different names. "
       "Servers cannot\n\tbe merged. Please see the 'Limitations' section of "
       "the Quillfuse documentation for\n\tfurther details on how to "
       "proceed.\n"},
      {"left unloaded client, append", {domain("ws", unloaded)}, {},
       {"-t", "append"}, "Checking Unload depots ...",
       only_offset("unloaded client")},
      {"left unloaded client, offset", {domain("ws", unloaded)}, {},
       {"-t", "offset"}, "", ""},
      {"right unloaded client, offset", {}, {domain("ws", unloaded)},
       {"-t", "offset"}, "Checking Unload depots ...",
       conflict("unload depot stream or client")},
  };
  for (const Case &k : kCases) {
    SCOPED_TRACE(k.name);
    left_ = std::make_unique<RootBuilder>();
    right_ = std::make_unique<RootBuilder>();
    ASSERT_NO_FATAL_FAILURE(Counters(left_.get(), "3", "0"));
    ASSERT_NO_FATAL_FAILURE(Counters(right_.get(), "2", "0"));
    for (const Side &s : k.left) ASSERT_TRUE(left_->Put(s.table, s.values));
    for (const Side &s : k.right) ASSERT_TRUE(right_->Put(s.table, s.values));
    std::vector<std::string> options = k.options;
    // -v 2 follows the case's options so that titles are printed.
    options.insert(options.end(), {"-v", "2"});
    e2e::ProgramResult r = Run(options);
    if (k.title.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      continue;
    }
    EXPECT_NE(r.out.find("  " + k.title + "  FAIL\nquillfuse error:\n\t" +
                         k.message + "\n"),
              std::string::npos)
        << r.out;
    ExpectRefused(r, 1);
  }
}

}  // namespace

namespace {

// Title of the job naming check, with its two leading spaces.
constexpr char kNamingTitle[] = "  Checking job naming scheme ... ";
// Printed under the error header, yet the runs that show it still exit 0 and print no refusal
// summary.
constexpr char kNamingWarning[] =
    "quillfuse error:\n\tNot all jobs use the standard Quillmar naming "
    "convention.\n\tThe merge will continue, but conflicting job names may "
    "cause\n\tproblems later on.\n";

// Job names outside the scheme make the naming check show FAIL and this warning, yet the merge
// still completes.
TEST_F(PreMergeTest, JobNamesOutsideTheSchemeWarnOnly) {
  struct Case {
    std::vector<std::string> left, right;
    bool warns;
  };
  // "job" alone passes, as do names of job followed by six digits. The three warning cases, one of
  // them the capitalised "Job000003", warn whichever side they are on.
  const Case kCases[] = {
      {{"job000001", "job000002"}, {"job000007"}, false},
      {{"job"}, {}, false},
      {{"job000001", "fix-login"}, {}, true},
      {{"job000001"}, {"jobX"}, true},
      {{}, {"Job000003"}, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.left) + " " +
                 testing::PrintToString(c.right));
    left_ = std::make_unique<RootBuilder>();
    right_ = std::make_unique<RootBuilder>();
    // Both sides have job counter 9.
    ASSERT_NO_FATAL_FAILURE(Counters(left_.get(), "3", "9"));
    ASSERT_NO_FATAL_FAILURE(Counters(right_.get(), "2", "9"));
    for (const std::string &job : c.left) {
      ASSERT_TRUE(left_->Put("db.job", {{"JOjob", job}}));
    }
    for (const std::string &job : c.right) {
      ASSERT_TRUE(right_->Put("db.job", {{"JOjob", job}}));
    }
    const std::string before = Dump(left_.get()) + Dump(right_.get());
    e2e::ProgramResult r = Run({"-t", "merge", "-v", "2"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string naming =
        kNamingTitle + std::string(c.warns ? "  FAIL\n" : "  OK\n") +
        (c.warns ? kNamingWarning : "");
    // Searches within the check block only, so the warning must come out between the start and
    // loading lines.
    EXPECT_NE(Checks(r.out).find(naming), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pre-merge check(s) failed"), std::string::npos);
    EXPECT_EQ(Dump(left_.get()) + Dump(right_.get()), before);
  }
}

}  // namespace

namespace {

// Covers the jobspec compatibility check. With jobs on both sides, no stored spec on either side
// or the same spec on both passes, while a spec on one side only or two different specs fail. A
// side without jobs imposes nothing, and a stored spec that does not parse fails with the parser's
// message.
TEST_F(PreMergeTest, JobsAndTheirSpecification) {
  // Spec text as stored in db.bodtext. custom and other each append one field after it, both with
  // code 106 but with different names.
  const std::string kDefault =
      "Job;code:101;rq;len:32;;"
      "Status;code:102;type:select;rq;len:10;pre:open;val:open/suspended/"
      "closed;;"
      "User;code:103;rq;len:32;pre:$user;;"
      "Date;code:104;type:date;ro;len:20;pre:$now;;"
      "Description;code:105;type:text;rq;pre:$blank;;";
  // A db.bodtext row keyed "job" that holds a spec text.
  auto spec = [](const std::string &text) {
    return Side{"db.bodtext", {{"BTkey", "job"},
                               {"BTattr", "0"},
                               {"BTbulk", "0"},
                               {"BTtext", text}}};
  };
  auto job = [](const char *name) {
    return Side{"db.job", {{"JOjob", name}}};
  };
  const Side custom = spec(kDefault + "Severity;code:106;len:10;;");
  const Side other = spec(kDefault + "Area;code:106;len:10;;");
  const std::string conflict =
      "Jobspec conflict: both servers have jobs, but they do not share\n\tthe "
      "same jobspec.  Either resolve this situation, or delete\n\tall jobs "
      "from one of the servers before trying again.";
  struct Case {
    std::string name;
    std::vector<Side> left, right;
    std::string loaded;   // when the run passes
    std::string message;  // when it is refused
  };
  // In the first case both sides hold job000001, yet "2 jobs" are loaded, so same-named jobs each
  // count.
  const Case kCases[] = {
      {"both, no stored spec", {job("job000001")}, {job("job000001")},
       "  Loaded and sorted 2 jobs\n", ""},
      {"both, same custom spec", {job("job000001"), custom},
       {job("job000002"), custom}, "  Loaded and sorted 2 jobs\n", ""},
      {"both, custom spec on one side", {job("job000001"), custom},
       {job("job000001")}, "", conflict},
      {"both, different custom specs", {job("job000001"), custom},
       {job("job000001"), other}, "", conflict},
      {"right only, left spec differs", {custom},
       {job("job000001"), job("job000002")}, "  Loaded and sorted 2 jobs\n",
       ""},
      {"stored spec that does not parse", {job("job000001"),
       spec("Job;code:101;type:bogus;;")}, {job("job000001")}, "",
       "Unknown type 'bogus' for field 'Job'."},
  };
  for (const Case &k : kCases) {
    SCOPED_TRACE(k.name);
    left_ = std::make_unique<RootBuilder>();
    right_ = std::make_unique<RootBuilder>();
    // Job counter 2 on both sides.
    ASSERT_NO_FATAL_FAILURE(Counters(left_.get(), "3", "2"));
    ASSERT_NO_FATAL_FAILURE(Counters(right_.get(), "2", "2"));
    for (const Side &s : k.left) ASSERT_TRUE(left_->Put(s.table, s.values));
    for (const Side &s : k.right) ASSERT_TRUE(right_->Put(s.table, s.values));
    const std::string before = Dump(left_.get()) + Dump(right_.get());
    e2e::ProgramResult r = Run({"-t", "merge", "-v", "2"});
    // Sources are compared before the outcome branches, so passing and refused cases both check
    // them.
    EXPECT_EQ(Dump(left_.get()) + Dump(right_.get()), before);
    if (k.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("  Checking jobspec compatibility ...   OK\n"),
                std::string::npos);
      EXPECT_NE(r.out.find(k.loaded), std::string::npos) << r.out;
      continue;
    }
    EXPECT_NE(r.out.find("  Checking jobspec compatibility ...   FAIL\n"
                         "quillfuse error:\n\t" + k.message + "\n"),
              std::string::npos)
        << r.out;
    ExpectRefused(r, 1);
  }
}

}  // namespace

namespace {

// Vetra key data on the left without a mode option: the check prints a warning inline after its
// title, then OK, and the run completes.
TEST_F(PreMergeTest, CodeReviewDataWithoutAModeWarnsOnly) {
  ASSERT_TRUE(left_->Put("db.nameval", {{"COname", "vetra-review-1"},
                                        {"COvalue", "x"}}));
  e2e::ProgramResult r = Run({"-t", "merge", "-v", "2"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The warning sits between the title and OK on stdout, and stderr stays empty.
  EXPECT_NE(Checks(r.out).find(
                "  Checking for Vetra data ...quillfuse warning:\n\tWill not "
                "merge Vetra data found on the left side.\n  OK\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace

namespace {

// Enough changes that "db.change" has inner pages to damage.
std::string ManyChanges() {
  // Changes 1 to 1000, each with its key equal to its number and its dates equal to 1000000000 +
  // n. The space before each newline is part of the row text.
  std::string journal;
  for (int n = 1; n <= 1000; ++n) {
    const std::string c = std::to_string(n);
    const std::string date = std::to_string(1000000000 + n);
    journal += "@pv@ 7 @db.change@ " + c + " " + c + " @ws@ @bob@ " + date +
               " 1 @change " + c + "@ @//depot/...@ @@ @@ " + date + " " +
               date + " @@ \n";
  }
  return journal;
}

// Inverts 64 bytes spread over the latter half of the file.
void FlipLatterHalf(const std::string &path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  const size_t size = fs::file_size(path);
  for (size_t i = 0; i < 64; ++i) {
    // Example: for a 65536-byte file the first flipped byte is at 32768, each next one 512 bytes
    // further on, and the last at 65024. Multiplying before dividing keeps the spread even when
    // the size is not a multiple of 128.
    const size_t at = size / 2 + i * (size / 2) / 64;
    file.seekg(at);
    const char byte = static_cast<char>(file.get());
    file.seekp(at);
    // ~ inverts every bit of the byte, unlike the single-bit XOR in DamagedTableFailsItsCheckOnly.
    file.put(static_cast<char>(~byte));
  }
}

// A source the run cannot read, met as the roots open or in the checks: the
// failure names the side, the root and the table (or the root alone when it
// cannot be entered), the engine's trace lines stay out of a run that asked
// for no debug level, and nothing is written.
TEST_F(PreMergeTest, ASourceThatCannotBeReadIsNamedWithItsSideAndTable) {
  // One journal replayed into both roots gives them identical rows.
  const std::string journal = ManyChanges();
  // Root is not stopped by file permissions, so the unreadable-table case needs another user to
  // see the denial.
  const bool as_root = getuid() == 0;
  const char kSetpriv[] = "/usr/bin/setpriv";

  struct Case {
    const char *label;
    bool left;          // the left root is damaged, else the right one
    const char *table;  // the table named; null: the root alone
    // Damages the root (its directory); returns what the engine says.
    std::function<std::string(const std::string &)> damage;
    bool in_checks;  // met by a check, else as the roots open
    bool unreadable = false;
  };
  // Only the flipped-bytes case is met during the checks; the others fail as the roots open. In
  // the absent-root case, damage receives the root path plus "/nonexist". remove_all finds nothing
  // there, and that path is then given to the program.
  const Case kCases[] = {
      {"a table cut to 0 bytes", false, "db.change",
       [](const std::string &dir) {
         fs::resize_file(dir + "/db.change", 0);
         return std::string(
             "\tDatabase open error on db.change!\n\tBTree is corrupt!\n");
       },
       false},
      {"a directory for a table", true, "db.desc",
       [](const std::string &dir) {
         fs::remove(dir + "/db.desc");
         fs::create_directory(dir + "/db.desc");
         return std::string(
             "\tDatabase open error on db.desc!\n\tBTree "
             "db.desc is not a regular file\n");
       },
       false},
      {"an unreadable table", false, "db.counters",
       [](const std::string &dir) {
         fs::permissions(dir + "/db.counters", fs::perms::none);
         return std::string(
             "\tDatabase open error on db.counters!\n\topen: db.counters: "
             "Permission denied\n");
       },
       false, true},
      {"a missing root", false, nullptr,
       [](const std::string &dir) {
         fs::remove_all(dir);
         return "\tchdir: " + dir + ": No such file or directory\n";
       },
       false},
      {"flipped bytes in the latter part of a table", false, "db.change",
       [](const std::string &dir) {
         FlipLatterHalf(dir + "/db.change");
         return std::string(
             "\tDatabase scan error on db.change!\n\tInternal BTree system "
             "failure!\n\tBTree is corrupt!\n");
       },
       true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.label);
    left_ = std::make_unique<RootBuilder>();
    right_ = std::make_unique<RootBuilder>();
    ASSERT_NO_FATAL_FAILURE(Counters(left_.get(), "1000", "0"));
    ASSERT_NO_FATAL_FAILURE(Counters(right_.get(), "1000", "0"));
    ASSERT_TRUE(left_->Replay(journal));
    ASSERT_TRUE(right_->Replay(journal));
    RootBuilder *damaged = c.left ? left_.get() : right_.get();
    RootBuilder *other = c.left ? right_.get() : left_.get();
    // Dump of the undamaged side, compared after the run.
    const std::string kept = Dump(other);
    // A missing root is named as the user gave it.
    const std::string path =
        c.table ? damaged->Dir() : damaged->Dir() + "/nonexist";
    // The damage is applied to the chosen path and returns the engine's lines expected after the
    // naming line.
    const std::string engine = c.damage(path);

    out_ = std::make_unique<RootBuilder>();
    ASSERT_TRUE(out_->Ok());
    // -y and -t merge without -v. The damaged side gets path in its position.
    std::vector<std::string> args = {"-y",
                                     "-t",
                                     "merge",
                                     c.left ? path : left_->Dir(),
                                     c.left ? right_->Dir() : path,
                                     out_->Dir()};
    std::string program = QF_QUILLFUSE;
    // Only when the test runs as root does the unreadable case go through setpriv; without setpriv
    // the case is skipped.
    if (c.unreadable && as_root) {
      // Root reads every file: the run drops to nobody's user instead.
      if (!fs::exists(kSetpriv)) continue;
      for (const std::string &dir : {left_->Dir(), right_->Dir()}) {
        // Both roots get group and other read and execute so user 65534 can reach them, while the
        // damaged table itself stays without permissions.
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec |
                                 fs::perms::others_read |
                                 fs::perms::others_exec);
      }
      // setpriv takes its own options, then the program and its arguments, so the quillfuse
      // arguments follow QF_QUILLFUSE.
      args.insert(args.begin(), {"--reuid", "65534", "--regid", "65534",
                                 "--clear-groups", QF_QUILLFUSE});
      program = kSetpriv;
    }
    // Started where nobody's user may enter, as the run goes back there.
    const e2e::ProgramResult r = e2e::RunProgramIn("/", program, args, "");
    // An ASSERT, so a failure to start does not leave the remaining expectations running on an
    // empty result.
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(r.status, 255) << r.out;
    const std::string side = c.left ? "left" : "right";
    // With a table, the line names the table, side and root; for an absent root it names only the
    // side and root.
    const std::string named =
        c.table ? "Reading table " + std::string(c.table) + " of the " + side +
                      " database " + path + " failed.\n"
                : "Opening the " + side + " database " + path + " failed.\n";
    const std::string report = "quillfuse error:\n\t" + named + engine;
    // A failure in the checks goes through the refusal path with its count. One met as the roots
    // open ends the run with the report as the whole of both stdout and stderr.
    if (c.in_checks) {
      EXPECT_NE(Checks(r.out).find(report), std::string::npos) << r.out;
      ExpectRefused(r, 1);
    } else {
      EXPECT_EQ(r.err, report);
      EXPECT_EQ(r.out, report);
    }
    // Engine trace lines are not printed without a debug level.
    for (const char *trace :
         {"retrievekeydata failure", "cursor dump", "Node Page"}) {
      EXPECT_EQ(r.out.find(trace), std::string::npos) << r.out;
    }
    EXPECT_EQ(Dump(other), kept);
    // Left as found, the lock file of a run that took it gone too.
    EXPECT_TRUE(fs::is_empty(out_->Dir()));
  }
}

// The engine's trace lines are shown where a debug level was asked for.
TEST_F(PreMergeTest, TraceLinesOfADamagedTableShowAtADebugLevel) {
  // Only the right root is damaged; the left keeps its SetUp contents.
  ASSERT_TRUE(right_->Replay(ManyChanges()));
  FlipLatterHalf(right_->Dir() + "/db.change");
  // The environment file sits beside the right root, named after that root's directory with
  // ".enviro" added.
  const std::string enviro = right_->Dir() + "/../" +
                             fs::path(right_->Dir()).filename().string() +
                             ".enviro";
  std::ofstream(enviro) << "db=1\n";
  // Set only around this one run and removed right after, so later tests run without it.
  setenv("ZQENVIRO", enviro.c_str(), 1);
  // No -v here, so the trace comes from the environment file, not from verbosity.
  const e2e::ProgramResult r = Run({"-t", "merge"});
  unsetenv("ZQENVIRO");
  fs::remove(enviro);
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("retrievekeydata failure\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Reading table db.change of the right database " +
                       right_->Dir() + " failed."),
            std::string::npos)
      << r.out;
}

}  // namespace

namespace {

// A table file a source should hold at its upgrade level and does not is
// named with the root; the run goes on, the table read as empty. Retired
// tables ("db.archive" and the rest), which no root of the level holds, are
// not named.
TEST_F(PreMergeTest, TableFilesASourceLacksAreNamed) {
  // One db.rev row is replayed into the right root before its db.rev file is removed, so the
  // merged db.rev must lack that row.
  ASSERT_TRUE(right_->Replay(
      "@pv@ 10 @db.rev@ @//depot/r/f@ 1 0 0 1 1000000001 1000000001 "
      "00000000000000000000000000000000 0 0 1 @depot/r/f,v@ @1.1@ 0 \n"));
  // The left root loses two table files.
  for (const char *gone : {"db.desc", "db.view"}) {
    fs::remove(left_->Dir() + "/" + gone);
  }
  fs::remove(right_->Dir() + "/db.rev");
  // Dumps are taken after the removal, so afterwards they show the run created no table files in
  // the sources.
  const std::string left_kept = Dump(left_.get());
  const std::string right_kept = Dump(right_.get());

  e2e::ProgramResult r = Run({"-t", "merge", "-v", "2"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The warnings follow the upgrade-level check, one per side, left first. The left list names
  // db.view before db.desc, not in removal order.
  const std::string warnings =
      "  Checking database upgrade levels ...   OK\n"
      "quillfuse warning:\n\tThe left database " +
      left_->Dir() +
      " lacks table files a database at upgrade level 60 holds: db.view, "
      "db.desc. They are merged as empty tables.\n"
      "quillfuse warning:\n\tThe right database " +
      right_->Dir() +
      " lacks table files a database at upgrade level 60 holds: db.rev. "
      "They are merged as empty tables.\n";
  // Compared as a prefix of the check block, so the checks that follow are not pinned down.
  EXPECT_EQ(Checks(r.out).substr(0, warnings.size()), warnings) << r.out;
  EXPECT_EQ(r.err, "");
  // Merged as before: the lacking tables add nothing.
  std::vector<std::string> rows;
  ASSERT_TRUE(out_->Rows("db.rev", {"REdfile"}, &rows));
  // Zero, because the removed file took the row with it.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "//depot/r/f"), 0);
  EXPECT_EQ(Dump(left_.get()), left_kept);
  EXPECT_EQ(Dump(right_.get()), right_kept);

  // Sources that lack nothing: no warning.
  left_ = std::make_unique<RootBuilder>();
  right_ = std::make_unique<RootBuilder>();
  ASSERT_NO_FATAL_FAILURE(Counters(left_.get(), "3", "0"));
  ASSERT_NO_FATAL_FAILURE(Counters(right_.get(), "2", "0"));
  // The same setup SetUp gives, rebuilt because the first part changed the roots.
  r = Run({"-t", "merge", "-v", "2"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
}

}  // namespace
