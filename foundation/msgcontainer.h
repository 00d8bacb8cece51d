// Message table of the containers (texts and codes are fixed: peers and logs
// match on them).
#ifndef QF_FOUNDATION_MSGCONTAINER_H_
#define QF_FOUNDATION_MSGCONTAINER_H_

#include "foundation/error.h"

class MsgContainer {
 public:
  // "Request too large for server memory (try later?)." (fatal, generic 39).
  static const MessageId kTooLarge;
};

#endif  // QF_FOUNDATION_MSGCONTAINER_H_
