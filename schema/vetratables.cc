/*
 * Declares the column lists, current layouts and keys of the code-review tables and gathers them
 * into VetraTableList, a list in the row form of the server table list that ends with a row whose
 * name is null. Most tables come from one expansion of QF_VETRA_TABLE: a two-column attribute
 * array, a DbRecordIo over it, and a DbRecordDb keyed on the first column. "vdb.fileinfo" and
 * "vdb.table" have more columns and are spelled out by hand. Each list row finds its objects by
 * name pasting, so a row's Name must match the Name its table was declared with. GetVetraTableList
 * hands out the list's first row.
 */
#include "schema/vetratables.h"

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dmvtype.h"
#include "schema/layoutdecl.h"

// Built ahead of the layouts, as the code-review product's other
// declarations are; nothing at start-up reads it.
QF_SCHEMA_COLUMNS const StrPtr AttachmentsDir(".vetra/attachments", 18);

namespace {

// A code-review table of an id or name column and one value column, keyed
// by the first.
#define QF_VETRA_TABLE(Name, IdType, id, value, ValueType, size)            \
  QF_SCHEMA_COLUMNS DbAttr Vetra##Name##Columns[] = {                       \
      Column<IdType>(id), Column<ValueType>(value)};                        \
  QF_SCHEMA_CURRENT_LAYOUT DbRecordIo Vetra##Name##RecordIo(                \
      ColumnCount(Vetra##Name##Columns), 0, 0, Vetra##Name##Columns,        \
      nullptr, nullptr, nullptr, nullptr);                                  \
  QF_SCHEMA_KEY DbRecordDb Vetra##Name##RecordDb(&Vetra##Name##RecordIo,    \
                                                 size, id, 1, 0);

// Review is the one table keyed by a change column; the tables after it up to Fileinfo use int
// ids. The last macro argument goes to DbRecordDb as the row size the header lists, here 32.
QF_VETRA_TABLE(Review, DmvTypeChange, "RVid", "RVjson", DmvTypeText, 32)
QF_VETRA_TABLE(Activity, DmvTypeInt, "ACid", "ACjson", DmvTypeText, 32)
QF_VETRA_TABLE(Comment, DmvTypeInt, "CMid", "CMjson", DmvTypeText, 32)
QF_VETRA_TABLE(Workflow, DmvTypeInt, "WFid", "WFjson", DmvTypeText, 32)
QF_VETRA_TABLE(Testrun, DmvTypeInt, "TRid", "TRjson", DmvTypeText, 32)
QF_VETRA_TABLE(Testdef, DmvTypeInt, "TDid", "TDjson", DmvTypeText, 32)

QF_SCHEMA_COLUMNS DbAttr VetraFileinfoColumns[] = {
    Column<DmvTypeInt>("FIid"), Column<DmvTypeText>("FIdigest"),
    Column<DmvTypeText>("FIjson")};
// Fileinfo has three columns, so it cannot use the two-column macro; apart from the column array,
// its layout arguments are the same as the macro's.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo VetraFileinfoRecordIo(
    ColumnCount(VetraFileinfoColumns), 0, 0, VetraFileinfoColumns, nullptr,
    nullptr, nullptr, nullptr);
// Its row size is 56, and like every other table it is keyed on its first column, FIid, so
// FIdigest plays no part in row order.
QF_SCHEMA_KEY DbRecordDb VetraFileinfoRecordDb(&VetraFileinfoRecordIo, 56,
                                               "FIid", 1, 0);

// The text-keyed tables below pass a row size of 48, except Counter, whose value column is an int
// and which passes 32.
QF_VETRA_TABLE(Shortlink, DmvTypeInt, "SLid", "SLjson", DmvTypeText, 32)
QF_VETRA_TABLE(User, DmvTypeText, "USname", "USjson", DmvTypeText, 48)
QF_VETRA_TABLE(Group, DmvTypeText, "GPname", "GPjson", DmvTypeText, 48)
QF_VETRA_TABLE(Project, DmvTypeText, "PRname", "PRjson", DmvTypeText, 48)
QF_VETRA_TABLE(Counter, DmvTypeText, "SCname", "SCcount", DmvTypeInt, 32)
QF_VETRA_TABLE(Attachment, DmvTypeInt, "ATid", "ATjson", DmvTypeText, 32)
QF_VETRA_TABLE(Ai, DmvTypeInt, "AIid", "AIjson", DmvTypeText, 32)
QF_VETRA_TABLE(Cache, DmvTypeText, "CAname", "CAvalue", DmvTypeText, 48)
QF_VETRA_TABLE(Slock, DmvTypeText, "LKname", "LKvalue", DmvTypeText, 48)
QF_VETRA_TABLE(Jira, DmvTypeInt, "JIid", "JIjson", DmvTypeText, 32)

#undef QF_VETRA_TABLE

QF_SCHEMA_COLUMNS DbAttr VetraTableColumns[] = {
    Column<DmvTypeInt>("STattr"), Column<DmvTypeText>("STsubject"),
    Column<DmvTypeText>("STname"), Column<DmvTypeText>("STtarget"),
    Column<DmvTypeText>("STindex")};
// The table of tables has five columns, so it is also written out by hand instead of using the
// macro.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo VetraTableRecordIo(
    ColumnCount(VetraTableColumns), 0, 0, VetraTableColumns, nullptr,
    nullptr, nullptr, nullptr);
// Its row size is 104, and its rows are keyed on STattr alone.
QF_SCHEMA_KEY DbRecordDb VetraTableRecordDb(&VetraTableRecordIo, 104,
                                            "STattr", 1, 0);

}  // namespace

// Builds one DbTableDesc row from a display name and the Name given to QF_VETRA_TABLE, pointing at
// Vetra<Name>RecordDb and Vetra<Name>RecordIo. All the other fields are the same fixed values in
// every row. Those objects live in the anonymous namespace above, so the list must be defined in
// this file.
#define QF_VETRA_ROW(name, Name) \
  {name, &Vetra##Name##RecordDb, &Vetra##Name##RecordIo, 0, 0, 0, 1, 0, \
   nullptr, nullptr, 0}

// A row's position fixes its table number (row n - 115 is table n). "vdb.review" at row 0 is table
// 115 and "vdb.table" at row 17 is table 132, so inserting a row anywhere shifts the number of
// every row after it. The 19 slots hold the 18 rows plus the closing row, and constinit makes any
// row that needs run-time initialisation a compile error.
constinit const DbTableDesc VetraTableList[kVetraTableCount + 1] = {
    QF_VETRA_ROW("vdb.review", Review),
    QF_VETRA_ROW("vdb.activity", Activity),
    QF_VETRA_ROW("vdb.comment", Comment),
    QF_VETRA_ROW("vdb.workflow", Workflow),
    QF_VETRA_ROW("vdb.testrun", Testrun),
    QF_VETRA_ROW("vdb.testdef", Testdef),
    QF_VETRA_ROW("vdb.fileinfo", Fileinfo),
    QF_VETRA_ROW("vdb.shortlink", Shortlink),
    QF_VETRA_ROW("vdb.user", User),
    QF_VETRA_ROW("vdb.group", Group),
    QF_VETRA_ROW("vdb.project", Project),
    QF_VETRA_ROW("vdb.counter", Counter),
    QF_VETRA_ROW("vdb.attachment", Attachment),
    QF_VETRA_ROW("vdb.ai", Ai),
    QF_VETRA_ROW("vdb.cache", Cache),
    QF_VETRA_ROW("vdb.slock", Slock),
    QF_VETRA_ROW("vdb.jira", Jira),
    QF_VETRA_ROW("vdb.table", Table),
    {nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, 0},
};

#undef QF_VETRA_ROW

// Callers walk from this row until they reach the row whose name is null.
const DbTableDesc *GetVetraTableList() { return VetraTableList; }
