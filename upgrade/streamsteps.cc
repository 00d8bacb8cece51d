#include "upgrade/streamsteps.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbpipe.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dbtree.h"
#include "db/msgdb.h"
#include "db/msgdbtable.h"
#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/strbuf.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "depot/depotmap.h"
#include "server/specform.h"
#include "server/spectype.h"
#include "upgrade/steptables.h"
#include "views/columnrow.h"
#include "views/streamclientview.h"
#include "views/streampathrecord.h"

namespace {

constexpr int kBatch = 1000;
constexpr int kStreamSpecType = 21;
// Bits 0xF00 of TVtype holding this value mark a deleted stream version.
constexpr int64_t kDeletedVersion = 0x100;
const StrPtr kNoStream("none");

const DbRecord &LayoutOf(int table) {
  return *GetDbTableList()[table].recordIo;
}

void ReportAndClear(Error *e) {
  ProcessErrorReporter().ReportError(*e, 3);
  e->Reset();
}

// The rows, changeMap rows and path records of one generated view.
struct GeneratedView {
  GeneratedView()
      : rows(&ViewRow::Layout(), nullptr),
        changes(&ViewRow::Layout(), nullptr) {}
  DbArray rows;
  DbArray changes;
  std::unique_ptr<DbTree> paths;
};

enum StoreResult { kStored, kNotGenerated, kNotStored, kTableFailed };

// Whether a failed put was refused for the row it was given (a key too long
// for the table, a value its column cannot hold): that is one stream's data.
// Any other failure is the table's own (a damaged or unwritable file), and
// every later stream would meet it too.
bool RowRefused(const Error &e) {
  return e.HasMessage(MsgDbTable::kKeyTooLong) ||
         e.HasMessage(MsgDb::kIntVHighBit);
}

// Generates stream's view at change and stores it. A failed generation is
// reported and cleared; a failed store leaves its reason in *e, and tells
// whether the row or the table failed.
StoreResult StoreViewAt(DataManager *dm, DepotMap *depots, const StrPtr &stream,
                        int64_t change, GeneratedView *view, Error *e) {
  view->rows.Clear(0);
  view->changes.Clear(0);
  view->paths.reset(StreamPathRecord::NewTree());
  GenerateStreamViewRows(dm, depots, 'c', StrPtr(""), stream, nullptr, nullptr,
                         change, nullptr, &view->rows, e, &view->changes,
                         nullptr, nullptr, view->paths.get(), 0, 0, 0, nullptr);
  if (e->Failed()) {
    ReportAndClear(e);
    return kNotGenerated;
  }
  dm->PutStreamViewPaths(stream, &view->rows, &view->changes, nullptr,
                         view->paths.get(), change, e);
  if (!e->Failed()) {
    dm->PutStreamViewRows(stream, &view->rows, &view->changes, change, e);
  }
  if (!e->Failed()) return kStored;
  return RowRefused(*e) ? kNotStored : kTableFailed;
}

// The changes at which stream's template took a new version, in key order,
// leaving out deleted versions.
std::vector<int64_t> TemplateChanges(DbPipe *templates, const StrPtr &stream,
                                     Error *e) {
  const DbRecord &layout = LayoutOf(kTableTemplate);
  ColumnRow key(&layout);
  key.SetText("TVname", stream);
  templates->Probe(key.Row());
  ColumnRow row(&layout);
  std::vector<int64_t> changes;
  int64_t previous = 0;
  while (templates->Get(row.Row(), e)) {
    const int64_t change = row.Num("TVchange");
    if (change == previous) continue;
    previous = change;
    if ((row.Num("TVtype") & 0xF00) == kDeletedVersion) continue;
    changes.push_back(change);
  }
  return changes;
}

// Whether a relation names (on either side) a stream other than "none"
// that db.stream lacks.
bool NamesAMissingStream(DbTable *streams, const char *relation, Error *e) {
  const DbRecord &layout = LayoutOf(kTableStreamrelation);
  for (const char *column : {"SOindep", "SOdep"}) {
    const StrPtr name = columnrow::Text(layout, relation, column);
    if (name.SameBytes(kNoStream)) continue;
    StreamRow row;
    row.STstream.Set(name);
    const int found = streams->Get(row.Data(), e);
    if (e->Failed()) return false;
    if (!found) return true;
  }
  return false;
}

void RemoveStaleRelations(DataManager *dm, Error *e) {
  const DbRecord &layout = LayoutOf(kTableStreamrelation);
  DbArray stale(&layout, nullptr);
  {
    DbTableLocker locker(dm->TableSet());
    DbPipeDb relations(&locker, kTableStreamrelation, DbTable::kPeek, 0);
    DbTable *streams = locker.GetDb(kTableStream, DbTable::kPeek);
    if (!relations.Record() || !streams || !locker.LockAll(e)) return;
    StepRow row(layout);
    while (!e->Failed() && relations.Get(row.Data(), e)) {
      if (NamesAMissingStream(streams, row.Data(), e) && !e->Failed()) {
        if (!stale.Put(row.Data(), e)) return;
      }
    }
    if (e->Failed()) return;
  }
  if (stale.Count() == 0) return;
  DbTableLocker locker(dm->TableSet());
  DbTable *relations = locker.GetDb(kTableStreamrelation, DbTable::kWrite);
  DbTable *streams = locker.GetDb(kTableStream, DbTable::kRead);
  if (!relations || !streams || !locker.LockAll(e)) return;
  for (int i = 0; i < stale.Count() && !e->Failed(); ++i) {
    if (NamesAMissingStream(streams, stale.Row(i), e) && !e->Failed()) {
      relations->Delete(stale.Row(i), e);
    }
  }
}

// Whether a field's code lies in [low, high]; codes of 0 never do.
bool InRange(int32_t code, int32_t low, int32_t high) {
  return code != 0 && code >= low && code <= high;
}

}  // namespace

void PopulateStreamRelationTable(DataManager *dm, ServerEnvironment *,
                                 ServerLocks *, Error *e) {
  DbTableLocker reader(dm->TableSet());
  DbPipeDb streams(&reader, kTableStream, DbTable::kPeek, 0);
  if (!streams.Record() || !reader.LockAll(e)) return;
  auto writer = std::make_unique<DbTableLocker>(dm->TableSet());
  DbTable *relations = writer->GetDb(kTableStreamrelation, DbTable::kWrite);
  if (!relations || !writer->LockAll(e)) return;

  ColumnRow relation(&LayoutOf(kTableStreamrelation));
  StreamRow stream;
  int put = 0;
  while (!e->Failed() && streams.Get(stream.Data(), e)) {
    relation.SetText("SOindep", stream.STparent);
    relation.SetText("SOdep", stream.STstream);
    relation.SetNum("SOtype", 0);
    relation.SetNum("SOpv", stream.STparentview);
    StepPut(relations, relation.Row(), e);
    if (e->Failed()) return;
    if (++put % kBatch == 0) {
      // Others may write the relations between stretches.
      writer.reset();
      writer = std::make_unique<DbTableLocker>(dm->TableSet());
      relations = writer->GetDb(kTableStreamrelation, DbTable::kWrite);
      if (!relations || !writer->LockAll(e)) return;
    }
  }
}

void RunStreamQWorker(DataManager *dm, ServerEnvironment *env, ServerLocks *,
                      Error *e) {
  {
    DbTableLocker locker(dm->TableSet());
    DbPipeDb streams(&locker, kTableStream, DbTable::kPeek, 0);
    if (!streams.Record() || !locker.LockAll(e)) return;
    StreamRow stream;
    while (!e->Failed() && streams.Get(stream.Data(), e)) {
      dm->QueueStreamViewUpdate(stream.STstream, e);
    }
    if (e->Failed()) return;
  }
  // The depot map is what a worker would generate the queued views over;
  // none runs in this system, so the queue is left for the server.
  UpgradeDepotMap(dm, env, "RunStreamQWorker", e);
}

void PopulateStreamViewsWithAtChanges(DataManager *dm, ServerEnvironment *env,
                                      ServerLocks *, Error *e) {
  std::unique_ptr<DepotMap> depots =
      UpgradeDepotMap(dm, env, "PopulateStreamViewWithAtChanges", e);
  if (!depots) return;
  GeneratedView view;
  {
    DbTableLocker locker(dm->TableSet());
    DbTable *counters = locker.GetDb(kTableCounters, DbTable::kRead);
    DbPipeDb streams(&locker, kTableStream, DbTable::kRead, 0);
    DbTable *stored = locker.GetDb(kTableStreamview, DbTable::kWrite);
    DbTable *paths = locker.GetDb(kTableStreamviewx, DbTable::kWrite);
    // A stream pinned to a label reads the label's domain row while
    // db.template is held; the domain must be locked with it.
    DbTable *domains = locker.GetDb(kTableDomain, DbTable::kRead);
    const DbRecord &template_layout = LayoutOf(kTableTemplate);
    DbPipeProbe templates(
        &template_layout,
        new DbPipeDb(&locker, kTableTemplate, DbTable::kRead, 0), "TVname",
        nullptr);
    if (!counters || !streams.Record() || !stored || !paths || !domains ||
        !templates.Record() || !locker.LockAll(e)) {
      return;
    }
    StreamRow stream;
    while (!e->Failed() && streams.Get(stream.Data(), e)) {
      const StrBuf name(stream.STstream);
      const std::vector<int64_t> changes = TemplateChanges(&templates, name, e);
      if (e->Failed()) return;
      bool skip_current = false;
      for (int64_t change : changes) {
        const StoreResult stored =
            StoreViewAt(dm, depots.get(), name, change, &view, e);
        if (stored == kTableFailed) return;
        if (stored == kNotStored) {
          ReportAndClear(e);
          skip_current = true;
          break;
        }
      }
      if (skip_current) continue;
      const StoreResult stored =
          StoreViewAt(dm, depots.get(), name, 0, &view, e);
      if (stored == kNotStored || stored == kTableFailed) return;
    }
    if (e->Failed()) return;
  }
  RemoveStaleRelations(dm, e);
}

void RekeyStreamSpecInteged(DataManager *dm, ServerEnvironment *, ServerLocks *,
                            Error *e) {
  DbTableLocker locker(dm->TableSet());
  DbPipeDb pipe(&locker, kTableIntegedss, DbTable::kWrite, 0);
  if (!pipe.Record() || !locker.LockAll(e)) return;
  DbTable *table = pipe.Table();
  const DbRecord &layout = *pipe.Record();
  DbArray rows(&layout, nullptr);
  StepRow row(layout);
  auto put_back = [&]() {
    for (int i = 0; i < rows.Count() && !e->Failed(); ++i) {
      StepPut(table, rows.Row(i), e);
    }
  };
  while (!e->Failed() && pipe.Get(row.Data(), e)) {
    if (!rows.Put(row.Data(), e)) return;
    if (rows.Count() < kBatch) continue;
    put_back();
    if (e->Failed()) return;
    rows.Clear(0);
    // The scan goes on from the last row read, which the position delivers
    // once more: it is already stored anew.
    pipe.Position(row.Data());
    pipe.Get(row.Data(), e);
  }
  if (!e->Failed()) put_back();
}

void UpdateStreamTypes(DataManager *dm, ServerEnvironment *, ServerLocks *,
                       Error *e) {
  DbTableLocker locker(dm->TableSet());
  DbTable *bodtext = locker.GetDb(kTableBodtext, DbTable::kWrite);
  if (!bodtext || !locker.LockAll(e)) return;
  const SpecTypeEntry *type = SpecTypeByIndex(kStreamSpecType, e);
  if (!type) return;

  ColumnRow row(&LayoutOf(kTableBodtext));
  row.SetText("BTkey", StrPtr("stream"));
  row.SetNum("BTattr", 0);
  if (!bodtext->Get(row.Row(), e)) return;

  const StrBuf stored_text(row.Text("BTtext"));
  SpecForm stored(stored_text, StrPtr(""), e);
  SpecForm builtin(StrPtr(type->descriptor), StrPtr(""), e);
  if (e->Failed()) return;
  int32_t low = INT32_MAX;
  int32_t high = INT32_MIN;
  for (int i = 0; i < builtin.Count(); ++i) {
    const int32_t code = builtin.FieldAt(i)->code;
    if (code == 0) continue;
    low = std::min(low, code);
    high = std::max(high, code);
  }
  for (int i = 0; i < stored.Count(); ++i) {
    SpecFormField *field = stored.FieldAt(i);
    if (!InRange(field->code, low, high)) continue;
    Error unmatched;
    const SpecFormField *own = builtin.FindField(field->code, &unmatched);
    if (!own || !field->Differs(*own)) continue;
    field->values = own->values;
    field->type = own->type;
    field->words = own->words;
    field->opt = own->opt;
    field->open = own->open;
  }
  StrBuf text;
  stored.Format(&text);
  row.SetText("BTtext", text);
  StepPut(bodtext, row.Row(), e);
  if (e->Failed()) return;

  row.SetText("BTkey", StrPtr("stream"));
  row.SetNum("BTattr", 1);
  if (!bodtext->Get(row.Row(), e)) return;
  Error comment;
  comment.AddMessage(*type->comment);
  StrBuf comment_text;
  comment.Format(&comment_text, 0);
  row.SetText("BTtext", comment_text);
  StepPut(bodtext, row.Row(), e);
}
