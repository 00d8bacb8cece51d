// Code-review keys: the key kinds, how a key is split, counted, renumbered
// and rebuilt, the relocators of the record values, the topic and JSON
// helpers, records of a shape the relocators cannot read, and the keys of
// two test roots through the real merger.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "schema/tablelist.h"
#include "tests/support/testkit.h"
#include "tests/tool/reviewkit.h"
#include "tool/commandline.h"
#include "tool/mergelauncher.h"
#include "tool/merger.h"
#include "tool/review/vetrajson.h"
#include "tool/review/vetrakinds.h"
#include "tool/review/vetramerger.h"

namespace vetrakeys_test {

using nlohmann::json;

// A code-review merger with the offsets below, silent, counting, and
// relocating the right side.
struct Rig {
  // Notes a left-side record count for each kind, then computes offsets from those counts, so each
  // kind's offset is the number given here. With these offsets, comment 7 becomes 107 and
  // attachment 2 becomes 52 in the tests below. SetOffsets comes last and supplies the change and
  // job offsets, which renumber reviews, changes, file infos and jobs. With Rig(100), review 1,
  // written fffffffe, becomes 101, written ffffff9a.
  explicit Rig(int32_t change_offset, int32_t job_offset = 0) {
    m.statistics = true;
    m.relocate = true;
    m.print_mask = 0;
    m.initMerger();
    // Each kind gets a small, distinct number so a renumbered key shows which offset it took:
    // testdef 4 turns testdefinition 2 into 6, shortlink 3 turns shortLink 2 into 5, and jira 5
    // and ai 7 turn 1 into 6 and 8.
    for (const auto &[name, offset] :
         {std::pair{"activity", 10}, {"comment", 100}, {"shortlink", 3},
          {"testrun", 10}, {"testdef", 4}, {"workflow", 10},
          {"attachment", 50}, {"jira", 5}, {"ai", 7}}) {
      // Side 0 is the left side. Only left counts and records set offsets: in the merger test, a
      // right count of 9000 moves no offset.
      m.noteStatistic(StrPtr(name), offset, 0);
    }
    m.computeOffsets();
    m.SetOffsets(change_offset, job_offset);
  }

  // Hands one key over; returns whether it changed.
  bool Handle(std::string *key, std::string *value, bool right = true) {
    // The last argument picks the right side. Only that side is renumbered, and only while
    // relocate is on.
    return HandleReviewKey(&m, key, value, right);
  }

  // Public, so the tests read its counters and offsets directly after each call.
  VetraMerger m;
};

// One row: a key and value, the change offset for the rig, and the key, value and changed flag
// expected from a right-side pass with relocation on.
struct KeyCase {
  const char *key;
  const char *value;
  int32_t change_offset;
  const char *want_key;
  const char *want_value;
  bool changed;
};

// Walks the kind table up to its row with a null prefix. It checks that no earlier row's prefix
// starts a later row's prefix, so a first-match lookup reaches every row. It also checks that the
// counter rows are exactly those ending in ":count".
TEST(VetraKeysTest, KindTableRowsMatchTheirOwnKeys) {
  int rows = 0;
  for (const VetraKeyKind *kind = VetraKeyKindTable; kind->prefix; ++kind) {
    ++rows;
    // The first row whose prefix begins the key is the row itself.
    const StrPtr key(kind->prefix);
    const VetraKeyKind *found = VetraKeyKindTable;
    // Stops at the latest at the row itself, since a prefix always starts with itself. Stopping
    // earlier would mean an earlier, shorter prefix captures this row's keys.
    while (!key.StartsWith(found->prefix,
                           static_cast<uint32_t>(StrPtr(found->prefix).Length()))) {
      ++found;
    }
    EXPECT_EQ(found, kind) << kind->prefix;
    EXPECT_EQ(kind->suffix == KeySuffix::kCounter,
              std::string(kind->prefix).ends_with(":count"))
        << kind->prefix;
  }
  EXPECT_EQ(rows, 24);
}

// Each case runs three times, on a fresh rig each time. Worked numbers at change offset 100:
// comment 7 becomes the ten-digit 0000000107 and gains null attachments and topic members. At
// offset 1000, review 1 becomes 1001, written fffffc16. Counters add their kind's offset:
// 41+100=141, 5+10=15, 3+7=10. The user value changes only in spacing, yet still counts as
// changed.
TEST(VetraKeysTest, RightKeysRenumberedLeftAndUnrelocatedKeysCounted) {
  static constexpr KeyCase kCases[] = {
      {"vetra-comment-7", R"({"body":"x"})", 100, "vetra-comment-0000000107",
       R"({"attachments":null,"body":"x","topic":null})", true},
      {"vetra-review-fffffffe", "{}", 1000, "vetra-review-fffffc16", "{}",
       true},
      {"vetra-comment:count", "41", 100, "vetra-comment:count", "141", true},
      {"vetra-activity:count", "5", 100, "vetra-activity:count", "15", true},
      {"vetra-ai-review-summary:count", "3", 100,
       "vetra-ai-review-summary:count", "10", true},
      {"vetra-fileInfo-12-abc", R"({"review":12})", 100,
       "vetra-fileInfo-112-abc", R"({"review":112})", true},
      {"vetra-fileInfo-12", "{}", 100, "vetra-fileInfo-0000000112", "{}",
       true},
      {"vetra-cache-6162", "c", 100, "vetra-cache-6162", "c", false},
      {"vetra-group-g1", "g", 100, "vetra-group-g1", "g", false},
      {"vetra-lock-41", "l", 100, "vetra-lock-41", "l", false},
      {"vetra-user-bob", R"({"a": 1})", 100, "vetra-user-bob", R"({"a":1})",
       true},
      {"vetra-project-p", "{}", 100, "vetra-project-p",
       R"({"branches":null})", true},
      // Suffixes that hold no record number keep their keys and values:
      // read as 0 or -1 they would all become one key.
      {"vetra-comment-", "{}", 100, "vetra-comment-", "{}", false},
      {"vetra-comment-abc", "{}", 100, "vetra-comment-abc", "{}", false},
      {"vetra-comment-7x", "{}", 100, "vetra-comment-7x", "{}", false},
      {"vetra-workflow-zzzz", "{}", 100, "vetra-workflow-zzzz", "{}", false},
      {"vetra-review-fffffffff", "{}", 100, "vetra-review-fffffffff", "{}",
       false},
      // A leading sign is no separator.
      {"vetra-fileInfo--12", R"({"review":1})", 100, "vetra-fileInfo--12",
       R"({"review":1})", false},
  };
  // Sums the right-pass relocations; 9 is the number of cases marked changed.
  int relocated = 0;
  for (const KeyCase &c : kCases) {
    SCOPED_TRACE(c.key);
    for (int variant = 0; variant < 3; ++variant) {
      // 0: right side, relocating; 1: left side; 2: relocation off.
      Rig rig(c.change_offset);
      rig.m.relocate = variant != 2;
      std::string key = c.key;
      std::string value = c.value;
      const bool changed = rig.Handle(&key, &value, variant != 1);
      if (variant == 0) {
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(key, c.want_key);
        EXPECT_EQ(value, c.want_value);
        // A case is relocated at most once, and only when it changed.
        EXPECT_EQ(rig.m.RelocatedCount(), c.changed ? 1 : 0);
        // A key kept for want of a number is warned once; the kinds that
        // are never renumbered are not.
        bool never_renumbered = false;
        // rfind with position 0 can only match at the start, so this is a prefix test.
        for (const char *p : {"vetra-cache-", "vetra-group-", "vetra-lock-"}) {
          never_renumbered |= std::string(c.key).rfind(p, 0) == 0;
        }
        // So "vetra-comment-abc" warns once and "vetra-cache-6162" not at all.
        EXPECT_EQ(rig.m.WarningCount(),
                  !c.changed && !never_renumbered ? 1 : 0);
        relocated += rig.m.RelocatedCount();
      } else {
        // The left side, and a right side with relocation off, leave every key and value as
        // written, even the spaced user value.
        EXPECT_FALSE(changed);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(rig.m.RelocatedCount(), 0);
      }
      // Every key is counted on its side whether or not it moves: side 0 for the left pass, side 1
      // for both right passes.
      EXPECT_EQ(rig.m.KeyCount(variant == 1 ? 0 : 1), 1);
    }
  }
  EXPECT_EQ(relocated, 9);
}

// With every offset 0 a key and its value take their written form at the
// first pass (here already that form) and never move after it.
TEST(VetraKeysTest, OffsetsZeroChangeNothing) {
  // No statistics are noted and SetOffsets is never called, so every offset is 0.
  VetraMerger m;
  m.statistics = true;
  m.relocate = true;
  m.print_mask = 0;
  m.initMerger();
  m.computeOffsets();
  // Each value is already in the form a pass writes: ten-digit numbers, null attachments and topic
  // where the relocators add them, and members in sorted order.
  static constexpr std::pair<const char *, const char *> kKeys[] = {
      {"vetra-fileInfo--12", "{}"},
      {"vetra-fileInfo-12-abc", R"({"review":12})"},
      {"vetra-comment-abc", "{}"},
      {"vetra-comment-0000000007", R"({"attachments":null,"topic":null})"},
      {"vetra-jiraLinkage-0000000001", R"({"title":"Review abc"})"},
      {"vetra-review-fffffffe", R"({"changes":[1],"versions":[{"change":"x"}]})"},
      // Renaming "01" to "1" would leave "0x" first, read as 0 next time.
      {"vetra-ai-review-summary-0000000001",
       R"({"01":{"s":1},"0x":2,"topic":null})"},
  };
  for (const auto &[key, value] : kKeys) {
    std::string k = key;
    std::string v = value;
    // Each pass reads the previous pass's output, so the check shows the written form is stable
    // and not just correct once.
    for (int pass = 0; pass < 3; ++pass) {
      HandleReviewKey(&m, &k, &v, true);
      EXPECT_EQ(k, key);
      EXPECT_EQ(v, value);
    }
  }
}

// Left keys only. The counter values become left statistics, 41 comments and 8 activities, and all
// four keys are counted on side 0.
TEST(VetraKeysTest, CountsFollowTheKeys) {
  Rig rig(0);
  for (const auto &[key, value] :
       {std::pair{"vetra-comment:count", "41"}, {"vetra-comment-90", "{}"},
        {"vetra-review-fffffffe", "{}"}, {"vetra-activity:count", "8"}}) {
    std::string k = key;
    std::string v = value;
    rig.Handle(&k, &v, false);
  }
  EXPECT_EQ(rig.m.Statistic(VetraMerger::kComment, 0), 41);
  EXPECT_EQ(rig.m.Statistic(VetraMerger::kActivity, 0), 8);
  // The left record comment-90 is below the rig's noted 100, so the highest stays 100.
  EXPECT_EQ(rig.m.Highest(VetraMerger::kComment), 100);  // rig's own 100
  EXPECT_EQ(rig.m.KeyCount(0), 4);
}

TEST(VetraKeysTest, RelocateKeyMakeKeyNameAndSplitAtSeparator) {
  Rig rig(10);
  Captured cap;
  // With change offset 10, reviews 5 gives 15, while attachments 5 gives 55 through the attachment
  // offset 50. The unknown, capitalised name "Review" gives 0 and prints one line.
  EXPECT_EQ(rig.m.relocateKey(StrPtr("reviews"), 5), 15);
  EXPECT_EQ(rig.m.relocateKey(StrPtr("attachments"), 5), 55);
  EXPECT_EQ(rig.m.relocateKey(StrPtr("Review"), 5), 0);
  cap.Finish();
  EXPECT_EQ(cap.out, "unexpected keyname: Review in relocateKey\n");

  struct NameCase {
    const char *word;
    const char *number;
    const char *want;
  };
  // Reviews and activities take inverted hex (1 to fffffffe, 2 to fffffffd), comments and test
  // runs ten digits, users and jira linkages the number as given, and unknown words the word and
  // number joined by '-'. A word with a slash takes the coded form shown, with the number split at
  // ':' into two parts, each 0 when it is not a number.
  static constexpr NameCase kNames[] = {
      {"review", "1", "vetra-review-fffffffe"},
      {"activity", "2", "vetra-activity-fffffffd"},
      {"comment", "7", "vetra-comment-0000000007"},
      {"testRun", "12", "vetra-testRun-0000000012"},
      {"user", "bob", "vetra-user-bob"},
      {"jiraLinkage", "3", "vetra-jiraLinkage-3"},
      {"reviews/a", "3:4", "726576696577732F61-3-4"},
      {"reviews/a", "x", "726576696577732F61-0-0"},
      {"foo", "9", "foo-9"},
  };
  for (const NameCase &c : kNames) {
    // The buffer starts with "pre:" to show that makeKeyName appends rather than replaces.
    StrBuf out("pre:");
    makeKeyName(StrPtr(c.word), StrPtr(c.number), &out);
    EXPECT_EQ(testkit::Str(out), std::string("pre:") + c.want) << c.word;
  }

  struct SplitCase {
    const char *text;
    bool split;
    const char *head;
    const char *tail;
    char sep;
  };
  // The text splits at its last separator, '/' or '-': "a/b-c" gives "a/b" and "c". With no
  // separator, or an empty tail, it returns false and leaves head, tail and separator as they
  // were.
  static constexpr SplitCase kSplits[] = {
      {"reviews/12", true, "reviews", "12", '/'},
      {"a/b-c", true, "a/b", "c", '-'},
      {"a-", false, "h", "t", '?'},
      {"abc", false, "h", "t", '?'},
  };
  for (const SplitCase &c : kSplits) {
    StrBuf head("h");
    StrBuf tail("t");
    char sep = '?';
    EXPECT_EQ(splitAtSeparator(StrBuf(c.text), &head, &tail, &sep), c.split)
        << c.text;
    EXPECT_EQ(testkit::Str(head), c.head) << c.text;
    EXPECT_EQ(testkit::Str(tail), c.tail) << c.text;
    EXPECT_EQ(sep, c.sep) << c.text;
  }
}

TEST(VetraKeysTest, RelocatorsRenumberTheValues) {
  struct Case {
    const char *key;
    const char *value;
    const char *want_key;
    const char *want_value;
  };
  // Worked at offset 100: review changes [5,7] become [105,107], and the text "5" becomes the
  // number 105. testRuns 3 becomes 13 through the test-run offset 10. In a commit list, true is
  // read as 1 and gives 101. A version that is not an object stays 5. Workflow 3 becomes 13, and
  // its value gains that id.
  static constexpr Case kCases[] = {
      {"vetra-review-fffffffe",
       R"({"changes":[5,7],"versions":[{"change":"5","testRuns":[3]}]})",
       "vetra-review-ffffff9a",
       R"({"changes":[105,107],"versions":[{"change":105,"testRuns":[13]}]})"},
      {"vetra-review-fffffffe", R"({"commits":[1,true],"versions":[5]})",
       "vetra-review-ffffff9a", R"({"commits":[101,101],"versions":[5]})"},
      {"vetra-comment-7",
       R"({"attachments":[1],"change":2,"context":{"review":"3"},"topic":"review 4"})",
       "vetra-comment-0000000107",
       R"({"attachments":[51],"change":102,"context":{"review":103},"topic":"review 104"})"},
      {"vetra-workflow-fffffffc", "{}", "vetra-workflow-fffffff2",
       R"({"id":13})"},
      {"vetra-user-u", R"({"delayedComments":{"reviews/5":1,"x":2}})",
       "vetra-user-u", R"({"delayedComments":{"reviews/105":1,"x":2}})"},
      // Names that spell the number otherwise keep their text rather than
      // land on "reviews/105" too.
      {"vetra-user-u",
       R"({"delayedComments":{"reviews/05":1,"reviews/5":2,"reviews/5x":3}})",
       "vetra-user-u",
       R"({"delayedComments":{"reviews/05":1,"reviews/105":2,"reviews/5x":3}})"},
      {"vetra-ai-review-summary-1", R"({"7":{"s":1},"topic":"t"})",
       "vetra-ai-review-summary-0000000008", R"({"107":{"s":1},"topic":"t"})"},
      {"vetra-jiraLinkage-1", R"({"title":"Review 12 fixes"})",
       "vetra-jiraLinkage-0000000006", R"({"title":"Review 112 fixes"})"},
      {"vetra-jiraLinkage-1", R"({"title": "review 12"})",
       "vetra-jiraLinkage-0000000006", R"({"title": "review 12"})"},
      {"vetra-jiraLinkage-1", R"({"title": "Review12"})",
       "vetra-jiraLinkage-0000000006", R"({"title": "Review12"})"},
      {"vetra-testRun-1", R"({"b":1,"a":2})", "vetra-testRun-0000000011",
       R"({"a":2,"b":1})"},
      {"vetra-activity-fffffffe",
       R"({"change":"5","description":"see //.vetra/attachments/0000000002-a.png","link":[0,{"change":6,"review":5}],"streams":["reviews-5","project-x-1"],"target":"review   5  in  main","topic":"changes/5"})",
       "vetra-activity-fffffff4",
       R"({"change":105,"description":"see //.vetra/attachments/0000000052-a.png","link":[0,{"change":106,"review":105}],"streams":["reviews-105","project-x-1"],"target":"review 105 in main","topic":"changes/105"})"},
      {"vetra-project-p",
       R"({"branches":[{"workflow":"3"},{"workflow":4},{"workflow":""},{"x":1}],"context":{"review":5}})",
       "vetra-project-p",
       R"({"branches":[{"workflow":13},{"workflow":14},{"workflow":""},{"x":1}],"context":{"review":105}})"},
      {"vetra-attachment-2",
       R"({"depotFile":"\/\/.vetra\/attachments\/0000000002-a.png","references":{"comment":[1,2]}})",
       "vetra-attachment-0000000052",
       R"({"depotFile":"//.vetra/attachments/0000000052-a.png","references":{"comment":[101,102]}})"},
      {"vetra-attachment-2", R"({"depotFile": "d"})",
       "vetra-attachment-0000000052", R"({"depotFile": "d"})"},
      {"vetra-testdefinition-2", "kept", "vetra-testdefinition-0000000006",
       "kept"},
      {"vetra-shortLink-2", "kept", "vetra-shortLink-0000000005", "kept"},
      // List elements past 32 bits name no record of the merge: they keep
      // their values (reals in the library's shortest form), the others
      // move.
      {"vetra-review-fffffffe",
       R"({"changes":[20000000000000000000,5,4294967296,-2147483649,18446744073709551615,1e300,7.9,-2147483648],"commits":[true],"versions":[{"testRuns":[3000000000,3]}]})",
       "vetra-review-ffffff9a",
       R"({"changes":[2e+19,105,4294967296,-2147483649,18446744073709551615,1e+300,107,-2147483548],"commits":[101],"versions":[{"testRuns":[3000000000,13]}]})"},
      {"vetra-comment-7", R"({"attachments":[5000000000,1,-4294967295]})",
       "vetra-comment-0000000107",
       R"({"attachments":[5000000000,51,-4294967295],"topic":null})"},
      // Texts that hold no number keep their text.
      {"vetra-jiraLinkage-1", R"({"title":"Review abc"})",
       "vetra-jiraLinkage-0000000006", R"({"title":"Review abc"})"},
      {"vetra-testRun-1", R"({"change":"abc"})", "vetra-testRun-0000000011",
       R"({"change":"abc"})"},
  };
  // One rig handles every case, so the relocated count climbs by one per case. Values where
  // nothing moves, such as lowercase "review 12", "Review12" or a depot file with no path, keep
  // their exact text, spaces included. Test definition and short link values are not JSON and stay
  // "kept". Past 32 bits numbers keep their value; 7.9 is read as 7 and becomes 107, and
  // -2147483648 becomes -2147483548.
  Rig rig(100);
  int n = 0;
  for (const Case &c : kCases) {
    std::string key = c.key;
    std::string value = c.value;
    // Every case counts as changed: even when the value keeps its text, the key is renumbered.
    EXPECT_TRUE(rig.Handle(&key, &value)) << c.key;
    EXPECT_EQ(key, c.want_key) << c.value;
    EXPECT_EQ(value, c.want_value) << c.value;
    EXPECT_EQ(rig.m.RelocatedCount(), ++n) << c.value;
  }
}

// Job names move only with exactly six digits after a lower-case "job": 000012 plus 5000 gives
// 005012, and 999999 plus 5 grows to the seven-digit 1000004. Review and change topics take the
// change offset, so 123 becomes 1123. "changes/12/34", "sprint-12" and "jobs-12" stay and print
// one warning. User, project and group names stay silently, as do multi-line text and a bare
// number.
TEST(VetraKeysTest, MapTopic) {
  struct Case {
    const char *text;
    int32_t job_offset;
    const char *want;
    bool changed;
    bool warned;
  };
  static constexpr Case kCases[] = {
      {"jobs-job000012", 0, "jobs-job000012", true, false},
      {"jobs/job000012", 5000, "jobs/job005012", true, false},
      {"jobs job999999", 5, "jobs job1000004", true, false},
      // The job map keeps every other name, whatever its digits.
      {"jobs-job12", 0, "jobs-job12", false, false},
      {"jobs/job12", 5000, "jobs/job12", false, false},
      {"jobs job1234567", 5000, "jobs job1234567", false, false},
      {"jobs/job0000123", 40, "jobs/job0000123", false, false},
      {"jobs/JOB000012", 40, "jobs/JOB000012", false, false},
      {"reviews/123", 0, "reviews/1123", true, false},
      {"review 7", 0, "review 1007", true, false},
      {"changes,5", 0, "changes,1005", true, false},
      {"changes/12/34", 0, "changes/12/34", false, true},
      {"x", 0, "x", false, false},
      {"", 0, "", false, false},
      {"reviews/abc", 0, "reviews/abc", false, false},
      {"user-bob", 0, "user-bob", false, false},
      {"project-alpha-12", 0, "project-alpha-12", false, false},
      {"group-vetra-project-7", 0, "group-vetra-project-7", false, false},
      {"user-vetra-x-7", 0, "user-vetra-x-7", false, false},
      {"sprint-12", 0, "sprint-12", false, true},
      {"jobs-12", 0, "jobs-12", false, true},
      {"a\nreview 7", 0, "a\nreview 7", false, false},
      {"12", 0, "12", false, false},
  };
  for (const Case &c : kCases) {
    // A fresh rig per case, at change offset 1000 with the case's own job offset.
    Rig rig(1000, c.job_offset);
    std::string text = c.text;
    Captured cap;
    // mapTopic reports a change even at job offset 0, where the text stays the same, as the first
    // case shows.
    EXPECT_EQ(mapTopic(rig.m, &text), c.changed) << c.text;
    cap.Finish();
    EXPECT_EQ(text, c.want);
    const std::string warning =
        std::string("Unhandled data in mapTopic Category : '") + c.text + "'";
    EXPECT_EQ(cap.out.find(warning) != std::string::npos, c.warned) << cap.out;
    // find equal to rfind means at most one "Unhandled data" line.
    EXPECT_EQ(cap.out.find("Unhandled data") == cap.out.rfind("Unhandled data"),
              true);
    // The mapTopic warning is printed but not added to the merger's warning count.
    EXPECT_EQ(rig.m.WarningCount(), 0);
  }

  // Long one-line texts are matched without deep recursion.
  Rig rig(1000);
  // 1 MiB of 'a' followed by "-12", then 1 MiB of digits: neither is mapped, the first keeps its
  // text, and a warning is printed.
  std::string long_topic(1 << 20, 'a');
  long_topic += "-12";
  const std::string kept = long_topic;
  Captured cap;
  EXPECT_FALSE(mapTopic(rig.m, &long_topic));
  std::string digits(1 << 20, '7');
  EXPECT_FALSE(mapTopic(rig.m, &digits));
  cap.Finish();
  EXPECT_EQ(long_topic, kept);
  EXPECT_NE(cap.out.find("Unhandled data in mapTopic Category"),
            std::string::npos);
}

// relocateTargetText squeezes runs of spaces, drops leading ones and adds the change offset to the
// number after "review" or "change": 1234 gives 2234. Project, workflow and a bare word stay.
// "user bob" reads its non-number as 0 and becomes "user 1000".
TEST(VetraKeysTest, TargetTextIdListsAndNumberReaders) {
  Rig rig(1000);
  struct TargetCase {
    const char *text;
    const char *want;
    bool changed;
  };
  static constexpr TargetCase kTargets[] = {
      {"review   1234  in  main", "review 2234 in main", true},
      {"  change 5", "change 1005", true},
      {"project 1234", "project 1234", false},
      {"workflow 1", "workflow 1", false},
      {"review", "review", false},
      {"user bob", "user 1000", true},
  };
  Captured cap;
  for (const TargetCase &c : kTargets) {
    std::string text = c.text;
    EXPECT_EQ(relocateTargetText(rig.m, &text), c.changed) << c.text;
    EXPECT_EQ(text, c.want);
  }

  // Attachment lists take the offset 50, so 3 becomes 53 and 7 becomes 57; text and real elements
  // stay. A missing list is added as null and reported as no change. The nested form reads under
  // "references": numeric members of an object move (1 to 101), text "2" stays, and a lone number
  // moves (4 to 104).
  json list = json::parse(R"({"attachments":[3,"x",4.5,7]})");
  EXPECT_TRUE(relocateIdList(rig.m, &list, "", "attachments"));
  EXPECT_EQ(list.dump(), R"({"attachments":[53,"x",4.5,57]})");
  json bare = json::parse(R"({"body":"x"})");
  EXPECT_FALSE(relocateIdList(rig.m, &bare, "", "attachments"));
  EXPECT_EQ(bare.dump(), R"({"attachments":null,"body":"x"})");
  json nested = json::parse(R"({"references":{"comment":{"a":1,"b":"2"}}})");
  EXPECT_TRUE(relocateIdList(rig.m, &nested, "references", "comment"));
  EXPECT_EQ(nested.dump(), R"({"references":{"comment":{"a":101,"b":"2"}}})");
  json scalar = json::parse(R"({"comment":4})");
  EXPECT_TRUE(relocateIdList(rig.m, &scalar, "", "comment"));
  EXPECT_EQ(scalar.dump(), R"({"comment":104})");

  struct NumberCase {
    const char *record;
    const char *pointer;
    bool found;
    int32_t want;
  };
  // getNumberAt reads integers and the leading digits of text: "0012" gives 12 and "5x" gives 5.
  // Reals, booleans, null, missing members and paths past the array report false and leave out at
  // 99.
  static constexpr NumberCase kNumbers[] = {
      {R"({"change":"0012"})", "/change", true, 12},
      {R"({"change":-7})", "/change", true, -7},
      {R"({"change":3.5})", "/change", false, 99},
      {R"({"change":true})", "/change", false, 99},
      {R"({"change":null})", "/change", false, 99},
      {R"({"other":1})", "/change", false, 99},
      {R"([1,2])", "/change", false, 99},
      {R"({"link":[0,{"review":"5x"}]})", "/link/1/review", true, 5},
      {R"({"link":[0]})", "/link/1/review", false, 99},
  };
  for (const NumberCase &c : kNumbers) {
    int32_t out = 99;
    EXPECT_EQ(getNumberAt(json::parse(c.record), c.pointer, &out), c.found)
        << c.record;
    EXPECT_EQ(out, c.want) << c.record;
  }

  // getMemberText gives "" for null, a missing member or a non-object, and throws when the member
  // is a number.
  EXPECT_EQ(getMemberText(json::parse(R"({"t":"a"})"), "t"), "a");
  EXPECT_EQ(getMemberText(json::parse(R"({"t":null})"), "t"), "");
  EXPECT_EQ(getMemberText(json::parse(R"({"u":1})"), "t"), "");
  EXPECT_EQ(getMemberText(json::parse(R"([1])"), "t"), "");
  EXPECT_THROW(getMemberText(json::parse(R"({"t":1})"), "t"),
               json::type_error);
  cap.Finish();
}

// Each bad value is kept byte for byte while its key still moves, counted as one relocation, and
// its report appears exactly once. The report names the new number in ten decimal digits, even for
// reviews (1+100 gives 0000000101). The counter handled next goes from 1 to 101, which shows the
// merger carries on after the failure.
TEST(VetraKeysTest, BadValuesAreKeptAndTheKeyStillRenumbered) {
  struct Case {
    const char *name;
    const char *key;
    std::string value;
    const char *want_key;
    const char *report;
  };
  // Not static, because one member is a std::string built at run time.
  const Case kCases[] = {
      {"not JSON", "vetra-comment-7", "not json", "vetra-comment-0000000107",
       "Bad JSON in Key: comment:0000000107\nValue: not json\n"},
      {"array comment", "vetra-comment-7", "[1,2]",
       "vetra-comment-0000000107", "[json.exception.type_error.305]"},
      {"numeric stream", "vetra-activity-fffffffe",
       R"({"streams":[5],"topic":"review 1"})", "vetra-activity-fffffff4",
       "[json.exception.type_error.302]"},
      {"numeric description", "vetra-activity-fffffffe",
       R"({"description":5})", "vetra-activity-fffffff4",
       "[json.exception.type_error.302]"},
      {"text change", "vetra-review-fffffffe", R"({"changes":["x"]})",
       "vetra-review-ffffff9a", "[json.exception.type_error.302]"},
      {"empty summary", "vetra-ai-review-summary-1", "{}",
       "vetra-ai-review-summary-0000000008",
       "[json.exception.type_error.302]"},
      {"deep array", "vetra-review-fffffffe",
       std::string(100000, '[') + std::string(100000, ']'),
       "vetra-review-ffffff9a", "Bad JSON in Key: review:0000000101\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig(100);
    std::string key = c.key;
    std::string value = c.value;
    Captured cap;
    EXPECT_TRUE(rig.Handle(&key, &value));
    std::string next_key = "vetra-comment:count";
    std::string next_value = "1";
    EXPECT_TRUE(rig.Handle(&next_key, &next_value));
    cap.Finish();
    EXPECT_EQ(key, c.want_key);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(next_value, "101");
    EXPECT_EQ(rig.m.RelocatedCount(), 1);
    const size_t at = cap.out.find(c.report);
    ASSERT_NE(at, std::string::npos) << cap.out.substr(0, 300);
    // Searching again from one past the first hit shows the report is not repeated.
    EXPECT_EQ(cap.out.find(c.report, at + 1), std::string::npos);
  }
}

// The keys of two test roots through the real offset merger.
class VetraKeysRunTest : public ReviewRootsTest {
 protected:
  VetraKeysRunTest() : ReviewRootsTest("vetrakeys") {}

  // Both roots hold review 1 with change 1. The left has 41 comments, with comment 41 already in
  // written form. The right has 7 comments, comment 7 with a review topic, and a file info for
  // review 1.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ReviewRootsTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(PutChangeOne());
    for (RootBuilder *root : {&left_, &right_}) {
      ASSERT_TRUE(root->Put("db.nameval", {{"COname", "vetra-review-fffffffe"},
                                           {"COvalue", R"({"changes":[1]})"}}));
    }
    for (const auto &[name, value] :
         {std::pair{"vetra-comment:count", "41"},
          {"vetra-comment-0000000041", R"({"body":"l"})"}}) {
      ASSERT_TRUE(
          left_.Put("db.nameval", {{"COname", name}, {"COvalue", value}}));
    }
    for (const auto &[name, value] :
         {std::pair{"vetra-comment:count", "7"},
          {"vetra-comment-7", R"({"body":"r","topic":"review 1"})"},
          {"vetra-fileInfo-1-abc", R"({"review":1})"}}) {
      ASSERT_TRUE(
          right_.Put("db.nameval", {{"COname", name}, {"COvalue", value}}));
    }
  }

  // An offset merge at 1000 in the code-review mode given; returns the
  // output's keys with their values and the captured output.
  std::vector<std::string> Merge(int32_t mode, std::string *out) {
    MergeSettings s;
    s.review.make = true;
    // Relocation of the right side is off only in kReviewLeft.
    s.review.relocate_right = mode != kReviewLeft;
    s.review.print_mask = VetraMerger::kDefaultPrintMask;
    // review_ is replaced on each call, so the counters read after a merge belong to that merge
    // alone.
    review_ = MakeReviewMerger(s.review);
    Error e;
    Captured cap;
    std::unique_ptr<Merger> merger =
        MakeMerger(kMergeTypeOffset, 1000, true, mode, review_.get(), &e);
    EXPECT_NE(merger, nullptr) << testkit::Text(e);
    if (!merger) return {};
    merger->PreMergeChecks(&e);
    EXPECT_EQ(LoadAndMerge(merger.get(), &e), "");
    merger.reset();  // releases the output root's tables
    cap.Finish();
    *out = cap.out;
    // Each row reads as name, space, value.
    return OutRows(kTableNameval, {"COname", "COvalue"});
  }

  std::unique_ptr<VetraMerger> review_;
};

// The left comment count 41 becomes the comment offset, so right comment 7 becomes 48, and the
// right count 7 also becomes 41+7=48. The merge offset 1000 moves review 1 to 1001 (fffffc16),
// along with its file info and the comment's topic. Both review keys survive as separate rows.
TEST_F(VetraKeysRunTest, RightKeysRenumberedInModeBothLeftOutInModeLeft) {
  std::string out;
  EXPECT_EQ(Merge(kReviewBoth, &out),
            (std::vector<std::string>{
                R"(vetra-comment-0000000041 {"body":"l"})",
                R"(vetra-comment-0000000048 {"attachments":null,"body":"r","topic":"review 1001"})",
                "vetra-comment:count 48",
                R"(vetra-fileInfo-1001-abc {"review":1001})",
                R"(vetra-review-fffffc16 {"changes":[1001]})",
                R"(vetra-review-fffffffe {"changes":[1]})",
            }));
  // The four right keys are all relocated; three keys are counted on the left and four on the
  // right.
  EXPECT_NE(out.find("Vetra Records Relocated:      4\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("  Comment Offset:     41\n"), std::string::npos);
  EXPECT_EQ(review_->KeyCount(0), 3);
  EXPECT_EQ(review_->KeyCount(1), 4);

  // -sl takes the left side's keys alone; the right ones are counted in
  // their side's report and left out.
  EXPECT_EQ(Merge(kReviewLeft, &out),
            (std::vector<std::string>{
                R"(vetra-comment-0000000041 {"body":"l"})",
                "vetra-comment:count 41",
                R"(vetra-review-fffffffe {"changes":[1]})",
            }));
  // Left mode relocates nothing, yet still counts the right side's four keys.
  EXPECT_EQ(review_->RelocatedCount(), 0);
  EXPECT_EQ(review_->KeyCount(1), 4);
}

}  // namespace
