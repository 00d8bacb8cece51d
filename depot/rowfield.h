// One named column of raw rows of a layout, looked up once: the depot map
// and the storage steps read and write revision, depot and storage rows
// through these instead of typed holders.
//
// Thread rules: immutable after construction.
#ifndef QF_DEPOT_ROWFIELD_H_
#define QF_DEPOT_ROWFIELD_H_

#include <cstdint>
#include <cstring>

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
  // 64-bit columns (sizes, dates) are read and written as the 8 bytes
  // they keep in the row; narrower ones through their type.
  int64_t Int64(const char *row) const {
    if (attr_->type->Width() != 8) return Int(row);
    int64_t v;
    std::memcpy(&v, row + attr_->offset, sizeof(v));
    return v;
  }
  void SetInt64(char *row, int64_t v) const {
    if (attr_->type->Width() != 8) {
      SetInt(row, static_cast<int32_t>(v));
      return;
    }
    std::memcpy(row + attr_->offset, &v, sizeof(v));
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

#endif  // QF_DEPOT_ROWFIELD_H_
