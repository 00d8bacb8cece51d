// The current layouts and keys of tables 71 to 81: opened files, the have list
// of graph depots, traits, triggers, changes and their descriptions.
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
QF_SCHEMA_COLUMNS DbAttr DbWorkingColumns[] = {
    Column<DmvTypeFile>("WOcfile"),
    Column<DmvTypeFile>("WOdfile"),
    Column<DmvTypeDomain>("WOclient"),
    Column<DmvTypeUser>("WOuser"),
    Column<DmvTypeRev>("WOhrev"),
    Column<DmvTypeRev>("WOwrev"),
    Column<DmvTypeInt>("WOvirtual"),
    Column<DmvTypeFileType>("WOtype"),
    Column<DmvTypeAction>("WOaction"),
    Column<DmvTypeChange>("WOchange"),
    Column<DmvTypeDate>("WOmodtime"),
    Column<DmvTypeLocked>("WOislocked"),
    Column<DmvTypeDigest>("WOdigest"),
    Column<DmvTypeFileSize>("WOsize"),
    Column<DmvTypeTraitLot>("WOtraitlot"),
    Column<DmvTypeTamperCheck>("WOtampered"),
    Column<DmvTypeFileType>("WOctype"),
    Column<DmvTypeFile>("WOmfile"),
    Column<DmvTypeInt>("WOstatus"),
};

// Same nineteen columns as DbWorkingColumns in the same order, with WObsha and WOrepo appended as
// columns twenty and twenty-one; the two arrays are separate, so editing a shared column in one
// leaves the other unchanged.
QF_SCHEMA_COLUMNS DbAttr DbWorkinggColumns[] = {
    Column<DmvTypeFile>("WOcfile"),
    Column<DmvTypeFile>("WOdfile"),
    Column<DmvTypeDomain>("WOclient"),
    Column<DmvTypeUser>("WOuser"),
    Column<DmvTypeRev>("WOhrev"),
    Column<DmvTypeRev>("WOwrev"),
    Column<DmvTypeInt>("WOvirtual"),
    Column<DmvTypeFileType>("WOtype"),
    Column<DmvTypeAction>("WOaction"),
    Column<DmvTypeChange>("WOchange"),
    Column<DmvTypeDate>("WOmodtime"),
    Column<DmvTypeLocked>("WOislocked"),
    Column<DmvTypeDigest>("WOdigest"),
    Column<DmvTypeFileSize>("WOsize"),
    Column<DmvTypeTraitLot>("WOtraitlot"),
    Column<DmvTypeTamperCheck>("WOtampered"),
    Column<DmvTypeFileType>("WOctype"),
    Column<DmvTypeFile>("WOmfile"),
    Column<DmvTypeInt>("WOstatus"),
    Column<DmvTypeSHA1>("WObsha"),
    Column<DmvTypeRepoName>("WOrepo"),
};

// Have list of graph depots: nine columns led by GFrepo and GFcfile, which together form the key
// below, while GFbsha and GFcommitsha both use DmvTypeSHA1.
QF_SCHEMA_COLUMNS DbAttr DbHavegColumns[] = {
    Column<DmvTypeRepoName>("GFrepo"),
    Column<DmvTypeFile>("GFcfile"),
    Column<DmvTypeFile>("GFdfile"),
    Column<DmvTypeDomain>("GFclient"),
    Column<DmvTypeFileType>("GFtype"),
    Column<DmvTypeAction>("GFaction"),
    Column<DmvTypeSHA1>("GFbsha"),
    Column<DmvTypeSHA1>("GFcommitsha"),
    Column<DmvTypeInt>("GFflags"),
};

// Trait rows; TTtraitlot has the same DmvTypeTraitLot type as WOtraitlot in the working layouts,
// and the key pairs it with TTname.
QF_SCHEMA_COLUMNS DbAttr DbTraitsColumns[] = {
    Column<DmvTypeTraitLot>("TTtraitlot"),
    Column<DmvTypeTraitKey>("TTname"),
    Column<DmvTypeTraitType>("TTtype"),
    Column<DmvTypeTraitValue>("TTvalue"),
};

// Trigger rows keyed by TRseq alone; TRdfile is a mapping preceded by its TRmapflag, the same
// flag-then-mapping pair used by the server and remote views.
QF_SCHEMA_COLUMNS DbAttr DbTriggerColumns[] = {
    Column<DmvTypeInt>("TRseq"),
    Column<DmvTypeKey>("TRname"),
    Column<DmvTypeMapFlag>("TRmapflag"),
    Column<DmvTypeMapping>("TRdfile"),
    Column<DmvTypeFile>("TRtfile"),
    Column<DmvTypeTrigger>("TRtrigger"),
    Column<DmvTypeText>("TRaction"),
};

// CHchange is declared Descending and is the whole key; CHkey repeats DmvTypeChange as a plain
// Column, and CHdesc uses DmvTypeDescShort while DEdesc in DbDescColumns uses DmvTypeText.
QF_SCHEMA_COLUMNS DbAttr DbChangeColumns[] = {
    Descending<DmvTypeChange>("CHchange"),
    Column<DmvTypeChange>("CHkey"),
    Column<DmvTypeDomain>("CHclient"),
    Column<DmvTypeUser>("CHuser"),
    Column<DmvTypeDate>("CHdate"),
    Column<DmvTypeStatus>("CHstatus"),
    Column<DmvTypeDescShort>("CHdesc"),
    Column<DmvTypeMapping>("CHroot"),
    Column<DmvTypeUser>("CHimporter"),
    Column<DmvTypeKey>("CHidentity"),
    Column<DmvTypeDate>("CHaccess"),
    Column<DmvTypeDate>("CHupdate"),
    Column<DmvTypeDomain>("CHstream"),
};

// Two columns: CDidentity, the key, has the same DmvTypeKey type as CHidentity in the change
// layout, and CDchange holds a DmvTypeChange value.
QF_SCHEMA_COLUMNS DbAttr DbChangeidxColumns[] = {
    Column<DmvTypeKey>("CDidentity"),
    Column<DmvTypeChange>("CDchange"),
};

// Like CHchange, DEkey is a Descending DmvTypeChange column and is the only key column of this
// table.
QF_SCHEMA_COLUMNS DbAttr DbDescColumns[] = {
    Descending<DmvTypeChange>("DEkey"),
    Column<DmvTypeText>("DEdesc"),
};
// clang-format on

// --- Current layouts ---

// Shared by "db.working", "db.workingx".
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbWorkingRecordIo(ColumnCount(DbWorkingColumns), 11, 57, DbWorkingColumns,
                      nullptr, &DbWorkingV10RecordIo, nullptr, nullptr);

// Links DbWorkinggV0RecordIo from schema/history.h; the 1 here is one above that suffix, as 11 is
// one above V10 for DbWorkingRecordIo.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbWorkinggRecordIo(ColumnCount(DbWorkinggColumns), 1, 57, DbWorkinggColumns,
                       nullptr, &DbWorkinggV0RecordIo, nullptr, nullptr);

// Second argument 0 and every pointer argument null, so no earlier layout is linked; 45 differs
// from the 57 most layouts in this file pass.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbHavegRecordIo(ColumnCount(DbHavegColumns),
                                                    0, 45, DbHavegColumns,
                                                    nullptr, nullptr, nullptr,
                                                    nullptr);

// Links DbTraitsV0RecordIo with 1 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbTraitsRecordIo(ColumnCount(DbTraitsColumns), 1, 57, DbTraitsColumns,
                     nullptr, &DbTraitsV0RecordIo, nullptr, nullptr);

// Links DbTriggerV2RecordIo with 3 as the second argument; 37 differs from the 57 most layouts in
// this file pass.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbTriggerRecordIo(ColumnCount(DbTriggerColumns), 3, 37, DbTriggerColumns,
                      nullptr, &DbTriggerV2RecordIo, nullptr, nullptr);

// Shared by "db.change", "db.changex".
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbChangeRecordIo(ColumnCount(DbChangeColumns), 7, 57, DbChangeColumns,
                     nullptr, &DbChangeV6RecordIo, nullptr, nullptr);

// Links DbChangeidxV1RecordIo with 2 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbChangeidxRecordIo(
    ColumnCount(DbChangeidxColumns), 2, 57, DbChangeidxColumns, nullptr,
    &DbChangeidxV1RecordIo, nullptr, nullptr);

// Links DbDescV0RecordIo with 1 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbDescRecordIo(ColumnCount(DbDescColumns),
                                                   1, 57, DbDescColumns,
                                                   nullptr, &DbDescV0RecordIo,
                                                   nullptr, nullptr);

// --- Keys ---

// Shared by "db.working", "db.workingx".
QF_SCHEMA_KEY DbRecordDb DbWorkingRecordDb(&DbWorkingRecordIo, 216, "WOcfile",
                                           1, 0);

// Same key column as DbWorkingRecordDb, but built on the twenty-one-column layout and passed 256
// instead of 216.
QF_SCHEMA_KEY DbRecordDb DbWorkinggRecordDb(&DbWorkinggRecordIo, 256, "WOcfile",
                                            1, 0);

// Two-column key, GFrepo then GFcfile, matching the first two columns of DbHavegColumns in order.
QF_SCHEMA_KEY DbRecordDb DbHavegRecordDb(&DbHavegRecordIo, 152,
                                         "GFrepo,GFcfile", 1, 0);

// Key of TTtraitlot then TTname, the first two columns of the trait layout; TTtype and TTvalue lie
// outside it.
QF_SCHEMA_KEY DbRecordDb DbTraitsRecordDb(&DbTraitsRecordIo, 64,
                                          "TTtraitlot,TTname", 1, 0);

// Single-column key on TRseq; every other trigger column lies outside it.
QF_SCHEMA_KEY DbRecordDb DbTriggerRecordDb(&DbTriggerRecordIo, 120, "TRseq", 1,
                                           0);

// Shared by "db.change", "db.changex".
QF_SCHEMA_KEY DbRecordDb DbChangeRecordDb(&DbChangeRecordIo, 216, "CHchange", 1,
                                          0);

// Keyed by CDidentity only; CDchange lies outside the key.
QF_SCHEMA_KEY DbRecordDb DbChangeidxRecordDb(&DbChangeidxRecordIo, 32,
                                             "CDidentity", 1, 0);

// Single-column key on the Descending DEkey column, passed the same 32 as DbChangeidxRecordDb.
QF_SCHEMA_KEY DbRecordDb DbDescRecordDb(&DbDescRecordIo, 32, "DEkey", 1, 0);
