// The quillfuse command line: the option letters, what each value means, and
// the settings the entry point hands on to the merger and to the code-review
// merger.
//
//   quillfuse -t type [-o offset] [-C n] [-cl | -cr] [-jl | -jr] [-ul | -ur]
//             [-v level] [-V] [-h] [-S option] [-f] [-y]
//             [-sl | -sr | -sb | -sz] left-root right-root output-root
//
// Value rules:
//   -t, -S     a word that must match exactly, case included
//   -c -j -u   letters l (left) or r (right); -s letters z l r b. Every letter
//   -s         of the value must be one listed, the last one decides; an
//              empty value keeps the default
//   -o -v -C   a whole decimal number (an optional sign, then digits only)
//              within the option's range: -o any 64-bit number, -v any
//              32-bit number, -C 0 to 2.
// Any other value is refused with a message naming the option and the
// value. An option may be given more than once only where every occurrence
// decides alike (the same word, side or number); two that differ are
// refused with a message naming both values.
//
// Ownership: a CommandLine borrows the argument words it parsed; they must
// outlive it (the process's argv does). MergeSettings owns its texts.
// Thread rules: none; the entry point uses these on its one thread.
#ifndef QF_TOOL_COMMANDLINE_H_
#define QF_TOOL_COMMANDLINE_H_

#include <cstdint>

#include "foundation/error.h"
#include "foundation/options.h"
#include "foundation/strbuf.h"

// Side codes of -c, -j and -u, shared with the merger's rules. For -j,
// "not given" means both roots.
enum SideCode : int32_t {
  kSideLeft = 2,
  kSideRight = 3,
  kSideNotGiven = 4,
};

// Merge types of -t.
enum MergeTypeCode : int32_t {
  kMergeTypeMerge = 0,
  kMergeTypeAppend = 1,
  kMergeTypeOffset = 2,
};

// Code-review modes of -s. A code-review merger exists only for left, right
// and both.
enum ReviewModeCode : int32_t {
  kReviewNotGiven = 0,
  kReviewRemove = 1,  // z
  kReviewLeft = 2,    // l
  kReviewRight = 3,   // r
  kReviewBoth = 4,    // b
};

// Summary-change modes of -S.
enum SummaryModeCode : int32_t {
  kSummaryNone = 0,
  kSummaryNext = 1,
  kSummaryOffset = 2,
};

// What the code-review merger is given before it is initialised. Only
// meaningful when `make` is set.
struct ReviewSettings {
  // The code-review merger's print mask when -v does not choose one.
  static constexpr int32_t kDefaultPrintMask = 97;

  bool make = false;  // code-review mode left, right or both
  const char *input_journal_name = "input.jnl";
  bool input_journal = false;
  const char *output_journal_name = "output.jnl";
  bool output_journal_keys = false;
  bool output_journal_tables = false;
  bool normalize_json = false;
  bool statistics = true;
  bool relocate_right = false;  // renumber the right side's records
  bool roundtrip_check = false;
  int32_t print_mask = kDefaultPrintMask;
  // The absolute roots, filled in with MergeSettings::MakeRootsAbsolute.
  StrBuf left_root;
  StrBuf right_root;
  StrBuf output_root;
};

// Everything the command line decides about one run.
struct MergeSettings {
  int32_t merge_type = kMergeTypeMerge;
  // Read in 64 bits, so that a value past the 32-bit numbers reaches the
  // offset check rather than being cut down to one that passes it.
  int64_t offset = 0;
  bool offset_given = false;
  int32_t case_mode = -1;  // 0 to 2 when -C chose one, else -1
  int32_t config_side = kSideNotGiven;
  int32_t job_side = kSideNotGiven;
  int32_t user_side = kSideNotGiven;
  int32_t review_mode = kReviewNotGiven;
  int32_t summary_mode = kSummaryOffset;
  bool force = false;
  int32_t verbosity = 1;
  bool no_prompt = false;

  // The roots as the command line gave them: the output root is entered
  // by this name once the roots are open, so a relative name resolves as
  // it did at start-up.
  StrBuf left_arg;
  StrBuf right_arg;
  StrBuf output_arg;
  // The same made absolute against the start-up directory.
  StrBuf left_path;
  StrBuf right_path;
  StrBuf output_path;

  ReviewSettings review;

  // Fills the absolute paths here and in `review` from the given roots.
  void MakeRootsAbsolute(const StrPtr &current_dir);
  // When the current folder cannot be named: adds to *e the first root
  // given as a relative path, named as typed, with the system's reason;
  // nothing when every root is absolute.
  void RefuseRelativeRoots(const StrPtr &reason, Error *e) const;
};

class CommandLine {
 public:
  // The option letters; ':' marks one that takes a value.
  static constexpr const char *kFlags = "C:c:fhj:o:s:S:t:u:v:Vy";
  // Any number of words may follow the options; the count is checked here.
  static constexpr int kArgCount = 31;

  CommandLine() = default;
  CommandLine(const CommandLine &) = delete;
  CommandLine &operator=(const CommandLine &) = delete;

  // Parses the words after the program's name. A fault of the parser (an
  // unknown letter, a missing value) is left in *e with the usage.
  void Parse(int argc, char **argv, Error *e);

  // Whether the option was given.
  bool Given(char letter) const;
  // Exactly three roots remain and -t is present.
  bool HasRootsAndType() const;

  // Reads every option into *settings in the order -v -C -j -c -s -S -f -u
  // -o -t, then the roots. False at the first value that is not allowed or
  // option given twice with different values, whose message is in *e;
  // *settings is then incomplete and must not be used.
  bool ReadSettings(MergeSettings *settings, Error *e) const;

 private:
  const char *Value(char letter) const;
  // Every occurrence of letter through read(value, &code, e); the first
  // that decides sets *out. False after a refused value or two occurrences
  // that decide differently.
  template <typename T, typename Read>
  bool ReadOption(char letter, T *out, Read read, Error *e) const;

  OptionSet options_;
  int root_count_ = 0;
  char **roots_ = nullptr;
};

// *result becomes arg as an absolute path: unchanged when it begins with
// "/", else joined to current_dir (leading "." and ".." resolved).
void MakeAbsolutePath(const StrPtr &arg, const StrPtr &current_dir,
                      StrBuf *result);

// The code-review merger's print mask for a -v level; `current` for the
// levels that choose none (6, above 7, negative).
int32_t ReviewPrintMask(int32_t verbosity, int32_t current);

enum class DecimalRead {
  kRead,
  kNotANumber,  // empty, blanks, a sign alone, anything after the digits
  kOutOfRange,  // digits whose number lies outside [min, max]
};

// Reads text (not null) as a whole decimal number: an optional '+' or '-',
// then one or more digits, nothing else. Sets *value only when the answer
// is kRead.
DecimalRead ReadWholeDecimal(const char *text, int64_t min, int64_t max,
                             int64_t *value);

#endif  // QF_TOOL_COMMANDLINE_H_
