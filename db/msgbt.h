// Messages of the B-tree table files. Each names the reason a file cannot be
// used; a file keeps that reason as its status word and adds the message
// again on every later operation. Texts and codes are fixed (logs match on
// them): severity fatal, no arguments, generic code 33, the database
// engine's subsystem.
#ifndef QF_DB_MSGBT_H_
#define QF_DB_MSGBT_H_

#include "foundation/error.h"

class MsgBt {
 public:
  static const MessageId kCorrupt;        // status 1
  static const MessageId kOpenCreate;     // status 2
  static const MessageId kInternalUsage;  // status 3
  static const MessageId kAllocation;     // status 4
  static const MessageId kVariation;      // status 5
  static const MessageId kSystemFailure;  // any other status
  static const MessageId kLaterVersion;   // status 6

  // The message of a file status word (none for 0).
  static const MessageId *ForStatus(unsigned status);
};

#endif  // QF_DB_MSGBT_H_
