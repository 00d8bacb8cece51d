// The older layouts of the schema: for each table whose row format changed,
// one DbRecordIo per earlier version, newest first, hanging behind the
// table's current layout (schema/layouts.h). Names follow the table and the
// version: DbGroupV10RecordIo is version 10 of "db.group". "db.counters"
// (with "db.nameval") has two layouts of version 0: DbCountersV0RecordIo,
// which every look-up by version finds, and DbCountersV0Release0RecordIo
// behind it, which carries the oldest servers' writing rule and is reached
// only by name.
//
// Ownership, lifetime and thread rules: as schema/layouts.h says of the
// current layouts.
#ifndef QF_SCHEMA_HISTORY_H_
#define QF_SCHEMA_HISTORY_H_

#include "db/dbrecordio.h"

// Tables 0 to 13 (schema/history_config.cc).
extern DbRecordIo DbConfighV0RecordIo;
// Of the two version 0 layouts of "db.counters", this one comes first.
extern DbRecordIo DbCountersV0RecordIo;
extern DbRecordIo DbCountersV0Release0RecordIo;
extern DbRecordIo DbUpgradesRpV0RecordIo;
extern DbRecordIo DbTopologyV3RecordIo;
extern DbRecordIo DbTopologyV2RecordIo;
extern DbRecordIo DbTopologyV1RecordIo;
extern DbRecordIo DbTopologyV0RecordIo;
extern DbRecordIo DbServerV2RecordIo;
extern DbRecordIo DbServerV1RecordIo;
extern DbRecordIo DbServerV0RecordIo;
extern DbRecordIo DbRemoteV2RecordIo;
extern DbRecordIo DbRemoteV1RecordIo;
extern DbRecordIo DbRemoteV0RecordIo;
extern DbRecordIo DbRmtviewV0RecordIo;
extern DbRecordIo DbStashV0RecordIo;

// Tables 14 to 30 (schema/history_users.cc).
extern DbRecordIo DbUserRpV7RecordIo;
extern DbRecordIo DbUserRpV6RecordIo;
extern DbRecordIo DbUserRpV5RecordIo;
extern DbRecordIo DbUserRpV4RecordIo;
extern DbRecordIo DbUserRpV3RecordIo;
extern DbRecordIo DbUserRpV2RecordIo;
extern DbRecordIo DbUserRpV0RecordIo;
extern DbRecordIo DbTicketRpV0RecordIo;
extern DbRecordIo DbGroupV10RecordIo;
extern DbRecordIo DbGroupV9RecordIo;
extern DbRecordIo DbGroupV8RecordIo;
extern DbRecordIo DbGroupV7RecordIo;
extern DbRecordIo DbGroupV6RecordIo;
extern DbRecordIo DbGroupV5RecordIo;
extern DbRecordIo DbGroupV4RecordIo;
extern DbRecordIo DbGroupV3RecordIo;
extern DbRecordIo DbGroupV2RecordIo;
extern DbRecordIo DbGroupV1RecordIo;
extern DbRecordIo DbGroupV0RecordIo;
extern DbRecordIo DbGroupxV1RecordIo;
extern DbRecordIo DbGroupxV0RecordIo;
extern DbRecordIo DbDepotV1RecordIo;
extern DbRecordIo DbDepotV0RecordIo;
extern DbRecordIo DbStreamV2RecordIo;
extern DbRecordIo DbStreamV1RecordIo;
extern DbRecordIo DbStreamV0RecordIo;
extern DbRecordIo DbStreamviewV1RecordIo;
extern DbRecordIo DbStreamviewV0RecordIo;
extern DbRecordIo DbStreamviewxV1RecordIo;
extern DbRecordIo DbStreamviewxV0RecordIo;
extern DbRecordIo DbIntegedssV2RecordIo;
extern DbRecordIo DbIntegedssV1RecordIo;
extern DbRecordIo DbIntegedssV0RecordIo;
extern DbRecordIo DbDomainV7RecordIo;
extern DbRecordIo DbDomainV6RecordIo;
extern DbRecordIo DbDomainV5RecordIo;
extern DbRecordIo DbDomainV4RecordIo;
extern DbRecordIo DbDomainV3RecordIo;
extern DbRecordIo DbDomainV2RecordIo;
extern DbRecordIo DbDomainV1RecordIo;
extern DbRecordIo DbDomainV0RecordIo;
extern DbRecordIo DbTemplateV2RecordIo;
extern DbRecordIo DbTemplateV1RecordIo;
extern DbRecordIo DbTemplateV0RecordIo;
extern DbRecordIo DbTemplatesxV2RecordIo;
extern DbRecordIo DbTemplatesxV1RecordIo;
extern DbRecordIo DbTemplatesxV0RecordIo;
extern DbRecordIo DbTemplatewxV2RecordIo;
extern DbRecordIo DbTemplatewxV1RecordIo;
extern DbRecordIo DbTemplatewxV0RecordIo;

// Tables 31 to 50 (schema/history_views.cc).
extern DbRecordIo DbReviewV0RecordIo;
extern DbRecordIo DbIntegV0RecordIo;
extern DbRecordIo DbIntegedV0RecordIo;
extern DbRecordIo DbResolveV1RecordIo;
extern DbRecordIo DbResolveV0RecordIo;
extern DbRecordIo DbHaveRpV3RecordIo;
extern DbRecordIo DbHaveRpV2RecordIo;
extern DbRecordIo DbHaveRpV1RecordIo;
extern DbRecordIo DbHaveRpV0RecordIo;
extern DbRecordIo DbLabelV0RecordIo;
extern DbRecordIo DbLocksV2RecordIo;
extern DbRecordIo DbLocksV1RecordIo;
extern DbRecordIo DbLocksV0RecordIo;

// Tables 51 to 70 (schema/history_revisions.cc).
extern DbRecordIo DbArchiveV1RecordIo;
extern DbRecordIo DbArchiveV0RecordIo;
extern DbRecordIo DbScanctlV0RecordIo;
extern DbRecordIo DbStorageshV1RecordIo;
extern DbRecordIo DbStorageshV0RecordIo;
extern DbRecordIo DbStoragegV0RecordIo;
extern DbRecordIo DbRevV9RecordIo;
extern DbRecordIo DbRevV8RecordIo;
extern DbRecordIo DbRevV7RecordIo;
extern DbRecordIo DbRevV6RecordIo;
extern DbRecordIo DbRevV5RecordIo;
extern DbRecordIo DbRevV4RecordIo;
extern DbRecordIo DbRevV3RecordIo;
extern DbRecordIo DbRevV2RecordIo;
extern DbRecordIo DbRevV1RecordIo;
extern DbRecordIo DbRevV0RecordIo;
extern DbRecordIo DbRevcxV0RecordIo;
extern DbRecordIo DbRevfsV0RecordIo;

// Tables 71 to 90 (schema/history_changes.cc).
extern DbRecordIo DbWorkingV10RecordIo;
// Versions 9 down to 5 have no column arrays of their own. Each takes the leading columns of
// version 10, one fewer per version, losing WOstatus, WOmfile, WOctype and WOtampered in turn.
extern DbRecordIo DbWorkingV9RecordIo;
extern DbRecordIo DbWorkingV8RecordIo;
extern DbRecordIo DbWorkingV7RecordIo;
extern DbRecordIo DbWorkingV6RecordIo;
// Version 5 has the same columns as version 6. Its WOtype holds the old 16-bit file type, so it
// converts up through WorkingUp5 and down through WorkingDown.
extern DbRecordIo DbWorkingV5RecordIo;
// Version 4 has an array of its own without WOsize, and versions 3 and 2 take its leading columns,
// losing WOtraitlot and then WOdigest.
extern DbRecordIo DbWorkingV4RecordIo;
extern DbRecordIo DbWorkingV3RecordIo;
extern DbRecordIo DbWorkingV2RecordIo;
// Version 1 has its own array without WOvirtual. Version 0 has the same columns but adjusts WOtype
// first, and next points to no older layout.
extern DbRecordIo DbWorkingV1RecordIo;
extern DbRecordIo DbWorkingV0RecordIo;
// The one older layout of "db.workingg": version 10's columns plus WObsha and WOrepo, with no
// converter.
extern DbRecordIo DbWorkinggV0RecordIo;
extern DbRecordIo DbTraitsV0RecordIo;
// Version 2 lacks TRtfile. Version 1 has the same columns, but its TRdfile uses the old positional
// wildcards. Version 0 also lacks TRtrigger.
extern DbRecordIo DbTriggerV2RecordIo;
extern DbRecordIo DbTriggerV1RecordIo;
extern DbRecordIo DbTriggerV0RecordIo;
// Versions 5 to 3 lose CHstream, CHupdate and CHaccess in turn. Each takes a shorter lead of
// version 6's columns.
extern DbRecordIo DbChangeV6RecordIo;
extern DbRecordIo DbChangeV5RecordIo;
extern DbRecordIo DbChangeV4RecordIo;
extern DbRecordIo DbChangeV3RecordIo;
// Versions 2 and 1 both lack CHimporter and CHidentity and share one up converter. Version 1 and
// version 0, which also lacks CHroot, fold CHstatus down when rows are written.
extern DbRecordIo DbChangeV2RecordIo;
extern DbRecordIo DbChangeV1RecordIo;
extern DbRecordIo DbChangeV0RecordIo;
// The one layout of "db.changeidx", with no converter.
extern DbRecordIo DbChangeidxV1RecordIo;
extern DbRecordIo DbDescV0RecordIo;
// Versions 3 to 0 take 11, 10, 8 and 7 of version 4's columns. Each fills what it lacks, then runs
// the next newer version's converter.
extern DbRecordIo DbRepoV4RecordIo;
extern DbRecordIo DbRepoV3RecordIo;
extern DbRecordIo DbRepoV2RecordIo;
extern DbRecordIo DbRepoV1RecordIo;
extern DbRecordIo DbRepoV0RecordIo;
extern DbRecordIo DbRefhistV0RecordIo;
// Takes the first three columns of the current "db.object" layout, and its converter zeroes
// OBrefcount.
extern DbRecordIo DbObjectV0RecordIo;
// Version 0 lacks GIsize, GItype and GIlfsoid.
extern DbRecordIo DbGraphindexV1RecordIo;
extern DbRecordIo DbGraphindexV0RecordIo;
// "db.pubkey", like "db.refhist", "db.desc" and "db.traits", has a single older layout and no
// converter.
extern DbRecordIo DbPubkeyV0RecordIo;

// Tables 91 to 114 (schema/history_jobs.cc).
extern DbRecordIo DbJobV0RecordIo;
extern DbRecordIo DbFixV1RecordIo;
extern DbRecordIo DbFixV0RecordIo;
extern DbRecordIo DbBoddateV0RecordIo;
extern DbRecordIo DbBodresolveV1RecordIo;
extern DbRecordIo DbBodresolveV0RecordIo;
extern DbRecordIo DbBodresolvexV0RecordIo;
extern DbRecordIo DbBodtextV0RecordIo;
extern DbRecordIo DbBodtextcxV0RecordIo;
extern DbRecordIo DbBodtextsxV1RecordIo;
extern DbRecordIo DbBodtextsxV0RecordIo;
extern DbRecordIo DbBodtextwxV1RecordIo;
extern DbRecordIo DbBodtextwxV0RecordIo;
extern DbRecordIo DbIxdateV0RecordIo;
extern DbRecordIo DbProtectV5RecordIo;
extern DbRecordIo DbProtectV4RecordIo;
extern DbRecordIo DbProtectV3RecordIo;
extern DbRecordIo DbProtectV2RecordIo;
extern DbRecordIo DbProtectV1RecordIo;
extern DbRecordIo DbProtectV0RecordIo;
extern DbRecordIo DbPropertyV0RecordIo;
extern DbRecordIo DbSendqV5RecordIo;
extern DbRecordIo DbSendqV4RecordIo;
extern DbRecordIo DbSendqV3RecordIo;
extern DbRecordIo DbSendqV2RecordIo;
extern DbRecordIo DbSendqV1RecordIo;
extern DbRecordIo DbSendqV0RecordIo;
extern DbRecordIo DbJnlackV1RecordIo;
extern DbRecordIo DbJnlackV0RecordIo;
extern DbRecordIo DbMonitorV3RecordIo;
extern DbRecordIo DbMonitorV2RecordIo;
extern DbRecordIo DbMonitorV1RecordIo;
extern DbRecordIo DbMonitorV0RecordIo;

#endif  // QF_SCHEMA_HISTORY_H_
