/*
 * Checks RCS checkouts, where each older or branch revision is built by applying its edit script
 * ("aN count" adds the following lines after line N, "dN count" deletes count lines from N) to the
 * text it derives from. Archive() writes archive text from a list of revisions. The fixture parses
 * that text through ArchiveOf and checks it out with rcskit, giving either the text or "ERROR: "
 * and the messages. The cases cover script syntax, walking trunk and branches, broken revision
 * trees, and line ends and "@" pairs split across reads. When ci, co and rlog are installed, a
 * comparison with GNU RCS also runs.
 */
#include "librarian/rcseditapplier.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "librarian/rcsheader.h"
#include "tests/librarian/diffkit.h"
#include "tests/librarian/rcskit.h"
#include "tests/support/testkit.h"

namespace {

using rcskit::ArchiveOf;

// "@" with every "@" doubled.
std::string Quote(const std::string &bytes) {
  // RCS strings are delimited by "@", and an "@" inside one is stored doubled. For example, "a@b"
  // becomes "@a@@b@".
  std::string out = "@";
  for (char c : bytes) {
    out += c;
    if (c == '@') out += '@';
  }
  return out + "@";
}

// branches is a space-separated list of revisions. text is the full contents for the head and an
// edit script for the others.
struct Rev {
  std::string rev, next, branches, text;
};

// An archive of the revisions given, head first.
std::string Archive(const std::vector<Rev> &revs) {
  // revs must not be empty, because the head is taken from its first element. All revisions share
  // the same date, author and state.
  std::string a = "head " + revs[0].rev + ";\naccess;\nsymbols;\nlocks;\n\n";
  for (const Rev &r : revs) {
    a += r.rev + "\ndate 2024.01.01.00.00.00; author me; state Exp;\n";
    a += "branches " + r.branches + ";\nnext " + r.next + ";\n\n";
  }
  a += "desc\n@@\n";
  for (const Rev &r : revs) {
    // Each revision's log is empty and its text is quoted. The texts come in the same order as the
    // delta entries.
    a += "\n" + r.rev + "\nlog\n@@\ntext\n" + Quote(r.text) + "\n";
  }
  return a;
}

class RcsEditApplierTest : public testkit::TempDirTest {
 protected:
  RcsEditApplierTest() : TempDirTest("rcsedit") {}

  // chunk is the size passed to each Read. A parse failure is returned with the prefix "PARSE: "
  // so that BrokenTrees can tell it apart from a checkout error.
  std::string CheckOut(const std::string &archive, const char *rev,
                       int chunk = 4096) {
    ArchiveOf a(Path("t,v"), &archive);
    if (a.error.Failed()) return "PARSE: " + a.ErrorText();
    return rcskit::CheckOut(&a.header, rev, chunk);
  }
};

TEST_F(RcsEditApplierTest, ScriptsOverATwoLineHead) {
  struct Case {
    const char *name;
    std::string script;
    std::string result;
  };
  const std::string kFailed = "ERROR: RCS checkout 1.1 failed!\n";
  const Case kCases[] = {
      {"replace the first line", "d1 1\r\na1 1\r\nnew\r\n", "new\nl2\n"},
      {"insert at the top", "a0 2\r\nx\r\ny\r\n", "x\ny\nl1\nl2\n"},
      {"append at the end", "a2 1\r\nz", "l1\nl2\nz"},
      {"delete all", "d1 2\r\n", ""},
      {"empty script", "", "l1\nl2\n"},
      {"LF command lines", "d2 1\n", "l1\n"},
      {"text after the numbers", "d2 1 ignored\r\n", "l1\n"},
      {"numbers go backwards", "a2 1\r\nz\r\nd1 1\r\n",
       kFailed + "RCS editLineNumber past currLineNumber!"},
      {"bad letter", "x1 1\r\n", kFailed + "RCS editLine 'x1 1' bogus!"},
      {"missing number", "d1\r\n", kFailed + "RCS editLine 'd1' bogus!"},
      {"negative number", "d-1 1\r\n", kFailed + "RCS editLine 'd-1 1' bogus!"},
      {"number past 32 bits", "d1 4294967297\r\n",
       kFailed + "RCS editLine 'd1 4294967297' bogus!"},
      {"missing added line", "a1 2\r\nonly\r\n",
       kFailed + "RCS editLine 'a1 2' bogus!"},
      {"append past the end", "a3 1\r\nz\r\n",
       kFailed + "RCS editLine 'a3 1' bogus!"},
      {"delete past the end", "d2 2\r\n",
       kFailed + "RCS editLineCount bogus in RcsPieceDelete!"},
      {"delete after the end", "d4 1\r\n",
       kFailed + "RCS editLineCount bogus in RcsPieceDelete!"},
      {"command line too long", "d1 1" + std::string(70, ' ') + "\r\n",
       kFailed + "RCS editLine 'd1 1" + std::string(59, ' ') + "' bogus!"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // 1.2 is the head with next 1.1, so each checkout of 1.1 applies the case's script to the head
    // text.
    const std::string archive =
        Archive({{"1.2", "1.1", "", "l1\nl2\n"}, {"1.1", "", "", c.script}});
    EXPECT_EQ(c.result, CheckOut(archive, "1.1"));
  }
}

TEST_F(RcsEditApplierTest, WalksTheTree) {
  const std::string archive = Archive({
      {"1.3", "1.2", "", "a\nb\nc\n"},
      {"1.2", "1.1", "1.2.1.1 1.2.2.1", "d3 1\n"},  // a b
      {"1.1", "", "", "a0 1\nzero\n"},             // zero a b
      {"1.2.1.1", "1.2.1.2", "", "a2 1\nfirst branch\n"},
      {"1.2.1.2", "", "", "d1 1\n"},
      {"1.2.2.1", "", "", "a1 1\nsecond branch\n"},
  });
  struct Case {
    const char *rev;
    std::string text;
  };
  const Case kCases[] = {
      {nullptr, "a\nb\nc\n"},
      {"1.3", "a\nb\nc\n"},
      {"1.2", "a\nb\n"},
      {"1.1", "zero\na\nb\n"},  // two scripts in order
      {"1.2.1.1", "a\nb\nfirst branch\n"},
      {"1.2.1.2", "b\nfirst branch\n"},
      {"1.2.2.1", "a\nsecond branch\nb\n"},
      {"1.4", "ERROR: RCS checkout 1.4 failed!\nRCS no such revision 1.4!"},
      {"1.2.3.1",
       "ERROR: RCS checkout 1.2.3.1 failed!\nRCS no such branch 1.2.3.1!"},
      {"1.0", "ERROR: RCS checkout 1.0 failed!\nRCS no revision after 1.1!"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.rev ? c.rev : "head");
    EXPECT_EQ(c.text, CheckOut(archive, c.rev));
  }
}

TEST_F(RcsEditApplierTest, BrokenTrees) {
  struct Case {
    const char *name;
    std::string archive;
    const char *rev;
    std::string messages;
  };
  // A next that names a missing revision, a higher one or itself fails at checkout, and a loop is
  // reported at 1.2. For cases marked "PARSE" the parse itself fails, and only the prefix of the
  // result is checked.
  const Case kCases[] = {
      {"next not listed",
       Archive({{"1.2", "1.1", "", "a\n"}}), "1.1",
       "RCS checkout 1.1 failed!\nRCS expected revision 1.1 missing!\n"
       "RCS no such revision 1.1!"},
      {"next points up",
       Archive({{"1.2", "1.3", "", "a\n"}, {"1.3", "", "", ""}}), "1.1",
       "RCS checkout 1.1 failed!\nRCS loop in revision tree at 1.2!"},
      {"next points at itself", Archive({{"1.2", "1.2", "", "a\n"}}), "1.1",
       "RCS checkout 1.1 failed!\nRCS loop in revision tree at 1.2!"},
      {"head without text",
       "head 1.2;\naccess;\nsymbols;\nlocks;\n\n1.2\ndate 2024.01.01; "
       "author me; state Exp;\nbranches;\nnext ;\n\ndesc\n@@\n",
       nullptr, "RCS checkout 1.2 failed!\nRCS expected revision 1.2 missing!"},
      {"no head",
       "head ;\naccess;\nsymbols;\nlocks;\n\ndesc\n@@\n", nullptr,
       "PARSE"},
      {"empty head", "head;\naccess;\nsymbols;\nlocks;\n\ndesc\n@@\n", "1.1",
       "PARSE"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string got = CheckOut(c.archive, c.rev);
    if (c.messages == "PARSE") {
      // A position of 0 means got begins with "PARSE".
      EXPECT_EQ(0u, got.find("PARSE")) << got;
    } else {
      EXPECT_EQ("ERROR: " + c.messages, got);
    }
  }
  // An archive without a head entry parses and checks nothing out.
  const std::string headless = "access;\nsymbols;\nlocks;\n\ndesc\n@@\n";
  // This archive parses, but a checkout with no revision fails with an empty name between the two
  // spaces. After that, Read returns 0 bytes.
  ArchiveOf a(Path("h,v"), &headless);
  ASSERT_FALSE(a.error.Failed()) << a.ErrorText();
  RcsEditApplier applier(&a.header);
  Error e;
  applier.Checkout(nullptr, &e);
  EXPECT_EQ("RCS checkout  failed!", testkit::Text(e));
  char buf[8];
  EXPECT_EQ(0, applier.Read(buf, sizeof(buf)));
}

// CR LF comes out as LF and "@@" as "@", whatever the reads' sizes, also
// where a read ends between the two bytes.
TEST_F(RcsEditApplierTest, LineEndsAndPairsAcrossReads) {
  // Archive() doubles every "@" here, so each stored pair must come back as one "@". The lone CR
  // in "c\rd" is kept as it is.
  const std::string head = "a@b\r\n@@\r\nc\rd\r\n\r\nlast@";
  const std::string archive = Archive(
      {{"1.2", "1.1", "", head}, {"1.1", "", "", "a0 2\r\n@x\r\n\r\n"}});
  // With a chunk of 1 each read returns at most one byte, so every CR LF and every "@" pair is
  // split across reads.
  for (int chunk = 1; chunk <= 8; ++chunk) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ("a@b\n@@\nc\rd\n\nlast@", CheckOut(archive, "1.2", chunk));
    // The script "a0 2" puts "@x" and an empty line before the head text.
    EXPECT_EQ("@x\n\na@b\n@@\nc\rd\n\nlast@", CheckOut(archive, "1.1", chunk));
  }
}

// These tests skip when GNU RCS is not installed. They set TZ to UTC for their duration, and the
// guard restores TZ in TearDown before the base class tears down.
class RcsToolsTest : public RcsEditApplierTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RcsEditApplierTest::SetUp());
    have_ = diffkit::HaveTool("ci") && diffkit::HaveTool("co") &&
            diffkit::HaveTool("rlog");
    if (!have_) {
      GTEST_SKIP() << "GNU RCS (ci, co, rlog) is missing: install rcs";
    }
    saved_tz_ = std::make_unique<testkit::EnvGuard>(
        std::vector<std::string>{"TZ"});
    setenv("TZ", "UTC", 1);
  }
  void TearDown() override {
    saved_tz_.reset();
    RcsEditApplierTest::TearDown();
  }

  // Runs a shell command in the test's directory; its exit status.
  int Run(const std::string &command) {
    // The shell runs the command in dir_, and the return value is whatever std::system reports.
    return std::system(("cd " + dir_ + " && " + command).c_str());
  }
  std::string Co(const std::string &archive, const std::string &rev) {
    // -p writes the revision to standard output, -kb turns off keyword expansion, and -q silences
    // messages.
    return diffkit::Capture("cd " + dir_ + " && co -q -kb -p -r" + rev +
                            " " + archive);
  }

  bool have_ = false;
  std::unique_ptr<testkit::EnvGuard> saved_tz_;
};

// Archives made by ci read and check out as co gives them; our rewrite of
// one is read by rlog and co alike.
TEST_F(RcsToolsTest, ArchivesOfTheRealTools) {
  struct Step {
    const char *text;
    const char *ci;
  };
  // The -l check-ins of 1.1, 1.2 and 1.3 keep the file locked, and -r1.2.1 creates 1.2.1.1. The
  // third text has no final line end, and the description contains an "@".
  const Step kSteps[] = {
      {"a\nb @ c\nd\n", "ci -q -l -t-'the @ desc' -mfirst f"},
      {"a\nB @@ c\nd\ne\n", "ci -q -l -msecond f"},
      {"a\nB @@ c\nd\ne\nno end", "ci -q -l -mthird f"},
      {"a\n\tbranch\n", "ci -q -r1.2.1 -mbranch f"},
  };
  const std::vector<std::string> kRevs = {"1.1", "1.2", "1.3", "1.2.1.1"};
  for (const Step &s : kSteps) {
    diffkit::WriteBytes(Path("f"), s.text);
    ASSERT_EQ(0, Run(std::string(s.ci) + " </dev/null >/dev/null 2>&1"))
        << s.ci;
  }
  const std::string original = diffkit::ReadBytes(Path("f,v"));
  // These assertions make sure that ci's archive has strict locking and a tab in it before it is
  // parsed.
  ASSERT_NE(std::string::npos, original.find("strict;"));
  ASSERT_NE(std::string::npos, original.find('\t'));

  ArchiveOf a(Path("f,v"), nullptr);
  ASSERT_FALSE(a.error.Failed()) << a.ErrorText();
  EXPECT_TRUE(a.header.strict);
  // After the steps, the only lock left is on 1.3.
  ASSERT_EQ(1u, a.header.locks.size());
  EXPECT_EQ("1.3", testkit::Str(a.header.locks[0].rev));
  for (size_t i = 0; i < kRevs.size(); ++i) {
    SCOPED_TRACE(kRevs[i]);
    // kSteps[i] is the text of kRevs[i], so this also checks co itself against the steps.
    EXPECT_EQ(kSteps[i].text, Co("f,v", kRevs[i]));
    EXPECT_EQ(Co("f,v", kRevs[i]),
              rcskit::CheckOut(&a.header, kRevs[i].c_str()));
  }

  // The rewrite uses padded keywords and CR LF line ends. rlog must accept it, and co must give
  // the same texts as from ci's archive.
  const std::string copy = rcskit::WriteOut(&a.header, Path("g,v"));
  ASSERT_EQ(0u, copy.find("head     1.3;\r\n")) << copy;
  EXPECT_EQ(0, Run("rlog -h g,v >/dev/null"));
  for (const std::string &rev : kRevs) {
    SCOPED_TRACE(rev);
    EXPECT_EQ(Co("f,v", rev), Co("g,v", rev));
  }
  ArchiveOf again(Path("g,v"), nullptr);
  ASSERT_FALSE(again.error.Failed()) << again.ErrorText();
  // Parsing the rewrite and writing it again must give the same bytes.
  EXPECT_EQ(copy, rcskit::WriteOut(&again.header, Path("h,v")));
}

}  // namespace
