/*
 * Formats Errors and sends their text to one target: standard output, standard error, the event
 * log or a log file. ReportError, ReportBeforeExit and FailAndExit format the error, put a header
 * line before it with WithHeader when asked, and pass the text to WriteTextWithin, which picks the
 * target. Two things are shared across the process: the atomic log-file maker and a reporter that
 * is never destroyed. SetLogFileMaker must run before SetTarget is given a path, or the path is
 * refused. The free functions turn errno and socket codes into text and add the matching reporter
 * messages to an Error.
 */
#include "foundation/errorreporter.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/msgreporter.h"
#include "platform/console.h"
#include "platform/eventlog.h"
#include "platform/socketcodes.h"

namespace {

// Null until SetLogFileMaker runs. It is atomic so that SetTarget on any thread reads the maker
// installed on another.
std::atomic<ReporterLogFileMaker> log_file_maker{nullptr};

// Never destroyed, so static destructors of every layer may still report.
union ReporterStorage {
  constexpr ReporterStorage() : reporter() {}
  // The empty destructor leaves the member's destructor uncalled, so the log file and lock it owns
  // stay allocated at exit. The constexpr constructor lets constinit hold.
  ~ReporterStorage() {}
  ErrorReporter reporter;
};
constinit ReporterStorage process_reporter;

void ReportTextEvent(const char *source, EventType type, const StrPtr &text) {
  ReportEvent(source, type, text.Text(), text.Length());
}

// Only fatal gives an error event; severity 3 (error), warning and info are logged as warnings.
EventType EventTypeFor(int severity) {
  return severity == kSeverityFatal ? kEventError : kEventWarning;
}

// A failure of the reporter's own set-up goes to the process-wide reporter:
// to the event log when that is its target, else as a header line and the
// text through its WriteText.
void ReportSetupFailure(const Error &failure) {
  StrBuf text;
  failure.Format(&text, Error::kFormatIndent | Error::kFormatNewline);
  ErrorReporter &process = ProcessErrorReporter();
  if (process.TargetKind() == ErrorReporter::kTargetSyslog) {
    ReportTextEvent(process.Tag(), EventTypeFor(failure.Severity()), text);
    return;
  }
  StrBuf out;
  out.AppendText(process.Tag() ? process.Tag() : "Error");
  out.AppendChar(' ');
  out.AppendText(ErrorReporter::SeverityName(failure.Severity()));
  out.AppendText(":\n");
  out.AppendStr(text);
  process.WriteText(out, false);
}

}  // namespace

ErrorReporter &ProcessErrorReporter() { return process_reporter.reporter; }

ErrorReporter::ErrorReporter(const ErrorReporter &other)
    : tag_(other.tag_), kind_(other.kind_) {
  if (other.kind_ == kTargetLogFile && other.log_file_) {
    log_file_ = other.log_file_->Copy();
  }
}

ErrorReporter::~ErrorReporter() {
  delete log_file_;
  delete lock_;
}

// A null tag, set only through SetTag(nullptr), marks the reporter as unset. It then falls back to
// tag "Error" and standard error, and its log file and lock are freed.
void ErrorReporter::ResetIfUninitialised() {
  if (tag_) return;
  tag_ = "Error";
  kind_ = kTargetStderr;
  delete log_file_;
  log_file_ = nullptr;
  delete lock_;
  lock_ = nullptr;
}

// The array index is the severity, so fatal (4) and any value outside 0 to 4 both print "error".
const char *ErrorReporter::SeverityName(int severity) {
  static constexpr const char *kNames[] = {"empty", "info", "warning", "error",
                                           "error"};
  if (severity < 0 || severity > kSeverityFatal) return "error";
  return kNames[severity];
}

void ErrorReporter::SetLogFileMaker(ReporterLogFileMaker maker) {
  log_file_maker.store(maker);
}

void ErrorReporter::SetLogLock(std::mutex *lock) {
  // Passing the same pointer again keeps it; a different one frees the old lock, so the caller
  // gives up ownership of what it passes.
  if (lock_ != lock) delete lock_;
  lock_ = lock;
}

// strcmp matches the names exactly and case-sensitively. A null target only resets an unset
// reporter.
void ErrorReporter::SetTarget(const char *target) {
  ResetIfUninitialised();
  if (!target) return;
  if (std::strcmp(target, "syslog") == 0) {
    kind_ = kTargetSyslog;
    return;
  }
  if (std::strcmp(target, "stdout") == 0) {
    kind_ = kTargetStdout;
    return;
  }
  if (std::strcmp(target, "stderr") == 0) {
    kind_ = kTargetStderr;
    return;
  }

  // A log-file path.
  ReporterLogFileMaker maker = log_file_maker.load();
  if (!maker) {
    Error unsupported;
    unsupported.AddMessage(MsgReporter::kLogFileUnsupported).AddArgText(target);
    ReportSetupFailure(unsupported);
    return;
  }
  ReporterLogFile *file = maker(target);
  Error failure;
  file->Prepare(&failure);
  if (failure.Failed()) {
    ReportSetupFailure(failure);
  } else {
    // On failure the kind is not changed, but WriteTextWithin tests log_file_ rather than the
    // kind, so the file below is still written.
    kind_ = kTargetLogFile;
  }
  // The new object is kept even when it could not be prepared: WriteText
  // goes on trying it, and reports each failure to the event log.
  delete log_file_;
  log_file_ = file;
}

void ErrorReporter::WriteToStream(const StrPtr &text, int kind, int wait_ms) {
  StdStream stream = kind == kTargetStdout ? kStdOutput : kStdError;
  // A process without this stream, such as one with no console, sends the text to the event log as
  // information.
  if (!StdStreamPresent(stream)) {
    ReportTextEvent(tag_, kEventInformation, text);
    return;
  }
  if (wait_ms >= 0) {
    WriteStdStreamWithin(stream, text.Text(), text.Length(), wait_ms);
    return;
  }
  WriteStdStream(stream, text.Text(), text.Length());
}

void ErrorReporter::WriteText(const StrPtr &text, bool echo) {
  WriteTextWithin(text, echo, -1);
}

// The event log takes the text for a syslog target. Otherwise any log file is appended under the
// optional lock. Without echo both stop there. With echo, or for a stream target, the text then
// goes to standard output for a stdout target and to standard error in all other cases.
void ErrorReporter::WriteTextWithin(const StrPtr &text, bool echo,
                                    int wait_ms) {
  ResetIfUninitialised();
  if (kind_ == kTargetSyslog) {
    ReportTextEvent(tag_, kEventInformation, text);
    if (!echo) return;
  } else if (log_file_) {
    if (lock_) lock_->lock();
    Error failure;
    log_file_->Append(text, &failure);
    if (failure.Failed()) {
      // The lost text goes to the event log first, then the reason the append failed.
      ReportTextEvent(tag_, kEventInformation, text);
      StrBuf why;
      failure.Format(&why, Error::kFormatNewline);
      ReportTextEvent(tag_, EventTypeFor(failure.Severity()), why);
    }
    if (lock_) lock_->unlock();
    if (!echo) return;
  }
  if (kind_ == kTargetStdout || kind_ == kTargetStderr || echo) {
    WriteToStream(text, kind_ == kTargetStdout ? kTargetStdout : kTargetStderr,
                  wait_ms);
  }
  // For a stdout target with echo, the text is written a second time to standard error unless both
  // streams are terminals. For example, with stdout redirected to a file, the text goes to both
  // the file and stderr.
  if (kind_ == kTargetStdout && echo &&
      !(StdStreamIsTerminal(kStdOutput) && StdStreamIsTerminal(kStdError))) {
    WriteToStream(text, kTargetStderr, wait_ms);
  }
}

StrBuf ErrorReporter::WithHeader(const Error &e, const StrBuf &text) const {
  StrBuf out;
  out.AppendText(tag_);
  out.AppendChar(' ');
  out.AppendText(SeverityName(e.Severity()));
  out.AppendText(":\n");
  out.AppendStr(text);
  return out;
}

void ErrorReporter::ReportBeforeExit(const Error &e, int wait_ms) {
  ResetIfUninitialised();
  if (e.Severity() == kSeverityEmpty) return;
  StrBuf text;
  e.Format(&text, Error::kFormatNewline | Error::kFormatIndent);
  // A syslog target also gets a bounded copy on standard error. Other targets take the header text
  // with echo on, so a log-file target is echoed to standard error.
  if (kind_ == kTargetSyslog) {
    ReportTextEvent(tag_, EventTypeFor(e.Severity()), text);
    WriteToStream(text, kTargetStderr, wait_ms);
    return;
  }
  WriteTextWithin(WithHeader(e, text), true, wait_ms);
}

// Builds the same header text that ReportBeforeExit sends to a stream target; an empty error
// leaves *text empty.
void ErrorReporter::FormatBeforeExit(const Error &e, StrBuf *text) const {
  text->Clear();
  if (e.Severity() == kSeverityEmpty) return;
  StrBuf messages;
  e.Format(&messages, Error::kFormatNewline | Error::kFormatIndent);
  *text = WithHeader(e, messages);
}

void ErrorReporter::WriteTextBeforeExit(const StrPtr &text, int wait_ms) {
  ResetIfUninitialised();
  WriteTextWithin(text, true, wait_ms);
}

// The flags are bits. ReportFully passes 7, which is header, hook and echo together. A syslog
// target returns before the hook, so the hook runs only for the other targets.
void ErrorReporter::ReportError(const Error &e, int flags) {
  ResetIfUninitialised();
  if (e.Severity() == kSeverityEmpty) return;
  StrBuf text;
  e.Format(&text, Error::kFormatNewline |
                      ((flags & kReportHeader) ? Error::kFormatIndent : 0));
  bool echo = (flags & kReportEcho) != 0;

  if (kind_ == kTargetSyslog) {
    ReportTextEvent(tag_, EventTypeFor(e.Severity()), text);
    if (echo) WriteToStream(text, kTargetStderr);
    return;
  }

  if (flags & kReportHeader) {
    WriteText(WithHeader(e, text), echo);
  } else {
    WriteText(text, echo);
  }
  if ((flags & kReportHook) && hook_) hook_(hook_context_, e);
}

void ErrorReporter::FailAndExit(const Error &e) {
  if (!e.Failed()) return;
  ReportFully(e);
  // A debugger, when one is attached, is stopped before exit. std::exit(-1) ends the process with
  // status 255.
  if (DebuggerAttached()) {
    DebuggerOutput("event: Process Abort");
    DebuggerBreak();
  }
  std::exit(-1);
}

const StrPtr *ErrorReporter::LogFilePath() const {
  return log_file_ ? &log_file_->Path() : nullptr;
}

int64_t ErrorReporter::LogFileSize() {
  return log_file_ ? log_file_->Size() : 0;
}

void ErrorReporter::RenameLogFile(const char *path, Error *e) {
  if (log_file_ && path) log_file_->RenameTo(path, e);
}

void SystemErrorTextFor(StrBuf *out, int code) {
  // A caller passing 0 after a call that set only errno to EMFILE still gets the
  // too-many-open-files text.
  if (code == 0 && errno == EMFILE) code = EMFILE;
  if (code >= platform::kFirstSocketCode && code <= platform::kLastSocketCode) {
    out->AssignText(platform::SocketCodeText(code));
    return;
  }
  // A code the system has no name for has no text either.
  if (code != 0 && !strerrorname_np(code)) {
    out->AssignText("");
    return;
  }
  out->AssignText(std::strerror(code));
}

void SystemErrorText(StrBuf *out) { SystemErrorTextFor(out, errno); }

void SocketErrorText(StrBuf *out) {
  SystemErrorTextFor(out, SocketErrorCode());
}

int SocketErrorCode() { return platform::LastSocketError(); }

bool SocketErrorPending() { return SocketErrorCode() != 0; }

void SetSocketErrorCode(int code) { platform::SetLastSocketError(code); }

const char *SocketErrorName(int code) { return platform::SocketCodeName(code); }

void AddSystemError(Error *e, const char *operation, const char *arg) {
  StrBuf text;
  SystemErrorText(&text);
  e->AddMessage(MsgReporter::kOsError)
      .AddArgText(operation)
      .AddArgText(arg)
      .AddArg(text);
}

void AddSocketErrorAlt(Error *e, const char *operation, const char *arg) {
  StrBuf text;
  SocketErrorText(&text);
  e->AddMessage(MsgReporter::kOsError2)
      .AddArgText(operation)
      .AddArgText(arg)
      .AddArg(text);
}

// Cases are chosen by the socket code. Code 10000 adds nothing. Code 10200 lies in the unnamed gap
// and adds kNetErrorUnknown with 200. Code 10061 adds kNetError with its name and text. An errno
// such as 13 adds kOsError with the system's text.
void AddNetError(Error *e, const char *operation, const char *arg) {
  int code = SocketErrorCode();
  StrBuf text;
  if (code < platform::kFirstSocketCode || code > platform::kLastSocketCode) {
    // An error the socket layer has no code for: the system error it is.
    SystemErrorTextFor(&text, code);
    e->AddMessage(MsgReporter::kOsError)
        .AddArgText(operation)
        .AddArgText(arg)
        .AddArg(text);
    return;
  }
  if (code == platform::kFirstSocketCode) return;
  if (code > platform::kLastCallSocketCode &&
      code < platform::kFirstHostSocketCode) {
    e->AddMessage(MsgReporter::kNetErrorUnknown)
        .AddArgText(operation)
        .AddArgText(arg)
        .AddArgInt(code - platform::kFirstSocketCode);
    return;
  }
  SystemErrorTextFor(&text, code);
  e->AddMessage(MsgReporter::kNetError)
      .AddArgText(operation)
      .AddArgText(arg)
      .AddArgText(SocketErrorName(code))
      .AddArg(text);
}
