// The current layouts and keys of tables 108 to 114: protections, properties,
// messages, the send queue, journal acknowledgements and the process monitor.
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
QF_SCHEMA_COLUMNS DbAttr DbProtectColumns[] = {
    Column<DmvTypeInt>("PRseq"),
    Column<DmvTypeInt>("PRgroup"),
    Column<DmvTypeUser>("PRuser"),
    Column<DmvTypeDomainCIDR>("PRhost"),
    Column<DmvTypePerm>("PRperm"),
    Column<DmvTypeMapFlag>("PRmapflag"),
    Column<DmvTypeMapping>("PRdfile"),
    Column<DmvTypeMapping>("PRsubpath"),
    Column<DmvTypeDate>("PRupdate"),
};

// The first four entries, in this order, are the key columns of DbPropertyRecordDb. PXsequence,
// second among them, is declared Descending rather than Column. Reordering these entries changes
// the column order that the key string further down must list.
QF_SCHEMA_COLUMNS DbAttr DbPropertyColumns[] = {
    Column<DmvTypeKey>("PXname"),
    Descending<DmvTypeInt>("PXsequence"),
    Column<DmvTypeUserType>("PXatype"),
    Column<DmvTypeUser>("PXscope"),
    Column<DmvTypeValue>("PXvalue"),
    Column<DmvTypeDate>("PXdate"),
    Column<DmvTypeUser>("PXuser"),
};

// MSlang and MSid form the key, which leaves MSmsg as the only column outside it.
QF_SCHEMA_COLUMNS DbAttr DbMessageColumns[] = {
    Column<DmvTypeKey>("MSlang"),
    Column<DmvTypeInt>("MSid"),
    Column<DmvTypeKey>("MSmsg"),
};

// "db.sendq" and "db.sendq.pt" both read rows through this one array, so adding, removing or
// reordering an entry changes both tables. SQtaskid and SQseq lead the array and form the key.
// SQdepotrev, sixteenth of the twenty-four entries, is the only one marked Descending, and it lies
// outside the key. The three SQolbr columns repeat the types of the SQlbrfile, SQlbrrev and
// SQlbrtype triple.
QF_SCHEMA_COLUMNS DbAttr DbSendqColumns[] = {
    Column<DmvTypeInt>("SQtaskid"),
    Column<DmvTypeInt>("SQseq"),
    Column<DmvTypeText>("SQhandle"),
    Column<DmvTypeFile>("SQdepotfile"),
    Column<DmvTypeFile>("SQclientfile"),
    Column<DmvTypeRev>("SQrev"),
    Column<DmvTypeFileType>("SQdtype"),
    Column<DmvTypeDate>("SQmodtime"),
    Column<DmvTypeDigest>("SQdigest"),
    Column<DmvTypeFileSize>("SQsize"),
    Column<DmvTypeFile>("SQlbrfile"),
    Column<DmvTypeLbrRev>("SQlbrrev"),
    Column<DmvTypeFileType>("SQlbrtype"),
    Column<DmvTypeInt>("SQflags"),
    Column<DmvTypeFileType>("SQclienttype"),
    Descending<DmvTypeRev>("SQdepotrev"),
    Column<DmvTypeChange>("SQchange"),
    Column<DmvTypeDate>("SQdate"),
    Column<DmvTypeSHA1>("SQbsha"),
    Column<DmvTypeInt>("SQreposlot"),
    Column<DmvTypeDigest>("SQsdigest"),
    Column<DmvTypeFile>("SQolbrfile"),
    Column<DmvTypeLbrRev>("SQolbrrev"),
    Column<DmvTypeFileType>("SQolbrtype"),
};

// JAid alone is the key. In each of the pairs JApjnum/JAajnum and JApjoff/JAajoff, both columns
// have the same type.
QF_SCHEMA_COLUMNS DbAttr DbJnlackColumns[] = {
    Column<DmvTypeDomain>("JAid"),
    Column<DmvTypeDate>("JAupdate"),
    Column<DmvTypeServerServices>("JAservices"),
    Column<DmvTypeInt>("JApjnum"),
    Column<DmvTypeInt>("JAajnum"),
    Column<DmvTypeJournalOffset>("JApjoff"),
    Column<DmvTypeJournalOffset>("JAajoff"),
    Column<DmvTypeInt>("JAjcflags"),
    Column<DmvTypeInt>("JAalive"),
    Column<DmvTypeServerOpts>("JAsvropts"),
    Column<DmvTypeText>("JAfoverSeen"),
};

// MOid is the first column and the whole key; the other eleven columns sit outside it.
QF_SCHEMA_COLUMNS DbAttr DbMonitorColumns[] = {
    Column<DmvTypeInt>("MOid"),
    Column<DmvTypeUser>("MOuser"),
    Column<DmvTypeKey>("MOfunc"),
    Column<DmvTypeKey>("MOargs"),
    Column<DmvTypeDate>("MOstart"),
    Column<DmvTypeRunState>("MOrunstate"),
    Column<DmvTypeDomain>("MOclient"),
    Column<DmvTypeText>("MOhost"),
    Column<DmvTypeText>("MOApp"),
    Column<DmvTypeText>("MOlockinfo"),
    Column<DmvTypeText>("MOcmt"),
    Column<DmvTypeText>("MOident"),
};
// clang-format on

// --- Current layouts ---

QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbProtectRecordIo(ColumnCount(DbProtectColumns), 6, 57, DbProtectColumns,
                      nullptr, &DbProtectV5RecordIo, nullptr, nullptr);

// The 1 here is one above the V0 in the name of the older layout it links to. Every layout in this
// file that links one keeps that step: 6 with V5, 2 with V1, 4 with V3.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbPropertyRecordIo(ColumnCount(DbPropertyColumns), 1, 57, DbPropertyColumns,
                       nullptr, &DbPropertyV0RecordIo, nullptr, nullptr);

// This is the one layout in this file whose two numeric arguments are both 0, and it links to no
// older layout object.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbMessageRecordIo(ColumnCount(DbMessageColumns), 0, 0, DbMessageColumns,
                      nullptr, nullptr, nullptr, nullptr);

// Shared by "db.sendq", "db.sendq.pt".
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbSendqRecordIo(ColumnCount(DbSendqColumns),
                                                    6, 58, DbSendqColumns,
                                                    nullptr, &DbSendqV5RecordIo,
                                                    nullptr, nullptr);

// Links to DbJnlackV1RecordIo, declared through schema/history.h. As in each layout here, the
// column count comes from the array itself rather than being written out.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbJnlackRecordIo(ColumnCount(DbJnlackColumns), 2, 57, DbJnlackColumns,
                     nullptr, &DbJnlackV1RecordIo, nullptr, nullptr);

// DbMonitorV3RecordIo is the only non-null pointer argument after the column array. The fifth,
// seventh and eighth arguments are null in every layout of this file.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbMonitorRecordIo(ColumnCount(DbMonitorColumns), 4, 60, DbMonitorColumns,
                      nullptr, &DbMonitorV3RecordIo, nullptr, nullptr);

// --- Keys ---

QF_SCHEMA_KEY DbRecordDb DbProtectRecordDb(&DbProtectRecordIo, 120, "PRseq", 1,
                                           0);

// The key string names four columns by the same strings as DbPropertyColumns and in the same
// order. Renaming a column there needs the same change here.
QF_SCHEMA_KEY DbRecordDb DbPropertyRecordDb(&DbPropertyRecordIo, 112,
                                            "PXname,PXsequence,PXatype,PXscope",
                                            1, 0);

// The key is the leading two of the three message columns.
QF_SCHEMA_KEY DbRecordDb DbMessageRecordDb(&DbMessageRecordIo, 56,
                                           "MSlang,MSid", 1, 0);

// Shared by "db.sendq", "db.sendq.pt".
QF_SCHEMA_KEY DbRecordDb DbSendqRecordDb(&DbSendqRecordIo, 296,
                                         "SQtaskid,SQseq", 1, 0);

// Each key takes the address of its layout object, so the layouts must exist before the keys that
// point at them.
QF_SCHEMA_KEY DbRecordDb DbJnlackRecordDb(&DbJnlackRecordIo, 104, "JAid", 1, 0);

// Like every key in this file, the key string lists a prefix of its column array, here just the
// first entry.
QF_SCHEMA_KEY DbRecordDb DbMonitorRecordDb(&DbMonitorRecordIo, 240, "MOid", 1,
                                           0);
