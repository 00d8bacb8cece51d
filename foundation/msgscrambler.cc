/*
 * Defines the single fatal message for bad parameters passed to the scrambler.
 */
#include "foundation/msgscrambler.h"

constinit const MessageId MsgScrambler::kBadParameters = {
    MessageCode(kSeverityFatal, 0, 33, 1, 22),
    "Bad parameters passed to mangler!"};
static_assert(MessageCode(kSeverityFatal, 0, 33, 1, 22) == 0x40210416);
