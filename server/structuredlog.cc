/*
 * Implements one structured server log. SetPath splits a path into directory, base name and
 * extension, and the events list or the base name fills a type mask; Init settles format and
 * events, then Open attaches a log-file writer. Callers Queue text and Flush it, and Flush marks
 * the log for rotation once the file reaches its size limit. Rotate scans the directory for
 * numbered files, prunes old ones within the retain count and the state file's limit, and renames
 * the current file to the next number. SetPath and SetVersion must come before SetEvents, Init and
 * Open, which read the parsed names and the version.
 */
#include "server/structuredlog.h"

#include <cstring>
#include <memory>
#include <utility>

#include "db/datamanager.h"
#include "foundation/error.h"
#include "foundation/filesys.h"
#include "foundation/vvararray.h"
#include "schema/logschema.h"
#include "server/msgserver.h"

namespace {

// The only separator recognised when splitting and composing names; a backslash stays part of a
// name.
constexpr char kSeparator = '/';
// The state file's reading mode: its errors come back to the caller.
constexpr int kStateFileMode = 7;
// Types that "errors-all" and the default of "all" set apart.
constexpr int kErrorsInfoType = 3;

// One accepted name and the event types it selects, bit n standing for event type n.
struct EventName {
  const char *name;
  uint32_t mask;
};

// Names allowed in an events list; the masks of several names are ORed together, so names that
// overlap do no harm.
constexpr EventName kEventNames[] = {
    {"command-start", 0x1},   {"command-compute", 0x4002},
    {"command-end", 0x4},     {"errors-failed", 0x30},
    {"errors-all", 0x38},     {"errors", 0x20},
    {"event", 0x1000},        {"audit", 0x2040},
    {"audit-size", 0x42000},  {"track", 0x7e04380},
    {"triggers", 0x800},      {"user", 0x400},
    {"integrity", 0x8000},    {"auth", 0x10000},
    {"route", 0x20000},       {"ldapsync", 0x80000},
    {"action", 0x100000},
};

// Events chosen by the file's base name when none are configured, so "audit.csv" alone logs the
// audit types; the spellings differ from the events list ("commands", "events", "auditsize").
constexpr EventName kDefaultEvents[] = {
    {"commands", 0x4007},   {"errors", 0x30},      {"audit", 0x2040},
    {"auditsize", 0x42000}, {"events", 0x1000},    {"track", 0x7e04380},
    {"triggers", 0x800},    {"user", 0x400},       {"integrity", 0x8000},
    {"auth", 0x10000},      {"route", 0x20000},    {"ldapsync", 0x80000},
    {"action", 0x100000},
};

// Index i is format i + 1, matching the Format enum order, so "json" at index 3 yields kFormatJson
// (4).
constexpr const char *kFormatNames[] = {"txt", "csv", "xml", "json", "jnl"};

// The length is compared first, so "error" does not match "errors", and the text need not be
// terminated.
bool Equals(const StrPtr &text, const char *literal) {
  return text.Length() == std::strlen(literal) &&
         std::memcmp(text.Text(), literal, text.Length()) == 0;
}

// Lengths must agree before CompareByCaseMode runs on the copies, so the case mode only decides
// between names of equal length.
bool SameUnderCaseMode(const StrPtr &a, const StrPtr &b) {
  if (a.Length() != b.Length()) return false;
  const StrBuf x(a);
  const StrBuf y(b);
  return CompareByCaseMode(x.Text(), y.Text()) == 0;
}

// A non-empty run of digits that fits an int: its value, else -1.
int DecimalValue(const char *p, size_t n) {
  // At most nine digits keeps the value below 10^9, within int; "0012" gives 12, while "", "1a"
  // and "-3" give -1.
  if (n == 0 || n > 9) return -1;
  int value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return -1;
    value = value * 10 + (p[i] - '0');
  }
  return value;
}

// The half-open range [from, to) of text, sharing its bytes; from must not exceed to.
StrPtr Slice(const StrPtr &text, size_t from, size_t to) {
  return StrPtr(text.Text() + from, static_cast<uint32_t>(to - from));
}

// Every type 0-26 a log of version may capture.
uint32_t AvailableTypes(int version, int except) {
  // Each type the version does not mark unavailable sets its bit; except names one type to leave
  // out, -1 none.
  uint32_t mask = 0;
  for (int type = 0; type < kLogEventTypeCount; ++type) {
    if (type != except && !LogEventUnavailable(type, version)) {
      mask |= 1u << type;
    }
  }
  return mask;
}

}  // namespace

StructuredLog::StructuredLog(DataManager *dm, int number)
    : dm_(dm), number_(number) {}

StructuredLog::~StructuredLog() = default;

// name_given_ is never cleared, so every later SetPath keeps this name.
void StructuredLog::SetName(const StrPtr &name) {
  name_.Set(name);
  name_given_ = 1;
}

// Every part is derived again on each call. Example: "logs/audit.csv" gives directory "logs", base
// "audit", extension "csv" and, without SetName, name "audit.csv"; "x.tar.gz" gives base "x.tar"
// and extension "gz".
void StructuredLog::SetPath(const StrPtr &path) {
  path_.Set(path);
  base_name_.Clear();
  extension_.Clear();
  if (!name_given_) name_.Clear();

  const char *p = path.Text();
  const size_t n = path.Length();
  // Dots are looked for from the second byte on, so that a hidden file
  // keeps its name; a separator anywhere ends the file name.
  long dot = -1;
  long sep = -1;
  for (long i = static_cast<long>(n) - 1; i >= 0; --i) {
    if (p[i] == kSeparator) {
      sep = i;
      break;
    }
    if (p[i] == '.' && dot < 0 && i > 0) dot = i;
  }
  const size_t base_from = static_cast<size_t>(sep + 1);
  if (dot >= 0 && dot <= sep + 1) dot = -1;  // the name's own first byte
  const size_t base_to = dot >= 0 ? static_cast<size_t>(dot) : n;
  base_name_.Set(Slice(path, base_from, base_to));
  if (dot >= 0) extension_.Set(Slice(path, static_cast<size_t>(dot) + 1, n));

  if (name_.Length() == 0) {
    name_.Set(base_name_);
    if (extension_.Length()) {
      name_.AppendText(".");
      name_.AppendStr(extension_);
    }
  }
  // No separator means the current directory "."; a separator at byte 0 keeps the root "/" instead
  // of an empty directory.
  if (sep < 0) {
    directory_.Set(StrPtr("."));
  } else if (sep == 0) {
    directory_.Set(StrPtr("/"));
  } else {
    directory_.Set(Slice(path, 0, static_cast<size_t>(sep)));
  }
}

// An unknown text leaves the previous format, which is how the format check spots kFormatUnset on
// a fresh log.
void StructuredLog::SetFormat(const StrPtr &format) {
  for (int i = 0; i < 5; ++i) {
    if (Equals(format, kFormatNames[i])) format_ = i + 1;
  }
}

// The pass with i == n handles the last item. Items are ORed into the existing mask, which is not
// cleared here, while events_ is replaced. "audit, 5" adds the audit types and type 5; the empty
// item in "a,,b" adds nothing.
void StructuredLog::SetEvents(const StrPtr &events) {
  events_.Set(events);
  const char *p = events.Text();
  const size_t n = events.Length();
  size_t start = 0;
  for (size_t i = 0; i <= n; ++i) {
    if (i < n && p[i] != ',') continue;
    size_t from = start;
    size_t to = i;
    while (from < to && (p[from] == ' ' || p[from] == '\t')) ++from;
    while (to > from && (p[to - 1] == ' ' || p[to - 1] == '\t')) --to;
    AddEvent(Slice(events, from, to));
    start = i + 1;
  }
}

// Named events are tried first, then "all", then a bare type number; "all" reads version_, so
// SetVersion must come first. "27" or "-1" adds nothing.
void StructuredLog::AddEvent(const StrPtr &name) {
  for (const EventName &e : kEventNames) {
    if (Equals(name, e.name)) {
      mask_ |= e.mask;
      return;
    }
  }
  if (Equals(name, "all")) {
    mask_ |= AvailableTypes(version_, -1);
    return;
  }
  const int type = DecimalValue(name.Text(), name.Length());
  if (type >= 0 && type < kLogEventTypeCount) mask_ |= 1u << type;
}

// Replaces the mask outright; a base name outside the table that is not "all" leaves the mask
// untouched, zero when reached from Init.
void StructuredLog::SetDefaultEvents() {
  for (const EventName &e : kDefaultEvents) {
    if (Equals(base_name_, e.name)) {
      mask_ = e.mask;
      return;
    }
  }
  if (Equals(base_name_, "all")) {
    mask_ = AvailableTypes(version_, kErrorsInfoType);
  }
}

// Without a path nothing is settled and opened_ stays 0, so Open, Flush and Rotate then do
// nothing. An extension outside the format names, such as "log", falls back to csv.
void StructuredLog::Init() {
  if (path_.Length() == 0) return;
  if (format_ == kFormatUnset) {
    format_ = kFormatCsv;
    for (int i = 0; i < 5; ++i) {
      if (Equals(extension_, kFormatNames[i])) format_ = i + 1;
    }
  }
  if (mask_ == 0) SetDefaultEvents();
  opened_ = 1;
}

// A writer whose target is not a log file is dropped, leaving any earlier writer_ in place.
// FileName omits a "." directory, so a bare name targets the working directory.
void StructuredLog::Open() {
  Init();
  if (!opened_) return;
  StrBuf file;
  FileName(&file, -1);
  auto writer = std::make_unique<ErrorReporter>();
  writer->SetTarget(file.Text());
  if (writer->TargetKind() == ErrorReporter::kTargetLogFile) {
    writer_ = std::move(writer);
  }
}

void StructuredLog::SetWriter(std::unique_ptr<ErrorReporter> writer) {
  writer_ = std::move(writer);
}

// The range check comes first, so no type reaches a shift of 32 or more bits.
bool StructuredLog::HasEvent(int type) const {
  return type >= 0 && type < kLogEventTypeCount && (mask_ & (1u << type));
}

// Example: directory "logs", base "audit", extension "csv" with n 3 gives "logs/audit-3.csv", and
// n -1 gives "logs/audit.csv". Directory "." yields "audit-3.csv", or "./audit-3.csv" with
// dot_directory; a directory "/" is not doubled.
void StructuredLog::Compose(StrBuf *out, int n, bool dot_directory) const {
  out->Clear();
  if (directory_.Length() &&
      (dot_directory || !SameUnderCaseMode(directory_, StrPtr(".")))) {
    out->AppendStr(directory_);
    if (directory_.Text()[directory_.Length() - 1] != kSeparator) {
      out->AppendText("/");
    }
  }
  out->AppendStr(base_name_);
  if (n >= 0) {
    out->AppendText("-");
    out->AppendStr(NumText(n));
  }
  if (extension_.Length()) {
    out->AppendText(".");
    out->AppendStr(extension_);
  }
}

void StructuredLog::FileName(StrBuf *out, int n) const {
  Compose(out, n, false);
}

// Scans from the end for the last dot and the last dash before it; a dash after that dot is
// forgotten once the dot is found, and byte 0 is never taken. "audit-3.csv" gives base "audit",
// number 3 and extension "csv"; "audit-x.csv" keeps base "audit-x" and fails to match. *number is
// written only for a rotated name, so callers preset it.
bool StructuredLog::ParseRotatedName(const StrPtr &text, int *number) const {
  const char *p = text.Text();
  const size_t n = text.Length();
  long dot = -1;
  long dash = -1;
  long sep = -1;
  for (long i = static_cast<long>(n) - 1; i >= 0; --i) {
    if (p[i] == kSeparator) {
      sep = i;
      break;
    }
    if (i == 0) break;
    if (p[i] == '.' && dot < 0) {
      dot = i;
      dash = -1;
    } else if (p[i] == '-' && dash < 0) {
      dash = i;
    }
  }
  const size_t name_from = static_cast<size_t>(sep + 1);
  if (dot >= 0 && dot <= sep + 1) dot = -1;
  if (dash >= 0 && dash <= sep) dash = -1;
  const size_t ext_dot = dot >= 0 ? static_cast<size_t>(dot) : n;
  size_t base_to = ext_dot;
  if (dash >= 0) {
    const size_t digits_from = static_cast<size_t>(dash) + 1;
    const int value = DecimalValue(p + digits_from, ext_dot - digits_from);
    if (value >= 0) {
      *number = value;
      base_to = static_cast<size_t>(dash);
    }
  }
  const StrPtr directory =
      sep < 0 ? StrPtr("")
              : (sep == 0 ? StrPtr("/") : Slice(text, 0, static_cast<size_t>(sep)));
  const StrPtr base = Slice(text, name_from, base_to);
  const StrPtr extension =
      dot >= 0 ? Slice(text, ext_dot + 1, n) : StrPtr("");
  // A bare file name matches any directory; each part is compared under the case mode.
  return (directory.Length() == 0 ||
          SameUnderCaseMode(directory, directory_)) &&
         SameUnderCaseMode(base, base_name_) &&
         SameUnderCaseMode(extension, extension_);
}

void StructuredLog::Queue(const StrPtr &text) { pending_.AppendStr(text); }

// With no writer, or before Init, the text stays queued; an empty queue returns 0 without checking
// the size. A size limit of 0 or less means no limit.
int StructuredLog::Flush(int no_rotation_check) {
  if (!opened_ || !writer_ || pending_.Length() == 0) return 0;
  writer_->WriteText(pending_, false);
  pending_.Clear();
  if (no_rotation_check || size_limit_ <= 0) return 0;
  if (writer_->LogFileSize() < size_limit_) return 0;
  rotate_pending_ = 1;
  return 1;
}

// Entries must start with the base name and end with ".<ext>" byte for byte; what lies between
// must be empty (the current file) or "-" and digits. Example: audit.csv, audit-2.csv and
// audit-5.csv give lowest 2 and next 6; the current file alone gives 0 and 0. A failed listing
// leaves both -1.
void StructuredLog::ScanRotations(int *lowest, int *next, Error *e) {
  *lowest = -1;
  *next = -1;
  std::unique_ptr<FileSys> dir(FileSys::NewByType(kFileTypeDirectory));
  dir->SetPath(directory_);
  std::unique_ptr<StrBufList> names(dir->ListDirectory(e));
  if (e->Failed() || !names) return;

  bool current = false;
  const size_t base = base_name_.Length();
  const size_t suffix = extension_.Length() ? extension_.Length() + 1 : 0;
  for (int i = 0; i < names->Count(); ++i) {
    const StrBuf *entry = names->At(i);
    const char *p = entry->Text();
    const size_t n = entry->Length();
    if (n < base + suffix || std::memcmp(p, base_name_.Text(), base) != 0) {
      continue;
    }
    if (suffix && (p[n - suffix] != '.' ||
                   std::memcmp(p + n - suffix + 1, extension_.Text(),
                               suffix - 1) != 0)) {
      continue;
    }
    size_t from = base;
    const size_t to = n - suffix;
    if (from == to) {
      current = true;
      continue;
    }
    if (p[from] != '-') continue;
    ++from;
    const int value = DecimalValue(p + from, to - from);
    if (value < 0) continue;
    if (value > *next) *next = value;
    if (*lowest < 0 || value < *lowest) *lowest = value;
  }
  if (current) {
    if (*lowest < 0) *lowest = 0;
    ++*next;
  }
}

// The state file sits beside the current file as "<base>.<ext>.state". Example: lowest 1, next 6
// and retain 2 remove numbers 1 to 4, so after the rename to 6 files 5 and 6 remain; a state file
// whose first number is 3 stops removal after 2. A retain of 0 or less keeps every file.
void StructuredLog::PruneRotations(int lowest, int next, Error *e) {
  (void)e;
  StrBuf state;
  Compose(&state, -1, false);
  state.AppendText(".state");

  int limit = next;
  std::unique_ptr<FileSys> probe(FileSys::NewByType(kFileTypeText));
  probe->SetPath(state);
  if (probe->QueryStatus() & kFileExists) {
    Error read;
    int32_t journal = 0;
    int64_t offset = 0;
    dm_->ReadStateFileAt(&journal, &offset, nullptr, nullptr, nullptr,
                         kStateFileMode, state, &read);
    if (read.Failed()) {
      // A damaged state file must not stop rotation: the log would grow
      // without bound.
      ProcessErrorReporter().ReportError(read, ErrorReporter::kReportHeader);
    } else {
      limit = journal;
    }
  }

  if (lowest < 0 || retain_ <= 0 || next < lowest + retain_) return;
  // Removal errors are ignored; dot_directory writes "./" so the name carries its directory.
  for (int k = lowest; k < limit; ++k) {
    StrBuf old;
    Compose(&old, k, true);
    std::unique_ptr<FileSys> file(FileSys::NewByType(kFileTypeText));
    file->SetPath(old);
    Error ignored;
    file->Remove(&ignored);
    if (next < retain_ + k + 1) break;
  }
}

// A marked rotation first checks the size again, since another process may have rotated the file;
// an unmarked call rotates any non-empty file. Pruning runs before the rename, so both use the
// listing taken while the current file still had its name.
void StructuredLog::Rotate(Error *e) {
  if (!opened_ || !writer_) return;
  if (rotate_pending_) {
    rotate_pending_ = 0;
    if (size_limit_ > 0 && writer_->LogFileSize() < size_limit_) return;
  }
  if (writer_->LogFileSize() == 0) return;

  int lowest = -1;
  int n = -1;
  ScanRotations(&lowest, &n, e);
  if (e->Failed()) return;
  // A directory that cannot be listed shows no current file: renaming it
  // to "itself" would pass for a rotation.
  if (n < 0) return;
  PruneRotations(lowest, n, e);
  if (e->Failed()) return;

  StrBuf target;
  FileName(&target, n);
  writer_->RenameLogFile(target.Text(), e);
}

// Builds a throwaway log with the default version. For "file" the composed names must read back:
// "logs/audit.csv" parses with no number and its generation-1 name as 1, while "logs/audit-2.csv"
// parses as number 2 and is rejected. The log must then capture events, from
// "serverlog.events.<n>" or else by its base name, so "foo.csv" with no events is rejected.
void CheckStructuredLogSetting(DataManager *dm, const StrPtr &attribute, int n,
                               const StrPtr &value, Error *e) {
  StructuredLog log(dm, n);
  if (Equals(attribute, "file")) {
    log.SetPath(value);
    StrBuf name;
    int current = -1;
    log.FileName(&name, -1);
    const bool current_parses = log.ParseRotatedName(name, &current);
    int rotated = -1;
    log.FileName(&name, 1);
    const bool rotated_parses = log.ParseRotatedName(name, &rotated);
    if (!current_parses || current != -1 || !rotated_parses || rotated != 1) {
      e->AddMessage(MsgServer::kLogFileName);
      return;
    }
    StrBuf events_name("serverlog.events.");
    events_name.AppendStr(NumText(n));
    StrBuf events;
    if (dm->GetConfigValue(dm->ServerId(), events_name, &events, 1, e)) {
      log.SetEvents(events);
    }
    if (e->Failed()) return;
    log.Init();
    if (!log.HasEvents()) e->AddMessage(MsgServer::kLogFileName);
  } else if (Equals(attribute, "events")) {
    log.SetEvents(value);
    if (!log.HasEvents()) e->AddMessage(MsgServer::kLogNoEvents);
  } else if (Equals(attribute, "format")) {
    log.SetFormat(value);
    if (log.GetFormat() == StructuredLog::kFormatUnset) {
      e->AddMessage(MsgServer::kLogFormat);
    }
  } else if (Equals(attribute, "maxmb") || Equals(attribute, "retain") ||
             Equals(attribute, "bufsz")) {
    // Each of these must pass IsNumericText; for bufsz a leading minus is also refused, and it is
    // reported with the format message.
    if (!IsNumericText(value, false)) {
      e->AddMessage(MsgServer::kLogNumeric).AddArg(attribute);
    } else if (Equals(attribute, "bufsz") && value.Text()[0] == '-') {
      e->AddMessage(MsgServer::kLogFormat);
    }
  }
}
