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
constinit const MessageId MsgViews::kTemplateOutOfSync = {
    MessageCode(kSeverityFatal, 1, 33, MsgViews::kSubsystem, 816),
    "Stream and template table out of sync for stream %stream%!"};
