/*
 * Defines the pipe messages. The misuse and key faults share the bare fatal code 0x40000000, while
 * the map-check refusal alone gets a full error code from MessageCode.
 */
#include "db/msgdbpipe.h"

#include "db/msgdb.h"

const MessageId MsgDbPipe::kPositionNotAllowed{
    0x40000000, "Position against non-positionable pipe!"};
const MessageId MsgDbPipe::kProbeNotAllowed{0x40000000,
                                            "Probe against non-probing pipe!"};
const MessageId MsgDbPipe::kGetIndexNoArray{
    0x40000000, "GetIndex() call without an array!"};
const MessageId MsgDbPipe::kDoubleRelease{0x40000000,
                                          "Double DbPipeDb::Release()!"};
const MessageId MsgDbPipe::kTooManyKeys{0x40000000, "Too many keys!"};
const MessageId MsgDbPipe::kIncompatibleKeys{
    0x40000000, "Keys %left% %right% have incompatible base types!"};

const MessageId MsgDbPipe::kMapCheckRejected{
    MessageCode(kSeverityError, 0, 39, MsgDb::kSubsystem, 72),
    "%'MapCheck'% rejected too many rows."};

// Checked at compile time, so any change to MessageCode or to the refusal's fields that would move
// the code that joins and logs recognise fails the build.
static_assert(MessageCode(kSeverityError, 0, 39, MsgDb::kSubsystem, 72) ==
                  0x30271048,
              "the map-check refusal keeps its published code");
