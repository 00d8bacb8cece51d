/*
 * Tests ErrorReporter, which writes an Error as a header line naming the severity, followed by
 * tab-indented messages, newest first. The target is stdout, stderr, the event log (syslog) or a
 * log file. Event log output goes through the sink set with SetEventSink, and log files through
 * objects built by the maker set with SetLogFileMaker; both are replaced by in-memory fakes that
 * collect into events and FakeFiles::contents. A reporter's failures with its own target are
 * reported through the process-wide reporter, which the fixture saves and restores. The last tests
 * cover the system and socket error text helpers and the Error messages they add.
 */
#include "foundation/errorreporter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/msgreporter.h"
#include "platform/eventlog.h"

namespace {

// A static initialiser of this file may run before the reporter's own file
// is initialised; constant initialisation makes the defaults visible.
const char *const kTagSeenBeforeMain = ProcessErrorReporter().Tag();
// Read during static initialisation and checked in ProcessReporterIsReadyBeforeMain.
const int kKindSeenBeforeMain = ProcessErrorReporter().TargetKind();

constexpr MessageId kOlder{MessageCode(kSeverityError, 0, 0, 60, 1),
                           "first thing went wrong"};
constexpr MessageId kNewer{MessageCode(kSeverityError, 1, 0, 60, 2),
                           "second thing: %what%"};
constexpr MessageId kWarning{MessageCode(kSeverityWarning, 0, 0, 60, 3),
                             "watch out"};
constexpr MessageId kFatal{MessageCode(kSeverityFatal, 0, 0, 60, 4),
                           "cannot go on"};
constexpr MessageId kInfo{MessageCode(kSeverityInfo, 0, 0, 60, 5),
                          "just so you know"};

struct Event {
  std::string source;
  EventType type;
  std::string text;
};
// Every event the sink has received, in order; cleared in SetUp.
std::vector<Event> events;

// Copies exactly length bytes of text.
void CollectEvent(const char *source, EventType type, const char *text,
                  size_t length) {
  events.push_back({source, type, std::string(text, length)});
}

// An in-memory log file; a path holding "bad" cannot be prepared or written.
struct FakeFiles {
  static std::map<std::string, std::string> contents;
};
std::map<std::string, std::string> FakeFiles::contents;

// A log file whose Prepare and Append add an OsError message (operation, path, system text) for a
// bad path, and otherwise create or extend the path's entry in FakeFiles::contents.
class FakeLogFile : public ReporterLogFile {
 public:
  explicit FakeLogFile(const char *path) : path_(path) {}
  const StrPtr &Path() const override { return path_; }
  void Prepare(Error *e) override {
    if (Bad()) {
      e->AddMessage(MsgReporter::kOsError)
          .AddArgText("open")
          .AddArgText(path_.Text())
          .AddArgText("No such file or directory");
      return;
    }
    // operator[] creates an empty entry, standing for a created but empty file.
    FakeFiles::contents[path_.Text()];
  }
  void Append(const StrPtr &text, Error *e) override {
    if (Bad()) {
      e->AddMessage(MsgReporter::kOsError)
          .AddArgText("write")
          .AddArgText(path_.Text())
          .AddArgText("No space left on device");
      return;
    }
    FakeFiles::contents[path_.Text()].append(text.Text(), text.Length());
  }
  // Size is 0 when the path has no entry.
  int64_t Size() override {
    auto it = FakeFiles::contents.find(path_.Text());
    return it == FakeFiles::contents.end()
               ? 0
               : static_cast<int64_t>(it->second.size());
  }
  // Moves the contents to path and leaves no entry under the old path, so the next Append there
  // starts empty.
  void RenameTo(const char *path, Error *) override {
    FakeFiles::contents[path] = FakeFiles::contents[path_.Text()];
    FakeFiles::contents.erase(path_.Text());
  }
  // A new object on the same path, which is how a copied reporter gets a log file object of its
  // own.
  ReporterLogFile *Copy() const override {
    return new FakeLogFile(path_.Text());
  }

 private:
  bool Bad() const { return std::strstr(path_.Text(), "bad") != nullptr; }
  StrBuf path_;
};

ReporterLogFile *MakeFakeLogFile(const char *path) {
  return new FakeLogFile(path);
}

// Routes events to a list and restores the process-wide reporter.
class ErrorReporterTest : public ::testing::Test {
 protected:
  // Routes events to CollectEvent and saves the process reporter's tag, so tests may change both.
  void SetUp() override {
    events.clear();
    FakeFiles::contents.clear();
    SetEventSink(&CollectEvent);
    saved_tag_ = ProcessErrorReporter().Tag();
    // Other layers may run threads (the interrupt watcher): fork-only death
    // tests are not safe then.
    saved_style_ = GTEST_FLAG_GET(death_test_style);
    // Threadsafe death tests re-execute the test binary for the child instead of forking the
    // running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  // Restores everything SetUp or a test may have changed: no sink, no log file maker, the saved
  // tag and the stderr target.
  void TearDown() override {
    SetEventSink(nullptr);
    ErrorReporter::SetLogFileMaker(nullptr);
    ProcessErrorReporter().SetTag(saved_tag_);
    ProcessErrorReporter().SetTarget("stderr");
    GTEST_FLAG_SET(death_test_style, saved_style_);
  }

  // Older message first and newer second, so formatted output lists second thing first.
  static Error TwoErrors() {
    Error e;
    e.AddMessage(kOlder);
    e.AddMessage(kNewer).AddArgText("disk");
    return e;
  }

  // A reporter tagged quillfuse writing to stdout, which the tests capture.
  static ErrorReporter OnStdout() {
    ErrorReporter r;
    r.SetTag("quillfuse");
    r.SetTarget("stdout");
    return r;
  }

  const char *saved_tag_ = nullptr;
  std::string saved_style_;
};

TEST_F(ErrorReporterTest, ProcessReporterIsReadyBeforeMain) {
  // The values read before main are the defaults: tag Error and target stderr.
  EXPECT_STREQ(kTagSeenBeforeMain, "Error");
  EXPECT_EQ(kKindSeenBeforeMain, ErrorReporter::kTargetStderr);
}

TEST_F(ErrorReporterTest, HeaderAndIndentedMessagesNewestFirst) {
  ErrorReporter r = OnStdout();
  Error e = TwoErrors();
  testing::internal::CaptureStdout();
  // Flags 3 give the header line followed by tab-indented messages; flags 2 below print the
  // messages bare, one per line.
  r.ReportError(e, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "quillfuse error:\n"
            "\tsecond thing: disk\n"
            "\tfirst thing went wrong\n");

  testing::internal::CaptureStdout();
  r.ReportError(e, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "second thing: disk\nfirst thing went wrong\n");
}

TEST_F(ErrorReporterTest, HeaderNamesTheSeverity) {
  struct Case {
    const MessageId *id;
    const char *expected;
  } const kCases[] = {
      {&kFatal, "quillfuse error:\n\tcannot go on\n"},
      {&kWarning, "quillfuse warning:\n\twatch out\n"},
      {&kInfo, "quillfuse info:\n\tjust so you know\n"},
  };
  // Fatal is named error in the header, so the header shows only error, warning or info.
  ErrorReporter r = OnStdout();
  for (const Case &c : kCases) {
    Error e;
    e.AddMessage(*c.id);
    testing::internal::CaptureStdout();
    r.ReportError(e, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
  }
  Error empty;
  testing::internal::CaptureStdout();
  // An error with no messages prints nothing, whatever the flags.
  r.ReportError(empty, 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ErrorReporterTest, EchoAndStandardErrorTargets) {
  ErrorReporter r = OnStdout();
  Error e;
  e.AddMessage(kWarning);
  // Captured streams are not terminals, so an echo reaches standard error.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Flags 5 add the echo, so the same text arrives on both streams.
  r.ReportError(e, 5);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "quillfuse warning:\n\twatch out\n");
  EXPECT_EQ(err, out);

  r.SetTarget("stderr");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // With stderr as the target, flags 7 write the text there just once, and stdout stays empty.
  r.ReportError(e, 7);
  err = testing::internal::GetCapturedStderr();
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "quillfuse warning:\n\twatch out\n");
}

TEST_F(ErrorReporterTest, HookRunsOnlyWhenAsked) {
  ErrorReporter r = OnStdout();
  int calls = 0;
  // The hook receives the context pointer and the error; here it counts its calls in calls.
  r.SetReportHook(
      [](void *context, const Error &e) {
        EXPECT_EQ(e.Severity(), kSeverityWarning);
        ++*static_cast<int *>(context);
      },
      &calls);
  Error e;
  e.AddMessage(kWarning);
  testing::internal::CaptureStdout();
  // Flags 1 run the hook and flags 2 do not, so only one call is counted.
  r.ReportError(e, 1);
  r.ReportError(e, 2);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(calls, 1);

  // The event log target never calls the hook.
  r.SetTarget("syslog");
  r.ReportError(e, 2);
  EXPECT_EQ(calls, 1);
}

TEST_F(ErrorReporterTest, SyslogTargetWritesEvents) {
  ErrorReporter r;
  r.SetTag("quillfuse");
  r.SetTarget("syslog");
  Error e = TwoErrors();
  // Here the error-severity report becomes a warning event and the fatal one an error event.
  // Neither event text carries the header line, and the indentation follows the flags.
  r.ReportError(e, 3);
  Error fatal;
  fatal.AddMessage(kFatal);
  r.ReportError(fatal, 2);
  // WriteText sends plain text as an information event; with echo set it is also written to
  // stderr.
  r.WriteText("plain text\n", false);
  testing::internal::CaptureStderr();
  r.WriteText("echoed\n", true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "echoed\n");

  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].source, "quillfuse");
  EXPECT_EQ(events[0].type, kEventWarning);
  EXPECT_EQ(events[0].text, "\tsecond thing: disk\n\tfirst thing went wrong\n");
  EXPECT_EQ(events[1].type, kEventError);
  EXPECT_EQ(events[1].text, "cannot go on\n");
  EXPECT_EQ(events[2].type, kEventInformation);
  EXPECT_EQ(events[2].text, "plain text\n");
  EXPECT_EQ(events[3].text, "echoed\n");
}

TEST_F(ErrorReporterTest, MissingStandardStreamGoesToTheEventLog) {
  // The child closes stdout, so reporting to the stdout target fails and the report goes to the
  // event log instead. The child's sink prints each event as EVENT, source, type number and text
  // to stderr, where the regex looks; that event text keeps the header line.
  EXPECT_EXIT(
      {
        SetEventSink([](const char *source, EventType type, const char *text,
                        size_t length) {
          std::string line = std::string("EVENT ") + source + " " +
                             std::to_string(type) + " " +
                             std::string(text, length);
          (void)!write(2, line.data(), line.size());
        });
        close(1);
        ErrorReporter r = OnStdout();
        r.ReportError(TwoErrors(), 1);
        _exit(0);
      },
      testing::ExitedWithCode(0),
      "EVENT quillfuse 4 quillfuse error:\n\tsecond thing: disk\n");
}

TEST_F(ErrorReporterTest, FailAndExitEndsWith255OnlyWhenFailed) {
  ErrorReporter r = OnStdout();
  Error warning;
  warning.AddMessage(kWarning);
  // FailAndExit reports a failed error and ends the process with 255; the death test finds the
  // report on the child's stderr.
  EXPECT_EXIT(r.FailAndExit(warning), testing::ExitedWithCode(255),
              "quillfuse warning:\n\twatch out\n");
  // The process reporter prints its default tag, Error.
  EXPECT_EXIT(ProcessErrorReporter().FailAndExit(TwoErrors()),
              testing::ExitedWithCode(255), "Error error:\n\tsecond thing");

  Error info;
  info.AddMessage(kInfo);
  Error empty;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Info and empty errors are not failures, so these calls return and print nothing.
  r.FailAndExit(info);
  r.FailAndExit(empty);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ErrorReporterTest, UninitialisedReporterFallsBackToStandardError) {
  ErrorReporter r = OnStdout();
  // A null tag makes the reporter fall back to tag Error and target stderr, as both the output and
  // Tag and TargetKind show.
  r.SetTag(nullptr);
  Error e;
  e.AddMessage(kWarning);
  testing::internal::CaptureStderr();
  r.ReportError(e, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error warning:\n\twatch out\n");
  EXPECT_STREQ(r.Tag(), "Error");
  EXPECT_EQ(r.TargetKind(), ErrorReporter::kTargetStderr);
}

TEST_F(ErrorReporterTest, LogFileTargetIsRefusedWithoutAFileLayer) {
  ProcessErrorReporter().SetTag("quillfuse");
  ProcessErrorReporter().SetTarget("syslog");
  ErrorReporter r = OnStdout();
  // With no maker installed, a log file path is refused: the kind stays stdout and no path or size
  // is kept. The reason is reported through the process reporter, here as one warning event.
  r.SetTarget("logs/run.log");
  EXPECT_EQ(r.TargetKind(), ErrorReporter::kTargetStdout);
  EXPECT_EQ(r.LogFilePath(), nullptr);
  EXPECT_EQ(r.LogFileSize(), 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, kEventWarning);
  EXPECT_EQ(events[0].text,
            "\tLog file 'logs/run.log' cannot be used: no log file support "
            "is installed.\n");

  // Through a process reporter on a stream, the failure gets a header line.
  ProcessErrorReporter().SetTarget("stderr");
  testing::internal::CaptureStderr();
  // Same refusal, now printed by the process reporter on stderr.
  r.SetTarget("other.log");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quillfuse error:\n\tLog file 'other.log' cannot be used: no log "
            "file support is installed.\n");
}

TEST_F(ErrorReporterTest, LogFileTargetAppendsThroughTheFileLayer) {
  // The fake maker lets a path target be accepted as kTargetLogFile.
  ErrorReporter::SetLogFileMaker(&MakeFakeLogFile);
  ErrorReporter r = OnStdout();
  r.SetTarget("logs/run.log");
  ASSERT_EQ(r.TargetKind(), ErrorReporter::kTargetLogFile);
  ASSERT_NE(r.LogFilePath(), nullptr);
  EXPECT_STREQ(r.LogFilePath()->Text(), "logs/run.log");

  testing::internal::CaptureStdout();
  // Everything goes to the fake file and nothing to stdout.
  r.ReportError(TwoErrors(), 3);
  r.WriteText("more\n", false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const std::string expected =
      "quillfuse error:\n\tsecond thing: disk\n\tfirst thing went wrong\n"
      "more\n";
  EXPECT_EQ(FakeFiles::contents["logs/run.log"], expected);
  // LogFileSize comes from the file object, here the size of the fake entry.
  EXPECT_EQ(r.LogFileSize(), static_cast<int64_t>(expected.size()));

  // A copy writes to the same path through its own object.
  ErrorReporter copy(r);
  ASSERT_NE(copy.LogFilePath(), nullptr);
  // Distinct pointers: the copy built its own object through Copy.
  EXPECT_NE(copy.LogFilePath(), r.LogFilePath());
  copy.WriteText("from copy\n", false);
  EXPECT_EQ(FakeFiles::contents["logs/run.log"], expected + "from copy\n");

  // After a rename the reporter keeps its path and starts a new file.
  Error e;
  // RenameTo moved the content away; the reporter keeps logs/run.log, whose size is 0 because no
  // entry exists yet.
  r.RenameLogFile("logs/old.log", &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_STREQ(r.LogFilePath()->Text(), "logs/run.log");
  EXPECT_EQ(r.LogFileSize(), 0);
  r.WriteText("fresh\n", false);
  EXPECT_EQ(FakeFiles::contents["logs/run.log"], "fresh\n");
  // No refusal or failure events were raised by any of this.
  EXPECT_TRUE(events.empty());
}

TEST_F(ErrorReporterTest, FailedLogWritesGoToTheEventLog) {
  ErrorReporter::SetLogFileMaker(&MakeFakeLogFile);
  ProcessErrorReporter().SetTarget("syslog");
  ErrorReporter r = OnStdout();
  r.SetTarget("bad/run.log");
  // The path was refused: the kind stays, the failure was reported.
  EXPECT_EQ(r.TargetKind(), ErrorReporter::kTargetStdout);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "\topen: bad/run.log: No such file or directory\n");

  // The object is kept and tried again; each failure becomes two events.
  events.clear();
  testing::internal::CaptureStdout();
  // Each write calls Append on the kept object. On failure the text goes to the event log as
  // information, followed by the failure message as a warning.
  r.WriteText("lost line\n", false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, kEventInformation);
  EXPECT_EQ(events[0].text, "lost line\n");
  EXPECT_EQ(events[1].type, kEventWarning);
  EXPECT_EQ(events[1].text, "write: bad/run.log: No space left on device\n");
}

// System codes give their strerror text, and some socket codes from 10000 up give fixed texts; the
// empty cases are codes with no text.
TEST(SystemErrorText, TextsOfSystemAndSocketCodes) {
  struct Case {
    int code;
    const char *text;
  } const kCases[] = {
      {ENOENT, "No such file or directory"},
      {EMFILE, "Too many open files"},
      {10061, "Connection refused"},
      {10035, strerror(EWOULDBLOCK)},
      {10067, ""},
      {10000, ""},
      {11001, "Name or service not known"},
      {11020, ""},
      {9999, ""},
  };
  for (const Case &c : kCases) {
    StrBuf text;
    // errno is zeroed so that only the code-0 call below depends on it.
    errno = 0;
    SystemErrorTextFor(&text, c.code);
    EXPECT_STREQ(text.Text(), c.text) << c.code;
  }
  StrBuf text;
  errno = EMFILE;
  // Code 0 takes the code from errno, here EMFILE; SystemErrorText reads errno the same way.
  SystemErrorTextFor(&text, 0);
  EXPECT_STREQ(text.Text(), "Too many open files");
  errno = EACCES;
  SystemErrorText(&text);
  EXPECT_STREQ(text.Text(), "Permission denied");
}

TEST(SystemErrorText, SocketErrorNamesCoverBothTables) {
  struct Case {
    int code;
    const char *name;
  } const kCases[] = {
      {10000, "NO_ERROR"},
      {10004, "WSAEINTR"},
      {10005, "NO_ERROR"},
      {10061, "WSAECONNREFUSED"},
      {10112, "WSAEREFUSED"},
      {11001, "WSAHOST_NOT_FOUND"},
      {11024, "WSA_QOS_EUNKOWNPSOBJ"},
      {11033, "WSA_IPSEC_NAME_POLICY_ERROR"},
  };
  // Names come from two tables, 10000 to 10112 and 11001 to 11033. 10005 lies inside the first
  // table without a name of its own and reads as NO_ERROR; codes outside both tables give null.
  for (const Case &c : kCases) {
    EXPECT_STREQ(SocketErrorName(c.code), c.name) << c.code;
  }
  EXPECT_EQ(SocketErrorName(10113), nullptr);
  EXPECT_EQ(SocketErrorName(11034), nullptr);
  EXPECT_EQ(SocketErrorName(9999), nullptr);
}

TEST(SystemErrorText, NetErrorsByCodeRange) {
  struct Case {
    int code;
    const char *expected;  // null: nothing added
    int generic;
  } const kCases[] = {
      {10061, "connect: host:1666: WSAECONNREFUSED, Connection refused", 38},
      {10200, "connect: host:1666: unknown network error 200", 38},
      {11001,
       "connect: host:1666: WSAHOST_NOT_FOUND, Name or service not known", 38},
      {10005, "connect: host:1666: NO_ERROR, ", 38},
      {10000, nullptr, 0},
      {ECONNRESET, "connect: host:1666: Connection reset by peer", 33},
      {11034, "connect: host:1666: ", 33},
  };
  // SetSocketErrorCode makes the code pending. In these cases 10061, 10200, 11001 and 10005 take
  // generic 38, with name, comma and text, or unknown network error plus the code less 10000
  // (10200 gives 200). ECONNRESET and 11034 take generic 33 with the system text only, which is
  // empty for 11034; 10000 adds nothing.
  for (const Case &c : kCases) {
    Error e;
    SetSocketErrorCode(c.code);
    EXPECT_TRUE(SocketErrorPending());
    EXPECT_EQ(SocketErrorCode(), c.code);
    AddNetError(&e, "connect", "host:1666");
    if (!c.expected) {
      EXPECT_EQ(e.Severity(), kSeverityEmpty) << c.code;
      continue;
    }
    StrBuf text;
    e.Format(&text, 0);
    EXPECT_STREQ(text.Text(), c.expected) << c.code;
    EXPECT_EQ(e.Severity(), kSeverityError);
    EXPECT_EQ(e.Generic(), c.generic) << c.code;
  }
  // Code 0 clears the pending state.
  SetSocketErrorCode(0);
  EXPECT_FALSE(SocketErrorPending());
}

TEST(SystemErrorText, BothSystemMessagesShareOneError) {
  Error e;
  errno = ENOENT;
  // AddSystemError reads errno and AddSocketErrorAlt the socket code, and both add to e, newest
  // formatted first. Their codes differ only in the number, 1 and 9; 0x33210001 is the
  // %operation%: %arg%: %errmsg% id from the error tests.
  AddSystemError(&e, "open", "a.txt");
  SetSocketErrorCode(10061);
  AddSocketErrorAlt(&e, "connect", "b:1");
  StrBuf text;
  e.Format(&text, Error::kFormatNewline);
  EXPECT_STREQ(text.Text(),
               "connect: b:1: Connection refused\n"
               "open: a.txt: No such file or directory\n");
  ASSERT_EQ(e.MessageCount(), 2);
  EXPECT_EQ(e.MessageAt(0)->code, 0x33210001u);
  EXPECT_EQ(e.MessageAt(1)->code, 0x33210009u);
}

}  // namespace
