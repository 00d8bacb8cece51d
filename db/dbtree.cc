#include "db/dbtree.h"

#include "db/dbkeepalive.h"
#include "foundation/error.h"

// The key is built over this tree's own (still empty) layout: with no key
// text it takes no columns and the size check of an empty layout holds.
// SetOrder later looks its columns up in the layout copied below.
DbTree::DbTree(const DbRecord *layout, DbKeepAlive *keep_alive)
    : key_(this, 0, "", 0, 0), keep_alive_(keep_alive) {
  if (layout) Append(*layout);
}

// Rows are freed here, while Delete still reaches this layout.
DbTree::~DbTree() { Clear(); }

void DbTree::SetOrder(const char *key_text, int mode) {
  key_.SetOrder(key_text);
  compare_mode_ = mode;
}

int DbTree::Compare(const void *a, const void *b) const {
  return key_.Compare(static_cast<const char *>(a),
                      static_cast<const char *>(b), &key_, nullptr,
                      compare_mode_);
}

void *DbTree::Copy(const void *row) const {
  return CopyRecord(NewRow(), static_cast<const char *>(row));
}

void DbTree::Delete(void *row) const { FreeRow(static_cast<char *>(row)); }

void DbTree::Dump(void *row) const {
  DbRecord::Dump(*this, static_cast<const char *>(row));
}

void DbTree::Format(const void *, StrBuf *out) const {
  out->AssignText("<some DbRecord>");
}

bool DbTree::MayInsert(Error *e) {
  int n = VVarTree::Count();
  if (!keep_alive_ || n % kReportEvery != 0) return true;
  // The hook is promised an Error to leave its verdict in.
  Error local;
  Error *verdict = e ? e : &local;
  keep_alive_->RowSeen(DbKeepAlive::kRowsHeld, n, verdict);
  return !verdict->Failed();
}

void *DbTree::ReplaceItem(void *stored, const void *row) {
  return CopyRecord(static_cast<char *>(stored),
                    static_cast<const char *>(row));
}
