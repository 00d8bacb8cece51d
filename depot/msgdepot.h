// Message table of the depot map. Texts and codes are fixed: logs and
// scripts match on them.
#ifndef QF_DEPOT_MSGDEPOT_H_
#define QF_DEPOT_MSGDEPOT_H_

#include "foundation/error.h"

class MsgDepot {
 public:
  static const MessageId kNotInDepotMap;    // %depot%
  static const MessageId kNoArchiveMap;     // %lbrFile%
  static const MessageId kNoUnloadDepot;
  static const MessageId kRepoRenameFailed;  // %repo%
};

#endif  // QF_DEPOT_MSGDEPOT_H_
