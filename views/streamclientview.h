// Stream client views as the upgrade steps and the data manager use them:
// the rows of a generated client or branch view, the saving of a
// regenerated client view with its have map, the merging of component
// streams, and the rewrites that bind a client-independent view to a
// client. The data manager's own operations (GetStreamClient,
// GetStreamBranchView, CachedStreamClientView, ClientOwnedHere) are
// declared with it (db/datamanager.h).
//
// View rows are rows of the db.view layout: VIdfile the depot side, VIvfile
// the workspace side, VImapflag the kind (4 a changeMap line, 14 and 17 the
// client type map). A changeMap maps a path to the same path prefixed by
// its change specifier ("//depot/lib/..." -> "1234//depot/lib/...").
//
// Ownership: every array, map and tree is the caller's; depots is borrowed
// for the call. Thread rules: the thread of the data manager.
#ifndef QF_VIEWS_STREAMCLIENTVIEW_H_
#define QF_VIEWS_STREAMCLIENTVIEW_H_

#include <cstdint>

#include "foundation/error.h"
#include "foundation/strbuf.h"

class DataManager;
class DbArray;
class DbTree;
class StreamDepots;
class ViewMap;

// The view rows of stream: kind 'c' its client view for client (relative to
// the workspace root when client is empty), any other kind its branch view
// (the low 32 bits of change are the generator's keep-all flag). A stream
// that is not a depot path loads the client's stored rows instead. Rows
// out, changeMap rows out and client type rows out may each be null;
// shelf may be null.
void GenerateStreamViewRows(DataManager *dm, StreamDepots *depots, char kind,
                            const StrPtr &client, const StrPtr &stream,
                            const StrPtr *parent_override,
                            int64_t *cache_time, int64_t change,
                            const StrPtr *open_client, DbArray *rows, Error *e,
                            DbArray *change_rows, DbArray *type_rows,
                            int32_t *contents, DbTree *path_tree,
                            int import_plus_as_import, int use_stored_views,
                            int unlock_early, const int64_t *shelf);

// Compares a regenerated client view with the client's stored one, sets
// *differs (unless open_client), saves a different view with the client's
// have map when save_allowed and the client is owned here, adds the have
// map's "$" lines (kind 3) to view, and when owned (and no open client)
// touches the client's domain with contents and sets *cache_time to now.
void SaveRegeneratedClientView(DataManager *dm, StreamDepots *depots,
                               const StrPtr &client, const StrPtr &stream,
                               const StrPtr *open_client, ViewMap *view,
                               ViewMap *change_map, ViewMap *type_map,
                               int32_t contents, int *differs,
                               int save_allowed, int64_t *cache_time,
                               Error *e);

// Merges the component streams (readonly, writeall and writeimport+ lines)
// of stream and its inherited ancestors into view rows and changeMap rows
// whose workspace sides are relative. 1 on success; 0 when it stopped early
// (rows untouched) or a component failed (rows rebuilt from what was
// merged, the failure in *e).
int DmCvByPathTree(DataManager *dm, const StrPtr &stream,
                   const StrPtr *open_client, int64_t shelf,
                   DbArray *view_rows, DbArray *change_rows, Error *e);

// Puts client in place of the first "%client%" of both sides of each line
// whose left side holds one. Nothing for an empty client or a null map.
void SubstituteClientName(const StrPtr &client, ViewMap *map);
// Makes every right side p into "//name/p". Nothing for an empty name or
// map.
void PrefixClientRoot(const StrPtr &name, ViewMap *map);

#endif  // QF_VIEWS_STREAMCLIENTVIEW_H_
