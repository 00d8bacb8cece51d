/*
 * Tests OptionSet's command-line parsing. A flag string gives each option letter a trailing
 * marker: ':' means an argument, '#' a non-negative integer, '$' an argument that ends option
 * parsing, '+' a sub-flag plus an argument, and '.' only an attached value. The tests also cover
 * the word-count mask, the cap on stored options, repeated lookups through Find, and long options
 * from a LongOption table filtered by a caller's code list, including --explain help. OptionParse
 * turns a vector of strings into the StrPtr vector that Parse advances, then reports the leftover
 * words, the stored values and the formatted Error messages.
 */
#include "foundation/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/msgoptions.h"
#include "foundation/strbuf.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;

// On a fault this usage text appears in the formatted output, before the specific message.
const MessageId kUsage = {MessageCode(kSeverityError, 0, 1, 40, 1),
                          "Usage: tool [options] left right out"};
// A letter followed by ':' takes an argument; f, h, V and y stand alone, and Find gives "true" for
// them.
const char kToolFlags[] = "C:c:fhj:o:s:S:t:u:v:Vy";
const char kMarkerFlags[] = "n#e$p+d.f";

// Parses a list of words and keeps what the parser left behind.
class OptionParse {
 public:
  // An arg_count of 31 accepts any number of leftover words, as the WordCount cases show.
  OptionParse(std::vector<std::string> words, const char *flags,
              int arg_count = 31, const int *codes = nullptr,
              const LongOption *table = kLongOptions)
      : words_(std::move(words)), options_(table) {
    for (const std::string &w : words_) {
      // The StrPtrs point into words_, which is moved in before this loop and never resized
      // afterwards, so the pointers stay valid for the parser's lifetime.
      ptrs_.emplace_back(w.data(), static_cast<uint32_t>(w.size()));
    }
    // The extra empty entry keeps ptrs_ non-empty, so argv_ is a real pointer even when there are
    // no words.
    ptrs_.emplace_back();  // never null, even for no words
    argc_ = static_cast<int>(words_.size());
    argv_ = ptrs_.data();
    // Parse moves argc_ and argv_ past the options it consumes; on a fault they still cover every
    // word.
    options_.Parse(&argc_, &argv_, flags, codes, arg_count, kUsage, &e_);
  }

  // The value of the option, or "<none>".
  std::string Value(int key, int sub_flag = 0, int n = 0) const {
    const StrPtr *v = options_.Find(key, sub_flag, n);
    return v ? Str(*v) : "<none>";
  }
  std::vector<std::string> Left() const {
    std::vector<std::string> left;
    // argv_ is checked because a 0x20 count mask can leave it null.
    for (int i = 0; argv_ && i < argc_; ++i) left.push_back(Str(argv_[i]));
    return left;
  }
  // The messages, newest first, one a line.
  std::string Messages() const {
    StrBuf text;
    e_.Format(&text, 0);
    return Str(text);
  }
  const Error &error() const { return e_; }
  int argc() const { return argc_; }
  const StrPtr *argv() const { return argv_; }

 private:
  std::vector<std::string> words_;
  std::vector<StrPtr> ptrs_;
  int argc_;
  StrPtr *argv_;
  OptionSet options_;
  Error e_;
};

const std::string kUsageLine = "Usage: tool [options] left right out";

TEST(OptionSet, ToolFlagString) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> left;
    std::string t, f, y;
    std::string messages;
  };
  // One attached value takes the rest of the word, so "-yt" leaves t empty-handed and t takes "-f"
  // as its value. A lone "-" or the first non-option word stops parsing, leaving that word and all
  // later ones. On a fault every word is left, but entries parsed earlier in the same word remain.
  const Case kCases[] = {
      {{"-t", "merge", "-f", "a", "b", "c"},
       {"a", "b", "c"},
       "merge",
       "true",
       "<none>",
       ""},
      {{"-tmerge", "a"}, {"a"}, "merge", "<none>", "<none>", ""},
      {{"-fy"}, {}, "<none>", "true", "true", ""},
      {{"-yt", "-f"}, {}, "-f", "<none>", "true", ""},
      {{"-", "-f"}, {"-", "-f"}, "<none>", "<none>", "<none>", ""},
      {{"a", "-f"}, {"a", "-f"}, "<none>", "<none>", "<none>", ""},
      {{"-t"},
       {"-t"},
       "<none>",
       "<none>",
       "<none>",
       kUsageLine + "\nOption: -t needs argument."},
      {{"-x", "a"},
       {"-x", "a"},
       "<none>",
       "<none>",
       "<none>",
       kUsageLine + "\nInvalid option: -x."},
      // Entries before the fault stay; the option text is the rest of the
      // word.
      {{"-fxq"},
       {"-fxq"},
       "<none>",
       "true",
       "<none>",
       kUsageLine + "\nInvalid option: -xq."},
      // A marker is not an option character.
      {{"-:"},
       {"-:"},
       "<none>",
       "<none>",
       "<none>",
       kUsageLine + "\nInvalid option: -:."},
  };
  for (const Case &c : kCases) {
    OptionParse p(c.words, kToolFlags);
    SCOPED_TRACE(c.words.empty() ? "" : c.words[0]);
    EXPECT_EQ(p.Left(), c.left);
    EXPECT_EQ(p.Value('t'), c.t);
    EXPECT_EQ(p.Value('f'), c.f);
    EXPECT_EQ(p.Value('y'), c.y);
    EXPECT_EQ(p.Messages(), c.messages);
  }
}

TEST(OptionSet, MessageCodes) {
  EXPECT_EQ(MsgOptions::kTooManyOptions.code, 0x40210403u);
  EXPECT_EQ(MsgOptions::kInvalidOption.code, 0x31010404u);
  EXPECT_EQ(MsgOptions::kNeedsArgument.code, 0x31010405u);
  EXPECT_EQ(MsgOptions::kUnexpectedArguments.code, 0x30010406u);
  EXPECT_EQ(MsgOptions::kWrongArgumentCount.code, 0x30010407u);
  EXPECT_EQ(MsgOptions::kNeedsFlagAndArgument.code, 0x31010417u);
  EXPECT_EQ(MsgOptions::kNeedsNonNegativeInteger.code, 0x31010421u);

  OptionParse p({"-t"}, kToolFlags);
  // A fault records exactly two messages: the specific one at index 0 and the usage at index 1.
  ASSERT_EQ(p.error().MessageCount(), 2);
  EXPECT_EQ(p.error().MessageAt(0)->code, MsgOptions::kNeedsArgument.code);
  EXPECT_EQ(p.error().MessageAt(1)->code, kUsage.code);
}

TEST(OptionSet, Markers) {
  struct Case {
    std::vector<std::string> words;
    int key, sub_flag;
    std::string value;
    std::vector<std::string> left;
    std::string messages;
  };
  // '#' accepts "0", "+7" and "-0" but refuses "-5", "1.5" and the empty word. '+' takes the next
  // character as the sub-flag and then a value, attached or in the next word, even one starting
  // with '-'. '.' takes only what is attached, so "-fd x" stores an empty value and leaves "x".
  const Case kCases[] = {
      {{"-n", "0"}, 'n', 0, "0", {}, ""},
      {{"-n+7"}, 'n', 0, "+7", {}, ""},
      {{"-n", "-0"}, 'n', 0, "-0", {}, ""},
      {{"-n", "-5"},
       'n',
       0,
       "<none>",
       {"-n", "-5"},
       kUsageLine + "\nOption: -n needs a non-negative integer argument."},
      {{"-n1.5"},
       'n',
       0,
       "<none>",
       {"-n1.5"},
       kUsageLine + "\nOption: -n needs a non-negative integer argument."},
      {{"-n", ""},
       'n',
       0,
       "<none>",
       {"-n", ""},
       kUsageLine + "\nOption: -n needs a non-negative integer argument."},
      {{"-n"},
       'n',
       0,
       "<none>",
       {"-n"},
       kUsageLine + "\nOption: -n needs argument."},
      // "$" ends the options: a later -f is a word.
      {{"-e", "x", "-f"}, 'e', 0, "x", {"-f"}, ""},
      {{"-fex", "-f", "y"}, 'e', 0, "x", {"-f", "y"}, ""},
      {{"-pkvalue"}, 'p', 'k', "value", {}, ""},
      {{"-pk", "-v"}, 'p', 'k', "-v", {}, ""},
      {{"-p"},
       'p',
       0,
       "<none>",
       {"-p"},
       kUsageLine + "\nOption: -p needs a flag and an argument."},
      {{"-pk"},
       'p',
       'k',
       "<none>",
       {"-pk"},
       kUsageLine + "\nOption: -p needs argument."},
      {{"-dfoo"}, 'd', 0, "foo", {}, ""},
      // "." never takes the next word.
      {{"-fd", "x"}, 'd', 0, "", {"x"}, ""},
  };
  for (const Case &c : kCases) {
    OptionParse p(c.words, kMarkerFlags);
    SCOPED_TRACE(c.words[0]);
    EXPECT_EQ(p.Value(c.key, c.sub_flag), c.value);
    EXPECT_EQ(p.Left(), c.left);
    EXPECT_EQ(p.Messages(), c.messages);
  }
}

TEST(OptionSet, WordCount) {
  struct Case {
    int arg_count;
    int words;
    std::string messages;
  };
  const std::string unexpected = kUsageLine + "\nUnexpected arguments.";
  const std::string wrong = kUsageLine + "\nMissing/wrong number of arguments.";
  // Each mask bit allows a count: 0x01 one word, 0x02 two, 0x04 three, 0x08 four or more (nine
  // passes), and 0x10 none. A count outside the mask reports "Unexpected arguments." when 0x10 is
  // set and "Missing/wrong number of arguments." otherwise, so 0x13 with three words is
  // unexpected.
  const Case kCases[] = {
      {0x10, 0, ""},    {0x10, 1, unexpected}, {0x01, 1, ""},
      {0x01, 0, wrong}, {0x02, 2, ""},         {0x04, 2, wrong},
      {0x04, 3, ""},    {0x08, 3, wrong},      {0x08, 4, ""},
      {0x08, 9, ""},    {0x03, 2, ""},         {0x13, 3, unexpected},
      {31, 0, ""},      {31, 5, ""},
  };
  for (const Case &c : kCases) {
    std::vector<std::string> words = {"-f"};
    for (int i = 0; i < c.words; ++i) words.push_back("w");
    OptionParse p(words, kToolFlags, c.arg_count);
    EXPECT_EQ(p.Messages(), c.messages) << c.arg_count << " with " << c.words;
    // After "-f" is consumed, only the plain words remain in the count.
    EXPECT_EQ(p.argc(), c.words);
  }
  // No word left under 0x20: the count becomes 1 and the vector null.
  OptionParse none({"-f"}, kToolFlags, 0x20);
  EXPECT_EQ(none.Messages(), "");
  EXPECT_EQ(none.argc(), 1);
  EXPECT_EQ(none.argv(), nullptr);
}

TEST(OptionSet, TooManyOptions) {
  // 257 "-f" words go past the cap: entries 0 to 255 are stored, so the cap is 256.
  std::vector<std::string> words(257, "-f");
  words.push_back("rest");
  OptionParse p(words, kToolFlags);
  // The limit is reported without the usage message.
  EXPECT_EQ(p.Messages(), "Too many options on command!");
  // The overflow is fatal and, unlike other faults, carries no usage line.
  EXPECT_EQ(p.error().Severity(), kSeverityFatal);
  EXPECT_EQ(p.Value('f', 0, 255), "true");
  EXPECT_EQ(p.Value('f', 0, 256), "<none>");

  // A single word of 300 flag letters hits the same cap.
  OptionParse one_word({"-" + std::string(300, 'y')}, kToolFlags);
  EXPECT_EQ(one_word.Messages(), "Too many options on command!");
  EXPECT_EQ(one_word.Value('y', 0, 255), "true");
}

TEST(OptionSet, FindReadsRepeatedOptions) {
  OptionParse p({"-v", "1", "-t", "merge", "-v2"}, kToolFlags);
  // Each repeat is kept in order, whether its value is separate ("-v 1") or attached ("-v2"); the
  // third argument picks the occurrence.
  EXPECT_EQ(p.Value('v', 0, 0), "1");
  EXPECT_EQ(p.Value('v', 0, 1), "2");
  EXPECT_EQ(p.Value('v', 0, 2), "<none>");
  EXPECT_EQ(p.Value('t', 0, 1), "<none>");
  // A sub-flag that was never given finds nothing.
  EXPECT_EQ(p.Value('v', 'x', 0), "<none>");
}

TEST(OptionSet, ParseArgvAdvancesTheCallersVector) {
  char w0[] = "-t", w1[] = "merge", w2[] = "-y", w3[] = "l", w4[] = "r";
  char *words[] = {w0, w1, w2, w3, w4, nullptr};
  int argc = 5;
  char **argv = words;
  OptionSet options;
  Error e;
  options.ParseArgv(&argc, &argv, kToolFlags, 31, kUsage, &e);
  EXPECT_EQ(e.Severity(), 0);
  EXPECT_EQ(argc, 2);
  // Two options were consumed, so argv now points at "l" and argc counts the two remaining words.
  EXPECT_EQ(argv, words + 3);
  // Values point into the caller's words.
  ASSERT_NE(options.Find('t'), nullptr);
  // EXPECT_EQ compares the char pointers themselves, proving the value is the caller's own w1, not
  // a copy.
  EXPECT_EQ(options.Find('t')->Text(), w1);
  EXPECT_EQ(Str(*options.Find('y')), "true");

  int none_argc = 0;
  char **none_argv = words + 5;
  OptionSet empty;
  // With no words left under 0x20, the caller's count becomes 1 and its vector null.
  empty.ParseArgv(&none_argc, &none_argv, kToolFlags, 0x20, kUsage, &e);
  EXPECT_EQ(none_argc, 1);
  EXPECT_EQ(none_argv, nullptr);
}

// --- Long options ---

const MessageId kHelpVerbose = {MessageCode(kSeverityInfo, 0, 0, 40, 10),
                                "--verbose: say more"};
const MessageId kHelpMax = {MessageCode(kSeverityInfo, 0, 0, 40, 11),
                            "--max n: at most n"};
const MessageId kHelpThen = {MessageCode(kSeverityInfo, 0, 0, 40, 12),
                             "--then x: x, then stop"};
const MessageId kHelpMaybe = {MessageCode(kSeverityInfo, 0, 0, 40, 13),
                              "--maybe[=x]: perhaps x"};
const MessageId kHelpName = {MessageCode(kSeverityInfo, 0, 0, 40, 14),
                             "--name x: the name"};
// Each row gives the name, a code, a short key, a marker and help. A row with a short key
// (verbose) stores its value under that key, and the others under their code. The '?' marker takes
// only an attached value. The all-null row ends the table.
const LongOption kTestLongOptions[] = {
    {"verbose", 300, 'v', 0, &kHelpVerbose},
    {"max", 301, 0, '#', &kHelpMax},
    {"then", 302, 0, '$', &kHelpThen},
    {"maybe", 303, 0, '?', &kHelpMaybe},
    {"name", 304, 0, ':', &kHelpName},
    {"unlisted", 305, 'u', 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};
// Only codes in this zero-ended list are accepted; 305 is missing, so --unlisted is refused.
const int kCodes[] = {300, 301, 302, 303, 304, 0};
// The help lines appear in reverse table order, and rows without help are left out.
const std::string kAllHelp =
    "--name x: the name\n--maybe[=x]: perhaps x\n--then x: x, then stop\n"
    "--max n: at most n\n--verbose: say more";

TEST(OptionSetLong, KindsAndFaults) {
  struct Case {
    std::vector<std::string> words;
    int key;
    std::string value;
    std::vector<std::string> left;
    std::string messages;
  };
  // '#' and ':' take a value attached with '=' or from the next word. '?' takes only an attached
  // value, so "w" is left. '$' ends parsing, so "-f" stays a word. A value attached to a flag
  // gives "Unexpected arguments.", and an unknown name is reported without its "=" part.
  const Case kCases[] = {
      {{"--verbose"}, 'v', "true", {}, ""},
      {{"--max=5"}, 301, "5", {}, ""},
      {{"--max", "7", "a"}, 301, "7", {"a"}, ""},
      {{"--maybe"}, 303, "", {}, ""},
      {{"--maybe=z", "w"}, 303, "z", {"w"}, ""},
      {{"--name", "-f"}, 304, "-f", {}, ""},
      {{"--name="}, 304, "", {}, ""},
      {{"--then", "x", "-f"}, 302, "x", {"-f"}, ""},
      {{"--verbose=1"},
       'v',
       "<none>",
       {"--verbose=1"},
       kUsageLine + "\nUnexpected arguments."},
      {{"--max", "-3"},
       301,
       "<none>",
       {"--max", "-3"},
       kUsageLine + "\nOption: --max needs a non-negative integer argument."},
      {{"--name"},
       304,
       "<none>",
       {"--name"},
       kUsageLine + "\nOption: --name needs argument."},
      {{"--nosuch=1"},
       0,
       "<none>",
       {"--nosuch=1"},
       kUsageLine + "\nInvalid option: --nosuch."},
      // A row not in the caller's list is not accepted.
      {{"--unlisted"},
       'u',
       "<none>",
       {"--unlisted"},
       kUsageLine + "\nInvalid option: --unlisted."},
      // No end-of-options word: "--" is a long option with an empty name.
      {{"--", "a"},
       0,
       "<none>",
       {"--", "a"},
       kUsageLine + "\nInvalid option: --."},
  };
  for (const Case &c : kCases) {
    OptionParse p(c.words, kToolFlags, 31, kCodes, kTestLongOptions);
    SCOPED_TRACE(c.words[0]);
    // Rows with key 0 have nothing to look up, so only the leftover words and messages are
    // checked.
    if (c.key) {
      EXPECT_EQ(p.Value(c.key), c.value);
    }
    EXPECT_EQ(p.Left(), c.left);
    EXPECT_EQ(p.Messages(), c.messages);
  }

  // Without codes every long option is refused.
  OptionParse no_codes({"--verbose"}, kToolFlags, 31, nullptr,
                       kTestLongOptions);
  EXPECT_EQ(no_codes.Messages(), kUsageLine + "\nInvalid option: --verbose.");
  // The default kLongOptions table has no "name" row, so --name is refused there.
  OptionParse built_in({"--name"}, kToolFlags);
  EXPECT_EQ(built_in.Messages(), kUsageLine + "\nInvalid option: --name.");
}

TEST(OptionSetLong, Explain) {
  struct Case {
    std::vector<std::string> words;
    bool codes;
    std::string messages;  // newest first
  };
  // Without codes, --explain shows only the usage. With codes, a known option shows its own help,
  // even when named by its short key as in "-v". An unknown option shows all help plus an
  // invalid-option message. A plain word shows all help. "-fy" is named as invalid rather than
  // parsed into flags.
  const Case kCases[] = {
      {{"--explain"}, false, kUsageLine},
      {{"--explain", "a"}, true, kAllHelp + "\n" + kUsageLine},
      {{"--explain", "--max"}, true, "--max n: at most n\n" + kUsageLine},
      {{"--explain", "--bogus"},
       true,
       kAllHelp + "\n" + kUsageLine + "\nInvalid option: --bogus."},
      {{"--explain", "-v"}, true, "--verbose: say more\n" + kUsageLine},
      {{"--explain", "-fy"}, true, "Invalid option: -fy.\n" + kUsageLine},
      {{"--explain", "-f"}, false, kUsageLine},
      {{"--explain", "-x"},
       true,
       kAllHelp + "\n" + kUsageLine + "\nInvalid option: -x."},
  };
  for (const Case &c : kCases) {
    OptionParse p(c.words, kToolFlags, 31, c.codes ? kCodes : nullptr,
                  kTestLongOptions);
    SCOPED_TRACE(c.words.back());
    EXPECT_EQ(p.Messages(), c.messages);
    // The word after --explain is only described, never parsed, so -f is never stored.
    EXPECT_EQ(p.Value('f'), "<none>");
  }
}

}  // namespace
