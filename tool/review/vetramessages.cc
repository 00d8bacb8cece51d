#include "tool/review/vetramessages.h"

namespace {
constexpr int kVetraSubsystem = 18;
}  // namespace

// 302 keeps its unbalanced quote: the text is what users have always seen.
constinit const MessageId VetraMessages::kMissingKeyDefinition = {
    MessageCode(kSeverityWarning, 1, 1, kVetraSubsystem, 300),
    "Missing Vetra Key definition: '%key%'"};
constinit const MessageId VetraMessages::kMissingIndexDefinition = {
    MessageCode(kSeverityWarning, 1, 1, kVetraSubsystem, 301),
    "Missing Vetra Index definition: '%index%'"};
constinit const MessageId VetraMessages::kJsonParseError = {
    MessageCode(kSeverityWarning, 2, 1, kVetraSubsystem, 302),
    "JSON parse error in key: '%key%' : '%detail%"};
constinit const MessageId VetraMessages::kNoIndexRelocator = {
    MessageCode(kSeverityWarning, 1, 1, kVetraSubsystem, 304),
    "No relocator for index: '%index%'"};
constinit const MessageId VetraMessages::kUnexpectedStatistic = {
    MessageCode(kSeverityWarning, 1, 1, kVetraSubsystem, 305),
    "Unexpected statistic: '%stat%'"};
constinit const MessageId VetraMessages::kUnhandledData = {
    MessageCode(kSeverityWarning, 2, 1, kVetraSubsystem, 306),
    "Unhandled data in %system% : '%data%'"};
constinit const MessageId VetraMessages::kMissingArchivesDir = {
    MessageCode(kSeverityFatal, 1, 1, kVetraSubsystem, 307),
    "Missing Archives directory: '%dir%'"};
// An archive path of a source row that leaves the attachments directory.
constinit const MessageId VetraMessages::kUnsafeArchivePath = {
    MessageCode(kSeverityWarning, 1, 1, kVetraSubsystem, 308),
    "Unsafe attachment archive path: '%path%'"};
// A right-side key whose suffix holds no record number to move.
constinit const MessageId VetraMessages::kKeyWithoutNumber = {
    MessageCode(kSeverityWarning, 1, 1, kVetraSubsystem, 309),
    "Vetra key '%key%' holds no record number; kept as it is"};
// A right-side key that meets a key already merged.
constinit const MessageId VetraMessages::kKeyMeetsMerged = {
    MessageCode(kSeverityWarning, 2, 1, kVetraSubsystem, 310),
    "Vetra key '%key%' of database %root% meets a key already merged. "
    "Rejecting."};
// A right-side attachment whose new name meets an attachment already there.
constinit const MessageId VetraMessages::kAttachmentMeets = {
    MessageCode(kSeverityWarning, 2, 1, kVetraSubsystem, 311),
    "Vetra attachment '%file%' of database %root% meets an attachment of "
    "that name. Rejecting."};
