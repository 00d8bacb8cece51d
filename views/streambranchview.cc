// The data manager's branch view of a stream: its own paths mapped to the
// paths it integrates with in its parent.
#include <memory>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "foundation/viewmap.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "server/msgserver.h"
#include "views/msgviews.h"
#include "views/streamchain.h"
#include "views/streampathtype.h"
#include "views/viewgen.h"

using streamchain::TemplateLine;

namespace {

// A walk longer than this is taken for a cycle of parents.
constexpr int kMaxSteps = 1000;

// Copies both to StrBufs to get NUL-terminated text, then compares them under the server's case
// mode.
bool SameStream(const StrPtr &a, const StrPtr &b) {
  return CompareByCaseMode(StrBuf(a).Text(), StrBuf(b).Text()) == 0;
}

}  // namespace

ViewMap *DataManager::GetStreamBranchView(const StrPtr &stream,
                                          const StrPtr *parent_override,
                                          const StrPtr *open_client,
                                          int keep_all, Error *e) {
  // The stream table is held for reading through locker for the whole walk.
  DbTableLocker locker(TableSet());
  DbTable *streams = locker.GetDb(kTableStream, DbTable::kRead);
  if (!streams || !locker.LockAll(e)) return nullptr;
  DbArray rows(GetDbTableList()[kTableTemplate].recordIo, nullptr);
  ViewGen gen;
  int32_t import_type = 0;
  // The "import" type value is scanned once and used for every import-plus line below.
  if (!e->Failed()) DmvTypeStreamPathType::Scan(&import_type, "import", e);

  StrBuf current(stream);
  int64_t template_change = 0;
  int steps = 0;
  int override_seen = 0;
  int32_t inherit = 1;
  // Walks from stream up through its parents, adding each level's template lines to gen. It stops
  // at a parent of "none", a self-parent, a level that does not inherit, an error or the step
  // limit.
  while (!e->Failed()) {
    StreamRow row;
    row.STstream = current;
    const int found = streams->Get(row.Data(), e);
    if (e->Failed()) break;
    if (!found) {
      streamchain::ReportMissingStream(steps, current, stream, e);
      break;
    }
    // Only the low byte of STtype holds the stream type.
    if ((row.STtype & 0xFF) == streamchain::kUnloadedTask) {
      e->AddMessage(MsgViews::kDomainUnloaded)
          .AddArgText("Stream")
          .AddArg(current);
      break;
    }
    // The parent override and the no-parent check apply only to the starting stream.
    if (steps == 0) {
      if (parent_override) {
        row.STparent = *parent_override;
      } else if (row.STparent.SameBytes(StrPtr("none"))) {
        e->AddMessage(MsgViews::kStreamNoParent).AddArg(stream);
        break;
      }
    }
    // Counts the levels whose name matches the override. If none is met while inheriting, the
    // check after the loop reports the parent as missing.
    if (parent_override && SameStream(current, *parent_override)) {
      ++override_seen;
    }
    const StrBuf parent(row.STparent);

    rows.Clear(0);
    // Only the first level of an open client reads its opened template and takes inheritance from
    // the spec body. Every other level reads the stored template and the row's parentview field.
    if (open_client && steps == 0) {
      LoadOpenStreamTemplate(open_client, current, &rows, e);
      DbArray body(GetDbTableList()[kTableBodtext].recordIo, nullptr);
      if (!e->Failed()) ReadSpecBody('s', current, &body, e, open_client);
      if (!e->Failed()) {
        streamchain::ParentViewFromBody(this, body, &inherit, e);
      }
    } else {
      LoadStreamTemplate(current, &rows, template_change, 1, e, 0);
      inherit = row.STparentview == 1;
    }
    // A change found on one level applies only to the next level's template load, so it is reset
    // once used.
    template_change = 0;

    for (int i = 0; i < rows.Count() && !e->Failed(); ++i) {
      const TemplateLine line(rows.Row(i));
      if (streamchain::SkippedByGenerator(line.path)) continue;
      // Import-plus lines are inserted with the plain import type.
      const int type = line.path == kPathImportPlus ? import_type : line.path;
      gen.InsertPath(current, parent,
                     (line.type & 0xFF) == streamchain::kVirtualStream, type,
                     line.vfile, line.dfile, inherit,
                     static_cast<int>(line.type));
      // A sparse share line gives the change at which the parent's template is read. With an
      // override, this holds only when the line's parent is that override.
      if (streamchain::IsSparse(line.type) && line.path == kPathShare &&
          (!parent_override || SameStream(line.parent, *parent_override))) {
        ResolveChangeSpecifier(line.cmap, &template_change, e);
      }
    }
    // The 1001st step reports a hierarchy loop instead of walking on.
    if (++steps > kMaxSteps) {
      e->AddMessage(MsgViews::kHierarchyLoop);
      break;
    }
    if (parent.SameBytes(StrPtr("none")) || SameStream(parent, current) ||
        !inherit || e->Failed()) {
      break;
    }
    current.Set(parent);
  }
  // Reported only when inheritance ran to the end of the walk without meeting the override.
  if (!e->Failed() && !override_seen && inherit && parent_override) {
    e->AddMessage(MsgServer::kDomainMissing)
        .AddArgText("Parent")
        .AddArg(*parent_override);
  }
  if (e->Failed()) return nullptr;
  std::unique_ptr<ViewMap> view(gen.BuildBranchView(e, keep_all));
  // The map is released to the caller only on success. On failure, unique_ptr deletes it.
  return e->Failed() ? nullptr : view.release();
}
