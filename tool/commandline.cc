#include "tool/commandline.h"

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

struct Word {
  const char *word;
  int32_t code;
};

constexpr Word kMergeTypes[] = {{"merge", kMergeTypeMerge},
                                {"append", kMergeTypeAppend},
                                {"offset", kMergeTypeOffset}};
constexpr Word kSummaryModes[] = {
    {"none", kSummaryNone}, {"next", kSummaryNext}, {"offset", kSummaryOffset}};

// A letter option's value: every letter must be known and the last decides.
// A missing or empty value leaves *code as it was.
template <size_t N>
bool ReadLetters(const char *value, const Letter (&letters)[N], int32_t *code) {
  if (!value) return true;
  for (const char *p = value; *p; ++p) {
    const Letter *found = nullptr;
    for (const Letter &l : letters) {
      if (l.letter == *p) found = &l;
    }
    if (!found) return false;
    *code = found->code;
  }
  return true;
}

// A word option's value must be one of the words exactly; a missing value
// leaves *code as it was.
template <size_t N>
bool ReadWord(const char *value, const Word (&words)[N], int32_t *code) {
  if (!value) return true;
  for (const Word &w : words) {
    if (std::strcmp(value, w.word) == 0) {
      *code = w.code;
      return true;
    }
  }
  return false;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

}  // namespace

int64_t ReadDecimal64(const char *text) {
  if (!text) return 0;
  const char *p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // A magnitude that stops growing at INT64_MAX + 1, as an unsigned value.
  constexpr uint64_t kLimit = uint64_t{INT64_MAX} + 1;
  uint64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    magnitude = magnitude > (kLimit - digit) / 10 ? kLimit
                                                  : magnitude * 10 + digit;
  }
  if (negative) {
    return magnitude >= kLimit ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  return magnitude > uint64_t{INT64_MAX} ? INT64_MAX
                                         : static_cast<int64_t>(magnitude);
}

int32_t ReadDecimal32(const char *text) {
  if (!text) return 0;
  const char *p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Accumulated as a magnitude that stops growing past the 32-bit range.
  constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
  int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  if (negative) return static_cast<int32_t>(-magnitude);
  return static_cast<int32_t>(magnitude > INT32_MAX ? INT32_MAX : magnitude);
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

bool CommandLine::ReadSettings(MergeSettings *s) const {
  if (const char *v = Value('v')) s->verbosity = ReadDecimal32(v);
  if (const char *c = Value('C')) {
    // A mode changes the order of every name; only an exact digit may do it.
    if (c[0] >= '0' && c[0] <= '2' && c[1] == 0) s->case_mode = c[0] - '0';
  }
  if (!ReadLetters(Value('j'), kSideLetters, &s->job_side)) return false;
  if (!ReadLetters(Value('c'), kSideLetters, &s->config_side)) return false;
  if (!ReadLetters(Value('s'), kReviewLetters, &s->review_mode)) return false;
  if (!ReadWord(Value('S'), kSummaryModes, &s->summary_mode)) return false;
  s->force = Given('f');
  if (!ReadLetters(Value('u'), kSideLetters, &s->user_side)) return false;
  if (const char *o = Value('o')) {
    s->offset = ReadDecimal64(o);
    s->offset_given = true;
  }
  if (!ReadWord(Value('t'), kMergeTypes, &s->merge_type)) return false;
  s->no_prompt = Given('y');

  if (root_count_ == 3) {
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
