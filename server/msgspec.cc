/*
 * Defines the form, lexer, field-map and data-provider messages declared in msgspec.h. Form and
 * lexer messages go through FormCode, which fixes severity error, generic code 1 and id space 4,
 * leaving only the argument count and the number to each definition. The other messages spell out
 * MessageCode in full with their own id spaces. Both helpers are constexpr, which keeps every
 * definition eligible for constinit.
 */
#include "server/msgspec.h"

namespace {

// FormCode(2, 43) for kNotOneOf yields MessageCode(kSeverityError, 2, 1, 4, 43). That is two
// arguments, the field and then the allowed values, in the text's order.
constexpr uint32_t FormCode(int argc, int number) {
  return MessageCode(kSeverityError, argc, 1, 4, number);
}

// A fatal code with every other part 0. It is shared by kGetCalled and kSetCalled, so those two
// carry the same code and are told apart only by their texts.
constexpr uint32_t kProviderFault = MessageCode(kSeverityFatal, 0, 0, 0, 0);

}  // namespace

// The argument counts given to FormCode match the placeholder counts of the texts below. For
// example, kNoNumberedField takes 0 and kUnknownType takes 2.
constinit const MessageId MsgSpec::kTooManyEntries = {
    FormCode(1, 42), "Too many entries for field '%field%'."};
constinit const MessageId MsgSpec::kNotOneOf = {
    FormCode(2, 43), "Value for field '%field%' must be one of %text%."};
constinit const MessageId MsgSpec::kWrongWordCount = {
    FormCode(1, 44), "Wrong number of words for field '%field%'."};
constinit const MessageId MsgSpec::kMissingRequired = {
    FormCode(1, 45), "Missing required field '%field%'."};
constinit const MessageId MsgSpec::kNoNumberedField = {
    FormCode(0, 46), "Can't find numbered field in spec."};
constinit const MessageId MsgSpec::kUnknownField = {
    FormCode(1, 47), "Unknown field name '%field%'."};
constinit const MessageId MsgSpec::kUnknownType = {
    FormCode(2, 48), "Unknown type '%type%' for field '%field%'."};
constinit const MessageId MsgSpec::kUnknownOption = {
    FormCode(2, 49), "Unknown option '%option%' for field '%field%'."};
constinit const MessageId MsgSpec::kSyntaxError = {
    FormCode(1, 50), "Syntax error in '%value%'."};
constinit const MessageId MsgSpec::kErrorAtLine = {
    FormCode(1, 51), "Error detected at line %line%."};
// Form numbers run 42 to 51 and then jump to 63. Codes are fixed values, not a sequence, so a new
// message cannot assume the next free number.
constinit const MessageId MsgSpec::kNoEndQuote = {
    FormCode(1, 63), "No matching end quote in '%value%'."};

// This message uses generic 33 in id space 19, not the form space, because the header says spec
// field maps share it.
constinit const MessageId MsgSpec::kMissingBuiltinField = {
    MessageCode(kSeverityError, 1, 33, 19, 6),
    "Spec is missing builtin field: '%field%'"};

constinit const MessageId MsgSpec::kUnknownSpecType = {
    MessageCode(kSeverityError, 1, 1, 6, 412), "Unknown spec type %type%."};
constinit const MessageId MsgSpec::kInternalError = {
    MessageCode(kSeverityFatal, 1, 33, 6, 903), "Internal error: %text%"};
constinit const MessageId MsgSpec::kTemplateUnusable = {
    MessageCode(kSeverityFatal, 1, 35, 6, 112),
    "%key% spec template unusable!"};
constinit const MessageId MsgSpec::kNewFieldCode = {
    MessageCode(kSeverityError, 1, 33, 19, 5),
    "New field code in '%type%' spec must be entered as 'NNN'"};

// Takes no arguments. It is fatal with generic code 0 in id space 6.
constinit const MessageId MsgSpec::kLdapDirPermissions = {
    MessageCode(kSeverityFatal, 0, 0, 6, 806),
    "LDAP configuration directory must have 700 permissions."};

constinit const MessageId MsgSpec::kGetCalled = {kProviderFault,
                                                 "SpecData::Get called!"};
constinit const MessageId MsgSpec::kSetCalled = {kProviderFault,
                                                 "SpecData::Set called!"};
