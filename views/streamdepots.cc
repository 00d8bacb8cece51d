/*
 * Reports whether a view map's depot sides fall in graph depots, elsewhere, or both. The lines are
 * copied into a vector so they are visited from the last line back, and the walk stops once both
 * flags are set.
 */
#include "views/streamdepots.h"

#include <vector>

#include "foundation/viewmap.h"

void FindGraphDepotLines(StreamDepots *depots, ViewMap *map, int *in_graph,
                         int *elsewhere, StrBuf *first_graph) {
  *in_graph = 0;
  *elsewhere = 0;
  if (first_graph) first_graph->Clear();
  std::vector<const ViewMapLine *> lines;
  for (const ViewMapLine *l = map->Head(); l; l = l->next) lines.push_back(l);
  for (auto it = lines.rbegin(); it != lines.rend() && !(*in_graph && *elsewhere);
       ++it) {
    const StrPtr &pattern = (*it)->left.Text();
    if (depots->GetDepotType(pattern) == StreamDepots::kGraphDepot) {
      if (!*in_graph && first_graph) first_graph->Set(pattern);
      *in_graph = 1;
    } else {
      *elsewhere = 1;
    }
  }
}
