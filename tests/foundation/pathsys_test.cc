/*
 * Checks the POSIX path type through its joining, parent-stepping and containment calls. Each
 * table row builds a fresh PathPosix and compares its text through testkit::Str. Joins resolve
 * only the leading "." and ".." steps of the local part. Matching compares bytes exactly, with no
 * case folding and no backslash handling.
 */
#include "foundation/pathsys.h"
#include "tests/support/testkit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using testkit::Str;

TEST(PathSysNew, MakesThePosixKind) {
  std::unique_ptr<PathSys> p(PathSys::New());
  // The factory must hand back the POSIX subclass, and the join below then proves the object
  // behaves as one.
  EXPECT_NE(dynamic_cast<PathPosix *>(p.get()), nullptr);
  p->JoinLocal("/a/b", "../x");
  EXPECT_EQ(Str(*p), "/a/x");
  EXPECT_STREQ(OsName(), "NT");
}

TEST(PathPosixJoin, JoinLocalResolvesLeadingDots) {
  struct Case {
    const char *directory;
    const char *local;
    const char *expected;
  };
  // Only leading dot steps are folded: "b/../c" and "..." pass through whole, ".." from "/" stays
  // at "/", an absolute local part replaces the directory, and an empty directory gives the local
  // part alone.
  const Case kCases[] = {
      {"/a/b", "../x", "/a/x"},
      {"/a/b/c", "../../x", "/a/x"},
      {"/a/b", "./../x", "/a/x"},
      {"/a", "..", "/"},
      {"/", "../x", "/x"},
      {"/a", ".", "/a"},
      {"/a", "/abs/p", "/abs/p"},
      {"/a/", "b", "/a/b"},
      {"a", "b", "a/b"},
      {"", "b", "b"},
      {"/a", "...", "/a/..."},
      {"/a", "b/../c", "/a/b/../c"},
      // '\' and drive letters mean nothing here.
      {"/a/b", "..\\x", "/a/b/..\\x"},
      {"/a", "C:\\z", "/a/C:\\z"},
  };
  for (const Case &c : kCases) {
    PathPosix p;
    p.JoinLocal(c.directory, c.local);
    EXPECT_EQ(Str(p), c.expected) << c.directory << " + " << c.local;
  }

  // The directory may be the path itself, so the join must read "/a/b" before it writes the
  // result.
  PathPosix p;
  p = "/a/b";
  p.JoinLocal(p, "c");
  EXPECT_EQ(Str(p), "/a/b/c");
}

TEST(PathPosixJoin, JoinCanonical) {
  struct Case {
    const char *root;
    const char *canonical;
    const char *expected;
  };
  // A root spelled "null" counts as no root, like the empty one, and a trailing slash on the root
  // is not doubled.
  const Case kCases[] = {
      {"/root", "a/b", "/root/a/b"},
      {"/root/", "a/b", "/root/a/b"},
      {"/", "a", "/a"},
      {"null", "a/b", "a/b"},
      {"", "a/b", "a/b"},
  };
  for (const Case &c : kCases) {
    PathPosix p;
    p.JoinCanonical(c.root, c.canonical);
    EXPECT_EQ(Str(p), c.expected) << c.root << " + " << c.canonical;
  }
}

TEST(PathPosixParent, StepToParentKeepsTheRootSlash) {
  struct Case {
    const char *path;
    bool removed;
    const char *parent;
    const char *last;
  };
  // last is set to "stale" first so each row proves StepToParent overwrites it, with "" when
  // nothing is removed; a trailing slash stays with the removed part, so "a/b/" gives "a" and
  // "b/".
  const Case kCases[] = {
      {"/a", true, "/", "a"},   {"/a/b", true, "/a", "b"},
      {"/", false, "/", ""},    {"a/b/", true, "a", "b/"},
      {"/a/", true, "/", "a/"}, {"a", true, "", "a"},
      {"", false, "", ""},      {"/a\\b", true, "/", "a\\b"},
  };
  for (const Case &c : kCases) {
    PathPosix p;
    p = c.path;
    StrBuf last;
    last = "stale";
    EXPECT_EQ(p.StepToParent(&last), c.removed) << c.path;
    EXPECT_EQ(Str(p), c.parent) << c.path;
    EXPECT_EQ(Str(last), c.last) << c.path;
  }
}

TEST(PathPosixMatch, ComparesBytesExactly) {
  struct Case {
    const char *path;
    const char *root;
    bool within;
    const char *canonical;  // what CanonicalUnder appends, when within
  };
  // Containment holds only on a component boundary with exact bytes, so "/rootx" and "/Root" fail;
  // out starts as "x" to show that CanonicalUnder appends on success and leaves out alone on
  // failure.
  const Case kCases[] = {
      {"/root/a/b", "/root", true, "/a/b"},
      {"/root/a/b", "/root/", true, "/a/b"},
      {"/root", "/root", true, ""},
      {"/", "/", true, ""},
      {"/root/a", "/", true, "/root/a"},
      {"/root/a", "/Root", false, nullptr},
      {"/rootx/a", "/root", false, nullptr},
      {"/root", "/root/a", false, nullptr},
      {"/root\\a", "/root", false, nullptr},
  };
  for (const Case &c : kCases) {
    PathPosix p;
    p = c.path;
    EXPECT_EQ(p.IsWithin(c.root), c.within) << c.path << " in " << c.root;
    StrBuf out;
    out = "x";
    EXPECT_EQ(p.CanonicalUnder(c.root, &out), c.within) << c.path;
    std::string expected = std::string("x") + (c.canonical ? c.canonical : "");
    EXPECT_EQ(Str(out), expected) << c.path << " under " << c.root;
  }

  PathPosix p;
  p = "/root/a";
  StrBuf out;
  // A "null" root takes the whole path as its canonical part.
  EXPECT_TRUE(p.CanonicalUnder("null", &out));
  EXPECT_EQ(Str(out), "/root/a");
}

}  // namespace
