// The client view of a workspace bound to a stream: generated from the
// stream chain, or taken from a stored stream view or the client's cached
// view; and the rows that the upgrade steps store from it.
#include "views/streamclientview.h"

#include <memory>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "db/dmvutil.h"
#include "db/dmvvalues.h"
#include "foundation/debug.h"
#include "foundation/identifiervalidator.h"
#include "foundation/tunabletable.h"
#include "foundation/viewmap.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "server/clientviews.h"
#include "server/msgserver.h"
#include "views/msgviews.h"
#include "views/streamchain.h"
#include "views/streamdepots.h"
#include "views/streampathtype.h"
#include "views/viewgen.h"

using streamchain::TemplateLine;

namespace {

// A stored stream view that reads empty is read again this many times in
// all before the view is generated: its writer may be replacing it.
constexpr int kStoredViewLoads = 11;
// Rules for the generated paths of repositories and changeMap lines:
// paths, wildcards, and names that begin with "-" or are numbers.
constexpr int kPathRules = IdentifierValidator::kPaths |
                           IdentifierValidator::kWildcards |
                           IdentifierValidator::kDashAndNumeric;

// True when the viewgen debug level is at least level; used to dump the changeMap after each added
// line.
bool Tracing(int level) { return DebugLevel(kDebugViewgen) >= level; }

const DbRecord &TemplateLayout() {
  return *GetDbTableList()[kTableTemplate].recordIo;
}
const DbRecord &BodyLayout() {
  return *GetDbTableList()[kTableBodtext].recordIo;
}

// A map holding only exclusions, or no lines, counts as having no mapping line; GetStreamClient
// then regenerates instead of returning such a cached view.
bool HasMappingLine(const ViewMap &map) {
  for (const ViewMapLine *l = map.Head(); l; l = l->next) {
    if (!l->IsExclusion()) return true;
  }
  return false;
}

// Encodes the view's depots as bits, the same way generation fills contents: 2 when some left side
// is in a graph depot, 1 when some is elsewhere, so a view over both gives 3; no depots gives 0.
int32_t ContentsOf(StreamDepots *depots, ViewMap *view) {
  if (!depots) return 0;
  int in_graph = 0;
  int elsewhere = 0;
  FindGraphDepotLines(depots, view, &in_graph, &elsewhere, nullptr);
  return (in_graph ? 2 : 0) | (elsewhere ? 1 : 0);
}

// An import of a graph repository names it as "//repo/proj.git/...": the
// repository is "//repo/proj.git" and the generator sees "//repo/proj/...".
// Without ".git" the path has no repository and stays as it is.
void SplitRepoPath(StrBuf *dfile, StrBuf *repo, Error *e) {
  // Cleared first so a path without ".git" leaves repo empty. For "//repo/proj.git/..." the match
  // is at i = 11: repo becomes the first 15 bytes "//repo/proj.git" and dfile becomes
  // "//repo/proj" + "/...". Only the first match splits; both results are then validated, with
  // errors added to e.
  repo->Clear();
  const StrPtr git(".git");
  const char *text = dfile->Text();
  const uint32_t n = dfile->Length();
  for (uint32_t i = 0; i + git.Length() <= n; ++i) {
    if (!StrPtr(text + i, git.Length()).SameBytes(git)) continue;
    repo->Set(StrPtr(text, i + git.Length()));
    StrBuf joined(StrPtr(text, i));
    joined.AppendStr(StrPtr(text + i + git.Length(), n - i - git.Length()));
    dfile->Set(joined);
    IdentifierValidator(*repo).Check(kPathRules, e);
    IdentifierValidator(*dfile).Check(kPathRules, e);
    return;
  }
}

// The view map of view rows (VIdfile to VIvfile, the row's flag as kind).
void RowsToMap(const DbArray &rows, ViewMap *map, bool as_mapping_lines) {
  // Rows are read through the ViewRow struct; as_mapping_lines makes every line a plain mapping,
  // as changeMap rows need, while view rows keep their stored flag.
  for (int i = 0; i < rows.Count(); ++i) {
    const ViewRow *r = reinterpret_cast<const ViewRow *>(rows.Row(i));
    map->AddLine(r->VIdfile, r->VIvfile,
                 as_mapping_lines ? kMapFlagMap
                                  : static_cast<MapFlag>(r->VImapflag));
  }
}

// A one-line map from "..." to "//client/...".
void ClientRootMap(const StrPtr &client, ViewMap *map) {
  StrBuf root("//");
  root.AppendStr(client);
  root.AppendText("/...");
  map->AddLine(StrPtr("..."), root, kMapFlagMap);
}

}  // namespace

void SubstituteClientName(const StrPtr &client, ViewMap *map) {
  if (client.IsEmpty() || !map || map->Count() == 0) return;
  const StrPtr marker("%client%");
  // Replaces only the first marker; out always holds text, unchanged when the marker is absent or
  // text is shorter than it. E.g. "//%client%/lib/..." with client "ws" gives "//ws/lib/...".
  auto substitute = [&](const StrPtr &text, StrBuf *out) {
    out->Set(text);
    for (uint32_t i = 0; i + marker.Length() <= text.Length(); ++i) {
      if (StrPtr(text.Text() + i, marker.Length()).SameBytes(marker)) {
        out->Set(StrPtr(text.Text(), i));
        out->AppendStr(client);
        out->AppendStr(StrPtr(text.Text() + i + marker.Length(),
                              text.Length() - i - marker.Length()));
        return true;
      }
    }
    return false;
  };
  ViewMap replaced;
  StrBuf left, right;
  for (const ViewMapLine *l = map->Head(); l; l = l->next) {
    // The right side is rewritten only when the left side held the marker; when it did not, left
    // already holds the unchanged text.
    if (substitute(l->left.Text(), &left)) {
      substitute(l->right.Text(), &right);
    } else {
      right.Set(l->right.Text());
    }
    replaced.AddLine(left, right, static_cast<MapFlag>(l->map_flag));
  }
  replaced.ReverseLines();
  map->CopyFrom(replaced);
}

void PrefixClientRoot(const StrPtr &name, ViewMap *map) {
  if (name.IsEmpty() || !map || map->Count() == 0) return;
  ViewMap root;
  ClientRootMap(name, &root);
  // Composing with the one-line map "..." -> "//name/..." puts the client root before each right
  // side, e.g. "lib/..." becomes "//name/lib/...".
  std::unique_ptr<ViewMap> composed(map->Compose(1, root, 0, nullptr));
  map->CopyFrom(*composed);
}

void GenerateStreamViewRows(DataManager *dm, StreamDepots *depots, char kind,
                            const StrPtr &client, const StrPtr &stream,
                            const StrPtr *parent_override,
                            int64_t *cache_time, int64_t change,
                            const StrPtr *open_client, DbArray *rows, Error *e,
                            DbArray *change_rows, DbArray *type_rows,
                            int32_t *contents, DbTree *path_tree,
                            int import_plus_as_import, int use_stored_views,
                            int unlock_early, const int64_t *shelf) {
  if (change == DmvTypeChange::kNow) change = 0;
  // A stream argument that is not a depot path is not generated from: the client's stored view,
  // changeMap and type rows are loaded as they are.
  if (!IsDepotPath(stream)) {
    dm->LoadViewRows(client, rows, change_rows, type_rows, e);
    return;
  }
  ViewMap change_map;
  ViewMap type_map;
  std::unique_ptr<ViewMap> view;
  if (kind == 'c') {
    int differs = 0;
    // Client kind passes a local differs that is then dropped, and 0 for check_unloaded, so an
    // unloaded task stream is not rejected here.
    view.reset(dm->GetStreamClient(
        depots, client, stream, cache_time, change, shelf ? *shelf : 0,
        &differs, 0, open_client, e, &change_map, &type_map, contents,
        path_tree, import_plus_as_import, use_stored_views, unlock_early));
  } else {
    view.reset(dm->GetStreamBranchView(stream, parent_override, open_client,
                                       static_cast<int32_t>(change), e));
  }
  if (e->Failed()) return;
  // The change and type maps go in only when their row arrays were asked for, so ViewMapsToRows
  // fills only those.
  ViewMapsToRows(dm, view.get(), rows, change_rows ? &change_map : nullptr,
                 change_rows, type_rows ? &type_map : nullptr, type_rows);
  // For a client view the type rows come from the client's stored view instead, loaded with null
  // view and changeMap arrays.
  if (kind == 'c' && type_rows) {
    type_rows->Clear(0);
    dm->LoadViewRows(client, nullptr, nullptr, type_rows, e);
  }
}

ViewMap *DataManager::GetStreamClient(
    StreamDepots *depots, const StrPtr &client, const StrPtr &stream_text,
    int64_t *cache_time, int64_t change, int64_t shelf, int *differs,
    int check_unloaded, const StrPtr *open_client, Error *e,
    ViewMap *change_map, ViewMap *type_map, int32_t *contents_out,
    DbTree *path_tree, int import_plus_as_import, int use_stored_views,
    int unlock_early) {
  // A null differs or change_map is pointed at a local, so the rest of the method writes through
  // them unconditionally.
  int scratch_differs = 0;
  if (!differs) differs = &scratch_differs;
  *differs = 0;
  if (change == DmvTypeChange::kNow) change = 0;
  int32_t contents = 0;
  ViewMap scratch_change_map;
  if (!change_map) change_map = &scratch_change_map;
  // The components tunable gates both the stored-view lookup below and the component merge after
  // generation.
  const bool components = TunableTable::Value(kTunDmStreamComponents) != 0;

  // Counters and stream tables are read-locked together before any stream row is read.
  DbTableLocker locker(TableSet());
  locker.GetDb(kTableCounters, DbTable::kRead);
  DbTable *streams = locker.GetDb(kTableStream, DbTable::kRead);
  if (!streams || !locker.LockAll(e)) return nullptr;

  DbArray shelved(&TemplateLayout(), nullptr);
  StrBuf stream;
  int64_t effective = change;
  // A shelf supplies both the stream name and the first template, and clears the change. Otherwise
  // stream_text may name its own change, which replaces change when nonzero. An open client also
  // clears it.
  if (shelf) {
    StreamRow shelved_row;
    LoadShelvedStreamTemplate(shelf, &shelved, e, &shelved_row);
    if (e->Failed()) return nullptr;
    stream.Set(shelved_row.STstream);
    effective = 0;
  } else {
    int64_t at = 0;
    ScanStreamAtChange(&stream, &at, stream_text, e);
    if (e->Failed()) return nullptr;
    if (at != 0) effective = at;
  }
  if (open_client) effective = 0;

  StreamRow row;
  row.STstream = stream;
  const int found = streams->Get(row.Data(), e);
  if (e->Failed()) return nullptr;
  if (!found) {
    e->AddMessage(MsgServer::kDomainMissing)
        .AddArgText("Stream")
        .AddArg(stream);
    return nullptr;
  }
  // Checked only when the caller asks: the low byte of STtype marks an unloaded task stream.
  if (check_unloaded && (row.STtype & 0xFF) == streamchain::kUnloadedTask) {
    e->AddMessage(MsgViews::kClientUnloadedStream).AddArg(client).AddArg(stream);
    return nullptr;
  }

  // A view stored for the stream (at the version in effect at the change).
  if (!open_client && !shelf && use_stored_views && components) {
    StrBuf view_name(stream);
    // At a change, the stored view is looked up under the formatted change of the template version
    // in force then, followed by the stream name; with no version row the change itself is used.
    if (effective != 0) {
      DbArray version(&TemplateLayout(), nullptr);
      LoadStreamTemplate(stream, &version, effective, 0, e, 0);
      if (e->Failed()) return nullptr;
      const int64_t at =
          version.Count() ? TemplateLine(version.Row(0)).change : effective;
      view_name.Set(DmvTypeChange::Format(&at));
      view_name.AppendStr(stream);
    }
    std::unique_ptr<ViewMap> stored;
    // Up to kStoredViewLoads tries. The changeMap is emptied before each so a retry does not add
    // lines twice. An error or null map ends the call with null.
    for (int load = 0; load < kStoredViewLoads; ++load) {
      change_map->RemoveAll();
      stored.reset(
          LoadViewMap(view_name, kTableStreamview, e, change_map, nullptr));
      if (e->Failed() || !stored) return nullptr;
      if (stored->Count() > 0) break;
    }
    // The stored view is client-independent: the changeMap gets the client name and the view gets
    // the client root. Loading the client's own view here only fills type_map before the optional
    // save.
    if (stored->Count() > 0) {
      SubstituteClientName(client, change_map);
      PrefixClientRoot(client, stored.get());
      contents = ContentsOf(depots, stored.get());
      if (contents_out) *contents_out = contents;
      std::unique_ptr<ViewMap> own(LoadViewMap(client, e, nullptr, type_map));
      if (cache_time && !e->Failed()) {
        SaveRegeneratedClientView(this, depots, client, view_name, nullptr,
                                  stored.get(), change_map, type_map, contents,
                                  differs, ViewCacheMode(), cache_time, e);
      }
      return e->Failed() ? nullptr : stored.release();
    }
    // Still empty after every try: drop any changeMap lines and fall through to the cached view or
    // generation.
    change_map->RemoveAll();
  }

  // The client's own stored view while it is newer than the chain.
  bool fill_type_map = true;
  // With view cache mode 1, the client's cached view is used if it has a mapping line; an
  // exclusions-only result clears the changeMap, skips reloading type_map and goes on to
  // generation.
  if (!e->Failed() && !open_client && !shelf && ViewCacheMode() == 1) {
    std::unique_ptr<ViewMap> cached(
        CachedStreamClientView(depots, client, stream, cache_time,
                               check_unloaded, e, change_map, type_map));
    if (cached && HasMappingLine(*cached)) {
      if (contents_out) *contents_out = ContentsOf(depots, cached.get());
      return cached.release();
    }
    if (cached) {
      // Generation makes the changeMap anew.
      change_map->RemoveAll();
      fill_type_map = false;
    }
  }
  // The client's stored view is loaded only for its type map; the view itself is discarded.
  if (fill_type_map && !e->Failed()) {
    std::unique_ptr<ViewMap> own(LoadViewMap(client, e, nullptr, type_map));
  }

  // Generation from the chain.
  DbArray rows(&TemplateLayout(), nullptr);
  ViewGen gen;
  gen.SetPathTree(path_tree);
  int32_t import_type = 0;
  // Path type number of "import", given to import+ lines when import_plus_as_import is set.
  if (!e->Failed()) DmvTypeStreamPathType::Scan(&import_type, "import", e);
  streamchain::NameSet visited;
  // Starts at the effective change; a sparse share line's change specifier can move it, which
  // changes the template version that later ancestors load.
  int64_t template_change = effective;
  // Increasing index given to each changeMap line, in the order lines are added across all levels.
  int slot = 0;
  StrBuf current(stream);
  StrBuf dfile, repo, line_path;
  bool first = true;
  // Each pass handles one stream, starting at the requested one, then moves to its parent. The
  // walk ends on an error, a parent of "none", a parent equal to current under the case mode,
  // noinherit, or a loop.
  while (!e->Failed()) {
    StreamRow level;
    level.STstream = current;
    const int here = streams->Get(level.Data(), e);
    if (e->Failed()) break;
    if (!here) {
      e->AddMessage(MsgViews::kMissingInHierarchy).AddArg(current).AddArg(stream);
      break;
    }
    rows.Clear(0);
    DbArray body(&BodyLayout(), nullptr);
    // inherit starts from the stream row's STparentview and is overridden by a ParentView field in
    // an open or shelved spec body.
    int32_t inherit = level.STparentview == 1;
    // Only the first level reads the open client's or the shelf's template and body; every
    // ancestor, and a first level without either, loads its stored template at template_change.
    if (open_client && first) {
      LoadOpenStreamTemplate(open_client, current, &rows, e);
      if (!e->Failed()) ReadSpecBody('s', current, &body, e, open_client);
      if (!e->Failed()) {
        streamchain::ParentViewFromBody(this, body, &inherit, e);
      }
    } else if (!shelf || !first) {
      LoadStreamTemplate(current, &rows, template_change, effective == 0, e,
                         0);
    } else {
      rows.AppendAll(shelved, e);
      if (!e->Failed()) ReadShelvedSpecBody('s', shelf, current, &body, e);
      if (!e->Failed()) {
        streamchain::ParentViewFromBody(this, body, &inherit, e);
      }
    }
    first = false;

    // One import-ditto line anywhere in the level makes every changeMap line of that level use a
    // client path.
    bool ditto = false;
    for (int i = 0; i < rows.Count(); ++i) {
      if (TemplateLine(rows.Row(i)).path == kPathImportDitto) ditto = true;
    }
    // A stream without lines still has its recorded parent.
    StrBuf parent(level.STparent);
    for (int i = 0; i < rows.Count() && !e->Failed(); ++i) {
      const TemplateLine line(rows.Row(i));
      if (streamchain::SkippedByGenerator(line.path)) continue;
      // The last line the generator does not skip decides which parent is followed next.
      parent.Set(line.parent);
      dfile.Set(line.dfile);
      repo.Clear();
      // contents gets bit 1 for lines outside graph imports. A plain import line with a changeMap
      // whose depot is a graph depot sets bit 2 and has its repository split off dfile.
      if (line.path != kPathImport || line.cmap.IsEmpty()) {
        contents |= 1;
      } else if (depots &&
                 depots->GetDepotType(line.dfile) == StreamDepots::kGraphDepot) {
        contents |= 2;
        SplitRepoPath(&dfile, &repo, e);
        if (e->Failed()) break;
      } else {
        contents |= 1;
      }
      const int type = line.path == kPathImportPlus && import_plus_as_import
                           ? import_type
                           : line.path;
      gen.InsertPath(current, parent,
                     (line.type & 0xFF) == streamchain::kVirtualStream, type,
                     line.vfile, dfile, inherit, static_cast<int>(line.type));
      visited.Insert(current);

      const bool import_line = line.path == kPathImport ||
                               line.path == kPathImportPlus ||
                               line.path == kPathImportDitto;
      const bool sparse = streamchain::IsSparse(line.type);
      // Only import-kind or sparse lines carrying a changeMap add a changeMap line.
      if (line.cmap.IsEmpty() || !(import_line || sparse)) continue;
      // Sparse share lines map parent + "/" + vfile and resolve their change specifier into
      // template_change. Ditto levels map "//client/vfile" (client "ws" and vfile "lib/..." give
      // "//ws/lib/..."), keeping "%client%" for an empty client so SubstituteClientName can fill
      // it later. Other lines map the repository or dfile.
      if (sparse && line.path == kPathShare) {
        line_path.Set(line.parent);
        line_path.AppendText("/");
        line_path.AppendStr(line.vfile);
        ResolveChangeSpecifier(line.cmap, &template_change, e);
        IdentifierValidator(line_path).Check(kPathRules, e);
      } else if (ditto) {
        line_path.Set("//");
        line_path.AppendStr(client.IsEmpty() ? StrPtr("%client%") : client);
        line_path.AppendText("/");
        line_path.AppendStr(line.vfile);
        IdentifierValidator(line_path).Check(kPathRules, e);
      } else {
        line_path.Set(repo.Length() ? StrPtr(repo) : line.dfile);
      }
      if (e->Failed()) break;
      AddPrefixedMapLine(change_map, line_path, line.cmap, slot++);
      if (Tracing(3)) change_map->DebugDump("GetStreamClient changeMap", 0);
    }
    // Marked even without lines, so that a cycle of empty streams ends.
    visited.Insert(current);
    if (e->Failed()) break;
    if (parent.SameBytes(StrPtr("none")) ||
        CompareByCaseMode(parent.Text(), current.Text()) == 0 || !inherit) {
      break;
    }
    // A parent already seen means the chain loops; both messages name the starting stream and the
    // effective change.
    if (visited.Contains(parent)) {
      e->AddMessage(MsgViews::kHierarchyLoop);
      e->AddMessage(MsgViews::kSkippingStreamView)
          .AddArg(stream)
          .AddArg(DmvTypeChange::Format(&effective));
      break;
    }
    current.Set(parent);
  }
  if (unlock_early) locker.UnlockAll();
  if (e->Failed()) return nullptr;
  std::unique_ptr<ViewMap> view(gen.BuildClientView(client, e));
  if (e->Failed() || !view) return nullptr;

  // Open-client and shelved views with components on are rebuilt through rows. The client root is
  // composed in, and DmCvByPathTree merges the component streams into the view and changeMap rows.
  // The maps are then rebuilt: changeMap rows as plain mappings, view rows with their flags.
  if ((open_client || shelf) && components) {
    if (!client.IsEmpty()) {
      ViewMap root;
      ClientRootMap(client, &root);
      view.reset(view->Compose(1, root, 1, nullptr));
    }
    DbArray view_rows(&ViewRow::Layout(), nullptr);
    DbArray change_rows(&ViewRow::Layout(), nullptr);
    ViewMapsToRows(this, view.get(), &view_rows, change_map, &change_rows,
                   nullptr, nullptr);
    DmCvByPathTree(this, stream, open_client, shelf, &view_rows, &change_rows,
                   e);
    change_map->RemoveAll();
    RowsToMap(change_rows, change_map, true);
    view = std::make_unique<ViewMap>();
    RowsToMap(view_rows, view.get(), false);
    // An empty merged view or an empty client skips substitution, the root prefix and the save.
    if (view->Count() > 0 && !client.IsEmpty()) {
      SubstituteClientName(client, change_map);
      PrefixClientRoot(client, view.get());
      if (cache_time && !e->Failed()) {
        SaveRegeneratedClientView(this, depots, client, stream, open_client,
                                  view.get(), change_map, type_map, contents,
                                  differs, ViewCacheMode(), cache_time, e);
      }
    }
  } else if (!open_client && !shelf && cache_time) {
    SaveRegeneratedClientView(this, depots, client, stream, nullptr, view.get(),
                              change_map, type_map, contents, differs,
                              ViewCacheMode(), cache_time, e);
  }
  if (contents_out) *contents_out = contents;
  return e->Failed() ? nullptr : view.release();
}
