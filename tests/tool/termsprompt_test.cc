/*
 * Checks TermsPrompt::Ask by feeding it text through a temporary file and collecting what it
 * writes through a memory stream. Each run records three things: the answer, the exact output, and
 * the input bytes Ask left unread. The output is always the terms and question, then an
 * invalid-response text and the question again for each rejected line, then the exiting text on a
 * decline. A line is judged by its first character, and end of input with no accepted or declined
 * line gives kNoAnswer.
 */
#include "tool/termsprompt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The question Ask writes after the terms, and again after each invalid response.
const std::string kQuestion = TermsPrompt::kQuestion;
const std::string kInvalid = "Invalid response. Please try again...\n\n";
const std::string kExiting = "Exiting ...\n";

// Runs the prompt over an input text and keeps what it wrote and what it
// left unread.
struct PromptRun {
  // The input goes through a real FILE rewound to its start, so Ask reads it as a stream and
  // whatever it leaves can be read back afterwards.
  explicit PromptRun(const std::string &input) {
    FILE *in = tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    char *buffer = nullptr;
    size_t size = 0;
    // open_memstream updates buffer and size only on flush or close, so out is closed before
    // output is copied and the buffer freed.
    FILE *out = open_memstream(&buffer, &size);
    answer = TermsPrompt(in, out).Ask("TERMS\n");
    std::fclose(out);
    output.assign(buffer, size);
    std::free(buffer);
    int c;
    while ((c = std::fgetc(in)) != EOF) unread += static_cast<char>(c);
    std::fclose(in);
  }

  TermsPrompt::Answer answer;
  std::string output;
  std::string unread;
};

TEST(TermsPromptTest, AnswersByFirstCharacter) {
  struct Case {
    const char *input;
    TermsPrompt::Answer answer;
    std::string output;
    const char *unread;
  };
  const std::string q = "TERMS\n" + kQuestion;
  // In the "yup\nrest" case Ask stops at the first line end, so "rest" is what is left unread.
  const Case kCases[] = {
      {"y\n", TermsPrompt::kAccepted, q, ""},
      {"yes\n", TermsPrompt::kAccepted, q, ""},
      {"Y\n", TermsPrompt::kAccepted, q, ""},
      {"yup\nrest", TermsPrompt::kAccepted, q, "rest"},
      // No line end before the input ends.
      {"y", TermsPrompt::kAccepted, q, ""},
      {"n\n", TermsPrompt::kDeclined, q + kExiting, ""},
      {"N\n", TermsPrompt::kDeclined, q + kExiting, ""},
      {"No\n", TermsPrompt::kDeclined, q + kExiting, ""},
      {"x\nn\n", TermsPrompt::kDeclined, q + kInvalid + kQuestion + kExiting,
       ""},
      {"\ny\n", TermsPrompt::kAccepted, q + kInvalid + kQuestion, ""},
      {" y\nY\n", TermsPrompt::kAccepted, q + kInvalid + kQuestion, ""},
      {"", TermsPrompt::kNoAnswer, q, ""},
      {"x\n", TermsPrompt::kNoAnswer, q + kInvalid + kQuestion, ""},
      {"maybe", TermsPrompt::kNoAnswer, q + kInvalid + kQuestion, ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.input);
    PromptRun run(c.input);
    EXPECT_EQ(run.answer, c.answer);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.unread, c.unread);
  }
}

TEST(TermsPromptTest, NulAsFirstByteIsAnInvalidAnswer) {
  // A NUL first byte counts as an invalid response, not as the end of input: the next line, "n",
  // is still read and declines.
  PromptRun run(std::string("\0y\nn\n", 5));
  EXPECT_EQ(run.answer, TermsPrompt::kDeclined);
  EXPECT_EQ(run.output,
            "TERMS\n" + kQuestion + kInvalid + kQuestion + kExiting);
}

TEST(TermsPromptTest, LongLinesAreReadInPieces) {
  // 31 bytes make a piece: "y" at byte 32 is the start of the second piece.
  PromptRun accepted(std::string(31, 'x') + "y\n");
  EXPECT_EQ(accepted.answer, TermsPrompt::kAccepted);
  EXPECT_EQ(accepted.output, "TERMS\n" + kQuestion + kInvalid + kQuestion);

  // Forty x's and a line end make two pieces, 31 and then 9 bytes, each starting with x and
  // answered as invalid, before "n" declines.
  PromptRun refused(std::string(40, 'x') + "\nn\n");
  EXPECT_EQ(refused.answer, TermsPrompt::kDeclined);
  EXPECT_EQ(refused.output, "TERMS\n" + kQuestion + kInvalid + kQuestion +
                                kInvalid + kQuestion + kExiting);
}

TEST(TermsPromptTest, TermsSayWhatTheUserAccepts) {
  const std::string terms = TermsPrompt::kTerms;
  EXPECT_NE(terms.find("two source roots"), std::string::npos);
  EXPECT_NE(terms.find("copies that no server is using"), std::string::npos);
  EXPECT_NE(terms.find("-f"), std::string::npos);
  EXPECT_NE(kQuestion.find("(y/n)"), std::string::npos);
  // kNoAnswerText must hold exactly one line end, as its last character.
  EXPECT_EQ(std::string(TermsPrompt::kNoAnswerText).find('\n'),
            std::strlen(TermsPrompt::kNoAnswerText) - 1);
}

}  // namespace
