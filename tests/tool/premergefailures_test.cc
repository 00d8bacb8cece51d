// One run of the program that fails several pre-merge checks at once: every
// failed check is reported under its own title, the others still run, and
// the run ends with the count of failures before anything is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/checklines.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"

namespace {

constexpr char kStart[] = "Running pre-merge sanity checks...\n";

// The line of a check that failed, its rows and its report, as printed at
// -v 2.
std::string Failed(const std::string &title, const std::string &rows,
                   const std::string &report) {
  return "  " + title + rows + "  FAIL\nquillfuse error:\n\t" + report + "\n";
}

// text with the passed line of title replaced by replacement.
std::string Replace(std::string text, const std::string &title,
                    const std::string &replacement) {
  const std::string line = e2e::Passed(title);
  const size_t at = text.find(line);
  EXPECT_NE(at, std::string::npos) << title;
  if (at != std::string::npos) text.replace(at, line.size(), replacement);
  return text;
}

TEST(PreMergeFailuresTest, ThreeFailedChecksAreAllReportedAndCounted) {
  RootBuilder left, right, out;
  ASSERT_TRUE(left.Ok() && right.Ok() && out.Ok());
  const std::string client = std::to_string('c');
  for (RootBuilder *root : {&left, &right}) {
    ASSERT_TRUE(root->Put("db.counters",
                          {{"COname", "change"}, {"COvalue", "3"}}));
    ASSERT_TRUE(root->Put("db.counters",
                          {{"COname", "upgrade"}, {"COvalue", "60"}}));
    // A client of the same name on both sides.
    ASSERT_TRUE(root->Put("db.domain", {{"DOname", "ws"}, {"DOtype", client}}));
  }
  // Streams, which a merge cannot take.
  ASSERT_TRUE(left.Put("db.stream", {{"STstream", "//s/main"}}));
  // One depot of two types.
  ASSERT_TRUE(left.Put("db.depot", {{"DPname", "main"}, {"DPtype", "0"}}));
  ASSERT_TRUE(right.Put("db.depot", {{"DPname", "main"}, {"DPtype", "4"}}));
  std::string sources[2];
  ASSERT_TRUE(left.Dump(&sources[0]));
  ASSERT_TRUE(right.Dump(&sources[1]));

  const e2e::ProgramResult r = e2e::RunProgram(
      QF_QUILLFUSE,
      {"-y", "-t", "merge", "-v", "2", left.Dir(), right.Dir(), out.Dir()},
      "");
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 255);

  std::string checks = e2e::CheckLines({});
  checks = Replace(checks, "Checking for streams data ... ",
                   Failed("Checking for streams data ... ", "",
                          "The servers being merged contain streams data. "
                          "Only offset type merges\n\tare supported when "
                          "streams data is present.\n"));
  checks = Replace(
      checks, "Checking for domain name collisions ... ",
      Failed("Checking for domain name collisions ... ",
             "Domain conflict: 'ws' (client vs. client)\n",
             "Source servers have domain conflicts and cannot be merged."));
  checks = Replace(checks,
                   "Checking for depot specification type differences ... ",
                   Failed("Checking for depot specification type "
                          "differences ... ",
                          "Depot type conflict: (main vs. main)\n",
                          "Source servers have Depot specification "
                          "conflicts and cannot be merged."));
  const std::string summary =
      "quillfuse error:\n\t3 pre-merge check(s) failed. See the errors "
      "above. Aborting merge.\n";
  const size_t from = r.out.find(kStart);
  ASSERT_NE(from, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(from + sizeof kStart - 1), checks + summary);
  EXPECT_EQ(r.err, summary);

  // Nothing reached the output root, and the sources are as they were.
  std::string written;
  ASSERT_TRUE(out.Dump(&written));
  EXPECT_EQ(written, "");
  std::string after[2];
  ASSERT_TRUE(left.Dump(&after[0]));
  ASSERT_TRUE(right.Dump(&after[1]));
  EXPECT_EQ(after[0], sources[0]);
  EXPECT_EQ(after[1], sources[1]);
}

}  // namespace
