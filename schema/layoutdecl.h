// How the schema declares its layouts: the helpers that the column arrays,
// layouts and keys of schema/layouts_*.cc are written with, and the start-up
// ranks that build them in the required order.
//
// A table is declared as three static objects:
//
//   QF_SCHEMA_COLUMNS DbAttr DbLabelColumns[] = {
//       Column<DmvTypeDomain>("LAname"),   // ascending
//       Column<DmvTypeFile>("LAfile"),
//       Column<DmvTypeRev>("LArev"),       // Descending<...> for -1
//   };
//   QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbLabelRecordIo(
//       ColumnCount(DbLabelColumns), version, release, DbLabelColumns,
//       nullptr, newest_older_or_null, nullptr, nullptr);
//   QF_SCHEMA_KEY DbRecordDb DbLabelRecordDb(&DbLabelRecordIo, row_size,
//                                            "LAname,LAfile", 1, 0);
//
// An older layout is declared with QF_SCHEMA_OLDER_LAYOUT, the current layout
// as argument 5 and its converters; it may use the first n entries of a newer
// layout's array when its leading columns are the same. QF_OLDER_LAYOUT and
// QF_OLDER_LAYOUT_OF write such a declaration from the table's name part
// and the version: QF_OLDER_LAYOUT(Label, 0, ...) declares DbLabelV0RecordIo
// over DbLabelV0Columns behind DbLabelRecordIo.
//
// Start-up order. A layout places the columns of its array (so the array
// must be built first, which calls every type's accessor); an older layout
// finds each column's offset in its table's current layout (so the current
// layout must be built first); a key reads its layout's columns and row size
// (so every layout must be built first). The declarations of one table may
// lie in different files, so definition order within a file is not enough:
// each kind of object carries a start-up rank, and the linker runs the ranks
// in increasing order, ahead of every unranked static initialiser of the
// program:
//
//   rank  objects
//   2000  column arrays
//   2100  current layouts
//   2200  older layouts
//   2300  keys
//
// Within a rank the order between files is unspecified and does not matter.
// What a rank may use before the entry point: the column types' accessors,
// the tunables and debug levels, the process-wide Error and error reporter
// and the message ids, all of which are constant-initialised or built on
// first use. Nothing of a higher layer or with an unranked dynamic
// initialiser may be used.
//
// Faults. A declaration that breaks a rule (a key column the layout lacks, a
// row size other than the layout's, key columns that do not lead the layout,
// more than 96 columns) ends the process with status -1 before the entry
// point, through the fatal path of the record classes (db/dbrecord.h): the
// message goes to the process-wide error reporter.
//
// Destruction runs at exit in the reverse order of construction: keys, then
// layouts. Column arrays hold nothing to free.
#ifndef QF_SCHEMA_LAYOUTDECL_H_
#define QF_SCHEMA_LAYOUTDECL_H_

#include <cstddef>

#include "db/dbrecord.h"

#define QF_SCHEMA_COLUMNS [[gnu::init_priority(2000)]]
#define QF_SCHEMA_CURRENT_LAYOUT [[gnu::init_priority(2100)]]
#define QF_SCHEMA_OLDER_LAYOUT [[gnu::init_priority(2200)]]
#define QF_SCHEMA_KEY [[gnu::init_priority(2300)]]

// An ascending column of type Type (a DmvType class: its one shared instance
// goes into the entry). The layout sets the offsets.
template <class Type>
DbAttr Column(const char *name) {
  return DbAttr{name, Type::Instance(), 1, 0, 0};
}

// A descending column: it sorts from its greatest value in every key.
template <class Type>
DbAttr Descending(const char *name) {
  return DbAttr{name, Type::Instance(), -1, 0, 0};
}

// The number of entries of a column array, for the layout's count argument.
template <std::size_t N>
constexpr int ColumnCount(const DbAttr (&)[N]) {
  static_assert(N <= DbRecord::kMaxAttributes, "a layout has at most 96");
  return static_cast<int>(N);
}

// Version v of a table over its own column array Db<table>V<v>Columns.
#define QF_OLDER_LAYOUT(table, v, release, next, up, down)     \
  QF_SCHEMA_OLDER_LAYOUT DbRecordIo Db##table##V##v##RecordIo( \
      ColumnCount(Db##table##V##v##Columns), v, release,       \
      Db##table##V##v##Columns, &Db##table##RecordIo, next, up, down)

// Version v of a table over the first count entries of another array of the
// table whose leading columns it shares.
#define QF_OLDER_LAYOUT_OF(table, v, release, columns, count, next, up, down) \
  QF_SCHEMA_OLDER_LAYOUT DbRecordIo Db##table##V##v##RecordIo(                \
      count, v, release, columns, &Db##table##RecordIo, next, up, down)

#endif  // QF_SCHEMA_LAYOUTDECL_H_
