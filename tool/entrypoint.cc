#include "tool/entrypoint.h"

#include <cstdio>

#include "foundation/errorreporter.h"
#include "foundation/hostinfo.h"
#include "foundation/interrupthooks.h"
#include "foundation/memoryend.h"
#include "foundation/strbuf.h"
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
    // value: one status for all of them, so scripts need test for one.
    reporter.ReportFully(e);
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
  settings.MakeRootsAbsolute(current_dir);

  std::fflush(stdout);
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  launcher.Launch(settings, &e);
  reporter.FailAndExit(e);
  return 0;
}
