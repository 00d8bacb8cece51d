// Message table of the text journal (texts and codes are fixed: logs and
// readers match on them).
//
// Reading errors are fatal, generic 35, in the database engine's subsystem.
// Every reading error also carries the variable "line" (the line of the
// journal text at which it arose), whether or not its text shows it, so that
// a reader of outside text can always say where the text went wrong.
#ifndef QF_DB_MSGJOURNAL_H_
#define QF_DB_MSGJOURNAL_H_

#include "foundation/error.h"

class MsgJournal {
 public:
  // Reading (severity fatal, generic 35).
  static const MessageId kEndOfInput;           // 0x40231001
  static const MessageId kOctetSizeMismatch;    // 0x40231004
  static const MessageId kWordTooBig;           // 0x40231005
  static const MessageId kBadQuoting;           // 0x41231006 %line%
  static const MessageId kBadOpcode;            // 0x41231007 %operation%
  static const MessageId kMissingVersion;       // 0x40231008
  static const MessageId kMissingTable;         // 0x40231009
  static const MessageId kMissingTableVersion;  // 0x4023100a
  // A numeric field that is not a decimal number of its width, and an octets
  // field with a character outside its encoding: without these a damaged
  // field would read as some other value.
  static const MessageId kBadNumber;  // 0x4223100b %value% %line%
  static const MessageId kBadOctets;  // 0x4123100c %line%
  // A NUL byte inside a text: a stored text ends at its first NUL, so two
  // texts that differ only after one would silently become the same value.
  static const MessageId kNulInText;  // 0x4123100e %line%

  // Writing: follows the file layer's own message (fatal, code 0x40000000).
  static const MessageId kUpdateFailed;
  // A journal file of a type word that this build makes no file kind for
  // (error, generic 35).
  static const MessageId kNoFileKind;  // 0x3123100d %type%
};

#endif  // QF_DB_MSGJOURNAL_H_
