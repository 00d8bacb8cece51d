/*
 * Defines the messages for lock files and for the nested-rename steps. In each code the second
 * MessageCode field equals the number of distinct placeholders in its text: one for %file% or
 * %dir% alone, and two for %file% with %errmsg% or %temp%.
 */
#include "foundation/msgfileutil.h"

// Constant-initialised: static initialisers elsewhere may add these messages.
constinit const MessageId MsgFileUtil::kTooManyLockTries = {
    MessageCode(kSeverityFatal, 1, 1, 0, 1020),
    "Too many trys to get lock %file%."};
// %errmsg% holds the text of the system failure, which is why this entry has two placeholders.
constinit const MessageId MsgFileUtil::kLockUnrecoverable = {
    MessageCode(kSeverityError, 2, 1, 0, 1021),
    "Unrecoverable lock error '%file%' (%errmsg%)."};
constinit const MessageId MsgFileUtil::kRenameToTempFailed = {
    MessageCode(kSeverityError, 1, 1, 0, 1022),
    "Rename of %file% to temporary name failed."};
constinit const MessageId MsgFileUtil::kRenameDirCreateFailed = {
    MessageCode(kSeverityError, 1, 1, 0, 1023),
    "Rename directory creation for %file% failed."};
constinit const MessageId MsgFileUtil::kRenameDirRemoveFailed = {
    MessageCode(kSeverityError, 1, 1, 0, 1024),
    "Rename directory removal for %file% failed."};
constinit const MessageId MsgFileUtil::kRenameDirSearchFailed = {
    MessageCode(kSeverityError, 1, 1, 0, 1025),
    "Rename directory search for %dir% failed."};
constinit const MessageId MsgFileUtil::kRenameDirNotEmpty = {
    MessageCode(kSeverityError, 1, 1, 0, 1026),
    "Rename failed, directory %dir% not empty."};
// Names both the original path and the temporary name that the file still carries.
constinit const MessageId MsgFileUtil::kRenameLeftAtTemp = {
    MessageCode(kSeverityError, 2, 1, 0, 1027),
    "Rename failed: %file% is kept as %temp%."};
