// The numbers of the merged database as its server reads them: every counter
// that hands out changes, jobs or traitlots stands at or above the numbers
// the output holds, and no number passes the largest a server of default
// settings takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/mergeroots.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"

namespace {

using e2e::Rows;


// One side's changelist (number, date) with a client and a description.
std::string ChangeLine(int number, int date, const std::string &desc) {
  const std::string n = std::to_string(number);
  return "@pv@ 7 @db.change@ " + n + " " + n + " @ws@ @bob@ " +
         std::to_string(date) + " 1 @" + desc +
         "@ @//depot/...@ @@ @@ 1700000100 1700000100 @@ \n";
}

// A revision of file in change, with traitlot.
std::string RevLine(const std::string &file, int change, int traitlot) {
  return "@pv@ 10 @db.rev@ @" + file + "@ 1 0 0 " + std::to_string(change) +
         " 1700000100 1700000100 00000000000000000000000000000000 10 " +
         std::to_string(traitlot) + " 0 @" + file + "@ @1.1@ 0 \n";
}

class OutputNumbersTest : public e2e::MergeRootsTest {
 protected:
  // The options as one line, for a case's trace.
  static std::string Shown(const std::vector<std::string> &options) {
    std::string shown;
    for (const std::string &o : options) shown += o + " ";
    return shown;
  }
  // A run with options into a fresh output root, printing warnings and
  // errors only.
  e2e::ProgramResult RunQuietly(std::vector<std::string> options) {
    NewOutput();
    options.insert(options.end(), {"-v", "0"});
    return Run(options);
  }
  // The output's counters that hand out numbers, as "name value".
  Rows NumberCounters() {
    Rows kept;
    for (const std::string &row : OutRows("db.counters", {"COname", "COvalue"})) {
      for (const char *name : {"change ", "maxCommitChange ", "job ", "traits "}) {
        if (row.rfind(name, 0) == 0) kept.push_back(row);
      }
    }
    return kept;
  }
};

// Each side holds "traits" 2 and traitlots 1 and 2, each named by a
// revision; every merge type numbers the four lots 1 to 4. The left side's
// "job" counter lags its job000003; the right side's "change" counter lags
// its changes 3 and 4 and its "job" counter its job000005.
TEST_F(OutputNumbersTest, CountersCoverTheNumbersTheOutputHolds) {
  std::string left =
      "@pv@ 1 @db.counters@ @change@ @2@ \n"
      "@pv@ 1 @db.counters@ @upgrade@ @60@ \n"
      "@pv@ 1 @db.counters@ @traits@ @2@ \n"
      "@pv@ 1 @db.counters@ @job@ @1@ \n" +
      ChangeLine(1, 1700000100, "l1") + ChangeLine(2, 1700000300, "l2") +
      RevLine("//depot/l/a", 1, 1) + RevLine("//depot/l/b", 2, 2) +
      "@pv@ 1 @db.traits@ 1 @owner@ 0 7 bC1hbGljZQ \n"
      "@pv@ 1 @db.traits@ 2 @owner@ 0 5 bC1ib2I \n";
  std::string right =
      "@pv@ 1 @db.counters@ @change@ @2@ \n"
      "@pv@ 1 @db.counters@ @upgrade@ @60@ \n"
      "@pv@ 1 @db.counters@ @traits@ @2@ \n"
      "@pv@ 1 @db.counters@ @job@ @2@ \n" +
      ChangeLine(3, 1700000200, "r3") + ChangeLine(4, 1700000400, "r4") +
      RevLine("//depot/r/a", 3, 1) + RevLine("//depot/r/b", 4, 2) +
      "@pv@ 1 @db.traits@ 1 @owner@ 0 7 bC1hbGljZQ \n"
      "@pv@ 1 @db.traits@ 2 @owner@ 0 5 bC1ib2I \n";
  ASSERT_TRUE(left_->Replay(left));
  ASSERT_TRUE(right_->Replay(right));
  for (const char *job : {"job000001", "job000003"}) {
    ASSERT_TRUE(left_->Put("db.job", {{"JOjob", job}}));
  }
  for (const char *job : {"job000004", "job000005"}) {
    ASSERT_TRUE(right_->Put("db.job", {{"JOjob", job}}));
  }

  struct Case {
    std::vector<std::string> options;
    std::string change, job;  // "maxCommitChange" is "change"
  };
  const Case kCases[] = {
      // Changes 1-4 by date; jobs job000001-job000004.
      {{"-t", "merge"}, "1000", "1000"},
      {{"-t", "merge", "-S", "next"}, "5", "4"},
      // Right changes 3 and 4 follow the left 2; right jobs 4 and 5 follow
      // the left 3: the counter formula gives 4.
      {{"-t", "append", "-S", "next"}, "5", "5"},
      {{"-t", "offset"}, "20000", "20000"},
      // Both sides keep their numbers; the formula gives 3 for each.
      {{"-t", "offset", "-o", "0", "-S", "none"}, "4", "5"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(Shown(c.options));
    const e2e::ProgramResult r = RunQuietly(c.options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Rows lots;
    for (const std::string &row : OutRows("db.rev", {"REdfile", "REtraitlot"})) {
      if (row.find("/quillfuse/") == std::string::npos) lots.push_back(row);
    }
    EXPECT_EQ(lots, (Rows{"//depot/l/a 1", "//depot/l/b 2", "//depot/r/a 3",
                          "//depot/r/b 4"}));
    EXPECT_EQ(NumberCounters(),
              (Rows{"change " + c.change, "job " + c.job,
                    "maxCommitChange " + c.change, "traits 4"}));
  }
}

// A stream's record and its template lines may name changes their side
// never held (here above the side's own counter): without a mapping the
// numbers stay, moved with the right side's numbers, and the counter and the
// summary changelist pass them as they pass the changes.
TEST_F(OutputNumbersTest, CountersPassTheChangesStreamRowsKeep) {
  ASSERT_TRUE(left_->Replay("@pv@ 1 @db.counters@ @change@ @2@ \n"
                            "@pv@ 1 @db.counters@ @upgrade@ @60@ \n" +
                            ChangeLine(1, 1700000100, "l1") +
                            ChangeLine(2, 1700000300, "l2")));
  ASSERT_TRUE(right_->Replay(
      "@pv@ 1 @db.counters@ @change@ @4@ \n"
      "@pv@ 1 @db.counters@ @upgrade@ @60@ \n" +
      ChangeLine(3, 1700000200, "r3") + ChangeLine(4, 1700000400, "r4") +
      "@pv@ 3 @db.stream@ @//streams/rmain@ @none@ @r main@ 1 0 7 0 0 0 0 0 "
      "0 \n"
      "@pv@ 3 @db.template@ @//streams/rmain@ 8 0 @none@ 0 0 @old/...@ "
      "@//streams/rmain/old/...@ @9@ \n"));
  struct Case {
    std::vector<std::string> options;
    std::string kept;     // the stream's change, the template's two
    std::string counter;  // the output's "change" and "maxCommitChange"
  };
  const Case kCases[] = {
      // The right side moves by 10000; its changes become 10003 and 10004.
      {{"-t", "offset", "-S", "next"}, "10007 10008 10009", "10010"},
      {{"-t", "offset"}, "10007 10008 10009", "20000"},
      // Both sides keep their numbers.
      {{"-t", "offset", "-o", "0", "-S", "none"}, "7 8 9", "9"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(Shown(c.options));
    const e2e::ProgramResult r = RunQuietly(c.options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Rows stream = OutRows("db.stream", {"STchange"});
    const Rows lines = OutRows("db.template", {"TVchange", "TVcmap"});
    ASSERT_EQ(stream.size(), 1u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(stream[0] + " " + lines[0], c.kept);
    EXPECT_EQ(NumberCounters(), (Rows{"change " + c.counter,
                                      "maxCommitChange " + c.counter}));
    if (c.options.back() == "none") continue;
    EXPECT_EQ(OutRows("db.change", {"CHchange"}).front(), c.counter);
  }
}

// Five changes a side, change counters 5: -o is accepted up to the offset
// whose counters (and summary changelist) reach the limit, and refused from
// the next one on, naming -o and the limit, with nothing written. The
// "change" counter is twice the offset in every summary mode but "next",
// where it is the right counter plus the offset plus 1.
TEST_F(OutputNumbersTest, OffsetsAtTheLimit) {
  std::string left =
      "@pv@ 1 @db.counters@ @change@ @5@ \n"
      "@pv@ 1 @db.counters@ @upgrade@ @60@ \n";
  std::string right = left;
  for (int n = 1; n <= 5; ++n) {
    left += ChangeLine(n, 1700000100 + n, "l");
    right += ChangeLine(n, 1700000200 + n, "r");
  }
  ASSERT_TRUE(left_->Replay(left));
  ASSERT_TRUE(right_->Replay(right));

  struct Case {
    std::string offset;
    std::vector<std::string> summary;  // -S, or none for the default
    std::string counter;               // the output's "change" counter
    std::string refusal;               // what passes; "" when accepted
  };
  const std::string kSummary = "the summary changelist and counter change ";
  const Case kCases[] = {
      {"1073741823", {}, "2147483646", ""},
      {"1073741824", {}, "", kSummary + "2147483648"},
      {"1073741823", {"-S", "none"}, "2147483646", ""},
      {"1073741824", {"-S", "none"}, "", "counter change 2147483648"},
      {"2147483641", {"-S", "next"}, "2147483647", ""},
      {"2147483642", {"-S", "next"}, "", kSummary + "2147483648"},
      // The issue's offsets: right change 5 would become 2147483648.
      {"2147483643", {}, "", kSummary + "4294967286"},
      {"2147483643", {"-S", "next"}, "", kSummary + "2147483649"},
      {"2147483000", {}, "", kSummary + "4294966000"},
      {"3000000000", {"-S", "none"}, "", "counter change 6000000000"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.offset + (c.summary.empty() ? "" : " -S " + c.summary[1]));
    NewOutput();
    std::vector<std::string> options = {"-t", "offset", "-o", c.offset,
                                        "-v", "0"};
    options.insert(options.end(), c.summary.begin(), c.summary.end());
    const e2e::ProgramResult r = Run(options);
    if (!c.refusal.empty()) {
      EXPECT_EQ(r.status, 255) << r.out;
      EXPECT_EQ(r.err, "quillfuse error:\n\tOffset " + c.offset +
                           " given with -o makes " + c.refusal +
                           " in the merged database, past 2147483647, the "
                           "largest number a server takes while "
                           "sys.types.allow64 is 0 (its default). Give a "
                           "smaller -o.\n");
      EXPECT_EQ(e2e::Dump(out_->Dir()), "");
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string highest =
        std::to_string(5 + std::stoll(c.offset));
    Rows changes = OutRows("db.change", {"CHchange"});
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.front(), c.summary.empty() || c.summary[1] != "none"
                                   ? c.counter
                                   : highest);
    EXPECT_EQ(NumberCounters(),
              (Rows{"change " + c.counter, "maxCommitChange " + c.counter}));
  }
}

// Past the limit under every merge type, refused before anything is
// written: counters the formulas take past it, a right change -o moves past
// it while the counters stay below, a source's counter already past it; an
// offset raised to clear the counters blames them, as it always did.
TEST_F(OutputNumbersTest, NumbersPastTheLimitAreRefusedBeforeWriting) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string left, right;  // journal text beyond the sides' one change
    std::string failure;
  };
  const std::string kServer =
      ", past 2147483647, the largest number a server takes while "
      "sys.types.allow64 is 0 (its default).";
  const Case kCases[] = {
      {"change counters summed",
       {"-t", "merge"},
       "@pv@ 1 @db.counters@ @change@ @2000000000@ \n",
       "@pv@ 1 @db.counters@ @change@ @200000000@ \n",
       "The merged database would hold the summary changelist and counter "
       "change 2200001000" +
           kServer},
      {"job counters summed",
       {"-t", "append", "-S", "none"},
       "@pv@ 1 @db.counters@ @job@ @2147483000@ \n",
       "@pv@ 1 @db.counters@ @job@ @1000@ \n",
       "The merged database would hold counter job 2147485000" + kServer},
      {"a source's traits counter",
       {"-t", "merge"},
       "",
       "@pv@ 1 @db.counters@ @traits@ @3000000000@ \n",
       "The merged database would hold counter traits 3000000000" + kServer},
      {"a right change above its counter",
       {"-t", "offset", "-o", "1073741823"},
       "",
       ChangeLine(1100000000, 1700000300, "r"),
       "Offset 1073741823 given with -o makes change 2173741823 in the "
       "merged database" +
           kServer.substr(0, kServer.size() - 1) + ". Give a smaller -o."},
      {"a change a right stream keeps",
       {"-t", "offset", "-o", "1073741823"},
       "",
       "@pv@ 3 @db.stream@ @//streams/rmain@ @none@ @r main@ 1 0 1100000000 "
       "0 0 0 0 0 0 \n",
       "Offset 1073741823 given with -o makes change 2173741823 in the "
       "merged database" +
           kServer.substr(0, kServer.size() - 1) + ". Give a smaller -o."},
      {"an offset raised past it",
       {"-t", "offset"},
       "@pv@ 1 @db.counters@ @change@ @1073732000@ \n",
       "",
       "Change or job counters of the source servers are too large for an "
       "offset merge: the offset would be 1073742000."},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(NewSources());
    NewOutput();
    const std::string base =
        "@pv@ 1 @db.counters@ @change@ @5@ \n"
        "@pv@ 1 @db.counters@ @upgrade@ @60@ \n";
    ASSERT_TRUE(left_->Replay(base + ChangeLine(1, 1700000100, "l") + c.left));
    ASSERT_TRUE(
        right_->Replay(base + ChangeLine(1, 1700000200, "r") + c.right));
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"-v", "0"});
    const e2e::ProgramResult r = Run(options);
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_EQ(r.err, "quillfuse error:\n\t" + c.failure + "\n");
    EXPECT_EQ(e2e::Dump(out_->Dir()), "");
  }
}

}  // namespace
