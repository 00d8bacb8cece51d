// Message table of the tables and table cursors (texts are fixed: logs and
// callers match on them). Every message that concerns one table names it in
// %table% (its display name when it has one); the op messages of row data
// name the operation in %op% ("get", "del" or "scan") and the unknown version
// byte in %level%.
//
// All are severity fatal (4) with the generic code 33, the database engine's
// subsystem (MsgDb::kSubsystem) and numbers from 100 on.
#ifndef QF_DB_MSGDBTABLE_H_
#define QF_DB_MSGDBTABLE_H_

#include "foundation/error.h"

class MsgDbTable {
 public:
  // An operation was handed an Error that already holds an error.
  static const MessageId kErrorAlreadySet;

  // Open.
  static const MessageId kOpenError;          // %table%
  static const MessageId kCaseOrderMismatch;  // no arguments

  // Lock.
  static const MessageId kRecursiveLock;  // %table%
  static const MessageId kLockError;      // %table%

  // Row operations.
  static const MessageId kGetNoReadLock;       // %table%
  static const MessageId kGenerationRepeated;  // no arguments
  static const MessageId kGetError;            // %table%
  static const MessageId kFormatRange;         // no arguments
  static const MessageId kFormatUnsupported;   // %op% %table% %level%
  static const MessageId kPutNoWriteLock;      // %table%
  static const MessageId kKeyTooLong;          // no arguments
  static const MessageId kWriteError;          // %table%
  static const MessageId kDelNoWriteLock;      // %table%
  static const MessageId kDeleteError;         // %table%
  static const MessageId kScanNoReadLock;      // %table%
  static const MessageId kScanError;           // %table%

  // Stored data that cannot be read back: a value cut short or malformed, or
  // a data part without its version byte.
  static const MessageId kRecordDamaged;  // %op% %table%
  // A scan that kept meeting pages newer than the meta page.
  static const MessageId kScanRetries;  // %table% %retries%
  // A case stamp outside 1 to 3 in a table file's header.
  static const MessageId kBadCaseStamp;  // %table% %stamp%
  // A put into a table whose file is absent and was not made at the open
  // level (read-only, retired, or a partition without its directory).
  static const MessageId kPutNoFile;  // %table%
};

#endif  // QF_DB_MSGDBTABLE_H_
