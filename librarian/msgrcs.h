// Message table of the RCS archive code: the parser, the tokenizer, the
// checkout and the RCS librarian (texts and codes are fixed: logs and peers match on them). All
// are fatal errors of generic code 33.
#ifndef QF_LIBRARIAN_MSGRCS_H_
#define QF_LIBRARIAN_MSGRCS_H_

#include "foundation/error.h"

// The code of a message of this table.
constexpr uint32_t RcsMessageCode(int argc, int number) {
  // The severity, generic code 33 and subsystem 2 are fixed here; argc is the number of %name%
  // arguments the text takes, as in kCheckinFailed, whose %file% and %rev% make 2.
  return MessageCode(kSeverityFatal, argc, 33, 2, number);
}

class MsgRcs {
 public:

  // Checkout.
  static constexpr MessageId kNoRevisionAfter{
      RcsMessageCode(1, 101), "RCS no revision after %name%!"};
  // Checkout adds this last on every failure, after the specific message, with the wanted revision
  // (the head when none was given) as its argument.
  static constexpr MessageId kCheckoutFailed{RcsMessageCode(1, 103),
                                             "RCS checkout %file% failed!"};
  // Raised by AdvanceTo when a script command names a source line before the current position,
  // since commands must go forward.
  static constexpr MessageId kEditLineNumberPast{
      RcsMessageCode(0, 106), "RCS editLineNumber past currLineNumber!"};
  // Raised when a delete runs out of pieces before its count is used up, or when a "d" starts past
  // the end of the source.
  static constexpr MessageId kEditLineCountBogus{
      RcsMessageCode(0, 107), "RCS editLineCount bogus in RcsPieceDelete!"};
  // Its argument is the offending command line with trailing CR and LF removed, at most 63 bytes
  // of it.
  static constexpr MessageId kEditLineBogus{RcsMessageCode(1, 108),
                                            "RCS editLine '%line%' bogus!"};
  // Raised when a step of the checkout walk does not lead down from the current revision, or when
  // the walk takes more steps than there are revisions.
  static constexpr MessageId kLoopInTree{
      RcsMessageCode(1, 116), "RCS loop in revision tree at %name%!"};
  static constexpr MessageId kNoSuchBranch{RcsMessageCode(1, 120),
                                           "RCS no such branch %branch%!"};
  // Raised when the head's record or a scripted revision's record has no text, and after
  // kNoSuchRevision when a walk target has no record.
  static constexpr MessageId kRevisionMissing{
      RcsMessageCode(1, 123), "RCS expected revision %rev% missing!"};

  // Check-in, delete and the archive file.
  static constexpr MessageId kCheckinFailed{RcsMessageCode(2, 102),
                                            "RCS checkin %file%#%rev% failed!"};
  static constexpr MessageId kCantCommit{RcsMessageCode(1, 104),
                                         "RCS can't commit changes to %file%!"};
  static constexpr MessageId kDiffFailed{RcsMessageCode(1, 105),
                                         "RCS diff %file% failed!"};
  static constexpr MessageId kAuthorStateEmpty{
      RcsMessageCode(0, 109), "RCS checkin author/state empty!"};
  static constexpr MessageId kLockFailed{RcsMessageCode(1, 115),
                                         "RCS lock on %file% failed!"};
  static constexpr MessageId kDeltaMangled{RcsMessageCode(1, 117),
                                           "RCS delta mangled: %text%!"};
  static constexpr MessageId kCantMakeDirectory{
      RcsMessageCode(1, 118), "RCS can't make directory for %file%!"};
  static constexpr MessageId kNoBranchTo{RcsMessageCode(1, 119),
                                         "RCS no branch to revision %rev%!"};
  static constexpr MessageId kNoRevisionToDelete{
      RcsMessageCode(1, 124), "RCS non-existant revision %rev% to delete!"};
  static constexpr MessageId kNotOpen{
      RcsMessageCode(2, 149),
      "Librarian %op% attempted on %path% which is not open!"};

  // Parser and tokenizer.
  static constexpr MessageId kEofInString{RcsMessageCode(0, 110), "RCS EOF in @ block!"};
  static constexpr MessageId kExpected{RcsMessageCode(2, 111),
                                       "RCS expected %token%, got %token2%!"};
  // Raised when a header token is neither a known keyword nor desc; it shares number 111 with
  // kExpected but takes no arguments.
  static constexpr MessageId kExpectedDesc{RcsMessageCode(0, 111), "RCS expected desc!"};
  // Raised when the body holds a token other than a revision number before the end.
  static constexpr MessageId kExpectedEof{RcsMessageCode(0, 112), "RCS expected EOF!"};
  static constexpr MessageId kExpectedOptionalRevision{
      RcsMessageCode(0, 113), "RCS expected optional revision!"};
  static constexpr MessageId kExpectedSemicolon{RcsMessageCode(0, 114),
                                                "RCS expected ;!"};
  static constexpr MessageId kNoSuchRevision{RcsMessageCode(1, 121),
                                             "RCS no such revision %rev%!"};
  // Parse adds this after any failure of the header or the body, with the tokenizer's line at that
  // point.
  static constexpr MessageId kParseError{RcsMessageCode(1, 125),
                                         "RCS parse error at line %line%!"};
  // Raised together with kNoSuchRevision when a body entry names a revision that the header did
  // not list.
  static constexpr MessageId kLogWithoutRevision{
      RcsMessageCode(0, 126), "RCS log without matching revision!"};
  static constexpr MessageId kTokenTooBig{RcsMessageCode(0, 127), "RCS token too big!"};
};

#endif  // QF_LIBRARIAN_MSGRCS_H_
