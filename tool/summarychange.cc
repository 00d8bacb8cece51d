// The summary changelist of a merge: the map file that lists how every
// changelist and job was renumbered, stored in the merged depot "depot",
// and the revision, changelist and description rows that record it.
//
// The map file's archive is written and checked in before any row names
// it, and the rows follow only once its digest and size are known: a run
// that fails half-way leaves at most an archive no row refers to.
#include <cstring>
#include <memory>
#include <utility>

#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "db/dmvutil.h"
#include "db/dmvvalues.h"
#include "foundation/identifiervalidator.h"
#include "librarian/lbr.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "depot/depotmap.h"
#include "tool/merger.h"
#include "views/columnrow.h"

namespace {

constexpr const char kMapFile[] = "//depot/quillfuse/map.txt";
constexpr const char kMapFileType[] = "text+C";
constexpr const char kSummaryName[] = "quillfuse";
constexpr const char kDescription[] =
    "The change below records the result of a merge of two Quillmar\n"
    "databases performed using the utility quillfuse. The file submitted\n"
    "contains a listing showing how the changelist and job numbers were\n"
    "renumbered as part of the merge.\n"
    "\n"
    "This information may be useful in future.\n";
// "CHdesc" holds the start of the description.
constexpr uint32_t kShortDescLength = 31;
constexpr int32_t kStatusSubmitted = 1;
constexpr int32_t kActionAdd = 0;
constexpr int32_t kActionEdit = 1;
constexpr int32_t kDomainTypeDepot = 100;  // 'd'
constexpr int kDepotNameRules = 777;

// Whether a head revision of this action leaves the file in the depot, so
// that the next revision edits it.
bool HeadKeepsFile(int64_t action) {
  switch (action) {
    case 0:  // add
    case 1:  // edit
    case 3:  // branch
    case 4:  // integrate
    case 5:  // import
    case 8:  // move/add
      return true;
    default:
      return false;
  }
}

const DbRecord *LayoutOf(int table) { return GetDbTableList()[table].recordIo; }

// The first row of the output root's table whose column equals key_row's;
// false when there is none or the read failed.
bool ProbeOutput(MergeRoot *root, int table, const char *column,
                 const ColumnRow &key_row, ColumnRow *row, Error *e) {
  DbPipeProbe probe(LayoutOf(table), root->OpenPipe(table), column,
                    key_row.Row());
  return probe.Get(row->Row(), e) > 0 && !e->Failed();
}

char *ColumnAt(const ColumnRow &row, const char *column) {
  const DbRecord &layout = row.Layout();
  return row.Row() + layout.Attr(layout.IndexOf(column)).offset;
}

}  // namespace

void MakeArchiveRevision(StrBuf *result, int64_t change) {
  result->Clear();
  result->AppendText("1.");
  result->AppendInt64(change);
}

void Merger::EnsureDefaultDepot(Error *e) {
  MergeRoot *output = Root(kOutputRoot);
  DbTable *depots = output->Locker()->GetDb(kTableDepot, DbTable::kWrite);
  DbTable *domains = output->Locker()->GetDb(kTableDomain, DbTable::kWrite);
  if (!depots || !domains) return;

  const StrBuf name("depot");
  ColumnRow depot(LayoutOf(kTableDepot));
  depot.SetText("DPname", name);
  {
    ColumnRow existing(LayoutOf(kTableDepot));
    if (ProbeOutput(output, kTableDepot, "DPname", depot, &existing, e) ||
        e->Failed()) {
      return;
    }
  }

  Report(2, "Creating default depot to save merge details\n");
  IdentifierValidator(name).Check(kDepotNameRules, e);
  if (e->Failed()) return;
  depot.SetNum("DPtype", DepotMap::kLocal);
  depot.SetText("DPmap", StrPtr("depot/..."));
  depots->Put(depot.Row(), e);
  if (e->Failed()) return;

  DomainRow domain;
  domain.DOname = name;
  domain.DOtype = kDomainTypeDepot;
  domain.Clear();
  domain.DOdesc = "Default depot";
  domains->Put(domain.Data(), e);
}

void Merger::WriteSummaryChange(Error *e) {
  EnsureDefaultDepot(e);
  if (e->Failed()) return;

  MergeRoot *output = Root(kOutputRoot);
  DbTableLocker *locker = output->Locker();
  DbTable *tables[6];
  const int kTables[6] = {kTableChange, kTableDesc,  kTableRev,
                          kTableRevcx,  kTableRevdx, kTableRevhx};
  for (int i = 0; i < 6; ++i) {
    tables[i] = locker->GetDb(kTables[i], DbTable::kWrite);
    if (!tables[i]) return;
  }
  auto [change_table, desc_table, rev_table, revcx_table, revdx_table,
        revhx_table] = tables;

  const StrPtr *counter = counters_->LookupText("change");
  const int64_t change = counter ? ParseInt64(counter->Text()) : 0;
  int64_t now = 0;
  DmvTypeDate::SetNow(&now);

  ColumnRow desc(LayoutOf(kTableDesc));
  desc.SetNum("DEkey", change);
  desc.SetText("DEdesc", StrPtr(kDescription));

  ColumnRow change_row(LayoutOf(kTableChange));
  StrBuf user;
  ScanUserName(&user, StrPtr(kSummaryName), e);
  if (e->Failed()) return;
  StrBuf short_desc;
  CopyTruncated(&short_desc, StrPtr(kDescription), kShortDescLength);
  change_row.SetNum("CHchange", change);
  change_row.SetNum("CHkey", change);
  change_row.SetText("CHclient", StrPtr(kSummaryName));
  change_row.SetText("CHuser", user);
  change_row.SetNum("CHdate", now);
  change_row.SetNum("CHstatus", kStatusSubmitted);
  change_row.SetText("CHdesc", short_desc);
  change_row.SetNum("CHaccess", now);
  change_row.SetNum("CHupdate", now);

  // The revision follows the file's head revision in the merged depot.
  StrBuf file;
  ScanFileName(&file, StrPtr(kMapFile), e);
  if (e->Failed()) return;
  ColumnRow rev(LayoutOf(kTableRev));
  rev.SetText("REdfile", file);
  {
    ColumnRow key(LayoutOf(kTableRev));
    key.SetText("REdfile", file);
    if (ProbeOutput(output, kTableRev, "REdfile", key, &rev, e)) {
      rev.SetNum("RErev", rev.Num("RErev") + 1);
      rev.SetNum("REaction",
                 HeadKeepsFile(rev.Num("REaction")) ? kActionEdit : kActionAdd);
    } else if (!e->Failed()) {
      rev.Layout().SetRowToStart(rev.Row());
      rev.SetText("REdfile", file);
      rev.SetNum("RErev", 1);
      rev.SetNum("REaction", kActionAdd);
    }
  }
  if (e->Failed()) return;
  int32_t type = 0;
  DmvTypeFileType::ScanFull(&type, StrPtr(kMapFileType), e);
  if (e->Failed()) return;
  StrBuf archive_rev;
  MakeArchiveRevision(&archive_rev, change);
  rev.SetNum("REtype", type);
  rev.SetNum("REchange", change);
  rev.SetNum("REdate", now);
  rev.SetNum("REmodtime", now);
  std::memset(ColumnAt(rev, "REdigest"), 0, DmvTypeDigest::kSize);
  rev.SetNum("REsize", -1);
  rev.SetText("REafile", file);
  rev.SetText("REarev", archive_rev);
  rev.SetNum("REatype", type);

  ColumnRow revcx(LayoutOf(kTableRevcx));
  revcx.SetNum("RXchange", change);
  revcx.SetText("RXdfile", file);
  revcx.SetNum("RXrev", rev.Num("RErev"));
  revcx.SetNum("RXaction", rev.Num("REaction"));

  // The map file, written and checked in before any row names it.
  std::unique_ptr<Lbr> lbr(MapFileLbr(rev.Row(), e));
  if (e->Failed() || !lbr) return;
  lbr->Open(1, e);
  if (e->Failed()) return;
  change_map_->WriteListing(
      lbr.get(),
      [this](int32_t side, int64_t old) {
        return ChangeWentToRejects(side, old);
      },
      e);
  if (e->Failed()) return;
  job_map_->WriteListing(
      lbr.get(),
      [this](int32_t side, const StrPtr &old) {
        return JobWentToRejects(side, old);
      },
      e);
  if (e->Failed()) return;
  lbr->Close(e);
  if (e->Failed()) return;
  lbr->Checkin(e);
  if (e->Failed()) return;
  // Checked and synced with the tables when the run ends.
  if (const StrPtr *archive = lbr->GetFilePath()) output->Wrote(*archive, e);
  if (e->Failed()) return;

  lbr.reset(MapFileLbr(rev.Row(), e));
  if (e->Failed() || !lbr) return;
  StrBuf digest;
  lbr->Digest(&digest, nullptr, nullptr, nullptr, nullptr, e);
  if (e->Failed()) return;
  DmvTypeDigest::Scan(ColumnAt(rev, "REdigest"), digest, e);
  if (e->Failed()) return;

  lbr.reset(MapFileLbr(rev.Row(), e));
  if (e->Failed() || !lbr) return;
  const int64_t size = lbr->FileSize(e);
  if (e->Failed()) return;
  rev.SetNum("REsize", size);
  lbr.reset();

  revdx_table->Delete(rev.Row(), e);
  if (e->Failed()) return;
  const std::pair<DbTable *, char *> puts[] = {
      {rev_table, rev.Row()},       {revcx_table, revcx.Row()},
      {revhx_table, rev.Row()},     {change_table, change_row.Row()},
      {desc_table, desc.Row()}};
  for (const auto &[table, row] : puts) {
    table->Put(row, e);
    if (e->Failed()) return;
  }

  // Said once the output root is whole (the launcher prints it then):
  // writing the output out may still fail.
  if (verbosity >= 1) {
    StrBuf line("Merge details saved to change ");
    line.AppendInt64(change);
    line.AppendText("\n");
    closing_line_.Set(line);
  }
}
