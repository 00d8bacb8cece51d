// Message table of the graph objects and their cache (the graph
// subsystem's id space). Texts and codes are fixed: logs and peers match on
// them.
#ifndef QF_VIEWS_MSGGRAPH_H_
#define QF_VIEWS_MSGGRAPH_H_

#include "foundation/error.h"

class MsgGraph {
 public:
  static constexpr int kSubsystem = 16;

  // %line% the person text.
  static const MessageId kEmailStartNotFound;
  static const MessageId kEmailEndNotFound;
  static const MessageId kDateNotFound;
  // %sha% the tree id, %offset% the position in its data.
  static const MessageId kTreeEofMode;
  static const MessageId kTreeEofName;
  static const MessageId kTreeEofSha;
  // %sha% a tree that lies within itself.
  static const MessageId kTreeContainsItself;
  // %sha% an abbreviated id as 40 hex digits.
  static const MessageId kCommitPrefixNotUnique;
  static const MessageId kTreePrefixNotUnique;
  static const MessageId kTagPrefixNotUnique;

  // Reference counts: %sha% an object id, %state% the stored state.
  static const MessageId kNoSuchObject;
  static const MessageId kRefcountInProgress;
};

#endif  // QF_VIEWS_MSGGRAPH_H_
