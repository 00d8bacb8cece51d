/*
 * Defines the metadata value messages, all errors with generic code 1 in subsystem 6. The word
 * scanners' entries take numbers 960 to 968 and the file-type parser's entries take 970 to 976.
 */
#include "db/msgdmv.h"

namespace {

// Severity, generic code and subsystem are fixed here, so changing any of them moves every code in
// the table.
constexpr uint32_t Code(int argc, int number) {
  return MessageCode(kSeverityError, argc, 1, MsgDmv::kSubsystem, number);
}

}  // namespace

// Constant-initialised: the schema's static initialisers may scan values.
constinit const MessageId MsgDmv::kInvalidValue = {Code(2, 960),
                                                   "Invalid %type% '%arg%'."};
// constinit makes the compiler reject any initialiser it cannot evaluate at compile time, so Code
// must stay constexpr.
constinit const MessageId MsgDmv::kInvalidChange = {
    Code(1, 961), "Invalid changelist number '%change%'."};
constinit const MessageId MsgDmv::kInvalidDigest = {
    Code(1, 962), "Invalid digest string '%digest%'."};
constinit const MessageId MsgDmv::kPortRange = {
    Code(0, 963), "Port numbers must be in the range 1 to 65535."};
constinit const MessageId MsgDmv::kRepoName = {
    Code(1, 964),
    "Repo name '%repo%' invalid. Specify name as //depot/repo/name."};
constinit const MessageId MsgDmv::kStreamStart = {
    Code(1, 965), "Stream '%stream%' must begin with '%'//'%'."};
constinit const MessageId MsgDmv::kStreamFormat = {
    Code(1, 966),
    "Stream '%stream%' is not the correct format of '//depotname/string'"};
// The text spans two lines through its embedded newline and takes no argument, unlike
// kFileWildcards, which names the file.
constinit const MessageId MsgDmv::kAddWildcards = {
    Code(0, 967),
    "Can't add filenames with wildcards [@#%*] in them.\n"
    "Use -f option to force add."};
constinit const MessageId MsgDmv::kFileWildcards = {
    Code(1, 968), "The file named '%filename%' contains wildcards [@#%*]."};

constinit const MessageId MsgDmv::kInvalidFileType = {
    Code(1, 970), "Invalid file type '%type%'; see '%'zq help filetypes'%'."};
constinit const MessageId MsgDmv::kInvalidFileTypeModifier = {
    Code(1, 971),
    "Invalid file type modifier on '%arg%'; see '%'zq help filetypes'%'."};
constinit const MessageId MsgDmv::kOneStorageModifier = {
    Code(1, 972),
    "Only one storage modifier +C +D +F or +S allowed on '%arg%'."};
// The allowed counts are written into the text itself; only %count% is filled in.
constinit const MessageId MsgDmv::kBadVersionCount = {
    Code(1, 973),
    "Bad version count '+S%count%', only values 1-10,16,32,64,128,256,512 "
    "allowed."};
// Two arguments: %option% is the refused modifier and %arg% is the whole type text.
constinit const MessageId MsgDmv::kDisallowedModifier = {
    Code(2, 974),
    "Disallowed modifier (%option%) on '%arg%'; see '%'zq help filetypes'%'."};
constinit const MessageId MsgDmv::kPartialFileType = {
    Code(0, 975), "A partial file type is not allowed here."};
constinit const MessageId MsgDmv::kAutomaticFileType = {
    Code(0, 976), "Automatic type detection is not allowed here."};
