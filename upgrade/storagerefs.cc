// The data manager's storage records: adding a reference to an archive and
// preparing the counters of the later storage phase.
#include <cstring>
#include <memory>

#include "db/datamanager.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/filesys.h"
#include "foundation/md5.h"
#include "foundation/tunabletable.h"
#include "librarian/lbr.h"
#include "schema/layouts.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "server/rowconverters.h"
#include "upgrade/storagefields.h"

// Looks the revision columns up by name on the first call only, in a function-local static; every
// later call returns the same fields.
const RevStorageFields &RevFieldsOf() {
  static const RevStorageFields f{
      {DbRevRecordIo, "REdfile"}, {DbRevRecordIo, "RErev"},
      {DbRevRecordIo, "REtype"},  {DbRevRecordIo, "REaction"},
      {DbRevRecordIo, "REdigest"}, {DbRevRecordIo, "REsize"},
      {DbRevRecordIo, "REafile"}, {DbRevRecordIo, "REarev"},
      {DbRevRecordIo, "REatype"}};
  return f;
}

// Every column here is found in the shelved storage layout, and AddStorageRef uses this one layout
// for rows of both db.storage and db.storagesh.
const StorageFields &StorageFieldsOf() {
  static const StorageFields f{{DbStorageshRecordIo, "SRfile"},
                               {DbStorageshRecordIo, "SRrev"},
                               {DbStorageshRecordIo, "SRtype"},
                               {DbStorageshRecordIo, "SRrefcount"},
                               {DbStorageshRecordIo, "SRdigest"},
                               {DbStorageshRecordIo, "SRsize"},
                               {DbStorageshRecordIo, "SRserversz"},
                               {DbStorageshRecordIo, "SRcompcksum"},
                               {DbStorageshRecordIo, "SRdate"}};
  return f;
}

// The same four action codes that DeletedLikeAction tests.
bool OwnsNoArchive(int action) {
  return action == 2 || action == 6 || action == 7 || action == 9;
}

// The key comes from the revision's archive columns (afile, arev, atype), not from its own file
// and revision. Every revision whose archive columns agree therefore lands on the same storage
// row, which is what lets AddStorageRef count references.
void KeyStorageRow(char *storage_row, const char *rev_row) {
  const RevStorageFields &r = RevFieldsOf();
  const StorageFields &s = StorageFieldsOf();
  s.file.SetText(storage_row, *r.afile.Text(rev_row));
  s.rev.SetText(storage_row, *r.arev.Text(rev_row));
  s.type.SetInt(storage_row, r.atype.Int(rev_row));
}

// Does nothing when there is no index table, when *e already holds a failure or when the digest is
// unset. Callers may therefore call it right after a Put that failed.
void PutIndexRow(DbTable *index, const char *storage_row, Error *e) {
  if (!index || e->Failed() ||
      !DmvTypeDigest::IsSet(StorageFieldsOf().digest.Value(storage_row))) {
    return;
  }
  OwnedRow row(DbStoragesxRecordIo);
  StorageRowToIndexRow(row.Get(), storage_row);
  index->Put(row.Get(), e);
}

int64_t StorageNow() {
  int64_t now = 0;
  DmvTypeDate::SetNow(&now);
  return now;
}

namespace {

// The size of the archive file at path (-1 when it cannot be read) and,
// when digest is given, the MD5 of its bytes.
int64_t MeasureArchive(const StrPtr &path, MD5 *digest) {
  std::unique_ptr<FileSys> file(FileSys::NewByType(kFileTypeBinary));
  if (!file) return -1;
  file->SetPath(path);
  Error e;
  file->Open(kFileRead, &e);
  if (e.Failed()) return -1;
  // Any failed read drops the bytes counted so far and yields -1. The caller then stores -1 as the
  // server size.
  int64_t total = 0;
  char buffer[65536];
  for (;;) {
    const int64_t n = file->Read(buffer, sizeof(buffer), &e);
    if (e.Failed() || n < 0) {
      total = -1;
      break;
    }
    if (n == 0) break;
    if (digest) digest->AddBytes(buffer, static_cast<uint64_t>(n));
    total += n;
  }
  // Close errors are ignored, because the size has already been measured.
  Error ignored;
  file->Close(&ignored);
  return total;
}

}  // namespace

// Bits of flags: 1 writes db.storagesh, and also db.storagesx unless 8 is set. Otherwise
// db.storage is written. 2 leaves a row whose count is already 1 untouched. 4 skips measuring the
// archive.
void DataManager::AddStorageRef(const char *rev_row, int flags, Error *e) {
  const RevStorageFields &r = RevFieldsOf();
  const StorageFields &s = StorageFieldsOf();
  if (OwnsNoArchive(r.action.Int(rev_row))) return;

  const bool shelved = flags & 1;
  DbTableLocker locker(TableSet());
  DbTable *table =
      locker.GetDb(shelved ? kTableStoragesh : kTableStorage, DbTable::kWrite);
  DbTable *index = shelved && !(flags & 8)
                       ? locker.GetDb(kTableStoragesx, DbTable::kWrite)
                       : nullptr;
  const int level = DebugLevel(kDebugStg);
  // Prints only when the level is positive and its low nibble exceeds 2. For example, 3 prints,
  // but 0x12 does not.
  if (level >= 1 && (level & 0xF) > 2) {
    int32_t atype = r.atype.Int(rev_row);
    TunableTable::DebugPrint(
        "NewRev %s %s %s %s\n", r.afile.Text(rev_row)->Text(),
        r.arev.Text(rev_row)->Text(),
        DmvTypeFileType::Format(&atype, false).Text(),
        shelved ? "storagesh" : "storage");
  }
  if (!table || !locker.LockAll(e)) return;

  OwnedRow row(DbStorageshRecordIo);
  char *sr = row.Get();
  KeyStorageRow(sr, rev_row);
  // On a hit, Get fills sr with the stored row under the key set just above.
  const int found = table->Get(sr, e);
  if (e->Failed()) return;
  if (found) {
    const int32_t count = s.refcount.Int(sr);
    // This return happens before the date is set, so the stored row keeps its old date.
    if ((flags & 2) && count == 1) return;
    // A row kept at zero references takes the revision's digest and size afresh. It then becomes 1
    // and is measured below.
    if (count == 0) {
      std::memcpy(s.digest.Value(sr), r.digest.Value(rev_row),
                  DmvTypeDigest::kSize);
      s.size.SetInt64(sr, r.size.Int64(rev_row));
    }
    s.refcount.SetInt(sr, count + 1);
  } else {
    // A new row has an unknown server size (-1) and a zero checksum until it is measured.
    s.refcount.SetInt(sr, 1);
    std::memcpy(s.digest.Value(sr), r.digest.Value(rev_row),
                DmvTypeDigest::kSize);
    s.size.SetInt64(sr, r.size.Int64(rev_row));
    s.serversz.SetInt64(sr, -1);
    std::memset(s.compcksum.Value(sr), 0, DmvTypeDigest::kSize);
  }
  s.date.SetInt64(sr, StorageNow());

  // Measures only on the first reference. For example, an existing count of 3 becomes 4 and
  // nothing is read; a new row becomes 1 and is measured unless flags has bit 4.
  if (s.refcount.Int(sr) == 1 && !(flags & 4)) {
    std::memset(s.compcksum.Value(sr), 0, DmvTypeDigest::kSize);
    const int storage = s.type.Int(sr) & 0xF;
    StrBuf path;
    Lbr::ArchiveFileName(&path, *s.file.Text(sr), *s.rev.Text(sr), storage);
    // The content checksum is computed only for compressed storage with the tunable above 0.
    // Otherwise it stays zero.
    const bool sum = TunableTable::Value(kTunSubmitStoragefields) > 0 &&
                     storage == Lbr::kCompress;
    MD5 md5;
    const int64_t size = MeasureArchive(path, sum ? &md5 : nullptr);
    s.serversz.SetInt64(sr, size);
    // When the archive could not be read, the size stays -1 and the zeroed checksum is kept.
    if (sum && size >= 0) {
      md5.FinishBytes(reinterpret_cast<unsigned char *>(s.compcksum.Value(sr)));
    }
  }
  if (!e->Failed()) table->Put(sr, e);
  PutIndexRow(index, sr, e);
}

// Records the highest committed change as the counter "storage_top" and empties db.revstg. The top
// is read before emptying, so a failed read leaves db.revstg as it was. A top of 0 still empties
// the table but writes no counter.
void DataManager::InitCounterStorage(Error *e) {
  if ((DebugLevel(kDebugStg) & 0xF) >= 3) {
    TunableTable::DebugPrint("In InitCounterStorage\n");
  }
  DbTableLocker locker(TableSet());
  DbTable *counters = locker.GetDb(kTableCounters, DbTable::kWrite);
  DbTable *revstg = locker.GetDb(kTableRevstg, DbTable::kWrite);
  if (!counters || !revstg || !locker.LockAll(e)) {
    TunableTable::DebugPrint("Failed to lock db\n");
    return;
  }
  int64_t top = 0;
  GetMaxCommitChange(&top, e);
  if (e->Failed()) {
    TunableTable::DebugPrint("Failed to get change counter\n");
    return;
  }
  EmptyTable(kTableRevstg, e);
  if (e->Failed() || top == 0) return;
  CounterRow row;
  row.COname = "storage_top";
  StrBuf value;
  value.AppendInt64(top);
  row.COvalue = value;
  counters->Put(row.Data(), e);
  if (e->Failed()) {
    TunableTable::DebugPrint("Failed to write the start current record\n");
  }
}
