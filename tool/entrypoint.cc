#include "tool/entrypoint.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "foundation/errorreporter.h"
#include "foundation/hostinfo.h"
#include "foundation/interrupthooks.h"
#include "foundation/memoryend.h"
#include "foundation/strbuf.h"
#include "platform/sysinfo.h"
#include "tool/commandline.h"
#include "tool/msgquillfuse.h"
#include "tool/termsprompt.h"

constinit const VersionInfo kQuillfuseVersion(
    "@(#)QUILLFUSE/NTX64/2026.1/3036235", "2026/08/12", TermsPrompt::kTerms);

namespace {

// The usage through the reporter, as an info report with its header line.
void ReportUsage(Error *e) {
  e->AddMessage(MsgQuillfuse::kUsage);
  ProcessErrorReporter().ReportError(
      *e, ErrorReporter::kReportHeader | ErrorReporter::kReportHook);
}

}  // namespace

void EntryPoint::StartUp() {
  ErrorReporter &reporter = ProcessErrorReporter();
  reporter.SetTag("quillfuse");
  reporter.SetTarget("stdout");
  // As FormatBeforeExit would make it, but with no memory to spare: the
  // message has no arguments.
  char text[256];
  const int length = std::snprintf(
      text, sizeof(text), "%s %s:\n\t%s\n", reporter.Tag(),
      ErrorReporter::SeverityName(MsgQuillfuse::kOutOfMemory.Severity()),
      MsgQuillfuse::kOutOfMemory.fmt);
  if (length > 0 && static_cast<size_t>(length) < sizeof(text)) {
    SetMemoryEndReport(text, static_cast<size_t>(length));
  }
  InstallMemoryEnd();
}

int EntryPoint::Main(int argc, char **argv, MergeLauncher &launcher) {
  // Memory that runs out anywhere ends the run as a failure does, through
  // the interrupt hooks: reported, the lock removed, the output root left
  // as found or called incomplete.
  InstallMemoryEnd();
  Error e;
  ErrorReporter &reporter = ProcessErrorReporter();
  reporter.SetTag("quillfuse");
  reporter.SetTarget("stdout");
  if (argc > 0) {
    --argc;
    ++argv;
  }

  CommandLine command_line;
  command_line.Parse(argc, argv, &e);
  if (e.Failed()) {
    // An unknown option or a missing value is a usage error like a bad
    // value: one status for all of them, so scripts need test for one. The
    // parser puts the usage after its reason, and an error prints newest
    // first: turned round, the reason comes first instead of under seventy
    // lines of usage.
    Error reason_first;
    reason_first.AddMessage(MsgQuillfuse::kUsage);
    reason_first.AppendFrom(e, true);
    reporter.ReportFully(reason_first);
    return 1;
  }

  if (command_line.Given('V')) {
    StrBuf banner;
    kQuillfuseVersion.FormatBanner(&banner, VersionInfo::kThreadingBuiltIn);
    std::printf("%s", banner.Text());
    std::fflush(stdout);
    return 0;
  }
  if (command_line.Given('h')) {
    e.AddMessage(MsgQuillfuse::kUsage);
    StrBuf usage;
    e.Format(&usage, 0);
    std::printf("%s\n", usage.Text());
    std::fflush(stdout);
    return 0;
  }

  if (!command_line.HasRootsAndType()) {
    std::fputs("Invalid command line syntax.\n\n", stderr);
    ReportUsage(&e);
    return 1;
  }

  MergeSettings settings;
  if (!command_line.ReadSettings(&settings, &e)) {
    // The reason first and on standard error, where it is not lost behind
    // the usage text.
    StrBuf reason;
    e.Format(&reason, 0);
    std::fprintf(stderr, "%s\n", reason.Text());
    std::fflush(stderr);
    Error usage;
    ReportUsage(&usage);
    return 1;
  }
  if (settings.case_mode >= 0) {
    CaseMode::Set(settings.case_mode);
    CaseMode::SetFixed(true);
  }

  // Without the watcher a signal would end the run half-way, its tables,
  // journal and lock file left behind: refused before anything is asked or
  // written.
  if (const int why = InterruptHooks::WatcherStartError()) {
    StrBuf reason;
    SystemErrorTextFor(&reason, why);
    e.AddMessage(MsgQuillfuse::kNoInterruptWatcher).AddArg(reason);
    reporter.FailAndExit(e);
  }

  if (!settings.no_prompt) {
    TermsPrompt prompt(stdin, stdout);
    switch (prompt.Ask(kQuillfuseVersion.Terms())) {
      case TermsPrompt::kAccepted:
        break;
      case TermsPrompt::kDeclined:
        return 0;
      case TermsPrompt::kNoAnswer:
        std::fputs(TermsPrompt::kNoAnswerText, stderr);
        return 1;
    }
  }

  StrBuf current_dir;
  HostInfo::CurrentDir(&current_dir, &ProcessSettings());
  if (current_dir.IsEmpty()) {
    // The current folder was removed (or cannot be named): a relative root
    // has nothing to be relative to. Absolute ones still work, as the roots
    // come back to the start folder by a descriptor, not by its name.
    std::string unused;
    errno = 0;
    const int why = platform::CurrentDirectory(&unused) ? 0 : errno;
    StrBuf reason;
    SystemErrorTextFor(&reason, why);
    settings.RefuseRelativeRoots(reason, &e);
    reporter.FailAndExit(e);
  }
  settings.MakeRootsAbsolute(current_dir);

  std::fflush(stdout);
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  launcher.Launch(settings, &e);
  reporter.FailAndExit(e);
  return 0;
}
