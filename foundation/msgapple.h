// Message table of the AppleSingle/AppleDouble files (texts and codes are
// fixed: peers and logs match on them). Every code carries only its
// severity, so these messages are told apart by their texts.
#ifndef QF_FOUNDATION_MSGAPPLE_H_
#define QF_FOUNDATION_MSGAPPLE_H_

#include "foundation/error.h"

class MsgApple {
 public:
  // The stream's version, magic or entry count is wrong (error).
  static const MessageId kBadHeader;
  // Bytes follow the last entry (error).
  static const MessageId kCorrupted;
  // No sink takes an entry id (fatal).
  static const MessageId kMissingHandler;
  // The stream ended inside an entry (error).
  static const MessageId kPrematureEnd;
  // The header or data file cannot be opened (error).
  static const MessageId kCannotReadHeader;
  static const MessageId kCannotReadData;
  static const MessageId kCannotWriteHeader;
};

#endif  // QF_FOUNDATION_MSGAPPLE_H_
