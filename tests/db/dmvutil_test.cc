/*
 * Tests helpers for depot paths, names, change numbers taken from paths, tree-entry modes in
 * octal, journal positions as text, small value conversions and password digests. Most inputs go
 * through Exact, so a read past a text's length runs off its heap block. InPlace runs an in-place
 * helper on a StrBuf made from the text and also checks that the result stays NUL-terminated.
 * Fixtures put shared state back: DmvUtilChange restores the tunables and the default change
 * number, and DmvUtilCharSet clears the thread's character set.
 */
#include "db/dmvutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/charset.h"
#include "foundation/error.h"
#include "foundation/mangler.h"
#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"
#include "tests/support/testkit.h"

namespace dmvutil_test {

using testkit::Str;

// A text in a heap block of exactly its size with no NUL after it, so that
// the sanitizer build catches a read past the length.
class Exact {
 public:
  // Allocates at least one byte so an empty text still has a block; only size_ bytes are copied.
  explicit Exact(const std::string &text)
      : size_(static_cast<uint32_t>(text.size())),
        data_(new char[text.size() ? text.size() : 1]) {
    if (size_) std::memcpy(data_.get(), text.data(), size_);
  }
  StrPtr ptr() const { return StrPtr(data_.get(), size_); }

 private:
  uint32_t size_;
  std::unique_ptr<char[]> data_;
};

// Runs an in-place operation on a copy of text and returns the result.
template <typename F>
std::string InPlace(F op, const std::string &text) {
  StrBuf buf(StrPtr(text.data(), static_cast<uint32_t>(text.size())));
  op(&buf);
  // Reads the byte at Length(), so a helper that shortens the text must also rewrite the
  // terminator.
  EXPECT_EQ(buf.Text()[buf.Length()], 0) << "not NUL-terminated";
  return Str(buf);
}

// --- Depot paths ---

TEST(DmvUtilDepotPath, MakeAndRecognise) {
  // Starting from "junk" shows that MakeDepotRoot replaces the buffer's text rather than appending
  // to it.
  StrBuf out("junk");
  MakeDepotRoot(&out, StrPtr("depot"));
  EXPECT_EQ(Str(out), "//depot");
  // Also a replacement: the result holds no trace of "//depot".
  MakeDepotAllPath(&out, StrPtr("spec"));
  EXPECT_EQ(Str(out), "//spec/...");

  // Only the two leading slashes decide: "//" alone is a depot path, while "/", "" and "/a/b" are
  // not.
  EXPECT_TRUE(IsDepotPath(Exact("//").ptr()));
  EXPECT_TRUE(IsDepotPath(Exact("//depot/x").ptr()));
  EXPECT_FALSE(IsDepotPath(Exact("/").ptr()));
  EXPECT_FALSE(IsDepotPath(Exact("").ptr()));
  EXPECT_FALSE(IsDepotPath(Exact("/a/b").ptr()));
}

// DepotNameOfPath appends, hence the "x:" prefix; it adds the name only when the name is non-empty
// and a '/' follows it.
TEST(DmvUtilDepotPath, DepotNameOfPathAppendsTheFirstComponent) {
  struct Case {
    const char *text;
    const char *expected;  // appended to "x:"
  };
  const Case kCases[] = {
      {"//depot/a/b", "x:depot"},
      {"//depot/", "x:depot"},
      {"//depot", "x:"},  // no '/' after the name
      {"///a", "x:"},     // empty name
      {"//", "x:"},
      {"/", "x:"},
      {"", "x:"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    StrBuf out("x:");
    DepotNameOfPath(Exact(c.text).ptr(), &out);
    EXPECT_EQ(Str(out), c.expected);
  }
}

// Removes "//name" and keeps the rest from its slash; "//depot" with no slash becomes empty, while
// texts under four characters or not starting with "//" stay as they are.
TEST(DmvUtilDepotPath, StripDepotName) {
  struct Case {
    const char *text;
    const char *expected;
  };
  const Case kCases[] = {
      {"//depot/a/b", "/a/b"},
      {"//depot", ""},
      {"//d/", "/"},
      {"///x", "/x"},
      {"/a/b", "/a/b"},  // not a depot path
      {"//a", "//a"},    // 3 characters: left alone
      {"//", "//"},
      {"", ""},
      {"a//b/c", "a//b/c"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(InPlace(StripDepotName, c.text), c.expected);
  }
}

// True when the first component holds only '0' to '9', the empty component included ("//",
// "///x"); any other byte, such as a sign, a space or the two-byte case, makes it false.
TEST(DmvUtilDepotPath, HasNumericFirstComponent) {
  struct Case {
    const char *text;
    bool expected;
  };
  const Case kCases[] = {
      {"//123/x", true}, {"//12a/x", false}, {"///x", true},
      {"//123", true},   {"//", true},       {"//-1/x", false},
      {"//1 /x", false}, {"//0/", true},     {"//\xD9\xA1/x", false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HasNumericFirstComponent(Exact(c.text).ptr()), c.expected);
  }
}

// Tunables and the default change are process-wide: each test puts them back.
class DmvUtilChange : public ::testing::Test {
 protected:
  // The destructor sets the saved default back, so a SetDefaultChangeNumber in one test does not
  // leak into the next.
  DmvUtilChange() : saved_default_(DefaultChangeNumber()) {}
  ~DmvUtilChange() override { SetDefaultChangeNumber(saved_default_); }
  // Applies one "name=value" tunable setting for the whole process.
  void Set(const char *setting) { TunableTable::SetFromText(StrPtr(setting)); }

  TunableSnapshot tunables_;
  int64_t saved_default_;
};

// A depot component of digits gives its number, while "default" and any other component give 0.
// Without a leading "//" the process default, 77 here, is used. A number above the int32 range
// becomes 2147483647 unless sys.types.allow64 is on, and one past the int64 range gives 0.
TEST_F(DmvUtilChange, ChangeFromPath) {
  SetDefaultChangeNumber(77);
  struct Case {
    const char *text;
    bool allow64;
    int64_t expected;
  };
  const Case kCases[] = {
      {"//default/x", false, 0},
      {"//42/x", false, 42},
      {"//42", false, 42},
      {"//x1/y", false, 0},
      {"//0/x", false, 0},
      {"///x", false, 0},
      {"//-5/x", false, 0},
      {"//defaults/x", false, 0},
      {"//3000000000/x", false, 2147483647},
      {"//3000000000/x", true, 3000000000LL},
      {"//99999999999999999999/x", true, 0},
      // No depot path: the process-wide default.
      {"/42/x", false, 77},
      {"42", false, 77},
      {"", false, 77},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    // The tunable is set on every case because the cases mix both settings.
    Set(c.allow64 ? "sys.types.allow64=1" : "sys.types.allow64=0");
    // Starts at -99 so an unwritten result shows; every case expects a write.
    int64_t change = -99;
    ChangeFromPath(Exact(c.text).ptr(), &change);
    EXPECT_EQ(change, c.expected);
  }
}

// --- Names ---

TEST(DmvUtilName, TruncateAtSign) {
  // Cuts at the first '@' and drops everything after it, so "a@b@c" gives "a".
  EXPECT_EQ(InPlace(TruncateAtSign, "//a/b@12"), "//a/b");
  EXPECT_EQ(InPlace(TruncateAtSign, "a@b@c"), "a");
  EXPECT_EQ(InPlace(TruncateAtSign, "@"), "");
  EXPECT_EQ(InPlace(TruncateAtSign, "plain"), "plain");
  EXPECT_EQ(InPlace(TruncateAtSign, ""), "");
}

// Only %2F or %2f (to '/') and %25 (to '%') are decoded, in a single pass; out starts as "junk" to
// show it is replaced, and the inline comments cover the texts that stay as written.
TEST(DmvUtilName, DecodeNameEscapesDecodesOnlyPercentAndSlash) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case kCases[] = {
      {"a%2Fb", "a/b"},
      {"a%2fb%25c", "a/b%c"},
      {"a%41b", "a%41b"},  // other escapes are kept
      {"a%00b", "a%00b"},  // never a NUL inside a name
      {"%2", "%2"},        // too short
      {"x%", "x%"},
      {"100%%2F", "100%%2F"},  // "%%" stays and is not re-read
      {"%2G%G2", "%2G%G2"},    // not hexadecimal
      {"%252F", "%2F"},        // decoded once
      {"123", "123"},
      {"-12", "-12"},
      {"1.5%2F", "1.5/"},  // a fraction is no number here
      {"", ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    StrBuf out("junk");
    DecodeNameEscapes(Exact(c.text).ptr(), &out);
    EXPECT_EQ(Str(out), c.expected);
  }
  // The output may be the input.
  StrBuf same("a%2Fb");
  // One buffer is passed as both input and output; the result must match what a separate output
  // would get.
  DecodeNameEscapes(same, &same);
  EXPECT_EQ(Str(same), "a/b");
}

// Gives the decoded text before the first '/', or empty when the input has no '/'; "noslash%2F"
// gives "" because a decoded slash does not count.
TEST(DmvUtilName, DecodedFirstPathPart) {
  struct Case {
    const char *text;
    const char *expected;
  };
  const Case kCases[] = {
      {"my%2Frepo/rest/more", "my/repo"},
      {"/rest", ""},
      {"noslash%2F", ""},
      {"42/x", "42"},
      {"", ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    StrBuf out("junk");
    DecodedFirstPathPart(Exact(c.text).ptr(), &out);
    EXPECT_EQ(Str(out), c.expected);
  }
}

// Each '%' directly before a digit is doubled, wherever it stands; a '%' before anything else, or
// at the end, is kept single.
TEST(DmvUtilName, DoublePercentBeforeDigits) {
  struct Case {
    const char *text;
    const char *expected;
  };
  const Case kCases[] = {
      {"a%1b%%c%d", "a%%1b%%c%d"},
      {"%0%9", "%%0%%9"},
      {"%%1", "%%%1"},  // the second '%' is directly before a digit
      {"100%", "100%"},
      {"%", "%"},
      {"", ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(InPlace(DoublePercentBeforeDigits, c.text), c.expected);
  }
}

// The thread's character set is put back after each case.
class DmvUtilCharSet : public ::testing::Test {
 protected:
  // Runs after every test in this fixture, so a set chosen with SetThreadCharSet does not reach
  // later tests on this thread.
  ~DmvUtilCharSet() override { ClearThreadCharSet(); }
};

// Under UTF-8, CopyTruncated backs off to the start of a character that n would split, so n=2
// keeps "a" and n=5 keeps three bytes; under set 0 it cuts at byte n.
TEST_F(DmvUtilCharSet, CopyTruncatedNeverSplitsAUtf8Character) {
  // "a" U+00E9 (2 bytes) U+20AC (3 bytes) "z"
  const std::string text =
      "a\xC3\xA9\xE2\x82\xAC"
      "z";
  struct Case {
    uint32_t n;
    int set;
    std::string expected;
  };
  const Case kCases[] = {
      {0, kCharSetUtf8, ""},
      {1, kCharSetUtf8, "a"},
      {2, kCharSetUtf8, "a"},  // inside U+00E9
      {3, kCharSetUtf8, "a\xC3\xA9"},
      {5, kCharSetUtf8, "a\xC3\xA9"},  // inside U+20AC
      {6, kCharSetUtf8, "a\xC3\xA9\xE2\x82\xAC"},
      {100, kCharSetUtf8, text},
      {2, 0, "a\xC3"},  // other sets cut at the byte
      {100, 0, text},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.n);
    SetThreadCharSet(c.set);
    StrBuf out("junk");
    CopyTruncated(&out, Exact(text).ptr(), c.n);
    EXPECT_EQ(Str(out), c.expected);
  }
  SetThreadCharSet(kCharSetUtf8);
  StrBuf same("abc\xC3\xA9");
  // Source and destination are one buffer; 4 falls inside the two-byte character after "abc", so
  // only "abc" remains.
  CopyTruncated(&same, same, 4);
  EXPECT_EQ(Str(same), "abc");
}

// Indexes 0 to 5 give the six words in order; any other index, the int limits included, gives an
// empty text rather than leaving "junk".
TEST(DmvUtilName, SetWordByIndex) {
  const char *kWords[] = {"closed", "ignore", "(default)",
                          "same",   "switch", "tangent"};
  StrBuf out;
  for (int i = 0; i < 6; ++i) {
    SetWordByIndex(&out, i);
    EXPECT_EQ(Str(out), kWords[i]);
  }
  for (int i : {-1, 6, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(i);
    out = "junk";
    SetWordByIndex(&out, i);
    EXPECT_EQ(Str(out), "");
  }
}

// --- Tree-entry modes ---

TEST(DmvUtilTreeMode, Kinds) {
  // Only 040000 is a tree and only 0160000 a gitlink; every other value, even 0 or -1, counts as a
  // blob.
  EXPECT_TRUE(IsTreeMode(040000));
  EXPECT_FALSE(IsBlobMode(040000));
  EXPECT_TRUE(IsGitlinkMode(0160000));
  EXPECT_FALSE(IsBlobMode(0160000));
  for (int32_t mode : {0100644, 0100755, 0120000, 0, -1}) {
    EXPECT_TRUE(IsBlobMode(mode));
    EXPECT_FALSE(IsTreeMode(mode));
    EXPECT_FALSE(IsGitlinkMode(mode));
  }
}

// FormatOctal writes a sign for negatives, so -8 gives "-10"; ScanOctal is checked only on the
// non-negative rows. 33188 is 0100644 in decimal.
TEST(DmvUtilTreeMode, OctalBothWays) {
  struct Case {
    int32_t mode;
    const char *text;
  };
  const Case kCases[] = {
      {33188, "100644"},
      {0100755, "100755"},
      {040000, "40000"},
      {0160000, "160000"},
      {0, "0"},
      {7, "7"},
      {-8, "-10"},
      {INT32_MAX, "17777777777"},
      {INT32_MIN, "-20000000000"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Str(FormatOctal(c.mode)), c.text);
    if (c.mode >= 0) {
      int32_t mode = -1;
      ScanOctal(&mode, Exact(c.text).ptr());
      EXPECT_EQ(mode, c.mode);
    }
  }
  // Characters are not checked; the value wraps, and starts from 0.
  int32_t mode = 5;
  ScanOctal(&mode, Exact("").ptr());
  EXPECT_EQ(mode, 0);
  ScanOctal(&mode, Exact("8").ptr());
  EXPECT_EQ(mode, 8);
  ScanOctal(&mode, Exact("40000000000").ptr());  // 2^32 wraps to 0
  EXPECT_EQ(mode, 0);
}

// The returned view points into a per-thread ring: it survives five more calls and is overwritten
// by the sixth.
TEST(DmvUtilTreeMode, FormatOctalUsesTheThreadRing) {
  const StrPtr &first = FormatOctal(8);
  const std::string kept = Str(first);
  for (int i = 0; i < 5; ++i) FormatOctal(1);
  EXPECT_EQ(Str(first), kept);  // six views: the first is still there
  FormatOctal(2);
  EXPECT_NE(Str(first), kept);
}

// --- Journal positions ---

TEST(DmvUtilJournalPosition, SetBuildsTheText) {
  // Set writes journal, then '/' for form 0 or '#' for form 1, then offset and a newline; Parse of
  // that text must restore all three fields, even at the int32 and int64 limits.
  struct Case {
    int32_t journal;
    int64_t offset;
    int form;
    const char *text;
  };
  const Case kCases[] = {
      {12, 3456, 0, "12/3456\n"},
      {12, 3456, 1, "12#3456\n"},
      {0, 0, 0, "0/0\n"},
      {INT32_MIN, INT64_MIN, 1, "-2147483648#-9223372036854775808\n"},
      {INT32_MAX, INT64_MAX, 0, "2147483647/9223372036854775807\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    JournalPosition pos;
    pos.Set(c.journal, c.offset, nullptr, c.form);
    EXPECT_EQ(Str(pos.Text()), c.text);
    // The text must be NUL-terminated right after its newline.
    EXPECT_EQ(pos.Text().Text()[pos.Text().Length()], 0);
    EXPECT_EQ(pos.Journal(), c.journal);
    EXPECT_EQ(pos.Offset(), c.offset);
    EXPECT_EQ(pos.Form(), c.form);

    // The text reads back to the same position.
    JournalPosition back;
    back.Parse(pos.Text());
    EXPECT_EQ(back.Journal(), c.journal);
    EXPECT_EQ(back.Offset(), c.offset);
    EXPECT_EQ(back.Form(), c.form);
  }
}

// A null name keeps the current one, and passing the object's own Name() must leave it unchanged.
TEST(DmvUtilJournalPosition, SetKeepsTheNameUnlessOneIsGiven) {
  JournalPosition pos;
  const StrPtr name("journal.12");
  pos.Set(1, 2, &name, 0);
  EXPECT_EQ(Str(pos.Name()), "journal.12");
  pos.Set(3, 4, nullptr, 0);
  EXPECT_EQ(Str(pos.Name()), "journal.12");
  pos.Set(3, 4, &pos.Name(), 0);  // its own name
  EXPECT_EQ(Str(pos.Name()), "journal.12");
  const StrPtr other("ckp");
  pos.Set(5, 6, &other, 1);
  EXPECT_EQ(Str(pos.Name()), "ckp");
  EXPECT_EQ(Str(pos.Text()), "5#6\n");
}

// Only the first line is read as a position, and its view excludes the newline. If a '/' is
// present, it sets form 0 and the offset follows it; otherwise '#' sets form 1. Numbers stop at
// the first non-digit and the journal is held to the int32 range. The name changes only when
// something follows the first newline.
TEST(DmvUtilJournalPosition, Parse) {
  struct Case {
    std::string text;
    int32_t journal;
    int64_t offset;
    int form;
    std::string view;
    std::string name;  // "?" keeps the name given before
  };
  const Case kCases[] = {
      {"12#3456\nname", 12, 3456, 1, "12#3456", "name"},
      {"12/3456\n", 12, 3456, 0, "12/3456", "?"},
      {"12/3456", 12, 3456, 0, "12/3456", "?"},
      {"12/3456\nname\n", 12, 3456, 0, "12/3456", "name"},
      {"12/3456\n\n", 12, 3456, 0, "12/3456", ""},
      {"12/34#56", 12, 34, 0, "12/34#56", "?"},  // '/' wins
      {"12#34/56", 12, 56, 0, "12#34/56", "?"},
      {"12", 12, 0, 0, "12", "?"},
      {"", 0, 0, 0, "", "?"},
      {"\n", 0, 0, 0, "", "?"},
      {" -7/-9", -7, -9, 0, " -7/-9", "?"},
      {"x/5", 0, 5, 0, "x/5", "?"},
      {"99999999999/1", INT32_MAX, 1, 0, "99999999999/1", "?"},
      {"-99999999999/1", INT32_MIN, 1, 0, "-99999999999/1", "?"},
      {"1/2\n3/4", 1, 2, 0, "1/2", "3/4"},  // only the first line counts
      {"1/", 1, 0, 0, "1/", "?"},
      {"1#", 1, 0, 1, "1#", "?"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    JournalPosition pos;
    const StrPtr before("before");
    // Form 1 and the name "before" are set first, so each case shows whether Parse resets the form
    // and whether it keeps or replaces the name.
    pos.Set(8, 9, &before, 1);
    const Exact text(c.text);
    pos.Parse(text.ptr());
    EXPECT_EQ(pos.Journal(), c.journal);
    EXPECT_EQ(pos.Offset(), c.offset);
    EXPECT_EQ(pos.Form(), c.form);
    EXPECT_EQ(Str(pos.Text()), c.view);
    EXPECT_EQ(Str(pos.Name()), c.name == "?" ? "before" : c.name);
  }
}

// --- Value conversions ---

TEST(DmvUtilConvert, SmallConversions) {
  StrBuf rev("junk");
  // The buffer is replaced by "1." and the number.
  LbrRevFromNumber(&rev, 7);
  EXPECT_EQ(Str(rev), "1.7");
  LbrRevFromNumber(&rev, 0);
  EXPECT_EQ(Str(rev), "1.0");

  struct Case {
    int32_t in;
    int32_t expected;
  };
  // Any non-zero input drops by one and 0 stays 0; INT32_MIN stays as it is rather than wrapping
  // to INT32_MAX.
  const Case kCases[] = {{0, 0},
                         {1, 0},
                         {5, 4},
                         {-1, -2},
                         {INT32_MAX, INT32_MAX - 1},
                         {INT32_MIN, INT32_MIN}};
  for (const Case &c : kCases) {
    int32_t out = 99;
    DecrementIfSet(&out, c.in);
    EXPECT_EQ(out, c.expected) << c.in;
  }

  // 0 maps to 1, and any non-zero value, negative included, maps to 2.
  int64_t flag = 0;
  BoolToOneTwo(&flag, 0);
  EXPECT_EQ(flag, 1);
  BoolToOneTwo(&flag, 1);
  EXPECT_EQ(flag, 2);
  BoolToOneTwo(&flag, -3);
  EXPECT_EQ(flag, 2);
}

// --- Password digests ---

class DmvUtilPassword : public ::testing::Test {
 protected:
  // The scrambled form of a 32-digit digest under key, computed directly.
  static std::string Scrambled(const char *digest, const char *key) {
    StrBuf out;
    Error e;
    // Builds the expected result from kMd5 directly, so it does not depend on DigestPassword; the
    // fourth argument 0 scrambles.
    Mangler().TransformBlock(StrPtr(digest), StrPtr(key), &out, 0, true, &e);
    EXPECT_FALSE(e.Failed());
    return Str(out);
  }
  static std::string Digested(const std::string &value, const char *key) {
    StrBuf buf(StrPtr(value.data(), static_cast<uint32_t>(value.size())));
    // DigestPassword rewrites buf in place.
    DigestPassword(&buf, StrPtr(key));
    return Str(buf);
  }
  // 32 upper-case hex digits: the shape every digested result must have.
  static bool IsUpperHex32(const std::string &s) {
    if (s.size() != 32) return false;
    for (char c : s) {
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
  }

  static constexpr const char *kKey = "0123456789ABCDEF";
  // MD5 of "password".
  static constexpr const char *kMd5 = "5F4DCC3B5AA765D61D8327DEB882CF99";
};

// A plain password is hashed to kMd5 and then scrambled under the key, so the output equals
// Scrambled(kMd5, kKey).
TEST_F(DmvUtilPassword, PlainPasswordIsDigestedThenScrambled) {
  const std::string out = Digested("password", kKey);
  EXPECT_TRUE(IsUpperHex32(out)) << out;
  EXPECT_EQ(out, Scrambled(kMd5, kKey));
  // It unscrambles under the same key to the digest.
  StrBuf back;
  Error e;
  // The same call with 1 in place of 0 reverses the scramble.
  Mangler().TransformBlock(StrPtr(out.c_str()), StrPtr(kKey), &back, 1, true,
                           &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(Str(back), kMd5);
  // The key matters.
  EXPECT_NE(out, Digested("password", "another key"));
}

// A text already shaped as 32 hex digits, in either case, is only scrambled, and lower-case input
// gives the same output as kMd5.
TEST_F(DmvUtilPassword, DigestIsNotDigestedAgain) {
  EXPECT_EQ(Digested(kMd5, kKey), Scrambled(kMd5, kKey));
  // Lower-case digits count as a digest too.
  EXPECT_EQ(Digested("5f4dcc3b5aa765d61d8327deb882cf99", kKey),
            Scrambled(kMd5, kKey));
  // 31 or 33 digits are no digest: they are digested first.
  const std::string d31(kMd5, 31);
  EXPECT_NE(Digested(d31, kKey), Scrambled(kMd5, kKey));
  EXPECT_TRUE(IsUpperHex32(Digested(d31, kKey)));
  EXPECT_TRUE(IsUpperHex32(Digested(std::string(kMd5) + "0", kKey)));
}

// The exact mask "******" and the empty text come back unchanged; five or seven asterisks are
// digested like any password.
TEST_F(DmvUtilPassword, MaskAndEmptyStayAsTheyAre) {
  EXPECT_EQ(Digested("******", kKey), "******");
  EXPECT_EQ(Digested("", kKey), "");
  // Only the exact mask is left alone.
  EXPECT_TRUE(IsUpperHex32(Digested("*****", kKey)));
  EXPECT_TRUE(IsUpperHex32(Digested("*******", kKey)));
}

}  // namespace
