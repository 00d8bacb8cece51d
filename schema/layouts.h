// The schema's layout and key objects: the current layout (DbRecordIo) and
// the key (DbRecordDb) of every table of the table list, with the column
// arrays the layouts are made of.
//
// Names follow the table: "db.rev" gives DbRevColumns, DbRevRecordIo and
// DbRevRecordDb; "db.have.rp" DbHaveRpRecordIo. Tables that share an object
// use the one named after the first of them in the list ("db.revtx" rows
// point at DbRevRecordIo and DbRevRecordDb), and a table with a key of its own
// over a shared layout has only a key here (DbRevdxRecordDb over
// DbRevRecordIo). Which rows share which objects is the table list's
// (schema/tablelist.h).
//
// Ownership and lifetime: static objects of the schema, built before the
// entry point (schema/layoutdecl.h gives the order) and destroyed at exit
// after it returns; nothing may use them outside that span, and in
// particular no other static initialiser may. They never change after start-
// up. Code reaches them through the table list or, where it makes rows of a
// particular table, by name here.
//
// Thread rules: immutable, so any thread may read them.
#ifndef QF_SCHEMA_LAYOUTS_H_
#define QF_SCHEMA_LAYOUTS_H_

#include "db/dbrecord.h"
#include "db/dbrecordio.h"

// Tables 0 to 13 (schema/layouts_config.cc).
extern DbAttr DbConfigColumns[3];
// Each bound is the entry count of the array's definition, which ColumnCount passes to the layout
// as its column count. A definition that sees this declaration with a different count does not
// compile, so adding a column to a table means changing its bound here too.
extern DbAttr DbConfighColumns[9];
extern DbAttr DbCountersColumns[2];
extern DbAttr DbUpgradesRpColumns[6];
extern DbAttr DbLoggerColumns[3];
extern DbAttr DbLdapColumns[19];
extern DbAttr DbTopologyColumns[13];
extern DbAttr DbServerColumns[11];
extern DbAttr DbSvrviewColumns[5];
extern DbAttr DbRemoteColumns[11];
extern DbAttr DbRmtviewColumns[6];
extern DbAttr DbStashColumns[5];
// Current layouts are built at rank 2100, after their column arrays. Each places its array's
// columns and is argument 5 of its table's older layouts, which look up their own columns' offsets
// in it.
extern DbRecordIo DbConfigRecordIo;
extern DbRecordIo DbConfighRecordIo;
extern DbRecordIo DbCountersRecordIo;
extern DbRecordIo DbUpgradesRpRecordIo;
extern DbRecordIo DbLoggerRecordIo;
extern DbRecordIo DbLdapRecordIo;
extern DbRecordIo DbTopologyRecordIo;
extern DbRecordIo DbServerRecordIo;
extern DbRecordIo DbSvrviewRecordIo;
extern DbRecordIo DbRemoteRecordIo;
extern DbRecordIo DbRmtviewRecordIo;
extern DbRecordIo DbStashRecordIo;
// Keys are built last, at rank 2300. Each checks its key columns and row size against its layout,
// and a mismatch ends the process with status -1 before the entry point.
extern DbRecordDb DbConfigRecordDb;
extern DbRecordDb DbConfighRecordDb;
extern DbRecordDb DbCountersRecordDb;
extern DbRecordDb DbUpgradesRpRecordDb;
extern DbRecordDb DbLoggerRecordDb;
extern DbRecordDb DbLdapRecordDb;
extern DbRecordDb DbTopologyRecordDb;
extern DbRecordDb DbServerRecordDb;
extern DbRecordDb DbSvrviewRecordDb;
extern DbRecordDb DbRemoteRecordDb;
extern DbRecordDb DbRmtviewRecordDb;
extern DbRecordDb DbStashRecordDb;

// Tables 14 to 30 (schema/layouts_users.cc).
extern DbAttr DbUserRpColumns[15];
extern DbAttr DbTicketRpColumns[6];
extern DbAttr DbGroupColumns[11];
extern DbAttr DbGroupxColumns[6];
extern DbAttr DbDepotColumns[5];
extern DbAttr DbStreamColumns[12];
extern DbAttr DbStreamrelationColumns[4];
extern DbAttr DbStreamviewColumns[6];
extern DbAttr DbStreamviewxColumns[9];
// This is the only one-entry array here, so its layout holds a single column.
extern DbAttr DbStreamqColumns[1];
extern DbAttr DbIntegedssColumns[11];
extern DbAttr DbDomainColumns[14];
extern DbAttr DbTemplateColumns[9];
extern DbAttr DbTemplatesxColumns[13];
extern DbAttr DbTemplatewxColumns[13];
extern DbRecordIo DbUserRpRecordIo;
extern DbRecordIo DbTicketRpRecordIo;
extern DbRecordIo DbGroupRecordIo;
extern DbRecordIo DbGroupxRecordIo;
extern DbRecordIo DbDepotRecordIo;
extern DbRecordIo DbStreamRecordIo;
extern DbRecordIo DbStreamrelationRecordIo;
extern DbRecordIo DbStreamviewRecordIo;
extern DbRecordIo DbStreamviewxRecordIo;
extern DbRecordIo DbStreamqRecordIo;
extern DbRecordIo DbIntegedssRecordIo;
extern DbRecordIo DbDomainRecordIo;
extern DbRecordIo DbTemplateRecordIo;
extern DbRecordIo DbTemplatesxRecordIo;
extern DbRecordIo DbTemplatewxRecordIo;
extern DbRecordDb DbUserRpRecordDb;
extern DbRecordDb DbTicketRpRecordDb;
extern DbRecordDb DbGroupRecordDb;
extern DbRecordDb DbGroupxRecordDb;
extern DbRecordDb DbDepotRecordDb;
extern DbRecordDb DbStreamRecordDb;
extern DbRecordDb DbStreamrelationRecordDb;
extern DbRecordDb DbStreamviewRecordDb;
extern DbRecordDb DbStreamviewxRecordDb;
extern DbRecordDb DbStreamqRecordDb;
extern DbRecordDb DbIntegedssRecordDb;
extern DbRecordDb DbDomainRecordDb;
extern DbRecordDb DbTemplateRecordDb;
extern DbRecordDb DbTemplatesxRecordDb;
extern DbRecordDb DbTemplatewxRecordDb;

// Tables 31 to 50 (schema/layouts_views.cc).
extern DbAttr DbReviewColumns[5];
// Version 0 of this table declares its own nine-entry array and takes no converters in either
// direction.
extern DbAttr DbIntegColumns[9];
extern DbAttr DbIntegedColumns[8];
// Version 1 has ten columns and no converters. Version 0 swaps RSstate for RSres. Going down,
// ResolveDown0 chooses RSres from RShow: 2 or 13 gives 2, 8 gives 3, and 14 or 24 gives 4. For any
// other RShow it keeps bit 2 of RSstate, so a state of 6 gives 1 and a state of 5 gives 0. Going
// up, ResolveUp0 passes RSres through BoolToOneTwo into RSstate.
extern DbAttr DbResolveColumns[10];
extern DbAttr DbResolvegColumns[6];
// Versions 2 and 1 use the first 4 of these 5 entries, and version 0 uses the first 3. The
// converters must therefore set the columns those versions lack. HaveUp2 sets HAtime to 0 so that
// a scan does not carry over the previous row's time. Versions 1 and 0 also pass HAtype through
// FileTypeFromOld, and version 0 starts from DmvTypeFileType::kUnset because it stores no type.
extern DbAttr DbHaveRpColumns[5];
extern DbAttr DbLabelColumns[3];
// Version 1 uses the first 5 of these 6 entries, and LocksUp1 sets LOchange to 0. Version 0 has
// only 4 columns, so LocksUp0 also sets LOaction to 1 before calling LocksUp1. Version 2 repeats
// all six columns in its own array and needs no converter.
extern DbAttr DbLocksColumns[6];
extern DbAttr DbExclColumns[3];
extern DbAttr DbExclgColumns[6];
extern DbAttr DbExclgxColumns[6];
// Version 0 uses all five entries of DbReviewColumns. Its only upward converter, ReviewUp0,
// rewrites the RVdfile text in place through DoublePercentBeforeDigits.
extern DbRecordIo DbReviewRecordIo;
extern DbRecordIo DbIntegRecordIo;
// This layout is shared by db.integed and db.integtx, so their version 0 layout also serves both
// tables.
extern DbRecordIo DbIntegedRecordIo;
// This layout is shared by db.resolve and db.resolvex. The converters' RowColumn objects find
// RShow and RSstate here by name, and RSres in the version 0 layout, because the current layout no
// longer has it.
extern DbRecordIo DbResolveRecordIo;
extern DbRecordIo DbResolvegRecordIo;
// This layout is shared by db.have.rp, db.have.pt and db.have. Its version 3 layout is written out
// in full rather than through the macros, because it alone passes HavePackHook and HaveUnpackHook
// as extra arguments.
extern DbRecordIo DbHaveRpRecordIo;
extern DbRecordIo DbLabelRecordIo;
// This layout is shared by db.locks and db.locksg. Its version chain runs from 2 down to 0, and
// every one of those versions has release 0.
extern DbRecordIo DbLocksRecordIo;
extern DbRecordIo DbExclRecordIo;
extern DbRecordIo DbExclgRecordIo;
extern DbRecordIo DbExclgxRecordIo;
extern DbRecordDb DbReviewRecordDb;
extern DbRecordDb DbIntegRecordDb;
extern DbRecordDb DbIntegedRecordDb;
extern DbRecordDb DbResolveRecordDb;
extern DbRecordDb DbResolvegRecordDb;
extern DbRecordDb DbHaveRpRecordDb;
extern DbRecordDb DbLabelRecordDb;
extern DbRecordDb DbLocksRecordDb;
extern DbRecordDb DbExclRecordDb;
extern DbRecordDb DbExclgRecordDb;
extern DbRecordDb DbExclgxRecordDb;

// Tables 51 to 70 (schema/layouts_revisions.cc).
extern DbAttr DbArchiveColumns[5];
extern DbAttr DbArchmapColumns[2];
extern DbAttr DbScandirColumns[3];
extern DbAttr DbScanctlColumns[16];
extern DbAttr DbStorageshColumns[9];
extern DbAttr DbStoragegColumns[5];
extern DbAttr DbStoragesxColumns[5];
extern DbAttr DbRevColumns[14];
extern DbAttr DbRevcxColumns[4];
extern DbAttr DbRevfsColumns[4];
extern DbRecordIo DbArchiveRecordIo;
extern DbRecordIo DbArchmapRecordIo;
extern DbRecordIo DbScandirRecordIo;
extern DbRecordIo DbScanctlRecordIo;
extern DbRecordIo DbStorageshRecordIo;
extern DbRecordIo DbStoragegRecordIo;
extern DbRecordIo DbStoragesxRecordIo;
// This layout serves rows of db.revtx as well as db.rev, and several keys below read it.
extern DbRecordIo DbRevRecordIo;
extern DbRecordIo DbRevcxRecordIo;
extern DbRecordIo DbRevfsRecordIo;
extern DbRecordDb DbArchiveRecordDb;
extern DbRecordDb DbArchmapRecordDb;
extern DbRecordDb DbScandirRecordDb;
extern DbRecordDb DbScanctlRecordDb;
extern DbRecordDb DbStorageshRecordDb;
extern DbRecordDb DbStoragegRecordDb;
extern DbRecordDb DbStoragesxRecordDb;
extern DbRecordDb DbRevRecordDb;
extern DbRecordDb DbRevcxRecordDb;
// DbRevdxRecordDb reads DbRevRecordIo, so removing one of its key columns from DbRevColumns ends
// the process at start-up.
extern DbRecordDb DbRevdxRecordDb;
extern DbRecordDb DbRevpxRecordDb;
extern DbRecordDb DbRevsxRecordDb;
extern DbRecordDb DbRevshRecordDb;
extern DbRecordDb DbRevbxRecordDb;
extern DbRecordDb DbRevuxRecordDb;
extern DbRecordDb DbRevfsRecordDb;

// Tables 71 to 81 (schema/layouts_changes.cc).
extern DbAttr DbWorkingColumns[19];
extern DbAttr DbWorkinggColumns[21];
extern DbAttr DbHavegColumns[9];
extern DbAttr DbTraitsColumns[4];
extern DbAttr DbTriggerColumns[7];
extern DbAttr DbChangeColumns[13];
extern DbAttr DbChangeidxColumns[2];
extern DbAttr DbDescColumns[2];
extern DbRecordIo DbWorkingRecordIo;
extern DbRecordIo DbWorkinggRecordIo;
extern DbRecordIo DbHavegRecordIo;
extern DbRecordIo DbTraitsRecordIo;
extern DbRecordIo DbTriggerRecordIo;
extern DbRecordIo DbChangeRecordIo;
extern DbRecordIo DbChangeidxRecordIo;
extern DbRecordIo DbDescRecordIo;
extern DbRecordDb DbWorkingRecordDb;
extern DbRecordDb DbWorkinggRecordDb;
extern DbRecordDb DbHavegRecordDb;
extern DbRecordDb DbTraitsRecordDb;
extern DbRecordDb DbTriggerRecordDb;
extern DbRecordDb DbChangeRecordDb;
extern DbRecordDb DbChangeidxRecordDb;
extern DbRecordDb DbDescRecordDb;

// Tables 82 to 90 (schema/layouts_graph.cc).
extern DbAttr DbRepoColumns[15];
extern DbAttr DbRefhistColumns[8];
extern DbAttr DbRefColumns[5];
extern DbAttr DbRefcntadjustColumns[4];
extern DbAttr DbObjectColumns[4];
extern DbAttr DbGraphindexColumns[9];
extern DbAttr DbGraphpermColumns[6];
extern DbAttr DbSubmoduleColumns[3];
extern DbAttr DbPubkeyColumns[5];
extern DbRecordIo DbRepoRecordIo;
extern DbRecordIo DbRefhistRecordIo;
extern DbRecordIo DbRefRecordIo;
extern DbRecordIo DbRefcntadjustRecordIo;
extern DbRecordIo DbObjectRecordIo;
extern DbRecordIo DbGraphindexRecordIo;
extern DbRecordIo DbGraphpermRecordIo;
extern DbRecordIo DbSubmoduleRecordIo;
extern DbRecordIo DbPubkeyRecordIo;
extern DbRecordDb DbRepoRecordDb;
extern DbRecordDb DbRefhistRecordDb;
extern DbRecordDb DbRefRecordDb;
extern DbRecordDb DbRefcntadjustRecordDb;
extern DbRecordDb DbObjectRecordDb;
extern DbRecordDb DbGraphindexRecordDb;
extern DbRecordDb DbGraphpermRecordDb;
extern DbRecordDb DbSubmoduleRecordDb;
extern DbRecordDb DbPubkeyRecordDb;

// Tables 91 to 107 (schema/layouts_jobs.cc).
extern DbAttr DbJobColumns[5];
extern DbAttr DbJobdescColumns[2];
extern DbAttr DbFixColumns[6];
extern DbAttr DbBoddateColumns[3];
extern DbAttr DbBodresolveColumns[10];
extern DbAttr DbBodresolvexColumns[11];
extern DbAttr DbBodtextColumns[4];
extern DbAttr DbBodtextcxColumns[5];
extern DbAttr DbBodtexthxColumns[5];
extern DbAttr DbBodtextsxColumns[8];
extern DbAttr DbBodtextwxColumns[8];
extern DbAttr DbIxdateColumns[3];
extern DbAttr DbIxtextColumns[3];
extern DbAttr DbIxtexthxColumns[4];
extern DbRecordIo DbJobRecordIo;
extern DbRecordIo DbJobdescRecordIo;
extern DbRecordIo DbFixRecordIo;
extern DbRecordIo DbBoddateRecordIo;
extern DbRecordIo DbBodresolveRecordIo;
extern DbRecordIo DbBodresolvexRecordIo;
extern DbRecordIo DbBodtextRecordIo;
extern DbRecordIo DbBodtextcxRecordIo;
extern DbRecordIo DbBodtexthxRecordIo;
extern DbRecordIo DbBodtextsxRecordIo;
extern DbRecordIo DbBodtextwxRecordIo;
extern DbRecordIo DbIxdateRecordIo;
extern DbRecordIo DbIxtextRecordIo;
extern DbRecordIo DbIxtexthxRecordIo;
extern DbRecordDb DbJobRecordDb;
// DbJobpendRecordDb, like DbFixrevRecordDb below, has no layout of the same name. Each sits over a
// layout shared with another table, which the table list names.
extern DbRecordDb DbJobpendRecordDb;
extern DbRecordDb DbJobdescRecordDb;
extern DbRecordDb DbFixRecordDb;
extern DbRecordDb DbFixrevRecordDb;
extern DbRecordDb DbBoddateRecordDb;
extern DbRecordDb DbBodresolveRecordDb;
extern DbRecordDb DbBodresolvexRecordDb;
extern DbRecordDb DbBodtextRecordDb;
extern DbRecordDb DbBodtextcxRecordDb;
extern DbRecordDb DbBodtexthxRecordDb;
extern DbRecordDb DbBodtextsxRecordDb;
extern DbRecordDb DbBodtextwxRecordDb;
extern DbRecordDb DbIxdateRecordDb;
extern DbRecordDb DbIxtextRecordDb;
extern DbRecordDb DbIxtexthxRecordDb;

// Tables 108 to 114 (schema/layouts_protect.cc).
extern DbAttr DbProtectColumns[9];
extern DbAttr DbPropertyColumns[7];
extern DbAttr DbMessageColumns[3];
// At 24 entries this is the largest array declared here, well under the 96 columns a layout may
// have.
extern DbAttr DbSendqColumns[24];
extern DbAttr DbJnlackColumns[11];
extern DbAttr DbMonitorColumns[12];
extern DbRecordIo DbProtectRecordIo;
extern DbRecordIo DbPropertyRecordIo;
extern DbRecordIo DbMessageRecordIo;
extern DbRecordIo DbSendqRecordIo;
extern DbRecordIo DbJnlackRecordIo;
extern DbRecordIo DbMonitorRecordIo;
extern DbRecordDb DbProtectRecordDb;
extern DbRecordDb DbPropertyRecordDb;
extern DbRecordDb DbMessageRecordDb;
extern DbRecordDb DbSendqRecordDb;
extern DbRecordDb DbJnlackRecordDb;
extern DbRecordDb DbMonitorRecordDb;

#endif  // QF_SCHEMA_LAYOUTS_H_
