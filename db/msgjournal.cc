/*
 * Defines the text journal's messages. Reading fixes fatal severity, generic code 35 and the
 * engine's subsystem for the reading errors; kUpdateFailed uses the bare fatal code, and
 * kNoFileKind has an error code of its own.
 */
#include "db/msgjournal.h"

#include "db/msgdb.h"

namespace {

// argc counts the arguments in the text, not the line variable that every reading error also
// carries: kEndOfInput passes 0 and kBadNumber passes 2.
constexpr uint32_t Reading(int argc, int number) {
  return MessageCode(kSeverityFatal, argc, 35, MsgDb::kSubsystem, number);
}

}  // namespace

const MessageId MsgJournal::kEndOfInput{Reading(0, 1),
                                        "End of input in middle of word!"};
const MessageId MsgJournal::kOctetSizeMismatch{Reading(0, 4),
                                               "Octet stream size mismatch!"};
const MessageId MsgJournal::kWordTooBig{Reading(0, 5),
                                        "Word too big for a number!"};
const MessageId MsgJournal::kBadQuoting{
    Reading(1, 6), "Bad quoting in journal file at line %line%!"};
const MessageId MsgJournal::kBadOpcode{
    Reading(1, 7), "Bad opcode '%operation%' journal record!"};
const MessageId MsgJournal::kMissingVersion{
    Reading(0, 8), "Missing version number in journal record!"};
const MessageId MsgJournal::kMissingTable{
    Reading(0, 9), "Missing table name in journal record!"};
const MessageId MsgJournal::kMissingTableVersion{
    Reading(0, 10), "Missing table version in journal record!"};
const MessageId MsgJournal::kBadNumber{
    Reading(2, 11), "Bad number '%value%' in journal file at line %line%!"};
const MessageId MsgJournal::kBadOctets{
    Reading(1, 12), "Bad octet stream in journal file at line %line%!"};
const MessageId MsgJournal::kNulInText{
    Reading(1, 14), "NUL byte in a text in journal file at line %line%!"};

const MessageId MsgJournal::kUpdateFailed{0x40000000,
                                          "Error updating journal file!"};
// Shares the reading errors' generic code, subsystem and number space (it takes 13, between
// kBadOctets and kNulInText), but has error severity, so it is not a fatal reading failure.
const MessageId MsgJournal::kNoFileKind{
    MessageCode(kSeverityError, 1, 35, MsgDb::kSubsystem, 13),
    "No journal file can be made of file type %type% in this build!"};
