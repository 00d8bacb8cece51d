// The table dispatcher of the merger: every table of the list in order,
// each with the rule its index fixes, and the rules that copy or resequence
// a table as a whole.
#include <memory>

#include "db/dbarray.h"
#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbtablelocker.h"
#include "db/dbtableset.h"
#include "db/dbvtype.h"
#include "foundation/errorreporter.h"
#include "schema/tablelist.h"
#include "tool/keypairs.h"
#include "tool/merger.h"
#include "tool/rowvalues.h"

namespace {

// Mask bits of the renumbering columns, by suffix.
constexpr uint32_t kChange = 0x1;
constexpr uint32_t kTraitLot = 0x2;
constexpr uint32_t kKeyNumber = 0x4;
constexpr uint32_t kJob = 0x8;

// What a table's rule is, for the tables whose rule is a plain one.
enum class Rule {
  kSkip,
  kCopy,
  kSorted,      // MergeSorted over both sides
  kSortedJobs,  // MergeSorted; the rows of a side whose jobs are not
                // taken leave through its pipe (LeaveUntakenJobRows)
  kOwn,         // a rule of its own, chosen in ApplyTableRule
};

// For kOwn, mask is what the table's own rule maps through
// Merger::FindRenumberColumns, if anything.
struct TableRule {
  Rule rule;
  uint32_t mask;
};

// The rule of every table index.
constexpr TableRule RuleOf(int table) {
  switch (table) {
    case kTableUpgradesRp:
    case kTableUpgrades:
    case kTableLogger:
    case kTableTopology:
    case kTableUserRp:
    case kTableTicketRp:
    case kTableViewRp:
    case kTableRepoview:
    case kTableHaveRp:
    case kTableHavePt:
    case kTableScandir:
    case kTableScanctl:
    case kTableStoragesh:
    case kTableStorage:
    case kTableStorageg:
    case kTableStoragesx:
    case kTableRevstg:
    case kTableBoddate:
    case kTableIxdate:
    // A table of older servers that the re-run storage step deletes whole
    // and nothing rebuilds: the storage rows it writes count references to
    // archives and stand for no row of it. Taking its rows would only
    // lose them.
    case kTableArchmap:
      return {Rule::kSkip, 0};
    // The change a stored stream view line was made at is written as text,
    // which no number column of a mask reaches: the sorted merge maps a
    // plain change number there itself, as the template rules map theirs.
    case kTableStreamviewx:
      return {Rule::kSorted, 0};
    case kTableStash:
    case kTableInteg:
    case kTableInteged:
    case kTableIntegtx:
    case kTableLocks:
    case kTableLocksg:
    case kTableRevcx:
    case kTableChangeidx:
    case kTableBodtextcx:
      return {Rule::kSorted, kChange};
    case kTableStream:
      return {Rule::kSorted, 0x701};
    case kTableIntegedss:
      return {Rule::kSorted, 0x7c001};
    case kTableRevtx:
    case kTableRevdx:
    case kTableRevhx:
    case kTableRevpx:
    case kTableRevsx:
    case kTableRevbx:
    // Revisions of unloaded files: their change and traitlot are the
    // source's, like those of every other revision table.
    case kTableRevux:
    case kTableWorking:
    case kTableWorkingg:
    case kTableRevtr:
      return {Rule::kSorted, kChange | kTraitLot};
    case kTableTraits:
      return {Rule::kSorted, kTraitLot};
    case kTableChange:
    case kTableChangex:
      return {Rule::kSorted, kChange | kKeyNumber};
    case kTableDesc:
      return {Rule::kSorted, kKeyNumber};
    case kTableJob:
    case kTableJobpend:
    case kTableJobdesc:
      return {Rule::kSortedJobs, kJob};
    case kTableFix:
    case kTableFixrev:
      return {Rule::kSortedJobs, kChange | kJob};
    case kTableBodresolvex:
      return {Rule::kSorted, 0x7000};
    case kTableBodtextsx:
      return {Rule::kSorted, 0x1800};
    case kTableBodtextwx:
      return {Rule::kSorted, 0x800};
    case kTableRev:
    case kTableRevsh:
      return {Rule::kOwn, kChange | kTraitLot};
    case kTableBodtext:
      return {Rule::kOwn, 0x50};  // the job key and text
    case kTableIxtext:
      return {Rule::kOwn, 0xa0};  // the job value and word
    case kTableConfig:
    case kTableConfigh:
    case kTableCounters:
    case kTableNameval:
    case kTableLdap:
    case kTableServer:
    case kTableRemote:
    case kTableDepot:
    case kTableDomain:
    case kTableRepo:
    case kTableProperty:
    case kTableTrigger:
    case kTableGraphindex:
    case kTableProtect:
    case kTableUser:
    case kTableTemplate:
    case kTableTemplatesx:
    case kTableTemplatewx:
    case kTableView:
    case kTableResolvex:
    case kTableWorkingx:
    case kTableBodresolve:
      return {Rule::kOwn, 0};
    default:
      // The tables of the list's end (queues, acknowledgements, monitor)
      // hold nothing of a server's history.
      if (table >= kTableSendq) return {Rule::kSkip, 0};
      return {Rule::kCopy, 0};
  }
}

// The skipped tables whose rows need no place in the rejects journal: the
// storage records of the revisions, which the re-run upgrade step
// "BuildStorage191" fills afresh from the merged tables; the records of the
// upgrade steps a source ran, which describe that source's database, not
// the merged one, whose own the run writes as it re-runs its steps; and the
// tables a running server keeps in shared memory (journal
// acknowledgements, the process table), whose files hold no rows. Every
// other skipped table's rows would vanish with no step to bring them back.
bool LeavesNothingUnsaid(int table) {
  switch (table) {
    case kTableUpgradesRp:
    case kTableUpgrades:
    case kTableStoragesh:
    case kTableStorage:
    case kTableStoragesx:
    case kTableJnlack:
    case kTableMonitor:
      return true;
    default:
      return false;
  }
}

}  // namespace

uint32_t TableRenumberMask(int table) { return RuleOf(table).mask; }

bool TableIsMerged(int table) { return RuleOf(table).rule != Rule::kSkip; }

void Merger::MergeTables(Error *e) {
  MergeRoot *left = Root(kLeftRoot);
  MergeRoot *right = Root(kRightRoot);
  DbTableLocker *output = Root(kOutputRoot)->Locker();
  const int count = left->TableSet()->TableCount();
  FindDivertedRows(e);
  if (e->Failed()) return;
  FindLeavingReviewData(e);
  if (e->Failed()) return;
  for (int table = 0; table < count; ++table) {
    DbTable *left_table = left->Locker()->GetDb(table, DbTable::kRead);
    table_name_.Set(left_table ? left_table->Name() : StrPtr());
    std::unique_ptr<DbPipe> left_pipe(FilterPipe(
        table, kRowLeft,
        LeaveUntakenReviewFiles(
            table, kRowLeft,
            LeaveUntakenJobRows(table, kRowLeft, left->OpenPipe(table)))));
    std::unique_ptr<DbPipe> right_pipe(FilterPipe(
        table, kRowRight,
        LeaveUntakenReviewFiles(
            table, kRowRight,
            LeaveUntakenJobRows(table, kRowRight, right->OpenPipe(table)))));
    left_pipe_ = left_pipe.get();
    right_pipe_ = right_pipe.get();
    output_table_ = output->GetDb(table, DbTable::kWrite);
    table_index_ = table;
    Report(2, "Merging %s\n", table_name_.Text());
    ApplyTableRule(table, e);
    if (!e->Failed()) LogRowsNamingKeptEntities(table, e);
    left_pipe_ = right_pipe_ = nullptr;
    output_table_ = nullptr;
    table_index_ = -1;
    if (e->Failed()) return;
  }
}

void Merger::ApplyTableRule(int table, Error *e) {
  const TableRule rule = RuleOf(table);
  switch (rule.rule) {
    case Rule::kSkip:
      if (!LeavesNothingUnsaid(table)) RejectUntakenTable(e);
      return;
    case Rule::kCopy:
      CopyTable(e);
      return;
    case Rule::kSorted:
      MergeSorted(kSideNotGiven, rule.mask, table, e);
      return;
    case Rule::kSortedJobs:
      // The rows of the side whose jobs are not taken leave through its
      // pipe (LeaveUntakenJobRows): both are read, so that they do.
      MergeSorted(kSideNotGiven, rule.mask, table, e);
      return;
    case Rule::kOwn:
      break;
  }
  switch (table) {
    case kTableConfig:
      if (config_side == kSideLeft || config_side == kSideRight) {
        MergeConfig(e);
      }
      return;
    case kTableConfigh:
      if (config_side == kSideLeft || config_side == kSideRight) {
        MergeConfigHistory(e);
      } else {
        // Only a run where neither side holds configuration rows gets here
        // without a side; a side's history must not vanish with no word.
        RejectUntakenTable(e, MsgQuillfuse::kConfigHistoryRejected);
      }
      return;
    case kTableCounters:
      MergeCounters(e);
      return;
    case kTableNameval:
      MergeKeys(e);
      return;
    case kTableServer:
      MergeServers(e);
      return;
    case kTableDomain:
      MergeDomains(e);
      return;
    case kTableProperty:
      MergeProperties(e);
      return;
    // Without -f the checks have refused what these tables could clash on.
    case kTableLdap:
      force ? MergeLdaps(e) : CopyTable(e);
      return;
    case kTableRemote:
      force ? MergeRemotes(e) : CopyTable(e);
      return;
    case kTableDepot:
      force ? MergeDepots(e) : CopyTable(e);
      return;
    case kTableRepo:
      // Without -f, the pre-merge check refused repos of one name; with
      // it, the rule settles them, whichever sides hold graph data.
      repo_side == 3 || force ? MergeRepos(e) : CopyTable(e);
      return;
    case kTableTrigger:
      ResequenceTriggers(e);
      return;
    case kTableGraphindex:
      if (repo_side == 0 || repo_side == 1) {
        CopyTable(e);
      } else if (force) {
        if (repo_side == 3 && HoldsRows(e)) {
          // The counter went with "db.counters": one line says both.
          LogForced(StrPtr("graph data: both servers hold it; blasted the "
                           "db.graphindex rows and the counter "
                           "maxRepoGraphIndexID of both sides"),
                    e);
        }
      } else {
        // Both sides' rows are left out; without the force line they
        // must not vanish unsaid.
        RejectUntakenTable(e, MsgQuillfuse::kGraphIndexRejected);
      }
      return;
    case kTableProtect:
      ResequenceProtections(e);
      return;
    case kTableUser:
      if (user_side == kSideLeft || user_side == kSideRight) {
        MergeUsers(e);
      } else {
        CopyTable(e);
      }
      return;
    case kTableView:
      MergeDbViewQ(e);
      return;
    case kTableRev:
    case kTableRevsh:
      MergeRevs(e);
      return;
    case kTableTemplate:
      MergeTemplates(e);
      return;
    case kTableTemplatesx:
      MergeTemplatesX(e);
      return;
    case kTableTemplatewx:
      MergeTemplateWX(e);
      return;
    case kTableResolvex:
      MergeResolveX(e);
      return;
    case kTableWorkingx:
      MergeWorkingX(e);
      return;
    case kTableBodresolve:
      MergeBodResolve(e);
      return;
    case kTableBodtext:
      MergeBodText(e);
      return;
    case kTableIxtext:
      MergeIxText(e);
      return;
    default:
      return;
  }
}

void Merger::CopyTable(Error *e) {
  // Both sides in key order, so that a key both hold meets as a pair: the
  // right row is written over the left one, which must not vanish unseen.
  const DbRecordIo *record = output_table_->RecordIo();
  KeyPairs pairs(left_pipe_, right_pipe_, record,
                 GetDbTableList()[table_index_].recordDb);
  while (pairs.Next(e)) {
    char *left = pairs.Left();
    char *right = pairs.Right();
    if (left && right) {
      RejectReplaced(record, left, right, e);
      if (e->Failed()) return;
    }
    output_table_->Put(right ? right : left, e);
  }
}

void Merger::RejectUntakenTable(Error *e, const MessageId &why) {
  int64_t rows = 0;
  for (DbPipe *pipe : {left_pipe_, right_pipe_}) {
    if (e->Failed()) break;
    // A pipe without a table object has no rows.
    const DbRecord *record = pipe->Record();
    if (!record) continue;
    const DbRecordIo *layout = GetDbTableList()[table_index_].recordIo;
    pipe->Position(nullptr);
    RowBuffer row(record);
    while (!e->Failed() && pipe->Get(row.Data(), e)) {
      RejectRow(layout, row.Data(), e);
      ++rows;
    }
  }
  left_out_.UntakenTable(table_name_.Text(), rows, why);
}


bool Merger::HoldsRows(Error *e) {
  for (DbPipe *pipe : {left_pipe_, right_pipe_}) {
    if (!pipe->Record()) continue;
    RowBuffer row(pipe->Record());
    pipe->Position(nullptr);
    if (pipe->Get(row.Data(), e)) return true;
  }
  return false;
}

void Merger::ResequenceTriggers(Error *e) {
  int64_t next = 0;
  for (DbPipe *pipe : {left_pipe_, right_pipe_}) {
    if (e->Failed()) break;
    if (!pipe->Record()) continue;
    pipe->Position(nullptr);
    RowBuffer row(pipe->Record());
    const DbAttr &seq = pipe->Record()->Attr(0);
    while (!e->Failed() && pipe->Get(row.Data(), e)) {
      SetNumberValue(seq, row.Data(), next++);
      output_table_->Put(row.Data(), e);
    }
  }
}

void Merger::ResequenceProtections(Error *e) {
  const DbRecord *record = output_table_->RecordIo();
  auto rows = std::make_unique<DbArray>(record, nullptr);
  for (DbPipe *pipe : {left_pipe_, right_pipe_}) {
    if (!e->Failed() && pipe->Record()) pipe->FillArray(rows.get(), e);
  }
  if (e->Failed()) return;
  const DbAttr &seq = record->Attr(0);
  const int perm = record->IndexOf("PRperm");
  constexpr int64_t kSuperBit = 0x40;
  int64_t next = 0;
  // Every line without super first, so that super lines of either side
  // keep their power over all the others.
  for (bool super : {false, true}) {
    for (int i = 0; i < rows->Count() && !e->Failed(); ++i) {
      char *row = rows->Row(i);
      const bool is_super =
          perm >= 0 && (NumberValue(record->Attr(perm), row) & kSuperBit);
      if (is_super != super) continue;
      SetNumberValue(seq, row, next++);
      output_table_->Put(row, e);
    }
  }
}
