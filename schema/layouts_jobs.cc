// The current layouts and keys of tables 91 to 107: jobs, fixes, the body
// tables of specifications and the word and date indexes.
//
// Tables that share a layout or key name the object of the first of them
// (schema/layouts.h); the table list points every row at its objects.
//
// Declared as schema/layoutdecl.h describes: column arrays, then current
// layouts, then keys, each group built in its own start-up rank.

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dmvtype.h"
#include "schema/history.h"
#include "schema/layoutdecl.h"
#include "schema/layouts.h"

// --- Column arrays ---

// clang-format off
QF_SCHEMA_COLUMNS DbAttr DbJobColumns[] = {
    Column<DmvTypeJob>("JOjob"),
    Column<DmvTypeUser>("JOuser"),
    Column<DmvTypeDate>("JOdate"),
    Column<DmvTypeJobStat>("JOstatus"),
    Column<DmvTypeDescShort>("JOdesc"),
};

// Job description text in JDdesc, beside DbJobColumns whose JOdesc uses DmvTypeDescShort; JDjob
// shares DmvTypeJob with JOjob.
QF_SCHEMA_COLUMNS DbAttr DbJobdescColumns[] = {
    Column<DmvTypeJob>("JDjob"),
    Column<DmvTypeText>("JDdesc"),
};

// Fix rows link a DmvTypeJob to a Descending DmvTypeChange; the two key objects below index this
// one layout in both orders of those columns.
QF_SCHEMA_COLUMNS DbAttr DbFixColumns[] = {
    Column<DmvTypeJob>("FXjob"),
    Descending<DmvTypeChange>("FXchange"),
    Column<DmvTypeDate>("FXdate"),
    Column<DmvTypeFixStatus>("FXstatus"),
    Column<DmvTypeDomain>("FXclient"),
    Column<DmvTypeUser>("FXuser"),
};

// Date values per BDkey and BDattr, the two key columns.
QF_SCHEMA_COLUMNS DbAttr DbBoddateColumns[] = {
    Column<DmvTypeKey>("BDkey"),
    Column<DmvTypeInt>("BDattr"),
    Column<DmvTypeDate>("BDdate"),
};

// Resolve records: the first six columns form the key, and BRbasekey, BRbasechange, BRhow and
// BRstate lie outside it.
QF_SCHEMA_COLUMNS DbAttr DbBodresolveColumns[] = {
    Column<DmvTypeInt8>("BRtype"),
    Column<DmvTypeDomain>("BRclient"),
    Column<DmvTypeKey>("BRtokey"),
    Column<DmvTypeInt>("BRattr"),
    Column<DmvTypeKey>("BRfromkey"),
    Column<DmvTypeChange>("BRfromchange"),
    Column<DmvTypeKey>("BRbasekey"),
    Column<DmvTypeChange>("BRbasechange"),
    Column<DmvTypeIntegHow>("BRhow"),
    Column<DmvTypeResolveState>("BRstate"),
};

// Same resolve columns as DbBodresolveColumns except that BXshelf takes the second place held
// there by the client, and BXclient moves to the end, outside the key.
QF_SCHEMA_COLUMNS DbAttr DbBodresolvexColumns[] = {
    Column<DmvTypeInt8>("BXtype"),
    Column<DmvTypeChange>("BXshelf"),
    Column<DmvTypeKey>("BXtokey"),
    Column<DmvTypeInt>("BXattr"),
    Column<DmvTypeKey>("BXfromkey"),
    Column<DmvTypeChange>("BXfromchange"),
    Column<DmvTypeKey>("BXbasekey"),
    Column<DmvTypeChange>("BXbasechange"),
    Column<DmvTypeIntegHow>("BXhow"),
    Column<DmvTypeResolveState>("BXstate"),
    Column<DmvTypeDomain>("BXclient"),
};

// Text per BTkey and BTattr; BTbulk and BTtext lie outside the key.
QF_SCHEMA_COLUMNS DbAttr DbBodtextColumns[] = {
    Column<DmvTypeKey>("BTkey"),
    Column<DmvTypeInt>("BTattr"),
    Column<DmvTypeInt>("BTbulk"),
    Column<DmvTypeText>("BTtext"),
};

// BCchange is Descending and is the third key column, between BCkey and BCattr.
QF_SCHEMA_COLUMNS DbAttr DbBodtextcxColumns[] = {
    Column<DmvTypeInt8>("BCtype"),
    Column<DmvTypeKey>("BCkey"),
    Descending<DmvTypeChange>("BCchange"),
    Column<DmvTypeInt>("BCattr"),
    Column<DmvTypeText>("BCtext"),
};

// DbBodtextColumns with a leading BHtype column, which is also put in front of the key.
QF_SCHEMA_COLUMNS DbAttr DbBodtexthxColumns[] = {
    Column<DmvTypeInt8>("BHtype"),
    Column<DmvTypeKey>("BHkey"),
    Column<DmvTypeInt>("BHattr"),
    Column<DmvTypeInt>("BHbulk"),
    Column<DmvTypeText>("BHtext"),
};

// BSshelf is Descending and second in the key; BSworkchange, BSuser and BSaction follow the text
// outside the key.
QF_SCHEMA_COLUMNS DbAttr DbBodtextsxColumns[] = {
    Column<DmvTypeInt8>("BStype"),
    Descending<DmvTypeChange>("BSshelf"),
    Column<DmvTypeKey>("BSkey"),
    Column<DmvTypeInt>("BSattr"),
    Column<DmvTypeText>("BStext"),
    Column<DmvTypeChange>("BSworkchange"),
    Column<DmvTypeUser>("BSuser"),
    Column<DmvTypeAction>("BSaction"),
};

// Same shape as DbBodtextsxColumns with BWclient, a DmvTypeDomain, in place of the shelf, and no
// Descending column.
QF_SCHEMA_COLUMNS DbAttr DbBodtextwxColumns[] = {
    Column<DmvTypeInt8>("BWtype"),
    Column<DmvTypeDomain>("BWclient"),
    Column<DmvTypeKey>("BWkey"),
    Column<DmvTypeInt>("BWattr"),
    Column<DmvTypeText>("BWtext"),
    Column<DmvTypeChange>("BWworkchange"),
    Column<DmvTypeUser>("BWuser"),
    Column<DmvTypeAction>("BWaction"),
};

// Date index: every column is in the key, date first.
QF_SCHEMA_COLUMNS DbAttr DbIxdateColumns[] = {
    Column<DmvTypeDate>("IDdate"),
    Column<DmvTypeInt>("IDattr"),
    Column<DmvTypeKey>("IDvalue"),
};

// Word index: every column is in the key, ITword first; the layout is shared with db.uxtext.
QF_SCHEMA_COLUMNS DbAttr DbIxtextColumns[] = {
    Column<DmvTypeKey>("ITword"),
    Column<DmvTypeInt>("ITattr"),
    Column<DmvTypeKey>("ITvalue"),
};

// DbIxtextColumns with a leading IHtype, every column again in the key.
QF_SCHEMA_COLUMNS DbAttr DbIxtexthxColumns[] = {
    Column<DmvTypeInt8>("IHtype"),
    Column<DmvTypeKey>("IHword"),
    Column<DmvTypeInt>("IHattr"),
    Column<DmvTypeKey>("IHvalue"),
};
// clang-format on

// --- Current layouts ---

// Shared by "db.job", "db.jobpend".
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbJobRecordIo(ColumnCount(DbJobColumns), 1,
                                                  57, DbJobColumns, nullptr,
                                                  &DbJobV0RecordIo, nullptr,
                                                  nullptr);

// Second and third arguments both 0 and no linked layout, like the logger and word index layouts.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbJobdescRecordIo(ColumnCount(DbJobdescColumns), 0, 0, DbJobdescColumns,
                      nullptr, nullptr, nullptr, nullptr);

// Shared by "db.fix", "db.fixrev".
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbFixRecordIo(ColumnCount(DbFixColumns), 2,
                                                  57, DbFixColumns, nullptr,
                                                  &DbFixV1RecordIo, nullptr,
                                                  nullptr);

// Links DbBoddateV0RecordIo with 1 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbBoddateRecordIo(ColumnCount(DbBoddateColumns), 1, 57, DbBoddateColumns,
                      nullptr, &DbBoddateV0RecordIo, nullptr, nullptr);

// Links DbBodresolveV1RecordIo with 2 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbBodresolveRecordIo(
    ColumnCount(DbBodresolveColumns), 2, 57, DbBodresolveColumns, nullptr,
    &DbBodresolveV1RecordIo, nullptr, nullptr);

// Links DbBodresolvexV0RecordIo with 1 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbBodresolvexRecordIo(
    ColumnCount(DbBodresolvexColumns), 1, 57, DbBodresolvexColumns, nullptr,
    &DbBodresolvexV0RecordIo, nullptr, nullptr);

// Links DbBodtextV0RecordIo; 28 is passed where the neighbouring body text layouts pass 57 or 41.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbBodtextRecordIo(ColumnCount(DbBodtextColumns), 1, 28, DbBodtextColumns,
                      nullptr, &DbBodtextV0RecordIo, nullptr, nullptr);

// Links DbBodtextcxV0RecordIo with 1 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbBodtextcxRecordIo(
    ColumnCount(DbBodtextcxColumns), 1, 57, DbBodtextcxColumns, nullptr,
    &DbBodtextcxV0RecordIo, nullptr, nullptr);

// No linked layout; shares 41 with DbIxtexthxRecordIo, the other layout that puts a type column in
// front of another table's columns.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbBodtexthxRecordIo(ColumnCount(DbBodtexthxColumns), 0, 41,
                        DbBodtexthxColumns, nullptr, nullptr, nullptr, nullptr);

// Links DbBodtextsxV1RecordIo with 2 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbBodtextsxRecordIo(
    ColumnCount(DbBodtextsxColumns), 2, 57, DbBodtextsxColumns, nullptr,
    &DbBodtextsxV1RecordIo, nullptr, nullptr);

// Links DbBodtextwxV1RecordIo with 2 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbBodtextwxRecordIo(
    ColumnCount(DbBodtextwxColumns), 2, 57, DbBodtextwxColumns, nullptr,
    &DbBodtextwxV1RecordIo, nullptr, nullptr);

// Links DbIxdateV0RecordIo with 1 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbIxdateRecordIo(ColumnCount(DbIxdateColumns), 1, 57, DbIxdateColumns,
                     nullptr, &DbIxdateV0RecordIo, nullptr, nullptr);

// Shared by "db.ixtext", "db.uxtext".
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbIxtextRecordIo(ColumnCount(DbIxtextColumns), 0, 0, DbIxtextColumns,
                     nullptr, nullptr, nullptr, nullptr);

// No linked layout and 0 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbIxtexthxRecordIo(ColumnCount(DbIxtexthxColumns), 0, 41, DbIxtexthxColumns,
                       nullptr, nullptr, nullptr, nullptr);

// --- Keys ---

QF_SCHEMA_KEY DbRecordDb DbJobRecordDb(&DbJobRecordIo, 88, "JOjob", 1, 0);

// Second key over the same DbJobRecordIo as DbJobRecordDb, ordered by JOuser then JOjob; both keys
// pass 88.
QF_SCHEMA_KEY DbRecordDb DbJobpendRecordDb(&DbJobRecordIo, 88, "JOuser,JOjob",
                                           1, 0);

// Keyed by JDjob alone.
QF_SCHEMA_KEY DbRecordDb DbJobdescRecordDb(&DbJobdescRecordIo, 48, "JDjob", 1,
                                           0);

// Keyed by FXjob then FXchange on the shared fix layout.
QF_SCHEMA_KEY DbRecordDb DbFixRecordDb(&DbFixRecordIo, 112, "FXjob,FXchange", 1,
                                       0);

// The same two columns as DbFixRecordDb in reverse order, over the same layout and with the same
// 112.
QF_SCHEMA_KEY DbRecordDb DbFixrevRecordDb(&DbFixRecordIo, 112, "FXchange,FXjob",
                                          1, 0);

// Keyed by BDkey then BDattr; BDdate lies outside the key.
QF_SCHEMA_KEY DbRecordDb DbBoddateRecordDb(&DbBoddateRecordIo, 40,
                                           "BDkey,BDattr", 1, 0);

// Six-column key, the first six columns in declaration order.
QF_SCHEMA_KEY DbRecordDb DbBodresolveRecordDb(
    &DbBodresolveRecordIo, 136,
    "BRtype,BRclient,BRtokey,BRattr,BRfromkey,BRfromchange", 1, 0);

// Mirrors the DbBodresolveRecordDb key with BXshelf in place of the client column, and passes 144
// instead of 136.
QF_SCHEMA_KEY DbRecordDb DbBodresolvexRecordDb(
    &DbBodresolvexRecordIo, 144,
    "BXtype,BXshelf,BXtokey,BXattr,BXfromkey,BXfromchange", 1, 0);

// Keyed by BTkey then BTattr.
QF_SCHEMA_KEY DbRecordDb DbBodtextRecordDb(&DbBodtextRecordIo, 56,
                                           "BTkey,BTattr", 1, 0);

// Four-column key that leaves only BCtext out.
QF_SCHEMA_KEY DbRecordDb DbBodtextcxRecordDb(&DbBodtextcxRecordIo, 72,
                                             "BCtype,BCkey,BCchange,BCattr", 1,
                                             0);

// The DbBodtextRecordDb key with BHtype in front.
QF_SCHEMA_KEY DbRecordDb DbBodtexthxRecordDb(&DbBodtexthxRecordIo, 64,
                                             "BHtype,BHkey,BHattr", 1, 0);

// Four-column key in declaration order; the text and the work change, user and action columns lie
// outside it.
QF_SCHEMA_KEY DbRecordDb DbBodtextsxRecordDb(&DbBodtextsxRecordIo, 112,
                                             "BStype,BSshelf,BSkey,BSattr", 1,
                                             0);

// Same key shape as DbBodtextsxRecordDb with BWclient where BSshelf stands.
QF_SCHEMA_KEY DbRecordDb DbBodtextwxRecordDb(&DbBodtextwxRecordIo, 128,
                                             "BWtype,BWclient,BWkey,BWattr", 1,
                                             0);

// Every column of the date index, in declaration order.
QF_SCHEMA_KEY DbRecordDb DbIxdateRecordDb(&DbIxdateRecordIo, 40,
                                          "IDdate,IDattr,IDvalue", 1, 0);

// Shared by "db.ixtext", "db.uxtext".
QF_SCHEMA_KEY DbRecordDb DbIxtextRecordDb(&DbIxtextRecordIo, 56,
                                          "ITword,ITattr,ITvalue", 1, 0);

// The DbIxtextRecordDb key with IHtype in front.
QF_SCHEMA_KEY DbRecordDb DbIxtexthxRecordDb(&DbIxtexthxRecordIo, 64,
                                            "IHtype,IHword,IHattr,IHvalue", 1,
                                            0);
