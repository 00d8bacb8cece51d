// The server's table list: one row per table of a server root, in table-
// number order, with the order in which a table locker locks them.
//
// The list (DbTableList, declared with DbTableDesc in db/dbtabledesc.h) has
// kDbTableCount rows and an end row whose name is null. A row's index is its
// table's number, used everywhere a table is named by number (the table set,
// the locker, the merge tool's dispatcher), so the order of the rows is fixed.
// Each row points at its table's key and current layout (schema/layouts.h);
// tables that store rows of one shape point at the same objects.
//
// The rows are constant-initialised: they hold only the addresses of the key
// and layout objects, which static initialisers build before the entry point
// and destroy at exit; the list must not be used outside that span. Apart from
// bit 0 of the flags of partitioned rows, which the table set rewrites when
// it opens such a table for a partition, nothing in the list changes.
//
// Thread rules: read-only data but for that bit, which is a plain store: the
// program that uses the list runs on one thread.
#ifndef QF_SCHEMA_TABLELIST_H_
#define QF_SCHEMA_TABLELIST_H_

#include <cstdint>

#include "db/dbtabledesc.h"

// The number of every table of the list.
enum DbTableNumber : int {
  kTableConfig = 0,
  kTableConfigh = 1,
  kTableCounters = 2,
  kTableNameval = 3,
  kTableUpgradesRp = 4,
  kTableUpgrades = 5,
  kTableLogger = 6,
  kTableLdap = 7,
  kTableTopology = 8,
  kTableServer = 9,
  kTableSvrview = 10,
  kTableRemote = 11,
  kTableRmtview = 12,
  kTableStash = 13,
  kTableUserRp = 14,
  kTableUser = 15,
  kTableTicketRp = 16,
  kTableTicket = 17,
  kTableGroup = 18,
  kTableGroupx = 19,
  kTableDepot = 20,
  kTableStream = 21,
  kTableStreamrelation = 22,
  kTableStreamview = 23,
  kTableStreamviewx = 24,
  kTableStreamq = 25,
  kTableIntegedss = 26,
  kTableDomain = 27,
  kTableTemplate = 28,
  kTableTemplatesx = 29,
  kTableTemplatewx = 30,
  kTableViewRp = 31,
  kTableView = 32,
  kTableRepoview = 33,
  kTableHaveview = 34,
  kTableReview = 35,
  kTableInteg = 36,
  kTableInteged = 37,
  kTableIntegtx = 38,
  kTableResolve = 39,
  kTableResolvex = 40,
  kTableResolveg = 41,
  kTableHaveRp = 42,
  kTableHavePt = 43,
  kTableHave = 44,
  kTableLabel = 45,
  kTableLocks = 46,
  kTableLocksg = 47,
  kTableExcl = 48,
  kTableExclg = 49,
  kTableExclgx = 50,
  kTableArchive = 51,
  kTableArchmap = 52,
  kTableScandir = 53,
  kTableScanctl = 54,
  kTableStoragesh = 55,
  kTableStorage = 56,
  kTableStorageg = 57,
  kTableStoragesx = 58,
  kTableRev = 59,
  kTableRevtx = 60,
  kTableRevcx = 61,
  kTableRevdx = 62,
  kTableRevhx = 63,
  kTableRevpx = 64,
  kTableRevsx = 65,
  kTableRevsh = 66,
  kTableRevbx = 67,
  kTableRevux = 68,
  kTableRevstg = 69,
  kTableRevfs = 70,
  kTableWorking = 71,
  kTableWorkingx = 72,
  kTableWorkingg = 73,
  kTableHaveg = 74,
  kTableTraits = 75,
  kTableRevtr = 76,
  kTableTrigger = 77,
  kTableChange = 78,
  kTableChangex = 79,
  kTableChangeidx = 80,
  kTableDesc = 81,
  kTableRepo = 82,
  kTableRefhist = 83,
  kTableRef = 84,
  kTableRefcntadjust = 85,
  kTableObject = 86,
  kTableGraphindex = 87,
  kTableGraphperm = 88,
  kTableSubmodule = 89,
  kTablePubkey = 90,
  kTableJob = 91,
  kTableJobpend = 92,
  kTableJobdesc = 93,
  kTableFix = 94,
  kTableFixrev = 95,
  kTableBoddate = 96,
  kTableBodresolve = 97,
  kTableBodresolvex = 98,
  kTableBodtext = 99,
  kTableBodtextcx = 100,
  kTableBodtexthx = 101,
  kTableBodtextsx = 102,
  kTableBodtextwx = 103,
  kTableIxdate = 104,
  kTableIxtext = 105,
  kTableIxtexthx = 106,
  kTableUxtext = 107,
  kTableProtect = 108,
  kTableProperty = 109,
  kTableMessage = 110,
  kTableSendq = 111,
  kTableSendqPt = 112,
  kTableJnlack = 113,
  kTableMonitor = 114,
  kDbTableCount = 115,
};

// The lock order (DbTableLockOrder) through the pointer that callers hand to
// a database root.
extern const int32_t *const DbTableLockOrderPtr;

#endif  // QF_SCHEMA_TABLELIST_H_
