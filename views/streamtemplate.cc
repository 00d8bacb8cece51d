// The data manager's stream template loaders and change specifiers.
#include <memory>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "db/dmvutil.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "server/msgspec.h"
#include "views/columnrow.h"
#include "views/msgviews.h"

namespace {

const DbRecord &LayoutOf(int table) { return *GetDbTableList()[table].recordIo; }

// Copies the path-line columns of an open or shelved template row (column
// prefix "TW" or "TS") into a db.template row.
void ToTemplateRow(const DbRecord &from, const char *src, const char *prefix,
                   char *dst) {
  const DbRecord &to = LayoutOf(kTableTemplate);
  StrBuf column;
  // Builds the source column name from the prefix: prefix "TW" and name "wchange" give
  // "TWwchange". Each call reuses the one buffer, so each text is used before the next call.
  auto col = [&](const char *name) {
    column.Set(prefix);
    column.AppendStr(name);
    return column.Text();
  };
  struct Pair {
    const char *to;
    const char *from;
    bool text;
  };
  // Each template column with its source column; the source's wchange fills TVchange, and the text
  // flag picks a string or a number copy.
  constexpr Pair kPairs[] = {
      {"TVname", "name", true},   {"TVchange", "wchange", false},
      {"TVseq", "seq", false},    {"TVparent", "parent", true},
      {"TVtype", "type", false},  {"TVpath", "path", false},
      {"TVvfile", "vfile", true}, {"TVdfile", "dfile", true},
      {"TVcmap", "cmap", true},
  };
  for (const Pair &p : kPairs) {
    if (p.text) {
      columnrow::SetText(to, dst, p.to, columnrow::Text(from, src, col(p.from)));
    } else {
      columnrow::SetNum(to, dst, p.to, columnrow::Num(from, src, col(p.from)));
    }
  }
}

bool IsDeletedVersion(int64_t type) { return (type & 0xF00) == 0x100; }

}  // namespace

// Collects one version of a stream's template rows: rows newer than change are skipped, and once a
// row is taken, a row of any other change ends the scan. With change 0 (or kNow) there is no upper
// bound. If change is given but no row qualifies, the spec body at that change decides which
// message is added.
void DataManager::LoadStreamTemplate(const StrPtr &stream, DbArray *rows,
                                     int64_t change, int must_exist, Error *e,
                                     int allow_deleted) {
  if (change == DmvTypeChange::kNow) change = 0;
  const DbRecord &layout = LayoutOf(kTableTemplate);
  int visited = 0;
  {
    DbTableLocker locker(TableSet());
    ColumnRow key(&layout);
    key.SetText("TVname", stream);
    std::unique_ptr<DbPipe> pipe(
        new DbPipeProbe(&layout, new DbPipeDb(&locker, kTableTemplate,
                                              DbTable::kRead, 0),
                        "TVname", key.Row()));
    if (!locker.LockAll(e)) return;
    ColumnRow row(&layout);
    bool taken = false;
    int64_t version = 0;
    while (pipe->Get(row.Row(), e)) {
      ++visited;
      const int64_t at = row.Num("TVchange");
      if (change != 0 && at > change) continue;
      // Example: rows arriving with changes 30, 30, 20, 20 and change 25 skip both 30s and take
      // both 20s; a following 10 would end the loop.
      if (rows->Count() > 0 && taken && at != version) break;
      // A deleted version is refused only for an explicit change without allow_deleted; with
      // change 0 it is taken like any other.
      if (IsDeletedVersion(row.Num("TVtype")) && change != 0 &&
          !allow_deleted) {
        e->AddMessage(MsgViews::kStreamDeletedInChange)
            .AddArg(stream)
            .AddArg(DmvTypeChange::Format(&at));
        return;
      }
      if (!rows->Put(row.Row(), e)) return;
      taken = true;
      version = at;
    }
    if (e->Failed()) return;
  }
  // visited counts every probed row, skipped ones included, so a stream whose rows are all newer
  // than change is not reported out of sync.
  if (must_exist && visited == 0) {
    e->AddMessage(MsgViews::kTemplateOutOfSync).AddArg(stream);
    return;
  }
  // Reaching past here means change was given yet no row qualified; more than one spec-body row at
  // change reports the stream deleted after it, otherwise no stream at change.
  if (rows->Count() > 0 || change == 0) return;
  DbArray body(&LayoutOf(kTableBodtext), nullptr);
  ReadSpecBody('s', stream, &body, e, nullptr, change);
  if (e->Failed()) return;
  e->AddMessage(body.Count() > 1 ? MsgViews::kStreamDeletedAfter
                                 : MsgViews::kNoStreamAtChange)
      .AddArg(stream)
      .AddArg(DmvTypeChange::Format(&change));
}

// Loads the client's open template rows in template layout; returns -1 on error or a null client,
// 0 with an out-of-sync message when none exist, else the row count.
int DataManager::LoadOpenStreamTemplate(const StrPtr *client,
                                        const StrPtr &stream, DbArray *rows,
                                        Error *e) {
  if (!client) {
    e->AddMessage(MsgSpec::kInternalError)
        .AddArgText("No client -- stream not open?");
    return -1;
  }
  const DbRecord &layout = LayoutOf(kTableTemplatewx);
  DbTableLocker locker(TableSet());
  ColumnRow key(&layout);
  key.SetText("TWclient", *client);
  key.SetText("TWname", stream);
  std::unique_ptr<DbPipe> pipe(new DbPipeProbe(
      &layout, new DbPipeDb(&locker, kTableTemplatewx, DbTable::kRead, 0),
      "TWclient,TWname", key.Row()));
  if (!locker.LockAll(e)) return -1;
  ColumnRow row(&layout);
  ColumnRow out(&LayoutOf(kTableTemplate));
  int count = 0;
  while (pipe->Get(row.Row(), e)) {
    ToTemplateRow(layout, row.Row(), "TW", out.Row());
    if (!rows->Put(out.Row(), e)) return -1;
    ++count;
  }
  if (e->Failed()) return -1;
  if (count == 0) {
    e->AddMessage(MsgViews::kTemplateOutOfSync).AddArg(stream);
    return 0;
  }
  return count;
}

// Counts a shelf's template rows, copying them into rows when rows is non-null and filling stream
// from the first row. Every row must name the same stream by case mode; a second name is an
// internal error. Any failure returns 0, as does an empty shelf.
int DataManager::LoadShelvedStreamTemplate(int64_t shelf, DbArray *rows,
                                           Error *e, StreamRow *stream) {
  const DbRecord &layout = LayoutOf(kTableTemplatesx);
  DbTableLocker locker(TableSet());
  ColumnRow key(&layout);
  key.SetNum("TSshelf", shelf);
  std::unique_ptr<DbPipe> pipe(new DbPipeProbe(
      &layout, new DbPipeDb(&locker, kTableTemplatesx, DbTable::kRead, 0),
      "TSshelf", key.Row()));
  if (!locker.LockAll(e)) return 0;
  ColumnRow row(&layout);
  ColumnRow out(&LayoutOf(kTableTemplate));
  int count = 0;
  while (pipe->Get(row.Row(), e)) {
    if (stream) {
      const StrPtr name = row.Text("TSname");
      if (count == 0) {
        stream->STstream = name;
        stream->STparent = row.Text("TSparent");
        stream->STchange = row.Num("TSwchange");
        stream->STtype = static_cast<int32_t>(row.Num("TStype"));
      } else if (CompareByCaseMode(stream->STstream.Text(), name.Text()) !=
                 0) {
        e->AddMessage(MsgSpec::kInternalError)
            .AddArgText("Multiple streams in one shelf!");
        return 0;
      }
    }
    ++count;
    if (rows) {
      ToTemplateRow(layout, row.Row(), "TS", out.Row());
      if (!rows->Put(out.Row(), e)) return 0;
    }
  }
  return e->Failed() ? 0 : count;
}

// change stays kUnset for empty text, an unknown label, or a label whose extra field lacks the '@'
// prefix.
void DataManager::ResolveChangeSpecifier(const StrPtr &text, int64_t *change,
                                         Error *e) {
  *change = DmvTypeChange::kUnset;
  if (text.IsEmpty()) return;
  StrBuf name;
  DecodeNameEscapes(text, &name);
  // Numeric text after escape decoding is the change itself; anything else is taken as a label
  // name.
  if (IsNumericText(name, false)) {
    DmvTypeChange::Scan(change, name, e);
    return;
  }
  DomainRow label;
  if (!GetDomain('l', name, &label, 1, e) || e->Failed()) return;
  // A label's extra field "@1234" yields change 1234; the '@' is dropped before scanning.
  if (label.DOextra.Length() > 0 && label.DOextra[0] == '@') {
    DmvTypeChange::Scan(change,
                        StrPtr(label.DOextra.Text() + 1,
                               label.DOextra.Length() - 1),
                        e);
  }
}
