// Message table of the file utilities and the directory operations of the
// file layer (texts and codes are fixed: peers and logs match on them).
// System failures use MsgReporter::kOsError ("%operation%: %arg%: %errmsg%").
#ifndef QF_FOUNDATION_MSGFILEUTIL_H_
#define QF_FOUNDATION_MSGFILEUTIL_H_

#include "foundation/error.h"

class MsgFileUtil {
 public:
  // A lock file stayed held for every attempt (fatal).
  static const MessageId kTooManyLockTries;
  // Creating a lock file failed for a reason other than its existence
  // (error); %errmsg% is the formatted failure.
  static const MessageId kLockUnrecoverable;
  // The nested-rename steps (all errors).
  static const MessageId kRenameToTempFailed;
  static const MessageId kRenameDirCreateFailed;
  static const MessageId kRenameDirRemoveFailed;
  static const MessageId kRenameDirSearchFailed;
  static const MessageId kRenameDirNotEmpty;
  static const MessageId kRenameLeftAtTemp;
};

#endif  // QF_FOUNDATION_MSGFILEUTIL_H_
