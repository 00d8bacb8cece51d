#include "db/dbcursor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbvtype.h"
#include "db/msgbt.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"
#include "tests/support/testkit.h"

namespace dbcursor_test {

using testkit::Str;

// Rows of "CKkey" (key) and "CKtext" (text).
struct Layout {
  DbAttr columns[2] = {{"CKkey", DbvTypeKey::Instance(), 1, 0, 0},
                       {"CKtext", DbvTypeText::Instance(), 1, 0, 0}};
  DbRecordIo io{2, 0, 0, columns, nullptr, nullptr, nullptr, nullptr};
  DbRecordDb key{&io, static_cast<int>(io.RowSize()), "CKkey", 1, 0};
  DbTableDesc desc{"db.scan", &key, &io, 0, 0, 0, 0, 0, nullptr, nullptr, 0};
};

Layout &L() {
  static Layout layout;
  return layout;
}

class Row {
 public:
  Row() : p_(L().io.NewRow()) {}
  explicit Row(const std::string &key, const std::string &text = "") : Row() {
    L().io.Attr(0).StoreText(p_, StrPtr(key.c_str()));
    L().io.Attr(1).StoreText(p_, StrPtr(text.c_str()));
  }
  ~Row() { L().io.FreeRow(p_); }
  Row(const Row &) = delete;
  Row &operator=(const Row &) = delete;

  std::string Key() const {
    return Str(*L().io.Attr(0).type->GetText(p_ + L().io.Attr(0).offset));
  }
  char *p() const { return p_; }

 private:
  char *p_;
};

using testkit::Text;

std::string K(int i) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "r%05d", i);
  return buf;
}

// A table in a temporary directory, open and write-locked.
class DbCursorTest : public testkit::TempDirTest {
 protected:
  DbCursorTest() : TempDirTest("dbcursor", kEnter) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    saved_mode_ = CaseMode::Get();
    saved_fixed_ = CaseMode::IsFixed();
    CaseMode::Set(0);
    CaseMode::SetFixed(true);
    table_ = std::make_unique<DbTable>(&L().desc, nullptr, StrPtr());
    Error e;
    table_->Open(0, &e);
    table_->Lock(DbTable::kWrite, 0, &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
  }
  void TearDown() override {
    table_.reset();
    CaseMode::Set(saved_mode_);
    CaseMode::SetFixed(saved_fixed_);
    TempDirTest::TearDown();
  }

  // Texts long enough that a few hundred rows fill many pages.
  void Put(const std::string &key, size_t size = 300) {
    Row r(key, std::string(size, key.back()));
    Error e;
    table_->Put(r.p(), &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
  }
  void Delete(const std::string &key) {
    Row r(key);
    Error e;
    EXPECT_EQ(1, table_->Delete(r.p(), &e)) << key;
    ASSERT_FALSE(e.Failed()) << Text(e);
  }
  void Relock() {
    Error e;
    table_->Lock(DbTable::kUnlocked, 0, &e);
    table_->Lock(DbTable::kWrite, 0, &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
  }
  // The next key of the scan, or "" at its end.
  std::string Next(DbCursor *c) {
    Row r;
    Error e;
    int got = table_->Scan(c, r.p(), &e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    return got ? r.Key() : "";
  }
  std::vector<std::string> Rest(DbCursor *c) {
    std::vector<std::string> keys;
    for (std::string k = Next(c); !k.empty(); k = Next(c)) keys.push_back(k);
    return keys;
  }

  int saved_mode_ = 0;
  bool saved_fixed_ = false;
  std::unique_ptr<DbTable> table_;
};

TEST_F(DbCursorTest, ScanStartsAtTheBeginningOrAtAPositionedKey) {
  for (int i : {8, 2, 6, 0, 4}) Put(K(i));
  DbCursor c(table_.get());
  EXPECT_EQ(Rest(&c), (std::vector<std::string>{K(0), K(2), K(4), K(6), K(8)}));
  EXPECT_EQ(Next(&c), "");  // stays at its end

  struct Case {
    std::string at;
    std::vector<std::string> rest;
  } const kCases[] = {
      {K(4), {K(4), K(6), K(8)}},
      {K(5), {K(6), K(8)}},
      {"a", {K(0), K(2), K(4), K(6), K(8)}},
      {K(9), {}},
  };
  for (const Case &k : kCases) {
    SCOPED_TRACE(k.at);
    Row at(k.at);
    c.Position(at.p());
    EXPECT_EQ(c.GetState(), DbCursor::kAtKey);
    EXPECT_EQ(Rest(&c), k.rest);
  }
  c.Position();
  EXPECT_EQ(Next(&c), K(0));
  EXPECT_EQ(table_->Positions(), 5u);
}

TEST_F(DbCursorTest, PutsDuringAScanNeitherRepeatNorSkipRows) {
  std::set<std::string> expected;
  for (int i = 0; i < 400; i += 10) {
    Put(K(i));
    expected.insert(K(i));
  }
  DbCursor c(table_.get());
  std::vector<std::string> seen;
  int round = 0;
  for (std::string k = Next(&c); !k.empty(); k = Next(&c), ++round) {
    seen.push_back(k);
    int at = std::stoi(k.substr(1));
    // Rows behind the scan are never met; rows ahead of it are. Replacing a
    // row ahead must not deliver it twice.
    std::vector<int> news = {at - 3, at + 1, at + 13};
    if (round % 7 == 0) {
      for (int j = 2; j < 9; ++j) news.push_back(at + j);  // splits the leaf
    }
    // New keys stay inside the first range, so the scan has an end.
    for (int n : news) {
      if (n < 0 || n >= 400) continue;
      bool had = expected.count(K(n)) != 0;
      Put(K(n), 200 + n % 300);
      if (K(n) > k && !had) expected.insert(K(n));
    }
    if (round % 5 == 0 && at + 20 < 400) Put(K(at + 20));  // replaced ahead
  }
  // Strictly increasing: no row twice and in order.
  EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end(),
                                 std::greater_equal<std::string>()) ==
              seen.end());
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), expected);
}

TEST_F(DbCursorTest, DeletingTheLastRowDeliveredLosesNoRow) {
  struct Case {
    const char *what;
    bool relock;    // the scan's position is lost and it seeks again
    bool put_also;  // another change marks the scan for a seek
  } const kCases[] = {
      {"in place", false, false},
      {"after an unlock", true, false},
      {"with a put", false, true},
  };
  for (const Case &k : kCases) {
    SCOPED_TRACE(k.what);
    for (int i = 0; i < 60; ++i) Put(K(i));
    DbCursor c(table_.get());
    std::vector<std::string> seen;
    for (std::string key = Next(&c); !key.empty(); key = Next(&c)) {
      seen.push_back(key);
      if (std::stoi(key.substr(1)) % 3 == 0) {
        Delete(key);
        if (k.put_also) Put("a" + key);  // before the scan: never seen
        if (k.relock) Relock();
      }
    }
    std::vector<std::string> all;
    for (int i = 0; i < 60; ++i) all.push_back(K(i));
    EXPECT_EQ(seen, all);
    // Clear the table for the next case.
    for (int i = 0; i < 60; ++i) {
      if (i % 3) Delete(K(i));
      if (k.put_also && i % 3 == 0) Delete("a" + K(i));
    }
  }
}

TEST_F(DbCursorTest, ScanGoesOnAfterAnUnlock) {
  for (int i = 0; i < 100; ++i) Put(K(i));
  DbCursor c(table_.get());
  std::vector<std::string> seen;
  for (std::string k = Next(&c); !k.empty(); k = Next(&c)) {
    seen.push_back(k);
    if (seen.size() % 10 == 0) Relock();
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(seen.back(), K(99));
}

TEST_F(DbCursorTest, ForwardOnlyScanVisitsEveryRow) {
  std::set<std::string> all;
  for (int i = 0; i < 200; ++i) {
    Put(K((i * 37) % 200));
    all.insert(K((i * 37) % 200));
  }
  DbCursor c(table_.get(), 1);
  std::vector<std::string> seen = Rest(&c);
  EXPECT_EQ(seen.size(), all.size());
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), all);
  EXPECT_EQ(table_->Scans(), 201u);

  // It cannot seek: going on after an unlock is an error, not a guess.
  DbCursor d(table_.get(), 1);
  EXPECT_FALSE(Next(&d).empty());
  Relock();
  Row r;
  Error e;
  EXPECT_EQ(0, table_->Scan(&d, r.p(), &e));
  EXPECT_TRUE(e.Failed());
  EXPECT_NE(Text(e).find("Database scan error on db.scan!"), std::string::npos)
      << Text(e);
}

// A forward-only scan that meets a page it cannot read ends with the error
// and stays ended: it never starts again from the first page.
TEST_F(DbCursorTest, ForwardOnlyScanEndsAtDamage) {
  constexpr int kRows = 200;
  for (int i = 0; i < kRows; ++i) Put(K(i));
  const std::string path = Str(table_->FilePath());
  table_.reset();
  std::string good;
  {
    std::ifstream in(path, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  constexpr size_t kPage = 8192;
  ASSERT_GT(good.size(), 8 * kPage);
  TunableSnapshot tunables;
  TunableTable::SetFromText(StrPtr("dbopen.retry=0,dbopen.mismatch.delay=10"));

  struct Case {
    const char *what;
    std::string bytes;
  };
  std::string torn = good;
  torn[4 * kPage - 1] ^= 0x40;  // page 3's trailer: its generation differs
  const Case kCases[] = {
      {"one byte appended", good + "x"},
      {"last page cut short", good.substr(0, good.size() - kPage / 2)},
      {"a torn page", torn},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    }
    DbTable t(&L().desc, nullptr, StrPtr());
    Error e;
    t.Open(0, &e);
    t.Lock(DbTable::kRead, 0, &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    DbCursor cursor(&t, 1);
    Row r;
    std::set<std::string> seen;
    int delivered = 0;
    while (delivered <= kRows && t.Scan(&cursor, r.p(), &e)) {
      seen.insert(r.Key());
      ++delivered;
    }
    EXPECT_EQ(delivered, static_cast<int>(seen.size()));  // none twice
    EXPECT_TRUE(e.HasMessage(MsgBt::kCorrupt)) << Text(e);
    EXPECT_NE(Text(e).find("Database scan error on db.scan!"),
              std::string::npos)
        << Text(e);
    // Asking again gives the error again, never a row.
    for (int i = 0; i < 3; ++i) {
      Error again;
      EXPECT_EQ(0, t.Scan(&cursor, r.p(), &again));
      EXPECT_TRUE(again.Failed());
    }
    t.Lock(DbTable::kUnlocked, 0, &e);
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(good.data(), static_cast<std::streamsize>(good.size()));
}

TEST_F(DbCursorTest, CursorOutlivesTheFileItScanned) {
  for (int i = 0; i < 3; ++i) Put(K(i));
  auto c = std::make_unique<DbCursor>(table_.get());
  EXPECT_EQ(Next(c.get()), K(0));
  Error e;
  table_->Remove(&e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(Next(c.get()), "");
  // A file made again serves the old cursor from its last key.
  table_->Open(0, &e);
  table_->Lock(DbTable::kUnlocked, 0, &e);
  table_->Lock(DbTable::kWrite, 0, &e);
  for (int i = 0; i < 3; ++i) Put(K(i));
  EXPECT_EQ(Next(c.get()), K(1));
  table_->Remove(&e);
  c.reset();
  EXPECT_FALSE(e.Failed()) << Text(e);
}

}  // namespace
