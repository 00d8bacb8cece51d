/*
 * Writes the given terms once, then keeps writing the question, flushing, and reading one line
 * from the input stream until that line's first byte settles the answer or the input runs out.
 */
#include "tool/termsprompt.h"

const char TermsPrompt::kTerms[] =
    "\n"
    "quillfuse writes a new server database into the output root from the\n"
    "databases of two source roots, left-ZQROOT and right-ZQROOT.\n"
    "The source roots must be copies that no server is using while the\n"
    "merge runs.\n"
    "With -f the merge may alter data in order to force its way through\n"
    "conflicts.\n"
    "\n";

const char TermsPrompt::kQuestion[] =
    "Do you accept these terms and want to continue? (y/n): ";

const char TermsPrompt::kNoAnswerText[] =
    "No answer to the terms prompt could be read from standard input.\n";

TermsPrompt::Answer TermsPrompt::Ask(const char *terms) {
  std::fputs(terms, out_);
  for (;;) {
    std::fputs(kQuestion, out_);
    // The question has no line end, and the answer may come from a pipe.
    std::fflush(out_);
    char line[32];
    // A null from fgets means the input ended or a read failed; both end the prompt with
    // kNoAnswer.
    if (!std::fgets(line, sizeof(line), in_)) return kNoAnswer;
    switch (line[0]) {
      case 'y':
      case 'Y':
        return kAccepted;
      case 'n':
      case 'N':
        std::fputs("Exiting ...\n", out_);
        std::fflush(out_);
        return kDeclined;
      default:
        // The loop goes round again, but only the question is written again, not the terms.
        std::fputs("Invalid response. Please try again...\n\n", out_);
        break;
    }
  }
}
