/*
 * Joins two pipes, S1 and S2, by running a small program of steps for the chosen join kind, with
 * pc_ as the program counter. Probe steps position one source at the key of the other side's
 * current row, scan steps read the next row, and Compare jumps to the block for the outcome. The
 * outcomes are: either side or both ended, S1 below, above or equal to S2, or keys unavailable.
 * Return steps hand the current row out and leave pc_ on the step after them, so the next Get
 * resumes there. Depending on the kind's output, the caller's row receives S1's rows, S2's rows,
 * or both side by side in a combined layout; the other side reads into rows the join owns.
 */
#include "db/dbpipejoin.h"

#include <initializer_list>

#include "db/msgdbpipe.h"
#include "foundation/tunabletable.h"

// --- The join-kind table ---

namespace {

using Ops = std::initializer_list<DPJ::Op>;

// Called only when a block of the table below does not fit before the next
// label or does not end in Compare or Done: being no constant expression,
// the call makes the table's constant initialisation, and so the build,
// fail.
void BlockDoesNotFit() {}

// Writes a block's steps into the slots from label up to next_label, skipping any that would
// overrun, so evaluation never writes out of range. It then requires the block to fit and to end
// in a step that leaves it (Compare jumps, Done ends). An empty block fails because its last step
// defaults to Probe1. Example: {kScan1, kProbe2, kCompare} at a label three slots before the next
// fills exactly those slots; a fourth step would leave slot above next_label.
constexpr void Place(DPJ::Kind *kind, int label, int next_label, Ops ops) {
  int slot = label;
  for (DPJ::Op op : ops) {
    if (slot < next_label) kind->program[slot] = op;
    ++slot;
  }
  DPJ::Op last = ops.size() ? *(ops.end() - 1) : DPJ::kProbe1;
  if (slot > next_label || (last != DPJ::kCompare && last != DPJ::kDone)) {
    BlockDoesNotFit();
  }
}

// One kind, block by block in label order.
constexpr DPJ::Kind MakeKind(const char *name, int output, Ops start,
                             Ops restart, Ops both_ended, Ops s2_only,
                             Ops s1_only, Ops s1_below, Ops keys_unavailable,
                             Ops s1_above, Ops equal) {
  // Blocks go in label order: each block's room ends where the next label starts, and the equal
  // block's room ends at kSlots.
  DPJ::Kind kind{name, output, {}};
  Place(&kind, DPJ::kStart, DPJ::kRestart, start);
  Place(&kind, DPJ::kRestart, DPJ::kBothEnded, restart);
  Place(&kind, DPJ::kBothEnded, DPJ::kS2Only, both_ended);
  Place(&kind, DPJ::kS2Only, DPJ::kS1Only, s2_only);
  Place(&kind, DPJ::kS1Only, DPJ::kS1Below, s1_only);
  Place(&kind, DPJ::kS1Below, DPJ::kKeysUnavailable, s1_below);
  Place(&kind, DPJ::kKeysUnavailable, DPJ::kS1Above, keys_unavailable);
  Place(&kind, DPJ::kS1Above, DPJ::kEqual, s1_above);
  Place(&kind, DPJ::kEqual, DPJ::kSlots, equal);
  return kind;
}

// Trace names in the order of DPJ::Op's values; OpName guards the index.
const char *const kOpNames[DPJ::kOpCount] = {
    "Probe1",  "Probe2",  "Probe2x", "Scan1",    "Scan2", "Check1",
    "Compare", "Return1", "Return2", "Return12", "Done",
};

}  // namespace

// clang-format off
constinit const DPJ::Kind DPJ::kKinds[DPJ::kKindCount] = {
    //       name, output,
    //       start, restart, both ended, S2 only,
    //       S1 only, S1 below, keys unavailable,
    //       S1 above, equal
    MakeKind("Subst", kOutputS2,
             {kScan1, kProbe2, kCompare}, {kScan1, kProbe2, kCompare},
             {kDone}, {kDone},
             {kDone}, {kScan1, kProbe2, kCompare}, {kScan1, kProbe2, kCompare},
             {kScan2, kCompare}, {kReturn12, kScan2, kCompare}),
    MakeKind("Subst2", kOutputS2,
             {kScan1, kProbe2, kCompare}, {kScan1, kProbe2, kCompare},
             {kDone}, {kDone},
             {kScan1, kProbe2, kCompare}, {kScan1, kProbe2, kCompare},
             {kScan1, kProbe2, kCompare},
             {kProbe2, kCompare}, {kReturn12, kScan2, kCompare}),
    MakeKind("Subst2a", kOutputS2,
             {kScan1, kProbe2, kCompare}, {kScan1, kProbe2, kCompare},
             {kDone}, {kDone},
             {kDone}, {kProbe1, kCompare}, {kScan1, kProbe2, kCompare},
             {kScan2, kCompare}, {kReturn12, kScan2, kCompare}),
    MakeKind("Subst3", kOutputS2,
             {kScan2, kProbe1, kCompare}, {kScan1, kProbe2, kCompare},
             {kDone}, {kDone},
             {kDone}, {kScan1, kProbe2, kCompare}, {kScan1, kProbe2, kCompare},
             {kProbe2, kCompare}, {kReturn12, kScan2, kCompare}),
    MakeKind("Subst4", kOutputS2,
             {kScan1, kProbe2, kCompare}, {kScan1, kProbe2, kCompare},
             {kDone}, {kDone},
             {kScan1, kProbe2, kCompare}, {kScan1, kProbe2, kCompare},
             {kScan1, kProbe2, kCompare},
             {kScan1, kProbe2, kCompare}, {kReturn12, kScan2, kCompare}),
    MakeKind("Probe", kOutputCombined,
             {kScan1, kProbe2, kCompare}, {kScan1, kProbe2, kCompare},
             {kDone}, {kDone},
             {kReturn1, kScan1, kCompare}, {kReturn1, kScan1, kCompare},
             {kReturn1, kScan1, kProbe2, kCompare},
             {kProbe2, kCompare}, {kReturn12, kScan1, kProbe2, kCompare}),
    MakeKind("Unsorted", kOutputCombined,
             {kScan1, kCheck1, kProbe2, kCompare},
             {kScan1, kCheck1, kProbe2, kCompare},
             {kDone}, {kDone},
             {kReturn1, kScan1, kCheck1, kProbe2x, kCompare},
             {kReturn1, kScan1, kCheck1, kProbe2x, kCompare},
             {kReturn1, kScan1, kCheck1, kProbe2x, kCompare},
             {kProbe2, kCompare},
             {kReturn12, kScan1, kCheck1, kProbe2, kCompare}),
    MakeKind("Full", kOutputCombined,
             {kScan1, kScan2, kCompare}, {kDone},
             {kDone}, {kReturn2, kScan2, kCompare},
             {kReturn1, kScan1, kCompare}, {kReturn1, kScan1, kCompare},
             {kDone},
             {kReturn2, kScan2, kCompare},
             {kReturn12, kScan1, kScan2, kCompare}),
    MakeKind("Lookup", kOutputS1,
             {kScan1, kProbe2, kCompare}, {kScan1, kProbe2, kCompare},
             {kDone}, {kDone},
             {kDone}, {kProbe1, kCompare}, {kScan1, kProbe2, kCompare},
             {kProbe2, kCompare}, {kReturn12, kScan1, kCompare}),
    MakeKind("Left", kOutputS1,
             {kScan1, kCompare}, {kScan1, kCompare},
             {kDone}, {kDone},
             {kReturn1, kScan1, kCompare}, {kReturn1, kScan1, kCompare},
             {kDone},
             {kReturn1, kScan1, kCompare}, {kReturn1, kScan1, kCompare}),
};
// clang-format on

const char *DPJ::OpName(int op) {
  // Any value outside the step range traces as "?".
  return op >= 0 && op < kOpCount ? kOpNames[op] : "?";
}

// --- The join ---

DbPipeJoin::DbPipeJoin(DbPipe *s1, DbPipe *s2, const char *key_text,
                       KindIndex kind)
    : DbPipe(nullptr),
      kind_(&kKinds[kind]),
      output_(kKinds[kind].output),
      s1_(s1),
      s2_(s2) {
  // A table pipe that got no table has no layout: like it, the join then
  // has none either and returns no rows.
  if (!s1->Record() || !s2->Record()) return;
  const DbRecord &s1_record = S1Record();
  const DbRecord &s2_record = S2Record();
  // s1_position_row_ is where probes build S1 positions and, for S2 output, where S1's rows are
  // read; s2_row_ builds S2 positions and holds S2's rows for S1 output.
  s1_position_row_ = s1_record.NewRow();
  s2_row_ = s2_record.NewRow();
  // The previous-row copy starts at start values, so the first S1 row is checked against those.
  if (kind == kUnsorted) {
    previous_s1_row_ = s1_record.NewRow();
    s1_record.SetRowToStart(previous_s1_row_);
  }
  // "Left" compares S1's rows with an S2 row that is never read.
  if (kind == kLeft) s2_record.SetRowToStart(s2_row_);
  // S1's columns are on the left and S2's on the right, so a Compare result below 0 means S1's key
  // lies below S2's.
  pairs_.Parse(&s1_record, &s2_record, key_text);

  switch (output_) {
    case kOutputS2:
      record_ = &s2_record;
      break;
    case kOutputCombined:
      // S1's columns come first, then S2's. s2_shift_ is how far S2's first column moves: if it
      // sits at 0 in S2's rows and at 24 in combined rows, the shift is 24 and S2Row returns row +
      // 24. With no S2 columns, the S2 part starts at the combined size.
      combined_ = new DbRecord;
      combined_->Append(s1_record);
      combined_->AppendAligned(s2_record);
      if (s2_record.Count()) {
        s2_offset_ = combined_->Attr(s1_record.Count()).offset;
        s2_shift_ = s2_offset_ - s2_record.Attr(0).offset;
      } else {
        s2_offset_ = static_cast<int32_t>(combined_->Size());
        s2_shift_ = s2_offset_;
      }
      record_ = combined_;
      break;
    default:
      record_ = &s1_record;
      break;
  }
}

DbPipeJoin::~DbPipeJoin() {
  // The rows go first: a source that is itself a join frees its own layout.
  if (s1_position_row_) S1Record().FreeRow(s1_position_row_);
  if (previous_s1_row_) S1Record().FreeRow(previous_s1_row_);
  if (s2_row_) S2Record().FreeRow(s2_row_);
  delete second_pairs_;
  delete s1_;
  delete s2_;
  delete combined_;
}

// For S2 output the caller's row has S2's layout, so S1 reads into the join's own row; otherwise
// S1's columns start the caller's row.
char *DbPipeJoin::S1Row(char *row) const {
  return output_ == kOutputS2 ? s1_position_row_ : row;
}

// S1 output keeps S2 in the join's row; combined output places S2 at s2_shift_ within the caller's
// row.
char *DbPipeJoin::S2Row(char *row) const {
  switch (output_) {
    case kOutputS1:
      return s2_row_;
    case kOutputS2:
      return row;
    default:
      return row + s2_shift_;
  }
}

int DbPipeJoin::Get(char *row, Error *e) {
  // A join built without a layout (see the constructor) returns no rows.
  if (e->Failed() || !record_) return 0;
  // The buffers follow the layout the join was made with, also after a
  // refused map check has turned it into "Left".
  char *s1_row = S1Row(row);
  char *s2_row = S2Row(row);
  // Each pass runs one step; a step that returns nothing goes on to the error check and then to
  // pc_, which Compare, Probe2 and Check1 may have redirected.
  for (;;) {
    int op = kind_->program[pc_];
    if (Tracing()) {
      TunableTable::DebugPrint("%s %s %s\n", trace_.Text(), kind_->name,
                               OpName(op));
    }
    // pc_ moves on before the step runs, so a return resumes at the following step, and a jump set
    // inside the step overrides it.
    ++pc_;
    switch (op) {
      case kProbe1:
        if (Probe1(s2_row)) Scan1(s1_row, e);
        break;
      // Probe2x probes S2 again only once Check1 has seen S1 go out of key order; while S1 stays
      // sorted, S2 stays where it is and Compare uses its current row.
      case kProbe2x:
        if (!out_of_order_) break;
        [[fallthrough]];
      case kProbe2:
        if (Probe2(s1_row)) Scan2(s2_row, e);
        break;
      case kScan1:
        Scan1(s1_row, e);
        break;
      case kScan2:
        Scan2(s2_row, e);
        break;
      case kCheck1:
        Check1(s1_row);
        break;
      case kCompare:
        Compare(s1_row, s2_row);
        break;
      case kReturn1:
        CopyTag(row, tag_s1_, s1_row);
        last_return_ = 1;
        return Returned(row);
      case kReturn2:
        CopyTag(row, tag_s2_, s2_row);
        last_return_ = 2;
        return Returned(row);
      // A pair equal under the main pairs can still fail the second pairs; the row is then not
      // returned and the block's next steps run.
      case kReturn12:
        if (second_pairs_ &&
            second_pairs_->left.Compare(s1_row, s2_row, &second_pairs_->right,
                                        second_pairs_->codes, 0) != 0) {
          break;
        }
        CopyTag(row, tag_s2_, s2_row);
        last_return_ = 3;
        return Returned(row);
      // Done puts pc_ back at the start block and marks S1 live again, so the following Get begins
      // the program anew.
      default:  // kDone
        pc_ = kStart;
        s1_valid_ = 1;
        return 0;
    }
    if (!e->Failed()) continue;
    // A map check refused a side: what S1 still has comes out alone. Rows
    // of S2's layout cannot carry S1's rows, so there the refusal stays.
    if (!e->FirstMessageIs(MsgDbPipe::kMapCheckRejected) ||
        output_ == kOutputS2) {
      return 0;
    }
    // When S1 itself was refused it has nothing more, and its buffer holds
    // a row already returned, so the join ends instead of returning it
    // again.
    e->Reset();
    kind_ = &kKinds[kLeft];
    // In "Left" the S1-only block returns S1's current row first, then scans on.
    pc_ = s1_valid_ ? kS1Only : kBothEnded;
    if (Tracing()) {
      TunableTable::DebugPrint("%s map check refused, continuing as %s\n",
                               trace_.Text(), kind_->name);
    }
  }
}

// Builds an S1 position from S2's current row: start values, with S2's key columns copied into the
// paired S1 columns. S1 is marked live because positioning restarts it. Does nothing once S2 has
// ended.
bool DbPipeJoin::Probe1(const char *s2_row) {
  if (!s2_valid_) return false;
  S1Record().SetRowToStart(s1_position_row_);
  pairs_.left.CopyRecordFrom(s1_position_row_, s2_row, pairs_.right);
  if (Tracing()) {
    TunableTable::DebugPrint("%s S1 pos: ", trace_.Text());
    DbRecord::DumpKeys(S1Record(), s1_position_row_, pairs_.left);
  }
  s1_->Position(s1_position_row_);
  s1_valid_ = 1;
  return true;
}

// Mirrors Probe1 for S2. When S1's keys are unavailable it jumps to that block instead, and the
// caller's Scan2 is skipped.
bool DbPipeJoin::Probe2(const char *s1_row) {
  if (!s1_valid_) return false;
  if (!KeysAvailable()) {
    pc_ = kKeysUnavailable;
    return false;
  }
  S2Record().SetRowToStart(s2_row_);
  pairs_.right.CopyRecordFrom(s2_row_, s1_row, pairs_.left);
  if (Tracing()) {
    TunableTable::DebugPrint("%s S2 pos: ", trace_.Text());
    DbRecord::DumpKeys(S2Record(), s2_row_, pairs_.right);
  }
  s2_->Position(s2_row_);
  s2_valid_ = 1;
  return true;
}

// An ended side is not read again; s1_valid_ takes Get's answer, so an error also ends the side.
void DbPipeJoin::Scan1(char *s1_row, Error *e) {
  if (!s1_valid_) return;
  s1_valid_ = s1_->Get(s1_row, e);
  if (!Tracing()) return;
  if (s1_valid_) {
    TunableTable::DebugPrint("%s S1 get: ", trace_.Text());
    DbRecord::DumpKeys(S1Record(), s1_row, pairs_.left);
  } else {
    TunableTable::DebugPrint("%s S1 end\n", trace_.Text());
  }
}

void DbPipeJoin::Scan2(char *s2_row, Error *e) {
  if (!s2_valid_) return;
  s2_valid_ = s2_->Get(s2_row, e);
  if (!Tracing()) return;
  if (s2_valid_) {
    TunableTable::DebugPrint("%s S2 get: ", trace_.Text());
    DbRecord::DumpKeys(S2Record(), s2_row, pairs_.right);
  } else {
    TunableTable::DebugPrint("%s S2 end\n", trace_.Text());
  }
}

// Once out_of_order_ is set it stays set, and the previous row is no longer kept.
void DbPipeJoin::Check1(const char *s1_row) {
  if (out_of_order_ || !s1_valid_) return;
  if (!KeysAvailable()) {
    pc_ = kKeysUnavailable;
    return;
  }
  // The previous row's key lies above the current one's, so S1 is not in key order.
  if (pairs_.left.Compare(previous_s1_row_, s1_row, nullptr, nullptr, 0) > 0) {
    out_of_order_ = 1;
    if (Tracing()) {
      TunableTable::DebugPrint("%s S1 out-of-order: ", trace_.Text());
      DbRecord::DumpKeys(S1Record(), previous_s1_row_, pairs_.left);
    }
  }
  S1Record().CopyRecord(previous_s1_row_, s1_row);
}

// Ended sides are tested first; with keys unavailable the outcome is "S1 below", so S1 moves on.
void DbPipeJoin::Compare(const char *s1_row, const char *s2_row) {
  if (!s1_valid_) {
    pc_ = s2_valid_ ? kS2Only : kBothEnded;
  } else if (!s2_valid_) {
    pc_ = kS1Only;
  } else if (!KeysAvailable()) {
    pc_ = kS1Below;
  } else {
    int c = pairs_.left.Compare(s1_row, s2_row, &pairs_.right, pairs_.codes, 0);
    pc_ = c < 0 ? kS1Below : c > 0 ? kS1Above : kEqual;
  }
}

// key_mask_ bits must all be present in the return flags of the join below; this code sets them as
// 1 for S1 alone, 2 for S2 alone and 3 for both. Example: mask 2 passes after a return of 2 or 3
// and fails after 1. An S1 that is no join gives 0 and fails any non-zero mask.
bool DbPipeJoin::KeysAvailable() {
  if (!key_mask_) return true;
  // Only a join below carries the flags of where its rows came from.
  const DbPipeJoin *below = dynamic_cast<const DbPipeJoin *>(s1_);
  int flags = below ? below->LastReturn() : 0;
  if ((flags & key_mask_) == key_mask_) return true;
  if (Tracing()) {
    TunableTable::DebugPrint("%s S1 flag %d != %d, keys unavailable\n",
                             trace_.Text(), flags, key_mask_);
  }
  return false;
}

// Copies the tag column of the side being returned into the output row's tag column; nothing
// happens when either column is absent.
void DbPipeJoin::CopyTag(char *row, const DbAttr *from_column,
                         const char *from_row) const {
  if (!tag_out_ || !from_column) return;
  tag_out_->type->Copy(row + tag_out_->offset, from_row + from_column->offset);
}

// count_ backs Count and the reason checks of Why.
int DbPipeJoin::Returned(const char *row) {
  if (Tracing()) {
    TunableTable::DebugPrint("%s ret: ", trace_.Text());
    DbRecord::Dump(*record_, row);
  }
  ++count_;
  return 1;
}

// A restart block that is just Done (as in "Full") makes this fatal. For S2 output, row has S2's
// layout, so its key is carried onto S1's columns; otherwise row begins with S1's columns and goes
// to S1 as it is. S2 is then positioned by the restart block.
void DbPipeJoin::Position(const char *row) {
  // A program without a restart block has no way to begin at a key.
  if (kind_->program[kRestart] == kDone) DbPipe::Position(row);
  if (!record_) return;
  if (output_ == kOutputS2) {
    S1Record().SetRowToStart(s1_position_row_);
    pairs_.left.CopyRecordFrom(s1_position_row_, row, pairs_.right);
    s1_->Position(s1_position_row_);
  } else {
    s1_->Position(row);
  }
  if (Tracing()) {
    TunableTable::DebugPrint("%s pos: ", trace_.Text());
    if (output_ == kOutputS2) {
      DbRecord::DumpKeys(S2Record(), row, pairs_.right);
    } else {
      DbRecord::DumpKeys(S1Record(), row, pairs_.left);
    }
  }
  s1_valid_ = 1;
  pc_ = kRestart;
}

// The key row goes to S1 only; S2 follows through the restart block's probe.
void DbPipeJoin::Probe(const char *key_row) {
  if (Tracing()) TunableTable::DebugPrint("%s probe\n", trace_.Text());
  s1_->Probe(key_row);
  s1_valid_ = 1;
  pc_ = kRestart;
}

// After Release the next Get runs the both-ended block, which is Done in every kind.
void DbPipeJoin::Release() {
  s1_->Release();
  s2_->Release();
  pc_ = kBothEnded;
}

// Adds the sources' answers: two table pipes give 0 + 0, so 0; any sum above one gives 1.
int DbPipeJoin::CountQuery() {
  return s1_->CountQuery() + s2_->CountQuery() > 1 ? 1 : 0;
}

// Only S1's reason is consulted.
const MessageId *DbPipeJoin::Why(int wanted) { return s1_->Why(wanted); }
