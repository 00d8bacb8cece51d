// Message table of the storage upgrade. Texts and codes are fixed: the
// problem log and the server's log are read by people and scripts.
#ifndef QF_UPGRADE_MSGSTORAGE_H_
#define QF_UPGRADE_MSGSTORAGE_H_

#include "foundation/error.h"

class MsgStorage {
 public:
  static constexpr int kSubsystem = 18;

  static const MessageId kPhaseProblem;     // %num% %errorfile%
  static const MessageId kInvalidLbrField;  // %file% %rev% %tbl%
  static const MessageId kNoLbrFile;        // %file% %rev%
  static const MessageId kDigestFailed;     // %file% %rev% %lbrfile% %lbrrev%
  static const MessageId kDigestSkipped;    // %file% %rev%
  static const MessageId kLogFailed;        // %errorfile%
};

#endif  // QF_UPGRADE_MSGSTORAGE_H_
