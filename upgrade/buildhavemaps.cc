/*
 * Walks the 'c' rows of the domain table under a read lock and rebuilds each client in turn. For
 * each client it loads the view map with its change and type side maps and drops the lines of kind
 * kMapFlagDollar. It then builds a fresh have map from one line covering the client's whole root.
 * The kept view lines, with the side maps, and then the have lines are written back as the
 * client's view rows. The walk stops at the first client that leaves *e failed.
 */
#include "upgrade/buildhavemaps.h"

#include <memory>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvutil.h"
#include "foundation/error.h"
#include "foundation/viewmap.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "server/clientviews.h"

namespace {

constexpr uint8_t kClientType = 'c';

// Rebuilds one client's rows; the reason of a failure is left in *e.
void RebuildClient(DataManager *dm, const StrPtr &client, Error *e) {
  ViewMap change_map;
  ViewMap type_map;
  std::unique_ptr<ViewMap> view(
      dm->LoadViewMap(client, e, &change_map, &type_map));
  // With a null view and no failure the client is only skipped, and the walk goes on to the next
  // one.
  if (!view || e->Failed()) return;
  std::unique_ptr<ViewMap> kept(view->WithoutKind(kMapFlagDollar));

  // Everything under the client's root, whatever the view maps.
  StrBuf root;
  MakeDepotAllPath(&root, client);
  ViewMap all;
  all.AddLine(StrPtr(""), root, kMapFlagMap);
  ViewMap have;
  dm->BuildHaveMap(&all, nullptr, &have, e);
  if (e->Failed()) return;

  DbArray rows(&ViewRow::Layout(), nullptr);
  ViewMapsToRows(dm, kept.get(), &rows, &change_map, nullptr, &type_map,
                 nullptr);
  ViewMapsToRows(dm, &have, &rows, nullptr, nullptr, nullptr, nullptr);
  dm->PutViewRows(client, &rows, nullptr, nullptr, e);
}

}  // namespace

void BuildHaveMaps(DataManager *dm, ServerEnvironment *, ServerLocks *,
                   Error *e) {
  // Only client rows come through: the compare row outlives the pipe.
  DomainRow compare;
  compare.DOtype = kClientType;
  DbTableLocker locker(dm->TableSet());
  std::unique_ptr<DbPipe> pipe(
      new DbPipeRestrict(new DbPipeDb(&locker, kTableDomain, DbTable::kRead, 0),
                         compare.Data(), "DOtype", 0));
  if (!pipe->Record() || !locker.LockAll(e) || e->Failed()) return;

  DomainRow row;
  while (!e->Failed() && pipe->Get(row.Data(), e)) {
    StrBuf client(row.DOname);
    RebuildClient(dm, client, e);
  }
}
