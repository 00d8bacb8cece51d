// Reading and writing single values of an unpacked row by column, for the
// table rules: numbers of every integer storage kind as 64-bit values, texts
// as the StrBuf a text column holds.
//
// Thread rules: none; rows belong to their caller.
#ifndef QF_TOOL_ROWVALUES_H_
#define QF_TOOL_ROWVALUES_H_

#include <cstdint>

#include "db/dbrecord.h"
#include "db/rownumber.h"
#include "db/dbvtype.h"
#include "foundation/strbuf.h"

// A row of a record, freed with it.
class RowBuffer {
 public:
  explicit RowBuffer(const DbRecord *record)
      : record_(record), row_(record->NewRow()) {}
  ~RowBuffer() { record_->FreeRow(row_); }
  RowBuffer(const RowBuffer &) = delete;
  RowBuffer &operator=(const RowBuffer &) = delete;
  char *Data() const { return row_; }

 private:
  const DbRecord *record_;
  char *row_;
};

// Whether a column's slot holds an integer (1, 4 or 8 bytes wide). A text's
// slot holds a buffer and an octet column's raw bytes: neither is a number,
// and writing one there would overwrite them.
inline bool HoldsNumber(const DbAttr &attr) {
  const int width = attr.type->Width();
  return (width == 1 || width == 4 || width == 8) &&
         attr.type->Form() != DbvType::kPackedOctet;
}

// The number in an integer column; 0 for any other column.
inline int64_t NumberValue(const DbAttr &attr, const char *row) {
  if (!HoldsNumber(attr)) return 0;
  return RowNumberAt(row + attr.offset, attr.type->Width());
}

// Does nothing to a column that holds no integer.
inline void SetNumberValue(const DbAttr &attr, char *row, int64_t v) {
  if (!HoldsNumber(attr)) return;
  SetRowNumberAt(row + attr.offset, attr.type->Width(), v);
}

inline StrBuf &TextValue(const DbAttr &attr, char *row) {
  return *DbvTypeOctets::Buf(row + attr.offset);
}
inline const StrBuf &TextValue(const DbAttr &attr, const char *row) {
  return *DbvTypeOctets::Buf(row + attr.offset);
}

#endif  // QF_TOOL_ROWVALUES_H_
