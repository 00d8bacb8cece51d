// Message table of the error reporter and the system error texts (texts and
// codes are fixed: peers and logs match on them).
#ifndef QF_FOUNDATION_MSGREPORTER_H_
#define QF_FOUNDATION_MSGREPORTER_H_

#include "foundation/error.h"

class MsgReporter {
 public:
  // An operating-system error: operation, argument, the system's text.
  static constexpr MessageId kOsError{0x33210001,
                                      "%operation%: %arg%: %errmsg%"};
  // The same with its own placeholder names, so that it can share one error
  // with kOsError (the first value stored under a name wins).
  static constexpr MessageId kOsError2{0x33210009,
                                       "%operation2%: %arg2%: %errmsg2%"};
  // A socket error whose code has a name.
  static constexpr MessageId kNetError{
      0x3326001a, "%operation%: %arg%: %errmsg%, %errstr%"};
  // A socket error in the named range without a name.
  static constexpr MessageId kNetErrorUnknown{
      0x33260004, "%operation%: %arg%: unknown network error %errno%"};
  // A log-file target asked for while no file layer is linked in to write it.
  static constexpr MessageId kLogFileUnsupported{
      MessageCode(kSeverityError, 1, 33, 0, 1001),
      "Log file '%arg%' cannot be used: no log file support is installed."};
};

#endif  // QF_FOUNDATION_MSGREPORTER_H_
