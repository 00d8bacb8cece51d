/*
 * Carries out the trigger and connector-server upgrade steps. The two trigger steps share
 * RewriteTriggers, which locks "db.trigger" for writing, copies every row into a DbArray, then
 * passes each copy to a row rewriter and puts it back, so no row is written while the scan runs.
 * MoveUpdateCachedRepos192 reads "db.server" through a pipe and uses PutRepoRows to write one
 * "db.svrview" row per list item. It queues each server whose list moved and puts those emptied
 * rows back only after the read has ended.
 */
#include "upgrade/triggersteps.h"

#include <cstring>
#include <memory>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbcursor.h"
#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "foundation/error.h"
#include "foundation/identifiervalidator.h"
#include "foundation/strbuf.h"
#include "schema/layouts.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "server/rowconverters.h"
#include "upgrade/steptables.h"

namespace {

// Only servers whose SVtype equals kConnectorServer have their lists moved; kRepoView is the
// SFtype that every new "db.svrview" row carries.
constexpr int kConnectorServer = 5;
constexpr int kRepoView = 4;
// Paths with wildcards; a leading "-" and numeric names allowed.
constexpr int kRepoPathRules = IdentifierValidator::kPaths |
                               IdentifierValidator::kWildcards |
                               IdentifierValidator::kDashAndNumeric;

// Reads every trigger row, lets rewrite change each, and puts it back. The
// key (TRseq) never changes, so the put replaces the row in one operation:
// a failed put leaves the row as it was.
void RewriteTriggers(DataManager *dm, void (*rewrite)(char *row), Error *e) {
  DbTableLocker locker(dm->TableSet());
  DbTable *trigger = locker.GetDb(kTableTrigger, DbTable::kWrite);
  if (!trigger || !locker.LockAll(e)) return;

  // All rows are gathered before any put, and the cursor's scope closes before the first write. A
  // failed Put into the array ends the step with nothing written.
  DbArray rows(&DbTriggerRecordIo, nullptr);
  {
    StepRow row(DbTriggerRecordIo);
    DbCursor cursor(trigger);
    while (!e->Failed() && trigger->Scan(&cursor, row.Data(), e)) {
      if (!rows.Put(row.Data(), e)) return;
    }
  }
  // Because the condition checks e, the first failed put stops the loop, and every later row keeps
  // its old value.
  for (int i = 0; i < rows.Count() && !e->Failed(); ++i) {
    rewrite(rows.Row(i));
    StepPut(trigger, rows.Row(i), e);
  }
}

const StepColumn &Tfile() {
  static const StepColumn c(DbTriggerRecordIo, "TRtfile");
  return c;
}

const StepColumn &Action() {
  static const StepColumn c(DbTriggerRecordIo, "TRaction");
  return c;
}

// Every row gets an empty TRtfile, whatever it held before.
void EmptyTfile(char *row) { Tfile().SetText(row, StrPtr("")); }

void AddNamespace(char *row) {
  if (!TriggerRowHasTfile(row)) return;
  const StepColumn &action = Action();
  StrBuf text(action.Text(row));
  // An action that already contains "namespc " anywhere is left alone, so running the step a
  // second time appends nothing.
  if (std::strstr(text.Text(), "namespc ")) return;
  text.AppendText(" namespc ExampleInc");
  action.SetText(row, text);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Puts one "db.svrview" row per item of server's list; false at the first
// failure, with its reason in *e.
bool PutRepoRows(DbTable *svrview, const ServerRow &server, Error *e) {
  static const StepColumn sf_id(DbSvrviewRecordIo, "SFid"),
      sf_type(DbSvrviewRecordIo, "SFtype"), sf_seq(DbSvrviewRecordIo, "SFseq"),
      sf_mapflag(DbSvrviewRecordIo, "SFmapflag"),
      sf_vfile(DbSvrviewRecordIo, "SFvfile");
  const StrPtr &list = server.SVexternalAddress;
  const char *text = list.Text();
  const uint32_t n = list.Length();
  // A single comma anywhere makes the whole list comma-separated. For example, "//a/..., //b/..."
  // gives "//a/..." and "//b/..." after trimming. Without a comma, only spaces split, so tabs stay
  // inside items.
  const bool commas = std::memchr(text, ',', n) != nullptr;
  const char sep = commas ? ',' : ' ';

  StepRow row(DbSvrviewRecordIo);
  int seq = 0;
  uint32_t at = 0;
  // Runs of separators collapse, because at skips all of them. For example, "x,,y" gives two
  // items, x with SFseq 0 and y with SFseq 1.
  while (at < n) {
    uint32_t end = at;
    while (end < n && text[end] != sep) ++end;
    uint32_t from = at, to = end;
    if (commas) {
      while (from < to && IsBlank(text[from])) ++from;
      while (to > from && IsBlank(text[to - 1])) --to;
    }
    StrBuf item;
    item.AppendBytes(text + from, to - from);
    // Each item is checked before its row is written. When one fails, the function returns false,
    // and rows already written for this server's earlier items stay in place.
    IdentifierValidator(item).Check(kRepoPathRules, e);
    if (e->Failed()) return false;
    sf_id.SetText(row.Data(), server.SVid);
    sf_type.SetInt(row.Data(), kRepoView);
    sf_seq.SetInt(row.Data(), seq++);
    sf_mapflag.SetInt(row.Data(), 0);
    sf_vfile.SetText(row.Data(), item);
    StepPut(svrview, row.Data(), e);
    if (e->Failed()) return false;
    at = end;
    while (at < n && text[at] == sep) ++at;
  }
  return true;
}

}  // namespace

void NormalizeTriggerFields182(DataManager *dm, ServerEnvironment *,
                               ServerLocks *, Error *e) {
  RewriteTriggers(dm, EmptyTfile, e);
}

void AddDbTriggerExtNs(DataManager *dm, ServerEnvironment *, ServerLocks *,
                       Error *e) {
  RewriteTriggers(dm, AddNamespace, e);
}

void MoveUpdateCachedRepos192(DataManager *dm, ServerEnvironment *,
                              ServerLocks *, Error *e) {
  DbTableLocker locker(dm->TableSet());
  DbTable *server = locker.GetDb(kTableServer, DbTable::kWrite);
  DbTable *svrview = locker.GetDb(kTableSvrview, DbTable::kWrite);
  // The server table is taken twice, writable for the later puts and as a read pipe that yields
  // the rows, and LockAll locks both together.
  DbPipeDb servers(&locker, kTableServer, DbTable::kRead, 0);
  if (!server || !svrview || !servers.Record() || !locker.LockAll(e)) return;

  DbArray moved(&ServerRow::Layout(), nullptr);
  ServerRow row;
  while (!e->Failed() && servers.Get(row.Data(), e)) {
    if (row.SVtype != kConnectorServer || row.SVexternalAddress.IsEmpty()) {
      continue;
    }
    // The list is cleared only after all of its view rows are in. The row is then queued rather
    // than put, so "db.server" is not written while the pipe reads it.
    if (!PutRepoRows(svrview, row, e)) break;
    row.SVexternalAddress.Clear();
    if (!moved.Put(row.Data(), e)) break;
  }
  // The loop runs only while e holds no failure, so after any failure no "db.server" row is
  // rewritten.
  for (int i = 0; i < moved.Count() && !e->Failed(); ++i) {
    StepPut(server, moved.Row(i), e);
  }
}
