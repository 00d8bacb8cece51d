/*
 * Carries VetraMerger's counting, tracing, offset and reporting logic. handleKey and
 * handleIndexEntry find each key or index entry in the kind tables and hand it to that kind's
 * handler, wrapping the call in the owner-noting steps when notesOwners asks for them.
 * noteStatistic fills the per-side counts and the highest record numbers, which computeOffsets
 * later turns into offsets, and printReport shows both. Printed lines pass through printMessage,
 * which keeps the error and warning totals, while addXref writes its link lines straight to
 * standard output and keeps them in links_.
 */
#include "tool/review/vetramerger.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "tool/review/vetrakinds.h"
#include "tool/review/vetramessages.h"
#include "tool/review/vetratext.h"

namespace {

constexpr int kReportFlags =
    ErrorReporter::kReportHeader | ErrorReporter::kReportHook;

const char *SideWord(bool right) { return right ? "right" : "left"; }

// Resets the Error after reporting it, so the caller's Error starts empty for the next key or
// entry.
void ReportAndReset(Error *e) {
  ProcessErrorReporter().ReportError(*e, kReportFlags);
  e->Reset();
}

struct StatisticName {
  const char *name;
  VetraMerger::Kind kind;
};

// Counter keys: the count the code-review product keeps for a kind.
constexpr StatisticName kCountNames[] = {
    {"comment_count", VetraMerger::kComment},
    {"activity_count", VetraMerger::kActivity},
    {"shortlink_count", VetraMerger::kShortLink},
    {"testrun_count", VetraMerger::kTestRun},
    {"testdef_count", VetraMerger::kTestDef},
    {"workflow_count", VetraMerger::kWorkflow},
    {"attachment_count", VetraMerger::kAttachment},
    {"ai_count", VetraMerger::kAi},
};

// Record keys: their numbers raise the kind's highest number.
constexpr StatisticName kRecordNames[] = {
    {"activity", VetraMerger::kActivity},
    {"comment", VetraMerger::kComment},
    {"shortlink", VetraMerger::kShortLink},
    {"testrun", VetraMerger::kTestRun},
    {"testdef", VetraMerger::kTestDef},
    {"workflow", VetraMerger::kWorkflow},
    {"attachment", VetraMerger::kAttachment},
    {"jira", VetraMerger::kJira},
    {"ai", VetraMerger::kAi},
};

// The kinds whose offsets computeOffsets settles, in the report's order.
constexpr VetraMerger::Kind kOffsetKinds[] = {
    VetraMerger::kActivity,   VetraMerger::kComment, VetraMerger::kShortLink,
    VetraMerger::kTestRun,    VetraMerger::kTestDef, VetraMerger::kWorkflow,
    VetraMerger::kAttachment, VetraMerger::kJira,    VetraMerger::kAi,
};

void AppendLine(StrBuf *out, const char *label, int32_t number) {
  out->AppendText(label);
  out->AppendInt(number);
  out->AppendText("\n");
}

}  // namespace

// A linear scan by exact bytes: "comment" without "_count" matches nothing, and the call returns
// false with *kind left unset.
bool VetraMerger::countKind(const StrPtr &name, Kind *kind) {
  for (const StatisticName &s : kCountNames) {
    if (name.SameBytes(StrPtr(s.name))) {
      *kind = s.kind;
      return true;
    }
  }
  return false;
}

void VetraMerger::initMerger() {
  if (!log_target.IsEmpty()) {
    ProcessErrorReporter().SetTarget(log_target.Text());
  }
  // Counts are zeroed only when statistics is on; otherwise they keep whatever they already hold.
  if (statistics) {
    std::memset(key_count_, 0, sizeof(key_count_));
    std::memset(index_count_, 0, sizeof(index_count_));
    std::memset(stats_, 0, sizeof(stats_));
    std::memset(highest_, 0, sizeof(highest_));
    relocated_count_ = 0;
    renamed_count_ = 0;
    error_count_ = 0;
    warning_count_ = 0;
  }
  // Empties the rename list on every call, so rules held before the call are dropped.
  rename_rules_.clear();
}

void VetraMerger::SetOffsets(int64_t change_offset, int64_t job_offset) {
  change_offset_ = static_cast<int32_t>(change_offset);
  job_offset_ = static_cast<int32_t>(job_offset);
}

void VetraMerger::computeOffsets() {
  for (Kind kind : kOffsetKinds) {
    // Each offset is the larger of the left side's count and the highest record number seen on
    // either side. A left comment_count of 40 with highest comment 57 gives offset 57, so right
    // comment 1 becomes 58.
    offsets_[kind] = std::max(stats_[kind][0], highest_[kind]);
  }
  // A renamed right attachment must meet no attachment of either side,
  // whether a key, a revision or only an archive file names it.
  for (const StrBuf *root : {&left_root, &right_root}) {
    if (!root->IsEmpty()) noteArchiveFiles(*root);
  }
  // Runs after the archive scan, because noteArchiveFiles raises highest_attachment_file_.
  offsets_[kAttachment] =
      std::max(offsets_[kAttachment], highest_attachment_file_);
}

bool VetraMerger::handleKey(StrBuf *key, StrBuf *value, bool right,
                            Error *e) {
  printMessage(kPrintKey, "Key %s %s\n", SideWord(right), key->Text());
  const int side = right ? 1 : 0;
  // The table ends at a null prefix, and the first prefix that starts the key wins, so table order
  // decides between overlapping prefixes.
  for (const VetraKeyKind *kind = VetraKeyKindTable; kind->prefix; ++kind) {
    if (key->StartsWith(kind->prefix,
                        static_cast<uint32_t>(std::strlen(kind->prefix)))) {
      // A key is counted only when some kind matches it.
      ++key_count_[side];
      if (!notesOwners(side)) {
        return kind->processKey(*this, key, value, side, e);
      }
      // Owner noting wraps the handler. It begins the owners, notes what the key names and, for a
      // left record, what its value names before processKey can rewrite the value.
      // settleOwners(true) then marks the result as a record.
      beginOwners(side);
      noteKeyOwners(*kind, *key);
      if (!right) noteLeftRecordOwners(*kind, *key, *value);
      const bool changed = kind->processKey(*this, key, value, side, e);
      settleOwners(true);
      return changed;
    }
  }
  // When no kind matches, the key is reported as an error and the warning line adds one warning;
  // false means the key stays unchanged.
  e->AddMessage(VetraMessages::kMissingKeyDefinition).AddArg(*key);
  ReportAndReset(e);
  printMessage(kPrintWarning, "Unhandled vetra key{ name:%s, value:%s }\n",
               key->Text(), value->Text());
  return false;
}

bool VetraMerger::handleIndexEntry(StrBuf *word, int32_t id, StrBuf *value,
                                   bool right, Error *e) {
  printMessage(kPrintIndexEntry, "DbIxText %s: %d: %s : %s\n", word->Text(),
               id, value->Text(), SideWord(right));
  const int side = right ? 1 : 0;
  // The loop stops at the end marker (id 0) or at the first id greater than the one sought, which
  // relies on the table being in ascending id order.
  for (const VetraIndexKind *kind = VetraIndexKindTable;
       kind->id != 0 && kind->id <= id; ++kind) {
    if (kind->id == id) {
      ++index_count_[side];
      if (!notesOwners(side)) {
        return kind->relocateIndexEntry(*this, word, value, side, e);
      }
      beginOwners(side);
      const bool changed =
          kind->relocateIndexEntry(*this, word, value, side, e);
      // false settles the owners as an index entry rather than a record.
      settleOwners(false);
      return changed;
    }
  }
  e->AddMessage(VetraMessages::kMissingIndexDefinition).AddArgInt(id);
  ReportAndReset(e);
  printMessage(kPrintWarning,
               "Unhandled vetra index{ name:%s, index:%d, value:%s }\n",
               word->Text(), id, value->Text());
  return false;
}

// Returns true only when the key's first matching kind is a counter. Any other key, matched or
// not, adds kKeyMeetsMerged to *e and returns false.
bool VetraMerger::keyMeets(const StrPtr &key, const StrPtr &root, Error *e) {
  for (const VetraKeyKind *kind = VetraKeyKindTable; kind->prefix; ++kind) {
    if (key.StartsWith(kind->prefix,
                       static_cast<uint32_t>(std::strlen(kind->prefix)))) {
      if (kind->suffix == KeySuffix::kCounter) return true;
      break;
    }
  }
  e->AddMessage(VetraMessages::kKeyMeetsMerged).AddArg(key).AddArg(root);
  return false;
}

void VetraMerger::noteKeyWithoutNumber(const StrPtr &key) {
  Error own;
  own.AddMessage(VetraMessages::kKeyWithoutNumber).AddArg(key);
  // This warning goes straight to the reporter, not through printMessage, so the warning total is
  // raised here by hand.
  ProcessErrorReporter().ReportError(own, kReportFlags);
  ++warning_count_;
}

void VetraMerger::printSideReport(bool right) {
  StrBuf text;
  printReport(right, &text);
  printMessage(kPrintReport, "%s", text.Text());
}

void VetraMerger::printReport(bool right, StrBuf *out) const {
  const int s = right ? 1 : 0;
  out->AppendText(right ? "Contents of right side vetra data\n"
                        : "Contents of left side vetra data\n");
  AppendLine(out, "  Key count:       ", key_count_[s]);
  AppendLine(out, "  Index count:     ", index_count_[s]);
  AppendLine(out, "  ActivityCount:   ", stats_[kActivity][s]);
  AppendLine(out, "  CommentCount:    ", stats_[kComment][s]);
  AppendLine(out, "  ShortLinkCount:  ", stats_[kShortLink][s]);
  AppendLine(out, "  TestRunCount:    ", stats_[kTestRun][s]);
  AppendLine(out, "  TestDefCount:    ", stats_[kTestDef][s]);
  AppendLine(out, "  WorkflowCount:   ", stats_[kWorkflow][s]);
  AppendLine(out, "  AttachmentCount: ", stats_[kAttachment][s]);
  AppendLine(out, "  JobCount:        ", stats_[kJob][s]);
  AppendLine(out, "  JiraCount:       ", stats_[kJira][s]);
  AppendLine(out, "  AiCount:         ", stats_[kAi][s]);
  // Only the right side's report adds the relocation counts, the offsets and the totals.
  if (!right) return;
  out->AppendText("\n");
  AppendLine(out, "Vetra Records Relocated:      ", relocated_count_);
  AppendLine(out, "Vetra Records Renamed:        ", renamed_count_);
  AppendLine(out, "  Change Offset:      ", change_offset_);
  AppendLine(out, "  Activity Offset:    ", offsets_[kActivity]);
  AppendLine(out, "  Comment Offset:     ", offsets_[kComment]);
  // Reviews are numbered as changelists and move with them.
  AppendLine(out, "  Review Offset:      ", change_offset_);
  AppendLine(out, "  Job Offset:         ", job_offset_);
  AppendLine(out, "  Short Link Offset:  ", offsets_[kShortLink]);
  AppendLine(out, "  TestRun Offset:     ", offsets_[kTestRun]);
  AppendLine(out, "  TestDef Offset:     ", offsets_[kTestDef]);
  AppendLine(out, "  Workflow Offset:    ", offsets_[kWorkflow]);
  AppendLine(out, "  Jira Offset:        ", offsets_[kJira]);
  AppendLine(out, "  Ai Offset:          ", offsets_[kAi]);
  AppendLine(out, "Total Vetra Errors:   ", error_count_);
  AppendLine(out, "Total Vetra Warnings: ", warning_count_);
}

void VetraMerger::printMessage(int32_t flags, const char *format, ...) {
  // Errors and warnings are counted before the mask check, so the totals include suppressed lines.
  if (flags & kPrintError) ++error_count_;
  if (flags & kPrintWarning) ++warning_count_;
  if (!(flags & print_mask)) return;
  char line[kLineRoom];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  // When formatting fails, nothing is written.
  if (n < 0) return;
  // vsnprintf returns the full length the line would have had. A 6000-byte line gives n 6000 and
  // is written as its first 5119 bytes, the last byte of the buffer holding the terminator.
  const auto length = static_cast<uint32_t>(
      n < kLineRoom ? n : kLineRoom - 1);
  ProcessErrorReporter().WriteText(StrPtr(line, length), false);
}

void VetraMerger::noteStatistic(const StrPtr &name, int32_t value, int side) {
  if (!statistics) return;
  Kind counted;
  if (countKind(name, &counted)) {
    // A counter name sets that side's count outright.
    stats_[counted][side] = value;
    return;
  }
  for (const StatisticName &s : kRecordNames) {
    if (name.SameBytes(StrPtr(s.name))) {
      // Record names only raise the kind's highest number, on either side: numbers 12 then 9 leave
      // 12.
      if (value > highest_[s.kind]) highest_[s.kind] = value;
      return;
    }
  }
  // "review" and "fileinfo" are accepted with nothing to note; any other name is warned.
  if (name.SameBytes(StrPtr("review")) || name.SameBytes(StrPtr("fileinfo"))) {
    return;
  }
  Error own;
  own.AddMessage(VetraMessages::kUnexpectedStatistic).AddArg(name);
  ProcessErrorReporter().ReportError(own, kReportFlags);
}

void VetraMerger::dumpRecord(int32_t flag, const StrPtr &kind_name,
                             const StrPtr &number_text, const StrPtr &value,
                             Error *e) {
  if (!(flag & print_mask)) return;
  std::string reason;
  try {
    if (recordJsonTooDeep(value)) {
      reason = "nested too deeply";
    } else {
      const nlohmann::json record =
          nlohmann::json::parse(value.Text(), value.End(), nullptr, true, false);
      const std::string text =
          record.dump(4, ' ', false, nlohmann::json::error_handler_t::strict);
      printMessage(kPrintRecord, "\n%s (%s) = %s\n", kind_name.Text(),
                   number_text.Text(), text.c_str());
      return;
    }
  } catch (const nlohmann::json::exception &x) {
    reason = x.what();
  }
  // The reported key joins the kind name and the raw value with ':'.
  StrBuf key(kind_name);
  key.AppendText(":");
  key.AppendStr(value);
  e->AddMessage(VetraMessages::kJsonParseError)
      .AddArg(key)
      .AddArgText(reason.c_str());
  ProcessErrorReporter().ReportError(*e, kReportFlags);
  printMessage(kPrintRecord, "\njson exception: %s\n", reason.c_str());
  e->Reset();
}

void VetraMerger::traceIndexEntry(int32_t flag, const StrPtr &row_name,
                                  const StrPtr &name, const StrPtr &value,
                                  const StrPtr &value_name,
                                  const StrPtr &value_value, Error *e) {
  if (flag & print_mask) {
    printMessage(kPrintIndexTrace, "### %25s => %s:%s %s:%s\n",
                 row_name.Text(), name.Text(), value.Text(), value_name.Text(),
                 value_value.Text());
  }
  // *e is reset whether or not a line was printed.
  e->Reset();
}

void VetraMerger::addXref(const StrPtr &from, const StrPtr &to,
                          bool both_ways) {
  // The line goes straight to standard output, bypassing printMessage and the print mask. A
  // both-ways link is stored as two reversed entries, and the multimap keeps duplicates.
  std::string line = "xref: ";
  line.append(from.Text(), from.Length());
  line += " => ";
  line.append(to.Text(), to.Length());
  line += both_ways ? " bi: 1\n" : " bi: 0\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  const std::string a(from.Text(), from.Length());
  const std::string b(to.Text(), to.Length());
  links_.emplace(a, b);
  if (both_ways) links_.emplace(b, a);
}
