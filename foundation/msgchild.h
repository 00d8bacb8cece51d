// Message table of child processes (texts and codes are fixed: peers and logs
// match on them). System failures use MsgReporter::kOsError with the
// operations "pipe", "Execution Failed", "read" and "write".
#ifndef QF_FOUNDATION_MSGCHILD_H_
#define QF_FOUNDATION_MSGCHILD_H_

#include "foundation/error.h"

class MsgChild {
 public:
  // A start was asked for with an empty command line (fatal).
  static const MessageId kMissingCommand;
};

#endif  // QF_FOUNDATION_MSGCHILD_H_
