/*
 * Tests CommandLine and MergeSettings, plus the free functions ReviewPrintMask, ReadWholeDecimal
 * and MakeAbsolutePath. The Parsed helper builds a null-terminated argument array, runs Parse, and
 * calls ReadSettings only when parsing succeeded and the roots and type are present. Most tests
 * are tables: each row is run through Parsed and checked for a setting's code, or for the exact
 * message text of a refusal. The free functions are also checked on their own, with inputs at the
 * edges of their ranges.
 */
#include "tool/commandline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/msgoptions.h"
#include "tool/msgquillfuse.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;

// Parses a command line (without the program's name) and reads it.
class Parsed {
 public:
  // ptrs_ holds pointers into the strings' buffers, and words_ is never changed after this point.
  // The count passed to Parse leaves out the trailing null, as in main's argv.
  explicit Parsed(std::vector<std::string> words) : words_(std::move(words)) {
    for (std::string &w : words_) ptrs_.push_back(w.data());
    ptrs_.push_back(nullptr);
    command_line_.Parse(static_cast<int>(words_.size()), ptrs_.data(), &e_);
    // The && chain keeps ReadSettings from running on a failed parse or a line without three roots
    // and -t. read_ok is false in all those cases, and e_ then holds whichever error came first.
    read_ok_ = !e_.Failed() && command_line_.HasRootsAndType() &&
               command_line_.ReadSettings(&settings_, &e_);
  }

  const CommandLine &command_line() const { return command_line_; }
  const Error &error() const { return e_; }
  bool read_ok() const { return read_ok_; }
  const MergeSettings &settings() const { return settings_; }

 private:
  std::vector<std::string> words_;
  std::vector<char *> ptrs_;
  CommandLine command_line_;
  Error e_;
  bool read_ok_ = false;
  MergeSettings settings_;
};

// The roots go last because options end at the first root, which ParserFaultsCarryTheUsage shows.
std::vector<std::string> WithRoots(std::vector<std::string> options) {
  for (const char *root : {"left", "right", "out"}) options.push_back(root);
  return options;
}

// Only -t and the roots are given, so every other field shows its default. case_mode -1 stands
// apart from the 0 to 2 that -C accepts, and the mask of 97 matches ReviewPrintMask at verbosity
// 1.
TEST(CommandLineTest, DefaultsWithOnlyTypeAndRoots) {
  Parsed p(WithRoots({"-t", "merge"}));
  ASSERT_TRUE(p.read_ok());
  const MergeSettings &s = p.settings();
  EXPECT_EQ(s.merge_type, kMergeTypeMerge);
  EXPECT_EQ(s.offset, 0);
  EXPECT_FALSE(s.offset_given);
  EXPECT_EQ(s.case_mode, -1);
  EXPECT_EQ(s.config_side, kSideNotGiven);
  EXPECT_EQ(s.job_side, kSideNotGiven);
  EXPECT_EQ(s.user_side, kSideNotGiven);
  EXPECT_EQ(s.review_mode, kReviewNotGiven);
  EXPECT_EQ(s.summary_mode, kSummaryOffset);
  EXPECT_FALSE(s.force);
  EXPECT_EQ(s.verbosity, 1);
  EXPECT_FALSE(s.no_prompt);
  EXPECT_EQ(Str(s.left_arg), "left");
  EXPECT_EQ(Str(s.right_arg), "right");
  EXPECT_EQ(Str(s.output_arg), "out");
  EXPECT_FALSE(s.review.make);
  EXPECT_EQ(s.review.print_mask, 97);
}

// One setting read from one command line.
struct SettingCase {
  std::vector<std::string> options;
  // A pointer-to-member, so one table can check different int32_t fields of MergeSettings.
  int32_t MergeSettings::*field;
  int32_t expected;
};

// Where a letter value has several letters, the last one decides: "rl" for -c gives left, "lz" for
// -s gives remove, "zb" gives both. An option given again is accepted when it decides the same
// way. For -v the read numbers are compared, not the text, so "2" and "+02" agree. An empty value
// sets nothing and does not clash with a later -cr.
TEST(CommandLineTest, ValuesBecomeCodes) {
  const SettingCase kCases[] = {
      {{"-t", "append"}, &MergeSettings::merge_type, kMergeTypeAppend},
      {{"-toffset"}, &MergeSettings::merge_type, kMergeTypeOffset},
      {{"-t", "merge", "-s", "lz"}, &MergeSettings::review_mode, kReviewRemove},
      {{"-t", "merge", "-s", "zb"}, &MergeSettings::review_mode, kReviewBoth},
      {{"-t", "merge", "-sl"}, &MergeSettings::review_mode, kReviewLeft},
      {{"-t", "merge", "-sr"}, &MergeSettings::review_mode, kReviewRight},
      {{"-t", "merge", "-c", "rl"}, &MergeSettings::config_side, kSideLeft},
      {{"-t", "merge", "-cr"}, &MergeSettings::config_side, kSideRight},
      {{"-t", "merge", "-jl"}, &MergeSettings::job_side, kSideLeft},
      {{"-t", "merge", "-ur"}, &MergeSettings::user_side, kSideRight},
      {{"-t", "merge", "-S", "none"},
       &MergeSettings::summary_mode,
       kSummaryNone},
      {{"-t", "merge", "-S", "next"},
       &MergeSettings::summary_mode,
       kSummaryNext},
      {{"-t", "merge", "-S", "offset"},
       &MergeSettings::summary_mode,
       kSummaryOffset},
      // An empty letter value keeps the default.
      {{"-t", "merge", "-c", ""}, &MergeSettings::config_side, kSideNotGiven},
      // An option given again with a value that decides alike.
      {{"-t", "merge", "-cl", "-cl"}, &MergeSettings::config_side, kSideLeft},
      {{"-t", "merge", "-c", "rl", "-cl"}, &MergeSettings::config_side,
       kSideLeft},
      {{"-t", "merge", "-c", "", "-cr"}, &MergeSettings::config_side,
       kSideRight},
      {{"-t", "offset", "-t", "offset"},
       &MergeSettings::merge_type,
       kMergeTypeOffset},
      {{"-t", "merge", "-v", "2", "-v", "+02"}, &MergeSettings::verbosity, 2},
      {{"-t", "merge", "-v", "6"}, &MergeSettings::verbosity, 6},
      {{"-t", "merge", "-v", "-3"}, &MergeSettings::verbosity, -3},
      {{"-t", "merge", "-v", "+4"}, &MergeSettings::verbosity, 4},
      {{"-t", "merge", "-v", "2147483647"},
       &MergeSettings::verbosity,
       INT32_MAX},
      {{"-t", "merge", "-v", "-2147483648"},
       &MergeSettings::verbosity,
       INT32_MIN},
      {{"-t", "merge", "-C", "0"}, &MergeSettings::case_mode, 0},
      {{"-t", "merge", "-C", "2"}, &MergeSettings::case_mode, 2},
      {{"-t", "merge", "-C", "01"}, &MergeSettings::case_mode, 1},
  };
  for (const SettingCase &c : kCases) {
    std::string line;
    for (const std::string &w : c.options) line += w + " ";
    SCOPED_TRACE(line);
    Parsed p(WithRoots(c.options));
    ASSERT_TRUE(p.read_ok());
    // .* picks the field named by the row out of the settings read.
    EXPECT_EQ(p.settings().*c.field, c.expected);
  }
}

TEST(CommandLineTest, FlagsAndOffsetGiven) {
  // "-fy" packs two flags into one word: f sets force and y sets no_prompt.
  Parsed p(WithRoots({"-fy", "-t", "offset", "-o", "0"}));
  ASSERT_TRUE(p.read_ok());
  EXPECT_TRUE(p.settings().force);
  EXPECT_TRUE(p.settings().no_prompt);
  // An offset of 0 that was given differs from no offset.
  EXPECT_EQ(p.settings().offset, 0);
  EXPECT_TRUE(p.settings().offset_given);

  // An offset past 32 bits stays as large as it was given, so that the
  // offset check refuses it rather than meeting a smaller one.
  const std::pair<const char *, int64_t> kOffsets[] = {
      {"-12", -12},
      {"3000000000", 3000000000},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  // Offsets are read over the full int64_t range, including both extremes.
  for (const auto &[value, expected] : kOffsets) {
    SCOPED_TRACE(value);
    Parsed o(WithRoots({"-t", "offset", "-o", value}));
    ASSERT_TRUE(o.read_ok());
    EXPECT_EQ(o.settings().offset, expected);
  }
}

// Every row parses and has roots and type, so the refusal comes from ReadSettings and its text
// must match exactly. Word values are matched by case ("Merge", "Next", "L"), and a letter value
// with any bad letter is quoted whole, as in 'lq'. A conflict names the letter each value decided:
// in "-sl -s rl -sz", "rl" decides as l and agrees with the first, so the conflict reported is l
// against z.
TEST(CommandLineTest, BadValuesAndOptionsGivenTwiceAreRefused) {
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const Case kCases[] = {
      {{"-t", "Merge"},
       "Option -t takes 'merge', 'append' or 'offset', not 'Merge'."},
      {{"-t", "merges"},
       "Option -t takes 'merge', 'append' or 'offset', not 'merges'."},
      {{"-t", ""}, "Option -t takes 'merge', 'append' or 'offset', not ''."},
      {{"-t", "merge", "-S", "Next"},
       "Option -S takes 'none', 'next' or 'offset', not 'Next'."},
      {{"-t", "merge", "-S", "bogus"},
       "Option -S takes 'none', 'next' or 'offset', not 'bogus'."},
      {{"-t", "merge", "-s", "q"},
       "Option -s takes the letters 'z', 'l', 'r' and 'b', not 'q'."},
      {{"-t", "merge", "-s", "lq"},
       "Option -s takes the letters 'z', 'l', 'r' and 'b', not 'lq'."},
      {{"-t", "merge", "-s", "L"},
       "Option -s takes the letters 'z', 'l', 'r' and 'b', not 'L'."},
      {{"-t", "merge", "-cx"},
       "Option -c takes the letters 'l' and 'r', not 'x'."},
      {{"-t", "merge", "-j", "q"},
       "Option -j takes the letters 'l' and 'r', not 'q'."},
      {{"-t", "merge", "-u", "L"},
       "Option -u takes the letters 'l' and 'r', not 'L'."},
      // A bad value is refused even where an earlier one would count.
      {{"-t", "merge", "-t", "bogus"},
       "Option -t takes 'merge', 'append' or 'offset', not 'bogus'."},
      {{"-t", "merge", "-cl", "-cx"},
       "Option -c takes the letters 'l' and 'r', not 'x'."},
      // Two choices of one kind that differ.
      {{"-t", "merge", "-t", "offset"},
       "Option -t is given twice, as 'merge' and as 'offset'."},
      {{"-t", "merge", "-cl", "-cr"},
       "Option -c is given twice, as 'l' and as 'r'."},
      {{"-t", "merge", "-jl", "-jr"},
       "Option -j is given twice, as 'l' and as 'r'."},
      {{"-t", "merge", "-jr", "-jl"},
       "Option -j is given twice, as 'r' and as 'l'."},
      {{"-t", "merge", "-ul", "-ur"},
       "Option -u is given twice, as 'l' and as 'r'."},
      {{"-t", "merge", "-sl", "-sb"},
       "Option -s is given twice, as 'l' and as 'b'."},
      {{"-t", "merge", "-sl", "-s", "rl", "-sz"},
       "Option -s is given twice, as 'l' and as 'z'."},
      {{"-t", "merge", "-S", "none", "-S", "next"},
       "Option -S is given twice, as 'none' and as 'next'."},
      {{"-t", "offset", "-o", "5", "-o", "7"},
       "Option -o is given twice, as '5' and as '7'."},
      {{"-t", "merge", "-v", "2", "-v", "0"},
       "Option -v is given twice, as '2' and as '0'."},
      {{"-t", "merge", "-C", "1", "-C", "2"},
       "Option -C is given twice, as '1' and as '2'."},
  };
  for (const Case &c : kCases) {
    std::string line;
    for (const std::string &w : c.options) line += w + " ";
    SCOPED_TRACE(line);
    Parsed p(WithRoots(c.options));
    // This rules out a missing root or type as the cause of the failure.
    EXPECT_TRUE(p.command_line().HasRootsAndType());
    EXPECT_FALSE(p.read_ok());
    StrBuf message;
    p.error().Format(&message, 0);
    EXPECT_EQ(Str(message), c.message);
  }
}

// HasRootsAndType needs -t and exactly three roots. It does not check the value of -t, so "x"
// passes here and is left for ReadSettings to refuse.
TEST(CommandLineTest, RootsAndTypeAreRequired) {
  EXPECT_FALSE(
      Parsed({"-t", "merge", "a", "b"}).command_line().HasRootsAndType());
  EXPECT_FALSE(Parsed({"-t", "merge", "a", "b", "c", "d"})
                   .command_line()
                   .HasRootsAndType());
  EXPECT_FALSE(Parsed({"a", "b", "c"}).command_line().HasRootsAndType());
  EXPECT_FALSE(Parsed({}).command_line().HasRootsAndType());
  EXPECT_TRUE(
      Parsed({"-t", "x", "a", "b", "c"}).command_line().HasRootsAndType());
}

TEST(CommandLineTest, ParserFaultsCarryTheUsage) {
  // An unknown option fails in Parse itself. The parser's own message comes first, and the tool's
  // usage message is attached as well.
  Parsed unknown({"-x", "-t", "merge", "a", "b", "c"});
  EXPECT_TRUE(unknown.error().Failed());
  EXPECT_TRUE(unknown.error().FirstMessageIs(MsgOptions::kInvalidOption));
  EXPECT_TRUE(unknown.error().HasMessage(MsgQuillfuse::kUsage));

  Parsed missing({"a", "b", "c", "-t"});
  EXPECT_FALSE(missing.error().Failed());  // options end at the first root

  // -t as the last word has no value, which gives the needs-argument message with the usage
  // attached.
  Parsed no_value({"-t"});
  EXPECT_TRUE(no_value.error().FirstMessageIs(MsgOptions::kNeedsArgument));
  EXPECT_TRUE(no_value.error().HasMessage(MsgQuillfuse::kUsage));
}

// -V and -h parse without -t or roots. Given reports only the option letters that appeared.
TEST(CommandLineTest, VersionAndHelpNeedNothingElse) {
  Parsed p({"-V", "-h"});
  EXPECT_FALSE(p.error().Failed());
  EXPECT_TRUE(p.command_line().Given('V'));
  EXPECT_TRUE(p.command_line().Given('h'));
  EXPECT_FALSE(p.command_line().Given('y'));
}

// A review is made for l, r and b, and the right side is relocated only for r and b. With z or no
// -s, neither is done. The journal names and other review flags keep fixed defaults whatever the
// mode.
TEST(CommandLineTest, ReviewSettingsFollowModeAndVerbosity) {
  struct Case {
    const char *review;
    bool make;
    bool relocate;
  };
  const Case kCases[] = {
      {nullptr, false, false}, {"z", false, false}, {"l", true, false},
      {"r", true, true},       {"b", true, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.review ? c.review : "(none)");
    std::vector<std::string> options = {"-t", "merge"};
    if (c.review) options.insert(options.end(), {"-s", c.review});
    Parsed p(WithRoots(options));
    ASSERT_TRUE(p.read_ok());
    const ReviewSettings &r = p.settings().review;
    EXPECT_EQ(r.make, c.make);
    EXPECT_EQ(r.relocate_right, c.relocate);
    EXPECT_STREQ(r.input_journal_name, "input.jnl");
    EXPECT_STREQ(r.output_journal_name, "output.jnl");
    EXPECT_FALSE(r.input_journal);
    EXPECT_FALSE(r.output_journal_keys);
    EXPECT_FALSE(r.output_journal_tables);
    EXPECT_FALSE(r.normalize_json);
    EXPECT_TRUE(r.statistics);
    EXPECT_FALSE(r.roundtrip_check);
  }
}

TEST(CommandLineTest, PrintMaskByVerbosity) {
  struct Case {
    int32_t verbosity;
    int32_t mask;
  };
  // Verbosity 0 gives 1, and 2, 3, 4, 5 and 7 give their own masks (3 and 4 share 235). Levels 6
  // and 8, negative levels and INT32_MAX return the mask passed in, so with 97 passed they show
  // 97.
  const Case kCases[] = {{0, 1},   {1, 97},  {2, 225},       {3, 235},
                         {4, 235}, {5, 245}, {6, 97},        {7, 255},
                         {8, 97},  {-1, 97}, {INT32_MAX, 97}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.verbosity);
    EXPECT_EQ(ReviewPrintMask(c.verbosity, 97), c.mask);
    std::string v = std::to_string(c.verbosity);
    // The parser's mask with -sb must equal ReviewPrintMask applied with 97 as the base.
    Parsed p(WithRoots({"-sb", "-t", "merge", "-v", v}));
    ASSERT_TRUE(p.read_ok());
    EXPECT_EQ(p.settings().review.print_mask, c.mask);
    EXPECT_EQ(p.settings().verbosity, c.verbosity);
  }
  // Levels without a mask of their own keep the one there is.
  EXPECT_EQ(ReviewPrintMask(6, 3), 3);
}

// Numbers that a loose reading would have taken as some other number are
// refused, each with a message that names the option and the value, and
// before any later option is read.
TEST(CommandLineTest, NumberOptionsRefuseAnythingButTheirNumbers) {
  struct Case {
    std::vector<std::string> options;
    const MessageId *message;
    const char *text;
  };
  // A value that is not a number is quoted in the message, while an out-of-range one is shown bare
  // with the option's bounds: 64-bit for -o, 32-bit for -v, 0 to 2 for -C. In the last row -o and
  // -C are bad too, yet -v is reported, so -v is read before both.
  const Case kCases[] = {
      {{"-t", "offset", "-o", "abc"},
       &MsgQuillfuse::kOptionNotNumber,
       "Option -o takes a whole decimal number, not 'abc'."},
      {{"-t", "offset", "-o", "many"},
       &MsgQuillfuse::kOptionNotNumber,
       "Option -o takes a whole decimal number, not 'many'."},
      {{"-t", "offset", "-o", "12x"},
       &MsgQuillfuse::kOptionNotNumber,
       "Option -o takes a whole decimal number, not '12x'."},
      {{"-t", "offset", "-o", ""},
       &MsgQuillfuse::kOptionNotNumber,
       "Option -o takes a whole decimal number, not ''."},
      {{"-t", "offset", "-o", " 5"},
       &MsgQuillfuse::kOptionNotNumber,
       "Option -o takes a whole decimal number, not ' 5'."},
      {{"-t", "offset", "-o", "1e3"},
       &MsgQuillfuse::kOptionNotNumber,
       "Option -o takes a whole decimal number, not '1e3'."},
      {{"-t", "offset", "-o", "9223372036854775808"},
       &MsgQuillfuse::kOptionOutOfRange,
       "Option -o takes a number from -9223372036854775808 to "
       "9223372036854775807, not 9223372036854775808."},
      {{"-t", "offset", "-o", "-99999999999999999999999"},
       &MsgQuillfuse::kOptionOutOfRange,
       "Option -o takes a number from -9223372036854775808 to "
       "9223372036854775807, not -99999999999999999999999."},
      {{"-t", "merge", "-v", "x"},
       &MsgQuillfuse::kOptionNotNumber,
       "Option -v takes a whole decimal number, not 'x'."},
      {{"-t", "merge", "-v", "2.5"},
       &MsgQuillfuse::kOptionNotNumber,
       "Option -v takes a whole decimal number, not '2.5'."},
      {{"-t", "merge", "-v", "2147483648"},
       &MsgQuillfuse::kOptionOutOfRange,
       "Option -v takes a number from -2147483648 to 2147483647, not "
       "2147483648."},
      {{"-t", "merge", "-C", "7"},
       &MsgQuillfuse::kOptionOutOfRange,
       "Option -C takes a number from 0 to 2, not 7."},
      {{"-t", "merge", "-C", "3"},
       &MsgQuillfuse::kOptionOutOfRange,
       "Option -C takes a number from 0 to 2, not 3."},
      {{"-t", "merge", "-C", "10"},
       &MsgQuillfuse::kOptionOutOfRange,
       "Option -C takes a number from 0 to 2, not 10."},
      {{"-t", "merge", "-C", "-1"},
       &MsgQuillfuse::kOptionOutOfRange,
       "Option -C takes a number from 0 to 2, not -1."},
      {{"-t", "merge", "-C", "abc"},
       &MsgQuillfuse::kOptionNotNumber,
       "Option -C takes a whole decimal number, not 'abc'."},
      {{"-t", "merge", "-C", "1 "},
       &MsgQuillfuse::kOptionNotNumber,
       "Option -C takes a whole decimal number, not '1 '."},
      // -v is read first: its refusal is the one reported.
      {{"-t", "offset", "-o", "y", "-C", "9", "-v", "z"},
       &MsgQuillfuse::kOptionNotNumber,
       "Option -v takes a whole decimal number, not 'z'."},
  };
  for (const Case &c : kCases) {
    std::string line;
    for (const std::string &w : c.options) line += w + " ";
    SCOPED_TRACE(line);
    Parsed p(WithRoots(c.options));
    EXPECT_FALSE(p.read_ok());
    ASSERT_TRUE(p.error().Failed());
    // FirstMessageIs checks the kind of the first message, apart from the text checked below.
    EXPECT_TRUE(p.error().FirstMessageIs(*c.message));
    StrBuf text;
    p.error().Format(&text, 0);
    EXPECT_EQ(Str(text), c.text);
  }
}

// ReadWholeDecimal accepts at most one sign and then digits only, with leading zeros allowed.
// Whitespace anywhere, hex and exponents are refused. It checks the whole text before the range,
// so digits past int64 followed by text count as not a number. 4294967297 is 2^32+1, which a
// 32-bit wrap would turn into 1; it must be out of range instead.
TEST(CommandLineTest, ReadWholeDecimal) {
  struct Case {
    const char *text;
    int64_t min;
    int64_t max;
    DecimalRead read;
    int64_t value;  // 99 where nothing may be stored
  };
  const Case kCases[] = {
      {"0", 0, 2, DecimalRead::kRead, 0},
      {"42", INT32_MIN, INT32_MAX, DecimalRead::kRead, 42},
      {"+7", INT32_MIN, INT32_MAX, DecimalRead::kRead, 7},
      {"-15", INT32_MIN, INT32_MAX, DecimalRead::kRead, -15},
      {"007", INT32_MIN, INT32_MAX, DecimalRead::kRead, 7},
      {"-0", 0, 2, DecimalRead::kRead, 0},
      {"2147483647", INT32_MIN, INT32_MAX, DecimalRead::kRead, INT32_MAX},
      {"-2147483648", INT32_MIN, INT32_MAX, DecimalRead::kRead, INT32_MIN},
      {"9223372036854775807", INT64_MIN, INT64_MAX, DecimalRead::kRead,
       INT64_MAX},
      {"-9223372036854775808", INT64_MIN, INT64_MAX, DecimalRead::kRead,
       INT64_MIN},
      {"", INT64_MIN, INT64_MAX, DecimalRead::kNotANumber, 99},
      {"-", INT64_MIN, INT64_MAX, DecimalRead::kNotANumber, 99},
      {"+", INT64_MIN, INT64_MAX, DecimalRead::kNotANumber, 99},
      {"+-3", INT64_MIN, INT64_MAX, DecimalRead::kNotANumber, 99},
      {"  \t\n+7", INT64_MIN, INT64_MAX, DecimalRead::kNotANumber, 99},
      {"7\n", INT64_MIN, INT64_MAX, DecimalRead::kNotANumber, 99},
      {"12abc", INT64_MIN, INT64_MAX, DecimalRead::kNotANumber, 99},
      {"abc", INT64_MIN, INT64_MAX, DecimalRead::kNotANumber, 99},
      {"0x10", INT64_MIN, INT64_MAX, DecimalRead::kNotANumber, 99},
      // A long run of digits followed by text is no number, not a large one.
      {"99999999999999999999999x", INT64_MIN, INT64_MAX,
       DecimalRead::kNotANumber, 99},
      {"3", 0, 2, DecimalRead::kOutOfRange, 99},
      {"-1", 0, 2, DecimalRead::kOutOfRange, 99},
      {"2147483648", INT32_MIN, INT32_MAX, DecimalRead::kOutOfRange, 99},
      {"-2147483649", INT32_MIN, INT32_MAX, DecimalRead::kOutOfRange, 99},
      {"4294967297", INT32_MIN, INT32_MAX, DecimalRead::kOutOfRange, 99},
      {"9223372036854775808", INT64_MIN, INT64_MAX, DecimalRead::kOutOfRange,
       99},
      {"-9223372036854775809", INT64_MIN, INT64_MAX, DecimalRead::kOutOfRange,
       99},
      {"18446744073709551617", INT64_MIN, INT64_MAX, DecimalRead::kOutOfRange,
       99},  // no wrap to 1
      {"99999999999999999999999", INT64_MIN, INT64_MAX,
       DecimalRead::kOutOfRange, 99},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    // Starting at 99 shows that the function stores a value only when it returns kRead.
    int64_t value = 99;
    EXPECT_EQ(ReadWholeDecimal(c.text, c.min, c.max, &value), c.read);
    EXPECT_EQ(value, c.value);
  }
}

// The arg is joined onto cwd, dropping "." and applying ".." segments. ".." at "/" stays at "/", a
// trailing slash on cwd is not doubled, and an absolute arg is kept as it is.
TEST(CommandLineTest, MakeAbsolutePath) {
  struct Case {
    const char *arg;
    const char *cwd;
    const char *expected;
  };
  const Case kCases[] = {
      {"left", "/srv/work", "/srv/work/left"},
      {"./left", "/srv/work", "/srv/work/left"},
      {"../right", "/srv/work", "/srv/right"},
      {"../../out", "/srv/work", "/out"},
      {"..", "/srv/work", "/srv"},
      {"a/b", "/srv/work/", "/srv/work/a/b"},
      {"left", "/", "/left"},
      {"../left", "/", "/left"},
      {"/srv/left", "/srv/work", "/srv/left"},
      {"/", "/srv/work", "/"},
      // Drive and backslash forms are ordinary names on this platform.
      {"C:/srv", "/srv/work", "/srv/work/C:/srv"},
      {"..\\right", "/srv/work", "/srv/work/..\\right"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.arg);
    // Starting with "stale" shows that the result replaces the buffer's old content rather than
    // adding to it.
    StrBuf result("stale");
    MakeAbsolutePath(c.arg, c.cwd, &result);
    EXPECT_EQ(Str(result), c.expected);
  }
}

TEST(CommandLineTest, RootsMadeAbsoluteReachTheReviewSettings) {
  Parsed p(WithRoots({"-sb", "-t", "merge"}));
  ASSERT_TRUE(p.read_ok());
  // A copy, since settings() is const and MakeRootsAbsolute changes the settings.
  MergeSettings s = p.settings();
  // The three root paths and their review copies are all made from the args, while output_arg
  // keeps the text as given.
  s.MakeRootsAbsolute("/srv/work");
  EXPECT_EQ(Str(s.left_path), "/srv/work/left");
  EXPECT_EQ(Str(s.right_path), "/srv/work/right");
  EXPECT_EQ(Str(s.output_path), "/srv/work/out");
  EXPECT_EQ(Str(s.review.left_root), "/srv/work/left");
  EXPECT_EQ(Str(s.review.right_root), "/srv/work/right");
  EXPECT_EQ(Str(s.review.output_root), "/srv/work/out");
  EXPECT_EQ(Str(s.output_arg), "out");
}

}  // namespace
