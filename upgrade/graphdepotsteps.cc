/*
 * Renames graph repository names and grants owners admin rows for one upgrade step, and drops the
 * graph index and resets repository ids for another. RenameRepos171 locks the four tables of
 * kRepoRenames together and, table by table, collects the rows whose name DmvTypeRepoName::Scan
 * would change, rewrites them and, for db.repo, moves each archive through the depot map.
 * GrantOwners then adds permission rows for repository owners and for the owners of graph depots'
 * domains. PerformUpgrade171 runs the two in that order and removes the old view table in any
 * case; layouts come from the shared table list by index.
 */
#include "upgrade/graphdepotsteps.h"

#include <memory>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbcursor.h"
#include "db/dbpipe.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "db/dmvutil.h"
#include "foundation/error.h"
#include "foundation/pathpattern.h"
#include "foundation/strbuf.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "depot/depotmap.h"
#include "upgrade/steptables.h"
#include "views/columnrow.h"

namespace {

constexpr int kAdminPermission = 256;
constexpr int kPermissionType = 4;

const DbRecord &LayoutOf(int table) {
  return *GetDbTableList()[table].recordIo;
}

// The tables whose repository names are renamed, in table order.
struct RepoRename {
  int table;
  const char *column;
  // The column holds a path pattern; only one without wildcards is renamed.
  bool pattern;
  // The repository's archive follows the rename.
  bool archive;
};
// Tables are renamed in this order, db.repo first, and only db.repo's entry moves archives.
constexpr RepoRename kRepoRenames[] = {
    {kTableRepo, "RPrepo", false, true},
    {kTableRefhist, "RHrepo", false, false},
    {kTableRef, "RFrepo", false, false},
    {kTableGraphperm, "GPrepo", true, false},
};

// Renames the repository names of one table. Every name is checked before
// any row changes; each renamed row is put under its new name before the
// old one is deleted, so a failing put leaves the row as it was.
void RenameRepos(DbTable *table, const RepoRename &r, DepotMap *depots,
                 Error *e) {
  const DbRecord &layout = LayoutOf(r.table);
  DbArray rows(&layout, nullptr);
  {
    StepRow row(layout);
    DbCursor cursor(table);
    StrBuf renamed;
    while (!e->Failed() && table->Scan(&cursor, row.Data(), e)) {
      const StrPtr name = columnrow::Text(layout, row.Data(), r.column);
      if (r.pattern) {
        PathPattern pattern;
        pattern.Parse(name);
        // A pattern with wildcards is skipped whole; one without them is renamed like a plain
        // name.
        if (pattern.HasWild()) continue;
      }
      renamed.Clear();
      DmvTypeRepoName::Scan(&renamed, name, e);
      if (e->Failed()) return;
      // Rows whose scanned name equals the old one under the case mode are left; only the others
      // are gathered.
      if (CompareByCaseMode(renamed.Text(), name.Text()) == 0) continue;
      if (!rows.Put(row.Data(), e)) return;
    }
    if (e->Failed()) return;
  }
  for (int i = 0; i < rows.Count() && !e->Failed(); ++i) {
    char *row = rows.Row(i);
    // The old name is kept as a copy because the row's column is rewritten below.
    const StrBuf old_name(columnrow::Text(layout, row, r.column));
    StrBuf renamed;
    DmvTypeRepoName::Scan(&renamed, old_name, e);
    if (e->Failed()) return;
    columnrow::SetText(layout, row, r.column, renamed);
    StepPut(table, row, e);
    if (e->Failed()) return;
    // The old name is set back only so Delete finds the old row's key; the new name is then
    // restored so the archive pass below reads it.
    columnrow::SetText(layout, row, r.column, old_name);
    table->Delete(row, e);
    columnrow::SetText(layout, row, r.column, renamed);
  }
  for (int i = 0; r.archive && i < rows.Count() && !e->Failed(); ++i) {
    const StrBuf name(columnrow::Text(layout, rows.Row(i), r.column));
    // Archives move only after every row of the table is renamed; the first false result ends the
    // step.
    if (!depots->RenameRepoArchive(name, e)) return;
  }
}

void RenameRepos171(DataManager *dm, ServerEnvironment *env, Error *e) {
  std::unique_ptr<DepotMap> depots =
      UpgradeDepotMap(dm, env, "RenameRepos171", e);
  if (!depots) return;
  DbTableLocker locker(dm->TableSet());
  // A table that cannot be had ends the step before anything is locked.
  DbTable *tables[std::size(kRepoRenames)];
  for (size_t i = 0; i < std::size(kRepoRenames); ++i) {
    tables[i] = locker.GetDb(kRepoRenames[i].table, DbTable::kWrite);
    if (!tables[i]) return;
  }
  if (!locker.LockAll(e)) return;
  for (size_t i = 0; i < std::size(kRepoRenames) && !e->Failed(); ++i) {
    RenameRepos(tables[i], kRepoRenames[i], depots.get(), e);
  }
}

void PutAdmin(DbTable *perms, const StrPtr &depot, const StrPtr &repo,
              const StrPtr &user, Error *e) {
  ColumnRow perm(&LayoutOf(kTableGraphperm));
  perm.SetText("GPname", depot);
  perm.SetText("GPrepo", repo);
  // Each row covers every ref, "*", for the one user given.
  perm.SetText("GPref", StrPtr("*"));
  perm.SetNum("GPtype", kPermissionType);
  perm.SetText("GPuser", user);
  perm.SetNum("GPperm", kAdminPermission);
  StepPut(perms, perm.Row(), e);
}

void GrantOwners(DataManager *dm, Error *e) {
  DbTableLocker locker(dm->TableSet());
  DbPipeDb depots(&locker, kTableDepot, DbTable::kRead, 0);
  DbTable *domains = locker.GetDb(kTableDomain, DbTable::kRead);
  DbPipeDb repos(&locker, kTableRepo, DbTable::kRead, 0);
  DbTable *perms = locker.GetDb(kTableGraphperm, DbTable::kWrite);
  if (!depots.Record() || !domains || !repos.Record() || !perms ||
      !locker.LockAll(e)) {
    return;
  }
  const DbRecord &repo_layout = *repos.Record();
  StepRow repo(repo_layout);
  while (!e->Failed() && repos.Get(repo.Data(), e)) {
    const StrPtr owner = columnrow::Text(repo_layout, repo.Data(), "RPowner");
    // Repositories without an owner get no row.
    if (owner.IsEmpty()) continue;
    const StrPtr name = columnrow::Text(repo_layout, repo.Data(), "RPrepo");
    StrBuf depot;
    // The depot part of the repository's name becomes GPname, and the repository name in its bare
    // form becomes GPrepo.
    DepotNameOfPath(name, &depot);
    PutAdmin(perms, depot, DmvTypeRepoName::FormatBare(name), owner, e);
  }
  const DbRecord &depot_layout = *depots.Record();
  StepRow depot(depot_layout);
  while (!e->Failed() && depots.Get(depot.Data(), e)) {
    if (columnrow::Num(depot_layout, depot.Data(), "DPtype") !=
        DepotMap::kGraph) {
      continue;
    }
    const StrBuf name(columnrow::Text(depot_layout, depot.Data(), "DPname"));
    DomainRow domain;
    domain.DOname.Set(name);
    if (!domains->Get(domain.Data(), e) || domain.DOowner.IsEmpty()) continue;
    StrBuf all("//");
    all.AppendStr(name);
    all.AppendText("/...");
    PutAdmin(perms, name, all, domain.DOowner, e);
  }
}

void RemoveTable(DataManager *dm, int table, Error *e) {
  DbTableLocker locker(dm->TableSet());
  DbTable *t = locker.GetDb(table, DbTable::kRead);
  // Only this one table is locked before it is removed.
  if (!t || !locker.LockAll(e)) return;
  t->Remove(e);
}

}  // namespace

void PerformUpgrade171(DataManager *dm, ServerEnvironment *env, ServerLocks *,
                       Error *e) {
  RenameRepos171(dm, env, e);
  // Owners are granted only after the renames succeeded, so the repository rows read hold the new
  // names.
  if (!e->Failed()) GrantOwners(dm, e);
  // The old view table goes whatever became of the rest.
  Error removal;
  RemoveTable(dm, kTableRepoview, &removal);
  // A failed removal is added to e, also when e failed already.
  if (removal.Failed()) e->AppendFrom(removal, true);
}

void RemoveDbGraphIndex181(DataManager *dm, ServerEnvironment *, ServerLocks *,
                           Error *e) {
  // The index table goes first; a failure there leaves db.repo untouched.
  RemoveTable(dm, kTableGraphindex, e);
  if (e->Failed()) return;
  DbTableLocker locker(dm->TableSet());
  DbTable *repos = locker.GetDb(kTableRepo, DbTable::kWrite);
  if (!repos || !locker.LockAll(e)) return;
  const DbRecord &layout = LayoutOf(kTableRepo);
  DbArray rows(&layout, nullptr);
  {
    StepRow row(layout);
    DbCursor cursor(repos);
    while (!e->Failed() && repos->Scan(&cursor, row.Data(), e)) {
      // Every row is gathered before the first put, so the scan and the writes never overlap.
      if (!rows.Put(row.Data(), e)) return;
    }
  }
  // RPid is no key column: one put replaces each row.
  for (int i = 0; i < rows.Count() && !e->Failed(); ++i) {
    columnrow::SetNum(layout, rows.Row(i), "RPid", 0);
    StepPut(repos, rows.Row(i), e);
  }
}
