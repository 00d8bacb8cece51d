/*
 * Defines the single container message, a fatal code whose text takes no placeholder.
 */
#include "foundation/msgcontainer.h"

constinit const MessageId MsgContainer::kTooLarge = {
    MessageCode(kSeverityFatal, 0, 39, 4, 33),
    "Request too large for server memory (try later?)."};
static_assert(MessageCode(kSeverityFatal, 0, 39, 4, 33) == 0x40271021);
