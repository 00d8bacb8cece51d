#include "db/btkey.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbvtype.h"
#include "foundation/error.h"
#include "tests/support/testkit.h"

namespace {

using testkit::CaseModeGuard;
using testkit::Sign;

// A two-column layout ("k" a case-mode key, "v" a text) and its key "k".
class KeyLayout {
 public:
  KeyLayout()
      : columns_{{"k", DbvTypeKey::Instance(), 1, 0, 0},
                 {"v", DbvTypeText::Instance(), 1, 0, 0}},
        io_(2, 0, 0, columns_, nullptr, nullptr, nullptr, nullptr),
        key_(&io_, 48, "k", 1, 0) {}
  const DbRecordDb *key() const { return &key_; }
  const DbRecordIo &io() const { return io_; }

 private:
  DbAttr columns_[2];
  DbRecordIo io_;
  DbRecordDb key_;
};

// The packed key of a row whose key column holds text.
std::string PackedKey(const KeyLayout &layout, const char *text) {
  const DbRecordIo &io = layout.io();
  char *row = io.NewRow();
  const DbAttr &a = io.Attr(0);
  a.type->SetFromText(StrPtr(text), row + a.offset);
  StrBuf packed;
  Error e;
  a.type->Pack(row + a.offset, &packed, &e);
  io.FreeRow(row);
  return std::string(packed.Text(), packed.Length());
}

TEST(DbThang, SetWithAndWithoutCopy) {
  DbThang t;
  const char bytes[] = "abcdef";
  ASSERT_EQ(0, t.Set(1, 3, bytes));
  EXPECT_EQ(3u, t.Size());
  EXPECT_EQ(t.Buffer(), t.Current());
  EXPECT_EQ(0, std::memcmp(t.Buffer(), "abc", 3));

  // Borrowing changes only the current bytes: Size stays the owned length.
  ASSERT_EQ(0, t.Set(0, 6, bytes));
  EXPECT_EQ(bytes, t.Current());
  EXPECT_EQ(6u, t.CurrentLength());
  EXPECT_EQ(3u, t.Size());
  EXPECT_EQ(0, std::memcmp(t.Buffer(), "abc", 3));

  // MakeOwned copies the borrowed bytes; on owned bytes it changes nothing.
  t.MakeOwned();
  EXPECT_EQ(t.Buffer(), t.Current());
  EXPECT_EQ(6u, t.Size());
  EXPECT_EQ(0, std::memcmp(t.Buffer(), bytes, 6));
  const char *owned = t.Buffer();
  t.MakeOwned();
  EXPECT_EQ(owned, t.Buffer());
  EXPECT_EQ(6u, t.Size());

  // A borrowed view into the owned storage itself is moved down in place.
  t.Set(0, 2, t.Buffer() + 3);
  t.MakeOwned();
  EXPECT_EQ(2u, t.Size());
  EXPECT_EQ(0, std::memcmp(t.Buffer(), "de", 2));

  // Borrowed bytes that fit the storage are copied into it, NUL after them.
  const char other[] = "xy";
  t.Set(0, 2, other);
  t.MakeOwned();
  EXPECT_EQ(owned, t.Buffer());
  EXPECT_EQ(t.Buffer(), t.Current());
  EXPECT_EQ(2u, t.Size());
  EXPECT_STREQ("xy", t.Buffer());
}

TEST(DbThang, ReserveAndRanges) {
  DbThang t;
  ASSERT_EQ(0, t.Reserve(8));
  EXPECT_EQ(8u, t.Size());
  EXPECT_EQ(t.Buffer(), t.Current());
  EXPECT_EQ(8u, t.CurrentLength());

  struct Case {
    uint32_t offset, length;
    int result;
  };
  const Case kCases[] = {
      {0, 8, 0}, {4, 4, 0}, {8, 0, 0},           // up to the end, and empty
      {5, 4, 1}, {9, 0, 1}, {1, 0xFFFFFFFF, 1},  // past the end, no wrap
  };
  char in[8] = {'0', '1', '2', '3', '4', '5', '6', '7'};
  char out[8] = {};
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
    EXPECT_EQ(c.result, t.WriteAt(c.offset, c.length, in));
    EXPECT_EQ(c.result, t.ReadAt(c.offset, c.length, out));
  }
  ASSERT_EQ(0, t.WriteAt(2, 3, "xyz"));
  ASSERT_EQ(0, t.ReadAt(1, 4, out));
  EXPECT_EQ(0, std::memcmp(out, "1xyz", 4));
}

TEST(DbThang, KeysCompareThroughTheStoredRecord) {
  KeyLayout layout;
  std::string apple = PackedKey(layout, "apple");
  std::string upper = PackedKey(layout, "APPLE");
  std::string pear = PackedKey(layout, "pear");

  DbThang key(layout.key());
  key.Set(1, static_cast<uint32_t>(apple.size()), apple.data());
  {
    CaseModeGuard exact(0);
    EXPECT_EQ(-1, Sign(key.Compare(pear.data(), pear.size())));
    EXPECT_NE(0, key.Compare(upper.data(), upper.size()));
    EXPECT_EQ(0, key.Folds());
  }
  {
    CaseModeGuard folded(1);
    EXPECT_EQ(0, key.Compare(upper.data(), upper.size()));
    EXPECT_EQ(1, key.Folds());
  }

  // Compare uses the owned bytes, not borrowed current ones.
  key.Set(0, static_cast<uint32_t>(pear.size()), pear.data());
  EXPECT_EQ(-1, Sign(key.Compare(pear.data(), pear.size())));

  // A data buffer compares bytewise (shorter first) and never folds.
  CaseModeGuard folded(1);
  DbThang data;
  data.Set(1, 2, "ab");
  EXPECT_EQ(0, data.Compare("ab", 2));
  EXPECT_EQ(-1, Sign(data.Compare("abc", 3)));
  EXPECT_EQ(1, Sign(data.Compare("aa", 2)));
  EXPECT_EQ(0, data.Folds());
}

TEST(BTKeyHolder, SetCopiesOrBorrows) {
  BTKeyHolder h;
  ASSERT_EQ(0, h.Set(1, 3, "abc"));
  EXPECT_TRUE(h.Owned());
  EXPECT_EQ(3u, h.Size());
  ASSERT_EQ(0, h.Set(1, 2, "xy"));  // owned bytes are freed first
  EXPECT_EQ(0, std::memcmp(h.Buffer(), "xy", 2));

  const char borrowed[] = "borrowed";
  ASSERT_EQ(0, h.Set(0, 8, borrowed));
  EXPECT_FALSE(h.Owned());
  EXPECT_EQ(borrowed, h.Buffer());
  // A holder that refers to the caller's bytes is not set again.
  EXPECT_EQ(1, h.Set(1, 3, "abc"));
  EXPECT_EQ(borrowed, h.Buffer());

  BTKeyHolder empty;
  EXPECT_EQ(0, empty.Set(1, 0, "x"));
  EXPECT_EQ(0u, empty.Size());
  EXPECT_EQ(0, empty.Folds());
}

TEST(BTKeyHolder, RangesAndReserve) {
  BTKeyHolder h;
  char out[4] = {};
  // Empty: a zero-length read succeeds, a write of nothing fails, and a
  // read of bytes that are not there fails.
  EXPECT_EQ(0, h.ReadAt(0, 0, out));
  EXPECT_EQ(1, h.WriteAt(0, 0, "x"));
  EXPECT_EQ(1, h.ReadAt(0, 1, out));

  ASSERT_EQ(0, h.Reserve(4));
  EXPECT_TRUE(h.Owned());
  EXPECT_EQ(4u, h.Size());
  EXPECT_EQ(0, h.WriteAt(0, 4, "wxyz"));
  EXPECT_EQ(1, h.WriteAt(4, 0, "x"));  // zero length fails even at the end
  EXPECT_EQ(1, h.WriteAt(3, 2, "xy"));
  EXPECT_EQ(1, h.WriteAt(1, 0xFFFFFFFF, "x"));
  EXPECT_EQ(0, h.ReadAt(1, 3, out));
  EXPECT_EQ(0, std::memcmp(out, "xyz", 3));
  EXPECT_EQ(1, h.ReadAt(2, 3, out));
}

TEST(BTKeyHolderDeathTest, CompareEndsTheProcess) {
  BTKeyHolder h;
  h.Set(1, 1, "a");
  EXPECT_DEATH(h.Compare("a", 1), "Can't compare using key holder");
}

}  // namespace
