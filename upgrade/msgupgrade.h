// Message table of the upgrade steps that rewrite configuration rows. Texts
// and codes are fixed: logs and scripts match on them.
#ifndef QF_UPGRADE_MSGUPGRADE_H_
#define QF_UPGRADE_MSGUPGRADE_H_

#include "foundation/error.h"

class MsgUpgrade {
 public:
  // A counter that was read a moment before could not be deleted.
  static const MessageId kNoSuchCounter;
};

#endif  // QF_UPGRADE_MSGUPGRADE_H_
