/*
 * Tests how the data manager reads and writes counters. Name checks decide whether a counter is
 * configurable or protected. GetCounter reads db.counters or db.nameval and falls back to
 * configurable values and defaults. SetCounter guards writes with protection, force, range and
 * numeric checks and compare-and-set, and sends configurable names to db.config. Further tests
 * cover maxCommitChange and reading journal positions from state files. Root builds a separate
 * ServerRoot for each case and puts preset rows through its builder before Open, so the data
 * manager finds them when it starts. Some cases change the sys.types.allow64 tunable while the
 * fixture holds a TunableSnapshot.
 */
#include "server/counters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "db/datamanager.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "tests/server/serverroot.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;
using testkit::Text;
using Rows = std::vector<std::string>;

// A row to put before the root opens: table and column values.
struct Preset {
  // A table file name such as db.counters. values holds the column-name and value pairs for one
  // row.
  const char *table;
  RootBuilder::Values values;
};

class CountersTest : public testing::Test {
 protected:
  // A fresh root holding presets, opened as a database root.
  std::unique_ptr<ServerRoot> Root(const std::vector<Preset> &presets,
                                   int case_mode = -1) {
    // case_mode passes straight to ServerRoot. The default of -1 is used everywhere except
    // ProtectionFollowsTheCaseMode, which passes 0 and 1.
    auto root = std::make_unique<ServerRoot>(case_mode);
    for (const Preset &p : presets) {
      // EXPECT rather than ASSERT because this helper returns a value, and gtest's fatal
      // assertions need a void function.
      EXPECT_TRUE(root->Builder().Put(p.table, p.values));
    }
    // Open comes after the presets so the data manager sees their rows from the start.
    root->Open();
    return root;
  }

  TunableSnapshot tunables_;
};

TEST_F(CountersTest, TheListsApplyOnlyToTheCountersTable) {
  // A nonzero second argument means the nameval table, and both lists answer 0 for it. change is
  // protected but not configurable.
  EXPECT_EQ(1, IsConfigurableCounter(StrPtr("security"), 0));
  EXPECT_EQ(0, IsConfigurableCounter(StrPtr("security"), 1));
  EXPECT_EQ(0, IsConfigurableCounter(StrPtr("change"), 0));
  for (const char *name :
       {"change", "job", "journal", "tangent", "traits", "upgrade",
        "maxCommitChange", "masterGenNumber", "depotStats", "minClient",
        "minClientMessage", "monitor", "security", "unicode"}) {
    EXPECT_EQ(1, IsProtectedCounter(StrPtr(name), 0)) << name;
    EXPECT_EQ(0, IsProtectedCounter(StrPtr(name), 1)) << name;
  }
  // sequence is not protected. The state-file test reads it as the fallback offset.
  EXPECT_EQ(0, IsProtectedCounter(StrPtr("sequence"), 0));
}

TEST_F(CountersTest, GetCounterReadsTheRightTable) {
  struct Case {
    const char *what;
    std::vector<Preset> presets;
    const char *name;
    int nameval;
    const char *want;
  };
  // Expected values: a missing counter reads "0". security and monitor read their configurable
  // defaults. minClient is listed as protected but has no default. A db.config row counts only
  // under section "any". With nameval set, only db.nameval is read, and security is treated as a
  // plain name there.
  const Case kCases[] = {
      {"missing", {}, "nosuch", 0, "0"},
      {"stored",
       {{"db.counters", {{"COname", "cnt"}, {"COvalue", "5"}}}},
       "cnt",
       0,
       "5"},
      {"security default", {}, "security", 0, "4"},
      {"monitor default", {}, "monitor", 0, "1"},
      {"minClient has no default", {}, "minClient", 0, "0"},
      {"configured under any",
       {{"db.config",
         {{"CFsname", "any"}, {"CFname", "security"}, {"CFvalue", "2"}}}},
       "security",
       0,
       "2"},
      // Only section "any" counts for a counter.
      {"configured for a server",
       {{"db.config",
         {{"CFsname", "s1"}, {"CFname", "security"}, {"CFvalue", "3"}}}},
       "security",
       0,
       "4"},
      {"nameval",
       {{"db.counters", {{"COname", "cnt"}, {"COvalue", "5"}}},
        {"db.nameval", {{"COname", "cnt"}, {"COvalue", "9"}}}},
       "cnt",
       1,
       "9"},
      {"nameval knows no configurables",
       {{"db.nameval", {{"COname", "security"}, {"COvalue", "x"}}}},
       "security",
       1,
       "x"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh root, so the presets of one case never reach another.
    auto root = Root(c.presets);
    StrBuf value;
    Error e;
    root->Dm()->GetCounter(StrPtr(c.name), &value, c.nameval, &e);
    EXPECT_EQ("", Text(e));
    EXPECT_EQ(c.want, Str(value));
  }
}

// The file holds 8192 copies of one byte and is not a valid table. The test expects the failure on
// the read, with a message naming the file.
TEST_F(CountersTest, ADamagedCountersFileGivesAnErrorNamingIt) {
  ServerRoot root;
  {
    std::ofstream out(root.Dir() + "/db.counters", std::ios::binary);
    out << std::string(8192, '\x5a');
  }
  root.Open();
  StrBuf value;
  Error e;
  root.Dm()->GetCounter(StrPtr("cnt"), &value, 0, &e);
  EXPECT_TRUE(e.Failed());
  EXPECT_NE(std::string::npos, Text(e).find("db.counters")) << Text(e);
}

TEST_F(CountersTest, SetCounterGuardsProtectedAndComparedCounters) {
  struct Case {
    const char *what;
    std::vector<Preset> presets;
    const char *name;
    const char *value;
    const char *old;  // null: no old-value argument
    int compare;
    int force;
    int nameval;
    std::string want_error;
    Rows want_counters;
    // When want_old is null, the returned old value is not checked.
    const char *want_old = nullptr;
    // Each case sets sys.types.allow64 from this field. Only the 32-bit cases set it to 0.
    int allow64 = 1;
  };
  const Preset kCnt3{"db.counters", {{"COname", "cnt"}, {"COvalue", "3"}}};
  // Traced outcomes: protected names need force. With allow64 at 0, 2147483648 fails the range
  // with the "Negative value" message, while 2147483647 passes the range and then hits protection
  // because force is 0. Values outside 64 bits, and change's own lower ceiling, fail the same way.
  // With compare off, old returns the current value, or "0" for a new counter. Protection does not
  // apply in nameval. A dash name and an all-digit name are refused.
  const Case kCases[] = {
      {"protected without force",
       {},
       "change",
       "7",
       nullptr,
       0,
       0,
       0,
       "Too dangerous to touch counter 'change'.",
       {}},
      {"protected with force",
       {},
       "change",
       "7",
       nullptr,
       0,
       1,
       0,
       "",
       {"change 7"}},
      {"above 32 bits",
       {},
       "journal",
       "2147483648",
       nullptr,
       0,
       1,
       0,
       "Negative value not allowed for counter 'journal'.",
       {},
       nullptr,
       0},
      {"at 32 bits the range passes",
       {},
       "journal",
       "2147483647",
       nullptr,
       0,
       0,
       0,
       "Too dangerous to touch counter 'journal'.",
       {},
       nullptr,
       0},
      {"above 32 bits with 64",
       {},
       "journal",
       "2147483648",
       nullptr,
       0,
       1,
       0,
       "",
       {"journal 2147483648"}},
      {"negative",
       {},
       "journal",
       "-1",
       nullptr,
       0,
       1,
       0,
       "Negative value not allowed for counter 'journal'.",
       {}},
      {"outside 64 bits",
       {},
       "journal",
       "99999999999999999999",
       nullptr,
       0,
       1,
       0,
       "Negative value not allowed for counter 'journal'.",
       {}},
      {"change's own limit",
       {},
       "change",
       "9223372036854775805",
       nullptr,
       0,
       1,
       0,
       "Negative value not allowed for counter 'change'.",
       {}},
      {"non-numeric",
       {},
       "job",
       "12a",
       nullptr,
       0,
       1,
       0,
       "Non-numeric value not allowed for counter 'job'.",
       {}},
      {"compare mismatch",
       {kCnt3},
       "cnt",
       "5",
       "4",
       1,
       0,
       0,
       "New value for cnt not set. Current value is 3.",
       {"cnt 3"}},
      {"compare without a row",
       {},
       "cnt",
       "5",
       "4",
       1,
       0,
       0,
       "New value for cnt not set. Current value is unset.",
       {}},
      {"compare match", {kCnt3}, "cnt", "5", "3", 1, 0, 0, "", {"cnt 5"}},
      {"old value back", {kCnt3}, "cnt", "5", "x", 0, 0, 0, "", {"cnt 5"}, "3"},
      {"old value of a new counter",
       {},
       "cnt",
       "5",
       "x",
       0,
       0,
       0,
       "",
       {"cnt 5"},
       "0"},
      {"nameval change is ordinary",
       {},
       "change",
       "7",
       nullptr,
       0,
       0,
       1,
       "",
       {}},
      {"a dash name", {}, "-x", "1", nullptr, 0, 1, 0, "*", {}},
      {"a numeric name", {}, "123", "1", nullptr, 0, 1, 0, "*", {}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    // The tunable is set before the root is built, so each case runs under its own allow64 value.
    TunableTable::SetFromText(
        StrPtr(("sys.types.allow64=" + std::to_string(c.allow64)).c_str()));
    auto root = Root(c.presets);
    StrBuf old;
    // old is loaded with the expected value so compare has something to check. It is passed only
    // when the case supplies one.
    if (c.old) old = c.old;
    Error e;
    root->Dm()->SetCounter(StrPtr(c.name), StrPtr(c.value), StrPtr(""),
                           StrPtr(""), c.old ? &old : nullptr, c.compare,
                           c.force, c.nameval, &e);
    if (c.want_error == "*") {
      EXPECT_TRUE(e.Failed());
    } else {
      EXPECT_EQ(c.want_error, Text(e));
    }
    EXPECT_EQ(c.want_counters,
              root->Rows("db.counters", {"COname", "COvalue"}));
    if (c.want_old) {
      EXPECT_EQ(c.want_old, Str(old));
    }
    // A nameval write that succeeds lands in db.nameval, and db.counters stays as the expectation
    // above shows.
    if (c.nameval && !e.Failed()) {
      EXPECT_EQ(Rows{std::string(c.name) + " " + c.value},
                root->Rows("db.nameval", {"COname", "COvalue"}));
    }
  }
}

TEST_F(CountersTest, ProtectionFollowsTheCaseMode) {
  // In mode 1, "CHANGE" matches the protected name change and is refused. In mode 0 it is a
  // separate, unprotected name and is written.
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    auto root = Root({}, mode);
    Error e;
    root->Dm()->SetCounter(StrPtr("CHANGE"), StrPtr("7"), StrPtr(""),
                           StrPtr(""), nullptr, 0, 0, 0, &e);
    if (mode == 1) {
      EXPECT_EQ("Too dangerous to touch counter 'CHANGE'.", Text(e));
      EXPECT_EQ(Rows{}, root->Rows("db.counters", {"COname"}));
    } else {
      EXPECT_EQ("", Text(e));
      EXPECT_EQ(Rows{"CHANGE"}, root->Rows("db.counters", {"COname"}));
    }
  }
}

TEST_F(CountersTest, ConfigurableCountersAreSetAsConfigurables) {
  auto root = Root({});
  Error e;
  // A configurable counter goes to db.config under "any" even though server s1 is passed, and
  // db.counters stays empty.
  root->Dm()->SetCounter(StrPtr("minClientMessage"), StrPtr("Please upgrade"),
                         StrPtr("s1"), StrPtr("admin"), nullptr, 0, 1, 0, &e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ(Rows({"any configurationVersion 1",
                  "any minClientMessage Please upgrade"}),
            root->Rows("db.config", {"CFsname", "CFname", "CFvalue"}));
  EXPECT_EQ(Rows{}, root->Rows("db.counters", {"COname"}));

  Error refused;
  // Force does not bypass the configurable's range: the refusal is the same one SetConfigurable
  // gives.
  root->Dm()->SetCounter(StrPtr("security"), StrPtr("7"), StrPtr(""),
                         StrPtr(""), nullptr, 0, 1, 0, &refused);
  EXPECT_EQ(
      "Configurable 'security' cannot be set to a value greater than '6'.",
      Text(refused));
}

// If maxCommitChange is not stored, it is taken from change, or from 0 when change is absent, and
// written back. A stored value wins even when it is lower than change, as 40 against 42 shows.
TEST_F(CountersTest, MaxCommitChangeIsMadeFromChangeOnce) {
  struct Case {
    const char *what;
    std::vector<Preset> presets;
    int64_t want;
    Rows want_rows;
  };
  const Case kCases[] = {
      {"from change",
       {{"db.counters", {{"COname", "change"}, {"COvalue", "42"}}}},
       42,
       {"change 42", "maxCommitChange 42"}},
      {"from nothing", {}, 0, {"maxCommitChange 0"}},
      {"stored",
       {{"db.counters", {{"COname", "change"}, {"COvalue", "42"}}},
        {"db.counters", {{"COname", "maxCommitChange"}, {"COvalue", "40"}}}},
       40,
       {"change 42", "maxCommitChange 40"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    auto root = Root(c.presets);
    // Starts at -5 so the checks show the output is always overwritten, even with the value 0.
    int64_t change = -5;
    Error e;
    root->Dm()->GetMaxCommitChange(&change, &e);
    EXPECT_EQ("", Text(e));
    EXPECT_EQ(c.want, change);
    EXPECT_EQ(c.want_rows, root->Rows("db.counters", {"COname", "COvalue"}));
  }
}

// Seeds journal 7 and sequence 99, which the cases expect as the position when the state file is
// missing or empty. In these cases index 0 reads "state", index 1 "statejcopy" and index 2
// "stateLEOF". A missing or badly formed stateLEOF is an error rather than a fallback.
TEST_F(CountersTest, StateFilesGiveAJournalPosition) {
  struct Case {
    const char *what;
    const char *file;     // written as it stands
    const char *content;  // null: no file
    int index;
    bool ask_form;
    std::string want_error;  // "*": any failure
    int32_t want_journal;
    int64_t want_offset;
    bool want_from_counters;
  };
  // A leading line end counts as unexpected content. The "#" separator is refused unless a form
  // pointer is passed, yet the refused case still fills journal and offset with 12 and 34.
  const Case kCases[] = {
      {"state", "state", "12/3456", 0, false, "", 12, 3456, false},
      {"state with a name", "state", "12/3456\nckp\n", 0, false, "", 12, 3456,
       false},
      {"no state: the counters", nullptr, nullptr, 0, false, "", 7, 99, true},
      {"empty state: the counters", "state", "", 0, false, "", 7, 99, true},
      {"no LEOF", nullptr, nullptr, 2, false, "*", -1, -1, false},
      {"empty LEOF", "stateLEOF", "", 2, false,
       "State file stateLEOF has unexpected content.", -1, -1, false},
      {"a line end first", "stateLEOF", "\n12/3", 2, false,
       "State file stateLEOF has unexpected content.", -1, -1, false},
      {"number-sign form unasked", "state", "12#34", 0, false,
       "Checkpoint position is not valid for the current operation!", 12, 34,
       false},
      {"number-sign form asked", "statejcopy", "12#34", 1, true, "", 12, 34,
       false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    auto root =
        Root({{"db.counters", {{"COname", "journal"}, {"COvalue", "7"}}},
              {"db.counters", {{"COname", "sequence"}, {"COvalue", "99"}}}});
    if (c.content) {
      // Written in binary with no line end added, so the case controls every byte the reader sees.
      std::ofstream(root->Dir() + "/" + c.file, std::ios::binary) << c.content;
    }
    // The base name, to which the index adds its suffix as the cases show.
    root->Dm()->SetStateFileName(StrPtr("state"));
    int32_t journal = -1;
    int64_t offset = -1;
    int form = -1;
    Error e;
    root->Dm()->ReadStateFilePosition(&journal, &offset,
                                      c.ask_form ? &form : nullptr, nullptr,
                                      nullptr, c.index, &e);
    if (c.want_error == "*") {
      EXPECT_TRUE(e.Failed());
      EXPECT_NE(std::string::npos, Text(e).find("stateLEOF")) << Text(e);
    } else {
      EXPECT_EQ(c.want_error, Text(e));
    }
    EXPECT_EQ(c.want_journal, journal);
    EXPECT_EQ(c.want_offset, offset);
    if (c.ask_form) {
      // When a form is asked for, the "#" separator reports form 1.
      EXPECT_EQ(1, form);
    }
    // True only when the position came from the seeded counters rather than from a file.
    EXPECT_EQ(c.want_from_counters, root->Dm()->PositionFromCounters());
  }
}

}  // namespace
