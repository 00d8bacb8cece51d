// Component streams: the readonly, writeall and writeimport+ lines of a
// stream chain place other streams' stored views into folders of the
// workspace.
#include <memory>
#include <vector>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbrecordio.h"
#include "db/dmvtype.h"
#include "foundation/viewmap.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "server/clientviews.h"
#include "views/msgviews.h"
#include "views/streamchain.h"
#include "views/streamclientview.h"
#include "views/streampathtype.h"

using streamchain::TemplateLine;

namespace {

const DbRecord &TemplateLayout() {
  return *GetDbTableList()[kTableTemplate].recordIo;
}

const ViewRow &AsView(const char *row) {
  return *reinterpret_cast<const ViewRow *>(row);
}

// "//%client%/" inside a component's changeMap text: the folder F and "/"
// go in after it, so the line lands where the component is placed.
void InsertFolder(const StrPtr &text, const StrPtr &folder, bool at_start_only,
                  StrBuf *out) {
  // Without a marker, out is a plain copy of text. With at_start_only, a marker is accepted only
  // at position 0, so "//%client%/a/..." in folder "lib" becomes "//%client%/lib/a/...".
  const StrPtr marker("//%client%/");
  out->Set(text);
  const uint32_t n = text.Length();
  for (uint32_t i = 0; i + marker.Length() <= n; ++i) {
    if (StrPtr(text.Text() + i, marker.Length()).SameBytes(marker)) {
      const uint32_t after = i + marker.Length();
      out->Set(StrPtr(text.Text(), after));
      out->AppendStr(folder);
      out->AppendText("/");
      out->AppendStr(StrPtr(text.Text() + after, n - after));
      return;
    }
    if (at_start_only) return;
  }
}

// The workspace path of a component line placed in folder.
void InFolder(const StrPtr &folder, const StrPtr &vfile, StrBuf *out) {
  // An empty folder leaves vfile unchanged; folder "lib" with "x/..." gives "lib/x/...".
  out->Set(folder);
  if (!folder.IsEmpty()) out->AppendText("/");
  out->AppendStr(vfile);
}

}  // namespace

// Collects the component lines of the chain's templates, then places each component's stored view
// inside its folder and builds the matching change-map lines. The results replace view_rows and
// change_rows when the view is non-empty. Returns 1 on success and 0 on error; an absent or
// deleted template also returns 0, with no message added.
int DmCvByPathTree(DataManager *dm, const StrPtr &stream,
                   const StrPtr *open_client, int64_t shelf,
                   DbArray *view_rows, DbArray *change_rows, Error *e) {
  ViewMap view;
  streamchain::NameSet known;
  for (int i = 0; i < view_rows->Count(); ++i) {
    const ViewRow &r = AsView(view_rows->Row(i));
    view.AddLine(r.VIdfile, r.VIvfile, static_cast<MapFlag>(r.VImapflag));
    // known holds the depot paths already mapped, so a later component line for the same path is
    // turned into a ditto line.
    known.Insert(r.VIdfile);
  }

  // The component lines of the chain, each component once.
  DbArray components(&TemplateLayout(), nullptr);
  streamchain::NameSet seen;
  streamchain::NameSet walked;
  StrBuf current(stream);
  int64_t template_change = 0;
  for (bool first = true;; first = false) {
    // A stream met twice on the walk up is a parent cycle.
    if (!walked.Insert(current)) {
      e->AddMessage(MsgViews::kHierarchyLoop);
      return 0;
    }
    DbArray rows(&TemplateLayout(), nullptr);
    // Only the first stream's template may come from the open client or the shelf; ancestors
    // always read the submitted template at template_change.
    if (open_client && first) {
      dm->LoadOpenStreamTemplate(open_client, current, &rows, e);
    } else if (!shelf || !first) {
      dm->LoadStreamTemplate(current, &rows, template_change, 0, e, 0);
    } else {
      dm->LoadShelvedStreamTemplate(shelf, &rows, e, nullptr);
    }
    if (e->Failed() || rows.Count() == 0 ||
        streamchain::IsDeletedVersion(TemplateLine(rows.Row(0)).type)) {
      return 0;
    }
    StreamRow row;
    if (!dm->GetStreamRecord(current, &row, 2, e) || e->Failed()) return 0;
    StrBuf parent(row.STparent);
    for (int i = 0; i < rows.Count(); ++i) {
      const TemplateLine line(rows.Row(i));
      // Each template line's parent overrides STparent, so the last row's parent decides the next
      // stream.
      parent.Set(line.parent);
      // A sparse share line resolves its change into template_change, which is used for the
      // ancestors' templates read after it.
      if (line.path == kPathShare && streamchain::IsSparse(line.type)) {
        dm->ResolveChangeSpecifier(line.cmap, &template_change, e);
        if (e->Failed()) return 0;
      }
      // seen keeps only the first line for each component, and the walk goes from the stream
      // upward, so a nearer stream's line wins.
      if (streamchain::IsComponent(line.path) && seen.Insert(line.dfile)) {
        if (!components.Put(rows.Row(i), e)) return 0;
      }
    }
    if (parent.SameBytes(StrPtr("none")) || row.STparentview != 1) break;
    current.Set(parent);
  }

  ViewMap result_changes;
  StrBuf vfile, dfile, placed, prefixed;
  for (int c = 0; c < components.Count() && !e->Failed(); ++c) {
    const TemplateLine x(components.Row(c));
    const StrPtr component = streamchain::WithoutDots(x.dfile);
    const StrPtr folder = streamchain::WithoutDots(x.vfile);
    StrBuf view_name(component);
    // A pinned component reads the view stored under its name prefixed by a change. That change is
    // the one of the template version found at the resolved change, or the resolved change itself
    // when no version is found.
    const bool pinned = !x.cmap.IsEmpty();
    if (pinned) {
      int64_t at = 0;
      dm->ResolveChangeSpecifier(x.cmap, &at, e);
      DbArray version(&TemplateLayout(), nullptr);
      if (!e->Failed()) dm->LoadStreamTemplate(component, &version, at, 0, e, 0);
      if (e->Failed()) break;
      if (version.Count()) at = TemplateLine(version.Row(0)).change;
      view_name.Set(DmvTypeChange::Format(&at));
      view_name.AppendStr(component);
    }
    DbArray lines(&ViewRow::Layout(), nullptr);
    DbArray changes(&ViewRow::Layout(), nullptr);
    DbArray paths(GetDbTableList()[kTableStreamviewx].recordIo, nullptr);
    if (!dm->LoadStreamViewWithPaths(view_name, &lines, &changes, &paths, e) ||
        e->Failed()) {
      break;
    }

    streamchain::NameSet change_dfiles;
    streamchain::NameSet change_vfiles;
    ViewMap rewritten;
    // The component's change-map lines are moved into the folder: the marker is replaced anywhere
    // in the workspace side but only at the start of the depot side.
    for (int i = 0; i < changes.Count(); ++i) {
      const ViewRow &r = AsView(changes.Row(i));
      change_dfiles.Insert(r.VIdfile);
      change_vfiles.Insert(r.VIvfile);
      InsertFolder(r.VIvfile, folder, false, &vfile);
      InsertFolder(r.VIdfile, folder, true, &dfile);
      rewritten.AddLine(dfile, vfile, static_cast<MapFlag>(r.VImapflag));
    }
    for (int i = 0; i < lines.Count(); ++i) {
      const ViewRow &l = AsView(lines.Row(i));
      if (l.VIdfile.SameBytes(StrPtr("..."))) continue;
      MapFlag flag = static_cast<MapFlag>(l.VImapflag);
      if (known.Contains(l.VIdfile)) {
        flag = kMapFlagDitto;
      } else if (flag != kMapFlagDitto) {
        known.Insert(l.VIdfile);
      }
      InFolder(folder, l.VIvfile, &placed);
      view.AddLine(l.VIdfile, placed, flag);
      // Each line of a pinned component not already covered by its own change map gets a change
      // line: the pin text followed by the depot path.
      if (!pinned) continue;
      prefixed.Set("//%client%/");
      prefixed.AppendStr(l.VIvfile);
      const bool covered = change_vfiles.Contains(l.VIvfile) ||
                           change_dfiles.Contains(l.VIdfile) ||
                           change_dfiles.Contains(prefixed);
      if (covered) continue;
      prefixed.Set(x.cmap);
      prefixed.AppendStr(l.VIdfile);
      result_changes.AddLine(l.VIdfile, prefixed, flag);
    }
    std::vector<const ViewMapLine *> ordered;
    for (const ViewMapLine *l = rewritten.Head(); l; l = l->next) {
      ordered.push_back(l);
    }
    // The rewritten change lines go in reverse order, last line first.
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
      result_changes.AddLine((*it)->left.Text(), (*it)->right.Text(),
                             static_cast<MapFlag>((*it)->map_flag));
    }
  }

  // The caller's own change rows follow all the component change lines.
  for (int i = 0; i < change_rows->Count(); ++i) {
    const ViewRow &r = AsView(change_rows->Row(i));
    result_changes.AddLine(r.VIdfile, r.VIvfile,
                           static_cast<MapFlag>(r.VImapflag));
  }
  if (view.Count() > 0) {
    view_rows->Clear(0);
    change_rows->Clear(0);
    ViewMapsToRows(dm, &view, view_rows, &result_changes, change_rows, nullptr,
                   nullptr);
  }
  return e->Failed() ? 0 : 1;
}
