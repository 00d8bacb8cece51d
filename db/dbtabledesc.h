// What the database engine needs of the server table schemas: one row of the
// static table list, and the function types by which a schema's record
// converters and row hooks plug into the journalled layouts (DbRecordIo).
//
// The schema owns the list, the layouts and keys it points to, and the
// converter functions; it builds them before the entry point runs and they
// live until the process ends. The engine only reads them, except bit 0 of
// flags of partitioned rows, which the table set rewrites when it opens such
// a table for a partition.
//
// A row is a raw buffer laid out by a DbRecord (the table's current layout);
// a scratch row is a row of one older version, holding at their own offsets
// the values of the columns that the current layout lacks.
//
// Thread rules: the list is constant data apart from that bit; the program
// that uses it runs on one thread.
#ifndef QF_DB_DBTABLEDESC_H_
#define QF_DB_DBTABLEDESC_H_

#include <cstdint>

class DbRecordDb;
class DbRecordIo;

// A converter of one older version of a layout. Up (reading): called with
// the current-layout row and the scratch row (null when the version has no
// column the current layout lacks) after a row stored in that version has
// been unpacked; converts in place the values the version encoded otherwise
// and sets the current values the version lacks. Down (writing): called with
// the same two rows before a row is written in that version; fills the
// scratch row and may rewrite the row itself into the older encoding (the
// caller only writes the row afterwards). Both accept a null scratch row.
using RecordConverter = void (*)(char *row, char *scratch);

// A row hook. The write hook runs on a temporary copy of a row before its
// data columns are packed; the read hook runs on a row after every unpack,
// so it may run twice on one row (after the key part, then after the whole
// row) and must give the same result.
using RecordHook = void (*)(char *row);

// Bits of DbTableDesc::flags.
enum DbTableFlag : uint32_t {
  kDbTableNoJournal = 0x1,    // changes are not journalled
  kDbTableNoOwner = 0x2,      // the file keeps no owner word (B-tree option 4)
  kDbTablePartitioned = 0x4,  // one file per partition
  kDbTableNoLockEvery = 0x8,  // left out of DbTableLocker::LockEvery
  // With kDbTablePartitioned: a client-partitioned table; a missing partition
  // file leaves it unlocked and its display name carries the partition.
  kDbTableClientPartition = 0x100,
};

// One row of the static table list; the list ends with a row whose name is
// null. A table is addressed by its row's index (its table number).
struct DbTableDesc {
  // "db.config" ... "db.monitor": the file name relative to the server root
  // and the table's name in messages and journals.
  const char *name;
  // The stored record: key columns and their order, the key compare.
  DbRecordDb *recordDb;
  // The current journalled layout, head of the chain of older versions.
  DbRecordIo *recordIo;
  // Upgrade level at which the table came into use; carried, not read.
  uint32_t levelIntroduced;
  // Non-zero: retired at that upgrade level. Opened read-only for open
  // levels 0 and 1, created only for the duration of a read at level 2.
  int32_t levelRetired;
  // DbTableFlag bits; bits 4 to 7 are carried, not interpreted.
  uint32_t flags;
  // A class number 0 to 3; carried, not read.
  uint32_t tableClass;
  // Page budget: 0 from "dbopen.cache", 1 from "dbopen.cache.wide".
  int32_t cacheKind;
  // The client-side file-path column, or null; carried, not read.
  const char *clientFileColumn;
  // The depot-path column, or two joined by ","; or null. Carried, not read.
  const char *depotFileColumns;
  // Pages kept in a shared-memory region (16 for "db.jnlack", 128 for
  // "db.monitor"); 0 for an ordinary table.
  int32_t sharedPages;
};

// Defined by the schema: the static table list (115 rows and the end row),
// constant-initialised from the addresses of its layouts and keys; the
// accessor returns its first row, always the same list.
extern DbTableDesc DbTableList[];
DbTableDesc *GetDbTableList();

// Defined by the schema: the order in which a table locker locks tables, one
// table number per row of the list: the list order, except that "db.exclg"
// and "db.exclgx" follow "db.haveg".
extern const int32_t DbTableLockOrder[];

#endif  // QF_DB_DBTABLEDESC_H_
