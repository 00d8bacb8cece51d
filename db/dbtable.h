// One table of a database: rows of the table's current layout kept in one
// B-tree file named after the table.
//
// A DbTable opens (or creates) its file on demand, checks the file's case
// stamp against the process case mode, takes and drops the file's lock at
// four levels while keeping wait and hold statistics, and gets, puts,
// deletes and scans rows. Every change goes to the database's journal as a
// "pv" (new row), "rv" (replaced row) or "dv" (deleted row) record.
//
// Stored form of a row (the B-tree record):
//   key   the packed key columns 0 .. key count - 1 (DbRecordIo::PackFields)
//   data  offset 0: one version byte, the version of the layout the row was
//         written in (the current layout's tag for rows written here);
//         offset 1: the packed columns key count .. column count - 1 of
//         that version
// A data part in an older version is read through that version's layout
// (DbRecordIo::FindVersion) and converted up to the current layout.
//
// Table files are outside input: a file whose header, pages or records are
// damaged gives an error naming the table, never a crash.
//
// Open levels (not lock levels): 0 the normal level: the file is created
// when missing, except for a retired table, which is opened read-only and
// stays closed when missing; 1 read-only, never created; 2 like 0, but a
// missing retired table is created for the duration and removed again when
// the table object goes, unless a row was put into it.
//
// Lock levels: 0 none, 1 peek (no file lock), 2 read, 3 write. A table
// without an open file only records the level (reads find no rows, writes
// do nothing).
//
// Errors: every operation first refuses an Error that already holds an
// error ("Error object passed to database already set with an error") and
// returns its failure value without doing anything; that includes Lock(0),
// so a caller that unlocks after a failure passes a clear Error. Failures
// add messages that name the table (msgdbtable.h) after the B-tree file's
// own, and leave the table usable; a failed Lock leaves the level as it was.
//
// Ownership: the table set makes and owns tables (one per table of the list
// and partition). The description, its layouts and the journal are
// borrowed; the journal must outlive the table's use of it. The table owns
// its B-tree file, buffers and reorganisation settings. The table must
// outlive every DbCursor made on it; cursors must not be used after the
// table was destroyed.
//
// Thread rules: a table is used by one thread (the one that holds its lock).
// Other processes are kept consistent by the B-tree file's lock and
// generation. Open may set the process-wide case mode (CaseMode) from the
// file's stamp when nothing fixed it yet.
//
// Traces go to the debug output under the area "db".
#ifndef QF_DB_DBTABLE_H_
#define QF_DB_DBTABLE_H_

#include <cstdint>

#include "db/btkey.h"
#include "db/btpagefile.h"
#include "foundation/strbuf.h"

class BTFile;
class DbCursor;
class DbJournal;
class DbRecordDb;
class DbRecordIo;
class Error;
struct BTReorgSettings;
struct DbTableDesc;
struct MessageId;

// Wait and hold statistics of one lock level.
struct DbTableLockStats {
  uint64_t count = 0;    // locks taken
  uint64_t wait_ms = 0;  // total milliseconds waited for them
  uint64_t hold_ms = 0;  // total milliseconds held
  int32_t max_wait_ms = 0;
  int32_t max_hold_ms = 0;
};

class DbTable {
 public:
  // Lock levels.
  enum Level : int {
    kUnlocked = 0,
    kPeek = 1,
    kRead = 2,
    kWrite = 3,
  };

  // Results of Open.
  enum OpenResult : int {
    kOpenRefused = -1,          // the Error already held an error
    kOpenDone = 1,              // open, left closed, or failed (see *e)
    kOpenPartitionMissing = 2,  // a partition file that must exist is missing
  };

  // desc: the table's row of the table list (borrowed). journal: receives
  // every change; dropped when desc has kDbTableNoJournal. partition_path:
  // the file of a partitioned table (SetPath), or empty. Reads "dbopen.retry",
  // "dbopen.mismatch.delay", "db.rt.io" and "db.reorg.disable" now.
  DbTable(const DbTableDesc *desc, DbJournal *journal,
          const StrPtr &partition_path);
  DbTable(const DbTable &) = delete;
  DbTable &operator=(const DbTable &) = delete;
  // Closes the file; a table marked remove-on-close deletes its file (and
  // the emptied partition directories) as Remove does.
  ~DbTable();

  // Opens the file when it is not open yet (see the open levels above).
  // shared: the table's slot of the set's shared-region table, or null; it
  // is used only when desc asks for shared-memory pages. must_exist: a
  // missing file is not created. Returns OpenResult; the file stays closed
  // after a failure (*e names the table) and when it is missing and not
  // created.
  int Open(int open_level, Error *e, char **shared = nullptr,
           int must_exist = 0);

  // level 1-3: takes the lock (flag non-zero: without waiting; a lock held
  // elsewhere then returns 1 with no message). While a level is held a new
  // level is only recorded: the table locker orders changes. keep and
  // context are handed to a waiting file lock (non-zero from keep: go on
  // waiting); a Lock of this table made from within keep is refused with
  // "Recursive database lock detected on %table%!". level 0: drops the lock
  // (flag non-zero: without recording the hold time). Returns 0 or 1.
  int Lock(int level, int flag, Error *e,
           BTPageFile::KeepWaiting keep = nullptr, void *context = nullptr);

  // row: a row of the current layout (RecordIo()). Get looks up the row's
  // key: 1 and the row filled when found, 0 when not found or on error. Put
  // inserts or replaces. Delete returns 1 when a row was deleted. Scan
  // delivers the next row of the cursor's scan: 1, or 0 at the end (no
  // error) or on error.
  int Get(char *row, Error *e);
  void Put(char *row, Error *e);
  int Delete(char *row, Error *e);
  int Scan(DbCursor *cursor, char *row, Error *e);

  // A copy of rows between two tables of one layout without unpacking and
  // packing each: ScanStored is Scan delivering the row as the file holds
  // it, its key and its data (the version byte first), valid until the
  // cursor moves; UnpackScanned then gives what Scan would have given.
  // PutStored is Put of a key and data packed as Put packs this table's
  // rows, the n patches written over the table's copy of the data first;
  // a table with a journal refuses it (the journal takes rows).
  struct StoredPatch {
    uint32_t offset;  // in the data, its version byte at 0
    uint32_t length;  // at most 8; a patch past the data's end is ignored
    char bytes[8];
  };
  int ScanStored(DbCursor *cursor, StrPtr *key, StrPtr *data, Error *e);
  bool UnpackScanned(const StrPtr &key, const StrPtr &data, char *row,
                     Error *e) const;
  void PutStored(const StrPtr &key, const StrPtr &data, Error *e,
                 const StoredPatch *patches = nullptr, int n = 0);

  // Closes the table and deletes its file (and a partition's emptied
  // directories up to the partition base).
  void Remove(Error *e);
  // For an owner that must know the table reached the disk: the file of an
  // unlocked table is flushed, synced and closed (BTFile::Close), and a
  // failure adds "Database write error on %table%!" after the system's
  // reason; the file then stays open. A table marked remove-on-close
  // deletes its file instead, as the destructor would. The file's device
  // and inode, read through its descriptor before it closes, go into
  // *device and *inode (both 0 when the table had no file or removed it).
  // Afterwards the table is as one without a file.
  void CloseWrittenOut(Error *e, uint64_t *device, uint64_t *inode);

  // The name in messages and journals: the display name when set, else the
  // description's name.
  const StrPtr &Name() const;
  // Sets the journal unless the description has kDbTableNoJournal.
  void SetJournal(DbJournal *journal);
  // Sets the file of a partitioned table; an empty path, or the one already
  // set, changes nothing. The display name becomes the description's name,
  // and for a client-partitioned table that name, "%" and the client part of
  // the file name (the text after the first "." following the last "db." of
  // the path) with the escapes of "%/<>:|\" decoded.
  void SetPath(const StrPtr &partition_path);

  // The partition base of a partition file path: the last component must
  // begin with "db." and sit in a directory named by decimal digits only;
  // the base is the path up to the "/" before those digits. False when
  // there is none.
  static bool PartitionBase(const StrPtr &path, StrBuf *base);

  const DbTableDesc *Desc() const { return desc_; }
  const DbRecordIo *RecordIo() const { return record_io_; }
  const DbRecordDb *RecordDb() const { return record_db_; }
  DbJournal *Journal() const { return journal_; }
  // The file path: the partition path when set, else the description's name
  // (relative to the current directory).
  const StrPtr &FilePath() const;
  const StrBuf &PartitionPath() const { return path_; }
  int LockLevel() const { return level_; }
  bool IsOpen() const { return file_ != nullptr; }
  BTFile *File() const { return file_; }
  bool RemoveOnClose() const { return remove_on_close_ != 0; }
  // Whether an operation of this table has failed since it was made (or
  // since ForgetFailure): the
  // operation names the table but not its root, and a caller holding the
  // tables of several roots tells by this which one it was.
  bool HasFailed() const { return failed_; }
  // Once a failure was told with its root: a later one is told apart.
  void ForgetFailure() const { failed_ = false; }
  int KeyCount() const { return key_count_; }
  int ColumnCount() const { return column_count_; }

  // Statistics since the table object was made.
  uint64_t Gets() const { return gets_; }
  uint64_t Puts() const { return puts_; }
  uint64_t Deletes() const { return deletes_; }
  uint64_t Positions() const { return positions_; }
  uint64_t Scans() const { return scans_; }
  // level 1-3.
  const DbTableLockStats &LockStats(int level) const {
    return lock_stats_[level - 1];
  }

 private:
  friend class DbCursor;

  // Adds kErrorAlreadySet when e already failed; true then.
  static bool Refused(Error *e);
  // Adds id to *e and marks the table as failed (HasFailed).
  Error &Failure(const MessageId &id, Error *e) const;
  // ScanStored, inline in Scan.
  int ScanNext(DbCursor *cursor, StrPtr *key, StrPtr *data, Error *e);
  // Put's checks before a row is packed; false with *e set.
  bool PutAllowed(Error *e);
  // Puts key_ and data_; row (null from PutStored) goes to the journal.
  void PutPacked(char *row, Error *e);
  // The row's key columns into key_; false when packing failed.
  bool PackKey(const char *row, Error *e);
  // Unpacks a stored record into row: the key columns from key when
  // with_key, then the data columns through the version its first byte
  // names. op names the operation in messages. False with *e set.
  bool UnpackRecord(const StrPtr &key, bool with_key, const StrPtr &data,
                    char *row, const char *op, Error *e) const;
  // Whether a key read back from the file must be unpacked into the row
  // (it may differ from the sought one in case).
  bool KeyFromFile(uint32_t sought, uint32_t found) const;
  // Deletes the B-tree file object; cursors' entries die with it.
  void CloseFile();
  // Removes the directories between the file and the partition base that
  // are empty now.
  void RemovePartitionDirs();
  void CountRows() const;
  // Stamps an unstamped writable file, or checks the stamp against the
  // process case mode (setting it when nothing fixed it yet).
  void CheckCaseStamp(bool read_only, Error *e);
  // A scan from the start of the table begins: whether it is judged by the
  // checksum the file keeps (DbCursor).
  void StartWholeScan(DbCursor *cursor);
  // The end of a judged scan: 0, the scan's last answer, with the damage in
  // *e when the rows read do not add up to the file's checksum.
  int EndWholeScan(DbCursor *cursor, Error *e);
  // Places the cursor's entry before the record the next Next delivers
  // (retry: the retries of a page newer than the meta page so far). After a
  // reseek behind the last delivered row that row is stepped over; when it
  // is gone the record found instead is delivered (*have).
  int Reposition(DbCursor *cursor, int retry, bool *have, Error *e);

  uint64_t gets_ = 0;
  uint64_t puts_ = 0;
  uint64_t deletes_ = 0;
  uint64_t positions_ = 0;
  uint64_t scans_ = 0;
  DbTableLockStats lock_stats_[3];
  uint32_t locked_at_ = 0;  // tick count when the current lock was obtained

  const DbRecordIo *record_io_;
  // The older layout of the last row read in an older version: a table
  // that was not upgraded holds its rows in one version, and a scan then
  // walks the chain once.
  mutable const DbRecordIo *older_io_ = nullptr;
  const DbRecordDb *record_db_;
  const DbTableDesc *desc_;
  BTFile *file_ = nullptr;
  // Raised whenever the file object goes away, so that cursors know their
  // entries went with it.
  uint64_t file_serial_ = 0;
  DbJournal *journal_;
  int32_t level_ = kUnlocked;
  mutable bool failed_ = false;
  DbThang key_;
  DbThang data_;
  DbThang old_key_;  // the stored key of a deleted row
  int32_t locking_ = 0;
  uint32_t request_at_ = 0;  // tick count when the pending request began
  int32_t key_count_;
  int32_t column_count_;
  int32_t remove_on_close_ = 0;
  uint32_t btree_flags_;
  BTReorgSettings *reorg_ = nullptr;
  StrBuf display_name_;
  int32_t retry_limit_;
  int32_t retry_delay_;
  int32_t count_rows_;
  StrBuf path_;
  StrPtr desc_name_;
};

#endif  // QF_DB_DBTABLE_H_
