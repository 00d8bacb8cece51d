// Message table of the regular-expression compiler (texts and codes are
// fixed: logs and configuration checks match on them).
#ifndef QF_FOUNDATION_MSGREGEXP_H_
#define QF_FOUNDATION_MSGREGEXP_H_

#include "foundation/error.h"

class MsgRegexp {
 public:
  // "Regular expression error: %text%"; %text% is one of "NULL argument",
  // "regexp too big", "out of space", "too many ()", "unmatched ()", "junk
  // on end", "internal urp", "?+* follows nothing", "invalid [] range",
  // "unmatched []", "trailing \\", "*+ operand could be empty", "nested *?+".
  static const MessageId kRegexpError;
};

#endif  // QF_FOUNDATION_MSGREGEXP_H_
