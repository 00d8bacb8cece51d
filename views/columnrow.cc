/*
 * Implements the columnrow functions: each finds the column in the layout by name and reads or
 * writes the value at that attribute's offset in the row, choosing 64-bit or 32-bit access by the
 * column's type.
 */
#include "views/columnrow.h"

#include "db/dbvtype.h"

namespace {

const DbAttr *Find(const DbRecord &layout, const char *column) {
  return DbRecordDb::FindAttr(layout, column);
}

bool IsWide(const DbAttr *a) {
  return dynamic_cast<const DbvTypeIntV *>(a->type) != nullptr;
}

}  // namespace

namespace columnrow {

// A null text from the column type yields an empty StrPtr.
StrPtr Text(const DbRecord &layout, const char *row, const char *column) {
  const DbAttr *a = Find(layout, column);
  StrBuf *value = a->type->GetText(const_cast<char *>(row) + a->offset);
  return value ? StrPtr(*value) : StrPtr();
}

void SetText(const DbRecord &layout, char *row, const char *column,
             const StrPtr &text) {
  Find(layout, column)->StoreText(row, text);
}

int64_t Num(const DbRecord &layout, const char *row, const char *column) {
  const DbAttr *a = Find(layout, column);
  return IsWide(a) ? a->type->GetInt64(row + a->offset)
                   : a->type->GetInt(row + a->offset);
}

void SetNum(const DbRecord &layout, char *row, const char *column,
            int64_t v) {
  const DbAttr *a = Find(layout, column);
  if (IsWide(a)) {
    a->type->SetInt64(row + a->offset, v);
  } else {
    // A narrow column keeps only what fits in 32 bits of v.
    a->type->SetInt(row + a->offset, static_cast<int32_t>(v));
  }
}

}  // namespace columnrow
