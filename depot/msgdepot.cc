/*
 * Message ids the depot map reports. Unlike the others, the missing unload depot is an error and
 * the failed repository rename is only informational. The remaining two are fatal.
 */
#include "depot/msgdepot.h"

constinit const MessageId MsgDepot::kNotInDepotMap = {
    MessageCode(kSeverityFatal, 1, 1, 6, 470),
    "Can't find %depot% in depot map!"};
constinit const MessageId MsgDepot::kNoArchiveMap = {
    MessageCode(kSeverityFatal, 1, 1, 6, 471),
    "Can't map %lbrFile% to archive!"};
constinit const MessageId MsgDepot::kNoUnloadDepot = {
    MessageCode(kSeverityError, 0, 1, 6, 472),
    "No unload depot has been defined for this server."};
constinit const MessageId MsgDepot::kRepoRenameFailed = {
    MessageCode(kSeverityInfo, 1, 1, 6, 473),
    "Failed to rename archive for repo %repo%."};
