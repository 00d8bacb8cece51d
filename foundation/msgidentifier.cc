/*
 * Defines one error for each form of name the identifier validator rejects. All but kWhitespace
 * and kEquals share the MessageCode fields 1 and 6 and differ only in the last field. Every text
 * that contains %id% has 1 in the second field, and the two without %id% have 0.
 */
#include "foundation/msgidentifier.h"

// Constant-initialised: static initialisers elsewhere may add these messages.
// The text of kTooLong names 1024 whatever "dm.maxkey" says.
constinit const MessageId MsgIdentifier::kTooLong = {
    MessageCode(kSeverityError, 0, 1, 6, 3),
    "Identifiers too long.  Must not be longer than 1024 bytes of UTF-8."};
// Takes the whole name as %id%; the 1 in the second field matches that single placeholder, as in
// every entry below that has %id%.
constinit const MessageId MsgIdentifier::kInitialDash = {
    MessageCode(kSeverityError, 1, 1, 6, 4),
    "Initial dash character not allowed in '%id%'."};
// The text has no placeholder, so the second field is 0.
constinit const MessageId MsgIdentifier::kEmpty = {
    MessageCode(kSeverityError, 0, 1, 6, 5), "Empty identifier not allowed."};
constinit const MessageId MsgIdentifier::kNonPrintable = {
    MessageCode(kSeverityError, 1, 1, 6, 6),
    "Non-printable characters not allowed in '%id%'."};
// This entry and kEquals use field 19 where the others use 6.
constinit const MessageId MsgIdentifier::kWhitespace = {
    MessageCode(kSeverityError, 1, 1, 19, 44),
    "Whitespace characters not allowed in '%id%'."};
constinit const MessageId MsgIdentifier::kRevisionChars = {
    MessageCode(kSeverityError, 1, 1, 6, 7),
    "Revision chars (@, #) not allowed in '%id%'."};
constinit const MessageId MsgIdentifier::kSlashes = {
    MessageCode(kSeverityError, 1, 1, 6, 8),
    "Slashes (/) not allowed in '%id%'."};
constinit const MessageId MsgIdentifier::kNullDirectory = {
    MessageCode(kSeverityError, 1, 1, 6, 9),
    "Null directory (//) not allowed in '%id%'."};
constinit const MessageId MsgIdentifier::kRelativePath = {
    MessageCode(kSeverityError, 1, 1, 6, 10),
    "Relative paths (., ..) not allowed in '%id%'."};
// The literal holds four percent signs before x; they are not a placeholder name.
constinit const MessageId MsgIdentifier::kWildcards = {
    MessageCode(kSeverityError, 1, 1, 6, 11),
    "Wildcards (*, %%%%x, ...) not allowed in '%id%'."};
constinit const MessageId MsgIdentifier::kPercent = {
    MessageCode(kSeverityError, 1, 1, 6, 642),
    "Percent character not allowed in '%id%'."};
constinit const MessageId MsgIdentifier::kCommas = {
    MessageCode(kSeverityError, 1, 1, 6, 485),
    "Commas (,) not allowed in '%id%'."};
constinit const MessageId MsgIdentifier::kEquals = {
    MessageCode(kSeverityError, 1, 1, 19, 45),
    "Equals character not allowed in '%id%'."};
constinit const MessageId MsgIdentifier::kPurelyNumeric = {
    MessageCode(kSeverityError, 1, 1, 6, 12),
    "Purely numeric name not allowed - '%id%'."};
constinit const MessageId MsgIdentifier::kEmbeddedNull = {
    MessageCode(kSeverityError, 1, 1, 6, 749),
    "Embedded null bytes not allowed - '%id%'."};

// These pin the codes built from unusual fields: the one with no placeholder, the two in field 19,
// and the three whose last field is above 255. A change to MessageCode's packing then fails the
// build.
static_assert(MessageCode(kSeverityError, 0, 1, 6, 3) == 0x30011803);
static_assert(MessageCode(kSeverityError, 1, 1, 19, 44) == 0x31014c2c);
static_assert(MessageCode(kSeverityError, 1, 1, 6, 642) == 0x31011a82);
static_assert(MessageCode(kSeverityError, 1, 1, 6, 485) == 0x310119e5);
static_assert(MessageCode(kSeverityError, 1, 1, 19, 45) == 0x31014c2d);
static_assert(MessageCode(kSeverityError, 1, 1, 6, 749) == 0x31011aed);
