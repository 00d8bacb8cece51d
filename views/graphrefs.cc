// Graph reference queries and the have-view keeping of workspaces that hold
// files of graph repositories.
#include "views/graphrefs.h"

#include <memory>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "foundation/identifiervalidator.h"
#include "foundation/viewmap.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "server/clientviews.h"
#include "views/columnrow.h"

namespace {

// The row layouts of the ref and refhist tables, taken from the shared table list.
const DbRecord &RefLayout() { return *GetDbTableList()[kTableRef].recordIo; }
const DbRecord &HistLayout() {
  return *GetDbTableList()[kTableRefhist].recordIo;
}

// The RFtype value that marks the rows LoadHaveRefs collects.
constexpr int kHaveRef = 4;

// Locks the locker's tables and reads every row of pipe into rows; a failed
// lock leaves rows empty.
void LoadAll(DbTableLocker *locker, DbPipe *pipe, DbArray *rows, Error *e) {
  // A failed lock returns before reading. Otherwise the tables stay locked until every row is read
  // or a Put fails, and are then unlocked.
  if (!locker->LockAll(e)) return;
  char *row = pipe->Record()->NewRow();
  while (pipe->Get(row, e)) {
    if (!rows->Put(row, e)) break;
  }
  pipe->Record()->FreeRow(row);
  locker->UnlockAll();
}

// A restrict stage owning a copy of key_row.
DbPipe *Restrict(DbPipe *source, const DbRecord &layout, const char *key_row,
                 const char *key_text) {
  char *compare = layout.NewRow();
  // The key is copied into a row of the layout's own, so the caller's key row may go away once the
  // stage is built.
  layout.CopyRecord(compare, key_row);
  return new DbPipeRestrict(source, compare, key_text, 1);
}

}  // namespace

LoadedRefRows::LoadedRefRows(const DbRecord &layout, const char *trace)
    : rows_(std::make_unique<DbArray>(&layout, nullptr)) {
  rows_->CheckSize(static_cast<int>(layout.RowSize()), trace);
}

LoadedRefRows::~LoadedRefRows() = default;

const char *LoadedRefRows::Next() {
  // A forward-only cursor: each call yields the next stored row, and nothing rewinds it.
  if (position_ >= rows_->Count()) return nullptr;
  return rows_->Row(position_++);
}

int RefNonPseudoSelector::Accept(const char *row) {
  const int64_t type = columnrow::Num(RefLayout(), row, "RFtype");
  // Types 3, 4 and 6 are refused; type 5 and every type below 3 or above 6 pass.
  return type < 3 || type > 6 || type == 5;
}

int RefRangeSelector::Accept(const char *row) {
  const int64_t date = columnrow::Num(HistLayout(), row, "RHdate");
  // A zero bound is open and both ends are inclusive, so from 100 with to 0 accepts every date
  // from 100 on.
  if (from_ != 0 && date < from_) return 0;
  return to_ == 0 || date <= to_;
}

DmrReference::DmrReference(DataManager *dm, const StrPtr *repo,
                           const StrPtr *type, int nonpseudo, Error *e)
    : LoadedRefRows(RefLayout(), "DmrReference") {
  DbTableLocker locker(dm->TableSet());
  std::unique_ptr<DbPipe> pipe(
      new DbPipeDb(&locker, kTableRef, DbTable::kPeek, 0));
  ColumnRow key(&RefLayout());
  if (repo) key.SetText("RFrepo", *repo);
  if (type) {
    int32_t value = 0;
    DmvTypeRefType::Scan(&value, *type, e);
    key.SetNum("RFtype", value);
  }
  if (repo || type) {
    // A bad type text returns here, before any table is read, leaving the rows empty.
    if (e->Failed()) return;
    if (repo) {
      // With a repo, the lookup probes on RFrepo, plus RFtype when a type is given; a type alone
      // restricts a full scan on RFtype. Each new stage is built over the previous one.
      pipe.reset(new DbPipeProbe(&RefLayout(), pipe.release(),
                                 type ? "RFrepo,RFtype" : "RFrepo",
                                 key.Row()));
    } else {
      pipe.reset(Restrict(pipe.release(), RefLayout(), key.Row(), "RFtype"));
    }
    // The non-pseudo filter is applied only within this branch, so with neither repo nor type
    // every row is loaded.
    if (nonpseudo) {
      pipe.reset(new DbPipeSelect(pipe.release(), new RefNonPseudoSelector));
    }
  }
  LoadAll(&locker, pipe.get(), rows_.get(), e);
}

DmrReferenceHistory::DmrReferenceHistory(DataManager *dm, const StrPtr *repo,
                                         const StrPtr *name,
                                         const StrPtr *user,
                                         const StrPtr *type,
                                         const StrPtr *action,
                                         const StrPtr *from, const StrPtr *to,
                                         Error *e)
    : LoadedRefRows(HistLayout(), "DmrReferenceHistory") {
  DbTableLocker locker(dm->TableSet());
  std::unique_ptr<DbPipe> pipe(
      new DbPipeDb(&locker, kTableRefhist, DbTable::kPeek, 0));
  ColumnRow key(&HistLayout());
  StrBuf key_text;
  // Builds the comma-separated column list for the restrict stage in the order the columns are
  // set: repo, type, action, name, user.
  auto add = [&key_text](const char *column) {
    if (key_text.Length()) key_text.AppendStr(",");
    key_text.AppendStr(column);
  };
  int32_t value = 0;
  if (repo) {
    key.SetText("RHrepo", *repo);
    add("RHrepo");
  }
  if (type) {
    DmvTypeRefType::Scan(&value, *type, e);
    key.SetNum("RHtype", value);
    add("RHtype");
  }
  // Scans after a failed one are skipped, so the first error stays the reported one.
  if (action && !e->Failed()) {
    DmvTypeRefAction::Scan(&value, *action, e);
    key.SetNum("RHaction", value);
    add("RHaction");
  }
  if (name) {
    key.SetText("RHname", *name);
    add("RHname");
  }
  if (user && !e->Failed()) {
    key.SetText("RHuser", *user);
    // The check may write "_" over blanks: it works on the row's own copy.
    IdentifierValidator(key.Text("RHuser")).Check(77, e);
    add("RHuser");
  }
  // Any scan or check error returns before the table is read, leaving the rows empty.
  if (e->Failed()) return;
  if (key_text.Length()) {
    pipe.reset(
        Restrict(pipe.release(), HistLayout(), key.Row(), key_text.Text()));
  }
  if (from || to) {
    // A missing bound stays 0, which RefRangeSelector treats as open.
    int64_t bounds[2] = {0, 0};
    const StrPtr *texts[2] = {from, to};
    for (int i = 0; i < 2 && !e->Failed(); ++i) {
      if (texts[i]) DmvTypeDate::Scan(&bounds[i], *texts[i], e);
    }
    if (e->Failed()) return;
    pipe.reset(new DbPipeSelect(pipe.release(),
                                new RefRangeSelector(bounds[0], bounds[1])));
  }
  LoadAll(&locker, pipe.get(), rows_.get(), e);
}

int DataManager::LoadHaveRefs(const StrPtr &workspace, DbArray *rows,
                              Error *e) {
  DbTableLocker locker(TableSet());
  // Reads the whole ref table under a read lock and keeps the rows of type kHaveRef whose RFname
  // bytes equal the workspace. It returns their count, or 0 when the lock fails.
  DbPipeDb pipe(&locker, kTableRef, DbTable::kRead, 0);
  if (!locker.LockAll(e)) return 0;
  ColumnRow row(&RefLayout());
  int count = 0;
  while (pipe.Get(row.Row(), e)) {
    if (row.Num("RFtype") != kHaveRef) continue;
    const StrPtr name = row.Text("RFname");
    if (!name.SameBytes(workspace)) continue;
    if (!rows->Put(row.Row(), e)) break;
    ++count;
  }
  return count;
}

void DataManager::KeepRepoHaveViews(const StrPtr &workspace,
                                    DbArray *new_rows, DbArray *have_rows,
                                    Error *e) {
  DbArray refs(&RefLayout(), nullptr);
  // A workspace with no have refs returns at once and changes nothing.
  if (LoadHaveRefs(workspace, &refs, e) == 0 || e->Failed()) return;
  std::unique_ptr<ViewMap> old_view(LoadViewMap(workspace, e, nullptr, nullptr));
  if (!old_view) return;
  std::unique_ptr<ViewMap> have(
      LoadViewMap(workspace, kTableHaveview, e, nullptr, nullptr));
  if (!have) return;
  std::unique_ptr<DbArray> local;
  DbArray *out = have_rows;
  if (!out) {
    local = std::make_unique<DbArray>(&ViewRow::Layout(), nullptr);
    out = local.get();
  }
  // The current have-view rows go to out first; the old lines of repos that need them are appended
  // after these.
  ViewMapsToRows(this, have.get(), out, nullptr, nullptr, nullptr, nullptr);

  ViewMap new_view;
  for (int i = 0; new_rows && i < new_rows->Count(); ++i) {
    const ViewRow &r = *reinterpret_cast<const ViewRow *>(new_rows->Row(i));
    new_view.AddLine(r.VIdfile, r.VIvfile, static_cast<MapFlag>(r.VImapflag));
  }
  constexpr int kLookBack = 8;
  // Both views lose overlapping lines in the same way, so the line-by-line comparison below
  // compares like with like.
  new_view.RemoveOverlaps(kLookBack);
  old_view->RemoveOverlaps(kLookBack);

  for (int i = 0; i < refs.Count() && !e->Failed(); ++i) {
    const StrPtr repo = columnrow::Text(RefLayout(), refs.Row(i), "RFrepo");
    ViewMap repo_map;
    StrBuf left(repo);
    left.AppendStr("/...");
    // Each repo is matched both by its name and by the form FormatBare gives, each followed by
    // "/...", with no right side.
    repo_map.AddLine(left, StrPtr(), kMapFlagMap);
    left.Set(DmvTypeRepoName::FormatBare(repo));
    left.AppendStr("/...");
    repo_map.AddLine(left, StrPtr(), kMapFlagMap);
    // A repo already covered by the have view keeps what it has.
    if (have->Intersects(0, repo_map, 0)) continue;
    std::unique_ptr<ViewMap> before(
        old_view->RestrictTo(0, repo_map, 0, nullptr));
    std::unique_ptr<ViewMap> after(
        new_view.RestrictTo(0, repo_map, 0, nullptr));
    // Lines count as unchanged only when the counts are equal and each line's flag, left and right
    // sides match. An empty restricted new view counts as changed, so a repo dropped from the view
    // keeps its old lines.
    bool unchanged = after->Count() > 0 && after->Count() == before->Count();
    for (const ViewMapLine *a = after->Head(), *b = before->Head();
         unchanged && a && b; a = a->next, b = b->next) {
      unchanged = a->map_flag == b->map_flag &&
                  a->left.Compare(b->left) == 0 &&
                  a->right.Compare(b->right) == 0;
    }
    if (unchanged) continue;
    // The repo's part of the old view is appended to out as have-view rows.
    ViewMapsToRows(this, before.get(), out, nullptr, nullptr, nullptr,
                   nullptr);
  }
  // Rows are written to the have-view table only when the caller gave no have_rows; a caller's
  // array just receives them.
  if (local && !e->Failed()) {
    PutViewRows(workspace, out, kTableHaveview, nullptr, nullptr, e);
  }
}
