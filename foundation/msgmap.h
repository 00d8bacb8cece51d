// Message table of the view-mapping engine (path patterns, view maps and
// their joins). Texts and codes are fixed: peers and logs match on them.
#ifndef QF_FOUNDATION_MSGMAP_H_
#define QF_FOUNDATION_MSGMAP_H_

#include "foundation/error.h"

class MsgMap {
 public:
  // "Only three %'...'% permitted in '%arg%'." (0x31011023)
  static const MessageId kOnlyThreeDots;
  // "Too many %'*'%'s in '%arg%'." (0x31011024)
  static const MessageId kTooManyStars;
  // "Duplicate wildcards in '%arg%'." (0x31011025)
  static const MessageId kDuplicateWildcards;
  // "Senseless juxtaposition of wildcards in '%arg%'." (0x3127104a)
  static const MessageId kJuxtaposedWildcards;
  // "Excessive combinations of wildcards in path and maps." (0x3027104f)
  static const MessageId kTooManyWildcards;
  // "Excessive combinations of wildcard %'...'% in path and maps."
  // (0x30271049): the empty reason of a join that was abandoned.
  static const MessageId kJoinTooLarge;
};

#endif  // QF_FOUNDATION_MSGMAP_H_
