#include "tool/mergelauncher.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "db/dbjournal.h"
#include "foundation/debug.h"
#include "foundation/errorreporter.h"
#include "foundation/filesys.h"
#include "foundation/interrupthooks.h"
#include "foundation/memoryend.h"
#include "platform/signals.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/review/vetramerger.h"

namespace {

// What a run that an interrupt ends prints, as a failure would: that it was
// interrupted (or that memory ran out) and, once rows went into the output
// root, that the root is incomplete, or whole once it was written out. The
// report is an interrupt hook, so it runs on the watcher while the run's
// thread may go on; it reads the merger only under the hooks' mutex, and
// the run changes which merger it reads (and the merger the fact that
// output began) only under an InterruptHooks::Guard. It is made once and
// stays until the process ends, so that an interrupt in the run's last
// moments is reported too.
class InterruptReport {
 public:
  static InterruptReport &Begin(const StrPtr &output_path) {
    static InterruptReport *report = new InterruptReport;
    // What memory that runs out leaves the run to say is made ready now,
    // while there is memory to make it with.
    StrBuf memory_reports[kStates];
    for (int state = 0; state < kStates; ++state) {
      Error e;
      if (state == kBegun) {
        e.AddMessage(MsgQuillfuse::kOutputIncomplete).AddArg(output_path);
      } else if (state == kFinished) {
        e.AddMessage(MsgQuillfuse::kOutputFinished).AddArg(output_path);
      }
      e.AddMessage(MsgQuillfuse::kOutOfMemory);
      ProcessErrorReporter().FormatBeforeExit(e, &memory_reports[state]);
    }
    InterruptHooks::Guard guard;
    report->output_path_.Set(output_path);
    for (int state = 0; state < kStates; ++state) {
      report->memory_reports_[state] = std::move(memory_reports[state]);
    }
    report->merger_ = nullptr;
    report->begun_ = false;
    report->finished_ = false;
    return *report;
  }
  InterruptReport(const InterruptReport &) = delete;
  InterruptReport &operator=(const InterruptReport &) = delete;

  // The merger whose output began or not; null while there is none. Once
  // a merger is let go, whether its output began is kept: its teardown is
  // still to come.
  void Watch(const Merger *merger, bool begun = false) {
    InterruptHooks::Guard guard;
    begun_ = begun_ || begun;
    merger_ = merger;
  }
  // The output root is whole and written out: what is left of the run
  // (closing, the lock file's removal) changes none of its rows.
  void Finished() {
    InterruptHooks::Guard guard;
    finished_ = true;
  }

 private:
  InterruptReport() { InterruptHooks::Add(&InterruptReport::Print, this); }

  static void Print(void *object) {
    const auto *report = static_cast<const InterruptReport *>(object);
    // Kept until the process ends: the run's thread goes on meanwhile, and
    // none of its progress lines or reports may follow this one. A stream
    // the run's thread holds while it waits on a reader that stopped
    // reading is never given up: the report goes around it.
    HoldStream(stdout);
    HoldStream(stderr);
    const int state =
        report->finished_ ? kFinished
        : (report->begun_ || (report->merger_ && report->merger_->OutputBegun()))
            ? kBegun
            : kNotBegun;
    if (InterruptHooks::MemoryRanOut()) {
      // Said with no memory: the text was made ready in Begin.
      const StrBuf &text = report->memory_reports_[state];
      if (text.Length()) SetMemoryEndReport(text.Text(), text.Length());
      WriteMemoryEndReport(kStreamWaitMs);
      return;
    }
    Error e;
    // Messages print newest first: the output root's line goes in first to
    // come last, as after a failure.
    if (state == kFinished) {
      e.AddMessage(MsgQuillfuse::kOutputFinished).AddArg(report->output_path_);
    } else if (state == kBegun) {
      e.AddMessage(MsgQuillfuse::kOutputIncomplete)
          .AddArg(report->output_path_);
    }
    e.AddMessage(MsgQuillfuse::kRunInterrupted)
        .AddArgText(platform::SignalName(InterruptHooks::Signal()).c_str());
    ProcessErrorReporter().ReportBeforeExit(e, kStreamWaitMs);
  }

  static void HoldStream(FILE *stream) {
    for (int tries = 0; tries < kStreamWaitMs / 10; ++tries) {
      if (ftrylockfile(stream) == 0) return;
      usleep(10000);
    }
  }

  // How long the report waits on each standard stream.
  static constexpr int kStreamWaitMs = 2000;
  // What the output root is when the run ends: as found, incomplete, whole.
  enum State { kNotBegun, kBegun, kFinished, kStates };

  StrBuf output_path_;
  StrBuf memory_reports_[kStates];
  const Merger *merger_ = nullptr;
  bool begun_ = false;
  bool finished_ = false;
};

// The database engine narrates its own failures ("split no new right!",
// "retrievekeydata failure" and its cursor and page dumps) through the debug
// output. A run writes those lines only where some trace level was asked
// for: the failure comes back in the run's Error, named with its root and
// table.
class EngineNarration {
 public:
  EngineNarration() : saved_(ZQDebugConfig::Current()) {
    hook_.SetCallback(&EngineNarration::Line, nullptr);
    ZQDebugConfig::Install(&hook_);
  }
  ~EngineNarration() { ZQDebugConfig::Install(saved_); }
  EngineNarration(const EngineNarration &) = delete;
  EngineNarration &operator=(const EngineNarration &) = delete;

 private:
  static bool Traced() {
    for (int area = 0; area < kDebugAreaCount; ++area) {
      if (TunableTable::IsSet(area) || DebugOverrides::Get(area) != -1) {
        return true;
      }
    }
    return false;
  }
  static void Line(void *, StrBuf *text) {
    if (!Traced()) return;
    StrBuf line;
    if (DebugLevel(kDebugTime) > 0) FormatDebugPrefix(&line);
    line.AppendStr(*text);
    std::fwrite(line.Text(), 1, line.Length(), stdout);
  }

  ZQDebugConfig *saved_;
  ZQDebugConfig hook_;
};

// Holds what a failed run still uses until the process ends; reachable, so
// that it is no leak, and never destroyed.
void KeepUntilExit(std::unique_ptr<Merger> merger,
                   std::unique_ptr<DbJournalFile> rejects,
                   std::unique_ptr<VetraMerger> review) {
  struct Kept {
    std::unique_ptr<Merger> merger;
    std::unique_ptr<DbJournalFile> rejects;
    std::unique_ptr<VetraMerger> review;
  };
  static auto *kept = new std::vector<Kept *>;
  kept->push_back(
      new Kept{std::move(merger), std::move(rejects), std::move(review)});
}

class ProgramLauncher : public MergeLauncher {
 public:
  void Launch(const MergeSettings &s, Error *e) override {
    // Declared first so that they speak for the whole run, roots' opening
    // included.
    InterruptReport &interrupt_report = InterruptReport::Begin(s.output_path);
    EngineNarration narration;
    // Declared before the merger so that it outlives the merger that
    // borrows it.
    std::unique_ptr<VetraMerger> review;
    if (s.review.make) review = MakeReviewMerger(s.review);
    std::unique_ptr<DbJournalFile> rejects;
    OutputPlan plan;
    plan.summary = s.summary_mode != kSummaryNone;
    plan.review = s.review.make;
    plan.force = s.force;
    std::unique_ptr<Merger> merger(
        CreateMerger(s.left_path, s.right_path, s.output_path, s.merge_type,
                     s.offset, s.offset_given, e, plan));
    if (e->Failed() || !merger) return;
    interrupt_report.Watch(merger.get());
    // Goes before the merger does.
    // Whether the run's output began, kept for the merger's teardown,
    // which may come after the merger was let go.
    bool begun = false;
    struct Unwatch {
      InterruptReport &report;
      const bool &begun;
      ~Unwatch() { report.Watch(nullptr, begun); }
    } unwatch{interrupt_report, begun};

    // Every file of the run from here on goes into the folder that was
    // checked, locked and confined, entered by what was locked.
    merger->Root(Merger::kOutputRoot)->Enter(e);
    if (!e->Failed()) {
      rejects = std::make_unique<DbJournalFile>(kFileTypeAppend, false);
      rejects->SetName(StrPtr("rejects.jnl"));
      rejects->File()->TruncateEmpty(e);
      if (!e->Failed() && !rejects->IsQuiet()) rejects->Open(kFileWrite, e);
      if (e->Failed()) {
        e->AddMessage(MsgQuillfuse::kOutputFileFailed)
            .AddArgText("rejects.jnl")
            .AddArg(s.output_path);
      } else if (!rejects->IsQuiet()) {
        // Names the file and the root itself when it fails.
        merger->Root(Merger::kOutputRoot)->Wrote(StrPtr("rejects.jnl"), e);
      }
    }
    if (e->Failed()) {
      // No row went in: the root is left as it was found.
      merger->Root(Merger::kOutputRoot)->DiscardOnClose();
      return;
    }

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
    bool written = false;
    {
      merger->Run(e);
      begun = merger->OutputBegun();
      merger->CloseForceLog();
      if (!e->Failed()) {
        rejects->Close(e);
        if (e->Failed()) {
          e->AddMessage(MsgQuillfuse::kOutputFileFailed)
              .AddArgText("rejects.jnl")
              .AddArg(s.output_path);
        }
      }
      // Written out here, not in the teardown, so that a disk that fills
      // now is a failure of the run like any other. After a failure the
      // rows merged so far are kept as far as the disk takes them.
      if (!e->Failed() || merger->OutputBegun()) {
        Error closing;
        merger->Root(Merger::kOutputRoot)->ReleaseTables(&closing);
        written = !closing.Failed();
        if (!e->Failed() && closing.Failed()) {
          *e = closing;
          merger->NameFailedTable(e);
        }
      }
      // Only a root whose every file reached the disk, and still stands
      // where the run put it, with no file left over that a finished run
      // removes, is whole. A table whose sync failed still holds pages the
      // disk may refuse again: such a root is kept as an unwritten one.
      if (!e->Failed()) {
        merger->Root(Merger::kOutputRoot)->Seal(e);
        written = !e->Failed();
      }
    }
    if (!e->Failed()) {
      interrupt_report.Finished();
      merger->Closing().Print();
    }
    if (e->Failed()) {
      // A run refused before its first row leaves the root as it found it,
      // so the user can run again once the cause is mended.
      if (!merger->OutputBegun()) {
        merger->Root(Merger::kOutputRoot)->DiscardOnClose();
        return;
      }
      // Rows of a run that stopped half-way are no merge: the root is
      // refused by the next run, and says so now.
      // Messages print newest first: the line goes in first to come last.
      // A failure the engine met twice on its way out is told once.
      Error report;
      report.AddMessage(MsgQuillfuse::kOutputIncomplete).AddArg(s.output_path);
      report.AppendFrom(*e, true);
      *e = report;
      if (!written) {
        // Some tables still hold pages the disk refused; tearing the run
        // down would write them again, and a table that cannot be given
        // back ends the process with the engine's message instead of this
        // report. The process ends at once with the report, which lets go
        // of every lock; until then the run stays as it is.
        merger->Root(Merger::kOutputRoot)->RemoveLockFile();
        KeepUntilExit(std::move(merger), std::move(rejects), std::move(review));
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
