/*
 * Defines the server layer's message ids that msgserver.h declares. Each one pairs a MessageCode
 * with a fixed text. The MessageCode is built from a severity, the argument count, a generic code,
 * the subsystem 6 and a number. The argument count equals the number of %name% placeholders in the
 * text: kLockOrder carries 4 and kLogFileName 0. The raise site fills the placeholders in order
 * through AddArg. ServerLocks does this for kAlreadyLocked, adding the type and then the name for
 * %objType%#%objName%.
 */
#include "server/msgserver.h"

// Constant-initialised: static initialisers elsewhere may add these messages.
constinit const MessageId MsgServer::kNoSeedEndJournal = {
    MessageCode(kSeverityError, 1, 33, MsgServer::kSubsystem, 420),
    "Unable to find end journal in seed state file: %seed%"};

// Raised by ServerLockEntry::Create when the entity name is empty, before any file is touched. Its
// one argument is the lock type.
constinit const MessageId MsgServer::kLockNameNull = {
    MessageCode(kSeverityError, 1, 33, MsgServer::kSubsystem, 430),
    "ServerLock name is null. Lock type is %locktype%."};
// Raised by LockFile when this ServerLocks already holds the same type and name and the type is
// not one of the reference-counted ones. For counted types a repeat lock raises the count instead.
constinit const MessageId MsgServer::kAlreadyLocked = {
    MessageCode(kSeverityFatal, 2, 33, MsgServer::kSubsystem, 431),
    "Resource %objType%#%objName% is already locked!"};
// Raised by FindEntry only when the caller asks for reporting. The second argument is the escaped
// name, not the name as given.
constinit const MessageId MsgServer::kNeverLocked = {
    MessageCode(kSeverityFatal, 2, 33, MsgServer::kSubsystem, 432),
    "Resource %objType%#%objName% was never locked!"};
// The arguments are the type, the name, the refused lock's order and the highest order already
// held. For example, asking for a "clients" lock (order 1) while "meta" (order 3) is held gives
// "clients <name> 1 locked after 3!".
constinit const MessageId MsgServer::kLockOrder = {
    MessageCode(kSeverityFatal, 4, 33, MsgServer::kSubsystem, 433),
    "Server locking failure: %objectType% %objectName% %lockOrder% locked "
    "after %currentLockOrder%!"};

// %type% and %type2% are distinct placeholders, so the text can name two kinds. The argument count
// is 3.
constinit const MessageId MsgServer::kDomainWrongType = {
    MessageCode(kSeverityError, 3, 1, MsgServer::kSubsystem, 450),
    "%name% is a %type%, not a %type2%."};
constinit const MessageId MsgServer::kDomainMissing = {
    MessageCode(kSeverityError, 2, 2, MsgServer::kSubsystem, 34),
    "%type% '%name%' doesn't exist."};
// Unlike kDomainMissing, this message takes a third argument: the command named in the text.
constinit const MessageId MsgServer::kDomainUnknown = {
    MessageCode(kSeverityError, 3, 2, MsgServer::kSubsystem, 35),
    "%type% '%name%' unknown - use '%command%' command to create it."};

constinit const MessageId MsgServer::kNoSuchUpgrade = {
    MessageCode(kSeverityError, 1, 1, MsgServer::kSubsystem, 440),
    "That upgrade function '%funcstr%' does not exist."};

// Each counter message but kCounterNotSet takes the counter's name as its single argument.
// kCounterNotSet adds the current value as a second argument.
constinit const MessageId MsgServer::kCounterNegative = {
    MessageCode(kSeverityError, 1, 1, MsgServer::kSubsystem, 400),
    "Negative value not allowed for counter '%counter%'."};
constinit const MessageId MsgServer::kCounterNonNumeric = {
    MessageCode(kSeverityError, 1, 1, MsgServer::kSubsystem, 401),
    "Non-numeric value not allowed for counter '%counter%'."};
constinit const MessageId MsgServer::kCounterProtected = {
    MessageCode(kSeverityError, 1, 1, MsgServer::kSubsystem, 402),
    "Too dangerous to touch counter '%counter%'."};
constinit const MessageId MsgServer::kCounterNotSet = {
    MessageCode(kSeverityError, 2, 1, MsgServer::kSubsystem, 403),
    "New value for %counterName% not set. Current value is %counterValue%."};
constinit const MessageId MsgServer::kStateFileContent = {
    MessageCode(kSeverityError, 1, 33, MsgServer::kSubsystem, 404),
    "State file %stateFile% has unexpected content."};
// Zero-argument messages such as this one and kLogFileName are raised with no AddArg call at all.
constinit const MessageId MsgServer::kCheckpointForm = {
    MessageCode(kSeverityError, 0, 1, MsgServer::kSubsystem, 405),
    "Checkpoint position is not valid for the current operation!"};

constinit const MessageId MsgServer::kNoSuchConfig = {
    MessageCode(kSeverityError, 1, 1, MsgServer::kSubsystem, 410),
    "No such configuration variable '%config%'."};
// The second argument is the bound that was broken. kConfigBelowMin fills it from %minVal% and
// kConfigAboveMax from %maxVal%.
constinit const MessageId MsgServer::kConfigBelowMin = {
    MessageCode(kSeverityError, 2, 1, MsgServer::kSubsystem, 411),
    "Configurable '%config%' cannot be set to a value less than '%minVal%'."};
constinit const MessageId MsgServer::kConfigAboveMax = {
    MessageCode(kSeverityError, 2, 1, MsgServer::kSubsystem, 412),
    "Configurable '%config%' cannot be set to a value greater than "
    "'%maxVal%'."};
constinit const MessageId MsgServer::kLogFileName = {
    MessageCode(kSeverityError, 0, 1, MsgServer::kSubsystem, 947),
    "Log filename is invalid."};
constinit const MessageId MsgServer::kLogFormat = {
    MessageCode(kSeverityError, 0, 1, MsgServer::kSubsystem, 948),
    "Log format is invalid."};
// %property% names the log setting that was given a non-numeric value.
constinit const MessageId MsgServer::kLogNumeric = {
    MessageCode(kSeverityError, 1, 1, MsgServer::kSubsystem, 949),
    "Log %property% must be numeric."};
constinit const MessageId MsgServer::kLogNoEvents = {
    MessageCode(kSeverityError, 0, 1, MsgServer::kSubsystem, 950),
    "Log captures no events."};
