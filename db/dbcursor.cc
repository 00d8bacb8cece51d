/*
 * Implements cursor construction, the lazy entry in the table's B-tree file, and positioning at a
 * row's key. The table's file serial ties each entry to the file it was opened on, so a cursor
 * that outlives a reopen of the file gets a fresh entry.
 */
#include "db/dbcursor.h"

#include "db/btfile.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"

DbCursor::DbCursor(DbTable *table, int forward_only)
    : table_(table),
      key_(table->RecordDb()),
      data_(nullptr),
      next_key_(table->RecordDb()),
      forward_only_(forward_only ? 1 : 0) {}

DbCursor::~DbCursor() {
  // An entry of a file that was closed since went with that file.
  if (entry_ && entry_serial_ == table_->file_serial_ && table_->file_) {
    Error local;
    table_->file_->CloseCursor(entry_, &local);
  }
}

BTFileCursor *DbCursor::Entry(Error *e) {
  // A different serial means the file was replaced; the old entry is dropped without closing,
  // because it went away with that file.
  if (entry_ && entry_serial_ != table_->file_serial_) entry_ = nullptr;
  if (!entry_ && table_->file_) {
    entry_ = table_->file_->OpenCursor(e, forward_only_);
    entry_serial_ = table_->file_serial_;
  }
  return entry_;
}

void DbCursor::Position(const char *row) {
  // Every positioning is counted, including a return to the start.
  ++table_->positions_;
  if (!row) {
    state_ = kFromStart;
    return;
  }
  StrBuf *own = &key_;
  own->Clear();
  // Only the first KeyCount() fields are packed, so the cursor keeps just the row's key.
  table_->RecordIo()->PackFields(row, 0, table_->KeyCount(), own, nullptr);
  key_.Set(0, own->Length(), own->Text());
  state_ = kAtKey;
  if (DebugLevel(kDebugDb) > 4) {
    TunableTable::DebugPrint("dbpos %s: ", table_->Name().Text());
    DbRecord::Dump(*table_->RecordIo(), row);
  }
}
