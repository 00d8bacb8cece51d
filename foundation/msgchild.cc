#include "foundation/msgchild.h"

// Constant-initialised: static initialisers elsewhere may add these messages.
constinit const MessageId MsgChild::kMissingCommand = {
    MessageCode(kSeverityFatal, 0, 33, 1, 455), "Missing command!"};
static_assert(MessageCode(kSeverityFatal, 0, 33, 1, 455) == 0x402105c7);
