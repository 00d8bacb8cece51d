// Client views as rows: the helpers that turn view maps into view-table rows
// and add lines to maps. The data-manager operations that read and write the
// rows are declared with the database root (db/datamanager.h) and defined in
// clientviews.cc.
//
// View-table rows (ViewRow, schema/rowholders.h) pair VIdfile (the depot,
// left side) with VIvfile (the client, right side) under VImapflag:
//   0-5  a line of the view proper, of that kind (MapFlag)
//   4    a line of the changeMap (always a mapping line there)
//   14   a mapping line of the client type map
//   17   an exclusion line of the client type map
//
// Thread rules: one thread per data manager.
#ifndef QF_SERVER_CLIENTVIEWS_H_
#define QF_SERVER_CLIENTVIEWS_H_

#include "foundation/strbuf.h"

class DataManager;
class DbArray;
class ViewMap;

// The side-map values of VImapflag.
inline constexpr int kViewFlagChangeMap = 4;
inline constexpr int kViewFlagTypeMap = 14;
inline constexpr int kViewFlagTypeExclusion = 17;

// Appends one row per line to arrays of the view-table layout, each map's
// lines in the order they were added: change_map's lines to *change_rows (or
// *rows) with flag 4, type_map's to *type_rows (or *rows) with 17 for an
// exclusion and 14 otherwise, view's to *rows with their kind. A map that is
// null, or whose target array is null, is skipped. VIcomment stays empty.
void ViewMapsToRows(DataManager *dm, ViewMap *view, DbArray *rows,
                    ViewMap *change_map, DbArray *change_rows,
                    ViewMap *type_map, DbArray *type_rows);

// Adds the mapping line path -> prefix + path at precedence slot (nothing
// when map is null).
void AddPrefixedMapLine(ViewMap *map, const StrPtr &path, const StrPtr &prefix,
                        int slot);

#endif  // QF_SERVER_CLIENTVIEWS_H_
