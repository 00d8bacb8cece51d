// The current layouts and keys of tables 51 to 70: archives, archive scans,
// archive storage records and file revisions.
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
QF_SCHEMA_COLUMNS DbAttr DbArchiveColumns[] = {
    Column<DmvTypeFile>("ARafile"),
    Descending<DmvTypeKey>("ARarev"),
    Column<DmvTypeFile>("ARdfile"),
    Descending<DmvTypeRev>("ARrev"),
    Column<DmvTypeFileType>("ARatype"),
};

// Both columns are DmvTypeFile and both belong to the key, so the key covers the whole row.
QF_SCHEMA_COLUMNS DbAttr DbArchmapColumns[] = {
    Column<DmvTypeFile>("AMafile"),
    Column<DmvTypeFile>("AMdfile"),
};

// SDlskey and SDseq lead the array and form the key; SDfile is the only other column.
QF_SCHEMA_COLUMNS DbAttr DbScandirColumns[] = {
    Column<DmvTypeFile>("SDlskey"),
    Column<DmvTypeInt>("SDseq"),
    Column<DmvTypeFile>("SDfile"),
};

// Only SCfile, the first of the sixteen columns, is in the key. Of the other fifteen, all are
// DmvTypeInt except SCerr, SCreport and SCtarget.
QF_SCHEMA_COLUMNS DbAttr DbScanctlColumns[] = {
    Column<DmvTypeFile>("SCfile"),
    Column<DmvTypeInt>("SCstate"),
    Column<DmvTypeInt>("SCseq"),
    Column<DmvTypeInt>("SCdirs"),
    Column<DmvTypeInt>("SCfiles"),
    Column<DmvTypeInt>("SCzeros"),
    Column<DmvTypeInt>("SCdirserr"),
    Column<DmvTypeInt>("SCpri"),
    Column<DmvTypeInt>("SCreqpause"),
    Column<DmvTypeErrorValue>("SCerr"),
    Column<DmvTypeInt>("SCfilesnonlbr"),
    Column<DmvTypeInt>("SCfilesage"),
    Column<DmvTypeFile>("SCreport"),
    Column<DmvTypeFile>("SCtarget"),
    Column<DmvTypeInt>("SCflags"),
    Column<DmvTypeInt>("SCreqage"),
};

// "db.storagesh" and "db.storage" both read rows through this array. SRfile, SRrev and SRtype lead
// it and form the key. SRdigest and SRcompcksum share DmvTypeDigest, and SRsize and SRserversz
// share DmvTypeFileSize.
QF_SCHEMA_COLUMNS DbAttr DbStorageshColumns[] = {
    Column<DmvTypeKey>("SRfile"),
    Column<DmvTypeLbrRev>("SRrev"),
    Column<DmvTypeFileType>("SRtype"),
    Column<DmvTypeInt>("SRrefcount"),
    Column<DmvTypeDigest>("SRdigest"),
    Column<DmvTypeFileSize>("SRsize"),
    Column<DmvTypeFileSize>("SRserversz"),
    Column<DmvTypeDigest>("SRcompcksum"),
    Column<DmvTypeDate>("SRdate"),
};

// SGrepo, SGsha and SGtype lead the array and form the key; no column here is marked Descending.
QF_SCHEMA_COLUMNS DbAttr DbStoragegColumns[] = {
    Column<DmvTypeRepoName>("SGrepo"),
    Column<DmvTypeKey>("SGsha"),
    Column<DmvTypeObjectType>("SGtype"),
    Column<DmvTypeInt>("SGrefcount"),
    Column<DmvTypeDate>("SGdate"),
};

// The key lists all five columns, so every column of a row is part of its key. SHdigest and SHsize
// come first, ahead of the file, revision and type.
QF_SCHEMA_COLUMNS DbAttr DbStoragesxColumns[] = {
    Column<DmvTypeDigest>("SHdigest"),
    Column<DmvTypeFileSize>("SHsize"),
    Column<DmvTypeKey>("SHfile"),
    Column<DmvTypeLbrRev>("SHrev"),
    Column<DmvTypeFileType>("SHtype"),
};

// REdfile and RErev, the first two entries, form the key of DbRevRecordDb, and RErev is declared
// Descending. Eleven tables read rows through this one array, so adding, removing or reordering an
// entry changes all of them at once, including the tables that have their own key objects.
QF_SCHEMA_COLUMNS DbAttr DbRevColumns[] = {
    Column<DmvTypeFile>("REdfile"),
    Descending<DmvTypeRev>("RErev"),
    Column<DmvTypeFileType>("REtype"),
    Column<DmvTypeAction>("REaction"),
    Column<DmvTypeChange>("REchange"),
    Column<DmvTypeDate>("REdate"),
    Column<DmvTypeDate>("REmodtime"),
    Column<DmvTypeDigest>("REdigest"),
    Column<DmvTypeFileSize>("REsize"),
    Column<DmvTypeTraitLot>("REtraitlot"),
    Column<DmvTypeInt>("REalazy"),
    Column<DmvTypeFile>("REafile"),
    Column<DmvTypeLbrRev>("REarev"),
    Column<DmvTypeFileType>("REatype"),
};

// RXchange comes first and is the only Descending entry. Because the key is RXchange followed by
// RXdfile, the change column leads the key.
QF_SCHEMA_COLUMNS DbAttr DbRevcxColumns[] = {
    Descending<DmvTypeChange>("RXchange"),
    Column<DmvTypeFile>("RXdfile"),
    Column<DmvTypeRev>("RXrev"),
    Column<DmvTypeAction>("RXaction"),
};

// RSdfile, RSrev and RSctype form the key; the fourth entry alone lies outside it.
QF_SCHEMA_COLUMNS DbAttr DbRevfsColumns[] = {
    Column<DmvTypeFile>("RSdfile"),
    Column<DmvTypeRev>("RSrev"),
    Column<DmvTypeText>("RSctype"),
    Column<DmvTypeFileSize>("REcsize"),
};
// clang-format on

// --- Current layouts ---

QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbArchiveRecordIo(ColumnCount(DbArchiveColumns), 2, 57, DbArchiveColumns,
                      nullptr, &DbArchiveV1RecordIo, nullptr, nullptr);

// This layout links no older layout, as do DbScandirRecordIo and DbStoragesxRecordIo; each of the
// three passes 0 as its second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbArchmapRecordIo(ColumnCount(DbArchmapColumns), 0, 22, DbArchmapColumns,
                      nullptr, nullptr, nullptr, nullptr);

// Like DbArchmapRecordIo, this layout has a second argument of 0 and no linked layout.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbScandirRecordIo(ColumnCount(DbScandirColumns), 0, 49, DbScandirColumns,
                      nullptr, nullptr, nullptr, nullptr);

// The second argument, 1, is one above the V0 in the linked layout's name. The same step of one
// holds for every linked layout in this file: 2 with V1 and 10 with V9 as well.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbScanctlRecordIo(ColumnCount(DbScanctlColumns), 1, 60, DbScanctlColumns,
                      nullptr, &DbScanctlV0RecordIo, nullptr, nullptr);

// Shared by "db.storagesh", "db.storage".
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbStorageshRecordIo(
    ColumnCount(DbStorageshColumns), 2, 57, DbStorageshColumns, nullptr,
    &DbStorageshV1RecordIo, nullptr, nullptr);

// Links to DbStoragegV0RecordIo, declared through schema/history.h.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbStoragegRecordIo(ColumnCount(DbStoragegColumns), 1, 57, DbStoragegColumns,
                       nullptr, &DbStoragegV0RecordIo, nullptr, nullptr);

// Same argument pattern as DbArchmapRecordIo: 0, and no older layout.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbStoragesxRecordIo(ColumnCount(DbStoragesxColumns), 0, 50,
                        DbStoragesxColumns, nullptr, nullptr, nullptr, nullptr);

// Shared by "db.rev", "db.revtx", "db.revdx", "db.revhx", "db.revpx",
// "db.revsx", "db.revsh", "db.revbx", "db.revux", "db.revstg", "db.revtr".
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbRevRecordIo(ColumnCount(DbRevColumns), 10,
                                                  57, DbRevColumns, nullptr,
                                                  &DbRevV9RecordIo, nullptr,
                                                  nullptr);

// This layout is separate from DbRevRecordIo, with its own columns and its own linked
// DbRevcxV0RecordIo.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbRevcxRecordIo(ColumnCount(DbRevcxColumns),
                                                    1, 57, DbRevcxColumns,
                                                    nullptr, &DbRevcxV0RecordIo,
                                                    nullptr, nullptr);

// Links to DbRevfsV0RecordIo; the 1 beside it follows the same step of one.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbRevfsRecordIo(ColumnCount(DbRevfsColumns),
                                                    1, 57, DbRevfsColumns,
                                                    nullptr, &DbRevfsV0RecordIo,
                                                    nullptr, nullptr);

// --- Keys ---

QF_SCHEMA_KEY DbRecordDb DbArchiveRecordDb(&DbArchiveRecordIo, 80,
                                           "ARafile,ARarev,ARdfile,ARrev", 1,
                                           0);

// The key names both columns of DbArchmapColumns, in array order.
QF_SCHEMA_KEY DbRecordDb DbArchmapRecordDb(&DbArchmapRecordIo, 48,
                                           "AMafile,AMdfile", 1, 0);

// The key is the first two of the three scan-directory columns.
QF_SCHEMA_KEY DbRecordDb DbScandirRecordDb(&DbScandirRecordIo, 56,
                                           "SDlskey,SDseq", 1, 0);

// SCfile alone is the key; the other fifteen columns lie outside it.
QF_SCHEMA_KEY DbRecordDb DbScanctlRecordDb(&DbScanctlRecordIo, 144, "SCfile", 1,
                                           0);

// Shared by "db.storagesh", "db.storage".
QF_SCHEMA_KEY DbRecordDb DbStorageshRecordDb(&DbStorageshRecordIo, 112,
                                             "SRfile,SRrev,SRtype", 1, 0);

// The three key columns are the first three entries of DbStoragegColumns, in the same order.
QF_SCHEMA_KEY DbRecordDb DbStoragegRecordDb(&DbStoragegRecordIo, 64,
                                            "SGrepo,SGsha,SGtype", 1, 0);

// The key names every column of DbStoragesxColumns in array order, so renaming any entry there
// needs the same change in this string.
QF_SCHEMA_KEY DbRecordDb DbStoragesxRecordDb(
    &DbStoragesxRecordIo, 80, "SHdigest,SHsize,SHfile,SHrev,SHtype", 1, 0);

// Shared by "db.rev", "db.revtx", "db.revstg", "db.revtr".
QF_SCHEMA_KEY DbRecordDb DbRevRecordDb(&DbRevRecordIo, 160, "REdfile,RErev", 1,
                                       0);

// This key is built on DbRevcxRecordIo, not the shared revision layout, so its string uses the RX
// column names.
QF_SCHEMA_KEY DbRecordDb DbRevcxRecordDb(&DbRevcxRecordIo, 40,
                                         "RXchange,RXdfile", 1, 0);

// Shared by "db.revdx", "db.revhx".
QF_SCHEMA_KEY DbRecordDb DbRevdxRecordDb(&DbRevRecordIo, 160, "REdfile", 1, 0);

// This is a separate object from DbRevRecordDb even though every argument matches it. The same
// holds for the sx, bx and ux keys, so changing one of these keys leaves the others as they are.
QF_SCHEMA_KEY DbRecordDb DbRevpxRecordDb(&DbRevRecordIo, 160, "REdfile,RErev",
                                         1, 0);

// Its arguments are identical to those of DbRevpxRecordDb, yet it is kept as its own object.
QF_SCHEMA_KEY DbRecordDb DbRevsxRecordDb(&DbRevRecordIo, 160, "REdfile,RErev",
                                         1, 0);

// Its five leading columns of DbRevColumns make this the longest key built on DbRevRecordIo; the
// other keys on that layout take one or two columns.
QF_SCHEMA_KEY DbRecordDb DbRevshRecordDb(
    &DbRevRecordIo, 160, "REdfile,RErev,REtype,REaction,REchange", 1, 0);

// Same layout, width and two-column key as DbRevpxRecordDb.
QF_SCHEMA_KEY DbRecordDb DbRevbxRecordDb(&DbRevRecordIo, 160, "REdfile,RErev",
                                         1, 0);

// Same arguments as DbRevbxRecordDb, declared as a separate object.
QF_SCHEMA_KEY DbRecordDb DbRevuxRecordDb(&DbRevRecordIo, 160, "REdfile,RErev",
                                         1, 0);

// Three of the four DbRevfsColumns form the key, in array order.
QF_SCHEMA_KEY DbRecordDb DbRevfsRecordDb(&DbRevfsRecordIo, 64,
                                         "RSdfile,RSrev,RSctype", 1, 0);
