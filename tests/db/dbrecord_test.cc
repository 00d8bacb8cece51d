/*
 * Exercises the database record layer: how column layouts place values by alignment, how key
 * descriptions become ordered column subsets with directions, how rows are compared, copied and
 * reset, and how packed keys compare, including short, cut and damaged ones. Small helpers hold
 * the shared state: Layout builds a record io over its own column array, Row owns a row allocated
 * and freed by one record, and PackedKey copies packed bytes into a heap block of exactly their
 * length. Tests that fill rows hold a case-mode guard for their whole run. Schema faults are
 * checked as death tests that expect exit code 255 and a message pattern. Trace output at debug
 * levels 3 and 6 is matched exactly, and one test checks the untraced key compare against a traced
 * run over the same keys.
 */
#include "db/dbrecord.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "db/dbrecordio.h"
#include "db/dbvtype.h"
#include "foundation/debug.h"
#include "foundation/strbuf.h"
#include "tests/support/testkit.h"

namespace dbrecord_test {

using testkit::CaseModeGuard;
using testkit::Sign;

// Each DbAttr initializer below is {name, type, direction, 0, 0}; the key tests read the third
// member back as the column's direction, 1 ascending and -1 descending. The attributes hold the
// addresses of these types, so the types must outlive every layout that uses them.
const DbvTypeInt8 kInt8;
const DbvTypeInt64 kInt64;
const DbvTypeIntV kIntV;
const DbvType *const kInt = DbvTypeInt::Instance();
const DbvType *const kKey = DbvTypeKey::Instance();
const DbvType *const kText = DbvTypeText::Instance();

// A current layout over a column array of its own.
class Layout {
 public:
  // The record io gets the vector's data pointer and the column count, so columns_ must not be
  // resized afterwards. Because columns_ is declared before io_, the vector is built before the io
  // and destroyed after it.
  Layout(std::initializer_list<DbAttr> columns) : columns_(columns) {
    io_ = std::make_unique<DbRecordIo>(static_cast<int>(columns_.size()), 0, 0,
                                       columns_.data(), nullptr, nullptr,
                                       nullptr, nullptr);
  }
  DbRecordIo &io() { return *io_; }
  // Reads attributes back from the io, so tests see the offsets the io computed rather than the
  // zeros passed in.
  const DbAttr &col(int i) const { return io_->Attr(i); }

 private:
  std::vector<DbAttr> columns_;
  std::unique_ptr<DbRecordIo> io_;
};

// A row of a record, freed with it.
class Row {
 public:
  // Holds the record by reference so the destructor frees the row through the same record that
  // allocated it. The record must outlive the Row, which is why the fixtures declare layout_
  // before their rows.
  explicit Row(const DbRecord &record)
      : record_(record), row_(record.NewRow()) {}
  ~Row() { record_.FreeRow(row_); }
  char *p() const { return row_; }

 private:
  const DbRecord &record_;
  char *row_;
};

// Parses the text with the column's own type into the column's slot at row + offset.
void SetText(const DbAttr &a, char *row, const char *text) {
  a.type->SetFromText(StrPtr(text), row + a.offset);
}
// A null buffer from the type reads as "", so an unset value and an empty text look the same here.
std::string GetText(const DbAttr &a, char *row) {
  StrBuf *b = a.type->GetText(row + a.offset);
  return b ? std::string(b->Text(), b->Length()) : std::string();
}

// Packs the leading columns of row into a heap block of exactly that size.
class PackedKey {
 public:
  // Packs columns [0, columns) of the row through PackFields, then copies exactly the packed
  // length. Any read past the key's end therefore falls outside the allocation.
  PackedKey(const DbRecordIo &layout, const char *row, int columns) {
    StrBuf out;
    layout.PackFields(row, 0, columns, &out, nullptr);
    Cut(StrPtr(out.Text(), out.Length()), out.Length());
  }
  // Keeps at most keep leading bytes of an existing key; the tests use it to make short and cut
  // keys.
  PackedKey(const StrPtr &bytes, uint32_t keep) { Cut(bytes, keep); }
  const char *data() const { return data_.get(); }
  uint32_t size() const { return size_; }
  StrPtr bytes() const { return StrPtr(data_.get(), size_); }

 private:
  // size_ is min(keep, length): for example, keep 6 of a 12-byte key gives 6 bytes. For keep 0 or
  // empty input, size_ is 0 but one byte is still allocated, so data() is never null.
  void Cut(const StrPtr &bytes, uint32_t keep) {
    size_ = keep < bytes.Length() ? keep : bytes.Length();
    data_.reset(new char[size_ ? size_ : 1]);
    if (size_) std::memcpy(data_.get(), bytes.Text(), size_);
  }
  uint32_t size_ = 0;
  std::unique_ptr<char[]> data_;
};

// --- Placement ---

TEST(DbRecordLayout, PlacesColumnsByAlignment) {
  // An int8 at 0 pushes the 8-byte-aligned int64 to offset 8, and the row ends at 8 + 8 = 16.
  Layout byte_then_wide({{"XXa", &kInt8, 1, 0, 0}, {"XXb", &kInt64, 1, 0, 0}});
  EXPECT_EQ(byte_then_wide.col(1).offset, 8);
  EXPECT_EQ(byte_then_wide.io().RowSize(), 16u);

  // The last value ends at 17; mask 7 rounds the row to 24.
  Layout ends_at_17({{"XXa", &kInt64, 1, 0, 0},
                     {"XXb", &kIntV, 1, 0, 0},
                     {"XXc", &kInt8, 1, 0, 0}});
  // The int8 occupies byte 16 and ends at 17. With mask 7, (17 + 7) & ~7 gives 24.
  EXPECT_EQ(ends_at_17.col(2).offset, 16);
  EXPECT_EQ(ends_at_17.io().AlignMask(), 7);
  EXPECT_EQ(ends_at_17.io().RowSize(), 24u);

  struct Case {
    const char *what;
    Layout *layout;
    std::vector<int> offsets;
    uint32_t row_size;
  };
  // From the offsets, a key takes 24 bytes. Here two keys and two ints give 0, 24, 28, 32, and the
  // int8 at 56 ends at 57, which rounds to 64.
  Layout review({{"RVuser", kKey, 1, 0, 0},
                 {"RVseq", kInt, 1, 0, 0},
                 {"RVmapflag", kInt, 1, 0, 0},
                 {"RVdfile", kKey, 1, 0, 0},
                 {"RVtype", &kInt8, 1, 0, 0}});
  // The int at 0 ends at 4, and the key aligns up to 8 and ends at 32. The text starts at 32 and
  // the row ends at 56, so the text slot takes 24 bytes.
  Layout logger({{"LGseq", kInt, 1, 0, 0},
                 {"LGkey", kKey, 1, 0, 0},
                 {"LGattr", kText, 1, 0, 0}});
  const Case kCases[] = {
      {"review", &review, {0, 24, 28, 32, 56}, 64},
      {"logger", &logger, {0, 8, 32}, 56},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    for (size_t i = 0; i < c.offsets.size(); ++i) {
      EXPECT_EQ(c.layout->col(static_cast<int>(i)).offset, c.offsets[i]);
      // In a layout built directly from columns, protoOffset must equal offset for every column.
      EXPECT_EQ(c.layout->col(static_cast<int>(i)).protoOffset, c.offsets[i]);
    }
    EXPECT_EQ(c.layout->io().RowSize(), c.row_size);
  }
}

TEST(DbRecordLayout, KeyValueLayout) {
  // The built-in key/value io has two columns: the second starts at 24, and the row is 48 bytes.
  // Its one-column key record points back to it as Base and does not allow short keys.
  EXPECT_EQ(DbKeyValueRecordIo.Count(), 2);
  EXPECT_EQ(DbKeyValueRecordIo.RowSize(), 48u);
  EXPECT_EQ(DbKeyValueRecordIo.Attr(1).offset, 24);
  EXPECT_EQ(DbKeyValueRecordIo.Version(), 0u);
  ASSERT_EQ(DbKeyValueRecordDb.Count(), 1);
  EXPECT_STREQ(DbKeyValueRecordDb.Attr(0).name, "DBkey");
  EXPECT_EQ(DbKeyValueRecordDb.Base(), &DbKeyValueRecordIo);
  EXPECT_FALSE(DbKeyValueRecordDb.ShortKey());
}

// The base places int8 at 0, the key at 8..32 and the int at 32..36, which rounds to 40. The key
// record must be given that same size, 40.
TEST(DbRecordLayout, AppendKeepsOffsetsAndAppendAlignedRebases) {
  Layout base({{"XXa", &kInt8, 1, 0, 0},
               {"XXb", kKey, 1, 0, 0},
               {"XXc", kInt, -1, 0, 0}});
  // A key over the trailing columns: its first attribute is not at 0.
  DbRecordDb key(&base.io(), 40, "XXb,XXc", 0, 0);
  ASSERT_EQ(key.Attr(0).offset, 8);

  // Append copies attributes as they are, so the key's offsets 8 and 32 survive unchanged.
  DbRecord copy;
  copy.Append(key);
  EXPECT_EQ(copy.Attr(0).offset, 8);
  EXPECT_EQ(copy.Attr(1).offset, 32);

  // AppendAligned places each appended record after what is already there, so the key's first
  // attribute moves to 40 and the rest keep their distances from it.
  DbRecord joined;
  joined.AppendAligned(base.io());  // 40 bytes
  joined.AppendAligned(key);
  ASSERT_EQ(joined.Count(), 5);
  EXPECT_EQ(joined.Attr(3).offset, 40);  // XXb rebased from 8 to 40 + 0
  EXPECT_EQ(joined.Attr(4).offset, 64);  // XXc: 40 + (32 - 8)
  EXPECT_EQ(joined.Attr(4).protoOffset, 64);
  EXPECT_EQ(joined.Attr(4).direction, -1);

  // The unversioned copy used for printing rebases from 0 too.
  DbRecordIo unversioned(&key);
  // Rebasing from 0 maps 8 to 0 and 32 to 24, keeping the 24-byte gap between the two columns.
  EXPECT_EQ(unversioned.Attr(0).offset, 0);
  EXPECT_EQ(unversioned.Attr(1).offset, 24);
}

// --- Keys ---

TEST(DbRecordKey, KeyTextSetsColumnsAndDirections) {
  // The base is 24 + 4 = 28 bytes, rounded to 32, so every key below passes size 32.
  Layout rev({{"REdfile", kKey, 1, 0, 0},
              {"RErev", kInt, -1, 0, 0},
              {"REtype", kInt, 1, 0, 0}});
  struct Case {
    const char *text;
    std::vector<std::string> names;
    std::vector<int> directions;
  };
  // "=d" and "=down" force descending, and "=a" and "=ascending" force ascending. An unrecognised
  // or empty suffix keeps the column's own direction, which is -1 for RErev. Names may appear in
  // any order, and empty text gives a key with no columns.
  const Case kCases[] = {
      {"REdfile=d,RErev", {"REdfile", "RErev"}, {-1, -1}},
      {"REdfile,RErev=x", {"REdfile", "RErev"}, {1, -1}},
      {"REdfile,RErev=a", {"REdfile", "RErev"}, {1, 1}},
      {"REdfile=down,RErev=ascending", {"REdfile", "RErev"}, {-1, 1}},
      {"RErev,REdfile", {"RErev", "REdfile"}, {-1, 1}},
      {"REdfile=", {"REdfile"}, {1}},
      {"", {}, {}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    DbRecordDb key(&rev.io(), 32, c.text, 0, 0);
    ASSERT_EQ(key.Count(), static_cast<int>(c.names.size()));
    for (int i = 0; i < key.Count(); ++i) {
      EXPECT_EQ(key.Attr(i).name, c.names[i]);
      EXPECT_EQ(key.Attr(i).direction, c.directions[i]);
      // Key attributes keep the base offsets.
      EXPECT_EQ(key.Attr(i).offset,
                rev.io().Attr(rev.io().IndexOf(key.Attr(i).name)).offset);
    }
  }
  // The key check accepts leading columns in another order without the
  // short-key flag.
  DbRecordDb reordered(&rev.io(), 32, "RErev,REdfile", 1, 0);
  // This succeeds with the check flag alone; the same order with the short-key flag set is the
  // "strict order" death case below.
  EXPECT_EQ(reordered.Count(), 2);
}

// Each death test re-runs the binary under the thread-safe style. Ninety-seven columns give one
// more than the 96 that the tests expect to be accepted.
class DbRecordFatal : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // names_ is sized before any c_str() pointer is taken, so no later reallocation moves the
    // strings that columns_ points into.
    names_.resize(97);
    for (int i = 0; i < 97; ++i) names_[i] = "XX" + std::to_string(i);
    for (int i = 0; i < 97; ++i) {
      columns_.push_back({names_[i].c_str(), &kInt8, 1, 0, 0});
    }
  }
  std::string KeyText(int n) const {
    std::string t;
    // Names wrap at 96, so KeyText(97) repeats XX0 instead of naming a column the 96-column base
    // lacks. Only the count can then trigger the fault.
    for (int i = 0; i < n; ++i) t += (i ? "," : "") + names_[i % 96];
    return t;
  }

  std::vector<std::string> names_;
  std::vector<DbAttr> columns_;
};

TEST_F(DbRecordFatal, NinetySixAttributesAndNoMore) {
  DbRecordIo wide(96, 0, 0, columns_.data(), nullptr, nullptr, nullptr,
                  nullptr);
  DbRecordDb all(&wide, 96, KeyText(96).c_str(), 1, 1);
  EXPECT_EQ(all.Count(), 96);

  // The limit is enforced in three places: parsing a 97-column key, building a 97-column io, and
  // appending 96 + 2 columns into one record.
  EXPECT_EXIT(DbRecordDb(&wide, 96, KeyText(97).c_str(), 0, 0),
              ::testing::ExitedWithCode(255), "Too many fields!");
  EXPECT_EXIT(
      DbRecordIo(97, 0, 0, columns_.data(), nullptr, nullptr, nullptr, nullptr),
      ::testing::ExitedWithCode(255), "Too many fields!");
  EXPECT_EXIT(
      {
        DbRecord r;
        r.Append(wide);
        r.Append(DbKeyValueRecordIo);
      },
      ::testing::ExitedWithCode(255), "Too many fields!");
}

TEST_F(DbRecordFatal, SchemaFaultsEndTheProcess) {
  Layout rev({{"REdfile", kKey, 1, 0, 0},
              {"RErev", kInt, -1, 0, 0},
              {"REtype", kInt, 1, 0, 0}});
  struct Case {
    const char *what;
    int size;
    const char *key;
    int check;
    int short_key;
    const char *message;  // a regular expression
  };
  // The size must equal the base row size, 32. Four key columns against three base columns fail
  // with "4 >= 3". The short-key flag rejects any order other than the base's. With the check
  // flag, "REdfile,REtype" fails on RErev, the first leading base column the key lacks. Each
  // message is matched as a regular expression.
  const Case kCases[] = {
      {"unknown column", 32, "REdfile,REnone", 0, 0, "Bad type attr REnone!"},
      {"wrong size", 40, "REdfile", 0, 0, "DbRecord REdfile size 40 vs 32!"},
      {"more key columns than base", 32, "REdfile,RErev,REtype,REdfile", 1, 0,
       "DbRecord REdfile,RErev,REtype,REdfile attributes 4 >= 3!"},
      {"strict order", 32, "RErev,REdfile", 0, 1, "Bad attr order for"},
      {"key not leading", 32, "REdfile,REtype", 1, 0, "Bad type attr RErev!"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(DbRecordDb(&rev.io(), c.size, c.key, c.check, c.short_key),
                ::testing::ExitedWithCode(255), c.message);
  }
  // Without either check flag a key need not lead its base.
  DbRecordDb loose(&rev.io(), 32, "REdfile,REtype", 0, 0);
  // The same key that fails the leading-column check parses when both flags are 0.
  EXPECT_EQ(loose.Count(), 2);
}

// --- Row compares ---

class DbRecordRows : public ::testing::Test {
 protected:
  // The columns are a folding key, a descending int and a plain text. mode_ is declared first, so
  // case mode 1 is in force before the rows are filled and is restored only after they are freed.
  DbRecordRows()
      : layout_({{"TTname", kKey, 1, 0, 0},
                 {"TTrev", kInt, -1, 0, 0},
                 {"TTdesc", kText, 1, 0, 0}}),
        a_(layout_.io()),
        b_(layout_.io()) {}

  void Fill(char *row, const char *name, const char *rev, const char *desc) {
    SetText(layout_.col(0), row, name);
    SetText(layout_.col(1), row, rev);
    SetText(layout_.col(2), row, desc);
  }

  CaseModeGuard mode_{1};
  Layout layout_;
  Row a_, b_;
};

// Compare's last argument is a mode: 1 orders text naturally ("v10" after "v9"), and 2 folds text
// case. Under case mode 1, a key column ignores case while a text column does not, so "B" sorts
// before "b". On the descending rev column, 2 against 1 gives -1.
TEST_F(DbRecordRows, CompareHonoursDirectionsModesAndConditions) {
  struct Case {
    const char *what;
    const char *a[3];
    const char *b[3];
    int mode;
    std::vector<int32_t> conditions;  // empty: none
    int expected;
  };
  // A condition code of 0 leaves its column compared normally. For equal values, code 4 yields the
  // column's direction: +1 on the ascending name and -1 on the descending rev.
  const Case kCases[] = {
      {"equal", {"x", "1", "d"}, {"x", "1", "d"}, 0, {}, 0},
      {"first column", {"a", "9", "z"}, {"b", "1", "a"}, 0, {}, -1},
      {"descending column", {"a", "2", "z"}, {"a", "1", "a"}, 0, {}, -1},
      {"key folds, text does not", {"A", "1", "B"}, {"a", "1", "b"}, 0, {}, -1},
      {"natural text", {"a", "1", "v10"}, {"a", "1", "v9"}, 1, {}, 1},
      {"folded text", {"a", "1", "ABC"}, {"a", "1", "abc"}, 2, {}, 0},
      // Conditions map each column so that 0 means "satisfied".
      {"at least, met", {"b", "1", ""}, {"a", "1", ""}, 0, {1, 0, 0}, 0},
      {"at least, not met", {"a", "1", ""}, {"b", "1", ""}, 0, {1, 0, 0}, -1},
      {"above, equal", {"a", "1", ""}, {"a", "1", ""}, 0, {2, 0, 0}, -1},
      {"at most, above", {"b", "1", ""}, {"a", "1", ""}, 0, {3, 0, 0}, 1},
      {"below, equal gives the direction",
       {"a", "1", ""},
       {"a", "1", ""},
       0,
       {4, 0, 0},
       1},
      {"below, on a descending column",
       {"a", "1", ""},
       {"a", "1", ""},
       0,
       {0, 4, 0},
       -1},
      {"not equal, equal", {"a", "1", ""}, {"a", "1", ""}, 0, {5, 0, 0}, 1},
      {"not equal, differs", {"a", "1", ""}, {"b", "1", ""}, 0, {5, 0, 0}, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    Fill(a_.p(), c.a[0], c.a[1], c.a[2]);
    Fill(b_.p(), c.b[0], c.b[1], c.b[2]);
    // An empty vector is passed as nullptr, meaning no conditions at all.
    const int32_t *conditions =
        c.conditions.empty() ? nullptr : c.conditions.data();
    EXPECT_EQ(
        Sign(layout_.io().Compare(a_.p(), b_.p(), nullptr, conditions, c.mode)),
        c.expected);
  }
}

TEST_F(DbRecordRows, LeftCompareTakesTheLeftAsPrefix) {
  // 56 is the row size: key 0..24, int 24..28, text aligned to 32 and ending at 56.
  DbRecordDb key(&layout_.io(), 56, "TTname", 0, 0);
  Fill(a_.p(), "//depot/a", "0", "");
  Fill(b_.p(), "//DEPOT/a/b.c", "0", "");
  // Under case mode 1, "//depot/a" is a prefix of "//DEPOT/a/b.c", so the left-as-prefix compare
  // is 0. Swapped, the longer left side is no prefix, so the result is nonzero.
  EXPECT_EQ(key.LeftCompare(a_.p(), b_.p()), 0);
  EXPECT_NE(key.LeftCompare(b_.p(), a_.p()), 0);
}

TEST_F(DbRecordRows, RowsAreBuiltCopiedAndReset) {
  EXPECT_EQ(GetText(layout_.col(0), a_.p()), "");
  EXPECT_EQ(kInt->GetInt(a_.p() + layout_.col(1).offset), 0);

  Fill(a_.p(), "name", "5", "desc");
  // After the copy, the rows compare equal but their text buffers differ, so CopyRecord gives each
  // row its own copy of the text.
  layout_.io().CopyRecord(b_.p(), a_.p());
  EXPECT_EQ(layout_.io().Compare(a_.p(), b_.p(), nullptr, nullptr, 0), 0);
  EXPECT_NE(kText->GetText(a_.p() + layout_.col(2).offset)->Text(),
            kText->GetText(b_.p() + layout_.col(2).offset)->Text());

  // After the reset, the key column reads empty and the int column reads 2147483647, the largest
  // 32-bit int.
  layout_.io().SetRowToStart(b_.p());
  EXPECT_EQ(GetText(layout_.col(0), b_.p()), "");
  EXPECT_EQ(kInt->GetInt(b_.p() + layout_.col(1).offset), 2147483647);

  // StoreText writes a text column and leaves number columns alone.
  layout_.col(2).StoreText(b_.p(), StrPtr("stored"));
  EXPECT_EQ(GetText(layout_.col(2), b_.p()), "stored");
  layout_.col(1).StoreText(b_.p(), StrPtr("x"));
  EXPECT_EQ(kInt->GetInt(b_.p() + layout_.col(1).offset), 2147483647);

  // Key values move between layouts whose keys list corresponding columns.
  Layout other({{"OTrev", kInt, 1, 0, 0}, {"OTname", kKey, 1, 0, 0}});
  // CopyRecordFrom pairs columns by key position, TTname with OTname and TTrev with OTrev, even
  // though the other layout stores them at different offsets (name at 8, rev at 0).
  DbRecordDb mine(&layout_.io(), 56, "TTname,TTrev", 0, 0);
  DbRecordDb theirs(&other.io(), 32, "OTname,OTrev", 0, 0);
  Row o(other.io());
  theirs.CopyRecordFrom(o.p(), a_.p(), mine);
  EXPECT_EQ(GetText(other.col(1), o.p()), "name");
  EXPECT_EQ(kInt->GetInt(o.p() + other.col(0).offset), 5);
}

// --- Packed keys ---

class DbRecordPackedKey : public ::testing::Test {
 protected:
  // The key covers name, a descending IntV revision and type. PKdata lies outside the key and is
  // used only as a second text column.
  DbRecordPackedKey()
      : layout_({{"PKname", kKey, 1, 0, 0},
                 {"PKrev", &kIntV, -1, 0, 0},
                 {"PKtype", kInt, 1, 0, 0},
                 {"PKdata", kText, 1, 0, 0}}),
        row_(layout_.io()) {}

  PackedKey Key(const char *name, const char *rev, const char *type) {
    SetText(layout_.col(0), row_.p(), name);
    // The revision is set through SetInt64 so that values beyond 32 bits, such as 3000000000, can
    // be packed.
    kIntV.SetInt64(row_.p() + layout_.col(1).offset, std::stoll(rev));
    SetText(layout_.col(2), row_.p(), type);
    // Each call overwrites the one shared row. The returned key owns a copy of its bytes, so
    // earlier keys stay valid.
    return PackedKey(layout_.io(), row_.p(), 3);
  }

  CaseModeGuard mode_{1};
  Layout layout_;
  Row row_;
};

TEST_F(DbRecordPackedKey, OrderFollowsColumnsAndDirections) {
  DbRecordDb key(&layout_.io(), 64, "PKname,PKrev,PKtype", 1, 0);
  struct Case {
    const char *what;
    const char *a[3];
    const char *b[3];
    int expected;
  };
  const Case kCases[] = {
      {"equal", {"f", "3", "1"}, {"f", "3", "1"}, 0},
      {"name folds under case mode 1", {"F", "3", "1"}, {"f", "3", "1"}, 0},
      {"name first", {"a", "1", "9"}, {"b", "9", "1"}, -1},
      {"descending revision", {"f", "3", "1"}, {"f", "2", "1"}, -1},
      {"long revision form", {"f", "3000000000", "1"}, {"f", "2", "1"}, -1},
      {"last column", {"f", "3", "1"}, {"f", "3", "2"}, -1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    PackedKey a = Key(c.a[0], c.a[1], c.a[2]);
    PackedKey b = Key(c.b[0], c.b[1], c.b[2]);
    // Each case is also run swapped, and the result must be exactly negated.
    EXPECT_EQ(Sign(key.Compare(a.data(), a.size(), b.data(), b.size())),
              c.expected);
    EXPECT_EQ(Sign(key.Compare(b.data(), b.size(), a.data(), a.size())),
              -c.expected);
  }
}

TEST_F(DbRecordPackedKey, ShortKeysWithAndWithoutTheFlag) {
  DbRecordDb strict(&layout_.io(), 64, "PKname,PKrev,PKtype", 1, 0);
  DbRecordDb loose(&layout_.io(), 64, "PKname,PKrev,PKtype", 1, 1);
  // Going by the tests' byte counts, "f" plus its NUL takes 2 bytes and the revision 4. So partial
  // (6 bytes) ends after the revision, and torn (7 bytes) ends one byte into the type.
  PackedKey full = Key("f", "3", "7");
  // An empty key still has a one-byte block, so data() is valid with size 0.
  PackedKey empty(StrPtr(), 0);
  // The name, the revision and the first byte of the type.
  PackedKey partial(full.bytes(), 2 + 4);
  PackedKey torn(full.bytes(), 2 + 4 + 1);

  // An empty key sorts first, times the first column's direction.
  EXPECT_EQ(strict.Compare(empty.data(), 0, full.data(), full.size()), -1);
  // Empty against full gives -1, full against empty gives 1, and empty against itself gives 0.
  EXPECT_EQ(strict.Compare(full.data(), full.size(), empty.data(), 0), 1);
  EXPECT_EQ(strict.Compare(empty.data(), 0, empty.data(), 0), 0);

  // With the flag, a key that ends after its second column equals every
  // longer key with those two columns.
  EXPECT_EQ(
      loose.Compare(partial.data(), partial.size(), full.data(), full.size()),
      0);
  // With the short-key flag, the type column is never reached, so a different type still compares
  // equal.
  PackedKey other_type = Key("f", "3", "9");
  EXPECT_EQ(loose.Compare(partial.data(), partial.size(), other_type.data(),
                          other_type.size()),
            0);
  // The revision lies inside the partial key, so a different revision is still a difference.
  PackedKey other_rev = Key("f", "4", "7");
  EXPECT_NE(loose.Compare(partial.data(), partial.size(), other_rev.data(),
                          other_rev.size()),
            0);

  // Without it the short key is the lesser in the column where it ends; a
  // value cut inside is read no further than the key's length.
  EXPECT_EQ(
      strict.Compare(partial.data(), partial.size(), full.data(), full.size()),
      -1);
  // Without the flag, torn is the shorter key and sorts first, so full is greater.
  EXPECT_EQ(strict.Compare(full.data(), full.size(), torn.data(), torn.size()),
            1);
  // The single byte torn has in the type column is not used: torn and partial compare equal.
  EXPECT_EQ(
      strict.Compare(torn.data(), torn.size(), partial.data(), partial.size()),
      0);
}

TEST_F(DbRecordPackedKey, DamagedKeysAreReadWithinTheirLength) {
  DbRecordDb key(&layout_.io(), 64, "PKname,PKrev,PKtype", 1, 0);
  // Uses a long revision and a 4-character name, so the cuts fall inside each column in turn.
  PackedKey good = Key("name", "3000000000", "1");
  // Every cut of a good key, and a name whose NUL is missing.
  for (uint32_t n = 0; n < good.size(); ++n) {
    // Every strict prefix of the good key, including the empty one, must compare unequal to it and
    // exactly antisymmetrically.
    SCOPED_TRACE(n);
    PackedKey cut(good.bytes(), n);
    int d = key.Compare(cut.data(), cut.size(), good.data(), good.size());
    EXPECT_NE(d, 0);
    EXPECT_EQ(key.Compare(good.data(), good.size(), cut.data(), cut.size()),
              -d);
  }
  std::string no_nul = "namename";
  // Eight bytes with no NUL, so the name runs to the end of the key.
  PackedKey bad(StrPtr(no_nul.data(), 8), 8);
  EXPECT_EQ(key.Compare(bad.data(), bad.size(), bad.data(), bad.size()), 0);
  // The unterminated key equals itself but sorts before the well-formed key.
  EXPECT_EQ(key.Compare(bad.data(), bad.size(), good.data(), good.size()), -1);
}

// The key compare reads texts a word at a time: every place where two names
// first differ (in case or not), inside and past the first words, and names
// that are prefixes of each other must order as the case mode's own text
// compare does, with the same value, and so must the rows they came from.
TEST_F(DbRecordPackedKey, TextsOrderAsTheCaseModeAtEveryLength) {
  DbRecordDb key(&layout_.io(), 64, "PKname,PKrev,PKtype", 1, 0);
  // Names are every prefix of this path, from empty to full, plus three variants for each chosen
  // position.
  const std::string base = "//depot/Main/src/Module07/dir0042/file.c";
  std::vector<std::string> names;
  for (size_t n = 0; n <= base.size(); ++n) names.push_back(base.substr(0, n));
  // The positions sit on and around 8, 16 and 24, and 39 is the path's last character, so
  // differences fall at word edges and inside words.
  for (size_t at : {0, 5, 7, 8, 9, 15, 16, 17, 23, 24, 31, 39}) {
    std::string upper = base, other = base;
    // toupper is tried first; if the character did not change, tolower is used. A '/' stays the
    // same either way, so upper can equal base there.
    upper[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[at])));
    upper[at] = upper[at] == base[at] ? static_cast<char>(std::tolower(
                                            static_cast<unsigned char>(upper[at])))
                                      : upper[at];
    // Raising the byte by one makes a case-independent difference at the same place.
    other[at] = static_cast<char>(other[at] + 1);
    names.push_back(upper);
    names.push_back(other);
    names.push_back(upper.substr(0, at + 1));
  }
  Row left_row(layout_.io()), right_row(layout_.io());
  // Every pair is checked under case modes 0, 1 and 2, each guard restoring the mode when its
  // iteration ends.
  for (int mode : {0, 1, 2}) {
    CaseModeGuard guard(mode);
    for (const std::string &a : names) {
      PackedKey pa = Key(a.c_str(), "3", "1");
      SetText(layout_.col(0), left_row.p(), a.c_str());
      SetText(layout_.col(3), left_row.p(), a.c_str());
      for (const std::string &b : names) {
        SCOPED_TRACE(std::to_string(mode) + " " + a + " | " + b);
        PackedKey pb = Key(b.c_str(), "3", "1");
        SetText(layout_.col(0), right_row.p(), b.c_str());
        SetText(layout_.col(3), right_row.p(), b.c_str());
        // The packed-key compare and the key column's row compare must return this exact value,
        // not just its sign.
        int expected = CompareByCaseMode(a.c_str(), b.c_str());
        EXPECT_EQ(key.Compare(pa.data(), pa.size(), pb.data(), pb.size()),
                  expected);
        const DbAttr &name = layout_.col(0), &data = layout_.col(3);
        EXPECT_EQ(name.type->Compare(left_row.p() + name.offset,
                                     right_row.p() + name.offset),
                  expected);
        // The text column ignores the case mode and orders by plain byte comparison in every mode.
        EXPECT_EQ(data.type->Compare(left_row.p() + data.offset,
                                     right_row.p() + data.offset),
                  Sign(std::strcmp(a.c_str(), b.c_str())));
      }
    }
  }
}

// A key whose columns do not follow the base order finds each column from
// the front of the packed key again.
TEST_F(DbRecordPackedKey, KeyOutOfBaseOrderFindsEveryColumn) {
  // Neither check flag is set, so a key listing type before name is accepted.
  DbRecordDb key(&layout_.io(), 64, "PKtype,PKname", 0, 0);
  struct Case {
    const char *a[3];
    const char *b[3];
    int expected;
  };
  // Type 2 beats type 1 although "a" < "b". With equal types, the names decide. The revision is
  // outside the key, so the third pair is equal.
  const Case kCases[] = {
      {{"a", "1", "2"}, {"b", "1", "1"}, 1},
      {{"a", "1", "1"}, {"b", "1", "1"}, -1},
      {{"same/long/name/x", "7", "1"}, {"same/long/name/x", "2", "1"}, 0},
  };
  for (const Case &c : kCases) {
    PackedKey a = Key(c.a[0], c.a[1], c.a[2]);
    PackedKey b = Key(c.b[0], c.b[1], c.b[2]);
    EXPECT_EQ(Sign(key.Compare(a.data(), a.size(), b.data(), b.size())),
              c.expected);
  }
}

// Keys whose text column is followed by fixed-size columns only (the usual
// table key) are ordered at their first differing byte when each text's NUL
// sits where a well-formed key has it. Every key, damaged ones included, must
// order exactly as the traced walk does, which measures every value.
TEST(DbRecordFixedTail, OrderMatchesTheMeasuredWalk) {
  Layout rev({{"REdfile", kKey, 1, 0, 0}, {"RErev", kInt, -1, 0, 0}});
  Layout change({{"RXchange", kInt, -1, 0, 0}, {"RXdfile", kKey, 1, 0, 0}});
  // Covers a folding key then an int, an int then a key, and a plain text then an int64.
  Layout plain({{"TXname", kText, 1, 0, 0}, {"TXsize", &kInt64, 1, 0, 0}});
  struct Case {
    const char *what;
    Layout *layout;
    const char *key_text;
    int text_column;
    int fixed_column;
  };
  const Case kCases[] = {
      {"key then int", &rev, "REdfile,RErev", 0, 1},
      {"int then key", &change, "RXchange,RXdfile", 1, 0},
      {"text then int64", &plain, "TXname,TXsize", 0, 1},
  };
  const char *const kNames[] = {"",
                                "a",
                                "A",
                                "ab",
                                "//depot/main/file.c",
                                "//depot/Main/file.c",
                                "//depot/main/file.c,v",
                                "//depot/main/file.d",
                                "//depot/main/sub/dir/longer/name/x.cc"};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    const int row_size = static_cast<int>(c.layout->io().RowSize());
    // Passing the io's own row size satisfies the size check in each case.
    DbRecordDb key(&c.layout->io(), row_size, c.key_text, 1, 0);
    Row row(c.layout->io());
    const DbAttr &fixed = c.layout->col(c.fixed_column);
    std::vector<std::string> keys;
    for (const char *name : kNames) {
      for (int64_t number : {1, 2, 0x30}) {
        SetText(c.layout->col(c.text_column), row.p(), name);
        // The 32-bit and 64-bit setters are both called on the fixed column with the same number.
        fixed.type->SetInt(row.p() + fixed.offset,
                           static_cast<int32_t>(number));
        fixed.type->SetInt64(row.p() + fixed.offset, number);
        PackedKey packed(c.layout->io(), row.p(), 2);
        std::string good(packed.data(), packed.size());
        keys.push_back(good);
        // Cut short, with the text's NUL overwritten, and with NULs or
        // non-NULs put where a well-formed key ends its text.
        keys.push_back(good.substr(0, good.size() / 2));
        // Drops only the last byte, so the fixed column is cut at its final byte.
        keys.push_back(good.substr(0, good.size() - 1));
        for (size_t at = 0; at < good.size(); at += 3) {
          std::string bad = good;
          // Every third byte is flipped: a NUL becomes 'x' and any other byte becomes NUL. This
          // removes or moves text terminators.
          bad[at] = bad[at] ? '\0' : 'x';
          keys.push_back(bad);
        }
      }
    }
    for (int mode : {0, 1, 2}) {
      CaseModeGuard guard(mode);
      std::vector<int> walked;
      {
        // Tracing at level 6 is on only for this block, so walked holds the results of the traced
        // path.
        testkit::TraceCapture trace(kDebugDb, 6);
        for (const std::string &a : keys) {
          for (const std::string &b : keys) {
            walked.push_back(
                key.Compare(a.data(), static_cast<uint32_t>(a.size()), b.data(),
                            static_cast<uint32_t>(b.size())));
          }
        }
      }
      // k visits pairs in the same order as the traced loop, so each untraced result is checked
      // against its own traced one.
      size_t k = 0;
      for (const std::string &a : keys) {
        for (const std::string &b : keys) {
          ASSERT_EQ(key.Compare(a.data(), static_cast<uint32_t>(a.size()),
                                b.data(), static_cast<uint32_t>(b.size())),
                    walked[k++])
              << "mode " << mode << " " << testing::PrintToString(a) << " | "
              << testing::PrintToString(b);
        }
      }
    }
  }
}

// --- Traces ---

using testkit::TraceCapture;

TEST(DbRecordTrace, KeyParsingAndComparesAreTraced) {
  Layout rev({{"REdfile", kKey, 1, 0, 0}, {"RErev", kInt, -1, 0, 0}});
  std::string parse;
  {
    // Level 3 captures key parsing: each column's offset + width and direction, then the total and
    // "check" because the check flag is set.
    TraceCapture trace(kDebugDb, 3);
    DbRecordDb key(&rev.io(), 32, "REdfile,RErev", 1, 0);
    parse = trace.text();
  }
  EXPECT_EQ(parse,
            "SetOrder:\n"
            "\tREdfile 0 + 24 (up)\n"
            "\tRErev 24 + 4 (down)\n"
            "\ttotal 32 check\n");

  // The key is built again outside the capture, so its parse trace does not appear in the compare
  // trace below.
  DbRecordDb key(&rev.io(), 32, "REdfile,RErev", 1, 0);
  Row a(rev.io()), b(rev.io());
  SetText(rev.col(0), a.p(), "x");
  SetText(rev.col(0), b.p(), "x");
  SetText(rev.col(1), b.p(), "1");
  TraceCapture trace(kDebugDb, 6);
  // The names are equal. a's rev is unset (0) and b's is 1, and the descending direction turns -1
  // into a's being greater, so the result is 1.
  EXPECT_EQ(rev.io().Compare(a.p(), b.p(), nullptr, nullptr, 0), 1);
  EXPECT_EQ(trace.text(),
            "DbRecord::Compare()\n"
            "\t0 cmp(0) REdfile 0 + 24 (1) REdfile 0 + 24 (1) = 0\n"
            "\t1 cmp(0) RErev 24 + 4 (-1) RErev 24 + 4 (-1) = -1\n");
}

}  // namespace
