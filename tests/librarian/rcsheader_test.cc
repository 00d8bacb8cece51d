/*
 * Checks parsing and writing of RCS archive headers, revision number comparisons, and RCS date
 * conversion. Most cases start from rcskit's golden archive, changed with Replace and parsed
 * through ArchiveOf. They then check fields, check revisions out, or write the archive back with
 * WriteOut and compare bytes. Damaged archives must give an exact error, with its line number, or
 * a parse that can still be checked out and written. Traces of the parse are captured at several
 * levels to check which lines each level adds.
 */
#include "librarian/rcsheader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/filesys.h"
#include "librarian/readbuffer.h"
#include "librarian/revcmp.h"
#include "tests/librarian/diffkit.h"
#include "tests/librarian/rcskit.h"
#include "tests/support/testkit.h"

namespace {

using rcskit::ArchiveOf;
using rcskit::Golden;

// Only the first occurrence is replaced. If from is missing, the test records a failure and the
// text is returned unchanged, so a case that no longer applies is noticed.
std::string Replace(std::string text, const std::string &from,
                    const std::string &to) {
  const size_t at = text.find(from);
  EXPECT_NE(std::string::npos, at) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class RcsHeaderTest : public testkit::TempDirTest {
 protected:
  RcsHeaderTest() : TempDirTest("rcsheader") {}
};

TEST_F(RcsHeaderTest, GoldenArchiveParsesAndWritesBack) {
  ArchiveOf a(Path("golden,v"), &Golden());
  ASSERT_FALSE(a.error.Failed()) << a.ErrorText();
  RcsHeader &h = a.header;
  EXPECT_EQ("1.2", testkit::Str(h.head));
  EXPECT_EQ("1.1.1", testkit::Str(h.branch));
  ASSERT_EQ(2u, h.access.size());
  EXPECT_EQ("bob", testkit::Str(h.access[1]));
  ASSERT_EQ(2u, h.symbols.size());
  EXPECT_EQ("b", testkit::Str(h.symbols[1].name));
  EXPECT_EQ("1.2", testkit::Str(h.symbols[1].rev));
  EXPECT_TRUE(h.locks.empty());
  EXPECT_FALSE(h.strict);
  EXPECT_EQ(0, h.comment.length);
  EXPECT_TRUE(h.has_expand);
  ASSERT_EQ(3u, h.revisions.size());
  const RcsRevRecord &branch = h.revisions[2];
  EXPECT_EQ("1.1.1.1", testkit::Str(branch.rev));
  EXPECT_EQ("state", testkit::Str(branch.author));  // a keyword as a name
  EXPECT_EQ("Rel", testkit::Str(branch.state));
  ASSERT_EQ(1u, h.revisions[1].branches.size());
  EXPECT_EQ("1.1.1.1", testkit::Str(h.revisions[1].branches[0]));
  EXPECT_EQ("1.1", testkit::Str(h.revisions[0].next));
  EXPECT_TRUE(branch.next.IsEmpty());
  // "@a@@b@": three bytes whose "@" is a doubled pair.
  EXPECT_EQ(RcsChunk::kPairs, h.revisions[1].log.quoting);
  // The length counts the stored bytes, so the pair counts twice: "a@@b" is 4.
  EXPECT_EQ(4, h.revisions[1].log.length);
  // "second" holds no "@", so its bytes are used as they are.
  EXPECT_EQ(RcsChunk::kAsIs, h.revisions[0].log.quoting);

  // The golden archive comes back byte for byte, with its padding, CR LF line ends and "@@" pairs.
  EXPECT_EQ(Golden(), rcskit::WriteOut(&h, Path("copy,v")));

  struct Case {
    const char *rev;
    std::string text;
  };
  const Case kCases[] = {
      {nullptr, "one\ntwo @ 2\nthree\n"},
      {"1.2", "one\ntwo @ 2\nthree\n"},
      {"1.1", "one\ntwo\nthree\n"},
      {"1.1.1.1", "one\ntwo\nthree on branch\nfour @\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.rev ? c.rev : "head");
    EXPECT_EQ(c.text, rcskit::CheckOut(&h, c.rev));
  }
}

// A new revision's bytes are written with every "@" doubled; they read back
// as they were.
TEST_F(RcsHeaderTest, PlainBytesAreQuotedOnWrite) {
  diffkit::WriteBytes(Path("new"), "x@y");
  auto file = testkit::MakeFile(Path("new"), kFileTypeBinary);
  ReadBuffer rb;
  Error e;
  rb.Open(file.get(), &e);
  ASSERT_FALSE(e.Failed());
  RcsHeader h;
  h.head = "1.1";
  RcsRevRecord &r = h.revisions.emplace_back();
  r.rev = "1.1";
  r.date = "2024.05.06.07.08.09";
  r.author = "me";
  r.state = "Exp";
  // The chunk covers the 3 bytes of the file and is marked for doubling on write, since the file
  // holds raw bytes rather than quoted ones.
  r.text = RcsChunk{&rb, 0, 3, RcsChunk::kDoubleOnWrite};
  r.has_text = true;
  const std::string written = rcskit::WriteOut(&h, Path("x,v"));
  EXPECT_NE(std::string::npos, written.find("text\r\n@x@@y@\r\n")) << written;
  // Locks and comment are empty by default and are written together on one line, as in the golden
  // archive.
  EXPECT_NE(std::string::npos, written.find("locks    ;comment  @@;\r\n"));
  ArchiveOf back(Path("x,v"), nullptr);
  ASSERT_FALSE(back.error.Failed()) << back.ErrorText();
  EXPECT_EQ("x@y", rcskit::CheckOut(&back.header, nullptr));
}

// A "%" string is taken by its length, "@" bytes and all, and written back
// as an "@" string with the "@" bytes doubled.
TEST_F(RcsHeaderTest, LengthPrefixedStrings) {
  // "%5\n" followed by "@x@@y" is a 5-byte string taken as it is. It is written back as
  // "@@@x@@@@y@": each of its three "@" is doubled inside new delimiters.
  const std::string archive = Replace(Golden(), "@second@", "%5\n@x@@y");
  ArchiveOf a(Path("p,v"), &archive);
  ASSERT_FALSE(a.error.Failed()) << a.ErrorText();
  EXPECT_EQ(5, a.header.revisions[0].log.length);
  EXPECT_EQ(Golden(), Replace(rcskit::WriteOut(&a.header, Path("q,v")),
                              "@@@x@@@@y@", "@second@"));
}

TEST_F(RcsHeaderTest, RevisionComparisons) {
  struct Case {
    const char *a, *b;
    RevCmpResult result;
  };
  const Case kCases[] = {
      {"1.5", "1.4", kRevUp},
      {"1.3", "1.4", kRevDown},
      {"2.1", "1.9", kRevUp},
      {"1.1", "1.1", kRevEqual},
      {"1.2.1.1", "1.2", kRevAtBranch},
      {"1.2.1.1", "1.2.1", kRevNumBranch},
      {"1.2.1.2", "1.2.1.1", kRevOut},
      {"1.2.1.1", "1.2.1.2", kRevIn},
      {"1.2.1", "1.2.1.1", kRevMismatch},
      {"1.2.2.1", "1.2.1.1", kRevMismatch},
      {"1.2.4", "1.2.0.4", kRevEqual},
      {"1.2.4.1", "1.2.0.4", kRevNumBranch},
      {"", "1.1", kRevMismatch},
      {"1.1", "", kRevAtBranch},
      {"", "", kRevEqual},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " against " + c.b);
    EXPECT_STREQ(RevCmpName(c.result), RevCmpName(RevCmp(c.a, c.b)));
  }
}

TEST_F(RcsHeaderTest, Lists) {
  // The changes add tabs as separators, space before ";", "b 1.2" without a colon, a second
  // branch, and locks split by a comma with a space after a colon.
  std::string archive =
      Replace(Golden(), "symbols  a:1.1 b:1.2;", "symbols\ta:1.1 b 1.2 ;");
  archive = Replace(archive, "branches 1.1.1.1;", "branches 1.1.1.1 1.1.2.1;");
  archive = Replace(archive, "head     1.2;", "head\t1.2 ;");
  archive = Replace(archive, "locks    ;", "locks alice:1.2 , bob: 1.1; strict;");
  ArchiveOf a(Path("l,v"), &archive);
  ASSERT_FALSE(a.error.Failed()) << a.ErrorText();
  const RcsHeader &h = a.header;
  EXPECT_EQ("1.2", testkit::Str(h.head));
  ASSERT_EQ(2u, h.symbols.size());
  EXPECT_EQ("a", testkit::Str(h.symbols[0].name));
  EXPECT_EQ("1.1", testkit::Str(h.symbols[0].rev));
  EXPECT_EQ("b", testkit::Str(h.symbols[1].name));
  EXPECT_EQ("1.2", testkit::Str(h.symbols[1].rev));
  ASSERT_EQ(2u, h.revisions[1].branches.size());
  EXPECT_EQ("1.1.2.1", testkit::Str(h.revisions[1].branches[1]));
  ASSERT_EQ(2u, h.locks.size());
  EXPECT_EQ("bob", testkit::Str(h.locks[1].name));
  EXPECT_EQ("1.1", testkit::Str(h.locks[1].rev));
  EXPECT_TRUE(h.strict);
}

TEST_F(RcsHeaderTest, DamagedArchives) {
  struct Case {
    const char *name;
    std::string archive;
    std::string messages;
  };
  // A 129-byte word fails while 128 bytes parse, so a token may be up to 128 bytes long.
  const std::string long_word(129, 'w');
  // An empty messages string means the parse succeeds. The cut archive stops 5 bytes into the
  // branch's log string. 29 nines as a length are reported like any length past the end of the
  // file. 31 digits with no line end give "token too big".
  const Case kCases[] = {
      {"head without number", Replace(Golden(), "head     1.2;", "head ;"),
       "RCS parse error at line 1!\nRCS expected <rev>, got ;!"},
      {"author a number", Replace(Golden(), "author bob;", "author 12;"),
       "RCS parse error at line 15!\nRCS expected <string>, got <rev>!"},
      {"129-byte word", Replace(Golden(), "alice bob", long_word),
       "RCS parse error at line 3!\nRCS token too big!"},
      {"128-byte word", Replace(Golden(), "alice bob", long_word.substr(1)),
       ""},
      {"unterminated string",
       Golden().substr(0, Golden().find("@on the branch") + 5),
       "RCS parse error at line 45!\nRCS EOF in @ block!"},
      {"length past the end",
       Replace(Golden(), "@on the branch@", "%9999\nabc"),
       "RCS parse error at line 46!\nRCS EOF in @ block!"},
      {"huge length",
       Replace(Golden(), "@on the branch@",
               "%" + std::string(29, '9') + "\nabc"),
       "RCS parse error at line 46!\nRCS EOF in @ block!"},
      {"length with a letter", Replace(Golden(), "@on the branch@", "%5x\n"),
       "RCS parse error at line 45!\nRCS token too big!"},
      {"length line too long",
       Replace(Golden(), "@on the branch@", "%" + std::string(31, '1')),
       "RCS parse error at line 45!\nRCS token too big!"},
      {"body revision not listed",
       Replace(Golden(), "\r\n1.1.1.1\r\nlog", "\r\n1.9\r\nlog"),
       "RCS parse error at line 43!\nRCS log without matching revision!\n"
       "RCS no such revision 1.9!"},
      {"token after the body", Golden() + "desc\r\n",
       "RCS parse error at line 48!\nRCS expected EOF!"},
      {"no desc", Replace(Golden(), "desc\r\n@golden", "deck\r\n@golden"),
       "RCS parse error at line 25!\nRCS expected desc!"},
      {"list without its end", Replace(Golden(), "symbols  a:1.1", "symbols @x@"),
       "RCS parse error at line 4!\nRCS expected ;!"},
      {"next not a revision", Replace(Golden(), "next     1.1;", "next x;"),
       "RCS parse error at line 12!\nRCS expected optional revision!"},
      {"missing date keyword", Replace(Golden(), "date     2024.01.01", "dat 2024.01.01"),
       "RCS parse error at line 15!\nRCS expected date, got <string>!"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ArchiveOf a(Path("bad,v"), &c.archive);
    EXPECT_EQ(c.messages, a.ErrorText());
  }
}

// Damage anywhere gives a clean failure or a parse: the archive cut at
// every 97th byte, and single bits flipped.
TEST_F(RcsHeaderTest, CutAndFlippedArchivesFailCleanly) {
  // On failure only the "RCS parse error" text is required. On success, the results of the
  // checkouts, read in 3-byte pieces, and of the write are not compared; the calls only have to
  // return.
  auto exercise = [&](const std::string &bytes) {
    ArchiveOf a(Path("cut,v"), &bytes);
    if (a.error.Failed()) {
      EXPECT_NE(std::string::npos, a.ErrorText().find("RCS parse error"))
          << a.ErrorText();
      return;
    }
    for (const char *rev : {"1.2", "1.1", "1.1.1.1"}) {
      rcskit::CheckOut(&a.header, rev, 3);
    }
    rcskit::WriteOut(&a.header, Path("out,v"));
  };
  const std::string &g = Golden();
  // Cuts start at 0, which is the empty archive. Flips touch every 7th byte at bits 0, 5 and 6.
  for (size_t cut = 0; cut < g.size(); cut += 97) {
    SCOPED_TRACE(cut);
    exercise(g.substr(0, cut));
  }
  for (size_t at = 0; at < g.size(); at += 7) {
    for (int bit : {0, 5, 6}) {
      SCOPED_TRACE(std::to_string(at) + " bit " + std::to_string(bit));
      std::string flipped = g;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
      exercise(flipped);
    }
  }
}

// Asked for a trunk revision, the parse stops after its entry in the body.
TEST_F(RcsHeaderTest, ParseStopsAtTheWantedTrunkRevision) {
  // Only the branch's "log" keyword is misspelled, and it lies after both trunk entries in the
  // body. So a full parse, or one that wants the branch, reaches it and fails.
  const std::string damaged =
      Replace(Golden(), "\r\n1.1.1.1\r\nlog", "\r\n1.1.1.1\r\nlgo");
  struct Case {
    const char *wanted;
    bool fails;
  };
  const Case kCases[] = {
      {nullptr, true}, {"1.2", false}, {"1.1", false}, {"1.1.1.1", true}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.wanted ? c.wanted : "everything");
    ArchiveOf a(Path("d,v"), &damaged, c.wanted);
    EXPECT_EQ(c.fails, a.error.Failed()) << a.ErrorText();
    if (!c.fails) {
      // wanted[2] is the second number of the trunk revision, so '2' selects the head text of 1.2.
      EXPECT_EQ(c.wanted[2] == '2' ? "one\ntwo @ 2\nthree\n"
                                   : "one\ntwo\nthree\n",
                rcskit::CheckOut(&a.header, c.wanted));
    }
  }
}

// Traces of the "rcs" area: the parse's sections and values, and at level 2
// and above line numbers that count the lines inside strings too.
TEST_F(RcsHeaderTest, Traces) {
  // The archive is cut 5 bytes into the branch's log string.
  const std::string cut =
      Golden().substr(0, Golden().find("@on the branch") + 5);
  struct Case {
    int level;
    std::vector<std::string> present, absent;
    std::string error;  // of the cut archive
  };
  const Case kCases[] = {
      {0, {}, {"***"}, "RCS parse error at line 45!\nRCS EOF in @ block!"},
      {2,
       {"*** - archive header - ***\n", "*** - revision logs - ***\n",
        "rev 1.1 = ", "rev cmp 1.1.1.1 1.2: DOWN\n", "rev cmp 1.1.1.1 1.1: ATBRANCH\n",
        "applying edit for 1.1: 17 bytes at "},
       {": head: 1.2\n", "action d2,1"},
       "RCS parse error at line 52!\nRCS EOF in @ block!"},
      {4,
       {": head: 1.2\n", "1: head\n", ": revname: 1.1.1.1\n",
        ": log: 4 bytes\n", "action d2,1 curlin 1\n",
        "piece lines 0,1 now 0; chunk "},
       {},
       "RCS parse error at line 52!\nRCS EOF in @ block!"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.level);
    testkit::TraceCapture trace(kDebugRcs, c.level);
    {
      ArchiveOf a(Path("t,v"), &Golden());
      ASSERT_FALSE(a.error.Failed());
      rcskit::CheckOut(&a.header, "1.1.1.1");
      ArchiveOf bad(Path("c,v"), &cut);
      EXPECT_EQ(c.error, bad.ErrorText());
    }
    for (const std::string &p : c.present) {
      EXPECT_NE(std::string::npos, trace.text().find(p)) << p;
    }
    for (const std::string &p : c.absent) {
      EXPECT_EQ(std::string::npos, trace.text().find(p)) << p;
    }
  }
}

TEST_F(RcsHeaderTest, Dates) {
  testkit::EnvGuard tz({"TZ"});
  // tzset makes the conversions below use UTC. The guard restores TZ when the test ends.
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    time_t when;
    const char *text;
  };
  // Years before 2000 are written with two digits and later ones with four, as these cases show.
  const Case kCases[] = {
      {0, "70.01.01.00.00.00"},
      {946684799, "99.12.31.23.59.59"},
      {946684800, "2000.01.01.00.00.00"},
      {1718000000, "2024.06.10.06.13.20"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    StrBuf text;
    FormatRcsDate(c.when, &text);
    EXPECT_EQ(c.text, testkit::Str(text));
    EXPECT_EQ(c.when, ParseRcsDate(StrPtr(c.text)));
  }
  // A seventh field is ignored, while fewer than six fields or a non-digit give -1.
  EXPECT_EQ(1718000000, ParseRcsDate("2024.06.10.06.13.20.99"));
  EXPECT_EQ(-1, ParseRcsDate("2024.06.10"));
  EXPECT_EQ(-1, ParseRcsDate("2024.06.x0.06.13.20"));
  unsetenv("TZ");
  tzset();
}

}  // namespace
