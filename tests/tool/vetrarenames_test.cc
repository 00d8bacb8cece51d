// Code-review renames and record links: the rename handlers of the key
// kinds and their JSON operations, how rules are counted, the links a
// record's value names, values of a shape neither can read, and both left
// idle in a merge of two test roots.
#include "tool/review/vetrarenames.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "schema/tablelist.h"
#include "tests/support/testkit.h"
#include "tests/tool/reviewkit.h"
#include "tool/commandline.h"
#include "tool/mergelauncher.h"
#include "tool/merger.h"
#include "tool/review/vetrakinds.h"
#include "tool/review/vetramerger.h"

namespace {

using nlohmann::json;

// A silent, counting code-review merger that does not relocate.
struct Rig {
  // Statistics are switched on so that RenamedCount and the per-rule hits can be checked, and the
  // print mask is zero. initMerger runs after these settings. As a later test shows, initMerger
  // also empties the rename rules and the counts.
  Rig() {
    m.statistics = true;
    m.print_mask = 0;
    m.initMerger();
  }

  // Hands one key of the left side over; returns whether it changed.
  bool Handle(std::string *key, std::string *value) {
    // The final false selects the left side, so no relocation happens. The right-side path is
    // handleKey with true, further down. Key and value are rewritten in place only when the call
    // returns true.
    return HandleReviewKey(&m, key, value, false);
  }

  // Each test case builds a fresh Rig, so rules, hit counts and collected links never carry over
  // from one case to the next.
  VetraMerger m;
};

// The "xref:" lines of a captured output, in order.
std::string XrefLines(const std::string &out) {
  // Collects every line that starts with "xref: ", keeping its newline, so the result can be
  // compared with the multi-line expectations directly. For example, "Bad JSON\nxref: a\n" gives
  // "xref: a\n".
  std::string lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    // A last line with no newline runs to the end of the output. Otherwise the line ends just past
    // its newline, and that position is also where the next line starts.
    end = end == std::string::npos ? out.size() : end + 1;
    // With a length of 6, a line shorter than the prefix simply fails to match instead of reading
    // past the end of the output.
    if (out.compare(at, 6, "xref: ") == 0) lines += out.substr(at, end - at);
    at = end;
  }
  return lines;
}

// renameObjectKey moves a member's value under the new name and overwrites any member already
// there, so {"u1":1,"u2":2} becomes {"u2":1}. It returns false when the old name is absent or the
// value is not an object, and it does not throw in those cases.
TEST(VetraRenamesTest, JsonOperations) {
  json keys = json::parse(R"({"u1":1,"u2":2})");
  EXPECT_TRUE(renameObjectKey(&keys, "u1", "u2"));
  EXPECT_EQ(keys.dump(), R"({"u2":1})");
  EXPECT_FALSE(renameObjectKey(&keys, "u1", "u3"));
  // A rule that keeps the name keeps the member.
  EXPECT_TRUE(renameObjectKey(&keys, "u2", "u2"));
  EXPECT_EQ(keys.dump(), R"({"u2":1})");
  json list_value = json::parse(R"(["u1"])");
  // An array is refused even when the names look like indexes.
  EXPECT_FALSE(renameObjectKey(&list_value, "0", "1"));

  // The last argument of renameTextMember makes the comparison ignore case. "web" fails against
  // "Web" when case counts, while "wEB" matches when it is ignored. A null member does not match
  // the text "null", and an absent member returns false. Dumped members come out sorted, which is
  // why "id" precedes "name".
  json member = json::parse(R"({"name":"Web","id":null})");
  EXPECT_FALSE(renameTextMember(&member, "name", "web", "site", false));
  EXPECT_TRUE(renameTextMember(&member, "name", "wEB", "site", true));
  EXPECT_FALSE(renameTextMember(&member, "id", "null", "x", true));
  EXPECT_FALSE(renameTextMember(&member, "absent", "", "x", false));
  EXPECT_EQ(member.dump(), R"({"id":null,"name":"site"})");
  // A member that exists but is not text throws a type_error instead of returning false.
  json numeric = json::parse(R"({"name":5})");
  EXPECT_THROW(renameTextMember(&numeric, "name", "5", "x", false),
               json::type_error);

  // replaceInListAt follows a JSON pointer and replaces every text element equal to the old name,
  // in an array or in an object's values. Numbers and other text are left alone. A text value at
  // the pointer, a missing path, or a name token applied to an array gives false. "~1" is the JSON
  // pointer escape for "/", and "/0" indexes the outer array.
  struct ListCase {
    const char *value;
    const char *pointer;
    bool changed;
    const char *want;
  };
  static constexpr ListCase kLists[] = {
      {R"({"l":["u1",1,"u1","u3"]})", "/l", true,
       R"({"l":["u2",1,"u2","u3"]})"},
      {R"({"l":{"a":"u1","b":"x"}})", "/l", true,
       R"({"l":{"a":"u2","b":"x"}})"},
      {R"({"l":"u1"})", "/l", false, R"({"l":"u1"})"},
      {R"({"l":["u3"]})", "/l", false, R"({"l":["u3"]})"},
      {R"({"m":["u1"]})", "/l", false, R"({"m":["u1"]})"},
      {R"({"a/b":{"c":["u1"]}})", "/a~1b/c", true, R"({"a/b":{"c":["u2"]}})"},
      {R"({"b":[{"l":["u1"]}]})", "/b/l", false, R"({"b":[{"l":["u1"]}]})"},
      {R"([["u1"]])", "/0", true, R"([["u2"]])"},
  };
  for (const ListCase &c : kLists) {
    json doc = json::parse(c.value);
    EXPECT_EQ(replaceInListAt(&doc, json::json_pointer(c.pointer), "u1", "u2"),
              c.changed)
        << c.value;
    EXPECT_EQ(doc.dump(), c.want);
  }

  // Only a rule of type "user" acts here. Both addedOptional (a list) and madeOptional (an object)
  // are renamed, while madeRequired keeps "u1".
  json reviewers = json::parse(
      R"({"details":{"reviewers":{"addedOptional":["u1"],"madeOptional":{"x":"u1"},"madeRequired":["u1"]}}})");
  EXPECT_FALSE(renameOptionalReviewers(&reviewers, "group", "u1", "u2"));
  EXPECT_TRUE(renameOptionalReviewers(&reviewers, "user", "u1", "u2"));
  EXPECT_EQ(
      reviewers.dump(),
      R"({"details":{"reviewers":{"addedOptional":["u2"],"madeOptional":{"x":"u2"},"madeRequired":["u1"]}}})");

  // A null value and an array pass. An object throws, just as the other helpers throw on a wrong
  // shape.
  EXPECT_NO_THROW(requireList(json()));
  EXPECT_NO_THROW(requireList(json::array()));
  EXPECT_THROW(requireList(json::object()), json::type_error);
}

// Every kind in VetraKeyKindTable must carry exactly the handler listed here, and any kind not
// listed must have a null handler. renameIgnore is a handler in its own right, distinct from
// having none. "testdef" and "workflow" share renameOwners.
TEST(VetraRenamesTest, EachKindHasItsHandler) {
  struct Row {
    const char *kind;
    RenameHandler rename;
  };
  static constexpr Row kRows[] = {
      {"activity", renameActivity}, {"comment", renameComment},
      {"fileinfo", renameFileInfo}, {"project", renameProject},
      {"vetragroup", renameGroup},  {"vetrauser", renameUser},
      {"review", renameReview},     {"testdef", renameOwners},
      {"workflow", renameOwners},   {"ai", renameAiSummary},
      {"testrun", renameIgnore},    {"attachment", renameIgnore},
  };
  // The table ends at the first entry whose prefix is null.
  for (const VetraKeyKind *kind = VetraKeyKindTable; kind->prefix; ++kind) {
    RenameHandler want = nullptr;
    for (const Row &r : kRows) {
      // Kind names in kRows are unique, so at most one row sets want.
      if (std::string(kind->kindName) == r.kind) want = r.rename;
    }
    EXPECT_EQ(kind->rename, want) << kind->kindName;
  }
}

// Each case: one rule on one left-side key, with the key and value it
// leaves. Values that change come back compact with sorted members.
TEST(VetraRenamesTest, HandlersRenameKeysAndValues) {
  // want_key is checked even when want_value is null, so a handler that renamed only the key would
  // still fail the case.
  struct Case {
    const char *key;
    const char *value;
    const char *type;
    const char *old_name;
    const char *new_name;
    const char *want_key;
    const char *want_value;  // null: unchanged
  };
  // Matching is exact and case-sensitive unless noted. For example, a user rule renames the
  // streams "user-u1" and "personal-u1" but not "user-u1-x", "group-u1" or a bare "u1". Project
  // ids and names match ignoring case, but the key's name does not, which is why
  // "vetra-project-Web" stays. Activity links are renamed only in object form. A rewritten project
  // or review gains "branches" or "versions" as null when that member was missing.
  static constexpr Case kCases[] = {
      // Comments: the author and the lists of users.
      {"vetra-comment-0000000007",
       R"({"user":"u1","likes":["u1","u3"],"readBy":["u1"]})", "user", "u1",
       "u2", "vetra-comment-0000000007",
       R"({"likes":["u2","u3"],"readBy":["u2"],"user":"u2"})"},
      {"vetra-comment-0000000007", R"({"user":"U1"})", "user", "u1", "u2",
       "vetra-comment-0000000007", nullptr},
      {"vetra-comment-0000000007", R"({"user":"g1"})", "group", "g1", "g2",
       "vetra-comment-0000000007", nullptr},
      // Activities: streams by the rule's type, users, optional reviewers,
      // projects and a linked project.
      {"vetra-activity-fffffffe",
       R"({"streams":["user-u1","personal-u1","user-u1-x","group-u1","u1"]})",
       "user", "u1", "u2", "vetra-activity-fffffffe",
       R"({"streams":["user-u2","personal-u2","user-u1-x","group-u1","u1"]})"},
      {"vetra-activity-fffffffe",
       R"({"behalfOf":"u1","details":{"reviewers":{"madeRequireOptional":["u1"]}},"user":"u1"})",
       "user", "u1", "u2", "vetra-activity-fffffffe",
       R"({"behalfOf":"u2","details":{"reviewers":{"madeRequireOptional":["u2"]}},"user":"u2"})"},
      {"vetra-activity-fffffffe",
       R"({"streams":["group-g1","user-g1"],"user":"g1"})", "group", "g1", "g2",
       "vetra-activity-fffffffe",
       R"({"streams":["group-g2","user-g1"],"user":"g1"})"},
      {"vetra-activity-fffffffe",
       R"({"link":{"project":"web"},"projects":{"web":["main"]},"streams":["group-vetra-project-web","project-web","group-web"]})",
       "project", "web", "site", "vetra-activity-fffffffe",
       R"({"link":{"project":"site"},"projects":{"site":["main"]},"streams":["group-vetra-project-site","project-site","group-web"]})"},
      {"vetra-activity-fffffffe", R"({"link":["project",{"project":"web"}]})",
       "project", "web", "site", "vetra-activity-fffffffe", nullptr},
      // File information: who read it.
      {"vetra-fileInfo-12-abc", R"({"readBy":{"u1":1,"u3":2}})", "user", "u1",
       "u2", "vetra-fileInfo-12-abc", R"({"readBy":{"u2":1,"u3":2}})"},
      // Projects: the key's name and "name" and "id" ignoring case ...
      {"vetra-project-web", R"({"name":"Web","id":"WEB"})", "project", "web",
       "site", "vetra-project-site", R"({"id":"site","name":"site"})"},
      {"vetra-project-Web", R"({"name":"x"})", "project", "web", "site",
       "vetra-project-Web", nullptr},
      // ... owners and branch defaults, a missing "branches" appearing ...
      {"vetra-project-p",
       R"({"branches":[{"defaults":{"approvals":{"u1":1},"moderators":{"u1":2},"participants":{"u1":3}}},"main"],"defaults":{"reviewers":{"u1":4}},"owners":["u1"]})",
       "user", "u1", "u2", "vetra-project-p",
       R"({"branches":[{"defaults":{"approvals":{"u2":1},"moderators":{"u2":2},"participants":{"u2":3}}},"main"],"defaults":{"reviewers":{"u2":4}},"owners":["u2"]})"},
      {"vetra-project-p", R"({"owners":["u1"]})", "user", "u1", "u2",
       "vetra-project-p", R"({"branches":null,"owners":["u2"]})"},
      {"vetra-project-p", R"({"name":"u1"})", "user", "u1", "u2",
       "vetra-project-p", nullptr},
      // ... and moderator groups only where "branches" is no list of
      // branches.
      {"vetra-project-p", R"({"branches":{"moderators-groups":["g1"]}})",
       "group", "g1", "g2", "vetra-project-p",
       R"({"branches":{"moderators-groups":["g2"]}})"},
      {"vetra-project-p", R"({"branches":[{"moderators-groups":["g1"]}]})",
       "group", "g1", "g2", "vetra-project-p", nullptr},
      // Groups: a group, and the group a project is made with.
      {"vetra-group-g1", R"({"name":"g1","users":["u1"]})", "group", "g1", "g2",
       "vetra-group-g2", R"({"name":"g2","users":["u1"]})"},
      {"vetra-group-g1", R"({"users":["u1"]})", "group", "g1", "g2",
       "vetra-group-g2", R"({"users":["u1"]})"},
      {"vetra-group-vetra-project-web", R"({"name":"vetra-project-web"})",
       "project", "web", "site", "vetra-group-vetra-project-site",
       R"({"name":"vetra-project-site"})"},
      {"vetra-group-u1", R"({"name":"u1"})", "user", "u1", "u2",
       "vetra-group-u1", nullptr},
      // Users: the key's name and whom and what they follow.
      {"vetra-user-u1", R"({"follows":{"project":["u1"],"user":["u1","u3"]}})",
       "user", "u1", "u2", "vetra-user-u2",
       R"({"follows":{"project":["u1"],"user":["u2","u3"]}})"},
      {"vetra-user-u3", R"({"follows":{"project":["web"],"user":["web"]}})",
       "project", "web", "site", "vetra-user-u3",
       R"({"follows":{"project":["site"],"user":["web"]}})"},
      // Reviews: author, approvals, participants and each version ...
      {"vetra-review-fffffb2d",
       R"({"approvals":{"u1":[1]},"author":"u1","participants":{"u1":{}},"versions":[{"approvals":{"u1":2},"participants":{"u1":3},"user":"u1"},{"user":"u3"}]})",
       "user", "u1", "u2", "vetra-review-fffffb2d",
       R"({"approvals":{"u2":[1]},"author":"u2","participants":{"u2":{}},"versions":[{"approvals":{"u2":2},"participants":{"u2":3},"user":"u2"},{"user":"u3"}]})"},
      {"vetra-review-fffffb2d", R"({"author":"u1"})", "user", "u1", "u2",
       "vetra-review-fffffb2d", R"({"author":"u2","versions":null})"},
      // ... groups, and projects with their groups.
      {"vetra-review-fffffb2d", R"({"groups":["g1","vetra-project-g1"]})",
       "group", "g1", "g2", "vetra-review-fffffb2d",
       R"({"groups":["g2","vetra-project-g1"]})"},
      {"vetra-review-fffffb2d",
       R"({"groups":["web","vetra-project-web"],"projects":{"web":["main"]}})",
       "project", "web", "site", "vetra-review-fffffb2d",
       R"({"groups":["web","vetra-project-site"],"projects":{"site":["main"]}})"},
      // Test definitions and workflows: their owners.
      {"vetra-testdefinition-0000000002", R"({"owners":["u1"]})", "user", "u1",
       "u2", "vetra-testdefinition-0000000002", R"({"owners":["u2"]})"},
      {"vetra-workflow-fffffffc", R"({"owners":["u1"],"name":"u1"})", "user",
       "u1", "u2", "vetra-workflow-fffffffc",
       R"({"name":"u1","owners":["u2"]})"},
      // AI summaries: the users five objects down, first members first.
      {"vetra-ai-review-summary-0000000001",
       R"({"a/1":{"b":{"c":{"d":{"e":{"users":["u1"]},"f":1}}}},"z":{}})",
       "user", "u1", "u2", "vetra-ai-review-summary-0000000001",
       R"({"a/1":{"b":{"c":{"d":{"e":{"users":["u2"]},"f":1}}}},"z":{}})"},
      {"vetra-ai-review-summary-0000000001", R"({"users":["u1"]})", "group",
       "u1", "u2", "vetra-ai-review-summary-0000000001", nullptr},
      // Kinds that hold no name, or have no handler.
      {"vetra-testRun-0000000001", R"({"user":"u1"})", "user", "u1", "u2",
       "vetra-testRun-0000000001", nullptr},
      {"vetra-attachment-0000000001", R"({"user":"u1"})", "user", "u1", "u2",
       "vetra-attachment-0000000001", nullptr},
      {"vetra-jiraLinkage-0000000001", R"({"user":"u1"})", "user", "u1", "u2",
       "vetra-jiraLinkage-0000000001", nullptr},
      {"vetra-shortLink-0000000001", R"({"user":"u1"})", "user", "u1", "u2",
       "vetra-shortLink-0000000001", nullptr},
  };
  // SCOPED_TRACE labels each failure with the case's key, value and rule type.
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value + " " + c.type);
    Rig rig;
    // Exactly one rule is added, so RenameRules()[0] below is that rule.
    rig.m.addRenameRule(StrPtr(c.type), StrPtr(c.old_name), StrPtr(c.new_name));
    std::string key = c.key;
    std::string value = c.value;
    // Output is captured from before the call until Finish. Finish must run before out and err are
    // read.
    Captured cap;
    const bool changed = rig.Handle(&key, &value);
    cap.Finish();
    const bool want_changed = c.want_value != nullptr;
    EXPECT_EQ(changed, want_changed);
    EXPECT_EQ(key, c.want_key);
    EXPECT_EQ(value, want_changed ? c.want_value : c.value);
    // A changed record counts once, both in the total and in the rule's hits. An unchanged record
    // counts in neither.
    EXPECT_EQ(rig.m.RenamedCount(), want_changed ? 1 : 0);
    EXPECT_EQ(rig.m.RenameRules()[0].hits, want_changed ? 1 : 0);
    // Left-side records are never relocated.
    EXPECT_EQ(rig.m.RelocatedCount(), 0);
    // Renaming prints nothing, on either stream.
    EXPECT_EQ(cap.out, "");
    EXPECT_EQ(cap.err, "");
  }
}

TEST(VetraRenamesTest, RulesAreCountedAndAppliedInOrder) {
  // Two rules that both change a record: the second sees what the first
  // left, and the key is built from the last name.
  Rig rig;
  // The rules are applied in the order they were added. Rule 0 turns g1 into g2, rule 1 does not
  // match, and rule 2 then finds g2 and makes it g3. RenamedCount is 2 here even though only one
  // record changed, because it equals the sum of the rules' hits.
  rig.m.addRenameRule(StrPtr("group"), StrPtr("g1"), StrPtr("g2"));
  rig.m.addRenameRule(StrPtr("user"), StrPtr("u1"), StrPtr("u9"));
  rig.m.addRenameRule(StrPtr("group"), StrPtr("g2"), StrPtr("g3"));
  std::string key = "vetra-group-g1";
  std::string value = R"({"name":"g1"})";
  EXPECT_TRUE(rig.Handle(&key, &value));
  EXPECT_EQ(key, "vetra-group-g3");
  EXPECT_EQ(value, R"({"name":"g3"})");
  EXPECT_EQ(rig.m.RenamedCount(), 2);
  // The checks further down expect hits to have grown after more records. That holds only because
  // this reference reads the merger's own, live list of rules.
  const std::vector<RenameRule> &rules = rig.m.RenameRules();
  EXPECT_EQ(rules[0].hits, 1);
  EXPECT_EQ(rules[1].hits, 0);
  EXPECT_EQ(rules[2].hits, 1);

  // Hits add up over records; a record no rule changes counts nothing.
  for (const char *k : {"vetra-group-g2", "vetra-group-y"}) {
    key = k;
    value = "{}";
    // "vetra-group-g2" is renamed by rule 2 alone, since rule 0 looks for g1. That gives 3 renames
    // in all. "vetra-group-y" matches no rule.
    rig.Handle(&key, &value);
  }
  EXPECT_EQ(rig.m.RenamedCount(), 3);
  EXPECT_EQ(rules[0].hits, 1);
  EXPECT_EQ(rules[2].hits, 2);

  // Right-side records are renamed after they are relocated, and both
  // counts move.
  VetraMerger right;
  right.statistics = true;
  right.relocate = true;
  right.print_mask = 0;
  right.initMerger();
  // A relocating merger with offsets 100 and 0. The key "vetra-review-fffffffe" is review 1, since
  // the links test shows fffffb2d is review 1234, that is 0xffffffff minus the number. Adding 100
  // gives review 101, or ffffff9a, and change 1 likewise becomes 101.
  right.SetOffsets(100, 0);
  right.addRenameRule(StrPtr("user"), StrPtr("u1"), StrPtr("u2"));
  StrBuf k("vetra-review-fffffffe");
  StrBuf v(R"({"author":"u1","changes":[1]})");
  Error e;
  // The true marks a right-side key. Relocation is applied and then the user rule, so both counts
  // reach 1 and "versions" appears as null.
  EXPECT_TRUE(right.handleKey(&k, &v, true, &e));
  EXPECT_EQ(testkit::Str(k), "vetra-review-ffffff9a");
  EXPECT_EQ(testkit::Str(v),
            R"({"author":"u2","changes":[101],"versions":null})");
  EXPECT_EQ(right.RelocatedCount(), 1);
  EXPECT_EQ(right.RenamedCount(), 1);

  // Initialising the merger empties the list and the counts.
  right.initMerger();
  EXPECT_TRUE(right.RenameRules().empty());
  EXPECT_EQ(right.RenamedCount(), 0);

  // Only "rename" is an operation.
  StrBuf number("0000000007");
  StrBuf comment(R"({"user":"u1"})");
  Captured cap;
  // The op is compared case-sensitively with "rename": "move" and "Rename" are both refused. Each
  // refusal prints one line to stderr, returns false and leaves the number and value untouched.
  // VetraKeyKindTable[0] is passed only to fill the kind argument.
  EXPECT_FALSE(renameComment(VetraKeyKindTable[0], StrPtr("move"),
                             StrPtr("user"), StrPtr("u1"), StrPtr("u2"),
                             StrPtr("comment"), &number, &comment));
  EXPECT_FALSE(renameIgnore(VetraKeyKindTable[0], StrPtr("Rename"),
                            StrPtr("user"), StrPtr("u1"), StrPtr("u2"),
                            StrPtr("comment"), &number, &comment));
  cap.Finish();
  EXPECT_EQ(cap.err,
            "only the rename op is supported\n"
            "only the rename op is supported\n");
  EXPECT_EQ(cap.out, "");
  EXPECT_EQ(testkit::Str(number), "0000000007");
  EXPECT_EQ(testkit::Str(comment), R"({"user":"u1"})");
}

// Each case: one left-side key with the link switch on, and the lines it
// prints.
TEST(VetraLinksTest, RecordsLinkToWhatTheyName) {
  struct Case {
    const char *key;
    const char *value;
    const char *lines;
  };
  // In the second case the walk stops at the text "7", so neither it nor the projects after it are
  // printed. Without it, projects come out sorted by name and empty branches are skipped, as in
  // the third case.
  static constexpr Case kCases[] = {
      {"vetra-review-fffffb2d",
       R"({"changes":[1234,1240],"commits":[],"projects":{"web":["main"]}})",
       "xref: review:1234 => change:1234 bi: 0\n"
       "xref: review:1234 => change:1240 bi: 0\n"
       "xref: review:1234 => project:web/main bi: 1\n"},
      {"vetra-review-ffffffff",
       R"({"commits":[0,"7"],"projects":{"b":["","x"],"a":["y"]}})",
       "xref: review:0 => change:0 bi: 0\n"},
      {"vetra-review-fffffffe", R"({"projects":{"b":["","x"],"a":["y"]}})",
       "xref: review:1 => project:a/y bi: 1\n"
       "xref: review:1 => project:b/x bi: 1\n"},
      {"vetra-activity-fffffffe", R"({"link":["review",{"review":"0077"}]})",
       "xref: activity:1 => review:77 bi: 1\n"},
      {"vetra-activity-fffffffe", R"({"link":{"project":""}})",
       "xref: activity:1 => project: bi: 1\n"},
      {"vetra-activity-fffffffe",
       R"({"change":5,"link":["change",{"change":6}],"projects":{"web":["main"]},"streams":["user-u1","reviews-5"]})",
       "xref: activity:1 => change:5 bi: 1\n"
       "xref: activity:1 => change:6 bi: 1\n"
       "xref: activity:1 => project:web/main bi: 1\n"
       "xref: activity:1 => stream:user-u1 bi: 0\n"
       "xref: activity:1 => stream:reviews-5 bi: 0\n"},
      {"vetra-activity-fffffffe",
       R"({"change":null,"link":["project",{"project":"web"}]})",
       "xref: activity:1 => project:web bi: 1\n"},
      {"vetra-activity-fffffffe", R"({"link":["project",{"project":""}]})", ""},
      {"vetra-activity-fffffffe", R"({"link":[]})", ""},
      {"vetra-activity-fffffffe", R"({"link":["other",{"review":1}]})", ""},
      {"vetra-activity-fffffffe", R"({"link":{}})", ""},
      {"vetra-comment-0000000007", R"({"topic":"reviews/5"})",
       "xref: comment:7 => topic:reviews/5 bi: 1\n"},
      {"vetra-comment-0000000007", R"({"topic":null})", ""},
      {"vetra-comment-0000000007", R"({"topic":""})", ""},
      {"vetra-comment-0000000007", R"({"body":"x"})", ""},
      {"vetra-testRun-0000000003", R"({"change":12})",
       "xref: testrun:3 => change:12 bi: 1\n"},
      {"vetra-fileInfo-0012-abc", R"({"review":"12"})",
       "xref: fileinfo:12-abc => review:12 bi: 1\n"},
      {"vetra-user-bob", R"({"follows":{"project":["web"],"user":["al"]}})",
       "xref: vetrauser:bob => user:al bi: 1\n"
       "xref: vetrauser:bob => project:web bi: 1\n"},
      {"vetra-user-bob", R"({"follows":{"project":{"a":"web"}}})", ""},
      {"vetra-user-bob", R"({"follows":{}})", ""},
      {"vetra-project-007x",
       R"({"branches":[{"name":"main","workflow":"3"},{"name":"","workflow":""},{"workflow":4},"dev"]})",
       "xref: project:7x => branch:main bi: 1\n"
       "xref: project:7x => workflow:3 bi: 1\n"
       "xref: project:7x => branch: bi: 1\n"},
      {"vetra-shortLink-0000000001", R"({"change":1})", ""},
      {"vetra-group-g", R"({"change":1})", ""},
      {"vetra-comment:count", "4", ""},
      {"vetra-workflow-fffffffe", R"({"change":1})", ""},
      {"vetra-jiraLinkage-0000000001", R"({"change":1})", ""},
  };
  // Each case starts from a fresh merger with no rules, so only link lines can appear on stdout.
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    Rig rig;
    rig.m.setCollectLinks(true);
    std::string key = c.key;
    std::string value = c.value;
    Captured cap;
    EXPECT_FALSE(rig.Handle(&key, &value));
    cap.Finish();
    EXPECT_EQ(cap.out, c.lines);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(value, c.value);
  }

  // The link table: both ways stores the reversed pair too, ordered by
  // the first label and, within one, as recorded.
  Rig rig;
  rig.m.setCollectLinks(true);
  // The first case is rerun alone to inspect the table it fills.
  std::string key = kCases[0].key;
  std::string value = kCases[0].value;
  Captured cap;
  rig.Handle(&key, &value);
  cap.Finish();
  // Copying into a vector makes the comparison independent of how Links() stores its pairs. The
  // change links are not both ways, so only the project link adds a reversed pair, and that pair
  // sorts first.
  const std::vector<std::pair<std::string, std::string>> links(
      rig.m.Links().begin(), rig.m.Links().end());
  EXPECT_EQ(links, (std::vector<std::pair<std::string, std::string>>{
                       {"project:web/main", "review:1234"},
                       {"review:1234", "change:1234"},
                       {"review:1234", "change:1240"},
                       {"review:1234", "project:web/main"},
                   }));
}

// Values of a shape the handlers or the link walk cannot read, with a rule
// that would otherwise apply and the link switch on: the record comes back
// byte for byte, nothing is counted, and the links found before the fault
// stay.
TEST(VetraLinksTest, ValuesOfAnotherShapeAreKept) {
  struct Case {
    const char *name;
    const char *key;
    std::string value;
    const char *type;
    const char *old_name;
    const char *report;  // printed by the rename handler
    const char *lines;   // links
  };
  // Not constexpr, since the deep-nesting value is a std::string built at run time.
  const Case kCases[] = {
      {"not JSON", "vetra-comment-0000000007", "not json", "user", "u1",
       "Bad JSON in Key: comment:0000000007\nValue: not json\n", ""},
      {"too deep", "vetra-review-fffffffe",
       std::string(100000, '[') + std::string(100000, ']'), "user", "u1",
       "Bad JSON in Key: review:0000000001\n", ""},
      {"non-text member", "vetra-comment-0000000007",
       R"({"topic":"t","user":5})", "user", "u1",
       "[json.exception.type_error.303]", "xref: comment:7 => topic:t bi: 1\n"},
      {"non-text project name", "vetra-project-web", R"({"name":5})", "project",
       "web", "[json.exception.type_error.303]", ""},
      {"non-text stream", "vetra-activity-fffffffe",
       R"({"link":{"project":"p"},"streams":["user-u1",5]})", "user", "u1",
       "[json.exception.type_error.303]",
       "xref: activity:1 => project:p bi: 1\n"
       "xref: activity:1 => stream:user-u1 bi: 0\n"},
      {"AI summary four objects deep", "vetra-ai-review-summary-0000000001",
       R"({"a":{"b":{"c":{"users":["u1"]}}}})", "user", "u1",
       "[json.exception.type_error.302] type must be an object with a "
       "member, but is array",
       ""},
      {"AI summary that is a list", "vetra-ai-review-summary-0000000001",
       R"([1])", "user", "u1", "[json.exception.type_error.302]", ""},
      {"branches no list", "vetra-project-p",
       R"({"branches":{"name":"x"},"owners":["u1"]})", "user", "u1",
       "[json.exception.type_error.302] type must be array, but is object", ""},
      {"versions no list", "vetra-review-fffffffe",
       R"({"author":"u1","changes":[3,"4",5],"versions":"v"})", "user", "u1",
       "[json.exception.type_error.302] type must be array, but is string",
       "xref: review:1 => change:3 bi: 0\n"},
      {"project record that is a list", "vetra-project-p", R"(["u1"])", "user",
       "u1", "[json.exception.type_error.305]", ""},
      {"activity without link", "vetra-activity-fffffffe",
       R"({"change":5,"streams":["group-g1"]})", "group", "zz", "",
       "xref: activity:1 => change:5 bi: 1\n"},
      {"branch name no text", "vetra-project-p",
       R"({"branches":[{"name":"a"},{"name":5},{"name":"c"}]})", "group", "g",
       "", "xref: project:p => branch:a bi: 1\n"},
      {"follows element no text", "vetra-user-bob",
       R"({"follows":{"user":["al",7,"cy"]}})", "group", "g", "",
       "xref: vetrauser:bob => user:al bi: 1\n"},
      {"text change", "vetra-testRun-0000000003", R"({"change":"12"})", "user",
       "u1", "", ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.m.setCollectLinks(true);
    // Every case gets a rule that would otherwise rename something, so a zero count shows that the
    // bad shape stopped it.
    rig.m.addRenameRule(StrPtr(c.type), StrPtr(c.old_name), StrPtr("n"));
    std::string key = c.key;
    std::string value = c.value;
    Captured cap;
    EXPECT_FALSE(rig.Handle(&key, &value));
    cap.Finish();
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(rig.m.RenamedCount(), 0);
    EXPECT_EQ(rig.m.RenameRules()[0].hits, 0);
    EXPECT_EQ(XrefLines(cap.out), c.lines);
    // A report must appear exactly once in stdout. When there is no report, stdout must hold
    // nothing but the link lines.
    if (*c.report) {
      const size_t at = cap.out.find(c.report);
      ASSERT_NE(at, std::string::npos) << cap.out.substr(0, 300);
      EXPECT_EQ(cap.out.find(c.report, at + 1), std::string::npos);
    } else {
      EXPECT_EQ(cap.out, c.lines);
    }
    // A bad shape is never mistaken for an unsupported op.
    EXPECT_EQ(cap.err.find("only the rename op"), std::string::npos);
  }
}

// The program's own run: no rule and the link switch off, so a merge of
// records full of names and links renames nothing and links nothing.
class VetraRenamesRunTest : public ReviewRootsTest {
 protected:
  // The fixture sets up the left and right roots under the name "vetrarenames".
  VetraRenamesRunTest() : ReviewRootsTest("vetrarenames") {}
};

TEST_F(VetraRenamesRunTest, IdleInAMergeOfBothSides) {
  ASSERT_NO_FATAL_FAILURE(PutChangeOne());
  // Both roots get the same four records, so the right review collides with the left one and is
  // relocated.
  for (RootBuilder *root : {&left_, &right_}) {
    for (const auto &[name, value] :
         {std::pair{
              "vetra-review-fffffffe",
              R"({"author":"u1","changes":[1],"projects":{"web":["main"]}})"},
          {"vetra-user-u1", R"({"follows":{"user":["u2"]}})"},
          {"vetra-project-web",
           R"({"branches":[{"name":"main"}],"name":"web"})"},
          {"vetra-group-g1", R"({"name":"g1"})"}}) {
      ASSERT_TRUE(
          root->Put("db.nameval", {{"COname", name}, {"COvalue", value}}));
    }
  }
  MergeSettings s;
  // A review merger is built with right-side relocation and the default print mask. No rename rule
  // is added and the link switch is left off.
  s.review.make = true;
  s.review.relocate_right = true;
  s.review.print_mask = VetraMerger::kDefaultPrintMask;
  std::unique_ptr<VetraMerger> review = MakeReviewMerger(s.review);
  Error e;
  Captured cap;
  std::unique_ptr<Merger> merger =
      MakeMerger(kMergeTypeOffset, 1000, true, kReviewBoth, review.get(), &e);
  ASSERT_NE(merger, nullptr) << testkit::Text(e);
  merger->PreMergeChecks(&e);
  EXPECT_EQ(LoadAndMerge(merger.get(), &e), "");
  // The merger is destroyed before the capture ends, so anything it prints while being torn down
  // is included in cap.
  merger.reset();
  cap.Finish();
  EXPECT_EQ(cap.out.find("xref:"), std::string::npos) << cap.out;
  // The statistics still report the rename count, as zero.
  EXPECT_NE(cap.out.find("Vetra Records Renamed:        0\n"),
            std::string::npos)
      << cap.out;
  EXPECT_EQ(review->RenamedCount(), 0);
  EXPECT_TRUE(review->Links().empty());
  EXPECT_TRUE(review->RenameRules().empty());
  // The right review is relocated by 1000 to review 1001, key fffffc16, and its change 1 becomes
  // 1001. The left review keeps fffffffe. The three records that were identical on both sides
  // appear once each.
  EXPECT_EQ(
      OutRows(kTableNameval, {"COname", "COvalue"}),
      (std::vector<std::string>{
          R"(vetra-group-g1 {"name":"g1"})",
          R"(vetra-project-web {"branches":[{"name":"main"}],"name":"web"})",
          R"(vetra-review-fffffc16 {"author":"u1","changes":[1001],"projects":{"web":["main"]}})",
          R"(vetra-review-fffffffe {"author":"u1","changes":[1],"projects":{"web":["main"]}})",
          R"(vetra-user-u1 {"follows":{"user":["u2"]}})",
      }));
}

}  // namespace
