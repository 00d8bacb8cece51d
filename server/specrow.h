// One row of a table's current layout, read and written by column name: the
// few rows the form and LDAP code touch are not worth a typed holder each.
//
// A column name the layout lacks is a fault of the code, fatal through the
// record's own look-up.
//
// Ownership: the row owns its buffer; the layout is borrowed and outlives
// it (layouts are static). Thread rules: one thread.
#ifndef QF_SERVER_SPECROW_H_
#define QF_SERVER_SPECROW_H_

#include <cstdint>

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "foundation/strbuf.h"

class SpecRow {
 public:
  explicit SpecRow(const DbRecord *layout)
      : layout_(layout), row_(layout->NewRow()) {}
  SpecRow(const SpecRow &) = delete;
  SpecRow &operator=(const SpecRow &) = delete;
  ~SpecRow() { layout_->FreeRow(row_); }

  char *Row() { return row_; }

  void SetText(const char *column, const StrPtr &text) {
    DbRecordDb::FindAttr(*layout_, column)->StoreText(row_, text);
  }
  StrPtr Text(const char *column) const {
    const DbAttr *a = DbRecordDb::FindAttr(*layout_, column);
    StrBuf *value = a->type->GetText(row_ + a->offset);
    return value ? StrPtr(*value) : StrPtr();
  }
  void SetInt(const char *column, int32_t v) {
    const DbAttr *a = DbRecordDb::FindAttr(*layout_, column);
    a->type->SetInt(row_ + a->offset, v);
  }
  int32_t Int(const char *column) const {
    const DbAttr *a = DbRecordDb::FindAttr(*layout_, column);
    return a->type->GetInt(row_ + a->offset);
  }

 private:
  const DbRecord *layout_;
  char *row_;
};

#endif  // QF_SERVER_SPECROW_H_
