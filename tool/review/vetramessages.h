// The code-review merger's message ids and texts.
#ifndef QF_TOOL_REVIEW_VETRAMESSAGES_H_
#define QF_TOOL_REVIEW_VETRAMESSAGES_H_

#include "foundation/error.h"

// Each id pairs a code from MessageCode, all in Vetra subsystem 18 under the number noted beside
// it, with a text whose %name% fields name its arguments. The numbers skip 303, and only
// kMissingArchivesDir is fatal.
struct VetraMessages {
  static const MessageId kMissingKeyDefinition;    // 300
  static const MessageId kMissingIndexDefinition;  // 301
  static const MessageId kJsonParseError;          // 302
  static const MessageId kNoIndexRelocator;        // 304
  static const MessageId kUnexpectedStatistic;     // 305
  static const MessageId kUnhandledData;           // 306
  static const MessageId kMissingArchivesDir;      // 307
  static const MessageId kUnsafeArchivePath;       // 308
  static const MessageId kKeyWithoutNumber;        // 309
  static const MessageId kKeyMeetsMerged;          // 310
  static const MessageId kAttachmentMeets;         // 311
};

#endif  // QF_TOOL_REVIEW_VETRAMESSAGES_H_
