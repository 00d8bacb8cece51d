// The current layouts and keys of tables 31 to 50: client views, reviews,
// integration records, pending resolves, have lists, labels, file locks and
// exclusive locks.
//
// Tables that share a layout or key name the object of the first of them
// (schema/layouts.h); the table list points every row at its objects.
//
// Declared as schema/layoutdecl.h describes: column arrays, then current
// layouts, then keys, each group built in its own start-up rank.

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dmvtype.h"
#include "schema/havehooks.h"
#include "schema/history.h"
#include "schema/layoutdecl.h"
#include "schema/layouts.h"

// --- Column arrays ---

// clang-format off
QF_SCHEMA_COLUMNS DbAttr DbReviewColumns[] = {
    Column<DmvTypeUser>("RVuser"),
    Column<DmvTypeInt>("RVseq"),
    Column<DmvTypeMapFlag>("RVmapflag"),
    Column<DmvTypeMapping>("RVdfile"),
    Column<DmvTypeReviewer>("RVtype"),
};

// The first four entries, INtfile through INefrev, have the same names and types as in
// DbIntegedColumns, but this is a separate array. The key uses only the first three.
QF_SCHEMA_COLUMNS DbAttr DbIntegColumns[] = {
    Column<DmvTypeFile>("INtfile"),
    Column<DmvTypeFile>("INffile"),
    Column<DmvTypeRev>("INsfrev"),
    Column<DmvTypeRev>("INefrev"),
    Column<DmvTypeRev>("INtrev"),
    Column<DmvTypeIntegHow>("INhow"),
    Column<DmvTypeInt>("INcomm"),
    Column<DmvTypeResolved>("INres"),
    Column<DmvTypeChange>("INchange"),
};

// "db.integed" and "db.integtx" read rows through this array. The key takes its first six entries,
// ending at INetrev, so only INhow and INchange lie outside it.
QF_SCHEMA_COLUMNS DbAttr DbIntegedColumns[] = {
    Column<DmvTypeFile>("INtfile"),
    Column<DmvTypeFile>("INffile"),
    Column<DmvTypeRev>("INsfrev"),
    Column<DmvTypeRev>("INefrev"),
    Column<DmvTypeRev>("INstrev"),
    Column<DmvTypeRev>("INetrev"),
    Column<DmvTypeIntegHow>("INhow"),
    Column<DmvTypeChange>("INchange"),
};

// "db.resolve" and "db.resolvex" both read rows through this array. RSstate here is DmvTypeIntV,
// while the RSstate of DbResolvegColumns is DmvTypeResolveState.
QF_SCHEMA_COLUMNS DbAttr DbResolveColumns[] = {
    Column<DmvTypeFile>("RStfile"),
    Column<DmvTypeFile>("RSffile"),
    Column<DmvTypeRev>("RSsfrev"),
    Column<DmvTypeRev>("RSefrev"),
    Column<DmvTypeRev>("RSstrev"),
    Column<DmvTypeRev>("RSetrev"),
    Column<DmvTypeIntegHow>("RShow"),
    Column<DmvTypeIntV>("RSstate"),
    Column<DmvTypeFile>("RSbfile"),
    Column<DmvTypeRev>("RSbrev"),
};

// This array reuses the RS names of DbResolveColumns for the two files, the how entry and the
// state, but in place of the revision columns it has two DmvTypeSHA1 columns. RSbasesha is the
// third key column.
QF_SCHEMA_COLUMNS DbAttr DbResolvegColumns[] = {
    Column<DmvTypeFile>("RStfile"),
    Column<DmvTypeFile>("RSffile"),
    Column<DmvTypeSHA1>("RSbasesha"),
    Column<DmvTypeSHA1>("RSwantsha"),
    Column<DmvTypeIntegHow>("RShow"),
    Column<DmvTypeResolveState>("RSstate"),
};

// HAcfile alone is the key. Three tables read rows through this array, and their layout is the
// only one in these files that also passes the HavePackHook and HaveUnpackHook functions from
// schema/havehooks.h, so those hooks apply to all three.
QF_SCHEMA_COLUMNS DbAttr DbHaveRpColumns[] = {
    Column<DmvTypeFile>("HAcfile"),
    Column<DmvTypeFile>("HAdfile"),
    Column<DmvTypeRev>("HArev"),
    Column<DmvTypeFileType>("HAtype"),
    Column<DmvTypeDate>("HAtime"),
};

// LAname and LAfile form the key, and LArev lies outside it.
QF_SCHEMA_COLUMNS DbAttr DbLabelColumns[] = {
    Column<DmvTypeDomain>("LAname"),
    Column<DmvTypeFile>("LAfile"),
    Column<DmvTypeRev>("LArev"),
};

// "db.locks" and "db.locksg" both use this array. LOdfile and LOclient form the key.
QF_SCHEMA_COLUMNS DbAttr DbLocksColumns[] = {
    Column<DmvTypeFile>("LOdfile"),
    Column<DmvTypeDomain>("LOclient"),
    Column<DmvTypeUser>("LOuser"),
    Column<DmvTypeAction>("LOaction"),
    Column<DmvTypeLocked>("LOislocked"),
    Column<DmvTypeChange>("LOchange"),
};

// EXdfile alone is the key, with the client and user outside it.
QF_SCHEMA_COLUMNS DbAttr DbExclColumns[] = {
    Column<DmvTypeFile>("EXdfile"),
    Column<DmvTypeDomain>("EXclient"),
    Column<DmvTypeUser>("EXuser"),
};

// GLrepo, GLref and GLdfile form the key; GLlockid lies outside it.
QF_SCHEMA_COLUMNS DbAttr DbExclgColumns[] = {
    Column<DmvTypeRepoName>("GLrepo"),
    Column<DmvTypeRefName>("GLref"),
    Column<DmvTypeFile>("GLdfile"),
    Column<DmvTypeText>("GLlockid"),
    Column<DmvTypeUser>("GLuser"),
    Column<DmvTypeText>("GLcreated"),
};

// This array has the same six column types as DbExclgColumns, but with GKlockid moved to the
// front, where it alone forms the key.
QF_SCHEMA_COLUMNS DbAttr DbExclgxColumns[] = {
    Column<DmvTypeText>("GKlockid"),
    Column<DmvTypeRepoName>("GKrepo"),
    Column<DmvTypeRefName>("GKref"),
    Column<DmvTypeFile>("GKdfile"),
    Column<DmvTypeUser>("GKuser"),
    Column<DmvTypeText>("GKcreated"),
};
// clang-format on

// --- Current layouts ---

QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbReviewRecordIo(ColumnCount(DbReviewColumns), 1, 0, DbReviewColumns,
                     nullptr, &DbReviewV0RecordIo, nullptr, nullptr);

// Passes 1 and links DbIntegV0RecordIo; the step of one between the second argument and the linked
// name holds for every layout here that links one.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbIntegRecordIo(ColumnCount(DbIntegColumns),
                                                    1, 57, DbIntegColumns,
                                                    nullptr, &DbIntegV0RecordIo,
                                                    nullptr, nullptr);

// Shared by "db.integed", "db.integtx".
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbIntegedRecordIo(ColumnCount(DbIntegedColumns), 1, 57, DbIntegedColumns,
                      nullptr, &DbIntegedV0RecordIo, nullptr, nullptr);

// Shared by "db.resolve", "db.resolvex".
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbResolveRecordIo(ColumnCount(DbResolveColumns), 2, 57, DbResolveColumns,
                      nullptr, &DbResolveV1RecordIo, nullptr, nullptr);

// Has a second argument of 0 and no linked layout, as do the two Exclg layouts.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbResolvegRecordIo(ColumnCount(DbResolvegColumns), 0, 43, DbResolvegColumns,
                       nullptr, nullptr, nullptr, nullptr);

// Shared by "db.have.rp", "db.have.pt", "db.have".
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbHaveRpRecordIo(
    ColumnCount(DbHaveRpColumns), 4, 57, DbHaveRpColumns, nullptr,
    &DbHaveRpV3RecordIo, nullptr, nullptr, HavePackHook, HaveUnpackHook);

// Links to DbLabelV0RecordIo, with 1 as its second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbLabelRecordIo(ColumnCount(DbLabelColumns),
                                                    1, 57, DbLabelColumns,
                                                    nullptr, &DbLabelV0RecordIo,
                                                    nullptr, nullptr);

// Shared by "db.locks", "db.locksg".
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbLocksRecordIo(ColumnCount(DbLocksColumns),
                                                    3, 57, DbLocksColumns,
                                                    nullptr, &DbLocksV2RecordIo,
                                                    nullptr, nullptr);

// Passes 1 and 35, with all four pointer arguments null.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbExclRecordIo(ColumnCount(DbExclColumns),
                                                   1, 35, DbExclColumns,
                                                   nullptr, nullptr, nullptr,
                                                   nullptr);

// The two Exclg layouts pass identical numbers, 0 and 47, and link no older layout.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbExclgRecordIo(ColumnCount(DbExclgColumns),
                                                    0, 47, DbExclgColumns,
                                                    nullptr, nullptr, nullptr,
                                                    nullptr);

// Same arguments as DbExclgRecordIo apart from the column array.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbExclgxRecordIo(ColumnCount(DbExclgxColumns), 0, 47, DbExclgxColumns,
                     nullptr, nullptr, nullptr, nullptr);

// --- Keys ---

QF_SCHEMA_KEY DbRecordDb DbReviewRecordDb(&DbReviewRecordIo, 64, "RVuser,RVseq",
                                          1, 0);

// Three of the nine columns form the key, in array order.
QF_SCHEMA_KEY DbRecordDb DbIntegRecordDb(&DbIntegRecordIo, 80,
                                         "INtfile,INffile,INsfrev", 1, 0);

// Shared by "db.integed", "db.integtx".
QF_SCHEMA_KEY DbRecordDb
    DbIntegedRecordDb(&DbIntegedRecordIo, 80,
                      "INtfile,INffile,INsfrev,INefrev,INstrev,INetrev", 1, 0);

// Shared by "db.resolve", "db.resolvex".
QF_SCHEMA_KEY DbRecordDb DbResolveRecordDb(&DbResolveRecordIo, 112,
                                           "RStfile,RSffile,RSsfrev", 1, 0);

// The key ends at RSbasesha, so RSwantsha, RShow and RSstate lie outside it.
QF_SCHEMA_KEY DbRecordDb DbResolvegRecordDb(&DbResolvegRecordIo, 96,
                                            "RStfile,RSffile,RSbasesha", 1, 0);

// Shared by "db.have.rp", "db.have.pt", "db.have".
QF_SCHEMA_KEY DbRecordDb DbHaveRpRecordDb(&DbHaveRpRecordIo, 64, "HAcfile", 1,
                                          0);

// The key is LAname followed by LAfile.
QF_SCHEMA_KEY DbRecordDb DbLabelRecordDb(&DbLabelRecordIo, 56, "LAname,LAfile",
                                         1, 0);

// Shared by "db.locks", "db.locksg".
QF_SCHEMA_KEY DbRecordDb DbLocksRecordDb(&DbLocksRecordIo, 88,
                                         "LOdfile,LOclient", 1, 0);

// The key is the first of the three columns.
QF_SCHEMA_KEY DbRecordDb DbExclRecordDb(&DbExclRecordIo, 72, "EXdfile", 1, 0);

// The three key columns are the first three entries of DbExclgColumns.
QF_SCHEMA_KEY DbRecordDb DbExclgRecordDb(&DbExclgRecordIo, 144,
                                         "GLrepo,GLref,GLdfile", 1, 0);

// Same 144 as DbExclgRecordDb, but keyed on GKlockid alone.
QF_SCHEMA_KEY DbRecordDb DbExclgxRecordDb(&DbExclgxRecordIo, 144, "GKlockid", 1,
                                          0);
