#include "tool/mergelauncher.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "db/dbjournal.h"
#include "foundation/errorreporter.h"
#include "foundation/filesys.h"
#include "foundation/interrupthooks.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/review/vetramerger.h"

namespace {

const char *SignalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "SIGINT";
  }
}

// What a run that an interrupt ends prints, as a failure would: that it was
// interrupted and, once rows went into the output root, that the root is
// incomplete. The report is an interrupt hook, so it runs on the watcher
// while the run's thread may go on; it reads the merger only under the
// hooks' mutex, and the run changes which merger it reads (and the merger
// the fact that output began) only under an InterruptHooks::Guard.
class InterruptReport {
 public:
  explicit InterruptReport(const StrPtr &output_path)
      : output_path_(output_path) {
    InterruptHooks::Add(&InterruptReport::Print, this);
  }
  ~InterruptReport() { InterruptHooks::Remove(this); }
  InterruptReport(const InterruptReport &) = delete;
  InterruptReport &operator=(const InterruptReport &) = delete;

  // The merger whose output began or not; null while there is none.
  void Watch(const Merger *merger) {
    InterruptHooks::Guard guard;
    merger_ = merger;
  }

 private:
  static void Print(void *object) {
    const auto *report = static_cast<const InterruptReport *>(object);
    // Kept until the process ends: the run's thread goes on meanwhile, and
    // none of its progress lines or reports may follow this one.
    flockfile(stdout);
    flockfile(stderr);
    Error e;
    // Messages print newest first: the incomplete line goes in first to
    // come last, as after a failure.
    if (report->merger_ && report->merger_->OutputBegun()) {
      e.AddMessage(MsgQuillfuse::kOutputIncomplete)
          .AddArg(report->output_path_);
    }
    e.AddMessage(MsgQuillfuse::kRunInterrupted)
        .AddArgText(SignalName(InterruptHooks::Signal()));
    ProcessErrorReporter().ReportFully(e);
  }

  StrBuf output_path_;
  const Merger *merger_ = nullptr;
};

class ProgramLauncher : public MergeLauncher {
 public:
  void Launch(const MergeSettings &s, Error *e) override {
    // Declared first so that it speaks for the whole run, roots' opening
    // included.
    InterruptReport interrupt_report(s.output_path);
    // Declared before the merger so that it outlives the merger that
    // borrows it.
    std::unique_ptr<VetraMerger> review;
    if (s.review.make) review = MakeReviewMerger(s.review);
    std::unique_ptr<DbJournalFile> rejects;
    std::unique_ptr<Merger> merger(CreateMerger(s.left_path, s.right_path,
                                                s.output_path, s.merge_type,
                                                s.offset, s.offset_given, e));
    if (e->Failed() || !merger) return;
    interrupt_report.Watch(merger.get());
    // Goes before the merger does.
    struct Unwatch {
      InterruptReport &report;
      ~Unwatch() { report.Watch(nullptr); }
    } unwatch{interrupt_report};

    // Entered by the name given, as the roots' opening came back to the
    // start directory: a relative name resolves as it did.
    if (chdir(s.output_arg.Text()) != 0) {
      AddSystemError(e, "chdir", s.output_arg.Text());
      return;
    }
    rejects = std::make_unique<DbJournalFile>(kFileTypeAppend, false);
    rejects->SetName(StrPtr("rejects.jnl"));
    rejects->File()->TruncateEmpty(e);
    if (e->Failed()) return;
    if (!rejects->IsQuiet()) rejects->Open(kFileWrite, e);
    if (e->Failed()) return;

    merger->verbosity = s.verbosity;
    merger->review_mode = s.review_mode;
    merger->SetRejects(rejects.get());
    merger->SetReviewHooks(review.get());
    merger->job_side = s.job_side;
    merger->config_side = s.config_side;
    merger->user_side = s.user_side;
    merger->summary_mode = s.summary_mode;
    merger->force = s.force;
    merger->merge_type = s.merge_type;
    merger->Run(e);
    merger->CloseForceLog();
    if (!e->Failed()) rejects->Close(e);
    if (e->Failed()) {
      // A run refused before its first row leaves the root as it found it,
      // so the user can run again once the cause is mended.
      if (!merger->OutputBegun()) {
        merger->Root(Merger::kOutputRoot)->DiscardOnClose();
      }
      // Rows of a run that stopped half-way are no merge: the root is
      // refused by the next run, and says so now.
      if (merger->OutputBegun()) {
        // Messages print newest first: the line goes in first to come last.
        Error report;
        report.AddMessage(MsgQuillfuse::kOutputIncomplete)
            .AddArg(s.output_path);
        report.AppendFrom(*e, false);
        *e = report;
      }
      return;
    }
    merger.reset();
  }
};

}  // namespace

std::unique_ptr<VetraMerger> MakeReviewMerger(const ReviewSettings &r) {
  auto review = std::make_unique<VetraMerger>();
  review->print_mask = r.print_mask;
  review->input_journal_name = r.input_journal_name;
  review->input_journal = r.input_journal;
  review->output_journal_name = r.output_journal_name;
  review->output_journal_keys = r.output_journal_keys;
  review->output_journal_tables = r.output_journal_tables;
  review->normalize_json = r.normalize_json;
  review->statistics = r.statistics;
  review->relocate = r.relocate_right;
  review->roundtrip_check = r.roundtrip_check;
  review->initMerger();
  review->left_root = r.left_root;
  review->right_root = r.right_root;
  review->output_root = r.output_root;
  return review;
}

MergeLauncher &ProgramMergeLauncher() {
  static ProgramLauncher launcher;
  return launcher;
}
