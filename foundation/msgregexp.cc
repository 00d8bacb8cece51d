#include "foundation/msgregexp.h"

// Constant-initialised: static initialisers elsewhere may add these messages.
constinit const MessageId MsgRegexp::kRegexpError = {
    MessageCode(kSeverityError, 1, 1, 1, 30),
    "Regular expression error: %text%"};

static_assert(MessageCode(kSeverityError, 1, 1, 1, 30) == 0x3101041e);
