/*
 * Defines the three fatal handle-registry messages. They differ only in the last MessageCode field
 * (5, 6 and 7), and each takes %handle%.
 */
#include "foundation/msghandles.h"

constinit const MessageId MsgHandles::kTooMany = {
    MessageCode(kSeverityFatal, 1, 33, 0, 5), "%handle%: too many handles!"};
constinit const MessageId MsgHandles::kDeleted = {
    MessageCode(kSeverityFatal, 1, 33, 0, 6), "%handle%: deleted handled!"};
constinit const MessageId MsgHandles::kNoSuch = {
    MessageCode(kSeverityFatal, 1, 33, 0, 7), "%handle%: no such handle!"};
static_assert(MessageCode(kSeverityFatal, 1, 33, 0, 5) == 0x41210005);
