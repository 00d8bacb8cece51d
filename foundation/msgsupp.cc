#include "foundation/msgsupp.h"

// Constant-initialised: static initialisers elsewhere may add these messages.
constinit const MessageId MsgSupp::kRequiredParameter = {
    MessageCode(kSeverityFatal, 1, 33, 1, 9),
    "Required parameter '%arg%' not set!"};

static_assert(MessageCode(kSeverityFatal, 1, 33, 1, 9) == 0x41210409);
