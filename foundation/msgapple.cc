/*
 * Defines the AppleSingle/AppleDouble messages. Every code is a MessageCode with only a severity
 * set and its other four fields zero, and none of the texts has a placeholder. kMissingHandler is
 * the one fatal entry; all the others are errors.
 */
#include "foundation/msgapple.h"

// Constant-initialised: static initialisers elsewhere may add these messages.
constinit const MessageId MsgApple::kBadHeader = {
    MessageCode(kSeverityError, 0, 0, 0, 0), "Bad AppleSingle/Double header."};
constinit const MessageId MsgApple::kCorrupted = {
    MessageCode(kSeverityError, 0, 0, 0, 0), "AppleSingle/Double corrupted."};
constinit const MessageId MsgApple::kMissingHandler = {
    MessageCode(kSeverityFatal, 0, 0, 0, 0),
    "Missing AppleSingle/Double handler."};
constinit const MessageId MsgApple::kPrematureEnd = {
    MessageCode(kSeverityError, 0, 0, 0, 0),
    "Premature end of AppleSingle/Double data."};
constinit const MessageId MsgApple::kCannotReadHeader = {
    MessageCode(kSeverityError, 0, 0, 0, 0),
    "Unable to read AppleDouble Header."};
constinit const MessageId MsgApple::kCannotReadData = {
    MessageCode(kSeverityError, 0, 0, 0, 0),
    "Unable to read AppleDouble Data."};
constinit const MessageId MsgApple::kCannotWriteHeader = {
    MessageCode(kSeverityError, 0, 0, 0, 0),
    "Unable to write AppleDouble Header."};

// Pins the bare fatal severity to 0x40000000, so a change to how MessageCode packs its fields
// fails the build.
static_assert(MessageCode(kSeverityFatal, 0, 0, 0, 0) == 0x40000000);
