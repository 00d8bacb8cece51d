// The current layouts and keys of tables 14 to 30: users and tickets, groups,
// depots, streams with their relations, views and queue, stream integration
// records, domains and stream templates.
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
QF_SCHEMA_COLUMNS DbAttr DbUserRpColumns[] = {
    Column<DmvTypeUser>("USuser"),
    Column<DmvTypeText>("USemail"),
    Column<DmvTypeText>("USjobview"),
    Column<DmvTypeDate>("USupdate"),
    Column<DmvTypeDate>("USaccess"),
    Column<DmvTypeText>("USfullname"),
    Column<DmvTypePassword>("USpassword"),
    Column<DmvTypeStrength>("USstrength"),
    Column<DmvTypePassword>("USticket"),
    Column<DmvTypeDate>("USenddate"),
    Column<DmvTypeUserLevel>("UStype"),
    Column<DmvTypeDate>("USpassdate"),
    Column<DmvTypeDate>("USpassexpire"),
    Column<DmvTypeDate>("USattempts"),
    Column<DmvTypeUserAuth>("USauth"),
};

// "db.ticket.rp" and "db.ticket" read rows through this array via the shared layout. UTuser and
// UThost lead it and form the key. UTticket has DmvTypePassword, the same type that USpassword and
// USticket use.
QF_SCHEMA_COLUMNS DbAttr DbTicketRpColumns[] = {
    Column<DmvTypeUser>("UTuser"),
    Column<DmvTypeKey>("UThost"),
    Column<DmvTypePassword>("UTticket"),
    Column<DmvType2FAState>("UTstate"),
    Column<DmvTypeText>("UTtoken"),
    Column<DmvTypeDate>("UTupdate"),
};

// GRuser and GRgroup form the key. After GRtype, five of the remaining columns are
// DmvTypeMaxResult and three are DmvTypeTimeout.
QF_SCHEMA_COLUMNS DbAttr DbGroupColumns[] = {
    Column<DmvTypeUser>("GRuser"),
    Column<DmvTypeUser>("GRgroup"),
    Column<DmvTypeUserType>("GRtype"),
    Column<DmvTypeMaxResult>("GRmaxr"),
    Column<DmvTypeMaxResult>("GRmaxs"),
    Column<DmvTypeMaxResult>("GRmaxl"),
    Column<DmvTypeMaxResult>("GRmaxf"),
    Column<DmvTypeTimeout>("GRtimeout"),
    Column<DmvTypeTimeout>("GRpasstimeout"),
    Column<DmvTypeMaxResult>("GRmaxmem"),
    Column<DmvTypeTimeout>("GRidletimeout"),
};

// GXgroup alone is the key. Four of the remaining five columns use DmvTypeValue, and only GXdesc
// is text.
QF_SCHEMA_COLUMNS DbAttr DbGroupxColumns[] = {
    Column<DmvTypeUser>("GXgroup"),
    Column<DmvTypeValue>("GXlconf"),
    Column<DmvTypeValue>("GXlgrpqry"),
    Column<DmvTypeValue>("GXluidattr"),
    Column<DmvTypeValue>("GXludnattr"),
    Column<DmvTypeText>("GXdesc"),
};

// DPname alone forms the key; the other four columns lie outside it.
QF_SCHEMA_COLUMNS DbAttr DbDepotColumns[] = {
    Column<DmvTypeDomain>("DPname"),
    Column<DmvTypeDepotType>("DPtype"),
    Column<DmvTypeText>("DPextra"),
    Column<DmvTypeText>("DPmap"),
    Column<DmvTypeText>("DPobjaddr"),
};

// STstream is the sole key column, even though STparent has the same DmvTypeDomain type. Four
// DmvTypeChange columns follow STpreview.
QF_SCHEMA_COLUMNS DbAttr DbStreamColumns[] = {
    Column<DmvTypeDomain>("STstream"),
    Column<DmvTypeDomain>("STparent"),
    Column<DmvTypeText>("STtitle"),
    Column<DmvTypeStreamType>("STtype"),
    Column<DmvTypeDate>("STpreview"),
    Column<DmvTypeChange>("STchange"),
    Column<DmvTypeChange>("STcopychg"),
    Column<DmvTypeChange>("STmergechg"),
    Column<DmvTypeChange>("SThighchg"),
    Column<DmvTypeInt>("SThash"),
    Column<DmvTypeInt>("STstatus"),
    Column<DmvTypeInt>("STparentview"),
};

// Both DmvTypeDomain columns, SOindep and then SOdep, form the key, and the two int columns lie
// outside it.
QF_SCHEMA_COLUMNS DbAttr DbStreamrelationColumns[] = {
    Column<DmvTypeDomain>("SOindep"),
    Column<DmvTypeDomain>("SOdep"),
    Column<DmvTypeInt>("SOtype"),
    Column<DmvTypeInt>("SOpv"),
};

// "db.streamview", "db.view.rp", "db.view", "db.repoview" and "db.haveview" all read rows through
// this array, so any change to it reaches all five. VIname and VIseq form the key.
QF_SCHEMA_COLUMNS DbAttr DbStreamviewColumns[] = {
    Column<DmvTypeDomain>("VIname"),
    Column<DmvTypeInt>("VIseq"),
    Column<DmvTypeMapFlag>("VImapflag"),
    Column<DmvTypeMapping>("VIvfile"),
    Column<DmvTypeMapping>("VIdfile"),
    Column<DmvTypeText>("VIcomment"),
};

// The key takes the first four entries, SXdfile through SXstream, so the mapping flag is inside
// it. SXchange uses DmvTypeValue rather than DmvTypeChange.
QF_SCHEMA_COLUMNS DbAttr DbStreamviewxColumns[] = {
    Column<DmvTypeFile>("SXdfile"),
    Column<DmvTypeFile>("SXvfile"),
    Column<DmvTypeMapFlag>("SXmapflag"),
    Column<DmvTypeDomain>("SXstream"),
    Column<DmvTypeValue>("SXchange"),
    Column<DmvTypeDomain>("SXsource"),
    Column<DmvTypeStreamPathType>("SXpath"),
    Column<DmvTypeText>("SXcompPfs"),
    Column<DmvTypeStreamPathType>("SXeffCompType"),
};

// With a single column, each row's one value is also its whole key.
QF_SCHEMA_COLUMNS DbAttr DbStreamqColumns[] = {
    Column<DmvTypeDomain>("SQstream"),
};

// The key takes the first five entries, and its key object is the only one in these files whose
// last argument is 1. SIbasekey, SIbasechange, SIhow and SIchange lie outside the key.
QF_SCHEMA_COLUMNS DbAttr DbIntegedssColumns[] = {
    Column<DmvTypeKey>("SItokey"),
    Column<DmvTypeInt>("SIattr"),
    Column<DmvTypeKey>("SIfromkey"),
    Column<DmvTypeChange>("SIendfromchange"),
    Column<DmvTypeChange>("SIendtochange"),
    Column<DmvTypeChange>("SIstartfromchange"),
    Column<DmvTypeChange>("SIstarttochange"),
    Column<DmvTypeKey>("SIbasekey"),
    Column<DmvTypeChange>("SIbasechange"),
    Column<DmvTypeIntegHow>("SIhow"),
    Column<DmvTypeChange>("SIchange"),
};

// DOname alone is the key; the other thirteen columns, including the three mount texts, lie
// outside it.
QF_SCHEMA_COLUMNS DbAttr DbDomainColumns[] = {
    Column<DmvTypeDomain>("DOname"),
    Column<DmvTypeDomainType>("DOtype"),
    Column<DmvTypeText>("DOextra"),
    Column<DmvTypeText>("DOmount"),
    Column<DmvTypeText>("DOmount2"),
    Column<DmvTypeText>("DOmount3"),
    Column<DmvTypeUser>("DOowner"),
    Column<DmvTypeDate>("DOupdate"),
    Column<DmvTypeDate>("DOaccess"),
    Column<DmvTypeDomainOpts>("DOoptions"),
    Column<DmvTypeText>("DOdesc"),
    Column<DmvTypeDomain>("DOstream"),
    Column<DmvTypeServerID>("DOserverid"),
    Column<DmvTypeContents>("DOcontents"),
};

// The key is TVname, TVchange and TVseq. TVchange and TVcmap are both marked Descending, but only
// TVchange is in the key.
QF_SCHEMA_COLUMNS DbAttr DbTemplateColumns[] = {
    Column<DmvTypeDomain>("TVname"),
    Descending<DmvTypeChange>("TVchange"),
    Column<DmvTypeInt>("TVseq"),
    Column<DmvTypeDomain>("TVparent"),
    Column<DmvTypeStreamType>("TVtype"),
    Column<DmvTypeStreamPathType>("TVpath"),
    Column<DmvTypeMapping>("TVvfile"),
    Column<DmvTypeMapping>("TVdfile"),
    Descending<DmvTypeValue>("TVcmap"),
};

// The key starts with TSshelf, a Descending change column, ahead of TSname and TSseq. Four of the
// thirteen entries are marked Descending, and TSshelf is the only one of them in the key.
QF_SCHEMA_COLUMNS DbAttr DbTemplatesxColumns[] = {
    Descending<DmvTypeChange>("TSshelf"),
    Column<DmvTypeDomain>("TSname"),
    Column<DmvTypeInt>("TSseq"),
    Descending<DmvTypeChange>("TSwchange"),
    Column<DmvTypeDomain>("TSparent"),
    Column<DmvTypeStreamType>("TStype"),
    Column<DmvTypeStreamPathType>("TSpath"),
    Column<DmvTypeMapping>("TSvfile"),
    Column<DmvTypeMapping>("TSdfile"),
    Descending<DmvTypeValue>("TScmap"),
    Descending<DmvTypeChange>("TSochange"),
    Column<DmvTypeUser>("TSuser"),
    Column<DmvTypeAction>("TSaction"),
};

// From TWname onward, this array has the same column types, Descending markings and order as
// DbTemplatesxColumns. The difference is at the front: TWclient, a plain DmvTypeDomain column,
// stands where TSshelf stands there.
QF_SCHEMA_COLUMNS DbAttr DbTemplatewxColumns[] = {
    Column<DmvTypeDomain>("TWclient"),
    Column<DmvTypeDomain>("TWname"),
    Column<DmvTypeInt>("TWseq"),
    Descending<DmvTypeChange>("TWwchange"),
    Column<DmvTypeDomain>("TWparent"),
    Column<DmvTypeStreamType>("TWtype"),
    Column<DmvTypeStreamPathType>("TWpath"),
    Column<DmvTypeMapping>("TWvfile"),
    Column<DmvTypeMapping>("TWdfile"),
    Descending<DmvTypeValue>("TWcmap"),
    Descending<DmvTypeChange>("TWochange"),
    Column<DmvTypeUser>("TWuser"),
    Column<DmvTypeAction>("TWaction"),
};
// clang-format on

// --- Current layouts ---

// Shared by "db.user.rp", "db.user".
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbUserRpRecordIo(ColumnCount(DbUserRpColumns), 8, 57, DbUserRpColumns,
                     nullptr, &DbUserRpV7RecordIo, nullptr, nullptr);

// Shared by "db.ticket.rp", "db.ticket".
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbTicketRpRecordIo(ColumnCount(DbTicketRpColumns), 1, 57, DbTicketRpColumns,
                       nullptr, &DbTicketRpV0RecordIo, nullptr, nullptr);

// The second argument, 11, is one above the V10 in the linked layout's name. Every layout in this
// file that links an older one keeps this step, from 1 with V0 up to 8 with V7.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbGroupRecordIo(ColumnCount(DbGroupColumns),
                                                    11, 60, DbGroupColumns,
                                                    nullptr,
                                                    &DbGroupV10RecordIo,
                                                    nullptr, nullptr);

// Links to DbGroupxV1RecordIo, declared through schema/history.h.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbGroupxRecordIo(ColumnCount(DbGroupxColumns), 2, 54, DbGroupxColumns,
                     nullptr, &DbGroupxV1RecordIo, nullptr, nullptr);

// Links to DbDepotV1RecordIo; the 2 beside it keeps the step of one.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbDepotRecordIo(ColumnCount(DbDepotColumns),
                                                    2, 57, DbDepotColumns,
                                                    nullptr, &DbDepotV1RecordIo,
                                                    nullptr, nullptr);

// Links to DbStreamV2RecordIo, with 3 as its second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbStreamRecordIo(ColumnCount(DbStreamColumns), 3, 57, DbStreamColumns,
                     nullptr, &DbStreamV2RecordIo, nullptr, nullptr);

// Neither this layout nor DbStreamqRecordIo links an older layout, and both pass 0 as their second
// argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbStreamrelationRecordIo(
    ColumnCount(DbStreamrelationColumns), 0, 53, DbStreamrelationColumns,
    nullptr, nullptr, nullptr, nullptr);

// Shared by "db.streamview", "db.view.rp", "db.view", "db.repoview",
// "db.haveview".
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbStreamviewRecordIo(
    ColumnCount(DbStreamviewColumns), 2, 58, DbStreamviewColumns, nullptr,
    &DbStreamviewV1RecordIo, nullptr, nullptr);

// This layout is separate from DbStreamviewRecordIo, with its own linked DbStreamviewxV1RecordIo.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbStreamviewxRecordIo(
    ColumnCount(DbStreamviewxColumns), 2, 55, DbStreamviewxColumns, nullptr,
    &DbStreamviewxV1RecordIo, nullptr, nullptr);

// This one-column layout has a second argument of 0 and no linked layout, as does
// DbStreamrelationRecordIo.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbStreamqRecordIo(ColumnCount(DbStreamqColumns), 0, 53, DbStreamqColumns,
                      nullptr, nullptr, nullptr, nullptr);

// Links to DbIntegedssV2RecordIo, with 3 as its second argument.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbIntegedssRecordIo(
    ColumnCount(DbIntegedssColumns), 3, 57, DbIntegedssColumns, nullptr,
    &DbIntegedssV2RecordIo, nullptr, nullptr);

// Passes 8 and links a V7 object, the same numbers as DbUserRpRecordIo.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbDomainRecordIo(ColumnCount(DbDomainColumns), 8, 57, DbDomainColumns,
                     nullptr, &DbDomainV7RecordIo, nullptr, nullptr);

// The three template layouts pass the same 3 and 57, and each links its own V2 object.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo
    DbTemplateRecordIo(ColumnCount(DbTemplateColumns), 3, 57, DbTemplateColumns,
                       nullptr, &DbTemplateV2RecordIo, nullptr, nullptr);

// Links to DbTemplatesxV2RecordIo, not the V2 object of DbTemplateRecordIo.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbTemplatesxRecordIo(
    ColumnCount(DbTemplatesxColumns), 3, 57, DbTemplatesxColumns, nullptr,
    &DbTemplatesxV2RecordIo, nullptr, nullptr);

// Links to DbTemplatewxV2RecordIo, its own older layout.
QF_SCHEMA_CURRENT_LAYOUT DbRecordIo DbTemplatewxRecordIo(
    ColumnCount(DbTemplatewxColumns), 3, 57, DbTemplatewxColumns, nullptr,
    &DbTemplatewxV2RecordIo, nullptr, nullptr);

// --- Keys ---

// Shared by "db.user.rp", "db.user".
QF_SCHEMA_KEY DbRecordDb DbUserRpRecordDb(&DbUserRpRecordIo, 216, "USuser", 1,
                                          0);

// Shared by "db.ticket.rp", "db.ticket".
QF_SCHEMA_KEY DbRecordDb DbTicketRpRecordDb(&DbTicketRpRecordIo, 112,
                                            "UTuser,UThost", 1, 0);

// The key is the first two of the eleven group columns.
QF_SCHEMA_KEY DbRecordDb DbGroupRecordDb(&DbGroupRecordIo, 88, "GRuser,GRgroup",
                                         1, 0);

// GXgroup alone forms the key.
QF_SCHEMA_KEY DbRecordDb DbGroupxRecordDb(&DbGroupxRecordIo, 144, "GXgroup", 1,
                                          0);

// DPname alone forms the key.
QF_SCHEMA_KEY DbRecordDb DbDepotRecordDb(&DbDepotRecordIo, 104, "DPname", 1, 0);

// STstream alone forms the key.
QF_SCHEMA_KEY DbRecordDb DbStreamRecordDb(&DbStreamRecordIo, 136, "STstream", 1,
                                          0);

// The key covers both domain columns, in array order.
QF_SCHEMA_KEY DbRecordDb DbStreamrelationRecordDb(&DbStreamrelationRecordIo, 56,
                                                  "SOindep,SOdep", 1, 0);

// Shared by "db.streamview", "db.view.rp", "db.view", "db.repoview",
// "db.haveview".
QF_SCHEMA_KEY DbRecordDb DbStreamviewRecordDb(&DbStreamviewRecordIo, 104,
                                              "VIname,VIseq", 1, 0);

// The key's four columns include SXmapflag, so two rows that differ only in that flag have
// different key values.
QF_SCHEMA_KEY DbRecordDb DbStreamviewxRecordDb(
    &DbStreamviewxRecordIo, 168, "SXdfile,SXvfile,SXmapflag,SXstream", 1, 0);

// The key is the whole row.
QF_SCHEMA_KEY DbRecordDb DbStreamqRecordDb(&DbStreamqRecordIo, 24, "SQstream",
                                           1, 0);

// At five columns, this is the longest key in this file.
QF_SCHEMA_KEY DbRecordDb DbIntegedssRecordDb(
    &DbIntegedssRecordIo, 136,
    "SItokey,SIattr,SIfromkey,SIendfromchange,SIendtochange", 1, 1);

// DOname alone forms the key.
QF_SCHEMA_KEY DbRecordDb DbDomainRecordDb(&DbDomainRecordIo, 256, "DOname", 1,
                                          0);

// This key, and the sx and wx keys after it, each take the first three entries of their arrays.
QF_SCHEMA_KEY DbRecordDb DbTemplateRecordDb(&DbTemplateRecordIo, 144,
                                            "TVname,TVchange,TVseq", 1, 0);

// Here the Descending TSshelf leads the key, ahead of the template name.
QF_SCHEMA_KEY DbRecordDb DbTemplatesxRecordDb(&DbTemplatesxRecordIo, 192,
                                              "TSshelf,TSname,TSseq", 1, 0);

// TWclient, which is not Descending, leads this key where TSshelf leads the sx key.
QF_SCHEMA_KEY DbRecordDb DbTemplatewxRecordDb(&DbTemplatewxRecordIo, 208,
                                              "TWclient,TWname,TWseq", 1, 0);
