/*
 * Builds, drives and tears down the merge engine. CreateMerger opens the left, right and output
 * roots in turn, refusing one directory as both sources and reserving the folders the output must
 * hold; it then picks the merger type, whose constructor adds the change and job maps. Run walks
 * the checks, loaders and settling steps, the table merge, the upgrade re-run and the summary
 * changelist. It stops at the first failure, naming the root of the failed table. Teardown
 * releases the roots before anything else.
 */
#include "tool/merger.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "db/dbpipe.h"
#include "db/dbtable.h"
#include "foundation/errorreporter.h"
#include "foundation/filesys.h"
#include "foundation/interrupthooks.h"
#include "schema/vetratables.h"
#include "tool/counterformulas.h"
#include "tool/divertedrows.h"
#include "tool/msgquillfuse.h"

// trait_map_ is declared after roots_, so LeftPath already reads the moved-in roots when the trait
// map is made.
Merger::Merger(Roots roots)
    : roots_(std::move(roots)),
      trait_map_(std::make_unique<TraitMap>(LeftPath(), RightPath())),
      counters_(std::make_unique<StrBufDict>()),
      upgrades_(&ServerUpgradeRunner()) {}

Merger::~Merger() {
  // Every table unlocked before anything else goes, as a failed teardown
  // must not keep other users of the roots waiting.
  for (std::unique_ptr<MergeRoot> &root : roots_) root.reset();
}

// Level 1 lines print flush left and each further level adds two blanks: at verbosity 2 a level-2
// line gets two blanks and a level-3 line is not printed.
void Merger::Report(int level, const char *format, ...) {
  if (level > verbosity) return;
  for (int i = 1; i < level; ++i) std::fputs("  ", stdout);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

bool Merger::Run(Error *e) {
  // With -f, a user or configuration side left unset becomes the left one, before the checks run.
  if (force) {
    if (user_side == kSideNotGiven) {
      user_side = kSideLeft;
      Report(2, "-f: defaulting conflicting users to the left-ZQROOT\n");
    }
    if (config_side == kSideNotGiven) {
      config_side = kSideLeft;
      Report(2, "-f: defaulting server configuration to the left-ZQROOT\n");
    }
  }

  Report(1, "Running pre-merge sanity checks...\n");
  PreMergeChecks(e);
  // A check failure returns at once, without the failed-table naming that later steps get through
  // failed().
  if (e->Failed()) return true;

  auto failed = [&] {
    if (!e->Failed()) return false;
    NameFailedTable(e);
    return true;
  };

  Report(1, "Pre-loading merge data...\n");
  Report(1, "Loading counters...\n");
  LoadCounters(e);
  if (failed()) return true;

  Report(1, "Loading and resequencing changelists...\n");
  LoadChanges(e);
  if (failed()) return true;

  Report(1, "Loading and resequencing traits (attributes)...\n");
  LoadTraits(e);
  if (failed()) return true;

  Report(1, "Loading and resequencing jobs...\n");
  LoadJobs(e);
  if (failed()) return true;
  SettleOutputNumbers(e);
  if (failed()) return true;
  SettleReviewShift(e);
  if (failed()) return true;
  FindRejectedEntities(e);
  if (failed()) return true;

  Report(1, "Merging...\n");
  {
    // From the first row on, an interrupt leaves the output root as it is
    // and says it is incomplete.
    InterruptHooks::Guard guard;
    output_begun_ = true;
    if (roots_[kOutputRoot]) roots_[kOutputRoot]->KeepOnInterrupt();
  }
  MergeTables(e);
  if (failed()) return true;
  // Under -o 0 the offset merger counts these with its own collisions.
  if (!reject_collisions_ && collided_rows_ > 0) {
    Error count;
    count.AddMessage(MsgQuillfuse::kJobNameCollisionsRejected)
        .AddArgInt64(collided_rows_);
    ProcessErrorReporter().ReportError(
        count, ErrorReporter::kReportHeader | ErrorReporter::kReportHook);
  }
  // The closing lines for rows left out, rows replaced and tables not taken, and the note on the
  // right map file, are printed only after a successful table merge.
  left_out_.ReportOptionRows(job_side == kSideLeft,
                             review_mode == kReviewLeft);
  left_out_.ReportLabelRows();
  ReportReplacedRows();
  left_out_.ReportUntakenTables();
  shared_files_.ReportRightMapFile(RightPath());

  RerunUpgrades(e);
  // With -S none the run ends after the upgrades; the return is then false unless they failed.
  if (failed() || summary_mode == kSummaryNone) return e->Failed();

  Report(1, "Saving merge details to changelist...\n");
  WriteSummaryChange(e);
  return failed();
}

namespace {

// Any side other than the left is named right.
const char *SideName(int side) {
  return side == Merger::kLeftRoot ? "left" : "right";
}

// Names the failed table of a source root in a failed *e; false when none
// of its tables failed.
bool NameFailedSourceTable(const MergeRoot &root, int side, Error *e) {
  const DbTable *table = root.FailedTable();
  if (!table) return false;
  e->AddMessage(MsgQuillfuse::kSourceTableFailed)
      .AddArg(table->Name())
      .AddArgText(SideName(side))
      .AddArg(root.Path());
  table->ForgetFailure();
  return true;
}

}  // namespace

// The left source is tried first, then the right; the output is named only when neither source had
// a failed table, so one message names one table.
void Merger::NameFailedTable(Error *e) const {
  if (!e->Failed()) return;
  for (int side : {kLeftRoot, kRightRoot}) {
    if (NameFailedSourceTable(*Root(side), side, e)) return;
  }
  const MergeRoot *output = Root(kOutputRoot);
  if (const DbTable *table = output->FailedTable()) {
    e->AddMessage(MsgQuillfuse::kOutputTableFailed)
        .AddArg(table->Name())
        .AddArg(output->Path());
    table->ForgetFailure();
  }
}

void Merger::RerunUpgrades(Error *e) {
  Report(1, "Re-running required upgrades ...\n");
  // End runs even when Begin or a step failed; comments are restored straight after the have-map
  // step that dropped them, before the storage step.
  upgrades_->Begin(this, e);
  if (!e->Failed()) {
    Report(2, "Rebuilding haveMap entries...\n");
    upgrades_->RunStep(this, "BuildHaveMaps", e);
    RestoreViewComments(e);
  }
  if (!e->Failed()) {
    Report(2, "Rebuilding storage entries...\n");
    upgrades_->RunStep(this, "BuildStorage191", e);
  }
  upgrades_->End(this);
}

// The maps are made in the body, once the base has taken the roots whose paths they borrow.
SimpleMerger::SimpleMerger(Roots roots) : Merger(std::move(roots)) {
  change_map_ = std::make_unique<SimpleChangeMap>(LeftPath(), RightPath());
  job_map_ = std::make_unique<SimpleJobMap>(LeftPath(), RightPath());
}

int64_t SimpleMerger::NextChangeCounter(int64_t left, int64_t right) {
  // Both of these merge types use the same rounded formula for both counters and differ only in
  // their maps.
  return NextCounterRounded(left, right, summary_mode);
}

int64_t SimpleMerger::NextJobCounter(int64_t left, int64_t right) {
  return NextCounterRounded(left, right, summary_mode);
}

AppendMerger::AppendMerger(Roots roots) : Merger(std::move(roots)) {
  change_map_ = std::make_unique<AppendChangeMap>(LeftPath(), RightPath());
  job_map_ = std::make_unique<AppendJobMap>(LeftPath(), RightPath());
}

int64_t AppendMerger::NextChangeCounter(int64_t left, int64_t right) {
  return NextCounterRounded(left, right, summary_mode);
}

int64_t AppendMerger::NextJobCounter(int64_t left, int64_t right) {
  return NextCounterRounded(left, right, summary_mode);
}

Merger *CreateMerger(const StrPtr &left, const StrPtr &right,
                     const StrPtr &output, int32_t merge_type, int64_t offset,
                     bool offset_given, Error *e, const OutputPlan &plan) {
  Merger::Roots roots;
  for (int side : {Merger::kLeftRoot, Merger::kRightRoot}) {
    const StrPtr &path = side == Merger::kLeftRoot ? left : right;
    // Sources open as non-output roots; the first one that fails stops the loop before the next is
    // touched.
    roots[side] = std::make_unique<MergeRoot>(path, false, e);
    if (!e->Failed()) continue;
    // The system's and the engine's messages name a file, not the source.
    if (!NameFailedSourceTable(*roots[side], side, e)) {
      e->AddMessage(MsgQuillfuse::kSourceRootFailed)
          .AddArgText(SideName(side))
          .AddArg(path);
    }
    return nullptr;
  }
  // One root as both sources would meet each of its rows twice.
  if (roots[Merger::kLeftRoot]->SameDirectory(*roots[Merger::kRightRoot])) {
    e->AddMessage(MsgQuillfuse::kSameRoot)
        .AddArgText("left and right")
        .AddArg(left)
        .AddArg(right);
    return nullptr;
  }
  std::vector<OutputEntry> entries;
  if (plan.summary) {
    std::string folder;
    SummaryArchiveFolder(roots[Merger::kLeftRoot].get(),
                         roots[Merger::kRightRoot].get(), output, plan.force,
                         &folder, e);
    if (e->Failed()) return nullptr;
    // An empty folder means the map gives no archive inside the output root, so nothing is
    // reserved.
    if (!folder.empty()) entries.push_back({folder, true});
  }
  if (plan.review) {
    // Attachments' archives are copied from the sources that hold them.
    for (const StrPtr *source : {&left, &right}) {
      std::string held(source->Text(), source->Length());
      held.append("/").append(AttachmentsDir.Text(), AttachmentsDir.Length());
      struct stat st;
      // lstat does not follow a link, so only a real directory in either source reserves the
      // attachments folder; the break keeps it to one entry.
      if (::lstat(held.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        entries.push_back(
            {std::string(AttachmentsDir.Text(), AttachmentsDir.Length()),
             true});
        break;
      }
    }
  }
  // The output root opens last, with both sources and the entries it must be able to make.
  roots[Merger::kOutputRoot] = std::make_unique<MergeRoot>(
      output, true, e, roots[Merger::kLeftRoot].get(),
      roots[Merger::kRightRoot].get(), entries);
  if (e->Failed()) return nullptr;
  SetMergeRootPaths(left, right, output);
  // Any merge type other than append or offset gets the simple merger.
  if (merge_type == kMergeTypeAppend) return new AppendMerger(std::move(roots));
  if (merge_type == kMergeTypeOffset) {
    return new OffsetMerger(std::move(roots), offset, offset_given);
  }
  return new SimpleMerger(std::move(roots));
}
