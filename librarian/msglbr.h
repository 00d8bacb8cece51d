// Message table of the librarian: the interface, its factory and the file
// archives (texts and codes are fixed: logs and peers match on them). The
// RCS archive code has its own table of the same subsystem (msgrcs.h).
#ifndef QF_LIBRARIAN_MSGLBR_H_
#define QF_LIBRARIAN_MSGLBR_H_

#include "foundation/error.h"

class MsgLbr {
 public:
  static constexpr MessageId kUnsupportedType{
      MessageCode(kSeverityFatal, 1, 33, 2, 1),
      "Unsupported librarian file type %lbrType%!"};
  // A script archive's command refused (its "fail" form, or a non-zero
  // exit status with the command's output).
  static constexpr MessageId kScriptFailed{
      MessageCode(kSeverityError, 3, 35, 2, 3), "%trigger% %op%: %result%"};
  static constexpr MessageId kRevisionPurged{
      MessageCode(kSeverityError, 2, 17, 2, 2),
      "Old revision %lbrRev% of tempobj %lbrFile% purged; try using head "
      "revision."};
  static constexpr MessageId kOpenFailed{
      MessageCode(kSeverityError, 2, 33, 2, 131),
      "Error opening librarian file %lbrFile% revision %lbrRev%."};
  static constexpr MessageId kAlreadyOpen{
      MessageCode(kSeverityFatal, 1, 33, 2, 132),
      "Librarian for %path% is already open!"};
  static constexpr MessageId kTargetIsSource{
      MessageCode(kSeverityFatal, 3, 33, 2, 139),
      "Librarian for %path% [rev %rev% and type %type%] is both target and "
      "source!"};
  static constexpr MessageId kUnexpectedType{
      MessageCode(kSeverityWarning, 2, 33, 2, 140),
      "Librarian for %path% has unexpected lbrType of %lbrType%!"};
  static constexpr MessageId kUnexpectedTrack{
      MessageCode(kSeverityWarning, 2, 33, 2, 141),
      "Librarian for %path% has unexpected lbrTrack of %lbrTrack%!"};
  static constexpr MessageId kNotSeekable{
      MessageCode(kSeverityError, 1, 33, 2, 151),
      "Librarian for %path% is not seekable!"};
};

#endif  // QF_LIBRARIAN_MSGLBR_H_
