// Message table of form definitions, form text and the data providers behind
// forms. Texts and codes are fixed (logs and peers match on them).
//
// Form and lexer messages are errors of generic code 1 in id space 4; the
// missing-built-in-field message (generic 33, id space 19) is shared with
// spec field maps, whose other messages live in id spaces 6 and 19. The two
// fatal faults of the provider base carry a code that is fatal and otherwise 0.
#ifndef QF_SERVER_MSGSPEC_H_
#define QF_SERVER_MSGSPEC_H_

#include "foundation/error.h"

class MsgSpec {
 public:
  // %field% is a field's tag; %text% a select field's "/"-separated values.
  static const MessageId kTooManyEntries;
  static const MessageId kNotOneOf;
  static const MessageId kWrongWordCount;
  static const MessageId kMissingRequired;
  static const MessageId kNoNumberedField;
  static const MessageId kUnknownField;
  // Descriptor parsing: %type% / %option% is the word that was not known.
  static const MessageId kUnknownType;
  static const MessageId kUnknownOption;
  // Form text: %value% is the offending text, %line% a line number.
  static const MessageId kSyntaxError;
  static const MessageId kErrorAtLine;
  static const MessageId kNoEndQuote;

  static const MessageId kMissingBuiltinField;

  // Spec types and field maps. %type% is a spec type's index or name,
  // %text% an internal fault's description, %key% a spec name.
  static const MessageId kUnknownSpecType;
  static const MessageId kInternalError;
  static const MessageId kTemplateUnusable;
  static const MessageId kNewFieldCode;

  // Old LDAP configuration spec files.
  static const MessageId kLdapDirPermissions;

  // Misuse of a data provider that does not supply or take words.
  static const MessageId kGetCalled;
  static const MessageId kSetCalled;
};

#endif  // QF_SERVER_MSGSPEC_H_
