// Our engine, twice: the B-tree file with raw keys (BTFile) and a table of
// "db.rev" rows (DbTable), both with the page size and cache budget of the
// tunables ("dbopen.pagesize", "dbopen.cache", which the driver sets to the
// peers' cache budget) and the case mode the driver set. "dbopen.nofsync" is 1,
// as no peer syncs either.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "bench/engine.h"
#include "db/btfile.h"
#include "db/btkey.h"
#include "db/dbcursor.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"
#include "schema/history.h"
#include "schema/layouts.h"
#include "schema/tablelist.h"

namespace {

// Formats an Error into a std::string for BenchFail.
std::string Text(const Error &e) {
  StrBuf buf;
  e.Format(&buf, 0);
  return std::string(buf.Text(), buf.Length());
}

// Ends the run only when e records a failure; callers that saw a failing return code follow it
// with their own BenchFail for the case where e stayed clear.
void Check(const char *engine, const Error &e, const char *what) {
  if (e.Failed()) BenchFail(engine, std::string(what) + ": " + Text(e));
}

// --- BTFile ---

constexpr char kBtName[] = "btfile";

class BtCursor : public RawKeyCursor {
 public:
  // The read lock is held for the cursor's whole life and released in the destructor.
  explicit BtCursor(BTFile *file) : file_(file) {
    Error e;
    if (file_->Lock(BTFile::kLockRead, 0, &e)) Check(kBtName, e, "lock");
    entry_ = file_->OpenCursor(&e, 0);
    // A null cursor or a failed move to the start ends the run, with the error's text when e has
    // one.
    if (!entry_ || entry_->positionAtBeginning(&e)) {
      Check(kBtName, e, "cursor");
      BenchFail(kBtName, "cursor");
    }
  }
  // Close and unlock share one Error that is checked once, so the unlock runs even when closing
  // the cursor fails.
  ~BtCursor() override {
    Error e;
    file_->CloseCursor(entry_, &e);
    file_->Unlock(&e);
    Check(kBtName, e, "close cursor");
  }
  bool Next() override {
    // AtEnd is asked before each step; a step that fails goes to NextFailed, which never returns.
    if (entry_->AtEnd()) return false;
    // One error object for the whole scan: it stays empty while the steps
    // succeed, and the first failure ends the run.
    if (entry_->Next(&key_, &data_, &e_)) NextFailed();
    return true;
  }
  int Compare(const BenchCursor &other) const override {
    const auto &o = static_cast<const BtCursor &>(other);
    return Workload::CompareKeys(key_.Current(), key_.CurrentLength(),
                                 o.key_.Current(), o.key_.CurrentLength());
  }
  uint32_t Touch() const override {
    return key_.CurrentLength() + data_.CurrentLength() +
           static_cast<unsigned char>(data_.Current()[0]);
  }

  // Let BtTable::PutFrom read the current record's bytes.
  const DbThang &KeyThang() const { return key_; }
  const DbThang &DataThang() const { return data_; }

 private:
  std::string_view Key() const override {
    return {key_.Current(), key_.CurrentLength()};
  }

  // Out of line, so that the step's loop carries none of its frame.
  [[noreturn, gnu::noinline]] void NextFailed() const {
    Check(kBtName, e_, "next");
    BenchFail(kBtName, "next");
  }

  BTFile *file_;
  BTFileCursor *entry_ = nullptr;
  DbThang key_;
  DbThang data_;
  Error e_;
};

class BtTable : public BenchTable {
 public:
  BtTable(const std::string &path, bool create) {
    // The cache tunable is multiplied by the page size, so it counts pages: 16384-byte pages with
    // a cache of 256 give a 4 MiB budget.
    const int64_t page = TunableTable::Value(kTunDbopenPagesize);
    const int64_t budget = page * TunableTable::Value(kTunDbopenCache);
    Error e;
    file_.Open(StrPtr(path.c_str()),
               create ? BTFile::kAccessReadWrite | BTFile::kCreate
                      : BTFile::kAccessRead,
               0644, budget, static_cast<uint32_t>(page), BTFile::kRequired, 0,
               nullptr, &e);
    Check(kBtName, e, "open");
  }
  // The write lock spans the whole load, up to EndWrite's unlock.
  void BeginWrite(bool) override {
    Error e;
    if (file_.Lock(BTFile::kLockWrite, 0, &e)) Check(kBtName, e, "lock");
  }
  void Put(const BenchRow &row) override {
    // The tree reads a key's and a value's owned bytes: copy them in.
    key_.Set(1, row.key_len, row.key);
    data_.Set(1, row.value_len, row.value);
    PutThangs(key_, data_);
  }
  void PutFrom(const BenchCursor &cursor) override {
    const auto &c = static_cast<const BtCursor &>(cursor);
    // The source cursor's bytes are copied, so the cursor may move on afterwards.
    key_.Set(1, c.KeyThang().CurrentLength(), c.KeyThang().Current());
    data_.Set(1, c.DataThang().CurrentLength(), c.DataThang().Current());
    PutThangs(key_, data_);
  }
  void EndWrite() override {
    Error e;
    if (file_.Unlock(&e)) Check(kBtName, e, "unlock");
  }
  void BeginRead() override {
    Error e;
    if (file_.Lock(BTFile::kLockRead, 0, &e)) Check(kBtName, e, "lock");
  }
  // A found record fills data_, and it counts only when its length matches the row's.
  bool Get(const BenchRow &row) override {
    Error e;
    key_.Set(1, row.key_len, row.key);
    int rc = file_.Get(&key_, &data_, &e);
    // kNotFound is a normal miss; any other non-zero code ends the run, with the error's text when
    // it has one.
    if (rc == BTFile::kNotFound) return false;
    if (rc) {
      Check(kBtName, e, "get");
      BenchFail(kBtName, "get");
    }
    return data_.CurrentLength() == row.value_len;
  }
  // Reads and writes both end by dropping the lock, so the write path's unlock serves here too.
  void EndRead() override { EndWrite(); }
  std::unique_ptr<BenchCursor> Scan() override {
    return std::make_unique<BtCursor>(&file_);
  }

 private:
  // Any code other than kOk ends the run, and the code is named in the message when e holds no
  // failure.
  void PutThangs(const DbThang &key, const DbThang &data) {
    Error e;
    int rc = file_.Put(key, data, &e);
    if (rc != BTFile::kOk) {
      Check(kBtName, e, "put");
      BenchFail(kBtName, "put gave " + std::to_string(rc));
    }
  }

  // key_ and data_ are reused by every Put, PutFrom and Get, so each call overwrites the previous
  // bytes.
  BTFile file_;
  DbThang key_;
  DbThang data_;
};

class BtEngine : public BenchEngine {
 public:
  const char *Name() const override { return kBtName; }
  bool Ours() const override { return true; }
  std::unique_ptr<BenchTable> Create(const std::string &path) override {
    return std::make_unique<BtTable>(path, true);
  }
  std::unique_ptr<BenchTable> Open(const std::string &path) override {
    return std::make_unique<BtTable>(path, false);
  }
  uint64_t FileBytes(const std::string &path) override {
    return PlainFileBytes(path);
  }
  void Remove(const std::string &path) override { unlink(path.c_str()); }
};

// --- DbTable over "db.rev" ---

constexpr char kRevName[] = "dbtable";

// Column numbers of the "db.rev" layout.
enum RevColumn {
  kDfile = 0,
  kRev,
  kType,
  kAction,
  kChange,
  kDate,
  kModtime,
  kDigest,
  kSize,
  kTraitlot,
  kAlazy,
  kAfile,
  kArev,
  kAtype,
};

const DbRecordIo &RevIo() { return DbRevRecordIo; }

// Writes through the column's own type at the column's offset in the row buffer.
void SetInt(char *row, int column, int32_t v) {
  const DbAttr &a = RevIo().Attr(column);
  a.type->SetInt(row + a.offset, v);
}

// Takes the first path_len bytes of the raw key as the path, then the revision; these are the
// columns Get looks a row up by.
void FillKey(char *row, const BenchRow &r) {
  RevIo().Attr(kDfile).StoreText(row, StrPtr(r.key, r.path_len));
  SetInt(row, kRev, r.rev);
}

void FillRow(char *row, const BenchRow &r) {
  FillKey(row, r);
  SetInt(row, kType, r.type);
  SetInt(row, kAction, r.action);
  SetInt(row, kChange, r.change);
  SetInt(row, kDate, r.date);
  SetInt(row, kModtime, r.modtime);
  const DbAttr &digest = RevIo().Attr(kDigest);
  // The digest is copied as raw bytes, sizeof(r.digest) of them.
  std::memcpy(row + digest.offset, r.digest, sizeof(r.digest));
  const DbAttr &size = RevIo().Attr(kSize);
  size.type->SetInt64(row + size.offset, r.size);
  SetInt(row, kTraitlot, r.traitlot);
  SetInt(row, kAlazy, r.alazy);
  // The archive file stays empty, so that the stored data part is about as
  // long as the peers' values.
  RevIo().Attr(kAfile).StoreText(row, StrPtr());
  RevIo().Attr(kArev).StoreText(row, StrPtr(r.arev));
  SetInt(row, kAtype, r.atype);
}

// The revision layout that rows of the "scan-old" workload are stored in.
const DbRecordIo &OlderRevIo() { return DbRevV4RecordIo; }

// A current row as the stored key and data part of a row of the older
// version, written in the file as an older server wrote it (the table's
// put stores the current version only): the key in the current layout, the
// data part the version byte and the older layout's columns after the key.
class OlderRevWriter {
 public:
  OlderRevWriter() : old_row_(OlderRevIo().NewRow()), key_(&DbRevRecordDb) {}
  ~OlderRevWriter() { OlderRevIo().FreeRow(old_row_); }
  OlderRevWriter(const OlderRevWriter &) = delete;
  OlderRevWriter &operator=(const OlderRevWriter &) = delete;

  // The down-conversion changes row in place, so the caller has to refill it before any other use;
  // RevTable::PutOlder does so through FillRow on every call.
  void Put(BTFile *file, char *row) {
    const DbRecordIo &old_io = OlderRevIo();
    // The older encoding of the file types and actions, on the row itself.
    old_io.DownConverter()(row, nullptr);
    // Each older column is copied from the current column of the same name, found with IndexOf.
    for (int i = 0; i < old_io.Count(); ++i) {
      const DbAttr &a = old_io.Attr(i);
      const DbAttr &c = RevIo().Attr(RevIo().IndexOf(a.name));
      a.type->Copy(old_row_ + a.offset, row + c.offset);
    }
    const int key_count = DbRevRecordDb.Count();
    Error e;
    key_bytes_.Clear();
    data_bytes_.Clear();
    // The key is packed from the current layout's columns 0 up to key_count; the data part is the
    // version byte and then the older layout's columns from key_count on.
    RevIo().PackFields(row, 0, key_count, &key_bytes_, &e);
    const char version = static_cast<char>(old_io.Version());
    data_bytes_.AppendBytes(&version, 1);
    old_io.PackFields(old_row_, key_count, old_io.Count(), &data_bytes_, &e);
    // Both packs share e, so one check covers a failure in either.
    Check(kRevName, e, "pack an older row");
    key_.Set(1, key_bytes_.Length(), key_bytes_.Text());
    data_.Set(1, data_bytes_.Length(), data_bytes_.Text());
    // Written straight to the table's B-tree file, past DbTable::Put.
    file->Put(key_, data_, &e);
    Check(kRevName, e, "put an older row");
  }

 private:
  char *old_row_;
  StrBuf key_bytes_, data_bytes_;
  DbThang key_, data_;
};

class RevCursor : public BenchCursor {
 public:
  // The cursor takes a read lock on the table for its life and drops it in the destructor.
  explicit RevCursor(DbTable *table)
      : table_(table), cursor_(table), row_(RevIo().NewRow()) {
    Error e;
    if (table_->Lock(DbTable::kRead, 0, &e)) Check(kRevName, e, "lock");
  }
  ~RevCursor() override {
    Error e;
    table_->Lock(DbTable::kUnlocked, 0, &e);
    Check(kRevName, e, "unlock");
    RevIo().FreeRow(row_);
  }
  bool Next() override {
    Error e;
    // Scan returns false both at the end and on failure; the check tells the two apart and ends
    // the run on a failure.
    if (table_->Scan(&cursor_, row_, &e)) return true;
    Check(kRevName, e, "scan");
    return false;
  }
  std::string_view Path() const override {
    const DbAttr &a = RevIo().Attr(kDfile);
    // The view points into the row's path column, so it stays valid only until the next Next
    // overwrites row_.
    const StrBuf *text = a.type->GetText(row_ + a.offset);
    return {text->Text(), text->Length()};
  }
  int32_t Rev() const override {
    const DbAttr &a = RevIo().Attr(kRev);
    return a.type->GetInt(row_ + a.offset);
  }
  int Compare(const BenchCursor &other) const override {
    const auto &o = static_cast<const RevCursor &>(other);
    // Compares by DbRevRecordDb, the same key description whose column count sets the key part in
    // OlderRevWriter.
    return DbRevRecordDb.Compare(row_, o.row_, nullptr, nullptr, 0);
  }
  uint32_t Touch() const override {
    return static_cast<uint32_t>(Path().size()) + static_cast<uint32_t>(Rev());
  }
  char *Row() const { return row_; }

 private:
  DbTable *table_;
  DbCursor cursor_;
  char *row_;
};

class RevTable : public BenchTable {
 public:
  // Create and Open both come here, through the same constructor and the same Open call, with no
  // create flag.
  explicit RevTable(const std::string &path)
      : table_(&DbTableList[kTableRev], nullptr, StrPtr(path.c_str())),
        row_(RevIo().NewRow()) {
    Error e;
    table_.Open(0, &e);
    Check(kRevName, e, "open");
  }
  ~RevTable() override { RevIo().FreeRow(row_); }
  void BeginWrite(bool) override { Lock(DbTable::kWrite); }
  void Put(const BenchRow &row) override {
    FillRow(row_, row);
    PutRow(row_);
  }
  void PutFrom(const BenchCursor &cursor) override {
    // Stores the source cursor's decoded row as it is, without going through row_.
    PutRow(static_cast<const RevCursor &>(cursor).Row());
  }
  void PutOlder(const BenchRow &row) override {
    FillRow(row_, row);
    // Fills the current row, then writes it in the older version straight into the table's file.
    older_.Put(table_.File(), row_);
  }
  void EndWrite() override { Lock(DbTable::kUnlocked); }
  void BeginRead() override { Lock(DbTable::kRead); }
  bool Get(const BenchRow &row) override {
    // Only the key columns are set before the lookup; a result of 1 means found.
    FillKey(row_, row);
    Error e;
    int found = table_.Get(row_, &e);
    Check(kRevName, e, "get");
    return found == 1;
  }
  void EndRead() override { Lock(DbTable::kUnlocked); }
  std::unique_ptr<BenchCursor> Scan() override {
    return std::make_unique<RevCursor>(&table_);
  }

 private:
  // Every lock change goes through here, and a failure ends the run.
  void Lock(int level) {
    Error e;
    table_.Lock(level, 0, &e);
    Check(kRevName, e, "lock");
  }
  void PutRow(char *row) {
    Error e;
    table_.Put(row, &e);
    Check(kRevName, e, "put");
  }

  DbTable table_;
  char *row_;
  OlderRevWriter older_;
};

class RevEngine : public BenchEngine {
 public:
  const char *Name() const override { return kRevName; }
  bool Ours() const override { return true; }
  std::unique_ptr<BenchTable> Create(const std::string &path) override {
    return std::make_unique<RevTable>(path);
  }
  std::unique_ptr<BenchTable> Open(const std::string &path) override {
    return std::make_unique<RevTable>(path);
  }
  uint64_t FileBytes(const std::string &path) override {
    return PlainFileBytes(path);
  }
  void Remove(const std::string &path) override { unlink(path.c_str()); }
  bool StoresOlderRows() const override { return true; }
};

}  // namespace

// The settings go unused: these engines get their cache budget through the tunables.
std::vector<std::unique_ptr<BenchEngine>> MakeOurEngines(
    const BenchSettings &) {
  std::vector<std::unique_ptr<BenchEngine>> engines;
  engines.push_back(std::make_unique<BtEngine>());
  engines.push_back(std::make_unique<RevEngine>());
  return engines;
}

uint64_t PlainFileBytes(const std::string &path) {
  struct stat st;
  // A failed stat, a missing file among them, gives 0.
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}
