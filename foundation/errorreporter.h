// The error reporter, where an Error leaves the program, and the system's
// error texts.
//
// An ErrorReporter formats an error and writes it to one target: standard
// output, standard error, the event log (syslog) or a log file. It also owns
// the one path by which a failed operation ends the process (FailAndExit,
// status -1, seen as 255). One process-wide instance, ProcessErrorReporter(),
// serves the program; it is constant-initialised (tag "Error", standard
// error), so static initialisers of every layer may report through it.
//
// Targets (SetTarget): "stdout", "stderr", "syslog", or a log-file path. The
// log file is opened and closed around every write, never held open, so it
// may be moved or removed between reports. Log files are written through a
// ReporterLogFile that the file layer supplies (SetLogFileMaker); without a
// maker a log-file target is refused with MsgReporter::kLogFileUnsupported.
//
// A reporter never reports its own failure to its caller: a log file that
// cannot be written sends the text, then the failure, to the event log; a
// missing standard stream sends the text to the event log.
//
// Thread rules: the process-wide reporter is shared; its only guard is the
// optional lock around log-file writes (SetLogLock). Copies share nothing
// with the reporter they came from.
#ifndef QF_FOUNDATION_ERRORREPORTER_H_
#define QF_FOUNDATION_ERRORREPORTER_H_

#include <cstdint>
#include <mutex>

#include "foundation/error.h"
#include "foundation/strbuf.h"

// The append-only file behind a log-file target (the file layer's append kind
// with close permission code 1). Owned by the reporter that made it.
class ReporterLogFile {
 public:
  virtual ~ReporterLogFile() = default;
  virtual const StrPtr &Path() const = 0;
  // Creates every missing directory above the path, then opens the file for
  // appending (creating it) and closes it again. Failures go to *e.
  virtual void Prepare(Error *e) = 0;
  // Opens for appending, writes text, closes. Failures go to *e.
  virtual void Append(const StrPtr &text, Error *e) = 0;
  // The file's size; 0 when it cannot be opened.
  virtual int64_t Size() = 0;
  // Renames the file to path. Failures go to *e.
  virtual void RenameTo(const char *path, Error *e) = 0;
  // A new object on the same path.
  virtual ReporterLogFile *Copy() const = 0;
};

// Makes the log file object for a path (never null).
using ReporterLogFileMaker = ReporterLogFile *(*)(const char *path);

class ErrorReporter {
 public:
  // Target kinds.
  enum Target : int {
    kTargetLogFile = 0,
    kTargetStdout = 1,
    kTargetStderr = 2,
    kTargetSyslog = 3,
  };
  // Flag bits of ReportError.
  enum ReportFlag : int {
    kReportHeader = 1,  // "<tag> <severity>:" line, tab-indented messages
    kReportHook = 2,    // call the report hook
    kReportEcho = 4,    // echo to standard error as well
  };
  using ReportHook = void (*)(void *context, const Error &e);

  constexpr ErrorReporter() = default;
  // Copies tag and target kind; a log file is re-made on the same path. No
  // hook, no lock.
  ErrorReporter(const ErrorReporter &other);
  ErrorReporter &operator=(const ErrorReporter &) = delete;
  ~ErrorReporter();

  // tag must outlive the reporter (normally a literal).
  void SetTag(const char *tag) { tag_ = tag; }
  const char *Tag() const { return tag_; }
  int TargetKind() const { return kind_; }

  // "syslog", "stdout", "stderr" (exact); any other text is a log-file path.
  // A path that cannot be prepared is reported through the process-wide
  // reporter and leaves the target kind as it was.
  void SetTarget(const char *target);

  // Formats (final newline; with kReportHeader a header line and tab indent)
  // and writes the error; nothing for an empty error.
  void ReportError(const Error &e, int flags);
  void ReportFully(const Error &e) { ReportError(e, 7); }
  // ReportFully for a process that ends right after, whatever another
  // thread is doing with the standard streams: each stream is written
  // around stdio and waited on at most wait_ms milliseconds, so that one
  // nobody reads (a stalled pipe) cannot hold the end up; what it does not
  // take is lost. Other targets are written as ReportFully writes them. No
  // report hook is called.
  void ReportBeforeExit(const Error &e, int wait_ms);
  // The two halves of ReportBeforeExit, so that a report can be made ready
  // while memory is there and written when it is not: the text it writes
  // to a stream target (header line and messages), and the writing of such
  // a text, which allocates nothing for a stream target.
  void FormatBeforeExit(const Error &e, StrBuf *text) const;
  void WriteTextBeforeExit(const StrPtr &text, int wait_ms);
  // When e has failed: reports it fully and ends the process with status -1.
  // Otherwise (empty or info only) writes nothing and returns.
  void FailAndExit(const Error &e);

  // Writes a finished text to the target; echo copies it to standard error.
  void WriteText(const StrPtr &text, bool echo);

  // The log file's path; null without a log file.
  const StrPtr *LogFilePath() const;
  // The log file's size; 0 without one or when it cannot be opened.
  int64_t LogFileSize();
  // Renames the log file to path; the reporter keeps its own path, so the
  // next write starts a new file there.
  void RenameLogFile(const char *path, Error *e);

  // Called with (context, error) after reports made with kReportHook.
  void SetReportHook(ReportHook hook, void *context) {
    hook_ = hook;
    hook_context_ = context;
  }
  // Guards log-file writes; the reporter owns the lock.
  void SetLogLock(std::mutex *lock);

  // Installs the file layer's log-file maker (process-wide).
  static void SetLogFileMaker(ReporterLogFileMaker maker);

  // The severity name of a header line: "empty", "info", "warning",
  // "error", "error" (fatal prints as "error").
  static const char *SeverityName(int severity);

 private:
  // text after the "<tag> <severity>:" line of e.
  StrBuf WithHeader(const Error &e, const StrBuf &text) const;
  void ResetIfUninitialised();
  // wait_ms -1: through WriteStdStream; else WriteStdStreamWithin.
  void WriteToStream(const StrPtr &text, int kind, int wait_ms = -1);
  void WriteTextWithin(const StrPtr &text, bool echo, int wait_ms);

  const char *tag_ = "Error";
  int kind_ = kTargetStderr;
  ReporterLogFile *log_file_ = nullptr;  // owned
  ReportHook hook_ = nullptr;
  void *hook_context_ = nullptr;
  std::mutex *lock_ = nullptr;  // owned
};

// The process-wide reporter.
ErrorReporter &ProcessErrorReporter();

// Sets *out to the system's text for the calling thread's last
// operating-system error (errno).
void SystemErrorText(StrBuf *out);
// Sets *out to the system's text for code: an errno value, or a socket error
// code of the 10000-11033 range. A code 0 while errno reports too many open
// files is read as that error. A code without a text gives an empty text.
void SystemErrorTextFor(StrBuf *out, int code);
// The same for the calling thread's last socket error.
void SocketErrorText(StrBuf *out);
// The calling thread's last socket error code, kept by the socket layer
// (platform/socketcodes.h) apart from errno: a socket call that fails sets it.
int SocketErrorCode();
bool SocketErrorPending();
void SetSocketErrorCode(int code);

// Adds MsgReporter::kOsError with operation, argument and the text of the
// last operating-system error.
void AddSystemError(Error *e, const char *operation, const char *arg);
// Adds MsgReporter::kOsError2 with the same three values for the last socket
// error.
void AddSocketErrorAlt(Error *e, const char *operation, const char *arg);
// Adds a network error for the last socket error c: kNetError with the code's
// name and system text for the named codes (10001-10112, 11001-11033),
// kNetErrorUnknown with c - 10000 for 10113-11000, nothing for 10000, and
// kOsError with the system's text of c for codes outside 10000-11033.
void AddNetError(Error *e, const char *operation, const char *arg);

// The socket error's name ("WSAECONNREFUSED"), "NO_ERROR" for an unnamed code
// of the first range, null outside 10000-10112 and 11001-11033.
const char *SocketErrorName(int code);

#endif  // QF_FOUNDATION_ERRORREPORTER_H_
