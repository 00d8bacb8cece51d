// Message table of the file layer (texts and codes are fixed: peers and logs
// match on them). System failures of file operations use
// MsgReporter::kOsError ("%operation%: %arg%: %errmsg%").
#ifndef QF_FOUNDATION_MSGFILE_H_
#define QF_FOUNDATION_MSGFILE_H_

#include "foundation/error.h"

class MsgFile {
 public:
  // A path past the narrow limit while no long-path flag is set (error).
  static const MessageId kFilenameTooLong;
  // The system cannot rename atomically (error).
  static const MessageId kAtomicRenameUnsupported;
  // An append file falls back to copying (info; reported, never left in a
  // caller's error).
  static const MessageId kAtomicRenameFallback;
};

#endif  // QF_FOUNDATION_MSGFILE_H_
