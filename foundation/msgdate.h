// Message table of the date and time values (texts and codes are fixed:
// peers and logs match on them).
#ifndef QF_FOUNDATION_MSGDATE_H_
#define QF_FOUNDATION_MSGDATE_H_

#include "foundation/error.h"

class MsgDate {
 public:
  // "Invalid date '%date%'." (error, generic 1).
  static const MessageId kInvalidDate;
};

#endif  // QF_FOUNDATION_MSGDATE_H_
