// The current layouts and keys of tables 0 to 13: configuration settings and
// their history, counters and named values, upgrade records, the logger, LDAP
// configurations, the server topology, server and remote specifications with
// their views, and stashes.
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
QF_SCHEMA_COLUMNS DbAttr DbConfigColumns[] = {
    Column<DmvTypeKey>("CFsname"),
    Column<DmvTypeKey>("CFname"),
    Column<DmvTypeValue>("CFvalue"),
};

// History of configuration values: CXsname and CXname echo the two key columns of DbConfigColumns,
// and each row carries both the old CXovalue and the new CXnvalue along with a count, date,
// server, user and comment.
QF_SCHEMA_COLUMNS DbAttr DbConfighColumns[] = {
    Column<DmvTypeKey>("CXsname"),
    Column<DmvTypeKey>("CXname"),
    Column<DmvTypeInt>("CXcount"),
    Column<DmvTypeDate>("CXdate"),
    Column<DmvTypeServerID>("CXserver"),
    Column<DmvTypeUser>("CXuser"),
    Column<DmvTypeValue>("CXovalue"),
    Column<DmvTypeValue>("CXnvalue"),
    Column<DmvTypeText>("CXcomment"),
};

// Two columns, COname and COvalue; the layout built from them is shared with db.nameval.
QF_SCHEMA_COLUMNS DbAttr DbCountersColumns[] = {
    Column<DmvTypeCounter>("COname"),
    Column<DmvTypeValue>("COvalue"),
};

// Upgrade records: a sequence number, a name, a DmvTypeUpgradeState state, start and end dates and
// free text; the layout is shared with db.upgrades.
QF_SCHEMA_COLUMNS DbAttr DbUpgradesRpColumns[] = {
    Column<DmvTypeInt>("UPseq"),
    Column<DmvTypeText>("UPname"),
    Column<DmvTypeUpgradeState>("UPstate"),
    Column<DmvTypeDate>("UPstartdate"),
    Column<DmvTypeDate>("UPenddate"),
    Column<DmvTypeText>("UPinfo"),
};

// Logger rows: LGseq plus two DmvTypeKey columns, of which only LGseq is in the key.
QF_SCHEMA_COLUMNS DbAttr DbLoggerColumns[] = {
    Column<DmvTypeInt>("LGseq"),
    Column<DmvTypeKey>("LGkey"),
    Column<DmvTypeKey>("LGattr"),
};

// Nineteen LDAP configuration columns; LDname is the key, LDscope and LDgrpscope share
// DmvTypeLdapScope, and LDbindpass is the only DmvTypePassword column.
QF_SCHEMA_COLUMNS DbAttr DbLdapColumns[] = {
    Column<DmvTypeLdap>("LDname"),
    Column<DmvTypeText>("LDhost"),
    Column<DmvTypeLdapPort>("LDport"),
    Column<DmvTypeLdapEncrypt>("LDssl"),
    Column<DmvTypeLdapBind>("LDtype"),
    Column<DmvTypeText>("LDpattern"),
    Column<DmvTypeText>("LDbasedn"),
    Column<DmvTypeText>("LDfilter"),
    Column<DmvTypeLdapScope>("LDscope"),
    Column<DmvTypeText>("LDbinddn"),
    Column<DmvTypePassword>("LDbindpass"),
    Column<DmvTypeText>("LDrealm"),
    Column<DmvTypeText>("LDgrpbasedn"),
    Column<DmvTypeText>("LDgrpfilter"),
    Column<DmvTypeLdapScope>("LDgrpscope"),
    Column<DmvTypeLdapOpts>("LDoptions"),
    Column<DmvTypeText>("LDattruid"),
    Column<DmvTypeText>("LDattremail"),
    Column<DmvTypeText>("LDattrname"),
};

// Thirteen columns with two Descending dates, SVdate and SVlsdate; SVdate ends the four-column key
// below while SVlsdate lies outside it, and SVtaddr, SVtdaddr and SVtid repeat the types of the
// first three columns.
QF_SCHEMA_COLUMNS DbAttr DbTopologyColumns[] = {
    Column<DmvTypeText>("SVaddr"),
    Column<DmvTypeText>("SVdaddr"),
    Column<DmvTypeServerID>("SVid"),
    Descending<DmvTypeDate>("SVdate"),
    Column<DmvTypeText>("SVtype"),
    Column<DmvTypeText>("SVencryption"),
    Column<DmvTypeUser>("SVuser"),
    Descending<DmvTypeDate>("SVlsdate"),
    Column<DmvTypeTopologyRecType>("SVrectype"),
    Column<DmvTypeText>("SVtaddr"),
    Column<DmvTypeText>("SVtdaddr"),
    Column<DmvTypeServerID>("SVtid"),
    Column<DmvTypeText>("SVversion"),
};

// Server specification columns; SVid and SVrplFrom both use DmvTypeServerID, as do SVid in the
// topology layout and SFid in the server views.
QF_SCHEMA_COLUMNS DbAttr DbServerColumns[] = {
    Column<DmvTypeServerID>("SVid"),
    Column<DmvTypeServerType>("SVtype"),
    Column<DmvTypeText>("SVname"),
    Column<DmvTypeText>("SVaddress"),
    Column<DmvTypeText>("SVexternalAddress"),
    Column<DmvTypeServerServices>("SVservices"),
    Column<DmvTypeText>("SVdesc"),
    Column<DmvTypeUser>("SVuser"),
    Column<DmvTypeServerOpts>("SVoptions"),
    Column<DmvTypeServerID>("SVrplFrom"),
    Column<DmvTypeText>("SVfoverSeen"),
};

// Server view lines: SFid, SFtype and SFseq form the key, and SFvfile is a mapping preceded by its
// SFmapflag.
QF_SCHEMA_COLUMNS DbAttr DbSvrviewColumns[] = {
    Column<DmvTypeServerID>("SFid"),
    Column<DmvTypeSvrViewType>("SFtype"),
    Column<DmvTypeInt>("SFseq"),
    Column<DmvTypeMapFlag>("SFmapflag"),
    Column<DmvTypeMapping>("SFvfile"),
};

// Remote specification columns keyed by RMid; RMfetch and RMpush hold DmvTypeChange values.
QF_SCHEMA_COLUMNS DbAttr DbRemoteColumns[] = {
    Column<DmvTypeRemoteID>("RMid"),
    Column<DmvTypeUser>("RMowner"),
    Column<DmvTypeRemoteOpts>("RMoptions"),
    Column<DmvTypeText>("RMaddress"),
    Column<DmvTypeText>("RMdesc"),
    Column<DmvTypeDate>("RMupdate"),
    Column<DmvTypeDate>("RMaccess"),
    Column<DmvTypeChange>("RMfetch"),
    Column<DmvTypeChange>("RMpush"),
    Column<DmvTypeUser>("RMrmtuser"),
    Column<DmvTypeInt>("RMrcharset"),
};

// Remote view lines keyed by VRid and VRseq; each line has a flag, two mappings VRlfile and
// VRrfile, and an integer VRretain.
QF_SCHEMA_COLUMNS DbAttr DbRmtviewColumns[] = {
    Column<DmvTypeRemoteID>("VRid"),
    Column<DmvTypeInt>("VRseq"),
    Column<DmvTypeMapFlag>("VRmapflag"),
    Column<DmvTypeMapping>("VRlfile"),
    Column<DmvTypeMapping>("VRrfile"),
    Column<DmvTypeInt>("VRretain"),
};

// Stash rows; every column but SSchange belongs to the key.
QF_SCHEMA_COLUMNS DbAttr DbStashColumns[] = {
    Column<DmvTypeDomain>("SSclient"),
    Column<DmvTypeDomain>("SSid"),
    Column<DmvTypeStashType>("SStype"),
    Column<DmvTypeInt>("SSseq"),
    Column<DmvTypeChange>("SSchange"),
};
// clang-format on

// --- Current layouts ---

QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbConfigRecordIo(ColumnCount(DbConfigColumns), 1, 30, DbConfigColumns,
                     nullptr, nullptr, nullptr, nullptr);

// Links DbConfighV0RecordIo from schema/history.h with 1 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbConfighRecordIo(ColumnCount(DbConfighColumns), 1, 57, DbConfighColumns,
                      nullptr, &DbConfighV0RecordIo, nullptr, nullptr);

// Shared by "db.counters", "db.nameval".
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbCountersRecordIo(ColumnCount(DbCountersColumns), 1, 25, DbCountersColumns,
                       nullptr, &DbCountersV0RecordIo, nullptr, nullptr);

// Shared by "db.upgrades.rp", "db.upgrades".
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbUpgradesRpRecordIo(
    ColumnCount(DbUpgradesRpColumns), 1, 57, DbUpgradesRpColumns, nullptr,
    &DbUpgradesRpV0RecordIo, nullptr, nullptr);

// Second and third arguments both 0 with no linked layout, as for the job description and word
// index layouts.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbLoggerRecordIo(ColumnCount(DbLoggerColumns), 0, 0, DbLoggerColumns,
                     nullptr, nullptr, nullptr, nullptr);

// Second argument 0 and no linked layout; 40 is passed where several layouts here pass 57.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbLdapRecordIo(ColumnCount(DbLdapColumns),
                                                   0, 40, DbLdapColumns,
                                                   nullptr, nullptr, nullptr,
                                                   nullptr);

// Links DbTopologyV3RecordIo with 4 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbTopologyRecordIo(ColumnCount(DbTopologyColumns), 4, 60, DbTopologyColumns,
                       nullptr, &DbTopologyV3RecordIo, nullptr, nullptr);

// Links DbServerV2RecordIo with 3 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbServerRecordIo(ColumnCount(DbServerColumns), 3, 46, DbServerColumns,
                     nullptr, &DbServerV2RecordIo, nullptr, nullptr);

// No linked layout and 0 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbSvrviewRecordIo(ColumnCount(DbSvrviewColumns), 0, 34, DbSvrviewColumns,
                      nullptr, nullptr, nullptr, nullptr);

// Links DbRemoteV2RecordIo with 3 as the second argument; 61 is the largest third argument in this
// file.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbRemoteRecordIo(ColumnCount(DbRemoteColumns), 3, 61, DbRemoteColumns,
                     nullptr, &DbRemoteV2RecordIo, nullptr, nullptr);

// Links DbRmtviewV0RecordIo with 1 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbRmtviewRecordIo(ColumnCount(DbRmtviewColumns), 1, 41, DbRmtviewColumns,
                      nullptr, &DbRmtviewV0RecordIo, nullptr, nullptr);

// Links DbStashV0RecordIo with 1 as the second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbStashRecordIo(ColumnCount(DbStashColumns),
                                                    1, 57, DbStashColumns,
                                                    nullptr, &DbStashV0RecordIo,
                                                    nullptr, nullptr);

// --- Keys ---

QF_SCHEMA_KEY DbRecordDb DbConfigRecordDb(&DbConfigRecordIo, 72,
                                          "CFsname,CFname", 1, 0);

// Five-column key: the CXsname and CXname pair extended by CXcount, CXdate and CXserver, so
// several history rows can share one name pair and differ in those three.
QF_SCHEMA_KEY DbRecordDb DbConfighRecordDb(
    &DbConfighRecordIo, 184, "CXsname,CXname,CXcount,CXdate,CXserver", 1, 0);

// Shared by "db.counters", "db.nameval".
QF_SCHEMA_KEY DbRecordDb DbCountersRecordDb(&DbCountersRecordIo, 48, "COname",
                                            1, 0);

// Shared by "db.upgrades.rp", "db.upgrades".
QF_SCHEMA_KEY DbRecordDb DbUpgradesRpRecordDb(&DbUpgradesRpRecordIo, 80,
                                              "UPseq", 1, 0);

// Keyed by LGseq alone.
QF_SCHEMA_KEY DbRecordDb DbLoggerRecordDb(&DbLoggerRecordIo, 56, "LGseq", 1, 0);

// Keyed by LDname alone; 344 is the largest number passed to a key in this file.
QF_SCHEMA_KEY DbRecordDb DbLdapRecordDb(&DbLdapRecordIo, 344, "LDname", 1, 0);

// Four of the thirteen columns form the key, in declaration order, ending with the Descending
// SVdate.
QF_SCHEMA_KEY DbRecordDb DbTopologyRecordDb(&DbTopologyRecordIo, 264,
                                            "SVaddr,SVdaddr,SVid,SVdate", 1, 0);

// Keyed by SVid alone, the first column.
QF_SCHEMA_KEY DbRecordDb DbServerRecordDb(&DbServerRecordIo, 216, "SVid", 1, 0);

// Key in declaration order: server id, view type, then sequence.
QF_SCHEMA_KEY DbRecordDb DbSvrviewRecordDb(&DbSvrviewRecordIo, 64,
                                           "SFid,SFtype,SFseq", 1, 0);

// Keyed by RMid alone.
QF_SCHEMA_KEY DbRecordDb DbRemoteRecordDb(&DbRemoteRecordIo, 168, "RMid", 1, 0);

// Keyed by VRid then VRseq, the first two columns.
QF_SCHEMA_KEY DbRecordDb DbRmtviewRecordDb(&DbRmtviewRecordIo, 88, "VRid,VRseq",
                                           1, 0);

// Key is the first four columns in order; SSchange is the only non-key column.
QF_SCHEMA_KEY DbRecordDb DbStashRecordDb(&DbStashRecordIo, 64,
                                         "SSclient,SSid,SStype,SSseq", 1, 0);
