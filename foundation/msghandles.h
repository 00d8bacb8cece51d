// Message table of the handle registry (texts and codes are fixed: peers and
// logs match on them). Each takes the handle's name as %handle%.
#ifndef QF_FOUNDATION_MSGHANDLES_H_
#define QF_FOUNDATION_MSGHANDLES_H_

#include "foundation/error.h"

class MsgHandles {
 public:
  // "%handle%: too many handles!" (fatal, generic 33).
  static const MessageId kTooMany;
  // "%handle%: deleted handled!" (fatal, generic 33).
  static const MessageId kDeleted;
  // "%handle%: no such handle!" (fatal, generic 33).
  static const MessageId kNoSuch;
};

#endif  // QF_FOUNDATION_MSGHANDLES_H_
