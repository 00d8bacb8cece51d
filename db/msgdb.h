// Message table of the database engine (texts and codes are fixed: logs and
// peers match on them), and the path by which the engine's fatal faults end
// the process.
//
// Faults of the static schema and misuse of the engine's classes are not
// errors a caller could handle: the message goes onto one process-wide Error
// and the process-wide error reporter's FailAndExit ends the process with
// status -1 (255).
#ifndef QF_DB_MSGDB_H_
#define QF_DB_MSGDB_H_

#include "foundation/error.h"

class MsgDb {
 public:
  // The database engine's subsystem number in message codes.
  static constexpr int kSubsystem = 4;

  // Packing a negative value into an intv column (error).
  static const MessageId kIntVHighBit;

  // Faults of the static schema (fatal, code 0x40000000).
  static const MessageId kTooManyFields;
  static const MessageId kBadTypeAttr;
  static const MessageId kRecordSize;
  static const MessageId kRecordAttributes;
  static const MessageId kBadAttrOrder;
};

// The process-wide Error that fatal faults of the engine are set on (the
// foundation's ProcessError, made on first use, so static initialisers of the
// schema may raise faults).
Error *DbFatalError();

// Reports *e through the process-wide error reporter and ends the process
// with status -1. e must hold a failure (a fatal message); when it does not,
// the process still ends, so that a fatal path never returns.
[[noreturn]] void DbFailAndExit(Error *e);

#endif  // QF_DB_MSGDB_H_
