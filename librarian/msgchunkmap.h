// Message table of the chunk maps (texts and codes are fixed: logs and
// peers match on them).
#ifndef QF_LIBRARIAN_MSGCHUNKMAP_H_
#define QF_LIBRARIAN_MSGCHUNKMAP_H_

#include "foundation/error.h"

class MsgChunkMap {
 public:
  static constexpr MessageId kFormatError{
      MessageCode(kSeverityFatal, 3, 35, 19, 146),
      "Chunk map format error: '%source%', '%file%', '%error%'"};
};

#endif  // QF_LIBRARIAN_MSGCHUNKMAP_H_
