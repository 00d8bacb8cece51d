/*
 * Tests the spec lexer, which splits form text into tags, values, comments and end markers, one
 * token per Next call. The Lex helper drives it as the form parser would: after chosen tags it
 * switches on block mode, so indented lines come back as one value, and it records each token as
 * its kind and text. The cases cover ordinary text, syntax errors with their line, damaged or huge
 * input, an embedded NUL, and the step trace printed at debug level 5.
 */
#include "server/speclexer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/tunabletable.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;
using testkit::Text;

// Kinds as the cases show: 1 tag, 2 value, 3 a comment after a value, 4 a comment on its own line,
// 5 end of a tag's values, 0 end of text or failure.
struct Lexed {
  // One "<kind>:<text>" per token, kinds 5 and a clean end without text.
  std::vector<std::string> tokens;
  std::string error;
};

// Lexes all of text the way the form parser does: after the tags in
// block_tags the next call is in block mode. Stops at the first kind 0; a
// failure gets its line added.
Lexed Lex(const std::string &text,
          const std::set<std::string> &block_tags = {}) {
  SpecLexer lexer(text.c_str());
  Lexed out;
  Error e;
  bool block = false;
  // The guard caps the run at 10000 tokens, so a lexer that never returned kEnd ends the test
  // instead of hanging it.
  for (int guard = 0; guard < 10000; ++guard) {
    StrBuf token;
    int kind = lexer.Next(block, &token, &e);
    if (kind == SpecLexer::kTag) {
      // Block mode lasts only for the call after a listed tag; the value that call returns, or an
      // end of values, clears it.
      block = block_tags.count(Str(token)) > 0;
    } else if (kind == SpecLexer::kEndOfValues ||
               (block && kind == SpecLexer::kValue)) {
      block = false;
    }
    // End of values and a clean end carry no text. A failed end records the token text, so the row
    // shows where the lexer stopped.
    if (kind == SpecLexer::kEndOfValues ||
        (kind == SpecLexer::kEnd && !e.Failed())) {
      out.tokens.push_back(std::to_string(kind));
    } else {
      out.tokens.push_back(std::to_string(kind) + ":" + Str(token));
    }
    if (kind == SpecLexer::kEnd) break;
  }
  if (e.Failed()) {
    // ReportLine adds the 'Error detected at line N.' prefix seen in every expected error.
    lexer.ReportLine(&e);
    out.error = Text(e);
  }
  return out;
}

using Tokens = std::vector<std::string>;

struct Case {
  const char *name;
  std::string text;
  std::set<std::string> blocks;
  Tokens tokens;
  std::string error;
};

// The array is taken by reference so that N is deduced and each table can have any length.
template <size_t N>
void CheckCases(const Case (&cases)[N]) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Lexed got = Lex(c.text, c.blocks);
    EXPECT_EQ(c.tokens, got.tokens);
    EXPECT_EQ(c.error, got.error);
  }
}

TEST(SpecLexerTest, TokensOfFormText) {
  // 'Tag:' at the very end of the text is a syntax error, while 'Tag:\n' is not. In block mode two
  // leading tabs keep one, blank lines inside the block stay, trailing blank lines go, and the
  // last line gets a newline.
  const Case kCases[] = {
      {"tag at end of text",
       "Tag:",
       {},
       {"1:Tag", "0:"},
       "Error detected at line 1.\nSyntax error in ''."},
      {"tag with final newline", "Tag:\n", {}, {"1:Tag", "5", "0"}, ""},
      {"inner blanks stay, trailing go",
       "Tag: a  b  \nNext: c\n",
       {},
       {"1:Tag", "2:a  b", "5", "1:Next", "2:c", "5", "0"},
       ""},
      {"indented lines are more values",
       "L:\n\ta\n  b c\n\nM: x",
       {},
       {"1:L", "2:a", "2:b c", "5", "1:M", "2:x", "5", "0"},
       ""},
      {"comment after a value",
       "Tag: v ## c d\n",
       {},
       {"1:Tag", "2:v", "3:## c d", "5", "0"},
       ""},
      {"comment on its own line",
       "Tag:\n\t## c\n\tv\n",
       {},
       {"1:Tag", "4:## c", "2:v", "5", "0"},
       ""},
      {"comment before a tag",
       "## top\nTag: v\n",
       {},
       {"3:## top", "1:Tag", "2:v", "5", "0"},
       ""},
      {"single hash gives no token",
       "# x\nTag: v # y\n\t# z\n",
       {},
       {"1:Tag", "2:v", "5", "0"},
       ""},
      {"colon inside a value",
       "Tag: a:b\n",
       {},
       {"1:Tag", "2:a:b", "5", "0"},
       ""},
      {"quoted part keeps blanks, colons and hashes",
       "Tag: \"a # b\" c\n",
       {},
       {"1:Tag", "2:\"a # b\" c", "5", "0"},
       ""},
      {"quoted part over lines",
       "Tag: \"a\nb\" c\n",
       {},
       {"1:Tag", "2:\"a\nb\" c", "5", "0"},
       ""},
      {"block keeps one of two tabs",
       "Text:\n\t\tone\n\n\t\ttwo\n\n\nNext: x\n",
       {"Text"},
       {"1:Text", "2:\tone\n\n\ttwo\n", "1:Next", "2:x", "5", "0"},
       ""},
      {"block starts on the tag line; last line gets a newline",
       "Text: first\n\tsecond",
       {"Text"},
       {"1:Text", "2:first\nsecond\n", "0"},
       ""},
      {"unterminated quote",
       "Tag: \"abc def\n\tmore\n",
       {},
       {"1:Tag", "0:\"abc def"},
       "Error detected at line 3.\nNo matching end quote in '\"abc def'."},
      {"blank inside a tag on line 3",
       "A: x\nB: y\nC D: z\n",
       {},
       {"1:A", "2:x", "5", "1:B", "2:y", "5", "0:C"},
       "Error detected at line 3.\nSyntax error in 'C'."},
      {"colon where a tag starts",
       ":x\n",
       {},
       {"0:"},
       "Error detected at line 1.\nSyntax error in ''."},
      {"indented line cut by the end",
       "Tag: v\n\t",
       {},
       {"1:Tag", "2:v", "0:"},
       "Error detected at line 2.\nSyntax error in ''."},
      {"block line cut by the end",
       "Text:\n\tx\n ",
       {"Text"},
       {"1:Text", "0:"},
       "Error detected at line 3.\nSyntax error in ''."},
  };
  CheckCases(kCases);
}

// Damaged or hostile form text: every case ends (no endless loop), reads
// nothing past the terminating NUL and gives its exact result.
TEST(SpecLexerTest, CorruptTextEndsCleanly) {
  const std::string big(1 << 20, 'x');
  const Case kCases[] = {
      {"empty", "", {}, {"0"}, ""},
      {"only newlines", "\n\n\n\n", {}, {"0"}, ""},
      {"cut inside a quote",
       "Tag: \"ab",
       {},
       {"1:Tag", "0:\"ab"},
       "Error detected at line 1.\nNo matching end quote in '\"ab'."},
      {"cut inside a block quote",
       "Text: \"ab",
       {"Text"},
       {"1:Text", "2:\"ab\n", "0"},
       ""},
      {"high bytes",
       "T\xff: \x80\xfe \xa0\x85z\n",
       {},
       {"1:T\xff", "2:\x80\xfe \xa0\x85z", "5", "0"},
       ""},
      {"cut in a tag",
       "Ta",
       {},
       {"0:Ta"},
       "Error detected at line 1.\nSyntax error in 'Ta'."},
      {"a megabyte line",
       "Tag: " + big + "\n",
       {},
       {"1:Tag", "2:" + big, "5", "0"},
       ""},
      {"a megabyte tag", big + ":\n", {}, {"1:" + big, "5", "0"}, ""},
      {"a megabyte comment", "##" + big, {}, {"3:##" + big, "0"}, ""},
  };
  CheckCases(kCases);
}

// After the NUL, each further Next returns kEnd without error, so nothing past the terminator is
// read.
TEST(SpecLexerTest, StopsAtAnEmbeddedNul) {
  const char text[] = "Tag: ab\0cd\n";
  SpecLexer lexer(text);
  StrBuf out;
  Error e;
  EXPECT_EQ(SpecLexer::kTag, lexer.Next(false, &out, &e));
  EXPECT_EQ(SpecLexer::kValue, lexer.Next(false, &out, &e));
  EXPECT_EQ("ab", Str(out));
  EXPECT_EQ(SpecLexer::kEndOfValues, lexer.Next(false, &out, &e));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(SpecLexer::kEnd, lexer.Next(false, &out, &e));
  }
  EXPECT_FALSE(e.Failed());
}

TEST(SpecLexerTest, TracesEveryStepAtLevelFive) {
  std::string trace;
  {
    // TraceCapture collects kDebugSpec output at the given level while it lives; each line shows
    // the state in brackets, the character in brackets and the action taken.
    testkit::TraceCapture capture(kDebugSpec, 5);
    Lex("T: v\n");
    trace = capture.text();
  }
  EXPECT_EQ(
      "x[START][*] -> save start\n"
      "x[TAG][:] -> return tag\n"
      "x[tTAGV][sp] -> advance\n"
      "x[tTAGV][*] -> save start\n"
      "x[tVAL][nl] -> return value\n"
      "x[tLOOK][nl] -> add newline\n"
      "x[tLOOK][EOS] -> done values\n"
      "x[START][EOS] -> EOS\n",
      trace);
  // At level 4 nothing is printed, so the step trace needs level 5.
  testkit::TraceCapture quiet(kDebugSpec, 4);
  Lex("T: v\n");
  EXPECT_EQ("", quiet.text());
}

}  // namespace
