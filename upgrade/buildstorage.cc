/*
 * Rebuilds the archive reference counts of the storage tables from the revision tables.
 * BeginStorage empties kTableStoragesh, kTableStoragesx and kTableStorage. CountTable then reads
 * each revision table in batches under fresh locks, adding one reference per revision that owns an
 * archive. For keyword revisions it calls AddKeyedStorageRef, which may read the archive for a
 * digest and size. Problems with single revisions go to StorageErrorLog's file instead of stopping
 * the step, and its Close reports them at the end.
 */
#include "upgrade/buildstorage.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include "db/datamanager.h"
#include "db/dbevent.h"
#include "db/dbpipe.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "foundation/debug.h"
#include "foundation/errorreporter.h"
#include "foundation/filesys.h"
#include "foundation/fileutil.h"
#include "foundation/tunabletable.h"
#include "librarian/lbr.h"
#include "schema/layouts.h"
#include "schema/tablelist.h"
#include "depot/depotmap.h"
#include "server/serverenvironment.h"
#include "upgrade/msgstorage.h"
#include "upgrade/steptables.h"
#include "upgrade/storagefields.h"

namespace {

void SleepBetweenBatches(DataManager *, int, int pause_ms) {
  if (pause_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
}

// CountTable calls this between batches; SetStorageBatchHook replaces it, and a null hook puts the
// sleeping default back.
StorageBatchHook batch_hook = SleepBetweenBatches;

int StgLevel() { return DebugLevel(kDebugStg); }

const char *TableName(int table) { return GetDbTableList()[table].name; }

// The archive's digest and size for a keyword file's first reference, as
// "lbr.storage.skipkeyed" allows; problems are logged, never raised.
void KeyedDigest(DepotMap *depots, const char *rev_row, StorageErrorLog *log,
                 char *digest, int64_t *size) {
  const RevStorageFields &r = RevFieldsOf();
  std::memset(digest, 0, DmvTypeDigest::kSize);
  *size = -1;
  // The tunable picks the case: 2 skips silently, 1 skips with a logged note, and any other value
  // reads the archive; both skips keep the cleared digest and size -1.
  const int skip = TunableTable::Value(kTunLbrStorageSkipkeyed);
  if (skip == 2) return;
  if (skip == 1) {
    Error problem;
    problem.AddMessage(MsgStorage::kDigestSkipped)
        .AddArg(*r.afile.Text(rev_row))
        .AddArg(*r.arev.Text(rev_row));
    log->Log(problem);
    return;
  }
  Error local;
  // Without a depot map there is no librarian file, and that is logged the same way as a failed
  // lookup.
  std::unique_ptr<Lbr> lbr(depots ? depots->LbrForRev(rev_row, 1, &local)
                                  : nullptr);
  if (!lbr) {
    Error problem;
    problem.AddMessage(MsgStorage::kNoLbrFile)
        .AddArg(*r.dfile.Text(rev_row))
        .AddArgInt(r.rev.Int(rev_row));
    log->Log(problem);
    return;
  }
  unsigned char bytes[DmvTypeDigest::kSize];
  int64_t count = 0;
  lbr->Digest(nullptr, bytes, &count, nullptr, nullptr, &local);
  if (local.Failed()) {
    Error problem;
    problem.AddMessage(MsgStorage::kDigestFailed)
        .AddArg(*r.dfile.Text(rev_row))
        .AddArgInt(r.rev.Int(rev_row))
        .AddArg(*r.afile.Text(rev_row))
        .AddArg(*r.arev.Text(rev_row));
    log->Log(problem);
    return;
  }
  // Digest and size are only filled after a successful read; every other path keeps the defaults
  // set at the top.
  std::memcpy(digest, bytes, DmvTypeDigest::kSize);
  *size = count;
}

// Locks table for writing (and, when index is given, the digest index
// with it) and reads the
// storage row of rev_row's archive into sr: 1 found, 0 not, -1 after a
// failure in *e.
int ReadStorageRow(DbTableLocker *locker, int table, DbTable **index,
                   const char *rev_row, char *sr, DbTable **t, Error *e) {
  *t = locker->GetDb(table, DbTable::kWrite);
  if (index) *index = locker->GetDb(kTableStoragesx, DbTable::kWrite);
  if (!*t || !locker->LockAll(e)) return -1;
  // KeyStorageRow puts the key of rev_row's archive into sr, so Get fills the rest of that
  // archive's row.
  KeyStorageRow(sr, rev_row);
  const int found = (*t)->Get(sr, e);
  return e->Failed() ? -1 : found;
}

// Counts one revision table in batches. Returns false when *e stopped it.
bool CountTable(DepotMap *depots, DataManager *dm, StorageErrorLog *log,
                int table, int batch_size, int pause_ms, Error *e) {
  const RevStorageFields &r = RevFieldsOf();
  // Shelved revisions count into kTableStoragesh and also keep kTableStoragesx locked; the others
  // count into kTableStorage.
  const bool shelved = table == kTableRevsh;
  OwnedRow last(DbRevRecordIo);
  OwnedRow row(DbRevRecordIo);
  // last and resuming carry the read position from one batch to the next, because each batch takes
  // a new locker.
  bool resuming = false;
  for (bool first_batch = true;; first_batch = false) {
    // The previous batch's locker went out of scope at the end of the loop body, so the pause runs
    // with no locks held.
    if (!first_batch) batch_hook(dm, table, pause_ms);
    DbTableLocker locker(dm->TableSet());
    DbPipeDb pipe(&locker, table, DbTable::kRead, 0);
    if (shelved) {
      locker.GetDb(kTableStoragesh, DbTable::kWrite);
      locker.GetDb(kTableStoragesx, DbTable::kWrite);
    } else {
      locker.GetDb(kTableStorage, DbTable::kWrite);
    }
    if (!pipe.Record()) return true;
    if (!locker.LockAll(e)) return false;
    if (resuming) pipe.Position(last.Get());

    int counted = 0;
    bool batch_full = false;
    bool check_first = resuming;
    while (pipe.Get(row.Get(), e)) {
      // The row that ended the last batch comes back first, unless it went
      // meanwhile: then the first row is new and counts.
      if (check_first) {
        check_first = false;
        resuming = false;
        if (pipe.Table()->RecordDb()->Compare(row.Get(), last.Get(), nullptr,
                                              nullptr, 0) == 0) {
          continue;
        }
      }
      if (!log->CheckLbrFields(row.Get(), table)) {
        // A log that could not be written has failed the step.
        if (e->Failed()) return false;
        continue;
      }
      if (OwnsNoArchive(r.action.Int(row.Get()))) continue;
      // Rows with either type bit of 0x30 take the keyed path, which may read the archive; the
      // others only add a reference through the data manager.
      if (r.type.Int(row.Get()) & 0x30) {
        AddKeyedStorageRef(depots, dm, row.Get(), log,
                           shelved ? kTableStoragesh : kTableStorage, e);
      } else {
        dm->AddStorageRef(row.Get(), shelved ? 5 : 4, e);
      }
      if (e->Failed()) return false;
      // With batch_size 1000, the 1000th counted row is copied to last and ends the batch; skipped
      // rows and the repeated first row do not count.
      if (++counted == batch_size) {
        DbRevRecordIo.CopyRecord(last.Get(), row.Get());
        resuming = true;
        batch_full = true;
        break;
      }
    }
    if (e->Failed()) return false;
    if (!batch_full) return true;
  }
}

}  // namespace

void SetStorageBatchHook(StorageBatchHook hook) {
  batch_hook = hook ? hook : SleepBetweenBatches;
}

// --- The problem log ---

StorageErrorLog::StorageErrorLog(ServerEnvironment *env, Error *e)
    : file_(FileSys::NewByType(kFileTypeText)), env_(env), e_(e) {
  // Without a file object the log stays stopped, so every Log call does nothing.
  if (!file_) {
    stopped_ = true;
    return;
  }
  file_->SetPath(StrPtr(kFileName));
  // Any log file already at that path is removed first, so the file holds only this run's
  // problems; a failed removal is not reported.
  if (file_->QueryStatus() & kFileExists) {
    Error ignored;
    file_->Remove(&ignored);
  }
}

// Stops further logging and moves the file error, plus a message naming the log, into the step's
// error.
void StorageErrorLog::Failed(const Error &local) {
  stopped_ = true;
  failed_ = true;
  e_->AppendFrom(local, true);
  e_->AddMessage(MsgStorage::kLogFailed).AddArgText(kFileName);
}

StorageErrorLog::~StorageErrorLog() {
  if (open_) {
    Error ignored;
    file_->Close(&ignored);
  }
}

bool StorageErrorLog::CheckLbrFields(const char *rev_row, int table) {
  const RevStorageFields &r = RevFieldsOf();
  // A revision lacking either archive field is logged, and CountTable skips it.
  if (r.afile.Text(rev_row)->Length() && r.arev.Text(rev_row)->Length()) {
    return true;
  }
  Error problem;
  problem.AddMessage(MsgStorage::kInvalidLbrField)
      .AddArg(*r.dfile.Text(rev_row))
      .AddArgInt(r.rev.Int(rev_row))
      .AddArgText(TableName(table));
  Log(problem);
  return false;
}

void StorageErrorLog::Log(const Error &problem) {
  if (stopped_) return;
  // The file is opened only at the first problem, so a run without problems leaves no file.
  if (!open_) {
    Error local;
    file_->Open(kFileWrite, &local);
    if (local.Failed()) {
      Failed(local);
      return;
    }
    open_ = true;
  }
  StrBuf text;
  problem.Format(&text, Error::kFormatNewline);
  Error local;
  file_->Write(text.Text(), text.Length(), &local);
  if (local.Failed()) {
    Failed(local);
    return;
  }
  logged_ = true;
}

void StorageErrorLog::Close() {
  if (open_) {
    // The close may be where the file system refuses what it took.
    Error local;
    file_->Close(&local);
    open_ = false;
    if (local.Failed() && !failed_) Failed(local);
  }
  file_.reset();
  // A failed log's report is the failure; its notice would send the reader
  // to a file that lacks problems.
  if (!logged_ || failed_) return;
  e_->AddMessage(MsgStorage::kPhaseProblem)
      .AddArgText("one")
      .AddArgText(kFileName);
  ErrorReporter &reporter = ProcessErrorReporter();
  reporter.ReportError(*e_, 3);
  // The report goes to the server log as well only when that is asked for, a log path is set, and
  // the reporter is not already writing to that same path, compared byte for byte.
  if (!to_server_log_ || env_->log_path.Length() == 0) return;
  const StrPtr *current = reporter.LogFilePath();
  if (current && current->Length() == env_->log_path.Length() &&
      std::memcmp(current->Text(), env_->log_path.Text(), current->Length()) ==
          0) {
    return;
  }
  ErrorReporter to_log(reporter);
  to_log.SetTarget(env_->log_path.Text());
  to_log.ReportError(*e_, 3);
}

// --- Keyword files ---

void AddKeyedStorageRef(DepotMap *depots, DataManager *dm, const char *rev_row,
                        StorageErrorLog *log, int table, Error *e) {
  const StorageFields &s = StorageFieldsOf();
  OwnedRow row(DbStorageshRecordIo);
  char *sr = row.Get();
  {
    DbTableLocker locker(dm->TableSet());
    DbTable *t = nullptr;
    const int found =
        ReadStorageRow(&locker, table, nullptr, rev_row, sr, &t, e);
    if (found < 0) return;
    if (found) {
      s.refcount.SetInt(sr, s.refcount.Int(sr) + 1);
      t->Put(sr, e);
      return;
    }
  }

  // The archive is read with this reference's own locks released.
  char digest[DmvTypeDigest::kSize];
  int64_t size = -1;
  KeyedDigest(depots, rev_row, log, digest, &size);
  // A log that could not be written has failed the step.
  if (e->Failed()) return;

  // The row is looked up again under new locks because it may exist by now; then only its refcount
  // rises and the digest just read goes unused.
  DbTableLocker locker(dm->TableSet());
  DbTable *t = nullptr;
  DbTable *index = nullptr;
  const int found =
      ReadStorageRow(&locker, table, table == kTableStoragesh ? &index : nullptr,
                     rev_row, sr, &t, e);
  if (found < 0) return;
  if (found) {
    s.refcount.SetInt(sr, s.refcount.Int(sr) + 1);
  } else {
    // A new row starts with one reference, the current time, server size -1, a cleared compressed
    // checksum, and KeyedDigest's digest and size, which are cleared and -1 when it was skipped or
    // failed.
    s.refcount.SetInt(sr, 1);
    s.date.SetInt64(sr, StorageNow());
    s.serversz.SetInt64(sr, -1);
    std::memset(s.compcksum.Value(sr), 0, DmvTypeDigest::kSize);
    std::memcpy(s.digest.Value(sr), digest, DmvTypeDigest::kSize);
    s.size.SetInt64(sr, size);
  }
  t->Put(sr, e);
  PutIndexRow(index, sr, e);
}

// --- The steps ---

void BeginStorage(ServerEnvironment *env, DataManager *dm, const StrPtr &tag,
                  Error *e) {
  if ((StgLevel() & 0xF) >= 3) TunableTable::DebugPrint("BeginStorage\n");
  // The step's connections to other servers carry its tag, not a program
  // name.
  static const StrPtr kNoProgram("");
  DepotMap depots(dm, env, &kNoProgram, &tag, e);
  if (e->Failed()) return;
  // All three storage tables start empty, so the counts are rebuilt from nothing rather than added
  // to old ones.
  for (int table : {kTableStoragesh, kTableStoragesx, kTableStorage}) {
    dm->EmptyTable(table, e);
    if (e->Failed()) return;
  }
  StorageErrorLog log(env, e);
  // With debug bit 0x10 set, batches are 3 rows with a 1000 ms pause; otherwise they are 1000 rows
  // with no pause.
  const bool small = StgLevel() & 0x10;
  const int batch_size = small ? 3 : 1000;
  const int pause_ms = small ? 1000 : 0;

  bool ok = true;
  for (int table : {kTableRevsh, kTableRevtx, kTableRevsx, kTableRevux}) {
    ok = CountTable(&depots, dm, &log, table, batch_size, pause_ms, e);
    if (!ok) break;
  }
  if (ok && dm->EventSink()) {
    DbEvent event;
    event.kind = 28;
    dm->EventSink()->Receive(event, e);
    ok = !e->Failed();
  }
  if (ok) {
    if ((StgLevel() & 0xF) >= 3) {
      std::fputs("Storage Setting counters\n", stdout);
      std::fflush(stdout);
    }
    dm->InitCounterStorage(e);
  }
  // Close runs on every path after the log is made, so problems already logged are reported even
  // when the step failed.
  log.Close();
}

void BuildStorage191(DataManager *dm, ServerEnvironment *env, ServerLocks *,
                     Error *e) {
  {
    DbTableLocker locker(dm->TableSet());
    // The archmap table is removed under its own locker, which is released at the closing brace
    // before BeginStorage takes its locks.
    DbTable *archmap = locker.GetDb(kTableArchmap, DbTable::kRead);
    if (!archmap || !locker.LockAll(e)) return;
    archmap->Remove(e);
    if (e->Failed()) return;
  }
  StrBuf tag;
  UpgradeConnectionTag("BuildStorage191", &tag);
  BeginStorage(env, dm, tag, e);
}

void BuildShelfStorageIndex(DataManager *dm, ServerEnvironment *,
                            ServerLocks *, Error *e) {
  DbTableLocker reader(dm->TableSet());
  // The reader keeps one locker for the whole walk, while the index writer's locker is replaced
  // every 1000 rows.
  DbPipeDb pipe(&reader, kTableStoragesh, DbTable::kPeek, 0);
  if (!pipe.Record() || !reader.LockAll(e)) return;
  auto writer = std::make_unique<DbTableLocker>(dm->TableSet());
  DbTable *index = writer->GetDb(kTableStoragesx, DbTable::kWrite);
  if (!index || !writer->LockAll(e)) return;

  const StorageFields &s = StorageFieldsOf();
  OwnedRow row(DbStorageshRecordIo);
  int counter = 1;
  while (!e->Failed() && pipe.Get(row.Get(), e)) {
    if (!DmvTypeDigest::IsSet(s.digest.Value(row.Get()))) continue;
    PutIndexRow(index, row.Get(), e);
    if (e->Failed()) return;
    // counter starts at 1, so the first swap comes after 999 indexed rows and then after every
    // 1000 more.
    if (++counter % 1000 == 0) {
      // Others may write the index between stretches.
      writer = std::make_unique<DbTableLocker>(dm->TableSet());
      index = writer->GetDb(kTableStoragesx, DbTable::kWrite);
      if (!index || !writer->LockAll(e)) return;
    }
  }
}
