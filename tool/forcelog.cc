// The force log: every action -f forced, counted, shown at level 2 and
// written as one line of "quillfuse-force.log" in the output root, so that a
// person can see afterwards what the merge blasted to get through.
//
// The log is a text file: its lines end in CR LF on disk.
#include <memory>

#include "foundation/errorreporter.h"
#include "foundation/filesys.h"
#include "tool/merger.h"
#include "tool/mergeroot.h"

namespace {

constexpr char kForceLogHeader[] =
    "# quillfuse -f forced actions.\n"
    "# Each line is something quillfuse would have refused to do\n"
    "# without -f. Review carefully before trusting the result.\n"
    "\n";

constexpr int kReportFlags =
    ErrorReporter::kReportHeader | ErrorReporter::kReportHook;

StrBuf ForceLogPath() {
  StrBuf path;
  path.AppendStr(MergeOutputRootPath());
  path.AppendText("/quillfuse-force.log");
  return path;
}

}  // namespace

void Merger::LogForced(const StrPtr &action, Error *e) {
  ++forced_actions_;
  Report(2, "-f: %s\n", action.Text());
  if (!force_log_) {
    std::unique_ptr<FileSys> log(FileSys::NewByType(kFileTypeText));
    log->SetPath(ForceLogPath());
    log->Open(kFileWrite, e);
    if (e->Failed()) {
      // Counted and shown all the same; the next action tries again.
      ProcessErrorReporter().ReportError(*e, kReportFlags);
      e->Reset();
      return;
    }
    force_log_ = std::move(log);
    force_log_->Write(kForceLogHeader, sizeof(kForceLogHeader) - 1, e);
  }
  if (!e->Failed()) {
    force_log_->Write(action.Text(), action.Length(), e);
    force_log_->Write("\n", 1, e);
  }
  if (e->Failed()) {
    ProcessErrorReporter().ReportError(*e, kReportFlags);
    e->Reset();
  }
}

void Merger::CloseForceLog() {
  if (force_log_) {
    Error ignored;
    force_log_->Close(&ignored);
    force_log_.reset();
  }
  if (forced_actions_ == 0) return;
  Report(1, "\n-f forced %d metadata action(s) to complete the merge.\n",
         forced_actions_);
  Report(1, "See %s for the details of what -f had to blast.\n",
         ForceLogPath().Text());
}
