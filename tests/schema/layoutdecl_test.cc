#include "schema/layoutdecl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dmvtype.h"
#include "schema/layouts.h"

namespace {

// Set in the environment of a child process to make it build a declaration
// that breaks the order rule while the schema starts up.
constexpr char kBrokenEnv[] = "QF_SCHEMA_TEST_BROKEN_DECLARATION";

// A non-key column ahead of the key column: the way a declaration goes wrong
// when a column is added at the front of a table.
DbAttr *OutOfOrderColumns() {
  static DbAttr columns[] = {
      Column<DmvTypeInt>("BKseq"),
      Column<DmvTypeKey>("BKname"),
  };
  return columns;
}

// Built in the schema's key rank, so in a child started with kBrokenEnv set
// the process ends before the entry point, as a broken schema declaration
// would.
struct BrokenAtStartUp {
  BrokenAtStartUp() {
    const char *mode = std::getenv(kBrokenEnv);
    if (!mode) return;
    static DbRecordIo layout(2, 0, 0, OutOfOrderColumns(), nullptr, nullptr,
                             nullptr, nullptr);
    static DbRecordDb key(&layout, 32, "BKname", 1, mode[0] == 's' ? 1 : 0);
  }
};
QF_SCHEMA_KEY BrokenAtStartUp g_broken_at_start_up;

class LayoutDeclTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_style_ = GTEST_FLAG_GET(death_test_style);
    // The process runs an interrupt watcher thread, so children are started
    // afresh; that also rebuilds the schema, which the start-up case needs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  void TearDown() override {
    GTEST_FLAG_SET(death_test_style, saved_style_);
    unsetenv(kBrokenEnv);
  }

 private:
  std::string saved_style_;
};

TEST_F(LayoutDeclTest, HelpersDeclareColumnsInArrayOrder) {
  DbAttr columns[] = {
      Column<DmvTypeFile>("XXfile"),
      Descending<DmvTypeRev>("XXrev"),
  };
  EXPECT_EQ(ColumnCount(columns), 2);
  EXPECT_STREQ(columns[0].name, "XXfile");
  EXPECT_EQ(columns[0].type, DmvTypeFile::Instance());
  EXPECT_EQ(columns[0].direction, 1);
  EXPECT_EQ(columns[1].type, DmvTypeRev::Instance());
  EXPECT_EQ(columns[1].direction, -1);
  EXPECT_EQ(columns[1].offset, 0);
  EXPECT_EQ(columns[1].protoOffset, 0);
}

TEST_F(LayoutDeclTest, BrokenDeclarationEndsStartUpWith255) {
  struct Case {
    const char *mode;
    const char *message;
  };
  // Messages are matched up to the position of the offending column.
  const Case kCases[] = {
      // Without the strict switch a leading column outside the key is named.
      {"loose", "Bad type attr BKseq!"},
      {"strict", "Bad attr order for BKname at 0"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.mode);
    setenv(kBrokenEnv, c.mode, 1);
    // The statement never runs: the re-executed child ends while its static
    // objects are built.
    EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(255), c.message);
  }
}

TEST_F(LayoutDeclTest, KeyOrderRulesOnTheSchemasLayouts) {
  // The schema's own keys were accepted at start-up; the same layouts with
  // the key columns or the strict switch changed are refused.
  struct Case {
    const DbRecordIo *layout;
    int size;
    const char *key;
    int strict;
    const char *message;
  };
  const Case kCases[] = {
      {&DbIntegedssRecordIo, 136,
       "SIattr,SItokey,SIfromkey,SIendfromchange,SIendtochange", 1,
       "Bad attr order for SIattr,SItokey,SIfromkey,SIendfromchange,"
       "SIendtochange at 0"},
      {&DbRefRecordIo, 96, "RFrepo,RFtype,RFname", 1,
       "Bad attr order for RFrepo,RFtype,RFname at 1"},
      {&DbRefRecordIo, 96, "RFrepo,RFtype", 0, "Bad type attr RFname!"},
      {&DbReviewRecordIo, 57, "RVuser,RVseq", 0,
       "DbRecord RVuser,RVseq size 57 vs 64!"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EXIT(DbRecordDb(c.layout, c.size, c.key, 1, c.strict),
                ::testing::ExitedWithCode(255), c.message);
  }
  // Reordered leading key columns pass without the strict switch.
  DbRecordDb loose(&DbIntegedssRecordIo, 136,
                   "SIattr,SItokey,SIfromkey,SIendfromchange,SIendtochange", 1,
                   0);
  EXPECT_EQ(loose.Count(), 5);
  DbRecordDb ref(&DbRefRecordIo, 96, "RFrepo,RFtype,RFname", 1, 0);
  EXPECT_EQ(ref.Count(), 3);
}

}  // namespace
