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

#endif  // QF_SCHEMA_HISTORY_H_
