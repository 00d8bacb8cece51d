#include "foundation/errorreporter.h"

#include <netdb.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/msgreporter.h"
#include "platform/console.h"
#include "platform/eventlog.h"

namespace {

std::atomic<ReporterLogFileMaker> log_file_maker{nullptr};

// Never destroyed, so static destructors of every layer may still report.
union ReporterStorage {
  constexpr ReporterStorage() : reporter() {}
  ~ReporterStorage() {}
  ErrorReporter reporter;
};
constinit ReporterStorage process_reporter;

void ReportTextEvent(const char *source, EventType type, const StrPtr &text) {
  ReportEvent(source, type, text.Text(), text.Length());
}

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

// Socket error names. First table: codes 10000 to 10112; "NO_ERROR" where
// the code has no name.
constexpr int kFirstSocketCode = 10000;
constexpr int kLastFirstTableCode = 10112;
constexpr int kFirstHostCode = 11001;
constexpr int kLastSocketCode = 11033;

struct NamedCode {
  int code;
  const char *name;
  int os_error;  // the system's error of the same meaning; 0 when none
};

constexpr NamedCode kSocketCodes[] = {
    {10004, "WSAEINTR", EINTR},
    {10009, "WSAEBADF", EBADF},
    {10013, "WSAEACCES", EACCES},
    {10014, "WSAEFAULT", EFAULT},
    {10022, "WSAEINVAL", EINVAL},
    {10024, "WSAEMFILE", EMFILE},
    {10035, "WSAEWOULDBLOCK", EWOULDBLOCK},
    {10036, "WSAEINPROGRESS", EINPROGRESS},
    {10037, "WSAEALREADY", EALREADY},
    {10038, "WSAENOTSOCK", ENOTSOCK},
    {10039, "WSAEDESTADDRREQ", EDESTADDRREQ},
    {10040, "WSAEMSGSIZE", EMSGSIZE},
    {10041, "WSAEPROTOTYPE", EPROTOTYPE},
    {10042, "WSAENOPROTOOPT", ENOPROTOOPT},
    {10043, "WSAEPROTONOSUPPORT", EPROTONOSUPPORT},
    {10044, "WSAESOCKTNOSUPPORT", ESOCKTNOSUPPORT},
    {10045, "WSAEOPNOTSUPP", EOPNOTSUPP},
    {10046, "WSAEPFNOSUPPORT", EPFNOSUPPORT},
    {10047, "WSAEAFNOSUPPORT", EAFNOSUPPORT},
    {10048, "WSAEADDRINUSE", EADDRINUSE},
    {10049, "WSAEADDRNOTAVAIL", EADDRNOTAVAIL},
    {10050, "WSAENETDOWN", ENETDOWN},
    {10051, "WSAENETUNREACH", ENETUNREACH},
    {10052, "WSAENETRESET", ENETRESET},
    {10053, "WSAECONNABORTED", ECONNABORTED},
    {10054, "WSAECONNRESET", ECONNRESET},
    {10055, "WSAENOBUFS", ENOBUFS},
    {10056, "WSAEISCONN", EISCONN},
    {10057, "WSAENOTCONN", ENOTCONN},
    {10058, "WSAESHUTDOWN", ESHUTDOWN},
    {10059, "WSAETOOMANYREFS", ETOOMANYREFS},
    {10060, "WSAETIMEDOUT", ETIMEDOUT},
    {10061, "WSAECONNREFUSED", ECONNREFUSED},
    {10062, "WSAELOOP", ELOOP},
    {10063, "WSAENAMETOOLONG", ENAMETOOLONG},
    {10064, "WSAEHOSTDOWN", EHOSTDOWN},
    {10065, "WSAEHOSTUNREACH", EHOSTUNREACH},
    {10066, "WSAENOTEMPTY", ENOTEMPTY},
    {10067, "WSAEPROCLIM", 0},
    {10068, "WSAEUSERS", EUSERS},
    {10069, "WSAEDQUOT", EDQUOT},
    {10070, "WSAESTALE", ESTALE},
    {10071, "WSAEREMOTE", EREMOTE},
    {10091, "WSASYSNOTREADY", 0},
    {10092, "WSAVERNOTSUPPORTED", 0},
    {10093, "WSANOTINITIALISED", 0},
    {10101, "WSAEDISCON", 0},
    {10102, "WSAENOMORE", 0},
    {10103, "WSAECANCELLED", ECANCELED},
    {10104, "WSAEINVALIDPROCTABLE", 0},
    {10105, "WSAEINVALIDPROVIDER", 0},
    {10106, "WSAEPROVIDERFAILEDINIT", 0},
    {10107, "WSASYSCALLFAILURE", 0},
    {10108, "WSASERVICE_NOT_FOUND", 0},
    {10109, "WSATYPE_NOT_FOUND", 0},
    {10110, "WSA_E_NO_MORE", 0},
    {10111, "WSA_E_CANCELLED", ECANCELED},
    {10112, "WSAEREFUSED", 0},
};

constexpr const char *kHostCodeNames[] = {
    "WSAHOST_NOT_FOUND",
    "WSATRY_AGAIN",
    "WSANO_RECOVERY",
    "WSANO_DATA",
    "WSA_QOS_RECEIVERS",
    "WSA_QOS_SENDERS",
    "WSA_QOS_NO_SENDERS",
    "WSA_QOS_NO_RECEIVERS",
    "WSA_QOS_REQUEST_CONFIRMED",
    "WSA_QOS_ADMISSION_FAILURE",
    "WSA_QOS_POLICY_FAILURE",
    "WSA_QOS_BAD_STYLE",
    "WSA_QOS_BAD_OBJECT",
    "WSA_QOS_TRAFFIC_CTRL_ERROR",
    "WSA_QOS_GENERIC_ERROR",
    "WSA_QOS_ESERVICETYPE",
    "WSA_QOS_EFLOWSPEC",
    "WSA_QOS_EPROVSPECBUF",
    "WSA_QOS_EFILTERSTYLE",
    "WSA_QOS_EFILTERTYPE",
    "WSA_QOS_EFILTERCOUNT",
    "WSA_QOS_EOBJLENGTH",
    "WSA_QOS_EFLOWCOUNT",
    "WSA_QOS_EUNKOWNPSOBJ",
    "WSA_QOS_EPOLICYOBJ",
    "WSA_QOS_EFLOWDESC",
    "WSA_QOS_EPSFLOWSPEC",
    "WSA_QOS_EPSFILTERSPEC",
    "WSA_QOS_ESDMODEOBJ",
    "WSA_QOS_ESHAPERATEOBJ",
    "WSA_QOS_RESERVED_PETYPE",
    "WSA_SECURE_HOST_NOT_FOUND",
    "WSA_IPSEC_NAME_POLICY_ERROR",
};
static_assert(sizeof(kHostCodeNames) / sizeof(kHostCodeNames[0]) ==
              kLastSocketCode - kFirstHostCode + 1);

const NamedCode *FindSocketCode(int code) {
  for (const NamedCode &c : kSocketCodes) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

// The system's text of a socket error code: the text of the system error of
// the same meaning, the resolver's text for the host look-up codes, else
// nothing.
const char *SocketCodeText(int code) {
  switch (code) {
    case 11001:
      return gai_strerror(EAI_NONAME);
    case 11002:
      return gai_strerror(EAI_AGAIN);
    case 11003:
      return gai_strerror(EAI_FAIL);
    case 11004:
      return gai_strerror(EAI_NODATA);
    default:
      break;
  }
  const NamedCode *c = FindSocketCode(code);
  if (!c || c->os_error == 0) return "";
  return strerrorname_np(c->os_error) ? std::strerror(c->os_error) : "";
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

void ErrorReporter::ResetIfUninitialised() {
  if (tag_) return;
  tag_ = "Error";
  kind_ = kTargetStderr;
  delete log_file_;
  log_file_ = nullptr;
  delete lock_;
  lock_ = nullptr;
}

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
  if (lock_ != lock) delete lock_;
  lock_ = lock;
}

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
    kind_ = kTargetLogFile;
  }
  // The new object is kept even when it could not be prepared: WriteText
  // goes on trying it, and reports each failure to the event log.
  delete log_file_;
  log_file_ = file;
}

void ErrorReporter::WriteToStream(const StrPtr &text, int kind) {
  StdStream stream = kind == kTargetStdout ? kStdOutput : kStdError;
  if (!StdStreamPresent(stream)) {
    ReportTextEvent(tag_, kEventInformation, text);
    return;
  }
  WriteStdStream(stream, text.Text(), text.Length());
}

void ErrorReporter::WriteText(const StrPtr &text, bool echo) {
  ResetIfUninitialised();
  if (kind_ == kTargetSyslog) {
    ReportTextEvent(tag_, kEventInformation, text);
    if (!echo) return;
  } else if (log_file_) {
    if (lock_) lock_->lock();
    Error failure;
    log_file_->Append(text, &failure);
    if (failure.Failed()) {
      ReportTextEvent(tag_, kEventInformation, text);
      StrBuf why;
      failure.Format(&why, Error::kFormatNewline);
      ReportTextEvent(tag_, EventTypeFor(failure.Severity()), why);
    }
    if (lock_) lock_->unlock();
    if (!echo) return;
  }
  if (kind_ == kTargetStdout || kind_ == kTargetStderr || echo) {
    WriteToStream(text, kind_ == kTargetStdout ? kTargetStdout : kTargetStderr);
  }
  if (kind_ == kTargetStdout && echo &&
      !(StdStreamIsTerminal(kStdOutput) && StdStreamIsTerminal(kStdError))) {
    WriteToStream(text, kTargetStderr);
  }
}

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
    StrBuf out;
    out.AppendText(tag_);
    out.AppendChar(' ');
    out.AppendText(SeverityName(e.Severity()));
    out.AppendText(":\n");
    out.AppendStr(text);
    WriteText(out, echo);
  } else {
    WriteText(text, echo);
  }
  if ((flags & kReportHook) && hook_) hook_(hook_context_, e);
}

void ErrorReporter::FailAndExit(const Error &e) {
  if (!e.Failed()) return;
  ReportFully(e);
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
  if (code == 0 && errno == EMFILE) code = EMFILE;
  if (code >= kFirstSocketCode && code <= kLastSocketCode) {
    out->AssignText(SocketCodeText(code));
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

int SocketErrorCode() { return errno; }

bool SocketErrorPending() { return SocketErrorCode() != 0; }

void SetSocketErrorCode(int code) { errno = code; }

const char *SocketErrorName(int code) {
  if (code >= kFirstSocketCode && code <= kLastFirstTableCode) {
    const NamedCode *c = FindSocketCode(code);
    return c ? c->name : "NO_ERROR";
  }
  if (code >= kFirstHostCode && code <= kLastSocketCode) {
    return kHostCodeNames[code - kFirstHostCode];
  }
  return nullptr;
}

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

void AddNetError(Error *e, const char *operation, const char *arg) {
  int code = SocketErrorCode();
  if (code < kFirstSocketCode || code > kLastSocketCode) {
    AddSystemError(e, operation, arg);
    return;
  }
  if (code == kFirstSocketCode) return;
  if (code > kLastFirstTableCode && code < kFirstHostCode) {
    e->AddMessage(MsgReporter::kNetErrorUnknown)
        .AddArgText(operation)
        .AddArgText(arg)
        .AddArgInt(code - kFirstSocketCode);
    return;
  }
  StrBuf text;
  SystemErrorTextFor(&text, code);
  e->AddMessage(MsgReporter::kNetError)
      .AddArgText(operation)
      .AddArgText(arg)
      .AddArgText(SocketErrorName(code))
      .AddArg(text);
}
