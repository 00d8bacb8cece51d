// The data manager's look-ups in "db.server" that the server environment
// uses to find this server's commit and edge servers.
#include <set>
#include <string>

#include "db/datamanager.h"
#include "db/dbpipe.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "foundation/error.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"

namespace {

constexpr int kServerTable = 9;  // "db.server"

// Accepts the servers whose services hold distributed-master.
class DmaCommitServerSelector : public DbPipeSelector {
 public:
  int Accept(const char *row) override {
    const ServerRow *server = reinterpret_cast<const ServerRow *>(row);
    return (server->SVservices & 0x2000) ? 1 : 0;
  }
};

}  // namespace

int DataManager::FindCommitServer(ServerRow *row, Error *e) {
  DbTableLocker locker(TableSet());
  DbPipeDb *scan = new DbPipeDb(&locker, kServerTable, DbTable::kRead, 0);
  DbPipeSelect select(scan, new DmaCommitServerSelector);
  if (!locker.LockAll(e)) return 0;
  return select.Get(row->Data(), e) == 1 && !e->Failed() ? 1 : 0;
}

int DataManager::FindEdgeServer(const StrPtr &server_id, ServerRow *row,
                                Error *e) {
  DmvTypeServerID::Scan(&row->SVid, server_id, e);
  if (e->Failed()) return 0;

  DbTableLocker locker(TableSet());
  DbTable *table = locker.GetDb(kServerTable, DbTable::kRead);
  if (!table || !locker.LockAll(e)) return 0;

  // A chain that comes back to a server already passed would be followed
  // for ever: it names no edge server.
  std::set<std::string> seen;
  while (!e->Failed()) {
    if (!seen.insert(std::string(row->SVid.Text(), row->SVid.Length()))
             .second) {
      return 0;
    }
    if (table->Get(row->Data(), e) != 1 || e->Failed()) return 0;
    if (row->SVservices & 0x1000) return 1;
    if ((row->SVservices & 0x2000) || row->SVrplFrom.Length() == 0) return 0;
    StrBuf next(row->SVrplFrom);
    row->SVid = next;
  }
  return 0;
}
