/*
 * Exercises Error, which collects up to 20 messages, each a MessageId pairing a packed code with a
 * format that has %name% placeholders. AddMessage starts a message, and each AddArg* call that
 * follows fills that message's next placeholder; the values go into one variable dictionary shared
 * by all the messages. The tests check that severity and generic only rise, that Format prints the
 * newest message first, and that the WriteTo and ReadFrom dictionary round trip reproduces the
 * error. They also check what copying, AppendFrom and Reset carry over: formats, variables, the
 * argument cursor and the message cap.
 */
#include "foundation/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/msgsupp.h"
#include "foundation/strdict.h"
#include "tests/support/testkit.h"

namespace error_test {

using testkit::Str;

// A fresh buffer each time, so the result is the same whether Format appends (info) or replaces
// (everything else).
std::string Formatted(const Error &e, int options = 0) {
  StrBuf out;
  e.Format(&out, options);
  return Str(out);
}

// In MessageCode the second field is the argument count and the third the generic, as CodeFields
// shows. The last two give the unique code, so kWarn (2, 2) prints as 2050 under kFormatCode.
constexpr MessageId kInfo = {MessageCode(kSeverityInfo, 1, 0, 2, 1),
                             "note %what%"};
constexpr MessageId kWarn = {MessageCode(kSeverityWarning, 1, 5, 2, 2),
                             "careful with %what%"};
constexpr MessageId kFail = {MessageCode(kSeverityError, 2, 7, 2, 3),
                             "%op% failed on %what%"};
constexpr MessageId kFail2 = {MessageCode(kSeverityError, 0, 9, 2, 4),
                              "second failure"};
constexpr MessageId kHelp = {MessageCode(kSeverityError, 1, 1, 2, 5),
                             "%'--help'%: see %cmd%"};
constexpr MessageId kPercent = {MessageCode(kSeverityError, 1, 1, 2, 6),
                                "%a% and %%b"};
constexpr MessageId kBracket = {MessageCode(kSeverityError, 1, 1, 2, 7),
                                "[%argc% - no|No] such archive storage."};

TEST(ErrorMessageId, CodeFields) {
  // 0x41210409 unpacks like the op case below: severity nibble 4, argument count 1, generic 0x21
  // (33), and a low half of 0x0409, which is subsystem 1 shifted left by ten plus number 9.
  EXPECT_EQ(MsgSupp::kRequiredParameter.code, 0x41210409u);
  EXPECT_STREQ(MsgSupp::kRequiredParameter.fmt,
               "Required parameter '%arg%' not set!");
  constexpr MessageId op = {0x33210001, "%operation%: %arg%: %errmsg%"};
  static_assert(op.Severity() == 3 && op.ArgCount() == 3 &&
                op.Generic() == 33 && op.Subsystem() == 0 && op.Number() == 1);
  static_assert(MessageCode(kSeverityFatal, 1, 33, 1, 9) == 0x41210409);
  // UniqueCode is that low half alone.
  EXPECT_EQ(MsgSupp::kRequiredParameter.UniqueCode(), 0x0409);
}

TEST(ErrorSeverity, OnlyRises) {
  struct Case {
    const MessageId *first;
    const MessageId *second;
    int severity;
    int generic;
  };
  const Case kCases[] = {
      {&kWarn, &kFail, 3, 7},   // rises to error
      {&kFail, &kWarn, 3, 7},   // stays error, keeps the error's generic
      {&kFail, &kFail2, 3, 9},  // equal severity: the later generic
      {&kInfo, &kInfo, 1, 0},
  };
  // Each AddMessage call returns the error and applies the severity rule on its own, so the pair
  // is judged in the order added.
  for (const Case &c : kCases) {
    Error e;
    e.AddMessage(*c.first).AddMessage(*c.second);
    EXPECT_EQ(e.Severity(), c.severity) << c.first->fmt;
    EXPECT_EQ(e.Generic(), c.generic) << c.first->fmt;
  }

  Error info;
  // A default error has no variable dictionary; the later cases show one only once an argument has
  // been stored.
  EXPECT_FALSE(info.Failed());
  EXPECT_EQ(info.Variables(), nullptr);
  info.AddMessage(kInfo).AddArgText("x");
  EXPECT_FALSE(info.Failed());  // info never counts as failure
  info.AddMessage(kWarn);
  // A warning is already enough for Failed.
  EXPECT_TRUE(info.Failed());
  // Reset brings severity back to 0 along with dropping the messages.
  info.Reset();
  EXPECT_FALSE(info.Failed());
  EXPECT_EQ(info.Severity(), 0);
}

TEST(ErrorMessages, KeepsTheFirstNineteenAndTheLatest) {
  MessageId ids[25];
  Error e;
  // 25 distinct codes go into a 20-slot list: the first 19 stay in place and each further message
  // overwrites slot 19, so only ids[24] remains there.
  for (int i = 0; i < 25; ++i) {
    ids[i] = {MessageCode(kSeverityError, 0, 1, 3, i), "m"};
    e.AddMessage(ids[i]);
  }
  ASSERT_EQ(e.MessageCount(), 20);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(e.MessageAt(i)->code, ids[i].code);
  EXPECT_EQ(e.MessageAt(19)->code, ids[24].code);
  // Indexes past the count and negative indexes both yield null rather than stale slots.
  EXPECT_EQ(e.MessageAt(20), nullptr);
  EXPECT_EQ(e.MessageAt(-1), nullptr);
  EXPECT_TRUE(e.FirstMessageIs(ids[0]));
  EXPECT_FALSE(e.FirstMessageIs(ids[1]));
  EXPECT_TRUE(e.HasMessage(ids[24]));
  EXPECT_FALSE(e.HasMessage(ids[20]));  // replaced

  // After Reset the stale messages are not seen, and the next message starts
  // afresh.
  e.Reset();
  EXPECT_FALSE(e.HasMessage(ids[0]));
  EXPECT_FALSE(e.FirstMessageIs(ids[0]));
  // The first message after Reset lands at slot 0 and sets severity from scratch, 3 for an error.
  e.AddMessage(kFail2);
  EXPECT_EQ(e.MessageCount(), 1);
  EXPECT_EQ(e.Severity(), 3);
}

TEST(ErrorArguments, FillPlaceholdersInOrder) {
  struct Case {
    const MessageId *id;
    std::vector<std::string> args;
    std::string text;
  };
  // %'...'% prints its quoted text literally and %% prints one percent sign. [%argc% - no|No]
  // takes the left branch, with the argument filled in, when the argument is non-empty, and the
  // right branch otherwise.
  const Case kCases[] = {
      {&kHelp, {"x"}, "--help: see x"},         // the quote takes no arg
      {&kPercent, {"1", "extra"}, "1 and %b"},  // extra args ignored
      {&kFail, {"open"}, "open failed on "},    // missing arg: nothing
      {&kBracket, {"3"}, "3 - no such archive storage."},
      {&kBracket, {""}, "No such archive storage."},
      {&kBracket, {}, "No such archive storage."},
  };
  for (const Case &c : kCases) {
    Error e;
    e.AddMessage(*c.id);
    // Arguments bind to placeholders by position in the format; each AddArgText moves the cursor
    // on by one.
    for (const std::string &a : c.args) e.AddArgText(a.c_str());
    EXPECT_EQ(Formatted(e), c.text) << c.id->fmt;
  }

  Error typed;
  // Typed arguments print as decimal text; INT64_MAX shows that the 64-bit path does not truncate.
  typed.AddMessage(kFail).AddArgInt(-5).AddArgInt64(INT64_MAX);
  EXPECT_EQ(Formatted(typed), "-5 failed on 9223372036854775807");

  // A name starting with "!" consumes its argument without storing it.
  constexpr MessageId kBang = {MessageCode(kSeverityError, 2, 1, 2, 8),
                               "%!skip% then %kept%"};
  Error bang;
  bang.AddMessage(kBang).AddArgText("hidden").AddArgText("shown");
  EXPECT_EQ(Formatted(bang), " then shown");
  // Only kept is in the dictionary; the skipped value is neither stored nor printed.
  EXPECT_EQ(bang.Variables()->Count(), 1);

  // Arguments before any message are ignored.
  Error early;
  early.AddArgText("lost");
  EXPECT_EQ(early.Severity(), 0);
  EXPECT_EQ(early.Variables(), nullptr);
}

TEST(ErrorArguments, SharedNamesShowTheFirstValue) {
  Error e;
  e.AddMessage(kWarn).AddArgText("first");
  // kWarn and kFail both name %what%. The dictionary keeps the first value stored, so both lines
  // print first and the second kFail argument is dropped; the newest message is printed first.
  e.AddMessage(kFail).AddArgText("op").AddArgText("second");
  EXPECT_EQ(Formatted(e), "op failed on first\ncareful with first");
}

// Fixture holding kWarn with one argument and then kFail2, so formatted output starts with second
// failure.
class ErrorFormat : public ::testing::Test {
 protected:
  ErrorFormat() {
    two_.AddMessage(kWarn).AddArgText("older");
    two_.AddMessage(kFail2);
  }
  Error two_;
};

TEST_F(ErrorFormat, OptionBits) {
  struct Case {
    int options;
    std::string text;
  };
  // kFormatIndent puts a tab before each line, and kFormatNewline also ends the last line with a
  // newline. kFormatCode prefixes the decimal unique code ahead of any tab: kFail2 is subsystem 2,
  // number 4, so 2 * 1024 + 4 = 2052.
  const Case kCases[] = {
      {0, "second failure\ncareful with older"},
      {Error::kFormatIndent | Error::kFormatNewline,
       "\tsecond failure\n\tcareful with older\n"},
      {Error::kFormatIndent, "\tsecond failure\n\tcareful with older"},
      {Error::kFormatCode, "2052:second failure\n2050:careful with older"},
      {Error::kFormatCode | Error::kFormatIndent,
       "2052:\tsecond failure\n2050:\tcareful with older"},
  };
  for (const Case &c : kCases) EXPECT_EQ(Formatted(two_, c.options), c.text);
}

TEST_F(ErrorFormat, InfoAppendsOthersReplace) {
  StrBuf out("before|");
  // A non-info error replaces whatever the buffer held.
  two_.Format(&out, 0);
  EXPECT_EQ(Str(out), "second failure\ncareful with older");

  Error info;
  info.AddMessage(kInfo).AddArgText("this");
  out = "before|";
  // An info error appends to the buffer's text instead.
  info.Format(&out, 0);
  EXPECT_EQ(Str(out), "before|note this");

  Error empty;
  out = "kept";
  // An error with no messages leaves the buffer untouched.
  empty.Format(&out, 0);
  EXPECT_EQ(Str(out), "kept");
}

TEST_F(ErrorFormat, LocalizedFormatsUnlessBitFour) {
  Error e;
  constexpr MessageId kLocal = {MessageCode(kSeverityError, 2, 1, 2, 9),
                                "%lfmt0% %what%"};
  // lfmt0 is stored as the message's first argument; what as its second.
  e.AddMessage(kLocal).AddArgText("localized %what%!").AddArgText("it");
  // By default the lfmt0 argument replaces the message's own format, and its %what% is then filled
  // from the dictionary. kFormatNoLocal prints the fixed format instead, with lfmt0's raw text
  // substituted into it.
  EXPECT_EQ(Formatted(e), "localized it!");
  EXPECT_EQ(Formatted(e, Error::kFormatNoLocal), "localized %what%! it");
}

// --- Copying, merging, marshalling ---

TEST(ErrorMarshal, WriteToThenReadFromReproducesTheError) {
  Error e;
  e.AddMessage(kWarn).AddArgText("disk");
  e.AddMessage(kHelp).AddArgText("merge");
  e.AddMessage(kFail).AddArgText("write").AddArgText("disk");
  e.Variables()->StoreText("func", "internal");

  StrBufDict wire;
  // WriteTo stores each message as code<i> and fmt<i>, in the order the messages were added, with
  // the code as signed 32-bit decimal, plus the argument variables. With false it strips the
  // %'...'% markers to plain text, and func, stored straight into the dictionary, is not written
  // out.
  e.WriteTo(&wire, false);
  EXPECT_EQ(Str(*wire.LookupText("code1")),
            std::to_string(static_cast<int32_t>(kHelp.code)));
  EXPECT_EQ(Str(*wire.LookupText("fmt1")), "--help: see %cmd%");
  EXPECT_EQ(wire.LookupText("func"), nullptr);

  Error back;
  // ReadFrom rebuilds the messages, severity and generic from the codes, and takes the formats and
  // variables from the dictionary.
  back.ReadFrom(&wire);
  EXPECT_EQ(back.Severity(), e.Severity());
  EXPECT_EQ(back.Generic(), e.Generic());
  ASSERT_EQ(back.MessageCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back.MessageAt(i)->code, e.MessageAt(i)->code);
  }
  EXPECT_EQ(Formatted(back), Formatted(e));
  EXPECT_EQ(Formatted(back),
            "write failed on disk\n--help: see merge\ncareful with disk");

  StrBufDict quoted;
  // With true the quoted segment keeps its markers, exactly as the format was written.
  e.WriteTo(&quoted, true);
  EXPECT_EQ(Str(*quoted.LookupText("fmt1")), "%'--help'%: see %cmd%");

  // A copy owns everything: it outlives the dictionary it was read from.
  Error kept;
  {
    auto temp = std::make_unique<StrBufDict>();
    e.WriteTo(temp.get(), true);
    Error received;
    received.ReadFrom(temp.get());
    // Assigning from received copies the formats and variables that lie in temp, which is
    // destroyed at the end of the block.
    kept = received;
  }
  EXPECT_EQ(Formatted(kept), Formatted(e));
  EXPECT_EQ(kept.Severity(), 3);
}

TEST(ErrorMarshal, ReadFromDamagedDictionary) {
  struct Case {
    const char *code;
    int severity;
    int generic;
  };
  const Case kCases[] = {
      {"-1", 4, 255},                        // severity 15 clamps to fatal
      {"junk", 0, 0},                        // no digits: code 0
      {"999999999999999999999999", 4, 255},  // saturates, no overflow
      {"-99999999999999999999999", 4, 0},    // clamps to the 32-bit floor
      {"1093731337", 4, 0x31},               // 0x41310409 plainly
  };
  // Code text is read as a decimal integer clamped to the signed 32-bit range and then split like
  // a packed code. INT32_MIN, for example, is 0x80000000: its severity 8 clamps to fatal and its
  // generic is 0.
  for (const Case &c : kCases) {
    StrBufDict wire;
    wire.StoreText("code0", c.code);
    wire.StoreText("fmt0", "text %x%");
    wire.StoreText("x", "value");
    Error e;
    e.ReadFrom(&wire);
    EXPECT_EQ(e.Severity(), c.severity) << c.code;
    EXPECT_EQ(e.Generic(), c.generic) << c.code;
    EXPECT_EQ(e.MessageCount(), 1);
  }

  // Reading stops at a missing "fmt" and after 20 messages.
  StrBufDict gap;
  gap.StoreText("code0", "805306369");
  gap.StoreText("fmt0", "a");
  gap.StoreText("code1", "805306370");
  Error e;
  e.ReadFrom(&gap);
  // code1 has no fmt1, so only message 0 is read.
  EXPECT_EQ(e.MessageCount(), 1);

  StrBufDict many;
  for (int i = 0; i < 30; ++i) {
    // Codes 0x30000000 + i all have severity 3. ReadFrom keeps the first 20 in order, unlike
    // AddMessage, which overwrites slot 19, and the message e already held is not kept.
    many.StoreIndexedInt("code", i, 0x30000000 + i);
    many.StoreIndexed("fmt", i, StrPtr("m"));
  }
  e.ReadFrom(&many);
  EXPECT_EQ(e.MessageCount(), 20);
  EXPECT_EQ(e.MessageAt(19)->code, 0x30000000u + 19);
}

TEST(ErrorMarshal, AddingToAReceivedErrorKeepsItsFormats) {
  // The received formats lie in a BufferDict that the new arguments outgrow.
  BufferDict wire;
  wire.StoreText("code0", "805306369");
  wire.StoreText("fmt0", "received %x%");
  wire.StoreText("x", "X");
  Error e;
  e.ReadFrom(&wire);
  constexpr MessageId kLong = {MessageCode(kSeverityError, 1, 1, 2, 10),
                               "and %long%"};
  e.AddMessage(kLong).AddArgText(std::string(500, 'L').c_str());
  EXPECT_EQ(Formatted(e), "and " + std::string(500, 'L') + "\nreceived X");
}

TEST(ErrorCopy, DeepCopyAndCursor) {
  Error a;
  a.AddMessage(kFail).AddArgText("read");
  Error b;
  b.AddMessage(kInfo).AddArgText("stale");
  // Assignment replaces b's stale message and copies a's argument cursor, so the next argument
  // fills a's second placeholder.
  b = a;
  b.AddArgText("file");  // continues at the same placeholder
  EXPECT_EQ(Formatted(b), "read failed on file");
  // a is unchanged, because the copy has its own variables.
  EXPECT_EQ(Formatted(a), "read failed on ");

  Error empty;
  // Assigning an empty error clears the target entirely.
  b = empty;
  EXPECT_EQ(b.Severity(), 0);

  // A copy of an error that owns its formats points at its own copies.
  auto source = std::make_unique<Error>();
  std::string dynamic_text = "dynamic %v%";
  MessageId dyn = {MessageCode(kSeverityError, 1, 1, 2, 11),
                   dynamic_text.c_str()};
  source->AddMessage(dyn);
  // OwnFormats makes the error keep its own copy of each format, so overwriting dynamic_text below
  // leaves the message intact.
  source->OwnFormats();
  dynamic_text.assign(dynamic_text.size(), '#');
  source->AddArgText("ok");
  // The copy needs its own copies as well, since source is destroyed before the copy is formatted.
  Error copy(*source);
  source.reset();
  EXPECT_EQ(Formatted(copy), "dynamic ok");
}

TEST(ErrorMerge, AppendFrom) {
  Error base;
  base.AddMessage(kWarn).AddArgText("a");
  Error other;
  other.AddMessage(kWarn).AddArgText("b");
  other.AddMessage(kFail2);

  Error merged;
  merged = base;
  merged.AppendFrom(other, true);  // the duplicate kWarn is skipped
  EXPECT_EQ(merged.MessageCount(), 2);
  EXPECT_EQ(merged.Severity(), 3);
  EXPECT_EQ(merged.Generic(), 9);
  // merged keeps base's value a for %what%, because the dictionary keeps the first value; severity
  // 3 and generic 9 come from kFail2.
  EXPECT_EQ(Formatted(merged), "second failure\ncareful with a");

  Error all;
  all = base;
  // Without skipping, the duplicate kWarn is kept as well.
  all.AppendFrom(other, false);
  EXPECT_EQ(all.MessageCount(), 3);

  Error fresh;  // no body yet: becomes a copy
  fresh.AppendFrom(other, false);
  EXPECT_EQ(Formatted(fresh), Formatted(other));
  EXPECT_EQ(fresh.Severity(), 3);

  // Skipping duplicates holds for an error with no body yet: a message the
  // other holds twice comes once.
  Error twice;
  twice.AddMessage(kWarn).AddArgText("c");
  twice.AddMessage(kFail2);
  twice.AddMessage(kWarn).AddArgText("c");
  Error once;
  once.AppendFrom(twice, true);
  EXPECT_EQ(once.MessageCount(), 2);
  EXPECT_EQ(Formatted(once), "second failure\ncareful with c");

  // Severity still only rises.
  Error high;
  high.AddMessage(kFail).AddArgText("x").AddArgText("y");
  Error low;
  low.AddMessage(kWarn).AddArgText("z");
  // Appending a lower-severity error keeps the higher severity and its generic, 7.
  high.AppendFrom(low, false);
  EXPECT_EQ(high.Severity(), 3);
  EXPECT_EQ(high.Generic(), 7);

  // At most 20 messages in all.
  Error full;
  for (int i = 0; i < 18; ++i) full.AddMessage(kFail2);
  Error five;
  for (int i = 0; i < 5; ++i) five.AddMessage(kWarn);
  // 18 + 5 = 23 candidate messages are cut to 20.
  full.AppendFrom(five, false);
  EXPECT_EQ(full.MessageCount(), 20);
}

TEST(ErrorMerge, ReceivedErrorKeepsItsVariables) {
  StrBufDict wire;
  Error sent;
  sent.AddMessage(kWarn).AddArgText("remote");
  sent.WriteTo(&wire, false);

  Error received;
  received.ReadFrom(&wire);
  Error local;
  local.AddMessage(kFail2);
  received.AppendFrom(local, false);
  // The received error's variables lie in the wire dictionary; appending a local message has to
  // keep them so that remote still formats.
  EXPECT_EQ(Formatted(received), "second failure\ncareful with remote");
}

}  // namespace
