/*
 * Tests a row layout class that packs rows into stored bytes, unpacks stored or marshalled bytes
 * into rows, writes rows field by field and prints them. A table TT is declared in three linked
 * layouts: the current one points down to v1, v1 points down to v0, and each older one points up
 * to the current layout with an up converter, an optional down converter and optional read and
 * write hooks. The converters and hooks add to the counters in g_calls, which SetUp clears, so
 * each test reads counts from zero. Many tests run two paths over the same row and require the
 * same bytes, values and refusals: two UnpackFields calls against one UnpackStored walk, and two
 * PackFields calls against one PackRow. Exact keeps input bytes in a heap block of exactly their
 * size, so any read past them is caught by the sanitizer build.
 */
#include "db/dbrecordio.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/dbrecord.h"
#include "db/dbvtype.h"
#include "db/dmvtype.h"
#include "db/msgdb.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "tests/support/testkit.h"

namespace dbrecordio_test {

// Column types shared by the layouts below; the two intv forms are local objects, and the others
// are the types' shared instances.
const DbvTypeIntV kIntV;
const DbvTypeIntVOld kIntVOld;
const DbvTypeOctets *const kOctets = DbvTypeOctets::Instance();
const DbvType *const kInt = DbvTypeInt::Instance();
const DbvType *const kKey = DbvTypeKey::Instance();
const DbvType *const kText = DbvTypeText::Instance();

// --- A table "TT" with a current layout and two older versions, declared the
// way the schema declares its tables. ---
//
//   v2 (current): TTkey key, TTname text, TTnum int, TTtime intv, TTblob octets
//   v1:           TTkey key, TTname text, TTold int (gone), TTtime intvold
//   v0:           TTkey key, TTgone int descending (gone), TTname text,
//                 TTzero text (gone)

struct Calls {
  // up counts runs of either up converter, and up_scratch counts only the runs that were handed a
  // scratch row for the older columns.
  int up = 0;
  int up_scratch = 0;
  int read_hook = 0;
  int write_hook = 0;
  std::string seen_zero;  // TTzero as the v0 up converter found it
};
// SetUp replaces this with a fresh Calls, and the damaged-row loop does the same before each case,
// so every count is read from zero.
Calls g_calls;

// Declared ahead because the converters and hooks below name these layouts, and g_current links to
// g_v1 before g_v1 is defined.
extern DbRecordIo g_current;
extern DbRecordIo g_v1;
extern DbRecordIo g_v0;

// Column address inside a row laid out by r, found as row plus that column's offset; the row must
// come from the same layout, since another layout's offsets differ.
char *At(const DbRecord &r, char *row, const char *name) {
  return row + r.Attr(r.IndexOf(name)).offset;
}
// Views a key, text or octets column as its StrBuf; it is only used on columns of those types.
StrBuf *Text(const DbRecord &r, char *row, const char *name) {
  return DbvTypeOctets::Buf(At(r, row, name));
}

// The read hook restores the "//" that the write hook takes off, and leaves
// a name that has it alone, so that running twice gives the same row.
void ReadHook(char *row) {
  ++g_calls.read_hook;
  StrBuf *name = Text(g_current, row, "TTname");
  // A name that already starts with "//" returns at once, which is what makes a second run leave
  // the row unchanged.
  if (name->StartsWith("//", 2)) return;
  // The prefixed name is built in a separate buffer and only then assigned back, so the name is
  // never appended to itself.
  StrBuf full("//");
  full.AppendStr(*name);
  name->AssignStr(full);
}
// Takes a leading "//" off TTname before packing, and leaves other names as they are; "//depot/a"
// packs as "depot/a", which the KeyAndDataParts test checks. Both hooks use g_current's offsets,
// so they always work on a row in the current layout, even when v1 registers them.
void WriteHook(char *row) {
  ++g_calls.write_hook;
  StrBuf *name = Text(g_current, row, "TTname");
  if (name->StartsWith("//", 2)) {
    // The tail is copied out before AssignStr because the source points into the same buffer that
    // is being overwritten.
    StrBuf rest(StrPtr(name->Text() + 2, name->Length() - 2));
    name->AssignStr(rest);
  }
}

// Up converter for v1 rows: row is the current row and scratch holds v1's columns that have no
// current match. TTnum becomes TTold times ten, so 7 gives 70; with no scratch row it becomes 0.
// TTblob, which v1 lacks, is set to "v1".
void UpV1(char *row, char *scratch) {
  ++g_calls.up;
  if (scratch) ++g_calls.up_scratch;
  int32_t old = scratch ? kInt->GetInt(At(g_v1, scratch, "TTold")) : 0;
  kInt->SetInt(At(g_current, row, "TTnum"), old * 10);
  DbvTypeOctets::Buf(At(g_current, row, "TTblob"))->AssignStr(StrPtr("v1"));
}
// Down converter for writing v1: it fills the scratch column TTold with TTnum divided by ten, so
// 70 gives 7, and integer division drops any remainder.
void DownV1(char *row, char *scratch) {
  kInt->SetInt(At(g_v1, scratch, "TTold"),
               kInt->GetInt(At(g_current, row, "TTnum")) / 10);
}
// Up converter for v0 rows: it keeps the scratch TTzero in seen_zero so tests can tell whether the
// scratch row was reset, and sets TTnum and TTtime, which v0 lacks, to 43200 and 0.
void UpV0(char *row, char *scratch) {
  ++g_calls.up;
  if (scratch) {
    ++g_calls.up_scratch;
    const StrBuf *zero = Text(g_v0, scratch, "TTzero");
    g_calls.seen_zero.assign(zero->Text(), zero->Length());
  }
  kInt->SetInt(At(g_current, row, "TTnum"), 43200);
  kIntV.SetInt64(At(g_current, row, "TTtime"), 0);
}

// Each entry gives a name, a type and a direction; v0's TTgone, the one descending column, uses
// -1. The two trailing zeros are placeholders that the layout fills when it is built.
DbAttr g_current_columns[] = {
    {"TTkey", kKey, 1, 0, 0},     {"TTname", kText, 1, 0, 0},
    {"TTnum", kInt, 1, 0, 0},     {"TTtime", &kIntV, 1, 0, 0},
    {"TTblob", kOctets, 1, 0, 0},
};
DbAttr g_v1_columns[] = {
    {"TTkey", kKey, 1, 0, 0},
    {"TTname", kText, 1, 0, 0},
    {"TTold", kInt, 1, 0, 0},
    {"TTtime", &kIntVOld, 1, 0, 0},
};
DbAttr g_v0_columns[] = {
    {"TTkey", kKey, 1, 0, 0},
    {"TTgone", kInt, -1, 0, 0},
    {"TTname", kText, 1, 0, 0},
    {"TTzero", kText, 1, 0, 0},
};

// Arguments, as the tests use them: column count, version number, release level (ReleaseLevel() of
// g_v1 gives 40), columns, the current layout, the next older version, up and down converters,
// then the write and read hooks. The current layout has no current link and no converters; g_v0
// ends the chain and has neither hooks nor a down converter.
DbRecordIo g_current(5, 2, 55, g_current_columns, nullptr, &g_v1, nullptr,
                     nullptr, WriteHook, ReadHook);
DbRecordIo g_v1(4, 1, 40, g_v1_columns, &g_current, &g_v0, UpV1, DownV1,
                WriteHook, ReadHook);
DbRecordIo g_v0(4, 0, 0, g_v0_columns, &g_current, nullptr, UpV0, nullptr);

// Owns one row from record.NewRow() and hands it back through FreeRow when it goes out of scope;
// the record is held by reference, so it must outlive the Row.
class Row {
 public:
  explicit Row(const DbRecord &record)
      : record_(record), row_(record.NewRow()) {}
  ~Row() { record_.FreeRow(row_); }
  char *p() const { return row_; }

 private:
  const DbRecord &record_;
  char *row_;
};

// Bytes in a heap block of exactly their size (the sanitizer build catches
// any read past them).
class Exact {
 public:
  // Keeps the first min(keep, bytes.Length()) bytes. A size of zero still allocates one byte so
  // that data_ is not null, while bytes() reports length zero. size_ is declared before data_, so
  // it is set first, as the data_ initializer needs.
  Exact(const StrPtr &bytes, uint32_t keep)
      : size_(keep < bytes.Length() ? keep : bytes.Length()),
        data_(new char[size_ ? size_ : 1]) {
    if (size_) std::memcpy(data_.get(), bytes.Text(), size_);
  }
  StrPtr bytes() const { return StrPtr(data_.get(), size_); }

 private:
  uint32_t size_;
  std::unique_ptr<char[]> data_;
};

// Records the fields a row writes.
class FieldRecorder : public DbGetPut {
 public:
  std::vector<std::string> fields;
  int GetString(StrBuf *) override { return 0; }
  int GetOctets(char *, uint32_t) override { return 0; }
  int GetInt(int32_t *) override { return 0; }
  int GetInt64(int64_t *) override { return 0; }
  int PutString(const StrPtr &t) override {
    fields.push_back("@" + std::string(t.Text(), t.Length()));
    return 1;
  }
  int PutOctets(const StrPtr &b) override {
    fields.push_back("#" + std::string(b.Text(), b.Length()));
    return 1;
  }
  int PutInt(int32_t v) override {
    fields.push_back(std::to_string(v));
    return 1;
  }
  int PutInt64(int64_t v) override {
    fields.push_back(std::to_string(v));
    return 1;
  }
};

using testkit::TraceCapture;

class DbRecordIoTest : public ::testing::Test {
 protected:
  // Gives every test zeroed counters, since the converters and hooks add to the global.
  void SetUp() override { g_calls = Calls(); }

  // A current row: key, "//name", num, time.
  void Fill(char *row, const char *key, const char *name, int32_t num,
            int64_t time) {
    // TTname is stored exactly as given, so callers pass names that already carry the "//" the
    // read hook adds. TTblob is left at whatever the new row holds.
    Text(g_current, row, "TTkey")->AssignText(key);
    Text(g_current, row, "TTname")->AssignText(name);
    kInt->SetInt(At(g_current, row, "TTnum"), num);
    kIntV.SetInt64(At(g_current, row, "TTtime"), time);
  }
  // The packed fields of a row of version v1, as an older release stored it.
  StrBuf PackV1(const char *key, const char *name, int32_t old, int64_t time) {
    Row r(g_v1);
    Text(g_v1, r.p(), "TTkey")->AssignText(key);
    Text(g_v1, r.p(), "TTname")->AssignText(name);
    kInt->SetInt(At(g_v1, r.p(), "TTold"), old);
    kIntVOld.SetInt(At(g_v1, r.p(), "TTtime"), static_cast<int32_t>(time));
    StrBuf out;
    // Packing in an older layout: the fields at that layout's own offsets.
    for (int i = 0; i < g_v1.Count(); ++i) {
      g_v1.Attr(i).type->Pack(r.p() + g_v1.Attr(i).offset, &out, nullptr);
    }
    return out;
  }
};

// --- Versions ---

TEST_F(DbRecordIoTest, VersionsMapColumnsByName) {
  // Missing() counts columns with no current counterpart, whose protoOffset is -1; in the current
  // layout every column maps onto itself.
  EXPECT_EQ(g_current.Missing(), 0);
  for (int i = 0; i < g_current.Count(); ++i) {
    EXPECT_EQ(g_current.Attr(i).protoOffset, g_current.Attr(i).offset);
  }
  EXPECT_EQ(g_current.RowSize(), 88u);

  // v1 lacks only TTold in the current layout; v0 lacks both TTgone and TTzero, which is the count
  // of 2.
  EXPECT_EQ(g_v1.Missing(), 1);
  EXPECT_EQ(g_v1.Attr(2).protoOffset, -1);  // TTold
  EXPECT_EQ(g_v1.Attr(1).protoOffset, g_current.Attr(1).offset);
  // Another type of the same storage maps onto the current column.
  EXPECT_EQ(g_v1.Attr(3).protoOffset, g_current.Attr(3).offset);
  EXPECT_EQ(g_v0.Missing(), 2);

  EXPECT_EQ(g_current.FindVersion(2), &g_current);
  EXPECT_EQ(g_current.FindVersion(0), &g_v0);
  EXPECT_EQ(g_current.FindVersion(5), nullptr);
  EXPECT_EQ(g_v1.FindVersion(2), nullptr);  // the chain only goes down
  EXPECT_EQ(g_v1.ReleaseLevel(), 40u);

  // A column kept in storage of another shape is never read over the
  // current value: it goes to the scratch row.
  DbAttr odd[] = {{"TTkey", kKey, 1, 0, 0},
                  {"TTname", kInt, 1, 0, 0},
                  {"TTnum", kText, 1, 0, 0}};
  // TTname declared as int and TTnum declared as text both fail to match the current columns'
  // storage, so both go missing, giving 2.
  DbRecordIo mismatched(3, 0, 0, odd, &g_current, nullptr, nullptr, nullptr);
  EXPECT_EQ(mismatched.Missing(), 2);
  EXPECT_EQ(mismatched.Attr(1).protoOffset, -1);

  // A layout built from another layout alone has version 0 and maps every column onto itself, so
  // nothing is missing.
  DbRecordIo unversioned(&g_v1);
  EXPECT_EQ(unversioned.Version(), 0u);
  EXPECT_EQ(unversioned.Missing(), 0);
  EXPECT_EQ(unversioned.Attr(2).protoOffset, unversioned.Attr(2).offset);
}

TEST_F(DbRecordIoTest, OlderRowIsReadThroughConverterAndReadHook) {
  StrBuf packed = PackV1("k1", "depot/a", 7, 99);
  Row row(g_current);
  const DbRecordIo *v = g_current.FindVersion(1);
  ASSERT_EQ(v, &g_v1);
  // A null limit and position read every v1 column. TTkey and TTname land in their current
  // columns, TTold goes to scratch, and the converter then runs once with that scratch row, before
  // the read hook adds "//".
  ASSERT_TRUE(v->UnpackFields(packed, nullptr, nullptr, v->Count(), row.p()));
  EXPECT_STREQ(Text(g_current, row.p(), "TTkey")->Text(), "k1");
  EXPECT_STREQ(Text(g_current, row.p(), "TTname")->Text(), "//depot/a");
  EXPECT_EQ(kInt->GetInt(At(g_current, row.p(), "TTnum")), 70);
  // The intvold value 99 is read into the current intv column, because the two columns share
  // storage.
  EXPECT_EQ(kIntV.GetInt64(At(g_current, row.p(), "TTtime")), 99);
  EXPECT_STREQ(Text(g_current, row.p(), "TTblob")->Text(), "v1");
  EXPECT_EQ(g_calls.up, 1);
  EXPECT_EQ(g_calls.up_scratch, 1);
  EXPECT_EQ(g_calls.read_hook, 1);

  // Rows received from another server come marshalled; no read hook.
  StrBuf stream;
  Row native(g_v1);
  Text(g_v1, native.p(), "TTkey")->AssignText("k2");
  Text(g_v1, native.p(), "TTname")->AssignText("//x");
  kInt->SetInt(At(g_v1, native.p(), "TTold"), 4);
  for (int i = 0; i < g_v1.Count(); ++i) {
    g_v1.Attr(i).type->Marshal(&stream, native.p() + g_v1.Attr(i).offset);
  }
  StrPtr cursor(stream.Text(), stream.Length());
  // ReadRow takes marshalled fields from the cursor and advances it past them; the converter still
  // runs (TTold 4 gives 40), but the read hook does not.
  g_v1.ReadRow(row.p(), &cursor);
  EXPECT_EQ(cursor.Length(), 0u);
  EXPECT_STREQ(Text(g_current, row.p(), "TTkey")->Text(), "k2");
  EXPECT_EQ(kInt->GetInt(At(g_current, row.p(), "TTnum")), 40);
  EXPECT_EQ(g_calls.up, 2);
  EXPECT_EQ(g_calls.read_hook, 1);
}

// The data part of a stored row holds a version's columns other than the
// key's, found by name: v0 puts TTgone between the two columns of a key
// "TTkey,TTname", so its data part is TTgone and TTzero.
TEST_F(DbRecordIoTest, DataPartOfAnOlderVersionIsReadByColumnName) {
  Row old(g_v0);
  kInt->SetInt(At(g_v0, old.p(), "TTgone"), 5);
  Text(g_v0, old.p(), "TTzero")->AssignText("z");
  StrBuf data;
  for (const char *name : {"TTgone", "TTzero"}) {
    const DbAttr &a = g_v0.Attr(g_v0.IndexOf(name));
    a.type->Pack(old.p() + a.offset, &data, nullptr);
  }
  Row row(g_current);
  Fill(row.p(), "k", "//from/key", 1, 2);
  // The 2 is the key's column count. The key columns already in the row are left alone, as the
  // unchanged TTname shows, while TTgone and TTzero are routed by name into scratch.
  ASSERT_TRUE(g_v0.UnpackDataByName(data, 2, row.p()));
  EXPECT_STREQ(Text(g_current, row.p(), "TTname")->Text(), "//from/key");
  EXPECT_EQ(g_calls.seen_zero, "z");
  EXPECT_EQ(g_calls.up, 1);
  EXPECT_EQ(g_calls.read_hook, 0);
  // Cut short, it is refused before the converter runs.
  EXPECT_FALSE(g_v0.UnpackDataByName(StrPtr(data.Text(), 5), 2, row.p()));
  EXPECT_EQ(g_calls.up, 1);

  // A version led by the key's columns reads on from the key's end, through
  // its converter and read hook.
  StrBuf packed = PackV1("k1", "depot/a", 7, 99);
  const StrPtr after_key(packed.Text() + 3, packed.Length() - 3);  // "k1\0"
  Row plain(g_current);
  // With a key of one column, the read starts at v1's TTname.
  ASSERT_TRUE(g_v1.UnpackDataByName(after_key, 1, plain.p()));
  EXPECT_STREQ(Text(g_current, plain.p(), "TTname")->Text(), "//depot/a");
  EXPECT_EQ(kInt->GetInt(At(g_current, plain.p(), "TTnum")), 70);
  EXPECT_EQ(kIntV.GetInt64(At(g_current, plain.p(), "TTtime")), 99);
  EXPECT_EQ(g_calls.up, 2);
  EXPECT_EQ(g_calls.read_hook, 1);
}

TEST_F(DbRecordIoTest, KeyAndDataPartsPassTheHooks) {
  Row row(g_current);
  Fill(row.p(), "k1", "//depot/a", 5, 3000000000LL);
  StrBuf key, data;
  // Key part holds column 0 and data part columns 1 to Count(). The write hook runs only for the
  // data part, on a copy, so the row keeps its "//".
  g_current.PackFields(row.p(), 0, 1, &key, nullptr);
  g_current.PackFields(row.p(), 1, g_current.Count(), &data, nullptr);
  EXPECT_EQ(g_calls.write_hook, 1);  // the data part only, on a copy
  EXPECT_STREQ(Text(g_current, row.p(), "TTname")->Text(), "//depot/a");
  EXPECT_EQ(std::string(data.Text(), 8), std::string("depot/a\0", 8));

  Row back(g_current);
  uint32_t limit = key.Length();
  int position = 0;
  // With the limit set to the key's length and one key column, position stays 0, which means that
  // every key column was found in the key.
  ASSERT_TRUE(g_current.UnpackFields(key, &limit, &position, 1, back.p()));
  EXPECT_EQ(position, 0);
  // The data part starts at the key count plus the reported shortfall: 1 + 0 gives column 1.
  position = 1 + position;
  ASSERT_TRUE(g_current.UnpackFields(data, nullptr, &position,
                                     g_current.Count(), back.p()));
  EXPECT_EQ(g_calls.read_hook, 2);  // after each part
  EXPECT_EQ(g_current.Compare(row.p(), back.p(), nullptr, nullptr, 0), 0);
  // 3000000000 is past the 32-bit range and still comes back whole.
  EXPECT_EQ(kIntV.GetInt64(At(g_current, back.p(), "TTtime")), 3000000000LL);
}

TEST_F(DbRecordIoTest, ByteLimitStopsAtAColumnAndReportsTheRest) {
  DbAttr cols[] = {{"KKa", kKey, 1, 0, 0},
                   {"KKb", kInt, 1, 0, 0},
                   {"KKc", kText, 1, 0, 0},
                   {"KKd", &kIntV, 1, 0, 0}};
  DbRecordIo four(4, 0, 0, cols, nullptr, nullptr, nullptr, nullptr);
  Row row(four), back(four);
  Text(four, row.p(), "KKa")->AssignText("a");
  kInt->SetInt(At(four, row.p(), "KKb"), 2);
  Text(four, row.p(), "KKc")->AssignText("c");
  kIntV.SetInt64(At(four, row.p(), "KKd"), 4);
  StrBuf head, tail;
  four.PackFields(row.p(), 0, 2, &head, nullptr);
  four.PackFields(row.p(), 2, 4, &tail, nullptr);

  // A stored key that holds only the first two of four key columns.
  uint32_t limit = head.Length();
  int position = 0;
  // Two of four key columns fit in the key, so position reports -2, the number of key columns
  // still to read. The data read then starts at 4 + -2 = 2.
  ASSERT_TRUE(four.UnpackFields(head, &limit, &position, 4, back.p()));
  EXPECT_EQ(position, -2);
  position = 4 + position;
  ASSERT_TRUE(four.UnpackFields(tail, nullptr, &position, 4, back.p()));
  EXPECT_EQ(four.Compare(row.p(), back.p(), nullptr, nullptr, 0), 0);
}

TEST_F(DbRecordIoTest, OneWalkReadsWhatTheTwoPartsRead) {
  DbAttr cols[] = {{"KKa", kKey, 1, 0, 0},
                   {"KKb", kInt, 1, 0, 0},
                   {"KKc", kText, 1, 0, 0},
                   {"KKd", &kIntV, 1, 0, 0}};
  DbRecordIo four(4, 0, 0, cols, nullptr, nullptr, nullptr, nullptr);
  // PlainUnpack is true only for a layout that can take the single walk; the current TT layout has
  // hooks, so it cannot.
  ASSERT_TRUE(four.PlainUnpack());
  EXPECT_FALSE(g_current.PlainUnpack());  // it has hooks
  Row row(four);
  Text(four, row.p(), "KKa")->AssignText("a");
  kInt->SetInt(At(four, row.p(), "KKb"), 2);
  Text(four, row.p(), "KKc")->AssignText("c");
  kIntV.SetInt64(At(four, row.p(), "KKd"), 3000000000LL);

  // Key counts, what the stored key holds (its first columns, or no key
  // given), and the data bytes cut to a length (-1: whole).
  struct Case {
    // For example {2, 1, -1}: the key holds only KKa, the data holds KKb to KKd, the first call
    // reports -1, and the data read starts at column 1.
    int key_count;
    int key_columns;  // -1: no key given
    int data_cut;
  } const kCases[] = {
      {2, 2, -1}, {2, 1, -1}, {2, 0, -1}, {2, -1, -1}, {1, 1, -1},
      {4, 2, -1}, {2, 2, 3},  {2, 2, 0},  {2, 1, 2},   {4, 4, -1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.key_count << " " << c.key_columns << " " << c.data_cut);
    StrBuf key, data;
    four.PackFields(row.p(), 0, c.key_columns < 0 ? 0 : c.key_columns, &key,
                    nullptr);
    // With no key given, the data part starts at the key count, as a stored row without its key
    // would.
    const int first = c.key_columns < 0 ? c.key_count : c.key_columns;
    four.PackFields(row.p(), first, 4, &data, nullptr);
    // A data_cut of 3 or 0 truncates the data, so the two paths must agree on refusing it as well
    // as on success.
    if (c.data_cut >= 0) data.SetLength(static_cast<uint32_t>(c.data_cut));

    // The table layer's two calls.
    Row two(four);
    // Without a key, the data read starts straight at key_count.
    int position = c.key_count;
    bool ok = true;
    if (c.key_columns >= 0) {
      uint32_t limit = key.Length();
      int reached = 0;
      ok = four.UnpackFields(key, &limit, &reached, c.key_count, two.p());
      position = c.key_count + reached;
    }
    if (ok) ok = four.UnpackFields(data, nullptr, &position, 4, two.p());

    Row one(four);
    EXPECT_EQ(four.UnpackStored(c.key_columns < 0 ? nullptr : &key, c.key_count,
                                data, one.p()),
              ok);
    // The rows must match even after a refusal, so both paths must leave partly read rows in the
    // same state.
    EXPECT_EQ(four.Compare(one.p(), two.p(), nullptr, nullptr, 0), 0);
    // The original values only come back when the read succeeded and the key was given; otherwise
    // the key columns are never set.
    if (ok && c.key_columns >= 0) {
      EXPECT_EQ(four.Compare(row.p(), one.p(), nullptr, nullptr, 0), 0);
    }
  }
}

TEST_F(DbRecordIoTest, NumberRunsAreReadAsColumnByColumnAtEveryCut) {
  // The one walk checks the bounds of a run of numbers at once; a data part
  // cut anywhere must be refused, or read, with the same values written as
  // by the column by column walk, also where a run begins in the key or an
  // intv takes its two-word form inside a run.
  static const DbvTypeInt8 kInt8;
  static const DbvTypeInt64 kInt64;
  static const DbvTypeOctet kOctet;
  DbAttr cols[] = {{"RRk", kKey, 1, 0, 0},    {"RRa", kInt, 1, 0, 0},
                   {"RRb", &kInt8, 1, 0, 0},  {"RRc", &kIntV, 1, 0, 0},
                   {"RRd", &kInt64, 1, 0, 0}, {"RRe", &kOctet, 1, 0, 0},
                   {"RRf", &kIntV, 1, 0, 0},  {"RRg", kText, 1, 0, 0},
                   {"RRh", kInt, 1, 0, 0}};
  DbRecordIo io(9, 0, 0, cols, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(io.PlainUnpack());
  struct Case {
    int key_count;
    int key_columns;  // what the stored key holds
    int64_t c, f;
  } const kCases[] = {
      {1, 1, 7, 9},
      {1, 1, 3000000000LL, 9},
      {1, 1, 7, 5000000000LL},
      {2, 2, 3000000000LL, 5000000000LL},  // the data starts inside a run
      {3, 1, 7, 3000000000LL},             // the key lacks two columns
  };
  for (const Case &c : kCases) {
    Row row(io);
    Text(io, row.p(), "RRk")->AssignText("key");
    kInt->SetInt(At(io, row.p(), "RRa"), -5);
    kInt8.SetInt(At(io, row.p(), "RRb"), 100);
    kIntV.SetInt64(At(io, row.p(), "RRc"), c.c);
    // RRd gets a value wider than 32 bits, and RRe, a 16-byte octet column, is filled with one
    // repeated byte.
    kInt64.SetInt64(At(io, row.p(), "RRd"), -(INT64_C(1) << 40));
    std::memset(At(io, row.p(), "RRe"), 0x5A, 16);
    kIntV.SetInt64(At(io, row.p(), "RRf"), c.f);
    Text(io, row.p(), "RRg")->AssignText("text");
    kInt->SetInt(At(io, row.p(), "RRh"), 42);
    StrBuf key, data;
    io.PackFields(row.p(), 0, c.key_columns, &key, nullptr);
    io.PackFields(row.p(), c.key_columns, 9, &data, nullptr);
    for (uint32_t cut = 0; cut <= data.Length(); ++cut) {
      SCOPED_TRACE(testing::Message() << c.key_count << " " << c.c << " " << c.f
                                      << " cut " << cut);
      Exact bytes(data, cut);
      Row two(io);
      uint32_t limit = key.Length();
      int reached = 0;
      // In the {3, 1} case the key holds only RRk, so reached is -2 and the data read starts at
      // RRa, at position 1.
      bool ok = io.UnpackFields(key, &limit, &reached, c.key_count, two.p());
      int position = c.key_count + reached;
      if (ok) {
        ok = io.UnpackFields(bytes.bytes(), nullptr, &position, 9, two.p());
      }
      Row one(io);
      EXPECT_EQ(io.UnpackStored(&key, c.key_count, bytes.bytes(), one.p()), ok);
      EXPECT_EQ(ok, cut == data.Length());
      EXPECT_EQ(io.Compare(one.p(), two.p(), nullptr, nullptr, 0), 0);
      if (ok) {
        EXPECT_EQ(io.Compare(row.p(), one.p(), nullptr, nullptr, 0), 0);
      }
    }
  }
}

TEST_F(DbRecordIoTest, PackRowPacksWhatTheTwoPartsPack) {
  DbAttr cols[] = {{"KKa", kKey, 1, 0, 0},
                   {"KKb", &kIntV, 1, 0, 0},
                   {"KKc", kText, 1, 0, 0},
                   {"KKd", &kIntV, 1, 0, 0}};
  DbRecordIo four(4, 0, 0, cols, nullptr, nullptr, nullptr, nullptr);
  // Key counts and the two number values: a refused (negative) or split
  // (large) value stops the inline packing in the key or in the data.
  struct Case {
    const DbRecordIo *layout;
    int key_count;
    int64_t b, d;
  } const kCases[] = {
      {&four, 2, 1, 2},
      {&four, 2, -1, 2},
      {&four, 2, 1, -2},
      {&four, 2, 3000000000LL, -2},
      {&four, 1, 5000000000LL, 7},
      {&four, 4, 1, 3000000000LL},
      {&four, 0, -1, 2},
      {&g_current, 1, 0, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message() << c.key_count << " " << c.b << " " << c.d);
    const DbRecordIo &io = *c.layout;
    Row row(io);
    if (&io == &four) {
      Text(four, row.p(), "KKa")->AssignText("a");
      kIntV.SetInt64(At(four, row.p(), "KKb"), c.b);
      Text(four, row.p(), "KKc")->AssignText("c");
      kIntV.SetInt64(At(four, row.p(), "KKd"), c.d);
    } else {
      Fill(row.p(), "k1", "//depot/a", 5, 3000000000LL);
    }
    StrBuf key, data, one_key, one_data;
    Error two;
    io.PackFields(row.p(), 0, c.key_count, &key, &two);
    // The two-call path skips the data part once the key part fails.
    if (!two.Failed()) {
      io.PackFields(row.p(), c.key_count, io.Count(), &data, &two);
    }
    Error one;
    EXPECT_EQ(io.PackRow(row.p(), c.key_count, &one_key, &one_data, &one),
              !two.Failed());
    EXPECT_EQ(one.Failed(), two.Failed());
    EXPECT_EQ(one.HasMessage(MsgDb::kIntVHighBit),
              two.HasMessage(MsgDb::kIntVHighBit));
    EXPECT_EQ(std::string(one_key.Text(), one_key.Length()),
              std::string(key.Text(), key.Length()));
    EXPECT_EQ(std::string(one_data.Text(), one_data.Length()),
              std::string(data.Text(), data.Length()));
  }
}

TEST_F(DbRecordIoTest, StoredRowsAreLocatedOnlyWhereTheyPackAgainAlike) {
  DbAttr cols[] = {{"SSa", kKey, 1, 0, 0},
                   {"SSb", &kIntV, 1, 0, 0},
                   {"SSc", kText, 1, 0, 0},
                   {"SSd", &kIntV, 1, 0, 0},
                   {"SSe", kInt, 1, 0, 0}};
  DbRecordIo plain(5, 0, 0, cols, nullptr, nullptr, nullptr, nullptr);
  // Packs one row of the plain layout with a key of two columns, SSa and SSb, so the data part is
  // SSc, SSd and SSe.
  auto pack = [&](int64_t b, int64_t d, int32_t e, StrBuf *key, StrBuf *data) {
    Row row(plain);
    Text(plain, row.p(), "SSa")->AssignText("//depot/a");
    kIntV.SetInt64(At(plain, row.p(), "SSb"), b);
    Text(plain, row.p(), "SSc")->AssignText("text");
    kIntV.SetInt64(At(plain, row.p(), "SSd"), d);
    kInt->SetInt(At(plain, row.p(), "SSe"), e);
    Error err;
    key->Clear();
    data->Clear();
    ASSERT_TRUE(plain.PackRow(row.p(), 2, key, data, &err));
  };
  StrBuf key, data;
  pack(3, 40, -7, &key, &data);
  const std::string k(key.Text(), key.Length()), d(data.Text(), data.Length());
  // Column indexes of SSd and SSe, the two numbers whose stored places are looked up.
  const int32_t numbers[] = {3, 4};

  struct Case {
    const char *what;
    const DbRecordIo *layout;
    std::string key, data;
    std::vector<int32_t> columns;
    bool located;
  };
  StrBuf split_key, split_data;
  pack(3, 3000000000LL, -7, &split_key, &split_data);
  // A row is located only when its bytes are exactly what PackRow gives: an extra byte in either
  // part, a short data part, a key cut to "//depot/a" plus its NUL (10 bytes, without SSb), an SSd
  // stored in two-word form, a number in the key (column 1), a text column or a layout with hooks
  // all fail. No columns succeeds.
  const Case kCases[] = {
      {"plain", &plain, k, d, {3, 4}, true},
      {"no columns", &plain, k, d, {}, true},
      {"a byte past the data", &plain, k, d + "x", {3, 4}, false},
      {"a byte past the key", &plain, k + "x", d, {3, 4}, false},
      {"data cut short", &plain, k, d.substr(0, d.size() - 1), {3, 4}, false},
      {"key without its number", &plain, k.substr(0, 10), d, {3, 4}, false},
      {"two-word number",
       &plain,
       k,
       std::string(split_data.Text(), split_data.Length()),
       {4},
       false},
      {"a key column", &plain, k, d, {1}, false},
      {"a text column", &plain, k, d, {2}, false},
      {"a layout with hooks", &g_current, k, d, {}, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    Exact kb(StrPtr(c.key.data(), static_cast<uint32_t>(c.key.size())),
             static_cast<uint32_t>(c.key.size()));
    Exact db(StrPtr(c.data.data(), static_cast<uint32_t>(c.data.size())),
             static_cast<uint32_t>(c.data.size()));
    uint32_t offsets[2] = {0, 0};
    DbRecordIo::StoredPlan plan;
    const bool planned = c.layout->PlanStored(
        2, c.columns.data(), static_cast<int>(c.columns.size()), &plan);
    // Planning and locating are checked together, so a case fails whichever of the two refuses.
    EXPECT_EQ(planned && DbRecordIo::LocateStored(plan, kb.bytes(), db.bytes(),
                                                  offsets),
              c.located);
  }

  // A located row: its numbers read where they are, unpacking and packing
  // it again gives its bytes, and a rewrite gives what packing the new
  // value gives, or nothing when the value packs in another size.
  uint32_t at[2];
  DbRecordIo::StoredPlan plan;
  ASSERT_TRUE(plain.PlanStored(2, numbers, 2, &plan));
  ASSERT_TRUE(DbRecordIo::LocateStored(plan, key, data, at));
  // StoredNumber reads a column's value straight from its located place in the data bytes.
  EXPECT_EQ(plain.StoredNumber(3, data.Text() + at[0]), 40);
  EXPECT_EQ(plain.StoredNumber(4, data.Text() + at[1]), -7);
  Row back(plain);
  ASSERT_TRUE(plain.UnpackStored(&key, 2, data, back.p()));
  StrBuf again_key, again_data;
  Error err;
  ASSERT_TRUE(plain.PackRow(back.p(), 2, &again_key, &again_data, &err));
  EXPECT_EQ(std::string(again_key.Text(), again_key.Length()), k);
  EXPECT_EQ(std::string(again_data.Text(), again_data.Length()), d);

  std::string rewritten = d;
  // RewriteStoredNumber returns the bytes it wrote, 4 for each of these values, and the result
  // must equal packing the new values from scratch.
  EXPECT_EQ(plain.RewriteStoredNumber(3, 2147483647, rewritten.data() + at[0]),
            4u);
  EXPECT_EQ(plain.RewriteStoredNumber(4, 12, rewritten.data() + at[1]), 4u);
  StrBuf want_key, want_data;
  pack(3, 2147483647, 12, &want_key, &want_data);
  EXPECT_EQ(rewritten, std::string(want_data.Text(), want_data.Length()));
  // 2147483648 would need the two-word form and -1 is refused, so both return 0 and leave the
  // bytes unchanged.
  for (int64_t wide : {int64_t{2147483648}, int64_t{-1}}) {
    SCOPED_TRACE(wide);
    const std::string before = rewritten;
    EXPECT_EQ(plain.RewriteStoredNumber(3, wide, rewritten.data() + at[0]),
              0u);
    EXPECT_EQ(rewritten, before);
  }
  EXPECT_TRUE(plain.PacksAsText(0));
  EXPECT_TRUE(plain.PacksAsText(2));
  // An intv column does not pack as text, and index 5, one past SSe, gives false as well.
  EXPECT_FALSE(plain.PacksAsText(3));
  EXPECT_FALSE(plain.PacksAsText(5));
}

// --- Writing older versions ---

TEST_F(DbRecordIoTest, WritingAnOlderVersionFollowsItsColumns) {
  Row row(g_current);
  Fill(row.p(), "k1", "//n", 70, 12);
  struct Case {
    const DbRecordIo *version;
    std::vector<std::string> fields;
  };
  // Each version writes its own columns in its own order, with names written as stored, "//"
  // included.
  const Case kCases[] = {
      {&g_current, {"@k1", "@//n", "70", "12", "0", "#"}},
      // The down converter fills the column the current layout lacks.
      {&g_v1, {"@k1", "@//n", "7", "12"}},
      // No down converter: start values, the maximum for a descending
      // column.
      {&g_v0, {"@k1", "2147483647", "@//n", "@"}},
  };
  // The second round must give the same fields, so a scratch row left over from the first round
  // must not leak into the second.
  for (int round = 0; round < 2; ++round) {  // the second reuses scratch rows
    for (const Case &c : kCases) {
      SCOPED_TRACE(c.version->Version());
      FieldRecorder out;
      Error e;
      c.version->WriteRow(row.p(), &out, &e);
      EXPECT_FALSE(e.Failed());
      EXPECT_EQ(out.fields, c.fields);
    }
  }
}

TEST_F(DbRecordIoTest, ScratchRowsStartFreshOnEveryUse) {
  Row native(g_v0);
  Text(g_v0, native.p(), "TTkey")->AssignText("k");
  Text(g_v0, native.p(), "TTzero")->AssignText("zzz");
  StrBuf packed;
  for (int i = 0; i < g_v0.Count(); ++i) {
    g_v0.Attr(i).type->Pack(native.p() + g_v0.Attr(i).offset, &packed, nullptr);
  }
  Row row(g_current);
  // A full v0 row: the converter sees "zzz" in scratch and sets TTnum to 43200.
  ASSERT_TRUE(g_v0.UnpackFields(packed, nullptr, nullptr, 4, row.p()));
  EXPECT_EQ(g_calls.seen_zero, "zzz");
  EXPECT_EQ(kInt->GetInt(At(g_current, row.p(), "TTnum")), 43200);

  // Only the key this time: the scratch row must not show the last row's
  // value.
  uint32_t limit = 2;
  int position = 0;
  ASSERT_TRUE(g_v0.UnpackFields(packed, &limit, &position, 4, row.p()));
  EXPECT_EQ(position, -3);
  EXPECT_EQ(g_calls.seen_zero, "");
}

TEST_F(DbRecordIoTest, PackingStopsAtTheFirstFailedColumn) {
  DbAttr cols[] = {
      {"PPa", kInt, 1, 0, 0}, {"PPb", &kIntV, 1, 0, 0}, {"PPc", kInt, 1, 0, 0}};
  DbRecordIo layout(3, 0, 0, cols, nullptr, nullptr, nullptr, nullptr);
  Row row(layout);
  kInt->SetInt(At(layout, row.p(), "PPa"), 1);
  kIntV.SetInt64(At(layout, row.p(), "PPb"), -5);
  kInt->SetInt(At(layout, row.p(), "PPc"), 3);
  StrBuf out;
  Error e;
  // PPa packs as four little-endian bytes; the negative intv PPb is refused with kIntVHighBit, and
  // PPc is never packed, so only PPa's bytes remain.
  layout.PackFields(row.p(), 0, 3, &out, &e);
  EXPECT_TRUE(e.HasMessage(MsgDb::kIntVHighBit));
  EXPECT_EQ(std::string(out.Text(), out.Length()),
            std::string("\x01\x00\x00\x00", 4));
}

// Rows pack and unpack the common column forms without the types' own
// calls: the bytes and the values read back must be theirs, for every form,
// into a row reused with longer and then shorter texts.
TEST_F(DbRecordIoTest, EveryFormPacksAndUnpacksAsItsType) {
  static const DbvTypeInt8 kInt8;
  static const DbvTypeInt64 kInt64;
  static const DbvTypeOctet kOctet;
  DbAttr cols[] = {{"FFkey", kKey, 1, 0, 0},
                   {"FFint", kInt, 1, 0, 0},
                   {"FFint8", &kInt8, 1, 0, 0},
                   {"FFint64", &kInt64, 1, 0, 0},
                   {"FFintv", &kIntV, 1, 0, 0},
                   {"FFoctet", &kOctet, 1, 0, 0},
                   {"FFtext", kText, 1, 0, 0},
                   {"FFrcs", DmvTypeLbrRev::Instance(), 1, 0, 0},
                   {"FFold", &kIntVOld, 1, 0, 0},
                   {"FFblob", kOctets, 1, 0, 0}};
  // Every form; and only the first eight, which a row packs without calling
  // a type's own Pack.
  for (int n : {static_cast<int>(sizeof(cols) / sizeof(cols[0])), 8}) {
    SCOPED_TRACE(n);
    const bool all = n > 8;
    DbRecordIo layout(n, 0, 0, cols, nullptr, nullptr, nullptr, nullptr);
    struct Case {
      const char *key, *text;
      uint32_t text_length;
      int32_t i;
      int64_t i64, v;
    };
    const Case kCases[] = {
        {"short", "t", 1, -7, -1, 5},
        {"a much longer key than the one before it", "text\0cut", 8, 2147483647,
         INT64_MIN, 3000000000LL},
        {"", "", 0, INT32_MIN, INT64_MAX, 2147483647},
        {"mid", "x", 1, 0, 0, 2147483648LL},
    };
    // The rows are reused across cases, with a long key followed by shorter ones, so every unpack
    // must overwrite what an earlier case left.
    Row in(layout), back(layout), want(layout);
    for (const Case &c : kCases) {
      SCOPED_TRACE(c.key);
      Text(layout, in.p(), "FFkey")->AssignText(c.key);
      Text(layout, in.p(), "FFtext")->Set(c.text, c.text_length);
      Text(layout, in.p(), "FFrcs")->AssignText(c.key);
      if (all) Text(layout, in.p(), "FFblob")->Set(c.text, c.text_length);
      kInt->SetInt(At(layout, in.p(), "FFint"), c.i);
      kInt8.SetInt(At(layout, in.p(), "FFint8"), c.i);
      kInt64.SetInt64(At(layout, in.p(), "FFint64"), c.i64);
      std::memcpy(At(layout, in.p(), "FFint64"), &c.i64, 8);
      kIntV.SetInt64(At(layout, in.p(), "FFintv"), c.v);
      std::memset(At(layout, in.p(), "FFoctet"), c.i & 0xFF, 16);
      if (all) kIntVOld.SetInt(At(layout, in.p(), "FFold"), c.i);

      StrBuf packed, expected;
      Error e;
      // The layout's packing must match, byte for byte, the concatenation of each type's own Pack.
      layout.PackFields(in.p(), 0, n, &packed, &e);
      EXPECT_FALSE(e.Failed());
      for (int i = 0; i < n; ++i) {
        const DbAttr &a = layout.Attr(i);
        a.type->Pack(in.p() + a.offset, &expected, nullptr);
      }
      ASSERT_EQ(std::string(packed.Text(), packed.Length()),
                std::string(expected.Text(), expected.Length()));

      ASSERT_TRUE(layout.UnpackFields(packed, nullptr, nullptr, n, back.p()));
      uint32_t used = 0;
      // Unpacking the expected bytes type by type into want gives the reference row; each Unpack
      // returns the bytes it used, and 0 means a refusal.
      for (int i = 0; i < n; ++i) {
        const DbAttr &a = layout.Attr(i);
        uint32_t got =
            a.type->Unpack(expected.Text() + used, expected.Length() - used,
                           want.p() + a.offset);
        ASSERT_NE(got, 0u);
        used += got;
      }
      EXPECT_EQ(used, packed.Length());
      EXPECT_EQ(layout.Compare(back.p(), want.p(), nullptr, nullptr, 0), 0);
      for (const char *name : {"FFkey", "FFtext", "FFrcs", "FFblob"}) {
        if (!all && std::strcmp(name, "FFblob") == 0) continue;
        const StrBuf *x = Text(layout, back.p(), name);
        const StrBuf *y = Text(layout, want.p(), name);
        // Length() + 1 also compares the byte after each text, so a shorter text in a reused row
        // must still be followed by the same byte.
        EXPECT_EQ(std::string(x->Text(), x->Length() + 1),
                  std::string(y->Text(), y->Length() + 1))
            << name;
      }
      EXPECT_EQ(std::memcmp(At(layout, back.p(), "FFoctet"),
                            At(layout, want.p(), "FFoctet"), 16),
                0);
      // The intv values, 3000000000 and 2147483648 included, must come back unchanged.
      EXPECT_EQ(kIntV.GetInt64(At(layout, back.p(), "FFintv")), c.v);
    }
  }
}

// --- Damaged stored rows ---

TEST_F(DbRecordIoTest, DamagedRowsAreRefusedWithoutOverRead) {
  Row row(g_current);
  Fill(row.p(), "key", "//name", 9, 5000000000LL);
  DbvTypeOctets::Buf(At(g_current, row.p(), "TTblob"))->AssignText("blob");
  StrBuf good;
  g_current.PackFields(row.p(), 0, g_current.Count(), &good, nullptr);
  // key\0 //name\0 num(4) time(8) blob(4 + 4)
  ASSERT_EQ(good.Length(), 4u + 7u + 4u + 8u + 8u);

  struct Case {
    std::string what;
    std::string bytes;
  };
  std::vector<Case> cases;
  // Every proper prefix of the 31 good bytes is added as a case, from 0 bytes up to 30.
  std::string all(good.Text(), good.Length());
  for (uint32_t n = 0; n < all.size(); ++n) {
    cases.push_back({"cut at " + std::to_string(n), all.substr(0, n)});
  }
  std::string oversized = all;
  // Byte 23 is the first byte of the blob's length, after 4 + 7 + 4 + 8 bytes of key, name, num
  // and time.
  oversized[23] = '\x05';  // blob length 5 with 4 bytes left
  cases.push_back({"oversized length", oversized});
  std::string huge = all;
  // A length of 0x7FFFFFFF must be refused on its size alone, with nothing read past the bytes.
  huge.replace(23, 4, "\xFF\xFF\xFF\x7F");
  cases.push_back({"huge length", huge});
  std::string no_nul = all;
  // Without either NUL, the key and name texts run to the end of the 13 bytes left.
  no_nul[3] = 'X';   // the key runs into the name
  no_nul[10] = 'Y';  // and the name into the numbers
  no_nul.resize(13);
  cases.push_back({"missing NUL", no_nul});

  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Exact bytes(StrPtr(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())),
                static_cast<uint32_t>(c.bytes.size()));
    Row out(g_current);
    g_calls = Calls();
    EXPECT_FALSE(
        g_current.UnpackFields(bytes.bytes(), nullptr, nullptr, 5, out.p()));
    // The read hook runs only after a successful read, so a refused row never reaches it.
    EXPECT_EQ(g_calls.read_hook, 0);
    // With a byte limit a value that starts inside the limit and runs past
    // the bytes is just as damaged.
    uint32_t limit = static_cast<uint32_t>(c.bytes.size()) + 1;
    int position = 0;
    EXPECT_FALSE(
        g_current.UnpackFields(bytes.bytes(), &limit, &position, 5, out.p()));
  }
}

// --- Printing ---

TEST_F(DbRecordIoTest, RowsPrintInTheJournalFieldFormat) {
  Row row(g_current);
  Fill(row.p(), "k@1", "//n", 7, 9);
  DbvTypeOctets::Buf(At(g_current, row.p(), "TTblob"))->AssignText("ab");
  // Key descriptor over TTkey and TTname; its numeric arguments are passed unchanged to
  // DbRecordDb.
  DbRecordDb key(&g_current, 88, "TTkey,TTname", 1, 0);
  std::string dump, keys, older;
  {
    TraceCapture capture(kDebugDb, 0);
    DbRecord::Dump(g_current, row.p());
    dump = capture.text();
  }
  {
    TraceCapture capture(kDebugDb, 0);
    DbRecord::DumpKeys(g_current, row.p(), key);
    keys = capture.text();
  }
  {
    TraceCapture capture(kDebugDb, 0);
    g_v0.DumpRow(row.p());
    older = capture.text();
  }
  // Strings are wrapped in "@" with an inner "@" doubled, numbers print as decimals, and the
  // octets column prints its length, 2, followed by an encoded form.
  EXPECT_EQ(dump, "@k@@1@ @//n@ 7 9 2 YWI \n");
  EXPECT_EQ(keys, "@//n@ @k@@1@ \n");
  // Printed through v0, the row shows v0's columns in v0's order, with the same start values that
  // WriteRow uses: the int maximum for the descending TTgone and an empty TTzero.
  EXPECT_EQ(older, "@k@@1@ 2147483647 @//n@ @@ \n");
}

TEST_F(DbRecordIoTest, DumpsMaskPasswordsButJournalsKeepThem) {
  DbAttr cols[] = {{"USuser", kKey, 1, 0, 0},
                   {"USpassword", DmvTypePassword::Instance(), 1, 0, 0}};
  DbRecordIo layout(2, 0, 0, cols, nullptr, nullptr, nullptr, nullptr);
  DbRecordDb key(&layout, layout.Size(), "USuser", 1, 0);
  Row row(layout);
  DbvTypeOctets::Buf(At(layout, row.p(), "USuser"))->AssignText("bob");
  DbvTypeOctets::Buf(At(layout, row.p(), "USpassword"))->AssignText("hunter2");
  std::string dump, keys;
  {
    TraceCapture capture(kDebugDb, 0);
    layout.DumpRow(row.p());
    dump = capture.text();
  }
  {
    TraceCapture capture(kDebugDb, 0);
    DbRecord::DumpKeys(layout, row.p(), key);
    keys = capture.text();
  }
  // The dump prints six stars for a seven-character password, so the mask does not follow the
  // password's length; the key dump shows only the user.
  EXPECT_EQ(dump, "@bob@ @******@ \n");
  EXPECT_EQ(keys, "@bob@ \n");
}

TEST_F(DbRecordIoTest, LayoutsTraceTheirOffsets) {
  DbAttr cols[] = {{"LGseq", kInt, 1, 0, 0}, {nullptr, kKey, -1, 0, 0}};
  // Trace level 3 captures the offsets the constructor lays out.
  TraceCapture capture(kDebugDb, 3);
  DbRecordIo layout(2, 0, 0, cols, nullptr, nullptr, nullptr, nullptr);
  // The 4-byte LGseq sits at 0, and the unnamed 24-byte key starts at 8, not 4, giving a size of 8
  // + 24 = 32. Ascending and descending columns are marked ">" and "<".
  EXPECT_EQ(capture.text(),
            "DbRecord SetOffsets size 32\n"
            "\t0: \tLGseq 0 + 4 >\n"
            "\t1: \t(null) 8 + 24 <\n");
}

// The schema's table list is constant data holding the addresses of layouts
// that static initialisers build later.
constinit DbTableDesc g_list[] = {
    {"db.tiny", &DbKeyValueRecordDb, &DbKeyValueRecordIo, 0, 0,
     kDbTableNoJournal | kDbTableNoOwner, 0, 0, nullptr, nullptr, 16},
    {"db.tt", nullptr, &g_current, 57, 0, 0, 3, 1, "TTname", "TTkey,TTname", 0},
    {},
};

// The list is scanned up to the first null name, which is the empty last entry.
TEST(DbTableDescTest, ListRowsPointAtLayoutsAndEndWithANullName) {
  int rows = 0;
  while (g_list[rows].name) ++rows;
  EXPECT_EQ(rows, 2);
  // The tiny table's layout reports a row size of 48, and its record's Base() is that same layout.
  EXPECT_EQ(g_list[0].recordIo->RowSize(), 48u);
  EXPECT_EQ(g_list[0].recordDb->Base(), g_list[0].recordIo);
  // The test relies on kDbTableNoJournal being the bit with value 1.
  EXPECT_EQ(g_list[0].flags & kDbTableNoJournal, 1u);
  // The TT entry points at the current layout, which still finds v0 down the version chain.
  EXPECT_EQ(g_list[1].recordIo->FindVersion(0), &g_v0);
  EXPECT_EQ(g_list[1].cacheKind, 1);
}

}  // namespace
