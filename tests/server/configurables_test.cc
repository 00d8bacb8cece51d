/*
 * Tests the table of configurable definitions and how the data manager stores configurable
 * settings. Each fixture test opens its own ServerRoot and writes through Set. Set sends every
 * value to DataManager::SetConfigurable, which either refuses before touching a table or writes
 * the value row together with a configurationVersion row in db.config and adds one history row to
 * db.configh. Other tests cover compare-and-set, the stamp that dm.stream.components writes in
 * db.counters, GetConfigValue's return codes when it falls back to section "any", and the hook
 * that checks structured-log settings. The hook test swaps in a counting check and puts the
 * earlier one back before it ends.
 */
#include "server/configurables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/datamanager.h"
#include "foundation/error.h"
#include "foundation/timestamp.h"
#include "tests/server/serverroot.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;
using testkit::Text;
using Rows = std::vector<std::string>;

// root_.Rows joins these columns of each row with spaces, so an expected row such as "any security
// 5" reads as section, name and value.
const std::vector<std::string> kConfigColumns = {"CFsname", "CFname",
                                                 "CFvalue"};
// The comment column is last and stays empty in these tests, so each expected history row ends
// with a trailing space.
const std::vector<std::string> kHistoryColumns = {
    "CXsname", "CXname",   "CXcount",  "CXserver",
    "CXuser",  "CXovalue", "CXnvalue", "CXcomment"};

TEST(ConfigurableDefTest, TheTableHasItsRowsAndFamilies) {
  int rows = 0;
  int numbers = 0;
  // The definitions table ends with an entry whose name is null. The loop stops at that entry, so
  // rows counts only the real definitions.
  for (const ConfigurableDef *d = kConfigurableDefs; d->name; ++d) {
    ++rows;
    if (d->kind == ConfigurableDef::kNumber) ++numbers;
    const std::string name = d->name;
    // Families and only they are of kind 6.
    EXPECT_EQ(name.back() == '.', d->kind == ConfigurableDef::kFamily) << name;
  }
  EXPECT_EQ(76, rows);
  EXPECT_EQ(15, numbers);
  EXPECT_STREQ("ZQROOT", kConfigurableDefs[0].name);
  // Index 75 is the last entry only because the count above is 76.
  EXPECT_STREQ("webserver.log.retain", kConfigurableDefs[75].name);

  struct Case {
    const char *name;
    int known;
  };
  // From these expectations: a name under a family prefix is known ("startup.7"), the family entry
  // itself is known, the prefix without its dot is not, and matching is case-sensitive
  // ("SECURITY").
  const Case kCases[] = {
      {"security", 1},         {"startup.7", 1}, {"startup.", 1},
      {"startup", 0},          {"nosuch", 0},    {"db.peeking", 1},
      {"serverlog.file.3", 1}, {"SECURITY", 0},  {"auth.ldap.order.1", 1},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(c.known, IsKnownConfigurable(StrPtr(c.name))) << c.name;
  }
  // A numbered name resolves to the family's own entry ("startup."), not to a separate entry for
  // that number.
  const ConfigurableDef *startup = FindConfigurableDef(StrPtr("startup.7"));
  ASSERT_NE(nullptr, startup);
  EXPECT_STREQ("startup.", startup->name);
  const ConfigurableDef *security = FindConfigurableDef(StrPtr("security"));
  ASSERT_NE(nullptr, security);
  // The range refusals in RefusedSettingsChangeNoRow quote these default and maximum strings.
  EXPECT_STREQ("4", security->default_value);
  EXPECT_STREQ("6", security->maximum);
}

class ConfigurablesTest : public testing::Test {
 protected:
  // Each test gets a fresh root. If Open fails an assertion, the test stops here, so no test body
  // runs against a root that did not open.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(root_.Open()); }
  DataManager *Dm() { return root_.Dm(); }

  // Server and user are passed as empty strings, which the history rows show as NoServerId and
  // NoUser. By default there is no old-value buffer and compare is off.
  void Set(const char *name, const char *value, Error *e,
           const char *section = "any", StrBuf *old = nullptr,
           int compare = 0) {
    Dm()->SetConfigurable(StrPtr(section), StrPtr(name), StrPtr(value),
                          StrPtr(""), StrPtr(""), old, compare, e);
  }

  ServerRoot root_;
};

TEST_F(ConfigurablesTest, ASettingIsWrittenWithHistoryAndAVersion) {
  Error e;
  // The first write creates configurationVersion 1. Its history row has count 1 and old value
  // "unset".
  Set("security", "5", &e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ(Rows({"any configurationVersion 1", "any security 5"}),
            root_.Rows("db.config", kConfigColumns));
  EXPECT_EQ(Rows{"any security 1 NoServerId NoUser unset 5 "},
            root_.Rows("db.configh", kHistoryColumns));

  // The second write passes a server, a user and an old-value buffer. The buffer gets the previous
  // value "5", the version goes up to 2, and history gains a row with count 2 that records 5 to 3.
  StrBuf old;
  Dm()->SetConfigurable(StrPtr("any"), StrPtr("security"), StrPtr("3"),
                        StrPtr("s1"), StrPtr("admin"), &old, 0, &e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ("5", Str(old));
  EXPECT_EQ(Rows({"any configurationVersion 2", "any security 3"}),
            root_.Rows("db.config", kConfigColumns));
  EXPECT_EQ(Rows({"any security 1 NoServerId NoUser unset 5 ",
                  "any security 2 s1 admin 5 3 "}),
            root_.Rows("db.configh", kHistoryColumns));
}

TEST_F(ConfigurablesTest, RefusedSettingsChangeNoRow) {
  struct Case {
    const char *name;
    const char *value;
    std::string want;  // "*": the reader's own message
  };
  // Values past 64 bits are still refused against the range by their sign, not as parse errors.
  // The serverlog cases reach the structured-log check, and each has its own message.
  const Case kCases[] = {
      {"security", "7",
       "Configurable 'security' cannot be set to a value greater than '6'."},
      {"security", "-1",
       "Configurable 'security' cannot be set to a value less than '0'."},
      {"security", "99999999999999999999",
       "Configurable 'security' cannot be set to a value greater than '6'."},
      {"security", "-99999999999999999999",
       "Configurable 'security' cannot be set to a value less than '0'."},
      {"webserver.log.retain", "0",
       "Configurable 'webserver.log.retain' cannot be set to a value less "
       "than '1'."},
      {"nosuch", "1", "No such configuration variable 'nosuch'."},
      {"serverlog.maxmb.2", "10x", "Log maxmb must be numeric."},
      {"serverlog.retain.1", "", "Log retain must be numeric."},
      {"serverlog.bufsz.1", "-4", "Log format is invalid."},
      {"serverlog.bufsz.1", "-5", "Log format is invalid."},
      // A base name ending in "-" and digits reads as a rotated file.
      {"serverlog.file.2", "logs/audit-3.csv", "Log filename is invalid."},
      {"serverlog.file.2", "logs\\a-3.csv", "Log filename is invalid."},
      // No events configured and none by its name.
      {"serverlog.file.2", "foo.csv", "Log filename is invalid."},
      {"serverlog.file.1", "logs/", "Log filename is invalid."},
      {"serverlog.events.1", "foo", "Log captures no events."},
      {"serverlog.events.1", " , 27", "Log captures no events."},
      {"serverlog.format.1", "yaml", "Log format is invalid."},
      {"serverlog.format.1", "CSV", "Log format is invalid."},
      {"lbr.scan.ignore_pattern", "[\"a\"", "*"},
  };
  // All cases share one root. The tables must be empty after every case, so a refusal that wrote
  // anything would also break the checks for later cases.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name + std::string("=") + c.value);
    Error e;
    Set(c.name, c.value, &e);
    // The pattern reader writes its own message for a bad pattern list, so this case checks only
    // that the call failed with error severity.
    if (c.want == "*") {
      EXPECT_TRUE(e.Failed());
      EXPECT_EQ(kSeverityError, e.Severity()) << Text(e);
    } else {
      EXPECT_EQ(c.want, Text(e));
    }
    // Not even the version row may appear, so each refusal happens before any write.
    EXPECT_EQ(Rows{}, root_.Rows("db.config", kConfigColumns));
    EXPECT_EQ(Rows{}, root_.Rows("db.configh", kHistoryColumns));
  }
}

TEST_F(ConfigurablesTest, SettingsThatPass) {
  for (const char *name :
       {"startup.7", "serverlog.maxmb.2", "serverlog.bufsz.1",
        "serverlog.file.1", "serverlog.events.1", "lbr.scan.ignore_pattern",
        "monitor"}) {
    SCOPED_TRACE(name);
    const std::string n = name;
    // The pattern setting needs a bracketed list and the log file needs a path. Every other name
    // takes "10".
    const char *value = n == "lbr.scan.ignore_pattern" ? "[\"a.*\"]"
                        : n == "serverlog.file.1"      ? "logs/audit.csv"
                                                       : "10";
    Error e;
    Set(name, value, &e);
    EXPECT_EQ("", Text(e));
  }
}

// With compare set to 1, old carries the value the caller expects to be current. A mismatch is
// refused, and the message gives the real current value.
TEST_F(ConfigurablesTest, ACompareMismatchWritesNothing) {
  Error e;
  Set("security", "5", &e);
  StrBuf old("4");
  Error mismatch;
  Set("security", "3", &mismatch, "any", &old, 1);
  EXPECT_EQ("New value for security not set. Current value is 5.",
            Text(mismatch));
  StrBuf none("1");
  Error unset;
  // monitor has no row yet, so the message says "unset" whatever old holds.
  Set("monitor", "3", &unset, "any", &none, 1);
  EXPECT_EQ("New value for monitor not set. Current value is unset.",
            Text(unset));
  // Only the first Set wrote anything. Both mismatches left db.config and db.configh unchanged.
  EXPECT_EQ(Rows({"any configurationVersion 1", "any security 5"}),
            root_.Rows("db.config", kConfigColumns));
  EXPECT_EQ(1u, root_.Rows("db.configh", kHistoryColumns).size());

  // This time the expected value matches the stored 5, so the write goes through and history grows
  // to two rows.
  old = "5";
  Error match;
  Set("security", "3", &match, "any", &old, 1);
  EXPECT_EQ("", Text(match));
  EXPECT_EQ(2u, root_.Rows("db.configh", kHistoryColumns).size());
}

// The stamp is read between two clock readings, so it is checked against the range [before, after]
// rather than an exact value.
TEST_F(ConfigurablesTest, StreamComponentsStampsTheStreamConfigCounter) {
  const int64_t before = Timestamp::CurrentSeconds();
  Error e;
  Set("dm.stream.components", "1", &e);
  const int64_t after = Timestamp::CurrentSeconds();
  EXPECT_EQ("", Text(e));
  const Rows counters = root_.Rows("db.counters", {"COname", "COvalue"});
  ASSERT_EQ(1u, counters.size());
  const std::string prefix = "lastStreamConfigUpdate ";
  ASSERT_EQ(0u, counters[0].find(prefix));
  const std::string stamp = counters[0].substr(prefix.size());
  // Twelve characters with a leading '0' show that the seconds value is written zero-padded.
  EXPECT_EQ(12u, stamp.size());
  EXPECT_EQ('0', stamp[0]);
  EXPECT_GE(std::stoll(stamp), before);
  EXPECT_LE(std::stoll(stamp), after);
}

// Traced from the cases: the return is 1 when the asked section holds the name, 2 when it is found
// only through the fallback to "any", and 0 when it is absent. With fallback off and no direct
// row, the buffer keeps its "-". An absent name with fallback on gives "0".
TEST_F(ConfigurablesTest, GetConfigValueFallsBackToAny) {
  Error e;
  Set("security", "2", &e);
  // monitor exists only under s1, so reading it from s1 is a direct hit (return 1). security
  // exists only under "any", so reading it from s1 falls back (return 2).
  Set("monitor", "3", &e, "s1");
  ASSERT_EQ("", Text(e));
  struct Case {
    const char *section;
    const char *name;
    int fallback;
    int want;
    const char *want_value;
  };
  const Case kCases[] = {
      {"s1", "security", 1, 2, "2"}, {"any", "security", 1, 1, "2"},
      {"s1", "monitor", 1, 1, "3"},  {"s1", "unicode", 1, 0, "0"},
      {"s1", "security", 0, 0, "-"}, {"", "security", 0, 0, "-"},
      {"", "security", 1, 2, "2"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.name);
    StrBuf value("-");
    Error ge;
    EXPECT_EQ(c.want, Dm()->GetConfigValue(StrPtr(c.section), StrPtr(c.name),
                                           &value, c.fallback, &ge));
    EXPECT_EQ("", Text(ge));
    EXPECT_EQ(c.want_value, Str(value));
  }
}

// The hook is given a free function, so the call count lives in a global. The test resets it
// before use.
int log_checks = 0;
void CountingLogCheck(DataManager *, const StrPtr &attribute, int n,
                      const StrPtr &, Error *e) {
  ++log_checks;
  // Only attribute "file" with number 2 is refused, so every other call through this check passes.
  if (std::string(attribute.Text()) == "file" && n == 2) {
    e->AddMessage(MessageId{MessageCode(kSeverityError, 0, 1, 6, 947),
                            "Log filename is invalid."});
  }
}

// A file name that needs no events from its own number is accepted and stored like any other
// setting.
TEST_F(ConfigurablesTest, ALogFileIsCheckedWithItsConfiguredEvents) {
  Error e;
  Set("serverlog.file.1", "logs/audit.csv", &e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ(Rows({"any configurationVersion 1",
                  "any serverlog.file.1 logs/audit.csv"}),
            root_.Rows("db.config", kConfigColumns));

  // "foo" captures nothing by its name; events of its own number make it
  // a log, those of another number do not.
  Set("serverlog.events.3", "user", &e);
  ASSERT_EQ("", Text(e));
  Error refused;
  // Events for number 3 do not count for file 2.
  Set("serverlog.file.2", "foo.csv", &refused);
  EXPECT_EQ("Log filename is invalid.", Text(refused));
  // Once number 2 has events of its own, the same file name is accepted.
  Set("serverlog.events.2", "user, 12", &e);
  ASSERT_EQ("", Text(e));
  Set("serverlog.file.2", "foo.csv", &e);
  EXPECT_EQ("", Text(e));
  // The events are read for the data manager's own server.
  Set("serverlog.events.4", "user", &e, "s9");
  ASSERT_EQ("", Text(e));
  Error other;
  // The data manager has no server id yet, so the s9 events are not seen and the file is refused.
  Set("serverlog.file.4", "foo.csv", &other);
  EXPECT_EQ("Log filename is invalid.", Text(other));
  Dm()->SetServerId(StrPtr("s9"));
  Set("serverlog.file.4", "foo.csv", &e);
  EXPECT_EQ("", Text(e));
  // Clears the id again so the fixture's data manager is back to its starting state.
  Dm()->SetServerId(StrPtr(""));
}

// The body uses only non-fatal checks, so the restore at the end always runs.
TEST_F(ConfigurablesTest, StructuredLogSettingsGoToTheLogsCheck) {
  StructuredLogCheck before = SetStructuredLogCheck(CountingLogCheck);
  log_checks = 0;
  Error e;
  Set("serverlog.file.2", "bad", &e);
  EXPECT_EQ("Log filename is invalid.", Text(e));
  Error fine;
  // "10x" was refused for maxmb in RefusedSettingsChangeNoRow. It passes here because the counting
  // check has replaced the built-in one.
  Set("serverlog.maxmb.3", "10x", &fine);
  EXPECT_EQ("", Text(fine));
  // Without a number after the attribute nothing is checked.
  Set("serverlog.file", "x", &fine);
  // Two checks ran: file.2 and maxmb.3. The name without a number never reached the hook.
  EXPECT_EQ(2, log_checks);
  SetStructuredLogCheck(before);
}

}  // namespace
