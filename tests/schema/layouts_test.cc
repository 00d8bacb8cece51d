/*
 * Tests the schema's table layouts: that named columns sit at the byte offsets their alignment
 * gives, that row sizes and column counts come out as expected, and that each table's key
 * comparison orders two rows the way a scan would list them. The Row helper takes a row from a
 * layout, fills columns from a short "name=value" string and frees the row when it leaves scope.
 * The key test builds two such rows per case and calls the table's Compare in both directions.
 */
#include "schema/layouts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "schema/tablelist.h"

namespace layouts_test {

// A row of a table's current layout, freed with it.
class Row {
 public:
  // The layout is held by reference, so it must outlive the Row; NewRow and FreeRow are paired on
  // that same layout.
  explicit Row(const DbRecord &layout)
      : layout_(layout), row_(layout.NewRow()) {}
  ~Row() { layout_.FreeRow(row_); }
  // Copying is deleted so each row buffer is freed exactly once, by the Row that took it.
  Row(const Row &) = delete;
  Row &operator=(const Row &) = delete;

  char *p() { return row_; }

  // Sets columns from "name=value name=value": texts for the text kinds,
  // numbers otherwise.
  void Set(const char *assignments) {
    std::string all(assignments);
    size_t at = 0;
    while (at < all.size()) {
      size_t end = all.find(' ', at);
      if (end == std::string::npos) end = all.size();
      std::string item = all.substr(at, end - at);
      at = end + 1;
      size_t eq = item.find('=');
      std::string name = item.substr(0, eq);
      std::string value = item.substr(eq + 1);
      int i = layout_.IndexOf(name.c_str());
      // A fatal assertion here returns from Set only, so the rest of the assignment string is
      // skipped but the calling test goes on.
      ASSERT_GE(i, 0) << name;
      const DbAttr &a = layout_.Attr(i);
      // A column's storage is the row base plus the attribute's byte offset within the row.
      char *v = row_ + a.offset;
      // A non-null text from GetText marks a text kind; otherwise the width picks the setter, so
      // "RErev=5" on a 4-byte column goes through strtol and SetInt(5).
      if (StrBuf *text = a.type->GetText(v)) {
        text->AssignText(value.c_str());
      } else if (a.type->Width() == 8) {
        a.type->SetInt64(v, std::strtoll(value.c_str(), nullptr, 10));
      } else {
        a.type->SetInt(
            v, static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10)));
      }
    }
  }

 private:
  const DbRecord &layout_;
  char *row_;
};

// CXcount at 48 ends at 52, and the next 8-byte column is rounded up to 56, the next multiple of
// 8.
TEST(LayoutsTest, ColumnsSitWhereTheirAlignmentPutsThem) {
  struct Case {
    const DbRecord *layout;
    const char *column;
    int offset;
  };
  const Case kCases[] = {
      {&DbConfighRecordIo, "CXcount", 48},  // ends at 52
      {&DbConfighRecordIo, "CXdate", 56},
      {&DbLoggerRecordIo, "LGkey", 8},
      {&DbLoggerRecordIo, "LGattr", 32},
      {&DbDomainRecordIo, "DOtype", 24},
      {&DbDomainRecordIo, "DOextra", 32},
      {&DbReviewRecordIo, "RVtype", 56},  // the row is rounded up to 64
      {&DbRevRecordIo, "REaction", 32},
      {&DbRevRecordIo, "REchange", 40},
      {&DbRevRecordIo, "REalazy", 96},
      {&DbRevRecordIo, "REafile", 104},
      {&DbMonitorRecordIo, "MOuser", 8},
      // A one-byte type column leads several body and index tables.
      {&DbBodresolveRecordIo, "BRclient", 8},
      {&DbBodresolvexRecordIo, "BXshelf", 8},
      {&DbBodtextcxRecordIo, "BCkey", 8},
      {&DbBodtexthxRecordIo, "BHkey", 8},
      {&DbBodtextsxRecordIo, "BSshelf", 8},
      {&DbBodtextwxRecordIo, "BWclient", 8},
      {&DbIxtexthxRecordIo, "IHword", 8},
  };
  // A negative IndexOf means the layout has no such column, which ends the test before Attr is
  // read.
  for (const Case &c : kCases) {
    int i = c.layout->IndexOf(c.column);
    ASSERT_GE(i, 0) << c.column;
    EXPECT_EQ(c.layout->Attr(i).offset, c.offset) << c.column;
  }
  // RVtype sits at 56, and the row size is padded to 64 rather than ending just after that column.
  EXPECT_EQ(DbReviewRecordIo.RowSize(), 64u);
  EXPECT_EQ(DbLoggerRecordIo.RowSize(), 56u);
  EXPECT_EQ(DbRevRecordIo.Count(), 14);
  EXPECT_EQ(DbSendqRecordIo.Count(), 24);
}

// Keys order rows as a scan of the table would list them: descending
// columns put the greatest value first, and a key may reorder the leading
// columns of its layout.
TEST(LayoutsTest, KeysOrderRowsByTheirColumnsAndDirections) {
  struct Case {
    int table;
    const char *first;  // the row a scan lists first
    const char *second;
  };
  // Each case lists its rows in scan order, so descending keys put the larger number first:
  // CHchange=10 precedes 9.
  const Case kCases[] = {
      {kTableTopology, "SVaddr=a SVdaddr=b SVid=s SVdate=200",
       "SVaddr=a SVdaddr=b SVid=s SVdate=100"},
      {kTableTopology, "SVaddr=a SVdaddr=b SVid=r SVdate=100",
       "SVaddr=a SVdaddr=b SVid=s SVdate=200"},
      {kTableRev, "REdfile=//d/a RErev=5", "REdfile=//d/a RErev=3"},
      {kTableRev, "REdfile=//d/a RErev=1", "REdfile=//d/b RErev=9"},
      {kTableRevcx, "RXchange=9 RXdfile=//d/z", "RXchange=8 RXdfile=//d/a"},
      {kTableChange, "CHchange=10", "CHchange=9"},
      {kTableDesc, "DEkey=10", "DEkey=9"},
      {kTableFix, "FXjob=job1 FXchange=5", "FXjob=job1 FXchange=4"},
      {kTableFix, "FXjob=job1 FXchange=4", "FXjob=job2 FXchange=5"},
      {kTableFixrev, "FXjob=job2 FXchange=5", "FXjob=job1 FXchange=4"},
      {kTableFixrev, "FXjob=job1 FXchange=5", "FXjob=job2 FXchange=5"},
      {kTableRefhist,
       "RHrepo=r RHtype=1 RHname=n RHdate=20 RHaction=9 RHuser=u",
       "RHrepo=r RHtype=1 RHname=n RHdate=10 RHaction=1 RHuser=u"},
      {kTableRef, "RFrepo=r RFtype=1 RFname=z", "RFrepo=r RFtype=2 RFname=a"},
      {kTableProperty, "PXname=p PXsequence=7", "PXname=p PXsequence=6"},
      {kTableTemplate, "TVname=t TVchange=8 TVseq=9",
       "TVname=t TVchange=7 TVseq=1"},
  };
  for (const Case &c : kCases) {
    const DbTableDesc &d = DbTableList[c.table];
    SCOPED_TRACE(testing::Message() << d.name << ": " << c.first);
    // Rows come from the table's layout (recordIo), but the order comes from recordDb, whose key
    // can lead with other columns. For example, in kTableFixrev, job2 at change 5 precedes job1 at
    // change 4.
    Row first(*d.recordIo), second(*d.recordIo);
    first.Set(c.first);
    second.Set(c.second);
    // Checking both argument orders requires a strictly negative result one way and a strictly
    // positive one the other, so equal-comparing rows fail.
    EXPECT_LT(d.recordDb->Compare(first.p(), second.p(), nullptr, nullptr, 0),
              0);
    EXPECT_GT(d.recordDb->Compare(second.p(), first.p(), nullptr, nullptr, 0),
              0);
  }
}

}  // namespace
