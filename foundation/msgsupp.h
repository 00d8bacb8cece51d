// Message table of the foundation's base messages (texts and codes are
// fixed: peers and logs match on them).
#ifndef QF_FOUNDATION_MSGSUPP_H_
#define QF_FOUNDATION_MSGSUPP_H_

#include "foundation/error.h"

class MsgSupp {
 public:
  // "Required parameter '%arg%' not set!" (fatal, generic 33).
  static const MessageId kRequiredParameter;
};

#endif  // QF_FOUNDATION_MSGSUPP_H_
