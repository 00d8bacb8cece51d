// The current layouts and keys of tables 82 to 90: graph depots: repos,
// references, objects, the graph index, graph permissions, submodules and
// public keys.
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
QF_SCHEMA_COLUMNS DbAttr DbRepoColumns[] = {
    Column<DmvTypeRepoName>("RPrepo"),
    Column<DmvTypeUser>("RPowner"),
    Column<DmvTypeDate>("RPcreated"),
    Column<DmvTypeDate>("RPpushed"),
    Column<DmvTypeRepoName>("RPforked"),
    Column<DmvTypeText>("RPdesc"),
    Column<DmvTypeText>("RPbranch"),
    Column<DmvTypeText>("RPmirror"),
    Column<DmvTypeRepoOpts>("RPoptions"),
    Column<DmvTypeInt>("RPid"),
    Column<DmvTypeText>("RPzindomrrserver"),
    Column<DmvTypeText>("RPzindomrrsecrettoken"),
    Column<DmvTypeInt8>("RPzindomrrstatus"),
    Column<DmvTypeText>("RPzindomrrexcludedbranches"),
    Column<DmvTypeInt8>("RPzindomrrhidefetchurl"),
};

// Reference history: RHdate is Descending, and every column except RHsymref belongs to the key
// below.
QF_SCHEMA_COLUMNS DbAttr DbRefhistColumns[] = {
    Column<DmvTypeRepoName>("RHrepo"),
    Column<DmvTypeRefName>("RHname"),
    Column<DmvTypeRefType>("RHtype"),
    Column<DmvTypeRefAction>("RHaction"),
    Descending<DmvTypeDate>("RHdate"),
    Column<DmvTypeUser>("RHuser"),
    Column<DmvTypeSHA1>("RHref"),
    Column<DmvTypeText>("RHsymref"),
};

// Current references keyed by repo, type and name; RFref holds a DmvTypeSHA1 value and RFsymref
// text.
QF_SCHEMA_COLUMNS DbAttr DbRefColumns[] = {
    Column<DmvTypeRepoName>("RFrepo"),
    Column<DmvTypeRefName>("RFname"),
    Column<DmvTypeRefType>("RFtype"),
    Column<DmvTypeSHA1>("RFref"),
    Column<DmvTypeText>("RFsymref"),
};

// Four columns, three of them integers; RAsha shares DmvTypeSHA1 with OBsha in the object layout.
QF_SCHEMA_COLUMNS DbAttr DbRefcntadjustColumns[] = {
    Column<DmvTypeInt>("RAwalked"),
    Column<DmvTypeSHA1>("RAsha"),
    Column<DmvTypeInt>("RAadjustment"),
    Column<DmvTypeInt>("RAadjustObject"),
};

// Objects keyed by OBsha; OBdata uses DmvTypeObjectData and OBrefcount is a plain integer.
QF_SCHEMA_COLUMNS DbAttr DbObjectColumns[] = {
    Column<DmvTypeSHA1>("OBsha"),
    Column<DmvTypeObjectType>("OBtype"),
    Column<DmvTypeObjectData>("OBdata"),
    Column<DmvTypeInt>("OBrefcount"),
};

// Graph index rows: the first five columns, including the Descending GIdate, form the key, and
// GIflags, GIsize, GItype and GIlfsoid lie outside it.
QF_SCHEMA_COLUMNS DbAttr DbGraphindexColumns[] = {
    Column<DmvTypeInt>("GIid"),
    Column<DmvTypeFile>("GIname"),
    Descending<DmvTypeDate>("GIdate"),
    Column<DmvTypeSHA1>("GIblobsha"),
    Column<DmvTypeSHA1>("GIcommitsha"),
    Column<DmvTypeInt>("GIflags"),
    Column<DmvTypeFileSize>("GIsize"),
    Column<DmvTypeFileType>("GItype"),
    Column<DmvTypeText>("GIlfsoid"),
};

// All six columns make up the key, so a row carries no column outside it.
QF_SCHEMA_COLUMNS DbAttr DbGraphpermColumns[] = {
    Column<DmvTypeDomain>("GPname"),
    Column<DmvTypeMapping>("GPrepo"),
    Column<DmvTypeMapping>("GPref"),
    Column<DmvTypeInt>("GPtype"),
    Column<DmvTypeUser>("GPuser"),
    Column<DmvTypeInt>("GPperm"),
};

// Submodule rows keyed by SMrepo and SMpath; SMsubrepo uses the same DmvTypeRepoName type as
// SMrepo.
QF_SCHEMA_COLUMNS DbAttr DbSubmoduleColumns[] = {
    Column<DmvTypeRepoName>("SMrepo"),
    Column<DmvTypeKey>("SMpath"),
    Column<DmvTypeRepoName>("SMsubrepo"),
};

// Public keys keyed by PKuser and PKscope; PKdigest uses DmvTypeDigest, as WOdigest does in the
// working layouts.
QF_SCHEMA_COLUMNS DbAttr DbPubkeyColumns[] = {
    Column<DmvTypeUser>("PKuser"),
    Column<DmvTypeKey>("PKscope"),
    Column<DmvTypeText>("PKkey"),
    Column<DmvTypeDigest>("PKdigest"),
    Column<DmvTypeDate>("PKupdate"),
};
// clang-format on

// --- Current layouts ---

QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbRepoRecordIo(ColumnCount(DbRepoColumns),
                                                   5, 57, DbRepoColumns,
                                                   nullptr, &DbRepoV4RecordIo,
                                                   nullptr, nullptr);

// Links DbRefhistV0RecordIo with 1 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbRefhistRecordIo(ColumnCount(DbRefhistColumns), 1, 57, DbRefhistColumns,
                      nullptr, &DbRefhistV0RecordIo, nullptr, nullptr);

// No linked layout and 0 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbRefRecordIo(ColumnCount(DbRefColumns), 0,
                                                  42, DbRefColumns, nullptr,
                                                  nullptr, nullptr, nullptr);

// No linked layout; passed the same 53 as DbObjectRecordIo.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbRefcntadjustRecordIo(
    ColumnCount(DbRefcntadjustColumns), 0, 53, DbRefcntadjustColumns, nullptr,
    nullptr, nullptr, nullptr);

// Links DbObjectV0RecordIo with 1 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbObjectRecordIo(ColumnCount(DbObjectColumns), 1, 53, DbObjectColumns,
                     nullptr, &DbObjectV0RecordIo, nullptr, nullptr);

// Links DbGraphindexV1RecordIo with 2 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbGraphindexRecordIo(
    ColumnCount(DbGraphindexColumns), 2, 57, DbGraphindexColumns, nullptr,
    &DbGraphindexV1RecordIo, nullptr, nullptr);

// No linked layout and 0 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbGraphpermRecordIo(ColumnCount(DbGraphpermColumns), 0, 42,
                        DbGraphpermColumns, nullptr, nullptr, nullptr, nullptr);

// No linked layout and 0 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbSubmoduleRecordIo(ColumnCount(DbSubmoduleColumns), 0, 43,
                        DbSubmoduleColumns, nullptr, nullptr, nullptr, nullptr);

// Links DbPubkeyV0RecordIo with 1 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbPubkeyRecordIo(ColumnCount(DbPubkeyColumns), 1, 57, DbPubkeyColumns,
                     nullptr, &DbPubkeyV0RecordIo, nullptr, nullptr);

// --- Keys ---

QF_SCHEMA_KEY DbRecordDb DbRepoRecordDb(&DbRepoRecordIo, 256, "RPrepo", 1, 0);

// Seven of the eight columns, in an order that differs from the declaration: RHtype comes before
// RHname, and RHaction follows RHdate.
QF_SCHEMA_KEY DbRecordDb DbRefhistRecordDb(
    &DbRefhistRecordIo, 136,
    "RHrepo,RHtype,RHname,RHdate,RHaction,RHuser,RHref", 1, 0);

// As in the history key, RFtype precedes RFname; RFref and RFsymref lie outside the key.
QF_SCHEMA_KEY DbRecordDb DbRefRecordDb(&DbRefRecordIo, 96,
                                       "RFrepo,RFtype,RFname", 1, 0);

// Keyed by RAwalked then RAsha; both adjustment integers lie outside the key.
QF_SCHEMA_KEY DbRecordDb DbRefcntadjustRecordDb(&DbRefcntadjustRecordIo, 32,
                                                "RAwalked,RAsha", 1, 0);

// Keyed by OBsha alone.
QF_SCHEMA_KEY DbRecordDb DbObjectRecordDb(&DbObjectRecordIo, 56, "OBsha", 1, 0);

// The first five columns in declaration order form the key.
QF_SCHEMA_KEY DbRecordDb
    DbGraphindexRecordDb(&DbGraphindexRecordIo, 128,
                         "GIid,GIname,GIdate,GIblobsha,GIcommitsha", 1, 0);

// Key lists every column in declaration order.
QF_SCHEMA_KEY DbRecordDb
    DbGraphpermRecordDb(&DbGraphpermRecordIo, 112,
                        "GPname,GPrepo,GPref,GPtype,GPuser,GPperm", 1, 0);

// SMsubrepo lies outside the key.
QF_SCHEMA_KEY DbRecordDb DbSubmoduleRecordDb(&DbSubmoduleRecordIo, 72,
                                             "SMrepo,SMpath", 1, 0);

// PKkey, PKdigest and PKupdate lie outside the key.
QF_SCHEMA_KEY DbRecordDb DbPubkeyRecordDb(&DbPubkeyRecordIo, 96,
                                          "PKuser,PKscope", 1, 0);
