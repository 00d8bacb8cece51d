// Message table of the quillfuse program's entry point (texts and codes are
// fixed: scripts and users match on them).
#ifndef QF_TOOL_MSGQUILLFUSE_H_
#define QF_TOOL_MSGQUILLFUSE_H_

#include "foundation/error.h"

class MsgQuillfuse {
 public:
  // The usage text: an info message that carries nothing but its severity,
  // so that reporting it never counts as a failure.
  static const MessageId kUsage;
  // A table rule names a column its table lacks: one message for each of
  // the 19 renumbering suffixes, the suffix written into its text, so that
  // the messages of several missing columns in one error each name their
  // own (the arguments of an error's messages share one set of names).
  static const MessageId kNoRenumberField[19];

  // An option whose work is not part of this build; refused before any
  // root is opened, since a run never ignores an option.
  static const MessageId kOptionNotAvailable;

  // Opening the roots and loading the counters.
  static const MessageId kOutputHasDatabase;
  static const MessageId kMissingChangeCounters;

  // The renumbering trees.
  static const MessageId kTreeDuplicateKey;
  static const MessageId kTreeCannotRotate;
  static const MessageId kTreeAlreadyBalanced;
  static const MessageId kTreeBadIterator;

  // Missing mappings: warnings, so that the row is rejected and the run goes
  // on.
  static const MessageId kNoChangeMapping;
  static const MessageId kNoJobMapping;
  static const MessageId kNoTraitLotMapping;
};

#endif  // QF_TOOL_MSGQUILLFUSE_H_
