/*
 * Rewrites the numbers that code-review record values carry so that they follow the merger's
 * changelist and job offsets. mapTopic first tries the job form through jobOfTopic and mapJobName,
 * and notes the job with the merger before any renaming. Failing that, it reads a category and
 * trailing digits. relocateTargetText and relocateIdList rewrite target texts and id lists through
 * moveChange and relocateKey, while getNumberAt and getMemberText only read. Every function takes
 * the merger as const and keeps no state of its own.
 */
#include "tool/review/vetrajson.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/strbuf.h"
#include "tool/mergemap.h"
#include "tool/review/vetramerger.h"
#include "tool/review/vetramessages.h"
#include "tool/review/vetratext.h"

namespace {

// The four characters that may stand between a topic's category (or "jobs") and what follows it.
bool IsTopicSeparator(char c) {
  return c == ' ' || c == ',' || c == '-' || c == '/';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True only when text begins with head, because rfind starting at position 0 cannot match anywhere
// later.
bool StartsWith(const std::string &text, const char *head) {
  return text.rfind(head, 0) == 0;
}

int32_t StoiOf(const std::string &text) {
  return safeStoi(StrPtr(text.data(), static_cast<uint32_t>(text.size())));
}

}  // namespace

bool mapJobName(const VetraMerger &merger, std::string *name) {
  const StrPtr job(name->data(), static_cast<uint32_t>(name->size()));
  if (!MergeMap::IsStandardJobName(job)) return false;
  // As the job map numbers the right side's jobs.
  StrBuf moved;
  // The standard name's number plus the merger's job offset is formatted back into a name. With an
  // offset of 100, the job numbered 5 becomes the name numbered 105.
  MergeMap::FormatJobName(
      MergeMap::StandardJobNumber(job) + merger.JobOffset(), &moved);
  name->assign(moved.Text(), moved.Length());
  return true;
}

bool jobOfTopic(const std::string &t, std::string *job) {
  // At least six characters are needed: "jobs", the separator and a name of one character or more,
  // as in "jobs/x".
  if (t.size() < 6 || !StartsWith(t, "jobs") || !IsTopicSeparator(t[4])) {
    return false;
  }
  *job = t.substr(5);
  return true;
}

// Matched by hand: a backtracking matcher recurses per character and runs
// out of stack on long texts. Neither form matches across a line break.
bool mapTopic(const VetraMerger &merger, std::string *text) {
  const std::string &t = *text;
  // Whatever its name, the job goes in or out with the record.
  std::string job;
  if (jobOfTopic(t, &job)) {
    merger.noteJob(job);
    // The first five characters keep "jobs" and the topic's own separator, and only the name after
    // them changes. A job name that mapJobName leaves alone falls through to the category form.
    if (mapJobName(merger, &job)) {
      *text = t.substr(0, 5) + job;
      return true;
    }
  }
  if (t.size() < 2) return false;
  // Walks back over the trailing digits. For "changes/123", digits stops at 8, so number is "123",
  // the separator is "/" and the category is "changes".
  size_t digits = t.size();
  while (digits > 0 && IsDigit(t[digits - 1])) --digits;
  if (digits == t.size()) return false;
  const std::string number = t.substr(digits);
  if (digits == 0 || !IsTopicSeparator(t[digits - 1])) return false;
  const size_t sep = digits - 1;
  if (t.find_first_of("\r\n") < sep) return false;
  const std::string category = t.substr(0, sep);
  // Only the digits change: "changes/123" becomes "changes/" followed by moveChange(123), and the
  // text before the digits is kept as read.
  if (category == "changes" || category == "reviews" || category == "review") {
    *text =
        t.substr(0, digits) + std::to_string(merger.moveChange(StoiOf(number)));
    return true;
  }
  // Group, user and project topics are left unchanged and raise no warning.
  if (StartsWith(category, "group-vetra") ||
      StartsWith(category, "user-vetra") || StartsWith(category, "project-")) {
    return false;
  }
  // When the merger answers NotingOnly, the topic is kept without a report; any other unknown
  // category is reported and kept as read.
  if (merger.NotingOnly()) return false;
  Error own;
  own.AddMessage(VetraMessages::kUnhandledData)
      .AddArgText("mapTopic Category")
      .AddArg(StrPtr(t.data(), static_cast<uint32_t>(t.size())));
  ProcessErrorReporter().ReportError(
      own, ErrorReporter::kReportHeader | ErrorReporter::kReportHook);
  return false;
}

bool relocateTargetText(const VetraMerger &merger, std::string *text) {
  // Splits on runs of white space, so leading, trailing and repeated blanks vanish from a
  // rewritten text. "review  12 x" becomes "review N x", where N is moveChange(12).
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text->size()) {
    while (i < text->size() && std::isspace(static_cast<unsigned char>((*text)[i]))) ++i;
    const size_t start = i;
    while (i < text->size() && !std::isspace(static_cast<unsigned char>((*text)[i]))) ++i;
    if (i > start) words.push_back(text->substr(start, i - start));
  }
  if (words.size() < 2 || words[0] == "project" || words[0] == "workflow" ||
      words[0] == "test") {
    // Fewer than two words, or an excluded first word, leaves the text exactly as read.
    return false;
  }
  words[1] = std::to_string(merger.moveChange(StoiOf(words[1])));
  std::string joined = words[0];
  for (size_t w = 1; w < words.size(); ++w) joined += " " + words[w];
  *text = joined;
  return true;
}

bool relocateIdList(const VetraMerger &merger, nlohmann::json *record,
                    const char *parent, const char *list) {
  nlohmann::json &place =
      *parent ? (*record)[parent][list] : (*record)[list];
  // The elements are moved in a copy, which replaces the stored list only when at least one of
  // them moved.
  nlohmann::json copy = place;
  bool changed = false;
  for (nlohmann::json &element : copy) {
    if (!element.is_number_integer()) continue;
    // An id past 32 bits names no record this merge numbers; cut down to 32
    // bits it would name another, so it keeps its value.
    const int64_t id = element.get<int64_t>();
    // An unsigned value is compared as unsigned, since reading it as int64_t could wrap. For
    // example, 4294967296 is above INT32_MAX and keeps its value.
    if (element.is_number_unsigned() ? element.get<uint64_t>() > INT32_MAX
                                     : id < INT32_MIN || id > INT32_MAX) {
      continue;
    }
    element = merger.relocateKey(StrPtr(list), static_cast<int32_t>(id));
    changed = true;
  }
  if (changed) place = std::move(copy);
  return changed;
}

bool getNumberAt(const nlohmann::json &record, const char *pointer,
                 int32_t *out) {
  const nlohmann::json::json_pointer at(pointer);
  // An absent path is a plain false, not an exception.
  if (!record.contains(at)) return false;
  const nlohmann::json &value = record.at(at);
  if (value.is_number_integer()) {
    *out = static_cast<int32_t>(value.get<int64_t>());
    return true;
  }
  if (value.is_string()) {
    *out = StoiOf(value.get_ref<const std::string &>());
    return true;
  }
  return false;
}

std::string getMemberText(const nlohmann::json &record, const char *name) {
  // A missing or null member gives the same empty text as an empty string member, so callers
  // cannot tell them apart.
  if (!record.is_object()) return std::string();
  const auto it = record.find(name);
  if (it == record.end() || it->is_null()) return std::string();
  return it->get<std::string>();
}
