// Message table of the stream-view generator. Texts and codes are fixed:
// logs and peers match on them. Two of the generator's own messages carry no
// code at all (unique code 0), as the server has always sent them; tests and
// callers tell them apart by their text.
#ifndef QF_VIEWS_MSGVIEWS_H_
#define QF_VIEWS_MSGVIEWS_H_

#include "foundation/error.h"

class MsgViews {
 public:
  // The data manager's id space.
  static constexpr int kSubsystem = 6;

  // A composition of view maps hit the join limit (argument: the value of
  // "map.joinmax1").
  static const MessageId kJoinMax1;
  // A level of a type string has no stream spec (warning, no code).
  static const MessageId kNoViewSpec;
  // A type string holds no valid flag character (no code).
  static const MessageId kInvalidMapType;
  // A generated view path would pass the 1023-byte limit (no code).
  static const MessageId kViewPathTooLong;

  // Stream templates: %stream% a stream, %change% a change in decimal.
  static const MessageId kStreamDeletedInChange;
  static const MessageId kStreamDeletedAfter;
  static const MessageId kNoStreamAtChange;
  static const MessageId kTemplateOutOfSync;

  // Stream chains: %name% / %stream% / %domain% streams, %client% a client,
  // %change% a change as the change type writes it.
  static const MessageId kMissingInHierarchy;
  static const MessageId kHierarchyLoop;
  static const MessageId kSkippingStreamView;
  static const MessageId kClientUnloadedStream;
  static const MessageId kDomainUnloaded;
  static const MessageId kStreamNoParent;
};

#endif  // QF_VIEWS_MSGVIEWS_H_
