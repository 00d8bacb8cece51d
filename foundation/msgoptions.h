// Message table of the option parser (texts and codes are fixed: scripts
// match on them). %option% is the option text after the leading "-".
#ifndef QF_FOUNDATION_MSGOPTIONS_H_
#define QF_FOUNDATION_MSGOPTIONS_H_

#include "foundation/error.h"

class MsgOptions {
 public:
  static const MessageId kTooManyOptions;
  static const MessageId kInvalidOption;
  static const MessageId kNeedsArgument;
  static const MessageId kNeedsFlagAndArgument;
  static const MessageId kNeedsNonNegativeInteger;
  static const MessageId kUnexpectedArguments;
  static const MessageId kWrongArgumentCount;
};

#endif  // QF_FOUNDATION_MSGOPTIONS_H_
