// Code-review index entries: the field-code table, how words and values
// are read, renumbered and written back, and what is warned.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "tests/support/testkit.h"
#include "tests/tool/reviewkit.h"
#include "tool/review/vetrakinds.h"
#include "tool/review/vetramerger.h"
#include "tool/review/vetratext.h"

namespace {

// The hexEncode text of the bytes of text, with lower-case digits unless upper is set; index words
// are given to the merger in this form.
std::string Hex(const std::string &text, bool upper = false) {
  StrBuf out;
  return hexEncode(StrPtr(text.data(), static_cast<uint32_t>(text.size())),
                   upper, &out);
}

// The formatInvertedHex text of n, the form in which the activity, review and workflow values
// carry their numbers.
std::string Inverted(int32_t n) {
  StrBuf out;
  return formatInvertedHex(n, &out);
}

// Relocating the right side: change offset 100, activity 7, comment 20,
// short link 3, workflow 30, Jira 5; warnings and traces printed.
struct IndexRig {
  // Offsets are noted before computeOffsets, and the change offset is set after it. The tests see
  // them through renumbered values: activity 3 becomes 10 (3+7), comment 5 becomes 25 (5+20),
  // short link 5 becomes 8 (5+3), Jira 12 becomes 17 (12+5), workflow 1 becomes 31, and review or
  // change 12 becomes 112 (12+100).
  IndexRig() {
    m.statistics = true;
    m.relocate = true;
    m.print_mask = VetraMerger::kPrintWarning | VetraMerger::kPrintIndexTrace;
    m.initMerger();
    for (const auto &[name, offset] :
         {std::pair{"activity", 7}, {"comment", 20}, {"shortlink", 3},
          {"workflow", 30}, {"jira", 5}}) {
      m.noteStatistic(StrPtr(name), offset, 0);
    }
    m.computeOffsets();
    // The second offset moves job names: it is 0 here and 40 in the job-topic test.
    m.SetOffsets(100, 0);
  }

  // Runs handleIndexEntry on copies of word and value and writes the results back. The error must
  // stay clear in every case, including the warned one.
  bool Handle(int32_t id, std::string *word, std::string *value, bool right) {
    StrBuf w(StrPtr(word->data(), static_cast<uint32_t>(word->size())));
    StrBuf v(StrPtr(value->data(), static_cast<uint32_t>(value->size())));
    Error e;
    const bool changed = m.handleIndexEntry(&w, id, &v, right, &e);
    EXPECT_FALSE(e.Failed());
    *word = testkit::Str(w);
    *value = testkit::Str(v);
    return changed;
  }

  VetraMerger m;
};

// The table ends at an entry with id 0. Ids rise strictly, so the count and the last id pin both
// the table's size and its order.
TEST(VetraIndexTest, TableHoldsEveryFieldCodeInOrder) {
  int rows = 0;
  int32_t last = 0;
  for (const VetraIndexKind *k = VetraIndexKindTable; k->id != 0; ++k) {
    EXPECT_GT(k->id, last);
    last = k->id;
    ++rows;
  }
  EXPECT_EQ(rows, 31);
  EXPECT_EQ(last, 1801);
}

// A comment's topic word names a job as the comment's topic does, and
// moves only where the job map renames the job: "job" and six digits.
TEST(VetraIndexTest, JobTopicWordsFollowTheJobMap) {
  const struct {
    std::string job, now;
  } kCases[] = {{"job000012", "job000052"},
                {"job0000123", "job0000123"},
                {"job12", "job12"},
                {"fix-login", "fix-login"}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.job);
    IndexRig rig;
    // With job offset 40 only the six-digit name moves, job000012 to job000052 (12+40). The
    // value's comment number moves by 20, 5 to 25, in every case, so each call reports a change.
    rig.m.SetOffsets(100, 40);
    std::string word = Hex("jobs/" + c.job);
    std::string value = "vetra-comment-0000000005";
    Captured cap;
    EXPECT_TRUE(rig.Handle(1102, &word, &value, true));
    cap.Finish();
    EXPECT_EQ(word, Hex("jobs/" + c.now));
    EXPECT_EQ(value, "vetra-comment-0000000025");
    // None of the four job forms is warned, whether it moved or not.
    EXPECT_EQ(rig.m.WarningCount(), 0) << cap.out;
  }
}

TEST(VetraIndexTest, EntriesRenumberedAndWrittenBack) {
  const std::string review12 = "vetra-review-" + Inverted(12);
  const std::string review112 = "vetra-review-" + Inverted(112);
  struct Case {
    const char *what;
    int32_t id;
    std::string word, value;
    bool right;
    std::string new_word, new_value;  // empty: unchanged
    bool warned;
  };
  // An empty new_word means handleIndexEntry returns false and both parts stay. warned marks the
  // one value with no dash, where no relocator is found for id 1302. Left-side entries never move,
  // and a word in upper-case hex comes back in lower case when it moves.
  const Case kCases[] = {
      {"activity change", 1003, Hex("45"), "vetra-activity-" + Inverted(3),
       true, Hex("145"), "vetra-activity-" + Inverted(10), false},
      {"comment topic", 1102, Hex("reviews/12"), "vetra-comment-0000000005",
       true, Hex("reviews/112"), "vetra-comment-0000000025", false},
      {"topic counts", 1101, Hex("reviews/12"), Hex("reviews/12", true) + "-3-4",
       true, Hex("reviews/112"), Hex("reviews/112", true) + "-3-4", false},
      {"author in upper case", 1302, Hex("bob", true), review12, true,
       Hex("bob"), review112, false},
      {"followers", 1201, Hex("user-bob"), "vetra-user-ann", true, "", "",
       false},
      {"project workflow", 1601, Hex("3"), "vetra-project-p", true, "", "",
       false},
      {"no dash in the value", 1302, Hex("bob"), "nodash", true, "", "", true},
      {"left side", 1003, Hex("45"), "vetra-activity-" + Inverted(3), false,
       "", "", false},
      {"short link", 1401, Hex("abc-1"), "vetra-shortLink-0000000005", true,
       Hex("abc-1"), "vetra-shortLink-0000000008", false},
      // The value names the linkage's key, which carries ten digits.
      {"Jira link", 1501, Hex("job000001"), "vetra-jiraLinkage-12", true,
       Hex("job000001"), "vetra-jiraLinkage-0000000017", false},
      // A value whose number part is no number is kept as read.
      {"value number not a number", 1301, Hex("12"), "other-x", true,
       Hex("112"), "", false},
      {"empty workflow word", 1701, "empty", "vetra-workflow-" + Inverted(1),
       true, "empty", "vetra-workflow-" + Inverted(31), false},
      {"streams split at a slash", 1002, Hex("review/12"),
       "vetra-activity-" + Inverted(3), true, Hex("review-112"),
       "vetra-activity-" + Inverted(10), false},
      // Words the rules would shorten keep their form.
      {"split head and tail", 1302, Hex("review-12"), review12, true,
       Hex("review-112"), review112, false},
      {"head without a number", 1001, Hex("project-alpha"),
       "vetra-activity-" + Inverted(3), true, Hex("project-alpha"),
       "vetra-activity-" + Inverted(10), false},
      {"participant review", 1304, Hex("reviews/12"), review12, true,
       Hex("reviews/112"), review112, false},
      {"third field", 1307, Hex("change:12:main"), review12, true,
       Hex("change:112:main"), review112, false},
      {"empty change word", 1301, "empty", review12, true, "empty", review112,
       false},
      {"word of no hexadecimal", 1301, "zz", review12, true, "zz", review112,
       false},
      // A value that holds no record is kept as read.
      {"unread value", 1003, Hex("45"), "novalue", true, Hex("145"), "novalue",
       false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    IndexRig rig;
    std::string word = c.word;
    std::string value = c.value;
    Captured cap;
    const bool changed = rig.Handle(c.id, &word, &value, c.right);
    cap.Finish();
    // changed is judged by new_word alone, so a case may move the word and keep the value, as id
    // 1301 with "other-x" does: 12 to 112, value as read.
    EXPECT_EQ(changed, !c.new_word.empty());
    EXPECT_EQ(word, c.new_word.empty() ? c.word : c.new_word);
    EXPECT_EQ(value, c.new_value.empty() ? c.value : c.new_value);
    // IndexCount is kept per side, index 1 for right and 0 for left, and counts every entry once
    // whether or not it moved.
    EXPECT_EQ(rig.m.IndexCount(c.right ? 1 : 0), 1);
    EXPECT_EQ(rig.m.RelocatedCount(), changed ? 1 : 0);
    EXPECT_EQ(rig.m.WarningCount(), c.warned ? 1 : 0);
    const std::string warning =
        "No relocator for index: '" + std::to_string(c.id) + "'\n";
    // The printed line carries the decoded word, "bob", followed by trailing blanks, exactly as
    // the merger prints it.
    const std::string line = "vetradb: No relocator found for index id " +
                             std::to_string(c.id) + " - bob   \n";
    EXPECT_EQ(cap.out.find(warning) != std::string::npos, c.warned) << cap.out;
    EXPECT_EQ(cap.out.find(line) != std::string::npos, c.warned) << cap.out;
    // Every entry is traced, changed or not.
    EXPECT_NE(cap.out.find("### "), std::string::npos);
  }
  // The trace shows the parts after they moved.
  IndexRig rig;
  std::string word = Hex("45");
  std::string value = "vetra-activity-" + Inverted(3);
  Captured cap;
  rig.Handle(1003, &word, &value, true);
  cap.Finish();
  // The trace names both parts by kind, with their numbers after the move: the word's change 45
  // moved by 100 and the value's activity 3 moved by 7.
  EXPECT_EQ(cap.out, "###           activity:change => change:145 activity:10\n");
}

// With every offset 0 an entry comes back as it was read, however often it
// is handled.
TEST(VetraIndexTest, OffsetsZeroLeaveEveryEntryAsRead) {
  // A merger with no noted statistics and both offsets 0 returns false on every pass and leaves
  // each entry byte for byte, even an upper-case word or a value with a doubled dash.
  VetraMerger m;
  m.statistics = true;
  m.relocate = true;
  m.print_mask = 0;
  m.initMerger();
  m.computeOffsets();
  m.SetOffsets(0, 0);
  struct Case {
    int32_t id;
    std::string word, value;
  };
  const Case kCases[] = {
      {1301, Hex("12"), "other-x"},
      {1301, Hex("12"), "other--1"},
      {1003, Hex("45", true), "vetra-activity-" + Inverted(3)},
      {1102, Hex("reviews/12"), "vetra-comment-5"},
      {1101, Hex("reviews/12"), Hex("reviews/12", true) + "-3-4"},
      {1501, Hex("j"), "vetra-jiraLinkage-3"},
      {1401, Hex("abc-1"), "db.shortLink-5"},
      {1302, Hex("x") + "z", "vetra-review-" + Inverted(1)},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.word + " " + c.value);
    StrBuf word(StrPtr(c.word.c_str()));
    StrBuf value(StrPtr(c.value.c_str()));
    // Three passes on the same buffers show that repeated handling does not drift.
    for (int pass = 0; pass < 3; ++pass) {
      Error e;
      EXPECT_FALSE(m.handleIndexEntry(&word, c.id, &value, true, &e));
      EXPECT_EQ(testkit::Str(word), c.word);
      EXPECT_EQ(testkit::Str(value), c.value);
    }
  }
  EXPECT_EQ(m.RelocatedCount(), 0);
}

TEST(VetraIndexTest, WordsAndValuesDecode) {
  // Finds the entry for id by a linear walk with no stop at the end entry, so only ids in the
  // table may be passed.
  auto kind = [](int32_t id) {
    const VetraIndexKind *k = VetraIndexKindTable;
    while (k->id != id) ++k;
    return k;
  };
  struct Case {
    int32_t id;
    std::string text;
    bool is_word;
    std::string first, second;  // name and value, or value name and number
  };
  // Words decode to a name and a value: group-devs under 1302 gives "group" and "devs", while
  // other-x and review-1 stay whole as the name. Under 1307, "::proj::main:x" gives "proj" and
  // "main". Values decode to a value name and a number, so the db.review value gives "review" and
  // 5, and a bare "vetra-review" gives both empty.
  const Case kCases[] = {
      {1003, "empty", true, "empty", ""},
      {1602, "plain", true, "plain", ""},
      {1601, Hex("9"), true, "workflow", "9"},
      {1302, Hex("group-devs"), true, "group", "devs"},
      {1302, Hex("other-x"), true, "other-x", ""},
      {1401, Hex("review-1"), true, "review-1", ""},
      {1202, Hex("user:ann"), true, "user", "ann"},
      {1202, Hex("vetra-project-p"), true, "project", "p"},
      {1202, Hex("changes/4"), true, "change", "4"},
      {1202, Hex("misc"), true, "misc", ""},
      {1307, Hex("::proj::main:x"), true, "proj", "main"},
      {1307, Hex(":::"), true, ":::", ""},
      {1101, Hex("reviews/7", true) + "-2", false, "reviews/7", "2:"},
      // A topic value is read before the named forms.
      {1101, "vetra-project-p", false, "", "project:p"},
      {1302, "vetra-user-ann", false, "user", "ann"},
      {1302, "db.review-" + Inverted(5), false, "review", "5"},
      {1102, "vetra-comment-0000000009", false, "comment", "9"},
      {1201, "vetra-follow-ann", false, "follow", "ann"},
      {1302, "vetra-review", false, "", ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + c.text);
    StrBuf first, second;
    const StrPtr text(c.text.data(), static_cast<uint32_t>(c.text.size()));
    if (c.is_word) {
      kind(c.id)->decodeIndexWord(text, &first, &second);
    } else {
      kind(c.id)->decodeIndexValue(text, &first, &second);
    }
    EXPECT_EQ(testkit::Str(first), c.first);
    EXPECT_EQ(testkit::Str(second), c.second);
  }
}

// Attachment offset 40. relocateAttachmentRefs moves the ten-digit number after an attachments
// prefix, plain or with escaped slashes, but not after nine digits, not without a dash after the
// digits, and not when the reference follows a line end or comes before a CR.
TEST(VetraIndexTest, AttachmentReferencesRenumbered) {
  VetraMerger m;
  m.statistics = true;
  m.print_mask = 0;
  m.initMerger();
  m.noteStatistic(StrPtr("attachment"), 40, 0);
  m.computeOffsets();
  const std::string kPlain = "//.vetra/attachments/";
  const std::string kEscaped = "\\/\\/.vetra\\/attachments\\/";
  struct Case {
    std::string text, moved;  // moved empty: unchanged
  };
  // With two plain references only the second is renumbered; with a plain and a later escaped one
  // only the plain one moves.
  const Case kCases[] = {
      {kPlain + "0000000012-a.png", kPlain + "0000000052-a.png"},
      {"see " + kPlain + "0000000003-x.txt and more",
       "see " + kPlain + "0000000043-x.txt and more"},
      {"first line\nsee " + kPlain + "0000000003-x.txt", ""},
      {"see " + kPlain + "0000000003-x.txt\r", ""},
      {kPlain + "000000003-x.txt", ""},
      {kPlain + "0000000003x.txt", ""},
      {R"({"d":")" + kEscaped + R"(0000000003-x.txt"})",
       R"({"d":")" + kEscaped + R"(0000000043-x.txt"})"},
      {kPlain + "0000000001-a " + kPlain + "0000000002-b",
       kPlain + "0000000001-a " + kPlain + "0000000042-b"},
      // A plain reference wins over a later escaped one.
      {kPlain + "0000000001-a " + kEscaped + "0000000002-b",
       kPlain + "0000000041-a " + kEscaped + "0000000002-b"},
      {kPlain + "2147483600-big", kPlain + "2147483640-big"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(m.relocateAttachmentRefs(c.text),
              c.moved.empty() ? c.text : c.moved);
  }
  // A sum past 32 bits wraps and is written whole, with its sign.
  m.noteStatistic(StrPtr("attachment"), 2000000000, 0);
  // Noting 2000000000 makes that the offset: 147483648 + 2000000000 = 2147483648, one past the
  // largest 32-bit int.
  m.computeOffsets();
  EXPECT_EQ(m.relocateAttachmentRefs(kPlain + "0147483648-a"),
            kPlain + "-2147483648-a");
  // A megabyte on one line ending in a reference.
  const std::string filler(1 << 20, 'x');
  EXPECT_EQ(m.relocateAttachmentRefs(filler + " " + kPlain + "0000000001-z"),
            filler + " " + kPlain + "2000000001-z");
}

}  // namespace
