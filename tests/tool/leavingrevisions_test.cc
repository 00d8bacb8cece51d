// The tables a merge looks leaving revisions up in: a row naming a revision
// is judged by the revision's own row, found by positioning at its file and
// revision, so each table must be keyed by exactly those two columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "schema/tablelist.h"
#include "tool/divertedrows.h"
#include "tool/rejectedentities.h"

namespace {

TEST(LeavingRevisionsTest, EveryTableLookedUpIsKeyedByItsFileAndRevision) {
  const std::vector<int> &tables = LeavingRevisions::Tables();
  EXPECT_NE(std::find(tables.begin(), tables.end(), kTableRev), tables.end());
  for (int table : tables) {
    const DbTableDesc &desc = GetDbTableList()[table];
    SCOPED_TRACE(desc.name);
    const RevisionColumns columns = RevisionColumns::Of(table);
    ASSERT_GE(columns.rev, 0);
    ASSERT_EQ(desc.recordDb->Count(), 2);
    EXPECT_STREQ(desc.recordDb->Attr(0).name,
                 desc.recordIo->Attr(columns.file).name);
    EXPECT_STREQ(desc.recordDb->Attr(1).name,
                 desc.recordIo->Attr(columns.rev).name);
  }
}

}  // namespace
