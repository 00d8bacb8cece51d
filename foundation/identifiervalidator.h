// Decides which names (of users, clients, depots, paths, ...) the server
// accepts. The caller picks the rules with a flag word; the first rule the
// name breaks is added to the Error, with the whole name as %id%.
//
//   IdentifierValidator(name).Check(IdentifierValidator::kPaths, e);
//
// With kBlankToUnderscore the validator writes "_" over white space in the
// name itself, so the name must then lie in writable storage (a StrBuf).
//
// Thread rules: no shared state; only the tunable "dm.maxkey" is read.
#ifndef QF_FOUNDATION_IDENTIFIERVALIDATOR_H_
#define QF_FOUNDATION_IDENTIFIERVALIDATOR_H_

#include "foundation/error.h"
#include "foundation/strbuf.h"

class IdentifierValidator {
 public:
  // Rule flag bits.
  enum Rule : int {
    kBlankToUnderscore = 0x0001,  // white space becomes "_" in place
    kAllowEmpty = 0x0002,
    kPaths = 0x0004,           // "/" accepted, with the path checks
    kAnySlash = 0x0008,        // with kPaths: "/" without the path checks
    kRevisionChars = 0x0010,   // "@" and "#" accepted
    kWildcards = 0x0020,       // "*" and "..." accepted
    kDashAndNumeric = 0x0040,  // initial "-" and purely numeric names
    kLengthOnly = 0x0080,      // as the whole flag word: only the length
    kNoDoublePercent = 0x0100,
    kNoComma = 0x0200,
    kNoPercent = 0x0400,
    kNumeric = 0x0800,       // purely numeric names accepted
    kEmbeddedNull = 0x1000,  // embedded NUL bytes accepted
    kNoWhitespace = 0x2000,
    kNoEquals = 0x4000,
  };

  // name is borrowed: it must outlive the validator.
  explicit IdentifierValidator(const StrPtr &name) : name_(name) {}

  // Adds the first rule broken, if any. A null directory ("//" inside a
  // path) is added without ending the check.
  void Validate(int flags, Error *e);
  void Check(int flags, Error *e) { Validate(flags, e); }

 private:
  StrPtr name_;
};

#endif  // QF_FOUNDATION_IDENTIFIERVALIDATOR_H_
