#include "server/msgserver.h"

// Constant-initialised: static initialisers elsewhere may add these messages.
constinit const MessageId MsgServer::kNoSeedEndJournal = {
    MessageCode(kSeverityError, 1, 33, MsgServer::kSubsystem, 420),
    "Unable to find end journal in seed state file: %seed%"};

constinit const MessageId MsgServer::kLockNameNull = {
    MessageCode(kSeverityError, 1, 33, MsgServer::kSubsystem, 430),
    "ServerLock name is null. Lock type is %locktype%."};
constinit const MessageId MsgServer::kAlreadyLocked = {
    MessageCode(kSeverityFatal, 2, 33, MsgServer::kSubsystem, 431),
    "Resource %objType%#%objName% is already locked!"};
constinit const MessageId MsgServer::kNeverLocked = {
    MessageCode(kSeverityFatal, 2, 33, MsgServer::kSubsystem, 432),
    "Resource %objType%#%objName% was never locked!"};
constinit const MessageId MsgServer::kLockOrder = {
    MessageCode(kSeverityFatal, 4, 33, MsgServer::kSubsystem, 433),
    "Server locking failure: %objectType% %objectName% %lockOrder% locked "
    "after %currentLockOrder%!"};

constinit const MessageId MsgServer::kNoSuchUpgrade = {
    MessageCode(kSeverityError, 1, 1, MsgServer::kSubsystem, 440),
    "That upgrade function '%funcstr%' does not exist."};
constinit const MessageId MsgServer::kUpgradeNotBuilt = {
    MessageCode(kSeverityError, 1, 1, MsgServer::kSubsystem, 441),
    "Upgrade step %name% is not available in this build."};
