/*
 * Tests the row converters that copy selected columns from one record layout into another, and the
 * comparers that look at chosen columns of a row. The Row helper fills a fresh row of a layout by
 * scanning text values through rootkit, and renders every column back as name=value text in layout
 * order. Each converter case fills only the source row and compares the whole target text. A
 * column that should not be copied, or one left out, therefore changes the expected string.
 */
#include "server/rowconverters.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "db/dbrecordio.h"
#include "schema/layouts.h"
#include "schema/rowholders.h"
#include "tests/support/rootkit.h"

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// A row of layout holding values; freed by the owner.
class Row {
 public:
  // Each column is looked up by name. An unknown name fails the test and is skipped, and a value
  // that does not scan fails with the scan message. Columns not listed keep what NewRow gave them.
  Row(const DbRecord &layout, const Values &values)
      : layout_(layout), row_(layout.NewRow()) {
    for (const auto &[column, text] : values) {
      const int i = layout.IndexOf(column.c_str());
      EXPECT_GE(i, 0) << column;
      if (i >= 0) {
        EXPECT_EQ("", rootkit::ScanValue(layout.Attr(i), text, row_));
      }
    }
  }
  // Freed through the same layout that made it, so the layout must outlive the Row.
  ~Row() { layout_.FreeRow(row_); }
  // Copying is deleted because two copies would free the same row.
  Row(const Row &) = delete;
  Row &operator=(const Row &) = delete;
  char *Data() { return row_; }
  // Every column as "name=value", in layout order.
  std::string Text() const {
    std::string out;
    for (int i = 0; i < layout_.Count(); ++i) {
      // Columns are joined by single spaces with no leading space.
      out += std::string(out.empty() ? "" : " ") + layout_.Attr(i).name + "=" +
             rootkit::FormatValue(layout_.Attr(i), row_);
    }
    return out;
  }

 private:
  const DbRecord &layout_;
  char *row_;
};

// A 32-character hex value for SRdigest.
const char kDigest[] = "00112233445566778899AABBCCDDEEFF";

TEST(RowConvertersTest, ConvertersCopyTheirColumnsAndNothingElse) {
  struct Case {
    const char *what;
    const DbRecord &from_layout;
    Values from;
    const DbRecord &to_layout;
    void (*convert)(char *to, const char *from);
    std::string want;
  };
  // Source columns with no place in the target, such as WOcfile, WOhrev, REsize, SRrefcount and
  // SRserversz, must not appear. The expected strings follow the target layout's order, not the
  // source's.
  const Case kCases[] = {
      {"working to lock",
       DbWorkingRecordIo,
       {{"WOcfile", "//ws1/a"},
        {"WOdfile", "//depot/a"},
        {"WOclient", "ws1"},
        {"WOuser", "ann"},
        {"WOaction", "1"},
        {"WOislocked", "1"},
        {"WOchange", "42"},
        {"WOhrev", "7"}},
       DbLocksRecordIo,
       WorkingRowToLockRow,
       "LOdfile=//depot/a LOclient=ws1 LOuser=ann LOaction=1 LOislocked=1 "
       "LOchange=42"},
      {"rev to revcx",
       DbRevRecordIo,
       {{"REdfile", "//depot/b"},
        {"RErev", "3"},
        {"REaction", "2"},
        {"REchange", "17"},
        {"REsize", "900"}},
       DbRevcxRecordIo,
       RevRowToRevcxRow,
       "RXchange=17 RXdfile=//depot/b RXrev=3 RXaction=2"},
      {"storage to index",
       DbStorageshRecordIo,
       {{"SRfile", "//depot/c"},
        {"SRrev", "1.5"},
        {"SRtype", "3"},
        {"SRrefcount", "2"},
        {"SRdigest", kDigest},
        {"SRsize", "1234"},
        {"SRserversz", "99"}},
       DbStoragesxRecordIo,
       StorageRowToIndexRow,
       std::string("SHdigest=") + kDigest +
           " SHsize=1234 SHfile=//depot/c SHrev=1.5 SHtype=3"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    Row from(c.from_layout, c.from);
    Row to(c.to_layout, {});
    // The target comes first and the source second.
    c.convert(to.Data(), from.Data());
    EXPECT_EQ(c.want, to.Text());
  }
}

TEST(RowConvertersTest, ComparersLookAtTheirColumnsOnly) {
  struct ViewCase {
    const char *what;
    Values b;
    int want;
  };
  // The base view row; each case changes only its listed columns in a copy.
  const Values a = {{"VIname", "ws1"},          {"VIseq", "0"},
                    {"VImapflag", "0"},         {"VIvfile", "//ws1/..."},
                    {"VIdfile", "//depot/..."}, {"VIcomment", "c"}};
  // Changing VIname and VIseq still gives 0, so owner and sequence are ignored. A change to the
  // flag, either path or the comment gives 1, including a change of case or one trailing space.
  const ViewCase kViewCases[] = {
      {"same", a, 0},
      {"other owner and number", {{"VIname", "ws2"}, {"VIseq", "5"}}, 0},
      {"flag", {{"VImapflag", "3"}}, 1},
      {"client side", {{"VIvfile", "//ws1/x/..."}}, 1},
      {"depot side", {{"VIdfile", "//Depot/..."}}, 1},
      {"comment", {{"VIcomment", "C"}}, 1},
      {"comment one byte longer", {{"VIcomment", "c "}}, 1},
  };
  for (const ViewCase &c : kViewCases) {
    SCOPED_TRACE(c.what);
    Row left(ViewRow::Layout(), a);
    Values b = a;
    for (const auto &change : c.b) {
      for (auto &v : b) {
        // Only columns already present in a are replaced; a change naming any other column has no
        // effect.
        if (v.first == change.first) v.second = change.second;
      }
    }
    Row right(ViewRow::Layout(), b);
    // The raw row bytes are read as ViewRow structs, which relies on ViewRow::Layout describing
    // that struct.
    EXPECT_EQ(c.want,
              ViewRowDiffers(reinterpret_cast<const ViewRow *>(left.Data()),
                             reinterpret_cast<const ViewRow *>(right.Data())));
  }

  struct TriggerCase {
    Values row;
    int want;
  };
  // A row with TRtfile set gives 1; a row with only TRdfile set gives 0.
  const TriggerCase kTriggerCases[] = {
      {{{"TRname", "t"}, {"TRtfile", "//depot/..."}}, 1},
      {{{"TRname", "t"}, {"TRdfile", "//depot/..."}}, 0},
  };
  for (const TriggerCase &c : kTriggerCases) {
    Row row(DbTriggerRecordIo, c.row);
    EXPECT_EQ(c.want, TriggerRowHasTfile(row.Data()));
  }
}

}  // namespace
