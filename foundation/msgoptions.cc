/*
 * Defines the option-parser messages: too many options is fatal and the rest are errors. The four
 * texts that name an option take it as %option% and have 1 as their second MessageCode field. The
 * two about plain arguments take no placeholder and have 0.
 */
#include "foundation/msgoptions.h"

// Constant-initialised: static initialisers elsewhere may add these messages.
constinit const MessageId MsgOptions::kTooManyOptions = {
    MessageCode(kSeverityFatal, 0, 33, 1, 3), "Too many options on command!"};
constinit const MessageId MsgOptions::kInvalidOption = {
    MessageCode(kSeverityError, 1, 1, 1, 4), "Invalid option: -%option%."};
constinit const MessageId MsgOptions::kNeedsArgument = {
    MessageCode(kSeverityError, 1, 1, 1, 5),
    "Option: -%option% needs argument."};
constinit const MessageId MsgOptions::kNeedsFlagAndArgument = {
    MessageCode(kSeverityError, 1, 1, 1, 23),
    "Option: -%option% needs a flag and an argument."};
constinit const MessageId MsgOptions::kNeedsNonNegativeInteger = {
    MessageCode(kSeverityError, 1, 1, 1, 33),
    "Option: -%option% needs a non-negative integer argument."};
constinit const MessageId MsgOptions::kUnexpectedArguments = {
    MessageCode(kSeverityError, 0, 1, 1, 6), "Unexpected arguments."};
constinit const MessageId MsgOptions::kWrongArgumentCount = {
    MessageCode(kSeverityError, 0, 1, 1, 7),
    "Missing/wrong number of arguments."};
