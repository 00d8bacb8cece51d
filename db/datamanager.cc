/*
 * Owns the table set built from a descriptor list and lock order, row arrays laid out for the
 * logger and rev tables, and text and handle registries, all made in the constructor and reset in
 * a fixed order by the destructor; EmptyTable deletes a table's rows under the set's locks.
 */
#include "db/datamanager.h"

#include <memory>
#include <utility>

#include "db/dbarray.h"
#include "db/dbevent.h"
#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbtablelocker.h"
#include "db/dbtableset.h"
#include "foundation/error.h"
#include "foundation/handleregistry.h"
#include "foundation/tunabletable.h"
#include "foundation/viewmap.h"
#include "foundation/vvararray.h"

namespace {

// The current layout of list row, or null when the list ends before it.
const DbRecord *RowLayout(const DbTableDesc *list, int row) {
  // The list ends at its first null name, so rows from there on get null: with three named
  // entries, row 5 stops at index 3.
  for (int i = 0; i <= row; ++i) {
    if (!list[i].name) return nullptr;
  }
  return list[row].recordIo;
}

}  // namespace

DataManager::DataManager(DbTableDesc *list, const int32_t *lock_order,
                         int value1, int value2, EntityLocks *locks)
    : value1_(value1),
      value2_(value2),
      lock_order_(lock_order),
      peeking_(TunableTable::Value(kTunDbPeeking)) {
  // Peeking is read from the tunable once, here.
  tables_ = std::make_unique<DbTableSet>(list, lock_order, locks);
  tables_->SetPeekingLevel(peeking_);
  logger_rows_ =
      std::make_unique<DbArray>(RowLayout(list, kLoggerTable), nullptr);
  rev_rows_ = std::make_unique<DbArray>(RowLayout(list, kRevTable), nullptr);
  text_list_ = std::make_unique<StrBufList>();
  handles_ = std::make_unique<HandleRegistry>();
}

DataManager::~DataManager() {
  // Explicit resets fix this order ahead of implicit member destruction.
  event_sink_.reset();
  logger_rows_.reset();
  rev_rows_.reset();
  tables_.reset();
  view_map_.reset();
  handles_.reset();
  text_list_.reset();
}

void DataManager::SetOptions(uint32_t bits, const StrPtr &text1,
                             const StrPtr &text2) {
  // Bits are only added, never cleared; the address checks skip copying a text onto itself.
  if (bits) options_ |= bits;
  if (&text1 != &texts_[0]) texts_[0].Set(text1);
  if (&text2 != &texts_[1]) texts_[1].Set(text2);
}

void DataManager::SetEventSink(std::unique_ptr<DbEventSink> sink) {
  event_sink_ = std::move(sink);
}

void DataManager::SetViewMap(std::unique_ptr<ViewMap> map) {
  view_map_ = std::move(map);
}

void DataManager::EmptyTable(int table, Error *e) {
  DbTableLocker locker(tables_.get());
  DbTable *t = locker.GetDb(table, DbTable::kWrite);
  if (!t) return;
  if (!locker.LockAll(e)) return;

  // Rows are read into one reused buffer and deleted until the pipe ends or e fails.
  DbPipeDb pipe(&locker, table, DbTable::kRead, 1, nullptr);
  const DbRecord *record = pipe.Record();
  char *row = record->NewRow();
  while (!e->Failed() && pipe.Get(row, e)) t->Delete(row, e);
  record->FreeRow(row);
}
