// Messages of the B-tree table files. Each of the first group names the
// reason a file cannot be used; a file keeps that reason as its status word
// and adds the message again on every later operation. The second group
// says what is wrong with a damaged file, naming it. Texts and codes are
// fixed (logs match on them): severity fatal, generic code 33, the database
// engine's subsystem; the first group has no arguments.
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

  // Damage found as a file is read, each naming the file in %file%: the
  // header against the file (on taking a lock on a file opened read-only),
  // a page against its place, the rows of a whole scan against the
  // header's checksum of its tree.
  static const MessageId kPageSizeMismatch;  // %file% %size% %pageSize%
  static const MessageId kTooFewPages;       // %file% %pages%
  static const MessageId kLastPageBeyond;    // %file% %page% %last%
  static const MessageId kFreeRootBeyond;    // %file% %page% %last%
  static const MessageId kNoRoot;            // %file% %pageSize%
  static const MessageId kPageMisplaced;     // %file% %page% %other%
  static const MessageId kChecksumMismatch;  // %file% %read% %kept%

  // The message of a file status word (none for 0).
  static const MessageId *ForStatus(unsigned status);
};

#endif  // QF_DB_MSGBT_H_
