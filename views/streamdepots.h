// StreamDepots: what the stream-view code needs to know of a server's
// depots and of the server itself. The depot map (depot/) sits above
// this layer and implements it; tests may hand in their own.
//
// Ownership: the stream-view operations borrow it for one call. Thread
// rules: the thread of the data manager.
#ifndef QF_VIEWS_STREAMDEPOTS_H_
#define QF_VIEWS_STREAMDEPOTS_H_

#include "foundation/strbuf.h"

class ServerEnvironment;
class ViewMap;

class StreamDepots {
 public:
  // The depot type (DPtype) of a graph depot.
  static constexpr int kGraphDepot = 7;

  StreamDepots() = default;
  StreamDepots(const StreamDepots &) = delete;
  StreamDepots &operator=(const StreamDepots &) = delete;
  virtual ~StreamDepots() = default;

  // The type of the depot holding path; 0 (local) for a path in no depot.
  virtual int GetDepotType(const StrPtr &path) = 0;
  // The server environment, whose server_id names this server; may be null.
  virtual ServerEnvironment *Environment() = 0;
};

// Walks map's lines from the first until both flags are set: a line whose
// left side lies in a graph depot sets *in_graph (the first such pattern
// goes to *first_graph when given), any other sets *elsewhere.
void FindGraphDepotLines(StreamDepots *depots, ViewMap *map, int *in_graph,
                         int *elsewhere, StrBuf *first_graph);

#endif  // QF_VIEWS_STREAMDEPOTS_H_
