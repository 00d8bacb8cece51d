/*
 * Defines the JSON parse messages. All four share the third and fourth MessageCode fields (36 and
 * 1). The second field follows the placeholders: 0 for the two plain parse failures, 1 for %limit%
 * and 3 for the type mismatch.
 */
#include "foundation/msgjson.h"

// Constant-initialised: static initialisers elsewhere may add these messages.
constinit const MessageId MsgJson::kBadSyntax = {
    MessageCode(kSeverityError, 0, 36, 1, 315),
    "JSON error: parse failed, bad syntax."};
constinit const MessageId MsgJson::kMissingTokens = {
    MessageCode(kSeverityError, 0, 36, 1, 316),
    "JSON error: parse failed, missing tokens."};
constinit const MessageId MsgJson::kTooManyTokens = {
    MessageCode(kSeverityError, 1, 36, 1, 314),
    "JSON error: parse failed, input has too many tokens. Limit is %limit%."};
constinit const MessageId MsgJson::kTokenType = {
    MessageCode(kSeverityError, 3, 36, 1, 312),
    "JSON error: token not expected type. Token number %index% Expected type "
    "%expected% Observed type %observed%."};

// Pins the codes with the fewest and the most placeholders, so a change to MessageCode's packing
// fails the build.
static_assert(MessageCode(kSeverityError, 0, 36, 1, 315) == 0x3024053b);
static_assert(MessageCode(kSeverityError, 3, 36, 1, 312) == 0x33240538);
