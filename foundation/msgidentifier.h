// Message table of the identifier validator (texts and codes are fixed:
// peers and logs match on them). Each takes the whole name as %id% where the
// text has it.
#ifndef QF_FOUNDATION_MSGIDENTIFIER_H_
#define QF_FOUNDATION_MSGIDENTIFIER_H_

#include "foundation/error.h"

class MsgIdentifier {
 public:
  static const MessageId kTooLong;
  static const MessageId kInitialDash;
  static const MessageId kEmpty;
  static const MessageId kNonPrintable;
  static const MessageId kWhitespace;
  static const MessageId kRevisionChars;
  static const MessageId kSlashes;
  static const MessageId kNullDirectory;
  static const MessageId kRelativePath;
  static const MessageId kWildcards;
  static const MessageId kPercent;
  static const MessageId kCommas;
  static const MessageId kEquals;
  static const MessageId kPurelyNumeric;
  static const MessageId kEmbeddedNull;
};

#endif  // QF_FOUNDATION_MSGIDENTIFIER_H_
