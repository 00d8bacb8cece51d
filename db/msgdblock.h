// Message table of the table locker (texts are fixed: logs and callers match
// on them). %table% is the table's display name.
//
// Both are severity fatal (4) with the generic code 33, the database
// engine's subsystem (MsgDb::kSubsystem) and numbers from 320 on.
#ifndef QF_DB_MSGDBLOCK_H_
#define QF_DB_MSGDBLOCK_H_

#include "foundation/error.h"

class MsgDbLock {
 public:
  // A locker locked %table% and then met %table2%, which the set already
  // held: the lock order was broken.
  static const MessageId kLockedAfter;  // %table% %table2%
  // A table held at one level was asked for at a higher one.
  static const MessageId kNoUpgrade;  // %table%
};

#endif  // QF_DB_MSGDBLOCK_H_
