// The settings of one comparison, read from a short option text of letters
// and digits. Letters are read left to right, a later letter overriding an
// earlier one for the same setting; other characters are ignored.
//
//   setting       default  letters
//   output kind   0        c C 1, u U 2, n 3, h H 4, v 4, s 5
//   token mode    0        h H 1, l 2, b 3, w 4, v 5 (see sequencer.h)
//   style         0        t T 2; g G 1 (4 when it was 3);
//                          x X 3 (4 when it was 1)
//   context       -1       every decimal digit of the text, accumulated
//                          (saturating at the largest 32-bit value)
//
// Only the token mode changes what the diff runner writes: it writes the
// edit script whatever the output kind, and the style is kept for callers.
#ifndef QF_LIBRARIAN_DIFFOPTIONS_H_
#define QF_LIBRARIAN_DIFFOPTIONS_H_

#include <cstdint>

struct DiffOptions {
  int output = 0;
  int mode = 0;
  int style = 0;
  int32_t context = -1;

  // Replaces every setting from text; a null text gives the defaults with
  // a context of 0.
  void Parse(const char *text);
};

#endif  // QF_LIBRARIAN_DIFFOPTIONS_H_
