// Spec bodies: the body reader and the data manager's operations on stream
// spec bodies and stream records.
#include "views/bodreader.h"

#include <memory>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "db/dmvvalues.h"
#include "foundation/identifiervalidator.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "server/dmxspec.h"
#include "server/msgserver.h"
#include "server/msgspec.h"
#include "views/columnrow.h"

namespace {

// The columns of one body table, by table index.
struct BodColumns {
  int table;
  // This is the comma-separated list of key columns that DbPipeProbe matches against the probe
  // row.
  const char *probe;
  // When set, this column receives the spec type character in both the probe row and the current
  // row.
  const char *type;  // null for db.bodtext
  const char *key;
  const char *attr;
  const char *text;
  // When this is null, Next writes 0 into BTbulk.
  const char *bulk;  // null where bulk reads 0
};

// Only these five tables have column sets. For any other table index, ColumnsOf returns null and
// Init returns before allocating rows.
constexpr BodColumns kBodColumns[] = {
    {kTableBodtext, "BTkey", nullptr, "BTkey", "BTattr", "BTtext", "BTbulk"},
    {kTableBodtextcx, "BCtype,BCkey,BCchange", "BCtype", "BCkey", "BCattr",
     "BCtext", nullptr},
    {kTableBodtexthx, "BHtype,BHkey", "BHtype", "BHkey", "BHattr", "BHtext",
     "BHbulk"},
    {kTableBodtextsx, "BStype,BSshelf,BSkey", "BStype", "BSkey", "BSattr",
     "BStext", nullptr},
    {kTableBodtextwx, "BWtype,BWclient,BWkey", "BWtype", "BWkey", "BWattr",
     "BWtext", nullptr},
};

const BodColumns *ColumnsOf(int table) {
  for (const BodColumns &c : kBodColumns) {
    if (c.table == table) return &c;
  }
  return nullptr;
}

void InternalError(Error *e, const char *text) {
  e->AddMessage(MsgSpec::kInternalError).AddArgText(text);
}

const DbRecord &BodyLayout() {
  return *GetDbTableList()[kTableBodtext].recordIo;
}

constexpr int kEditAction = 1;

}  // namespace

BodReader::BodReader(DbTableLocker *locker, char type, int table, int level)
    : table_(table), locker_(locker) {
  Init(locker, type, table, level);
}

// The table is db.bodtext for type 'j' and db.bodtexthx for every other type.
BodReader::BodReader(DbTableLocker *locker, char type, int level)
    : table_(type == 'j' ? kTableBodtext : kTableBodtexthx), locker_(locker) {
  Init(locker, type, table_, level);
}

void BodReader::Init(DbTableLocker *locker, char type, int table, int level) {
  level_ = level;
  const BodColumns *c = ColumnsOf(table);
  // With no column set, no rows are allocated, and Start reports "No bod table!".
  if (!c) return;
  locker->GetDb(table, level);
  layout_ = GetDbTableList()[table].recordIo;
  probe_ = layout_->NewRow();
  current_ = layout_->NewRow();
  if (c->type) {
    for (char *row : {probe_, current_}) {
      columnrow::SetNum(*layout_, row, c->type,
                        static_cast<unsigned char>(type));
    }
  }
  if (table == kTableBodtextsx || table == kTableBodtextwx) {
    const char *action = table == kTableBodtextsx ? "BSaction" : "BWaction";
    for (char *row : {probe_, current_}) {
      columnrow::SetNum(*layout_, row, action, kEditAction);
    }
  }
}

BodReader::~BodReader() {
  delete pipe_;
  if (layout_) {
    layout_->FreeRow(probe_);
    layout_->FreeRow(current_);
  }
}

void BodReader::Start(DbTableLocker *locker, const StrPtr &key, Error *e) {
  const BodColumns *c = ColumnsOf(table_);
  if (!c) {
    InternalError(e, "No bod table!");
    return;
  }
  columnrow::SetText(*layout_, probe_, c->key, key);
  // Start can be called more than once; the earlier pipe is deleted first. Columns that callers
  // set through ProbeRow, such as BWclient, BCchange or BSshelf, must be set before this call,
  // because the new pipe probes with probe_ as it stands.
  delete pipe_;
  pipe_ = new DbPipeProbe(layout_, new DbPipeDb(locker, table_, level_, 0),
                          c->probe, probe_);
}

int BodReader::Next(char *body_row, Error *e) {
  if (!pipe_) {
    InternalError(e, "No bod pipe!");
    return 0;
  }
  const BodColumns *c = ColumnsOf(table_);
  if (!c) {
    InternalError(e, "No bod table!");
    return 0;
  }
  // db.bodtext rows already have the body layout and pass straight through. Rows from the other
  // tables are read into current_ and copied column by column into a row shaped like db.bodtext.
  if (table_ == kTableBodtext) return pipe_->Get(body_row, e);
  if (!pipe_->Get(current_, e)) return 0;
  const DbRecord &body = BodyLayout();
  columnrow::SetText(body, body_row, "BTkey",
                     columnrow::Text(*layout_, current_, c->key));
  columnrow::SetNum(body, body_row, "BTattr",
                    columnrow::Num(*layout_, current_, c->attr));
  columnrow::SetNum(body, body_row, "BTbulk",
                    c->bulk ? columnrow::Num(*layout_, current_, c->bulk) : 0);
  columnrow::SetText(body, body_row, "BTtext",
                     columnrow::Text(*layout_, current_, c->text));
  return 1;
}

void DataManager::ReadSpecBody(char type, const StrPtr &key, DbArray *rows,
                               Error *e, const StrPtr *client,
                               int64_t change) {
  // An overlay is read when a client or a nonzero change is given.
  const bool overlay = client || change != 0;
  // The field map takes (and may write) db.bodtext through lockers of its
  // own: built under this operation's read locks, its first write could not
  // upgrade the lock and the read would fail.
  std::unique_ptr<DmxSpec> fields;
  if (overlay) {
    fields = std::make_unique<DmxSpec>(this, type, StrPtr(), e);
    if (e->Failed()) return;
  }
  DbTableLocker locker(TableSet());
  BodReader base(&locker, type, DbTable::kRead);
  std::unique_ptr<BodReader> over;
  if (client) {
    over = std::make_unique<BodReader>(&locker, type, kTableBodtextwx,
                                       DbTable::kRead);
    columnrow::SetText(*over->Layout(), over->ProbeRow(), "BWclient", *client);
  } else if (change != 0) {
    over = std::make_unique<BodReader>(&locker, type, kTableBodtextcx,
                                       DbTable::kRead);
    columnrow::SetNum(*over->Layout(), over->ProbeRow(), "BCchange", change);
  }
  if (over) locker.GetDb(kTableBodtext, DbTable::kRead);
  if (!locker.LockAll(e)) return;
  base.Start(&locker, key, e);
  if (over) over->Start(&locker, key, e);
  ColumnRow row(&BodyLayout());
  // With an overlay, base rows whose field is openable are dropped, and those fields come only
  // from the overlay rows read afterwards. For example, if Title is openable and Owner is not, the
  // result holds the base Owner followed by the overlay's rows.
  while (!e->Failed() && base.Next(row.Row(), e)) {
    if (over) {
      const SpecFormField *f =
          fields->Form()->FindField(static_cast<int32_t>(row.Num("BTattr")),
                                    nullptr);
      if (f && f->open != kSpecOpenNone) continue;
    }
    rows->Put(row.Row(), e);
  }
  // Overlay rows are appended after every base row.
  while (over && !e->Failed() && over->Next(row.Row(), e)) {
    rows->Put(row.Row(), e);
  }
}

int DataManager::ReadShelvedSpecBody(char type, int64_t shelf,
                                     const StrPtr &key, DbArray *rows,
                                     Error *e) {
  DbTableLocker locker(TableSet());
  BodReader reader(&locker, type, kTableBodtextsx, DbTable::kRead);
  if (!locker.LockAll(e)) return 0;
  // The shelf is set in the probe before Start, so the probe matches type, shelf and key together.
  columnrow::SetNum(*reader.Layout(), reader.ProbeRow(), "BSshelf", shelf);
  reader.Start(&locker, key, e);
  ColumnRow row(&BodyLayout());
  int count = 0;
  while (!e->Failed() && reader.Next(row.Row(), e)) {
    if (!rows->Put(row.Row(), e)) break;
    ++count;
  }
  // The result is the number of rows put, or 0 on any failure, even though rows may already have
  // been added.
  return e->Failed() ? 0 : count;
}

void ApplyStreamSpecFields(DataManager *dm, StreamRow *stream,
                           const DbArray &rows, int openable_only, Error *e) {
  DmxSpec fields(dm, 's', StrPtr(), e);
  if (e->Failed()) return;
  const DbRecord &layout = BodyLayout();
  for (int i = 0; i < rows.Count() && !e->Failed(); ++i) {
    const char *row = rows.Row(i);
    const int32_t attr =
        static_cast<int32_t>(columnrow::Num(layout, row, "BTattr"));
    const StrPtr text = columnrow::Text(layout, row, "BTtext");
    const SpecFormField *f = fields.Form()->FindField(attr, nullptr);
    // With openable_only set, fields that are missing from the form or not openable are skipped.
    // Attribute codes 702, 703 and 708 set STparent, STtitle and STtype. Any other code changes
    // only STparentview, and only when its form tag is "ParentView".
    if (openable_only && (!f || f->open == kSpecOpenNone)) continue;
    switch (attr) {
      case 702:
        stream->STparent = text;
        IdentifierValidator(stream->STparent).Check(77, e);
        break;
      case 703:
        stream->STtitle = text;
        break;
      case 708:
        DmvTypeStreamType::Scan(&stream->STtype, text, e);
        break;
      default:
        if (f && f->tag.SameBytes(StrPtr("ParentView"))) {
          // The scan writes into a copy, so STparentview keeps its old value when the scan fails.
          int32_t value = stream->STparentview;
          ScanParentView(&value, text, e);
          if (!e->Failed()) stream->STparentview = value;
        }
        break;
    }
  }
}

bool DataManager::GetStreamRecord(const StrPtr &name, StreamRow *row,
                                  int kind, Error *e, const StrPtr *client,
                                  int mode) {
  bool found = false;
  {
    DbTableLocker locker(TableSet());
    DbTable *t = locker.GetDb(kTableStream, DbTable::kRead);
    if (!t || !locker.LockAll(e)) return false;
    row->STstream = name;
    found = t->Get(row->Data(), e) != 0;
    if (e->Failed()) return false;
  }
  const bool deleted = (row->STtype & 0xF00) == 0x100;
  // Mode 1 only asks whether a found stream is deleted. Mode 0 treats a deleted stream as not
  // found. Any other mode accepts it.
  if (found && mode == 1) return deleted;
  if (found && !(mode == 0 && deleted)) {
    // Without a client, the stored row is returned as it is. With a client, the client's spec body
    // is read as an overlay, and its openable fields are applied on top.
    if (!client) return true;
    DbArray body(&BodyLayout(), nullptr);
    ReadSpecBody('s', name, &body, e, client);
    if (!e->Failed()) ApplyStreamSpecFields(this, row, body, 1, e);
    return !e->Failed();
  }
  // When no stream is accepted, kind 1 adds the missing message and kind 2 the unknown message.
  // Any other kind returns false with no message.
  if (kind == 1) {
    e->AddMessage(MsgServer::kDomainMissing).AddArgText("Stream").AddArg(name);
  } else if (kind == 2) {
    e->AddMessage(MsgServer::kDomainUnknown)
        .AddArgText("Stream")
        .AddArg(name)
        .AddArgText("stream");
  }
  return false;
}
