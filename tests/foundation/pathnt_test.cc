/*
 * Tests PathNT, a path buffer for backslash-style drive and UNC paths, using tables of inputs and
 * expected text. The operations covered are joining a directory with a local path, stepping to a
 * parent, testing whether a path lies under a root with ASCII case folding, and converting to and
 * from slash-separated remainders. The tests also check that under Shift-JIS a trail byte equal to
 * '\' is not taken as a separator. Each case builds a fresh PathNT. The fixture clears the
 * thread's character set after every test, because new PathNT objects take it up.
 */
#include "foundation/pathnt.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/charset.h"

namespace {

// Paths are written as raw strings with single backslashes.
class PathNTTest : public ::testing::Test {
 protected:
  // Runs after every test. StartsWithTheCurrentCharacterSet sets the thread's character set to
  // Shift-JIS, and without this every later PathNT would start in that set.
  ~PathNTTest() override { ClearThreadCharSet(); }

  // Copies exactly Length() bytes rather than stopping at a terminator, so a comparison sees the
  // whole text the object reports.
  static std::string Str(const StrPtr &s) {
    return std::string(s.Text(), s.Length());
  }
};

TEST_F(PathNTTest, JoinLocalResolvesDrivesRootsAndDots) {
  struct Case {
    const char *directory;
    const char *local;
    const char *expected;
  };
  // Rules shown by these cases: ".." drops one directory but never climbs above the root ("C:\" +
  // "..\x" gives "C:\x"). A local path starting with a separator keeps only the directory's drive.
  // A drive or UNC local path replaces the directory. "..." and "..b" are ordinary names. Dots are
  // resolved only at the front of the local part, so "b\..\c" stays as written. An empty side
  // leaves the other side unchanged.
  const Case kCases[] = {
      {R"(C:\a\b)", R"(..\x)", R"(C:\a\x)"},
      {R"(C:\a\b\c)", R"(..\..\x)", R"(C:\a\x)"},
      {R"(C:\a\b)", R"(.\..\x)", R"(C:\a\x)"},
      {R"(C:\a\b)", R"(../x)", R"(C:\a\x)"},
      {R"(C:\a)", R"(\y)", R"(C:\y)"},
      {R"(C:\a)", R"(/y)", R"(C:/y)"},
      {R"(C:\a)", R"(D:\z)", R"(D:\z)"},
      {R"(C:\a)", R"(\\server\share\f)", R"(\\server\share\f)"},
      {R"(\\server\share)", R"(f)", R"(\\server\share\f)"},
      {R"(\\server\share\d)", R"(..\..\f)", R"(\\server\share\f)"},
      {R"(C:\a)", R"(.)", R"(C:\a)"},
      {R"(C:\a)", R"(..)", R"(C:\)"},
      {R"(C:\)", R"(..\x)", R"(C:\x)"},
      {R"(C:\a)", R"(b)", R"(C:\a\b)"},
      {R"(C:\a\)", R"(b)", R"(C:\a\b)"},
      {R"(C:\a)", R"(...)", R"(C:\a\...)"},
      {R"(C:\a)", R"(..b)", R"(C:\a\..b)"},
      {R"(C:\a)", R"(b\..\c)", R"(C:\a\b\..\c)"},
      {R"(c:/a/b)", R"(../x)", R"(c:/a\x)"},
      {R"()", R"(b)", R"(b)"},
      {R"(a)", R"()", R"(a)"},
  };
  for (const Case &c : kCases) {
    PathNT p;
    p.JoinLocal(c.directory, c.local);
    EXPECT_EQ(Str(p), c.expected) << c.directory << " + " << c.local;
  }
}

TEST_F(PathNTTest, JoinLocalMayTakeItsOwnText) {
  PathNT p;
  p = R"(C:\a\b)";
  // The object is both source and destination, so the join must read the old text before
  // overwriting it. In the second call the local path has its own drive, so it replaces "D:\" and
  // the text stays the same.
  p.JoinLocal(p, R"(..\c)");
  EXPECT_EQ(Str(p), R"(C:\a\c)");
  p.JoinLocal(R"(D:\)", p);
  EXPECT_EQ(Str(p), R"(C:\a\c)");
}

TEST_F(PathNTTest, StepToParentKeepsTheRoot) {
  struct Case {
    const char *path;
    bool removed;
    const char *parent;
    const char *last;
  };
  // A root ("C:\", "C:", "\\server\share\", a bare "\\server", "\") is never removed. In that case
  // StepToParent returns false and leaves last empty. A trailing separator goes with the last
  // name: "a\b\" gives parent "a" and last "b\". A drive-relative "c:a" steps to "c:".
  const Case kCases[] = {
      {R"(C:\a)", true, R"(C:\)", "a"},
      {R"(C:\a\b)", true, R"(C:\a)", "b"},
      {R"(C:\)", false, R"(C:\)", ""},
      {R"(C:)", false, R"(C:)", ""},
      {R"(c:a)", true, R"(c:)", "a"},
      {R"(\\server\share\x)", true, R"(\\server\share\)", "x"},
      {R"(\\server\share\)", false, R"(\\server\share\)", ""},
      {R"(//server/share/x/y)", true, R"(//server/share/x)", "y"},
      {R"(\\server)", false, R"(\\server)", ""},
      {R"(a\b\)", true, R"(a)", R"(b\)"},
      {R"(C:\a\)", true, R"(C:\)", R"(a\)"},
      {R"(\a)", true, R"(\)", "a"},
      {R"(a)", true, "", "a"},
      {"", false, "", ""},
  };
  for (const Case &c : kCases) {
    PathNT p;
    p = c.path;
    StrBuf last;
    // Prefilled so that a case that removes nothing shows last is cleared, not left holding old
    // text.
    last = "stale";
    EXPECT_EQ(p.StepToParent(&last), c.removed) << c.path;
    EXPECT_EQ(Str(p), c.parent) << c.path;
    EXPECT_EQ(Str(last), c.last) << c.path;
    // After being shortened, the parent must still end in a NUL at Length().
    EXPECT_EQ(p.Text()[p.Length()], '\0');
  }
}

TEST_F(PathNTTest, IsWithinFoldsAsciiAndAcceptsBothSeparators) {
  struct Case {
    const char *path;
    const char *root;
    bool within;
  };
  // A root matches only up to a separator boundary: "C:\Directory" is not within "C:\Dir". The
  // root may end with a separator, and either slash kind is accepted. ASCII letters compare
  // without case.
  const Case kCases[] = {
      {R"(C:\Dir\file)", R"(c:/dir)", true},
      {R"(C:\Dir\file)", R"(c:\dir\)", true},
      {R"(C:\Dir)", R"(C:\Dir)", true},
      {R"(C:\Directory)", R"(C:\Dir)", false},
      {R"(C:\Dir)", R"(C:\Dir\sub)", false},
      {R"(D:\Dir\file)", R"(C:\Dir)", false},
      // Bytes of 0x80 and above compare exactly: no Latin-1 folding.
      {"C:\\\xC9t\xE9", "c:\\\xE9t\xE9", false},
      {"C:\\\xC9t\xE9\\x", "c:\\\xC9T\xE9", true},
  };
  for (const Case &c : kCases) {
    PathNT p;
    p = c.path;
    EXPECT_EQ(p.IsWithin(c.root), c.within) << c.path << " in " << c.root;
  }
}

TEST_F(PathNTTest, CanonicalUnderGivesTheSlashedRemainder) {
  struct Case {
    const char *path;
    const char *root;
    bool under;
    const char *out;
  };
  // Out starts as "keep". On success the remainder is appended with '/' separators and a leading
  // '/' when it is nonempty. An equal path appends nothing. A path outside the root leaves out
  // unchanged. The root "null" appends the whole path in slashed form.
  const Case kCases[] = {
      {R"(C:\root\a\b)", R"(C:\root)", true, "keep/a/b"},
      {R"(C:\root\a\b)", R"(c:/ROOT/)", true, "keep/a/b"},
      {R"(C:\root\a\b)", "null", true, "keep/C:/root/a/b"},
      {R"(C:\root)", R"(C:\root)", true, "keep"},
      {R"(C:\rootx\a)", R"(C:\root)", false, "keep"},
      {R"(C:\other\a)", R"(C:\root)", false, "keep"},
  };
  for (const Case &c : kCases) {
    PathNT p;
    p = c.path;
    StrBuf out;
    out = "keep";
    EXPECT_EQ(p.CanonicalUnder(c.root, &out), c.under) << c.path;
    EXPECT_EQ(Str(out), c.out) << c.path << " under " << c.root;
  }
}

TEST_F(PathNTTest, JoinCanonicalWritesBackslashes) {
  struct Case {
    const char *root;
    const char *canonical;
    const char *expected;
  };
  // With the root "null" or an empty root, only the canonical part is written, with backslashes.
  // "nul" is an ordinary root. A root that already ends in a separator gets no second one. The
  // earlier text "old" is replaced in every case.
  const Case kCases[] = {
      {R"(C:\root)", "a/b", R"(C:\root\a\b)"},
      {R"(C:\root\)", "a/b", R"(C:\root\a\b)"},
      {R"(C:/root/)", "a", R"(C:/root/a)"},
      {"null", "a/b", R"(a\b)"},
      {"", "a/b", R"(a\b)"},
      {"nul", "a", R"(nul\a)"},
  };
  for (const Case &c : kCases) {
    PathNT p;
    p = "old";
    p.JoinCanonical(c.root, c.canonical);
    EXPECT_EQ(Str(p), c.expected) << c.root << " + " << c.canonical;
  }
}

// 0x95 0x5C is one Shift-JIS character whose trail byte is '\'.
TEST_F(PathNTTest, ShiftJisTrailByteIsNotASeparator) {
  const std::string kDir =
      "C:\\d\\\x95\x5C"
      "x";
  struct Case {
    int set;
    const char *parent;
    const char *last;
  };
  // Under Shift-JIS the two-byte character is one name, so the parent is "C:\d". With no character
  // set, its 0x5C byte counts as a separator and splits the name.
  const Case kSteps[] = {
      {kCharSetShiftJis, "C:\\d",
       "\x95\x5C"
       "x"},
      {kCharSetNone, "C:\\d\\\x95", "x"},
  };
  for (const Case &c : kSteps) {
    PathNT p;
    p.SetCharacterSet(c.set);
    p = kDir.c_str();
    StrBuf last;
    EXPECT_TRUE(p.StepToParent(&last));
    EXPECT_EQ(Str(p), c.parent) << c.set;
    EXPECT_EQ(Str(last), c.last) << c.set;
  }

  PathNT p;
  p.SetCharacterSet(kCharSetShiftJis);
  p = "C:\\root\\\x95\x5C\\f";
  StrBuf out;
  EXPECT_TRUE(p.CanonicalUnder("C:\\root", &out));
  EXPECT_EQ(Str(out), "/\x95\x5C/f");

  // The root's last character is the whole two-byte one, so the root
  // "C:\<lead>" does not cut it in half.
  p = "C:\\\x95\x5C"
      "a";
  // Under Shift-JIS the path's third character is the whole two-byte one, so "C:\<lead>" does not
  // end at a character boundary and is refused.
  EXPECT_FALSE(p.IsWithin("C:\\\x95"));
  p.SetCharacterSet(kCharSetNone);
  EXPECT_TRUE(p.IsWithin("C:\\\x95"));

  // A root that ends in such a character still needs a separator.
  p.SetCharacterSet(kCharSetShiftJis);
  p.JoinCanonical("C:\\\x95\x5C", "a/b");
  EXPECT_EQ(Str(p), "C:\\\x95\x5C\\a\\b");
  // The ".." removes the whole two-byte name, leaving "C:\x".
  p.JoinLocal("C:\\\x95\x5C", "..\\x");
  EXPECT_EQ(Str(p), "C:\\x");
}

TEST_F(PathNTTest, StartsWithTheCurrentCharacterSet) {
  // A default-constructed PathNT takes the thread's current character set.
  EXPECT_EQ(PathNT().CharacterSet(), kCharSetNone);
  SetThreadCharSet(kCharSetShiftJis);
  EXPECT_EQ(PathNT().CharacterSet(), kCharSetShiftJis);
}

}  // namespace
