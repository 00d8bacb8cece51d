/*
 * Defines the stream-view generator's message ids. Each is a MessageCode (a severity, an argument
 * count, a further number, a subsystem and a unique number) paired with a text whose %field%
 * placeholders take the arguments callers add, in order. Entries built with 19 in place of
 * kSubsystem take their codes from that other id space, and entries with zeros carry no code.
 */
#include "views/msgviews.h"

constinit const MessageId MsgViews::kJoinMax1 = {
    MessageCode(kSeverityError, 1, 33, MsgViews::kSubsystem, 922),
    "Command exceeded map.joinmax1 size (%joinmax1% bytes).  This length can "
    "be increased by setting the map.joinmax1 configurable."};
constinit const MessageId MsgViews::kNoViewSpec = {
    MessageCode(kSeverityWarning, 0, 0, 0, 0), "no viewspec for index"};
constinit const MessageId MsgViews::kInvalidMapType = {
    MessageCode(kSeverityError, 0, 0, 0, 0),
    "Invalid or  missing map type value"};
// The 1023 is part of the text, not an argument; %path% is the only argument.
constinit const MessageId MsgViews::kViewPathTooLong = {
    MessageCode(kSeverityError, 1, 0, 0, 0),
    "View path '%path%' is longer than 1023 bytes."};
constinit const MessageId MsgViews::kStreamDeletedInChange = {
    MessageCode(kSeverityError, 2, 3, 19, 59),
    "Stream '%stream%' was deleted in change %change%"};
constinit const MessageId MsgViews::kStreamDeletedAfter = {
    MessageCode(kSeverityError, 2, 3, 19, 42),
    "Stream '%stream%' was deleted after change %change%"};
constinit const MessageId MsgViews::kNoStreamAtChange = {
    MessageCode(kSeverityError, 2, 3, MsgViews::kSubsystem, 550),
    "No stream '%stream%' existed at change %change%"};
// The only fatal-severity message in the table.
constinit const MessageId MsgViews::kTemplateOutOfSync = {
    MessageCode(kSeverityFatal, 1, 33, MsgViews::kSubsystem, 816),
    "Stream and template table out of sync for stream %stream%!"};
constinit const MessageId MsgViews::kMissingInHierarchy = {
    MessageCode(kSeverityError, 2, 2, MsgViews::kSubsystem, 575),
    "Missing stream '%name%' in stream hierarchy for '%stream%'."};
// Takes no argument, matching the 0 after the severity.
constinit const MessageId MsgViews::kHierarchyLoop = {
    MessageCode(kSeverityError, 0, 1, MsgViews::kSubsystem, 549),
    "Stream hierarchy in endless loop!"};
constinit const MessageId MsgViews::kSkippingStreamView = {
    MessageCode(kSeverityWarning, 2, 0, 19, 117),
    "Skipping stream view generation for %stream% at change %change%."};
// Both this and kDomainUnloaded take two arguments. kDomainUnloaded's first argument is the domain
// kind, such as the text "Stream" that the branch view passes.
constinit const MessageId MsgViews::kClientUnloadedStream = {
    MessageCode(kSeverityError, 2, 36, MsgViews::kSubsystem, 748),
    "Client %client% cannot be used with unloaded stream %stream%, switch to "
    "another stream or reload it."};
constinit const MessageId MsgViews::kDomainUnloaded = {
    MessageCode(kSeverityError, 2, 36, MsgViews::kSubsystem, 702),
    "%domainType% %domain% has been unloaded, and must be reloaded to be "
    "used."};
constinit const MessageId MsgViews::kStreamNoParent = {
    MessageCode(kSeverityError, 1, 1, MsgViews::kSubsystem, 630),
    "Stream '%name%' has no parent, therefore (command not allowed)."};
