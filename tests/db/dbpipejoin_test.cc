#include "db/dbpipejoin.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbtablelocker.h"
#include "db/dbtableset.h"
#include "db/dbvtype.h"
#include "db/msgdbpipe.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"
#include "tests/support/dbkit.h"
#include "tests/support/testkit.h"

namespace dbpipejoin_test {

// Another error than a map check's refusal.
const MessageId kBroken{MessageCode(kSeverityError, 0, 0, 4, 998), "broken"};
const MessageId kShortReason{MessageCode(kSeverityInfo, 0, 0, 4, 997), "short"};

// Two columns: <p>key (int) and <p>val (text).
class Layout {
 public:
  explicit Layout(const char *prefix)
      : key_(std::string(prefix) + "key"),
        val_(std::string(prefix) + "val"),
        columns_{{key_.c_str(), DbvTypeInt::Instance(), 1, 0, 0},
                 {val_.c_str(), DbvTypeText::Instance(), 1, 0, 0}},
        io_(std::make_unique<DbRecordIo>(2, 0, 0, columns_.data(), nullptr,
                                         nullptr, nullptr, nullptr)) {}
  const DbRecord *record() const { return io_.get(); }

 private:
  std::string key_;
  std::string val_;
  std::vector<DbAttr> columns_;
  std::unique_ptr<DbRecordIo> io_;
};

int KeyOf(const DbRecord &r, const char *row, int attr = 0) {
  return r.Attr(attr).type->GetInt(const_cast<char *>(row) +
                                   r.Attr(attr).offset);
}
std::string ValOf(const DbRecord &r, const char *row, int attr = 1) {
  StrBuf *b =
      r.Attr(attr).type->GetText(const_cast<char *>(row) + r.Attr(attr).offset);
  return std::string(b->Text(), b->Length());
}

// What a source did; outlives the source, which the join deletes.
struct Seen {
  int gets = 0;
  int positions = 0;
  int releases = 0;
  std::vector<int> position_keys;
};

// A source over rows held in memory, in the order given. Row i has key
// keys[i] and the value <prefix><key>, with ".<n>" for the n-th repeat of a
// key. Position goes to the first row whose key is at least the row's;
// Probe keeps only the rows of the probed key. Optionally fails its n-th
// Get with a message.
class VectorPipe : public DbPipe {
 public:
  VectorPipe(const DbRecord *record, const std::vector<int> &keys,
             const char *prefix, Seen *seen)
      : DbPipe(record), keys_(keys), end_(keys.size()), seen_(seen) {
    for (size_t i = 0; i < keys.size(); ++i) {
      int repeat = 0;
      for (size_t j = 0; j < i; ++j) repeat += keys[j] == keys[i];
      std::string v = prefix + std::to_string(keys[i]);
      if (repeat) v += "." + std::to_string(repeat);
      vals_.push_back(v);
    }
  }
  void FailAt(int get, const MessageId *id) {
    fail_at_ = get;
    fail_with_ = id;
  }
  void SetCountQuery(int answer) { count_query_ = answer; }
  void SetReason(const MessageId *reason) { reason_ = reason; }

  int Get(char *row, Error *e) override {
    ++seen_->gets;
    if (seen_->gets == fail_at_) {
      e->AddMessage(*fail_with_);
      return 0;
    }
    if (next_ >= end_) return 0;
    const DbRecord &r = *record_;
    r.Attr(0).type->SetInt(row + r.Attr(0).offset, keys_[next_]);
    r.Attr(1).StoreText(row, StrPtr(vals_[next_].c_str()));
    ++next_;
    ++count_;
    return 1;
  }
  void Position(const char *row) override {
    int key = KeyOf(*record_, row);
    ++seen_->positions;
    seen_->position_keys.push_back(key);
    next_ = First(key);
    end_ = keys_.size();
  }
  void Probe(const char *key_row) override {
    int key = KeyOf(*record_, key_row);
    next_ = First(key);
    end_ = next_;
    while (end_ < keys_.size() && keys_[end_] == key) ++end_;
  }
  void Release() override { ++seen_->releases; }
  int CountQuery() override { return count_query_; }
  const MessageId *Why(int) override { return reason_; }

 private:
  size_t First(int key) const {
    size_t i = 0;
    while (i < keys_.size() && keys_[i] < key) ++i;
    return i;
  }

  std::vector<int> keys_;
  std::vector<std::string> vals_;
  size_t next_ = 0;
  size_t end_;
  Seen *seen_;
  int fail_at_ = 0;
  const MessageId *fail_with_ = nullptr;
  int count_query_ = 0;
};

class DbPipeJoinTest : public ::testing::Test {
 protected:
  // A join of S1 (columns Akey, Aval) and S2 (Bkey, Bval) on their keys.
  DbPipeJoin *Join(DPJ::KindIndex kind, const std::vector<int> &s1,
                   const std::vector<int> &s2) {
    s1_ = new VectorPipe(a_.record(), s1, "A", &seen1_);
    s2_ = new VectorPipe(b_.record(), s2, "B", &seen2_);
    join_ = std::make_unique<DbPipeJoin>(s1_, s2_, "Akey/Bkey", kind);
    return join_.get();
  }

  // The returned row as "<last return>:<S1 value>|<S2 value>", with only
  // the side (or sides) the row came from; a row of one side's layout as
  // "<last return>:<value>".
  std::string Describe(const char *row) const {
    const DbRecord &r = *join_->Record();
    std::string lr = std::to_string(join_->LastReturn()) + ":";
    if (&r == a_.record() || &r == b_.record()) return lr + ValOf(r, row);
    std::string s1 = join_->LastReturn() & 1 ? ValOf(r, row, 1) : "";
    std::string s2 = join_->LastReturn() & 2 ? ValOf(r, row, 3) : "";
    return lr + s1 + "|" + s2;
  }

  // Gets rows until the join ends; the error is left in *e.
  std::vector<std::string> ReadAll(Error *e) {
    std::vector<std::string> out;
    char *row = join_->Record()->NewRow();
    while (join_->Get(row, e)) out.push_back(Describe(row));
    join_->Record()->FreeRow(row);
    return out;
  }
  std::vector<std::string> ReadAll() {
    Error e;
    std::vector<std::string> out = ReadAll(&e);
    EXPECT_FALSE(e.Failed());
    return out;
  }

  Layout a_{"A"};
  Layout b_{"B"};
  Seen seen1_;
  Seen seen2_;
  VectorPipe *s1_ = nullptr;  // owned by the join
  VectorPipe *s2_ = nullptr;
  std::unique_ptr<DbPipeJoin> join_;
};

// --- The kinds ---

TEST_F(DbPipeJoinTest, EveryKindReturnsTheRowsOfItsProgram) {
  const std::vector<int> kS1 = {1, 3, 3, 5};
  const std::vector<int> kS2 = {1, 1, 1, 2, 3};
  struct Case {
    const char *what;
    DPJ::KindIndex kind;
    std::vector<int> s1;
    std::vector<int> s2;
    std::vector<std::string> want;
    int s1_positions;
    int s2_positions;
  };
  const Case kCases[] = {
      // S2's rows for S1's keys; ends when S2 ends.
      {"Subst",
       DPJ::kSubst,
       kS1,
       kS2,
       {"3:B1", "3:B1.1", "3:B1.2", "3:B3"},
       0,
       2},
      // Goes on with the next S1 row (the repeated 3) when S2 ends.
      {"Subst2",
       DPJ::kSubst2,
       kS1,
       kS2,
       {"3:B1", "3:B1.1", "3:B1.2", "3:B3", "3:B3"},
       0,
       4},
      // Moves S1 forward to S2's key 2 (S1 lands on 3).
      {"Subst2a",
       DPJ::kSubst2a,
       kS1,
       kS2,
       {"3:B1", "3:B1.1", "3:B1.2", "3:B3"},
       1,
       1},
      // Starts from S2's first row and positions S1 there.
      {"Subst3",
       DPJ::kSubst3,
       kS1,
       kS2,
       {"3:B1", "3:B1.1", "3:B1.2", "3:B3"},
       1,
       1},
      {"Subst4",
       DPJ::kSubst4,
       kS1,
       kS2,
       {"3:B1", "3:B1.1", "3:B1.2", "3:B3", "3:B3"},
       0,
       4},
      // Every S1 row: with its first match, or alone.
      {"Probe",
       DPJ::kProbe,
       kS1,
       kS2,
       {"3:A1|B1", "3:A3|B3", "3:A3.1|B3", "1:A5|"},
       0,
       4},
      {"Unsorted",
       DPJ::kUnsorted,
       kS1,
       kS2,
       {"3:A1|B1", "3:A3|B3", "3:A3.1|B3", "1:A5|"},
       0,
       4},
      // Both sides in key order; never positions.
      {"Full",
       DPJ::kFull,
       kS1,
       kS2,
       {"3:A1|B1", "2:|B1.1", "2:|B1.2", "2:|B2", "3:A3|B3", "1:A3.1|",
        "1:A5|"},
       0,
       0},
      // Each S1 row with a match, in S1's layout.
      {"Lookup", DPJ::kLookup, kS1, kS2, {"3:A1", "3:A3", "3:A3.1"}, 0, 3},
      // Every S1 row; S2 is never read.
      {"Left", DPJ::kLeft, kS1, kS2, {"1:A1", "1:A3", "1:A3.1", "1:A5"}, 0, 0},

      {"Full, one side each, then both",
       DPJ::kFull,
       {1, 3},
       {2, 3},
       {"1:A1|", "2:|B2", "3:A3|B3"},
       0,
       0},
      {"Full, S1 ends first",
       DPJ::kFull,
       {1},
       {1, 2, 4},
       {"3:A1|B1", "2:|B2", "2:|B4"},
       0,
       0},
      {"Full, two empty sources", DPJ::kFull, {}, {}, {}, 0, 0},
      {"Subst, empty S2", DPJ::kSubst, {1, 2}, {}, {}, 0, 1},
      {"Left, empty S2", DPJ::kLeft, {1, 2}, {}, {"1:A1", "1:A2"}, 0, 0},
      // S1 lags behind S2: S1 is moved to 3, lands on 4, S2 follows.
      {"Lookup, S1 moved to S2's key",
       DPJ::kLookup,
       {1, 4, 6},
       {3, 4},
       {"3:A4"},
       1,
       3},
      // S1 lies above S2's first row: S2 is positioned at S1's key.
      {"Subst3, S1 above", DPJ::kSubst3, {2}, {1, 2}, {"3:B2"}, 1, 1},
      // Once S1 has gone backwards (5 then 1), an unmatched S1 row is
      // followed by a new position of S2, and 1 finds its match.
      {"Unsorted, S1 goes backwards",
       DPJ::kUnsorted,
       {2, 5, 1},
       {1, 3},
       {"1:A2|", "1:A5|", "3:A1|B1"},
       0,
       3},
      // The same input through "Probe": S2 stays at its end.
      {"Probe, S1 goes backwards",
       DPJ::kProbe,
       {2, 5, 1},
       {1, 3},
       {"1:A2|", "1:A5|", "1:A1|"},
       0,
       2},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    seen1_ = Seen();
    seen2_ = Seen();
    Join(c.kind, c.s1, c.s2);
    EXPECT_STREQ(join_->KindInUse().name, DPJ::kKinds[c.kind].name);
    EXPECT_EQ(ReadAll(), c.want);
    EXPECT_EQ(join_->Count(), static_cast<int>(c.want.size()));
    EXPECT_EQ(seen1_.positions, c.s1_positions);
    EXPECT_EQ(seen2_.positions, c.s2_positions);
    if (c.kind == DPJ::kLeft) {
      EXPECT_EQ(seen2_.gets, 0);
    }
  }
}

TEST_F(DbPipeJoinTest, EachKindReturnsRowsOfItsLayout) {
  for (int k = 0; k < DPJ::kKindCount; ++k) {
    SCOPED_TRACE(DPJ::kKinds[k].name);
    Join(static_cast<DPJ::KindIndex>(k), {}, {});
    switch (DPJ::kKinds[k].output) {
      case DPJ::kOutputS1:
        EXPECT_EQ(join_->Record(), a_.record());
        break;
      case DPJ::kOutputS2:
        EXPECT_EQ(join_->Record(), b_.record());
        break;
      default: {
        // S1's columns where S1 has them, S2's behind them from the S2
        // offset on.
        const DbRecord &r = *join_->Record();
        const DbRecord &s2 = *b_.record();
        ASSERT_EQ(r.Count(), 4);
        EXPECT_EQ(r.Attr(0).offset, a_.record()->Attr(0).offset);
        EXPECT_EQ(r.Attr(1).offset, a_.record()->Attr(1).offset);
        EXPECT_GE(join_->S2Offset(), static_cast<int>(a_.record()->Size()));
        EXPECT_EQ(r.Attr(2).offset, join_->S2Offset());
        EXPECT_EQ(r.Attr(3).offset,
                  join_->S2Offset() + s2.Attr(1).offset - s2.Attr(0).offset);
        EXPECT_STREQ(r.Attr(3).name, "Bval");
      }
    }
  }
}

TEST_F(DbPipeJoinTest, CombinedRowHoldsEachSideInItsPart) {
  Join(DPJ::kFull, {7}, {7});
  char *row = join_->Record()->NewRow();
  Error e;
  ASSERT_EQ(join_->Get(row, &e), 1);
  EXPECT_EQ(join_->LastReturn(), 3);
  // S2's part read back through S2's own layout at the S2 offset.
  const char *s2_part = row + join_->S2Offset() - b_.record()->Attr(0).offset;
  EXPECT_EQ(KeyOf(*b_.record(), s2_part), 7);
  EXPECT_EQ(ValOf(*b_.record(), s2_part), "B7");
  EXPECT_EQ(KeyOf(*a_.record(), row), 7);
  EXPECT_EQ(ValOf(*a_.record(), row), "A7");
  join_->Record()->FreeRow(row);
}

TEST_F(DbPipeJoinTest, EndedFullJoinStartsAgainOnTheNextGet) {
  Join(DPJ::kFull, {}, {});
  char *row = join_->Record()->NewRow();
  Error e;
  EXPECT_EQ(join_->Get(row, &e), 0);
  EXPECT_EQ(seen1_.gets, 1);
  EXPECT_EQ(seen2_.gets, 1);
  // The program starts from the top: S1 is asked again, S2 (ended) not.
  EXPECT_EQ(join_->Get(row, &e), 0);
  EXPECT_EQ(seen1_.gets, 2);
  EXPECT_EQ(seen2_.gets, 1);
  EXPECT_FALSE(e.Failed());
  join_->Record()->FreeRow(row);
}

TEST_F(DbPipeJoinTest, GetAfterReleaseEndsWithoutReading) {
  Join(DPJ::kFull, {1, 2}, {1, 2});
  char *row = join_->Record()->NewRow();
  Error e;
  ASSERT_EQ(join_->Get(row, &e), 1);
  join_->Release();
  EXPECT_EQ(seen1_.releases, 1);
  EXPECT_EQ(seen2_.releases, 1);
  int gets1 = seen1_.gets, gets2 = seen2_.gets;
  EXPECT_EQ(join_->Get(row, &e), 0);
  EXPECT_EQ(seen1_.gets, gets1);
  EXPECT_EQ(seen2_.gets, gets2);
  join_->Record()->FreeRow(row);
}

// --- Positioning and probing ---

TEST_F(DbPipeJoinTest, PositionStartsFromS1AtTheRowsKey) {
  struct Case {
    const char *what;
    DPJ::KindIndex kind;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      // The row is of S2's layout: its key is carried over to S1's.
      {"Subst", DPJ::kSubst, {"3:B3", "3:B5"}},
      {"Lookup", DPJ::kLookup, {"3:A3", "3:A5"}},
      {"Probe", DPJ::kProbe, {"3:A3|B3", "1:A4|", "3:A5|B5"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    seen1_ = Seen();
    Join(c.kind, {1, 3, 4, 5}, {1, 3, 5});
    const DbRecord &r = *join_->Record();
    char *at = r.NewRow();
    r.Attr(0).type->SetInt(at + r.Attr(0).offset, 2);
    join_->Position(at);
    r.FreeRow(at);
    ASSERT_FALSE(seen1_.position_keys.empty());
    EXPECT_EQ(seen1_.position_keys[0], 2);
    EXPECT_EQ(ReadAll(), c.want);
  }
}

TEST_F(DbPipeJoinTest, ProbeRestartsWithS1sRowsOfTheKey) {
  Join(DPJ::kLookup, {1, 3, 3, 5}, {1, 3, 5});
  EXPECT_EQ(ReadAll(),
            (std::vector<std::string>{"3:A1", "3:A3", "3:A3.1", "3:A5"}));
  char *key = a_.record()->NewRow();
  a_.record()->Attr(0).type->SetInt(key + a_.record()->Attr(0).offset, 3);
  join_->Probe(key);
  a_.record()->FreeRow(key);
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"3:A3", "3:A3.1"}));
}

TEST_F(DbPipeJoinTest, PositioningAFullJoinIsFatal) {
  Join(DPJ::kFull, {1}, {1});
  char *row = join_->Record()->NewRow();
  EXPECT_EXIT(join_->Position(row), testing::ExitedWithCode(255),
              "Position against non-positionable pipe!");
  join_->Record()->FreeRow(row);
}

// --- Errors of the sources ---

TEST_F(DbPipeJoinTest, RefusedMapCheckTurnsTheJoinIntoS1sRest) {
  struct Case {
    const char *what;
    DPJ::KindIndex kind;
    int failing_side;
    const MessageId *message;
    std::vector<std::string> want;
    const char *kind_after;
    const MessageId *left_in_error;  // null: the error is empty at the end
  };
  const Case kCases[] = {
      // S2 refuses its second row: S1's 2, 3 and 4 come out alone.
      {"Full, S2 refused",
       DPJ::kFull,
       2,
       &MsgDbPipe::kMapCheckRejected,
       {"3:A1|B1", "1:A2|", "1:A3|", "1:A4|"},
       "Left",
       nullptr},
      {"Probe, S2 refused",
       DPJ::kProbe,
       2,
       &MsgDbPipe::kMapCheckRejected,
       {"3:A1|B1", "1:A2|", "1:A3|", "1:A4|"},
       "Left",
       nullptr},
      {"Lookup, S2 refused",
       DPJ::kLookup,
       2,
       &MsgDbPipe::kMapCheckRejected,
       {"3:A1", "1:A2", "1:A3", "1:A4"},
       "Left",
       nullptr},
      // S1 refused has nothing more: its last row is not returned again.
      {"Full, S1 refused",
       DPJ::kFull,
       1,
       &MsgDbPipe::kMapCheckRejected,
       {"3:A1|B1"},
       "Left",
       nullptr},
      // S2's layout cannot carry S1's rows: the refusal stays.
      {"Subst, S2 refused",
       DPJ::kSubst,
       2,
       &MsgDbPipe::kMapCheckRejected,
       {"3:B1"},
       "Subst",
       &MsgDbPipe::kMapCheckRejected},
      // Any other error ends the join and stays.
      {"Full, S2 broken",
       DPJ::kFull,
       2,
       &kBroken,
       {"3:A1|B1"},
       "Full",
       &kBroken},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    seen1_ = Seen();
    seen2_ = Seen();
    Join(c.kind, {1, 2, 3, 4}, {1, 2, 3});
    (c.failing_side == 1 ? s1_ : s2_)->FailAt(2, c.message);
    Error e;
    EXPECT_EQ(ReadAll(&e), c.want);
    EXPECT_STREQ(join_->KindInUse().name, c.kind_after);
    if (!c.left_in_error) {
      EXPECT_FALSE(e.Failed());
      continue;
    }
    EXPECT_TRUE(e.FirstMessageIs(*c.left_in_error));
    // With the error set, Get reads nothing.
    int gets1 = seen1_.gets, gets2 = seen2_.gets;
    char *row = join_->Record()->NewRow();
    EXPECT_EQ(join_->Get(row, &e), 0);
    join_->Record()->FreeRow(row);
    EXPECT_EQ(seen1_.gets, gets1);
    EXPECT_EQ(seen2_.gets, gets2);
  }
}

// --- What the join passes on ---

TEST_F(DbPipeJoinTest, CountQueryAddsBothSidesAndWhyAsksS1) {
  struct Case {
    int s1, s2, want;
  };
  const Case kCases[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
  for (const Case &c : kCases) {
    Join(DPJ::kFull, {}, {});
    s1_->SetCountQuery(c.s1);
    s2_->SetCountQuery(c.s2);
    EXPECT_EQ(join_->CountQuery(), c.want) << c.s1 << "+" << c.s2;
  }
  s1_->SetReason(&kShortReason);
  EXPECT_EQ(join_->Why(5), &kShortReason);
  s1_->SetReason(nullptr);
  s2_->SetReason(&kShortReason);
  EXPECT_EQ(join_->Why(5), nullptr);
}

TEST_F(DbPipeJoinTest, TraceFollowsTheProgram) {
  Join(DPJ::kFull, {4}, {});
  join_->SetTrace(StrPtr("j"));
  testkit::TraceCapture capture;
  EXPECT_EQ(ReadAll(), std::vector<std::string>{"1:A4|"});
  const std::string &t = capture.text();
  EXPECT_EQ(t.rfind("j Full Scan1\nj S1 get: ", 0), 0u) << t;
  EXPECT_NE(t.find("j S2 end\nj Full Compare\nj Full Return1\nj ret: "),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("j S1 end\nj Full Compare\nj Full Done\n"),
            std::string::npos)
      << t;
}

// --- The table ---

TEST(DPJTest, EveryBlockEndsInCompareOrDone) {
  const int kLabels[] = {DPJ::kStart,           DPJ::kRestart, DPJ::kBothEnded,
                         DPJ::kS2Only,          DPJ::kS1Only,  DPJ::kS1Below,
                         DPJ::kKeysUnavailable, DPJ::kS1Above, DPJ::kEqual};
  for (const DPJ::Kind &kind : DPJ::kKinds) {
    SCOPED_TRACE(kind.name);
    for (int label : kLabels) {
      int slot = label;
      while (kind.program[slot] != DPJ::kCompare &&
             kind.program[slot] != DPJ::kDone) {
        ++slot;
        ASSERT_LT(slot, DPJ::kSlots);
      }
    }
    // "Full" alone cannot be positioned.
    EXPECT_EQ(kind.program[DPJ::kRestart] == DPJ::kDone,
              std::string(kind.name) == "Full");
  }
  EXPECT_STREQ(DPJ::OpName(DPJ::kReturn12), "Return12");
  EXPECT_STREQ(DPJ::OpName(11), "?");
}

// --- Over tables ---

// The tables "db.left" and "db.right", both of the layout JNname (key),
// JNrev (int), JNtext (text), keyed by "JNname,JNrev", in a temporary
// server root as the current directory.
struct TableLayout {
  DbAttr columns[3] = {{"JNname", DbvTypeKey::Instance(), 1, 0, 0},
                       {"JNrev", DbvTypeInt::Instance(), 1, 0, 0},
                       {"JNtext", DbvTypeText::Instance(), 1, 0, 0}};
  DbRecordIo io{3, 1, 0, columns, nullptr, nullptr, nullptr, nullptr};
  DbRecordDb key{&io, static_cast<int>(io.RowSize()), "JNname,JNrev", 1, 0};
};

TableLayout &T() {
  static TableLayout layout;
  return layout;
}

class DbPipeJoinTableTest : public dbkit::TableSetTest {
 protected:
  DbPipeJoinTableTest() : TableSetTest("dbpipejoin", list_, order_) {}

  // Puts rows "name/rev" into table 0 or 1; the text is "L" or "R".
  void Fill(int table, const std::vector<std::pair<const char *, int>> &rows) {
    DbTableLocker locker(set_.get());
    DbTable *t = locker.GetDb(table, DbTable::kWrite);
    Error e;
    ASSERT_EQ(1, locker.LockAll(&e));
    const DbRecord &r = T().io;
    char *row = r.NewRow();
    for (const auto &[name, rev] : rows) {
      r.Attr(0).StoreText(row, StrPtr(name));
      r.Attr(1).type->SetInt(row + r.Attr(1).offset, rev);
      r.Attr(2).StoreText(row, StrPtr(table ? "R" : "L"));
      t->Put(row, &e);
      ASSERT_FALSE(e.Failed());
    }
    r.FreeRow(row);
  }

  // "name/rev<text>" of the layout's columns from index first on.
  static std::string Show(const DbRecord &r, const char *row, int first) {
    char *p = const_cast<char *>(row);
    return testkit::Str(
               *r.Attr(first).type->GetText(p + r.Attr(first).offset)) +
           "/" +
           std::to_string(
               r.Attr(first + 1).type->GetInt(p + r.Attr(first + 1).offset)) +
           testkit::Str(
               *r.Attr(first + 2).type->GetText(p + r.Attr(first + 2).offset));
  }

  DbTableDesc list_[3] = {
      {"db.left", &T().key, &T().io, 0, 0, 0, 0, 0, nullptr, nullptr, 0},
      {"db.right", &T().key, &T().io, 0, 0, 0, 0, 0, nullptr, nullptr, 0},
      {nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, 0}};
  int32_t order_[2] = {0, 1};
};

TEST_F(DbPipeJoinTableTest, JoinsTwoTablesInKeyOrder) {
  Fill(0, {{"a", 1}, {"b", 1}, {"c", 3}});
  Fill(1, {{"b", 1}, {"b", 2}, {"d", 4}});
  struct Case {
    DPJ::KindIndex kind;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {DPJ::kFull, {"1:a/1L|", "3:b/1L|b/1R", "2:|b/2R", "1:c/3L|", "2:|d/4R"}},
      // S2 is positioned at each S1 key through the table's cursor.
      {DPJ::kProbe, {"1:a/1L|", "3:b/1L|b/1R", "1:c/3L|"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(DPJ::kKinds[c.kind].name);
    DbTableLocker locker(set_.get());
    DbPipeJoin join(new DbPipeDb(&locker, 0, DbTable::kRead, 0),
                    new DbPipeDb(&locker, 1, DbTable::kRead, 0),
                    "JNname/JNname,JNrev/JNrev", c.kind);
    Error e;
    ASSERT_EQ(1, locker.LockAll(&e));
    const DbRecord &r = *join.Record();
    char *row = r.NewRow();
    std::vector<std::string> got;
    while (join.Get(row, &e)) {
      int lr = join.LastReturn();
      got.push_back(std::to_string(lr) + ":" + (lr & 1 ? Show(r, row, 0) : "") +
                    "|" + (lr & 2 ? Show(r, row, 3) : ""));
    }
    EXPECT_FALSE(e.Failed());
    EXPECT_EQ(got, c.want);
    r.FreeRow(row);
  }
}

TEST_F(DbPipeJoinTableTest, SourceWithoutATableGivesAJoinWithoutRows) {
  Fill(0, {{"a", 1}});
  DbTableLocker locker(set_.get());
  // Table 7 is outside the list: its pipe has no layout.
  DbPipeJoin join(new DbPipeDb(&locker, 0, DbTable::kRead, 0),
                  new DbPipeDb(&locker, 7, DbTable::kRead, 0), "JNname",
                  DPJ::kFull);
  Error e;
  ASSERT_EQ(1, locker.LockAll(&e));
  EXPECT_EQ(join.Record(), nullptr);
  char *row = T().io.NewRow();
  EXPECT_EQ(join.Get(row, &e), 0);
  EXPECT_FALSE(e.Failed());
  T().io.FreeRow(row);
}

}  // namespace
