#include "db/dbarray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/dbkeepalive.h"
#include "db/dbrecordio.h"
#include "db/dbvtype.h"
#include "foundation/error.h"
#include "foundation/msgcontainer.h"
#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"

namespace dbarray_test {

// What a watcher says when it cuts an operation short.
const MessageId kStop{MessageCode(kSeverityError, 0, 0, 4, 999), "stop"};

// Columns a (int) and b (text); the column array lives as long as the
// layout, so an array that outlives it proves it copied the layout.
class Layout {
 public:
  Layout()
      : columns_{{"a", DbvTypeInt::Instance(), 1, 0, 0},
                 {"b", DbvTypeText::Instance(), 1, 0, 0}},
        io_(std::make_unique<DbRecordIo>(2, 0, 0, columns_.data(), nullptr,
                                         nullptr, nullptr, nullptr)) {}
  const DbRecordIo &io() const { return *io_; }

 private:
  std::vector<DbAttr> columns_;
  std::unique_ptr<DbRecordIo> io_;
};

void SetRow(const DbRecord &r, char *row, int a, const char *b) {
  r.Attr(0).type->SetInt(row + r.Attr(0).offset, a);
  r.Attr(1).StoreText(row, StrPtr(b));
}
int A(const DbRecord &r, const char *row) {
  return r.Attr(0).type->GetInt(row + r.Attr(0).offset);
}
std::string B(const DbRecord &r, const char *row) {
  StrBuf *b =
      r.Attr(1).type->GetText(const_cast<char *>(row) + r.Attr(1).offset);
  return std::string(b->Text(), b->Length());
}

// Records every report; fails the report of a chosen kind at a chosen
// amount (the row count for kRowsHeld, the row count before the check for
// kGrowthBytes, taken from the last kRowsHeld report's position).
class Watcher : public DbKeepAlive {
 public:
  struct Report {
    int kind;
    int64_t amount;
    int rows;  // rows in the array when the report came
  };

  void Watch(const DbArray *array) { array_ = array; }
  void FailOn(int kind, int rows) {
    fail_kind_ = kind;
    fail_rows_ = rows;
  }
  void RowSeen(int kind, int64_t amount, Error *e) override {
    int rows = array_ ? array_->Count() : -1;
    reports.push_back({kind, amount, rows});
    if (kind == fail_kind_ && rows == fail_rows_) e->AddMessage(kStop);
  }
  std::vector<Report> Of(int kind) const {
    std::vector<Report> out;
    for (const Report &r : reports) {
      if (r.kind == kind) out.push_back(r);
    }
    return out;
  }

  std::vector<Report> reports;

 private:
  const DbArray *array_ = nullptr;
  int fail_kind_ = -1;
  int fail_rows_ = -1;
};

class DbArrayTest : public ::testing::Test {
 protected:
  void SetPutCheck(int every) {
    std::string text = "dbarray.putcheck=" + std::to_string(every);
    TunableTable::SetFromText(StrPtr(text.c_str()));
    ASSERT_EQ(TunableTable::Value(kTunDbarrayPutcheck), every);
  }
  // An array over the layout, watched by watcher_.
  std::unique_ptr<DbArray> Watched() {
    auto array = std::make_unique<DbArray>(&layout_.io(), &watcher_);
    watcher_.Watch(array.get());
    return array;
  }

  TunableSnapshot tunables_;
  Layout layout_;
  Watcher watcher_;
};

// --- Keep-alive and memory checks ---

TEST_F(DbArrayTest, ReportsEveryTenRowsAndChecksMemoryAtEachPutCheck) {
  // Row-slot capacities grow 0, 75, 187, ... by half plus 75; the check asks
  // for room for "dbarray.putcheck" more rows and announces 8 bytes a slot.
  struct Growth {
    int rows;
    int64_t bytes;
  };
  struct Case {
    int putcheck;
    int rows;
    std::vector<Growth> growth;
  };
  const Case kCases[] = {
      // Default: room for 4000 more at 3999 rows (capacity 5593 -> 8464)
      // and at 7999 (8464 -> 12771).
      {4000, 8000, {{3999, 22968}, {7999, 34456}}},
      // Small steps fit the first block: nothing to allocate.
      {5, 12, {{4, 0}, {9, 0}}},
      // Every row: the empty vector announces one growth from 1 slot.
      {1, 3, {{0, 608}, {1, 0}, {2, 0}}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.putcheck);
    SetPutCheck(c.putcheck);
    watcher_.reports.clear();
    auto array = Watched();
    Error e;
    for (int i = 0; i < c.rows; ++i) {
      char *row = array->NewRow(&e);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(array->Row(i), row);
    }
    EXPECT_FALSE(e.Failed());
    EXPECT_EQ(array->Count(), c.rows);

    std::vector<Watcher::Report> held = watcher_.Of(DbKeepAlive::kRowsHeld);
    ASSERT_EQ(held.size(), static_cast<size_t>((c.rows + 9) / 10));
    for (size_t k = 0; k < held.size(); ++k) {
      EXPECT_EQ(held[k].amount, static_cast<int64_t>(k) * 10);
      EXPECT_EQ(held[k].rows, held[k].amount);
    }
    std::vector<Watcher::Report> grown = watcher_.Of(DbKeepAlive::kGrowthBytes);
    ASSERT_EQ(grown.size(), c.growth.size());
    for (size_t k = 0; k < grown.size(); ++k) {
      EXPECT_EQ(grown[k].rows, c.growth[k].rows);
      EXPECT_EQ(grown[k].amount, c.growth[k].bytes);
    }
  }
}

TEST_F(DbArrayTest, FirstNewRowReportsAnEmptyArrayAndAddRowNothing) {
  auto array = Watched();
  Error e;
  array->NewRow(&e);
  ASSERT_EQ(watcher_.reports.size(), 1u);
  EXPECT_EQ(watcher_.reports[0].kind, DbKeepAlive::kRowsHeld);
  EXPECT_EQ(watcher_.reports[0].amount, 0);

  for (int i = 0; i < 30; ++i) array->AddRow(nullptr);
  EXPECT_EQ(watcher_.reports.size(), 1u);
}

TEST_F(DbArrayTest, WatcherStopsGrowthAndTheArrayKeepsItsRows) {
  SetPutCheck(25);
  struct Case {
    const char *what;
    int kind;
    int rows;  // the count at which the watcher says stop
  };
  const Case kCases[] = {
      {"row count report", DbKeepAlive::kRowsHeld, 20},
      {"memory report", DbKeepAlive::kGrowthBytes, 24},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    watcher_.FailOn(c.kind, c.rows);
    auto array = Watched();
    Error e;
    SetRow(*array, array->AddRow(nullptr), 7, "kept");
    while (array->Put(array->Row(0), &e)) {
    }
    EXPECT_EQ(array->Count(), c.rows);
    EXPECT_TRUE(e.FirstMessageIs(kStop));
    EXPECT_EQ(e.MessageCount(), 1);
    EXPECT_EQ(B(*array, array->Row(c.rows - 1)), "kept");
    // The error stays: no more rows, and no further report for this count.
    size_t reports = watcher_.reports.size();
    EXPECT_EQ(array->NewRow(&e), nullptr);
    EXPECT_EQ(array->Count(), c.rows);
    EXPECT_EQ(watcher_.reports.size(),
              reports + (c.kind == DbKeepAlive::kRowsHeld ? 1 : 0));
  }
}

TEST_F(DbArrayTest, WithoutWatcherOnlyAnEarlierErrorStopsNewRow) {
  SetPutCheck(1);
  DbArray array(&layout_.io(), nullptr);
  Error e;
  for (int i = 0; i < 30; ++i) ASSERT_NE(array.NewRow(&e), nullptr);
  ASSERT_NE(array.NewRow(nullptr), nullptr);
  EXPECT_FALSE(e.Failed());

  e.AddMessage(kStop);
  EXPECT_EQ(array.NewRow(&e), nullptr);
  EXPECT_EQ(array.Put(array.Row(0), &e), nullptr);
  EXPECT_EQ(array.Count(), 31);
  // AddRow checks nothing.
  EXPECT_NE(array.AddRow(nullptr), nullptr);
  EXPECT_EQ(array.Count(), 32);
}

TEST_F(DbArrayTest, WatcherGetsAnErrorEvenWhenTheCallerGivesNone) {
  watcher_.FailOn(DbKeepAlive::kRowsHeld, 10);
  auto array = Watched();
  for (int i = 0; i < 10; ++i) ASSERT_NE(array->NewRow(nullptr), nullptr);
  EXPECT_EQ(array->NewRow(nullptr), nullptr);
  EXPECT_EQ(array->Count(), 10);
}

// --- Rows ---

TEST_F(DbArrayTest, RowsAreOwnedCopiesAndIndexesOutsideGiveNothing) {
  std::unique_ptr<DbArray> array;
  {
    // The array copies the layout: it outlives the one it was made from.
    Layout gone;
    array = std::make_unique<DbArray>(&gone.io(), nullptr);
  }
  EXPECT_EQ(array->DbRecord::Count(), 2);

  char *source = array->DbRecord::NewRow();
  SetRow(*array, source, 1, "one");
  Error e;
  char *put = array->Put(source, &e);
  SetRow(*array, source, 2, "two");
  char *added = array->AddRow(source);
  char *empty = array->AddRow(nullptr);
  SetRow(*array, source, 3, "changed");
  ASSERT_EQ(array->Count(), 3);
  EXPECT_EQ(A(*array, put), 1);
  EXPECT_EQ(B(*array, put), "one");
  EXPECT_EQ(B(*array, added), "two");
  EXPECT_EQ(A(*array, empty), 0);
  EXPECT_EQ(B(*array, empty), "");

  EXPECT_EQ(array->GetRow(source, 1), 1);
  EXPECT_EQ(A(*array, source), 2);
  EXPECT_EQ(B(*array, source), "two");
  for (int index : {-1, 3, 1 << 30}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(array->Row(index), nullptr);
    EXPECT_EQ(array->GetRow(source, index), 0);
  }
  EXPECT_EQ(B(*array, source), "two");
  array->FreeRow(source);
}

TEST_F(DbArrayTest, ClearKeepsAPrefixAndDropLastRemovesOne) {
  DbArray array(&layout_.io(), nullptr);
  array.DropLast();
  EXPECT_EQ(array.Count(), 0);
  for (int i = 0; i < 6; ++i) SetRow(array, array.AddRow(nullptr), i, "row");

  array.DropLast();
  ASSERT_EQ(array.Count(), 5);
  EXPECT_EQ(A(array, array.Row(4)), 4);
  array.Clear(3);
  ASSERT_EQ(array.Count(), 3);
  EXPECT_EQ(A(array, array.Row(2)), 2);
  EXPECT_EQ(array.Row(3), nullptr);
  array.Clear(7);  // past the end: nothing to free
  EXPECT_EQ(array.Count(), 3);
  array.Clear(0);
  EXPECT_EQ(array.Count(), 0);
  // The emptied array fills again.
  SetRow(array, array.AddRow(nullptr), 9, "again");
  EXPECT_EQ(A(array, array.Row(0)), 9);
}

TEST_F(DbArrayTest, AppendAllCopiesInOrderAndStopsAtTheFirstFailure) {
  DbArray source(&layout_.io(), nullptr);
  for (int i = 0; i < 15; ++i) {
    SetRow(source, source.AddRow(nullptr), i, std::to_string(i).c_str());
  }

  DbArray plain(&layout_.io(), nullptr);
  Error e;
  plain.AppendAll(source, &e);
  ASSERT_EQ(plain.Count(), 15);
  for (int i = 0; i < 15; ++i) {
    EXPECT_NE(plain.Row(i), source.Row(i));
    EXPECT_EQ(B(plain, plain.Row(i)), std::to_string(i));
  }

  // Onto itself: the rows it had, once.
  plain.AppendAll(plain, &e);
  ASSERT_EQ(plain.Count(), 30);
  EXPECT_EQ(A(plain, plain.Row(29)), 14);

  watcher_.FailOn(DbKeepAlive::kRowsHeld, 10);
  auto watched = Watched();
  watched->AppendAll(source, &e);
  EXPECT_EQ(watched->Count(), 10);
  EXPECT_TRUE(e.FirstMessageIs(kStop));

  // An error already set: nothing happens, not even a report.
  DbArray other(&layout_.io(), &watcher_);
  watcher_.reports.clear();
  other.AppendAll(source, &e);
  EXPECT_EQ(other.Count(), 0);
  EXPECT_TRUE(watcher_.reports.empty());
}

TEST_F(DbArrayTest, RowVectorFreesThroughItsOwnerAndCannotCompareWithoutKeys) {
  DbArray array(&layout_.io(), nullptr);
  DbVarArray rows(&array);
  char *row = array.DbRecord::NewRow();
  SetRow(array, row, 1, "a text long enough to live on the heap");
  rows.Delete(row);  // the sanitizer build sees a leak or a bad free

  EXPECT_EXIT(
      {
        char *a = array.AddRow(nullptr);
        char *b = array.AddRow(nullptr);
        rows.Put(a);
        rows.Put(b);
        rows.Sort();
      },
      ::testing::ExitedWithCode(255),
      "DbVarArray::Compare\\(\\) called before keys set!");
}

}  // namespace
