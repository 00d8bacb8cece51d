/*
 * Defines the counter-not-found message under the server message subsystem's code.
 */
#include "upgrade/msgupgrade.h"

#include "server/msgserver.h"

constinit const MessageId MsgUpgrade::kNoSuchCounter = {
    MessageCode(kSeverityError, 1, 1, MsgServer::kSubsystem, 460),
    "No such counter '%counter%'."};
