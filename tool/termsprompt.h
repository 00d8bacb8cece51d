// The terms a user accepts before a merge: shown once, then a yes/no prompt
// repeated until an answer is read.
//
// An answer is one line of at most 31 bytes (a longer line is read in pieces,
// each piece an answer of its own); only its first byte counts: "y" or "Y"
// accepts, "n" or "N" declines (after "Exiting ...\n"), anything else, an
// empty line included, is refused with "Invalid response. Please try
// again...\n\n" and asked again. Input that ends or fails before an answer
// gives kNoAnswer: waiting on would never end.
//
// Ownership: the streams are borrowed. Thread rules: one thread.
#ifndef QF_TOOL_TERMSPROMPT_H_
#define QF_TOOL_TERMSPROMPT_H_

#include <cstdio>

class TermsPrompt {
 public:
  enum Answer : int {
    kAccepted = 0,
    kDeclined = 1,
    kNoAnswer = 2,
  };

  // The program's own terms and question.
  static const char kTerms[];
  static const char kQuestion[];
  // What is written to standard error when no answer could be read.
  static const char kNoAnswerText[];

  TermsPrompt(FILE *in, FILE *out) : in_(in), out_(out) {}

  // Writes terms, then asks until an answer is read.
  Answer Ask(const char *terms);

 private:
  FILE *in_;
  FILE *out_;
};

#endif  // QF_TOOL_TERMSPROMPT_H_
