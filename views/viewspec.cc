/*
 * Gathers one stream's path lines into a spec and prints its trace. The first line appended names
 * the spec, and Dump shows the paths, each line with its type label and the root path map, then,
 * with full set, the type, ignore and remap maps.
 */
#include "views/viewspec.h"

#include "foundation/tunabletable.h"
#include "views/streampathtype.h"

// Later lines do not rename the spec, so a spec takes the name and virtual flag of its first line
// only.
void ViewSpec::AddLine(std::unique_ptr<ViewSpecLine> line) {
  if (lines.empty()) {
    name = line->stream;
    is_virtual = line->is_virtual != 0;
  }
  lines.push_back(std::move(line));
}

namespace {

// An empty map prints only the given one-line text instead of a titled dump.
void DumpMap(const ViewMap &map, const char *title, const char *empty) {
  if (map.Count() == 0) {
    TunableTable::DebugPrint("%s", empty);
    return;
  }
  map.DebugDump(title, 1);
}

}  // namespace

void ViewSpec::Dump(const char *title, int full) const {
  TunableTable::DebugPrint("%s: %s spec  %d lines\n", title,
                           is_virtual ? "virtual" : "stream",
                           static_cast<int>(lines.size()));
  TunableTable::DebugPrint("      submit path '%s', donor path '%s'\n",
                           submitPath.Text(), donorPath.Text());
  TunableTable::DebugPrint("      target path '%s', parent '%s'\n",
                           targetPath.Text(), parent.Text());
  TunableTable::DebugPrint("spec lines\n");
  for (const auto &line : lines) {
    TunableTable::DebugPrint("\t %-2s   %s --> %s \n",
                             StreamPathType::Of(line->type).label,
                             line->path.Text(), line->target.Text());
  }
  rootPathMap->DebugDump("root path", 1);
  if (!full) return;
  DumpMap(*typeMap, "type map", "    type map empty\n");
  DumpMap(*ignoreMap, "ignore map", "    ignore map empty\n");
  DumpMap(*remapMap, "remap map", "    remap map empty\n");
}
