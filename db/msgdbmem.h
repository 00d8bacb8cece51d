// Message table of the in-memory tables (texts and codes are fixed: logs
// match on them). A memory shortfall while an array grows is reported with
// the containers' MsgContainer::kTooLarge, the same message every growing
// container gives.
#ifndef QF_DB_MSGDBMEM_H_
#define QF_DB_MSGDBMEM_H_

#include "foundation/error.h"

class MsgDbMem {
 public:
  // Sorting or comparing array rows before the array was given a key
  // (fatal, code 0x40000000).
  static const MessageId kCompareBeforeKeys;
};

#endif  // QF_DB_MSGDBMEM_H_
