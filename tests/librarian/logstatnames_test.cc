// The librarian's counters reach the structured logs as the fields of event
// type 24; the log layouts cannot see the librarian, so this holds the two
// lists together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "librarian/lbr.h"
#include "schema/logschema.h"

namespace {

TEST(LogStatNamesTest, TheLibrarianEventNamesEveryCounter) {
  const LogSchema *schema = LogEventSchema(24);
  ASSERT_NE(nullptr, schema);
  const LogVersion *newest = schema->Versions().back();
  ASSERT_EQ(59, newest->version);
  // "f_trackType" and "f_lbrType", then one field per counter.
  ASSERT_EQ(static_cast<size_t>(2 + Lbr::kStatCount), newest->fields.size());
  for (int i = 0; i < Lbr::kStatCount; ++i) {
    std::string expected = "f_";
    for (const char *p = Lbr::StatName(i); *p; ++p) {
      if (*p != '-') expected += *p;
    }
    EXPECT_EQ(expected, newest->fields[2 + i]) << i;
  }
}

}  // namespace
