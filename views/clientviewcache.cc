// The client-view cache of stream workspaces: a client's view stored in
// db.view is reused while it is newer than every stream of its chain and
// than the counter "lastStreamConfigUpdate", and a regenerated view is
// saved back with the client's have map.
#include <memory>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "foundation/debug.h"
#include "foundation/tunabletable.h"
#include "foundation/viewmap.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "server/clientviews.h"
#include "server/msgserver.h"
#include "server/serverenvironment.h"
#include "views/msgviews.h"
#include "views/streamchain.h"
#include "views/streamclientview.h"
#include "views/streamdepots.h"

namespace {

// A walk longer than this is taken for a cycle of parents.
constexpr int kMaxSteps = 1000;

bool Tracing(int level) { return DebugLevel(kDebugViewgen) >= level; }

// Type-map and type-exclusion rows are the ones SaveRegeneratedClientView leaves out of the rows
// it stores.
bool IsTypeMapRow(const ViewRow &r) {
  return r.VImapflag == kViewFlagTypeMap ||
         r.VImapflag == kViewFlagTypeExclusion;
}

}  // namespace

// Counts the client as owned here when its name is empty, when its domain is missing (the
// kDomainMissing error is cleared), or when the domain has no server id. Otherwise the domain's
// server id must equal the environment's server_id, and with no depots or environment the answer
// is false. Any other lookup error gives false with e set.
bool DataManager::ClientOwnedHere(StreamDepots *depots, const StrPtr &client,
                                  Error *e) {
  if (client.IsEmpty()) return true;
  DomainRow domain;
  const int found = GetDomain('c', client, &domain, 1, e);
  if (e->Failed() && e->FirstMessageIs(MsgServer::kDomainMissing)) {
    e->Reset();
    return true;
  }
  if (e->Failed()) return false;
  if (!found || domain.DOserverid.Length() == 0) return true;
  ServerEnvironment *env = depots ? depots->Environment() : nullptr;
  return env && domain.DOserverid.SameBytes(env->server_id);
}

ViewMap *DataManager::CachedStreamClientView(StreamDepots *depots,
                                             const StrPtr &client,
                                             const StrPtr &stream,
                                             int64_t *cache_time,
                                             int check_unloaded, Error *e,
                                             ViewMap *change_map,
                                             ViewMap *type_map) {
  // A client owned by another server, or a failed ownership look-up, never gets a cached view.
  if (!ClientOwnedHere(depots, client, e) || e->Failed()) return nullptr;
  int64_t newest = 0;
  {
    // The locker is scoped so that counters and streams are released before GetCounter and
    // LoadViewMap run.
    DbTableLocker locker(TableSet());
    locker.GetDb(kTableCounters, DbTable::kRead);
    DbTable *streams = locker.GetDb(kTableStream, DbTable::kRead);
    if (!streams || !locker.LockAll(e)) return nullptr;
    StrBuf current(stream);
    // Walks from the stream up through its parents, keeping the largest STpreview in newest. The
    // walk stops at parent "none", at a missing stream, at an unloaded stream when check_unloaded
    // is set, or as a loop once steps passes kMaxSteps.
    for (int steps = 0;; ++steps) {
      if (steps > kMaxSteps) {
        e->AddMessage(MsgViews::kHierarchyLoop);
        break;
      }
      StreamRow row;
      row.STstream = current;
      const int found = streams->Get(row.Data(), e);
      if (e->Failed()) break;
      if (!found) {
        streamchain::ReportMissingStream(steps, current, stream, e);
        break;
      }
      // Only the low byte of STtype holds the stream type compared here.
      if (check_unloaded &&
          (row.STtype & 0xFF) == streamchain::kUnloadedTask) {
        e->AddMessage(MsgViews::kClientUnloadedStream)
            .AddArg(client)
            .AddArg(current);
        break;
      }
      if (row.STpreview > newest) newest = row.STpreview;
      if (row.STparent.SameBytes(StrPtr("none"))) break;
      // Without a cache time only the stream and its parent are checked.
      if (!cache_time && steps == 1) break;
      current.Set(row.STparent);
    }
  }
  if (e->Failed()) return nullptr;
  if (cache_time && Tracing(1)) {
    const StrBuf cached(DmvTypeDate::Format(cache_time));
    TunableTable::DebugPrint("%s @%s <%s> (%s vs %s).\n", StrBuf(stream).Text(),
                             StrBuf(client).Text(),
                             *cache_time > newest ? "cache" : "stale",
                             cached.Text(), DmvTypeDate::Format(&newest).Text());
  }
  StrBuf counter;
  GetCounter(StrPtr("lastStreamConfigUpdate"), &counter, 0, e);
  if (e->Failed()) return nullptr;
  int64_t config_update = 0;
  // A counter that is not numeric, or fails to scan, leaves config_update at 0, which the test
  // below reads as no configuration update.
  if (IsNumericText(counter, false)) {
    Error scan;
    DmvTypeDate::Scan(&config_update, counter, &scan);
    if (scan.Failed()) config_update = 0;
  }
  // Without a cache time the walk serves only to report errors, and no view is returned.
  if (!cache_time) return nullptr;
  const int64_t k = *cache_time;
  // The cache must be strictly newer than both: with cache 500, newest 400 and counter 450 the
  // view loads; with cache 450 and counter 450 it does not.
  if (k > newest && (config_update == 0 || k > config_update)) {
    return LoadViewMap(client, e, change_map, type_map);
  }
  return nullptr;
}

// First compares the regenerated view, without type maps, with the stored rows to set *differs,
// then rebuilds the rows with type maps. When they differ, have-map rows are added and, if saving
// is allowed and the client is owned here, stored. Next the $ rows are added back to the view, and
// the domain and cache time are stamped.
void SaveRegeneratedClientView(DataManager *dm, StreamDepots *depots,
                               const StrPtr &client, const StrPtr &stream,
                               const StrPtr *open_client, ViewMap *view,
                               ViewMap *change_map, ViewMap *type_map,
                               int32_t contents, int *differs,
                               int save_allowed, int64_t *cache_time,
                               Error *e) {
  if (e->Failed()) return;
  DbArray rows(&ViewRow::Layout(), nullptr);
  // type_map is left out here because the stored type rows are compared separately as
  // stored_types; the rows are rebuilt with it below.
  ViewMapsToRows(dm, view, &rows, change_map, nullptr, nullptr, nullptr);
  DbArray stored_types(&ViewRow::Layout(), nullptr);
  dm->LoadViewRows(client, nullptr, nullptr, &stored_types, e);
  DbArray have_rows(&ViewRow::Layout(), nullptr);
  // With an open client no comparison is made and *differs keeps the caller's value.
  if (!open_client && !e->Failed()) {
    *differs = dm->ViewRowsDiffer(client, &rows, &have_rows, nullptr,
                                  &stored_types, e);
  }
  rows.Clear(0);
  ViewMapsToRows(dm, view, &rows, change_map, nullptr, type_map, nullptr);
  if (Tracing(1)) {
    TunableTable::DebugPrint(
        "%s @%s <regenerated/%s>\n", StrBuf(stream).Text(),
        StrBuf(client).Text(),
        *differs ? "different, view saved, with havemaps"
                 : "identical, not saved");
  }
  const bool owned = dm->ClientOwnedHere(depots, client, e);
  if (e->Failed()) return;

  // have_rows is filled by ViewRowsDiffer only for a non-open client; a differing view switches to
  // the rebuilt rows, which carry the have map.
  DbArray *used = &have_rows;
  if (*differs) {
    dm->KeepRepoHaveViews(client, &rows, nullptr, e);
    ViewMap have;
    if (!e->Failed()) dm->BuildHaveMap(view, &client, &have, e);
    if (e->Failed()) return;
    ViewMapsToRows(dm, &have, &rows, nullptr, nullptr, nullptr, nullptr);
    if (save_allowed && owned) {
      DbArray change_rows(&ViewRow::Layout(), nullptr);
      DbArray rest(&ViewRow::Layout(), nullptr);
      // Change-map rows are stored apart from the rest, and type-map rows are dropped from both
      // sets.
      for (int i = 0; i < rows.Count(); ++i) {
        const ViewRow &r = *reinterpret_cast<const ViewRow *>(rows.Row(i));
        if (r.VImapflag == kViewFlagChangeMap) {
          change_rows.Put(rows.Row(i), e);
        } else if (!IsTypeMapRow(r)) {
          rest.Put(rows.Row(i), e);
        }
      }
      if (!e->Failed()) {
        dm->PutViewRows(client, &rest, &change_rows, &stored_types, e);
      }
      if (e->Failed()) return;
    }
    used = &rows;
  }
  // The $ rows of the chosen set go back into the caller's view.
  for (int i = 0; i < used->Count(); ++i) {
    const ViewRow &r = *reinterpret_cast<const ViewRow *>(used->Row(i));
    if (r.VImapflag == kMapFlagDollar) {
      view->AddLine(r.VIdfile, r.VIvfile, kMapFlagDollar);
    }
  }
  // Stamping cache_time with now lets the next CachedStreamClientView judge the saved view against
  // this moment.
  if (!open_client && owned) {
    dm->TouchDomain(client, &contents, e);
    if (!e->Failed() && cache_time) DmvTypeDate::SetNow(cache_time);
  }
}
