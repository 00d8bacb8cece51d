// A row of any table layout, read and written by column name. The stream
// spec, template and reference operations touch a handful of columns of
// many layouts; a typed holder for each would be more code than the rows.
//
// A column the layout lacks is a fault of the code, fatal through the
// record's own look-up.
//
// Ownership: a ColumnRow owns its row (made and freed through the layout);
// the layout is borrowed and must outlive it (table layouts are static).
// The free functions work on rows the caller owns. Thread rules: one
// thread.
#ifndef QF_VIEWS_COLUMNROW_H_
#define QF_VIEWS_COLUMNROW_H_

#include <cstdint>

#include "db/dbrecord.h"
#include "foundation/strbuf.h"

namespace columnrow {

// The text of a text or key column; empty for other kinds.
StrPtr Text(const DbRecord &layout, const char *row, const char *column);
void SetText(const DbRecord &layout, char *row, const char *column,
             const StrPtr &text);
// A number column of any width (64-bit columns and 32-bit ones alike).
int64_t Num(const DbRecord &layout, const char *row, const char *column);
void SetNum(const DbRecord &layout, char *row, const char *column, int64_t v);

}  // namespace columnrow

class ColumnRow {
 public:
  explicit ColumnRow(const DbRecord *layout)
      : layout_(layout), row_(layout->NewRow()) {}
  ColumnRow(const ColumnRow &) = delete;
  ColumnRow &operator=(const ColumnRow &) = delete;
  ~ColumnRow() { layout_->FreeRow(row_); }

  char *Row() const { return row_; }
  const DbRecord &Layout() const { return *layout_; }

  StrPtr Text(const char *column) const {
    return columnrow::Text(*layout_, row_, column);
  }
  void SetText(const char *column, const StrPtr &text) {
    columnrow::SetText(*layout_, row_, column, text);
  }
  int64_t Num(const char *column) const {
    return columnrow::Num(*layout_, row_, column);
  }
  void SetNum(const char *column, int64_t v) {
    columnrow::SetNum(*layout_, row_, column, v);
  }

 private:
  const DbRecord *layout_;
  char *row_;
};

#endif  // QF_VIEWS_COLUMNROW_H_
