/*
 * Describes stream path rows as a nine-column record layout, built once and shared. NewTree gives
 * the caller trees of such rows ordered by vfile. Text and Int read one column of any row through
 * that column's type. StreamPathRow owns a single row allocated from the layout, filled with
 * SetText and SetInt and freed in its destructor.
 */
#include "views/streampathrecord.h"

#include "db/dbrecordio.h"
#include "db/dbvtype.h"
#include "db/dmvtype.h"

namespace {

struct PathLayout {
  DbAttr columns[StreamPathRecord::kColumnCount] = {
      {"name", DbvTypeText::Instance(), 1, 0, 0},
      {"sourceSpec", DbvTypeText::Instance(), 1, 0, 0},
      {"vfile", DbvTypeText::Instance(), 1, 0, 0},
      {"dfile", DbvTypeText::Instance(), 1, 0, 0},
      {"pathType", DmvTypeStreamPathType::Instance(), 1, 0, 0},
      {"how", DbvTypeInt::Instance(), 1, 0, 0},
      {"prefix", DbvTypeText::Instance(), 1, 0, 0},
      {"changeView", DbvTypeText::Instance(), 1, 0, 0},
      {"effectiveComponentType", DbvTypeInt::Instance(), 1, 0, 0},
  };
  DbRecordIo record{StreamPathRecord::kColumnCount, 0, 0, columns, nullptr,
                    nullptr, nullptr, nullptr};
};

const DbRecordIo &Record() {
  // Built on first use and kept for the program's life, so every row and tree points at the same
  // layout.
  static const PathLayout layout;
  return layout.record;
}

}  // namespace

const DbRecord &StreamPathRecord::Layout() { return Record(); }

DbTree *StreamPathRecord::NewTree() {
  DbTree *tree = new DbTree(&Record(), nullptr);
  tree->SetOrder("vfile", 0);
  return tree;
}

StrPtr StreamPathRecord::Text(const void *row, Column column) {
  const DbAttr &a = Record().Attr(column);
  char *p = static_cast<char *>(const_cast<void *>(row));
  StrBuf *value = a.type->GetText(p + a.offset);
  // A null text from the column type reads as an empty StrPtr; a non-null one is returned without
  // copying.
  return value ? StrPtr(value->Text(), value->Length()) : StrPtr();
}

int32_t StreamPathRecord::Int(const void *row, Column column) {
  const DbAttr &a = Record().Attr(column);
  return a.type->GetInt(static_cast<const char *>(row) + a.offset);
}

StreamPathRow::StreamPathRow() : row_(Record().NewRow()) {}

StreamPathRow::~StreamPathRow() { Record().FreeRow(row_); }

void StreamPathRow::SetText(StreamPathRecord::Column column,
                            const StrPtr &value) {
  Record().Attr(column).StoreText(row_, value);
}

void StreamPathRow::SetInt(StreamPathRecord::Column column, int32_t value) {
  const DbAttr &a = Record().Attr(column);
  a.type->SetInt(row_ + a.offset, value);
}
