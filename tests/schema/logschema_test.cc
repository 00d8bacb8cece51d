/*
 * Tests the versioned field lists that BuildLogSchemas creates for the log header, the command
 * record and each event type. A LogSchema keeps its versions in ascending order and may name a
 * parent and a linked schema. Versions the child lacks are taken from these, so an inherited
 * version is the parent's own entry, not a copy. The tests also check retirement through
 * LogEventUnavailable, and that AddVersion ends the process with status 255 when a version is
 * negative or not above the last one.
 */
#include "schema/logschema.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::string>;

// Numbers are collected in the order Versions() returns them, so the comparisons check ordering as
// well as membership.
std::vector<int> VersionNumbers(const LogSchema &schema) {
  std::vector<int> out;
  for (const LogVersion *v : schema.Versions()) out.push_back(v->version);
  return out;
}

// Runs in a child started afresh, so no earlier test has built the layouts:
// a child forked from this process would inherit them.
TEST(LogSchemaTest, BaseLayoutsAreEmptyUntilBuilt) {
  // The current style is saved so it can be restored at 181, leaving later death tests in this
  // binary under the style they were run with.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Assertions cannot report from the child, so the combined check is passed back as exit status 0
  // or 1.
  EXPECT_EXIT(
      {
        const bool empty =
            LogHeaderSchema->Versions().empty() &&
            LogCommandSchema->Versions().empty() &&
            LogHeaderSchema->Parent() == nullptr &&
            LogCommandSchema->Parent() == nullptr &&
            LogHeaderSchema->Linked() == nullptr &&
            LogHeaderSchema->Retired() == -1 &&
            LogCommandSchema->Retired() == -1;
        std::exit(empty ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);

  BuildLogSchemas();
  BuildLogSchemas();  // a second call adds nothing
  EXPECT_EQ((std::vector<int>{0, 50, 58}), VersionNumbers(*LogHeaderSchema));
  EXPECT_EQ((std::vector<int>{0, 55}), VersionNumbers(*LogCommandSchema));
  EXPECT_EQ(7u, LogHeaderSchema->Find(58)->fields.size());
  EXPECT_EQ("f_cmdgroup", LogCommandSchema->Find(55)->fields.back());
  // Every type in range has a schema whose parent is the header schema; 27 and -1 fall outside
  // that range and give null.
  for (int type = 0; type < kLogEventTypeCount; ++type) {
    ASSERT_NE(nullptr, LogEventSchema(type)) << type;
    EXPECT_EQ(LogHeaderSchema, LogEventSchema(type)->Parent()) << type;
  }
  EXPECT_EQ(nullptr, LogEventSchema(27));
  EXPECT_EQ(nullptr, LogEventSchema(-1));
  // Types without command fields link nothing.
  EXPECT_EQ(LogCommandSchema, LogEventSchema(2)->Linked());
  EXPECT_EQ(nullptr, LogEventSchema(12)->Linked());
}

TEST(LogSchemaTest, EventTypesCarryTheirVersionsAndFields) {
  // Type 2's version list merges its own versions with the header's 50 and 58. Version 0 carries
  // no fields of its own.
  const LogSchema *end = LogEventSchema(2);
  ASSERT_NE(nullptr, end);
  EXPECT_EQ((std::vector<int>{0, 49, 50, 55, 56, 58}), VersionNumbers(*end));
  EXPECT_EQ(Fields{}, end->Find(0)->fields);
  EXPECT_EQ((Fields{"f_lapse", "f_reason"}), end->Find(49)->fields);
  EXPECT_EQ((Fields{"f_lapse", "f_reason", "f_peakMemCommand",
                    "f_peakMemProcess"}),
            end->Find(55)->fields);
  EXPECT_EQ((Fields{"f_lapse", "f_reason", "f_peakMemCommand",
                    "f_peakMemProcess", "f_paused"}),
            end->Find(56)->fields);
  // Inherited versions are the base layout's own entries.
  EXPECT_EQ(LogHeaderSchema->Find(50), end->Find(50));
  EXPECT_EQ(LogHeaderSchema->Find(58), end->Find(58));

  // Each case gives a type's full version list, one version to look up, and that version's field
  // count and last field name.
  struct Case {
    int type;
    std::vector<int> versions;
    int version;
    size_t field_count;
    const char *last_field;
  };
  const Case kCases[] = {
      {1, {0, 50, 55, 58}, 58, 4, "f_paused"},
      {8, {0, 49, 50, 55, 57, 58}, 57, 17, "f_recvDirectBytes"},
      {9, {0, 49, 50, 55, 58}, 49, 30, "f_maxLockHeldPeek"},
      {10, {0, 50, 55, 58}, 0, 25, "f_arg_25"},
      {12, {0, 50, 58}, 0, 2, "f_eventInfo"},
      {21, {49, 50, 55, 58}, 49, 5, "f_pipeRows"},
      {24, {53, 55, 57, 58, 59}, 59, 20, "f_s3retries"},
      {26, {57, 58}, 57, 4, "f_recvCacheBytes"},
  };
  for (const Case &c : kCases) {
    const LogSchema *schema = LogEventSchema(c.type);
    EXPECT_EQ(c.versions, VersionNumbers(*schema)) << c.type;
    const LogVersion *v = schema->Find(c.version);
    ASSERT_NE(nullptr, v) << c.type;
    EXPECT_EQ(c.field_count, v->fields.size()) << c.type;
    EXPECT_EQ(c.last_field, v->fields.back()) << c.type;
  }
  // Indexing size()-2 needs at least two fields, which the case table above guarantees with 20 for
  // type 24 at version 59.
  const Fields &s3 = LogEventSchema(24)->Find(59)->fields;
  EXPECT_EQ("f_s3stats", s3[s3.size() - 2]);
  EXPECT_EQ("f_trackType", s3[0]);
  EXPECT_EQ("f_lbrType", s3[1]);
  EXPECT_EQ("f_arg_1", LogEventSchema(10)->Find(0)->fields.front());
}

TEST(LogSchemaTest, RetiredTypesAreUnavailableFromTheirVersion) {
  struct Case {
    int type;
    int version;
    bool unavailable;
  };
  // Type 18 is available at 0 and 48 but not at 49 or 60, so retirement holds from version 49
  // upward. Version -1 counts as unavailable for it, but not for the unretired type 7.
  const Case kCases[] = {
      {27, -1, true}, {-1, -1, true}, {7, -1, false},  {7, 0, false},
      {7, 58, false}, {18, -1, true}, {18, 49, true},  {18, 60, true},
      {18, 48, false}, {18, 0, false}, {0, 48, false}, {26, -1, false},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(c.unavailable, LogEventUnavailable(c.type, c.version))
        << c.type << " at " << c.version;
  }
}

// An equal version is refused as out of order just like a lower one, so versions must strictly
// increase.
TEST(LogSchemaTest, AWronglyOrderedTableEndsTheProcess) {
  EXPECT_EXIT(
      {
        LogSchema schema(nullptr);
        schema.AddVersion(-1, {});
      },
      testing::ExitedWithCode(255),
      "Can't add a log with negative version number!");
  EXPECT_EXIT(
      {
        LogSchema schema(nullptr);
        schema.AddVersion(3, {"f_a"});
        schema.AddVersion(3, {"f_a"});
      },
      testing::ExitedWithCode(255), "Can't add a log out of version order!");
  EXPECT_EXIT(
      {
        LogSchema schema(nullptr);
        schema.AddVersion(5, {});
        schema.AddVersion(4, {});
      },
      testing::ExitedWithCode(255), "Can't add a log out of version order!");
}

// The child adds 5 and 25. Parent 10 and linked 20 fall between them and appear at once, while
// parent 30 lies above the child's last version and only arrives with Finish. Version 0 of either
// source, below 5, is never taken in.
TEST(LogSchemaTest, GapsTakeInTheParentsAndLinkedVersions) {
  LogSchema parent(nullptr);
  parent.AddVersion(0, {"p0"});
  parent.AddVersion(10, {"p10"});
  parent.AddVersion(30, {"p30"});
  LogSchema linked(nullptr);
  linked.AddVersion(0, {"l0"});
  linked.AddVersion(20, {"l20"});
  LogSchema child(&parent);
  child.SetLinked(&linked);
  child.AddVersion(5, {"c5"});
  child.AddVersion(25, {"c25"});
  EXPECT_EQ((std::vector<int>{5, 10, 20, 25}), VersionNumbers(child));
  child.Finish();
  EXPECT_EQ((std::vector<int>{5, 10, 20, 25, 30}), VersionNumbers(child));
  EXPECT_EQ(Fields{"p30"}, child.Find(30)->fields);
  EXPECT_EQ(Fields{"c25"}, child.Find(25)->fields);
}

}  // namespace
