// The code-review merger: its shared readers and writers, its print mask,
// its offsets and statistics, and what it prints and stores when the real
// merger hands it the code-review data of two test roots.
#include "tool/review/vetramerger.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "schema/tablelist.h"
#include "tests/support/testkit.h"
#include "tests/tool/reviewkit.h"
#include "tool/commandline.h"
#include "tool/mergelauncher.h"
#include "tool/merger.h"
#include "tool/review/vetratext.h"

namespace {

// Decoding reads whole hex pairs of either case and stops at an odd last digit or a non-hex
// character. A size argument that is too small, or zero, gives null. Inverted hex writes the
// bitwise complement, so 1 becomes fffffffe and reads back as 1. formatDecimal10 pads to ten
// characters, counting the sign.
TEST(VetraTextTest, NumberAndHexForms) {
  StrBuf buf;
  const std::string ten_and_255("\x0a\xff", 2);
  EXPECT_STREQ(hexEncode(StrPtr(ten_and_255.data(), 2), false, &buf), "0aff");
  EXPECT_STREQ(hexEncode(StrPtr(ten_and_255.data(), 2), true, &buf), "0AFF");
  EXPECT_STREQ(hexDecode(StrPtr("4a6B"), 3, &buf), "Jk");
  EXPECT_EQ(hexDecode(StrPtr("4a6B"), 0, &buf), nullptr);
  EXPECT_EQ(hexDecode(StrPtr("4a6B"), 2, &buf), nullptr);  // needs 3
  // An odd length or a stray character ends the reading.
  EXPECT_STREQ(hexDecode(StrPtr("4a6"), 8, &buf), "J");
  EXPECT_STREQ(hexDecode(StrPtr("4aZZ6B"), 8, &buf), "J");

  EXPECT_STREQ(formatInvertedHex(1, &buf), "fffffffe");
  EXPECT_EQ(parseInvertedHex(StrPtr("fffffffe")), 1);
  EXPECT_STREQ(formatDecimal10(7, &buf), "0000000007");
  EXPECT_STREQ(formatDecimal10(-7, &buf), "-000000007");
  EXPECT_STREQ(formatDecimal(-7, &buf), "-7");

  struct Case {
    const char *text;
    int32_t decimal;
  };
  // parseDecimal skips leading spaces and stops at the first non-digit. 4294967295 reads as the
  // 32-bit pattern -1, and empty text gives 0.
  const Case kDecimals[] = {
      {" 42x", 42},
      {"4294967295", -1},
      {"99999999999", -1},  // saturates at 32 bits
      {"-5", -5},
      {"", 0},
  };
  for (const Case &c : kDecimals) {
    EXPECT_EQ(parseDecimal(StrPtr(c.text)), c.decimal) << c.text;
  }
}

// safeStoi reads a sign and leading digits after spaces, and a valid prefix as in "12x" prints
// nothing. Text with no number, or a value outside int32, gives 0 and the same line on both stdout
// and stderr.
TEST(VetraTextTest, SafeStoiAndParseRecordJsonReportTheirFailures) {
  struct Case {
    const char *text;
    int32_t want;
    std::string line;
  };
  const Case kCases[] = {
      {"12x", 12, ""},
      {" -2147483648", INT32_MIN, ""},
      {"x", 0, "stoi exception: stoi x"},
      {"99999999999", 0, "stoi exception: stoi 99999999999"},
      {"2147483648", 0, "stoi exception: stoi 2147483648"},
  };
  for (const Case &c : kCases) {
    Captured cap;
    const int32_t got = safeStoi(StrPtr(c.text));
    cap.Finish();
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(cap.out, c.line);
    EXPECT_EQ(cap.err, c.line);
  }

  // Bad JSON yields null and a two-line report on both streams, naming word:number and then the
  // value.
  const std::string kBad = "Bad JSON in Key: activity:0000000001\nValue: {x\n";
  {
    Captured cap;
    const nlohmann::json j = parseRecordJson(StrPtr("{x"), StrPtr("activity"),
                                             StrPtr("0000000001"));
    cap.Finish();
    EXPECT_TRUE(j.is_null());
    EXPECT_EQ(cap.out, kBad);
    EXPECT_EQ(cap.err, kBad);
  }
  {
    Captured cap;
    // Brackets inside strings and trailing spaces are accepted, and the parsed record dumps with
    // its members sorted.
    const nlohmann::json j = parseRecordJson(
        StrPtr("{\"b\":[1,\"]]\"],\"a\":2} "), StrPtr("x"), StrPtr("1"));
    cap.Finish();
    EXPECT_EQ(j.dump(), "{\"a\":2,\"b\":[1,\"]]\"]}");
    EXPECT_EQ(cap.out, "");
  }
  // Nesting past the writer's reach is refused, one level less is not.
  for (int depth : {kMaxRecordJsonDepth, 100000}) {
    const std::string value =
        std::string(depth, '[') + std::string(depth, ']');
    Captured cap;
    const nlohmann::json j =
        parseRecordJson(StrPtr(value.c_str()), StrPtr("x"), StrPtr("1"));
    cap.Finish();
    EXPECT_EQ(j.is_null(), depth > kMaxRecordJsonDepth) << depth;
  }
}

// A 5200-character message comes out as its first 5119 characters, with no newline added.
TEST(VetraMergerTest, LongLinesAreCut) {
  VetraMerger m;
  const std::string line(5200, 'x');
  Captured cap;
  m.printMessage(VetraMerger::kPrintWarning, "%s", line.c_str());
  cap.Finish();
  EXPECT_EQ(cap.out, std::string(5119, 'x'));
}

// One line of each flag, under the masks that -v 0 to 7 choose.
TEST(VetraMergerTest, PrintMaskByVerbosity) {
  struct Case {
    int verbosity;
    int32_t mask;
    const char *shown;  // the flags whose lines appear: e w r a k t
  };
  // ReviewPrintMask takes the verbosity and 97, which is also the mask it gives for verbosity 1;
  // verbosities 4 and 6 are not listed.
  const Case kCases[] = {
      {0, 1, "e"},        {1, 97, "ewr"},      {2, 225, "ewra"},
      {3, 235, "ewrak"},  {5, 245, "ewrat"},   {7, 255, "ewrakt"},
  };
  struct Line {
    char letter;
    int32_t flag;
  };
  const Line kLines[] = {
      {'e', VetraMerger::kPrintError},   {'w', VetraMerger::kPrintWarning},
      {'r', VetraMerger::kPrintReport},  {'a', VetraMerger::kPrintArchive},
      {'k', VetraMerger::kPrintKey},     {'t', VetraMerger::kPrintIndexTrace},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.verbosity);
    ASSERT_EQ(ReviewPrintMask(c.verbosity, 97), c.mask);
    VetraMerger m;
    m.print_mask = c.mask;
    Captured cap;
    for (const Line &l : kLines) m.printMessage(l.flag, "%c", l.letter);
    cap.Finish();
    EXPECT_EQ(cap.out, c.shown);
    // Every error and warning is counted once whether shown or not: mask 1 shows only 'e' yet
    // still counts the warning.
    EXPECT_EQ(m.ErrorCount(), 1);
    EXPECT_EQ(m.WarningCount(), 1);
  }
}

// Each kind's offset is the larger of the left count and the highest left record. Count 500
// against records up to 480 gives 500; against 700 it gives 700. The right count 9000 is stored as
// statistic 1 but moves no offset, and review 99999 leaves the comment offset at 0.
TEST(VetraMergerTest, OffsetsClearTheLeftCountsAndRecords) {
  struct Case {
    const char *count_name;
    const char *record_name;
    VetraMerger::Kind kind;
    int32_t count, highest, want;
  };
  const Case kCases[] = {
      {"activity_count", "activity", VetraMerger::kActivity, 500, 480, 500},
      {"activity_count", "activity", VetraMerger::kActivity, 500, 700, 700},
      {"testdef_count", "testdef", VetraMerger::kTestDef, 500, 480, 500},
      {"testdef_count", "testdef", VetraMerger::kTestDef, 500, 700, 700},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.record_name) + " " + std::to_string(c.highest));
    VetraMerger m;
    m.statistics = true;
    m.initMerger();
    m.noteStatistic(StrPtr(c.count_name), c.count, 0);
    m.noteStatistic(StrPtr(c.count_name), 9000, 1);  // right: not counted
    // Notes records 1, 162 and 323 when the highest is 480, stepping by 1+480/3; the highest is
    // then noted on its own.
    for (int32_t n = 1; n <= c.highest; n += 1 + c.highest / 3) {
      m.noteStatistic(StrPtr(c.record_name), n, 0);
    }
    m.noteStatistic(StrPtr(c.record_name), c.highest, 0);
    m.noteStatistic(StrPtr("review"), 99999, 0);
    m.computeOffsets();
    EXPECT_EQ(m.Offset(c.kind), c.want);
    EXPECT_EQ(m.Statistic(c.kind, 0), c.count);
    EXPECT_EQ(m.Statistic(c.kind, 1), 9000);
    EXPECT_EQ(m.Offset(VetraMerger::kComment), 0);
  }

  VetraMerger m;
  m.statistics = true;
  m.initMerger();
  Captured cap;
  // An unknown count name gives one warning and stores nothing, so after computeOffsets every
  // statistic and offset is still 0.
  m.noteStatistic(StrPtr("bogus_count"), 5, 0);
  cap.Finish();
  EXPECT_EQ(cap.out,
            "Error warning:\n\tUnexpected statistic: 'bogus_count'\n");
  m.computeOffsets();
  for (int k = 0; k < VetraMerger::kKindCount; ++k) {
    EXPECT_EQ(m.Statistic(static_cast<VetraMerger::Kind>(k), 0), 0);
    EXPECT_EQ(m.Offset(static_cast<VetraMerger::Kind>(k)), 0);
  }
  // Without counting nothing is noted, not even a warning.
  VetraMerger quiet;
  // quiet never has statistics set, so nothing is noted and nothing prints.
  Captured cap2;
  quiet.noteStatistic(StrPtr("bogus_count"), 5, 0);
  quiet.noteStatistic(StrPtr("activity_count"), 5, 0);
  cap2.Finish();
  EXPECT_EQ(cap2.out, "");
  EXPECT_EQ(quiet.Statistic(VetraMerger::kActivity, 0), 0);
}

TEST(VetraMergerTest, DumpRecordIndentsOrWarns) {
  VetraMerger m;
  m.print_mask = 255;
  Error e;
  {
    Captured cap;
    // Prints the word, the number in brackets and the record with sorted members at the given
    // indent, leaving UTF-8 text unescaped.
    m.dumpRecord(4, StrPtr("comment"), StrPtr("0000000002"),
                 StrPtr("{\"b\":1,\"a\":\"\xc3\xa9\"}"), &e);
    cap.Finish();
    EXPECT_EQ(cap.out,
              "\ncomment (0000000002) = {\n    \"a\": \"\xc3\xa9\",\n"
              "    \"b\": 1\n}\n");
  }
  {
    Captured cap;
    m.dumpRecord(4, StrPtr("comment"), StrPtr("0000000002"), StrPtr("{x"),
                 &e);
    cap.Finish();
    EXPECT_EQ(cap.out.rfind("Error warning:\n\tJSON parse error in key: "
                            "'comment:{x' : '[json.exception.parse_error",
                            0),
              0u)
        << cap.out;
    EXPECT_NE(cap.out.find("\njson exception: [json.exception.parse_error"),
              std::string::npos);
    // Text that fails to parse gives a warning with the exception text but does not fail e.
    EXPECT_FALSE(e.Failed());
  }
  // Under mask 1 the bad record prints nothing at all.
  m.print_mask = 1;
  Captured cap;
  m.dumpRecord(4, StrPtr("comment"), StrPtr("1"), StrPtr("{x"), &e);
  cap.Finish();
  EXPECT_EQ(cap.out, "");
}

TEST(VetraMergerTest, MadeFromTheSettingsAndInitialised) {
  MergeSettings s;
  s.review_mode = kReviewBoth;
  s.verbosity = 3;
  s.review.make = true;
  s.review.relocate_right = true;
  s.review.print_mask = ReviewPrintMask(3, 97);
  s.MakeRootsAbsolute(StrPtr("/start"));
  s.review.left_root = "/l";
  s.review.output_root = "/o";
  // The merger takes the print mask (235 for verbosity 3) and turns statistics and relocation on.
  // The journal, normalising, round-trip and link options stay off. The roots set after
  // MakeRootsAbsolute are copied as given, and there are no rename rules.
  std::unique_ptr<VetraMerger> m = MakeReviewMerger(s.review);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->print_mask, 235);
  EXPECT_TRUE(m->statistics);
  EXPECT_TRUE(m->relocate);
  EXPECT_FALSE(m->input_journal || m->output_journal_keys ||
               m->output_journal_tables || m->normalize_json ||
               m->roundtrip_check || m->collect_links);
  EXPECT_EQ(testkit::Str(m->left_root), "/l");
  EXPECT_EQ(testkit::Str(m->output_root), "/o");
  EXPECT_TRUE(m->RenameRules().empty());
}

// The real merger over two test roots with a code-review merger as hooks.
class VetraMergeRunTest : public ReviewRootsTest {
 protected:
  VetraMergeRunTest() : ReviewRootsTest("vetramerge") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ReviewRootsTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(PutChangeOne());
    // Both roots get a key of an unknown kind; the left gets an index entry at 1001, the right
    // entries at 500 and 1004.
    ASSERT_TRUE(left_.Put("db.nameval", {{"COname", "vetra-bogus-1"},
                                         {"COvalue", "{\"a\":1}"}}));
    ASSERT_TRUE(right_.Put("db.nameval", {{"COname", "vetra-bogus-2"},
                                          {"COvalue", "v2"}}));
    ASSERT_TRUE(left_.Put(
        "db.ixtext", {{"ITword", "lw"}, {"ITattr", "1001"}, {"ITvalue", "lv"}}));
    for (const auto &[word, field] : {std::pair{"r1", "500"}, {"r2", "1004"}}) {
      ASSERT_TRUE(right_.Put(
          "db.ixtext", {{"ITword", word}, {"ITattr", field}, {"ITvalue", "v"}}));
    }
  }

  // An offset merge of the two roots at 1000 in mode both, with review as
  // the code-review merger; returns the merge's error text.
  std::string Merge(VetraMerger *review) {
    Error e;
    std::unique_ptr<Merger> merger =
        MakeMerger(kMergeTypeOffset, 1000, true, kReviewBoth, review, &e);
    // Returns the error text when no merger is made; an empty result means success.
    if (!merger) return testkit::Text(e);
    // The offset merger settles its offset here and hands it on.
    merger->PreMergeChecks(&e);
    return LoadAndMerge(merger.get(), &e);
  }
};

// The bogus keys and the right index entries are printed as unhandled and stored as read. Both
// reports show a key count of 0. The right report shows the merge offset 1000 on changes, reviews
// and jobs, 0 elsewhere, and four warnings in all.
TEST_F(VetraMergeRunTest, ReportsUnhandledDataAndStoresItUnchanged) {
  MergeSettings s;
  s.review.make = true;
  s.review.relocate_right = true;
  s.review.print_mask = ReviewPrintMask(3, 97);
  std::unique_ptr<VetraMerger> review = MakeReviewMerger(s.review);
  std::string error;
  Captured cap;
  error = Merge(review.get());
  cap.Finish();
  ASSERT_EQ(error, "");
  const std::string &out = cap.out;

  const std::string kRightReport =
      "Contents of right side vetra data\n"
      "  Key count:       0\n"
      "  Index count:     0\n"
      "  ActivityCount:   0\n"
      "  CommentCount:    0\n"
      "  ShortLinkCount:  0\n"
      "  TestRunCount:    0\n"
      "  TestDefCount:    0\n"
      "  WorkflowCount:   0\n"
      "  AttachmentCount: 0\n"
      "  JobCount:        0\n"
      "  JiraCount:       0\n"
      "  AiCount:         0\n"
      "\n"
      "Vetra Records Relocated:      0\n"
      "Vetra Records Renamed:        0\n"
      "  Change Offset:      1000\n"
      "  Activity Offset:    0\n"
      "  Comment Offset:     0\n"
      "  Review Offset:      1000\n"
      "  Job Offset:         1000\n"
      "  Short Link Offset:  0\n"
      "  TestRun Offset:     0\n"
      "  TestDef Offset:     0\n"
      "  Workflow Offset:    0\n"
      "  Jira Offset:        0\n"
      "  Ai Offset:          0\n"
      "Total Vetra Errors:   0\n"
      "Total Vetra Warnings: 4\n";
  // In the order the rules hand things over: keys (unhandled), left
  // entries, the left report, right entries, the right report.
  const std::vector<std::string> kInOrder = {
      "Key left vetra-bogus-1\n",
      "Error warning:\n\tMissing Vetra Key definition: 'vetra-bogus-1'\n",
      "Unhandled vetra key{ name:vetra-bogus-1, value:{\"a\":1} }\n",
      "Key right vetra-bogus-2\n",
      "Unhandled vetra key{ name:vetra-bogus-2, value:v2 }\n",
      "DbIxText lw: 1001: lv : left\n",
      "Contents of left side vetra data\n  Key count:       0\n"
      "  Index count:     1\n",
      "DbIxText r1: 500: v : right\n",
      "Error warning:\n\tMissing Vetra Index definition: '500'\n",
      "Unhandled vetra index{ name:r1, index:500, value:v }\n",
      "DbIxText r2: 1004: v : right\n",
      "Error warning:\n\tMissing Vetra Index definition: '1004'\n",
      "Unhandled vetra index{ name:r2, index:1004, value:v }\n",
      kRightReport,
  };
  // Finds each piece after the previous one, so their order is checked, and nothing may follow the
  // right report.
  size_t at = 0;
  for (const std::string &piece : kInOrder) {
    const size_t found = out.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\n--- in ---\n" << out;
    at = found + piece.size();
  }
  EXPECT_EQ(out.substr(at), "");
  EXPECT_EQ(review->WarningCount(), 4);

  // Both bogus values, and all three index rows, reach the output unchanged.
  EXPECT_EQ(OutRows(kTableNameval, {"COname", "COvalue"}),
            (std::vector<std::string>{"vetra-bogus-1 {\"a\":1}",
                                      "vetra-bogus-2 v2"}));
  EXPECT_EQ(OutRows(kTableIxtext, {"ITword", "ITvalue"}),
            (std::vector<std::string>{"lw lv", "r1 v", "r2 v"}));
}

}  // namespace
