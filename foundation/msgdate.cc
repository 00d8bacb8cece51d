/*
 * Defines the invalid-date error, whose text takes the date as %date%.
 */
#include "foundation/msgdate.h"

constinit const MessageId MsgDate::kInvalidDate = {
    MessageCode(kSeverityError, 1, 1, 1, 2), "Invalid date '%date%'."};
static_assert(MessageCode(kSeverityError, 1, 1, 1, 2) == 0x31010402);
