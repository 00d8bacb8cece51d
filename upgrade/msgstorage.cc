/*
 * Defines the storage upgrade's message ids, each pairing a MessageCode (severity, numbers and the
 * MsgStorage subsystem) with a text whose %name% fields are filled from arguments. In each code,
 * the second number matches how many %name% fields its text has, from 1 for kLogFailed to 4 for
 * kDigestFailed.
 */
#include "upgrade/msgstorage.h"

constinit const MessageId MsgStorage::kPhaseProblem = {
    MessageCode(kSeverityInfo, 2, 35, MsgStorage::kSubsystem, 28),
    "The storage upgrade phase %num% has detected a problem. View the file "
    "\"%errorfile%\" in the server root for details."};
constinit const MessageId MsgStorage::kInvalidLbrField = {
    MessageCode(kSeverityFatal, 3, 35, MsgStorage::kSubsystem, 29),
    "Revision %file%#%rev% from table %tbl% has at least one invalid lbr "
    "field."};
constinit const MessageId MsgStorage::kNoLbrFile = {
    MessageCode(kSeverityFatal, 2, 35, MsgStorage::kSubsystem, 30),
    "Unable to find librarian file for revision %file%#%rev%."};
constinit const MessageId MsgStorage::kDigestFailed = {
    MessageCode(kSeverityFatal, 4, 35, MsgStorage::kSubsystem, 95),
    "Failed to create digest for revision %file%#%rev%. Archive %lbrfile% "
    "%lbrrev%"};
// Info severity, unlike the fatal digest failure above it.
constinit const MessageId MsgStorage::kDigestSkipped = {
    MessageCode(kSeverityInfo, 2, 35, MsgStorage::kSubsystem, 96),
    "Skipped generating digest for %file%#%rev%."};
constinit const MessageId MsgStorage::kLogFailed = {
    MessageCode(kSeverityFatal, 1, 35, MsgStorage::kSubsystem, 97),
    "The storage upgrade could not write its problem log \"%errorfile%\": "
    "the problems it found are not all recorded."};
