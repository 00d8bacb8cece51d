// Message table of the server layer: the server environment, the entity
// lock files and the upgrade runner. Texts and codes are fixed: logs,
// scripts and peers match on them.
#ifndef QF_SERVER_MSGSERVER_H_
#define QF_SERVER_MSGSERVER_H_

#include "foundation/error.h"

class MsgServer {
 public:
  // The server layer's subsystem number in message codes.
  static constexpr int kSubsystem = 6;

  // Server environment.
  static const MessageId kNoSeedEndJournal;

  // Entity lock files.
  static const MessageId kLockNameNull;
  static const MessageId kAlreadyLocked;
  static const MessageId kNeverLocked;
  static const MessageId kLockOrder;

  // Counters and state files.
  static const MessageId kCounterNegative;
  static const MessageId kCounterNonNumeric;
  static const MessageId kCounterProtected;
  static const MessageId kCounterNotSet;
  static const MessageId kStateFileContent;
  static const MessageId kCheckpointForm;

  // Configurables.
  static const MessageId kNoSuchConfig;
  static const MessageId kConfigBelowMin;
  static const MessageId kConfigAboveMax;
  static const MessageId kLogFileName;
  static const MessageId kLogFormat;
  static const MessageId kLogNumeric;
  static const MessageId kLogNoEvents;

  // Domains.
  static const MessageId kDomainWrongType;
  static const MessageId kDomainMissing;
  static const MessageId kDomainUnknown;

  // Upgrade runner.
  static const MessageId kNoSuchUpgrade;
};

#endif  // QF_SERVER_MSGSERVER_H_
