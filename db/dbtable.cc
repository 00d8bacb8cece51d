/*
 * Gives one table described by a DbTableDesc access to its B-tree file: it opens the file, takes
 * table-level locks, packs rows into key and data bytes for Get, Put and Delete, walks rows in
 * order through DbCursor, and journals each write. Partitioned tables live in numbered
 * directories, which Open makes, holds while the file is created, and prunes again when the file
 * is missing or fails to open. The buffers key_ and data_ are reused by every row call, and an
 * Error already set refuses every entry point. The expected order is Open, then Lock at read or
 * write level, then row calls, then unlock, and finally CloseWrittenOut or Remove.
 */
#include "db/dbtable.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "db/btcontext.h"
#include "db/btfile.h"
#include "db/dbcursor.h"
#include "db/dbjournal.h"
#include "db/dbmoncounters.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "db/msgdbtable.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/filesys.h"
#include "foundation/fileutil.h"
#include "foundation/ticktimer.h"
#include "foundation/tunabletable.h"

namespace {

// The escapes a client name may carry in a partition file name.
constexpr char kClientEscapes[] = "%/<>:|\\";
// Attempts at the file that holds a new partition's directory in place.
constexpr int kHolderAttempts = 30;

// A status of 0 when no FileSys could be made, so callers see neither a file nor a link.
int FileStatus(const StrPtr &path) {
  std::unique_ptr<FileSys> f(FileSys::NewByType(kFileTypeBinary));
  if (!f) return 0;
  f->SetPath(path);
  return f->QueryStatus();
}

bool FileExists(const StrPtr &path) {
  return (FileStatus(path) & kFileExists) != 0;
}

// A name that is present but leads to no file (a link to a path that does
// not exist, a loop of links) is no missing table: it is opened, and the
// open fails with the system's reason.
bool FileAbsent(const StrPtr &path) {
  const int status = FileStatus(path);
  // True only when both the existence bit and the link bit are clear.
  return (status & (kFileExists | kFileSymlink)) == 0;
}

// The length of the directory part of path (up to its last "/"), or -1 when
// the path has none.
int DirLength(const StrPtr &path) {
  // Scans from the end, so the last "/" wins: "a/b/db.x" gives 3, the length of "a/b".
  for (int i = static_cast<int>(path.Length()) - 1; i >= 0; --i) {
    if (path.Text()[i] == '/') return i;
  }
  return -1;
}

// Removes the directories above path that are empty, bottom up, keeping
// base and everything above it.
void RemoveEmptyDirsUpTo(const StrPtr &path, const StrPtr &base) {
  std::unique_ptr<FileSys> f(FileSys::NewByType(kFileTypeDirectory));
  if (!f) return;
  // Removal climbs no higher than base, so a partition root is never pruned.
  f->SetStopDir(base);
  Error local;
  f->RemoveEmptyParents(path, &local);
  // A failure is only printed at debug level above 2; callers never see it.
  if (local.Failed() && DebugLevel(kDebugDb) > 2) {
    StrBuf text;
    local.Format(&text, 0);
    TunableTable::DebugPrint("%s\n", text.Text());
  }
}

// A file beside the partition file that keeps its new directories from
// being removed by another process while the table file is made. Null when
// none could be made (the open goes on without it).
std::unique_ptr<FileSys> HoldPartitionDir(const StrPtr &path) {
  // The holder goes in the same directory as the partition file: for "a/b/db.x" the first four
  // bytes "a/b/" are kept and the temp name is appended; with no "/" it lands in the current
  // directory.
  int n = DirLength(path);
  for (int i = 0; i < kHolderAttempts; ++i) {
    Error local;
    char name[kTempFileNameSize];
    FormatTempFileName(name, sizeof(name));
    StrBuf temp;
    if (n >= 0) {
      temp.AssignStr(StrPtr(path.Text(), static_cast<uint32_t>(n + 1)));
    }
    temp.AppendText(name);
    // An exclusive create: a name someone else holds is never taken over.
    std::unique_ptr<FileSys> f(
        FileSys::NewByType(kFileTypeBinary | kFileTypeExclusive));
    if (!f) return nullptr;
    // Making the directories can fail when another process prunes them meanwhile; the loop then
    // tries again with a fresh name, up to kHolderAttempts times.
    f->MakeDirectories(temp, &local);
    if (local.Failed()) continue;
    f->SetPath(temp);
    f->MarkTemporary();
    f->Open(kFileWrite, &local);
    if (!local.Failed()) return f;
  }
  return nullptr;
}

// Unsigned subtraction survives the tick counter wrapping: ticks 0xFFFFFFF0 read at 0x10 gives
// 0x20, which is 32.
uint32_t Since(uint32_t ticks) { return TickCount() - ticks; }

// The total takes the full value, but the greatest is clamped to INT32_MAX, so 3000000000 ms is
// kept there as 2147483647.
void Record(uint64_t *total, int32_t *greatest, uint32_t ms) {
  *total += ms;
  int32_t v = ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
  if (v > *greatest) *greatest = v;
}

}  // namespace

// Tunables are read once here, so later changes to the retry limit, the retry delay or row
// counting do not reach an existing table. The journal stays null for tables flagged
// kDbTableNoJournal, and SetJournal keeps it that way.
DbTable::DbTable(const DbTableDesc *desc, DbJournal *journal,
                 const StrPtr &partition_path)
    : record_io_(desc->recordIo),
      record_db_(desc->recordDb),
      desc_(desc),
      journal_((desc->flags & kDbTableNoJournal) ? nullptr : journal),
      key_(desc->recordDb),
      data_(nullptr),
      key_count_(desc->recordDb->Count()),
      column_count_(desc->recordIo->Count()),
      btree_flags_(
          BTFile::kRequired |
          ((desc->flags & kDbTableNoOwner) ? uint32_t{BTFile::kNoOwner} : 0u)),
      retry_limit_(TunableTable::Value(kTunDbopenRetry)),
      retry_delay_(TunableTable::Value(kTunDbopenMismatchDelay)),
      count_rows_(TunableTable::Value(kTunDbRtIo)),
      desc_name_(desc->name) {
  // Reorganisation settings exist unless the tunable is exactly 1; Open fills in their ratios and
  // drops them for tables in shared memory.
  if (TunableTable::Value(kTunDbReorgDisable) != 1) {
    reorg_ = new BTReorgSettings;
  }
  SetPath(partition_path);
  if (DebugLevel(kDebugDb) > 2) {
    TunableTable::DebugPrint("Table %s datasize %d.\n", desc->name,
                             static_cast<int>(record_io_->RowSize()));
  }
}

DbTable::~DbTable() {
  // A table that was created only so it could be read, and never written, is deleted here; the
  // error is discarded because a destructor cannot report it.
  if (remove_on_close_) {
    Error local;
    Remove(&local);
  }
  CloseFile();
  delete reorg_;
}

// An Error that already failed blocks every operation: the call adds one message and reports
// refusal, so callers return at once.
bool DbTable::Refused(Error *e) {
  if (!e->Failed()) return false;
  e->AddMessage(MsgDbTable::kErrorAlreadySet);
  return true;
}

// Marks the table as failed even though the method is const, and returns the Error so arguments
// can be chained onto the message.
Error &DbTable::Failure(const MessageId &id, Error *e) const {
  failed_ = true;
  return e->AddMessage(id);
}

const StrPtr &DbTable::Name() const {
  if (display_name_.Length()) return display_name_;
  return desc_name_;
}

const StrPtr &DbTable::FilePath() const {
  if (path_.Length()) return path_;
  return desc_name_;
}

void DbTable::SetJournal(DbJournal *journal) {
  if (!(desc_->flags & kDbTableNoJournal)) journal_ = journal;
}

// An empty path, or the current one, changes nothing, so the display name is not rebuilt.
// Otherwise the display name resets to the descriptor's name and, for client partitions only,
// gains "%" followed by the text after the last "db.", with the escapes in kClientEscapes decoded.
void DbTable::SetPath(const StrPtr &partition_path) {
  if (!partition_path.Length() || partition_path.SameBytes(path_)) return;
  path_.AssignStr(partition_path);
  display_name_.AssignStr(desc_name_);
  const uint32_t client = kDbTablePartitioned | kDbTableClientPartition;
  if ((desc_->flags & client) != client) return;
  // The client's part of the file name follows the last "db.".
  const char *p = path_.Text();
  int at = -1;
  // Starting three bytes from the end keeps p[i + 2] inside the path, and scanning backwards finds
  // the last "db."; when there is none the display name stays plain.
  for (int i = static_cast<int>(path_.Length()) - 3; i >= 0; --i) {
    if (p[i] == 'd' && p[i + 1] == 'b' && p[i + 2] == '.') {
      at = i;
      break;
    }
  }
  if (at < 0) return;
  StrPtr rest(p + at + 3, path_.Length() - static_cast<uint32_t>(at) - 3);
  StrBuf decoded;
  rest.PercentDecodeSome(&decoded, kClientEscapes);
  display_name_.AppendChar('%');
  display_name_.AppendStr(decoded);
}

// Accepts only paths shaped base/digits/db.*: "data/17/db.rev" gives file_at 7 and dir_at 4; "17"
// is all digits, so base becomes "data". "data//db.rev" fails on the empty directory name and
// "data/1x/db.rev" fails on the digit test.
bool DbTable::PartitionBase(const StrPtr &path, StrBuf *base) {
  int file_at = DirLength(path);
  if (file_at < 0) return false;
  StrPtr file(path.Text() + file_at + 1,
              path.Length() - static_cast<uint32_t>(file_at) - 1);
  if (file.Length() < 3 || std::memcmp(file.Text(), "db.", 3) != 0) {
    return false;
  }
  int dir_at = DirLength(StrPtr(path.Text(), static_cast<uint32_t>(file_at)));
  if (dir_at < 0) return false;
  if (file_at - dir_at - 1 < 1) return false;
  for (int i = dir_at + 1; i < file_at; ++i) {
    char c = path.Text()[i];
    if (c < '0' || c > '9') return false;
  }
  base->AssignStr(StrPtr(path.Text(), static_cast<uint32_t>(dir_at)));
  return true;
}

// Each actual close advances file_serial_; a table with no file leaves it unchanged.
void DbTable::CloseFile() {
  if (!file_) return;
  delete file_;
  file_ = nullptr;
  ++file_serial_;
}

void DbTable::RemovePartitionDirs() {
  StrBuf base;
  if (!PartitionBase(FilePath(), &base)) {
    if (DebugLevel(kDebugDb) > 2) {
      TunableTable::DebugPrint("Unset Partitioned directory found\n");
    }
    return;
  }
  RemoveEmptyDirsUpTo(FilePath(), base);
}

// The tunable was read at construction, so counting is fixed for the table's lifetime.
void DbTable::CountRows() const {
  if (count_rows_) g_mon_io_records.Increment();
}

// --- Open ---

int DbTable::Open(int open_level, Error *e, char **shared, int must_exist) {
  // Returns kOpenRefused when an error is already set, and kOpenDone without reopening when a file
  // is already held.
  if (Refused(e)) return kOpenRefused;
  if (file_) return kOpenDone;

  const bool retired = desc_->levelRetired != 0;
  // Level 1 always reads only; level 0 reads only when the table is retired; level 2, and any
  // other level, opens for writing and creation.
  const bool read_only = open_level == 1 || (open_level == 0 && retired);
  const StrPtr &path = FilePath();

  // Partition handling needs both the flag and a display name, and SetPath sets that name only
  // from a non-empty path.
  const bool partitioned =
      (desc_->flags & kDbTablePartitioned) && display_name_.Length();
  StrBuf base;
  std::unique_ptr<FileSys> holder;
  if (partitioned) {
    // A path not shaped like a partition opens nothing yet returns kOpenDone; file_ stays null, so
    // later gets and deletes return 0 and puts fail with kPutNoFile.
    if (!PartitionBase(path, &base)) {
      if (DebugLevel(kDebugDb) > 2) {
        TunableTable::DebugPrint("Unset Partitioned directory found\n");
      }
      return kOpenDone;
    }
    // Only a writing open may create directories, so only it needs the holder.
    if (!read_only) holder = HoldPartitionDir(path);
  }

  bool created_for_read = false;
  // Existence matters only for reads, for must_exist, and for writing a retired table. A missing
  // file is opened for reading or must_exist opens; for a retired table at level 2 it is created
  // here and marked below for removal at close.
  if (read_only || must_exist || (open_level == 2 && retired)) {
    if (FileAbsent(path)) {
      if (read_only || must_exist) {
        if (partitioned) {
          // The holder's file sits in the partition directory, so it is released before empty
          // directories are pruned.
          holder.reset();
          RemoveEmptyDirsUpTo(path, base);
          return kOpenPartitionMissing;
        }
        return kOpenDone;
      }
      created_for_read = true;
    }
  }

  const int64_t page_size = TunableTable::Value(kTunDbopenPagesize);
  int64_t budget;
  char **region = nullptr;
  // In shared memory the cache budget is page size times sharedPages (8192 × 4 gives 32768), and
  // reorganisation settings are deleted for good, not only for this open.
  if (shared && desc_->sharedPages > 0) {
    budget = page_size * desc_->sharedPages;
    region = shared;
    delete reorg_;
    reorg_ = nullptr;
  } else {
    budget = page_size * TunableTable::Value(desc_->cacheKind == 1
                                                 ? kTunDbopenCacheWide
                                                 : kTunDbopenCache);
    if (reorg_) {
      // Tunables are whole percentages, so 80 becomes 0.8.
      reorg_->misorder = TunableTable::Value(kTunDbReorgMisorder) / 100.0;
      reorg_->occupancy = TunableTable::Value(kTunDbReorgOccup) / 100.0;
    }
  }

  file_ = new BTFile;
  const int file_flags = read_only
                             ? BTFile::kAccessRead
                             : (BTFile::kAccessReadWrite | BTFile::kCreate);
  file_->Open(path, file_flags, 0666, budget, static_cast<uint32_t>(page_size),
              btree_flags_,
              static_cast<uint32_t>(TunableTable::Value(kTunDbopenFreepct)),
              reorg_, e, region);
  // The case stamp is checked only on a file that opened cleanly.
  if (!e->Failed()) CheckCaseStamp(read_only, e);

  // On failure the half-made BTFile is deleted and the holder released; the directories are pruned
  // only when no table file was left behind, so an existing partition keeps its place.
  if (e->Failed()) {
    Failure(MsgDbTable::kOpenError, e).AddArg(Name());
    CloseFile();
    holder.reset();
    if (partitioned && !FileExists(path)) RemoveEmptyDirsUpTo(path, base);
    return kOpenDone;
  }
  // A later Put clears this flag, so the new file survives only once a row is written.
  if (created_for_read) remove_on_close_ = 1;
  return kOpenDone;
}

void DbTable::CheckCaseStamp(bool read_only, Error *e) {
  // Zero means the file was never stamped. Otherwise the stamp is the creator's case mode plus
  // one, so 2 means mode 1.
  uint32_t stamp = file_->CaseStamp();
  if (stamp) {
    // The stamp is the creator's case mode plus one; anything else would
    // set a case mode no comparison knows.
    if (stamp > 3) {
      Failure(MsgDbTable::kBadCaseStamp, e)
          .AddArg(Name())
          .AddArgInt64(static_cast<int64_t>(stamp));
      return;
    }
    int mode = static_cast<int>(stamp) - 1;
    // The first stamped file opened fixes the process's case mode; every later file must match it
    // or fail with kCaseOrderMismatch.
    if (!CaseMode::IsFixed()) {
      CaseMode::Set(mode);
      CaseMode::SetFixed(true);
    } else if (CaseMode::Get() != mode) {
      Failure(MsgDbTable::kCaseOrderMismatch, e);
    }
    return;
  }
  // Only a writable file without a stamp gets one, written under a write lock. When the lock fails
  // nothing is written, and e keeps whatever the lock reported.
  if (read_only || file_->ReadOnly()) return;
  if (file_->Lock(BTFile::kLockWrite, 0, e) != BTFile::kOk) return;
  file_->SetCaseStamp(static_cast<uint32_t>(CaseMode::Get() + 1));
  file_->Unlock(e);
}

// --- Locks ---

int DbTable::Lock(int level, int flag, Error *e, BTPageFile::KeepWaiting keep,
                  void *context) {
  // Returns 0 on success and 1 on failure, the reverse of Get and Delete.
  if (Refused(e)) return 1;
  if (level < kUnlocked || level > kWrite) {
    Failure(MsgDbTable::kLockError, e).AddArg(Name());
    return 1;
  }
  if (!file_) {
    // Without a file only the level is recorded, so the level checks in row calls pass and those
    // calls then stop on the missing file.
    level_ = level;
    return 0;
  }
  if (level == kUnlocked) {
    if (level_ == kUnlocked) return 0;
    int rc = file_->Unlock(e);
    if (!flag) {
      // Statistics are indexed by level minus one; a nonzero flag skips the hold time. A failed
      // unlock leaves level_ as it was.
      DbTableLockStats &s = lock_stats_[level_ - 1];
      Record(&s.hold_ms, &s.max_hold_ms, Since(locked_at_));
    }
    if (rc == BTFile::kOk) {
      level_ = kUnlocked;
      return 0;
    }
    Failure(MsgDbTable::kLockError, e).AddArg(Name());
    return 1;
  }

  if (level_ != kUnlocked) {
    // While a lock is already held, only the recorded level changes; the file lock first taken
    // stays as it is.
    level_ = level;
    return 0;
  }
  // A call arriving while file_->Lock is still running, for example from the keep callback, is
  // refused rather than nested.
  if (locking_) {
    e->AddMessage(MsgDbTable::kRecursiveLock).AddArg(Name());
    return 1;
  }
  int kind = BTFile::kLockRead;
  int recorded = level;
  if (level == kWrite) {
    kind = BTFile::kLockWrite;
  } else if (level == kPeek) {
    // A table in shared memory has no pages of its own to peek at safely.
    if (desc_->sharedPages) {
      // A peek on a shared-memory table takes a read lock and is counted as a read.
      recorded = kRead;
    } else {
      kind = BTFile::kLockPeek;
    }
  }
  request_at_ = TickCount();
  locking_ = 1;
  int rc = file_->Lock(kind, flag, e, keep, context);
  locking_ = 0;
  if (rc == BTFile::kOk) {
    DbTableLockStats &s = lock_stats_[recorded - 1];
    ++s.count;
    Record(&s.wait_ms, &s.max_wait_ms, Since(request_at_));
    locked_at_ = TickCount();
    level_ = recorded;
    return 0;
  }
  // Other codes return 1 without adding a message to e.
  if (rc == BTFile::kFailed) {
    Failure(MsgDbTable::kLockError, e).AddArg(Name());
  }
  return 1;
}

// --- Rows ---

bool DbTable::PackKey(const char *row, Error *e) {
  // Reuses key_ and packs only the first key_count_ fields of the row, then points the current
  // view at the packed bytes.
  StrBuf *own = &key_;
  own->Clear();
  record_io_->PackFields(row, 0, key_count_, own, e);
  key_.Set(0, own->Length(), own->Text());
  return !e->Failed();
}

bool DbTable::KeyFromFile(uint32_t sought, uint32_t found) const {
  // The stored key is unpacked into the row only when it may differ from the sought one: under
  // case mode 1, or when the key folds and the found length differs from the sought length.
  return CaseMode::Get() == 1 || (key_.Folds() && found != sought);
}

bool DbTable::UnpackRecord(const StrPtr &key, bool with_key, const StrPtr &data,
                           char *row, const char *op, Error *e) const {
  // The usual row: stored in the current version of a layout without
  // converter or hook, read in one walk.
  if (data.Length() >= 1 &&
      static_cast<unsigned char>(data.Text()[0]) == record_io_->Version() &&
      record_io_->PlainUnpack()) {
    // Skips the version byte and reads key and fields in a single pass.
    StrPtr fields(data.Text() + 1, data.Length() - 1);
    if (record_io_->UnpackStored(with_key ? &key : nullptr, key_count_, fields,
                                 row)) {
      return true;
    }
    Failure(MsgDbTable::kRecordDamaged, e).AddArgText(op).AddArg(Name());
    return false;
  }
  // Data columns start after the key's columns, or further on when unpacking the key reached more
  // fields.
  int position = key_count_;
  if (with_key) {
    uint32_t limit = key.Length();
    int reached = 0;
    if (!record_io_->UnpackFields(key, &limit, &reached, key_count_, row)) {
      Failure(MsgDbTable::kRecordDamaged, e).AddArgText(op).AddArg(Name());
      return false;
    }
    position = key_count_ + reached;
  }
  if (data.Length() < 1) {
    Failure(MsgDbTable::kRecordDamaged, e).AddArgText(op).AddArg(Name());
    return false;
  }
  uint32_t version = static_cast<unsigned char>(data.Text()[0]);
  // The last older layout found is cached, so a run of rows in one old version skips FindVersion.
  const DbRecordIo *layout = older_io_;
  if (!layout || layout->Version() != version) {
    layout = record_io_->FindVersion(version);
    older_io_ = layout;
  }
  if (!layout) {
    // An unknown version adds two messages, the range first and then which op, table and version.
    Failure(MsgDbTable::kFormatRange, e);
    Failure(MsgDbTable::kFormatUnsupported, e)
        .AddArgText(op)
        .AddArg(Name())
        .AddArgInt64(version);
    return false;
  }
  StrPtr fields(data.Text() + 1, data.Length() - 1);
  // A whole key leaves the data columns, found by name: an older version
  // may hold its columns in another order than the current key.
  const bool read = position == key_count_
                        ? layout->UnpackDataByName(fields, key_count_, row)
                        : layout->UnpackFields(fields, nullptr, &position,
                                               layout->Count(), row);
  if (!read) {
    Failure(MsgDbTable::kRecordDamaged, e).AddArgText(op).AddArg(Name());
    return false;
  }
  return true;
}

int DbTable::Get(char *row, Error *e) {
  if (Refused(e)) return 0;
  // Counted even when the call then fails.
  ++gets_;
  if (level_ <= kUnlocked) {
    Failure(MsgDbTable::kGetNoReadLock, e).AddArg(Name());
    return 0;
  }
  if (!file_) return 0;
  if (!PackKey(row, e)) return 0;
  CountRows();
  const uint32_t sought = key_.CurrentLength();

  int rc = file_->Get(&key_, &data_, e);
  // kNewer means the file changed under the read: reread it and try again. From the second retry
  // each attempt first sleeps retry_delay_ ms and asks for a full reread. With a limit of 3 the
  // loop rereads three times, and a fourth kNewer adds kGenerationRepeated and falls through to
  // kGetError below.
  for (int i = 1; rc == BTFile::kNewer; ++i) {
    if (i > retry_limit_) {
      Failure(MsgDbTable::kGenerationRepeated, e);
      break;
    }
    if (i >= 2) {
      TunableTable::DebugPrint("dbopen::get multiple retrys %d\n", i);
      std::this_thread::sleep_for(std::chrono::milliseconds(retry_delay_));
    }
    if (file_->Reread(i >= 2, e) == BTFile::kFailed) {
      rc = BTFile::kFailed;
      break;
    }
    rc = file_->Get(&key_, &data_, e);
  }
  // A missing row returns 0 and leaves e clean, which is how callers tell "not found" from a
  // failure.
  if (rc == BTFile::kNotFound) return 0;
  if (rc == BTFile::kNoWriteLock) {
    Failure(MsgDbTable::kGetNoReadLock, e).AddArg(Name());
    return 0;
  }
  if (rc != BTFile::kOk || e->Failed()) {
    TunableTable::DebugPrint("dbopen::get status %d\n", rc);
    Failure(MsgDbTable::kGetError, e).AddArg(Name());
    return 0;
  }

  const bool with_key = KeyFromFile(sought, key_.CurrentLength());
  StrPtr key(key_.Current(), key_.CurrentLength());
  StrPtr data(data_.Current(), data_.CurrentLength());
  if (!UnpackRecord(key, with_key, data, row, "get", e)) return 0;
  if (DebugLevel(kDebugDb) > 3) {
    TunableTable::DebugPrint("dbget %s: ", Name().Text());
    DbRecord::Dump(*record_io_, row);
  }
  return 1;
}

inline bool DbTable::PutAllowed(Error *e) {
  if (Refused(e)) return false;
  ++puts_;
  if (level_ != kWrite) {
    Failure(MsgDbTable::kPutNoWriteLock, e).AddArg(Name());
    return false;
  }
  // A table left without a file at its open level cannot take the row; a
  // silent return would lose it.
  if (!file_) {
    Failure(MsgDbTable::kWriteError, e).AddArg(Name());
    Failure(MsgDbTable::kPutNoFile, e).AddArg(Name());
    return false;
  }
  // The flag is cleared before the write itself, so even a failed put keeps a file created for
  // reading.
  remove_on_close_ = 0;
  return true;
}

void DbTable::Put(char *row, Error *e) {
  if (!PutAllowed(e)) return;

  StrBuf *own_key = &key_;
  own_key->Clear();
  StrBuf *own = &data_;
  const char version = static_cast<char>(record_io_->Version());
  // A buffer left over from an earlier put is rewritten in place as one version byte plus
  // terminator, so its memory is reused.
  if (own->Capacity() > 1) {
    // The buffer of the previous put: the version byte goes in place.
    own->Data()[0] = version;
    own->Data()[1] = 0;
    own->SetLength(1);
  } else {
    own->Clear();
    own->AppendBytes(&version, 1);
  }
  // The key's columns and the rest; a failed key packs no data.
  const bool packed = record_io_->PackRow(row, key_count_, own_key, own, e);
  key_.Set(0, own_key->Length(), own_key->Text());
  if (!packed) {
    Failure(MsgDbTable::kWriteError, e).AddArg(Name());
    return;
  }
  data_.Set(0, own->Length(), own->Text());
  if (DebugLevel(kDebugDb) > 2) {
    TunableTable::DebugPrint("dbput %s: ", Name().Text());
    DbRecord::Dump(*record_io_, row);
  }
  PutPacked(row, e);
}

void DbTable::PutStored(const StrPtr &key, const StrPtr &data, Error *e,
                        const StoredPatch *patches, int n) {
  if (!PutAllowed(e)) return;
  // Only the row itself can go to a journal.
  if (journal_) {
    Failure(MsgDbTable::kWriteError, e).AddArg(Name());
    return;
  }
  key_.Clear();
  key_.AppendBytes(key.Text(), key.Length());
  key_.Set(0, key_.Length(), key_.Text());
  data_.Clear();
  data_.AppendBytes(data.Text(), data.Length());
  for (int i = 0; i < n; ++i) {
    const StoredPatch &p = patches[i];
    // A patch is applied only when it fits both its own bytes and the data: with 10 bytes of data,
    // offset 8 and length 2 is copied, while length 3 is skipped without any error.
    if (p.length <= sizeof p.bytes && p.offset <= data_.Length() &&
        p.length <= data_.Length() - p.offset) {
      std::memcpy(data_.Data() + p.offset, p.bytes, p.length);
    }
  }
  data_.Set(0, data_.Length(), data_.Text());
  PutPacked(nullptr, e);
}

inline void DbTable::PutPacked(char *row, Error *e) {
  CountRows();

  // A new key is journaled as kPv and a replaced one as kRv; PutStored passes no row, and a table
  // with a journal never reaches here from it.
  int rc = file_->Put(key_, data_, e);
  switch (rc) {
    case BTFile::kOk:
    case BTFile::kReplaced:
      if (e->Failed()) {
        Failure(MsgDbTable::kWriteError, e).AddArg(Name());
      } else if (journal_) {
        journal_->PutRecord(Name(), record_io_,
                            rc == BTFile::kOk ? DbJournal::kPv : DbJournal::kRv,
                            row, e);
      }
      break;
    case BTFile::kKeyTooLong:
      Failure(MsgDbTable::kKeyTooLong, e);
      break;
    case BTFile::kNoWriteLock:
      Failure(MsgDbTable::kPutNoWriteLock, e).AddArg(Name());
      break;
    default:
      Failure(MsgDbTable::kWriteError, e).AddArg(Name());
      break;
  }
}

int DbTable::Delete(char *row, Error *e) {
  if (Refused(e)) return 0;
  ++deletes_;
  if (level_ != kWrite) {
    Failure(MsgDbTable::kDelNoWriteLock, e).AddArg(Name());
    return 0;
  }
  if (!file_) return 0;
  if (!PackKey(row, e)) return 0;
  const uint32_t sought = key_.CurrentLength();
  // Until the file delivers the stored key, the old key is the sought one.
  old_key_.Set(1, sought, key_.Current());

  int rc = file_->Delete(key_, &old_key_, &data_, e);
  CountRows();
  int deleted = 0;
  if (rc == BTFile::kOk && !e->Failed()) {
    deleted = 1;
    if (journal_) {
      // The copy keeps the caller's values in any field that unpacking does not reach; when the
      // stored row cannot be unpacked, the caller's row is journaled instead.
      char *old = record_io_->NewRow();
      record_io_->CopyRecord(old, row);
      Error local;
      StrPtr key(old_key_.Current(), old_key_.CurrentLength());
      StrPtr data(data_.Current(), data_.CurrentLength());
      bool ok = UnpackRecord(key, KeyFromFile(sought, key.Length()), data, old,
                             "del", &local);
      journal_->PutRecord(Name(), record_io_, DbJournal::kDv, ok ? old : row,
                          e);
      record_io_->FreeRow(old);
    }
  } else if (rc == BTFile::kNotFound) {
    // Not there: nothing to report.
  } else if (rc == BTFile::kNoWriteLock) {
    Failure(MsgDbTable::kDelNoWriteLock, e).AddArg(Name());
  } else {
    Failure(MsgDbTable::kDeleteError, e).AddArg(Name());
  }
  if (DebugLevel(kDebugDb) >= 3) {
    TunableTable::DebugPrint("dbdel %s: ", Name().Text());
    DbRecord::Dump(*record_io_, row);
  }
  // Returns 1 only for a row actually deleted; a missing row returns 0 with e clean.
  return deleted;
}

// --- Scans ---

int DbTable::Reposition(DbCursor *cursor, int retry, bool *have, Error *e) {
  // Returns the file's status, and sets *have when the cursor already stands on an undelivered row
  // that is held in key_ and data_.
  BTFileCursor *entry = cursor->entry_;
  const bool trace = retry > 0 && DebugLevel(kDebugDb) >= 1;
  *have = false;
  if (trace) {
    TunableTable::DebugPrint("Retry - %d position %d\n", retry, cursor->state_);
  }
  // A fresh scan starts at the beginning and begins checksumming the whole read.
  if (cursor->state_ == DbCursor::kFromStart) {
    int rc = entry->positionAtBeginning(e);
    if (rc == BTFile::kOk) StartWholeScan(cursor);
    if (trace) {
      TunableTable::DebugPrint(
          "after positionAtBeginning retry %d status %d etest %d\n", retry, rc,
          e->Failed() ? 1 : 0);
    }
    return rc;
  }
  if (cursor->state_ == DbCursor::kAfterLast && retry == 0 &&
      !entry->IsUnpositioned() && !entry->NeedsReseek()) {
    return BTFile::kOk;
  }
  if (trace) {
    TunableTable::DebugPrint(
        "About to position from a retry key len %d etest %d pos %d\n",
        static_cast<int>(cursor->key_.Length()), e->Failed() ? 1 : 0,
        cursor->state_);
  }
  // From here on the scan may miss rows, or meet one twice.
  cursor->summing_ = false;
  int rc = entry->Seek(cursor->key_, e);
  if (trace) {
    TunableTable::DebugPrint("after set position retry %d status %d etest %d\n",
                             retry, rc, e->Failed() ? 1 : 0);
  } else if (DebugLevel(kDebugDb) >= 1 && rc != BTFile::kOk) {
    TunableTable::DebugPrint("cursor next setposition status %d\n", rc);
  }
  if (rc != BTFile::kOk || cursor->state_ != DbCursor::kAfterLast ||
      entry->AtEnd()) {
    return rc;
  }
  // Step over the row delivered last, but only when it is still there: when
  // it was deleted meanwhile the seek found the row after it, which has not
  // been delivered yet.
  rc = entry->Next(&cursor->next_key_, &cursor->data_, e);
  if (trace) {
    TunableTable::DebugPrint("next past position status %d etest %d\n", rc,
                             e->Failed() ? 1 : 0);
  }
  if (rc != BTFile::kOk) return rc;
  // The same key means the row delivered last is still there, so have stays false and ScanNext
  // steps once more; a different key is the undelivered row that follows.
  if (cursor->key_.Compare(cursor->next_key_.Current(),
                           cursor->next_key_.CurrentLength()) != 0) {
    cursor->key_.Set(1, cursor->next_key_.CurrentLength(),
                     cursor->next_key_.Current());
    *have = true;
  }
  return BTFile::kOk;
}

void DbTable::StartWholeScan(DbCursor *cursor) {
  uint32_t kept;
  // Summing happens only when the file keeps a checksum; an existing batch is emptied with Take
  // and reused.
  cursor->summing_ = file_->KeptChecksum(&kept);
  if (!cursor->summing_) return;
  if (cursor->sum_) {
    cursor->sum_->Take();
  } else {
    cursor->sum_ = std::make_unique<BTChecksumBatch>();
  }
}

int DbTable::EndWholeScan(DbCursor *cursor, Error *e) {
  cursor->summing_ = false;
  // Returns 0, which ends the scan; a checksum the file rejects becomes a scan error.
  if (file_->JudgeWholeRead(cursor->sum_->Take(), e) != BTFile::kOk) {
    Failure(MsgDbTable::kScanError, e).AddArg(Name());
  }
  return 0;
}

// Inline in Scan, which every read of a table's rows in order calls.
[[gnu::always_inline]] inline int DbTable::ScanNext(DbCursor *cursor,
                                                    StrPtr *key, StrPtr *data,
                                                    Error *e) {
  if (Refused(e)) return 0;
  ++scans_;
  if (level_ <= kUnlocked) {
    Failure(MsgDbTable::kScanNoReadLock, e).AddArg(Name());
    return 0;
  }
  if (!file_) return 0;
  if (!cursor->Entry(e)) {
    Failure(MsgDbTable::kScanError, e).AddArg(Name());
    return 0;
  }
  BTFileCursor *entry = cursor->entry_;

  int rc = BTFile::kOk;
  // Each kNewer rereads the file and retries, going through Reposition since the pages may have
  // moved; past retry_limit_ retries the scan fails with kScanRetries.
  for (int retries = 0;;) {
    bool have = false;
    // The usual next row: the cursor still stands on the row delivered
    // last (as Reposition finds first, without its call).
    if (retries == 0 && cursor->state_ == DbCursor::kAfterLast &&
        !entry->IsUnpositioned() && !entry->NeedsReseek()) {
      rc = BTFile::kOk;
    } else {
      rc = Reposition(cursor, retries, &have, e);
    }
    if (rc == BTFile::kOk && !have) {
      if (entry->AtEnd()) {
        return cursor->summing_ ? EndWholeScan(cursor, e) : 0;
      }
      rc = entry->Next(&cursor->key_, &cursor->data_, e);
      if (rc == BTFile::kOk) {
        if (cursor->summing_) cursor->Sum();
        // The key is copied into the cursor's own storage, because it is the seek target when
        // Reposition runs later.
        cursor->key_.MakeOwned();
      }
      if (DebugLevel(kDebugDb) >= 1 && (retries > 0 || rc != BTFile::kOk)) {
        if (retries > 0) {
          TunableTable::DebugPrint("cursor next retry status %d etest %d\n", rc,
                                   e->Failed() ? 1 : 0);
        } else {
          TunableTable::DebugPrint("cursor next next status %d\n", rc);
        }
      }
    }
    if (rc == BTFile::kOk) CountRows();
    if (rc != BTFile::kNewer) break;
    ++retries;
    if (retries > retry_limit_) {
      Failure(MsgDbTable::kScanRetries, e)
          .AddArg(Name())
          .AddArgInt(retries - 1);
      break;
    }
    if (retries >= 2 && DebugLevel(kDebugDb) >= 1) {
      TunableTable::DebugPrint("cursor next multiple retrys %d\n", retries);
    }
    if (file_->Reread(retries >= 2, e) == BTFile::kFailed) break;
    // Clears the error left by the stale attempt, so the retry starts clean.
    e->Reset();
  }
  if (rc != BTFile::kOk || e->Failed()) {
    Failure(MsgDbTable::kScanError, e).AddArg(Name());
    return 0;
  }

  // Key and data point into the cursor's buffers, which the next call on this cursor overwrites.
  cursor->state_ = DbCursor::kAfterLast;
  key->Set(cursor->key_.Text(), cursor->key_.Length());
  data->Set(cursor->data_.Current(), cursor->data_.CurrentLength());
  return 1;
}

int DbTable::Scan(DbCursor *cursor, char *row, Error *e) {
  StrPtr key, data;
  if (!ScanNext(cursor, &key, &data, e)) return 0;
  // Scanned rows always take their key columns from the file.
  if (!UnpackRecord(key, true, data, row, "scan", e)) return 0;
  if (DebugLevel(kDebugDb) > 4) {
    TunableTable::DebugPrint("dbscan %s: ", Name().Text());
    DbRecord::Dump(*record_io_, row);
  }
  return 1;
}

bool DbTable::UnpackScanned(const StrPtr &key, const StrPtr &data, char *row,
                            Error *e) const {
  return UnpackRecord(key, true, data, row, "scan", e);
}

int DbTable::ScanStored(DbCursor *cursor, StrPtr *key, StrPtr *data, Error *e) {
  return ScanNext(cursor, key, data, e);
}

// --- Removal ---

void DbTable::CloseWrittenOut(Error *e, uint64_t *device, uint64_t *inode) {
  *device = 0;
  *inode = 0;
  // Device and inode stay zero when nothing is closed or the file is removed instead.
  if (Refused(e) || !file_) return;
  if (remove_on_close_) {
    Remove(e);
    return;
  }
  struct stat st;
  // Identity is read before closing, while the file is still open.
  if (file_->IsOpen() && file_->Stat(&st) == 0) {
    *device = st.st_dev;
    *inode = st.st_ino;
  }
  // A failed close keeps file_, so a later call can try again.
  if (file_->Close(e) != BTFile::kOk) {
    Failure(MsgDbTable::kWriteError, e).AddArg(Name());
    return;
  }
  CloseFile();
}

void DbTable::Remove(Error *e) {
  if (Refused(e)) return;
  // The file is closed and the removal flag cleared before deleting, so the destructor does not
  // remove it a second time.
  CloseFile();
  remove_on_close_ = 0;
  const StrPtr &path = FilePath();
  if (FileExists(path)) {
    std::unique_ptr<FileSys> f(FileSys::NewByType(kFileTypeBinary));
    f->SetPath(path);
    f->Remove(e);
  }
  // Directories are pruned only for partitioned tables whose path was set.
  if ((desc_->flags & kDbTablePartitioned) && display_name_.Length()) {
    RemovePartitionDirs();
  }
}
