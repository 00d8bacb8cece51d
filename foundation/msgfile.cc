/*
 * Defines the file-layer messages. The first two are built with MessageCode, while the fallback
 * notice is written as a raw number that is checked below.
 */
#include "foundation/msgfile.h"

// Constant-initialised: static initialisers elsewhere may add these messages.
constinit const MessageId MsgFile::kFilenameTooLong = {
    MessageCode(kSeverityError, 3, 1, 0, 1010),
    "Filename '%filename%' is length %actual% which exceeds the internal "
    "length limit of %maxlen%."};
constinit const MessageId MsgFile::kAtomicRenameUnsupported = {
    MessageCode(kSeverityError, 0, 1, 0, 1011),
    "The filesys.atomic.rename configuration is not supported on this "
    "release of Windows."};
constinit const MessageId MsgFile::kAtomicRenameFallback = {
    0x1001001c,
    "Atomic rename not supported on %file%, fall back to copy truncate."};

// Ties the raw code of kAtomicRenameFallback to an info-severity MessageCode, so the two spellings
// cannot drift apart.
static_assert(MessageCode(kSeverityInfo, 0, 1, 0, 28) == 0x1001001c);
