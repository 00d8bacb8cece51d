// The code-review data of the source that -sl or -sr does not take: its
// "vetra-" keys, its code-review index entries and every row that names one
// of its attachment files go to the rejects journal, counted, instead of
// being written beside the other side's. Written, they would keep their
// own numbers and be read as records, reviews and attachments of the side
// the run takes. The attributes (traits) that only those rows name go with
// them.
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/dbpipe.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtableset.h"
#include "foundation/errorreporter.h"
#include "schema/tablelist.h"
#include "tool/divertedrows.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/rowvalues.h"
#include "tool/traitmap.h"

namespace {

// The code-review product's attachments are files of this depot.
constexpr char kAttachmentsDepot[] = "//.vetra/attachments/";
constexpr char kAttachmentsDepotName[] = ".vetra";

// Whether a row names an attachment file in one of its file columns.
bool NamesAttachment(const DbRecordIo &record, const std::vector<int> &files,
                     const char *row) {
  static const StrPtr kDepot(kAttachmentsDepot);
  for (int column : files) {
    const StrBuf &file = TextValue(record.Attr(column), row);
    if (file.Length() < kDepot.Length()) continue;
    // Depot paths compare as the server's case mode orders them.
    if (StrPtr(file.Text(), kDepot.Length()).CompareByCaseModeN(kDepot) == 0) {
      return true;
    }
  }
  return false;
}

// The columns of a table's layout whose type is type_name.
std::vector<int> ColumnsOfType(const DbRecordIo &record,
                               const char *type_name) {
  std::vector<int> columns;
  for (int c = 0; c < record.Count(); ++c) {
    if (std::strcmp(record.Attr(c).type->TypeName(), type_name) == 0) {
      columns.push_back(c);
    }
  }
  return columns;
}

}  // namespace

void Merger::FindLeavingReviewData(Error *e) {
  // A side's attachment files leave with its attachments depot.
  if (diverted_) {
    const std::string depot = CaseModeKey(StrPtr(kAttachmentsDepotName));
    for (int32_t side : {kRowLeft, kRowRight}) {
      if (diverted_->sides[side].Of(OwnerRealm::kDepot).count(depot)) {
        rejected_.SetAttachmentsLeave(side);
      }
    }
  }
  const int count = Root(kLeftRoot)->TableSet()->TableCount();
  for (int32_t side : {kRowLeft, kRowRight}) {
    if (!LeavesReviewDataOf(side)) continue;
    std::unordered_set<int64_t> &traitlots = traitlot_uses_.UntakenReview(side);
    // The traitlots that the rows naming an attachment file name...
    for (int table = 0; table < count && !e->Failed(); ++table) {
      const DbRecordIo *record = GetDbTableList()[table].recordIo;
      if (!record || table == kTableTraits || !TableIsMerged(table)) continue;
      const std::vector<int> lots = ColumnsOfType(*record, "traitlot");
      const std::vector<int> files = ColumnsOfType(*record, "file");
      if (lots.empty() || files.empty()) continue;
      Root(side)->ForEachRow(table, e, [&](const DbRecord *, const char *row) {
        if (!NamesAttachment(*record, files, row)) return true;
        for (int column : lots) {
          if (const int64_t t = TraitLotOf(record->Attr(column), row)) {
            traitlots.insert(t);
          }
        }
        return true;
      });
    }
    // ... less those that a row which stays names too.
    for (int table = 0; table < count && !e->Failed() && !traitlots.empty();
         ++table) {
      const DbRecordIo *record = GetDbTableList()[table].recordIo;
      if (!record || table == kTableTraits || !TableIsMerged(table)) continue;
      const std::vector<int> lots = ColumnsOfType(*record, "traitlot");
      if (lots.empty()) continue;
      const std::vector<int> files = ColumnsOfType(*record, "file");
      Root(side)->ForEachRow(table, e, [&](const DbRecord *, const char *row) {
        if (NamesAttachment(*record, files, row)) return true;
        for (int column : lots) {
          traitlots.erase(TraitLotOf(record->Attr(column), row));
        }
        return !traitlots.empty();
      });
    }
  }
}

bool Merger::LeavesReviewDataOf(int32_t side) const {
  return (review_mode == kReviewLeft && side == kRowRight) ||
         (review_mode == kReviewRight && side == kRowLeft);
}

void Merger::RejectUntakenReviewRow(const DbRecordIo *record, char *row,
                                    Error *e) {
  // The pre-merge check said so once; the closing count says how much.
  left_out_.UntakenReviewRow();
  RejectRow(record, row, e);
}

DbPipe *Merger::LeaveUntakenReviewFiles(int table, int32_t side,
                                        DbPipe *pipe) {
  if (!LeavesReviewDataOf(side) || !pipe->Record()) return pipe;
  const DbRecordIo *record = GetDbTableList()[table].recordIo;
  if (!record) return pipe;
  if (table == kTableTraits) {
    // The attributes that only rows left out here name: kept, they would
    // be named by nothing in the output.
    const std::unordered_set<int64_t> &traitlots =
        traitlot_uses_.UntakenReview(side);
    if (traitlots.empty()) return pipe;
    const int lot = record->IndexOf("TTtraitlot");
    return new DivertingPipe(
        pipe, [this, record, lot, &traitlots](char *row, bool again, Error *e) {
          if (!traitlots.count(TraitLotOf(record->Attr(lot), row))) {
            return false;
          }
          if (!again) RejectUntakenReviewRow(record, row, e);
          return true;
        });
  }
  // Every file column: a revision of an attachment, and every row that
  // names one (have lists, labels, integrations, opened files, locks).
  std::vector<int> files = ColumnsOfType(*record, "file");
  if (files.empty()) return pipe;
  return new DivertingPipe(
      pipe, [this, record, files = std::move(files)](char *row, bool again,
                                                     Error *e) {
        if (!NamesAttachment(*record, files, row)) return false;
        if (!again) RejectUntakenReviewRow(record, row, e);
        return true;
      });
}

void Merger::RejectReviewOwnedRow(int table, int32_t side,
                                  const DbRecordIo *record, char *row,
                                  const RejectedReference &owner, Error *e) {
  if (owner.kind != RejectedReference::kLeavingAttachment) {
    RejectOwnedRow(table, side, record, row, owner, e);
    return;
  }
  // Its depot's force line was written before the code-review rows were
  // read: the closing count tells of them.
  left_out_.LeavingAttachmentRow(side);
  RejectRow(record, row, e);
}

