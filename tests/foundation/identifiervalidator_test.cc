/*
 * Tests IdentifierValidator against a table of names and flag sets, checking for each which rule
 * refuses the name first, the formatted message, and how the name reads afterwards. Further tests
 * pin each message's numeric code, show that a null-directory fault lets the scan go on, and show
 * that the length limit follows the dm.maxkey tunable while the message still quotes 1024 bytes.
 */
#include "foundation/identifiervalidator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/error.h"
#include "foundation/msgidentifier.h"
#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"
#include "tests/support/testkit.h"

namespace identifiervalidator_test {

using testkit::Str;

using IV = IdentifierValidator;

// One row: a name, the flags passed to Check, and the expected outcome; an empty after means the
// name must come back unchanged.
struct Case {
  std::string name;
  int flags;
  const MessageId *message;  // null: accepted
  const char *text;          // the formatted message, when refused
  std::string after;         // the name afterwards, when it changes
};

// Blanks and tabs differ: kBlankToUnderscore rewrites only a space, so a tab stays and is refused
// as non-printable, and kNoWhitespace refuses the space before any rewrite. The last row shows the
// rewrite happening before the comma check, so the message quotes the rewritten name. Bytes of
// 0x80 and up, as in the UTF-8 name, are accepted while 0x7F is not.
const Case kCases[] = {
    {"main", 0x4D, nullptr, nullptr, ""},
    {"123", 0, &MsgIdentifier::kPurelyNumeric,
     "Purely numeric name not allowed - '123'.", ""},
    {"123", IV::kNumeric, nullptr, nullptr, ""},
    {"123", IV::kDashAndNumeric, nullptr, nullptr, ""},
    {"a b", IV::kBlankToUnderscore, nullptr, nullptr, "a_b"},
    {"a b", 0, nullptr, nullptr, ""},
    {"a b", IV::kNoWhitespace | IV::kBlankToUnderscore,
     &MsgIdentifier::kWhitespace, "Whitespace characters not allowed in 'a b'.",
     ""},
    {"-x", 0, &MsgIdentifier::kInitialDash,
     "Initial dash character not allowed in '-x'.", ""},
    {"-x", IV::kDashAndNumeric, nullptr, nullptr, ""},
    {"", 0, &MsgIdentifier::kEmpty, "Empty identifier not allowed.", ""},
    // An accepted empty name still counts as purely numeric.
    {"", IV::kAllowEmpty, &MsgIdentifier::kPurelyNumeric,
     "Purely numeric name not allowed - ''.", ""},
    {"", IV::kAllowEmpty | IV::kNumeric, nullptr, nullptr, ""},
    {"a\tb", IV::kBlankToUnderscore, &MsgIdentifier::kNonPrintable,
     "Non-printable characters not allowed in 'a\tb'.", ""},
    {"a\x7F", 0, &MsgIdentifier::kNonPrintable,
     "Non-printable characters not allowed in 'a\x7F'.", ""},
    {"caf\xC3\xA9", 0, nullptr, nullptr, ""},
    {"a@b", 0, &MsgIdentifier::kRevisionChars,
     "Revision chars (@, #) not allowed in 'a@b'.", ""},
    {"a#b", IV::kRevisionChars, nullptr, nullptr, ""},
    {"a/b", 0, &MsgIdentifier::kSlashes, "Slashes (/) not allowed in 'a/b'.",
     ""},
    {"a/b", 0x309, &MsgIdentifier::kSlashes,
     "Slashes (/) not allowed in 'a/b'.", ""},
    {"//depot/a//b", IV::kPaths, &MsgIdentifier::kNullDirectory,
     "Null directory (//) not allowed in '//depot/a//b'.", ""},
    {"//depot/a/", IV::kPaths, &MsgIdentifier::kNullDirectory,
     "Null directory (//) not allowed in '//depot/a/'.", ""},
    {"//depot/a//b", IV::kPaths | IV::kAnySlash, nullptr, nullptr, ""},
    {"//depot/./a", IV::kPaths, &MsgIdentifier::kRelativePath,
     "Relative paths (., ..) not allowed in '//depot/./a'.", ""},
    {"//depot/..", IV::kPaths, &MsgIdentifier::kRelativePath,
     "Relative paths (., ..) not allowed in '//depot/..'.", ""},
    {"//depot/.x/..y", IV::kPaths, nullptr, nullptr, ""},
    {"//depot/...", IV::kPaths, &MsgIdentifier::kWildcards,
     "Wildcards (*, %%x, ...) not allowed in '//depot/...'.", ""},
    {"//depot/...", IV::kPaths | IV::kWildcards, nullptr, nullptr, ""},
    {"a*", 0, &MsgIdentifier::kWildcards,
     "Wildcards (*, %%x, ...) not allowed in 'a*'.", ""},
    {"a..", 0, nullptr, nullptr, ""},
    {"a%b", IV::kNoPercent, &MsgIdentifier::kPercent,
     "Percent character not allowed in 'a%b'.", ""},
    {"a%b", IV::kNoDoublePercent, nullptr, nullptr, ""},
    {"a%%b", IV::kNoDoublePercent, &MsgIdentifier::kWildcards,
     "Wildcards (*, %%x, ...) not allowed in 'a%%b'.", ""},
    {"a,b", IV::kNoComma, &MsgIdentifier::kCommas,
     "Commas (,) not allowed in 'a,b'.", ""},
    {"a=b", IV::kNoEquals, &MsgIdentifier::kEquals,
     "Equals character not allowed in 'a=b'.", ""},
    {std::string("a\0b", 3), 0, &MsgIdentifier::kEmbeddedNull, nullptr, ""},
    {std::string("a\0b", 3), IV::kEmbeddedNull, nullptr, nullptr, ""},
    // The scan stops at the NUL, so what precedes it decides.
    {std::string("12\0b", 4), 0, &MsgIdentifier::kPurelyNumeric, nullptr, ""},
    // Only the length counts under 0x80 alone.
    {"-@*", IV::kLengthOnly, nullptr, nullptr, ""},
    {"-@*", IV::kLengthOnly | IV::kWildcards, &MsgIdentifier::kInitialDash,
     nullptr, ""},
    // The first rule broken wins.
    {"-a b@*", IV::kNoWhitespace, &MsgIdentifier::kInitialDash, nullptr, ""},
    {"a b@*", IV::kNoWhitespace, &MsgIdentifier::kWhitespace, nullptr, ""},
    {"a@b*", 0, &MsgIdentifier::kRevisionChars, nullptr, ""},
    {"a*b@", 0, &MsgIdentifier::kWildcards, nullptr, ""},
    {"a b,c", IV::kBlankToUnderscore | IV::kNoComma, &MsgIdentifier::kCommas,
     "Commas (,) not allowed in 'a_b,c'.", "a_b,c"},
};

TEST(IdentifierValidator, RulesFirstViolationAndMessages) {
  for (const Case &c : kCases) {
    StrBuf name;
    // AppendBytes with an explicit length keeps the bytes after an embedded NUL; building the
    // StrBuf from a C string would cut the name there.
    name.AppendBytes(c.name.data(), static_cast<uint32_t>(c.name.size()));
    Error e;
    IdentifierValidator(name).Check(c.flags, &e);
    SCOPED_TRACE("name '" + c.name + "' flags " + std::to_string(c.flags));
    // An accepted name must leave the Error entirely empty, at severity 0, and not merely below
    // error level.
    if (!c.message) {
      EXPECT_EQ(e.Severity(), 0);
    } else {
      // Each refused row expects exactly one message, at kSeverityError with generic value 1,
      // whichever rule it is.
      ASSERT_EQ(e.MessageCount(), 1);
      EXPECT_EQ(e.MessageAt(0)->code, c.message->code);
      EXPECT_EQ(e.Severity(), kSeverityError);
      EXPECT_EQ(e.Generic(), 1);
      // Rows with a null text still check the message code and severity; only the formatted
      // wording is skipped.
      if (c.text) {
        StrBuf text;
        e.Format(&text, 0);
        EXPECT_EQ(Str(text), c.text);
      }
    }
    // The name is compared even when refused, because the blank rewrite shows in the name whether
    // or not a later rule fails.
    EXPECT_EQ(Str(name), c.after.empty() ? c.name : c.after);
  }
}

TEST(IdentifierValidator, MessageCodes) {
  struct Code {
    const MessageId &id;
    uint32_t code;
  };
  // Each message's numeric code is pinned here, so a change to any of them fails this test.
  const Code kCodes[] = {
      {MsgIdentifier::kTooLong, 0x30011803},
      {MsgIdentifier::kInitialDash, 0x31011804},
      {MsgIdentifier::kEmpty, 0x30011805},
      {MsgIdentifier::kNonPrintable, 0x31011806},
      {MsgIdentifier::kWhitespace, 0x31014c2c},
      {MsgIdentifier::kRevisionChars, 0x31011807},
      {MsgIdentifier::kSlashes, 0x31011808},
      {MsgIdentifier::kNullDirectory, 0x31011809},
      {MsgIdentifier::kRelativePath, 0x3101180a},
      {MsgIdentifier::kWildcards, 0x3101180b},
      {MsgIdentifier::kPercent, 0x31011a82},
      {MsgIdentifier::kCommas, 0x310119e5},
      {MsgIdentifier::kEquals, 0x31014c2d},
      {MsgIdentifier::kPurelyNumeric, 0x3101180c},
      {MsgIdentifier::kEmbeddedNull, 0x31011aed},
  };
  // The message's format string is streamed on failure, so the failing entry can be identified.
  for (const Code &c : kCodes) EXPECT_EQ(c.id.code, c.code) << c.id.fmt;
}

// A null directory does not end the check: a later fault is added too.
TEST(IdentifierValidator, NullDirectoryLetsTheScanGoOn) {
  // The "//" is met first and the trailing ".." later, so the two messages appear in the order of
  // their place in the name.
  StrBuf name("//depot/a//b/..");
  Error e;
  IdentifierValidator(name).Validate(IV::kPaths, &e);
  ASSERT_EQ(e.MessageCount(), 2);
  EXPECT_EQ(e.MessageAt(0)->code, MsgIdentifier::kNullDirectory.code);
  EXPECT_EQ(e.MessageAt(1)->code, MsgIdentifier::kRelativePath.code);
}

class IdentifierValidatorLength : public ::testing::Test {
 protected:
  // Restores the tunables after each test, so the dm.maxkey setting below does not reach other
  // tests.
  TunableSnapshot saved_;
};

TEST_F(IdentifierValidatorLength, FollowsTheTunableButNamesTheDefault) {
  // 1024 bytes pass and 1025 fail, so the default limit is inclusive.
  StrBuf at_limit(std::string(1024, 'a').c_str());
  StrBuf past_limit(std::string(1025, 'a').c_str());
  Error e;
  IdentifierValidator(at_limit).Validate(0, &e);
  EXPECT_EQ(e.Severity(), 0);
  // Even the length-only rule refuses a name that is too long.
  IdentifierValidator(past_limit).Validate(IV::kLengthOnly, &e);
  ASSERT_EQ(e.MessageCount(), 1);
  EXPECT_EQ(e.MessageAt(0)->code, MsgIdentifier::kTooLong.code);

  // With the limit lowered to 64, a 65-byte name is refused, yet the formatted message still
  // quotes the default of 1024 bytes.
  TunableTable::SetFromText("dm.maxkey=64");
  StrBuf short_name(std::string(65, 'b').c_str());
  Error e2;
  IdentifierValidator(short_name).Validate(0, &e2);
  StrBuf text;
  e2.Format(&text, 0);
  EXPECT_EQ(Str(text),
            "Identifiers too long.  Must not be longer than 1024 bytes of "
            "UTF-8.");
}

}  // namespace
