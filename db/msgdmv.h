// Message table of the metadata column values: the refusals of the scanners
// that read users' and roots' texts into column values, and of the file-type
// parser. Texts and codes are fixed (logs and peers match on them); all are
// errors of generic code 1 in the data-manager id space (subsystem 6).
//
// The repository-name scanner also adds the identifier validator's
// MsgIdentifier::kRevisionChars, which is the same message.
#ifndef QF_DB_MSGDMV_H_
#define QF_DB_MSGDMV_H_

#include "foundation/error.h"

class MsgDmv {
 public:
  // The id space the data manager's messages share.
  static constexpr int kSubsystem = 6;

  // Word scanners: %type% is the type word ("stream type"), %arg% the text.
  static const MessageId kInvalidValue;
  static const MessageId kInvalidChange;
  static const MessageId kInvalidDigest;
  static const MessageId kPortRange;
  static const MessageId kRepoName;
  static const MessageId kStreamStart;
  static const MessageId kStreamFormat;
  static const MessageId kAddWildcards;
  static const MessageId kFileWildcards;

  // The file-type parser; %type% and %arg% are the whole text.
  static const MessageId kInvalidFileType;
  static const MessageId kInvalidFileTypeModifier;
  static const MessageId kOneStorageModifier;
  static const MessageId kBadVersionCount;
  static const MessageId kDisallowedModifier;
  static const MessageId kPartialFileType;
  static const MessageId kAutomaticFileType;
};

#endif  // QF_DB_MSGDMV_H_
