// Message table of the password scrambler (texts and codes are fixed: peers
// and logs match on them).
#ifndef QF_FOUNDATION_MSGSCRAMBLER_H_
#define QF_FOUNDATION_MSGSCRAMBLER_H_

#include "foundation/error.h"

class MsgScrambler {
 public:
  // "Bad parameters passed to mangler!" (fatal, generic 33).
  static const MessageId kBadParameters;
};

#endif  // QF_FOUNDATION_MSGSCRAMBLER_H_
