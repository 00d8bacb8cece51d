// What marks a job's rows among the texts and index entries that job and
// spec rows share: the fields of a job, and a job's name as the job table
// and the text table key them.
#ifndef QF_TOOL_JOBTEXT_H_
#define QF_TOOL_JOBTEXT_H_

#include <cstdint>
#include <string_view>

// Index entries up to this field are a job's; those after it belong to
// other specs (code review, ...).
inline constexpr int64_t kLastJobField = 199;

// Whether a key holds a digit: every job name the server makes does, so a
// key with one is taken for a job's; one without may still be a job named
// by hand.
inline bool HasDigit(std::string_view text) {
  return text.find_first_of("0123456789") != std::string_view::npos;
}

#endif  // QF_TOOL_JOBTEXT_H_
