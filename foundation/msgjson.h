// Message table of the JSON-array configurables (texts and codes are fixed:
// configuration checks and logs match on them).
#ifndef QF_FOUNDATION_MSGJSON_H_
#define QF_FOUNDATION_MSGJSON_H_

#include "foundation/error.h"

class MsgJson {
 public:
  // "JSON error: parse failed, bad syntax."
  static const MessageId kBadSyntax;
  // "JSON error: parse failed, missing tokens."
  static const MessageId kMissingTokens;
  // "... input has too many tokens. Limit is %limit%."
  static const MessageId kTooManyTokens;
  // "JSON error: token not expected type. Token number %index% Expected type
  // %expected% Observed type %observed%."
  static const MessageId kTokenType;
};

#endif  // QF_FOUNDATION_MSGJSON_H_
