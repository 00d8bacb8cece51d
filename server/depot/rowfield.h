// One named column of raw rows of a layout, looked up once: the depot map
// and the storage steps read and write revision, depot and storage rows
// through these instead of typed holders.
//
// Thread rules: immutable after construction.
#ifndef QF_SERVER_DEPOT_ROWFIELD_H_
#define QF_SERVER_DEPOT_ROWFIELD_H_

#include <cstdint>

#include "db/dbrecord.h"
#include "foundation/strbuf.h"

class RowField {
 public:
  // Fatal when layout has no column called name.
  RowField(const DbRecord &layout, const char *name)
      : attr_(&layout.Attr(layout.IndexOf(name))) {}

  StrBuf *Text(const char *row) const {
    return attr_->type->GetText(const_cast<char *>(row) + attr_->offset);
  }
  void SetText(char *row, const StrPtr &text) const {
    attr_->StoreText(row, text);
  }
  int32_t Int(const char *row) const {
    return attr_->type->GetInt(row + attr_->offset);
  }
  void SetInt(char *row, int32_t v) const {
    attr_->type->SetInt(row + attr_->offset, v);
  }
  int64_t Int64(const char *row) const {
    return attr_->type->GetInt64(row + attr_->offset);
  }
  void SetInt64(char *row, int64_t v) const {
    attr_->type->SetInt64(row + attr_->offset, v);
  }
  // The value's bytes in the row (digests: 16 raw bytes).
  char *Value(char *row) const { return row + attr_->offset; }
  const char *Value(const char *row) const { return row + attr_->offset; }

 private:
  const DbAttr *attr_;
};

// A row of a layout for the life of a scope.
class OwnedRow {
 public:
  explicit OwnedRow(const DbRecord &layout)
      : layout_(layout), row_(layout.NewRow()) {}
  OwnedRow(const OwnedRow &) = delete;
  OwnedRow &operator=(const OwnedRow &) = delete;
  ~OwnedRow() { layout_.FreeRow(row_); }
  char *Get() const { return row_; }

 private:
  const DbRecord &layout_;
  char *row_;
};

#endif  // QF_SERVER_DEPOT_ROWFIELD_H_
