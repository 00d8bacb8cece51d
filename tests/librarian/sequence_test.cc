/*
 * Checks the librarian's token sequences and ReadBuffer. It covers how each comparison mode cuts
 * text into tokens and decides equality, and that tokens with equal hashes but different bytes
 * stay unmatched both in LcsSearch and in diff output. It also covers how ReadBuffer seeks,
 * copies, translates line ends, skips and compares across small windows. diffkit::SequenceOf
 * builds a sequence from given text in a mode, and testkit::MakeFile opens a written file as text
 * or binary. Each test runs in a TempDirTest fixture named "sequence".
 */
#include "librarian/sequence.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/filesys.h"
#include "librarian/lcssearch.h"
#include "librarian/readbuffer.h"
#include "platform/nativefile.h"
#include "tests/librarian/diffkit.h"
#include "tests/support/testkit.h"

namespace {

using diffkit::SequenceOf;

class SequenceTest : public testkit::TempDirTest {
 protected:
  SequenceTest() : TempDirTest("sequence") {}
};

// Tokens of each mode, and whether the first tokens of two files count as
// equal (by hash and by the reader's comparison alike).
TEST_F(SequenceTest, ReadersCutAndCompareTokens) {
  struct Case {
    const char *name;
    int mode;
    std::string a;
    std::vector<std::string> tokens;  // of a
    std::string b;
    bool equal;  // first token of a against first token of b
  };
  // Mode 0 compares bytes as they are. Mode 2 treats CR LF, a lone CR and a missing line end as
  // one LF. Mode 3 also folds runs of blanks and drops trailing ones, but not a leading blank or
  // one added inside a word. Mode 4 drops every blank. Mode 1 cuts a word together with one
  // following blank, and a further blank stands alone. Mode 5 cuts by character class, with
  // "\r\r\n" as one token and each LF of "\n\n" standing alone. Empty text gives no tokens.
  const Case kCases[] = {
      {"lines", 0, "one\ntwo\n", {"one\n", "two\n"}, "one\n", true},
      {"CR LF is not LF in mode 0", 0, "one\r\n", {"one\r\n"}, "one\n",
       false},
      {"a last line without LF differs", 0, "one", {"one"}, "one\n", false},
      {"CR LF is LF in mode 2", 2, "one\r\ntwo\n", {"one\r\n", "two\n"},
       "one\n", true},
      {"a lone CR ends a line in mode 2", 2, "one\rtwo", {"one\r", "two"},
       "one\r\n", true},
      {"no end equals LF in mode 2", 2, "one", {"one"}, "one\n", true},
      {"other text differs in mode 2", 2, "one\r\n", {"one\r\n"}, "onE\n",
       false},
      {"blank runs in mode 3", 3, "a  b\tc\n", {"a  b\tc\n"}, "a b c\n",
       true},
      {"trailing blanks in mode 3", 3, "a b  \t\r\n", {"a b  \t\r\n"},
       "a b\n", true},
      {"a leading blank counts in mode 3", 3, " a\n", {" a\n"}, "a\n", false},
      {"a blank inside a word counts in mode 3", 3, "ab\n", {"ab\n"},
       "a b\n", false},
      {"blanks anywhere in mode 4", 4, " a\tb  c \n", {" a\tb  c \n"},
       "abc\r\n", true},
      {"letters still count in mode 4", 4, "a b\n", {"a b\n"}, "a c\n",
       false},
      {"words", 1, "ab  c\nd", {"ab ", " ", "c\n", "d"}, "ab ", true},
      {"a word and its end", 1, "ab\t", {"ab\t"}, "ab ", false},
      {"classes", 5, "ab12!!  x\r\r\n\nz\r",
       {"ab12", "!!", "  ", "x", "\r\r\n", "\n", "z", "\r"}, "ab12", true},
      {"an LF after text stands alone", 5, "a\n\n", {"a", "\n", "\n"}, "a",
       true},
      {"empty in mode 0", 0, "", {}, "", false},
      {"empty in mode 3", 3, "", {}, "", false},
      {"empty in mode 5", 5, "", {}, "", false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    SequenceOf a(Path("a"), c.a, c.mode);
    SequenceOf b(Path("b"), c.b, c.mode);
    ASSERT_FALSE(a.error.Failed()) << testkit::Text(a.error);
    // The counts must agree before any token is indexed.
    ASSERT_EQ(static_cast<int>(c.tokens.size()), a.sequence->Count());
    for (size_t i = 0; i < c.tokens.size(); ++i) {
      // Token cuts token i out of the source text, so the table's strings are exact slices of a.
      EXPECT_EQ(c.tokens[i], a.Token(c.a, static_cast<int>(i))) << i;
    }
    // The empty cases stop here: with no first token there is nothing to compare.
    if (a.sequence->Count() == 0 || b.sequence->Count() == 0) continue;
    // Hash agreement and Equal must give the same answer, and Equal must hold in both directions.
    EXPECT_EQ(c.equal, a.sequence->SameHash(0, b.sequence.get(), 0));
    EXPECT_EQ(c.equal, a.sequence->Equal(0, b.sequence.get(), 0));
    EXPECT_EQ(c.equal, b.sequence->Equal(0, a.sequence.get(), 0));
  }
}

// Lines whose hashes agree by chance are compared by their bytes: found
// among random lines, two such lines are never matched.
TEST_F(SequenceTest, EqualHashesAreConfirmedByTheBytes) {
  // A fixed seed makes the collision found, and so the whole test, the same on every run.
  std::mt19937 rng(61);
  std::unordered_map<uint32_t, std::string> seen;
  std::string first, second;
  while (first.empty()) {
    std::string line;
    for (int i = 0; i < 7; ++i) line += static_cast<char>('a' + rng() % 26);
    line += '\n';
    uint32_t h = 0;
    // The loop ends at the first two different lines with equal h. SameHash is then asserted for
    // that pair in mode 0, so this formula must stay in step with the mode-0 line hash.
    for (unsigned char c : line) h = h * 293u + c;
    // emplace keeps the first line seen for each hash; a repeat of the same line is not a
    // collision, and the search goes on.
    auto [it, fresh] = seen.emplace(h, line);
    if (!fresh && it->second != line) {
      first = it->second;
      second = line;
    }
  }
  // Only mode 0 asserts equal hashes; in both modes, Equal must reject the pair.
  for (int mode : {0, 2}) {
    SCOPED_TRACE(mode);
    SequenceOf a(Path("a"), "top\n" + first + "end\n", mode);
    SequenceOf b(Path("b"), "top\n" + second + "end\n", mode);
    if (mode == 0) {
      ASSERT_TRUE(a.sequence->SameHash(1, b.sequence.get(), 1));
    }
    EXPECT_FALSE(a.sequence->Equal(1, b.sequence.get(), 1));
    LcsSearch search(a.sequence.get(), b.sequence.get(), 0);
    int matched = 0;
    for (const LcsRun *r = search.First(); r; r = r->next) {
      EXPECT_FALSE(r->start_a <= 1 && 1 < r->end_a);
      EXPECT_FALSE(r->start_b <= 1 && 1 < r->end_b);
      matched += r->end_a - r->start_a;
    }
    EXPECT_EQ(2, matched);
  }
  const diffkit::DiffResult r = diffkit::RunDiff(
      dir_, "top\n" + first + "end\n", "top\n" + second + "end\n");
  EXPECT_EQ("d2 1\r\na2 1\r\n" + second, r.script);
}

// Positions of a translated file are those of the translated stream; a
// step back before the window rereads the file from its start.
TEST_F(SequenceTest, ReadBufferSeeksInTranslatedAndPlainFiles) {
  // The text type reads the file as the translated stream and the binary type as raw bytes;
  // positions are checked against whichever stream applies.
  const std::string raw = "line1\r\nline2\r\nline3\r\n";
  const std::string translated = "line1\nline2\nline3\n";
  struct Case {
    FileTypeCode type;
    const std::string *stream;
  };
  const Case kCases[] = {{kFileTypeText, &translated},
                         {kFileTypeBinary, &raw}};
  diffkit::WriteBytes(Path("t"), raw);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.type);
    auto file = testkit::MakeFile(Path("t"), c.type);
    // A 4-byte area makes every read and seek cross window boundaries.
    char area[4];
    ReadBuffer rb(area, sizeof(area));
    Error e;
    rb.Open(file.get(), &e);
    ASSERT_FALSE(e.Failed());
    char all[64];
    // After everything has been read the window sits at the end, so each later Seek goes back
    // before it.
    const int got = rb.Read(all, sizeof(all));
    EXPECT_EQ(*c.stream, std::string(all, got));
    for (int64_t at : {int64_t{2}, int64_t{7}, int64_t{0}}) {
      SCOPED_TRACE(at);
      rb.Seek(at);
      EXPECT_EQ(at, rb.Tell());
      char part[6];
      const int n = rb.Read(part, sizeof(part));
      // For example, at 7 the translated stream gives "ine2\nl" and the raw stream gives
      // "line2\r".
      EXPECT_EQ(c.stream->substr(at, 6), std::string(part, n));
    }
    EXPECT_FALSE(rb.ReadError().Failed());
  }
}

TEST_F(SequenceTest, ReadBufferOperations) {
  // The file is 12 bytes, with CR LF at offsets 2 and 3, a lone CR at 6 and an LF at 8.
  diffkit::WriteBytes(Path("f"), "ab\r\ncd\re\nfgh");
  auto file = testkit::MakeFile(Path("f"), kFileTypeBinary);
  char area[3];  // windows end inside CR LF pairs and tokens
  ReadBuffer rb(area, sizeof(area));
  Error e;
  rb.Open(file.get(), &e);
  ASSERT_FALSE(e.Failed());
  char out[32];
  struct Step {
    const char *name;
    int64_t at;
    std::function<int()> op;
    std::string expect;
  };
  // CopyUntil copies through the delimiter, at most n bytes. ReadText's second argument caps the
  // bytes written and its third caps the file bytes taken, so 9 takes exactly "ab\r\ncd\re\n".
  // Mode 1 turns every CR into LF. Mode 2 (and, for this input, mode 3) turns CR LF into one LF
  // and keeps a lone CR. From offset 1 with room for 2, "b\r\n" gives "b\n".
  const Step kSteps[] = {
      {"copy until LF", 0, [&] { return rb.CopyUntil(out, '\n', 32); },
       "ab\r\n"},
      {"copy until stops at n", 0, [&] { return rb.CopyUntil(out, '\n', 2); },
       "ab"},
      {"text mode 0", 0, [&] { return rb.ReadText(out, 32, 9, 0); },
       "ab\r\ncd\re\n"},
      {"text mode 1", 0, [&] { return rb.ReadText(out, 32, 9, 1); },
       "ab\n\ncd\ne\n"},
      {"text mode 2", 0, [&] { return rb.ReadText(out, 32, 9, 2); },
       "ab\ncd\re\n"},
      {"text mode 3 to the end", 0, [&] { return rb.ReadText(out, 32, 99, 3); },
       "ab\ncd\re\nfgh"},
      {"text bounded by size", 1, [&] { return rb.ReadText(out, 2, 9, 2); },
       "b\n"},
      {"read to the end", 10, [&] { return rb.Read(out, 32); }, "gh"},
  };
  for (const Step &s : kSteps) {
    SCOPED_TRACE(s.name);
    // Every step starts from its own Seek, so no step depends on where the previous one left off.
    rb.Seek(s.at);
    const int n = s.op();
    EXPECT_EQ(s.expect, std::string(out, n));
  }
  // SkipTo returns the number of bytes skipped and leaves the sought byte next; -1 means no limit.
  // Trace: from 0 it skips "ab" (2), and GetChar takes the CR at 2. SkipTo('e', 3) stops after 3
  // bytes, at the lone CR at 6. Once e is next it skips 0, and after e a search for the absent z
  // skips the last 4 bytes.
  rb.Seek(0);
  EXPECT_EQ(2, rb.SkipTo('\r', -1));
  EXPECT_EQ('\r', rb.GetChar());
  EXPECT_EQ(3, rb.SkipTo('e', 3));
  EXPECT_EQ('\r', rb.GetChar());
  EXPECT_EQ(0, rb.SkipTo('e', -1));
  EXPECT_EQ('e', rb.GetChar());
  EXPECT_EQ(4, rb.SkipTo('z', -1));
  rb.Seek(10);
  EXPECT_EQ('g', rb.GetChar());
  EXPECT_EQ('h', rb.GetChar());
  // At the end, GetChar returns 0 and Tell stays at the length, 12.
  EXPECT_EQ(0, rb.GetChar());
  EXPECT_EQ(12, rb.Tell());

  // The second file differs only at offset 5, with 'X' in place of 'd'.
  diffkit::WriteBytes(Path("g"), "ab\r\ncX\re\nfgh");
  auto other_file = testkit::MakeFile(Path("g"), kFileTypeBinary);
  ReadBuffer other;
  other.Open(other_file.get(), &e);
  rb.Seek(0);
  // CompareWith advances both buffers. The first 5 bytes agree; the next compare returns the
  // difference of the first unequal bytes and leaves both buffers just past them, at 6.
  EXPECT_EQ(0, rb.CompareWith(&other, 5));
  EXPECT_EQ('d' - 'X', rb.CompareWith(&other, 5));
  EXPECT_EQ(6, rb.Tell());
  rb.Seek(6);
  // Both have 6 equal bytes left, so comparing 10 returns 0 at the end of both files.
  EXPECT_EQ(0, rb.CompareWith(&other, 10));  // both run out
  EXPECT_EQ(12, rb.Tell());
}

}  // namespace
