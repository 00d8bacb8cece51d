// Message table of the query pipes: the table pipe and its filtering stages,
// the pipe joins and the view-map stages (texts and codes are fixed: logs and
// callers match on them).
//
// The misuse messages are fatal (code 0x40000000): they go onto the
// process-wide Error (DbFatalError) and DbFailAndExit ends the process. The
// map-check refusal is an ordinary error left in the caller's Error; a join
// recognises it by its subsystem and number (Error::FirstMessageIs).
#ifndef QF_DB_MSGDBPIPE_H_
#define QF_DB_MSGDBPIPE_H_

#include "foundation/error.h"

class MsgDbPipe {
 public:
  // Misuse of a pipe (fatal, no arguments).
  // Position on a stage that cannot be positioned.
  static const MessageId kPositionNotAllowed;
  static const MessageId kProbeNotAllowed;  // Probe on a non-probing stage
  static const MessageId kGetIndexNoArray;  // GetIndex on any stage
  static const MessageId kDoubleRelease;    // a table pipe released twice

  // Faults of a key text (fatal).
  static const MessageId kTooManyKeys;       // more than five key pairs
  static const MessageId kIncompatibleKeys;  // %left% %right%: column names

  // A map check rejected more rows than its budget allows (error, code
  // 0x30271048).
  static const MessageId kMapCheckRejected;
};

#endif  // QF_DB_MSGDBPIPE_H_
