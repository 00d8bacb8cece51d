#include "tool/commandline.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/pathsys.h"
#include "tool/msgquillfuse.h"

namespace {

struct Letter {
  char letter;
  int32_t code;
};

constexpr Letter kSideLetters[] = {{'l', kSideLeft}, {'r', kSideRight}};
constexpr Letter kReviewLetters[] = {{'z', kReviewRemove},
                                     {'l', kReviewLeft},
                                     {'r', kReviewRight},
                                     {'b', kReviewBoth}};
constexpr const char *kSideLettersText = "the letters 'l' and 'r'";
constexpr const char *kReviewLettersText = "the letters 'z', 'l', 'r' and 'b'";

struct Word {
  const char *word;
  int32_t code;
};

constexpr Word kMergeTypes[] = {{"merge", kMergeTypeMerge},
                                {"append", kMergeTypeAppend},
                                {"offset", kMergeTypeOffset}};
constexpr Word kSummaryModes[] = {
    {"none", kSummaryNone}, {"next", kSummaryNext}, {"offset", kSummaryOffset}};
constexpr const char *kMergeTypesText = "'merge', 'append' or 'offset'";
constexpr const char *kSummaryModesText = "'none', 'next' or 'offset'";

// What one occurrence of an option's value came to.
enum class ValueRead {
  kDecided,    // *code holds what it chose
  kUndecided,  // an empty letter value: the default stays
  kRefused,    // its message is in *e
};

void RefuseValue(char letter, const char *takes, const char *value, Error *e) {
  const char name[] = {'-', letter, 0};
  e->AddMessage(MsgQuillfuse::kOptionBadValue)
      .AddArgText(name)
      .AddArgText(takes)
      .AddArgText(value);
}

// A letter option's value: every letter must be known and the last decides.
template <size_t N>
ValueRead ReadLetters(char option, const char *value,
                      const Letter (&letters)[N], const char *takes,
                      int32_t *code, Error *e) {
  int32_t chosen = 0;
  for (const char *p = value; *p; ++p) {
    const Letter *found = nullptr;
    for (const Letter &l : letters) {
      if (l.letter == *p) found = &l;
    }
    if (!found) {
      RefuseValue(option, takes, value, e);
      return ValueRead::kRefused;
    }
    chosen = found->code;
  }
  if (!*value) return ValueRead::kUndecided;
  *code = chosen;
  return ValueRead::kDecided;
}

// A word option's value must be one of the words exactly, case included.
template <size_t N>
ValueRead ReadWord(char option, const char *value, const Word (&words)[N],
                   const char *takes, int32_t *code, Error *e) {
  for (const Word &w : words) {
    if (std::strcmp(value, w.word) == 0) {
      *code = w.code;
      return ValueRead::kDecided;
    }
  }
  RefuseValue(option, takes, value, e);
  return ValueRead::kRefused;
}

// The options that take a number, with the numbers each accepts. -o is read
// in 64 bits, so that a value past the 32-bit numbers reaches the offset check
// rather than being cut down to one that passes it; -C picks one of three
// case modes.
struct NumberOption {
  char letter;
  int64_t min;
  int64_t max;
};

constexpr NumberOption kVerbosityOption = {'v', INT32_MIN, INT32_MAX};
constexpr NumberOption kCaseModeOption = {'C', 0, 2};
constexpr NumberOption kOffsetOption = {'o', INT64_MIN, INT64_MAX};

// A number option's value into *number. A value that is not a whole decimal
// number within the option's range is refused with a message naming the
// option and the value: read loosely, "abc" would be an explicit 0 and "12x"
// a 12, and the run would go on with a number nobody gave.
bool ReadNumber(const char *value, const NumberOption &option, int64_t *number,
                Error *e) {
  const char name[] = {'-', option.letter, 0};
  switch (ReadWholeDecimal(value, option.min, option.max, number)) {
    case DecimalRead::kRead:
      return true;
    case DecimalRead::kNotANumber:
      e->AddMessage(MsgQuillfuse::kOptionNotNumber)
          .AddArgText(name)
          .AddArgText(value);
      return false;
    case DecimalRead::kOutOfRange:
      e->AddMessage(MsgQuillfuse::kOptionOutOfRange)
          .AddArgText(name)
          .AddArgInt64(option.min)
          .AddArgInt64(option.max)
          .AddArgText(value);
      return false;
  }
  return false;
}

ValueRead ReadNumberValue(const char *value, const NumberOption &option,
                          int64_t *number, Error *e) {
  return ReadNumber(value, option, number, e) ? ValueRead::kDecided
                                              : ValueRead::kRefused;
}

}  // namespace

DecimalRead ReadWholeDecimal(const char *text, int64_t min, int64_t max,
                             int64_t *value) {
  const char *p = text;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (*p == 0) return DecimalRead::kNotANumber;
  // The magnitude as an unsigned value that stops growing past INT64_MAX + 1,
  // so that a long run of digits is still told from text that is no number.
  constexpr uint64_t kLimit = uint64_t{INT64_MAX} + 1;
  uint64_t magnitude = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return DecimalRead::kNotANumber;
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    magnitude =
        magnitude > (kLimit - digit) / 10 ? kLimit + 1 : magnitude * 10 + digit;
  }
  if (magnitude > kLimit || (!negative && magnitude == kLimit)) {
    return DecimalRead::kOutOfRange;
  }
  const int64_t n = negative ? static_cast<int64_t>(0 - magnitude)
                             : static_cast<int64_t>(magnitude);
  if (n < min || n > max) return DecimalRead::kOutOfRange;
  *value = n;
  return DecimalRead::kRead;
}

int32_t ReviewPrintMask(int32_t verbosity, int32_t current) {
  switch (verbosity) {
    case 0:
      return 1;
    case 1:
      return 97;
    case 2:
      return 225;
    case 3:
    case 4:
      return 235;
    case 5:
      return 245;
    case 7:
      return 255;
    default:
      return current;
  }
}

void MakeAbsolutePath(const StrPtr &arg, const StrPtr &current_dir,
                      StrBuf *result) {
  if (arg.Length() > 0 && arg[0] == '/') {
    *result = arg;
    return;
  }
  std::unique_ptr<PathSys> path(PathSys::New());
  path->JoinLocal(current_dir, arg);
  *result = *path;
}

void MergeSettings::MakeRootsAbsolute(const StrPtr &current_dir) {
  MakeAbsolutePath(left_arg, current_dir, &left_path);
  MakeAbsolutePath(right_arg, current_dir, &right_path);
  MakeAbsolutePath(output_arg, current_dir, &output_path);
  review.left_root = left_path;
  review.right_root = right_path;
  review.output_root = output_path;
}

void MergeSettings::RefuseRelativeRoots(const StrPtr &reason, Error *e) const {
  static constexpr const char *kRoles[] = {"left", "right", "output"};
  const StrBuf *args[] = {&left_arg, &right_arg, &output_arg};
  for (int root = 0; root < 3; ++root) {
    const StrBuf &arg = *args[root];
    if (arg.Length() > 0 && arg[0] == '/') continue;
    e->AddMessage(MsgQuillfuse::kRelativeRootNoCurrentDir)
        .AddArgText(kRoles[root])
        .AddArg(arg)
        .AddArg(reason);
    return;
  }
}

void CommandLine::Parse(int argc, char **argv, Error *e) {
  options_.ParseArgv(&argc, &argv, kFlags, kArgCount, MsgQuillfuse::kUsage, e);
  root_count_ = argv ? argc : 0;
  roots_ = argv;
}

const char *CommandLine::Value(char letter) const {
  const StrPtr *value = options_.Find(static_cast<unsigned char>(letter));
  return value ? value->Text() : nullptr;
}

bool CommandLine::Given(char letter) const { return Value(letter) != nullptr; }

bool CommandLine::HasRootsAndType() const {
  return root_count_ == 3 && Given('t');
}

// Every occurrence of an option is read, not only the first that counts: a
// script that gives -jl and -jr, or -o twice, means two things, and running
// either of them would merge data the user did not ask for.
template <typename T, typename Read>
bool CommandLine::ReadOption(char letter, T *out, Read read, Error *e) const {
  const char *first = nullptr;
  T chosen = *out;
  for (int n = 0;; ++n) {
    const StrPtr *v = options_.Find(static_cast<unsigned char>(letter), 0, n);
    if (!v) break;
    T value = chosen;
    switch (read(v->Text(), &value, e)) {
      case ValueRead::kRefused:
        return false;
      case ValueRead::kUndecided:
        continue;
      case ValueRead::kDecided:
        break;
    }
    if (!first) {
      first = v->Text();
      chosen = value;
    } else if (value != chosen) {
      const char name[] = {'-', letter, 0};
      e->AddMessage(MsgQuillfuse::kOptionGivenTwice)
          .AddArgText(name)
          .AddArgText(first)
          .AddArgText(v->Text());
      return false;
    }
  }
  *out = chosen;
  return true;
}

bool CommandLine::ReadSettings(MergeSettings *s, Error *e) const {
  auto number = [](const NumberOption &option) {
    return [&option](const char *v, int64_t *n, Error *e) {
      return ReadNumberValue(v, option, n, e);
    };
  };
  auto letters = [](char option, const auto &table, const char *takes) {
    return [option, &table, takes](const char *v, int32_t *code, Error *e) {
      return ReadLetters(option, v, table, takes, code, e);
    };
  };
  auto word = [](char option, const auto &table, const char *takes) {
    return [option, &table, takes](const char *v, int32_t *code, Error *e) {
      return ReadWord(option, v, table, takes, code, e);
    };
  };

  int64_t verbosity = s->verbosity;
  if (!ReadOption('v', &verbosity, number(kVerbosityOption), e)) return false;
  s->verbosity = static_cast<int32_t>(verbosity);
  int64_t case_mode = s->case_mode;
  if (!ReadOption('C', &case_mode, number(kCaseModeOption), e)) return false;
  s->case_mode = static_cast<int32_t>(case_mode);
  if (!ReadOption('j', &s->job_side,
                  letters('j', kSideLetters, kSideLettersText), e) ||
      !ReadOption('c', &s->config_side,
                  letters('c', kSideLetters, kSideLettersText), e) ||
      !ReadOption('s', &s->review_mode,
                  letters('s', kReviewLetters, kReviewLettersText), e) ||
      !ReadOption('S', &s->summary_mode,
                  word('S', kSummaryModes, kSummaryModesText), e)) {
    return false;
  }
  s->force = Given('f');
  if (!ReadOption('u', &s->user_side,
                  letters('u', kSideLetters, kSideLettersText), e) ||
      !ReadOption('o', &s->offset, number(kOffsetOption), e) ||
      !ReadOption('t', &s->merge_type, word('t', kMergeTypes, kMergeTypesText),
                  e)) {
    return false;
  }
  s->offset_given = Given('o');
  s->no_prompt = Given('y');

  if (root_count_ == 3) {
    // An empty word (an unset variable) would name the current folder once
    // made absolute: the run would read or fill whatever lies there.
    static const char *const kRoles[] = {"left", "right", "output"};
    for (int root = 0; root < 3; ++root) {
      if (*roots_[root]) continue;
      e->AddMessage(MsgQuillfuse::kRootArgumentEmpty).AddArgText(kRoles[root]);
      return false;
    }
    s->left_arg = roots_[0];
    s->right_arg = roots_[1];
    s->output_arg = roots_[2];
  }

  ReviewSettings &r = s->review;
  r.make = s->review_mode == kReviewLeft || s->review_mode == kReviewRight ||
           s->review_mode == kReviewBoth;
  r.relocate_right =
      s->review_mode == kReviewRight || s->review_mode == kReviewBoth;
  r.print_mask = ReviewPrintMask(s->verbosity, r.print_mask);
  return true;
}
